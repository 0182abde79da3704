#pragma once

#include <opencv2/core.hpp>

#include <string>
#include <vector>

namespace sample {

inline const cv::Scalar kSampleBackground(90, 70, 60);

// Writes an AVI of `frames` frames at `size`: the test photographs of faces drifting slowly over a
// plain background (BGR), so that every frame has faces to find. codec: a FOURCC; Motion JPEG
// (every frame a picture of its own, as the tests want) unless told otherwise. False when it
// cannot be written.
bool WriteFaceVideo(const std::string& file, cv::Size size, int frames, const std::string& imageDir,
                    double fps = 25, cv::Scalar background = kSampleBackground, const std::string& codec = "MJPG");

// Writes a video that shows what held bars mend: the astronaut, drifting right 2 pixels a frame at
// 25 frames a second, upright (the stock detector finds the face) but for gaps of one, two and three
// frames in which the face is turned 40 degrees (it does not). Motion JPEG in AVI, 320x240, 28
// frames. Gives the numbers of the turned frames; none when it cannot be written.
std::vector<int> WriteGapVideo(const std::string& file, const std::string& imageDir);

}  // namespace sample
