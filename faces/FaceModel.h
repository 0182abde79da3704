#pragma once

#include <opencv2/core.hpp>
#include <opencv2/objdetect.hpp>

#include "HogLook.h"

#include <algorithm>
#include <array>
#include <string>
#include <vector>

namespace faces {

// A face found by the face model, in the coordinates of the frame it was found in.
struct ModelFace {
    cv::Rect2f box;
    cv::Point2f rightEye;  // the person's right eye: on the left of the picture of a frontal face
    cv::Point2f leftEye;
    float score = 0;
    // From kStartScore on: whether the looks after the first agreed (see FaceModel::Confirm): the
    // model's second look, and the other detector's where the model is not sure. A face is
    // covered only once they do.
    bool confirmed = false;
    // Whether a face the model followed to here was confirmed in an earlier look (see Confirm).
    bool confirmedBefore = false;
    cv::Point2f nose, mouthRight, mouthLeft;
    // How the face lies, in degrees counter-clockwise (see FaceModel::HowItLies): 0 as the model
    // found it; else its points are where the model found them on the face turned upright.
    int turn = 0;
};

// Finds faces with a small neural face model (YuNet, run by OpenCV's FaceDetectorYN): faces turned
// to the side, in profile, tilted and small, which the stock frontal cascade misses, with the
// points of both eyes. Load once; Detect once per frame.
class FaceModel {
public:
    // The width the model looks at a frame in, when asked for a quick look (and beside the
    // cascade): at 640 px it finds faces from about 25 px wide in 1280x720, at about 20 ms a frame.
    static constexpr int kQuickWidth = 640;
    // The width of a full look: the model finds faces from about 10 px wide in what it looks at,
    // so a frame up to full HD is looked at as it is (faces of 12 px found). Wider frames are
    // scaled down to it: at 4K a look at full size would cost four times as much. Tiles with an
    // overlap were measured too: the network's cost follows the pixels it sees, and four tiles of
    // a 1280x720 or 1920x1080 frame, 64 px of overlap, took as long or longer (88 against 87 ms,
    // 232 against 209) for the same faces. A smaller frame is never scaled up: that lost a third
    // of the faces of 480x270 clips (the model then sees them blurred).
    static constexpr int kFullWidth = 1920;
    // A detection from this score on starts a face. Measured on full looks: every face a person
    // sees on the hand-marked clips scored 0.91 or more; on a 20 s clip with no face (bottles on
    // a table) no detection reached 0.45, and the few above 0.6 on real clips were hands, which a
    // copy may cover.
    static constexpr float kStartScore = 0.6f;
    // Down to this score a detection is kept, to carry on a face already followed (never to start
    // one): faces blurred by a swing, turned away or half hidden score lower for a frame or two.
    // Below it are mostly shapes of the wall and ceiling (0.3 to 0.58 on the same clips).
    static constexpr float kFloorScore = 0.3f;
    // Mid grey added around the frame the model looks at, in its pixels, so that a face cut by
    // the frame's edge looks to the model like a face at the edge of a larger picture. Measured
    // with a face half out at each side, from 30 to 220 px wide: without it a face half out at
    // the bottom scored as low as 0.38; with 24 px of grey every one scored 0.78 or more (0.76
    // with black), for about a tenth more time a look at 1280x720.
    static constexpr int kBorder = 24;

    // False when the file is missing, unreadable or not a model OpenCV can run.
    bool Load(const std::string& modelPath);
    // How wide the model looks at frames: kQuickWidth or kFullWidth (the default).
    void SetWidth(int width) { width_ = width; }
    // The model looks at one frame in `frames` (beside the viewer's cascade): see LookAgain.
    void SetLooksEvery(int frames) { looksEvery_ = std::max(1, frames); }
    // The faces in `image` (BGR), from kFloorScore on; those from `confirmFrom` on (the score that
    // starts a face where the caller looks) looked at a second time (see SecondLook).
    const std::vector<ModelFace>& Detect(const cv::Mat& image, float confirmFrom = kStartScore);
    // Detect in two steps, for several models looking at frames on several cores: Find, the first
    // look, on any model; then Confirm on one model, frame after frame in their order, so that
    // what its second looks said of a face carries over from frame to frame the same way however
    // many cores there are (a copy is the same on any machine).
    // `view`: which of the caller's pictures of a frame `image` is (the frame, or the frame turned
    // one way or the other): what second looks said, and where the first was sure, is kept apart
    // for each.
    const std::vector<ModelFace>& Find(const cv::Mat& image);
    // `scale`: the size of the picture the first look looked at over `image`'s (a quick look's of
    // a full-HD frame, a third).
    void Confirm(const cv::Mat& image, std::vector<ModelFace>& faces, float from = kStartScore, int view = 0,
                 float scale = 1);
    // Whether `face`, found in `image`, is found again, with its points in the same places, when
    // the model looks at the region around it alone at two other sizes: close, the face some 40 px
    // wide in a square twice its size, and with more around it, some 50 px wide in a square three
    // times its size. A texture that looks like a face at one size (gravel, asphalt, printed
    // ornaments, a painting's strokes) mostly does not at another, or puts its eyes elsewhere;
    // a face does both, down to the 14 px ones of the marked clips. `leastSure`: where it is, how
    // sure the less sure of its two looks is (0 where it is not).
    bool SecondLook(const cv::Mat& image, const ModelFace& face, float* leastSure = nullptr);
    // Whether a third opinion finds `face` where the model alone is sure of it: the model from
    // afar (the face kFarWidth px wide, near the smallest it finds, its surroundings about it)
    // from kFarFrom on, or OpenCV's eye cascade finding an eye at one of its eye points. The false
    // faces the model is surest of pass both its second look's sizes (a stone of gravel, a letter
    // of a page, a capacitor, sure at 0.95 to 0.998): of 103 such looks the two found 11 (22 with
    // the face 20 px wide, from 0.6: a face shrunk that far is still one, a stone's likeness is
    // in details that go). Of 1,629 such looks at real faces (the marked clips, blurred, darkened,
    // shrunk) they found all but 4, and every one of 296 at faces turned 50 to 70 degrees, half
    // out of the frame or with the lower half covered (most of the turned and covered ones the
    // look from afar refused: the eye cascade found them). `turn`: the face lies so many degrees
    // counter-clockwise (as the other detector found it), and is looked at turned upright, its
    // eye points where they are in `image`.
    bool ThirdLook(const cv::Mat& image, const ModelFace& face, int turn = 0);
    static constexpr float kFarWidth = 14, kFarFrom = 0.3f;
    // What a third look found holds this many looks at the face (about a second): asked at every
    // sure look, it made the default copy of a 1280x720 clip of five faces a tenth slower (68
    // third looks in 60 frames, 22 now), and the textures got no more black.
    static constexpr unsigned long kThirdFor = 30;
    // How sure the other detector must be of a face it finds turned: with eight turns to look at,
    // it finds more in textures (a stone of the gravel at 0.10, turned 135 degrees), and upright
    // it was never surer of a texture than 0.30 on the no-face clips; the faces lying on their
    // side or turned 135 degrees of our tests scored 0.56 to 1.45. Found so, a face needs no
    // second look of the model's at the face as it is (lying, its points are off, and differ from
    // size to size), only one at it turned upright (see UprightWhenTurned).
    static constexpr double kLyingFrom = 0.5;
    // Whether the model, looking closely at `face` turned upright by `turn` (the turn the other
    // detector found it at), finds it there from kTurnedUprightFrom on: the second opinion a face
    // the other detector finds lying needs before it starts. A face lying, turned upright, is
    // what the model knows best: the lying faces of our tests scored 0.81 to 1.00 so; the solder
    // pads of a circuit board filmed in full HD that the other detector took for faces lying,
    // 0.3 to 0.9 (31 frames of 100 with black before, 18 now). And a third look at it turned
    // upright finds it too (see ThirdLook): the pads that pass the close look, filmed in full HD
    // in fading light, were black in 14 frames of 100, now 1.
    bool UprightWhenTurned(const cv::Mat& image, const ModelFace& face, int turn);
    static constexpr float kTurnedUprightFrom = 0.75f;
    // How sure it must be of a face it finds upright to be the model's second opinion, above its
    // own threshold (0): on textures filmed as the no-face clips are, at other zooms and sizes, it
    // found stones of gravel and letters of a page at 0.00 to 0.13, each start a face black for
    // some 18 frames; the faces it alone confirmed in our marked, shaken and held-out clips
    // scored 0.21 and more. Between the two, a face it finds upright is no face lying, and is not
    // looked for at other turns.
    static constexpr double kUprightFrom = 0.2;
    // A face the model is sure of and the other detector found upright is looked at by the other
    // detector again after this many looks only (about a second), in case it lies now.
    static constexpr unsigned long kUprightFor = 30;
    // Where `face`, in frame coordinates (a frame of `frame`'s size, upright), is where the model
    // last followed a face it knows to lie (see HowItLies): its eyes put where that face's were in
    // its box, and true. For the faces a turned look finds, whose points are as on a face turned
    // a quarter.
    bool PlaceAsLying(cv::Size frame, ModelFace& face) const;
    // Whether the weak `face`, found by a turned look and put back in the upright `frame`, is a
    // face lying at `turn` (degrees counter-clockwise): the close look at it turned upright sure
    // of it (kSureScore), and the other detector finding it at that turn or an eighth off (from
    // kLyingFrom). Then its box, points (at the other detector's turn) and score are the close
    // look's, and it is confirmed, and followed as a face the upright look knows to lie. Each
    // place is looked at once in kConfirmedFor looks.
    bool TurnedStart(const cv::Mat& frame, ModelFace& face, int turn);
    // Puts `face`'s points where the model finds them on the face turned upright by `turn`; false
    // (the points as they were) where it finds none there. `follow`: its box moved with the face
    // found, and its score that face's.
    bool PointsTurned(const cv::Mat& image, ModelFace& face, int turn, bool follow = false);
    // The second look's measures: how sure each of its two looks is (0 when it finds nothing
    // there) and how far its points are from the first look's, over the face's width.
    static constexpr float kSecondLookScore = 0.7f;
    // Below this score the model's two looks are not enough to start a face: the model must have
    // been sure of it in one of the last looks (see Confirm; a sure look that counts, see
    // LookAgain), or a face from HogLook::kSmallest on
    // must be found by the other detector too (HogLook), and a smaller one, which that detector
    // cannot judge, must pass the model's two looks in two looks out of three. A texture passes
    // both of the model's looks where its mistake at one size is its mistake at another: on
    // cameras over gravel, a printed page and a printed box, 29 of the 30 false faces that passed
    // them scored under 0.93, where 95 of the 99 real faces they confirmed on the marked clips
    // scored 0.95 or more. The other detector found none of the 30 false ones and 68 of the 99
    // real ones: it misses faces turned away, blurred or dark, which the model is mostly sure of.
    // The page's letters (10 to 16 px) passed once each, where a real face passes look after look.
    static constexpr float kSureScore = 0.95f;
    // The other detector's word starts a face only from this score of the model's: every real face
    // it confirmed there scored 0.9 or more, and a stone of the gravel it took for a face (looking
    // at three times the face's size) 0.70.
    static constexpr float kOtherLookFrom = 0.8f;
    static constexpr float kSecondLookPointsOff = 0.15f;
    // What a second look said of a face holds where the model finds it again, at much the same
    // place, for this many looks at pictures of that size (see Confirm); then it is looked at
    // again. Looking at every face
    // of every frame twice more made a copy of five faces at 1280x720 a third slower; a face
    // confirmed once every few frames is all a copy needs (see BarHolder). A refusal holds for
    // that look only: a real face smeared, small or at the edge is refused at some looks and
    // confirmed at others, and covered back once confirmed (held for two looks, such faces of a
    // shaken clip stayed bare 10 frames; looked at each time, none was, and the clips with no
    // face got no more black).
    static constexpr unsigned long kConfirmedFor = 6;
    static constexpr unsigned long kRefusedFor = 1;
    // The model finds no face under about this width in the picture it looks at (see Confirm): a
    // face that small there waits through the look, and is taken up again by a face found within
    // half its width of where it was and half more for each look it waited, grown or shrunk by
    // kWaitedGrowth at most.
    static constexpr float kBlindBelow = 10;
    static constexpr float kWaitedGrowth = 1.5f;
    // The faces the last Detect found.
    const std::vector<ModelFace>& Faces() const { return faces_; }
    // The last frame Detect looked at, at the size it looked at it (the frame itself when small).
    const cv::Mat& Working() const { return working_; }
    // The size a frame of `frameSize` is looked at in, at most `width` wide.
    static cv::Size WorkingSize(cv::Size frameSize, int width);

    // How many sizes of picture the model keeps a network for: a copy looks at three (the full
    // look, the quick one and the quarter-turned one). A network set up for one size is set up
    // again from scratch for another (its weights fused anew, its buffers allocated and touched
    // anew): looking at the three in turn with one network, a full-HD copy spent two fifths of its
    // time doing that (18.7 s against 11.5 for a 77-frame clip, 1.3 million page faults against
    // 0.4). Each size kept costs its network's buffers, in proportion to its pixels: some 190 MiB
    // at full HD.
    static constexpr size_t kSizesKept = 3;

private:
    struct Look {
        cv::Size size;  // empty while free
        cv::Ptr<cv::FaceDetectorYN> detector;
        unsigned long used = 0;
    };
    cv::FaceDetectorYN& DetectorFor(cv::Size size);
    // ThirdLook's look from afar.
    bool FoundFromAfar(const cv::Mat& image, const ModelFace& face, int turn);
    // The square of `side` px about `face`'s centre, the picture scaled by `scale`, into crop_;
    // where `face`'s box lands in it, and in `shift` where the picture's origin does.
    cv::Rect2f CropAround(const cv::Mat& image, const ModelFace& face, float scale, int side, cv::Point2f& shift);

    std::string modelPath_;
    std::vector<Look> looks_;
    // The second look's two networks, one a size, made as the model is loaded.
    cv::Ptr<cv::FaceDetectorYN> close_, wide_;
    cv::CascadeClassifier eyes_;  // for ThirdLook; empty where OpenCV's file is missing
    std::unique_ptr<HogLook> hog_ = std::make_unique<HogLook>();
    cv::Mat crop_, cropFound_;
    // What the last second looks said, and how many looks at each size there were.
    struct Looked {
        cv::Size image;  // of the picture it was found in
        int view = 0;
        cv::Rect2f box;
        unsigned long at = 0;  // the look at that picture that looked a second time
        bool confirmed = false;
    };
    std::vector<Looked> looked_;
    // Each face the model found in the last looks, while it finds it again within two looks at
    // that view of the frame, at any size (see Confirm).
    struct Chain {
        int view = 0;
        cv::Rect2f place;              // where the model last found it, over the picture's size
        unsigned long seen = 0;        // the look at the view that last found it
        unsigned long since = 0;       // the look that first found it
        unsigned long sureAt = 0;      // the last look that was sure of it (kSureScore); 0: none
        unsigned long sureBefore = 0;  // the one before that
        unsigned long trustedAt = 0;   // the last sure look that counts (see LookAgain); 0: none
        unsigned long agreedAt = 0;    // the last look whose second look agreed; 0: none
        unsigned long thirdAt = 0;     // the last look a third look agreed (see ThirdLook); 0: none
        int turn = 0;                  // how it lies, as the other detector last found it
        // Its eyes in its box (over the box's size) when the model last found them turned upright.
        std::array<cv::Point2f, 2> eyes;
        bool eyesKnown = false;
        unsigned long searchedAt = 0;  // the last look that looked for it at every turn; 0: none
        unsigned long uprightAt = 0;   // the last look the other detector found it upright; 0: none
        bool confirmed = false;        // whether a look confirmed it
        float seenAt = 0;              // the scale of the look that last found it (see Confirm)
        unsigned long waited = 0;      // looks since then too small to find it
    };
    // How sure the other detector is of `face`, found in `image`, at the turn it finds it at
    // (`turn`: degrees counter-clockwise from upright, by eighths of a turn; 0 upright): below
    // HogLook::kFrom where it finds it at no turn. `chain`: the face followed, `tick` the look.
    // The model finds faces lying on their side or turned 135 degrees too, scoring them as high
    // as upright ones, but places their points as on an upright face: its bar then lands across
    // the nose.
    double HowItLies(const cv::Mat& image, const ModelFace& face, Chain& chain, unsigned long tick, int& turn);
    // Whether `face`, looked at again, is confirmed (see kSureScore).
    bool LookAgain(const cv::Mat& image, const ModelFace& face, Chain& chain, unsigned long tick);
    // `face`'s eyes where they were in `chain`'s box, and its turn.
    static void EyesAsRemembered(const Chain& chain, ModelFace& face);
    // `face`'s eyes, in its box, as `chain`'s (see EyesAsRemembered).
    static void RememberEyes(const ModelFace& face, Chain& chain);
    // Adds to `faces` (found in `image`, of `size`, at look `tick`) each face known to lie that
    // the last look found and they miss, where a close look finds it turned upright.
    void FollowLying(const cv::Mat& image, std::vector<ModelFace>& faces, unsigned long tick, cv::Size2f size);
    // Whether the other detector finds the weak `face` (at `place`, look `tick`) turned from
    // kLyingFrom on: then it is made a confident, confirmed face lying so.
    bool LyingStart(const cv::Mat& image, ModelFace& face, const cv::Rect2f& place, unsigned long tick);
    struct Searched {
        cv::Rect2f place;
        unsigned long at = 0;
    };
    std::vector<Searched> searched_;  // where weak faces were looked for at every turn lately
    std::vector<Searched> turnedSearched_;  // where turned looks' weak faces were looked at closely lately
    // Whether `place` (over the picture's size) is not in `searched` within kConfirmedFor looks of
    // look `tick`; then it is, from that look.
    static bool NotSearchedLately(std::vector<Searched>& searched, const cv::Rect2f& place, unsigned long tick);
    // `face`'s points where it lies as `chain` says (see PointsTurned).
    void Turned(const cv::Mat& image, ModelFace& face, Chain& chain);
    std::vector<Chain> chains_;
    std::vector<unsigned long> viewLooks_;  // looks at each view so far
    struct Looks {
        cv::Size image;
        int view = 0;
        unsigned long count = 0;
    };
    std::vector<Looks> detects_;
    unsigned long looksDone_ = 0;
    int width_ = kFullWidth;
    int looksEvery_ = 1;
    cv::Mat small_, framed_, found_;  // reused from frame to frame
    cv::Mat working_;
    std::vector<ModelFace> faces_;
};

// Where the program finds the face model: next to the program (as built), or in the data folder of
// the installation it belongs to (../share/velmora), or where it was installed. The first that
// exists; the installed path when none does, so that a message names the file expected.
std::string FindFaceModel();
extern const char* const kFaceModelName;

// How much two boxes overlap: their intersection over their union, from 0 to 1.
double Iou(const cv::Rect2f& a, const cv::Rect2f& b);

}  // namespace faces
