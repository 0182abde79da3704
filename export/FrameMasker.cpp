#include "FrameMasker.h"

#include "Media.h"

#include <opencv2/imgproc.hpp>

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
    : finders_(finders), rotation_(rotation), turnBack_(turnBack), cover_(cover)
{
    if (finders_ != Finders::ModelOnly && !masker_.Load(classifierPath))
        throw ExportError("No se puede abrir un archivo de OpenCV.");
    if (finders_ != Finders::CascadeOnly && !model_.Load(modelPath))
        throw ExportError("no se puede leer el modelo de caras; reinstale Velmora", modelPath);
}

std::vector<Face> FrameMasker::Detect(cv::Mat& frame, cv::Mat& view, const std::function<void()>& alongside)
{
    Turn(frame, rotation_);
    std::vector<Face> faces;
    const bool modelNow = finders_ == Finders::ModelOnly ||
                          (finders_ == Finders::CascadeAndModel && detected_ % modelEvery_ == 0);
    ++detected_;
    if (finders_ != Finders::ModelOnly) {
        // About 8 M pixels at once: one 4K picture, so that the pyramid costs no more than the
        // frame itself plus its sums (some 75 MB rather than 450). The model looks on one of the
        // cores meanwhile (alone, it keeps two cores only a tenth busier than one), and so does
        // the work given alongside.
        std::vector<std::function<void()>> others{alongside};
        if (modelNow)
            others.push_back([&] { model_.Detect(frame); });
        for (const cv::Rect& face : masker_.DetectInSteps(frame, 8.5e6, others))
            faces.push_back(FromCascade(face));
    } else {
        if (alongside)
            alongside();
        model_.Detect(frame);
    }
    if (modelNow) {
        for (const masking::ModelFace& face : model_.Faces())
            faces.push_back(FromModel(face));
    }
    // Faces are followed on a copy the size the model looks at (the one it looked at, when it
    // ran): enough detail, little cost.
    const cv::Size working = masking::FaceModel::WorkingSize(frame.size());
    viewScale_ = static_cast<float>(working.width) / std::max(1, frame.cols);
    if (modelNow)
        small_ = model_.Working();
    else if (working != frame.size())
        cv::resize(frame, small_, working, 0, 0, cv::INTER_AREA);
    else
        small_ = frame;
    cv::cvtColor(small_, view, cv::COLOR_BGR2GRAY);
    return faces;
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
