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

#include <fstream>

using namespace export_testing;
using testing_support::TempDir;

namespace {

const std::atomic<bool> kNoCancel{false};

// The astronaut's eyes in astronaut.png, marked by hand (the middle of each pupil).
const cv::Point2f kRightEye(204, 101), kLeftEye(246, 104);

using Eyes = sample::EyeMark;
using sample::ReadEyeMarks;

bool Hidden(const cv::Mat& frame, const Eyes& eyes) { return sample::EyesHidden(frame, eyes); }

exporter::ExportOptions Options(exporter::Finders finders, exporter::Cover cover, int hold = -1)
{
    exporter::ExportOptions options;
    options.lossless = true;  // black stays exactly black
    options.hold = hold;
    options.finders = finders;
    options.cover = cover;
    options.classifierPath = masking::kClassifierPath;
    options.modelPath = masking::FindFaceModel();
    return options;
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

TEST_P(RealClip, TheDefaultCopyHidesNineFacesInTenAndTheWholeFaceCoverAll)
{
    using Finders = exporter::Finders;
    const int byDefault = HiddenOf(Copy(input, dir / "ojos.mkv", Options(Finders::CascadeAndModel, exporter::Cover::Eyes)), marks);
    EXPECT_GE(byDefault * 10, static_cast<int>(marks.size()) * 9) << byDefault << " of " << marks.size();
    const int whole = HiddenOf(Copy(input, dir / "cara.mkv", Options(Finders::CascadeAndModel, exporter::Cover::Face)), marks);
    EXPECT_EQ(whole, static_cast<int>(marks.size()));
    // The fast mode gives up nothing of what is hidden.
    const int fast = HiddenOf(Copy(input, dir / "rapido.mkv", Options(Finders::ModelOnly, exporter::Cover::Eyes)), marks);
    EXPECT_GE(fast, byDefault);
    // What the stock cascade alone hides, for the record: the reason for the model.
    const int cascade = HiddenOf(Copy(input, dir / "cascada.mkv", Options(Finders::CascadeOnly, exporter::Cover::Eyes)), marks);
    std::cout << GetParam().file << ": hidden " << byDefault << " of " << marks.size() << " (cascade alone " << cascade
              << ", fast " << fast << ", whole face " << whole << ")\n";
}
INSTANTIATE_TEST_SUITE_P(Clips, RealClip, ::testing::ValuesIn(kClips),
                         [](const auto& info) { return std::string(info.param.name); });

// The default copy's model looks at one frame in three, and the faces it found are carried over
// the frames between: every face it finds when it looks at each frame must be hidden all the same.
// On the clips of people walking and turning, whose faces move most between two looks (a signer's
// clip has a printed face on a shirt, which the copy need not hide).
class MovingClip : public RealClip {};

TEST_P(MovingClip, EveryFaceTheModelFindsInAnyFrameIsHiddenInTheDefaultCopy)
{
    masking::FaceModel model;
    ASSERT_TRUE(model.Load(masking::FindFaceModel()));
    const std::vector<cv::Mat> frames = ViewerFrames(input);
    std::vector<Eyes> found;
    for (size_t f = 0; f < frames.size(); ++f) {
        for (const masking::ModelFace& face : model.Detect(frames[f]))
            found.push_back({static_cast<int>(f), face.rightEye, face.leftEye});
    }
    ASSERT_GE(found.size(), frames.size());  // people are in view in every frame
    const std::vector<cv::Mat> copied =
        Copy(input, dir / "ojos.mkv", Options(exporter::Finders::CascadeAndModel, exporter::Cover::Eyes));
    ASSERT_EQ(copied.size(), frames.size());
    for (const Eyes& eyes : found)
        EXPECT_TRUE(Hidden(copied[eyes.frame], eyes)) << "frame " << eyes.frame << ": the eyes at " << eyes.right << " show";
}
INSTANTIATE_TEST_SUITE_P(Clips, MovingClip, ::testing::ValuesIn(std::vector<Clip>(kClips, kClips + 2)),
                         [](const auto& info) { return std::string(info.param.name); });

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

cv::Mat Similarity(double degrees, double scale, cv::Point2f to)
{
    cv::Mat m = cv::getRotationMatrix2D((kRightEye + kLeftEye) * 0.5f, degrees, scale);
    m.at<double>(0, 2) += to.x - (kRightEye.x + kLeftEye.x) / 2;
    m.at<double>(1, 2) += to.y - (kRightEye.y + kLeftEye.y) / 2;
    cv::Mat h = cv::Mat::eye(3, 3, CV_64F);
    m.copyTo(h(cv::Rect(0, 0, 3, 2)));
    return h;
}

// A head turned to the side, roughly: the picture narrowed as by a turn about the vertical axis,
// its far side shorter than the near one (a photograph has no profile to show).
cv::Mat Turned(double degrees)
{
    const double c = std::cos(degrees * CV_PI / 180);
    const std::vector<cv::Point2f> from = {{150, 40}, {300, 40}, {300, 220}, {150, 220}};
    const float near = 1.0f, far = static_cast<float>(0.75 + 0.25 * c);
    const float width = static_cast<float>(150 * c);
    const std::vector<cv::Point2f> to = {{320 - width / 2, 140}, {320 + width / 2, 140 + 90 * (1 - far)},
                                         {320 + width / 2, 320 - 90 * (1 - far)}, {320 - width / 2, 320}};
    (void)near;
    return cv::getPerspectiveTransform(from, to);
}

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
    const std::vector<cv::Mat> copied =
        Copy(input, dir / "copia.mkv", Options(exporter::Finders::CascadeAndModel, exporter::Cover::Eyes));
    ASSERT_EQ(copied.size(), 8u);
    for (size_t f = 0; f < copied.size(); ++f)
        EXPECT_TRUE(Hidden(copied[f], eyes)) << "frame " << f << ": the eyes at " << eyes.right << " " << eyes.left << " show";
}
INSTANTIATE_TEST_SUITE_P(Poses, PhotoFace, ::testing::ValuesIn(kPoses),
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
    const std::vector<cv::Mat> copied =
        Copy(input, dir / "copia.mkv", Options(exporter::Finders::CascadeAndModel, exporter::Cover::Eyes));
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
        return std::make_unique<exporter::FrameMasker>(exporter::Finders::ModelOnly, masking::kClassifierPath,
                                                       masking::FindFaceModel(), 0, false, exporter::Cover::Eyes);
    };
    const auto together = masker(), alone = masker();
    EXPECT_EQ(together->FramesAtOnce({3840, 2160}), 1u);  // one 4K frame is a queue's worth
    const exporter::FrameMasker both(exporter::Finders::CascadeAndModel, masking::kClassifierPath,
                                     masking::FindFaceModel(), 0, false, exporter::Cover::Eyes);
    EXPECT_EQ(both.FramesAtOnce({640, 480}), 1u);  // the cascade spreads over the cores itself

    std::vector<cv::Mat> batch(frames.begin(), frames.begin() + 3);
    for (cv::Mat& frame : batch)
        frame = frame.clone();
    std::vector<cv::Mat*> pointers;
    for (cv::Mat& frame : batch)
        pointers.push_back(&frame);
    std::vector<cv::Mat> views;
    int added = 0;
    const std::vector<std::vector<exporter::Face>> found = together->Detect(pointers, views, [&] { ++added; });
    EXPECT_EQ(added, 1);
    ASSERT_EQ(found.size(), 3u);
    ASSERT_EQ(views.size(), 3u);
    size_t faces = 0;
    for (size_t i = 0; i < 3; ++i) {
        cv::Mat frame = frames[i].clone();
        std::vector<cv::Mat> view;
        const std::vector<std::vector<exporter::Face>> one = alone->Detect({&frame}, view);
        EXPECT_EQ(found[i], one[0]) << "frame " << i;
        EXPECT_EQ(cv::norm(views[i], view[0], cv::NORM_INF), 0) << "frame " << i;
        faces += found[i].size();
    }
    EXPECT_GT(faces, 0u);
    EXPECT_FLOAT_EQ(together->ViewScale(), alone->ViewScale());

    // The model's file gone since the copy began: the frames are looked at in turn, as well.
    TempDir dir;
    const fs::path model = dir / "modelo.onnx";
    fs::copy_file(masking::FindFaceModel(), model);
    exporter::FrameMasker orphan(exporter::Finders::ModelOnly, masking::kClassifierPath, model.string(), 0, false,
                                 exporter::Cover::Eyes);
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
        exporter::ExportOptions options = Options(exporter::Finders::CascadeAndModel, exporter::Cover::Eyes);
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
    exporter::ExportOptions cascade = Options(exporter::Finders::CascadeOnly, exporter::Cover::Eyes);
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
    exporter::ExportOptions options = Options(exporter::Finders::CascadeAndModel, exporter::Cover::Eyes, 1000);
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
