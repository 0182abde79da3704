// The video windows on the real HighGUI, offscreen: key waits and window creation that nest inside
// each other, as they do when "Abrir vídeo" is clicked during a run, and the key codes.
#include "MaskingRun.h"
#include "TestSupport.h"
#include "HighGuiWindows.h"
#include "Sources.h"

#include <QAbstractScrollArea>
#include <QApplication>
#include <QKeyEvent>
#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>
#include <opencv2/highgui.hpp>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <thread>

using namespace testing_support;

namespace {

// Ends the test program with a message if `what` has not returned within the limit: a wait that
// never returns is the failure these tests look for, and it would otherwise hang the suite.
class Watchdog {
public:
    Watchdog(std::string what, std::chrono::seconds limit = std::chrono::seconds(20))
        : what_(std::move(what)), thread_([this, limit] {
              std::unique_lock<std::mutex> lock(mutex_);
              if (!done_.wait_for(lock, limit, [this] { return finished_; })) {
                  std::fprintf(stderr, "FAIL: %s did not return (nested wait stranded)\n", what_.c_str());
                  std::_Exit(1);
              }
          })
    {
    }
    ~Watchdog()
    {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            finished_ = true;
        }
        done_.notify_all();
        thread_.join();
    }

private:
    std::string what_;
    std::mutex mutex_;
    std::condition_variable done_;
    bool finished_ = false;
    std::thread thread_;
};

// A name no earlier test has used, so that Show has to make the window.
std::string FreshName(const char* base)
{
    static int counter = 0;
    return std::string(base) + "-" + std::to_string(++counter);
}

QWidget* HighGuiWindow(const std::string& name)
{
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        if (widget->inherits("CvWindow") && widget->objectName() == QString::fromStdString(name))
            return widget;
    }
    return nullptr;
}

// Where a key typed into the window lands: its focused view, as when a user types into it.
QWidget* KeyTarget(const std::string& name)
{
    QWidget* window = HighGuiWindow(name);
    if (!window)
        return nullptr;
    QWidget* view = window->findChild<QWidget*>(QStringLiteral("graphicsView"));
    return view ? view : window;
}

const cv::Mat& Picture()
{
    static const cv::Mat picture(60, 80, CV_8UC3, cv::Scalar(40, 90, 160));
    return picture;
}

class VideoWindowsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        windows.Show(name, Picture());
        ASSERT_NE(KeyTarget(name), nullptr);
        windows.DiscardPendingKeys();
    }

    viewer::HighGuiWindows windows;
    const std::string name = FreshName("ventana");
};

TEST_F(VideoWindowsTest, AWaitNestedInAnotherLetsTheOuterOneReturn)
{
    int inner = -2;
    QTimer::singleShot(0, [&] { inner = windows.WaitKey(1); });
    int outer = -2;
    {
        Watchdog watchdog("the outer key wait");
        outer = windows.WaitKey(20);
    }
    EXPECT_EQ(inner, -1) << "the nested wait did not run inside the outer one";
    EXPECT_EQ(outer, -1);
}

TEST_F(VideoWindowsTest, AKeyDuringANestedWaitEndsThatWaitAndTheOuterOneGoesOn)
{
    int inner = -2;
    QTimer::singleShot(0, [&] {
        QTest::keyClick(KeyTarget(name), Qt::Key_Q);
        inner = windows.WaitKey(1);
    });
    int outer = -2;
    {
        Watchdog watchdog("the outer key wait");
        outer = windows.WaitKey(20);
    }
    EXPECT_EQ(inner, 'q');
    EXPECT_EQ(outer, -1) << "the key went to both waits";
}

TEST_F(VideoWindowsTest, WindowsMadeOneInsideTheOtherBothAppearAndReturn)
{
    // HighGUI handles pending messages while it makes a window; a nested run may make the other one
    // there.
    const std::string outerName = FreshName("fuera"), innerName = FreshName("dentro");
    bool innerShown = false;
    QTimer::singleShot(0, [&] {
        windows.Show(innerName, Picture());
        innerShown = true;
    });
    {
        Watchdog watchdog("making a window while a nested run made another");
        windows.Show(outerName, Picture());
    }
    EXPECT_TRUE(innerShown) << "the nested show did not run inside the outer one";
    ASSERT_NE(HighGuiWindow(outerName), nullptr);
    ASSERT_NE(HighGuiWindow(innerName), nullptr);
    EXPECT_TRUE(HighGuiWindow(outerName)->isVisible());
    EXPECT_TRUE(HighGuiWindow(innerName)->isVisible());
    // The key that ended HighGUI's stranded wait is not a key for the program.
    EXPECT_EQ(windows.WaitKey(1), -1);
    // Both windows take keys.
    QTest::keyClick(KeyTarget(innerName), Qt::Key_A);
    EXPECT_EQ(windows.WaitKey(1), 'a');
    QTest::keyClick(KeyTarget(outerName), Qt::Key_B);
    EXPECT_EQ(windows.WaitKey(1), 'b');
}

TEST_F(VideoWindowsTest, KeysOutsideTheVideoWindowsAndKeysFromBeforeTheRunDoNotCount)
{
    QWidget other;
    other.show();
    QTest::keyClick(&other, Qt::Key_X);
    EXPECT_EQ(windows.WaitKey(1), -1);

    QTest::keyClick(KeyTarget(name), Qt::Key_Y);
    windows.DiscardPendingKeys();
    EXPECT_EQ(windows.WaitKey(1), -1);
}

// A test name from a case's scenario.
template <class Case>
std::string ScenarioName(const ::testing::TestParamInfo<Case>& info)
{
    std::string name = info.param.scenario;
    for (char& ch : name)
        if (ch == ' ')
            ch = '_';
    return name;
}

struct KeyCase {
    const char* scenario;
    Qt::Key key;
    Qt::KeyboardModifiers modifiers;
    int code;  // what HighGUI 4.6 gives; keys with no ASCII code give their native code, 0 here
};
void PrintTo(const KeyCase& c, std::ostream* os) { *os << c.scenario; }

class KeyCodeTest : public VideoWindowsTest, public ::testing::WithParamInterface<KeyCase> {};

// Our wait gives what HighGUI's own wait gives for the same key in the same window. (Not Ctrl+S: it
// opens HighGUI's save dialog.)
TEST_P(KeyCodeTest, IsTheCodeHighGuiGives)
{
    const KeyCase& c = GetParam();
    QTest::keyPress(KeyTarget(name), c.key, c.modifiers);
    const int ours = windows.WaitKey(1);
    QTest::keyPress(KeyTarget(name), c.key, c.modifiers);
    const int highGui = cv::waitKey(1);
    EXPECT_EQ(ours, highGui) << c.scenario;
    EXPECT_EQ(ours, c.code) << c.scenario;
}

const KeyCase kKeys[] = {
    {"letter", Qt::Key_A, Qt::NoModifier, 'a'},
    {"capital", Qt::Key_A, Qt::ShiftModifier, 'a'},
    {"digit", Qt::Key_7, Qt::NoModifier, '7'},
    {"space", Qt::Key_Space, Qt::NoModifier, ' '},
    {"escape", Qt::Key_Escape, Qt::NoModifier, 27},
    {"enter", Qt::Key_Return, Qt::NoModifier, 13},
    {"backspace", Qt::Key_Backspace, Qt::NoModifier, 8},
    {"function key", Qt::Key_F5, Qt::NoModifier, 0},
    {"ctrl letter", Qt::Key_Q, Qt::ControlModifier, -1},
    {"ctrl shift letter", Qt::Key_Q, Qt::ControlModifier | Qt::ShiftModifier, 'q'},
    {"alt letter", Qt::Key_Q, Qt::AltModifier, 'q'},
};
INSTANTIATE_TEST_SUITE_P(Keys, KeyCodeTest, ::testing::ValuesIn(kKeys),
                         ScenarioName<KeyCase>);

// A key that only modifies others, pressed alone in the window (not in its picture), ends nothing;
// the key pressed with it then ends the wait as it does alone.
TEST_F(VideoWindowsTest, AModifierAloneEndsNoWait)
{
    // As a keyboard sends them: no text, and (QTest's own key presses abort on AltGr) by hand.
    const auto press = [&](Qt::Key key, Qt::KeyboardModifiers modifiers, const QString& text = {}) {
        QKeyEvent event(QEvent::KeyPress, key, modifiers, text);
        QApplication::sendEvent(KeyTarget(name), &event);
    };
    for (const Qt::Key modifier : {Qt::Key_Shift, Qt::Key_Control, Qt::Key_Alt, Qt::Key_AltGr, Qt::Key_Meta,
                                   Qt::Key_Super_L, Qt::Key_Super_R, Qt::Key_Hyper_L, Qt::Key_Mode_switch,
                                   Qt::Key_CapsLock, Qt::Key_NumLock, Qt::Key_ScrollLock}) {
        press(modifier, Qt::NoModifier);
        EXPECT_EQ(windows.WaitKey(1), -1) << "key 0x" << std::hex << modifier;
    }
    press(Qt::Key_Shift, Qt::ShiftModifier);
    press(Qt::Key_B, Qt::ShiftModifier, QStringLiteral("B"));
    EXPECT_EQ(windows.WaitKey(1), 'b');
}

// Keys pressed after a click has put the focus into the window's picture: its scroll view takes the
// arrow and page keys for itself, and they must end the wait all the same, with the code HighGUI
// gives a key (ASCII where there is one, else the key's native X11 code, given here with the key).
struct FocusedKeyCase {
    const char* scenario;
    Qt::Key key;
    Qt::KeyboardModifiers modifiers;
    quint32 nativeKey;  // X11 keysym
    int code;
};
void PrintTo(const FocusedKeyCase& c, std::ostream* os) { *os << c.scenario; }

class FocusedPictureKeyTest : public VideoWindowsTest, public ::testing::WithParamInterface<FocusedKeyCase> {};

TEST_P(FocusedPictureKeyTest, EndsTheWaitWithHighGuisCode)
{
    const FocusedKeyCase& c = GetParam();
    QWidget* window = HighGuiWindow(name);
    auto* view = window->findChild<QAbstractScrollArea*>(QStringLiteral("graphicsView"));
    ASSERT_NE(view, nullptr);
    window->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window));
    QTest::mouseClick(view->viewport(), Qt::LeftButton, Qt::NoModifier, view->viewport()->rect().center());
    ASSERT_EQ(QApplication::focusWidget(), view) << "the click did not put the focus into the picture";

    // The text a keyboard gives (none for keys that only modify or compose).
    const QString text = c.nativeKey >= 0x20 && c.nativeKey < 0x7f ? QString(QChar(c.nativeKey)) : QString();
    QKeyEvent press(QEvent::KeyPress, c.key, c.modifiers, 0, c.nativeKey, 0, text.trimmed());
    QApplication::sendEvent(QApplication::focusWidget(), &press);
    EXPECT_EQ(windows.WaitKey(1), c.code) << c.scenario;
}

const FocusedKeyCase kFocusedKeys[] = {
    {"left", Qt::Key_Left, Qt::NoModifier, 0xff51, 0xff51},
    {"up", Qt::Key_Up, Qt::NoModifier, 0xff52, 0xff52},
    {"right", Qt::Key_Right, Qt::NoModifier, 0xff53, 0xff53},
    {"down", Qt::Key_Down, Qt::NoModifier, 0xff54, 0xff54},
    {"page up", Qt::Key_PageUp, Qt::NoModifier, 0xff55, 0xff55},
    {"page down", Qt::Key_PageDown, Qt::NoModifier, 0xff56, 0xff56},
    {"home", Qt::Key_Home, Qt::NoModifier, 0xff50, 0xff50},
    {"letter", Qt::Key_A, Qt::NoModifier, 'a', 'a'},
    {"space", Qt::Key_Space, Qt::NoModifier, ' ', ' '},
    {"escape", Qt::Key_Escape, Qt::NoModifier, 0xff1b, 27},
    {"ctrl left", Qt::Key_Left, Qt::ControlModifier, 0xff51, -1},
    {"ctrl letter", Qt::Key_A, Qt::ControlModifier, 'a', -1},
    // A key that only modifies others, alone, ends nothing (where HighGUI's own wait would).
    {"shift alone", Qt::Key_Shift, Qt::ShiftModifier, 0xffe1, -1},
    {"alt alone", Qt::Key_Alt, Qt::AltModifier, 0xffe9, -1},
    {"altgr alone", Qt::Key_AltGr, Qt::NoModifier, 0xfe03, -1},
    {"super alone", Qt::Key_Super_L, Qt::NoModifier, 0xffeb, -1},
    {"meta alone", Qt::Key_Meta, Qt::MetaModifier, 0xffe7, -1},
    {"caps lock", Qt::Key_CapsLock, Qt::NoModifier, 0xffe5, -1},
    {"num lock", Qt::Key_NumLock, Qt::NoModifier, 0xff7f, -1},
    {"scroll lock", Qt::Key_ScrollLock, Qt::NoModifier, 0xff14, -1},
    {"shift letter", Qt::Key_A, Qt::ShiftModifier, 'A', 'a'},
    {"alt right", Qt::Key_Right, Qt::AltModifier, 0xff53, 0xff53},
    // Keys with no code of their own in QTest's table (which aborts on them) give the native one.
    {"dead acute", Qt::Key_Dead_Acute, Qt::NoModifier, 0xfe51, 0xfe51},
    {"compose", Qt::Key_Multi_key, Qt::NoModifier, 0xff20, 0xff20},
    {"n with tilde", Qt::Key_Ntilde, Qt::NoModifier, 0xd1, static_cast<int>(static_cast<char>(0xd1))},
};
INSTANTIATE_TEST_SUITE_P(Keys, FocusedPictureKeyTest, ::testing::ValuesIn(kFocusedKeys),
                         ScenarioName<FocusedKeyCase>);

// A whole run started inside another run's key wait, on the real windows: the nested run plays its
// video to the end, then the outer run plays on to the end of its own.
class NestedRunTest : public ::testing::Test {
protected:
    TempDir dir;
    EventLog outerLog, innerLog;
    FakeHost outerHost{outerLog}, innerHost{innerLog};
    viewer::HighGuiWindows windows;
    viewer::OpenCvCaptures captures;
    bool stop = false;
};

TEST_F(NestedRunTest, ARunStartedInsideTheOuterRunsKeyWaitLetsTheOuterRunPlayOn)
{
    const std::string outerVideo = (dir / "outer.avi").string(), innerVideo = (dir / "inner.avi").string();
    WriteAvi(outerVideo, NumberedFaceFrames(6, {160, 160}));
    WriteAvi(innerVideo, NumberedFaceFrames(3, {120, 120}));
    outerHost.dialogAnswer = outerVideo;
    innerHost.dialogAnswer = innerVideo;
    outerHost.onMessages = [&](int pass) {
        if (pass == 2) {
            // Dispatched by the next message handling, which is the outer run's key wait.
            QTimer::singleShot(0, [&] { viewer::RunMasking(stop, {innerHost, windows, captures}); });
        }
    };
    {
        Watchdog watchdog("the outer run");
        viewer::RunMasking(stop, {outerHost, windows, captures});
    }
    EXPECT_EQ(innerHost.messagePasses, 3) << "the nested run did not play its whole video";
    EXPECT_EQ(outerHost.messagePasses, 6) << "the outer run did not play on after the nested one";
    EXPECT_TRUE(outerHost.messages.empty());
    EXPECT_TRUE(innerHost.messages.empty());
}

}  // namespace

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}

// The key codes the video windows give are HighGUI's own, which it takes from Qt's test library:
// the same for every key that has one, without the program linking that library.
TEST(VideoWindowKeys, GiveHighGuisCodes)
{
    std::vector<int> keys = {Qt::Key_Escape, Qt::Key_Tab, Qt::Key_Backtab, Qt::Key_Backspace, Qt::Key_Return, Qt::Key_Enter};
    for (int k = 0x20; k <= 0x7e; ++k) {
        if (k < 'a' || k > 'z')  // Qt names letters' keys by their capitals
            keys.push_back(k);
    }
    for (int k = 0xa0; k <= 0xde; ++k)
        keys.push_back(k);
    keys.push_back(0xf7);
    keys.push_back(0xff);
    for (const int key : keys)
        EXPECT_EQ(viewer::AsciiOfKey(key), static_cast<int>(QTest::keyToAscii(static_cast<Qt::Key>(key)))) << "key 0x" << std::hex << key;
    // Keys without a code: HighGUI's table would abort the program on some of them.
    for (const int key : {int(Qt::Key_AltGr), int(Qt::Key_Dead_Acute), int(Qt::Key_Multi_key), int(Qt::Key_F1), int(Qt::Key_Left)})
        EXPECT_EQ(viewer::AsciiOfKey(key), 0) << "key 0x" << std::hex << key;
}
