/*
 * Finds the face model on disk, loads it into OpenCV's detector and turns each frame's detections
 * into faces in frame coordinates. Detect gives no faces until Load has succeeded. It shrinks a
 * wide frame, tells the detector when the input size changes, and scales the result rows back up.
 * The detector, the size it was last given and the buffers are kept between frames.
 */
#include "FaceModel.h"

#include <opencv2/imgproc.hpp>

#include <cmath>
#include <filesystem>
#include <system_error>
#include <unistd.h>

namespace masking {

const char* const kFaceModelName = "yunet-120x160.onnx";

namespace {
// Overlapping boxes of one face are merged above this overlap (the model's own default).
constexpr float kNmsThreshold = 0.3f;
// A crowd is many faces; a frame holds no more than this.
constexpr int kTopK = 5000;

std::filesystem::path ProgramFolder()
{
    // With an error_code a failed read does not throw; the empty path returned makes FindFaceModel
    // skip the two places beside the program.
    std::error_code error;
    const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", error);
    return error ? std::filesystem::path() : self.parent_path();
}
}  // namespace

std::string FindFaceModel()
{
    const std::filesystem::path folder = ProgramFolder();
    std::vector<std::filesystem::path> candidates;
    if (!folder.empty()) {
        candidates.push_back(folder / kFaceModelName);
        candidates.push_back(folder.parent_path() / "share" / "velmora" / kFaceModelName);
    }
    const std::filesystem::path installed = std::filesystem::path(VELMORA_DATA_DIR) / kFaceModelName;
    candidates.push_back(installed);
    for (const auto& candidate : candidates) {
        std::error_code error;
        if (std::filesystem::is_regular_file(candidate, error))
            return candidate.string();
    }
    return installed.string();
}

cv::Size FaceModel::WorkingSize(cv::Size frameSize)
{
    if (frameSize.width <= kWorkingWidth)
        return frameSize;
    const double scale = static_cast<double>(kWorkingWidth) / frameSize.width;
    // 1920x1080 becomes 640x360. The floor of 1 keeps a very flat frame from rounding to height 0.
    return {kWorkingWidth, std::max(1, static_cast<int>(std::lround(frameSize.height * scale)))};
}

bool FaceModel::Load(const std::string& modelPath)
{
    // Dropped first, so that a failed load leaves no earlier model in use.
    detector_.reset();
    inputSize_ = {};
    std::error_code error;
    // OpenCV's importer reads a folder or a device as an empty model without a word.
    if (!std::filesystem::is_regular_file(modelPath, error) || access(modelPath.c_str(), R_OK) != 0)
        return false;
    try {
        detector_ = cv::FaceDetectorYN::create(modelPath, "", cv::Size(160, 120), kScoreThreshold, kNmsThreshold, kTopK);
        // A file that parses but is not this model fails only when first run.
        cv::Mat probe(120, 160, CV_8UC3, cv::Scalar::all(128)), out;
        detector_->detect(probe, out);
        inputSize_ = {160, 120};
    } catch (const cv::Exception&) {
        detector_.reset();
    }
    return !detector_.empty();
}

const std::vector<ModelFace>& FaceModel::Detect(const cv::Mat& image)
{
    faces_.clear();
    if (detector_.empty() || image.empty())
        return faces_;
    const cv::Size working = WorkingSize(image.size());
    const cv::Mat* input = &image;
    if (working != image.size()) {
        cv::resize(image, small_, working, 0, 0, cv::INTER_AREA);
        input = &small_;
    }
    if (working != inputSize_) {
        detector_->setInputSize(working);
        inputSize_ = working;
    }
    // Shares the pixels instead of copying them: drawing into a small frame afterwards shows in
    // Working() too.
    working_ = *input;
    detector_->detect(*input, found_);
    // One factor per axis, because the height was rounded: 1000x333 is looked at as 640x213, so sx
    // is 1.5625 and sy about 1.5634.
    const float sx = static_cast<float>(image.cols) / working.width;
    const float sy = static_cast<float>(image.rows) / working.height;
    for (int i = 0; i < found_.rows; ++i) {
        const float* r = found_.ptr<float>(i);
        ModelFace face;
        face.box = {r[0] * sx, r[1] * sy, r[2] * sx, r[3] * sy};
        face.rightEye = {r[4] * sx, r[5] * sy};
        face.leftEye = {r[6] * sx, r[7] * sy};
        face.score = r[14];
        faces_.push_back(face);
    }
    return faces_;
}

}  // namespace masking
