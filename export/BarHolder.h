#pragma once

#include "Faces.h"

#include <opencv2/core.hpp>

#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <vector>

namespace exporter {

// A face to hide in one frame of the copy: found there by a detector, or held there because the
// detector lost it for a moment.
struct HeldFace {
    Face face;
    bool found = true;
    // Which face followed it is: the same number in every frame of one face, in no order (numbers
    // are taken by every face as it is first seen, most of which only go on another).
    int64_t track = 0;
    bool operator==(const HeldFace& other) const { return face == other.face && found == other.found; }
};

// A grey picture made ready to follow faces in: the image pyramid, with its derivatives, that the
// optical flow works on. Built once for a frame however many faces are followed in it, and used
// both as the picture a face moves to and the one it moves from; building it for every face and
// both ways cost more than the following itself.
class FlowPicture {
public:
    FlowPicture() = default;
    explicit FlowPicture(const cv::Mat& grey);
    bool Empty() const { return levels_.empty(); }
    cv::Size Size() const { return size_; }
    const std::vector<cv::Mat>& Levels() const { return levels_; }

private:
    std::vector<cv::Mat> levels_;
    cv::Size size_;
};

// How far the whole picture moves from one frame to the next: a camera that pans, or a hand that
// swings a phone. A face the detector loses in a swing (its picture smeared by the motion) is
// still where the camera's motion carries it.
class CameraMotion {
public:
    // The shift of `grey` (a frame in grey) from the one given before, in its pixels; none for the
    // first, after a change of size, or where no one motion moves most of the picture (a still
    // camera, a cut, a flat picture).
    cv::Point2f Next(const cv::Mat& grey);
    void Reset() { last_.release(); }

private:
    cv::Mat last_, small_, window_;
};

// Whether the picture is in a dissolve, one shot fading into another: a frame in the middle of
// three, kStep apart, is a blend of the other two (within kOff of their difference), which differ
// in more than their light. Measured on thumbnails of 64x36: dissolves of 10 to 30 frames
// between the real clips, still or with people moving, passed in most of their frames (not those
// from or to a camera moving over a texture: its middle frame is a shift, not a blend; nor 20 and
// 30 frames between two clips of one signer before one wall, too alike); within the real clips
// and the no-face ones (pans, zooms, shakes, a fade of the light) a frame passed now and then,
// never more than two of four frames running.
class Dissolve {
public:
    // For `grey`, the next frame: whether three of the last four frames passed.
    bool Next(const cv::Mat& grey);
    void Reset()
    {
        thumbnails_.clear();
        passed_.clear();
    }
    static constexpr int kStep = 3;

private:
    std::deque<cv::Mat> thumbnails_;
    std::deque<bool> passed_;
};

// Keeps a face hidden through the frames in which the detectors lose it, and moves its bar with
// it. A detector misses a face for a frame or a few when the head turns, a hand passes or the face
// moves fast; a copy that shows the eyes in those frames shows who it is. Frames are added in
// order with the faces found in each, and taken in the same order once the frames after them have
// settled their bars, `hold` + 1 frames later. A face lost in a frame:
// - is followed for up to `hold` frames three ways at once, each with a bar: where it was, where
//   its motion (speed and growth over the frames before) takes it, and where the picture itself
//   shows it going (optical flow on a small grey copy of each frame, when given), or, where a
//   swing of the camera smears the picture past following, where the camera's motion took it;
// - found again within hold + 1 frames, gets a bar in every frame in between, its place and size
//   interpolated between the two; where more than one face found later could be it (a false
//   detection near it, two faces crossing), each gets such a path (along the camera's motion, and
//   evenly for the rest of the way): a little more black is cheap, a bare frame is not. The
//   likeliest one ends the following.
// A face found for the first time is also hidden for `hold` frames before, where it was found (a
// face that comes in, or that the detector finds late), once it is found again in a later frame.
// Only what was found in two frames is held, followed or hidden before: a detection in one frame
// alone, most often no face at all (water sparkling, a pattern), is covered in that frame only.
// A held bar never grows past a quarter larger than the face as last found, nor a held bar or a
// weak detection's cover past a quarter larger than the face as last confirmed.
// In a swing of the camera, which smears a face and the points found on it, every cover of the
// frame grows with the swing, up to a quarter, about the face's eye line (see Settle).
// A weak detection (see Face::weak) is taken only where it carries on a face found in two frames
// at least, after the confident ones are matched; it never starts a face. A confident detection
// that a second look did not confirm (see Face::confirmed) starts a face that is not covered until
// a confirmed detection of it comes: then it is covered back to where it began (in the frames not
// yet taken), and otherwise never. Weak and unconfirmed detections carry a face on for `weakSpan`
// frames after its last confirmed one at most: then it ends, held bars and all, unless a
// confirmed detection returns within the span. Most false faces that lived long lived on weak
// detections (water, asphalt: a few confident frames, then 45 weak ones and the hold); a real face
// lost that long is found again and confirmed, and starts again.
// A cut (a new shot, see ShotChanged) ends everything held or followed: no bar of one shot lands
// on the other, either way. But a change that the picture comes back from within kFlashFrames (a
// camera's flash, a strobe, a hand past the lens) was none: the faces it ended are lost faces
// again, found again where they are and held over the frames between.
// The same face in two frames (of the same detector) is the pair whose rectangles overlap each
// other more than either overlaps any other candidate of the other frame (intersection over
// union), provided that, as found or as its motion predicts, their intersection covers at least a
// third of the smaller one. Across a gap the candidates are only the faces lost and those that
// start after them, so that a face seen all along never stands in for a lost one.
// hold 0: exactly the faces found, frame by frame.
class BarHolder {
public:
    // weakSpan: how many frames a face may go on without a confirmed detection (at least `hold`).
    explicit BarHolder(int hold, int weakSpan = 15);

    // `view`: the frame in grey, at `viewScale` times its size, to follow lost faces by the
    // picture; empty to follow them by their motion alone.
    void Add(const std::vector<Face>& faces, const cv::Mat& view = {}, float viewScale = 1);
    // No frames come after the last one added: every frame can be taken.
    void Finish();
    // Whether the oldest frame not yet taken has its bars settled.
    bool Ready() const;
    // The faces of the oldest frame not yet taken, the found ones first; call when Ready.
    std::vector<HeldFace> Take();

    int Hold() const { return hold_; }
    // Faces followed in two frames at least that ended because only weak detections carried them.
    int64_t EndedWeak() const { return endedWeak_; }

    // Whether `a` and `b`, seen in two frames, can be the same face (before the mutual-best check).
    static bool Overlap(const cv::Rect2f& a, const cv::Rect2f& b);
    // How many frames after a change of picture the picture before it may come back for the change
    // to be light, not a cut: a flash lasts a frame or three.
    static constexpr int kFlashFrames = 4;

private:
    // Whether a second look has agreed on a face yet (see Face::confirmed): shared by every frame
    // of the face and its bars, so that a face confirmed late is covered from where it began, in
    // the frames not yet taken; a face never confirmed gets no cover at all.
    struct Confirmation {
        bool yes = false;
        cv::Size2f size;  // of the detection that first confirmed it
        int64_t track = 0;  // see HeldFace::track
    };
    // A face found in a frame, with how it moved up to there: its centre's shift and its growth
    // per frame, smoothed over the frames it was found in.
    struct Track {
        Face face;
        cv::Point2f velocity;
        float growth = 1;
        int seen = 1;       // frames it was found in, up to this one
        int64_t first = 0;  // the frame it was first found in
        int64_t strong = 0; // the last frame it was found in by a confirmed detection (or it started)
        std::shared_ptr<Confirmation> confirmed;
        // The size of its last confirmed detection up to this frame; empty before the first.
        cv::Size2f sure;
        // For a weak detection going on from a sure one in the frame before: where that one's
        // motion (and the camera's) took the face.
        std::optional<Face> expected;
        int expectedFor = 0;  // frames since that sure one
        Face Ahead(int64_t frames) const;
    };
    // A bar where no face was found in the frame, shown if its face is confirmed.
    struct Held {
        Face face;
        std::shared_ptr<Confirmation> confirmed;
        cv::Size2f sure;  // as the face's Track::sure
    };
    // A face the detector lost after frame `at`, while it may still be followed or found again.
    struct Lost {
        Track last;
        int64_t at = 0;
        Face followed;         // where the picture shows it going
        bool following = false;
    };
    struct Frame {
        std::vector<Track> found;
        std::vector<Held> held;
        // What Take gives, fixed once no frame added later can give it bars: a face confirmed
        // later still (by a frame the holder was given early, the detectors looking at many at
        // once) changes nothing in it.
        std::optional<std::vector<HeldFace>> settled;
    };
    // The faces of the frame being added, as each step of Add takes them: their tracks, whether
    // each is taken in the frame, and whether each starts a face of its own yet.
    struct Adding {
        const std::vector<Face>& faces;
        std::vector<Track> tracks;
        std::vector<bool> kept;
        std::vector<bool> starts;
    };
    // The steps of Add: whether a cut comes before the frame (and what a light change gives back);
    // the camera's motion; faces going on from the frame before; lost faces followed (the places
    // each may be now), found again, and held.
    bool CutBefore(const cv::Mat& view);
    void FollowCamera(const cv::Mat& view, float viewScale);
    bool MayCarry(const Face& face, const Track& track) const;
    void GoOn(const Track& was, Track& is, bool weak);
    void GoOnFromBefore(Adding& now, bool following);
    std::vector<std::vector<Face>> FollowLost(const FlowPicture& picture, float viewScale);
    void FindLostAgain(Adding& now, const std::vector<std::vector<Face>>& places, std::vector<bool>& ended);
    void HoldLost(Frame& now, const std::vector<std::vector<Face>>& places, std::vector<bool>& ended);
    void Settle(int64_t index);
    Frame& At(int64_t index) { return frames_[static_cast<size_t>(index - first_)]; }
    // Where the camera's motion had moved the picture by frame `k` (since some frame before), in
    // the frame's pixels: what it moved a face still in the scene by between two frames.
    cv::Point2f CameraAt(int64_t k) const;
    // `face`, found in frame `from`, where the camera's motion alone took it by frame `to`.
    Face Carried(const Face& face, int64_t from, int64_t to) const { return Moved(face, CameraAt(to) - CameraAt(from), 1); }
    // Bars for frames after..before (both excluded), moving from `a` to `b`: with the camera, and
    // evenly by what is left of the way.
    void Interpolate(int64_t after, const Face& a, int64_t before, const Face& b, const Track& of);
    // Bars for the `hold_` frames before the first frame of `track` (found in it alone so far),
    // where the face was before the camera moved it.
    void HoldBefore(const Track& track);

    // The first frame the frame being added may still give bars to: hold_ + 1 frames back, or the
    // first not yet taken. Never more, however late frames are taken (however many frames the
    // detectors look at at once): a copy is the same on a machine of any number of cores.
    int64_t Open() const { return std::max(taken_, added_ - hold_ - 1); }
    // Whether a face last found confidently at `strong` may still be carried on at frame `k`.
    bool CarriedOn(int64_t strong, int64_t k) const { return k - strong <= weakSpan_; }

    const int hold_;
    const int weakSpan_;
    int64_t endedWeak_ = 0;
    int64_t tracks_ = 0;        // faces started so far
    std::deque<Frame> frames_;  // the frames not yet taken and the last one added
    std::vector<Lost> lost_;
    cv::Mat lastView_;
    FlowPicture lastPicture_;   // lastView_ made ready, once a face was followed from it
    CameraMotion camera_;
    Dissolve dissolve_;
    std::deque<cv::Point2f> cameraPath_;  // CameraAt of the last frames added, from cameraFirst_
    int64_t cameraFirst_ = 0;
    int64_t first_ = 0;         // index of frames_.front()
    int64_t shotStart_ = 0;     // the first frame of the shot the last frame added belongs to
    // The last cut, while the picture may still come back from it: the picture before it, and the
    // faces it ended.
    struct Change {
        int64_t at = 0;
        cv::Mat before;
        std::vector<Lost> ended;
        int64_t shotStart = 0;
    };
    std::optional<Change> change_;
    int64_t added_ = 0;
    int64_t taken_ = 0;
    int64_t settled_ = 0;       // frames before it are settled (see Frame::settled) or taken
    bool finished_ = false;
};

// Follows `face` from one grey picture to the next by optical flow (the median motion and growth
// of points over it that can be followed both ways); false when too little of it can be. `scale`:
// the pictures' size over the frame's.
bool FollowInPicture(const FlowPicture& from, const FlowPicture& to, float scale, Face& face);

// Whether the grey pictures `before` and `after` of two frames in a row belong to two shots (a cut).
bool ShotChanged(const cv::Mat& before, const cv::Mat& after);

// The hold that covers at least a fifth of a second at `framesPerSecond` (6 frames when the rate is
// unknown), within 1 to 60 frames.
int DefaultHold(double framesPerSecond);
// How long weak detections may carry a face on: half a second at `framesPerSecond` (15 frames when
// the rate is unknown), within 2 to 150 frames.
int DefaultWeakSpan(double framesPerSecond);

}  // namespace exporter
