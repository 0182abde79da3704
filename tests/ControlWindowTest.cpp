// The control window on the real form, under the offscreen platform.
#include "ModalWatcher.h"
#include "SampleVideo.h"
#include "SysUtils.h"
#include "Unit1.h"

#include <QApplication>
#include <QClipboard>
#include <QScreen>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QWindow>

#include <opencv2/videoio.hpp>

namespace {

// The expected texts are spelled out here instead of being taken from the program, so a change of
// wording there fails these tests until it is repeated here.
const QString kNoCamera = QStringLiteral("No se puede encontrar ninguna cámara.");
const QString kBadFile = QStringLiteral("El archivo no se encuentra o no es un AVI válido.");
const QString kNoClassifier = QStringLiteral("No se puede abrir un archivo de OpenCV.");

// Looks the window up by title and skips hidden ones. Null is an ordinary answer: the tick
// handlers below poll with it while a run is starting and the window may not be there yet.
QWidget* VideoWindow(const QString& title)
{
    for (QWidget* w : QApplication::topLevelWidgets()) {
        if (w->windowTitle() == title && w->isVisible())
            return w;
    }
    return nullptr;
}

// True when the window's picture is all but white: the marker frame at the end of the long video.
bool ShowsWhiteFrame(QWidget* window)
{
    const QImage image = window->grab().toImage().convertToFormat(QImage::Format_RGB32);
    // Samples the middle of the picture at every fourth pixel, leaving out the edges. For a grab
    // of 320 by 240 that is the area from (80, 80), 160 by 80, which gives 40 columns by 20 rows
    // of samples.
    const QRect centre(image.width() / 4, image.height() / 3, image.width() / 2, image.height() / 3);
    for (int y = centre.top(); y < centre.bottom(); y += 4) {
        for (int x = centre.left(); x < centre.right(); x += 4) {
            // One darker sample is enough to say no. The limit is 240 and not 255 because the
            // white frame goes through lossy MJPG compression and need not come back as pure
            // white.
            if (qGray(image.pixel(x, y)) < 240)
                return false;
        }
    }
    return true;
}

// Counts pixels of exact black over the whole picture. More than 100 must be found, so a few black
// dots in the photograph do not pass for a bar, while a solid bar of 30 by 4 (120 pixels) does.
bool HasBlackBar(QWidget* window)
{
    const QImage image = window->grab().toImage().convertToFormat(QImage::Format_RGB32);
    int black = 0;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x)
            black += image.pixel(x, y) == qRgb(0, 0, 0) ? 1 : 0;
    }
    return black > 100;
}

}  // namespace

// Qt Test calls the private slots: initTestCase once, then the tests in the order declared, with
// init and cleanup around each data row. A slot ending in _data supplies the rows for the slot of
// the same name without the ending, so the two must be renamed together.
class ControlWindowTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void layout_data();
    void layout();
    void windowFrame();
    void radioButtonsFormOneGroup();
    void focusStartsOnOpenAndTabVisitsTheCheckedRadioButton();
    void enterClicksTheFocusedButtonOrOpen_data();
    void enterClicksTheFocusedButtonOrOpen();
    void escapeDoesNothing();
    void openDialogFilterAndRememberedChoice();
    void runFromTheWindowIsStoppedByParar();
    void runFailuresShowTheirText_data();
    void runFailuresShowTheirText();
    void closingOutsideARunEndsTheLoopAtOnce();
    void closingDuringARunEndsAfterTheRunReleases();
    void fullStopRule_data();
    void fullStopRule();
    void exceptionsFromHandlersAreShownAndTheLoopGoesOn_data();
    void exceptionsFromHandlersAreShownAndTheLoopGoesOn();
    void qtDialogsSpeakTheUsersLanguageButBoxesSayOK_data();
    void qtDialogsSpeakTheUsersLanguageButBoxesSayOK();
    void startUpTakesTheLanguageFromLang();

private:
    void ShowAndActivate();
    QString WriteLongVideoEndingWhite();

    // Holds the videos and the other files the tests write, and is removed with the test object.
    QTemporaryDir dir_;
    QString facesVideo_;
    QString longVideo_;  // ends in a white frame that a stopped run never reaches
};

// The videos are written once and shared, since the tests only read them. If a check fails here,
// Qt Test runs none of the tests. The name caras.avi is also used by the "no classifier" row
// further down.
void ControlWindowTest::initTestCase()
{
    QVERIFY(dir_.isValid());
    facesVideo_ = dir_.filePath(QStringLiteral("caras.avi"));
    QVERIFY(sample::WriteFaceVideo(facesVideo_.toStdString(), {320, 240}, 20, VELMORA_TEST_DATA_DIR));
    longVideo_ = WriteLongVideoEndingWhite();
}

// Gives each data row a new form. StopRequested is a global that a stop or a close in an earlier
// test leaves set, so it is cleared before the form is made.
void ControlWindowTest::init()
{
    StopRequested = false;
    Application->CreateForm(Form1);
}

void ControlWindowTest::cleanup()
{
    delete Form1;
    Form1 = nullptr;
    // No box or dialog may outlive its test; the video windows do by design.
    for (QWidget* w : QApplication::topLevelWidgets()) {
        // Retries for some seconds while events are processed, so a dialog that is still on its
        // way out does not fail the test.
        if (qobject_cast<QDialog*>(w))
            QTRY_VERIFY2(!w->isVisible(), qPrintable(w->windowTitle()));
    }
}

// init only creates the form. Tests that use the focus or send keys call this first, because
// QApplication::focusWidget() is null until one of the program's windows is active.
void ControlWindowTest::ShowAndActivate()
{
    Form1->show();
    QApplication::setActiveWindow(Form1);
    QVERIFY(QTest::qWaitForWindowActive(Form1));
}

// Writes 300 frames with faces to a temporary file, copies them into a second file and adds one
// white frame. At 25 frames a second the result lasts about 12 seconds, which leaves time to stop
// a run long before the white frame.
QString ControlWindowTest::WriteLongVideoEndingWhite()
{
    const QString path = dir_.filePath(QStringLiteral("larga.avi"));
    const std::string faces = dir_.filePath(QStringLiteral("tmp-faces.avi")).toStdString();
    sample::WriteFaceVideo(faces, {320, 240}, 300, VELMORA_TEST_DATA_DIR);
    cv::VideoCapture in(faces);
    cv::VideoWriter out(path.toStdString(), cv::CAP_OPENCV_MJPEG, cv::VideoWriter::fourcc('M', 'J', 'P', 'G'), 25,
                        {320, 240});
    cv::Mat frame;
    while (in.read(frame))
        out.write(frame);
    // cv::Mat takes rows before columns, so 240, 320 here is the same size as the {320, 240} given
    // to the writer. The two must agree, or the writer does not store the frame.
    out.write(cv::Mat(240, 320, CV_8UC3, cv::Scalar::all(255)));
    return path;
}

// A width of -1 marks a label, for which the test takes another branch: the row then gives only
// the position, and its empty text means "not compared" and not "must be empty".
void ControlWindowTest::layout_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("className");
    QTest::addColumn<QRect>("geometry");  // width and height -1: sized to the text
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("pixelSize");
    QTest::addColumn<bool>("bold");

    QTest::newRow("camera radio") << "RadioButton1" << "QRadioButton" << QRect(64, 8, 161, 25)
                                  << "Entrada de cámara" << 11 << false;
    QTest::newRow("AVI radio") << "RadioButton2" << "QRadioButton" << QRect(72, 40, 161, 17) << "Entrada de AVI"
                               << 11 << false;
    QTest::newRow("open button") << "Button1" << "QPushButton" << QRect(72, 72, 129, 33) << "Abrir vídeo" << 11
                                 << false;
    QTest::newRow("stop button") << "Button2" << "QPushButton" << QRect(72, 112, 129, 33) << "Parar vídeo" << 11
                                 << false;
    QTest::newRow("credit 1") << "Label1" << "QLabel" << QRect(8, 168, -1, -1) << "" << 13 << true;
    QTest::newRow("credit 2") << "Label2" << "QLabel" << QRect(8, 184, -1, -1) << "" << 13 << false;
    QTest::newRow("credit 3") << "Label3" << "QLabel" << QRect(8, 200, -1, -1) << "" << 12 << false;
}

void ControlWindowTest::layout()
{
    QFETCH(QString, name);
    QFETCH(QString, className);
    QFETCH(QRect, geometry);
    QFETCH(QString, text);
    QFETCH(int, pixelSize);
    QFETCH(bool, bold);

    // Widgets are found by object name, so this also checks that the form gives its children those
    // names.
    auto* widget = Form1->findChild<QWidget*>(name);
    QVERIFY(widget);
    // pos() is relative to the parent, so the expected coordinates hold only for direct children
    // of the form.
    QCOMPARE(widget->parentWidget(), static_cast<QWidget*>(Form1));
    QCOMPARE(QString::fromLatin1(widget->metaObject()->className()), className);
    QCOMPARE(widget->pos(), geometry.topLeft());
    if (geometry.width() > 0) {
        QCOMPARE(widget->size(), geometry.size());
        QCOMPARE(widget->property("text").toString(), text);
    } else {
        // Labels size themselves to their credit text.
        QVERIFY(!widget->property("text").toString().isEmpty());
        QCOMPARE(widget->size(), widget->sizeHint());
        QVERIFY(widget->geometry().right() < Form1->width());
    }
    QCOMPARE(widget->font().family(), QStringLiteral("MS Sans Serif"));
    QCOMPARE(widget->font().pixelSize(), pixelSize);
    QCOMPARE(widget->font().bold(), bold);
}

void ControlWindowTest::windowFrame()
{
    // Equal size, minimum and maximum mean the user cannot resize the window.
    QCOMPARE(Form1->windowTitle(), QStringLiteral("Velmora"));
    QCOMPARE(Form1->size(), QSize(315, 220));
    QCOMPARE(Form1->minimumSize(), QSize(315, 220));
    QCOMPARE(Form1->maximumSize(), QSize(315, 220));
    const Qt::WindowFlags flags = Form1->windowFlags();
    QVERIFY(flags.testFlag(Qt::WindowCloseButtonHint));
    QVERIFY(flags.testFlag(Qt::CustomizeWindowHint));
    QVERIFY(!flags.testFlag(Qt::WindowMinimizeButtonHint));
    QVERIFY(!flags.testFlag(Qt::WindowMaximizeButtonHint));
    QVERIFY(!flags.testFlag(Qt::WindowContextHelpButtonHint));
    QVERIFY(Form1->windowIcon().isNull());

    // Centred on the desktop when first shown, frame included.
    ShowAndActivate();
    const QRect desktop = Form1->screen()->virtualGeometry();
    // A function and not a value, so that each retry below reads the geometry again: the position
    // may reach the window handle some time after the window is shown.
    const auto frame = [] { return Form1->windowHandle()->frameGeometry(); };
    // With a desktop 800 wide and a frame of 315, the left edge is expected at (800 - 315) / 2 =
    // 242 from the desktop's own left. A frame wider than the desktop is expected at that left
    // edge, not beyond it.
    QTRY_COMPARE(frame().left(), desktop.left() + qMax(0, (desktop.width() - frame().width()) / 2));
    QTRY_COMPARE(frame().top(), desktop.top() + qMax(0, (desktop.height() - frame().height()) / 2));
}

// Clicks in both directions, since each button must clear the other and not just set itself.
void ControlWindowTest::radioButtonsFormOneGroup()
{
    ShowAndActivate();
    QVERIFY(Form1->RadioButton1->isChecked());
    QVERIFY(!Form1->RadioButton2->isChecked());
    QTest::mouseClick(Form1->RadioButton2, Qt::LeftButton);
    QVERIFY(Form1->RadioButton2->isChecked());
    QVERIFY(!Form1->RadioButton1->isChecked());
    QTest::mouseClick(Form1->RadioButton1, Qt::LeftButton);
    QVERIFY(Form1->RadioButton1->isChecked());
    QVERIFY(!Form1->RadioButton2->isChecked());
}

void ControlWindowTest::focusStartsOnOpenAndTabVisitsTheCheckedRadioButton()
{
    ShowAndActivate();
    QCOMPARE(QApplication::focusWidget(), Form1->Button1);
    QVERIFY(Form1->Button1->isDefault());

    // Sends Tab to whichever widget has the focus at that moment, so successive calls walk round
    // the form. The unchecked radio button is passed over, which makes the circle three stops
    // long.
    const auto tab = [] { QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab); };
    tab();
    QCOMPARE(QApplication::focusWidget(), Form1->RadioButton1);
    tab();
    QCOMPARE(QApplication::focusWidget(), Form1->Button2);
    tab();
    QCOMPARE(QApplication::focusWidget(), Form1->Button1);

    // Checking the other radio button makes it the one Tab stops at.
    Form1->RadioButton2->setChecked(true);
    tab();
    QCOMPARE(QApplication::focusWidget(), Form1->RadioButton2);
    tab();
    QCOMPARE(QApplication::focusWidget(), Form1->Button2);
}

void ControlWindowTest::enterClicksTheFocusedButtonOrOpen_data()
{
    QTest::addColumn<QString>("focus");
    QTest::addColumn<bool>("opens");  // else "Parar vídeo" is clicked

    QTest::newRow("on Abrir vídeo") << "Button1" << true;
    QTest::newRow("on the camera radio") << "RadioButton1" << true;
    QTest::newRow("on the AVI radio") << "RadioButton2" << true;
    QTest::newRow("on Parar vídeo") << "Button2" << false;
}

void ControlWindowTest::enterClicksTheFocusedButtonOrOpen()
{
    QFETCH(QString, focus);
    QFETCH(bool, opens);
    ShowAndActivate();
    Form1->RadioButton2->setChecked(true);  // a run then starts with the file dialog, which we cancel
    auto* target = Form1->findChild<QWidget*>(focus);
    // The camera row needs the camera source back. With the AVI source left checked, Enter would
    // bring up the file dialog instead of the message box this row is prepared to answer.
    if (focus == QLatin1String("RadioButton1")) {
        Form1->RadioButton1->setChecked(true);
        Form1->RadioButton2->setChecked(false);
    }
    target->setFocus(Qt::TabFocusReason);
    QCOMPARE(QApplication::focusWidget(), target);

    QSignalSpy open(Form1->Button1, &QPushButton::clicked);
    QSignalSpy stop(Form1->Button2, &QPushButton::clicked);
    // The answer is queued before the key is sent, because the click opens a modal window and
    // keyClick does not return until that window has closed. On the "Parar vídeo" row no window
    // opens, the answer stays unused and seen stays empty.
    ModalWatcher watcher;
    if (focus == QLatin1String("RadioButton1"))
        watcher.Then(ModalWatcher::Enter());  // no camera here: its message box
    else
        watcher.Then(ModalWatcher::CancelDialog());
    QTest::keyClick(target, Qt::Key_Return);

    QCOMPARE(open.count(), opens ? 1 : 0);
    QCOMPARE(stop.count(), opens ? 0 : 1);
    QCOMPARE(watcher.seen.size(), opens ? 1 : 0);
    // The box or the dialog belongs to the control window, so that a compositor keeps it above.
    if (opens)
        QCOMPARE(watcher.seen.first().parent, static_cast<QWidget*>(Form1));
    // init cleared the flag, so a true value here can come only from the stop button's click.
    QCOMPARE(StopRequested, !opens);
    if (!opens) {
        // A clicked button keeps the focus, so Enter clicks it again.
        QCOMPARE(QApplication::focusWidget(), Form1->Button2);
        QTest::keyClick(Form1->Button2, Qt::Key_Return);
        QCOMPARE(stop.count(), 2);
    }
}

void ControlWindowTest::escapeDoesNothing()
{
    ShowAndActivate();
    QSignalSpy open(Form1->Button1, &QPushButton::clicked);
    QSignalSpy stop(Form1->Button2, &QPushButton::clicked);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
    // Lets pending events run, so that a close or a click delivered late would still be noticed by
    // the checks below.
    QTest::qWait(50);
    QVERIFY(Form1->isVisible());
    QCOMPARE(open.count() + stop.count(), 0);
    QVERIFY(!StopRequested);
}

void ControlWindowTest::openDialogFilterAndRememberedChoice()
{
    TOpenDialog* dialog = Form1->OpenDialog1;
    QCOMPARE(dialog->Filter, QStringLiteral("Archivo de vídeo AVI|*.avi|Todos los archivos|*.*"));
    // The filter string holds pairs of description and pattern divided by bars, and NameFilters
    // turns each pair into Qt's form: "Archivo de vídeo AVI|*.avi" becomes "Archivo de vídeo AVI
    // (*.avi)". The pattern *.* becomes *, because in Qt *.* would leave out names without a dot.
    const QStringList filters = {QStringLiteral("Archivo de vídeo AVI (*.avi)"),
                                 QStringLiteral("Todos los archivos (*)")};
    QCOMPARE(dialog->NameFilters(), filters);

    ModalWatcher watcher;
    // First opening: the AVI entry, no file. Confirm a file under the second entry.
    watcher.Then(ModalWatcher::ChooseFile(facesVideo_, 2));
    QVERIFY(dialog->Execute());
    QCOMPARE(dialog->FileName, facesVideo_);
    // FilterIndex counts from 1, as ChooseFile's second argument does, while the list counts from
    // 0. Index 2 is therefore filters[1], the entry expected at the second opening below.
    QCOMPARE(dialog->FilterIndex, 2);
    // Next opening offers that file and entry; a cancel changes neither.
    watcher.Then(ModalWatcher::CancelDialog());
    QVERIFY(!dialog->Execute());
    QCOMPARE(dialog->FileName, facesVideo_);
    QCOMPARE(dialog->FilterIndex, 2);

    QCOMPARE(watcher.seen.size(), 2);
    QCOMPARE(watcher.seen[0].nameFilters, filters);
    QCOMPARE(watcher.seen[0].nameFilter, filters[0]);
    QCOMPARE(watcher.seen[0].offeredFile, QString());
    QVERIFY(watcher.seen[0].existingFilesOnly);
    QCOMPARE(watcher.seen[1].nameFilter, filters[1]);
    QCOMPARE(watcher.seen[1].offeredFile, facesVideo_);
}

void ControlWindowTest::runFromTheWindowIsStoppedByParar()
{
    const QString video = longVideo_;
    ShowAndActivate();
    QTest::mouseClick(Form1->RadioButton2, Qt::LeftButton);

    ModalWatcher watcher;
    watcher.Then(ModalWatcher::ChooseFile(video));
    bool stopped = false;
    // The click on "Abrir vídeo" does not return while the run lasts, so the stop has to come from
    // inside it, through this handler. It waits for a bar in Salida, which shows that masked
    // frames are being displayed, and the flag keeps it to one click.
    watcher.onTick = [&] {
        QWidget* salida = VideoWindow(QStringLiteral("Salida"));
        if (!stopped && salida && HasBlackBar(salida)) {
            stopped = true;
            QTest::mouseClick(Form1->Button2, Qt::LeftButton);
        }
    };
    QTest::mouseClick(Form1->Button1, Qt::LeftButton);  // returns when the run has ended

    QVERIFY(stopped);
    QVERIFY(StopRequested);
    QWidget* entrada = VideoWindow(QStringLiteral("Entrada"));
    QWidget* salida = VideoWindow(QStringLiteral("Salida"));
    QVERIFY(entrada && salida);
    // Ended by the stop, well before the white frame at the end of the video.
    QVERIFY(!ShowsWhiteFrame(entrada));
    QVERIFY(HasBlackBar(salida));
    QVERIFY(watcher.seen.size() == 1 && watcher.AllAnswered());
}

void ControlWindowTest::runFailuresShowTheirText_data()
{
    QTest::addColumn<bool>("camera");
    QTest::addColumn<QString>("file");  // relative to the test folder
    QTest::addColumn<bool>("classifierPresent");
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("key");

    QTest::newRow("no camera") << true << QString() << true << kNoCamera << int(Qt::Key_Return);
    // The key -1 is no real key: it tells the test to copy the box's text first and then press
    // Escape.
    QTest::newRow("copied, then Escape") << true << QString() << true << kNoCamera << -1;
    QTest::newRow("not a video") << false << "no-video.avi" << true << kBadFile << int(Qt::Key_Escape);
    // The video of this row is a good one, so the missing classifier is the only thing that can
    // stop the run.
    QTest::newRow("no classifier") << false << "caras.avi" << false << kNoClassifier << int(Qt::Key_Return);
}

void ControlWindowTest::runFailuresShowTheirText()
{
    QFETCH(bool, camera);
    QFETCH(QString, file);
    QFETCH(bool, classifierPresent);
    QFETCH(QString, text);
    QFETCH(int, key);

    QFile notVideo(dir_.filePath(QStringLiteral("no-video.avi")));
    QVERIFY(notVideo.open(QIODevice::WriteOnly));
    notVideo.write("this is not a video\n");
    notVideo.close();
    if (!classifierPresent)
        Form1->ClassifierPath = dir_.filePath(QStringLiteral("absent.xml")).toStdString();

    ShowAndActivate();
    // For a camera row this leaves the AVI button unchecked, as it is on a new form, and the
    // camera button keeps its initial check.
    Form1->RadioButton2->setChecked(!camera);
    ModalWatcher watcher;
    // Answers are used in order. An AVI run shows the file dialog before the failure box, so it
    // needs two answers, while a camera run goes straight to the box.
    if (!camera)
        watcher.Then(ModalWatcher::ChooseFile(dir_.filePath(file)));
    QString copied;
    watcher.Then([key, &copied](QWidget* modal) {
        if (key == -1) {  // Ctrl+C copies the text, as on the desktop these boxes come from
            // Emptied first, so that text left by an earlier copy cannot pass for this one.
            QGuiApplication::clipboard()->clear();
            QTest::keyClick(modal, Qt::Key_C, Qt::ControlModifier);
            copied = QGuiApplication::clipboard()->text();
            ModalWatcher::PressKey(modal, Qt::Key_Escape);
        } else {
            ModalWatcher::PressKey(modal, key);
        }
    });
    QTest::mouseClick(Form1->Button1, Qt::LeftButton);
    if (key == -1)
        QCOMPARE(copied, text);

    QVERIFY(watcher.AllAnswered());
    // The box is the last window seen: the only one on a camera row, the second, after the file
    // dialog, on an AVI row.
    const ModalWatcher::Seen box = watcher.seen.last();
    QCOMPARE(box.className, QStringLiteral("TMessageBox"));
    QCOMPARE(box.title, QStringLiteral("Velmora"));
    QCOMPARE(box.text, text);
    QCOMPARE(box.icon, QMessageBox::NoIcon);
    QCOMPARE(box.buttons, 1);
}

void ControlWindowTest::closingOutsideARunEndsTheLoopAtOnce()
{
    bool visibleAfterClose = false;
    // Run blocks, so the close is put in a timer that fires once the loop is going. Visibility is
    // read straight after close(), inside the handler: closing ends the loop but does not hide the
    // window.
    QTimer::singleShot(0, Form1, [&] {
        Form1->close();
        visibleAfterClose = Form1->isVisible();
    });
    Application->Run();  // returns once the window has been closed
    QVERIFY(StopRequested);
    QVERIFY(Application->Terminated());
    QVERIFY(visibleAfterClose);
}

// The run is started from inside the application's loop, so two levels are active when the window
// is closed. The run has to end first and return from click(), which sets runReturned, and only
// then can Run return.
void ControlWindowTest::closingDuringARunEndsAfterTheRunReleases()
{
    const QString video = longVideo_;
    ModalWatcher watcher;
    watcher.Then(ModalWatcher::ChooseFile(video));
    bool closed = false;
    bool visibleAfterClose = false;
    watcher.onTick = [&] {
        QWidget* salida = VideoWindow(QStringLiteral("Salida"));
        if (!closed && salida && HasBlackBar(salida)) {
            closed = true;
            Form1->close();
            visibleAfterClose = Form1->isVisible();
        }
    };
    bool runReturned = false;
    QTimer::singleShot(0, Form1, [&] {
        Form1->RadioButton2->setChecked(true);
        Form1->Button1->click();
        runReturned = true;
    });
    Application->Run();

    QVERIFY(closed);
    QVERIFY(visibleAfterClose);
    QVERIFY(runReturned);
    QVERIFY(Application->Terminated());
    QVERIFY(!ShowsWhiteFrame(VideoWindow(QStringLiteral("Entrada"))));
}

// A full stop is added only after a letter or a digit, with accented letters counting as letters.
// Text that ends in punctuation is left alone, and so is empty text.
void ControlWindowTest::fullStopRule_data()
{
    QTest::addColumn<QString>("message");
    QTest::addColumn<QString>("shown");
    QTest::newRow("letter") << "abc" << "abc.";
    QTest::newRow("digit") << "Error 42" << "Error 42.";
    QTest::newRow("accented letter") << "cámara" << "cámara.";
    QTest::newRow("full stop") << "abc." << "abc.";
    QTest::newRow("exclamation") << "abc!" << "abc!";
    QTest::newRow("closing parenthesis") << "(abc)" << "(abc)";
    QTest::newRow("empty") << "" << "";
}

void ControlWindowTest::fullStopRule()
{
    QFETCH(QString, message);
    QFETCH(QString, shown);
    QCOMPARE(WithFullStop(message), shown);
}

void ControlWindowTest::exceptionsFromHandlersAreShownAndTheLoopGoesOn_data()
{
    QTest::addColumn<int>("kind");
    QTest::addColumn<QString>("shown");  // null: no box at all
    QTest::newRow("Exception") << 0 << "Algo falló.";
    QTest::newRow("EAbort is silent") << 1 << QString();
    QTest::newRow("standard exception") << 2 << "fallo estándar.";
    QTest::newRow("anything else") << 3 << "";
}

void ControlWindowTest::exceptionsFromHandlersAreShownAndTheLoopGoesOn()
{
    QFETCH(int, kind);
    QFETCH(QString, shown);
    QPushButton thrower;
    QObject::connect(&thrower, &QPushButton::clicked, [kind] {
        // The kinds match the numbers in the rows above. The int stands for a thrown value that
        // belongs to no exception class, so there is no message to take from it and the box is
        // expected with empty text.
        switch (kind) {
        case 0: throw Exception(QStringLiteral("Algo falló"));
        case 1: throw EAbort();
        case 2: throw std::runtime_error("fallo estándar");
        default: throw 42;
        }
    });
    ModalWatcher watcher;
    watcher.Then(ModalWatcher::Enter());
    bool loopWentOn = false;
    QTimer::singleShot(0, &thrower, [&] { thrower.click(); });
    // Queued before the loop starts. It can fire only if the loop outlives the exception, and its
    // close is what lets Run return, also on the silent row where no box appears.
    QTimer::singleShot(300, Form1, [&] {
        loopWentOn = true;
        Form1->close();
    });
    Application->Run();

    QVERIFY(loopWentOn);
    // Null and empty differ here: a null string means that no box may appear, while "" means a box
    // with no text, which goes on to the checks below.
    if (shown.isNull()) {
        QVERIFY(watcher.seen.isEmpty());
        return;
    }
    QCOMPARE(watcher.seen.size(), 1);
    QCOMPARE(watcher.seen[0].title, QStringLiteral("Velmora"));
    QCOMPARE(watcher.seen[0].icon, QMessageBox::Critical);
    QCOMPARE(watcher.seen[0].text, shown);
    QCOMPARE(watcher.seen[0].buttons, 1);
}

void ControlWindowTest::qtDialogsSpeakTheUsersLanguageButBoxesSayOK_data()
{
    QTest::addColumn<QString>("locale");
    QTest::addColumn<QString>("open");
    QTest::addColumn<QString>("cancel");
    QTest::newRow("spanish") << "es_ES" << "Abrir" << "Cancelar";
    QTest::newRow("C") << "C" << "Open" << "Cancel";
}

// The locale as the program takes it from LANG; Qt's dialogs follow it, the program's boxes keep
// their "OK".
void ControlWindowTest::qtDialogsSpeakTheUsersLanguageButBoxesSayOK()
{
    QFETCH(QString, locale);
    QFETCH(QString, open);
    QFETCH(QString, cancel);
    Application->LoadQtTranslations(QLocale(locale));

    // Collects the texts of all buttons at any depth in the window. The & that marks a shortcut
    // letter is removed, so "&Abrir" compares equal to "Abrir".
    const auto buttonTexts = [](QWidget* modal) {
        QStringList texts;
        for (QAbstractButton* button : modal->findChildren<QAbstractButton*>())
            texts << button->text().remove(QChar('&'));
        return texts;
    };
    QStringList dialogButtons, boxButtons;
    ModalWatcher watcher;
    watcher.Then([&](QWidget* modal) {
        dialogButtons = buttonTexts(modal);
        ModalWatcher::PressKey(modal, Qt::Key_Escape);
    });
    QVERIFY(!Form1->OpenDialog1->Execute());
    watcher.Then([&](QWidget* modal) {
        boxButtons = buttonTexts(modal);
        ModalWatcher::PressKey(modal, Qt::Key_Return);
    });
    ShowMessage(kNoCamera);
    // Put back before the checks, because a failed check leaves the function at once and the later
    // tests would then run with this row's language.
    Application->LoadQtTranslations(QLocale::c());

    QVERIFY2(dialogButtons.contains(open), qPrintable(dialogButtons.join(", ")));
    QVERIFY2(dialogButtons.contains(cancel), qPrintable(dialogButtons.join(", ")));
    // Compared as a whole list, unlike the dialog's buttons, so a second button in the box would
    // fail too.
    QCOMPARE(boxButtons, QStringList{QStringLiteral("OK")});
}

// What the program does at start: Qt's texts in the language LANG names (run with LANG set both
// ways by the test suite).
void ControlWindowTest::startUpTakesTheLanguageFromLang()
{
    Application->Initialize();
    QStringList texts;
    ModalWatcher watcher;
    watcher.Then([&](QWidget* modal) {
        for (QAbstractButton* button : modal->findChildren<QAbstractButton*>())
            texts << button->text().remove(QChar('&'));
        ModalWatcher::PressKey(modal, Qt::Key_Escape);
    });
    QVERIFY(!Form1->OpenDialog1->Execute());
    Application->LoadQtTranslations(QLocale::c());
    // Only the start of LANG counts: es_ES.UTF-8 expects "Cancelar", while C, en_US.UTF-8 or an
    // unset variable expects "Cancel".
    const bool spanish = qgetenv("LANG").startsWith("es");
    QVERIFY2(texts.contains(spanish ? QStringLiteral("Cancelar") : QStringLiteral("Cancel")),
             qPrintable(QString::fromLocal8Bit(qgetenv("LANG")) + ": " + texts.join(", ")));
}

int main(int argc, char* argv[])
{
    // The application object comes first because Qt allows no widget to be made without one, and
    // it outlives the test object, which is destroyed before it.
    TApplication application(argc, argv);
    application.Title = QStringLiteral("Velmora");
    ControlWindowTest test;
    // qExec returns the number of failed tests, so the exit status is 0 only when none failed.
    return QTest::qExec(&test, argc, argv);
}

#include "ControlWindowTest.moc"
