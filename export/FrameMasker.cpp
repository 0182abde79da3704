#include "FrameMasker.h"

#include "Media.h"

#include <opencv2/imgproc.hpp>

#include <cmath>
#include <exception>
#include <mutex>

namespace exporter {

namespace {

// Turns `frame` clockwise by `degrees` (0, 90, 180, 270).
void Turn(cv::Mat& frame, int degrees)
{
    int code = -1;
    switch (degrees) {
    case 90: code = cv::ROTATE_90_CLOCKWISE; break;
    case 180: code = cv::ROTATE_180; break;
    case 270: code = cv::ROTATE_90_COUNTERCLOCKWISE; break;
    default: return;
    }
    cv::Mat turned;
    cv::rotate(frame, turned, code);
    frame = turned;
}

// The deviation of the noise of `picture`'s `channel` within `area` (its border left out), as
// Immerkaer estimates it: the mean of a Laplacian difference that cancels a picture's smooth parts,
// over every `rowStep`th row.
double Immerkaer(const cv::Mat& picture, int channel, const cv::Rect& area, int rowStep)
{
    const int n = picture.channels();
    double sum = 0;
    long pixels = 0;
    for (int y = area.y + 1; y + 1 < area.y + area.height; y += rowStep) {
        const uchar* up = picture.ptr<uchar>(y - 1) + channel;
        const uchar* at = picture.ptr<uchar>(y) + channel;
        const uchar* down = picture.ptr<uchar>(y + 1) + channel;
        long row = 0;
        for (int x = (area.x + 1) * n; x + n < (area.x + area.width) * n; x += n) {
            const int v = (up[x - n] + up[x + n] + down[x - n] + down[x + n]) - 2 * (up[x] + down[x] + at[x - n] + at[x + n]) + 4 * at[x];
            row += std::abs(v);
        }
        sum += static_cast<double>(row);
        pixels += area.width - 2;
    }
    return pixels > 0 ? std::sqrt(CV_PI / 2) / 6 * sum / static_cast<double>(pixels) : 0;
}

// The deviation of `grey`'s noise, over every fourth row (enough pixels, a quarter of the cost).
double NoiseIn(const cv::Mat& grey)
{
    return Immerkaer(grey, 0, cv::Rect(0, 0, grey.cols, grey.rows), 4);
}

// The deviation of a sensor's noise in `frame` (BGR), told from fine detail: the estimate of the
// green in blocks of kBlock px, and of those the smoothest kSmoothest. Noise is everywhere, detail
// is not: over the no-face photographs filmed at 640x360, where a circuit board and a painting of a
// starry sky read as noise of 4.6 to 4.7 levels in NoiseIn, and grass 2.6, their smoothest blocks
// read 2.4 at most; the marked clips with a noise of 6 levels added, 5.2 to 5.3. Every other block
// each way, every other row, an eighth of the cost.
double SensorNoiseIn(const cv::Mat& frame)
{
    constexpr int kBlock = 16;
    constexpr double kSmoothest = 0.05;
    if (frame.channels() != 3)
        return 0;
    std::vector<double> blocks;
    for (int y = 0; y + kBlock + 2 <= frame.rows; y += 2 * kBlock) {
        for (int x = 0; x + kBlock + 2 <= frame.cols; x += 2 * kBlock)
            blocks.push_back(Immerkaer(frame, 1, cv::Rect(x, y, kBlock + 2, kBlock + 2), 2));
    }
    if (blocks.empty())
        return 0;
    const auto at = blocks.begin() + static_cast<long>(kSmoothest * static_cast<double>(blocks.size() - 1));
    std::nth_element(blocks.begin(), at, blocks.end());
    return *at;
}

}  // namespace

FrameMasker::FrameMasker(Finders finders, const std::string& classifierPath, const std::string& modelPath,
                         int rotation, bool turnBack, Cover cover)
    : finders_(finders), modelPath_(modelPath), rotation_(rotation), turnBack_(turnBack), cover_(cover)
{
    if (Cascade() && !masker_.Load(classifierPath))
        throw ExportError("No se puede abrir un archivo de OpenCV.");
    if (finders_ != Finders::CascadeOnly && finders_ != Finders::None && !model_.Load(modelPath_))
        throw ExportError("no se puede leer el modelo de caras; reinstale Velmora", modelPath);
    turnedLooks_ = finders_ == Finders::Model;
    SetFrameRate(0);
}

bool FrameMasker::Cascade() const
{
    return finders_ == Finders::CascadeAndModel || finders_ == Finders::CascadeOnly;
}

int FrameMasker::ModelWidth() const
{
    return finders_ == Finders::Model ? faces::FaceModel::kFullWidth : faces::FaceModel::kQuickWidth;
}

size_t FrameMasker::FramesAtOnce(cv::Size frameSize) const
{
    if (Cascade())
        return 1;
    // Up to about 32 MB of frames, as a queue between two stages holds.
    const double frameBytes = 3.0 * std::max(1, frameSize.width) * std::max(1, frameSize.height);
    return static_cast<size_t>(std::clamp(32e6 / frameBytes, 1.0, static_cast<double>(std::max(1, cv::getNumThreads()))));
}

std::vector<std::vector<Face>> FrameMasker::Detect(const std::vector<cv::Mat*>& frames, std::vector<cv::Mat>& views,
                                                   const Alongside& alongside)
{
    std::vector<Looks> looks(frames.size());
    views.assign(frames.size(), cv::Mat());
    // Frame after frame in their order, before the looks share them out: each calmed by the ones
    // before it.
    std::vector<cv::Mat> calm(frames.size());
    for (size_t i = 0; i < frames.size(); ++i)
        calm[i] = Calm(*frames[i]);
    // A full look or a quick one, and turned looks with the quick ones (see SetFullLookEvery), by
    // the frame's place in the video alone: the same on a machine of any number of cores.
    const int64_t first = framesLooked_;
    framesLooked_ += static_cast<int64_t>(frames.size());
    const auto full = [&](size_t i) { return ((first + static_cast<int64_t>(i)) / kLookRun) % fullEvery_ == 0; };
    const auto turned = [&](size_t i) { return turnedLooks_ && (!full(i) || fullEvery_ == 1); };
    // The model alone, at several frames at once, each on a core of its own, with a model of its
    // own (loaded again from the file the first one came from).
    while (frames.size() > 1 && extraModels_.size() + 1 < frames.size()) {
        auto model = std::make_unique<faces::FaceModel>();
        if (!model->Load(modelPath_))
            break;
        extraModels_.push_back(std::move(model));
    }
    if (frames.size() == 1 || extraModels_.size() + 1 < frames.size()) {
        // One frame; or the file went since the copy began, and the first model looks at each
        // frame in turn.
        for (size_t i = 0; i < frames.size(); ++i)
            looks[i] = LookAt(*frames[i], calm[i], views[i], model_, i == 0 ? alongside : Alongside(), viewScale_,
                              full(i), turned(i));
    } else {
        std::vector<std::function<void()>> tasks;
        if (alongside)
            tasks.push_back(alongside);
        std::vector<float> scales(frames.size(), 1);
        for (size_t i = 0; i < frames.size(); ++i) {
            faces::FaceModel& model = i == 0 ? model_ : *extraModels_[i - 1];
            tasks.push_back([&, i] { looks[i] = LookAt(*frames[i], calm[i], views[i], model, {}, scales[i], full(i), turned(i)); });
        }
        std::mutex failing;
        std::exception_ptr failure;
        cv::parallel_for_(cv::Range(0, static_cast<int>(tasks.size())), [&](const cv::Range& range) {
            for (int t = range.start; t < range.end; ++t) {
                try {
                    tasks[t]();
                } catch (...) {
                    const std::lock_guard<std::mutex> lock(failing);
                    if (!failure)
                        failure = std::current_exception();
                }
            }
        });
        if (failure)
            std::rethrow_exception(failure);
        viewScale_ = scales.back();
    }
    // The second looks: one model, frame after frame.
    std::vector<std::vector<Face>> faces(frames.size());
    for (size_t i = 0; i < frames.size(); ++i)
        faces[i] = Confirmed(looks[i]);
    return faces;
}

FrameMasker::Looks FrameMasker::LookAt(cv::Mat& frame, cv::Mat& calm, cv::Mat& view, faces::FaceModel& model,
                                       const Alongside& alongside, float& viewScale, bool full, bool turned)
{
    Turn(frame, rotation_);
    if (!calm.empty())
        Turn(calm, rotation_);
    Looks looks;
    // The model looks at a dark frame calmed and lit up (see Calm and Lit); the cascade at the
    // frame as it is, as the viewer's does.
    const cv::Mat seen = Lit(calm.empty() ? frame : calm, &looks.gain);
    looks.frame = seen;
    model.SetWidth(full ? ModelWidth() : faces::FaceModel::kQuickWidth);
    if (ModelWidth() != faces::FaceModel::kQuickWidth && !full)
        looks.quick = static_cast<float>(faces::FaceModel::WorkingSize(frame.size(), faces::FaceModel::kQuickWidth).width) /
                      static_cast<float>(std::max(1, frame.cols));
    const bool modelNow = !Cascade() || (finders_ == Finders::CascadeAndModel && detected_++ % modelEvery_ == 0);
    const bool inParts = !Cascade() && full && ModelWidth() == faces::FaceModel::kFullWidth && frame.cols > ModelWidth();
    // In a noisy frame, the faces the model doubts or misses (under the start score) are those it
    // finds in it slightly blurred (see kNoisy), confirmed and placed as any on the frame itself:
    // with every look at the blurred frame, a walker's bar was a pixel off his eyes as the light
    // went out, and with the second looks there, a walker in a fade was bare a frame more.
    const cv::Mat calmer = !modelNow || looks.gain > kDarkGain ? seen : AgainstNoise(seen);
    const auto find = [&] {
        const auto in = [&](const cv::Mat& picture) {
            return inParts ? FindInParts(picture, model) : std::vector<faces::ModelFace>(model.Find(picture));
        };
        std::vector<faces::ModelFace> found = in(seen);
        if (calmer.data == seen.data)
            return found;
        for (const faces::ModelFace& face : in(calmer)) {
            if (face.score < faces::FaceModel::kStartScore)
                continue;
            auto same = std::find_if(found.begin(), found.end(), [&](const auto& f) { return faces::Iou(f.box, face.box) > 0.3; });
            if (same == found.end())
                found.push_back(face);
            else if (same->score < faces::FaceModel::kStartScore)
                *same = face;
        }
        return found;
    };
    if (Cascade()) {
        // About 8 M pixels at once: one 4K picture, so that the pyramid costs no more than the
        // frame itself plus its sums (some 75 MB rather than 450). The model looks on one of the
        // cores meanwhile (alone, it keeps two cores only a tenth busier than one), and so does
        // the work given alongside.
        std::vector<Alongside> others{alongside};
        looks.looked = modelNow;
        if (modelNow)
            others.push_back([&] { looks.found = find(); });
        for (const cv::Rect& face : masker_.DetectInSteps(frame, 8.5e6, others))
            looks.cascade.push_back(FromCascade(face));
    } else {
        if (alongside)
            alongside();
        looks.looked = true;
        looks.found = find();
    }
    // Faces are followed on a copy the size of the model's quick look (the one it looked at, when
    // it ran at that size): enough detail, little cost.
    const cv::Size working = faces::FaceModel::WorkingSize(frame.size(), kViewWidth);
    viewScale = static_cast<float>(working.width) / std::max(1, frame.cols);
    cv::Mat small;
    if (modelNow && model.Working().size() == working && calmer.data == seen.data)
        small = model.Working();
    else if (working != frame.size())
        cv::resize(seen, small, working, 0, 0, cv::INTER_AREA);
    else
        small = seen;
    if (turned)
        LookTurned(small, model, looks);
    cv::cvtColor(small, view, cv::COLOR_BGR2GRAY);
    return looks;
}

cv::Mat FrameMasker::View(const cv::Mat& frame, float& scale)
{
    const cv::Size working = faces::FaceModel::WorkingSize(frame.size(), kViewWidth);
    scale = static_cast<float>(working.width) / std::max(1, frame.cols);
    cv::Mat small, view;
    if (working != frame.size())
        cv::resize(Lit(frame), small, working, 0, 0, cv::INTER_AREA);
    else
        small = Lit(frame);
    cv::cvtColor(small, view, cv::COLOR_BGR2GRAY);
    return view;
}

cv::Mat FrameMasker::Lit(const cv::Mat& frame, double* gain)
{
    if (gain)
        *gain = 1;
    // The model, trained on pictures in daylight, finds a face at a quarter of the light only now
    // and then, its eye points on the forehead: a frame darker than kDark on average is looked at
    // brightened to kLitTo, four times at most (a sensor's noise brightened with it). Measured on
    // a small copy: a frame's mean needs no detail.
    const double by = GainFor(frame);
    if (by == 1)
        return frame;
    cv::Mat lit;
    if (gain)
        *gain = by;
    frame.convertTo(lit, -1, by);
    // Brightened more than twice, a sensor's noise is too: a slight blur (0.8 px) takes the grain
    // off a small face, where a median, stronger blurs or OpenCV's non-local-means denoising found
    // fewer (measured on the marked clips at a quarter of the light).
    if (by > kDarkGain)
        cv::GaussianBlur(lit, lit, cv::Size(0, 0), 0.8);
    return lit;
}

cv::Mat FrameMasker::AgainstNoise(const cv::Mat& lit)
{
    if (SensorNoiseIn(lit) <= kNoisy)
        return lit;
    // Into a picture of its own: `lit` may be the copy's frame.
    cv::Mat calmer;
    cv::GaussianBlur(lit, calmer, cv::Size(0, 0), 0.8);
    return calmer;
}

double FrameMasker::GainFor(const cv::Mat& frame)
{
    if (frame.empty() || frame.channels() != 3)
        return 1;
    cv::Mat small;
    cv::resize(frame, small, cv::Size(64, 36), 0, 0, cv::INTER_NEAREST);
    const cv::Scalar mean = cv::mean(small);
    const double level = (mean[0] + mean[1] + mean[2]) / 3;
    return level >= kDark ? 1 : std::min(kLitTo / std::max(level, 1.0), 4.0);
}

cv::Mat FrameMasker::Calm(const cv::Mat& frame)
{
    // Only the model looks at what is calmed; and a frame larger than two full-HD ones is looked
    // at as it is: calmed, a dark 4K copy's peak grew by 150 MB, by the one frame before alone
    // too (1,048 -> 1,200 MiB).
    if (finders_ == Finders::CascadeOnly || finders_ == Finders::None || int64_t(frame.cols) * frame.rows > kLargeFrame ||
        GainFor(frame) <= kDarkGain) {
        calmBefore_.clear();
        return {};
    }
    if (!calmBefore_.empty() && (calmBefore_.front().frame.size() != frame.size() || calmBefore_.front().frame.type() != frame.type()))
        calmBefore_.clear();
    Before now{frame.clone(), {}};
    cv::cvtColor(frame, now.grey, cv::COLOR_BGR2GRAY);
    cv::Mat calm;
    if (!calmBefore_.empty()) {
        // What a pixel's own noise adds to the difference between two frames, summed over a
        // window of kCalmWindow px a side: 1.128 times the noise's deviation a pixel, the noise
        // measured in the frame itself, not in its change, which a camera's motion swells.
        const int window = kCalmWindow * kCalmWindow;
        const double gate = kCalmGate * 1.128 * NoiseIn(now.grey) * window;
        // The frame (counted kCalmSelf times) and each before it where its window hardly changed:
        // a face walking, a hand moving, a cut, differ by more than noise does, and stay as they
        // are in this frame.
        std::vector<cv::Mat> same(calmBefore_.size());
        for (size_t b = 0; b < calmBefore_.size(); ++b) {
            cv::Mat change;
            cv::absdiff(now.grey, calmBefore_[b].grey, change);
            cv::boxFilter(change, change, CV_16U, cv::Size(kCalmWindow, kCalmWindow), cv::Point(-1, -1), false);
            cv::compare(change, gate, same[b], cv::CMP_LT);
        }
        // Divided by a multiplication: a division a pixel and a channel cost more than the rest.
        int inverse[kCalmSelf + kCalmFrames] = {0};
        for (int n = 1; n < kCalmSelf + kCalmFrames; ++n)
            inverse[n] = ((1 << 16) + n / 2) / n;
        calm.create(frame.size(), frame.type());
        cv::parallel_for_(cv::Range(0, frame.rows), [&](const cv::Range& rows) {
            std::vector<const uchar*> was(same.size()), wasSame(same.size());
            for (int y = rows.start; y < rows.end; ++y) {
                const uchar* in = frame.ptr<uchar>(y);
                uchar* out = calm.ptr<uchar>(y);
                for (size_t b = 0; b < same.size(); ++b) {
                    was[b] = calmBefore_[b].frame.ptr<uchar>(y);
                    wasSame[b] = same[b].ptr<uchar>(y);
                }
                for (int x = 0; x < frame.cols; ++x) {
                    int sum[3] = {kCalmSelf * in[3 * x], kCalmSelf * in[3 * x + 1], kCalmSelf * in[3 * x + 2]};
                    int count = kCalmSelf;
                    for (size_t b = 0; b < same.size(); ++b) {
                        if (!wasSame[b][x])
                            continue;
                        sum[0] += was[b][3 * x];
                        sum[1] += was[b][3 * x + 1];
                        sum[2] += was[b][3 * x + 2];
                        ++count;
                    }
                    for (int c = 0; c < 3; ++c)
                        out[3 * x + c] = static_cast<uchar>((sum[c] * inverse[count] + (1 << 15)) >> 16);
                }
            }
        });
    }
    calmBefore_.push_front(std::move(now));
    while (calmBefore_.size() >= static_cast<size_t>(kCalmFrames))
        calmBefore_.pop_back();
    return calm;
}

int FrameMasker::PartsAcross(cv::Size frame)
{
    return std::max(2, (std::max(frame.width, frame.height) + kLargestPart - 1) / kLargestPart);
}

cv::Size FrameMasker::PartSize(cv::Size frame)
{
    const int n = PartsAcross(frame);
    const int width = (frame.width + (n - 1) * 2 * kPartOverlap + n - 1) / n;
    return {width, static_cast<int>(std::lround(double(frame.height) * width / frame.width))};
}

std::vector<faces::ModelFace> FrameMasker::FindInParts(const cv::Mat& frame, faces::FaceModel& model)
{
    // Scaled down to the full look's width, a frame wider than it loses its smallest faces (14 px
    // in 4K become 7, past what the model finds). So it is looked at whole, scaled to the size of
    // a part, for its large faces, and in overlapping parts at its own size (see PartSize), for
    // its small ones: the overlap is more than the largest face the whole look can miss, so every
    // such face is whole in one part. All the looks are of one size, which the model's network is
    // set up for once (a portrait 4K frame, looked at whole at 1920 px wide, was a network three
    // times as large).
    const cv::Size part = PartSize(frame.size());
    model.SetWidth(part.width);
    const auto add = [](std::vector<faces::ModelFace>& to, const std::vector<faces::ModelFace>& found,
                        cv::Point2f offset, cv::Point2f scale) {
        const auto map = [&](cv::Point2f p) { return cv::Point2f(p.x * scale.x, p.y * scale.y) + offset; };
        for (faces::ModelFace face : found) {
            face.box = cv::Rect2f(map(face.box.tl()), map(face.box.br()));
            for (cv::Point2f* p : {&face.rightEye, &face.leftEye, &face.nose, &face.mouthRight, &face.mouthLeft})
                *p = map(*p);
            to.push_back(face);
        }
    };
    std::vector<faces::ModelFace> all;
    cv::Mat whole;
    cv::resize(frame, whole, part, 0, 0, cv::INTER_AREA);
    add(all, model.Find(whole), {},
        {static_cast<float>(frame.cols) / part.width, static_cast<float>(frame.rows) / part.height});
    const int n = PartsAcross(frame.size());
    for (int i = 0; i < n; ++i) {
        for (int j = 0; j < n; ++j) {
            const int x = (frame.cols - part.width) * i / (n - 1), y = (frame.rows - part.height) * j / (n - 1);
            const cv::Point2f at(static_cast<float>(x), static_cast<float>(y));
            add(all, model.Find(frame(cv::Rect(cv::Point(x, y), part))), at, {1, 1});
        }
    }
    // A face found in two looks is the one found best.
    std::sort(all.begin(), all.end(), [](const auto& a, const auto& b) { return a.score > b.score; });
    std::vector<faces::ModelFace> kept;
    for (const faces::ModelFace& face : all) {
        if (std::none_of(kept.begin(), kept.end(), [&](const auto& k) { return faces::Iou(k.box, face.box) > 0.3; }))
            kept.push_back(face);
    }
    return kept;
}

void FrameMasker::LookTurned(const cv::Mat& small, faces::FaceModel& model, Looks& looks)
{
    // The model finds a face lying on its side (a person in bed, on a sofa) upright, but with its
    // eye points placed as on an upright face: a bar from them would lie across the face, not
    // along the eyes. Looked at turned a quarter each way, such a face is upright, its points
    // right; turned back (see Confirmed), its bar follows its eyes.
    looks.small = small.size();
    // Upside down too (a child hanging from a bar, a face seen from above a bed's head): turned a
    // quarter, such a face is still on its side. It costs a tenth of the copy's time at 1280x720
    // (0.311 -> 0.355 of the bare cascade loop); looked at in one quick frame of two, an
    // upside-down face was found once in four frames, which a hold of 3 (15 fps) cannot bridge.
    const cv::RotateFlags turns[kTurns] = {cv::ROTATE_90_CLOCKWISE, cv::ROTATE_90_COUNTERCLOCKWISE, cv::ROTATE_180};
    for (int t = 0; t < kTurns; ++t) {
        Looks::Turned& turned = looks.turned[t];
        cv::rotate(small, turned.picture, turns[t]);
        turned.found = model.Find(turned.picture);
    }
}

void FrameMasker::SetFrameRate(double framesPerSecond)
{
    const double fps = framesPerSecond > 0 && std::isfinite(framesPerSecond) ? std::min(framesPerSecond, 1000.0) : 30;
    nightAfter_ = std::max<int64_t>(1, std::lround(kNightAfter * fps));
    litFor_ = std::max<int64_t>(1, std::lround(kLitFor * fps));
}

std::vector<Face> FrameMasker::Confirmed(Looks& looks)
{
    std::vector<Face> faces = std::move(looks.cascade);
    const bool dark = looks.gain > kDarkGain;
    litRun_ = dark ? 0 : litRun_ + 1;
    if (litRun_ >= litFor_)
        litAt_ = confirmedFrames_;
    ++confirmedFrames_;
    const bool night = confirmedFrames_ - litAt_ > nightAfter_;
    if (looks.looked)
        model_.Confirm(looks.frame, looks.found, faces::FaceModel::kStartScore, 0, looks.quick > 0 ? looks.quick : 1);
    for (faces::ModelFace& face : looks.found) {
        // In the dark the second look cannot confirm a small face (see kDarkStartScore).
        if (dark && face.score >= kDarkStartScore && (night || face.confirmedBefore))
            face.confirmed = true;
        faces.push_back(FromModel(face));
        faces.back().coarse = looks.quick > 0 && looks.quick < 1 && face.box.width * looks.quick < kCoarseWidth;
    }
    if (looks.small.empty())
        return faces;
    // A face the upright look found with confidence is an upright face, which a turned look finds
    // too, sideways, its points a little off and its bar steep across the nose: the turned look's
    // face there is left out where the upright look is the surer of the two. Where the turned look
    // is the surer, the face lies on its side (the upright look then finds it with points that say
    // nothing of its eyes), and the turned look's face is what covers it. Unless the upright look
    // knows how the face lies (see FaceModel::HowItLies) and covers it (confirmed, or weak: carrying
    // on a face confirmed before): then its points were found on the face turned as it lies,
    // where a quarter turn's are off for a face turned 135 degrees (a quick look's turned face,
    // confident, had its bar beside one eye of a 54 px face in full HD, where the upright look's
    // weak one was on both).
    const auto upright = [&](const faces::ModelFace& turned, const cv::Rect2f& box) {
        for (const faces::ModelFace& face : looks.found) {
            const bool lying = face.turn != 0 && (face.confirmed || face.score < faces::FaceModel::kStartScore);
            if (!lying && (!face.confirmed || face.score < faces::FaceModel::kStartScore || face.score < turned.score))
                continue;
            const double smaller = std::min(face.box.area(), box.area());
            if (smaller > 0 && (face.box & box).area() >= 0.5 * smaller)
                return true;
        }
        return false;
    };
    const float w = static_cast<float>(looks.small.width), h = static_cast<float>(looks.small.height);
    const float scale = static_cast<float>(looks.frame.cols) / std::max(1.0f, w);
    for (int t = 0; t < kTurns; ++t) {
        Looks::Turned& turned = looks.turned[t];
        if (turned.picture.empty())
            continue;
        // A point of the turned picture where it is in the frame.
        const auto back = [&](cv::Point2f p) {
            const cv::Point2f upright = t == 0   ? cv::Point2f(p.y, h - p.x)
                                        : t == 1 ? cv::Point2f(w - p.y, p.x)
                                                 : cv::Point2f(w - p.x, h - p.y);
            return upright * scale;
        };
        // Turned, textures look more like faces: a turned look starts a face from a higher score
        // (see kTurnedStartScore), and carries one on from the usual floor.
        model_.Confirm(turned.picture, turned.found, kTurnedStartScore, t + 1);
        for (const faces::ModelFace& found : turned.found) {
            faces::ModelFace face = found;
            const cv::Point2f a = back(found.box.tl()), b = back(found.box.br());
            face.box = cv::Rect2f(cv::Point2f(std::min(a.x, b.x), std::min(a.y, b.y)),
                                  cv::Point2f(std::max(a.x, b.x), std::max(a.y, b.y)));
            face.rightEye = back(found.rightEye);
            face.leftEye = back(found.leftEye);
            if (upright(found, face.box))
                continue;
            // A small face lying on its side, which the turned look sees at a third of its size in
            // full HD and scores low, and the upright looks not at all: looked at closely in the
            // frame (see FaceModel::TurnedStart).
            if (face.score < kTurnedStartScore && face.score >= kTurnedLookAgainFrom) {
                const int turns[kTurns] = {90, -90, 180};
                model_.TurnedStart(looks.frame, face, turns[t]);
            }
            // A face the upright look knows to lie (see FaceModel::HowItLies) has its eyes where
            // that look found them, not where they are on a face turned a quarter.
            model_.PlaceAsLying(looks.frame.size(), face);
            Face turnedFace = FromModel(face);
            turnedFace.turned = true;
            turnedFace.weak = face.score < kTurnedStartScore;
            faces.push_back(turnedFace);
        }
    }
    return faces;
}

void FrameMasker::Upright(cv::Mat& frame) const
{
    Turn(frame, rotation_);
}

void FrameMasker::Paint(cv::Mat& frame, const std::vector<HeldFace>& faces, cv::Mat* upright) const
{
    for (const HeldFace& face : faces)
        PaintCover(frame, face.face, cover_);
    if (upright)
        *upright = frame;  // turning back makes a new picture: this one stays as it is
    if (turnBack_)
        Turn(frame, (360 - rotation_) % 360);
}

}  // namespace exporter
