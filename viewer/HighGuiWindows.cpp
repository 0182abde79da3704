#include "HighGuiWindows.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QKeyEvent>
#include <QPointer>
#include <QThread>
#include <QWidget>
#include <opencv2/highgui.hpp>

#include <algorithm>
#include <map>
#include <utility>

namespace viewer {

namespace {

// HighGUI's own key wait (cv::waitKey, cv::pollKey) keeps one timer and one "timed out" flag for the
// whole process. A wait started while another is in progress, which is what a run started from a
// click inside that other wait does, uses up the outer wait's time-out, and the outer wait then
// loops until a key comes: the outer run freezes for good. So keys are caught here, on their way to
// HighGUI's windows, and waited for by a loop of our own that can nest.
class VideoKeys : public QObject {
public:
    static VideoKeys& Instance()
    {
        static QPointer<VideoKeys> instance;
        if (!instance)
            instance = new VideoKeys(qApp);  // goes with the application, as the windows do
        return *instance;
    }

    // HighGUI's window of that name, if it has one.
    QWidget* Find(const std::string& name)
    {
        QPointer<QWidget>& known = windows_[name];
        if (!known) {
            const QString wanted = QString::fromStdString(name);
            for (QWidget* widget : QApplication::topLevelWidgets()) {
                if (widget->inherits("CvWindow") && widget->objectName() == wanted) {
                    known = widget;
                    break;
                }
            }
        }
        return known;
    }

    int Take() { return std::exchange(pending_, -1); }

    // A creation that ran inside another one has used up the outer one's time-out (HighGUI waits
    // for its shared timer right after it makes a window). A key given to HighGUI ends that wait;
    // what it returns is dropped, and the key never reaches a run.
    void WakeHighGuiWait(QWidget* window)
    {
        QKeyEvent wake(QEvent::KeyPress, Qt::Key_unknown, Qt::NoModifier);
        waking_ = true;
        QCoreApplication::sendEvent(window, &wake);
        waking_ = false;
    }

    int creating = 0;  // window creations in progress, nested ones included

protected:
    // Watches the whole application rather than HighGUI's windows alone: once a click has put the
    // focus into a window's picture, its scroll view takes the arrow and page keys for itself and
    // they never reach the window. A key that the view passes on to the window is seen again on
    // its way up; it gives the same code again, so that does no harm.
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::KeyPress && !waking_ && InVideoWindow(watched)) {
            const auto* key = static_cast<const QKeyEvent*>(event);
            // Ctrl with a key is HighGUI's zoom, pan, save and copy, never a key for the program.
            // A key that only modifies others, pressed alone (Alt to switch windows, Shift before
            // a capital), is not one either.
            if (key->modifiers() != Qt::ControlModifier && !ModifierAlone(key->key()))
                pending_ = KeyCode(*key);
        }
        return QObject::eventFilter(watched, event);
    }

private:
    explicit VideoKeys(QObject* parent) : QObject(parent) { qApp->installEventFilter(this); }

    static bool InVideoWindow(QObject* object)
    {
        return object->isWidgetType() && static_cast<QWidget*>(object)->window()->inherits("CvWindow");
    }

    static bool ModifierAlone(int key)
    {
        switch (key) {
        case Qt::Key_Shift:
        case Qt::Key_Control:
        case Qt::Key_Alt:
        case Qt::Key_AltGr:
        case Qt::Key_Meta:
        case Qt::Key_Super_L:
        case Qt::Key_Super_R:
        case Qt::Key_Hyper_L:
        case Qt::Key_Hyper_R:
        case Qt::Key_Mode_switch:
        case Qt::Key_CapsLock:
        case Qt::Key_NumLock:
        case Qt::Key_ScrollLock:
            return true;
        default:
            return false;
        }
    }

    // The code HighGUI's Qt windows give a key: its ASCII (Latin-1) code where it has one,
    // otherwise the key's native code (the same as HighGUI's GTK windows give).
    static int KeyCode(const QKeyEvent& key)
    {
        const int ascii = AsciiOfKey(key.key());
        return ascii != 0 ? ascii : static_cast<int>(key.nativeVirtualKey());
    }

    std::map<std::string, QPointer<QWidget>> windows_;
    int pending_ = -1;  // the last key pressed that no wait has taken yet
    bool waking_ = false;
};

}  // namespace

int AsciiOfKey(int key)
{
    // Qt names a letter's key by its capital; the code is the small letter's, as HighGUI's own
    // windows give it (they take it from Qt's test library, which a program should not link).
    if (key >= 'A' && key <= 'Z')
        return key + ('a' - 'A');
    if (key >= 0x20 && key <= 0x7e)
        return key;
    // Of Latin-1's letters only Å, Æ and Ø get their small letter there; the codes above 0x7f come
    // as a (signed) char's, as HighGUI gives them.
    if (key == 0xc5 || key == 0xc6 || key == 0xd8)
        return static_cast<signed char>(key + 0x20);
    if ((key >= 0xa0 && key <= 0xde) || key == 0xf7 || key == 0xff)
        return static_cast<signed char>(key);
    switch (key) {
    case Qt::Key_Escape: return 27;
    case Qt::Key_Tab: return '\t';
    case Qt::Key_Backtab: return 11;
    case Qt::Key_Backspace: return 8;
    case Qt::Key_Return:
    case Qt::Key_Enter: return 13;
    default: return 0;
    }
}

void HighGuiWindows::Show(const std::string& name, const cv::Mat& image)
{
    VideoKeys& keys = VideoKeys::Instance();
    if (!keys.Find(name)) {
        // Making a window handles pending messages, so a nested run may make the other one here.
        ++keys.creating;
        try {
            cv::namedWindow(name, 0);
        } catch (...) {
            --keys.creating;
            throw;
        }
        --keys.creating;
        QWidget* window = keys.Find(name);
        if (window && keys.creating > 0)
            keys.WakeHighGuiWait(window);
    }
    cv::imshow(name, image);
}

int HighGuiWindows::WaitKey(int delayMs)
{
    VideoKeys& keys = VideoKeys::Instance();
    QElapsedTimer clock;
    clock.start();
    const qint64 wait = qint64(delayMs) * 1000;  // microseconds
    for (;;) {
        QCoreApplication::processEvents(QEventLoop::AllEvents);
        const int key = keys.Take();
        if (key != -1)
            return key;
        const qint64 left = wait - clock.nsecsElapsed() / 1000;
        if (left <= 0)
            return -1;
        // Messages are handled at least every millisecond, and the wait is no longer than asked:
        // every frame pays for it.
        QThread::usleep(static_cast<unsigned long>(std::min<qint64>(left, 1000)));
    }
}

void HighGuiWindows::DiscardPendingKeys()
{
    VideoKeys::Instance().Take();
}

}  // namespace viewer
