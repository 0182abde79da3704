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

namespace sample {

// The eyes of one face a person sees in one frame of a clip, marked by hand (see
// tests/data/README.md): the person's right eye first, in the picture as it plays.
struct EyeMark {
    int frame = 0;
    cv::Point2f right, left;
};
// The marks of `csvFile` (fotograma,ojo_der_x,ojo_der_y,ojo_izq_x,ojo_izq_y, with a header line).
std::vector<EyeMark> ReadEyeMarks(const std::string& csvFile);
// Whether both eyes are under black in `frame`: each eye's point and the pixels around it, as far as
// 15 % of the distance between the eyes (about half an eye's width), are all black.
bool EyesHidden(const cv::Mat& frame, const EyeMark& eyes);

}  // namespace sample
