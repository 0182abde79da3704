#pragma once

#include <opencv2/core.hpp>

#include <cstdint>
#include <deque>
#include <vector>

namespace exporter {

// A face to hide in one frame of the copy: found there by the detector, or held there because the
// detector lost it for a moment.
struct HeldFace {
    cv::Rect face;
    bool found = true;
    bool operator==(const HeldFace& other) const { return face == other.face && found == other.found; }
};

// Keeps a face hidden through the few frames in which the detector loses it. The detector misses a
// face for a frame or two when the head turns or a hand passes; a copy that shows the eyes in
// those frames shows who it is. Frames are added in order with the faces found in each, and taken
// in the same order once the frames after them have settled their bars, `hold` + 1 frames later:
// - a face found again within the next hold + 1 frames gets a bar in every frame in between, its
//   place and size interpolated between the two;
// - a face not found again that soon keeps its bar, where it was last found, for up to `hold`
//   frames; likewise for up to `hold` frames before it is first found (a face that comes in or
//   that the detector finds late).
// The same face, in two frames, is the pair of rectangles that overlap each other more than either
// overlaps any other candidate of the other frame (by the ratio of their intersection to their
// union), provided their intersection covers at least a third of the smaller one: a face that comes
// nearer (and grows) is still itself. Across a gap, the candidates are only the faces lost in the
// earlier frame and the faces that start in the later one, so that a face seen all along (one that
// passes by) never stands in for a lost one and two faces that cross each keep a bar.
// hold 0: exactly the faces found, frame by frame.
class BarHolder {
public:
    explicit BarHolder(int hold);

    void Add(const std::vector<cv::Rect>& faces);
    // No frames come after the last one added: every frame can be taken.
    void Finish();
    // Whether the oldest frame not yet taken has its bars settled.
    bool Ready() const;
    // The faces of the oldest frame not yet taken, the found ones first; call when Ready.
    std::vector<HeldFace> Take();

    int Hold() const { return hold_; }

    // Whether `a` and `b`, seen in two frames, can be the same face (before the mutual-best check).
    static bool Overlap(const cv::Rect& a, const cv::Rect& b);

private:
    struct Frame {
        std::vector<cv::Rect> found;
        std::vector<bool> open;  // per found face: not yet seen again, going forward
        std::vector<cv::Rect> held;
    };
    Frame& At(int64_t index) { return frames_[static_cast<size_t>(index - first_)]; }
    // Bars for frames after..before (both excluded), moving from `a` to `b`.
    void Interpolate(int64_t after, const cv::Rect& a, int64_t before, const cv::Rect& b);
    void HoldAt(const cv::Rect& face, int64_t from, int64_t to);

    const int hold_;
    std::deque<Frame> frames_;  // the frames not yet taken and, before them, those still looked back on
    int64_t first_ = 0;         // index of frames_.front()
    int64_t added_ = 0;
    int64_t taken_ = 0;
    bool finished_ = false;
};

// The hold that covers at least a fifth of a second at `framesPerSecond` (6 frames when the rate is
// unknown), within 1 to 60 frames.
int DefaultHold(double framesPerSecond);

}  // namespace exporter
