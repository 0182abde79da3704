#include "EyeBarMasker.h"

#include <opencv2/imgproc.hpp>

namespace masking {

const char* const kClassifierPath = VELMORA_CASCADE_DIR "/haarcascade_frontalface_default.xml";

namespace {
constexpr double kScaleFactor = 1.1;
constexpr int kMinNeighbours = 3;
constexpr int kFlags = 0;
}  // namespace

EyeBar EyeBarFor(const cv::Rect& face)
{
    // Double factors on purpose: 0.9f lies below 0.9 and would lose a pixel on whole products.
    const auto at = [](int origin, int extent, double factor) {
        return static_cast<int>(origin + extent * factor);
    };
    return {{at(face.x, face.width, 0.1), at(face.y, face.height, 0.25)},
            {at(face.x, face.width, 0.9), at(face.y, face.height, 0.55)}};
}

bool EyeBarMasker::Load(const std::string& classifierPath)
{
    faces_.clear();
    try {
        // A file that is not XML makes the parser throw rather than return false.
        return classifier_.load(classifierPath) && !classifier_.empty();
    } catch (const cv::Exception&) {
        classifier_ = cv::CascadeClassifier();
        return false;
    }
}

const std::vector<cv::Rect>& EyeBarMasker::Detect(const cv::Mat& image)
{
    classifier_.detectMultiScale(image, faces_, kScaleFactor, kMinNeighbours, kFlags, cv::Size(0, 0));
    return faces_;
}

void EyeBarMasker::Paint(cv::Mat& image) const
{
    Paint(image, faces_);
}

void EyeBarMasker::Paint(cv::Mat& image, const std::vector<cv::Rect>& faces)
{
    for (const cv::Rect& face : faces) {
        const EyeBar bar = EyeBarFor(face);
        cv::rectangle(image, bar.first, bar.second, cv::Scalar::all(0), cv::FILLED, cv::LINE_8, 0);
    }
}

void EyeBarMasker::Mask(cv::Mat& image)
{
    Detect(image);
    Paint(image);
}

void EyeBarMasker::Release()
{
    faces_ = std::vector<cv::Rect>();
    classifier_ = cv::CascadeClassifier();
}

}  // namespace masking
