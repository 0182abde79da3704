// The copies window on the real export: files given, chosen or dropped are copied one at a time
// with bars; a copy stopped, refused or interrupted by a close leaves nothing.
#include "CopiesWindow.h"
#include "FaceList.h"
#include "ReviewWindow.h"
#include "ExportSupport.h"
#include "SingleInstance.h"
#include "TimeLeft.h"
#include "ModalWatcher.h"
#include "TestSupport.h"

#include "EyeBarMasker.h"
#include "FaceModel.h"

#include <QAbstractButton>
#include <QTextDocument>
#include <QTextDocumentFragment>
#include <QCheckBox>
#include <QComboBox>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDesktopServices>
#include <QFile>
#include <QMimeData>
#include <QProcess>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QHelpEvent>
#include <QListView>
#include <QScrollBar>
#include <QToolTip>
#include <QStyleOptionButton>
#include <QToolButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTreeWidget>
#include <QSlider>
#include <QUrl>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <numeric>
#include <thread>

namespace fs = std::filesystem;
using copies::CopiesWindow;
using copies::CopiesModel;
using copies::CopyDelegate;
using State = copies::CopiesModel::State;
using Part = copies::CopyDelegate::Part;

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

// What a tooltip shows: Qt takes one that looks like markup for rich text.
QString ShownTip(const QString& tip)
{
    return Qt::mightBeRichText(tip) ? QTextDocumentFragment::fromHtml(tip).toPlainText() : tip;
}

// What the tooltip over a part of a row says, as the pointer resting there brings it.
QString TipAt(const CopiesWindow& window, int row, Part part)
{
    QWidget* viewport = window.List()->viewport();
    const QPoint at = window.PartRect(row, part).center();
    QHelpEvent help(QEvent::ToolTip, at, viewport->mapToGlobal(at));
    QApplication::sendEvent(viewport, &help);
    return QToolTip::isVisible() ? QToolTip::text() : QString();
}

// Holds every copy at frame `at` until opened: a test acts on a copy it knows is running, however
// fast or slow the machine. Opened when it goes.
class FrameGate {
public:
    // `each`: how long every other frame takes at least (the window hears of frames ten times a
    // second at most: a test that needs to see each one gives it more than a tenth).
    explicit FrameGate(qint64 at, std::chrono::milliseconds each = {}) : state_(std::make_shared<State>())
    {
        copies::CopyWorker::SetFrameHook([state = state_, at, each](qint64 done) {
            qint64 latest = state->latest.load();
            while (latest < done && !state->latest.compare_exchange_weak(latest, done)) {
            }
            if (done != at) {
                std::this_thread::sleep_for(each);
                return;
            }
            std::unique_lock<std::mutex> lock(state->mutex);
            state->reached = true;
            state->changed.wait(lock, [&] { return state->open; });
        });
    }
    ~FrameGate()
    {
        copies::CopyWorker::SetFrameHook({});
        Open();
    }
    // Whether a copy waits at the gate now, or went through it.
    bool Reached() const
    {
        const std::lock_guard<std::mutex> lock(state_->mutex);
        return state_->reached;
    }
    // The last frame a copy reached, of all that passed the gate's hook.
    qint64 Latest() const { return state_->latest.load(); }
    void Open()
    {
        {
            const std::lock_guard<std::mutex> lock(state_->mutex);
            state_->open = true;
        }
        state_->changed.notify_all();
    }

private:
    struct State {
        std::mutex mutex;
        std::condition_variable changed;
        bool reached = false;
        bool open = false;
        std::atomic<qint64> latest{0};
    };
    std::shared_ptr<State> state_;
};

// Every eye bar the detector puts on the input's frames is black in the copy (held bars may add
// more): the copy hides at least what "Salida" hides.
void ExpectBarsOfSalida(const fs::path& input, const fs::path& copy)
{
    const std::vector<cv::Mat> in = testing_support::DecodeAll(input), out = testing_support::DecodeAll(copy);
    QCOMPARE(out.size(), in.size());
    faces::EyeBarMasker masker;
    QVERIFY(masker.Load(faces::kClassifierPath));
    int bars = 0;
    for (size_t i = 0; i < in.size(); ++i) {
        for (const cv::Rect& face : masker.Detect(in[i])) {
            const faces::EyeBar bar = faces::EyeBarFor(face);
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

// Sets the option boxes as `ticked` says (each box named by its option), copies `input` and
// waits for the copy: false, and the test failed, unless it was copied.
bool CopyWithBoxes(CopiesWindow& window, const fs::path& input, const std::vector<std::pair<const char*, bool>>& ticked)
{
    for (const auto& [option, on] : ticked)
        window.OptionBox(option)->setChecked(on);
    window.AddFiles({Bytes(input)});
    [&] { QTRY_VERIFY_WITH_TIMEOUT(AllDone(window), kCopyTimeout); }();
    [&] { QCOMPARE(window.Copies().At(0).state, CopiesModel::State::Copied); }();
    return !QTest::currentTestFailed();
}

// Whether a row shows a part now (a button, the picture of its copy), once in view.
bool Shows(const CopiesWindow& window, int row, Part part)
{
    window.List()->scrollTo(window.Copies().index(row));
    return !window.PartRect(row, part).isEmpty();
}

// A click on a part of a row, where it is drawn, as the pointer gives it.
void Click(const CopiesWindow& window, int row, Part part)
{
    QVERIFY2(Shows(window, row, part), qPrintable(QStringLiteral("row %1 shows no such part").arg(row)));
    QTest::mouseClick(window.List()->viewport(), Qt::LeftButton, {}, window.PartRect(row, part).center());
}

}  // namespace

class CopiesWindowTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase()
    {
        // The single-window socket lives here, apart from any other program's.
        QVERIFY(runtime_.isValid());
        qputenv("XDG_RUNTIME_DIR", QFile::encodeName(runtime_.path()));
        // The faces of the copies, kept for their review, go to the test's own cache.
        qputenv("XDG_CACHE_HOME", QFile::encodeName(runtime_.path() + QStringLiteral("/cache")));
    }

    void init()
    {
        dir_ = std::make_unique<QTemporaryDir>();
        root_ = dir_->path().toStdString();
    }
    void cleanup() { dir_.reset(); }

    void copiesEachVideoBesideItAndRefusesWhatIsNot();
    void stopsOneCopyAndLeavesNothingOfIt();
    void aStopRightAfterAddingIsNeverLost();
    void closingDuringACopyAsksThenStopsAndLeavesNothing();
    void closingWhenNothingRunsJustCloses();
    void namesThatAreNoVideoFileGetTheirReason();
    void showsTheCommandsReasonsAndWhatWasLeftOut();
    void aFolderTheCopyCannotGoToIsNamedWithWhatToDo();
    void neverReplacesAFileAndGivesEachCopyItsOwnName();
    void theChosenFolderAndOptionsShapeTheCopy();
    void theBoxesAreTheCommandsOptions();
    void coversTheWholeFaceFastWhenAsked();
    void addsChosenAndDroppedFiles();
    void opensTheFolderOfACopy();
    void eachProgramWordsAFailureItsWay_data();
    void eachProgramWordsAFailureItsWay();
    void aSecondStartHandsItsFilesToTheOpenWindow_data();
    void aSecondStartHandsItsFilesToTheOpenWindow();
    void aSecondStartAsksAgainAfterAPauseThatGrows_data();
    void aSecondStartAsksAgainAfterAPauseThatGrows();
    void twoStartsAtOnceWithoutABusMakeOneWindow();
    void aNameTakenDuringTheCopyTakesTheNextFreeOne();
    void showsAPictureOfEachCopyWithItsFacesHidden();
    void showsTheCopyInTheFileManagerOrSaysThereIsNone();
    void aFailedCopyCanBeTriedAgain();
    void everyCopyThatCanBeIsTriedAgainAtOnce();
    void namesArePlainTextCutInTheMiddleAndNeverScroll();
    void timeLeftIsToldOnceSteadyAndSmoothed();
    void theQueuesTimeWeighsEachVideosSize();
    void tellsTheTimeTheWholeQueueHasLeft();
    void showsTheWholeJobInTheWindowAndItsTitle();
    void nothingMovesUnderThePointerAsACopyEnds();
    void theListFollowsTheCopyOnlyWhileTheUserDoes();
    void hundredsOfFilesMakeNoWidgetEach();
    void theCloseQuestionGoesAwayWhenTheCopiesEnd();
    void theKeyboardStartsOnAddAndGoesDownTheWindow();
    void returnPressesTheFocusedButtonAndAStopKeepsTheKeyboardInItsRow();
    void answersOnATerminalWithoutADisplay_data();
    void answersOnATerminalWithoutADisplay();
    void aReviewTurnsAFaceOffAddsOneAndSavesTheCopyAgain();
    void aReviewWithChangesAsksBeforeClosing();
    void aFaceAddedInAReviewIsFollowedUntilTheShotChanges();
    void theReviewShowsEachFrameByItsNumberInAnyOrder();
    void aCopyIsReviewedWhileTheNextOneIsMadeAndSavedAfterIt();

private:
    std::unique_ptr<QTemporaryDir> dir_;
    fs::path root_;
    QTemporaryDir runtime_;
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
    const fs::path single = FaceAvi(root_ / "foto.avi", 1);

    CopiesWindow window;
    window.show();
    QVector<double> progress;  // the first row's bar, as it moves
    window.AddFiles({Bytes(one), Bytes(spaced), Bytes(text), Bytes(single)});
    QCOMPARE(window.Copies().Count(), 4);
    connect(&window.Copies(), &CopiesModel::dataChanged, this, [&](const QModelIndex& from) {
        if (from.row() == 0)
            progress << from.data(CopiesModel::DoneRole).toDouble();
    });
    QVERIFY(window.Busy());
    QVERIFY(window.StopAllButton()->isEnabled());
    // One copy at a time: the others wait their turn.
    QCOMPARE(window.Copies().At(1).state, State::Waiting);
    QCOMPARE(window.Copies().At(1).status, QStringLiteral("En espera"));

    QTRY_VERIFY_WITH_TIMEOUT(AllDone(window), kCopyTimeout);
    QCOMPARE(window.Summary(), QStringLiteral("Terminado: 3 copias guardadas, 1 no es un vídeo."));
    QVERIFY(!window.StopAllButton()->isEnabled());

    const fs::path copyOne = root_ / "uno-enmascarado.avi", copySpaced = root_ / "dos con espacios-enmascarado.mp4";
    QCOMPARE(window.Copies().At(0).state, State::Copied);
    QCOMPARE(window.Copies().At(0).status, QStringLiteral("Copia guardada: %1 (40 fotogramas)").arg(QString::fromStdString(copyOne.string())));
    QCOMPARE(window.Copies().At(1).state, State::Copied);
    QCOMPARE(window.Copies().At(2).state, State::Failed);
    QCOMPARE(window.Copies().At(2).status, QStringLiteral("No se ha copiado: no se puede leer como vídeo"));
    QCOMPARE(window.Copies().At(3).status,
             QStringLiteral("Copia guardada: %1 (1 fotograma)").arg(QString::fromStdString((root_ / "foto-enmascarado.avi").string())));
    // What can be done with each row now: open the copy's folder.
    QVERIFY(Shows(window, 0, Part::Open));
    QVERIFY(!Shows(window, 0, Part::Stop));
    QVERIFY(!Shows(window, 0, Part::Retry));
    QVERIFY(!Shows(window, 2, Part::Open));
    QVERIFY(!Shows(window, 2, Part::Retry));  // no video: nothing to try again

    QVERIFY(!progress.isEmpty());
    QVERIFY(std::is_sorted(progress.begin(), progress.end()));
    QCOMPARE(window.Copies().At(0).Done(), 1.0);
    QCOMPARE(window.Copies().At(1).Done(), 1.0);
    QVERIFY(Shows(window, 0, Part::Bar));
    QVERIFY(!Shows(window, 2, Part::Bar));  // a bar of nothing done says nothing

    ExpectBarsOfSalida(one, copyOne);
    ExpectBarsOfSalida(spaced, copySpaced);
    // Nothing for the text file, and no temporary file left.
    QCOMPARE(Listing(root_), QStringList({"dos con espacios-enmascarado.mp4", "dos con espacios.mp4", "foto-enmascarado.avi",
                                          "foto.avi", "fuente", "notas.txt", "uno-enmascarado.avi", "uno.avi"}));
    // No identifying tags by default, as the command.
    for (const std::string& tag : export_testing::Tags(copySpaced))
        QVERIFY2(tag.find("creation_time") == std::string::npos, tag.c_str());
}

void CopiesWindowTest::stopsOneCopyAndLeavesNothingOfIt()
{
    const fs::path longer = FaceAvi(root_ / "largo.avi", 20);
    const fs::path waiting = FaceAvi(root_ / "espera.avi", 10);
    const fs::path shorter = FaceAvi(root_ / "corto.avi", 10);

   CopiesWindow window;
    FrameGate gate(3);
    window.show();
    window.AddFiles({Bytes(longer), Bytes(waiting), Bytes(shorter)});
    // Stopped while copying: held at its third frame.
    QTRY_VERIFY_WITH_TIMEOUT(gate.Reached(), kCopyTimeout);
    // Stopped while waiting: it never starts.
    Click(window, 1, Part::Stop);
    QCOMPARE(window.Copies().At(1).state, State::Stopped);
    Click(window, 0, Part::Stop);
    gate.Open();
    QTRY_VERIFY_WITH_TIMEOUT(window.Copies().At(0).state == State::Stopped, kCopyTimeout);
    QCOMPARE(window.Copies().At(0).status, QStringLiteral("Parada; no se ha guardado nada"));

    QTRY_VERIFY_WITH_TIMEOUT(AllDone(window), kCopyTimeout);
    QCOMPARE(window.Copies().At(2).state, State::Copied);
    QCOMPARE(window.Summary(), QStringLiteral("Terminado: 1 copia guardada, 2 copias paradas."));
    QCOMPARE(Listing(root_), QStringList({"corto-enmascarado.avi", "corto.avi", "espera.avi", "largo.avi"}));
}

// "Parar todo" at once after adding files, before the worker has taken the first order, and a
// double click on "Parar" of a waiting row: every copy stays stopped, none is saved, none queued again.
void CopiesWindowTest::aStopRightAfterAddingIsNeverLost()
{
    const fs::path first = FaceAvi(root_ / "uno.avi", 10);
    const fs::path second = FaceAvi(root_ / "dos.avi", 10);
    for (int round = 0; round < 5; ++round) {
        CopiesWindow window;
        window.show();
        window.AddFiles({Bytes(first), Bytes(second)});
        QTest::mouseClick(window.StopAllButton(), Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(AllDone(window), kCopyTimeout);
        QCOMPARE(window.Copies().At(0).state, State::Stopped);
        QCOMPARE(window.Copies().At(1).state, State::Stopped);
        QCOMPARE(Listing(root_), QStringList({"dos.avi", "uno.avi"}));
    }
    const fs::path longer = FaceAvi(root_ / "largo.avi", 10);
    CopiesWindow window;
    FrameGate gate(1);  // the first copy runs while the second waits
    window.show();
    window.AddFiles({Bytes(longer), Bytes(first)});
    QVERIFY(window.Copies().At(1).state == State::Waiting);
    // Both clicks land on whatever is under the pointer then.
    QVERIFY(Shows(window, 1, Part::Stop));
    const QPoint at = window.PartRect(1, Part::Stop).center();
    QTest::mouseClick(window.List()->viewport(), Qt::LeftButton, {}, at);
    QTest::mouseDClick(window.List()->viewport(), Qt::LeftButton, {}, at);
    QCOMPARE(window.Copies().At(1).state, State::Stopped);
    QTest::mouseClick(window.StopAllButton(), Qt::LeftButton);
    gate.Open();
    QTRY_VERIFY_WITH_TIMEOUT(AllDone(window), kCopyTimeout);
    QCOMPARE(window.Copies().At(1).state, State::Stopped);
    QCOMPARE(Listing(root_), QStringList({"dos.avi", "largo.avi", "uno.avi"}));
}

void CopiesWindowTest::closingDuringACopyAsksThenStopsAndLeavesNothing()
{
    const fs::path longer = FaceAvi(root_ / "largo.avi", 20);
    const fs::path after = FaceAvi(root_ / "despues.avi", 10);
   auto window = std::make_unique<CopiesWindow>();
    FrameGate gate(3);
    window->show();
    window->AddFiles({Bytes(longer), Bytes(after)});
    QTRY_VERIFY_WITH_TIMEOUT(gate.Reached(), kCopyTimeout);

    // Escape keeps copying; Return, the default, stops and closes. A second close while the
    // question is open asks nothing more.
    ModalWatcher watcher;
    watcher.Then([&](QWidget* question) {
        window->close();
        ModalWatcher::PressKey(question, Qt::Key_Escape);
    });
    QVERIFY(!window->close());
    QVERIFY(window->isVisible());
    QCOMPARE(window->Copies().At(0).state, State::Copying);
    watcher.Then(ModalWatcher::Enter());
    QVERIFY(window->close());
    QVERIFY(watcher.AllAnswered());
    QCOMPARE(watcher.seen.size(), 2);  // one question a close
    QCOMPARE(watcher.seen[1].parent, window.get());
    QCOMPARE(watcher.seen[1].title, QStringLiteral("Velmora: copias enmascaradas"));
    QVERIFY(watcher.seen[1].text.startsWith(QStringLiteral("Hay copias sin terminar.")));

    // The program ends here: the window goes, and with it the copy in progress, at once: at the
    // next frame once the gate lets it on, not at the end of its 20.
    gate.Open();
    window.reset();
    QVERIFY2(gate.Latest() <= 4, qPrintable(QString::number(gate.Latest())));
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
    QCOMPARE(window.Copies().At(0).status, QStringLiteral("No se ha copiado: no existe"));
    QCOMPARE(window.Copies().At(1).status, QStringLiteral("No se ha copiado: no existe"));
    QCOMPARE(window.Copies().At(2).status, QStringLiteral("No se ha copiado: es una carpeta, no un vídeo"));
    QCOMPARE(window.Summary(), QStringLiteral("Terminado: 2 vídeos sin copiar, 1 no es un vídeo."));
    // Nothing to try again for a folder.
    QVERIFY(!Shows(window, 2, Part::Retry));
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
    QCOMPARE(window.Copies().At(0).state, State::Failed);
    QVERIFY2(window.Copies().At(0).status.startsWith(QStringLiteral("No se ha copiado: está dañado (faltan ")),
             qPrintable(window.Copies().At(0).status));
    QVERIFY2(window.Copies().At(0).status.contains(QStringLiteral("se leyeron ")), qPrintable(window.Copies().At(0).status));
    QVERIFY2(!window.Copies().At(0).status.contains(QStringLiteral("--partial")), qPrintable(window.Copies().At(0).status));
    QCOMPARE(window.Copies().At(1).state, State::Copied);
    QVERIFY2(window.Copies().At(1).status.endsWith(QStringLiteral("; sin 1 pista de subtítulos, que puede llevar lugares y nombres")),
             qPrintable(window.Copies().At(1).status));
    QCOMPARE(export_testing::Probe(root_ / "dron-enmascarado.mkv").size(), size_t(1));
    QVERIFY(!fs::exists(root_ / "dañado-enmascarado.avi"));

    // A second camera beside the main one is left out, and said.
    const fs::path cameras = root_ / "dos-camaras.mp4";
    QVERIFY(export_testing::Ffmpeg("-i " + export_testing::Quote(whole) +
                                   " -f lavfi -i testsrc2=size=640x480:rate=25:duration=1 -map 0:v -map 1:v -c:v libx264 "
                                   "-pix_fmt yuv420p -shortest " + export_testing::Quote(cameras)));
    window.AddFiles({Bytes(cameras)});
    QTRY_VERIFY_WITH_TIMEOUT(AllDone(window), kCopyTimeout);
    QVERIFY2(window.Copies().At(2).status.endsWith(QStringLiteral("; sin 1 pista de vídeo más (otra cámara), que mostraría las caras")),
             qPrintable(window.Copies().At(2).status));

    // The original's tags kept: what the copy cannot hold of them is said.
    const fs::path xmp = root_ / "xmp.mp4";
    QVERIFY(export_testing::Ffmpeg("-i " + export_testing::Quote(whole) + " -c:v libx264 -pix_fmt yuv420p -metadata title=Toma " +
                                   export_testing::Quote(xmp)));
    QVERIFY(export_testing::AddXmp(xmp, "<x:xmpmeta><dc:creator>Ana</dc:creator></x:xmpmeta>"));
    window.OptionBox("keep-metadata")->setChecked(true);
    window.AddFiles({Bytes(xmp)});
    QTRY_VERIFY_WITH_TIMEOUT(AllDone(window), kCopyTimeout);
    QVERIFY2(window.Copies().At(3).status.endsWith(QStringLiteral("; sin XMP del original, que este tipo de archivo no puede llevar")),
             qPrintable(window.Copies().At(3).status));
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
    QCOMPARE(window.Copies().At(0).status, QStringLiteral("No se ha copiado: su carpeta no existe; elija otra carpeta en "
                                                        "«Guardar las copias» (%1)").arg(QString::fromStdString((folder / "uno-enmascarado.avi").string())));
    QCOMPARE(Listing(root_), QStringList({"uno.avi"}));
}

void CopiesWindowTest::neverReplacesAFileAndGivesEachCopyItsOwnName()
{
    // Two videos of one name from two folders, copied into one folder that has a file of the
    // copies' name already.
    fs::create_directories(root_ / "a");
    fs::create_directories(root_ / "b");
    fs::create_directories(root_ / "copias");
    const fs::path first = FaceAvi(root_ / "a" / "uno.avi", 10), second = FaceAvi(root_ / "b" / "uno.avi", 10);
    std::ofstream(root_ / "copias" / "uno-enmascarado.avi") << "mío";
    CopiesWindow window;
    window.SetOutputFolder(QString::fromStdString((root_ / "copias").string()));
    window.AddFiles({Bytes(first), Bytes(second)});
    // Each row says which folder its video is in.
    QCOMPARE(window.Copies().At(0).name, QStringLiteral("uno.avi — ") + QString::fromStdString((root_ / "a").string()));
    QCOMPARE(window.Copies().At(1).name, QStringLiteral("uno.avi — ") + QString::fromStdString((root_ / "b").string()));
    QTRY_VERIFY_WITH_TIMEOUT(AllDone(window), kCopyTimeout);
    QCOMPARE(Listing(root_ / "copias"), QStringList({"uno-enmascarado-2.avi", "uno-enmascarado-3.avi", "uno-enmascarado.avi"}));
    QCOMPARE(QString::fromStdString(export_testing::ReadFile(root_ / "copias" / "uno-enmascarado.avi")), QStringLiteral("mío"));
    ExpectBarsOfSalida(second, root_ / "copias" / "uno-enmascarado-3.avi");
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
    // The folder by its end, whole in the tooltip.
    QCOMPARE(choice->currentData().toString(), QString::fromStdString(folder.string()));
    QVERIFY(choice->currentText().endsWith(QStringLiteral("/copias")));
    QCOMPARE(ShownTip(choice->toolTip()), QString::fromStdString(folder.string()));
    QVERIFY(!window.OptionBox("como-salida")->isChecked());
    QVERIFY(CopyWithBoxes(window, input, {{"hold", false}, {"keep-metadata", true}, {"lossless", true}, {"como-salida", true}}));

    // Lossless needs Matroska; with "Salida"'s bars and without holding, the copy is "Salida"
    // pixel for pixel but for the face model's bars, which only add black.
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

// Each option the command offers the window is a box labelled as declared, ticked at first where
// unticking it is the choice; the keyboard reaches them in the declared order. "Sin sonido" leaves
// the sound out of the copy.
void CopiesWindowTest::theBoxesAreTheCommandsOptions()
{
    CopiesWindow window;
    window.show();
    QWidget* previous = window.WholeFaceOption();
    int boxes = 0;
    for (const exporter::CopyOption& option : exporter::CopyOptionList()) {
        QCheckBox* box = window.OptionBox(option.name);
        if (!exporter::IsWindowBox(option)) {
            QVERIFY2(!box, option.name);
            continue;
        }
        QVERIFY2(box, option.name);
        ++boxes;
        QCOMPARE(box->text(), QString::fromUtf8(option.window));
        QCOMPARE(box->isChecked(), option.windowOff != nullptr);
        QCOMPARE(previous->nextInFocusChain(), box);
        previous = box;
    }
    QVERIFY(boxes >= 6);

    const fs::path input = export_testing::MakeInput(root_, {"charla", export_testing::Kind::H264Mp4WithAac, ".mp4", 8});
    QCOMPARE(export_testing::Probe(input).size(), size_t(2));
    QVERIFY(CopyWithBoxes(window, input, {{"sin-sonido", true}}));
    const std::vector<export_testing::StreamInfo> streams = export_testing::Probe(root_ / "charla-enmascarado.mp4");
    QCOMPARE(streams.size(), size_t(1));
    QCOMPARE(streams[0].type, std::string("video"));
    QVERIFY2(window.Copies().At(0).status.contains(QStringLiteral("sin sonido")), qPrintable(window.Copies().At(0).status));
}

// "Tapar: la cara entera" and "Rápido": the face model alone covers each face whole.
void CopiesWindowTest::coversTheWholeFaceFastWhenAsked()
{
    const fs::path input = FaceAvi(root_ / "cara.avi", 6);
    CopiesWindow window;
    window.show();
    QVERIFY(!window.WholeFaceOption()->isChecked());
    QVERIFY(!window.OptionBox("rapido")->isChecked());
    window.WholeFaceOption()->setChecked(true);
    // One way of finding faces at a time.
    window.OptionBox("como-salida")->setChecked(true);
    window.OptionBox("rapido")->setChecked(true);
    QVERIFY(!window.OptionBox("como-salida")->isChecked());
    QVERIFY(CopyWithBoxes(window, input, {{"lossless", true}}));

    const std::vector<cv::Mat> viewer = export_testing::ViewerFrames(input);
    const std::vector<cv::Mat> frames = testing_support::DecodeAll(root_ / "cara-enmascarado.avi");
    QCOMPARE(frames.size(), viewer.size());
    faces::FaceModel model;
    QVERIFY(model.Load(faces::FindFaceModel()));
    model.SetWidth(faces::FaceModel::kQuickWidth);
    for (size_t i = 0; i < frames.size(); ++i) {
        const std::vector<faces::ModelFace> faces = model.Detect(viewer[i]);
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
    QTRY_COMPARE(window.Copies().Count(), 1);
    QCOMPARE(watcher.seen[0].parent, &window);
    QCOMPARE(watcher.seen[0].nameFilters.size(), 2);
    QVERIFY(watcher.seen[0].nameFilters[0].startsWith(QStringLiteral("Vídeos (*.mp4 *.MP4 ")));
    QVERIFY(watcher.seen[0].nameFilters[0].contains(QStringLiteral(" *.mts *.MTS ")));
    QCOMPARE(watcher.seen[0].nameFilters[1], QStringLiteral("Todos los archivos (*)"));

    // A drop of local files adds them; a web address gets a row that says why it is not copied.
    QMimeData web;
    web.setUrls({QUrl(QStringLiteral("https://example.org/video.mp4"))});
    QDragEnterEvent webEnter(QPoint(10, 10), Qt::CopyAction, &web, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(&window, &webEnter);
    QVERIFY(webEnter.isAccepted());
    QDropEvent webDrop(QPointF(10, 10), Qt::CopyAction, &web, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(&window, &webDrop);
    QCOMPARE(window.Copies().Count(), 2);
    QCOMPARE(window.Copies().At(1).name, QStringLiteral("https://example.org/video.mp4"));
    QCOMPARE(window.Copies().At(1).status,
             QStringLiteral("No se ha copiado: es una dirección web, no un archivo de este equipo; descárguelo primero"));
    QMimeData local;
    local.setUrls({QUrl::fromLocalFile(QString::fromStdString(dropped.string()))});
    QDragEnterEvent enter(QPoint(10, 10), Qt::CopyAction, &local, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(&window, &enter);
    QVERIFY(enter.isAccepted());
    QDropEvent drop(QPointF(10, 10), Qt::CopyAction, &local, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(&window, &drop);
    QCOMPARE(window.Copies().Count(), 3);

    QTRY_VERIFY_WITH_TIMEOUT(AllDone(window), kCopyTimeout);
    QCOMPARE(window.Summary(), QStringLiteral("Terminado: 2 copias guardadas, 1 no es un archivo de este equipo."));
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
    Click(window, 0, Part::Open);
    QTRY_COMPARE(catcher.opened.size(), 1);
    QDesktopServices::unsetUrlHandler(QStringLiteral("file"));
    QCOMPARE(catcher.opened, QList<QUrl>({QUrl::fromLocalFile(QString::fromStdString(folder.string()))}));
}

// A failure is a kind with its facts, which each program words: the command with the option that
// does what can be done, the window with what it offers (never a partial copy nor a file replaced),
// and the folder to choose where the copy's own place is the cause.
void CopiesWindowTest::eachProgramWordsAFailureItsWay_data()
{
    using exporter::Remedy;
    QTest::addColumn<int>("remedy");
    QTest::addColumn<QString>("reason");
    QTest::addColumn<QString>("file");  // "in", "out" or another
    QTest::addColumn<QString>("command");
    QTest::addColumn<QString>("window");
    QTest::newRow("taken") << int(Remedy::Replace) << "ya existe" << "out" << "ya existe (use --force para reemplazarlo)"
                           << "ya existe; elija otra carpeta en «Guardar las copias» (out)";
    QTest::newRow("damaged") << int(Remedy::CopyWhatCanBeRead)
                             << "está incompleto o dañado (lectura): se leyeron 38 de unos 75 fotogramas" << "in"
                             << "está incompleto o dañado (lectura): se leyeron 38 de unos 75 fotogramas (con --partial se copia lo que se puede leer)"
                             << "está incompleto o dañado (lectura): se leyeron 38 de unos 75 fotogramas";
    QTest::newRow("another kind") << int(Remedy::AnotherKindOfFile) << "este tipo de archivo no admite vídeo de este tamaño o esta velocidad"
                                  << "out" << "este tipo de archivo no admite vídeo de este tamaño o esta velocidad (pruebe con -o NOMBRE.mkv)"
                                  << "este tipo de archivo no admite vídeo de este tamaño o esta velocidad; elija otra carpeta en «Guardar las copias» (out)";
    QTest::newRow("nothing to do") << int(Remedy::None) << "no se puede escribir (No queda espacio en el dispositivo)" << "out"
                                   << "no se puede escribir (No queda espacio en el dispositivo)"
                                   << "no se puede escribir (No queda espacio en el dispositivo); elija otra carpeta en «Guardar las copias» (out)";
    QTest::newRow("a file of the program's") << int(Remedy::None) << "no se puede leer el modelo de caras; reinstale Velmora"
                                             << "/usr/share/velmora/yunet.onnx" << "no se puede leer el modelo de caras; reinstale Velmora"
                                             << "no se puede leer el modelo de caras; reinstale Velmora (/usr/share/velmora/yunet.onnx)";
}

void CopiesWindowTest::eachProgramWordsAFailureItsWay()
{
    QFETCH(int, remedy);
    QFETCH(QString, reason);
    QFETCH(QString, file);
    QFETCH(QString, command);
    QFETCH(QString, window);
    exporter::Failure failure;
    failure.file = file.toStdString();
    failure.reason = reason.toStdString();
    failure.remedy = static_cast<exporter::Remedy>(remedy);
    QCOMPARE(QString::fromStdString(exporter::CommandReason(failure)), command);
    QCOMPARE(copies::WindowReason(failure, "in", "out"), window);
}

void CopiesWindowTest::aSecondStartHandsItsFilesToTheOpenWindow_data()
{
    QTest::addColumn<bool>("bus");
    QTest::newRow("on the session bus") << true;
    QTest::newRow("by the local socket, with no bus") << false;
}

// "Abrir con" again while the window is open: the second start gives its files to the open
// window and ends; a file already listed is not listed twice.
void CopiesWindowTest::aSecondStartHandsItsFilesToTheOpenWindow()
{
    QFETCH(bool, bus);
    QVERIFY2(QDBusConnection::sessionBus().isConnected(), "the test runs on a session bus of its own (dbus-run-session)");
    const fs::path one = FaceAvi(root_ / "uno.avi", 60), two = FaceAvi(root_ / "dos.avi", 5);
    CopiesWindow window;
    copies::SingleInstance single;
    QVERIFY(single.Claim([&](const QList<QByteArray>& files) { window.AddFiles(files); }));
    QVERIFY(QDBusConnection::sessionBus().interface()->isServiceRegistered(copies::SingleInstance::ServiceName()));
    window.AddFiles({Bytes(one)});

    // Started from the videos' folder with names relative to it, as a file manager may.
    QProcess second;
    second.setWorkingDirectory(QString::fromStdString(root_.string()));
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    // In the sanitizer build the program is checked for leaks too, less those of Qt's offscreen
    // platform, which does not free its screen (as in the tests' own suppressions).
    const fs::path suppressions = root_ / "lsan.supp";
    std::ofstream(suppressions) << "leak:libqoffscreen.so\n";
    environment.insert(QStringLiteral("LSAN_OPTIONS"), QStringLiteral("suppressions=") + QString::fromStdString(suppressions.string()));
    if (!bus)
        environment.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), QStringLiteral("unix:path=/nonexistent/bus"));
    second.setProcessEnvironment(environment);
    second.start(QStringLiteral(VELMORA_COPIAS), {QStringLiteral("dos.avi"), QStringLiteral("uno.avi")});
    QVERIFY(second.waitForStarted());
    QTRY_COMPARE_WITH_TIMEOUT(second.state(), QProcess::NotRunning, 60000);
    const QByteArray said = second.readAllStandardError();
    QVERIFY2(second.exitStatus() == QProcess::NormalExit && second.exitCode() == 0,
             qPrintable(QStringLiteral("status %1: %2").arg(second.exitCode()).arg(QString::fromLocal8Bit(said))));

    QCOMPARE(window.Copies().Count(), 2);
    QCOMPARE(window.Copies().At(1).input, Bytes(two));
    QCOMPARE(window.Copies().At(0).remark, QStringLiteral("Ya está en la lista"));
    QTRY_VERIFY_WITH_TIMEOUT(AllDone(window), kCopyTimeout);
    QCOMPARE(Listing(root_), QStringList({"dos-enmascarado.avi", "dos.avi", "lsan.supp", "uno-enmascarado.avi", "uno.avi"}));
}

void CopiesWindowTest::aSecondStartAsksAgainAfterAPauseThatGrows_data()
{
    QTest::addColumn<int>("endsAfter");  // pauses after which the window holding the session ends; 0: never
    QTest::newRow("a window that never answers") << 0;
    QTest::newRow("a window that ends meanwhile") << 5;
}

// A window that holds the session and does not answer (its lock taken, its socket not yet there):
// a later start asks again after pauses that grow, not in a busy loop, until the window ends
// (the start then holds the session) or a minute has gone in pauses (it gives up).
void CopiesWindowTest::aSecondStartAsksAgainAfterAPauseThatGrows()
{
    QFETCH(int, endsAfter);
    const QByteArray lockName = QFile::encodeName(copies::SingleInstance::SocketName() + QStringLiteral(".lock"));
    int held = open(lockName.constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    QVERIFY(held >= 0);
    QCOMPARE(flock(held, LOCK_EX | LOCK_NB), 0);
    const auto release = qScopeGuard([&] {
        if (held >= 0)
            close(held);
    });
    std::vector<int> pauses;
    copies::SingleInstance start;
    const copies::SingleInstance::Joined joined = start.Join({}, [](const QList<QByteArray>&) {}, 60000, [&](int ms) {
        pauses.push_back(ms);
        if (static_cast<int>(pauses.size()) == endsAfter) {
            close(held);
            held = -1;
        }
    });
    QCOMPARE(joined, endsAfter ? copies::SingleInstance::Joined::Claimed : copies::SingleInstance::Joined::NoAnswer);
    QVERIFY(!pauses.empty());
    QVERIFY2(pauses.front() <= 20, qPrintable(QString::number(pauses.front())));
    QVERIFY(std::is_sorted(pauses.begin(), pauses.end()));
    if (endsAfter) {
        QCOMPARE(static_cast<int>(pauses.size()), endsAfter);
    } else {
        QCOMPARE(pauses.back(), 500);
        // A minute in pauses of half a second at most: a couple of hundred asks, not a busy loop's.
        const int waited = std::accumulate(pauses.begin(), pauses.end(), 0);
        QVERIFY2(waited >= 59000 && waited <= 61000, qPrintable(QString::number(waited)));
        QVERIFY2(pauses.size() < 200, qPrintable(QString::number(pauses.size())));
    }
}

// Two starts at the same moment, with no session bus: one takes the session and copies both
// videos, the other hands its video over and ends; never two windows.
void CopiesWindowTest::twoStartsAtOnceWithoutABusMakeOneWindow()
{
    const fs::path one = FaceAvi(root_ / "uno.avi", 5), two = FaceAvi(root_ / "dos.avi", 5);
    const fs::path runtime = root_ / "run";
    fs::create_directory(runtime);
    fs::permissions(runtime, fs::perms::owner_all, fs::perm_options::replace);
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    environment.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), QStringLiteral("unix:path=/nonexistent/bus"));
    environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), QString::fromStdString(runtime.string()));
    const fs::path suppressions = root_ / "lsan.supp";
    std::ofstream(suppressions) << "leak:libqoffscreen.so\n";
    environment.insert(QStringLiteral("LSAN_OPTIONS"), QStringLiteral("suppressions=") + QString::fromStdString(suppressions.string()));
    for (int round = 0; round < 4; ++round) {
        QProcess a, b;
        for (QProcess* p : {&a, &b})
            p->setProcessEnvironment(environment);
        a.start(QStringLiteral(VELMORA_COPIAS), {QString::fromStdString(one.string())});
        b.start(QStringLiteral(VELMORA_COPIAS), {QString::fromStdString(two.string())});
        QVERIFY(a.waitForStarted() && b.waitForStarted());
        QTRY_VERIFY_WITH_TIMEOUT(a.state() == QProcess::NotRunning || b.state() == QProcess::NotRunning, 60000);
        QProcess& handed = a.state() == QProcess::NotRunning ? a : b;
        QProcess& window = &handed == &a ? b : a;
        QVERIFY2(handed.exitStatus() == QProcess::NormalExit && handed.exitCode() == 0,
                 handed.readAllStandardError().constData());
        QTRY_VERIFY_WITH_TIMEOUT(fs::exists(root_ / "uno-enmascarado.avi") && fs::exists(root_ / "dos-enmascarado.avi"),
                                 kCopyTimeout);
        QCOMPARE(window.state(), QProcess::Running);
        window.terminate();
        QVERIFY(window.waitForFinished(30000));
        fs::remove(root_ / "uno-enmascarado.avi");
        fs::remove(root_ / "dos-enmascarado.avi");
    }
    QCOMPARE(Listing(root_), QStringList({"dos.avi", "lsan.supp", "run", "uno.avi"}));
}

// Another program takes the copy's name while the copy is made: the copy is kept, under the next
// free name, and the other file is left as it is.
void CopiesWindowTest::aNameTakenDuringTheCopyTakesTheNextFreeOne()
{
    const fs::path input = FaceAvi(root_ / "uno.avi", 12);
   CopiesWindow window;
    FrameGate gate(4);
    window.AddFiles({Bytes(input)});
    const CopiesModel::Copy& row = window.Copies().At(0);
    QCOMPARE(row.output, Bytes(root_ / "uno-enmascarado.avi"));
    QTRY_VERIFY_WITH_TIMEOUT(gate.Reached(), kCopyTimeout);
    std::ofstream(root_ / "uno-enmascarado.avi") << "de otro programa";
    QCOMPARE(row.state, State::Copying);
    gate.Open();
    QTRY_VERIFY_WITH_TIMEOUT(AllDone(window), kCopyTimeout);
    QCOMPARE(row.state, State::Copied);
    QCOMPARE(row.output, Bytes(root_ / "uno-enmascarado-2.avi"));
    QCOMPARE(row.status, QStringLiteral("Copia guardada: %1 (12 fotogramas)")
                                .arg(QString::fromStdString((root_ / "uno-enmascarado-2.avi").string())));
    QCOMPARE(QString::fromStdString(export_testing::ReadFile(root_ / "uno-enmascarado.avi")), QStringLiteral("de otro programa"));
    ExpectBarsOfSalida(input, root_ / "uno-enmascarado-2.avi");
}

void CopiesWindowTest::showsAPictureOfEachCopyWithItsFacesHidden()
{
    const fs::path input = FaceAvi(root_ / "uno.avi", 10);
    const fs::path text = root_ / "notas.txt";
    std::ofstream(text) << "no soy un vídeo\n";
    CopiesWindow window;
    window.show();
    window.AddFiles({Bytes(input), Bytes(text)});
    QTRY_VERIFY_WITH_TIMEOUT(AllDone(window), kCopyTimeout);
    QVERIFY(Shows(window, 0, Part::Preview));
    QVERIFY(!Shows(window, 1, Part::Preview));
    const QImage picture = window.Copies().At(0).preview;
    QCOMPARE(picture.height(), 72);

    // Where the viewer puts its bar, the picture is black; the same place of the video is not.
    const cv::Mat frame = testing_support::DecodeAll(input).at(0);
    faces::EyeBarMasker masker;
    QVERIFY(masker.Load(faces::kClassifierPath));
    const std::vector<cv::Rect> faces = masker.Detect(frame);
    QCOMPARE(faces.size(), size_t(1));
    const faces::EyeBar bar = faces::EyeBarFor(faces[0]);
    const double scale = static_cast<double>(picture.height()) / frame.rows;
    QCOMPARE(picture.width(), cvRound(frame.cols * scale));
    int dark = 0, points = 0;
    for (double x = 0.2; x <= 0.8; x += 0.1) {
        const cv::Point at(cvRound((bar.first.x + x * (bar.second.x - bar.first.x)) * scale),
                           cvRound((bar.first.y + bar.second.y) / 2.0 * scale));
        dark += qGray(picture.pixel(at.x, at.y)) < 40;
        ++points;
        const cv::Vec3b original = frame.at<cv::Vec3b>(cvRound(at.y / scale), cvRound(at.x / scale));
        QVERIFY2(original[0] + original[1] + original[2] > 3 * 40, "the video itself is black there");
    }
    QCOMPARE(dark, points);
}

// Stands for the desktop's file manager on the test's session bus.
class FakeFileManager : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.FileManager1")
public:
    QStringList shown;
public slots:
    void ShowItems(const QStringList& uris, const QString&) { shown << uris; }
};

void CopiesWindowTest::showsTheCopyInTheFileManagerOrSaysThereIsNone()
{
    const fs::path input = FaceAvi(root_ / "uno.avi", 5);
    CopiesWindow window;
    window.show();
    window.AddFiles({Bytes(input)});
    QTRY_VERIFY_WITH_TIMEOUT(AllDone(window), kCopyTimeout);
    const QString copy = QString::fromStdString((root_ / "uno-enmascarado.avi").string());

    {  // A file manager on the bus: it shows the copy itself.
        QDBusConnection other = QDBusConnection::connectToBus(QDBusConnection::SessionBus, QStringLiteral("file-manager"));
        FakeFileManager manager;
        QVERIFY(other.registerObject(QStringLiteral("/org/freedesktop/FileManager1"), &manager, QDBusConnection::ExportAllSlots));
        QVERIFY(other.registerService(QStringLiteral("org.freedesktop.FileManager1")));
        Click(window, 0, Part::Open);
        QTRY_COMPARE(manager.shown, QStringList({QUrl::fromLocalFile(copy).toString()}));
        other.unregisterService(QStringLiteral("org.freedesktop.FileManager1"));
        QDBusConnection::disconnectFromBus(QStringLiteral("file-manager"));
    }
    {  // None: the folder opens as the desktop opens folders (here, caught).
        UrlCatcher catcher;
        QDesktopServices::setUrlHandler(QStringLiteral("file"), &catcher, "Open");
        Click(window, 0, Part::Open);
        QTRY_COMPARE(catcher.opened, QList<QUrl>({QUrl::fromLocalFile(QString::fromStdString(root_.string()))}));
        QDesktopServices::unsetUrlHandler(QStringLiteral("file"));
    }
    {  // Nothing at all opens folders here: a message says so.
        ModalWatcher watcher;
        watcher.Then(ModalWatcher::Enter());
        Click(window, 0, Part::Open);
        QTRY_VERIFY(watcher.AllAnswered());
        QCOMPARE(watcher.seen[0].parent, &window);
        QCOMPARE(watcher.seen[0].text, QStringLiteral("No hay ningún gestor de archivos con el que abrir la carpeta de la "
                                                      "copia:\n%1").arg(QString::fromStdString(root_.string())));
    }
}

void CopiesWindowTest::aFailedCopyCanBeTriedAgain()
{
    const fs::path input = root_ / "tarde.avi";
    CopiesWindow window;
    window.show();
    window.AddFiles({Bytes(input)});
    QTRY_VERIFY_WITH_TIMEOUT(AllDone(window), kCopyTimeout);
    QCOMPARE(window.Copies().At(0).status, QStringLiteral("No se ha copiado: no existe"));
    FaceAvi(input, 5);  // the card is in now
    Click(window, 0, Part::Retry);
    QTRY_VERIFY_WITH_TIMEOUT(AllDone(window), kCopyTimeout);
    QCOMPARE(window.Copies().Count(), 1);
    QCOMPARE(window.Copies().At(0).state, State::Copied);
    QCOMPARE(window.Summary(), QStringLiteral("Terminado: 1 copia guardada."));
    QCOMPARE(Listing(root_), QStringList({"tarde-enmascarado.avi", "tarde.avi"}));
}

void CopiesWindowTest::everyCopyThatCanBeIsTriedAgainAtOnce()
{
    const fs::path late = root_ / "tarde.avi", stopped = FaceAvi(root_ / "parada.avi", 5),
                   done = FaceAvi(root_ / "hecha.avi", 5), text = root_ / "notas.txt";
    std::ofstream(text) << "no soy un vídeo\n";
    CopiesWindow window;
    FrameGate gate(2);
    window.show();
    QVERIFY(!window.RetryAllButton()->isEnabled());  // nothing to try again
    window.AddFiles({Bytes(done), Bytes(late), Bytes(stopped), Bytes(text)});
    QTRY_VERIFY_WITH_TIMEOUT(gate.Reached(), kCopyTimeout);
    Click(window, 2, Part::Stop);  // while waiting
    QVERIFY(window.RetryAllButton()->isEnabled());
    gate.Open();
    QTRY_VERIFY_WITH_TIMEOUT(AllDone(window), kCopyTimeout);
    QCOMPARE(window.Copies().At(1).status, QStringLiteral("No se ha copiado: no existe"));
    QCOMPARE(window.Summary(), QStringLiteral("Terminado: 1 copia guardada, 1 vídeo sin copiar, 1 no es un vídeo, 1 copia parada."));

    FaceAvi(late, 5);  // the card is in now
    QTest::mouseClick(window.RetryAllButton(), Qt::LeftButton);
    // The stopped one and the one that failed, in their rows; not the copy made, nor what is no video.
    QCOMPARE(window.Copies().At(0).state, State::Copied);
    QCOMPARE(window.Copies().At(3).state, State::Failed);
    QVERIFY(window.Copies().At(1).state == State::Waiting || window.Copies().At(1).state == State::Copying);
    QCOMPARE(window.Copies().At(2).state, State::Waiting);
    QVERIFY(!window.RetryAllButton()->isEnabled());
    QTRY_VERIFY_WITH_TIMEOUT(AllDone(window), kCopyTimeout);
    QCOMPARE(window.Summary(), QStringLiteral("Terminado: 3 copias guardadas, 1 no es un vídeo."));
    QCOMPARE(Listing(root_), QStringList({"hecha-enmascarado.avi", "hecha.avi", "notas.txt", "parada-enmascarado.avi",
                                          "parada.avi", "tarde-enmascarado.avi", "tarde.avi"}));
    QVERIFY(!window.RetryAllButton()->isEnabled());
}

void CopiesWindowTest::namesArePlainTextCutInTheMiddleAndNeverScroll()
{
    const std::string longName = "reunion-de-la-asociacion-de-vecinos-del-barrio-de-san-lorenzo-grabada-en-el-salon-de-actos1.avi";
    QCOMPARE(longName.size(), size_t(95));
    const fs::path markup = root_ / "<h1>GRANDE.avi", longer = root_ / longName;
    std::ofstream(markup) << "no soy un vídeo\n";
    std::ofstream(longer) << "tampoco\n";
    // A folder whose name is markup too, and a video whose name is longer than a line.
    const fs::path red = root_ / "<font color=red>rojo";
    fs::create_directory(red);
    const fs::path video = FaceAvi(red / (std::string(200, 'v') + ".avi"), 3);
    CopiesWindow window;
    window.resize(520, 480);
    window.show();
    window.AddFiles({Bytes(markup), Bytes(longer), Bytes(video)});
    QTRY_VERIFY_WITH_TIMEOUT(AllDone(window), kCopyTimeout);

    const auto shown = [&](int row, Part part) { return ShownTip(TipAt(window, row, part)); };
    const auto name = [&](int row) {
        return CopyDelegate::NameAsShown(window.Copies().index(row), window.PartRect(row, Part::Name).width(),
                                         window.List()->font());
    };
    QCOMPARE(name(0), QStringLiteral("<h1>GRANDE.avi"));
    QCOMPARE(shown(0, Part::Name), QString::fromStdString(markup.string()));
    QCOMPARE(window.Copies().At(2).state, State::Copied);
    QVERIFY2(shown(2, Part::Name).contains(QStringLiteral("<font color=red>rojo/")), qPrintable(shown(2, Part::Name)));
    QVERIFY(shown(2, Part::Status).startsWith(QStringLiteral("Copia guardada: ")));
    // The status says the copy's long name cut in its middle, with an ellipsis, never mid-letter,
    // in at most two lines that fit the row.
    const QRect statusRect = window.PartRect(2, Part::Status);
    const QStringList status = CopyDelegate::StatusAsShown(window.Copies().index(2), statusRect.width(), window.List()->font());
    QVERIFY2(status.size() <= 2, qPrintable(status.join('|')));
    QVERIFY2(status.join(QString()).contains(QChar(0x2026)), qPrintable(status.join('|')));
    for (const QString& line : status)
        QVERIFY2(window.List()->fontMetrics().horizontalAdvance(line) <= statusRect.width(), qPrintable(line));
    for (const QString& part : copies::Breakable(window.Copies().At(2).status).split(QStringLiteral("/\u200B")))
        QVERIFY2(part.size() <= 70, qPrintable(part));

    const QString cut = name(1);
    QVERIFY2(cut.contains(QChar(0x2026)), qPrintable(cut));
    QVERIFY(cut.startsWith(QStringLiteral("reunion")));
    QVERIFY(cut.endsWith(QStringLiteral("actos1.avi")));
    QCOMPARE(shown(1, Part::Name), QString::fromStdString(longer.string()));
    // Each row fits the window: no sideways scrolling, and every part of it is in sight.
    QVERIFY(!window.List()->horizontalScrollBar()->isVisible());
    for (int row = 0; row < window.Copies().Count(); ++row) {
        for (const Part part : {Part::Name, Part::Status, Part::Stop, Part::Open, Part::Retry}) {
            const QRect at = window.PartRect(row, part);
            QVERIFY2(at.isEmpty() || at.right() < window.List()->viewport()->width(), qPrintable(QString::number(at.right())));
        }
    }
}

void CopiesWindowTest::timeLeftIsToldOnceSteadyAndSmoothed()
{
    // A copy's pace in turns of (seconds, frames a second), repeated to its end.
    struct Case {
        const char* name;
        std::vector<std::pair<double, double>> pace;
        qint64 frames;
        double startsAfter;  // the time left is first told within this many seconds
    };
    const Case cases[] = {
        {"steady", {{1, 10}}, 1000, 6},
        // The detectors load first: 8 s without a frame, 91 s in all, never "10:21".
        {"loading first", {{8, 0}, {1000, 12}}, 1000, 14},
        // Faces come and go: the pace halves and doubles every few seconds.
        {"faces come and go", {{6, 8}, {6, 20}}, 1500, 30},
        // Two hours of 720p at 10 frames a second: six hours of copying, told within a minute.
        {"long", {{1, 10}}, 216000, 60},
        {"long, faces come and go", {{6, 8}, {6, 20}}, 216000, 60},
    };
    for (const Case& c : cases) {
        // The whole copy at 10 reports a second, as the worker sends them.
        std::vector<std::pair<qint64, qint64>> reports;  // (ms, frames done)
        double done = 0;
        size_t turn = 0;
        double turnLeft = c.pace[0].first;
        for (qint64 ms = 100; done < c.frames; ms += 100) {
            done = std::min<double>(c.frames, done + c.pace[turn].second / 10);
            if ((turnLeft -= 0.1) <= 1e-9) {
                turn = (turn + 1) % c.pace.size();
                turnLeft = c.pace[turn].first;
            }
            // The worker tells of frames written: nothing while the detectors load.
            if (static_cast<qint64>(done) > (reports.empty() ? 0 : reports.back().second))
                reports.push_back({ms, static_cast<qint64>(done)});
        }
        const double total = reports.back().first / 1000.0;
        copies::TimeLeft left;
        double firstTold = -1;
        for (const auto& [ms, frames] : reports) {
            left.Add(ms, frames, c.frames);
            const std::optional<double> told = left.Seconds(ms);
            const double truth = total - ms / 1000.0;
            if (!told)
                continue;
            if (firstTold < 0)
                firstTold = ms / 1000.0;
            // Never far off: within a third, or 5 s near the end.
            QVERIFY2(std::abs(*told - truth) <= std::max(5.0, truth / 3),
                     qPrintable(QStringLiteral("%1 at %2 s: told %3 s, %4 s left").arg(c.name).arg(ms / 1000.0).arg(*told).arg(truth)));
        }
        QVERIFY2(firstTold > 0 && firstTold <= c.startsAfter, qPrintable(QStringLiteral("%1: first told at %2 s").arg(c.name).arg(firstTold)));
    }
}

void CopiesWindowTest::theQueuesTimeWeighsEachVideosSize()
{
    // A copy in progress at 10 frames a second at 640x480, 5 s left.
    const double vga = copies::Work(1, 640, 480);
    struct Case {
        const char* name;
        std::vector<std::optional<double>> waiting;
        std::optional<double> pace;
        std::optional<double> seconds;
    };
    const Case cases[] = {
        {"nothing waiting", {}, 10, 5},
        {"the same size", {copies::Work(100, 640, 480)}, 10, 15},
        {"three times the pixels", {copies::Work(100, 1280, 720)}, 10, 35},
        // Looked at as 1920x1080, 6.75 times 640x480.
        {"4K, looked at scaled down", {copies::Work(100, 3840, 2160)}, 10, 72.5},
        {"no picture: fails at once", {copies::Work(100, 640, 480), 0.0}, 10, 15},
        {"a length not known", {copies::Work(100, 640, 480), std::nullopt}, 10, std::nullopt},
        {"no pace yet", {copies::Work(100, 640, 480)}, std::nullopt, std::nullopt},
    };
    for (const Case& c : cases) {
        const std::optional<double> told = copies::QueueSecondsLeft(5, c.pace, vga, c.waiting);
        QVERIFY2(told.has_value() == c.seconds.has_value(), c.name);
        if (told)
            QVERIFY2(std::abs(*told - *c.seconds) < 1e-6, qPrintable(QStringLiteral("%1: %2").arg(c.name).arg(*told)));
    }
}

void CopiesWindowTest::tellsTheTimeTheWholeQueueHasLeft()
{
    const fs::path first = FaceAvi(root_ / "uno.avi", 20), second = FaceAvi(root_ / "dos.avi", 20),
                   third = FaceAvi(root_ / "tres.avi", 10);
    // The rows' clock is the first copy's progress: one frame a second, however fast the machine.
    const std::unique_ptr<CopiesWindow> window = std::make_unique<CopiesWindow>();
    CopiesWindow* shown = window.get();
    CopiesModel::SetClock([shown] {
        return shown->Copies().Count() == 0 ? 0 : qint64(std::llround(shown->Copies().At(0).Done() * 20 * 1000));
    });
    const auto unset = qScopeGuard([] { CopiesModel::SetClock({}); });
    // Every frame told to the window (it hears of them ten times a second at most); held at 15.
    FrameGate gate(15, std::chrono::milliseconds(120));
    window->show();
    window->AddFiles({Bytes(first), Bytes(second), Bytes(third)});
    QTRY_VERIFY_WITH_TIMEOUT(gate.Reached(), kCopyTimeout);
    // At frame 14 of 20: 6 s left of it, 20 s for the second, 10 s for the third.
    QTRY_COMPARE_WITH_TIMEOUT(window->TotalLeft(), QStringLiteral("· quedan 0:36 en total"), kCopyTimeout);
    QCOMPARE(window->Copies().At(0).status, QStringLiteral("14 de 20 fotogramas · quedan 0:06"));
    gate.Open();
    // With nothing left waiting, the row being copied tells it all.
    QTRY_COMPARE_WITH_TIMEOUT(window->Copies().At(2).state, State::Copying, kCopyTimeout);
    QCOMPARE(window->TotalLeft(), QString());
    QTRY_VERIFY_WITH_TIMEOUT(AllDone(*window), kCopyTimeout);
    QCOMPARE(window->TotalLeft(), QString());
}

void CopiesWindowTest::showsTheWholeJobInTheWindowAndItsTitle()
{
    const fs::path one = FaceAvi(root_ / "uno.avi", 20), two = FaceAvi(root_ / "dos.avi", 5), three = FaceAvi(root_ / "tres.avi", 5);
   const fs::path text = root_ / "notas.txt";
    std::ofstream(text) << "no soy un vídeo\n";
    CopiesWindow window;
    FrameGate gate(5);
    window.show();
    // A file that is no video and one stopped while waiting are no part of the job.
    window.AddFiles({Bytes(one), Bytes(two), Bytes(three), Bytes(root_ / "no-esta.avi"), Bytes(root_)});
    QCOMPARE(window.Copies().At(3).state, State::Failed);  // told at once, not at its turn
    QCOMPARE(window.Copies().At(4).state, State::Failed);
    QCOMPARE(window.Overall(), QStringLiteral("1 de 3 vídeos"));
    Click(window, 2, Part::Stop);
    QCOMPARE(window.Overall(), QStringLiteral("1 de 2 vídeos"));
    QTRY_VERIFY_WITH_TIMEOUT(gate.Reached(), kCopyTimeout);
    // The title a taskbar shows carries the whole job's share done.
    QTRY_VERIFY_WITH_TIMEOUT(window.OverallBar()->value() > 0, kCopyTimeout);
    const QRegularExpression percent(QStringLiteral("^(\\d+) % — Velmora: copias enmascaradas$"));
    const QRegularExpressionMatch match = percent.match(window.windowTitle());
    QVERIFY2(match.hasMatch(), qPrintable(window.windowTitle()));
    QVERIFY(match.captured(1).toInt() < 50);  // the first of two is not done
    gate.Open();
    QTRY_COMPARE_WITH_TIMEOUT(window.Overall(), QStringLiteral("2 de 2 vídeos"), kCopyTimeout);
    QTRY_VERIFY_WITH_TIMEOUT(AllDone(window), kCopyTimeout);
    QCOMPARE(window.Overall(), QString());
    QCOMPARE(window.windowTitle(), QStringLiteral("Velmora: copias enmascaradas"));
}

// Many short copies in a list longer than the window: the running row stays in view while the
// user leaves the list alone; once the user scrolls away, the list stays where they put it as the
// next copies start.
void CopiesWindowTest::theListFollowsTheCopyOnlyWhileTheUserDoes()
{
    QList<QByteArray> files;
    for (int i = 0; i < 12; ++i)  // the seventh longer, to be held at its 30th frame
        files << Bytes(FaceAvi(root_ / ("corto" + std::to_string(i) + ".avi"), i == 6 ? 40 : 3));
    CopiesWindow window;
    window.resize(640, 420);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QListView& list = *window.List();
    const auto shown = [&](int row) {
        return list.viewport()->rect().intersects(list.visualRect(window.Copies().index(row)));
    };
    FrameGate gate(30);
    window.AddFiles(files);
    QVERIFY(!shown(11));
    QTRY_VERIFY_WITH_TIMEOUT(gate.Reached(), kCopyTimeout);
    QCOMPARE(window.Copies().At(6).state, State::Copying);
    QVERIFY(shown(6));  // the list went down with the copies
    QVERIFY(!shown(0));
    // The user goes back to the top while the seventh runs: the copies after it start out of
    // view, and the list stays.
    list.verticalScrollBar()->setValue(0);
    QVERIFY(shown(0));
    gate.Open();
    QTRY_VERIFY_WITH_TIMEOUT(AllDone(window), kCopyTimeout);
    QCOMPARE(list.verticalScrollBar()->value(), 0);
}

void CopiesWindowTest::nothingMovesUnderThePointerAsACopyEnds()
{
    const fs::path input = FaceAvi(root_ / "uno.avi", 10);
   CopiesWindow window;
    FrameGate gate(2);
    window.show();
    const fs::path second = FaceAvi(root_ / "dos.avi", 5);
    window.AddFiles({Bytes(input), Bytes(second)});
    QTRY_VERIFY_WITH_TIMEOUT(gate.Reached(), kCopyTimeout);
    QVERIFY(Shows(window, 0, Part::Stop));
    QCOMPARE(window.Copies().At(0).state, State::Copying);
    const QRect stop = window.PartRect(0, Part::Stop), below = window.PartRect(1, Part::Stop);
    const QRect row = window.List()->visualRect(window.Copies().index(0));
    gate.Open();
    QTRY_VERIFY_WITH_TIMEOUT(AllDone(window), kCopyTimeout);
    // Where "Parar" was there is no button now: a click meant to stop opens nothing.
    QVERIFY(Shows(window, 0, Part::Open));
    QVERIFY(!window.PartRect(0, Part::Open).intersects(stop));
    QTest::mouseClick(window.List()->viewport(), Qt::LeftButton, {}, stop.center());
    QCOMPARE(window.Copies().At(0).state, State::Copied);
    // The row with its picture and longer status has the height it had, and the one below has not moved.
    QVERIFY(Shows(window, 0, Part::Preview));
    QCOMPARE(window.List()->visualRect(window.Copies().index(0)), row);
    QCOMPARE(window.PartRect(1, Part::Open).right(), below.right());
    QCOMPARE(window.List()->visualRect(window.Copies().index(1)).top(), row.bottom() + 1);
}

void CopiesWindowTest::hundredsOfFilesMakeNoWidgetEach()
{
    CopiesWindow window;
    window.show();
    const int widgets = window.findChildren<QWidget*>().size();
    QList<QByteArray> files;
    for (int i = 0; i < 500; ++i)
        files << Bytes(root_ / ("falta-" + std::to_string(i) + ".avi"));
    window.AddFiles(files);
    QCOMPARE(window.Copies().Count(), 500);
    QVERIFY(AllDone(window));
    QCOMPARE(window.findChildren<QWidget*>().size(), widgets);
    // The last row, scrolled to, is drawn where the list shows it.
    window.List()->scrollToBottom();
    const QRect last = window.PartRect(499, Part::Retry);
    QVERIFY(!last.isEmpty());
    QVERIFY(window.List()->viewport()->rect().contains(last));
}

void CopiesWindowTest::returnPressesTheFocusedButtonAndAStopKeepsTheKeyboardInItsRow()
{
    const fs::path longer = FaceAvi(root_ / "largo.avi", 10);
    const fs::path first = FaceAvi(root_ / "uno.avi", 5), second = FaceAvi(root_ / "dos.avi", 5);
    CopiesWindow window;
    FrameGate gate(1);  // the first copy runs while the others wait
    window.show();
    QVERIFY(QTest::qWaitForWindowActive(&window));
    window.OptionsButton()->setFocus();
    QTest::keyClick(window.OptionsButton(), Qt::Key_Return);
    QTRY_VERIFY(window.OptionsButton()->isChecked());
    window.AddFiles({Bytes(longer), Bytes(first), Bytes(second)});
    // The list takes the keyboard; the arrows choose a row.
    window.List()->setFocus();
    QTest::keyClick(window.List(), Qt::Key_Home);
    QTest::keyClick(window.List(), Qt::Key_Down);
    QCOMPARE(window.List()->currentIndex().row(), 1);
    QCOMPARE(copies::MainAction(window.Copies().At(1)), CopiesModel::Action::Stop);
    QTest::keyClick(window.List(), Qt::Key_Return);
    QCOMPARE(window.Copies().At(1).state, State::Stopped);
    // The keyboard stays in the stopped row, where Return now tries again, not on the next row.
    QCOMPARE(window.List()->currentIndex().row(), 1);
    QCOMPARE(copies::MainAction(window.Copies().At(1)), CopiesModel::Action::Retry);
    QCOMPARE(window.Copies().At(2).state, State::Waiting);
    // Delete stops the row's copy; Space tries it again.
    QTest::keyClick(window.List(), Qt::Key_Down);
    QTest::keyClick(window.List(), Qt::Key_Delete);
    QCOMPARE(window.Copies().At(2).state, State::Stopped);
    QTest::keyClick(window.List(), Qt::Key_Space);
    QCOMPARE(window.Copies().At(2).state, State::Waiting);
    QTest::mouseClick(window.StopAllButton(), Qt::LeftButton);
    gate.Open();
    QTRY_VERIFY_WITH_TIMEOUT(AllDone(window), kCopyTimeout);
}

void CopiesWindowTest::theCloseQuestionGoesAwayWhenTheCopiesEnd()
{
    const fs::path input = FaceAvi(root_ / "uno.avi", 10);
   CopiesWindow window;
    FrameGate gate(3);
    window.show();
    window.AddFiles({Bytes(input)});
    QTRY_VERIFY_WITH_TIMEOUT(gate.Reached(), kCopyTimeout);
    // The question is left unanswered: it goes when the copy ends, and the window stays open
    // with what became of it. The copy goes on once the question is there.
    bool asked = false;
    QTimer::singleShot(0, this, [&] {
        asked = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        gate.Open();
    });
    QVERIFY(!window.close());
    QVERIFY(asked);
    QVERIFY(!window.Busy());
    QVERIFY(window.isVisible());
    QCOMPARE(window.Summary(), QStringLiteral("Terminado: 1 copia guardada."));
    QVERIFY(!QApplication::activeModalWidget());
}

void CopiesWindowTest::theKeyboardStartsOnAddAndGoesDownTheWindow()
{
    const fs::path one = FaceAvi(root_ / "uno.avi", 5), two = FaceAvi(root_ / "dos.avi", 5);
    CopiesWindow window;
    window.show();
    QApplication::setActiveWindow(&window);
    QVERIFY(QTest::qWaitForWindowActive(&window));
    window.AddFiles({Bytes(one), Bytes(two)});
    QTRY_VERIFY_WITH_TIMEOUT(AllDone(window), kCopyTimeout);

    // The focus starts on "Añadir vídeos…" and is drawn there.
    QCOMPARE(QApplication::focusWidget(), window.AddButton());
    QStyleOptionButton look;
    look.initFrom(window.AddButton());
    QVERIFY(look.state & QStyle::State_HasFocus);
    QVERIFY(look.state & QStyle::State_KeyboardFocusChange);

    // Tab goes down the window: add, where to, options, the list, stop all, close.
    const QList<QWidget*> expected = {window.FolderChoice(), window.OptionsButton(), window.List(), window.StopAllButton(),
                                      static_cast<QWidget*>(window.CloseButton())};
    window.StopAllButton()->setEnabled(true);  // as while copying, so that it takes its turn
    QList<QWidget*> visited;
    for (int i = 0; i < expected.size(); ++i) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        visited << QApplication::focusWidget();
    }
    QCOMPARE(visited, expected);

    // The arrows on "Guardar las copias" move among its folders and never open the folder dialog.
    const QString folder = QString::fromStdString(root_.string());
    window.SetOutputFolder(folder);
    window.SetOutputFolder(QString());
    ModalWatcher watcher;
    watcher.Then(ModalWatcher::CancelDialog());
    QTest::keyClick(window.FolderChoice(), Qt::Key_Down);
    QCOMPARE(window.FolderChoice()->currentData().toString(), folder);
    QTest::keyClick(window.FolderChoice(), Qt::Key_Down);
    QTest::keyClick(window.FolderChoice(), Qt::Key_End);
    QCOMPARE(window.FolderChoice()->currentData().toString(), folder);
    QTest::keyClick(window.FolderChoice(), Qt::Key_Up);
    QCOMPARE(window.FolderChoice()->currentIndex(), 0);
    QVERIFY(watcher.seen.isEmpty());
}

void CopiesWindowTest::answersOnATerminalWithoutADisplay_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("said");
    QTest::newRow("an unknown option") << QStringList{QStringLiteral("--bogus")} << 2
                                       << QStringLiteral("velmora-copias: opción desconocida: --bogus");
    QTest::newRow("an unknown short one") << QStringList{QStringLiteral("-x"), QStringLiteral("a.mp4")} << 2
                                          << QStringLiteral("velmora-copias: opción desconocida: -x");
    QTest::newRow("help") << QStringList{QStringLiteral("--help")} << 0 << QStringLiteral("Uso: velmora-copias [VÍDEO...]");
    QTest::newRow("version") << QStringList{QStringLiteral("-V")} << 0 << QStringLiteral("velmora-copias ");
}

void CopiesWindowTest::answersOnATerminalWithoutADisplay()
{
    QFETCH(QStringList, arguments);
    QFETCH(int, status);
    QFETCH(QString, said);
    QProcess program;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"})
        environment.remove(QString::fromLatin1(name));
    program.setProcessEnvironment(environment);
    program.start(QStringLiteral(VELMORA_COPIAS), arguments);
    QVERIFY(program.waitForFinished(60000));
    QCOMPARE(program.exitStatus(), QProcess::NormalExit);
    QCOMPARE(program.exitCode(), status);
    const QString output = QString::fromUtf8(program.readAllStandardOutput() + program.readAllStandardError());
    QVERIFY2(output.startsWith(said), qPrintable(output));
}

namespace {

// The row of the review's list for `track`.
QTreeWidgetItem* ItemOf(const copies::ReviewWindow& review, int64_t track)
{
    for (int i = 0; i < review.Tracks()->topLevelItemCount(); ++i) {
        if (copies::ReviewWindow::TrackOf(review.Tracks()->topLevelItem(i)) == track)
            return review.Tracks()->topLevelItem(i);
    }
    return nullptr;
}

// A box drawn on the review's frame with the pointer, from one corner to the other (in the
// frame's pixels).
void DrawBox(copies::ReviewWindow& review, QPointF from, QPointF to)
{
    QTest::mouseClick(review.AddButton(), Qt::LeftButton);
    copies::FrameView* view = review.View();
    QTest::mousePress(view, Qt::LeftButton, {}, view->ToWidget(from).toPoint());
    QTest::mouseMove(view, view->ToWidget(to).toPoint());
    QTest::mouseRelease(view, Qt::LeftButton, {}, view->ToWidget(to).toPoint());
}

int Brightness(const cv::Mat& frame, cv::Point at)
{
    const cv::Vec3b pixel = frame.at<cv::Vec3b>(at);
    return (pixel[0] + pixel[1] + pixel[2]) / 3;
}

}  // namespace

// A copy reviewed: a face turned off shows in the copy made again, a face drawn by hand is
// covered in it, every other face still is, and the copy keeps its name.
void CopiesWindowTest::aReviewTurnsAFaceOffAddsOneAndSavesTheCopyAgain()
{
    const fs::path input = root_ / "paseo.mp4";
    fs::copy_file(fs::path(VELMORA_TEST_DATA_DIR) / "clips" / "face-demographics-walking-and-pause.mp4", input);
    CopiesWindow window;
    window.show();
    window.AddFiles({Bytes(input)});
    QTRY_VERIFY_WITH_TIMEOUT(AllDone(window), kCopyTimeout);
    QCOMPARE(window.Copies().At(0).state, State::Copied);
    const fs::path copy = window.Copies().At(0).output.toStdString();
    QVERIFY(Shows(window, 0, Part::Review));
    Click(window, 0, Part::Review);
    QPointer<copies::ReviewWindow> review = window.ReviewOf(0);
    QVERIFY(review);
    QVERIFY(QTest::qWaitForWindowExposed(review));
    QCOMPARE(review->windowTitle(), QStringLiteral("Revisar: paseo.mp4"));
    QCOMPARE(review->Frame(), 0);
    QVERIFY(review->Tracks()->topLevelItemCount() >= 3);
    QVERIFY(!review->SaveButton()->isEnabled());

    // Stepped and played from the keyboard, wherever it is in the window; Space on the list
    // ticks its box, as in any list of boxes.
    QTRY_VERIFY(review->Tracks()->hasFocus());
    QTest::keyClick(review->Tracks(), Qt::Key_Right);
    QCOMPARE(review->Frame(), 1);
    QTest::keyClick(review->Tracks(), Qt::Key_Left);
    QCOMPARE(review->Frame(), 0);
    QTest::keyClick(review->Tracks(), Qt::Key_Space);
    QCOMPARE(review->Tracks()->currentItem()->checkState(copies::ReviewWindow::kCover), Qt::Unchecked);
    QVERIFY(review->Changed());
    QTest::keyClick(review->Tracks(), Qt::Key_Space);
    QCOMPARE(review->Tracks()->currentItem()->checkState(copies::ReviewWindow::kCover), Qt::Checked);
    review->Slider()->setFocus();
    QTRY_VERIFY(review->Slider()->hasFocus());
    QTest::keyClick(review->Slider(), Qt::Key_Space);
    QCOMPARE(review->PlayButton()->text(), QStringLiteral("Pausa"));
    QTRY_VERIFY(review->Frame() >= 2);
    QTest::keyClick(review->Slider(), Qt::Key_Space);
    QCOMPARE(review->PlayButton()->text(), QStringLiteral("Reproducir"));

    // The face of the longest track turned off: its eyes were black in the copy.
    int64_t off = -1, longest = 0;
    for (int i = 0; i < review->Tracks()->topLevelItemCount(); ++i) {
        QTreeWidgetItem* item = review->Tracks()->topLevelItem(i);
        QCOMPARE(item->checkState(copies::ReviewWindow::kCover), Qt::Checked);
        if (item->text(copies::ReviewWindow::kFrames).toLongLong() > longest) {
            longest = item->text(copies::ReviewWindow::kFrames).toLongLong();
            off = copies::ReviewWindow::TrackOf(item);
        }
    }
    const std::vector<cv::Mat> original = testing_support::DecodeAll(input), before = testing_support::DecodeAll(copy);
    std::vector<std::pair<int64_t, cv::Point>> eyesOff;
    for (const exporter::FaceRow& row : review->Rows()) {
        if (row.track == off)
            eyesOff.emplace_back(row.frame, cv::Point((row.face.rightEye + row.face.leftEye) * 0.5f));
    }
    QCOMPARE(static_cast<int64_t>(eyesOff.size()), longest);
    for (const auto& [frame, at] : eyesOff)
        QVERIFY2(Brightness(before[static_cast<size_t>(frame)], at) < 30, "a face of the copy is bare before the review");
    ItemOf(*review, off)->setCheckState(copies::ReviewWindow::kCover, Qt::Unchecked);
    QVERIFY(review->Changed());
    QVERIFY(review->SaveButton()->isEnabled());

    // A face the detector missed, drawn on frame 5 where none is.
    review->ShowFrame(5);
    QCOMPARE(review->Slider()->value(), 5);
    DrawBox(*review, {8, 150}, {48, 200});
    const int64_t added = copies::ReviewWindow::TrackOf(review->Tracks()->currentItem());
    QVERIFY(added > 0 && ItemOf(*review, added));
    cv::Point addedEyes;
    for (const exporter::FaceRow& row : review->Rows()) {
        if (row.track == added && row.frame == 5)
            addedEyes = cv::Point((row.face.rightEye + row.face.leftEye) * 0.5f);
    }
    QVERIFY(addedEyes.x > 8 && addedEyes.x < 48 && addedEyes.y > 150 && addedEyes.y < 200);

    // Made again as it was made, whatever the options are now: a lossless copy asked for now
    // would not go in its MP4.
    window.OptionBox("lossless")->setChecked(true);
    QTest::keyClick(review->Tracks(), Qt::Key_S, Qt::ControlModifier);
    QTRY_VERIFY(!review);  // closed once saved
    QTRY_VERIFY_WITH_TIMEOUT(AllDone(window) && window.Copies().At(0).state == State::Copied, kCopyTimeout);
    QCOMPARE(window.Copies().At(0).output.toStdString(), copy.string());
    QCOMPARE(window.Copies().At(0).status,
             QStringLiteral("Copia guardada con las caras revisadas: %1 (41 fotogramas)").arg(QString::fromStdString(copy.string())));
    QCOMPARE(Listing(root_), QStringList({"paseo-enmascarado.mp4", "paseo.mp4"}));

    const std::vector<cv::Mat> after = testing_support::DecodeAll(copy);
    QCOMPARE(after.size(), original.size());
    int bare = 0;
    for (const auto& [frame, at] : eyesOff) {
        const int shown = Brightness(after[static_cast<size_t>(frame)], at);
        bare += shown > 30 && std::abs(shown - Brightness(original[static_cast<size_t>(frame)], at)) < 25;
    }
    QCOMPARE(bare, static_cast<int>(eyesOff.size()));
    QVERIFY(Brightness(after[5], addedEyes) < 30);
    QVERIFY(Brightness(original[5], addedEyes) > 30);
    // The faces file now holds the faces as reviewed, for a second review.
    const exporter::FaceList saved = exporter::FaceList::Read(window.Copies().At(0).faces.toStdString());
    int offRows = 0, addedRows = 0;
    for (const exporter::FaceRow& row : saved.Rows()) {
        offRows += row.track == off && !row.cover;
        addedRows += row.track == added && row.cover;
    }
    QCOMPARE(offRows, static_cast<int>(eyesOff.size()));
    QVERIFY(addedRows >= 1);
}

// Closing a review with changes asks, closed itself or with the copies window: to go on reviewing
// keeps both open, to discard closes it and the copy stays as it was.
void CopiesWindowTest::aReviewWithChangesAsksBeforeClosing()
{
    const fs::path input = FaceAvi(root_ / "uno.avi", 10);
    CopiesWindow window;
    window.show();
    window.AddFiles({Bytes(input)});
    QTRY_VERIFY_WITH_TIMEOUT(AllDone(window), kCopyTimeout);
    const std::string copied = export_testing::ReadFile(window.Copies().At(0).output.toStdString());
    Click(window, 0, Part::Review);
    QPointer<copies::ReviewWindow> review = window.ReviewOf(0);
    QVERIFY(review);
    QVERIFY(review->Tracks()->topLevelItemCount() >= 1);
    review->Tracks()->topLevelItem(0)->setCheckState(copies::ReviewWindow::kCover, Qt::Unchecked);

    ModalWatcher watcher;
    watcher.Then(ModalWatcher::Escape());
    review->close();
    QTRY_VERIFY(watcher.AllAnswered());
    watcher.Then(ModalWatcher::Escape());
    window.close();
    QTRY_VERIFY(watcher.AllAnswered());
    QVERIFY(window.isVisible());
    QCOMPARE(watcher.seen.at(0).text, QStringLiteral("Ha cambiado las caras de esta copia. ¿Guardar la copia con los cambios?"));
    QCOMPARE(watcher.seen.at(1).text, watcher.seen.at(0).text);
    QVERIFY(review && review->isVisible());
    // A second "Revisar" brings the same review forward rather than open another.
    Click(window, 0, Part::Review);
    QCOMPARE(window.ReviewOf(0), review.data());

    watcher.Then([](QWidget* modal) {
        auto* box = qobject_cast<QMessageBox*>(modal);
        for (QAbstractButton* button : box->buttons()) {
            if (button->text() == QStringLiteral("Descartar cambios"))
                button->click();
        }
    });
    // Closing the copies window closes its review first, which asks the same.
    window.close();
    QTRY_VERIFY(!review);
    QVERIFY(!window.isVisible());
    QCOMPARE(window.Copies().At(0).state, State::Copied);
    QVERIFY(!window.Busy());
    QCOMPARE(export_testing::ReadFile(window.Copies().At(0).output.toStdString()), copied);
}

// A face drawn by hand is followed by the picture forward and back from where it was drawn, as
// the copy follows its faces, and not across a cut.
void CopiesWindowTest::aFaceAddedInAReviewIsFollowedUntilTheShotChanges()
{
    // A photograph moving 3 px a frame over a grey wall for 20 frames, then another shot.
    const cv::Mat photo = cv::imread(std::string(VELMORA_TEST_DATA_DIR) + "/astronaut.png");
    const cv::Mat other = cv::imread(std::string(VELMORA_TEST_DATA_DIR) + "/no-face.png");
    QVERIFY(!photo.empty() && !other.empty());
    cv::Mat patch, otherShot;
    cv::resize(photo, patch, {80, 80}, 0, 0, cv::INTER_AREA);
    cv::resize(other, otherShot, {320, 240}, 0, 0, cv::INTER_AREA);
    std::vector<cv::Mat> frames;
    for (int f = 0; f < 30; ++f) {
        cv::Mat frame(240, 320, CV_8UC3, cv::Scalar(128, 128, 128));
        if (f < 20)
            patch.copyTo(frame(cv::Rect(20 + 3 * f, 60, 80, 80)));
        else
            otherShot.copyTo(frame);
        frames.push_back(frame);
    }
    const fs::path video = root_ / "toma.avi", faces = root_ / "caras.csv";
    testing_support::WriteAvi(video, frames, 25);
    {
        exporter::FaceListFile none(faces.string(), false);
        none.Finish();
    }
    copies::ReviewWindow review(Bytes(video), QString::fromStdString(faces.string()), false);
    QVERIFY(review.Problem().isEmpty());
    QCOMPARE(review.Frames(), 30);
    QCOMPARE(review.Tracks()->topLevelItemCount(), 0);
    review.ShowFrame(10);
    review.AddFace(cv::Rect2f(50, 60, 80, 80));
    std::map<int64_t, cv::Rect2f> boxes;
    for (const exporter::FaceRow& row : review.Rows())
        boxes[row.frame] = row.face.box;
    QCOMPARE(boxes.begin()->first, 0);
    QCOMPARE(boxes.rbegin()->first, 19);
    QCOMPARE(static_cast<int>(boxes.size()), 20);
    for (const auto& [frame, box] : boxes) {
        QVERIFY2(std::abs(box.x - (20 + 3 * frame)) < 5, qPrintable(QStringLiteral("frame %1 at x %2").arg(frame).arg(box.x)));
        QVERIFY2(std::abs(box.y - 60) < 5, qPrintable(QStringLiteral("frame %1 at y %2").arg(frame).arg(box.y)));
    }
    QCOMPARE(review.Tracks()->topLevelItemCount(), 1);
    QCOMPARE(review.Tracks()->topLevelItem(0)->text(copies::ReviewWindow::kFrames), QStringLiteral("20"));
    QVERIFY(review.Changed());

    // Cut short after the frame shown, then taken out.
    review.ShowFrame(12);
    QCOMPARE(review.Tracks()->currentItem(), review.Tracks()->topLevelItem(0));
    QTest::mouseClick(review.CutButton(), Qt::LeftButton);
    QCOMPARE(review.Tracks()->topLevelItem(0)->text(copies::ReviewWindow::kFrames), QStringLiteral("13"));
    QVERIFY(std::all_of(review.Rows().begin(), review.Rows().end(), [](const auto& row) { return row.frame <= 12; }));
    QTest::mouseClick(review.RemoveButton(), Qt::LeftButton);
    QVERIFY(review.Rows().empty());
    QCOMPARE(review.Tracks()->topLevelItemCount(), 0);
}

// Frames sought (far off, back, on) are the frames read in order: the review numbers frames as
// the copy does, on a video with frames out of order in the file (H.264 with B-frames).
void CopiesWindowTest::theReviewShowsEachFrameByItsNumberInAnyOrder()
{
    const fs::path clip = fs::path(VELMORA_TEST_DATA_DIR) / "clips" / "two-people-1080p.mp4";
    const std::vector<cv::Mat> inOrder = testing_support::DecodeAll(clip);
    QCOMPARE(static_cast<int>(inOrder.size()), 77);
    copies::FrameSource frames(clip.string());
    QVERIFY(frames.Opened());
    QCOMPARE(frames.Count(), 77);
    for (const int64_t frame : {60, 10, 76, 0, 33, 32, 31, 30, 50, 5, 6, 70, 69}) {
        const cv::Mat shown = frames.At(frame);
        QVERIFY2(!shown.empty() && cv::norm(shown, inOrder[static_cast<size_t>(frame)], cv::NORM_INF) == 0,
                 qPrintable(QStringLiteral("frame %1").arg(frame)));
    }
    QVERIFY(frames.At(77).empty());
    QVERIFY(frames.At(-1).empty());
}

// The order of work people use: a copy reviewed while the next one is being made, saved after it.
void CopiesWindowTest::aCopyIsReviewedWhileTheNextOneIsMadeAndSavedAfterIt()
{
    const fs::path first = FaceAvi(root_ / "uno.avi", 10), second = FaceAvi(root_ / "dos.avi", 40);
    CopiesWindow window;
    FrameGate gate(20);  // the second copy is held at its frame 20; the first has 10
    window.show();
    window.AddFiles({Bytes(first), Bytes(second)});
    QTRY_VERIFY_WITH_TIMEOUT(gate.Reached(), kCopyTimeout);
    QCOMPARE(window.Copies().At(0).state, State::Copied);
    QCOMPARE(window.Copies().At(1).state, State::Copying);
    Click(window, 0, Part::Review);
    QPointer<copies::ReviewWindow> review = window.ReviewOf(0);
    QVERIFY(review);
    QVERIFY(review->Tracks()->topLevelItemCount() >= 1);
    QVERIFY(QTest::qWaitForWindowExposed(review));
    QTRY_VERIFY(review->Tracks()->hasFocus());
    QTest::keyClick(review->Tracks(), Qt::Key_Space);  // the first face off
    QTest::keyClick(review->Tracks(), Qt::Key_S, Qt::ControlModifier);
    QTRY_VERIFY(!review);
    QCOMPARE(window.Copies().At(0).state, State::Waiting);
    QCOMPARE(window.Copies().At(0).status, QStringLiteral("En espera, para guardar la copia con las caras revisadas"));
    QCOMPARE(window.Copies().At(1).state, State::Copying);
    gate.Open();
    QTRY_VERIFY_WITH_TIMEOUT(AllDone(window) && window.Copies().At(0).state == State::Copied, kCopyTimeout);
    QCOMPARE(window.Copies().At(1).state, State::Copied);
    QVERIFY2(window.Copies().At(0).status.startsWith(QStringLiteral("Copia guardada con las caras revisadas: ")),
             qPrintable(window.Copies().At(0).status));
    QCOMPARE(Listing(root_), QStringList({"dos-enmascarado.avi", "dos.avi", "uno-enmascarado.avi", "uno.avi"}));
}

QTEST_MAIN(CopiesWindowTest)
#include "CopiesWindowTest.moc"
