/*
 * Carries items from a queue of waiting frames and packets to the output queue, painting covers
 * over faces on the way. Take appends an item and, when no face list is given, collects frames
 * until a batch is full for Find. Find runs detection on that batch while Hold feeds the previous
 * batch's faces to the holder, so results reach the holder one batch late. Cover then drains the
 * queue from the front, and Finish must come last to flush what is still pending.
 */
#include "Masking.h"

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>
#include <functional>

namespace exporter {

namespace {

// The scale is capped at 1, so a small frame is never enlarged. The tighter side decides:
// 1080x1920 gives min(1, 0.296, 0.094), hence a 101x180 picture.
cv::Mat Preview(const cv::Mat& frame)
{
    const double scale = std::min({1.0, static_cast<double>(kPreviewSize.width) / std::max(1, frame.cols),
                                   static_cast<double>(kPreviewSize.height) / std::max(1, frame.rows)});
    cv::Mat small;
    cv::resize(frame, small, cv::Size(std::max(1, cvRound(frame.cols * scale)), std::max(1, cvRound(frame.rows * scale))),
               0, 0, cv::INTER_AREA);
    return small;
}

}  // namespace

Masking::Masking(FrameMasker& masker, BarHolder& holder, const ExportOptions& options, double timeBase,
                 cv::Size frameSize, BoundedQueue<Item>& out)
    : masker_(masker), holder_(holder), options_(options), timeBase_(timeBase), out_(out),
      atOnce_(masker.FramesAtOnce(frameSize))
{
}

bool Masking::Take(Item item)
{
    waiting_.push_back(std::move(item));
    if (waiting_.back().IsFrame() && !options_.faces) {
        toFind_.push_back(&waiting_.back());  // a deque keeps its items in place
        if (toFind_.size() == atOnce_)
            Find();
    }
    return Cover();
}

bool Masking::Finish()
{
    // Find leaves this last batch in found_, so Hold must run before the holder is told that
    // nothing more comes.
    if (!toFind_.empty())
        Find();
    Hold();
    holder_.Finish();
    return Cover();
}

void Masking::Find()
{
    // The faces of the frames before go to the holder on one of the cores while the detectors look
    // at these: following lost faces by the picture then costs no time of its own.
    std::vector<cv::Mat*> frames;
    for (Item* item : toFind_)
        frames.push_back(&item->image);
    std::vector<cv::Mat> views;
    std::vector<std::vector<Face>> faces =
        masker_.Detect(frames, views, found_.empty() ? Alongside() : [this] { Hold(); });
    found_.clear();
    for (size_t i = 0; i < faces.size(); ++i)
        found_.push_back({std::move(faces[i]), views[i], masker_.ViewScale()});
    // Looked at, a large frame waits for its covers as decoded (see Item::decoded).
    for (Item* item : toFind_) {
        // Only frames that kept their decoded form can drop the BGR picture; for the others it is
        // the sole copy.
        if (item->decoded)
            item->image.release();
    }
    toFind_.clear();
}

void Masking::Hold()
{
    for (const Found& found : found_)
        holder_.Add(found.faces, found.view, found.viewScale);
    found_.clear();
}

bool Masking::Cover()
{
    while (!waiting_.empty()) {
        Item& item = waiting_.front();
        if (item.IsFrame()) {
            // An unsettled frame at the front also stops the items behind it, which keeps the
            // output in input order.
            if (!options_.faces && !holder_.Ready())
                return true;
            CoverFrame(item);
        }
        if (!out_.Push(std::move(item)))
            return false;
        waiting_.pop_front();
    }
    return true;
}

void Masking::CoverFrame(Item& item)
{
    std::vector<HeldFace> faces;
    std::vector<HeldFace> visible;  // the list's faces it leaves visible
    if (item.image.empty() && item.decoded) {
        // Waited as decoded: the picture again, as it was looked at.
        item.image = pictures_.Convert(*item.decoded, item.coded);
        masker_.Upright(item.image);
    }
    item.decoded.reset();
    if (options_.faces) {
        masker_.Upright(item.image);
        for (const FaceRow& row : options_.faces->At(coveredFrames_))
            (row.cover ? faces : visible).push_back({row.face, row.found, row.track});
    } else {
        faces = holder_.Take();
        // An emplace on a known key changes nothing, so a track keeps its first number: holder
        // numbers 7, 9, 7 become 1, 2, 1.
        for (HeldFace& face : faces)
            face.track = tracks_.emplace(face.track, static_cast<int64_t>(tracks_.size()) + 1).first->second;
    }
    const double seconds = item.pts == AV_NOPTS_VALUE ? std::nan("") : item.pts * timeBase_;
    const auto report = [&](const HeldFace& face, bool covered) {
        if (options_.report) {
            options_.report({coveredFrames_, seconds, CoverBounds(face.face, options_.cover, item.image.size()),
                             face.found, face.face.by, options_.cover, face.face.weak, face.track, face.face, covered});
        }
    };
    for (const HeldFace& face : faces) {
        // Each flag adds 0 or 1. A bar with no face found counts here alone, whatever detector its
        // face names.
        covered_.heldBars += !face.found;
        covered_.cascadeFaces += face.found && face.face.by == Detector::Cascade;
        covered_.modelFaces += face.found && face.face.by == Detector::Model;
        covered_.weakFaces += face.found && face.face.weak;
        report(face, true);
    }
    for (const HeldFace& face : visible)
        report(face, false);
    covered_.visibleFaces += static_cast<int64_t>(visible.size());
    const auto found = std::count_if(faces.begin(), faces.end(), [](const HeldFace& face) { return face.found; });
    // Held bars do not count, and a tie keeps the earlier frame. The empty check lets the first
    // frame supply a preview even with no faces: counts 0, 2, 2, 3 renew it at the first, second
    // and fourth.
    if (found > previewFaces_ || covered_.preview.empty()) {
        cv::Mat upright;
        masker_.Paint(item.image, faces, &upright);
        covered_.preview = Preview(upright);
        previewFaces_ = found;
    } else {
        masker_.Paint(item.image, faces);
    }
    ++coveredFrames_;
}

}  // namespace exporter
