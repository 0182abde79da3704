#include "FrameMasker.h"

#include "Media.h"

#include <opencv2/imgproc.hpp>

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

}  // namespace

FrameMasker::FrameMasker(Finders finders, const std::string& classifierPath, const std::string& modelPath,
                         int rotation, bool turnBack, Cover cover)
    : finders_(finders), modelPath_(modelPath), rotation_(rotation), turnBack_(turnBack), cover_(cover)
{
    if (Cascade() && !masker_.Load(classifierPath))
        throw ExportError("No se puede abrir un archivo de OpenCV.");
    if (finders_ != Finders::CascadeOnly && !model_.Load(modelPath_))
        throw ExportError("no se puede leer el modelo de caras; reinstale Velmora", modelPath);
    model_.SetWidth(ModelWidth());
    turnedLooks_ = finders_ == Finders::Model;
}

bool FrameMasker::Cascade() const
{
    return finders_ == Finders::CascadeAndModel || finders_ == Finders::CascadeOnly;
}

int FrameMasker::ModelWidth() const
{
    return finders_ == Finders::Model ? masking::FaceModel::kFullWidth : masking::FaceModel::kQuickWidth;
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
                                                   const std::function<void()>& alongside)
{
    std::vector<std::vector<Face>> faces(frames.size());
    views.assign(frames.size(), cv::Mat());
    // A full look, or a quick one in between (see SetFullLookEvery): the same for every frame of
    // the batch, so that the cores finish together.
    const bool full = batches_++ % fullEvery_ == 0;
    // Turned looks in the batches of quick looks, or in every batch where all are full.
    const bool turned = turnedLooks_ && (!full || fullEvery_ == 1);
    model_.SetWidth(full ? ModelWidth() : masking::FaceModel::kQuickWidth);
    if (frames.size() == 1) {
        faces[0] = DetectOne(*frames[0], views[0], model_, alongside, viewScale_, turned);
        return faces;
    }
    // The model alone, at several frames at once, each on a core of its own, with a model of its
    // own (loaded again from the file the first one came from).
    while (extraModels_.size() + 1 < frames.size()) {
        auto model = std::make_unique<masking::FaceModel>();
        if (!model->Load(modelPath_))
            break;
        model->SetWidth(ModelWidth());
        extraModels_.push_back(std::move(model));
    }
    if (extraModels_.size() + 1 < frames.size()) {
        // The file went since the copy began: the first model looks at each frame in turn.
        if (alongside)
            alongside();
        for (size_t i = 0; i < frames.size(); ++i)
            faces[i] = DetectOne(*frames[i], views[i], model_, {}, viewScale_, turned);
        return faces;
    }
    std::vector<std::function<void()>> tasks;
    if (alongside)
        tasks.push_back(alongside);
    std::vector<float> scales(frames.size(), 1);
    for (size_t i = 0; i < frames.size(); ++i) {
        masking::FaceModel& model = i == 0 ? model_ : *extraModels_[i - 1];
        model.SetWidth(full ? ModelWidth() : masking::FaceModel::kQuickWidth);
        tasks.push_back([&, i] { faces[i] = DetectOne(*frames[i], views[i], model, {}, scales[i], turned); });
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
    return faces;
}

std::vector<Face> FrameMasker::DetectOne(cv::Mat& frame, cv::Mat& view, masking::FaceModel& model,
                                         const std::function<void()>& alongside, float& viewScale, bool turned)
{
    Turn(frame, rotation_);
    std::vector<Face> faces;
    const bool modelNow = !Cascade() || (finders_ == Finders::CascadeAndModel && detected_++ % modelEvery_ == 0);
    if (Cascade()) {
        // About 8 M pixels at once: one 4K picture, so that the pyramid costs no more than the
        // frame itself plus its sums (some 75 MB rather than 450). The model looks on one of the
        // cores meanwhile (alone, it keeps two cores only a tenth busier than one), and so does
        // the work given alongside.
        std::vector<std::function<void()>> others{alongside};
        if (modelNow)
            others.push_back([&] { model.Detect(frame); });
        for (const cv::Rect& face : masker_.DetectInSteps(frame, 8.5e6, others))
            faces.push_back(FromCascade(face));
    } else {
        if (alongside)
            alongside();
        model.Detect(frame);
    }
    if (modelNow) {
        for (const masking::ModelFace& face : model.Faces())
            faces.push_back(FromModel(face));
    }
    // Faces are followed on a copy the size of the model's quick look (the one it looked at, when
    // it ran at that size): enough detail, little cost.
    const cv::Size working = masking::FaceModel::WorkingSize(frame.size(), kViewWidth);
    viewScale = static_cast<float>(working.width) / std::max(1, frame.cols);
    cv::Mat small;
    if (modelNow && model.Working().size() == working)
        small = model.Working();
    else if (working != frame.size())
        cv::resize(frame, small, working, 0, 0, cv::INTER_AREA);
    else
        small = frame;
    if (turned)
        LookTurned(small, static_cast<float>(frame.cols) / std::max(1, small.cols), model, faces);
    cv::cvtColor(small, view, cv::COLOR_BGR2GRAY);
    return faces;
}

void FrameMasker::LookTurned(const cv::Mat& small, float scale, masking::FaceModel& model, std::vector<Face>& faces)
{
    // The model finds a face lying on its side (a person in bed, on a sofa) upright, but with its
    // eye points placed as on an upright face: a bar from them would lie across the face, not
    // along the eyes. Looked at turned a quarter each way, such a face is upright, its points
    // right; turned back, its bar follows its eyes.
    const float w = static_cast<float>(small.cols), h = static_cast<float>(small.rows);
    cv::Mat turned;
    for (const bool clockwise : {true, false}) {
        cv::rotate(small, turned, clockwise ? cv::ROTATE_90_CLOCKWISE : cv::ROTATE_90_COUNTERCLOCKWISE);
        // A point of the turned picture where it is in the frame.
        const auto back = [&](cv::Point2f p) {
            const cv::Point2f upright = clockwise ? cv::Point2f(p.y, h - p.x) : cv::Point2f(w - p.y, p.x);
            return upright * scale;
        };
        for (const masking::ModelFace& found : model.Detect(turned, kTurnedStartScore)) {
            masking::ModelFace face = found;
            const cv::Point2f a = back(found.box.tl()), b = back(found.box.br());
            face.box = cv::Rect2f(cv::Point2f(std::min(a.x, b.x), std::min(a.y, b.y)),
                                  cv::Point2f(std::max(a.x, b.x), std::max(a.y, b.y)));
            face.rightEye = back(found.rightEye);
            face.leftEye = back(found.leftEye);
            Face turnedFace = FromModel(face);
            turnedFace.turned = true;
            // Turned, textures look more like faces: a turned look starts a face from a higher
            // score (see kTurnedStartScore), and carries one on from the usual floor.
            turnedFace.weak = face.score < kTurnedStartScore;
            faces.push_back(turnedFace);
        }
    }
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
