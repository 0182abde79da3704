/*
 * Checks the bar geometry, the in-place masking, the loading of the classifier and the stepwise
 * detection against fixed tables and fixture pictures. The geometry tests need no classifier, as
 * they compare the corners computed from a face rectangle with integer arithmetic. The masking
 * tests load the classifier first, paint a clone, and compare its pixels with the untouched
 * original. The stepwise tests take the plain detection on the same picture as the reference, so
 * they prove agreement between the two paths, not that either one is right about the faces.
 */
#include "EyeBarMasker.h"
#include "TestSupport.h"

#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <tuple>
#include <random>

using faces::EyeBar;
using faces::EyeBarFor;
using faces::EyeBarMasker;
using testing_support::LoadImage;

namespace {

// The face is given as x, y, width, height. The two points are the bar's top left and bottom right
// corners in the same image coordinates, so the face's own offset is part of them.
struct BarCase {
    const char* name;
    cv::Rect face;
    cv::Point first;
    cv::Point second;
};

void PrintTo(const BarCase& c, std::ostream* os) { *os << c.name; }

class EyeBarCorners : public ::testing::TestWithParam<BarCase> {};

TEST_P(EyeBarCorners, MatchesTruncatedDecimalArithmetic)
{
    const BarCase& c = GetParam();
    const EyeBar bar = EyeBarFor(c.face);
    EXPECT_EQ(bar.first, c.first);
    EXPECT_EQ(bar.second, c.second);
}

// Each product is cut down to a whole number before the face's offset is added. For WorkedOddSize,
// x runs from 10 + 25/10 = 12 to 10 + 225/10 = 32, and y from 20 + 30/4 = 27 to 20 + 330/20 = 36,
// where 16.5 became 16.
const BarCase kBarCases[] = {
    {"WorkedSquare80", {100, 50, 80, 80}, {108, 70}, {172, 94}},
    {"WorkedOddSize", {10, 20, 25, 30}, {12, 27}, {32, 36}},
    {"WorkedSmallestWindow", {0, 0, 24, 24}, {2, 6}, {21, 13}},
    {"WidthNotMultipleOf10", {5, 0, 37, 40}, {8, 10}, {38, 22}},
    {"HeightNotMultipleOf20", {0, 7, 40, 99}, {4, 31}, {36, 61}},
    {"WholeProductsStayWhole", {0, 0, 100, 100}, {10, 25}, {90, 55}},
    {"LargeFace", {1000, 2000, 1999, 1999}, {1199, 2499}, {2799, 3099}},
};

INSTANTIATE_TEST_SUITE_P(Table, EyeBarCorners, ::testing::ValuesIn(kBarCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Single-precision factors or a rounding mode would drift from these on some sizes.
TEST(EyeBarCornersSweep, EveryFaceSizeTruncatesLikeIntegerDivision)
{
    for (int w = 1; w <= 600; ++w) {
        // Steps of 7 share no factor with 4 or 20, so the heights still pass through every
        // remainder of both divisions while the sweep stays short.
        for (int h = 1; h <= 600; h += 7) {
            const cv::Rect face(13, 29, w, h);
            const EyeBar bar = EyeBarFor(face);
            ASSERT_EQ(bar.first, cv::Point(13 + w / 10, 29 + h / 4)) << "w=" << w << " h=" << h;
            // Multiplying before dividing matters: a width of 25 gives 225 / 10 = 22, while 9 *
            // (25 / 10) would give 18.
            ASSERT_EQ(bar.second, cv::Point(13 + 9 * w / 10, 29 + 11 * h / 20)) << "w=" << w << " h=" << h;
        }
    }
}

// Landmarks picked by eye on the fixtures, independent of what the detector reports.
struct FaceLandmarks {
    std::vector<cv::Point> eyes;
    std::vector<cv::Point> visible;  // forehead and mouth
};

struct DetectionCase {
    const char* name;
    const char* image;
    // The exact number of detections expected, kept apart from the landmarks so that an extra
    // false face fails the test even when every landmark passes.
    size_t faces;
    std::vector<FaceLandmarks> landmarks;
};

void PrintTo(const DetectionCase& c, std::ostream* os) { *os << c.name; }

class EyeBarMaskerOnPhotos : public ::testing::TestWithParam<DetectionCase> {
protected:
    // A fatal failure in SetUp makes GoogleTest skip the test body, so no test here runs on a
    // masker without its classifier.
    void SetUp() override { ASSERT_TRUE(masker.Load(faces::kClassifierPath)) << faces::kClassifierPath; }
    EyeBarMasker masker;
};

TEST_P(EyeBarMaskerOnPhotos, CoversEyesAndLeavesForeheadAndMouth)
{
    const DetectionCase& c = GetParam();
    const cv::Mat original = LoadImage(c.image);
    // Copying a cv::Mat only shares its pixels. The clone keeps the original intact for the
    // comparisons below, since Mask paints into the frame it is given.
    cv::Mat masked = original.clone();
    masker.Mask(masked);

    // Counted on the original, because the bars in the masked copy hide the eyes.
    EXPECT_EQ(masker.Detect(original).size(), c.faces);
    for (const FaceLandmarks& face : c.landmarks) {
        for (const cv::Point& eye : face.eyes)
            EXPECT_EQ(masked.at<cv::Vec3b>(eye), cv::Vec3b(0, 0, 0)) << c.image << " eye at " << eye;
        for (const cv::Point& p : face.visible) {
            EXPECT_EQ(masked.at<cv::Vec3b>(p), original.at<cv::Vec3b>(p)) << c.image << " at " << p;
            // Equality with the original would also hold under a bar if the photograph were black
            // at that point. This rules such a landmark out.
            EXPECT_NE(masked.at<cv::Vec3b>(p), cv::Vec3b(0, 0, 0)) << c.image << " at " << p;
        }
    }
}

const DetectionCase kDetectionCases[] = {
    {"OneFace", "astronaut.png", 1, {{{{202, 102}, {247, 103}}, {{223, 80}, {223, 145}}}}},
    {"FourFaces",
     "four-faces.jpg",
     4,
     {
         {{{31, 38}, {60, 32}}, {{45, 16}, {52, 64}}},
         {{{137, 34}, {164, 34}}, {{150, 17}, {150, 61}}},
         {{{39, 133}, {65, 135}}, {{50, 115}, {50, 162}}},
         {{{136, 132}, {163, 132}}, {{150, 117}, {150, 164}}},
     }},
};

INSTANTIATE_TEST_SUITE_P(Fixtures, EyeBarMaskerOnPhotos, ::testing::ValuesIn(kDetectionCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(EyeBarMasker, LeavesAFacelessImageBitForBitUnchanged)
{
    EyeBarMasker masker;
    ASSERT_TRUE(masker.Load(faces::kClassifierPath));
    const cv::Mat original = LoadImage("no-face.png");
    cv::Mat masked = original.clone();
    masker.Mask(masked);
    EXPECT_TRUE(testing_support::SameImage(masked, original));
}

TEST(EyeBarMasker, OverlappingFacesEachGetABar)
{
    // Two copies of the same face, the second shifted so that the faces overlap.
    const cv::Mat face = LoadImage("astronaut.png")(cv::Rect(150, 40, 150, 150)).clone();
    // The copies cover x 20 to 169, y 20 to 169 and x 120 to 269, y 90 to 239. The second
    // overwrites the corner they share, but the first copy's eyes, at (72, 82) and (117, 83), lie
    // just outside it.
    cv::Mat image(260, 340, CV_8UC3, cv::Scalar(200, 200, 200));
    face.copyTo(image(cv::Rect(20, 20, 150, 150)));
    face.copyTo(image(cv::Rect(120, 90, 150, 150)));
    EyeBarMasker masker;
    ASSERT_TRUE(masker.Load(faces::kClassifierPath));
    cv::Mat masked = image.clone();
    masker.Mask(masked);
    // At least two, since the seam between the copies may give further detections without harming
    // what is tested.
    ASSERT_GE(masker.Detect(image).size(), 2u);
    // The eyes of each copy (52,62 and 97,63 inside the crop) are black.
    for (const cv::Point offset : {cv::Point(20, 20), cv::Point(120, 90)}) {
        EXPECT_EQ(masked.at<cv::Vec3b>(offset + cv::Point(52, 62)), cv::Vec3b(0, 0, 0)) << offset;
        EXPECT_EQ(masked.at<cv::Vec3b>(offset + cv::Point(97, 63)), cv::Vec3b(0, 0, 0)) << offset;
    }
}

struct LoadCase {
    const char* name;
    const char* content;  // nullptr: no file at all
};

void PrintTo(const LoadCase& c, std::ostream* os) { *os << c.name; }

class EyeBarMaskerLoad : public ::testing::TestWithParam<LoadCase> {};

TEST_P(EyeBarMaskerLoad, FailsWithoutThrowing)
{
    testing_support::TempDir dir;
    const auto path = dir / "cascade.xml";
    // An empty string still creates a file, of zero length. Only a null pointer leaves the path
    // without one.
    if (GetParam().content) {
        // The stream lives in this block alone, so it is flushed and closed before Load opens the
        // file.
        std::ofstream out(path);
        out << GetParam().content;
    }
    EyeBarMasker masker;
    // An exception escaping from Load would fail the test as well, so this one call checks both
    // the result and the absence of a throw.
    EXPECT_FALSE(masker.Load(path.string()));
}

const LoadCase kLoadCases[] = {
    {"Missing", nullptr},
    {"Empty", ""},
    {"NotXml", "\x89PNG\r\n\x1a\n not a cascade at all"},
    {"XmlOfAnotherKind", "<?xml version=\"1.0\"?>\n<opencv_storage>\n<answer>42</answer>\n</opencv_storage>\n"},
    {"TruncatedCascade", "<?xml version=\"1.0\"?>\n<opencv_storage>\n<cascade type_id=\"opencv-cascade-classifier\">"},
};

INSTANTIATE_TEST_SUITE_P(Table, EyeBarMaskerLoad, ::testing::ValuesIn(kLoadCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(EyeBarMasker, DirectoryAsClassifierFailsToLoad)
{
    testing_support::TempDir dir;
    EyeBarMasker masker;
    EXPECT_FALSE(masker.Load(dir.path().string()));
}

// Frames of any size and channel count go through the real cascade without harm.
TEST(EyeBarMasker, TinyAndOddFramesPassThroughTheRealCascade)
{
    EyeBarMasker masker;
    ASSERT_TRUE(masker.Load(faces::kClassifierPath));
    // A fixed seed gives the same series of frame sizes on every run, so a failing size comes up
    // again.
    std::mt19937 random(20261215);
    for (int i = 0; i < 100; ++i) {
        // The remainder is 0 to 47, so adding 1 gives sides of 1 to 48 and never an empty frame.
        const int width = 1 + static_cast<int>(random() % 48);
        const int height = 1 + static_cast<int>(random() % 48);
        // Goes round one, three and four channels in turn, so each layout meets about a third of
        // the sizes.
        const int type = (i % 3 == 0) ? CV_8UC1 : (i % 3 == 1) ? CV_8UC3 : CV_8UC4;
        cv::Mat frame(height, width, type);
        // The upper bound is exclusive, so the values cover the full 0 to 255.
        cv::randu(frame, 0, 256);
        SCOPED_TRACE(::testing::Message() << width << "x" << height << " type " << type);
        EXPECT_NO_THROW(masker.Mask(frame));
    }
}

}  // namespace

// Found a few scales at a time, to spare memory on large frames, the faces are the same as in one
// call, on pictures large and small, with faces of every size the pyramid steps through.
TEST(EyeBarMaskerInSteps, FindsTheSameFacesAsOneCall)
{
    const cv::Mat astronaut = LoadImage("astronaut.png"), four = LoadImage("four-faces.jpg");
    cv::Mat large, wide, tiled(960, 1280, CV_8UC3, cv::Scalar(80, 90, 100));
    cv::resize(astronaut, large, {3840, 2160});
    cv::resize(four, wide, {1920, 1080});
    // Faces of four sizes in one picture.
    int x = 0;
    for (const int side : {60, 120, 240, 480}) {
        cv::Mat face;
        cv::resize(astronaut, face, {side, side});
        // The pictures stand side by side on the bottom edge, 20 px apart, starting at x = 0, 80,
        // 220 and 480. The last ends at 960, inside the 1280 px width; a rectangle reaching
        // outside would make OpenCV throw.
        face.copyTo(tiled(cv::Rect(x, 960 - side, side, side)));
        x += side + 20;
    }
    // Compares faces without regard to the order they are reported in. Ordering by all four fields
    // leaves ties only between identical rectangles, so equal sets always sort into equal vectors.
    const auto sorted = [](std::vector<cv::Rect> faces) {
        std::sort(faces.begin(), faces.end(), [](const cv::Rect& a, const cv::Rect& b) {
            return std::tie(a.x, a.y, a.width, a.height) < std::tie(b.x, b.y, b.width, b.height);
        });
        return faces;
    };
    faces::EyeBarMasker masker;
    ASSERT_TRUE(masker.Load(faces::kClassifierPath));
    for (const cv::Mat* picture : std::vector<const cv::Mat*>{&astronaut, &four, &large, &wide, &tiled}) {
        SCOPED_TRACE(std::to_string(picture->cols) + "x" + std::to_string(picture->rows));
        const std::vector<cv::Rect> once = sorted(masker.Detect(*picture));
        // Without this, two empty results would agree and the comparisons below would prove
        // nothing.
        EXPECT_FALSE(once.empty());
        // From a scale or two a step to many; with other work done alongside, once.
        for (const double pixels : {1e6, 8.5e6}) {
            EXPECT_EQ(sorted(masker.DetectInSteps(*picture, pixels)), once) << pixels << " pixels a step";
            // Atomic because the two tasks may run at the same time as each other. They hold it by
            // reference, so they must be finished when DetectInSteps returns, which the count of 2
            // right after the call checks.
            std::atomic<int> done{0};
            const auto count = [&] { ++done; };
            EXPECT_EQ(sorted(masker.DetectInSteps(*picture, pixels, {count, count})), once) << pixels;
            EXPECT_EQ(done, 2) << pixels;
        }
    }
}

// Work done alongside the steps runs even where the picture is too small for any face, and what
// it throws reaches the caller, after which the masker finds faces as before.
TEST(EyeBarMaskerInSteps, AlongsideWorkRunsOnAnyPictureAndItsFailureReachesTheCaller)
{
    faces::EyeBarMasker masker;
    ASSERT_TRUE(masker.Load(faces::kClassifierPath));
    const cv::Mat astronaut = LoadImage("astronaut.png");
    // Taken before the throwing call, as the reference for the masker's state afterwards.
    const std::vector<cv::Rect> once = masker.Detect(astronaut);
    for (const cv::Size size : {cv::Size(1, 1), cv::Size(23, 40), cv::Size(640, 480)}) {
        const cv::Mat plain(size, CV_8UC3, cv::Scalar::all(90));
        std::atomic<int> done{0};
        EXPECT_TRUE(masker.DetectInSteps(plain, 8.5e6, {[&] { ++done; }}).empty()) << size;
        EXPECT_EQ(done, 1) << size;
    }
    EXPECT_THROW(masker.DetectInSteps(astronaut, 8.5e6, {[] { throw std::runtime_error("alongside"); }}),
                 std::runtime_error);
    const std::vector<cv::Rect> after = masker.DetectInSteps(astronaut, 8.5e6);
    EXPECT_FALSE(once.empty());
    // Order does not matter here either, and the form with both end iterators also fails on
    // differing lengths.
    EXPECT_TRUE(std::is_permutation(after.begin(), after.end(), once.begin(), once.end()));
}

// The cascade's file gone or no longer a cascade after Load: the steps are done by the cascade
// already loaded, with the same faces.
TEST(EyeBarMaskerInSteps, ACascadeFileChangedSinceLoadLeavesTheLoadedOneToDoTheSteps)
{
    const cv::Mat astronaut = LoadImage("astronaut.png");
    // The empty string stands for a file that is gone, the other for one replaced by plain text.
    for (const char* now : {"", "not a cascade"}) {
        testing_support::TempDir dir;
        const std::filesystem::path file = dir / "cascade.xml";
        // A private copy, so that removing it leaves the classifier the other tests load in place.
        std::filesystem::copy_file(faces::kClassifierPath, file);
        faces::EyeBarMasker masker;
        ASSERT_TRUE(masker.Load(file.string()));
        const std::vector<cv::Rect> once = masker.Detect(astronaut);
        std::filesystem::remove(file);
        // The file is already removed, so the empty case writes nothing. Otherwise the temporary
        // stream closes at the end of its statement, and the new content is on disk before the
        // steps begin.
        if (*now)
            std::ofstream(file) << now;
        std::vector<cv::Rect> steps;
        EXPECT_NO_THROW(steps = masker.DetectInSteps(astronaut, 8.5e6)) << (*now ? "changed" : "gone");
        EXPECT_FALSE(once.empty());
        EXPECT_TRUE(std::is_permutation(steps.begin(), steps.end(), once.begin(), once.end()));
    }
}
