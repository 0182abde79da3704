// The camera source on OpenCV's real V4L2 capture, against the test camera (testcam/), which this
// program links so that /dev/videoN answers as a webcam.
#include "MaskingRun.h"
#include "Sources.h"
#include "Stamp.h"
#include "TestSupport.h"

#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <map>
#include <regex>
#include <thread>

using namespace testing_support;

extern "C" void velmora_testcam_replug();

namespace {

using Clock = std::chrono::steady_clock;

class CameraTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        for (const char* name : {"TESTCAM_DEVICE", "TESTCAM_FPS", "TESTCAM_FORMAT", "TESTCAM_SIZE", "TESTCAM_BUSY",
                                 "TESTCAM_STALL_AFTER", "TESTCAM_UNPLUG_AFTER", "TESTCAM_WARMUP_MS", "TESTCAM_HOLD"})
            unsetenv(name);
        Set("TESTCAM_SOURCE", DataFile("astronaut.png").string());
        Set("TESTCAM_LOG", logFile.string());
    }

    static void Set(const char* name, const std::string& value) { setenv(name, value.c_str(), 1); }

    // The camera as it is configured now, as if it had just been plugged in.
    void Plug() { velmora_testcam_replug(); }

    std::vector<std::string> Log() const
    {
        std::vector<std::string> lines;
        std::ifstream in(logFile);
        for (std::string line; std::getline(in, line);)
            lines.push_back(line);
        return lines;
    }

    // Lines of the camera's log that start with what.
    long Count(const std::string& what) const
    {
        const auto lines = Log();
        return std::count_if(lines.begin(), lines.end(), [&](const std::string& l) { return l.rfind(what, 0) == 0; });
    }

    // Every wait for a frame the program began asked for OpenCV's one second at most (left to itself,
    // OpenCV waits ten on a silent camera).
    void ExpectOneSecondWaits() const
    {
        const auto lines = Log();
        const std::regex wait(R"(wait fd=\d+ up to (-?\d+) ms)");
        for (const std::string& line : lines) {
            std::smatch m;
            if (std::regex_match(line, m, wait))
                EXPECT_TRUE(std::stol(m[1]) >= 0 && std::stol(m[1]) <= 1000) << line;
        }
    }

    // Every descriptor opened was closed, every buffer mapped was unmapped, and streaming, where it
    // was started, was stopped (unless the camera was gone by then).
    void ExpectReleased(bool unplugged = false) const
    {
        std::map<std::string, int> count;
        for (const std::string& line : Log())
            ++count[line.substr(0, line.find(' '))];
        const auto lines = Log();
        SCOPED_TRACE(::testing::PrintToString(lines));
        EXPECT_GT(count["open"], 0);
        EXPECT_EQ(count["open"], count["close"]);
        EXPECT_EQ(count["mmap"], count["munmap"]);
        if (!unplugged)
            EXPECT_EQ(Count("streaming on"), Count("streaming off"));
        ASSERT_FALSE(lines.empty());
        EXPECT_EQ(lines.back().rfind("close", 0), 0u);
    }

    cv::Mat Picture(cv::Size size) const
    {
        cv::Mat picture;
        cv::resize(LoadImage("astronaut.png"), picture, size, 0, 0, cv::INTER_AREA);
        return picture;
    }

    TempDir dir;
    std::filesystem::path logFile = dir / "camera.log";
    viewer::OpenCvCaptures captures;
};

TEST_F(CameraTest, TheFirstCameraThereIsIsFoundAndPlayed)
{
    Set("TESTCAM_DEVICE", "2");
    Set("TESTCAM_FORMAT", "BGR3");
    Plug();
    {
        auto camera = captures.OpenCamera();
        ASSERT_NE(camera, nullptr);
        viewer::Frame* frame = camera->Query();
        ASSERT_NE(frame, nullptr);
        ASSERT_EQ(frame->image.size(), cv::Size(640, 480));
        EXPECT_FALSE(frame->bottomUp);
        // The picture, to the bit, below the time stamp.
        const int stamp = testcam::StampBlock(640);
        const cv::Rect below(0, stamp, 640, 480 - stamp);
        EXPECT_EQ(cv::norm(frame->image(below), Picture({640, 480})(below), cv::NORM_INF), 0);
    }
    EXPECT_EQ(Log().front().rfind("open /dev/video2 ", 0), 0u);
    ExpectReleased();
}

struct FormatCase {
    const char* format;
    cv::Size size;
    double tolerance;  // mean difference per channel from the picture
};
void PrintTo(const FormatCase& c, std::ostream* os) { *os << c.format << " " << c.size; }

class CameraFormatTest : public CameraTest, public ::testing::WithParamInterface<FormatCase> {};

TEST_P(CameraFormatTest, DeliversThePictureInOrderWithItsCaptureTime)
{
    const FormatCase& c = GetParam();
    Set("TESTCAM_FORMAT", c.format);
    Set("TESTCAM_SIZE", std::to_string(c.size.width) + "x" + std::to_string(c.size.height));
    Plug();
    {
        auto camera = captures.OpenCamera();
        ASSERT_NE(camera, nullptr);
        unsigned previous = 0;
        for (int i = 0; i < 5; ++i) {
            viewer::Frame* frame = camera->Query();
            ASSERT_NE(frame, nullptr) << "frame " << i;
            ASSERT_EQ(frame->image.size(), c.size);
            const std::uint64_t stamp = testcam::ReadStamp(frame->image);
            const auto age = testcam::StampAge(stamp, Clock::now());
            // A frame of now, not a picture of long ago (generous: a loaded machine is slow to
            // start a camera).
            EXPECT_LT(age, std::chrono::seconds(5)) << "frame " << i;
            if (i > 0)
                EXPECT_GT(testcam::StampSequence(stamp), previous);
            previous = testcam::StampSequence(stamp);
            const int block = testcam::StampBlock(c.size.width);
            const cv::Rect below(0, 2 * block, c.size.width, c.size.height - 2 * block);
            cv::Mat diff;
            cv::absdiff(frame->image(below), Picture(c.size)(below), diff);
            const cv::Scalar mean = cv::mean(diff);
            EXPECT_LE(std::max({mean[0], mean[1], mean[2]}), c.tolerance) << "frame " << i;
        }
    }
    ExpectReleased();
}

const FormatCase kFormats[] = {
    {"YUYV", {640, 480}, 4},  {"YUYV", {1280, 720}, 4}, {"MJPG", {640, 480}, 4},
    {"MJPG", {1280, 720}, 4}, {"BGR3", {640, 480}, 0},  {"BGR3", {320, 240}, 0},
};
INSTANTIATE_TEST_SUITE_P(Formats, CameraFormatTest, ::testing::ValuesIn(kFormats),
                         [](const ::testing::TestParamInfo<FormatCase>& info) {
                             return std::string(info.param.format) + "_" + std::to_string(info.param.size.width) +
                                    "x" + std::to_string(info.param.size.height);
                         });

// A run busy masking for many camera frames gets, when it asks again, the newest frame the camera
// has sent, not the oldest one waiting in the driver's buffers.
class CameraNewestFrameTest : public CameraTest, public ::testing::WithParamInterface<const char*> {};

TEST_P(CameraNewestFrameTest, AfterARunWasBusyItGetsTheNewestFrame)
{
    Set("TESTCAM_FORMAT", GetParam());
    Set("TESTCAM_FPS", "30");
    Plug();
    {
        auto camera = captures.OpenCamera();
        ASSERT_NE(camera, nullptr);
        viewer::Frame* frame = camera->Query();
        ASSERT_NE(frame, nullptr);
        const unsigned before = testcam::StampSequence(testcam::ReadStamp(frame->image));
        // Busy for 18 frames of the camera, many more than OpenCV's four buffers hold.
        std::this_thread::sleep_for(std::chrono::milliseconds(600));
        frame = camera->Query();
        ASSERT_NE(frame, nullptr);
        const unsigned after = testcam::StampSequence(testcam::ReadStamp(frame->image));
        // The newest is some 18 frames on (fewer where a loaded machine is slow to keep up); the
        // oldest waiting would be the very next one.
        EXPECT_GE(after, before + 3) << "frame " << after << " after frame " << before;
        // And frames go on coming, newer each time.
        frame = camera->Query();
        ASSERT_NE(frame, nullptr);
        EXPECT_GT(testcam::StampSequence(testcam::ReadStamp(frame->image)), after);
    }
    ExpectReleased();
}

INSTANTIATE_TEST_SUITE_P(Formats, CameraNewestFrameTest, ::testing::Values("YUYV", "MJPG"));

TEST_F(CameraTest, NoCameraWithoutADevice)
{
    unsetenv("TESTCAM_SOURCE");
    Plug();
    EXPECT_EQ(captures.OpenCamera(), nullptr);
}

TEST_F(CameraTest, ABusyCameraIsNotOpenedAndNothingIsLeftOpen)
{
    Set("TESTCAM_BUSY", "1");
    Plug();
    EXPECT_EQ(captures.OpenCamera(), nullptr);
    ExpectReleased();
}

TEST_F(CameraTest, ACameraSlowToSendItsFirstFrameIsStillPlayed)
{
    Set("TESTCAM_WARMUP_MS", "2500");
    Plug();
    auto camera = captures.OpenCamera();
    ASSERT_NE(camera, nullptr);
    EXPECT_NE(camera->Query(), nullptr);
    EXPECT_NE(camera->Query(), nullptr);
}

// A whole run on the camera, with recorders for the window side and the video windows.
class CameraRunTest : public CameraTest {
protected:
    void SetUp() override
    {
        CameraTest::SetUp();
        host.cameraSelected = true;
    }

    void Run() { viewer::RunMasking(stop, {host, windows, captures}); }

    EventLog log;
    FakeHost host{log};
    FakeWindows windows{log};
    bool stop = false;
};

TEST_F(CameraRunTest, ShowsTheCamerasFramesMaskedAndReleasesTheCameraOnStop)
{
    Set("TESTCAM_FORMAT", "BGR3");
    Plug();
    // "Parar vídeo", in the message pass of the sixth frame.
    host.onMessages = [&](int) { stop = windows.ShownIn(viewer::kInputWindow).size() == 6; };
    Run();
    const auto entrada = windows.ShownIn(viewer::kInputWindow), salida = windows.ShownIn(viewer::kOutputWindow);
    ASSERT_EQ(entrada.size(), 6u);
    ASSERT_EQ(salida.size(), 6u);
    faces::EyeBarMasker masker;
    ASSERT_TRUE(masker.Load(faces::kClassifierPath));
    unsigned previous = 0;
    for (size_t i = 0; i < salida.size(); ++i) {
        // Each a new frame of the camera, and Salida is that frame with the bars over the eyes.
        const unsigned sequence = testcam::StampSequence(testcam::ReadStamp(entrada[i].image));
        if (i > 0)
            EXPECT_GT(sequence, previous) << "frame " << i;
        previous = sequence;
        cv::Mat masked = entrada[i].image.clone();
        masker.Mask(masked);
        EXPECT_TRUE(SameImage(salida[i].image, masked)) << "frame " << i;
        EXPECT_FALSE(SameImage(salida[i].image, entrada[i].image)) << "frame " << i << " has no bars";
    }
    EXPECT_TRUE(host.messages.empty());
    ExpectReleased();

    // The camera can be opened again at once.
    windows.shown.clear();
    host.onMessages = [&](int) { stop = windows.ShownIn(viewer::kInputWindow).size() == 3; };
    Run();
    EXPECT_EQ(windows.ShownIn(viewer::kOutputWindow).size(), 3u);
    ExpectReleased();
}

TEST_F(CameraRunTest, AKeyEndsACameraRunAndReleasesTheCamera)
{
    Plug();
    windows.keyAtWait = 4;
    Run();
    EXPECT_EQ(windows.ShownIn(viewer::kOutputWindow).size(), 3u);
    ExpectReleased();
}

TEST_F(CameraRunTest, ACameraThatStopsSendingEndsTheRunAfterAboutASecond)
{
    Set("TESTCAM_STALL_AFTER", "8");
    Plug();
    Run();
    // One wait in vain, of a second, ended the run: a pause, not a hang.
    EXPECT_EQ(Count("no frame"), 1);
    EXPECT_GE(Count("wait "), 1);
    ExpectOneSecondWaits();
    // The run shows what it has time for, in the camera's order (OpenCV skips the first of the 8:
    // at most 7). Which is last depends on the run's pace: a frame taken while the run was busy
    // goes back to the camera as the wait for the next one starts, and no next one comes.
    const auto shown = windows.ShownIn(viewer::kOutputWindow);
    ASSERT_GE(shown.size(), 1u);
    EXPECT_LE(shown.size(), 7u);
    unsigned previous = 0;
    for (const Shown& s : shown) {
        const unsigned sequence = testcam::StampSequence(testcam::ReadStamp(s.image));
        EXPECT_GT(sequence, previous);
        EXPECT_LE(sequence, 7u);
        previous = sequence;
    }
    EXPECT_TRUE(host.messages.empty());
    ExpectReleased();
}

TEST_F(CameraRunTest, AnUnpluggedCameraEndsTheRunAndIsThenNotFound)
{
    Set("TESTCAM_UNPLUG_AFTER", "8");
    Plug();
    Run();
    // Frames captured but not yet taken when the camera went are lost with it.
    const size_t shown = windows.ShownIn(viewer::kOutputWindow).size();
    EXPECT_GE(shown, 1u);
    EXPECT_LE(shown, 7u);
    EXPECT_TRUE(host.messages.empty());
    ExpectReleased(/*unplugged=*/true);
    const auto lines = Log();
    EXPECT_NE(std::find(lines.begin(), lines.end(), "unplugged after 8 frames"), lines.end());

    windows.shown.clear();
    Run();
    EXPECT_EQ(host.messages, (std::vector<std::string>{viewer::texts::kNoCamera}));
    EXPECT_TRUE(windows.shown.empty());
}

// While the camera starts, the window is answered; a stop ("Parar vídeo", or closing the window)
// then ends the start-up without a message box, within the wait for a frame in progress, and the
// camera is released. The camera is held while the run waits for its first frame, until the run
// has seen the stop.
struct SlowStartCase {
    const char* name;
    const char* stallAfter;  // "0": the wait in progress ends without a frame
};
void PrintTo(const SlowStartCase& c, std::ostream* os) { *os << c.name; }
class CameraStartTest : public CameraRunTest, public ::testing::WithParamInterface<SlowStartCase> {};

TEST_P(CameraStartTest, AStopWhileTheCameraStartsEndsItQuietly)
{
    if (*GetParam().stallAfter)
        Set("TESTCAM_STALL_AFTER", GetParam().stallAfter);
    const std::filesystem::path hold = dir / "hold";
    std::ofstream(hold).close();
    Set("TESTCAM_HOLD", hold.string());
    Plug();
    long waitsAtStop = -1;
    host.onMessages = [&](int) {
        if (!stop && Count("wait ") > 0) {
            stop = true;  // the run waits for the camera's first frame
            waitsAtStop = Count("wait ");
        } else if (stop && std::filesystem::exists(hold)) {
            std::filesystem::remove(hold);  // a pass after the stop: the wait in progress may end
        }
    };
    Run();
    ASSERT_TRUE(stop) << "no message was handled while the run waited for the camera";
    EXPECT_FALSE(std::filesystem::exists(hold)) << "no message was handled after the stop";
    // The grab in progress was the last: from a camera that sends nothing, its one wait, not the
    // three a first frame gets; from one that sends, nothing shown. (OpenCV's first grab reads a
    // frame and throws it away: a wait more, within the same grab.)
    if (*GetParam().stallAfter)
        EXPECT_EQ(Count("wait "), waitsAtStop);
    EXPECT_LE(Count("no frame"), 1);
    ExpectOneSecondWaits();
    EXPECT_TRUE(host.messages.empty());
    EXPECT_TRUE(windows.shown.empty());
    ExpectReleased();
}

const SlowStartCase kSlowStarts[] = {
    {"SendsNothing", "0"},
    {"SendsItsFirstFrameAfterTheStop", ""},
};
INSTANTIATE_TEST_SUITE_P(Cameras, CameraStartTest, ::testing::ValuesIn(kSlowStarts),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(CameraRunTest, ACameraSlowToStartIsPlayedWithTheWindowAnsweredMeanwhile)
{
    Set("TESTCAM_WARMUP_MS", "2500");
    Plug();
    int passesBeforeAFrame = 0;
    host.onMessages = [&](int) {
        passesBeforeAFrame += windows.shown.empty();
        stop = windows.ShownIn(viewer::kInputWindow).size() == 3;
    };
    Run();
    // Many passes over the 2.5 s: at every one of them a click, a repaint or a close is handled.
    EXPECT_GE(passesBeforeAFrame, 10);
    EXPECT_EQ(windows.ShownIn(viewer::kOutputWindow).size(), 3u);
    EXPECT_TRUE(host.messages.empty());
    ExpectReleased();
}

// A camera that cannot be played says so once, opens no window and is left as it was: one another
// program holds, and one that sends nothing (reported after its three waits).
struct NoCameraCase {
    const char* name;
    const char* variable;
    const char* value;
};
class CameraRunRefusedTest : public CameraRunTest, public ::testing::WithParamInterface<NoCameraCase> {};

TEST_P(CameraRunRefusedTest, SaysNoCameraOpensNoWindowAndReleasesIt)
{
    Set(GetParam().variable, GetParam().value);
    Plug();
    Run();
    EXPECT_EQ(host.messages, (std::vector<std::string>{viewer::texts::kNoCamera}));
    EXPECT_TRUE(windows.shown.empty());
    ExpectReleased();
}

INSTANTIATE_TEST_SUITE_P(Cameras, CameraRunRefusedTest,
                         ::testing::Values(NoCameraCase{"Busy", "TESTCAM_BUSY", "1"},
                                           NoCameraCase{"SendsNothing", "TESTCAM_STALL_AFTER", "0"}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
