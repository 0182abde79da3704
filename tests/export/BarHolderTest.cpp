// How the copy keeps a face hidden through the frames where the detector loses it: what the
// detector finds is given frame by frame, and each frame's bars are read back as the export takes
// them.
#include "BarHolder.h"
#include "EyeBarMasker.h"

#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <ostream>

namespace {

using exporter::BarHolder;
using exporter::HeldFace;
using Faces = std::vector<cv::Rect>;

// Feeds `found` to a holder and takes each frame as soon as it is ready, as the export does,
// checking on the way that no more than hold + 2 frames ever wait.
std::vector<std::vector<HeldFace>> Hold(int hold, const std::vector<Faces>& found)
{
    BarHolder holder(hold);
    std::vector<std::vector<HeldFace>> taken;
    size_t added = 0;
    for (const Faces& faces : found) {
        holder.Add(faces);
        ++added;
        while (holder.Ready())
            taken.push_back(holder.Take());
        EXPECT_LE(added - taken.size(), static_cast<size_t>(hold) + 1) << "frames wait longer than the hold needs";
    }
    holder.Finish();
    while (holder.Ready())
        taken.push_back(holder.Take());
    EXPECT_EQ(taken.size(), found.size());
    return taken;
}

cv::Rect Face(int x, int y = 0, int side = 100) { return {x, y, side, side}; }

std::string Describe(const std::vector<HeldFace>& faces)
{
    std::string text;
    for (const HeldFace& f : faces) {
        text += (f.found ? "found " : "held ") + std::to_string(f.face.x) + "," + std::to_string(f.face.y) + " " +
                std::to_string(f.face.width) + "x" + std::to_string(f.face.height) + "; ";
    }
    return text.empty() ? "none" : text;
}

struct HoldCase {
    const char* name;
    int hold;
    std::vector<Faces> found;                  // what the detector finds, frame by frame
    std::vector<std::vector<HeldFace>> bars;   // what the copy gets, frame by frame
};
void PrintTo(const HoldCase& c, std::ostream* os) { *os << c.name; }

HeldFace Found(const cv::Rect& r) { return {r, true}; }
HeldFace Held(const cv::Rect& r) { return {r, false}; }

class Holding : public ::testing::TestWithParam<HoldCase> {};

TEST_P(Holding, GivesEachFrameItsBars)
{
    const HoldCase& c = GetParam();
    const auto bars = Hold(c.hold, c.found);
    ASSERT_EQ(bars.size(), c.bars.size());
    for (size_t f = 0; f < bars.size(); ++f) {
        auto got = bars[f], want = c.bars[f];
        const auto order = [](const HeldFace& a, const HeldFace& b) {
            return std::tie(b.found, a.face.x, a.face.y, a.face.width) < std::tie(a.found, b.face.x, b.face.y, b.face.width);
        };
        std::sort(got.begin(), got.end(), order);
        std::sort(want.begin(), want.end(), order);
        EXPECT_EQ(got, want) << "frame " << f << ": got " << Describe(bars[f]) << " want " << Describe(c.bars[f]);
    }
}

const cv::Rect A = Face(0), B = Face(300);

const HoldCase kCases[] = {
    {"AFaceFoundInEveryFrameGetsItsOwnBarsOnly", 3,
     {{Face(0)}, {Face(10)}, {Face(20)}, {Face(30)}},
     {{Found(Face(0))}, {Found(Face(10))}, {Found(Face(20))}, {Found(Face(30))}}},
    {"AGapWithinTheHoldFollowsTheFaceFromOneEndToTheOther", 3,
     {{Face(0)}, {Face(0)}, {}, {}, {Face(30, 0, 130)}, {Face(30, 0, 130)}},
     {{Found(Face(0))}, {Found(Face(0))}, {Held(Face(10, 0, 110))}, {Held(Face(20, 0, 120))},
      {Found(Face(30, 0, 130))}, {Found(Face(30, 0, 130))}}},
    {"AGapOfHoldFramesIsStillBridged", 2,
     {{A}, {}, {}, {Face(30)}},
     {{Found(A)}, {Held(Face(10))}, {Held(Face(20))}, {Found(Face(30))}}},
    {"AGapLongerThanTheHoldKeepsTheBarAtBothEnds", 2,
     {{A}, {}, {}, {}, {}, {Face(40)}},
     {{Found(A)}, {Held(A)}, {Held(A)}, {Held(Face(40))}, {Held(Face(40))}, {Found(Face(40))}}},
    {"AOneFrameFalseDetectionIsHeldNoLongerThanTheHold", 2,
     {{}, {}, {}, {B}, {}, {}, {}},
     {{}, {Held(B)}, {Held(B)}, {Found(B)}, {Held(B)}, {Held(B)}, {}}},
    {"AFaceComingInIsHiddenBeforeTheDetectorFindsIt", 2,
     {{}, {}, {}, {Face(0, 0, 60)}, {Face(10, 0, 80)}, {Face(20, 0, 100)}},
     {{}, {Held(Face(0, 0, 60))}, {Held(Face(0, 0, 60))}, {Found(Face(0, 0, 60))}, {Found(Face(10, 0, 80))},
      {Found(Face(20, 0, 100))}}},
    {"AFaceGoingOutStaysHiddenAfterTheDetectorLosesIt", 2,
     {{A}, {A}, {}, {}, {}},
     {{Found(A)}, {Found(A)}, {Held(A)}, {Held(A)}, {}}},
    {"TheVideoEndingCutsTheHoldShort", 3,
     {{A}, {}},
     {{Found(A)}, {Held(A)}}},
    {"HoldZeroGivesExactlyWhatWasFound", 0,
     {{A}, {}, {A, B}, {}, {}, {B}},
     {{Found(A)}, {}, {Found(A), Found(B)}, {}, {}, {Found(B)}}},
    {"AnotherFaceNearbyDoesNotStandInForALostOne", 2,
     // B, beside A, moves over part of A's place just as A is lost for a frame.
     {{Face(0), Face(55)}, {Face(60)}, {Face(0), Face(65)}},
     {{Found(Face(0)), Found(Face(55))}, {Found(Face(60)), Held(Face(0))}, {Found(Face(0)), Found(Face(65))}}},
    {"AFaceThatMovesTooFarToBeTheSameIsHeldAtBothPlaces", 2,
     {{Face(0)}, {}, {Face(200)}},
     {{Found(Face(0)), Held(Face(200))}, {Held(Face(0)), Held(Face(200))}, {Found(Face(200)), Held(Face(0))}}},
};
INSTANTIATE_TEST_SUITE_P(Table, Holding, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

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
            cv::Mat black(400, 600, CV_8U, cv::Scalar(0));
            for (const HeldFace& bar : bars[f]) {
                const masking::EyeBar eyes = masking::EyeBarFor(bar.face + cv::Point(100, 100));
                cv::rectangle(black, eyes.first, eyes.second, cv::Scalar(255), cv::FILLED);
            }
            for (const cv::Rect& truth : {a(f), b(f)}) {
                const masking::EyeBar eyes = masking::EyeBarFor(truth + cv::Point(100, 100));
                const cv::Mat covered = black(cv::Rect(eyes.first, eyes.second + cv::Point(1, 1)));
                EXPECT_EQ(cv::countNonZero(covered), covered.total())
                    << "frame " << f << ", the eyes of the face at " << truth.x << "," << truth.y << " show: "
                    << Describe(bars[f]);
            }
            if (found[f].size() == 2)
                EXPECT_EQ(bars[f].size(), 2u) << "frame " << f << ": " << Describe(bars[f]);
        }
    }
}

TEST(HoldingWindow, AFrameIsSettledHoldPlusOneFramesLater)
{
    for (const int hold : {0, 1, 5}) {
        BarHolder holder(hold);
        for (int added = 1; added <= hold + 1; ++added) {
            holder.Add({A});
            EXPECT_FALSE(holder.Ready()) << "hold " << hold << ", " << added << " added";
        }
        holder.Add({A});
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
    EXPECT_FALSE(BarHolder::Overlap(Face(0), cv::Rect(0, 0, 0, 0)));
}

}  // namespace
