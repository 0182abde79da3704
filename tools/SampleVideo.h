#pragma once

#include <opencv2/core.hpp>

#include <string>

namespace sample {

inline const cv::Scalar kSampleBackground(90, 70, 60);

// Writes an AVI of `frames` frames at `size`: the test photographs of faces drifting slowly over a
// plain background (BGR), so that every frame has faces to find. codec: a FOURCC; Motion JPEG
// (every frame a picture of its own, as the tests want) unless told otherwise. False when it
// cannot be written.
bool WriteFaceVideo(const std::string& file, cv::Size size, int frames, const std::string& imageDir,
                    double fps = 25, cv::Scalar background = kSampleBackground, const std::string& codec = "MJPG");

}  // namespace sample
