// The export on FFmpeg's and OpenCV's real libraries: frames read as the viewer reads them, masked
// by the viewer's masker, and a copy that keeps the input's streams, timing, size and turn.
#include "BoundedQueue.h"
#include "Export.h"
#include "ExportSupport.h"
#include "Progress.h"
#include "TestSupport.h"
#include "VideoReader.h"

#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>

#include <thread>

using namespace export_testing;
using testing_support::Masked;
using testing_support::SameImage;
using testing_support::TempDir;

namespace {

const InputCase kInputs[] = {
    {"MjpgAvi", Kind::MjpgAvi, ".avi", 12},
    {"H264Mp4WithAac", Kind::H264Mp4WithAac, ".mp4", 12},
    {"H264MovWithAac", Kind::H264MovWithAac, ".mov", 12},
    {"H264MkvWithOpusAndSubtitles", Kind::H264MkvWithOpusAndSubtitles, ".mkv", 20},
    {"RotatedPhoneMp4", Kind::RotatedPhoneMp4, ".mp4", 12},
    {"FullHdMp4", Kind::FullHdMp4, ".mp4", 3},
};

cv::Mat Upright(const cv::Mat& stored, int rotation)
{
    cv::Mat upright = stored;
    if (rotation == 90)
        cv::rotate(stored, upright, cv::ROTATE_90_CLOCKWISE);
    else if (rotation == 180)
        cv::rotate(stored, upright, cv::ROTATE_180);
    else if (rotation == 270)
        cv::rotate(stored, upright, cv::ROTATE_90_COUNTERCLOCKWISE);
    return upright;
}

exporter::ExportOptions Options(bool lossless = false)
{
    exporter::ExportOptions options;
    options.lossless = lossless;
    options.classifierPath = masking::kClassifierPath;
    return options;
}

const std::atomic<bool> kNoCancel{false};

class ExportOf : public ::testing::TestWithParam<InputCase> {
protected:
    void SetUp() override
    {
        input = MakeInput(dir.path(), GetParam());
        ASSERT_TRUE(fs::exists(input)) << input;
        viewer = ViewerFrames(input);
        ASSERT_EQ(static_cast<int>(viewer.size()), GetParam().frames) << input;
    }

    TempDir dir;
    fs::path input;
    std::vector<cv::Mat> viewer;  // the input's frames as the viewer plays them
};

TEST_P(ExportOf, ReadsEveryFrameAsTheViewerPlaysIt)
{
    exporter::VideoReader reader(input.string());
    std::vector<cv::Mat> frames;
    exporter::Item item;
    while (reader.Next(item)) {
        if (item.IsFrame())
            frames.push_back(Upright(item.image, reader.Rotation()));
    }
    ASSERT_EQ(frames.size(), viewer.size());
    for (size_t i = 0; i < frames.size(); ++i)
        EXPECT_TRUE(SameImage(frames[i], viewer[i])) << "frame " << i;
}

// Every pixel of a lossless copy is the viewer's masked frame.
TEST_P(ExportOf, LosslessCopyIsExactlyWhatSalidaShows)
{
    const fs::path copy = dir / "copy.mkv";
    const exporter::ExportResult result = exporter::ExportVideo(input.string(), copy.string(), Options(true), kNoCancel);
    EXPECT_EQ(result.frames, GetParam().frames);
    const std::vector<cv::Mat> copied = ViewerFrames(copy);
    ASSERT_EQ(copied.size(), viewer.size());
    int barred = 0;
    for (size_t i = 0; i < copied.size(); ++i) {
        const cv::Mat expected = Masked(viewer[i]);
        EXPECT_TRUE(SameImage(copied[i], expected)) << "frame " << i;
        barred += !SameImage(expected, viewer[i]);
    }
    // Faces were found (upright, for the turned input) in every frame.
    EXPECT_EQ(barred, GetParam().frames);
}

// The everyday copy: the same container, codec quality that leaves the picture as it was outside
// the bars, the bars black, and everything else of the input kept.
TEST_P(ExportOf, CopyKeepsStreamsTimingSizeAndTurn)
{
    const fs::path copy = exporter::DefaultOutputName(input.string());
    EXPECT_EQ(copy.parent_path(), input.parent_path());
    EXPECT_EQ(copy.extension(), input.extension());
    exporter::ExportVideo(input.string(), copy.string(), Options(), kNoCancel);

    const std::vector<StreamInfo> before = Probe(input), after = Probe(copy);
    ASSERT_EQ(after.size(), before.size());
    for (size_t s = 0; s < before.size(); ++s) {
        SCOPED_TRACE(before[s].type + " stream " + std::to_string(s));
        EXPECT_EQ(after[s].type, before[s].type);
        EXPECT_EQ(after[s].codec, before[s].codec);
        ASSERT_EQ(after[s].times.size(), before[s].times.size());
        for (size_t p = 0; p < before[s].times.size(); ++p)
            EXPECT_NEAR(after[s].times[p], before[s].times[p], 1e-3) << "packet " << p;
        if (before[s].type == "video") {
            EXPECT_EQ(after[s].width, before[s].width);
            EXPECT_EQ(after[s].height, before[s].height);
            EXPECT_DOUBLE_EQ(after[s].frameRate, before[s].frameRate);
            EXPECT_EQ(after[s].rotation, before[s].rotation);
        } else {
            EXPECT_TRUE(after[s].packets == before[s].packets) << "packets changed";
        }
    }

    const std::vector<cv::Mat> copied = ViewerFrames(copy);
    ASSERT_EQ(copied.size(), viewer.size());
    for (size_t i = 0; i < copied.size(); ++i) {
        SCOPED_TRACE("frame " + std::to_string(i));
        const cv::Mat expected = Masked(viewer[i]);
        cv::Mat bars;
        cv::compare(expected, viewer[i], bars, cv::CMP_NE);
        cv::cvtColor(bars, bars, cv::COLOR_BGR2GRAY);
        ASSERT_GT(cv::countNonZero(bars), 0) << "no face found";
        // Inside the bars (away from their edges, which chroma subsampling blurs): black.
        cv::Mat inside;
        cv::erode(bars, inside, cv::Mat(), {-1, -1}, 3);
        double darkest = 0, brightest = 0;
        cv::Mat gray;
        cv::cvtColor(copied[i], gray, cv::COLOR_BGR2GRAY);
        cv::minMaxLoc(gray, &darkest, &brightest, nullptr, nullptr, inside);
        EXPECT_LE(brightest, 12) << "a bar is not black";
        // Elsewhere the picture is as it was. Going from the input's YUV to BGR and back (half-size
        // colour in both) alone brings this picture to about 40 dB; the coding adds little.
        EXPECT_GT(cv::PSNR(copied[i], expected), 37);
    }
}

INSTANTIATE_TEST_SUITE_P(Inputs, ExportOf, ::testing::ValuesIn(kInputs),
                         [](const auto& info) { return std::string(info.param.name); });

// A phone's portrait video (stored sideways, tagged to be turned) plays upright in the viewer as it
// does in players, whatever OpenCV's own turning does.
TEST(ViewerOrientation, APhoneVideoPlaysUpright)
{
    TempDir dir;
    const InputCase phone{"Phone", Kind::RotatedPhoneMp4, ".mp4", 4};
    const std::vector<cv::Mat> frames = ViewerFrames(MakeInput(dir.path(), phone));
    const std::vector<cv::Mat> upright = FaceFrames(4, {240, 320});
    ASSERT_EQ(frames.size(), upright.size());
    for (size_t i = 0; i < frames.size(); ++i) {
        ASSERT_EQ(frames[i].size(), upright[i].size());
        EXPECT_GT(cv::PSNR(frames[i], upright[i]), 30) << "frame " << i << " is not upright";
    }
}

TEST(ExportNames, CopyGoesBesideTheInputOrIntoTheFolderGiven)
{
    EXPECT_EQ(exporter::DefaultOutputName("/v/toma 1.mp4"), "/v/toma 1-enmascarado.mp4");
    EXPECT_EQ(exporter::DefaultOutputName("clip.mkv"), "clip-enmascarado.mkv");
    EXPECT_EQ(exporter::DefaultOutputName("/v/a.avi", "/out"), "/out/a-enmascarado.avi");
    EXPECT_EQ(exporter::DefaultOutputName("/v/sin-extension"), "/v/sin-extension-enmascarado");
}

TEST(ExportQueue, ClosingWakesBothSidesAndKeepsWhatWasQueued)
{
    exporter::BoundedQueue<int> queue(1);
    ASSERT_TRUE(queue.Push(1));
    bool pushed = true;
    std::thread producer([&] { pushed = queue.Push(2); });  // full: waits
    queue.Close();
    producer.join();
    EXPECT_FALSE(pushed);
    EXPECT_EQ(queue.Pop(), std::optional<int>(1));
    EXPECT_EQ(queue.Pop(), std::nullopt);
    EXPECT_TRUE(queue.Closed());
}

TEST(ExportQueue, APopThatTimesOutIsNotAnEnd)
{
    exporter::BoundedQueue<int> queue(2);
    EXPECT_EQ(queue.Pop(std::chrono::milliseconds(1)), std::nullopt);
    EXPECT_FALSE(queue.Closed());
}

struct BarCase {
    const char* name;
    std::string file;
    int64_t done, expected;
    double seconds;
    std::vector<std::string> shows;
};
void PrintTo(const BarCase& c, std::ostream* os) { *os << c.name; }
class ProgressBar : public ::testing::TestWithParam<BarCase> {};

TEST_P(ProgressBar, ShowsCountsSpeedAndTimeLeftWithinTheLine)
{
    const BarCase& c = GetParam();
    const std::string line = exporter::Progress::BarLine(c.file, c.done, c.expected, c.seconds, 80);
    for (const std::string& part : c.shows)
        EXPECT_NE(line.find(part), std::string::npos) << line << " lacks " << part;
    // Columns, not bytes: accents take one.
    const auto columns = std::count_if(line.begin(), line.end(), [](char ch) { return (ch & 0xC0) != 0x80; });
    EXPECT_LE(columns, 80) << line;
}

const BarCase kBars[] = {
    {"Start", "vídeo.mp4", 0, 300, 0, {"vídeo.mp4", "0/300 fotogramas", "[....", "quedan ?"}},
    {"Halfway", "clip.mkv", 150, 300, 15, {"150/300 fotogramas", " 10.0 fps", "quedan 0:15", "[#####"}},
    {"Done", "clip.mkv", 300, 300, 30, {"300/300", "quedan 0:00", "#]"}},
    {"LongTime", "clip.mkv", 10, 100000, 10, {"quedan 27:46:30"}},
    {"UnknownLength", "flujo.ts", 42, 0, 2, {"42 fotogramas", " 21.0 fps"}},
    {"MoreThanDeclared", "clip.avi", 12, 10, 1, {"12/12"}},
    {"LongName", std::string(120, 'a') + ".mp4", 1, 2, 1, {"aaaa…", "1/2"}},
};
INSTANTIATE_TEST_SUITE_P(Lines, ProgressBar, ::testing::ValuesIn(kBars),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
