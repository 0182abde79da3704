/*
 * Runs viewer::RunMasking from start to finish against recorders and checks what the user would
 * see: the images in each window, the message boxes and the order of events. The fixtures build a
 * host, windows and captures around one shared EventLog; a test sets the host's answers and hooks,
 * calls Run, then reads back the log, the messages and the shown images. Stops, nested runs and
 * exceptions are injected from host.onMessages, which the run calls with a pass number while a
 * frame is being handled. The sources are a real AVI, scripted frames, and a camera that blocks
 * until it is let go. Tables of cases drive the parameterised tests.
 */
#include "MaskingRun.h"
#include "Sources.h"
#include "TestSupport.h"

#include <gtest/gtest.h>
#include <opencv2/core.hpp>

#include <atomic>
#include <condition_variable>
#include <fstream>
#include <mutex>
#include <stdexcept>

using namespace testing_support;
using viewer::kInputWindow;
using viewer::kOutputWindow;
namespace texts = viewer::texts;

namespace {

// One run over a real AVI that the fixture writes, with the window side and the video windows
// replaced by recorders.
class MaskingRunTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The expected images are read back from the written file rather than taken from the
        // generated frames, so whatever the encoding changes is the same on both sides of a
        // comparison.
        video = (dir / "faces.avi").string();
        WriteAvi(video, NumberedFaceFrames(4));
        decoded = DecodeAll(video);
        // A fatal failure in SetUp keeps the test body from running, so the tests can index
        // decoded without checking its size again.
        ASSERT_EQ(decoded.size(), 4u);
        host.dialogAnswer = video;
    }

    // The run works on the fixture's own flag: it clears it at the start, and the hooks set it
    // while the run is in progress.
    void Run() { viewer::RunMasking(stop, services); }

    std::vector<cv::Mat> Images(const std::string& window) const
    {
        // Copying a cv::Mat copies its header and shares the pixels, so this list is cheap to
        // build, in the order the images were shown.
        std::vector<cv::Mat> images;
        for (const Shown& s : windows.ShownIn(window))
            images.push_back(s.image);
        return images;
    }

    // What one frame does, in order, when nothing stops it before its end.
    static void AppendFrame(EventLog& log, bool more)
    {
        // The query at the end asks for the following frame, so the first frame's own query has to
        // be in the log before the first call. Four frames thus give "query" four times and then
        // "query: end".
        log.insert(log.end(), {"show Entrada", "messages", "show Salida", more ? "query" : "query: end"});
    }

    TempDir dir;
    std::string video;
    std::vector<cv::Mat> decoded;
    // Stands before the recorders that are constructed from it, since members are initialised in
    // declaration order; services comes last for the same reason.
    EventLog log;
    FakeHost host{log};
    FakeWindows windows{log};
    viewer::OpenCvCaptures realCaptures;
    RecordingCaptures captures{realCaptures, log};
    bool stop = false;
    viewer::RunServices services{host, windows, captures};
};

TEST_F(MaskingRunTest, ShowsEveryFrameUnmaskedInEntradaThenMaskedInSalida)
{
    Run();

    EventLog expected = {"discard keys", "dialog", "open", "query"};
    // For four frames the condition holds for i = 0 to 2 and fails for i = 3, so only the last
    // frame is followed by "query: end".
    for (size_t i = 0; i < decoded.size(); ++i)
        AppendFrame(expected, i + 1 < decoded.size());
    expected.push_back("release capture");
    EXPECT_EQ(log, expected);
    EXPECT_TRUE(host.messages.empty());

    const auto entrada = Images(kInputWindow);
    const auto salida = Images(kOutputWindow);
    ASSERT_EQ(entrada.size(), decoded.size());
    ASSERT_EQ(salida.size(), decoded.size());
    for (size_t i = 0; i < decoded.size(); ++i) {
        SCOPED_TRACE(::testing::Message() << "frame " << i);
        EXPECT_TRUE(SameImage(entrada[i], decoded[i]));
        EXPECT_TRUE(SameImage(salida[i], Masked(decoded[i])));
        // The astronaut's eyes, scaled from 512 to 320 pixels, are under the bar.
        EXPECT_EQ(salida[i].at<cv::Vec3b>(cv::Point(126, 64)), cv::Vec3b(0, 0, 0));
        EXPECT_EQ(salida[i].at<cv::Vec3b>(cv::Point(154, 64)), cv::Vec3b(0, 0, 0));
        // Guards the two checks above: if the source were black at the eye, they would pass
        // without any bar.
        EXPECT_NE(entrada[i].at<cv::Vec3b>(cv::Point(126, 64)), cv::Vec3b(0, 0, 0));
    }
}

TEST_F(MaskingRunTest, StopDuringMessagePassFinishesThatFrameThenEnds)
{
    // The message pass falls between the two windows of a frame. A stop in pass 2 therefore comes
    // after Entrada has frame 2 and before Salida does, and the flag takes effect only after the
    // next query.
    host.onMessages = [&](int pass) {
        if (pass == 2)
            stop = true;
    };
    Run();

    EventLog expected = {"discard keys", "dialog", "open", "query"};
    AppendFrame(expected, true);
    AppendFrame(expected, true);  // frame 2 is still masked and shown, and frame 3 requested
    expected.push_back("release capture");
    EXPECT_EQ(log, expected);
    // Fatal, because the next line indexes the second image.
    ASSERT_EQ(Images(kOutputWindow).size(), 2u);
    EXPECT_TRUE(SameImage(Images(kOutputWindow)[1], Masked(decoded[1])));
    // The run leaves the flag set when a stop ends it. An outer run relies on this to see a stop
    // made during a nested one.
    EXPECT_TRUE(stop);
}

TEST_F(MaskingRunTest, KeyInAVideoWindowEndsTheRunAtTheNextTest)
{
    windows.keyAtWait = 3;  // pressed while frame 2 is on screen
    Run();
    // Equal counts show that the key does not cut a frame in half: frame 2 reaches Salida too, and
    // frame 3 reaches neither window.
    EXPECT_EQ(Images(kInputWindow).size(), 2u);
    EXPECT_EQ(Images(kOutputWindow).size(), 2u);
    EXPECT_EQ(log.back(), "release capture");
}

TEST_F(MaskingRunTest, KeyPressedBeforeTheRunDoesNotEndIt)
{
    // The run discards waiting keys as its first step, before the dialog, so this key is gone by
    // the time the frames play and all four are shown.
    windows.pendingKey = 'x';
    Run();
    EXPECT_EQ(Images(kOutputWindow).size(), decoded.size());
}

TEST_F(MaskingRunTest, StopRequestedBeforeTheRunIsClearedAtItsStart)
{
    stop = true;
    Run();
    EXPECT_EQ(Images(kOutputWindow).size(), decoded.size());
    EXPECT_FALSE(stop);
}

TEST_F(MaskingRunTest, EndOfFileLeavesTheLastFrameInBothWindowsAndAnotherRunCanStart)
{
    Run();
    ASSERT_FALSE(windows.shown.empty());
    EXPECT_TRUE(SameImage(Images(kInputWindow).back(), decoded.back()));
    EXPECT_TRUE(SameImage(Images(kOutputWindow).back(), Masked(decoded.back())));

    // Forget the first run's images, or the count below would be 8 instead of 4.
    windows.shown.clear();
    Run();
    EXPECT_EQ(Images(kOutputWindow).size(), decoded.size());
    EXPECT_TRUE(host.messages.empty());
}

TEST_F(MaskingRunTest, CancelledDialogOpensAndShowsNothing)
{
    // An empty answer stands for a cancelled dialog. The log then stops at "dialog": nothing was
    // opened, so there is no release either.
    host.dialogAnswer.reset();
    Run();
    EXPECT_EQ(log, (EventLog{"discard keys", "dialog"}));
    EXPECT_TRUE(captures.opened.empty());
    EXPECT_TRUE(host.messages.empty());
}

TEST_F(MaskingRunTest, NestedRunStartedDuringTheMessagePassAndItsStopEndsBothRuns)
{
    const std::string second = (dir / "second.avi").string();
    WriteAvi(second, NumberedFaceFrames(5, {240, 240}));
    const auto secondDecoded = DecodeAll(second);

    // The hook is re-entered: passes 3 and 4 belong to the nested run and happen inside the call
    // for pass 2. Entrada gets outer 1, outer 2, nested 1, nested 2, while Salida gets outer 1,
    // nested 1, nested 2, outer 2, because the outer frame 2 is still waiting to be masked.
    host.onMessages = [&](int pass) {
        if (pass == 2) {  // outer frame 2: "Abrir vídeo" is clicked again
            host.dialogAnswer = second;
            viewer::RunMasking(stop, services);
        } else if (pass == 4) {  // nested frame 2: "Parar vídeo"
            stop = true;
        }
    };
    Run();

    EXPECT_EQ(captures.opened, (std::vector<std::string>{video, second}));
    const auto entrada = Images(kInputWindow);
    ASSERT_EQ(entrada.size(), 4u);
    EXPECT_TRUE(SameImage(entrada[0], decoded[0]));
    EXPECT_TRUE(SameImage(entrada[1], decoded[1]));
    EXPECT_TRUE(SameImage(entrada[2], secondDecoded[0]));
    EXPECT_TRUE(SameImage(entrada[3], secondDecoded[1]));
    const auto salida = Images(kOutputWindow);
    ASSERT_EQ(salida.size(), 4u);
    EXPECT_TRUE(SameImage(salida[0], Masked(decoded[0])));
    EXPECT_TRUE(SameImage(salida[1], Masked(secondDecoded[0])));
    EXPECT_TRUE(SameImage(salida[2], Masked(secondDecoded[1])));
    // The outer run finishes the frame it handed over from, then sees the flag.
    EXPECT_TRUE(SameImage(salida[3], Masked(decoded[1])));
    // One release for each run; the nested run returns first, so the last entry is the outer
    // run's.
    EXPECT_EQ(std::count(log.begin(), log.end(), "release capture"), 2);
    EXPECT_EQ(log.back(), "release capture");
}

// A nested run (its 240x240 frames told from the outer run's 320x320 ones) and a stop at a chosen
// moment: where the stop lands decides which runs it ends.
enum class NestedSource { Cancelled, Plays, NotAVideo };
struct NestedStopCase {
    const char* name;
    bool stopJustBeforeNestedRun;  // "Parar vídeo" then "Abrir vídeo" in one message pass
    NestedSource nested;
    int stopAtPass;  // 0: none; passes count from 1 across both runs (the nested run's are 3 to 7)
    // Counted by width in Salida: 320 columns for the outer run, 240 for the nested one.
    int outerFramesInSalida;
    int nestedFramesInSalida;
};
// GoogleTest finds this overload by argument-dependent lookup and prints the case's name in place
// of the struct's raw bytes.
void PrintTo(const NestedStopCase& c, std::ostream* os) { *os << c.name; }

class NestedRunStop : public MaskingRunTest, public ::testing::WithParamInterface<NestedStopCase> {};

TEST_P(NestedRunStop, EndsTheRunsItWasMeantFor)
{
    const NestedStopCase& c = GetParam();
    const std::string second = (dir / "second.avi").string();
    WriteAvi(second, NumberedFaceFrames(5, {240, 240}));
    const std::string notAVideo = (dir / "text.avi").string();
    // The temporary stream is destroyed at the end of this statement, which closes the file before
    // the run reads it.
    std::ofstream(notAVideo) << "not a video";

    host.onMessages = [&](int pass) {
        if (pass == 2) {
            if (c.stopJustBeforeNestedRun)
                stop = true;
            // Cancelled is the starting point; the other two kinds of source overwrite it below.
            host.dialogAnswer.reset();
            if (c.nested == NestedSource::Plays)
                host.dialogAnswer = second;
            if (c.nested == NestedSource::NotAVideo)
                host.dialogAnswer = notAVideo;
            viewer::RunMasking(stop, services);
        }
        // Tested after the nested run has returned, with this call's own pass number. For a nested
        // run of five frames, passes 3 to 7 are its own and 8 is the outer frame 3; a stop there
        // gives 3 outer and 5 nested frames. Zero never matches, as passes start at 1.
        if (pass == c.stopAtPass)
            stop = true;
    };
    Run();

    int outer = 0, nested = 0;
    for (const cv::Mat& image : Images(kOutputWindow))
        ++(image.cols == 320 ? outer : nested);
    EXPECT_EQ(outer, c.outerFramesInSalida);
    EXPECT_EQ(nested, c.nestedFramesInSalida);
    EXPECT_EQ(host.messages.size(), c.nested == NestedSource::NotAVideo ? 1u : 0u);
    EXPECT_EQ(log.back(), "release capture");
}

const NestedStopCase kNestedStops[] = {
    // The stop was meant for the outer run; the nested run still starts with the flag cleared.
    {"StopThenOpenCancelled", true, NestedSource::Cancelled, 0, 2, 0},
    {"StopThenOpenPlaysThrough", true, NestedSource::Plays, 0, 2, 5},
    {"StopThenOpenNotAVideo", true, NestedSource::NotAVideo, 0, 2, 0},
    // A stop during the nested run ends both; one after it ends the outer run alone.
    {"StopDuringNestedRun", false, NestedSource::Plays, 4, 2, 2},
    {"StopAfterNestedRun", false, NestedSource::Plays, 8, 3, 5},
    {"NoStop", false, NestedSource::Plays, 0, 4, 5},
};

// The names become part of the test names, so they must be unique and free of spaces and
// punctuation.
INSTANTIATE_TEST_SUITE_P(Table, NestedRunStop, ::testing::ValuesIn(kNestedStops),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(MaskingRunTest, AnExceptionFromTheWindowSideStillReleasesTheSource)
{
    // Thrown after frame 2 is in Entrada and before it is masked. The exception must pass through
    // the run to its caller, and the capture must be released exactly once on the way.
    host.onMessages = [](int pass) {
        if (pass == 2)
            throw std::runtime_error("window gone");
    };
    EXPECT_THROW(Run(), std::runtime_error);
    EXPECT_EQ(std::count(log.begin(), log.end(), "release capture"), 1);
    EXPECT_EQ(Images(kOutputWindow).size(), 1u);  // frame 2 was not finished
}

struct FailureCase {
    const char* name;
    bool camera;
    bool sourceOpens;
    bool classifierPresent;
    // Changes the selection while the file dialog is open, so the text depends on when the run
    // reads it.
    bool selectCameraAfterDialog;
    const char* text;
    // True only where a source was opened before the failure.
    bool captureReleased;
};

void PrintTo(const FailureCase& c, std::ostream* os) { *os << c.name; }

class MaskingRunFailure : public MaskingRunTest, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(MaskingRunFailure, ShowsItsTextReleasesWhatWasOpenedAndShowsNoWindow)
{
    const FailureCase& c = GetParam();
    host.cameraSelected = c.camera;
    if (!c.sourceOpens)
        host.dialogAnswer = (dir / "missing.avi").string();
    // The missing file is still what fails, but the message is the camera's, because the selection
    // is read again once opening has failed.
    if (c.selectCameraAfterDialog)
        host.afterDialog = [&] { host.cameraSelected = true; };
    if (!c.classifierPresent)
        services.classifierPath = (dir / "no-cascade.xml").string();

    Run();

    EXPECT_EQ(host.messages, std::vector<std::string>{c.text});
    EXPECT_TRUE(windows.shown.empty());
    EXPECT_EQ(std::count(log.begin(), log.end(), "release capture"), c.captureReleased ? 1 : 0);
    // Even with a source that opened, no frame is requested: the classifier has to load before the
    // first query.
    EXPECT_EQ(std::count(log.begin(), log.end(), "query"), 0);
}

// Without a camera on the machine, the camera row fails the way a missing camera does.
const FailureCase kFailures[] = {
    {"NoCamera", true, false, true, false, texts::kNoCamera, false},
    {"UnreadableFile", false, false, true, false, texts::kBadFile, false},
    {"SelectionReadAgainAfterFailure", false, false, true, true, texts::kNoCamera, false},
    {"MissingClassifierReleasesTheCapture", false, true, false, false, texts::kNoClassifier, true},
};

INSTANTIATE_TEST_SUITE_P(Table, MaskingRunFailure, ::testing::ValuesIn(kFailures),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(MaskingRunTexts, AreTheUsersOwn)
{
    // Spelled out here because the other tests compare against these same constants and would not
    // notice a change of wording.
    EXPECT_STREQ(texts::kNoCamera, "No se puede encontrar ninguna cámara.");
    EXPECT_STREQ(texts::kBadFile, "El archivo no se encuentra o no es un AVI válido.");
    EXPECT_STREQ(texts::kNoClassifier, "No se puede abrir un archivo de OpenCV.");
}

// Runs on a scripted source: frames with a chosen row order, size and channel count.
class ScriptedRunTest : public ::testing::Test {
protected:
    void Run() { viewer::RunMasking(stop, {host, windows, scripted}); }

    EventLog log;
    FakeHost host{log};
    FakeWindows windows{log};
    ScriptedCaptures scripted;
    bool stop = false;
};

TEST_F(ScriptedRunTest, BottomUpFramesAreShownUpright)
{
    const cv::Mat scene = LoadImage("no-face.png");
    cv::Mat stored;
    // Flip code 0 swaps the rows top to bottom, which is how a bottom-up frame is stored.
    cv::flip(scene, stored, 0);
    // Both row orders are mixed in one source, so the run has to follow each frame's own flag and
    // not that of the first.
    scripted.frames = {{stored, true}, {scene, false}, {stored, true}};
    host.cameraSelected = true;
    Run();

    const auto shown = windows.ShownIn(kInputWindow);
    ASSERT_EQ(shown.size(), 3u);
    for (const Shown& s : shown)
        EXPECT_TRUE(SameImage(s.image, scene));
    for (const Shown& s : windows.ShownIn(kOutputWindow))
        EXPECT_TRUE(SameImage(s.image, scene));
}

TEST_F(ScriptedRunTest, FramesThatChangeSizeOrChannelsAreEachShownWhole)
{
    cv::Mat small(48, 64, CV_8UC3, cv::Scalar(10, 20, 30));
    cv::Mat large(480, 640, CV_8UC3, cv::Scalar(40, 50, 60));
    cv::Mat gray(100, 90, CV_8UC1, cv::Scalar(77));
    cv::Mat dot(1, 1, CV_8UC3, cv::Scalar(1, 2, 3));
    // Sizes grow, shrink and return, with a one-channel frame and a single pixel between, so
    // anything kept from an earlier frame would show. The large frame is marked bottom-up, but one
    // flat colour looks the same either way up and can be compared directly.
    scripted.frames = {{small, false}, {large, true}, {gray, false}, {dot, false}, {small, false}};
    host.cameraSelected = true;
    Run();

    const auto shown = windows.ShownIn(kOutputWindow);
    ASSERT_EQ(shown.size(), scripted.frames.size());
    for (size_t i = 0; i < shown.size(); ++i)
        EXPECT_TRUE(SameImage(shown[i].image, scripted.frames[i].image)) << "frame " << i;
}

struct EmptySourceCase {
    const char* name;
    bool camera;
    const char* text;
};

void PrintTo(const EmptySourceCase& c, std::ostream* os) { *os << c.name; }

class EmptySource : public ScriptedRunTest, public ::testing::WithParamInterface<EmptySourceCase> {};

TEST_P(EmptySource, OpensButDeliversNothingIsReportedAsTheSourceFailing)
{
    // The scripted frames are left empty, so the source opens and its first query already yields
    // nothing.
    host.cameraSelected = GetParam().camera;
    host.dialogAnswer = "empty.avi";
    Run();
    EXPECT_EQ(host.messages, std::vector<std::string>{GetParam().text});
    EXPECT_TRUE(windows.shown.empty());
}

const EmptySourceCase kEmptySources[] = {
    {"Camera", true, texts::kNoCamera},
    {"File", false, texts::kBadFile},
};

INSTANTIATE_TEST_SUITE_P(Table, EmptySource, ::testing::ValuesIn(kEmptySources),
                         [](const auto& info) { return std::string(info.param.name); });

// A camera slow to start: its opening or its first frame waits until the test lets it go, from the
// run's message pass as a click would, or (the frame) until the run abandons it.
class SlowCamera : public viewer::Captures {
public:
    enum class Slow { Opening, FirstFrame };
    SlowCamera(Slow slow, int frames) : slow_(slow), frames_(frames) {}

    // free_ is never set back, so a call made before anyone waits is remembered, and a second call
    // changes nothing.
    void LetGo()
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        free_ = true;
        changed_.notify_all();
    }

    // With Slow::Opening this blocks its caller, so the run can answer the window meanwhile only
    // by opening the camera on another thread.
    std::unique_ptr<viewer::Capture> OpenCamera() override
    {
        if (slow_ == Slow::Opening)
            Wait();
        return std::make_unique<Camera>(*this);
    }
    std::unique_ptr<viewer::Capture> OpenFile(const std::string&) override { return nullptr; }

    // Atomic because the capture may be used on another thread than the one on which the test
    // reads them.
    std::atomic<bool> queried{false}, abandoned{false};
    // A count rather than a flag, so that a second release would be noticed as well.
    std::atomic<int> released{0};

private:
    class Camera : public viewer::Capture {
    public:
        explicit Camera(SlowCamera& owner) : owner_(owner) { frame_.image = cv::Mat(48, 64, CV_8UC3, cv::Scalar(1, 2, 3)); }
        ~Camera() override { ++owner_.released; }
        viewer::Frame* Query() override
        {
            // exchange returns the previous value, so only the first query can wait.
            if (!owner_.queried.exchange(true) && owner_.slow_ == Slow::FirstFrame)
                owner_.Wait();
            // With frames_ = 3, sent_ passes at 0, 1 and 2, and the fourth query returns null;
            // with 0 the first one does. The pointer is to this object's own frame, so it is valid
            // only while the capture lives.
            return !owner_.abandoned && sent_++ < owner_.frames_ ? &frame_ : nullptr;
        }
        void Abandon() override
        {
            // Set before the waiting query is woken; the other way round, that query could still
            // see false and deliver a frame.
            owner_.abandoned = true;
            owner_.LetGo();
        }

    private:
        SlowCamera& owner_;
        viewer::Frame frame_;
        int sent_ = 0;
    };

    // Bounded, so that a run that handles no message while it waits fails rather than hangs.
    void Wait()
    {
        std::unique_lock<std::mutex> lock(mutex_);
        // The predicate covers both a spurious wake-up and a LetGo that came first. The result is
        // false only if free_ is still unset after the ten seconds.
        if (!changed_.wait_for(lock, std::chrono::seconds(10), [&] { return free_; }))
            neverLetGo = true;
    }

public:
    std::atomic<bool> neverLetGo{false};

private:

    const Slow slow_;
    const int frames_;
    // Guards free_.
    std::mutex mutex_;
    std::condition_variable changed_;
    bool free_ = false;
};

struct SlowStartCase {
    const char* name;
    SlowCamera::Slow slow;
    int frames;         // the camera sends them once let go
    bool stop;          // "Parar vídeo" or a close at the third message pass, else the camera is let go
    std::vector<std::string> messages;
    size_t shown;       // frames shown in Salida
    bool abandoned;
};
void PrintTo(const SlowStartCase& c, std::ostream* os) { *os << c.name; }

class CameraStart : public ::testing::TestWithParam<SlowStartCase> {};

// While the camera starts, the window's messages are handled: a stop then ends the start-up
// without a message box, and a camera that comes in time plays as usual.
TEST_P(CameraStart, AnswersTheWindowUntilTheCameraIsThere)
{
    const SlowStartCase& c = GetParam();
    EventLog log;
    FakeHost host{log};
    FakeWindows windows{log};
    SlowCamera camera(c.slow, c.frames);
    host.cameraSelected = true;
    bool stop = false;
    // Stays at -1 if no message pass happens at all, which fails the check for at least three.
    int passesBeforeAFrame = -1;
    host.onMessages = [&](int pass) {
        // Keeps the latest pass seen while both windows are still empty, so it ends as the number
        // of passes answered before the first frame.
        if (windows.shown.empty())
            passesBeforeAFrame = pass;
        if (pass == 3) {
            if (c.stop)
                stop = true;
            else
                camera.LetGo();
        }
        // An opening in progress ends in its own time, stopped or not.
        if (pass == 6 && c.slow == SlowCamera::Slow::Opening)
            camera.LetGo();
    };
    viewer::RunMasking(stop, {host, windows, camera});

    EXPECT_FALSE(camera.neverLetGo) << "the window was not answered while the camera started";
    EXPECT_GE(passesBeforeAFrame, 3) << "the window was not answered while the camera started";
    EXPECT_EQ(host.messages, c.messages);
    EXPECT_EQ(windows.ShownIn(kOutputWindow).size(), c.shown);
    // Only a stop during the wait for the first frame abandons the camera; while it is still
    // opening there is no capture to abandon.
    EXPECT_EQ(camera.abandoned, c.abandoned);
    // Read as soon as the run returns, so the release has to be complete by then, including for a
    // camera that finished opening after the stop.
    EXPECT_EQ(camera.released, 1) << "the camera was not released";
    if (c.stop && c.slow == SlowCamera::Slow::Opening)
        EXPECT_FALSE(camera.queried) << "a frame was asked of a camera opened after the stop";
}

const SlowStartCase kSlowStarts[] = {
    {"StopWhileTheCameraOpens", SlowCamera::Slow::Opening, 3, true, {}, 0, false},
    {"StopWhileTheFirstFrameIsAwaited", SlowCamera::Slow::FirstFrame, 3, true, {}, 0, true},
    {"ASlowCameraPlays", SlowCamera::Slow::FirstFrame, 3, false, {}, 3, false},
    {"ASlowCameraToOpenPlays", SlowCamera::Slow::Opening, 3, false, {}, 3, false},
    {"ACameraThatSendsNothingIsReported", SlowCamera::Slow::FirstFrame, 0, false, {texts::kNoCamera}, 0, false},
};
INSTANTIATE_TEST_SUITE_P(Table, CameraStart, ::testing::ValuesIn(kSlowStarts),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
