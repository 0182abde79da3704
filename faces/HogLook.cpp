#include "HogLook.h"

#include <dlib/image_processing/frontal_face_detector.h>
#include <dlib/opencv/cv_image.h>
#include <opencv2/core/utility.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>
#include <future>

namespace faces {

namespace {
// The square looked at: twice the face's larger side around its centre, brought to this many
// pixels, so that the face is some 100 px wide: above the detector's 80 px window, where it is
// surest, whatever the face's size in the frame. Three times (300 px) cost twice as long, found
// as many real faces and two false ones more.
constexpr int kSide = 200;
constexpr float kAround = 2.0f;

// The detector as read from its weights, once a process: reading them takes a fifth of a second
// (a tenth of a short copy's time on two cores), so it starts with the first look made, beside the
// copy's first frames; each look copies it (a tenth of a millisecond), since a detector is not to
// be used by two threads at once.
const std::shared_future<dlib::frontal_face_detector>& Master()
{
    static const std::shared_future<dlib::frontal_face_detector> master =
        std::async(std::launch::async, [] { return dlib::get_frontal_face_detector(); }).share();
    return master;
}
}  // namespace

struct HogLook::Slot {
    dlib::frontal_face_detector hog = Master().get();
    cv::Mat crop, grey;
};

HogLook::HogLook()
{
    Master();
}
HogLook::~HogLook() = default;

cv::Mat SquareAround(const cv::Mat& image, const cv::Rect2f& box, float around, int side, double turn, int enlarge,
                     cv::Mat& square)
{
    const float scale = side / (around * std::max(box.width, box.height));
    const cv::Point2f centre(box.x + box.width / 2, box.y + box.height / 2);
    // Turned back by `turn` about the box's centre, which goes to the square's.
    cv::Mat m = cv::getRotationMatrix2D(centre, -turn, scale);
    m.at<double>(0, 2) += side / 2.0 - centre.x;
    m.at<double>(1, 2) += side / 2.0 - centre.y;
    // Mid grey beyond the frame, as around the model's looks.
    cv::warpAffine(image, square, m, cv::Size(side, side), scale < 1 ? cv::INTER_AREA : enlarge, cv::BORDER_CONSTANT,
                   cv::Scalar::all(128));
    return m;
}

double HogLook::At(const cv::Mat& image, const cv::Rect2f& box, double turn)
{
    return At(image, box, std::vector<double>{turn}).front();
}

std::vector<double> HogLook::At(const cv::Mat& image, const cv::Rect2f& box, const std::vector<double>& turns)
{
    std::vector<double> sure(turns.size(), kFrom - 1);
    if (image.empty() || box.width < 1 || box.height < 1)
        return sure;
    while (slots_.size() < turns.size())
        slots_.push_back(std::make_unique<Slot>());
    cv::parallel_for_(cv::Range(0, static_cast<int>(turns.size())), [&](const cv::Range& range) {
        for (int i = range.start; i < range.end; ++i)
            sure[i] = Look(*slots_[i], image, box, turns[i]);
    });
    return sure;
}

double HogLook::Look(Slot& slot, const cv::Mat& image, const cv::Rect2f& box, double turn)
{
    SquareAround(image, box, kAround, kSide, turn, cv::INTER_CUBIC, slot.crop);
    if (slot.crop.channels() == 3)
        cv::cvtColor(slot.crop, slot.grey, cv::COLOR_BGR2GRAY);
    else
        slot.grey = slot.crop;
    const dlib::cv_image<unsigned char> picture(slot.grey);
    std::vector<dlib::rect_detection> found;
    slot.hog(picture, found, 0);
    const double side = kSide / kAround;  // the face's larger side in the square
    double best = kFrom - 1;
    for (const dlib::rect_detection& d : found) {
        const double x = (d.rect.left() + d.rect.right()) / 2.0 - kSide / 2.0;
        const double y = (d.rect.top() + d.rect.bottom()) / 2.0 - kSide / 2.0;
        const double width = static_cast<double>(d.rect.width());
        if (std::abs(x) <= side / 2 && std::abs(y) <= side * 0.6 && width >= side / 2 && width <= side * 2)
            best = std::max(best, d.detection_confidence);
    }
    return best;
}

}  // namespace faces
