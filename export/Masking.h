#pragma once

#include "BarHolder.h"
#include "BoundedQueue.h"
#include "ExportOptions.h"
#include "FrameMasker.h"
#include "VideoReader.h"

#include <opencv2/core.hpp>

#include <cstdint>
#include <deque>
#include <unordered_map>
#include <vector>

namespace exporter {

// The largest the small picture of a copy is (see ExportResult::preview).
inline const cv::Size kPreviewSize(320, 180);

// What the copy found, held and covered, for its result.
struct Covered {
    int64_t heldBars = 0;      // covers where no detector found a face
    int64_t cascadeFaces = 0;  // covers of faces found, by each detector
    int64_t modelFaces = 0;
    int64_t weakFaces = 0;     // of the model's, those taken with a low score
    int64_t visibleFaces = 0;  // faces of a list given that it leaves visible
    cv::Mat preview;           // the frame with the most faces found, covered, small
};

// The middle stages of a copy, on a thread of their own, between the reader and the writer:
// - find: frames go to the detectors, as many at once as they take (see FrameMasker::FramesAtOnce);
// - hold: their faces go to the holder (see BarHolder), which follows lost faces by the picture
//   while the detectors look at the next frames, and settles each frame's bars once the frames
//   after it can no longer change them;
// - cover: each settled frame gets its covers painted, is told to the report, and goes on to the
//   writer, with the other streams' packets read between the frames kept in their place.
// With a list of faces given (ExportOptions::faces) there is nothing to find or hold: each frame
// gets the covers of the list's faces for it, as soon as it comes.
class Masking {
public:
    Masking(FrameMasker& masker, BarHolder& holder, const ExportOptions& options, double timeBase, cv::Size frameSize,
            BoundedQueue<Item>& out);

    // One item as read: a frame or another stream's packet. False when the writer takes no more.
    bool Take(Item item);
    // No item comes after the last one taken: every frame is found, held and covered.
    bool Finish();
    const Covered& Result() const { return covered_; }
    int64_t Frames() const { return coveredFrames_; }  // covered and handed on so far

private:
    void Find();
    void Hold();
    bool Cover();
    void CoverFrame(Item& item);

    // Faces found in a frame, waiting for the holder, with the small grey copy to follow them by.
    struct Found {
        std::vector<Face> faces;
        cv::Mat view;
        float viewScale = 1;
    };

    FrameMasker& masker_;
    BarHolder& holder_;
    const ExportOptions& options_;
    double timeBase_;
    BoundedQueue<Item>& out_;
    const size_t atOnce_;
    // Items taken but not yet handed on: frames found but not yet covered, for as long as the
    // frames after them can still give them a bar, and the packets between them.
    std::deque<Item> waiting_;
    std::vector<Item*> toFind_;  // frames of `waiting_` not yet looked at
    std::vector<Found> found_;   // faces found but not yet given to the holder
    BgrPictures pictures_;       // for the frames that wait as decoded (see Item::decoded)
    int64_t coveredFrames_ = 0;
    // The numbers faces followed are given (see BarRecord::track), by the holder's numbers.
    std::unordered_map<int64_t, int64_t> tracks_;
    std::ptrdiff_t previewFaces_ = 0;
    Covered covered_;
};

}  // namespace exporter
