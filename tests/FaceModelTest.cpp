// The face model looking at pictures of several sizes in turn, as a copy does (its full look, its
// quick look and its look at the frame turned a quarter), with a network kept for each size.
#include "Cover.h"
#include "FaceModel.h"
#include "HogLook.h"
#include "SampleVideo.h"
#include "TestSupport.h"

#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>
#include <opencv2/videoio.hpp>

#include <filesystem>
#include <fstream>
#include <functional>

using testing_support::LoadImage;

namespace {

// The astronaut's face in frames of the shapes a copy looks at, more shapes than the model keeps
// a network for, and back again to the first.
std::vector<cv::Mat> Pictures()
{
    const cv::Mat astronaut = LoadImage("astronaut.png");
    std::vector<cv::Mat> pictures;
    for (const cv::Size size : {cv::Size(1280, 720), cv::Size(640, 360), cv::Size(360, 640), cv::Size(480, 480),
                                cv::Size(1280, 720), cv::Size(360, 640), cv::Size(1280, 720)}) {
        cv::Mat frame(size, CV_8UC3, cv::Scalar(90, 120, 150));
        cv::Mat face;
        const int side = std::min(size.width, size.height) / 2;
        cv::resize(astronaut, face, {side, side * astronaut.rows / astronaut.cols}, 0, 0, cv::INTER_AREA);
        face.copyTo(frame(cv::Rect((size.width - face.cols) / 2, (size.height - face.rows) / 2, face.cols, face.rows)));
        pictures.push_back(frame);
    }
    return pictures;
}

// What a model loaded for this picture alone finds in it.
std::vector<faces::ModelFace> Fresh(const cv::Mat& picture)
{
    faces::FaceModel model;
    EXPECT_TRUE(model.Load(faces::FindFaceModel()));
    return model.Detect(picture);
}

void ExpectSameFaces(const std::vector<faces::ModelFace>& got, const std::vector<faces::ModelFace>& fresh)
{
    ASSERT_EQ(got.size(), fresh.size());
    for (size_t i = 0; i < got.size(); ++i) {
        EXPECT_EQ(got[i].box, fresh[i].box);
        EXPECT_EQ(got[i].rightEye, fresh[i].rightEye);
        EXPECT_EQ(got[i].leftEye, fresh[i].leftEye);
        EXPECT_FLOAT_EQ(got[i].score, fresh[i].score);
    }
}

}  // namespace

// One model, from one size to another and back, finds in each picture exactly what a model loaded
// for that picture alone finds; and so it does once its file is gone or no longer a model, with the
// networks it has (a network it no longer has one for is set up again from one it has).
TEST(FaceModel, FindsInEachSizeWhatAModelForItAloneFinds)
{
    const std::vector<cv::Mat> pictures = Pictures();
    std::vector<std::vector<faces::ModelFace>> fresh;
    for (const cv::Mat& picture : pictures) {
        fresh.push_back(Fresh(picture));
        ASSERT_FALSE(fresh.back().empty());
    }
    for (const char* now : {"kept", "gone", "not a model"}) {
        SCOPED_TRACE(now);
        testing_support::TempDir dir;
        const std::filesystem::path file = dir / faces::kFaceModelName;
        std::filesystem::copy_file(faces::FindFaceModel(), file);
        faces::FaceModel model;
        ASSERT_TRUE(model.Load(file.string()));
        if (std::string(now) != "kept") {
            std::filesystem::remove(file);
            if (std::string(now) == "not a model")
                std::ofstream(file) << now;
        }
        for (size_t i = 0; i < pictures.size(); ++i) {
            SCOPED_TRACE(::testing::Message() << "picture " << i << ", " << pictures[i].size());
            ExpectSameFaces(model.Detect(pictures[i]), fresh[i]);
        }
    }
}

// A second look confirms real faces, and refuses what the model takes for a face at one size only:
// a painting's strokes, fruit, printed letters, grass, each enlarged to where the first look
// finds a face in it.
struct SecondLookCase {
    const char* name;
    const char* picture;  // in the test data
    double scale;
    int confirmed;  // faces confirmed; every other detection from the starting score is refused
};
void PrintTo(const SecondLookCase& c, std::ostream* os) { *os << c.name; }

class SecondLook : public ::testing::TestWithParam<SecondLookCase> {};

TEST_P(SecondLook, ConfirmsFacesAndRefusesTextures)
{
    const SecondLookCase& c = GetParam();
    cv::Mat picture;
    cv::resize(LoadImage(c.picture), picture, {}, c.scale, c.scale, cv::INTER_LINEAR);
    faces::FaceModel model;
    ASSERT_TRUE(model.Load(faces::FindFaceModel()));
    int confident = 0, confirmed = 0;
    for (const faces::ModelFace& face : model.Detect(picture)) {
        confident += face.score >= faces::FaceModel::kStartScore;
        confirmed += face.confirmed;
        EXPECT_TRUE(!face.confirmed || face.score >= faces::FaceModel::kStartScore);
    }
    EXPECT_GE(confident, std::max(1, c.confirmed));  // the first look took it for a face
    EXPECT_EQ(confirmed, c.confirmed);
}
const SecondLookCase kSecondLooks[] = {
    {"AnAstronaut", "astronaut.png", 1, 1},
    {"FourFaces", "four-faces.jpg", 1, 4},
    {"FourFacesEnlarged", "four-faces.jpg", 2, 4},
    {"APainting", "nofaces/starry_night.jpg", 2, 0},
    {"APaintingEnlarged", "nofaces/starry_night.jpg", 3, 0},
    {"Fruit", "nofaces/fruits.jpg", 3, 0},
    {"PrintedText", "nofaces/page.png", 3, 0},
    {"Grass", "nofaces/grass.png", 3, 0},
};
INSTANTIATE_TEST_SUITE_P(Pictures, SecondLook, ::testing::ValuesIn(kSecondLooks),
                         [](const auto& info) { return std::string(info.param.name); });

// The other detector's look where the model found the astronaut's face, pasted at several sizes into
// a plain frame: the model's box, moved beside the face, far too big, and the same place with no
// face.
struct HogCase {
    const char* name;
    int side;           // the face's width in the photograph scaled to this
    float shift;        // the box moved right by this many of its widths
    float grow;         // the box this many times its size, about the same centre
    bool face;          // the face left in the frame
    bool found;
};
void PrintTo(const HogCase& c, std::ostream* os) { *os << c.name; }

class OtherDetector : public ::testing::TestWithParam<HogCase> {};

TEST_P(OtherDetector, FindsAFaceWhereTheModelsBoxIsOnly)
{
    const HogCase& c = GetParam();
    const cv::Mat astronaut = LoadImage("astronaut.png");
    cv::Mat frame(720, 1280, CV_8UC3, cv::Scalar(90, 120, 150)), face;
    const double scale = c.side / 90.0;  // the face is some 90 px wide in the photograph
    cv::resize(astronaut, face, {}, scale, scale, cv::INTER_AREA);
    const cv::Rect at(640 - face.cols / 2, 360 - face.rows / 2, face.cols, face.rows);
    face.copyTo(frame(at));
    faces::FaceModel model;
    ASSERT_TRUE(model.Load(faces::FindFaceModel()));
    const std::vector<faces::ModelFace>& found = model.Detect(frame);
    const auto best = std::max_element(found.begin(), found.end(),
                                       [](const auto& a, const auto& b) { return a.score < b.score; });
    ASSERT_NE(best, found.end());
    ASSERT_GE(best->score, faces::FaceModel::kStartScore);
    if (!c.face)
        frame(at).setTo(cv::Scalar(90, 120, 150));
    const cv::Size2f size = best->box.size() * c.grow;
    const cv::Point2f centre = (best->box.tl() + best->box.br()) * 0.5f + cv::Point2f(best->box.width * c.shift, 0);
    faces::HogLook look;
    const double sure = look.At(frame, cv::Rect2f(centre - cv::Point2f(size.width, size.height) * 0.5f, size));
    EXPECT_EQ(sure >= faces::HogLook::kFrom, c.found) << sure << " at " << best->box;
}
const HogCase kHogCases[] = {
    {"AFaceOf110Pixels", 110, 0, 1, true, true},
    {"AFaceOf60Pixels", 60, 0, 1, true, true},
    {"AFaceOf24Pixels", 24, 0, 1, true, true},
    {"TheBoxBesideIt", 60, 1.2f, 1, true, false},
    {"TheBoxFourTimesTooBig", 60, 0, 4, true, false},
    {"NoFaceThere", 60, 0, 1, false, false},
};
INSTANTIATE_TEST_SUITE_P(Places, OtherDetector, ::testing::ValuesIn(kHogCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Pictures too small or too flat for the network's layers are looked at all the same, with grey
// to spare: no error, nothing confident found in plain grey, and a face in a flat strip found where
// it is (not among the rows of infinities OpenCV gives for some such strips).
TEST(FaceModel, LooksAtTinyAndFlatPictures)
{
    faces::FaceModel model;
    ASSERT_TRUE(model.Load(faces::FindFaceModel()));
    for (const cv::Size size : {cv::Size(1, 1), cv::Size(2, 2), cv::Size(6, 2), cv::Size(4097, 17), cv::Size(17, 4097)}) {
        const cv::Mat grey(size, CV_8UC3, cv::Scalar::all(100));
        EXPECT_NO_THROW({
            for (const faces::ModelFace& face : model.Detect(grey))
                EXPECT_LT(face.score, faces::FaceModel::kStartScore) << size << ": " << face.box;
        }) << size;
    }
    // The astronaut's face, 36 px wide, in a strip 1920 px wide and 40 px high.
    const cv::Mat astronaut = LoadImage("astronaut.png");
    cv::Mat face, strip(40, 1920, CV_8UC3, cv::Scalar(90, 120, 150));
    cv::resize(astronaut(cv::Rect(150, 30, 160, 170)), face, {36, 38}, 0, 0, cv::INTER_AREA);
    face(cv::Rect(0, 0, 36, 38)).copyTo(strip(cv::Rect(900, 1, 36, 38)));
    std::vector<faces::ModelFace> sure;
    for (const faces::ModelFace& face : model.Detect(strip)) {
        if (face.score >= faces::FaceModel::kStartScore)
            sure.push_back(face);
    }
    ASSERT_EQ(sure.size(), 1u);
    EXPECT_NEAR(sure[0].box.x, 903, 10);
    EXPECT_NEAR(sure[0].box.y, 5, 10);
}

// The bar over a face the model found lies along its eye line, as far as that line tells the
// head's tilt: level for level eyes, turned with a tilted head, level again in profile, where the
// two points draw within a few pixels and their line points anywhere.
struct TiltCase {
    const char* name;
    cv::Point2f rightEye, leftEye;  // on a 60x80 face at (100, 100)
    float degrees;                  // the bar's expected turn
    bool profile = false;
};
void PrintTo(const TiltCase& c, std::ostream* os) { *os << c.name; }
class BarTilt : public ::testing::TestWithParam<TiltCase> {};

TEST_P(BarTilt, FollowsTheEyesAsFarAsTheyTellIt)
{
    const TiltCase& c = GetParam();
    faces::Face face;
    face.box = cv::Rect2f(100, 100, 60, 80);
    face.by = faces::Detector::Model;
    face.rightEye = c.rightEye;
    face.leftEye = c.leftEye;
    cv::Mat painted(300, 300, CV_8UC1, cv::Scalar(255));
    faces::PaintCover(painted, face, faces::Cover::Eyes);
    std::vector<cv::Point> black;
    cv::findNonZero(painted == 0, black);
    ASSERT_FALSE(black.empty());
    cv::RotatedRect bar = cv::minAreaRect(black);
    // minAreaRect names either side first: the angle of the long side, in (-90, 90].
    float along = bar.size.width >= bar.size.height ? bar.angle : bar.angle + 90;
    while (along > 90)
        along -= 180;
    while (along <= -90)
        along += 180;
    EXPECT_NEAR(along, c.degrees, 3) << "bar " << bar.size << " at " << bar.angle;
    // Both eye points are under the bar, whichever way it lies; in profile, the face's whole width
    // at their height, where the eye seen is (the points sit by the nose).
    for (const cv::Point2f& eye : {c.rightEye, c.leftEye})
        EXPECT_EQ(painted.at<uchar>(cv::Point(eye)), 0) << eye;
    if (c.profile) {
        const int y = static_cast<int>((c.rightEye.y + c.leftEye.y) / 2);
        for (int x = 101; x < 159; ++x)
            EXPECT_EQ(painted.at<uchar>(y, x), 0) << "x " << x;
    }
}

const TiltCase kTilts[] = {
    {"LevelEyes", {115, 130}, {145, 130}, 0},
    {"HeadTiltedBy30Degrees", {117, 121}, {143, 136}, 30},
    {"ProfileWithThePointsOneAboveTheOther", {150, 128}, {150, 125}, 0, true},
    {"ProfileWithThePointsSideBySide", {146, 130}, {151, 131}, 0, true},
};
INSTANTIATE_TEST_SUITE_P(Table, BarTilt, ::testing::ValuesIn(kTilts),
                         [](const auto& info) { return std::string(info.param.name); });

namespace {

// Frame `index` of a hand-held camera filming the photograph `photo` of the test data's nofaces/
// (sample::WriteCameraOverPhoto), as the no-face clips film it, in steady or in fading light.
cv::Mat Filmed(const char* photo, cv::Size size, double zoom, int index, bool fade = false)
{
    testing_support::TempDir dir;
    const std::string clip = (dir / "filmed.avi").string();
    EXPECT_TRUE(sample::WriteCameraOverPhoto(clip, testing_support::DataFile(std::string("nofaces/") + photo).string(),
                                             size, 100, zoom, fade));
    cv::VideoCapture capture(clip, cv::CAP_FFMPEG);
    cv::Mat frame;
    for (int i = 0; i <= index; ++i)
        capture.read(frame);
    return frame.clone();
}

}  // namespace

namespace {

// The picture `picture` of the test data scaled by `scale`, `at` (in the scaled picture) put at
// the middle of a plain 1280x720 frame and turned about it by `lies` degrees counter-clockwise;
// in `box` the square of `side` px there.
cv::Mat Laid(const char* picture, double scale, cv::Point2f at, int side, int lies, cv::Rect2f& box)
{
    cv::Mat scaled, frame(720, 1280, CV_8UC3, cv::Scalar(90, 120, 150));
    cv::resize(LoadImage(picture), scaled, {}, scale, scale, cv::INTER_AREA);
    const cv::Point2f centre(640, 360);
    const cv::Rect placed(cv::Point(centre - at), scaled.size());
    const cv::Rect inside = placed & cv::Rect(0, 0, frame.cols, frame.rows);
    scaled(inside - placed.tl()).copyTo(frame(inside));
    cv::warpAffine(frame, frame, cv::getRotationMatrix2D(centre, lies, 1), frame.size(), cv::INTER_LINEAR,
                   cv::BORDER_CONSTANT, cv::Scalar(90, 120, 150));
    box = cv::Rect2f(centre.x - side / 2.0f, centre.y - side / 2.0f, static_cast<float>(side), static_cast<float>(side));
    return frame;
}

}  // namespace

// A face the other detector finds lying is a face only where the model, looking closely at it
// turned upright, finds one, and a third opinion finds it there too (see FaceModel::ThirdLook):
// the astronaut lying each way, looked at by the turn that sets it upright, is; a circuit board's
// pads, which the model finds as weak faces so, are not, nor one it is sure enough of turned
// upright (0.75 and more), filmed in fading light.
struct LyingCase {
    const char* name;
    std::function<cv::Mat(cv::Rect2f&)> frame;  // and the box looked at in it
    int lookedAt;                                // the turn it is looked at by
    bool face;
};
void PrintTo(const LyingCase& c, std::ostream* os) { *os << c.name; }
class LyingFace : public ::testing::TestWithParam<LyingCase> {};

TEST_P(LyingFace, StartsOnlyWhereTheModelFindsItTurnedUpright)
{
    const LyingCase& c = GetParam();
    faces::ModelFace face;
    const cv::Mat frame = c.frame(face.box);
    ASSERT_FALSE(frame.empty());
    face.score = faces::FaceModel::kStartScore;
    faces::FaceModel model;
    ASSERT_TRUE(model.Load(faces::FindFaceModel()));
    // The model finds something there, sure of it or not.
    faces::ModelFace turned = face;
    ASSERT_TRUE(model.PointsTurned(frame, turned, c.lookedAt, true));
    EXPECT_EQ(model.UprightWhenTurned(frame, face, c.lookedAt), c.face) << turned.score;
}
// The astronaut's face is some 90 px wide about (230, 120) in the photograph.
const LyingCase kLying[] = {
    {"OnItsRightSide", [](cv::Rect2f& box) { return Laid("astronaut.png", 60 / 90.0, {153, 80}, 72, 90, box); }, 90, true},
    {"OnItsLeftSide", [](cv::Rect2f& box) { return Laid("astronaut.png", 60 / 90.0, {153, 80}, 72, -90, box); }, 270, true},
    {"UpsideDown", [](cv::Rect2f& box) { return Laid("astronaut.png", 60 / 90.0, {153, 80}, 72, 180, box); }, 180, true},
    {"TurnedBy135Degrees", [](cv::Rect2f& box) { return Laid("astronaut.png", 60 / 90.0, {153, 80}, 72, 135, box); }, 135,
     true},
    {"SmallOnItsSide", [](cv::Rect2f& box) { return Laid("astronaut.png", 30 / 90.0, {77, 40}, 36, 90, box); }, 90, true},
    {"ACircuitBoardsPads", [](cv::Rect2f& box) { return Laid("nofaces/board.jpg", 1.5, {604, 304}, 72, 0, box); }, 90,
     false},
    {"ACircuitBoardsPadsElsewhere",
     [](cv::Rect2f& box) { return Laid("nofaces/board.jpg", 1.5, {604, 328}, 72, 0, box); }, 90, false},
    {"ACircuitBoardFilmedInFadingLightInFullHD",
     [](cv::Rect2f& box) {
         box = {325, 426, 51, 51};
         return Filmed("board.jpg", {1920, 1080}, 1.3, 21, true);
     },
     135, false},
};
INSTANTIATE_TEST_SUITE_P(Turns, LyingFace, ::testing::ValuesIn(kLying),
                         [](const auto& info) { return std::string(info.param.name); });

namespace {

// The astronaut's photograph put into a plain frame of `size` through `warp` (3x3), and her eyes'
// middle there.
cv::Mat AstronautIn(cv::Size size, const cv::Mat& warp, cv::Point2f& eyes)
{
    cv::Mat frame(size, CV_8UC3, cv::Scalar(90, 100, 110));
    cv::warpPerspective(LoadImage("astronaut.png"), frame, warp, size, cv::INTER_LINEAR, cv::BORDER_TRANSPARENT);
    std::vector<cv::Point2f> middle{(sample::kAstronautRightEye + sample::kAstronautLeftEye) * 0.5f}, moved;
    cv::perspectiveTransform(middle, moved, warp);
    eyes = moved[0];
    return frame;
}

}  // namespace

// Where the model alone is sure of a face, at both of its second look's sizes, a third opinion
// decides: real faces, the hardest for it too (turned far to the side, half out of the frame, the
// lower half hidden), pass; a stone of gravel and a printed letter a hand-held camera filmed,
// which the model is sure of (0.95 and more), do not.
struct ThirdLookCase {
    const char* name;
    std::function<cv::Mat(cv::Point2f&)> frame;  // and where the face the model finds is about
    bool face;
};
void PrintTo(const ThirdLookCase& c, std::ostream* os) { *os << c.name; }
class ThirdLook : public ::testing::TestWithParam<ThirdLookCase> {};

TEST_P(ThirdLook, PassesFacesAndRefusesTheTexturesTheModelIsSureOf)
{
    const ThirdLookCase& c = GetParam();
    cv::Point2f near;
    const cv::Mat frame = c.frame(near);
    ASSERT_FALSE(frame.empty());
    faces::FaceModel model;
    ASSERT_TRUE(model.Load(faces::FindFaceModel()));
    const std::vector<faces::ModelFace> found = model.Find(frame);
    const auto face = std::find_if(found.begin(), found.end(), [&](const faces::ModelFace& f) {
        return f.score >= faces::FaceModel::kSureScore && f.box.contains(near);
    });
    ASSERT_NE(face, found.end()) << "the model is sure of a face about " << near;
    ASSERT_TRUE(model.SecondLook(frame, *face)) << "its second look agrees";
    EXPECT_EQ(model.ThirdLook(frame, *face), c.face) << "the face at " << face->box << ", " << face->score;
}
const ThirdLookCase kThirdLooks[] = {
    {"AFace", [](cv::Point2f& at) { return AstronautIn({640, 480}, sample::AstronautPlaced(0, 1, {320, 200}), at); }, true},
    {"AFaceTurnedBy60Degrees",
     [](cv::Point2f& at) { return AstronautIn({640, 480}, sample::AstronautTurnedAside(60), at); }, true},
    {"AFaceHalfOutOnTheLeft", [](cv::Point2f& at) { return AstronautIn({1280, 720}, sample::AstronautPlaced(0, 0.6, {4, 360}), at); },
     true},
    {"AFaceWithItsLowerHalfCovered",
     [](cv::Point2f& at) {
         cv::Mat frame = AstronautIn({1280, 720}, sample::AstronautPlaced(0, 0.5, {300, 300}), at);
         frame(cv::Rect(0, 313, 1280, 407)).setTo(cv::Scalar::all(60));
         return frame;
     },
     true},
    {"AStoneOfGravel", [](cv::Point2f& at) { at = {345, 176}; return Filmed("gravel.png", {1280, 720}, 1.6, 0); }, false},
    {"AStoneOfGravelLater", [](cv::Point2f& at) { at = {322, 162}; return Filmed("gravel.png", {1280, 720}, 1.6, 4); },
     false},
    {"AStoneOfGravelInFadingLight",
     [](cv::Point2f& at) { at = {321, 161}; return Filmed("gravel.png", {1280, 720}, 1.6, 4, true); }, false},
    {"APrintedLetter", [](cv::Point2f& at) { at = {160, 77}; return Filmed("page.png", {1280, 720}, 1.3, 1); }, false},
};
INSTANTIATE_TEST_SUITE_P(Pictures, ThirdLook, ::testing::ValuesIn(kThirdLooks),
                         [](const auto& info) { return std::string(info.param.name); });

