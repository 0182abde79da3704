#include "Cover.h"

#include "EyeBarMasker.h"

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>

namespace faces {

namespace {

// The bar over the eyes of a face the model found, along the line of its eyes. On the hand-marked
// real clips (tests/data/clips) every marked eye was under the bar for any length from 0.6 to 0.8
// of the face's width and any height from 0.2 to 0.36 of its height; the numbers take the safe end
// of each, for what those clips show little of:
// - along the eyes, half a bar reaches past each eye point by a fifth of the face's width (an eye
//   is about that wide), and is never shorter than the cascade's bar (80 % of the face's width):
//   in profile the far eye's point is a guess near the nose and the points draw close, so the bar
//   is kept wide and the face's own width covers the eye that is seen;
// - across, it is 36 % of the face's height (the cascade's bar is 30 % of its box): the model's
//   boxes reach lower, to the chin, and the eye points of a turned face sit a little off the eyes;
// - the eye line is turned no more than 50 degrees: past that, a point is wrong rather than the
//   head tilted, and a level bar covers more;
// - and only where the eye points are a fifth of the face's width apart at least: in profile they
//   draw within a few pixels of each other (5 px on a 60 px face in two-people-1080p.mp4), near
//   the nose, the line between them says nothing of the head's tilt, and a bar turned by it lay
//   steep across the nose with the eye seen beside it. Frontal eyes are some two fifths apart; a
//   head turned 45 degrees keeps three tenths. In profile the bar is level and as wide as the
//   face, from the nose to the ear: the eye seen is somewhere between.
constexpr float kPastEye = 0.2f;
constexpr float kEyesApartForTilt = 0.2f;
// The model places the eye points of a face within a pixel or two of its input: on a face 14 px
// wide, a bar 36 % of its height (5 px) left an eye's edge above it. However small the face, the
// bar is 8 px across at least, and reaches 4 px past each eye point.
constexpr float kLeastAcross = 8.0f;
constexpr float kLeastPastEye = 4.0f;
constexpr float kMinLength = 0.8f;
constexpr float kHeight = 0.36f;
constexpr float kMaxTilt = 50.0f;
// The whole-face oval is half as large again as the face's box: an oval 1.41 times a box just
// touches its corners, and the model's and the cascade's boxes stop at the brows and the cheeks,
// while hair, ears and a turned head's far side still tell who it is.
constexpr float kFaceMargin = 1.5f;

float EyeAngle(const Face& face)
{
    const cv::Point2f v = face.leftEye - face.rightEye;
    if (std::hypot(v.x, v.y) < 1e-3f)
        return 0;
    float degrees = static_cast<float>(std::atan2(v.y, v.x) * 180.0 / CV_PI);
    if (face.turned)
        return degrees;
    if (std::hypot(v.x, v.y) < kEyesApartForTilt * face.box.width)
        return 0;
    return std::clamp(degrees, -kMaxTilt, kMaxTilt);
}

cv::RotatedRect ModelBar(const Face& face)
{
    cv::Point2f middle = (face.rightEye + face.leftEye) * 0.5f;
    const cv::Point2f v = face.leftEye - face.rightEye;
    const float eyes = std::hypot(v.x, v.y);
    float length = std::max({eyes + 2 * kPastEye * face.box.width, kMinLength * face.box.width, eyes + 2 * kLeastPastEye});
    if (!face.turned && eyes < kEyesApartForTilt * face.box.width) {
        middle.x = face.box.x + face.box.width / 2;
        length = std::max(length, face.box.width);
    }
    return {middle, cv::Size2f(length, std::max(kHeight * face.box.height, kLeastAcross)), EyeAngle(face)};
}

cv::RotatedRect FaceOval(const Face& face)
{
    const float angle = face.by == Detector::Model ? EyeAngle(face) : 0.0f;
    return {face.Centre(), cv::Size2f(face.box.width * kFaceMargin, face.box.height * kFaceMargin), angle};
}

cv::Rect CascadeBar(const Face& face)
{
    const faces::EyeBar bar = faces::EyeBarFor(face.box);
    return {bar.first, bar.second + cv::Point(1, 1)};
}

// The corners of a turned rectangle, rounded outward: a copy hides a pixel more, never one less.
std::vector<cv::Point> Corners(const cv::RotatedRect& shape)
{
    cv::Point2f corners[4];
    shape.points(corners);
    const cv::Point2f centre = shape.center;
    std::vector<cv::Point> out;
    for (const cv::Point2f& c : corners) {
        const auto away = [](float v, float from) { return static_cast<int>(v < from ? std::floor(v) : std::ceil(v)); };
        out.emplace_back(away(c.x, centre.x), away(c.y, centre.y));
    }
    return out;
}

}  // namespace

Face FromCascade(const cv::Rect& face)
{
    Face f;
    f.box = cv::Rect2f(face);
    f.by = Detector::Cascade;
    return f;
}

Face FromModel(const faces::ModelFace& face)
{
    Face f;
    f.box = face.box;
    f.by = Detector::Model;
    f.rightEye = face.rightEye;
    f.leftEye = face.leftEye;
    f.weak = face.score < faces::FaceModel::kStartScore;
    f.confirmed = face.confirmed;
    // Its points found on it turned upright: its eye line is where it lies.
    f.turned = face.turn != 0;
    return f;
}

Face Moved(const Face& face, cv::Point2f shift, float scale)
{
    Face moved = face;
    const cv::Point2f centre = face.Centre() + shift;
    const auto place = [&](cv::Point2f p) { return centre + (p - face.Centre()) * scale; };
    moved.box = cv::Rect2f(centre.x - face.box.width * scale / 2, centre.y - face.box.height * scale / 2,
                           face.box.width * scale, face.box.height * scale);
    moved.rightEye = place(face.rightEye);
    moved.leftEye = place(face.leftEye);
    return moved;
}

Face Between(const Face& a, const Face& b, double t)
{
    const auto mix = [t](float x, float y) { return static_cast<float>(x + t * (y - x)); };
    const auto point = [&](cv::Point2f p, cv::Point2f q) { return cv::Point2f(mix(p.x, q.x), mix(p.y, q.y)); };
    Face f = a;
    f.box = {mix(a.box.x, b.box.x), mix(a.box.y, b.box.y), mix(a.box.width, b.box.width), mix(a.box.height, b.box.height)};
    f.rightEye = point(a.rightEye, b.rightEye);
    f.leftEye = point(a.leftEye, b.leftEye);
    if (f.by == Detector::Cascade) {
        // Held cascade bars are whole pixels, as the cascade's own.
        f.box = cv::Rect2f(cv::Rect(static_cast<int>(std::lround(f.box.x)), static_cast<int>(std::lround(f.box.y)),
                                    static_cast<int>(std::lround(f.box.width)), static_cast<int>(std::lround(f.box.height))));
    }
    return f;
}

void PaintCover(cv::Mat& image, const Face& face, Cover cover)
{
    if (face.box.width <= 0 || face.box.height <= 0)
        return;
    const cv::Scalar black = cv::Scalar::all(0);
    if (cover == Cover::Face)
        cv::ellipse(image, FaceOval(face), black, cv::FILLED, cv::LINE_8);
    if (face.by == Detector::Cascade) {
        faces::EyeBarMasker::Paint(image, {cv::Rect(face.box)});
    } else if (cover == Cover::Eyes) {
        const std::vector<cv::Point> corners = Corners(ModelBar(face));
        cv::fillConvexPoly(image, corners, black, cv::LINE_8);
    }
}

cv::Rect CoverBounds(const Face& face, Cover cover, cv::Size size)
{
    cv::Rect bounds;
    if (cover == Cover::Face)
        bounds = FaceOval(face).boundingRect();
    else if (face.by == Detector::Cascade)
        bounds = CascadeBar(face);
    else
        bounds = cv::boundingRect(Corners(ModelBar(face))) ;
    if (cover == Cover::Face && face.by == Detector::Cascade)
        bounds |= CascadeBar(face);
    return bounds & cv::Rect(cv::Point(), size);
}

}  // namespace faces
