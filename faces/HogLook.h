#pragma once

#include <opencv2/core.hpp>

#include <memory>

namespace faces {

// A look at a face by another kind of detector than the face model: dlib's frontal face detector,
// gradients (HOG) and a linear classifier trained on other pictures. Its mistakes are not the
// model's: the stones, letters and printed curls the model takes for small faces at two sizes
// (and so its own second look too) it mostly does not, and the faces it misses (turned far,
// blurred, in the dark) the model is mostly sure of. Built once; not to be shared between threads.
// The square of `side` px around `box`'s centre, `around` times its larger side, turned back by
// `turn` degrees (counter-clockwise, as OpenCV turns), mid grey beyond the picture, into `square`;
// enlarged with `enlarge` (an OpenCV interpolation). Returns the picture-to-square transform.
cv::Mat SquareAround(const cv::Mat& image, const cv::Rect2f& box, float around, int side, double turn, int enlarge,
                     cv::Mat& square);

class HogLook {
public:
    HogLook();
    ~HogLook();
    HogLook(const HogLook&) = delete;
    HogLook& operator=(const HogLook&) = delete;

    // How sure the detector is of a face in `image` (BGR or grey) at about `box`: its best
    // detection's confidence there, its centre within half the face's size of the box's and
    // of much the same size; below kFrom (never above it) when it finds none.
    // `turn`: the face looked for turned so many degrees counter-clockwise (as OpenCV turns): the
    // detector finds a face only within some 25 degrees of upright, so it tells how a face lies,
    // down to 24 px, at every eighth of a turn.
    double At(const cv::Mat& image, const cv::Rect2f& box, double turn = 0);
    // The detector's own threshold: from it on, a face.
    static constexpr double kFrom = 0;
    // The smallest face (the model's box, in the picture's pixels) it can judge: a 4K crowd's faces
    // of 10 to 16 px it mostly missed, enlarged seven times or more, from a 20 px face on it found
    // most of the faces of our clips.
    static constexpr float kSmallest = 20;

private:
    struct Detector;
    std::unique_ptr<Detector> detector_;
    cv::Mat crop_, grey_;
};

}  // namespace faces
