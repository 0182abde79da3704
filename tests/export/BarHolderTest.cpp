// How the copy keeps a face hidden through the frames where the detector loses it: what the
// detector finds is given frame by frame, and each frame's bars are read back as the export takes
// them.
#include "BarHolder.h"
#include "EyeBarMasker.h"

#include <gtest/gtest.h>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/videoio.hpp>

#include <algorithm>
#include <ostream>

namespace {

using exporter::BarHolder;
using exporter::HeldFace;
using Faces = std::vector<cv::Rect>;

std::vector<faces::Face> Found(const Faces& rects)
{
    std::vector<faces::Face> faces;
    for (const cv::Rect& r : rects)
        faces.push_back(faces::FromCascade(r));
    return faces;
}

// Gives `holder` each frame's faces (and its grey picture, when given) and takes each frame as
// soon as it is ready, as the export does, checking on the way that no more than hold + 2 frames
// ever wait; then the rest.
std::vector<std::vector<HeldFace>> TakeAll(BarHolder& holder, const std::vector<std::vector<faces::Face>>& found,
                                           const std::vector<cv::Mat>& views = {})
{
    std::vector<std::vector<HeldFace>> taken;
    for (size_t f = 0; f < found.size(); ++f) {
        holder.Add(found[f], f < views.size() ? views[f] : cv::Mat(), 1);
        while (holder.Ready())
            taken.push_back(holder.Take());
        EXPECT_LE(f + 1 - taken.size(), static_cast<size_t>(holder.Hold()) + 1) << "frames wait longer than the hold needs";
    }
    holder.Finish();
    while (holder.Ready())
        taken.push_back(holder.Take());
    EXPECT_EQ(taken.size(), found.size());
    return taken;
}

std::vector<std::vector<HeldFace>> Hold(int hold, const std::vector<Faces>& found)
{
    BarHolder holder(hold);
    std::vector<std::vector<faces::Face>> faces;
    for (const Faces& rects : found)
        faces.push_back(Found(rects));
    return TakeAll(holder, faces);
}

cv::Rect Face(int x, int y = 0, int side = 100) { return {x, y, side, side}; }

std::string Describe(const std::vector<HeldFace>& faces)
{
    std::string text;
    for (const HeldFace& f : faces) {
        const cv::Rect2f& b = f.face.box;
        text += (f.found ? "found " : "held ") + std::to_string(b.x) + "," + std::to_string(b.y) + " " +
                std::to_string(b.width) + "x" + std::to_string(b.height) + "; ";
    }
    return text.empty() ? "none" : text;
}

// The eyes of `truth` (the viewer's bar for it) that no bar of `bars` covers, in pixels. The
// picture is shifted so that faces partly out of it still count whole.
int BareEyePixels(const std::vector<HeldFace>& bars, const cv::Rect& truth)
{
    const cv::Point shift(400, 400);
    cv::Mat painted(1400, 1800, CV_8U, cv::Scalar(255));
    for (const HeldFace& bar : bars) {
        faces::Face moved = bar.face;
        moved.box += cv::Point2f(shift);
        faces::PaintCover(painted, moved, faces::Cover::Eyes);
    }
    const faces::EyeBar eyes = faces::EyeBarFor(truth + shift);
    const cv::Mat covered = painted(cv::Rect(eyes.first, eyes.second + cv::Point(1, 1)));
    return cv::countNonZero(covered);
}

struct HoldCase {
    const char* name;
    int hold;
    std::vector<Faces> found;  // what the detector finds, frame by frame
    std::vector<Faces> truth;  // where faces really are, frame by frame: their eyes must be under black
    std::vector<int> bare;     // frames that must get no bar at all (a hold is no longer than asked)
};
void PrintTo(const HoldCase& c, std::ostream* os) { *os << c.name; }

class Holding : public ::testing::TestWithParam<HoldCase> {};

TEST_P(Holding, KeepsEveryFaceHiddenAndHoldsNoLongerThanAsked)
{
    const HoldCase& c = GetParam();
    const auto bars = Hold(c.hold, c.found);
    ASSERT_EQ(bars.size(), c.found.size());
    for (size_t f = 0; f < bars.size(); ++f) {
        SCOPED_TRACE("frame " + std::to_string(f) + ": " + Describe(bars[f]));
        // What the detector found is there as found, first.
        ASSERT_GE(bars[f].size(), c.found[f].size());
        for (size_t i = 0; i < c.found[f].size(); ++i) {
            EXPECT_TRUE(bars[f][i].found);
            EXPECT_EQ(cv::Rect(bars[f][i].face.box), c.found[f][i]);
        }
        for (const cv::Rect& truth : c.truth[f])
            EXPECT_EQ(BareEyePixels(bars[f], truth), 0) << "the eyes of the face at " << truth.x << "," << truth.y << " show";
        if (std::count(c.bare.begin(), c.bare.end(), static_cast<int>(f)))
            EXPECT_TRUE(bars[f].empty());
    }
}

// A face of 60 px moving 20 px a frame, `lost` frames of which the detector misses.
std::vector<Faces> Moving(int frames, int speed, int side, const std::vector<int>& lost, bool asFound)
{
    std::vector<Faces> out;
    for (int f = 0; f < frames; ++f) {
        const bool missing = std::count(lost.begin(), lost.end(), f) > 0;
        out.push_back(asFound && missing ? Faces{} : Faces{Face(speed * f, 0, side)});
    }
    return out;
}

// A face that grows by half in three frames while the detector loses it, about a fixed centre.
Faces Zooming(int f)
{
    const int side = f <= 1 ? 100 : f >= 4 ? 150 + 10 * (f - 4) : 100 + 50 * (f - 1) / 3;
    return {Face(300 - side / 2, 300 - side / 2, side)};
}

const HoldCase kCases[] = {
    {"AFaceFoundInEveryFrameGetsItsOwnBars", 3,
     {{Face(0)}, {Face(10)}, {Face(20)}, {Face(30)}},
     {{Face(0)}, {Face(10)}, {Face(20)}, {Face(30)}}, {}},
    {"AGapWithinTheHoldFollowsTheFaceFromOneEndToTheOther", 3,
     {{Face(0)}, {Face(0)}, {}, {}, {Face(30, 0, 130)}, {Face(30, 0, 130)}},
     {{Face(0)}, {Face(0)}, {Face(10, 0, 110)}, {Face(20, 0, 120)}, {Face(30, 0, 130)}, {Face(30, 0, 130)}}, {}},
    {"AGapOfHoldFramesIsStillBridged", 2,
     {{Face(0)}, {}, {}, {Face(30)}},
     {{Face(0)}, {Face(10)}, {Face(20)}, {Face(30)}}, {}},
    {"AGapLongerThanTheHoldKeepsTheBarAtBothEnds", 2,
     {{Face(0)}, {Face(0)}, {}, {}, {}, {}, {Face(0)}, {Face(0)}},
     {{Face(0)}, {Face(0)}, {Face(0)}, {Face(0)}, {Face(0)}, {Face(0)}, {Face(0)}, {Face(0)}}, {}},
    // Found in one frame alone, most often no face at all: covered there, and nowhere else.
    {"AOneFrameDetectionIsCoveredInItsFrameOnly", 2,
     {{}, {}, {}, {Face(300)}, {}, {}, {}},
     {{}, {}, {}, {Face(300)}, {}, {}, {}}, {0, 1, 2, 4, 5, 6}},
    {"TwoOneFrameDetectionsTooFarApartToBeOneFaceAreNotHeld", 2,
     {{Face(0)}, {}, {Face(400)}, {}, {}},
     {{Face(0)}, {}, {Face(400)}, {}, {}}, {1, 3, 4}},
    {"AFaceComingInIsHiddenBeforeTheDetectorFindsIt", 2,
     {{}, {}, {}, {Face(0, 0, 60)}, {Face(10, 0, 70)}, {Face(20, 0, 80)}},
     {{}, {Face(0, 0, 60)}, {Face(0, 0, 60)}, {Face(0, 0, 60)}, {Face(10, 0, 70)}, {Face(20, 0, 80)}}, {0}},
    // Found in two frames with a frame between: a face, held on its path and before.
    {"AFaceFoundTwiceWithAGapIsHiddenOnItsPathAndBefore", 2,
     {{}, {}, {Face(0)}, {}, {Face(20)}, {}},
     {{}, {Face(0)}, {Face(0)}, {Face(10)}, {Face(20)}, {Face(20)}}, {}},
    {"AFaceGoingOutStaysHiddenAfterTheDetectorLosesIt", 2,
     {{Face(0)}, {Face(0)}, {}, {}, {}},
     {{Face(0)}, {Face(0)}, {Face(0)}, {Face(0)}, {}}, {4}},
    {"TheVideoEndingCutsTheHoldShort", 3, {{Face(0)}, {Face(0)}, {}}, {{Face(0)}, {Face(0)}, {Face(0)}}, {}},
    {"HoldZeroGivesExactlyWhatWasFound", 0,
     {{Face(0)}, {}, {Face(0), Face(300)}, {}, {}, {Face(300)}},
     {{Face(0)}, {}, {Face(0), Face(300)}, {}, {}, {Face(300)}}, {1, 3, 4}},
    {"AnotherFaceNearbyDoesNotStandInForALostOne", 2,
     // B, beside A, moves over part of A's place just as A is lost for a frame.
     {{Face(0), Face(55)}, {Face(60)}, {Face(0), Face(65)}},
     {{Face(0), Face(55)}, {Face(0), Face(60)}, {Face(0), Face(65)}}, {}},
    {"AFaceThatMovesTooFarToBeTheSameIsHeldAtBothPlaces", 2,
     {{Face(0)}, {Face(0)}, {}, {Face(200)}, {Face(200)}},
     {{Face(0)}, {Face(0), Face(200)}, {Face(0), Face(200)}, {Face(200), Face(0)}, {Face(200)}}, {}},
    // Faster than two thirds of its width a frame while lost: the bar goes along with it, not
    // still at both ends while the eyes pass between them.
    {"AFastFaceLostForFiveFramesKeepsItsBarOnItsEyes", 5,
     Moving(12, 20, 60, {3, 4, 5, 6, 7}, true), Moving(12, 20, 60, {}, false), {}},
    {"AFastFaceLostForGoodIsFollowedToTheEndOfTheHold", 4,
     Moving(9, 20, 60, {4, 5, 6, 7, 8}, true), Moving(9, 20, 60, {8}, true), {8}},
    // A false detection beside a lost face, just where it was, must not carry its bar away.
    {"AFalseDetectionBesideALostFaceDoesNotTakeItsBar", 4,
     {{Face(0)}, {Face(15)}, {Face(30)}, {Face(20, 40, 50)}, {}, {Face(75)}, {Face(90)}},
     {{Face(0)}, {Face(15)}, {Face(30)}, {Face(45)}, {Face(60)}, {Face(75)}, {Face(90)}}, {}},
    // A zoom: the face grows by half in the three frames it is lost, and a small false detection
    // inside it starts meanwhile.
    {"AFaceThatGrowsByHalfWhileLostStaysHidden", 4,
     {Zooming(0), Zooming(1), {}, {Face(290, 300, 30)}, {}, Zooming(5), Zooming(6)},
     {Zooming(0), Zooming(1), Zooming(2), Zooming(3), Zooming(4), Zooming(5), Zooming(6)}, {}},
};
INSTANTIATE_TEST_SUITE_P(Table, Holding, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Found in every frame, a face gets its own bar and no other: holding adds nothing then.
TEST(HoldingSteadyFaces, GetTheirOwnBarsOnly)
{
    const auto bars = Hold(3, {{Face(0), Face(300)}, {Face(10), Face(300)}, {Face(20), Face(300)}, {Face(30), Face(300)}});
    for (const auto& frame : bars) {
        EXPECT_EQ(frame.size(), 2u) << Describe(frame);
    }
}

// Two faces pass each other, one behind the other; while they overlap the detector finds only the
// one in front. The eyes of each are under black in every frame, and where both are found they
// have their own bars and no others.
TEST(HoldingCrossingFaces, NeitherLosesItsBar)
{
    const int frames = 13;
    for (const int speed : {5, 10, 20}) {
        SCOPED_TRACE("moving " + std::to_string(speed) + " px a frame");
        const auto a = [&](int f) { return Face(100 - 6 * speed + speed * f, 0); };  // left to right
        const auto b = [&](int f) { return Face(100 + 6 * speed - speed * f, 30); };  // right to left, lower
        std::vector<Faces> found;
        for (int f = 0; f < frames; ++f)
            found.push_back(f >= 5 && f <= 7 ? Faces{b(f)} : Faces{a(f), b(f)});  // a behind b
        const auto bars = Hold(3, found);
        for (int f = 0; f < frames; ++f) {
            for (const cv::Rect& truth : {a(f), b(f)}) {
                EXPECT_EQ(BareEyePixels(bars[f], truth), 0)
                    << "frame " << f << ", the eyes of the face at " << truth.x << "," << truth.y << " show: "
                    << Describe(bars[f]);
            }
            if (found[f].size() == 2 && (f < 4 || f > 8))
                EXPECT_EQ(bars[f].size(), 2u) << "frame " << f << ": " << Describe(bars[f]);
        }
    }
}

// The picture itself: a face followed by optical flow from one frame to the next, also with its
// lower half covered by something that does not move with it.
TEST(FollowingInThePicture, FindsWhereTheFaceWent)
{
    const cv::Mat photo = cv::imread(std::string(VELMORA_TEST_DATA_DIR) + "/astronaut.png", cv::IMREAD_GRAYSCALE);
    ASSERT_FALSE(photo.empty());
    const cv::Rect face(170, 50, 120, 140);  // the astronaut's face, by eye
    for (const bool covered : {false, true}) {
        SCOPED_TRACE(covered ? "lower half covered" : "in full view");
        const cv::Mat from = photo(cv::Rect(0, 0, 400, 400)).clone();
        cv::Mat to = photo(cv::Rect(12, 6, 400, 400)).clone();  // the face moves 12 left, 6 up
        if (covered)
            to(cv::Rect(140, 114, 160, 90)).setTo(cv::Scalar(40));
        faces::Face followed = faces::FromModel({cv::Rect2f(face), {200, 110}, {260, 110}, 1});
        ASSERT_TRUE(exporter::FollowInPicture(exporter::FlowPicture(from), exporter::FlowPicture(to), 1.0f, followed));
        EXPECT_NEAR(followed.box.x, face.x - 12, 2);
        EXPECT_NEAR(followed.box.y, face.y - 6, 2);
        EXPECT_NEAR(followed.box.width, face.width, 6);
        EXPECT_NEAR(followed.rightEye.x, 188, 2);
    }
    // Nothing to follow: a flat picture.
    const cv::Mat flat(400, 400, CV_8U, cv::Scalar(90));
    faces::Face lost = faces::FromCascade(face);
    EXPECT_FALSE(exporter::FollowInPicture(exporter::FlowPicture(flat), exporter::FlowPicture(flat), 1.0f, lost));
}

// A face found by the model, `weak` under the score that starts a face; a confident one confirmed
// by a second look unless told otherwise.
faces::Face ModelFace(const cv::Rect& box, bool weak, bool confirmed = true)
{
    const cv::Point2f eyes(box.x + box.width * 0.3f, box.y + box.height * 0.4f);
    return faces::FromModel({cv::Rect2f(box), eyes, eyes + cv::Point2f(box.width * 0.4f, 0),
                                weak ? faces::FaceModel::kFloorScore : 0.9f, !weak && confirmed});
}

// How sure the model was of a detection: weak (under the score that starts a face), confident but
// not confirmed by a second look, or confirmed.
enum class Sure { Weak, Unconfirmed, Confirmed };

struct WeakCase {
    const char* name;
    std::vector<std::vector<std::pair<cv::Rect, Sure>>> found;  // per frame: the box, and how sure
    std::vector<int> covered;  // the frames with any black, found or held
    std::vector<int> weakTaken;  // the frames where a weak detection is taken as found
    int weakSpan = 15;
    int endedWeak = 0;  // faces ended because weak detections alone carried them
};
void PrintTo(const WeakCase& c, std::ostream* os) { *os << c.name; }

class WeakDetections : public ::testing::TestWithParam<WeakCase> {};

TEST_P(WeakDetections, CarryOnAFaceFollowedAndNeverStartOne)
{
    const WeakCase& c = GetParam();
    BarHolder holder(2, c.weakSpan);
    std::vector<std::vector<faces::Face>> found;
    for (const auto& frame : c.found) {
        found.emplace_back();
        for (const auto& [box, sure] : frame)
            found.back().push_back(ModelFace(box, sure == Sure::Weak, sure == Sure::Confirmed));
    }
    const std::vector<std::vector<HeldFace>> taken = TakeAll(holder, found);
    ASSERT_EQ(taken.size(), c.found.size());
    for (size_t f = 0; f < taken.size(); ++f) {
        SCOPED_TRACE("frame " + std::to_string(f) + ": " + Describe(taken[f]));
        EXPECT_EQ(!taken[f].empty(), std::count(c.covered.begin(), c.covered.end(), static_cast<int>(f)) > 0);
        const bool weakFound = std::any_of(taken[f].begin(), taken[f].end(),
                                           [](const HeldFace& h) { return h.found && h.face.weak; });
        EXPECT_EQ(weakFound, std::count(c.weakTaken.begin(), c.weakTaken.end(), static_cast<int>(f)) > 0);
    }
    EXPECT_EQ(holder.EndedWeak(), c.endedWeak);
}

constexpr Sure W = Sure::Weak, U = Sure::Unconfirmed, C = Sure::Confirmed;
const WeakCase kWeakCases[] = {
    {"AloneInEveryFrameStartNothing",
     {{{Face(0), W}}, {{Face(5), W}}, {{Face(10), W}}, {{Face(15), W}}, {{Face(20), W}}}, {}, {}},
    {"CarryOnAFaceFoundInTwoFrames",
     {{{Face(0), C}}, {{Face(10), C}}, {{Face(20), W}}, {{Face(30), W}}, {}, {}, {}, {}},
     {0, 1, 2, 3, 4, 5}, {2, 3}},
    {"CarryOnAFaceFoundAgainAfterAGap",
     {{{Face(0), C}}, {{Face(0), C}}, {}, {{Face(0), W}}, {{Face(0), W}}, {}, {}, {}},
     {0, 1, 2, 3, 4, 5, 6}, {3, 4}},
    // One confident detection is no face yet: a weak one after it starts nothing either.
    {"DoNotCarryOnAOneFrameDetection",
     {{{Face(0), C}}, {{Face(5), W}}, {{Face(10), W}}, {}, {}},
     {0}, {}},
    // Where a confident face carries the face on, the weak one beside it is left out.
    {"YieldToAConfidentFace",
     {{{Face(0), C}}, {{Face(0), C}}, {{Face(0), C}, {Face(5), W}}, {}, {}, {}},
     {0, 1, 2, 3, 4}, {}},
    // Confident detections that no second look confirms are followed, and never covered.
    {"UnconfirmedAloneAreNeverCovered",
     {{{Face(0), U}}, {{Face(5), U}}, {{Face(10), W}}, {{Face(15), U}}, {{Face(20), U}}, {}, {}}, {}, {}},
    // Confirmed late, a face is covered back to where it began, its weak frames too.
    {"ConfirmedLateIsCoveredFromItsStart",
     {{{Face(0), U}}, {{Face(5), U}}, {{Face(10), W}}, {{Face(15), C}}, {}, {}, {}, {}},
     {0, 1, 2, 3, 4, 5}, {2}},
    // Weak detections alone carry a face on for the span after its last confirmed one (3 frames
    // here), then it ends, hold and all, and what comes after starts nothing.
    {"WeakAloneEndAfterTheSpan",
     {{{Face(0), C}}, {{Face(0), C}}, {{Face(0), W}}, {{Face(0), W}}, {{Face(0), W}}, {{Face(0), W}}, {{Face(0), W}},
      {{Face(0), W}}, {}, {}},
     {0, 1, 2, 3, 4}, {2, 3, 4}, 3, 1},
    // Unconfirmed confident ones carry it no longer than weak ones; then they start a face of
    // their own, covered once a confirmed one comes, back to where it began.
    {"UnconfirmedCarryNoLongerAndAConfirmedOneStartsAgain",
     {{{Face(0), C}}, {{Face(0), C}}, {{Face(0), U}}, {{Face(0), U}}, {{Face(0), U}}, {{Face(0), U}}, {{Face(0), U}},
      {{Face(0), C}}, {}, {}, {}},
     {0, 1, 2, 3, 4, 5, 6, 7, 8, 9}, {}, 3, 1},
};
INSTANTIATE_TEST_SUITE_P(Table, WeakDetections, ::testing::ValuesIn(kWeakCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Copies of any size go through the cut test, down to a picture a pixel high: a new picture is a
// cut there too, and nothing throws.
TEST(ShotChanges, AreToldOnPicturesOfAnySize)
{
    for (const cv::Size size : {cv::Size(1, 1), cv::Size(2, 2), cv::Size(640, 1), cv::Size(640, 2), cv::Size(3, 400),
                                cv::Size(40, 30)}) {
        cv::Mat before(size, CV_8U), after;
        cv::randu(before, 0, 256);
        cv::bitwise_not(before, after);
        after.colRange(0, (after.cols + 1) / 2).setTo(cv::Scalar(0));
        bool changed = false;
        EXPECT_NO_THROW(changed = exporter::ShotChanged(before, after)) << size;
        EXPECT_FALSE(exporter::ShotChanged(before, before.clone())) << size;
        if (size.area() > 4)
            EXPECT_TRUE(changed) << size;
    }
}

// A weak detection's points are the least sure (a small face in the quick look, a blurred one):
// where the sure detection before it and its motion put the face is covered too.
TEST(WeakDetections, AlsoCoverWhereTheSureOneBeforeWasGoing)
{
    BarHolder holder(2);
    // The face moves 10 px a frame; in frame 2 the weak detection is 30 px ahead of it.
    const std::vector<std::vector<faces::Face>> found = {
        {ModelFace(Face(0), false)}, {ModelFace(Face(10), false)}, {ModelFace(Face(50), true)}, {ModelFace(Face(30), false)}};
    const std::vector<std::vector<HeldFace>> taken = TakeAll(holder, found);
    ASSERT_EQ(taken.size(), found.size());
    const auto bare = [&](size_t f, int x) {
        std::vector<HeldFace> bars = taken[f];
        int pixels = 0;
        // The eyes of a face at `x`, as the model's points for it put them.
        const faces::Face truth = ModelFace(Face(x), false);
        cv::Mat painted(300, 600, CV_8U, cv::Scalar(255));
        for (const HeldFace& bar : bars)
            faces::PaintCover(painted, bar.face, faces::Cover::Eyes);
        for (const cv::Point2f eye : {truth.rightEye, truth.leftEye})
            pixels += painted.at<uchar>(cv::Point(eye)) != 0;
        return pixels;
    };
    EXPECT_EQ(bare(2, 20), 0) << Describe(taken[2]);
    EXPECT_EQ(bare(3, 30), 0) << Describe(taken[3]);
}

// A grey picture of a shot: flat at `level`, with a bright square where `square` says.
cv::Mat Shot(int level, cv::Point square)
{
    cv::Mat grey(90, 160, CV_8U, cv::Scalar(level));
    grey(cv::Rect(square, cv::Size(30, 30))).setTo(cv::Scalar(255 - level));
    return grey;
}

// A cut: a face of the first shot is not held into the second, nor a face of the second back
// into the first, while within a shot both are, as ever.
TEST(HoldingAcrossACut, NoBarCrossesIt)
{
    const cv::Mat first = Shot(40, {10, 10}), second = Shot(200, {120, 50});
    EXPECT_FALSE(exporter::ShotChanged(first, first.clone()));
    EXPECT_TRUE(exporter::ShotChanged(first, second));
    BarHolder holder(3);
    // The first shot's face is lost one frame before the cut; the second's is found two frames after.
    const std::vector<std::pair<Faces, cv::Mat>> frames = {
        {{Face(0)}, first}, {{Face(0)}, first}, {{Face(0)}, first}, {{}, first},
        {{}, second}, {{}, second}, {{Face(500)}, second}, {{Face(500)}, second}, {{}, second}};
    std::vector<std::vector<faces::Face>> found;
    std::vector<cv::Mat> views;
    for (const auto& [faces, view] : frames) {
        found.push_back(Found(faces));
        views.push_back(view);
    }
    const std::vector<std::vector<HeldFace>> taken = TakeAll(holder, found, views);
    ASSERT_EQ(taken.size(), frames.size());
    // Bars on the left (the first shot's face) and on the right (the second's) of a frame.
    const auto left = [](const std::vector<HeldFace>& bars) {
        return std::count_if(bars.begin(), bars.end(), [](const HeldFace& h) { return h.face.box.x < 250; });
    };
    const auto right = [](const std::vector<HeldFace>& bars) {
        return std::count_if(bars.begin(), bars.end(), [](const HeldFace& h) { return h.face.box.x >= 250; });
    };
    EXPECT_EQ(BareEyePixels(taken[3], Face(0)), 0) << "held within its shot: " << Describe(taken[3]);
    EXPECT_EQ(right(taken[3]), 0) << Describe(taken[3]);
    for (const size_t f : {4, 5}) {
        EXPECT_EQ(left(taken[f]), 0) << "frame " << f << ": " << Describe(taken[f]);
        EXPECT_EQ(BareEyePixels(taken[f], Face(500)), 0) << "hidden before, within its shot: " << Describe(taken[f]);
    }
    EXPECT_EQ(BareEyePixels(taken[8], Face(500)), 0) << "held within its shot: " << Describe(taken[8]);
    // The same without a cut: the held bars reach across.
    const auto unbroken = Hold(3, {{Face(0)}, {Face(0)}, {Face(0)}, {}, {}, {}, {Face(500)}, {Face(500)}, {}});
    EXPECT_GT(right(unbroken[3]), 0);
    EXPECT_GT(left(unbroken[4]), 0);
    EXPECT_GT(left(unbroken[5]), 0);
}

// A change of light the picture comes back from (a flash, a strobe) is no cut: the face it took
// away is covered through it, found again after it. A change that lasts (a cut to another shot, or
// a cutaway longer than a flash) still ends it.
struct LightCase {
    const char* name;
    std::string shots;  // per frame: 'A' the shot, 'f' the shot flashed, 'B' another shot
    bool coveredThrough;  // the face, found in every 'A' frame, is covered in the others too
};
void PrintTo(const LightCase& c, std::ostream* os) { *os << c.name; }
class ChangeOfLight : public ::testing::TestWithParam<LightCase> {};

TEST_P(ChangeOfLight, KeepsTheFaceHeldOnlyWhenThePictureComesBack)
{
    const LightCase& c = GetParam();
    const cv::Mat shot = Shot(40, {10, 10}), other = Shot(200, {120, 50});
    // A flash on what is near: the left of the picture washed out white, the rest brighter.
    cv::Mat flashed;
    shot.convertTo(flashed, CV_8U, 1.5, 60);
    flashed.colRange(0, flashed.cols / 2).setTo(cv::Scalar(255));
    ASSERT_TRUE(exporter::ShotChanged(shot, flashed)) << "the flash must look like a cut to a test of two frames";
    std::vector<std::vector<faces::Face>> found;
    std::vector<cv::Mat> views;
    for (const char frame : c.shots) {
        found.push_back(frame == 'A' ? Found({Face(0)}) : Found({}));
        views.push_back(frame == 'A' ? shot : frame == 'f' ? flashed : other);
    }
    BarHolder holder(6);
    const std::vector<std::vector<HeldFace>> taken = TakeAll(holder, found, views);
    ASSERT_EQ(taken.size(), c.shots.size());
    for (size_t f = 0; f < c.shots.size(); ++f) {
        if (c.shots[f] == 'A' || (c.coveredThrough && c.shots[f] == 'f'))
            EXPECT_EQ(BareEyePixels(taken[f], Face(0)), 0) << "frame " << f << ": " << Describe(taken[f]);
        else
            EXPECT_TRUE(taken[f].empty()) << "frame " << f << " (another shot): " << Describe(taken[f]);
    }
}

const LightCase kLight[] = {
    {"AFlashOfOneFrame", "AAAAfAAAA", true},
    {"AFlashOfThreeFrames", "AAAAfffAAAA", true},
    {"AStrobe", "AAAfAfAfAfAA", true},
    {"ACutToAnotherShot", "AAAABBBB", false},
    {"ACutawayLongerThanAFlash", "AAAAffffffffAAAA", false},
};
INSTANTIATE_TEST_SUITE_P(Table, ChangeOfLight, ::testing::ValuesIn(kLight),
                         [](const auto& info) { return std::string(info.param.name); });

// The grey pictures of real clips: no cut within a clip, a cut where two clips are joined.
TEST(ShotChanges, AreFoundWhereClipsJoinAndNowhereElse)
{
    const auto greys = [](const std::string& name) {
        std::vector<cv::Mat> out;
        cv::VideoCapture capture(std::string(VELMORA_TEST_DATA_DIR) + "/clips/" + name, cv::CAP_FFMPEG);
        for (cv::Mat frame; capture.read(frame);) {
            cv::Mat small, grey;
            cv::resize(frame, small, cv::Size(320, 180), 0, 0, cv::INTER_AREA);
            cv::cvtColor(small, grey, cv::COLOR_BGR2GRAY);
            out.push_back(grey);
        }
        return out;
    };
    const char* const names[] = {"face-demographics-walking.mp4", "face-demographics-walking-and-pause.mp4",
                                 "asl-help.mkv", "asl-thanks.mkv"};
    std::vector<std::vector<cv::Mat>> clips;
    for (const char* name : names) {
        clips.push_back(greys(name));
        ASSERT_GE(clips.back().size(), 30u) << name;
        for (size_t f = 1; f < clips.back().size(); ++f)
            EXPECT_FALSE(exporter::ShotChanged(clips.back()[f - 1], clips.back()[f])) << name << " frame " << f;
    }
    for (size_t a = 0; a < clips.size(); ++a) {
        for (size_t b = 0; b < clips.size(); ++b) {
            if (a != b)
                EXPECT_TRUE(exporter::ShotChanged(clips[a].back(), clips[b].front())) << names[a] << " then " << names[b];
        }
    }
}

// Changes within one shot that a test of two frames could take for a cut: the light (a lamp, or
// the copy brightening a dark frame as a fade crosses FrameMasker::kDark), and a swing of the
// camera that moves and smears the picture.
TEST(ShotChanges, AreNoChangeOfLightNorSwing)
{
    cv::VideoCapture capture(std::string(VELMORA_TEST_DATA_DIR) + "/clips/asl-help.mkv", cv::CAP_FFMPEG);
    cv::Mat frame;
    ASSERT_TRUE(capture.read(frame));
    cv::Mat small, grey;
    cv::resize(frame, small, cv::Size(640, 480), 0, 0, cv::INTER_AREA);
    cv::cvtColor(small, grey, cv::COLOR_BGR2GRAY);
    const double level = cv::mean(grey)[0];
    const auto lit = [&](double to) {
        cv::Mat out;
        grey.convertTo(out, CV_8U, to / level);
        return out;
    };
    const auto swung = [&](cv::Point2d by, int smear) {
        cv::Mat moved, out;
        const cv::Mat m = (cv::Mat_<double>(2, 3) << 1.1, 0, by.x - 32, 0, 1.1, by.y - 24);
        cv::warpAffine(grey, moved, m, grey.size(), cv::INTER_LINEAR, cv::BORDER_REFLECT);
        cv::blur(moved, out, cv::Size(smear, 1));
        return out;
    };
    struct Case {
        const char* name;
        cv::Mat before, after;
    };
    const Case cases[] = {
        // A frame of 69 on average is looked at brightened to 110, the next one, of 71, as it is.
        {"TheCopysBrighteningOfADarkFrame", lit(71), lit(110)},
        {"ALampSwitchedOn", lit(60), lit(150)},
        {"ASwingOf30Pixels", swung({0, 0}, 1), swung({30, 8}, 15)},
        {"ASwingOf40PixelsUpward", swung({0, 0}, 5), swung({-6, -40}, 21)},
    };
    for (const Case& c : cases)
        EXPECT_FALSE(exporter::ShotChanged(c.before, c.after)) << c.name;
}

// A face lost while it seemed to grow fast: its held bar grows no more than a quarter past the
// face as last found, however long the hold.
TEST(HoldingGrowingFaces, KeepTheirHeldBarsNearTheirSize)
{
    const auto bars = Hold(6, {{Face(300, 300, 100)}, {Face(290, 290, 120)}, {Face(278, 278, 144)}, {}, {}, {}, {}, {}, {}});
    for (size_t f = 3; f < bars.size(); ++f) {
        for (const HeldFace& bar : bars[f])
            EXPECT_LE(bar.face.box.width, 144 * 1.25f * 1.2f + 1) << "frame " << f << ": " << Describe(bars[f]);
    }
}

TEST(HoldingWindow, AFrameIsSettledHoldPlusOneFramesLater)
{
    for (const int hold : {0, 1, 5}) {
        BarHolder holder(hold);
        for (int added = 1; added <= hold + 1; ++added) {
            holder.Add(Found({Face(0)}));
            EXPECT_FALSE(holder.Ready()) << "hold " << hold << ", " << added << " added";
        }
        holder.Add(Found({Face(0)}));
        EXPECT_TRUE(holder.Ready()) << "hold " << hold;
    }
}

TEST(HoldingDefault, CoversAFifthOfASecond)
{
    EXPECT_EQ(exporter::DefaultHold(25), 5);
    EXPECT_EQ(exporter::DefaultHold(30000.0 / 1001), 6);
    EXPECT_EQ(exporter::DefaultHold(10), 2);
    EXPECT_EQ(exporter::DefaultHold(1), 1);
    EXPECT_EQ(exporter::DefaultHold(0), 6);  // rate unknown
    EXPECT_EQ(exporter::DefaultHold(1000), 60);
}

TEST(HoldingSameFace, TakesAGrowingFaceAndNotAMereTouch)
{
    EXPECT_TRUE(BarHolder::Overlap(Face(0, 0, 100), Face(10, 10, 60)));   // nearer: inside the old one
    EXPECT_TRUE(BarHolder::Overlap(Face(0), Face(60)));                    // 40 % of the smaller
    EXPECT_FALSE(BarHolder::Overlap(Face(0), Face(70)));                   // 30 %
    EXPECT_FALSE(BarHolder::Overlap(Face(0), cv::Rect2f(0, 0, 0, 0)));
}

}  // namespace

namespace {

// A grey picture with detail everywhere (the astronaut), cut at `at` from a larger one: the camera
// looking there.
cv::Mat CameraAt(cv::Point at, cv::Size size = {400, 300})
{
    static const cv::Mat photo = [] {
        cv::Mat grey = cv::imread(std::string(VELMORA_TEST_DATA_DIR) + "/astronaut.png", cv::IMREAD_GRAYSCALE), big;
        cv::resize(grey, big, {}, 1.6, 1.6, cv::INTER_LINEAR);
        return big;
    }();
    return photo(cv::Rect(at + cv::Point(200, 200), size)).clone();
}

}  // namespace

struct CameraCase {
    const char* name;
    cv::Point from, to;  // where the camera looked, then next
    bool flat;           // a picture with nothing in it
    cv::Point2f shift;   // how the picture moved
};
void PrintTo(const CameraCase& c, std::ostream* os) { *os << c.name; }
class CameraMoves : public ::testing::TestWithParam<CameraCase> {};

TEST_P(CameraMoves, AreMeasuredOnTheWholePicture)
{
    const CameraCase& c = GetParam();
    exporter::CameraMotion camera;
    const cv::Mat flat(300, 400, CV_8U, cv::Scalar(100));
    EXPECT_EQ(camera.Next(c.flat ? flat : CameraAt(c.from)), cv::Point2f()) << "the first picture has nothing before it";
    const cv::Point2f shift = camera.Next(c.flat ? flat : CameraAt(c.to));
    EXPECT_NEAR(shift.x, c.shift.x, 1.5f);
    EXPECT_NEAR(shift.y, c.shift.y, 1.5f);
}

// The camera turning right moves the picture left.
const CameraCase kCameraCases[] = {
    {"Still", {0, 0}, {0, 0}, false, {0, 0}},
    {"PansRight", {0, 0}, {12, 0}, false, {-12, 0}},
    {"SwingsFastDownAndLeft", {40, 0}, {0, 35}, false, {40, -35}},
    {"SeesNothing", {0, 0}, {20, 0}, true, {0, 0}},
};
INSTANTIATE_TEST_SUITE_P(Table, CameraMoves, ::testing::ValuesIn(kCameraCases),
                         [](const auto& info) { return std::string(info.param.name); });

// A phone swung across a scene: the face is smeared and lost for three frames while the picture
// moves 40 px a frame, then found again far from where it was. Its bars follow the camera's path
// over the frames between, the eyes under a bar in each; the straight line between its two places
// would miss them.
TEST(HoldingThroughASwing, FollowsTheCamerasPath)
{
    // Where the camera looks in each frame, and so where the face (fixed in the scene) is.
    const std::vector<cv::Point> camera = {{0, 0}, {0, 0}, {10, 0}, {50, 0}, {90, 0}, {100, 0}, {100, 0}, {100, 0}};
    const std::vector<bool> lost = {false, false, true, true, true, false, false, false};
    const cv::Point inScene(250, 100);
    std::vector<std::vector<faces::Face>> found(camera.size());
    std::vector<cv::Mat> views;
    for (size_t f = 0; f < camera.size(); ++f) {
        if (!lost[f])
            found[f].push_back(ModelFace(Face(inScene.x - camera[f].x, inScene.y - camera[f].y, 60), false));
        // Smeared along the swing: too little left for the optical flow to follow the face by.
        views.push_back(CameraAt(camera[f]));
        if (lost[f])
            cv::blur(views.back(), views.back(), {41, 1});
    }
    BarHolder holder(4);
    const std::vector<std::vector<HeldFace>> taken = TakeAll(holder, found, views);
    ASSERT_EQ(taken.size(), camera.size());
    for (size_t f = 2; f <= 4; ++f) {
        SCOPED_TRACE("frame " + std::to_string(f) + ": " + Describe(taken[f]));
        const cv::Rect truth = Face(inScene.x - camera[f].x, inScene.y - camera[f].y, 60);
        const faces::Face face = ModelFace(truth, false);
        cv::Mat painted(400, 600, CV_8U, cv::Scalar(255));
        for (const HeldFace& bar : taken[f])
            faces::PaintCover(painted, bar.face, faces::Cover::Eyes);
        for (const cv::Point2f& eye : {face.rightEye, face.leftEye})
            EXPECT_EQ(painted.at<uchar>(cv::Point(eye)), 0) << "an eye at " << eye << " shows";
    }
}

// A swing smears a face along it, and the model's points on it land off by a part of the smear.
// Found in every frame, a 60 px face whose points lie 10 px behind its eyes still has both eyes
// under black where the camera swings 30 px a frame; where it does not move, its cover is the face
// as found, no larger.
struct SmearCase {
    const char* name;
    int step;  // how far the camera turns right each frame, in px
};
void PrintTo(const SmearCase& c, std::ostream* os) { *os << c.name; }
class SwungFaces : public ::testing::TestWithParam<SmearCase> {};

TEST_P(SwungFaces, AreCoveredWhereThePointsLagBehindTheEyes)
{
    const SmearCase& c = GetParam();
    const cv::Point inScene(300, 100);
    const int off = 10;
    std::vector<std::vector<faces::Face>> found;
    std::vector<cv::Mat> views;
    std::vector<cv::Rect> truths;
    for (int f = 0; f < 6; ++f) {
        const cv::Point camera(c.step * f, 0);
        truths.push_back(Face(inScene.x - camera.x, inScene.y, 60));
        faces::Face face = ModelFace(truths.back(), false);
        // The camera turning right moves the picture left: the smear trails to the right.
        face.rightEye.x += off;
        face.leftEye.x += off;
        found.push_back({face});
        views.push_back(CameraAt(camera));
    }
    BarHolder holder(2);
    const std::vector<std::vector<HeldFace>> taken = TakeAll(holder, found, views);
    ASSERT_EQ(taken.size(), found.size());
    for (size_t f = 0; f < taken.size(); ++f) {
        SCOPED_TRACE("frame " + std::to_string(f) + ": " + Describe(taken[f]));
        ASSERT_FALSE(taken[f].empty());
        if (c.step == 0) {
            ASSERT_EQ(taken[f].size(), 1u);
            EXPECT_EQ(taken[f][0].face, found[f][0]) << "a still camera's face is covered as found";
            continue;
        }
        cv::Mat painted(400, 600, CV_8U, cv::Scalar(255));
        for (const HeldFace& bar : taken[f])
            faces::PaintCover(painted, bar.face, faces::Cover::Eyes);
        const faces::Face truth = ModelFace(truths[f], false);
        // Each eye's middle and the pixels around it, as far as a sixth of the eyes' distance.
        const int r = 4;
        for (const cv::Point2f& eye : {truth.rightEye, truth.leftEye})
            EXPECT_EQ(cv::countNonZero(painted(cv::Rect(cv::Point(eye) - cv::Point(r, r), cv::Size(2 * r + 1, 2 * r + 1)))), 0)
                << "an eye at " << eye << " shows";
    }
}

const SmearCase kSmearCases[] = {{"Still", 0}, {"SwungBy30Pixels", 30}};
INSTANTIATE_TEST_SUITE_P(Table, SwungFaces, ::testing::ValuesIn(kSmearCases),
                         [](const auto& info) { return std::string(info.param.name); });

// What a frame gets is settled once the frames that can give it bars are in: taken at once, or
// after many more frames were added (the detectors looking at many frames at once), it is the same.
TEST(HoldingWindow, WhatAFrameGetsDoesNotDependOnWhenItIsTaken)
{
    // A face unconfirmed at first, confirmed late, lost, found again; a second one confirmed at once.
    std::vector<std::vector<faces::Face>> found;
    for (int f = 0; f < 40; ++f) {
        std::vector<faces::Face> faces;
        if (f % 9 != 4)
            faces.push_back(ModelFace(Face(10 + 3 * f, 20, 80), f % 5 == 3, f >= 12));
        if (f > 20)
            faces.push_back(ModelFace(Face(400, 300 - 2 * f, 60), false));
        found.push_back(faces);
    }
    for (const int hold : {0, 2, 6}) {
        SCOPED_TRACE("hold " + std::to_string(hold));
        BarHolder atOnce(hold, 8), afterMany(hold, 8);
        const std::vector<std::vector<HeldFace>> byFrame = TakeAll(atOnce, found);
        std::vector<std::vector<HeldFace>> late;
        for (size_t f = 0; f < found.size(); ++f) {
            afterMany.Add(found[f]);
            if (f % 15 == 14) {
                while (afterMany.Ready())
                    late.push_back(afterMany.Take());
            }
        }
        afterMany.Finish();
        while (afterMany.Ready())
            late.push_back(afterMany.Take());
        ASSERT_EQ(byFrame.size(), found.size());
        ASSERT_EQ(late.size(), found.size());
        for (size_t f = 0; f < found.size(); ++f)
            EXPECT_EQ(byFrame[f], late[f]) << "frame " << f << ": " << Describe(byFrame[f]) << " / " << Describe(late[f]);
    }
}

// A cover is sized by the face as last confirmed: weak detections whose boxes grow (a blur, a hand
// beside the face) and the guesses held after them stay near that size.
TEST(HoldingWeakGrowth, CoversNoMoreThanTheFaceAsConfirmed)
{
    std::vector<std::vector<faces::Face>> found = {{ModelFace(Face(300, 300, 60), false)},
                                                      {ModelFace(Face(300, 300, 60), false)}};
    for (int f = 0; f < 5; ++f) {
        const int side = static_cast<int>(60 * std::pow(1.2, f + 1));
        found.push_back({ModelFace(Face(330 - side / 2, 330 - side / 2, side), true)});
    }
    for (int f = 0; f < 4; ++f)
        found.push_back({});
    BarHolder holder(3, 15);
    const std::vector<std::vector<HeldFace>> taken = TakeAll(holder, found);
    ASSERT_EQ(taken.size(), found.size());
    bool weakTaken = false;
    for (size_t f = 2; f < taken.size(); ++f) {
        for (const HeldFace& cover : taken[f]) {
            weakTaken |= cover.found && cover.face.weak;
            const float most = 60 * 1.25f * (cover.found ? 1.0f : 1.2f);
            EXPECT_LE(cover.face.box.width, most + 0.5f) << "frame " << f << ": " << Describe(taken[f]);
            // Where the face is: the cover stays on its centre.
            EXPECT_NEAR(cover.face.Centre().x, 330, 2) << "frame " << f;
        }
    }
    EXPECT_TRUE(weakTaken);
}
