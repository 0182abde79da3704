#pragma once

#include <opencv2/core.hpp>
#include <opencv2/objdetect.hpp>

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace faces {

// The stock frontal-face cascade of the OpenCV installation the program was built against.
extern const char* const kClassifierPath;

// The bar that hides the eyes of one face: the middle 80 % of its width, from 25 % to 55 % of its
// height. Corners are truncated toward zero after the arithmetic is done in double precision.
struct EyeBar {
    cv::Point first;   // top-left
    cv::Point second;  // bottom-right
};
EyeBar EyeBarFor(const cv::Rect& face);

// Work handed to a detector to be done on one of the cores while it looks, so that the cores
// it leaves idle between its steps do it (the copy follows the faces of the frames before this
// way); it must touch nothing of the detector's.
using Alongside = std::function<void()>;

// Finds frontal faces and paints a solid black bar over the eyes of each, in place.
// Load once per run; Mask once per frame.
class EyeBarMasker {
public:
    // False when the file is missing, unreadable or not a cascade.
    bool Load(const std::string& classifierPath);
    // Paints into `image`; a frame without faces is left untouched.
    void Mask(cv::Mat& image);
    // Storage first, then the classifier.
    void Release();

    // The two halves of Mask, apart so that their costs can be measured on their own.
    const std::vector<cv::Rect>& Detect(const cv::Mat& image);
    void Paint(cv::Mat& image) const;
    // The same faces as Detect (as a set; their order may differ, as it does between two runs of
    // the detector on several threads), found a few scales at a time:
    // - so that the detector's image pyramids never hold more than about `pyramidPixels` pixels
    //   for the steps spread over the cores, plus the largest scale (a step alone, at 4K and
    //   above): at 4K the whole pyramid takes about 450 MB, which a copy that keeps frames
    //   waiting for their bars cannot spare;
    // - so that the steps spread over the cores, each step scaling and summing its own part of the
    //   pyramid: in one call the detector builds the whole pyramid on one core while the others
    //   wait, a seventh of its time;
    // - so that the work `alongside` is done in the same time, each on one of the cores, filling
    //   the cores between the steps (work of OpenCV's own, such as the face model's look, then
    //   runs on that core alone).
    // The first call loads the cascade again for each core: a step has a cascade to itself.
    const std::vector<cv::Rect>& DetectInSteps(const cv::Mat& image, double pyramidPixels,
                                               const std::vector<Alongside>& alongside = {});
    // The bars of these faces, painted exactly as Mask paints the faces it finds.
    static void Paint(cv::Mat& image, const std::vector<cv::Rect>& faces);

private:
    // Up to `wanted` cascades, one for each core: the first is classifier_, the others loaded
    // again as first needed (fewer when the file has gone or changed since Load).
    std::vector<cv::CascadeClassifier*> Cascades(int wanted);
    // candidates_ grouped into faces_.
    const std::vector<cv::Rect>& GroupCandidates();

    cv::CascadeClassifier classifier_;
    std::string classifierPath_;
    // The cascade loaded again, one for each core but the first (which uses classifier_).
    std::vector<std::unique_ptr<cv::CascadeClassifier>> helpers_;
    // Receives each frame's detections; kept for the whole run so its capacity is reused.
    std::vector<cv::Rect> faces_;
    std::vector<cv::Rect> candidates_;
};

}  // namespace faces
