// What a copy hides of the faces a person sees: on real clips whose eyes were marked by hand, and
// on faces made from a photograph turned, tilted, small, or moving fast behind a passing cover.
#include "Export.h"
#include "ExportSupport.h"
#include "FaceModel.h"
#include "FrameMasker.h"
#include "SampleVideo.h"
#include "TestSupport.h"

#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>
#include <opencv2/videoio.hpp>

#include <algorithm>
#include <numeric>
#include <fstream>
#include <map>

namespace sample {
void PrintTo(const NoFaceClip& c, std::ostream* os) { *os << c.name; }
}  // namespace sample

using namespace export_testing;
using testing_support::TempDir;

namespace {

const std::atomic<bool> kNoCancel{false};

// The astronaut's eyes in astronaut.png.
const cv::Point2f kRightEye = sample::kAstronautRightEye, kLeftEye = sample::kAstronautLeftEye;

using Eyes = sample::EyeMark;
using sample::ReadEyeMarks;

bool Hidden(const cv::Mat& frame, const Eyes& eyes) { return sample::EyesHidden(frame, eyes); }

// Lossless: black stays exactly black.
exporter::ExportOptions Options(exporter::Finders finders, faces::Cover cover, int hold = -1)
{
    return export_testing::CopyOptions(finders, cover, hold, true);
}

std::vector<cv::Mat> Copy(const fs::path& input, const fs::path& copy, const exporter::ExportOptions& options)
{
    exporter::ExportVideo(input.string(), copy.string(), options, kNoCancel);
    return ViewerFrames(copy);
}

// How many of `marks` a copy hides.
int HiddenOf(const std::vector<cv::Mat>& frames, const std::vector<Eyes>& marks)
{
    int hidden = 0;
    for (const Eyes& eyes : marks) {
        EXPECT_LT(static_cast<size_t>(eyes.frame), frames.size());
        if (static_cast<size_t>(eyes.frame) < frames.size() && Hidden(frames[eyes.frame], eyes))
            ++hidden;
    }
    return hidden;
}

struct Clip {
    const char* name;
    const char* file;
};
void PrintTo(const Clip& c, std::ostream* os) { *os << c.name; }

const Clip kClips[] = {
    {"PeopleWalkingTowardTheCamera", "face-demographics-walking.mp4"},
    {"PeopleWhoStopAndTurn", "face-demographics-walking-and-pause.mp4"},
    {"ASignerWithHandsBeforeTheChest", "asl-help.mkv"},
    {"ASignerWithAHandAtTheChin", "asl-thanks.mkv"},
};

class RealClip : public ::testing::TestWithParam<Clip> {
protected:
    void SetUp() override
    {
        input = fs::path(VELMORA_TEST_DATA_DIR) / "clips" / GetParam().file;
        marks = ReadEyeMarks(input.string() + ".ojos.csv");
        ASSERT_GE(marks.size(), 10u);
        // The marks are of faces whose eyes show in the input.
        const std::vector<cv::Mat> frames = ViewerFrames(input);
        for (const Eyes& eyes : marks) {
            ASSERT_LT(static_cast<size_t>(eyes.frame), frames.size());
            ASSERT_FALSE(Hidden(frames[eyes.frame], eyes)) << "frame " << eyes.frame;
        }
    }

    TempDir dir;
    fs::path input;
    std::vector<Eyes> marks;
};

TEST_P(RealClip, TheDefaultCopyHidesEveryFaceAndSoDoesTheWholeFaceCover)
{
    using Finders = exporter::Finders;
    const int marked = static_cast<int>(marks.size());
    const int byDefault = HiddenOf(Copy(input, dir / "ojos.mkv", Options(Finders::Model, faces::Cover::Eyes)), marks);
    EXPECT_EQ(byDefault, marked);
    const int whole = HiddenOf(Copy(input, dir / "cara.mkv", Options(Finders::Model, faces::Cover::Face)), marks);
    EXPECT_EQ(whole, marked);
    // The quick look: nine faces in ten at least. "Salida"'s bars beside the model's: every face,
    // the first ones too, which the model's first look at the clip starts (it looks at one frame
    // in three there; see FaceModel::SetLooksEvery).
    const int fast = HiddenOf(Copy(input, dir / "rapido.mkv", Options(Finders::QuickModel, faces::Cover::Eyes)), marks);
    EXPECT_GE(fast * 10, marked * 9) << fast << " of " << marked;
    const int likeSalida =
        HiddenOf(Copy(input, dir / "salida.mkv", Options(Finders::CascadeAndModel, faces::Cover::Eyes)), marks);
    EXPECT_EQ(likeSalida, marked);
    // What the stock cascade alone hides, the reason for the model, is velmora-bench's to measure.
}
INSTANTIATE_TEST_SUITE_P(Clips, RealClip, ::testing::ValuesIn(kClips),
                         [](const auto& info) { return std::string(info.param.name); });

// With "Salida"'s bars the model looks at one frame in three, and the faces it found are carried
// over the frames between: every face it finds when it looks at each frame must be hidden all the
// same, and in the default copy too. On the clips of people walking and turning, whose faces move
// most between two looks (a signer's clip has a printed face on a shirt, which the copy need not
// hide).
class MovingClip : public RealClip {};

TEST_P(MovingClip, EveryFaceTheModelFindsInAnyFrameIsHidden)
{
    faces::FaceModel model;
    ASSERT_TRUE(model.Load(faces::FindFaceModel()));
    const std::vector<cv::Mat> frames = ViewerFrames(input);
    std::vector<Eyes> found;
    for (size_t f = 0; f < frames.size(); ++f) {
        for (const faces::ModelFace& face : model.Detect(frames[f])) {
            if (face.score >= faces::FaceModel::kStartScore)
                found.push_back({static_cast<int>(f), face.rightEye, face.leftEye});
        }
    }
    ASSERT_GE(found.size(), frames.size());  // people are in view in every frame
    for (const exporter::Finders finders : {exporter::Finders::CascadeAndModel, exporter::Finders::Model}) {
        SCOPED_TRACE(finders == exporter::Finders::Model ? "by default" : "with Salida's bars");
        const std::vector<cv::Mat> copied =
            Copy(input, dir / (finders == exporter::Finders::Model ? "modelo.mkv" : "salida.mkv"), Options(finders, faces::Cover::Eyes));
        ASSERT_EQ(copied.size(), frames.size());
        for (const Eyes& eyes : found)
            EXPECT_TRUE(Hidden(copied[eyes.frame], eyes)) << "frame " << eyes.frame << ": the eyes at " << eyes.right << " show";
    }
}
INSTANTIATE_TEST_SUITE_P(Clips, MovingClip, ::testing::ValuesIn(std::vector<Clip>(kClips, kClips + 2)),
                         [](const auto& info) { return std::string(info.param.name); });

// A phone swung across the scene now and then (up to 30 to 40 px a frame, its picture smeared 9
// to 21 px along the swing), made from the marked clips: the faces smeared past finding are kept
// hidden where the camera's motion takes them.
struct ShakyCase {
    const char* name;
    const char* file;
    double scale;  // of the copy the phone makes, over the clip
    double swing;  // px a frame at the fastest
    int leastShare;  // of the marked faces hidden, in per cent
};
void PrintTo(const ShakyCase& c, std::ostream* os) { *os << c.name; }
class ShakyClip : public ::testing::TestWithParam<ShakyCase> {};

TEST_P(ShakyClip, KeepsTheFacesHiddenThroughTheSwings)
{
    const ShakyCase& c = GetParam();
    TempDir dir;
    const fs::path clip = fs::path(VELMORA_TEST_DATA_DIR) / "clips" / c.file, shaky = dir / "movida.mkv";
    sample::Shake shake;
    shake.scale = c.scale;
    shake.swing = c.swing;
    std::vector<Eyes> marks;
    ASSERT_TRUE(sample::WriteShakyClip(clip.string(), ReadEyeMarks(clip.string() + ".ojos.csv"), shaky.string(), shake, marks));
    ASSERT_GE(marks.size(), 10u);
    const std::vector<cv::Mat> copied = Copy(shaky, dir / "copia.mkv", Options(exporter::Finders::Model, faces::Cover::Eyes));
    std::map<int, bool> bareAt;  // by marked frame: whether a face is bare there
    int hidden = 0;
    for (const Eyes& eyes : marks) {
        ASSERT_LT(static_cast<size_t>(eyes.frame), copied.size());
        const bool ok = Hidden(copied[eyes.frame], eyes);
        hidden += ok;
        bareAt[eyes.frame] |= !ok;
    }
    EXPECT_GE(hidden * 100, c.leastShare * static_cast<int>(marks.size())) << hidden << " of " << marks.size();
    // Never a face bare in two marked frames running (three or four frames apart).
    bool before = false;
    for (const auto& [frame, bare] : bareAt) {
        EXPECT_FALSE(bare && before) << "frame " << frame << " and the marked frame before it show a face";
        before = bare;
    }
}
const ShakyCase kShakyCases[] = {
    {"PeopleWalkingSwungFast", "face-demographics-walking.mp4", 1, 40, 100},
    {"ASignerFilmedSmallWithAPhone", "asl-help.mkv", 0.55, 30, 100},
    {"TwoMenIn720p", "two-people-1080p.mp4", 2 / 3.0, 35, 95},
};
INSTANTIATE_TEST_SUITE_P(Clips, ShakyClip, ::testing::ValuesIn(kShakyCases),
                         [](const auto& info) { return std::string(info.param.name); });

// The marked clips in another light: a camera's flash and a strobe inside one shot (frames washed
// out, brighter by half and lifted by 90 levels, the faces pale, in runs of one to three frames),
// and night (a quarter of the light, with a sensor's noise). Every marked face stays hidden: held
// through a flash as through any frame that hides it, never dropped as at a cut, and found in
// the dark with its bar on its eyes.
using Spans = std::vector<std::pair<int, int>>;  // frames from, to (inclusive)
struct LightCase {
    const char* name;
    const char* file;
    Spans flashes;  // none: night, every frame
    int leastShare = 100;  // of the marked faces hidden, in per cent
    int lightOutAt = 0;  // at night: the frame from which the light goes out, over goesOutOver frames
    double light = 0.27;  // at night: what is left of the light
    double grain = 6;     // and the sensor's noise (its deviation, in levels)
    int goesOutOver = 4;  // frames the light takes to go out
    double rate = 30;     // frames a second of the clip so changed
};
void PrintTo(const LightCase& c, std::ostream* os) { *os << c.name; }
class InAnotherLight : public ::testing::TestWithParam<LightCase> {};

TEST_P(InAnotherLight, KeepsEveryFaceHidden)
{
    const LightCase& c = GetParam();
    TempDir dir;
    const fs::path clip = fs::path(VELMORA_TEST_DATA_DIR) / "clips" / c.file, changed = dir / "luz.mkv";
    const std::vector<Eyes> marks = ReadEyeMarks(clip.string() + ".ojos.csv");
    std::vector<cv::Mat> frames = ViewerFrames(clip);
    ASSERT_FALSE(frames.empty());
    if (c.flashes.empty()) {
        cv::RNG noise(7);
        for (int f = c.lightOutAt; f < static_cast<int>(frames.size()); ++f) {
            cv::Mat& frame = frames[f];
            cv::Mat grain(frame.size(), CV_16SC3);
            noise.fill(grain, cv::RNG::NORMAL, 0, c.grain);
            cv::Mat dark;
            const double going = c.lightOutAt == 0 ? 1 : std::min(1.0, (f - c.lightOutAt + 1) / static_cast<double>(c.goesOutOver));
            frame.convertTo(dark, CV_16SC3, 1 - (1 - c.light) * going);
            cv::add(dark, grain, dark);
            dark.convertTo(frame, CV_8UC3);
        }
    }
    int flashedMarks = 0;
    for (const auto& [from, to] : c.flashes) {
        for (int f = from; f <= to && f < static_cast<int>(frames.size()); ++f)
            frames[f].convertTo(frames[f], -1, 1.5, 90);
        flashedMarks += static_cast<int>(
            std::count_if(marks.begin(), marks.end(), [&](const Eyes& e) { return e.frame >= from && e.frame <= to; }));
    }
    ASSERT_TRUE(c.flashes.empty() || flashedMarks >= 1) << "the flashes must fall on marked frames";
    {
        cv::VideoWriter writer(changed.string(), cv::CAP_FFMPEG, cv::VideoWriter::fourcc('F', 'F', 'V', '1'), c.rate,
                               frames.front().size());
        ASSERT_TRUE(writer.isOpened());
        for (const cv::Mat& frame : frames)
            writer.write(frame);
    }
    const std::vector<cv::Mat> copied = Copy(changed, dir / "copia.mkv", Options(exporter::Finders::Model, faces::Cover::Eyes));
    ASSERT_EQ(copied.size(), frames.size());
    int hidden = 0;
    for (const Eyes& eyes : marks) {
        const bool ok = Hidden(copied[eyes.frame], eyes);
        hidden += ok;
        if (c.leastShare == 100)
            EXPECT_TRUE(ok) << "frame " << eyes.frame;
    }
    EXPECT_GE(hidden * 100, c.leastShare * static_cast<int>(marks.size())) << hidden << " of " << marks.size();
}
const LightCase kLights[] = {
    {"ASignerAndAFlash", "asl-help.mkv", {{20, 22}}},
    {"ASignerUnderAStrobe", "asl-help.mkv", {{8, 8}, {12, 13}, {16, 16}, {24, 26}, {32, 32}, {36, 37}}},
    {"PeopleWalkingUnderAStrobe", "face-demographics-walking.mp4", {{9, 9}, {12, 13}, {18, 20}, {27, 27}}},
    {"ASignerAtNight", "asl-help.mkv", {}},
    {"ASignerWithAHandAtTheChinAtNight", "asl-thanks.mkv", {}},
    // Faces 15 to 25 px wide in a 480x270 picture, its noise four times theirs once brightened:
    // found, but no second look could confirm them there (7 of 24 hidden before).
    {"PeopleWalkingAtNight", "face-demographics-walking.mp4", {}},
    // Faces found in the light go on being found in the dark that follows, which starts no face
    // of its own for a while (see FrameMasker::kNightAfter); two frames of light before the dark
    // are no light that showed the faces.
    {"PeopleWalkingWhenTheLightGoesOut", "face-demographics-walking.mp4", {}, 100, 6},
    {"PeopleWalkingWhenTheLightGoesAtOnce", "face-demographics-walking.mp4", {}, 95, 2},
    // The light fading over two and a half seconds, at the clip's own rate: the faces found in the
    // light are found less and less surely as it goes, some looks under the score that starts a
    // face, and the other detector no longer finds them; the dark starts nothing of its own yet
    // (see FrameMasker::kNightAfter). Followed through those looks, found again with the second
    // look agreeing, they are the faces confirmed before (see FaceModel::Confirm; 35 of 42 hidden
    // before).
    {"PeopleWhoStopAndTurnAsTheLightFades", "face-demographics-walking-and-pause.mp4", {}, 95, 7, 0.19, 4, 30, 12},
    // A sensor's noise takes the model's sureness of a face down long before the light goes, in
    // full light too: the faces it doubts in a noisy frame are looked for there slightly blurred
    // (see FrameMasker::AgainstNoise; 29 and 32 of 42 hidden before, 39 and 39 now, the faces
    // still bare at the darkest, and in the first frames of the clip).
    {"PeopleWhoStopAndTurnInANoisyFade", "face-demographics-walking-and-pause.mp4", {}, 90, 7, 0.19, 6, 30, 12},
    {"PeopleWhoStopAndTurnFilmedNoisily", "face-demographics-walking-and-pause.mp4", {}, 90, 1, 1.0, 6, 1, 12},
    // Darker still, the noise brightened with the picture hides faces that hold still: seen
    // through the frames before, where the picture has not changed (see FrameMasker::Calm), they
    // are found (the signer hidden in 5 of 15 marked frames before; the people who stop and turn,
    // two of them in shadow, 14 of 42).
    {"ASignerInDeeperNight", "asl-help.mkv", {}, 100, 0, 0.18, 8},
    {"PeopleWhoStopAndTurnAtNight", "face-demographics-walking-and-pause.mp4", {}, 85},
};
INSTANTIATE_TEST_SUITE_P(Clips, InAnotherLight, ::testing::ValuesIn(kLights),
                         [](const auto& info) { return std::string(info.param.name); });

// The same file makes the same copy on a machine of any number of cores: how many frames the
// detectors look at at once, and in which order the cores end the cascade's steps, change nothing
// in what the copy covers, nor in the order it tells of its faces (which numbers them).
class AnyMachine : public ::testing::TestWithParam<exporter::Finders> {};

TEST_P(AnyMachine, MakesTheSameCopy)
{
    TempDir dir;
    const fs::path input = fs::path(VELMORA_TEST_DATA_DIR) / "clips" / "asl-help.mkv";
    std::vector<std::string> reports;
    for (const int cores : {1, 2, 7}) {
        cv::setNumThreads(cores);
        exporter::ExportOptions options = Options(GetParam(), faces::Cover::Eyes);
        std::string report;
        options.report = [&](const exporter::BarRecord& bar) {
            report += std::to_string(bar.frame) + " " + std::to_string(bar.track) + " " + std::to_string(bar.bar.x) + "," +
                      std::to_string(bar.bar.y) + " " + std::to_string(bar.bar.width) + "x" + std::to_string(bar.bar.height) +
                      (bar.found ? " found\n" : " held\n");
        };
        exporter::ExportVideo(input.string(), (dir / ("copia" + std::to_string(cores) + ".mkv")).string(), options, kNoCancel);
        reports.push_back(report);
    }
    cv::setNumThreads(-1);
    ASSERT_FALSE(reports[0].empty());
    EXPECT_EQ(reports[1], reports[0]) << "two cores against one";
    EXPECT_EQ(reports[2], reports[0]) << "seven cores against one";
}

INSTANTIATE_TEST_SUITE_P(Finders, AnyMachine, ::testing::Values(exporter::Finders::Model, exporter::Finders::CascadeAndModel),
                         [](const auto& info) { return info.param == exporter::Finders::Model ? "Model" : "CascadeAndModel"; });

// An upright face that the upright look finds with confidence gets its one bar: the turned looks
// find it too, sideways, and their bar lay steep across the nose beside it (in every frame of the
// signer, in a third of the two men's). Faces lying on their side keep the turned looks' bars (see
// the lying poses).
TEST(UprightFaces, GetNoSecondSteepBar)
{
    TempDir dir;
    for (const char* name : {"asl-help.mkv", "asl-thanks.mkv", "two-people-1080p.mp4"}) {
        exporter::ExportOptions options = Options(exporter::Finders::Model, faces::Cover::Eyes);
        int covers = 0, turned = 0;
        options.report = [&](const exporter::BarRecord& bar) {
            ++covers;
            turned += bar.face.turned;
        };
        exporter::ExportVideo((fs::path(VELMORA_TEST_DATA_DIR) / "clips" / name).string(), (dir / (std::string(name) + ".mkv")).string(),
                              options, kNoCancel);
        EXPECT_GT(covers, 40) << name;
        EXPECT_EQ(turned, 0) << name;
    }
}

// Faces of 40 to 60 px in a full-HD frame, one turning to profile as they hold each other: the
// default copy hides every one (what the quick look hides there is velmora-bench's to measure).
TEST(FullHdClip, TheDefaultCopyHidesEveryMarkedFace)
{
    TempDir dir;
    const fs::path input = fs::path(VELMORA_TEST_DATA_DIR) / "clips" / "two-people-1080p.mp4";
    const std::vector<Eyes> marks = ReadEyeMarks(input.string() + ".ojos.csv");
    ASSERT_GE(marks.size(), 40u);
    const int byDefault = HiddenOf(Copy(input, dir / "ojos.mkv", Options(exporter::Finders::Model, faces::Cover::Eyes)), marks);
    EXPECT_EQ(byDefault, static_cast<int>(marks.size()));
}

// Frames of `copy` with black that `input` does not have there, read side by side.
int FramesWithBlackAdded(const fs::path& input, const fs::path& copy, int& frames)
{
    cv::VideoCapture original(input.string(), cv::CAP_FFMPEG), copied(copy.string(), cv::CAP_FFMPEG);
    int withBlack = 0;
    frames = 0;
    for (cv::Mat a, b; original.read(a) && copied.read(b); ++frames) {
        cv::Mat blackNow, blackBefore;
        cv::inRange(b, cv::Scalar::all(0), cv::Scalar::all(0), blackNow);
        cv::inRange(a, cv::Scalar::all(0), cv::Scalar::all(0), blackBefore);
        withBlack += cv::countNonZero(blackNow & ~blackBefore) > 0;
    }
    return withBlack;
}

// A clip with no face at all: every black pixel in a copy would be a false detection. The bottles'
// clip in the quick copy too, with nothing held or followed; every kind of clip in the default
// copy, at most a frame in a hundred with any black.
TEST(NoFaceClip, GetsNoBlackHeldAndAlmostNoneAtAll)
{
    TempDir dir;
    const fs::path input = fs::path(VELMORA_TEST_DATA_DIR) / "clips" / "bottles-no-faces.mp4";
    exporter::ExportOptions options = Options(exporter::Finders::QuickModel, faces::Cover::Face);
    int held = 0;
    options.report = [&](const exporter::BarRecord& bar) { held += !bar.found; };
    const fs::path copy = dir / "rapido.mkv";
    exporter::ExportVideo(input.string(), copy.string(), options, kNoCancel);
    int frames = 0;
    const int black = FramesWithBlackAdded(input, copy, frames);
    EXPECT_GE(frames, 590);
    EXPECT_LE(black * 100, frames) << black << " frames of " << frames << " have black";
    EXPECT_EQ(held, 0);
}

class NoFaceKind : public ::testing::TestWithParam<sample::NoFaceClip> {};

TEST_P(NoFaceKind, GetsBlackInAtMostAFrameInAHundred)
{
    // Before the model's one sure look needed a second word, a stone of the gravel (0.952 once,
    // after 50 frames at 0.6 to 0.93) had black in 12 frames of 100; before the other detector
    // looked too, the gravel had black in 55, the printed page in 24 and the printed box in 6.
    const int most = 1;
    TempDir dir;
    const std::string input = sample::NoFaceVideo(GetParam(), VELMORA_TEST_DATA_DIR, dir.path().string());
    ASSERT_FALSE(input.empty());
    const fs::path copy = dir / "copia.mkv";
    exporter::ExportVideo(input, copy.string(), Options(exporter::Finders::Model, faces::Cover::Eyes), kNoCancel);
    int frames = 0;
    const int black = FramesWithBlackAdded(input, copy, frames);
    EXPECT_GE(frames, 95);
    EXPECT_LE(black * 100, most * frames) << black << " frames of " << frames << " have black";
}
INSTANTIATE_TEST_SUITE_P(Clips, NoFaceKind, ::testing::ValuesIn(sample::NoFaceClips()),
                         [](const auto& info) { return std::string(info.param.name); });

// Two shots joined by a hard cut, the face in another place in each: no bar of one shot lands on
// the other, while within each shot every face found is hidden.
TEST(HardCut, NoCoverCrossesIt)
{
    TempDir dir;
    const fs::path clips = fs::path(VELMORA_TEST_DATA_DIR) / "clips", joined = dir / "corte.mkv";
    // The second shot moved 200 px to the left, its face with it.
    ASSERT_TRUE(Ffmpeg("-i " + Quote(clips / "asl-help.mkv") + " -i " + Quote(clips / "asl-thanks.mkv") +
                       " -filter_complex \"[1:v]crop=440:480:200:0,pad=640:480:0:0:gray[b];[0:v][b]concat=n=2:v=1[v]\""
                       " -map [v] -c:v ffv1 " + Quote(joined)));
    const int cut = static_cast<int>(ViewerFrames(clips / "asl-help.mkv").size());
    std::vector<exporter::BarRecord> bars;
    exporter::ExportOptions options = Options(exporter::Finders::Model, faces::Cover::Face);
    options.report = [&](const exporter::BarRecord& bar) { bars.push_back(bar); };
    exporter::ExportVideo(joined.string(), (dir / "copia.mkv").string(), options, kNoCancel);
    ASSERT_FALSE(bars.empty());
    // Every cover of a shot, found or held, is near a face found in that shot.
    const auto near = [&](const exporter::BarRecord& bar, bool second) {
        const cv::Point centre = (bar.bar.tl() + bar.bar.br()) / 2;
        return std::any_of(bars.begin(), bars.end(), [&](const exporter::BarRecord& found) {
            const cv::Point other = (found.bar.tl() + found.bar.br()) / 2;
            return found.found && (found.frame >= cut) == second && cv::norm(centre - other) < 60;
        });
    };
    for (const exporter::BarRecord& bar : bars) {
        EXPECT_TRUE(near(bar, bar.frame >= cut)) << "frame " << bar.frame << ": a cover at " << bar.bar
                                                 << " of the other shot";
    }
    // The two shots' faces, far apart.
    const auto firstFace = std::find_if(bars.begin(), bars.end(), [&](const auto& b) { return b.found && b.frame < cut; });
    const auto secondFace = std::find_if(bars.begin(), bars.end(), [&](const auto& b) { return b.found && b.frame >= cut; });
    ASSERT_NE(firstFace, bars.end());
    ASSERT_NE(secondFace, bars.end());
    EXPECT_GT(cv::norm(firstFace->bar.tl() - secondFace->bar.tl()), 150);
}

// Two shots joined by a dissolve of 20 frames, the face in another place in each: the first
// shot's face, fading, is covered while it is found, and its bar is not held on into the frames
// of the second shot once it is lost (held, it lay there until the dissolve's last frame).
TEST(Dissolve, NoHeldCoverCrossesIt)
{
    TempDir dir;
    const fs::path clips = fs::path(VELMORA_TEST_DATA_DIR) / "clips", joined = dir / "fundido.mkv";
    // The second shot moved 200 px to the left, its face with it; the dissolve from 1.2 s (frame
    // 30) to 2.0 s (frame 50).
    ASSERT_TRUE(Ffmpeg("-i " + Quote(clips / "asl-help.mkv") + " -i " + Quote(clips / "asl-thanks.mkv") +
                       " -filter_complex \"[1:v]crop=440:480:200:0,pad=640:480:0:0:gray,fps=25,format=yuv420p,settb=AVTB[b];"
                       "[0:v]fps=25,format=yuv420p,settb=AVTB[a];[a][b]xfade=transition=fade:duration=0.8:offset=1.2[v]\""
                       " -map [v] -c:v ffv1 " + Quote(joined)));
    std::vector<exporter::BarRecord> bars;
    exporter::ExportOptions options = Options(exporter::Finders::Model, faces::Cover::Eyes);
    options.report = [&](const exporter::BarRecord& bar) { bars.push_back(bar); };
    exporter::ExportVideo(joined.string(), (dir / "copia.mkv").string(), options, kNoCancel);
    // The first shot's face, found before the dissolve, on the right of the second's.
    const auto first = std::find_if(bars.begin(), bars.end(), [](const auto& b) { return b.found && b.frame < 25; });
    ASSERT_NE(first, bars.end());
    const int64_t lastFound = std::accumulate(bars.begin(), bars.end(), int64_t{-1}, [&](int64_t last, const exporter::BarRecord& b) {
        return b.found && b.frame >= 30 && std::abs(b.bar.x - first->bar.x) < 60 ? std::max(last, b.frame) : last;
    });
    EXPECT_GE(lastFound, 35) << "the fading face is covered while it is found";
    for (const exporter::BarRecord& bar : bars) {
        if (bar.frame > lastFound && bar.frame < 60)
            EXPECT_GT(std::abs(bar.bar.x - first->bar.x), 100)
                << "frame " << bar.frame << ": the first shot's cover at " << bar.bar << ", held past the face";
    }
}

// A video of `frames` frames at 25 fps, each drawn by `draw`, MJPG in AVI.
fs::path WriteVideo(const fs::path& file, int frames, cv::Size size, const std::function<cv::Mat(int)>& draw)
{
    cv::VideoWriter writer(file.string(), cv::CAP_FFMPEG, cv::VideoWriter::fourcc('M', 'J', 'P', 'G'), 25, size);
    EXPECT_TRUE(writer.isOpened());
    for (int f = 0; f < frames; ++f)
        writer.write(draw(f));
    return file;
}

// The astronaut's picture put through `warp` (3x3, from the photograph to the frame), on a plain
// background, and where her eyes land.
cv::Mat Warped(const cv::Mat& warp, cv::Size size, Eyes& eyes)
{
    static const cv::Mat photo = testing_support::LoadImage("astronaut.png");
    cv::Mat frame(size, CV_8UC3, cv::Scalar(90, 100, 110));
    cv::warpPerspective(photo, frame, warp, size, cv::INTER_LINEAR, cv::BORDER_TRANSPARENT);
    std::vector<cv::Point2f> points = {kRightEye, kLeftEye}, moved;
    cv::perspectiveTransform(points, moved, warp);
    eyes.right = moved[0];
    eyes.left = moved[1];
    return frame;
}

cv::Mat Similarity(double degrees, double scale, cv::Point2f to) { return sample::AstronautPlaced(degrees, scale, to); }
cv::Mat Turned(double degrees) { return sample::AstronautTurnedAside(degrees); }

struct Pose {
    const char* name;
    std::function<cv::Mat()> warp;
};
void PrintTo(const Pose& p, std::ostream* os) { *os << p.name; }

const Pose kPoses[] = {
    {"Upright", [] { return Similarity(0, 1, {320, 200}); }},
    {"TiltedBy25Degrees", [] { return Similarity(25, 1, {320, 220}); }},
    {"TiltedBy40DegreesTheOtherWay", [] { return Similarity(-40, 1, {320, 220}); }},
    {"TurnedBy45Degrees", [] { return Turned(45); }},
    {"TurnedBy60Degrees", [] { return Turned(60); }},
    {"TurnedBy70Degrees", [] { return Turned(70); }},
    {"SmallFaceOf24Pixels", [] { return Similarity(0, 0.2, {200, 150}); }},
    {"SmallAndTilted", [] { return Similarity(20, 0.3, {450, 300}); }},
};

class PhotoFace : public ::testing::TestWithParam<Pose> {};

TEST_P(PhotoFace, IsHiddenInEveryFrameOfTheDefaultCopy)
{
    TempDir dir;
    Eyes eyes{};
    const cv::Mat warp = GetParam().warp();
    const fs::path input =
        WriteVideo(dir / "pose.avi", 8, {640, 480}, [&](int) { return Warped(warp, {640, 480}, eyes); });
    const std::vector<cv::Mat> copied = Copy(input, dir / "copia.mkv", Options(exporter::Finders::Model, faces::Cover::Eyes));
    ASSERT_EQ(copied.size(), 8u);
    for (size_t f = 0; f < copied.size(); ++f)
        EXPECT_TRUE(Hidden(copied[f], eyes)) << "frame " << f << ": the eyes at " << eyes.right << " " << eyes.left << " show";
}
INSTANTIATE_TEST_SUITE_P(Poses, PhotoFace, ::testing::ValuesIn(kPoses),
                         [](const auto& info) { return std::string(info.param.name); });

// Faces a person sees in a 1280x720 frame that the quick look misses: small, or cut by the frame's
// edge (an eye outside the picture has nothing to hide).
const Pose kWidePoses[] = {
    {"SmallFaceOf14Pixels", [] { return Similarity(0, 0.13, {640, 360}); }},
    {"SmallFaceOf16PixelsTilted", [] { return Similarity(15, 0.15, {300, 500}); }},
    {"HalfOutOnTheLeft", [] { return Similarity(0, 0.6, {4, 360}); }},
    {"HalfOutOnTheRight", [] { return Similarity(0, 0.6, {1276, 360}); }},
    {"HalfOutAtTheTop", [] { return Similarity(0, 0.6, {640, 10}); }},
    {"HalfOutAtTheBottom", [] { return Similarity(0, 0.6, {640, 713}); }},
    // A person lying down: the face on its side.
    {"LyingOnTheRightSide", [] { return Similarity(90, 0.4, {640, 360}); }},
    {"LyingOnTheLeftSide", [] { return Similarity(-80, 0.5, {400, 300}); }},
    {"UpsideDown", [] { return Similarity(180, 0.6, {640, 360}); }},
    {"UpsideDownSmall", [] { return Similarity(180, 0.35, {500, 300}); }},
};

class WidePhotoFace : public ::testing::TestWithParam<Pose> {};

TEST_P(WidePhotoFace, IsHiddenInEveryFrameOfTheDefaultCopy)
{
    TempDir dir;
    Eyes eyes{};
    const cv::Size size(1280, 720);
    const cv::Mat warp = GetParam().warp();
    const fs::path input = WriteVideo(dir / "pose.avi", 6, size, [&](int) { return Warped(warp, size, eyes); });
    const std::vector<cv::Mat> copied = Copy(input, dir / "copia.mkv", Options(exporter::Finders::Model, faces::Cover::Eyes));
    ASSERT_EQ(copied.size(), 6u);
    // The eyes inside the picture.
    Eyes inside = eyes;
    const cv::Rect2f picture(0, 0, static_cast<float>(size.width), static_cast<float>(size.height));
    ASSERT_TRUE(picture.contains(eyes.right) || picture.contains(eyes.left));
    if (!picture.contains(inside.right))
        inside.right = inside.left;
    if (!picture.contains(inside.left))
        inside.left = inside.right;
    for (size_t f = 0; f < copied.size(); ++f)
        EXPECT_TRUE(Hidden(copied[f], inside)) << "frame " << f << ": the eyes at " << eyes.right << " " << eyes.left << " show";
}
INSTANTIATE_TEST_SUITE_P(Poses, WidePhotoFace, ::testing::ValuesIn(kWidePoses),
                         [](const auto& info) { return std::string(info.param.name); });

// Small faces in a big frame: a 4K picture, landscape and portrait, with faces from 14 px wide
// (and a few on the lines where a picture cut in parts would be cut), each hidden in every frame
// as it would be in a 1080p frame.
struct CrowdCase {
    const char* name;
    cv::Size size;
};
void PrintTo(const CrowdCase& c, std::ostream* os) { *os << c.name; }
class SmallFacesIn4K : public ::testing::TestWithParam<CrowdCase> {};

TEST_P(SmallFacesIn4K, AreHiddenInEveryFrame)
{
    TempDir dir;
    const cv::Size size = GetParam().size;
    static const cv::Mat photo = testing_support::LoadImage("astronaut.png");
    std::vector<Eyes> faces;
    cv::Mat picture(size, CV_8UC3, cv::Scalar(90, 100, 110));
    // Faces 14, 16, 20 and 30 px wide in rows across the picture, and on its middle lines.
    const double scales[] = {0.13, 0.15, 0.19, 0.28};
    std::vector<cv::Point2f> places;
    for (int row = 0; row < 4; ++row) {
        for (int column = 0; column < 4; ++column)
            places.push_back({size.width * (0.1f + 0.22f * column) + 37 * row, size.height * (0.12f + 0.23f * row)});
    }
    places.push_back({size.width / 2.0f, size.height * 0.3f});
    places.push_back({size.width * 0.3f, size.height / 2.0f});
    places.push_back({size.width / 2.0f + 8, size.height / 2.0f + 8});
    for (size_t i = 0; i < places.size(); ++i) {
        const cv::Mat warp = Similarity(0, scales[i % 4], places[i]);
        cv::warpPerspective(photo, picture, warp, size, cv::INTER_AREA, cv::BORDER_TRANSPARENT);
        std::vector<cv::Point2f> points = {kRightEye, kLeftEye}, moved;
        cv::perspectiveTransform(points, moved, warp);
        faces.push_back({0, moved[0], moved[1]});
    }
    const fs::path input = WriteVideo(dir / "multitud.avi", 6, size, [&](int) { return picture.clone(); });
    const std::vector<cv::Mat> copied = Copy(input, dir / "copia.mkv", Options(exporter::Finders::Model, faces::Cover::Eyes));
    ASSERT_EQ(copied.size(), 6u);
    for (size_t f = 0; f < copied.size(); ++f) {
        for (const Eyes& eyes : faces)
            EXPECT_TRUE(Hidden(copied[f], eyes)) << "frame " << f << ": the face " << cv::norm(eyes.left - eyes.right)
                                                 << " px between the eyes at " << eyes.right << " shows";
    }
}
const CrowdCase kCrowds[] = {{"Landscape", {3840, 2160}}, {"Portrait", {2160, 3840}}};
INSTANTIATE_TEST_SUITE_P(Sizes, SmallFacesIn4K, ::testing::ValuesIn(kCrowds),
                         [](const auto& info) { return std::string(info.param.name); });

// Faces 50 to 66 px wide moving across a 4K picture: in the frames the model looks at quickly
// they are 8 to 11 px, their points found there some 10 px off in the frame, and the bar must
// still cover both eyes.
// The default copy of `frames` frames of `size`, flat grey, with the photograph's face at a grid
// of `columns` x `rows` places (the first at `first` of the picture's size, then `step` apart),
// sized by `scales` in turn, every face moving 3 px right and 1 down a frame; `faces`: where
// their eyes are in each frame.
std::vector<cv::Mat> MovingCrowd(const TempDir& dir, cv::Size size, int frames, const std::vector<double>& scales,
                                 int columns, int rows, cv::Point2f first, cv::Point2f step,
                                 std::vector<std::vector<Eyes>>& faces)
{
    static const cv::Mat photo = testing_support::LoadImage("astronaut.png");
    faces.assign(static_cast<size_t>(frames), {});
    const fs::path input = WriteVideo(dir / "multitud.avi", frames, size, [&](int f) {
        cv::Mat picture(size, CV_8UC3, cv::Scalar(90, 100, 110));
        for (int i = 0; i < columns * rows; ++i) {
            const cv::Point2f at(size.width * (first.x + step.x * (i % columns)) + 3.0f * f,
                                 size.height * (first.y + step.y * (i / columns)) + 1.0f * f);
            const cv::Mat warp = Similarity(0, scales[i % scales.size()], at);
            cv::warpPerspective(photo, picture, warp, size, cv::INTER_AREA, cv::BORDER_TRANSPARENT);
            std::vector<cv::Point2f> points = {kRightEye, kLeftEye}, moved;
            cv::perspectiveTransform(points, moved, warp);
            faces[f].push_back({0, moved[0], moved[1]});
        }
        return picture;
    });
    return Copy(input, dir / "copia.mkv", Options(exporter::Finders::Model, faces::Cover::Eyes));
}

TEST_P(SmallFacesIn4K, MovingAreHiddenInTheQuickLooksToo)
{
    TempDir dir;
    constexpr int kFrames = 8;
    std::vector<std::vector<Eyes>> faces;
    const std::vector<cv::Mat> copied =
        MovingCrowd(dir, GetParam().size, kFrames, {0.46, 0.55, 0.61}, 3, 3, {0.15f, 0.15f}, {0.3f, 0.3f}, faces);
    ASSERT_EQ(copied.size(), static_cast<size_t>(kFrames));
    for (size_t f = 0; f < copied.size(); ++f) {
        for (const Eyes& eyes : faces[f])
            EXPECT_TRUE(Hidden(copied[f], eyes)) << "frame " << f << ": the face " << cv::norm(eyes.left - eyes.right)
                                                 << " px between the eyes at " << eyes.right << " shows";
    }
}

// Faces 14 to 20 px wide in a full-HD frame, moving 3 px a frame: the quick looks between the full
// ones see them at 5 to 7 px, too small to find, and a face this small is confirmed by the model's
// second looks agreeing in two full looks running, however many quick ones come between.
TEST(SmallFacesInFullHd, MovingAreHiddenAcrossTheQuickLooks)
{
    TempDir dir;
    constexpr int kFrames = 12;
    std::vector<std::vector<Eyes>> faces;
    const std::vector<cv::Mat> copied = MovingCrowd(dir, {1920, 1080}, kFrames, {0.13, 0.15, 0.17, 0.19}, 6, 4,
                                                    {0.08f, 0.15f}, {0.15f, 0.22f}, faces);
    ASSERT_EQ(copied.size(), static_cast<size_t>(kFrames));
    int hidden = 0, total = 0;
    std::vector<int> bareRun(faces[0].size(), 0);
    for (size_t f = 0; f < copied.size(); ++f) {
        for (size_t i = 0; i < faces[f].size(); ++i) {
            const bool is = Hidden(copied[f], faces[f][i]);
            hidden += is;
            ++total;
            bareRun[i] = is ? 0 : bareRun[i] + 1;
            EXPECT_LE(bareRun[i], 2) << "frame " << f << ": the face at " << faces[f][i].right << " bare " << bareRun[i]
                                     << " frames running";
        }
    }
    EXPECT_GE(hidden, 0.95 * total) << hidden << " of " << total << " face-frames hidden";
}

// Faces 30 to 44 px wide in a 1920x1080 frame, moving 6 px a frame, in the frames the model looks
// at quickly (at 640 px wide, where such a face is 10 to 15 px and its eye points a pixel or two
// off) as in the others.
class FullHdPhotoFace : public ::testing::TestWithParam<Pose> {};

// The default copy of 16 frames of 1920x1080 with the photograph's face placed by `warp`, moving
// 6 px a frame; `eyes`: where its eyes are in each.
std::vector<cv::Mat> MovingInFullHd(const TempDir& dir, const cv::Mat& warp, std::vector<Eyes>& eyes)
{
    constexpr int kFrames = 16;
    eyes.assign(kFrames, {});
    const cv::Size size(1920, 1080);
    const fs::path input = WriteVideo(dir / "pose.avi", kFrames, size, [&](int f) {
        cv::Mat moved = warp.clone();
        moved.at<double>(0, 2) += 6.0 * f;
        return Warped(moved, size, eyes[f]);
    });
    return Copy(input, dir / "copia.mkv", Options(exporter::Finders::Model, faces::Cover::Eyes));
}

TEST_P(FullHdPhotoFace, IsHiddenInEveryFrame)
{
    TempDir dir;
    std::vector<Eyes> eyes;
    const std::vector<cv::Mat> copied = MovingInFullHd(dir, GetParam().warp(), eyes);
    ASSERT_EQ(copied.size(), eyes.size());
    for (size_t f = 0; f < copied.size(); ++f)
        EXPECT_TRUE(Hidden(copied[f], eyes[f])) << "frame " << f << ": the eyes at " << eyes[f].right << " " << eyes[f].left
                                               << " show";
}
const Pose kFullHdPoses[] = {
    {"FaceOf30Pixels", [] { return Similarity(0, 0.27, {700, 400}); }},
    {"FaceOf36Pixels", [] { return Similarity(0, 0.33, {1300, 600}); }},
    {"FaceOf44PixelsTilted", [] { return Similarity(20, 0.4, {900, 700}); }},
    // Lying on a side, the face is seen by the quick look at a third of its size, too small for
    // its points; the full look's points are as on an upright face: the other detector tells how
    // it lies (see FaceModel::HowItLies).
    {"LyingOnTheRightSideOf36Pixels", [] { return Similarity(90, 0.33, {900, 500}); }},
    {"LyingOnTheLeftSideOf36Pixels", [] { return Similarity(-90, 0.33, {900, 500}); }},
    {"LyingOnTheRightSideOf30Pixels", [] { return Similarity(90, 0.27, {900, 500}); }},
    {"UpsideDownOf36Pixels", [] { return Similarity(180, 0.33, {900, 500}); }},
    // Turned 135 degrees, the face is found by the full look, and the other detector finds it at
    // that turn; in the quick look's frames it is looked for where it was, turned upright, and a
    // turned look's face there (seen at 45 degrees, its points off) covers it no more.
    {"TurnedBy135DegreesOf36Pixels", [] { return Similarity(135, 0.33, {900, 500}); }},
    {"TurnedBy135DegreesOf54Pixels", [] { return Similarity(135, 0.5, {900, 500}); }},
    {"TurnedBy135DegreesTheOtherWayOf44Pixels", [] { return Similarity(-135, 0.4, {900, 500}); }},
    // Small and past a quarter turn, the model scores the face 0.3 to 0.5 in every look, and the
    // turned looks see it at a third of its size: the other detector finds the weak face turned.
    {"UpsideDownOf33PixelsElsewhere", [] { return Similarity(180, 0.3, {700, 600}); }},
    {"TurnedBy135DegreesTheOtherWayOf33Pixels", [] { return Similarity(-135, 0.3, {700, 600}); }},
    {"TurnedBy150DegreesTheOtherWayOf33Pixels", [] { return Similarity(-150, 0.3, {700, 600}); }},
    {"TurnedBy160DegreesOf50Pixels", [] { return Similarity(160, 0.45, {700, 600}); }},
    {"TurnedBy120DegreesTheOtherWayOf50Pixels", [] { return Similarity(-120, 0.45, {700, 600}); }},
    // Small and turned, at a place of the frame where no upright look finds it with confidence:
    // the turned look's weak face, looked at closely in the frame turned upright.
    {"TurnedBy120DegreesOf27PixelsElsewhere", [] { return Similarity(120, 0.25, {1400, 300}); }},
    // Found so once, it is followed from there on, in the frames between the quick looks too,
    // rather than found anew by each quick look's turned looks.
    {"TurnedBy135DegreesTheOtherWayOf28Pixels", [] { return Similarity(-135, 0.25, {900, 500}); }},
    {"TurnedBy135DegreesTheOtherWayOf33PixelsElsewhere", [] { return Similarity(-135, 0.3, {1400, 300}); }},
};
INSTANTIATE_TEST_SUITE_P(Poses, FullHdPhotoFace, ::testing::ValuesIn(kFullHdPoses),
                         [](const auto& info) { return std::string(info.param.name); });

// A face moving 20 px a frame across the picture, its lower half covered for five frames by
// something that stays where it is: the detectors lose it there, and its bar must go with it.
TEST(FastFace, KeepsItsBarOnItsEyesWhileItsLowerHalfIsCovered)
{
    TempDir dir;
    const int frames = 20;
    std::vector<Eyes> truth(frames);
    const fs::path input = WriteVideo(dir / "rapida.avi", frames, {640, 480}, [&](int f) {
        cv::Mat frame = Warped(Similarity(0, 0.8, {100.0f + 20 * f, 200}), {640, 480}, truth[f]);
        if (f >= 8 && f < 13)
            frame(cv::Rect(0, 215, 640, 265)).setTo(cv::Scalar(40, 40, 40));
        return frame;
    });
    const std::vector<cv::Mat> copied = Copy(input, dir / "copia.mkv", Options(exporter::Finders::Model, faces::Cover::Eyes));
    ASSERT_EQ(copied.size(), static_cast<size_t>(frames));
    for (int f = 0; f < frames; ++f)
        EXPECT_TRUE(Hidden(copied[f], truth[f])) << "frame " << f << ": the eyes show";
}

// The model alone looks at several frames at once, each with a model of its own: every frame gets
// the faces and the view to follow them by that it gets looked at alone, in its place.
TEST(FramesAtOnce, GiveEachFrameWhatItGetsAlone)
{
    const fs::path input = fs::path(VELMORA_TEST_DATA_DIR) / "clips" / "face-demographics-walking.mp4";
    const std::vector<cv::Mat> frames = ViewerFrames(input);
    ASSERT_GE(frames.size(), 5u);
    const auto masker = [] {
        return std::make_unique<exporter::FrameMasker>(exporter::Finders::Model, faces::kClassifierPath,
                                                       faces::FindFaceModel(), 0, false, faces::Cover::Eyes);
    };
    const auto together = masker(), alone = masker();
    EXPECT_EQ(together->FramesAtOnce({3840, 2160}), 1u);  // one 4K frame is a queue's worth
    const exporter::FrameMasker both(exporter::Finders::CascadeAndModel, faces::kClassifierPath,
                                     faces::FindFaceModel(), 0, false, faces::Cover::Eyes);
    EXPECT_EQ(both.FramesAtOnce({640, 480}), 1u);  // the cascade spreads over the cores itself

    std::vector<cv::Mat> batch(frames.begin(), frames.begin() + 3);
    for (cv::Mat& frame : batch)
        frame = frame.clone();
    std::vector<cv::Mat*> pointers;
    for (cv::Mat& frame : batch)
        pointers.push_back(&frame);
    std::vector<cv::Mat> views;
    int added = 0;
    const std::vector<std::vector<faces::Face>> found = together->Detect(pointers, views, [&] { ++added; });
    EXPECT_EQ(added, 1);
    ASSERT_EQ(found.size(), 3u);
    ASSERT_EQ(views.size(), 3u);
    size_t faces = 0;
    for (size_t i = 0; i < 3; ++i) {
        cv::Mat frame = frames[i].clone();
        std::vector<cv::Mat> view;
        const std::vector<std::vector<faces::Face>> one = alone->Detect({&frame}, view);
        EXPECT_EQ(found[i], one[0]) << "frame " << i;
        EXPECT_EQ(cv::norm(views[i], view[0], cv::NORM_INF), 0) << "frame " << i;
        faces += found[i].size();
    }
    EXPECT_GT(faces, 0u);
    EXPECT_FLOAT_EQ(together->ViewScale(), alone->ViewScale());

    // The model's file gone since the copy began: the frames are looked at in turn, as well.
    TempDir dir;
    const fs::path model = dir / "modelo.onnx";
    fs::copy_file(faces::FindFaceModel(), model);
    exporter::FrameMasker orphan(exporter::Finders::Model, faces::kClassifierPath, model.string(), 0, false,
                                 faces::Cover::Eyes);
    fs::remove(model);
    for (size_t i = 0; i < 3; ++i)
        batch[i] = frames[i].clone();
    added = 0;
    EXPECT_EQ(orphan.Detect(pointers, views, [&] { ++added; }), found);
    EXPECT_EQ(added, 1);
}

TEST(FaceModelFile, MissingOrBrokenIsNamedAndNothingIsWritten)
{
    TempDir dir;
    const fs::path input = WriteVideo(dir / "v.avi", 3, {320, 240}, [](int) { return cv::Mat(240, 320, CV_8UC3, cv::Scalar(50)); });
    std::ofstream(dir / "roto.onnx") << "no es un modelo";
    for (const fs::path& model : {dir / "no-esta.onnx", dir / "roto.onnx", dir.path()}) {
        SCOPED_TRACE(model.string());
        exporter::ExportOptions options = Options(exporter::Finders::Model, faces::Cover::Eyes);
        options.modelPath = model.string();
        try {
            exporter::ExportVideo(input.string(), (dir / "copia.avi").string(), options, kNoCancel);
            ADD_FAILURE() << "copied without a face model";
        } catch (const exporter::ExportError& e) {
            EXPECT_EQ(e.File(), model.string());
            EXPECT_NE(std::string(e.what()).find("modelo de caras"), std::string::npos) << e.what();
        }
        EXPECT_FALSE(fs::exists(dir / "copia.avi"));
    }
    // The viewer's cascade alone needs no model.
    exporter::ExportOptions cascade = Options(exporter::Finders::CascadeOnly, faces::Cover::Eyes);
    cascade.modelPath = (dir / "no-esta.onnx").string();
    EXPECT_EQ(exporter::ExportVideo(input.string(), (dir / "copia.mkv").string(), cascade, kNoCancel).frames, 3);
}

TEST(HoldMemory, AHoldThatWouldNotFitIsRefusedWithTheMostThatDoes)
{
    EXPECT_EQ(exporter::MaxHold({3840, 2160}), 12);  // a fifth of a second at 60 fps
    EXPECT_GE(exporter::MaxHold({1920, 1080}), 52);
    EXPECT_GE(exporter::MaxHold({640, 480}), 300);
    TempDir dir;
    const fs::path input = WriteVideo(dir / "v.avi", 3, {640, 480}, [](int) { return cv::Mat(480, 640, CV_8UC3, cv::Scalar(50)); });
    exporter::ExportOptions options = Options(exporter::Finders::CascadeAndModel, faces::Cover::Eyes, 1000);
    try {
        exporter::ExportVideo(input.string(), (dir / "copia.mkv").string(), options, kNoCancel);
        ADD_FAILURE() << "a hold of 1000 frames of 640x480 was taken";
    } catch (const exporter::ExportError& e) {
        EXPECT_EQ(std::string(e.what()), "un vídeo de 640x480 admite como mucho --hold " +
                                             std::to_string(exporter::MaxHold({640, 480})) +
                                             " (cada fotograma que se mantiene ocupa memoria)");
    }
    EXPECT_FALSE(fs::exists(dir / "copia.mkv"));
}

}  // namespace
