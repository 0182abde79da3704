#include "BarHolder.h"

#include <opencv2/imgproc.hpp>
#include <opencv2/video/tracking.hpp>

#include <algorithm>
#include <cmath>

namespace exporter {

namespace {

// A face grows or shrinks by no more than a quarter a frame: faster than that is a wrong pairing
// or a wild estimate, and a prediction built on it would throw the bar away from the face.
constexpr float kMaxGrowth = 1.25f;

using faces::Iou;

// A lost face is also looked for where the camera's motion carried it once that place overlaps
// where it was by less than this: a swing of the camera. A camera that moves little leaves it
// where it was, and such a place would only keep false faces (letters, stones) longer.
constexpr double kCarriedAway = 0.3;
// How sure the phase correlation of two frames must be that the picture moved as a whole.
constexpr double kCameraResponse = 0.1;

// A held bar is a guess of where a face is: a fifth larger, so that a guess a little off (a face
// that turns or grows faster than its motion said) still covers its eyes.
constexpr float kHeldMargin = 1.2f;
// How many frames running a coarse detection's expected place goes on from the one before (see
// GoOnFromBefore): a quick look's run of frames, and one more.
constexpr int kExpectedFor = 3;
// A swing of the camera smears a face along it, and the model's points on a smeared face are off
// by a part of the smear: on clips swung 20 to 40 px a frame, bars a few pixels short of an eye's
// edge. A cover grows by this part of the swing over the face's width (the smear both ways: the
// motion into the frame and out of it, the larger), up to kMostSwingGrowth; a camera that moves
// less than kStill (a hand's tremor, the phase correlation's own noise on a still picture) smears
// nothing worth it.
constexpr float kSwingGrowth = 0.5f;
constexpr float kStill = 2.0f;
constexpr float kMostSwingGrowth = 1.25f;
// Above this overlap with where a lost face is expected, a face found later is that face beyond
// doubt, and following it any other way ends.
constexpr double kClearFit = 0.5;

// How well `b` fits the face that is, `frames` frames after it was last found, at any of `where`
// (its places, as found or as predicted): the best overlap among those close enough and of a size
// it can have grown or shrunk to; negative when none is.
double Fit(const std::vector<Face>& where, const Face& b, int64_t frames)
{
    const float most = std::pow(kMaxGrowth, static_cast<float>(std::max<int64_t>(frames, 1)));
    double best = -1;
    for (const Face& a : where) {
        const float ratio = b.box.width / std::max(a.box.width, 1e-3f);
        // Faces of one look only: an upright look's face never ends the following of a turned
        // look's (found in other frames), whose bar alone lies along the eyes of a face on its side.
        if (a.by == b.by && a.turned == b.turned && ratio <= most && ratio >= 1 / most && BarHolder::Overlap(a.box, b.box))
            best = std::max(best, Iou(a.box, b.box));
    }
    return best;
}

// `place`, a guess of where a lost face is, no larger than the face as last found allows: a guess
// that grows frame after frame (a prediction of a face coming closer, a flow that slides onto the
// background) would put black where no face is.
Face NoLargerThan(const Face& place, const Face& last)
{
    const float most = kMaxGrowth * std::max(last.box.width, 1e-3f);
    return place.box.width > most ? Moved(place, {}, most / place.box.width) : place;
}

// `grey` as the phase correlation looks at it: small (the whole picture's motion needs no detail,
// and a swing's blur has none), in floats; empty when too small to tell a motion by.
cv::Mat MotionPicture(const cv::Mat& grey)
{
    constexpr int kWidth = 160;
    const cv::Size size = grey.cols > kWidth
                              ? cv::Size(kWidth, std::max(8, static_cast<int>(std::lround(grey.rows * double(kWidth) / grey.cols))))
                              : grey.size();
    if (grey.empty() || size.width < 8 || size.height < 8)
        return {};
    cv::Mat resized, small;
    if (size != grey.size())
        cv::resize(grey, resized, size, 0, 0, cv::INTER_AREA);
    else
        resized = grey;
    resized.convertTo(small, CV_32F);
    return small;
}

float Median(std::vector<float> values)
{
    const auto middle = values.begin() + static_cast<std::ptrdiff_t>(values.size() / 2);
    std::nth_element(values.begin(), middle, values.end());
    return *middle;
}

}  // namespace

bool ShotChanged(const cv::Mat& before, const cv::Mat& after)
{
    if (before.empty() || after.empty() || before.type() != CV_8UC1 || after.type() != CV_8UC1)
        return false;
    // A picture of another size (clips of two sizes joined) is another shot.
    if (before.size() != after.size())
        return true;
    // Each picture with its light evened out (the same mean and spread): a light switched on, the
    // copy's own brightening of a dark frame (see FrameMasker::Lit) as it begins or ends in a fade,
    // is no new shot.
    const auto evened = [](const cv::Mat& grey) {
        cv::Scalar mean, spread;
        cv::meanStdDev(grey, mean, spread);
        const double gain = 48 / std::max(spread[0], 1.0);
        cv::Mat even;
        grey.convertTo(even, CV_8U, gain, 128 - mean[0] * gain);
        return even;
    };
    const auto histogram = [](const cv::Mat& grey) {
        const int bins = 32;
        const float range[] = {0, 256};
        const float* ranges[] = {range};
        const int channel = 0;
        cv::Mat h;
        cv::calcHist(&grey, 1, &channel, cv::Mat(), h, 1, &bins, ranges);
        cv::normalize(h, h, 1, 0, cv::NORM_L1);
        return h;
    };
    const auto apart = [](const cv::Mat& a, const cv::Mat& b) {
        cv::Mat small[2];
        cv::resize(a, small[0], cv::Size(32, 18), 0, 0, cv::INTER_AREA);
        cv::resize(b, small[1], cv::Size(32, 18), 0, 0, cv::INTER_AREA);
        return cv::norm(small[0], small[1], cv::NORM_L1) / (32 * 18 * 255.0);
    };
    // Measured on the views of the real clips, the clips with no face, the marked clips swung by
    // a phone and clips filmed from other photographs (6,096 frames in a row), and on every pair of
    // them joined end to start (2,162 joins): with the swings below, 1 frame in a row passed (a
    // tree in the wind) and 2 joins did not (two textures, grass and gravel); with the light as it
    // was, 33 and 17: the copy's brightening as a fade crosses FrameMasker::kDark, and swings.
    // Both must change: a swing moves the thumbnail, and neither alone is a new shot.
    constexpr double kHistogram = 0.08, kThumbnail = 0.06;
    const cv::Mat a = evened(before), b = evened(after);
    if (cv::compareHist(histogram(a), histogram(b), cv::HISTCMP_BHATTACHARYYA) < kHistogram || apart(a, b) < kThumbnail)
        return false;
    // A swing of the camera: the picture moved as a whole (the phase correlation sure enough of
    // one shift), and moved back by it, it is the picture before. The correlation was 0.8 sure or
    // more in most swings, 0.35 in one smeared most; at the joins up to 0.31 (two clips of one
    // signer before one wall, the wall unmoved), but there the pictures moved back were 0.07 apart
    // and more: down to 0.15, no join more was missed.
    constexpr double kSwingResponse = 0.2, kMovedBack = 0.05;
    const cv::Mat from = MotionPicture(before), to = MotionPicture(after);
    if (from.empty())
        return true;
    cv::Mat window;
    cv::createHanningWindow(window, from.size(), CV_32F);
    double response = 0;
    const cv::Point2d shift = cv::phaseCorrelate(from, to, window, &response) * (static_cast<double>(before.cols) / from.cols);
    if (response < kSwingResponse)
        return true;
    // A swing moves the picture by a tenth of its width a frame at most (40 px in a phone's video
    // 340 px wide): a shift past a quarter is none, and what is left of the picture after it says
    // little.
    const int dx = static_cast<int>(std::lround(shift.x)), dy = static_cast<int>(std::lround(shift.y));
    if (std::abs(dx) > before.cols / 4 || std::abs(dy) > before.rows / 4)
        return true;
    const cv::Size both(before.cols - std::abs(dx), before.rows - std::abs(dy));
    const cv::Rect was(cv::Point(std::max(0, -dx), std::max(0, -dy)), both), is(cv::Point(std::max(0, dx), std::max(0, dy)), both);
    return apart(evened(before(was)), evened(after(is))) >= kMovedBack;
}

bool Dissolve::Next(const cv::Mat& grey)
{
    if (grey.empty() || grey.type() != CV_8UC1)
        return false;
    cv::Mat small, thumbnail;
    cv::resize(grey, small, cv::Size(64, 36), 0, 0, cv::INTER_AREA);
    small.convertTo(thumbnail, CV_32F);
    thumbnails_.push_back(thumbnail);
    if (thumbnails_.size() > 2 * kStep + 1)
        thumbnails_.pop_front();
    bool blend = false;
    if (thumbnails_.size() == 2 * kStep + 1) {
        const cv::Mat &a = thumbnails_.front(), &m = thumbnails_[kStep], &b = thumbnails_.back();
        const cv::Mat ba = b - a, ma = m - a;
        const double along = ba.dot(ba), apart = cv::norm(ba, cv::NORM_L1);
        // Measured: dissolves changed the thumbnail by 0.02 to 0.09 of full scale over two steps
        // (under 0.03 only between two clips of one signer before one wall); the middle frame was
        // off the blend by 0.04 to 0.25 of the change, frames within a shot (a hand, a swing)
        // mostly by more, but a slow, smooth motion is a blend too at this size (the bottles, the
        // printed box: 3 and 4 frames running, changing by 0.020 to 0.029); and a fade of the
        // light leaves the far frame the near one brightened or darkened (under 0.6 of the change
        // left once that is taken out). A dissolve missed leaves a bar held a few frames too
        // long; one seen where there is none could leave a face bare.
        constexpr double kChange = 0.03, kOff = 0.25, kNotLight = 0.6;
        if (along > 0 && apart / (a.total() * 255.0) >= kChange) {
            const double w = ma.dot(ba) / along;
            const double off = cv::norm(cv::Mat(ma - w * ba), cv::NORM_L1) / apart;
            const cv::Mat a0 = a - cv::mean(a)[0], b0 = b - cv::mean(b)[0];
            const double energy = a0.dot(a0);
            const double gain = energy > 0 ? a0.dot(b0) / energy : 0;
            const double light = cv::norm(cv::Mat(b0 - gain * a0), cv::NORM_L1) /
                                 std::max(cv::norm(cv::Mat(b0 - a0), cv::NORM_L1), 1e-9);
            blend = w >= 0.3 && w <= 0.7 && off <= kOff && light >= kNotLight;
        }
    }
    passed_.push_back(blend);
    if (passed_.size() > 4)
        passed_.pop_front();
    return std::count(passed_.begin(), passed_.end(), true) >= 3;
}

cv::Point2f CameraMotion::Next(const cv::Mat& grey)
{
    small_ = MotionPicture(grey);
    if (small_.empty())
        return {};
    if (last_.size() != small_.size()) {
        cv::createHanningWindow(window_, small_.size(), CV_32F);
        small_.copyTo(last_);
        return {};
    }
    double response = 0;
    const cv::Point2d shift = cv::phaseCorrelate(last_, small_, window_, &response);
    std::swap(last_, small_);
    // One clear peak: most of the picture moved one way.
    if (response < kCameraResponse)
        return {};
    const double scale = static_cast<double>(grey.cols) / last_.cols;
    return cv::Point2f(static_cast<float>(shift.x * scale), static_cast<float>(shift.y * scale));
}

int DefaultHold(double framesPerSecond)
{
    if (!(framesPerSecond > 0) || !std::isfinite(framesPerSecond))
        return 6;
    return std::clamp(static_cast<int>(std::ceil(framesPerSecond * 0.2 - 1e-9)), 1, 60);
}

int DefaultWeakSpan(double framesPerSecond)
{
    if (!(framesPerSecond > 0) || !std::isfinite(framesPerSecond))
        return 15;
    return std::clamp(static_cast<int>(std::ceil(framesPerSecond * 0.5 - 1e-9)), 2, 150);
}

namespace {
// The optical flow's search: a window of 15 px on the picture and on two levels above it, halved
// each, so that a face may move some 60 px from one frame to the next.
const cv::Size kFlowWindow(15, 15);
constexpr int kFlowLevels = 2;
}  // namespace

FlowPicture::FlowPicture(const cv::Mat& grey) : size_(grey.size())
{
    if (!grey.empty())
        cv::buildOpticalFlowPyramid(grey, levels_, kFlowWindow, kFlowLevels, true);
}

bool FollowInPicture(const FlowPicture& from, const FlowPicture& to, float scale, Face& face)
{
    if (from.Empty() || to.Empty() || from.Size() != to.Size() || from.Levels().size() != to.Levels().size())
        return false;
    const cv::Rect area = cv::Rect(cv::Rect2f(face.box.x * scale, face.box.y * scale, face.box.width * scale,
                                              face.box.height * scale)) &
                          cv::Rect(cv::Point(), from.Size());
    // Too small a patch has too little in it to follow; the motion alone does it then.
    if (area.width < 8 || area.height < 8)
        return false;
    // A grid over the face, the classic median-flow start: it needs no corners, which a small or
    // blurred face lacks.
    constexpr int kGrid = 10;
    std::vector<cv::Point2f> points;
    for (int i = 0; i < kGrid; ++i) {
        for (int j = 0; j < kGrid; ++j)
            points.emplace_back(area.x + (j + 0.5f) * area.width / kGrid, area.y + (i + 0.5f) * area.height / kGrid);
    }
    std::vector<cv::Point2f> ahead, back;
    std::vector<uchar> okAhead, okBack;
    std::vector<float> error;
    cv::calcOpticalFlowPyrLK(from.Levels(), to.Levels(), points, ahead, okAhead, error, kFlowWindow, kFlowLevels);
    cv::calcOpticalFlowPyrLK(to.Levels(), from.Levels(), ahead, back, okBack, error, kFlowWindow, kFlowLevels);
    // Points followed there and back to where they started: the rest slid off (onto a hand that
    // passes, or the background).
    std::vector<size_t> kept;
    for (size_t i = 0; i < points.size(); ++i) {
        const cv::Point2f miss = back[i] - points[i];
        if (okAhead[i] && okBack[i] && std::hypot(miss.x, miss.y) < 1.0f)
            kept.push_back(i);
    }
    if (kept.size() < points.size() / 4)
        return false;
    std::vector<float> dx, dy, growth;
    for (size_t n = 0; n < kept.size(); ++n) {
        const size_t i = kept[n];
        dx.push_back(ahead[i].x - points[i].x);
        dy.push_back(ahead[i].y - points[i].y);
        const size_t j = kept[(n + kept.size() / 2) % kept.size()];
        const cv::Point2f before = points[i] - points[j], after = ahead[i] - ahead[j];
        const float span = std::hypot(before.x, before.y);
        if (span > 2)
            growth.push_back(std::hypot(after.x, after.y) / span);
    }
    const float grown = growth.empty() ? 1.0f : std::clamp(Median(growth), 1 / kMaxGrowth, kMaxGrowth);
    face = Moved(face, cv::Point2f(Median(dx), Median(dy)) / scale, grown);
    return true;
}

BarHolder::BarHolder(int hold, int weakSpan) : hold_(std::max(0, hold)), weakSpan_(std::max(hold_, weakSpan)) {}

bool BarHolder::Overlap(const cv::Rect2f& a, const cv::Rect2f& b)
{
    const double smaller = std::min(a.area(), b.area());
    return smaller > 0 && 3 * (a & b).area() >= smaller;
}

Face BarHolder::Track::Ahead(int64_t frames) const
{
    return Moved(face, velocity * static_cast<float>(frames), std::pow(growth, static_cast<float>(frames)));
}

cv::Point2f BarHolder::CameraAt(int64_t k) const
{
    if (cameraPath_.empty())
        return {};
    const int64_t last = cameraFirst_ + static_cast<int64_t>(cameraPath_.size()) - 1;
    return cameraPath_[static_cast<size_t>(std::clamp(k, cameraFirst_, last) - cameraFirst_)];
}

void BarHolder::Interpolate(int64_t after, const Face& a, int64_t before, const Face& b, const Track& of)
{
    const double span = static_cast<double>(before - after);
    // A face swung across the picture by the camera follows the camera's path, not a straight line.
    const Face bWithoutCamera = Carried(b, before, after);
    // Between two confirmed faces, the path may grow to the later one.
    cv::Size2f sure = of.sure;
    if (b.confirmed && !b.weak)
        sure = {std::max(sure.width, b.box.width), std::max(sure.height, b.box.height)};
    for (int64_t f = std::max({after + 1, Open(), shotStart_}); f < before; ++f)
        At(f).held.push_back({Carried(Between(a, bWithoutCamera, (f - after) / span), after, f), of.confirmed, sure});
}

void BarHolder::HoldBefore(const Track& track)
{
    for (int64_t f = track.first - 1; f >= std::max({track.first - hold_, Open(), shotStart_}); --f)
        At(f).held.push_back({Carried(track.face, track.first, f), track.confirmed, track.sure});
}

bool BarHolder::CutBefore(const cv::Mat& view)
{
    const int64_t k = added_;
    if (change_ && k - change_->at > kFlashFrames)
        change_.reset();
    // A new shot: nothing of the last one is carried into it, nor anything of it back. Unless the
    // picture before it is back: then the change was light, and what it ended is lost faces again,
    // not followed by the picture across it (see Change).
    bool cut = ShotChanged(lastView_, view);
    if (change_ && !ShotChanged(change_->before, view)) {
        for (Lost& lost : change_->ended) {
            lost.following = false;
            lost_.push_back(std::move(lost));
        }
        shotStart_ = change_->shotStart;
        change_.reset();
        lastPicture_ = {};
        // The picture is back where it was: the camera did not move, whatever a washed-out frame
        // and this one seem to say.
        camera_.Reset();
        cut = false;
    } else if (cut) {
        change_ = Change{k, lastView_, lost_, shotStart_};
        if (k > first_ && hold_ > 0) {
            for (const Track& track : At(k - 1).found)
                change_->ended.push_back({track, k - 1, track.face, false});
        }
        lost_.clear();
        lastPicture_ = {};
        shotStart_ = k;
        camera_.Reset();
        dissolve_.Reset();
    }
    return cut;
}

void BarHolder::FollowCamera(const cv::Mat& view, float viewScale)
{
    // The camera's motion, in the frame's pixels.
    const cv::Point2f camera = view.empty() ? cv::Point2f() : camera_.Next(view) / std::max(viewScale, 1e-3f);
    cameraPath_.push_back(CameraAt(added_ - 1) + camera);
    while (static_cast<int64_t>(cameraPath_.size()) > std::max(hold_, weakSpan_) + 2) {
        cameraPath_.pop_front();
        ++cameraFirst_;
    }
}

bool BarHolder::MayCarry(const Face& face, const Track& track) const
{
    // A detection not confirmed carries a face on only within weakSpan_ of the face's last
    // confirmed one: past that, it may only start a face of its own, not covered until confirmed.
    return (!face.weak && face.confirmed) || CarriedOn(track.strong, added_);
}

void BarHolder::GoOn(const Track& was, Track& is, bool weak)
{
    // A confirmed detection confirms the face it goes on.
    is.seen = was.seen + 1;
    is.first = was.first;
    const bool confirms = !weak && is.face.confirmed;
    is.strong = confirms ? added_ : was.strong;
    is.confirmed = was.confirmed;
    is.sure = confirms ? is.face.box.size() : was.sure;
    if (confirms && !is.confirmed->yes) {
        is.confirmed->yes = true;
        is.confirmed->size = is.face.box.size();
    }
    // A face seen in a frame before is held for `hold` frames before it was first found too, once
    // a second frame shows it is a face and no passing false detection.
    if (was.seen == 1)
        HoldBefore(was);
}

void BarHolder::GoOnFromBefore(Adding& now, bool following)
{
    const int64_t k = added_;
    const std::vector<Face>& faces = now.faces;
    // Faces that go on from the frame before, where they were or where their motion takes them.
    Frame& before = At(k - 1);
    std::vector<bool> goesOn(before.found.size(), false);
    const auto fit = [&](size_t d, size_t e) {
        const Face& was = before.found[d].face;
        return Fit({was, before.found[d].Ahead(1), Carried(was, k - 1, k)}, faces[e], 1);
    };
    for (const bool weak : {false, true}) {
        for (size_t d = 0; d < before.found.size(); ++d) {
            if (goesOn[d] || (weak && before.found[d].seen < 2))
                continue;
            size_t best = faces.size();
            for (size_t e = 0; e < faces.size(); ++e) {
                if (faces[e].weak == weak && MayCarry(faces[e], before.found[d]) && fit(d, e) >= 0 &&
                    (best == faces.size() || fit(d, e) > fit(d, best)))
                    best = e;
            }
            if (best == faces.size() || !now.starts[best])
                continue;
            bool mutual = true;
            for (size_t o = 0; o < before.found.size() && mutual; ++o)
                mutual = o == d || goesOn[o] || fit(o, best) <= fit(d, best);
            if (!mutual)
                continue;
            const Track& was = before.found[d];
            Track& is = now.tracks[best];
            const cv::Point2f shift = is.face.Centre() - was.face.Centre();
            const float growth =
                std::clamp(is.face.box.width / std::max(was.face.box.width, 1.0f), 1 / kMaxGrowth, kMaxGrowth);
            // Smoothed: one detection's jitter must not send a prediction off.
            is.velocity = was.seen > 1 ? (was.velocity + shift) * 0.5f : shift;
            is.growth = was.seen > 1 ? std::sqrt(was.growth * growth) : growth;
            GoOn(was, is, weak);
            // A weak detection's points are the least sure, and a coarse one's a few pixels off:
            // where the sure one before and its motion put the face is covered too (from a coarse
            // one before, for a few frames, where that one's expected place goes on).
            const bool goOn = is.face.coarse && was.expected && was.expectedFor < kExpectedFor;
            if ((weak || is.face.coarse) && (goOn || (was.face.confirmed && !was.face.weak))) {
                is.expected = Carried(goOn ? Moved(*was.expected, was.velocity, was.growth) : was.Ahead(1), k - 1, k);
                is.expectedFor = goOn ? was.expectedFor + 1 : 1;
            }
            goesOn[d] = true;
            now.starts[best] = false;
            now.kept[best] = true;
        }
    }
    for (size_t d = 0; d < before.found.size(); ++d) {
        if (!goesOn[d] && hold_ > 0)
            lost_.push_back({before.found[d], k - 1, before.found[d].face, following && before.found[d].seen > 1});
    }
}

std::vector<std::vector<Face>> BarHolder::FollowLost(const FlowPicture& picture, float viewScale)
{
    const int64_t k = added_;
    std::vector<std::vector<Face>> places(lost_.size());
    for (size_t l = 0; l < lost_.size(); ++l) {
        Lost& lost = lost_[l];
        if (lost.following) {
            lost.following = FollowInPicture(lastPicture_, picture, viewScale, lost.followed);
            lost.followed = NoLargerThan(lost.followed, lost.last.face);
        }
        places[l] = {lost.last.face, NoLargerThan(lost.last.Ahead(k - lost.at), lost.last.face)};
        if (lost.following) {
            places[l].push_back(lost.followed);
        } else {
            // Where the picture no longer shows where it went (smeared by a swing), where the
            // camera's motion took it, once that is away from where it was.
            const Face carried = Carried(lost.last.face, lost.at, k);
            if (Iou(carried.box, lost.last.face.box) < kCarriedAway)
                places[l].push_back(carried);
        }
    }
    return places;
}

void BarHolder::FindLostAgain(Adding& now, const std::vector<std::vector<Face>>& places, std::vector<bool>& ended)
{
    const int64_t k = added_;
    const std::vector<Face>& faces = now.faces;
    for (const bool weak : {false, true}) {
        for (size_t e = 0; e < faces.size(); ++e) {
            if (!now.starts[e] || faces[e].weak != weak)
                continue;
            size_t best = lost_.size();
            double bestFit = -1;
            for (size_t l = 0; l < lost_.size(); ++l) {
                const double fit = Fit(places[l], faces[e], k - lost_[l].at);
                if (fit < 0 || (weak && lost_[l].last.seen < 2) || !MayCarry(faces[e], lost_[l].last))
                    continue;
                // Every lost face a confident one could be gets a path to it.
                if (!weak)
                    Interpolate(lost_[l].at, lost_[l].last.face, k, faces[e], lost_[l].last);
                if (fit > bestFit) {
                    best = l;
                    bestFit = fit;
                }
            }
            if (best == lost_.size())
                continue;
            // The likeliest lost face, unless another face that starts now fits it better. Only a
            // clear fit ends the following: a face a little off may be another one, or a false
            // detection.
            bool mutual = true;
            for (size_t o = 0; o < faces.size() && mutual; ++o)
                mutual = o == e || !now.starts[o] || (faces[o].weak && !weak) ||
                         Fit(places[best], faces[o], k - lost_[best].at) <= bestFit;
            if (!mutual || (weak && ended[best]))
                continue;
            now.kept[e] = true;
            const Track& was = lost_[best].last;
            if (weak)
                Interpolate(lost_[best].at, was.face, k, faces[e], was);
            Track& is = now.tracks[e];
            GoOn(was, is, weak);
            if (bestFit >= kClearFit && !ended[best]) {
                ended[best] = true;
                is.velocity = (is.face.Centre() - was.face.Centre()) / static_cast<float>(k - lost_[best].at);
            }
        }
    }
}

void BarHolder::HoldLost(Frame& now, const std::vector<std::vector<Face>>& places, std::vector<bool>& ended)
{
    const int64_t k = added_;
    // The lost faces not found again keep their bars in this frame, every way they were followed;
    // a face found in one frame only is no more than a guess, and gets none.
    // A face carried by weak detections alone for too long ends here, held bars and all.
    for (size_t l = 0; l < lost_.size(); ++l) {
        if (!ended[l] && lost_[l].last.seen >= 2 && !CarriedOn(lost_[l].last.strong, k)) {
            ended[l] = true;
            endedWeak_ += lost_[l].last.confirmed->yes;
        }
    }
    for (size_t l = 0; l < lost_.size(); ++l) {
        if (ended[l] || k - lost_[l].at > hold_ || lost_[l].last.seen < 2)
            continue;
        for (const Face& place : places[l]) {
            const bool known = std::any_of(now.held.begin(), now.held.end(),
                                           [&](const Held& f) { return Iou(f.face.box, place.box) > 0.95; });
            if (!known)
                now.held.push_back({place, lost_[l].last.confirmed, lost_[l].last.sure});
        }
    }
    std::vector<Lost> still;
    for (size_t l = 0; l < lost_.size(); ++l) {
        if (!ended[l] && k - lost_[l].at <= hold_)
            still.push_back(lost_[l]);
    }
    lost_ = std::move(still);
}

void BarHolder::Add(const std::vector<Face>& faces, const cv::Mat& view, float viewScale)
{
    const int64_t k = added_;
    const bool cut = CutBefore(view);
    FollowCamera(view, viewScale);
    // Each face starts as a face of its own, confirmed or not; one that goes on from a face of the
    // frames before takes that face's state. Whether each is taken in this frame: every confident
    // one; a weak one only where it carries on a face followed, found in two frames at least
    // (ByteTrack's second step: the confident faces are matched first, then the weak ones,
    // against what is left).
    Adding now{faces, {}, std::vector<bool>(faces.size(), false), std::vector<bool>(faces.size(), true)};
    for (size_t e = 0; e < faces.size(); ++e) {
        const Face& face = faces[e];
        const bool sure = face.confirmed && !face.weak;
        now.tracks.push_back({face, {}, 1, 1, k, k, std::make_shared<Confirmation>(Confirmation{sure, face.box.size(), ++tracks_}),
                              sure ? face.box.size() : cv::Size2f()});
        now.kept[e] = !face.weak;
    }
    if (k > first_ && !cut)
        GoOnFromBefore(now, !view.empty());
    // In a dissolve a face lost is a face fading out: its bar would lie on the shot fading in.
    // One still found keeps its bar while it is.
    if (dissolve_.Next(view))
        lost_.clear();

    // Lost faces: followed by the picture, and found again among the faces that start now.
    FlowPicture picture;
    if (std::any_of(lost_.begin(), lost_.end(), [](const Lost& lost) { return lost.following; })) {
        picture = FlowPicture(view);
        if (lastPicture_.Empty())
            lastPicture_ = FlowPicture(lastView_);
    }
    const std::vector<std::vector<Face>> places = FollowLost(picture, viewScale);
    std::vector<bool> ended(lost_.size(), false);
    FindLostAgain(now, places, ended);
    Frame frame;
    for (size_t e = 0; e < faces.size(); ++e) {
        if (now.kept[e])
            frame.found.push_back(now.tracks[e]);
    }
    HoldLost(frame, places, ended);
    lastView_ = view;
    lastPicture_ = std::move(picture);

    frames_.push_back(std::move(frame));
    ++added_;
    // The frame that the one just added was the last to give bars to is settled now, whenever it
    // is taken.
    for (settled_ = std::max(settled_, taken_); settled_ < added_ && added_ - 1 >= settled_ + hold_ + 1; ++settled_)
        Settle(settled_);
    // Frames already taken are kept only while a new frame goes on from them.
    while (first_ < taken_ && first_ < added_ - 1) {
        frames_.pop_front();
        ++first_;
    }
}

void BarHolder::Finish()
{
    lost_.clear();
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
    if (!frame.settled)
        Settle(taken_);
    ++taken_;
    return std::move(*frame.settled);
}

void BarHolder::Settle(int64_t index)
{
    Frame& frame = At(index);
    const float swing = hold_ == 0 ? 0.0f
                                   : static_cast<float>(std::max(cv::norm(CameraAt(index) - CameraAt(index - 1)),
                                                                 cv::norm(CameraAt(index + 1) - CameraAt(index))));
    // Grown about its eye line's middle (a model's face) or its centre, beyond what `margin` gives.
    const auto smeared = [&](const Face& face, float margin) {
        const Face held = margin > 1 ? Moved(face, {}, margin) : face;
        const float grown =
            std::min(kMostSwingGrowth, 1 + kSwingGrowth * std::max(0.0f, swing - kStill) / std::max(face.box.width, 1.0f));
        if (grown <= margin)
            return held;
        const float by = grown / std::max(margin, 1.0f);
        const cv::Point2f middle = held.by == faces::Detector::Model ? (held.rightEye + held.leftEye) * 0.5f : held.Centre();
        return Moved(held, (middle - held.Centre()) * (1 - by), by);
    };
    // A cover is never larger than the face as last confirmed allows: a weak detection's box, or
    // a guess, that grew (a blur, a hand beside the face) would put black where no face is.
    const auto sized = [](const Face& face, const Confirmation& confirmation, cv::Size2f sure) {
        const cv::Size2f most = (sure.empty() ? confirmation.size : sure) * kMaxGrowth;
        const float over = std::max(face.box.width / std::max(most.width, 1e-3f), face.box.height / std::max(most.height, 1e-3f));
        return over > 1 ? Moved(face, {}, 1 / over) : face;
    };
    std::vector<HeldFace> faces;
    for (const Track& track : frame.found) {
        if (track.confirmed->yes) {
            const bool sure = track.face.confirmed && !track.face.weak;
            faces.push_back({smeared(sure ? track.face : sized(track.face, *track.confirmed, track.sure), 1), true,
                             track.confirmed->track});
            if ((!sure || track.face.coarse) && track.expected && track.expected->box.area() > 0)
                faces.push_back({smeared(sized(*track.expected, *track.confirmed, track.sure), 1), false,
                                 track.confirmed->track});
        }
    }
    for (const Held& held : frame.held) {
        if (!held.confirmed->yes)
            continue;
        const Face face = sized(held.face, *held.confirmed, held.sure);
        // One bar for one place, however many links put it there.
        const Face asFound = smeared(face, 1);
        const bool known = std::any_of(faces.begin(), faces.end(), [&](const HeldFace& f) { return f.face == asFound; });
        if (!known && face.box.area() > 0)
            faces.push_back({smeared(face, kHeldMargin), false, held.confirmed->track});
    }
    frame.held = {};
    frame.settled = std::move(faces);
}

}  // namespace exporter
