#pragma once

#include <opencv2/core.hpp>

#include <memory>
#include <vector>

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
    // The same at each of `turns`, in their order, looked at side by side: the second looks are
    // made one frame after another while the model's other cores wait for them.
    std::vector<double> At(const cv::Mat& image, const cv::Rect2f& box, const std::vector<double>& turns);
    // The detector's own threshold: from it on, a face.
    static constexpr double kFrom = 0;
    // The smallest face (the model's box, in the picture's pixels) it can judge: a 4K crowd's faces
    // of 10 to 16 px it mostly missed, enlarged seven times or more, from a 20 px face on it found
    // most of the faces of our clips.
    static constexpr float kSmallest = 20;

private:
    // A detector and its pictures for each look made at once.
    struct Slot;
    double Look(Slot& slot, const cv::Mat& image, const cv::Rect2f& box, double turn);
    std::vector<std::unique_ptr<Slot>> slots_;
};

}  // namespace faces
