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

const std::vector<cv::Rect>& EyeBarMasker::DetectInSteps(const cv::Mat& image, double pyramidPixels)
{
    // The scales the detector looks at, as it steps through them itself: the window grown by the
    // scale factor, while both window and scaled picture fit the picture.
    const cv::Size window = classifier_.getOriginalWindowSize();
    struct Scale {
        cv::Size window;
        double pixels;
    };
    std::vector<Scale> scales;
    for (double factor = 1;; factor *= kScaleFactor) {
        const cv::Size grown(cvRound(window.width * factor), cvRound(window.height * factor));
        const cv::Size scaled(cvRound(image.cols / factor), cvRound(image.rows / factor));
        if (grown.width > image.cols || grown.height > image.rows || scaled.width < window.width ||
            scaled.height < window.height)
            break;
        scales.push_back({grown, static_cast<double>(scaled.area())});
    }
    double total = 0;
    for (const Scale& scale : scales)
        total += scale.pixels;
    if (total <= pyramidPixels)
        return Detect(image);
    // Each step looks at the scales whose windows lie between its smallest and largest, keeping
    // every candidate window (no neighbours asked); the candidates of all steps are then grouped
    // as the detector groups them, which gives the same faces as one call.
    candidates_.clear();
    std::vector<cv::Rect> found;
    for (size_t from = 0; from < scales.size();) {
        size_t to = from;
        double pixels = scales[from].pixels;
        while (to + 1 < scales.size() && pixels + scales[to + 1].pixels <= pyramidPixels)
            pixels += scales[++to].pixels;
        classifier_.detectMultiScale(image, found, kScaleFactor, 0, kFlags, scales[from].window, scales[to].window);
        candidates_.insert(candidates_.end(), found.begin(), found.end());
        from = to + 1;
    }
    // The detector's own grouping: at least kMinNeighbours + 1 windows, within 20 % of each other.
    constexpr double kGroupEps = 0.2;
    faces_ = candidates_;
    cv::groupRectangles(faces_, kMinNeighbours, kGroupEps);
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
