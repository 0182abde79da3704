#include "BarHolder.h"

#include <algorithm>
#include <cmath>

namespace exporter {

namespace {

double Iou(const cv::Rect& a, const cv::Rect& b)
{
    const double common = (a & b).area();
    const double all = static_cast<double>(a.area()) + b.area() - common;
    return all > 0 ? common / all : 0;
}

// The pairs of faces, one of `a` and one of `b` (among those whose flag is set), that are each
// other's best overlap.
std::vector<std::pair<size_t, size_t>> SameFaces(const std::vector<cv::Rect>& a, const std::vector<bool>& inA,
                                                 const std::vector<cv::Rect>& b, const std::vector<bool>& inB)
{
    const auto best = [](const cv::Rect& face, const std::vector<cv::Rect>& among, const std::vector<bool>& in) {
        int found = -1;
        double bestIou = 0;
        for (size_t i = 0; i < among.size(); ++i) {
            const double iou = Iou(face, among[i]);
            if (in[i] && BarHolder::Overlap(face, among[i]) && iou > bestIou) {
                found = static_cast<int>(i);
                bestIou = iou;
            }
        }
        return found;
    };
    std::vector<std::pair<size_t, size_t>> pairs;
    for (size_t i = 0; i < a.size(); ++i) {
        if (!inA[i])
            continue;
        const int j = best(a[i], b, inB);
        if (j >= 0 && best(b[static_cast<size_t>(j)], a, inA) == static_cast<int>(i))
            pairs.emplace_back(i, static_cast<size_t>(j));
    }
    return pairs;
}

}  // namespace

int DefaultHold(double framesPerSecond)
{
    if (!(framesPerSecond > 0) || !std::isfinite(framesPerSecond))
        return 6;
    return std::clamp(static_cast<int>(std::ceil(framesPerSecond * 0.2 - 1e-9)), 1, 60);
}

BarHolder::BarHolder(int hold) : hold_(std::max(0, hold)) {}

bool BarHolder::Overlap(const cv::Rect& a, const cv::Rect& b)
{
    const int smaller = std::min(a.area(), b.area());
    return smaller > 0 && 3 * (a & b).area() >= smaller;
}

void BarHolder::Interpolate(int64_t after, const cv::Rect& a, int64_t before, const cv::Rect& b)
{
    const double span = static_cast<double>(before - after);
    for (int64_t f = after + 1; f < before; ++f) {
        const double t = (f - after) / span;
        const auto mix = [t](int x, int y) { return static_cast<int>(std::lround(x + t * (y - x))); };
        At(f).held.emplace_back(mix(a.x, b.x), mix(a.y, b.y), mix(a.width, b.width), mix(a.height, b.height));
    }
}

void BarHolder::HoldAt(const cv::Rect& face, int64_t from, int64_t to)
{
    for (int64_t f = std::max(from, first_); f <= to && f < added_; ++f)
        At(f).held.push_back(face);
}

void BarHolder::Add(const std::vector<cv::Rect>& faces)
{
    const int64_t k = added_;
    const std::vector<bool> all(faces.size(), true);
    // Faces found now that go on from the frame before: nothing to hold for them.
    std::vector<bool> starts = all;
    if (k > first_) {
        Frame& before = At(k - 1);
        for (const auto& [d, e] : SameFaces(before.found, std::vector<bool>(before.found.size(), true), faces, all)) {
            before.open[d] = false;
            starts[e] = false;
        }
    }

    // A face that starts now, and one lost no more than `hold` frames ago: the same face found
    // again, followed through the frames between. Only ends and starts are paired, so that a face
    // seen throughout (another one passing by) never stands in for a lost one. The latest loss
    // first.
    for (int64_t i = k - 2; i >= std::max(first_, k - hold_ - 1); --i) {
        Frame& frame = At(i);
        for (const auto& [d, e] : SameFaces(frame.found, frame.open, faces, starts)) {
            Interpolate(i, frame.found[d], k, faces[e]);
            frame.open[d] = false;
            starts[e] = false;
        }
    }
    // A face that starts now and was not lost just before: hidden for `hold` frames before.
    for (size_t e = 0; e < faces.size(); ++e) {
        if (starts[e])
            HoldAt(faces[e], k - hold_, k - 1);
    }
    // A face lost `hold` + 1 frames ago and not found again: hidden for `hold` frames after.
    if (k - hold_ - 1 >= first_) {
        Frame& frame = At(k - hold_ - 1);
        for (size_t d = 0; d < frame.found.size(); ++d) {
            if (frame.open[d]) {
                frame.open[d] = false;
                HoldAt(frame.found[d], k - hold_, k - 1);
            }
        }
    }

    frames_.push_back({faces, all, {}});
    ++added_;
    // Frames already taken are kept only as long as a new frame can be linked to them.
    while (first_ < taken_ && first_ < added_ - hold_ - 1) {
        frames_.pop_front();
        ++first_;
    }
}

void BarHolder::Finish()
{
    for (int64_t i = first_; i < added_; ++i) {
        Frame& frame = At(i);
        for (size_t d = 0; d < frame.found.size(); ++d) {
            if (frame.open[d]) {
                frame.open[d] = false;
                HoldAt(frame.found[d], i + 1, i + hold_);
            }
        }
    }
    finished_ = true;
}

bool BarHolder::Ready() const
{
    // A frame gets bars from frames up to hold + 1 after it.
    return taken_ < added_ && (finished_ || added_ - 1 >= taken_ + hold_ + 1);
}

std::vector<HeldFace> BarHolder::Take()
{
    Frame& frame = At(taken_);
    std::vector<HeldFace> faces;
    for (const cv::Rect& face : frame.found)
        faces.push_back({face, true});
    for (const cv::Rect& face : frame.held) {
        // One bar for one place, however many links put it there.
        const bool known = std::any_of(faces.begin(), faces.end(), [&](const HeldFace& f) { return f.face == face; });
        if (!known && face.area() > 0)
            faces.push_back({face, false});
    }
    frame.held = {};
    ++taken_;
    return faces;
}

}  // namespace exporter
