#pragma once

#include <opencv2/core.hpp>
#include <opencv2/objdetect.hpp>

#include <string>
#include <vector>

namespace masking {

// A face found by the face model, in the coordinates of the frame it was found in.
struct ModelFace {
    cv::Rect2f box;
    cv::Point2f rightEye;  // the person's right eye: on the left of the picture of a frontal face
    cv::Point2f leftEye;
    float score = 0;
};

// Finds faces with a small neural face model (YuNet, run by OpenCV's FaceDetectorYN): faces turned
// to the side, in profile, tilted and small, which the stock frontal cascade misses, with the
// points of both eyes. Load once; Detect once per frame.
class FaceModel {
public:
    // Frames wider than this are looked at scaled down to it. Measured on real clips: at 640 px
    // the model finds faces from about 15 px high in 1280x720 at about 20 ms a frame; scaling a
    // smaller frame up to it lost a third of the faces of 480x270 clips (the model then sees them
    // blurred), so a smaller frame is looked at as it is.
    static constexpr int kWorkingWidth = 640;
    // Below this a detection is not taken as a face. Measured on real clips (people walking toward
    // a camera, turning, small; a signer): every face a person sees scored 0.60 or more at the
    // working size, and the few false detections above it were hands, which a copy may cover.
    static constexpr float kScoreThreshold = 0.6f;

    // False when the file is missing, unreadable or not a model OpenCV can run.
    bool Load(const std::string& modelPath);
    bool Loaded() const { return !detector_.empty(); }
    // The faces in `image` (BGR).
    const std::vector<ModelFace>& Detect(const cv::Mat& image);
    // The faces the last Detect found.
    const std::vector<ModelFace>& Faces() const { return faces_; }
    // The last frame Detect looked at, at the size it looked at it (the frame itself when small).
    const cv::Mat& Working() const { return working_; }
    // The size the model looks at a frame of `frameSize` in.
    static cv::Size WorkingSize(cv::Size frameSize);

private:
    cv::Ptr<cv::FaceDetectorYN> detector_;
    cv::Size inputSize_;
    cv::Mat small_, found_;  // reused from frame to frame
    cv::Mat working_;
    std::vector<ModelFace> faces_;
};

// Where the program finds the face model: next to the program (as built), or in the data folder of
// the installation it belongs to (../share/velmora), or where it was installed. The first that
// exists; the installed path when none does, so that a message names the file expected.
std::string FindFaceModel();
extern const char* const kFaceModelName;

}  // namespace masking
