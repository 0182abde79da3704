// The copies window on the real export: files given, chosen or dropped are copied one at a time
// with bars; a copy stopped, refused or interrupted by a close leaves nothing.
#include "CopiesWindow.h"
#include "ExportSupport.h"
#include "ModalWatcher.h"
#include "TestSupport.h"

#include "EyeBarMasker.h"
#include "FaceModel.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDesktopServices>
#include <QFile>
#include <QMimeData>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QTemporaryDir>
#include <QTest>
#include <QUrl>

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>

namespace fs = std::filesystem;
using copies::CopiesWindow;
using copies::CopyRow;
using State = copies::CopyRow::State;

namespace {

constexpr int kCopyTimeout = 180000;

QByteArray Bytes(const fs::path& path)
{
    return QByteArray::fromStdString(path.string());
}

// Every file in `dir`, hidden ones included, by name.
QStringList Listing(const fs::path& dir)
{
    QStringList names;
    for (const auto& entry : fs::directory_iterator(dir))
        names << QString::fromStdString(entry.path().filename().string());
    names.sort();
    return names;
}

fs::path FaceAvi(const fs::path& file, int frames)
{
    testing_support::WriteAvi(file, testing_support::NumberedFaceFrames(frames), 25);
    return file;
}

// Every eye bar the detector puts on the input's frames is black in the copy (held bars may add
// more): the copy hides at least what "Salida" hides.
void ExpectBarsOfSalida(const fs::path& input, const fs::path& copy)
{
    const std::vector<cv::Mat> in = testing_support::DecodeAll(input), out = testing_support::DecodeAll(copy);
    QCOMPARE(out.size(), in.size());
    masking::EyeBarMasker masker;
    QVERIFY(masker.Load(masking::kClassifierPath));
    int bars = 0;
    for (size_t i = 0; i < in.size(); ++i) {
        for (const cv::Rect& face : masker.Detect(in[i])) {
            const masking::EyeBar bar = masking::EyeBarFor(face);
            const cv::Rect area(bar.first, bar.second);
            // Coding blurs the bar's edges; its inside is black.
            const cv::Rect inside(area.x + 2, area.y + 2, area.width - 4, area.height - 4);
            cv::Mat grey;
            cv::cvtColor(out[i](inside), grey, cv::COLOR_BGR2GRAY);
            double darkest = 0, brightest = 0;
            cv::minMaxLoc(grey, &darkest, &brightest);
            if (brightest > 40)
                QFAIL(qPrintable(QStringLiteral("frame %1: the eyes show in the copy (brightest %2)").arg(i).arg(brightest)));
            ++bars;
        }
    }
    QVERIFY2(bars >= static_cast<int>(in.size()), "the fixture should show a face in every frame");
}

bool AllDone(const CopiesWindow& window)
{
    return !window.Busy() && !window.Summary().isEmpty();
}

}  // namespace

class CopiesWindowTest : public QObject {
    Q_OBJECT

private slots:
    void init()
    {
        dir_ = std::make_unique<QTemporaryDir>();
        root_ = dir_->path().toStdString();
    }
    void cleanup() { dir_.reset(); }

    void copiesEachVideoBesideItAndRefusesWhatIsNot();
    void stopsOneCopyAndLeavesNothingOfIt();
    void closingDuringACopyAsksThenStopsAndLeavesNothing();
    void closingWhenNothingRunsJustCloses();
    void namesThatAreNoVideoFileGetTheirReason();
    void showsTheCommandsReasonsAndWhatWasLeftOut();
    void aFolderTheCopyCannotGoToIsNamedWithWhatToDo();
    void neverReplacesAFileAndGivesEachCopyItsOwnName();
    void theChosenFolderAndOptionsShapeTheCopy();
    void coversTheWholeFaceFastWhenAsked();
    void addsChosenAndDroppedFiles();
    void opensTheFolderOfACopy();
    void leavesOutTheCommandsOwnHints_data();
    void leavesOutTheCommandsOwnHints();

private:
    std::unique_ptr<QTemporaryDir> dir_;
    fs::path root_;
};

void CopiesWindowTest::copiesEachVideoBesideItAndRefusesWhatIsNot()
{
    const fs::path one = FaceAvi(root_ / "uno.avi", 40);
    fs::create_directory(root_ / "fuente");  // what MakeInput makes on the way stays there
    const fs::path two = export_testing::MakeInput(root_ / "fuente", {"mp4", export_testing::Kind::H264Mp4WithAac, ".mp4", 20});
    const fs::path spaced = root_ / "dos con espacios.mp4";
    fs::rename(two, spaced);
    const fs::path text = root_ / "notas.txt";
    std::ofstream(text) << "no soy un vídeo\n";

    CopiesWindow window;
    window.show();
    QVector<int> progress;  // the first row's bar, as it moves
    window.AddFiles({Bytes(one), Bytes(spaced), Bytes(text)});
    QCOMPARE(window.Rows().size(), size_t(3));
    connect(window.Rows()[0]->Bar(), &QProgressBar::valueChanged, this, [&](int value) { progress << value; });
    QVERIFY(window.Busy());
    QVERIFY(window.StopAllButton()->isEnabled());
    // One copy at a time: the others wait their turn.
    QCOMPARE(window.Rows()[1]->GetState(), State::Waiting);
    QCOMPARE(window.Rows()[1]->Status(), QStringLiteral("En espera"));

    QTRY_VERIFY_WITH_TIMEOUT(AllDone(window), kCopyTimeout);
    QCOMPARE(window.Summary(), QStringLiteral("Terminado: 2 copias guardadas, 1 vídeo sin copiar."));
    QVERIFY(!window.StopAllButton()->isEnabled());

    const fs::path copyOne = root_ / "uno-enmascarado.avi", copySpaced = root_ / "dos con espacios-enmascarado.mp4";
    QCOMPARE(window.Rows()[0]->GetState(), State::Copied);
    QCOMPARE(window.Rows()[0]->Status(), QStringLiteral("Copia guardada: %1 (40 fotogramas)").arg(QString::fromStdString(copyOne.string())));
    QCOMPARE(window.Rows()[1]->GetState(), State::Copied);
    QCOMPARE(window.Rows()[2]->GetState(), State::Failed);
    QCOMPARE(window.Rows()[2]->Status(), QStringLiteral("No se ha copiado: no se puede leer como vídeo"));
    QCOMPARE(window.Rows()[0]->Button()->text(), QStringLiteral("Abrir carpeta"));
    QVERIFY(window.Rows()[2]->Button()->isHidden());

    QVERIFY(!progress.isEmpty());
    QVERIFY(std::is_sorted(progress.begin(), progress.end()));
    QCOMPARE(window.Rows()[0]->Bar()->value(), window.Rows()[0]->Bar()->maximum());
    QCOMPARE(window.Rows()[1]->Bar()->value(), window.Rows()[1]->Bar()->maximum());

    ExpectBarsOfSalida(one, copyOne);
    ExpectBarsOfSalida(spaced, copySpaced);
    // Nothing for the text file, and no temporary file left.
    QCOMPARE(Listing(root_), QStringList({"dos con espacios-enmascarado.mp4", "dos con espacios.mp4", "fuente",
                                          "notas.txt", "uno-enmascarado.avi", "uno.avi"}));
    // No identifying tags by default, as the command.
    for (const std::string& tag : export_testing::Tags(copySpaced))
        QVERIFY2(tag.find("creation_time") == std::string::npos, tag.c_str());
}

void CopiesWindowTest::stopsOneCopyAndLeavesNothingOfIt()
{
    const fs::path longer = FaceAvi(root_ / "largo.avi", 400);
    const fs::path waiting = FaceAvi(root_ / "espera.avi", 10);
    const fs::path shorter = FaceAvi(root_ / "corto.avi", 10);

    CopiesWindow window;
    window.show();
    window.AddFiles({Bytes(longer), Bytes(waiting), Bytes(shorter)});
    CopyRow* running = window.Rows()[0];
    // Stopped while copying: once its progress shows.
    QTRY_VERIFY_WITH_TIMEOUT(running->Status().contains(QStringLiteral(" de 400 fotogramas · quedan ")), kCopyTimeout);
    // Stopped while waiting: it never starts.
    QTest::mouseClick(window.Rows()[1]->Button(), Qt::LeftButton);
    QCOMPARE(window.Rows()[1]->GetState(), State::Stopped);
    QTest::mouseClick(running->Button(), Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(running->GetState() == State::Stopped, 10000);
    QCOMPARE(running->Status(), QStringLiteral("Parada; no se ha guardado nada"));

    QTRY_VERIFY_WITH_TIMEOUT(AllDone(window), kCopyTimeout);
    QCOMPARE(window.Rows()[2]->GetState(), State::Copied);
    QCOMPARE(window.Summary(), QStringLiteral("Terminado: 1 copia guardada, 2 copias paradas."));
    QCOMPARE(Listing(root_), QStringList({"corto-enmascarado.avi", "corto.avi", "espera.avi", "largo.avi"}));
}

void CopiesWindowTest::closingDuringACopyAsksThenStopsAndLeavesNothing()
{
    const fs::path longer = FaceAvi(root_ / "largo.avi", 400);
    const fs::path after = FaceAvi(root_ / "despues.avi", 10);
    auto window = std::make_unique<CopiesWindow>();
    window->show();
    window->AddFiles({Bytes(longer), Bytes(after)});
    QTRY_VERIFY_WITH_TIMEOUT(window->Rows()[0]->Status().contains(QStringLiteral(" de 400 ")), kCopyTimeout);

    // Escape keeps copying; Return, the default, stops and closes. A second close while the
    // question is open asks nothing more.
    ModalWatcher watcher;
    watcher.Then([&](QWidget* question) {
        window->close();
        ModalWatcher::PressKey(question, Qt::Key_Escape);
    });
    QVERIFY(!window->close());
    QVERIFY(window->isVisible());
    QCOMPARE(window->Rows()[0]->GetState(), State::Copying);
    watcher.Then(ModalWatcher::Enter());
    QVERIFY(window->close());
    QVERIFY(watcher.AllAnswered());
    QCOMPARE(watcher.seen.size(), 2);  // one question a close
    QCOMPARE(watcher.seen[1].parent, window.get());
    QCOMPARE(watcher.seen[1].title, QStringLiteral("Velmora: copias enmascaradas"));
    QVERIFY(watcher.seen[1].text.startsWith(QStringLiteral("Hay copias sin terminar.")));

    // The program ends here: the window goes, and with it the copy in progress, at once.
    QElapsedTimer ending;
    ending.start();
    window.reset();
    QVERIFY2(ending.elapsed() < 5000, qPrintable(QString::number(ending.elapsed())));
    QCOMPARE(Listing(root_), QStringList({"despues.avi", "largo.avi"}));
}

void CopiesWindowTest::closingWhenNothingRunsJustCloses()
{
    CopiesWindow window;
    window.show();
    ModalWatcher watcher;
    watcher.Then(ModalWatcher::Escape());
    QVERIFY(window.close());
    QVERIFY(watcher.seen.isEmpty());
}

void CopiesWindowTest::namesThatAreNoVideoFileGetTheirReason()
{
    fs::create_directory(root_ / "carpeta");
    CopiesWindow window;
    window.AddFiles({QByteArray(), Bytes(root_ / "no-existe.mp4"), Bytes(root_ / "carpeta")});
    QTRY_VERIFY_WITH_TIMEOUT(AllDone(window), kCopyTimeout);
    QCOMPARE(window.Rows()[0]->Status(), QStringLiteral("No se ha copiado: no existe"));
    QCOMPARE(window.Rows()[1]->Status(), QStringLiteral("No se ha copiado: no existe"));
    QCOMPARE(window.Rows()[2]->Status(), QStringLiteral("No se ha copiado: no es un archivo"));
    QCOMPARE(window.Summary(), QStringLiteral("Terminado: 3 vídeos sin copiar."));
    QCOMPARE(Listing(root_), QStringList({"carpeta"}));
}

// The window tells what the command tells: a damaged file refused with what could be read, and a
// copy made without the subtitles that could name people and places.
void CopiesWindowTest::showsTheCommandsReasonsAndWhatWasLeftOut()
{
    const fs::path whole = FaceAvi(root_ / "entero.avi", 40);
    std::string bytes = export_testing::ReadFile(whole);
    std::fill_n(bytes.begin() + static_cast<std::ptrdiff_t>(bytes.size() / 2), 30000, '\0');
    const fs::path damaged = root_ / "dañado.avi";
    std::ofstream(damaged, std::ios::binary) << bytes;
    const fs::path srt = root_ / "s.srt", subtitled = root_ / "dron.mkv";
    std::ofstream(srt) << "1\n00:00:00,000 --> 00:00:00,500\nGPS 40.4168 -3.7038\n";
    QVERIFY(export_testing::Ffmpeg("-i " + export_testing::Quote(whole) + " -i " + export_testing::Quote(srt) +
                                   " -map 0 -map 1 -c:v copy -c:s srt " + export_testing::Quote(subtitled)));
    CopiesWindow window;
    window.AddFiles({Bytes(damaged), Bytes(subtitled)});
    QTRY_VERIFY_WITH_TIMEOUT(AllDone(window), kCopyTimeout);
    QCOMPARE(window.Rows()[0]->GetState(), State::Failed);
    QVERIFY2(window.Rows()[0]->Status().startsWith(QStringLiteral("No se ha copiado: está dañado (faltan ")),
             qPrintable(window.Rows()[0]->Status()));
    QVERIFY2(window.Rows()[0]->Status().contains(QStringLiteral("se leyeron ")), qPrintable(window.Rows()[0]->Status()));
    QVERIFY2(!window.Rows()[0]->Status().contains(QStringLiteral("--partial")), qPrintable(window.Rows()[0]->Status()));
    QCOMPARE(window.Rows()[1]->GetState(), State::Copied);
    QVERIFY2(window.Rows()[1]->Status().endsWith(QStringLiteral("; sin subtítulos, que pueden llevar lugares y nombres")),
             qPrintable(window.Rows()[1]->Status()));
    QCOMPARE(export_testing::Probe(root_ / "dron-enmascarado.mkv").size(), size_t(1));
    QVERIFY(!fs::exists(root_ / "dañado-enmascarado.avi"));
}

void CopiesWindowTest::aFolderTheCopyCannotGoToIsNamedWithWhatToDo()
{
    const fs::path input = FaceAvi(root_ / "uno.avi", 5);
    const fs::path folder = root_ / "copias";
    fs::create_directory(folder);
    CopiesWindow window;
    window.SetOutputFolder(QString::fromStdString(folder.string()));
    fs::remove(folder);  // a card taken out, say
    window.AddFiles({Bytes(input)});
    QTRY_VERIFY_WITH_TIMEOUT(AllDone(window), kCopyTimeout);
    QCOMPARE(window.Rows()[0]->Status(), QStringLiteral("No se ha copiado: %1: su carpeta no existe; elija otra carpeta en "
                                                        "«Guardar las copias»").arg(QString::fromStdString((folder / "uno-enmascarado.avi").string())));
    QCOMPARE(Listing(root_), QStringList({"uno.avi"}));
}

void CopiesWindowTest::neverReplacesAFileAndGivesEachCopyItsOwnName()
{
    const fs::path input = FaceAvi(root_ / "uno.avi", 10);
    std::ofstream(root_ / "uno-enmascarado.avi") << "mío";
    CopiesWindow window;
    window.AddFiles({Bytes(input), Bytes(input)});
    QTRY_VERIFY_WITH_TIMEOUT(AllDone(window), kCopyTimeout);
    QCOMPARE(Listing(root_), QStringList({"uno-enmascarado-2.avi", "uno-enmascarado-3.avi", "uno-enmascarado.avi", "uno.avi"}));
    QCOMPARE(QString::fromStdString(export_testing::ReadFile(root_ / "uno-enmascarado.avi")), QStringLiteral("mío"));
    ExpectBarsOfSalida(input, root_ / "uno-enmascarado-3.avi");
}

void CopiesWindowTest::theChosenFolderAndOptionsShapeTheCopy()
{
    const fs::path made = export_testing::MakeInput(root_, {"mp4", export_testing::Kind::H264Mp4WithAac, ".mp4", 12});
    const fs::path input = root_ / "entrevista.mp4";
    QVERIFY(export_testing::Ffmpeg("-i " + export_testing::Quote(made) + " -c copy -metadata title=Entrevista " +
                                   export_testing::Quote(input)));
    const fs::path folder = root_ / "copias";
    fs::create_directory(folder);

    // "Otra carpeta…", the last choice, asks for the folder.
    CopiesWindow window;
    window.show();
    QComboBox* choice = window.FolderChoice();
    QCOMPARE(choice->currentText(), QStringLiteral("Junto a cada vídeo"));
    ModalWatcher watcher;
    watcher.Then(ModalWatcher::ChooseFile(QString::fromStdString(folder.string())));
    emit choice->activated(choice->count() - 1);
    QVERIFY(watcher.AllAnswered());
    QCOMPARE(watcher.seen[0].parent, &window);
    QCOMPARE(choice->currentText(), QString::fromStdString(folder.string()));
    window.HoldOption()->setChecked(false);
    window.MetadataOption()->setChecked(true);
    window.LosslessOption()->setChecked(true);
    window.AddFiles({Bytes(input)});
    QTRY_VERIFY_WITH_TIMEOUT(AllDone(window), kCopyTimeout);
    QCOMPARE(window.Rows()[0]->GetState(), State::Copied);

    // Lossless needs Matroska; without holding, the copy is "Salida" pixel for pixel but for the
    // face model's bars, which only add black.
    const fs::path copy = folder / "entrevista-enmascarado.mkv";
    QCOMPARE(Listing(folder), QStringList({"entrevista-enmascarado.mkv"}));
    const std::vector<cv::Mat> viewer = export_testing::ViewerFrames(input), frames = testing_support::DecodeAll(copy);
    QCOMPARE(frames.size(), viewer.size());
    for (size_t i = 0; i < frames.size(); ++i) {
        const cv::Mat salida = testing_support::Masked(viewer[i]);
        cv::Mat differs, black;
        cv::compare(frames[i], salida, differs, cv::CMP_NE);
        cv::cvtColor(differs, differs, cv::COLOR_BGR2GRAY);
        cv::inRange(frames[i], cv::Scalar::all(0), cv::Scalar::all(0), black);
        QVERIFY2(cv::countNonZero(differs & ~black) == 0, qPrintable(QString::number(i)));
        QVERIFY2(!testing_support::SameImage(salida, viewer[i]), "no bar in Salida");
    }
    const std::vector<std::string> tags = export_testing::Tags(copy);
    QVERIFY(std::find_if(tags.begin(), tags.end(), [](const std::string& t) { return t.find("Entrevista") != std::string::npos; }) != tags.end());
}

// "Tapar: la cara entera" and "Rápido": the face model alone covers each face whole.
void CopiesWindowTest::coversTheWholeFaceFastWhenAsked()
{
    const fs::path input = FaceAvi(root_ / "cara.avi", 6);
    CopiesWindow window;
    window.show();
    QVERIFY(!window.WholeFaceOption()->isChecked());
    QVERIFY(!window.FastOption()->isChecked());
    window.WholeFaceOption()->setChecked(true);
    window.FastOption()->setChecked(true);
    window.LosslessOption()->setChecked(true);
    window.AddFiles({Bytes(input)});
    QTRY_VERIFY_WITH_TIMEOUT(AllDone(window), kCopyTimeout);
    QCOMPARE(window.Rows()[0]->GetState(), State::Copied);

    const std::vector<cv::Mat> viewer = export_testing::ViewerFrames(input);
    const std::vector<cv::Mat> frames = testing_support::DecodeAll(root_ / "cara-enmascarado.avi");
    QCOMPARE(frames.size(), viewer.size());
    masking::FaceModel model;
    QVERIFY(model.Load(masking::FindFaceModel()));
    for (size_t i = 0; i < frames.size(); ++i) {
        const std::vector<masking::ModelFace> faces = model.Detect(viewer[i]);
        QVERIFY(!faces.empty());
        // The face's box, from brow to chin and cheek to cheek, is black.
        const cv::Rect box = cv::Rect(faces[0].box) & cv::Rect(0, 0, frames[i].cols, frames[i].rows);
        cv::Mat grey;
        cv::cvtColor(frames[i](box), grey, cv::COLOR_BGR2GRAY);
        QVERIFY2(cv::countNonZero(grey) == 0, qPrintable(QString::number(i)));
        // And what is well away from it is as it was.
        QVERIFY(cv::norm(frames[i](cv::Rect(0, 0, 8, 8)), viewer[i](cv::Rect(0, 0, 8, 8)), cv::NORM_INF) == 0);
    }
}

void CopiesWindowTest::addsChosenAndDroppedFiles()
{
    const fs::path chosen = FaceAvi(root_ / "elegido.avi", 5);
    const fs::path dropped = FaceAvi(root_ / "soltado.avi", 5);
    CopiesWindow window;
    window.show();

    ModalWatcher watcher;
    watcher.Then(ModalWatcher::ChooseFile(QString::fromStdString(chosen.string())));
    QTest::mouseClick(window.AddButton(), Qt::LeftButton);
    QTRY_VERIFY(watcher.AllAnswered());
    QTRY_COMPARE(window.Rows().size(), size_t(1));
    QCOMPARE(watcher.seen[0].parent, &window);
    QCOMPARE(watcher.seen[0].nameFilters.size(), 2);
    QVERIFY(watcher.seen[0].nameFilters[0].startsWith(QStringLiteral("Vídeos (*.mp4 *.MP4 ")));
    QVERIFY(watcher.seen[0].nameFilters[0].contains(QStringLiteral(" *.mts *.MTS ")));
    QCOMPARE(watcher.seen[0].nameFilters[1], QStringLiteral("Todos los archivos (*)"));

    // A drop of local files adds them; a drop of web addresses is not taken.
    QMimeData web;
    web.setUrls({QUrl(QStringLiteral("https://example.org/video.mp4"))});
    QDragEnterEvent refused(QPoint(10, 10), Qt::CopyAction, &web, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(&window, &refused);
    QVERIFY(!refused.isAccepted());
    QMimeData local;
    local.setUrls({QUrl::fromLocalFile(QString::fromStdString(dropped.string()))});
    QDragEnterEvent enter(QPoint(10, 10), Qt::CopyAction, &local, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(&window, &enter);
    QVERIFY(enter.isAccepted());
    QDropEvent drop(QPointF(10, 10), Qt::CopyAction, &local, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(&window, &drop);
    QCOMPARE(window.Rows().size(), size_t(2));

    QTRY_VERIFY_WITH_TIMEOUT(AllDone(window), kCopyTimeout);
    QCOMPARE(Listing(root_), QStringList({"elegido-enmascarado.avi", "elegido.avi", "soltado-enmascarado.avi", "soltado.avi"}));
}

// Receives what the window asks the desktop to open.
class UrlCatcher : public QObject {
    Q_OBJECT
public:
    QList<QUrl> opened;
public slots:
    void Open(const QUrl& url) { opened << url; }
};

void CopiesWindowTest::opensTheFolderOfACopy()
{
    const fs::path input = FaceAvi(root_ / "uno.avi", 5);
    const fs::path folder = root_ / "otra";
    fs::create_directory(folder);
    UrlCatcher catcher;
    QDesktopServices::setUrlHandler(QStringLiteral("file"), &catcher, "Open");
    CopiesWindow window;
    window.show();
    window.SetOutputFolder(QString::fromStdString(folder.string()));
    window.AddFiles({Bytes(input)});
    QTRY_VERIFY_WITH_TIMEOUT(AllDone(window), kCopyTimeout);
    QTest::mouseClick(window.Rows()[0]->Button(), Qt::LeftButton);
    QDesktopServices::unsetUrlHandler(QStringLiteral("file"));
    QCOMPARE(catcher.opened, QList<QUrl>({QUrl::fromLocalFile(QString::fromStdString(folder.string()))}));
}

void CopiesWindowTest::leavesOutTheCommandsOwnHints_data()
{
    QTest::addColumn<QString>("reason");
    QTest::addColumn<QString>("shown");
    QTest::newRow("force") << "ya existe (use --force para reemplazarlo)" << "ya existe";
    QTest::newRow("partial") << "está incompleto o dañado (lectura): se leyeron 38 de unos 75 fotogramas (con --partial se copia lo que se puede leer)"
                             << "está incompleto o dañado (lectura): se leyeron 38 de unos 75 fotogramas";
    QTest::newRow("output") << "este tipo de archivo no admite vídeo de este tamaño o esta velocidad (pruebe con -o NOMBRE.mkv)"
                            << "este tipo de archivo no admite vídeo de este tamaño o esta velocidad";
    QTest::newRow("a library's own") << "no se puede escribir (No queda espacio en el dispositivo)"
                                     << "no se puede escribir (No queda espacio en el dispositivo)";
}

void CopiesWindowTest::leavesOutTheCommandsOwnHints()
{
    QFETCH(QString, reason);
    QFETCH(QString, shown);
    QCOMPARE(copies::WithoutCommandHints(reason), shown);
}

QTEST_MAIN(CopiesWindowTest)
#include "CopiesWindowTest.moc"
