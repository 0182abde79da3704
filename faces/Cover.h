#pragma once

#include "FaceModel.h"

#include <opencv2/core.hpp>

#include <vector>

namespace faces {

// Which detector found a face: the viewer's stock frontal cascade, or the face model beside it.
enum class Detector { Cascade, Model };
// What a copy covers of each face: the eyes (a bar) or the whole face.
enum class Cover { Eyes, Face };

// A face to hide in one frame: where a detector found it, or where it was followed to.
struct Face {
    cv::Rect2f box;          // what faces are paired by; for the cascade, the box its bar is made from
    Detector by = Detector::Cascade;
    cv::Point2f rightEye;    // the model's eye points (unused for the cascade)
    cv::Point2f leftEye;
    // Found by the model under the score that starts a face: taken only where it carries on a face
    // being followed (see BarHolder).
    bool weak = false;
    // A second look agreed (see FaceModel::SecondLook); always for the cascade's faces. A face
    // is covered only once one of its detections is confirmed (see BarHolder).
    bool confirmed = true;
    // Found by the model in the frame turned a quarter: its eye points are right however far the
    // head lies over, and its bar follows them.
    bool turned = false;
    // Found small in a quick look (see FrameMasker::kCoarseWidth): its points are a pixel or two
    // off in that picture, several in the frame, and its bar may leave an eye's edge out.
    bool coarse = false;

    bool operator==(const Face& other) const
    {
        return box == other.box && by == other.by && rightEye == other.rightEye && leftEye == other.leftEye &&
               weak == other.weak && confirmed == other.confirmed && turned == other.turned && coarse == other.coarse;
    }
    cv::Point2f Centre() const { return {box.x + box.width / 2, box.y + box.height / 2}; }
};

Face FromCascade(const cv::Rect& face);
Face FromModel(const faces::ModelFace& face);
// The face moved by `shift` and grown by `scale` about its centre.
Face Moved(const Face& face, cv::Point2f shift, float scale);
// The face a fraction `t` of the way from `a` to `b`.
Face Between(const Face& a, const Face& b, double t);

// Paints the black shape that hides `face` into `image`. A face the cascade found gets exactly the
// viewer's bar (and, for the whole face, the oval over it too), so that a copy holds every bar of
// "Salida" pixel for pixel.
void PaintCover(cv::Mat& image, const Face& face, Cover cover);
// The rectangle around that shape, within an image of `size`.
cv::Rect CoverBounds(const Face& face, Cover cover, cv::Size size);

}  // namespace faces
