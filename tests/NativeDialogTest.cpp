// The open dialog as the desktop's own: GTK's file chooser through Qt's GTK platform theme, on a
// real X server (the test suite starts one). The filter, the chosen file and the chosen filter
// entry must go through to GTK and come back as they do with Qt's own dialog. And what of Qt's X
// plugin's messages reaches the terminal.
#include "Dialogs.h"
#include "Forms.h"
#include "QtMessages.h"

#include <QLoggingCategory>

#include <QApplication>
#include <QDeadlineTimer>
#include <QFileDialog>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <functional>

class NativeDialogTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void filterAndRememberedChoiceGoThroughTheDesktopsDialog();
    void onlyXsProtocolErrorsStayOffTheTerminal_data();
    void onlyXsProtocolErrorsStayOffTheTerminal();

private:
    // Runs `act` on the file dialog once it is up and then at every poll until it returns true
    // (at most 20 s), then confirms or cancels the dialog; true when Execute returned that a file
    // was confirmed.
    bool ExecuteAnd(TOpenDialog& dialog, std::function<bool(QFileDialog*)> act, bool confirm);

    QWidget owner_;
    QTemporaryDir dir_;
};

void NativeDialogTest::initTestCase()
{
    QVERIFY(dir_.isValid());
    owner_.show();
    QVERIFY(QTest::qWaitForWindowExposed(&owner_));
}

bool NativeDialogTest::ExecuteAnd(TOpenDialog& dialog, std::function<bool(QFileDialog*)> act, bool confirm)
{
    bool acted = false;
    QDeadlineTimer deadline(20000);
    QTimer poll;
    poll.setInterval(50);
    connect(&poll, &QTimer::timeout, this, [&] {
        QFileDialog* fileDialog = nullptr;
        for (QWidget* widget : QApplication::allWidgets())
            fileDialog = fileDialog ? fileDialog : qobject_cast<QFileDialog*>(widget);
        if (!fileDialog || !fileDialog->isVisible())
            return;
        if (!acted) {
            // The desktop's dialog is up, and Qt's own widget is kept off the screen for it.
            QVERIFY2(fileDialog->testAttribute(Qt::WA_DontShowOnScreen), "Qt's own dialog is on screen");
            acted = act(fileDialog) || deadline.hasExpired();
            if (!acted)
                return;
        }
        // GTK reads folders in the background: a file chosen a moment ago may not be selected yet,
        // and the dialog stays until it is. QFileDialog::accept is protected; QDialog's is not.
        QDialog* asDialog = fileDialog;
        confirm ? asDialog->accept() : asDialog->reject();
    });
    poll.start();
    const bool confirmed = dialog.Execute();
    poll.stop();
    if (!acted)
        qWarning("the dialog never came up");
    return confirmed && acted;
}

void NativeDialogTest::filterAndRememberedChoiceGoThroughTheDesktopsDialog()
{
    const QString video = dir_.filePath(QStringLiteral("vídeo.avi"));
    QFile file(video);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write("x");
    file.close();

    TOpenDialog dialog(&owner_);
    dialog.Filter = QStringLiteral("Archivo de vídeo AVI|*.avi|Todos los archivos|*.*");
    const QStringList filters = dialog.NameFilters();

    // First opening: the filters, the AVI entry selected. Choose the file under the second entry.
    QStringList offeredFilters;
    QString offeredFilter;
    QVERIFY(ExecuteAnd(dialog, [&](QFileDialog* d) {
        if (offeredFilters.isEmpty()) {
            offeredFilters = d->nameFilters();
            offeredFilter = d->selectedNameFilter();
        }
        d->selectNameFilter(filters[1]);
        d->selectFile(video);
        // GTK selects it once it has read the folder: on a busy machine, a poll or more later
        // (accepted before, the dialog gave the folder's first entry).
        return d->selectedFiles() == QStringList{video};
    }, true));
    QCOMPARE(offeredFilters, filters);
    QCOMPARE(offeredFilter, filters[0]);
    QCOMPARE(dialog.FileName, video);
    QCOMPARE(dialog.FilterIndex, 2);

    // Next opening: GTK offers that file and entry; a cancel keeps them. GTK reads the folder in the
    // background and selects the file once it has found it there, which on a busy machine is a
    // moment after the dialog is up: wait for a selection rather than read the empty one.
    QStringList offeredFiles;
    QVERIFY(!ExecuteAnd(dialog, [&](QFileDialog* d) {
        offeredFilter = d->selectedNameFilter();
        offeredFiles = d->selectedFiles();
        return !offeredFiles.isEmpty();
    }, false));
    QCOMPARE(offeredFilter, filters[1]);
    QCOMPARE(offeredFiles, QStringList{video});
    QCOMPARE(dialog.FileName, video);
    QCOMPARE(dialog.FilterIndex, 2);
}

namespace {
QStringList heard;
void Hear(QtMsgType, const QMessageLogContext&, const QString& message)
{
    heard << message;
}
}  // namespace

void NativeDialogTest::onlyXsProtocolErrorsStayOffTheTerminal_data()
{
    QTest::addColumn<QByteArray>("category");
    QTest::addColumn<bool>("critical");
    QTest::addColumn<QString>("message");
    QTest::addColumn<bool>("shown");
    const QString race = QStringLiteral("QXcbConnection: XCB error: 3 (BadWindow), sequence: 1234, resource id: 5678, "
                                        "major code: 40 (TranslateCoords), minor code: 0");
    QTest::newRow("a window asked about as it closes") << QByteArray("qt.qpa.xcb") << false << race << false;
    QTest::newRow("another protocol error")
        << QByteArray("qt.qpa.xcb") << false
        << QStringLiteral("QXcbConnection: XCB error: 8 (BadMatch), sequence: 1, resource id: 2, major code: 42 "
                          "(SetInputFocus), minor code: 0")
        << false;
    QTest::newRow("no display") << QByteArray("qt.qpa.xcb") << false << QStringLiteral("could not connect to display :9")
                                << true;
    QTest::newRow("the same words elsewhere") << QByteArray("velmora") << false << race << true;
    QTest::newRow("worse than a warning") << QByteArray("qt.qpa.xcb") << true << race << true;
}

void NativeDialogTest::onlyXsProtocolErrorsStayOffTheTerminal()
{
    QFETCH(QByteArray, category);
    QFETCH(bool, critical);
    QFETCH(QString, message);
    QFETCH(bool, shown);
    heard.clear();
    // What would have written to the terminal hears here what the filter lets through.
    const QtMessageHandler testing = qInstallMessageHandler(Hear);
    QuietWindowSystemErrors();
    const QLoggingCategory from(category.constData());
    if (critical)
        qCCritical(from).noquote() << message;
    else
        qCWarning(from).noquote() << message;
    qInstallMessageHandler(testing);
    QCOMPARE(heard, shown ? QStringList{message} : QStringList{});
}

int main(int argc, char* argv[])
{
    // GTK's dialog, as on a GNOME desktop.
    qputenv("QT_QPA_PLATFORMTHEME", "gtk3");
    // No session bus here for GTK's settings store; keep its settings in memory.
    qputenv("GSETTINGS_BACKEND", "memory");
    TApplication application(argc, argv);
    NativeDialogTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "NativeDialogTest.moc"
