#include "FrameMasker.h"

#include "Media.h"

#include <utility>

namespace exporter {

namespace {

int Turn(int clockwise)
{
    switch (clockwise) {
    case 90: return cv::ROTATE_90_CLOCKWISE;
    case 180: return cv::ROTATE_180;
    case 270: return cv::ROTATE_90_COUNTERCLOCKWISE;
    default: return -1;
    }
}

}  // namespace

FrameMasker::FrameMasker(const std::string& classifierPath, int rotation, bool turnBack)
    : rotation_(rotation), turnBack_(turnBack)
{
    if (!masker_.Load(classifierPath))
        throw ExportError("No se puede abrir un archivo de OpenCV.");
}

void FrameMasker::Mask(cv::Mat& stored)
{
    if (Turn(rotation_) < 0) {
        masker_.Mask(stored);
        return;
    }
    cv::rotate(stored, upright_, Turn(rotation_));
    masker_.Mask(upright_);
    if (turnBack_)
        cv::rotate(upright_, stored, Turn((360 - rotation_) % 360));
    else
        std::swap(stored, upright_);
}

}  // namespace exporter
