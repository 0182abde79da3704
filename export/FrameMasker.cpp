#include "FrameMasker.h"

#include "Media.h"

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

FrameMasker::FrameMasker(const std::string& classifierPath, int rotation, bool turnBack)
    : rotation_(rotation), turnBack_(turnBack)
{
    if (!masker_.Load(classifierPath))
        throw ExportError("No se puede abrir un archivo de OpenCV.");
}

std::vector<cv::Rect> FrameMasker::Detect(cv::Mat& frame)
{
    Turn(frame, rotation_);
    return masker_.Detect(frame);
}

void FrameMasker::Paint(cv::Mat& frame, const std::vector<cv::Rect>& faces) const
{
    masking::EyeBarMasker::Paint(frame, faces);
    if (turnBack_)
        Turn(frame, (360 - rotation_) % 360);
}

}  // namespace exporter
