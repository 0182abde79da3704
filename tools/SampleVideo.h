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

namespace sample {

// A clip with no face in any frame, of one kind of picture a detector may take for faces: a real
// video, or a real photograph filmed by a hand-held camera (see WriteCameraOverPhoto).
struct NoFaceClip {
    const char* name;   // what is in it, as a test's name
    const char* file;   // in the data folder's nofaces/
    bool photo;         // a photograph to film, or a video as it is
    double zoom;        // how far the camera comes closer over the clip (photographs)
    bool fade;          // the light goes down to a fifth and back up (photographs)
    cv::Size size{640, 360};  // the video's (photographs)
};
// Every kind we measure black on where there is no face: copies are held to it in the tests and
// measured on it by velmora-bench.
const std::vector<NoFaceClip>& NoFaceClips();

// Writes `frames` frames at `size`, 25 a second, Motion JPEG in AVI: a hand-held camera over the
// photograph `photoFile`: it pans across it, comes `zoom` times closer, shakes (a few pixels and
// degrees, faster than the pan), and, with `fade`, the light goes down to a fifth and back up. A
// sensor's noise is on every frame. False when the photograph cannot be read or the video written.
bool WriteCameraOverPhoto(const std::string& file, const std::string& photoFile, cv::Size size, int frames,
                          double zoom, bool fade);
// Where the astronaut's eyes are in tests/data/astronaut.png, marked by hand (the middle of each
// pupil): her right eye first.
inline const cv::Point2f kAstronautRightEye(204, 101), kAstronautLeftEye(246, 104);
// From the astronaut's photograph to a frame (3x3): turned `degrees` counter-clockwise about the
// middle of her eyes and scaled by `scale` (her face is some 110 px wide at 1), that middle at
// `eyesAt`.
cv::Mat AstronautPlaced(double degrees, double scale, cv::Point2f eyesAt);
// From the astronaut's photograph to a 640x480 frame (3x3), her head turned `degrees` to the side,
// roughly: the picture narrowed as by a turn about the vertical axis, its far side shorter than
// the near one (a photograph has no profile to show).
cv::Mat AstronautTurnedAside(double degrees);
// Writes `frames` frames at `size`, 25 a second, Motion JPEG in AVI: the astronaut's `photograph`
// on a plain background, placed as AstronautPlaced places it in the first frame and 6 px further
// right in each frame after it. `eyes`: where her eyes are in each frame. False when the
// photograph is empty or the video cannot be written.
bool WritePoseVideo(const std::string& file, const cv::Mat& photograph, cv::Size size, int frames, double degrees,
                    double scale, cv::Point2f at, std::vector<EyeMark>& eyes);
// The video of `clip`: the file itself, or, for a photograph, the clip filmed from it into
// `outDir` (100 frames of 640x360). Empty when it cannot be made.
std::string NoFaceVideo(const NoFaceClip& clip, const std::string& dataDir, const std::string& outDir);

}  // namespace sample

namespace sample {

// How a hand-held camera shakes a clip (see WriteShakyClip).
struct Shake {
    double swing = 30;    // the fastest the picture moves, in px a frame of the copy
    double degrees = 3;   // how far it turns either way
    bool blur = true;     // motion blur along each frame's motion (the shutter open while it moves)
    double scale = 1;     // the copy's size over the clip's (below 1: a phone's small video)
};
// Writes `input` again into `output` (FFV1 in Matroska, at the clip's rate) as a hand-held phone
// would have filmed it: every frame moved (swings back and forth, up to `shake.swing` px from one
// frame to the next), turned and blurred along its motion (9 to 21 px of blur while it moves fast),
// scaled by `shake.scale`; the picture slightly enlarged so that its edges stay in the frame.
// `marks` (the clip's eyes) are moved the same way into `moved`. False when it cannot be read or
// written.
bool WriteShakyClip(const std::string& input, const std::vector<EyeMark>& marks, const std::string& output,
                    const Shake& shake, std::vector<EyeMark>& moved);

}  // namespace sample
