/*
 * Turns photographs, or an existing clip, into short videos with known content, and reads, moves
 * and checks the eye positions that go with them. The writers load a picture, open a
 * cv::VideoWriter, then compute a placement from each frame number, draw and write. Where eyes are
 * carried along, the matrix that warps the picture also moves the marks, so the two must change
 * together. Motion and noise follow from the frame number and a fixed seed, so a clip can be
 * repeated. The writer closes its file on leaving scope, so a video is complete only once its
 * function returns.
 */
#include "SampleVideo.h"

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/videoio.hpp>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <sstream>

namespace sample {

// The two pictures share one dx and dy with opposite signs: when the left one goes right and down,
// the right one goes left and up. The frame must be large enough for `side` to be positive; the
// command-line tool refuses less than 16x16, which gives 7.
bool WriteFaceVideo(const std::string& file, cv::Size size, int frames, const std::string& imageDir, double fps,
                    cv::Scalar background, const std::string& codec)
{
    const cv::Mat astronaut = cv::imread(imageDir + "/astronaut.png", cv::IMREAD_COLOR);
    const cv::Mat group = cv::imread(imageDir + "/four-faces.jpg", cv::IMREAD_COLOR);
    if (astronaut.empty() || group.empty() || frames < 1)
        return false;

    // Both photographs side by side, scaled to most of the frame height.
    const int side = std::min(size.height * 3 / 4, size.width * 9 / 20);
    cv::Mat left, right;
    // The crop needs a picture at least 416 px wide and 320 px high; OpenCV throws for a rectangle
    // that reaches outside.
    cv::resize(astronaut(cv::Rect(96, 0, 320, 320)), left, {side, side}, 0, 0, cv::INTER_AREA);
    cv::resize(group, right, {side, side}, 0, 0, cv::INTER_AREA);

    // Four characters are indexed below, so another length is refused before a file is opened.
    if (codec.size() != 4)
        return false;
    // OpenCV's own writer for Motion JPEG; FFmpeg's for anything else.
    const int api = codec == "MJPG" ? cv::CAP_OPENCV_MJPEG : cv::CAP_FFMPEG;
    cv::VideoWriter writer(file, api, cv::VideoWriter::fourcc(codec[0], codec[1], codec[2], codec[3]), fps, size);
    if (!writer.isOpened())
        return false;
    const int slackX = size.width - 2 * side;
    const int slackY = size.height - side;
    cv::Mat frame(size, CV_8UC3);
    for (int i = 0; i < frames; ++i) {
        // One Mat serves all frames, so the previous frame's pictures must be wiped first.
        frame.setTo(background);
        const double t = 2.0 * M_PI * i / 120.0;
        // 1 + sin runs from 0 to 2, so dx stays between 0 and two thirds of slackX (0 to 42 at
        // 640x480), and both squares stay inside the frame.
        const int dx = static_cast<int>(slackX / 3 * (1 + std::sin(t)));
        const int dy = static_cast<int>(slackY / 2 * (1 + std::sin(t * 0.7)));
        left.copyTo(frame(cv::Rect(dx, dy, side, side)));
        // Drawn second, so it wins where the two meet: at 640x480 with dx = 42 it starts at column
        // 310 and covers the left picture's last 20 columns.
        right.copyTo(frame(cv::Rect(slackX - dx + side, slackY - dy, side, side)));
        writer.write(frame);
    }
    return true;
}

// An empty result can only mean failure, since a finished video gives six numbers.
std::vector<int> WriteGapVideo(const std::string& file, const std::string& imageDir)
{
    const cv::Mat astronaut = cv::imread(imageDir + "/astronaut.png", cv::IMREAD_COLOR);
    if (astronaut.empty())
        return {};
    const cv::Scalar background(60, 70, 90);
    cv::Mat face, turned;
    cv::resize(astronaut, face, {200, 200}, 0, 0, cv::INTER_AREA);
    cv::warpAffine(face, turned, cv::getRotationMatrix2D({100, 100}, 40, 1), face.size(), cv::INTER_LINEAR,
                   cv::BORDER_CONSTANT, background);
    cv::VideoWriter writer(file, cv::CAP_OPENCV_MJPEG, cv::VideoWriter::fourcc('M', 'J', 'P', 'G'), 25, {320, 240});
    if (!writer.isOpened())
        return {};
    // Upright runs between gaps of 1, 2 and 3 turned frames.
    std::vector<int> gaps;
    int n = 0;
    // A positive run is upright, a negative one turned. Frames 0-5 are upright, 6 is turned, then
    // 12-13 and 19-21, and the video ends with frame 27. n runs on across the runs, so it is both
    // the frame's number and its place on the path.
    for (const int run : {6, -1, 5, -2, 5, -3, 6}) {
        for (int i = 0; i < std::abs(run); ++i, ++n) {
            if (run < 0)
                gaps.push_back(n);
            // The last frame puts the picture at x = 74 to 274 of 320. Longer runs fit only up to
            // n = 50; past that the rectangle would leave the frame and OpenCV would throw.
            cv::Mat frame(240, 320, CV_8UC3, background);
            (run < 0 ? turned : face).copyTo(frame(cv::Rect(20 + 2 * n, 20, 200, 200)));
            writer.write(frame);
        }
    }
    return gaps;
}

}  // namespace sample

namespace sample {

// A file that cannot be opened gives no marks, the same as one with only a header.
std::vector<EyeMark> ReadEyeMarks(const std::string& csvFile)
{
    std::ifstream in(csvFile);
    std::string line;
    std::getline(in, line);  // the header
    std::vector<EyeMark> marks;
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        EyeMark eyes;
        char comma = 0;
        fields >> eyes.frame >> comma >> eyes.right.x >> comma >> eyes.right.y >> comma >> eyes.left.x >> comma >>
            eyes.left.y;
        // Blank or short lines fail to parse and are dropped. "12,204.5,101,246,104" gives frame
        // 12, right (204.5, 101), left (246, 104); text after the fifth number is ignored.
        if (fields)
            marks.push_back(eyes);
    }
    return marks;
}

bool EyesHidden(const cv::Mat& frame, const EyeMark& eyes)
{
    const cv::Point2f between = eyes.left - eyes.right;
    // For eyes at (204, 101) and (246, 104) the distance is 42.1, the radius 6 and the patch
    // 13x13. The radius is never below 1, so the neighbours of the eye's point count too.
    const int radius = std::max(1, static_cast<int>(std::lround(0.15 * std::max(4.0f, std::hypot(between.x, between.y)))));
    for (const cv::Point2f& eye : {eyes.right, eyes.left}) {
        const cv::Rect patch =
            cv::Rect(cv::Point(eye) - cv::Point(radius, radius), cv::Size(2 * radius + 1, 2 * radius + 1)) &
            cv::Rect(0, 0, frame.cols, frame.rows);
        // Black is judged on the weighted grey value: one pixel in the patch whose grey is not 0
        // makes the eyes visible. The frame must be in colour, as the conversion expects BGR.
        cv::Mat grey;
        cv::cvtColor(frame(patch), grey, cv::COLOR_BGR2GRAY);
        if (patch.empty() || cv::countNonZero(grey) > 0)
            return false;
    }
    return true;
}

}  // namespace sample

namespace sample {

// Built on the first call and kept for the program's life, so the reference stays valid. Names
// must differ, as NoFaceVideo names its output after them; file names may repeat. Rows with
// `photo` false carry zoom and fade only as fillers.
const std::vector<NoFaceClip>& NoFaceClips()
{
    // The sources and licences are in tests/data/README.md.
    static const std::vector<NoFaceClip> clips = {
        {"BottlesOnATable", "../clips/bottles-no-faces.mp4", false, 1, false},
        {"APrintedBoxInAHand", "box.mp4", false, 1, false},
        {"ACupInAHand", "cup.mp4", false, 1, false},
        {"Gravel", "gravel.png", true, 1.6, false},
        {"GravelApproachedSlowly", "gravel.png", true, 1.3, false},
        {"GravelInFadingLight", "gravel.png", true, 1.3, true},
        {"Grass", "grass.png", true, 1.4, false},
        {"BrickWall", "brick.png", true, 1.5, true},
        {"PrintedText", "page.png", true, 1.3, false},
        {"APainting", "starry_night.jpg", true, 1.8, false},
        {"Fur", "fur.jpg", true, 1.5, false},
        {"ABuilding", "building.jpg", true, 1.6, false},
        {"FruitOnATable", "fruits.jpg", true, 1.4, true},
        {"ACoffeeCupCloseUpInFadingLight", "../no-face.png", true, 2.3, true},
        {"ACircuitBoardAt1280x720", "board.jpg", true, 1.3, false, {1280, 720}},
        {"APrintedPageInFadingLightInFullHD", "page.png", true, 1.3, true, {1920, 1080}},
    };
    return clips;
}

bool WriteCameraOverPhoto(const std::string& file, const std::string& photoFile, cv::Size size, int frames,
                          double zoom, bool fade)
{
    cv::Mat photo = cv::imread(photoFile, cv::IMREAD_COLOR);
    if (photo.empty() || frames < 1 || size.empty())
        return false;
    // FFmpeg's writer: OpenCV's own Motion JPEG writer made frames FFmpeg could not read from
    // noisy pictures like these.
    cv::VideoWriter writer(file, cv::CAP_FFMPEG, cv::VideoWriter::fourcc('M', 'J', 'P', 'G'), 25, size);
    if (!writer.isOpened())
        return false;
    // At the start the frame takes in the photograph's height less a margin for the shake, less
    // than its width, so that the camera has room to pan.
    const double fit = std::max(static_cast<double>(size.height) / (photo.rows * 0.8),
                                static_cast<double>(size.width) / (photo.cols * 0.95));
    // The fixed seed gives the same noise in each run, while successive frames still differ.
    cv::RNG rng(0x5eed);
    cv::Mat frame, noise(size, CV_16SC3);
    for (int f = 0; f < frames; ++f) {
        // The last frame reaches t = 1 exactly; a single frame stays at 0 rather than dividing by
        // zero.
        const double t = frames > 1 ? static_cast<double>(f) / (frames - 1) : 0;
        // The power enlarges each frame by the same ratio, for an even approach: zoom 1.6 gives
        // 1.26 halfway. A 512x512 photograph at 640x360 has fit = max(0.88, 1.32) = 1.32.
        const double scale = fit * std::pow(zoom, t);
        // The pan: from the photograph's left third to its right third, a little downward.
        const cv::Point2d centre(photo.cols * (0.35 + 0.3 * t), photo.rows * (0.45 + 0.1 * t));
        // The shake of a hand: faster than the pan, a few pixels and degrees.
        const cv::Point2d shake(6 * std::sin(f * 1.3) + 3 * std::sin(f * 3.1), 5 * std::sin(f * 1.7 + 1));
        const double degrees = 2.5 * std::sin(f * 0.9);
        cv::Mat m = cv::getRotationMatrix2D(centre, degrees, scale);
        // The rotation leaves `centre` where it was in the photograph; this shift brings it to the
        // middle of the frame. The shake is added after scaling, so it is in video pixels whatever
        // the zoom.
        m.at<double>(0, 2) += size.width / 2.0 - centre.x + shake.x;
        m.at<double>(1, 2) += size.height / 2.0 - centre.y + shake.y;
        // The view can reach past the photograph: 512 px wide at scale 1.32, the first centre is
        // at 179 and half the view is 243. Mirrored pixels fill that strip instead of a hard black
        // edge.
        cv::warpAffine(photo, frame, m, size, cv::INTER_LINEAR, cv::BORDER_REFLECT);
        if (fade) {
            const double light = 1 - 0.8 * std::sin(CV_PI * t);
            frame.convertTo(frame, -1, light, 0);
        }
        // Added after the fade, so the noise keeps its strength while the light falls. It is
        // signed, to darken as well as brighten, and cv::add clips the sum to 0-255.
        rng.fill(noise, cv::RNG::NORMAL, 0, 4);
        cv::add(frame, noise, frame, cv::noArray(), CV_8UC3);
        writer.write(frame);
    }
    return true;
}

// Only the photograph branch writes anything; a video's path is returned without being opened.
std::string NoFaceVideo(const NoFaceClip& clip, const std::string& dataDir, const std::string& outDir)
{
    const std::string source = dataDir + "/nofaces/" + clip.file;
    if (!clip.photo)
        return source;
    const std::string video = outDir + "/" + clip.name + ".avi";
    return WriteCameraOverPhoto(video, source, clip.size, 100, clip.zoom, clip.fade) ? video : std::string();
}

// The turn keeps the middle of the eyes, (225, 102.5), fixed, so adding eyesAt minus that point
// lands it exactly on eyesAt.
cv::Mat AstronautPlaced(double degrees, double scale, cv::Point2f eyesAt)
{
    const cv::Point2f middle = (kAstronautRightEye + kAstronautLeftEye) * 0.5f;
    cv::Mat m = cv::getRotationMatrix2D(middle, degrees, scale);
    m.at<double>(0, 2) += eyesAt.x - middle.x;
    m.at<double>(1, 2) += eyesAt.y - middle.y;
    // The added row 0 0 1 makes the matrix fit for perspective warps and for multiplying with
    // others; WritePoseVideo cuts it off again.
    cv::Mat h = cv::Mat::eye(3, 3, CV_64F);
    m.copyTo(h(cv::Rect(0, 0, 3, 2)));
    return h;
}

// Maps a box around the head to a trapezium, with corners in the same order in both lists. At 0
// degrees it is a plain shift by (95, 100). At 60 the width is 75 and the far side 157.5 px high
// against 180. Keep degrees below 90, where the width falls to nothing and no transform exists.
cv::Mat AstronautTurnedAside(double degrees)
{
    const double c = std::cos(degrees * CV_PI / 180);
    const std::vector<cv::Point2f> from = {{150, 40}, {300, 40}, {300, 220}, {150, 220}};
    const float far = static_cast<float>(0.75 + 0.25 * c);
    const float width = static_cast<float>(150 * c);
    const std::vector<cv::Point2f> to = {{320 - width / 2, 140}, {320 + width / 2, 140 + 90 * (1 - far)},
                                         {320 + width / 2, 320 - 90 * (1 - far)}, {320 - width / 2, 320}};
    return cv::getPerspectiveTransform(from, to);
}

bool WritePoseVideo(const std::string& file, const cv::Mat& photograph, cv::Size size, int frames, double degrees,
                    double scale, cv::Point2f at, std::vector<EyeMark>& eyes)
{
    // Cleared before the checks, so a refused call leaves no old marks behind.
    eyes.clear();
    if (photograph.empty() || frames < 1 || size.empty())
        return false;
    cv::VideoWriter writer(file, cv::CAP_FFMPEG, cv::VideoWriter::fourcc('M', 'J', 'P', 'G'), 25, size);
    if (!writer.isOpened())
        return false;
    for (int f = 0; f < frames; ++f) {
        const cv::Mat warp = AstronautPlaced(degrees, scale, {at.x + 6.0f * f, at.y})(cv::Rect(0, 0, 3, 2));
        // The transparent border leaves this background wherever the photograph does not reach.
        // The photograph must be 8-bit with three channels too, or warpAffine would allocate a new
        // frame without it.
        cv::Mat frame(size, CV_8UC3, cv::Scalar(90, 100, 110));
        cv::warpAffine(photograph, frame, warp, size, cv::INTER_LINEAR, cv::BORDER_TRANSPARENT);
        std::vector<cv::Point2f> points{kAstronautRightEye, kAstronautLeftEye}, moved;
        cv::transform(points, moved, warp);
        // The marks are not clipped: with many frames the eyes may lie beyond the right edge.
        eyes.push_back({f, moved[0], moved[1]});
        writer.write(frame);
    }
    return true;
}

namespace {

// `picture` as a shutter open while the camera moved by `motion` sees it: smeared along the move
// over 0.6 of its length, at most 21 px.
cv::Mat Smeared(const cv::Mat& picture, cv::Point2d motion)
{
    const double length = std::clamp(std::hypot(motion.x, motion.y) * 0.6, 1.0, 21.0);
    // Moves under about 3.3 px stay sharp. This also catches a zero motion, as for a clip's first
    // frame, before the division by its length below.
    if (length < 2)
        return picture;
    // Odd, so that the kernel has a middle pixel: a move of 30 px gives length 18 and side 19.
    const int side = static_cast<int>(std::ceil(length)) | 1;
    cv::Mat kernel(side, side, CV_32F, cv::Scalar(0));
    const cv::Point2d d = motion / std::hypot(motion.x, motion.y) * (length / 2);
    const cv::Point2d c(side / 2.0, side / 2.0);
    cv::line(kernel, cv::Point(c - d), cv::Point(c + d), cv::Scalar(1), 1, cv::LINE_AA);
    // Weights that sum to 1 keep the picture's brightness.
    kernel /= cv::sum(kernel)[0];
    cv::Mat smeared;
    cv::filter2D(picture, smeared, -1, kernel, cv::Point(-1, -1), 0, cv::BORDER_REPLICATE);
    return smeared;
}

// The marks of frame `f` where the transform `m` takes them, those the picture of `size` still
// shows: a face the swing takes out of the picture is not a face a person sees.
void MoveMarks(const std::vector<EyeMark>& marks, int f, const cv::Mat& m, cv::Size size, std::vector<EyeMark>& moved)
{
    const auto apply = [&](cv::Point2f p) {
        return cv::Point2f(static_cast<float>(m.at<double>(0, 0) * p.x + m.at<double>(0, 1) * p.y + m.at<double>(0, 2)),
                           static_cast<float>(m.at<double>(1, 0) * p.x + m.at<double>(1, 1) * p.y + m.at<double>(1, 2)));
    };
    const cv::Rect2f inside(0, 0, static_cast<float>(size.width), static_cast<float>(size.height));
    for (const EyeMark& eyes : marks) {
        if (eyes.frame != f)
            continue;
        const EyeMark there{f, apply(eyes.right), apply(eyes.left)};
        // Both eyes must be inside, and the right and bottom edges count as outside. Marks are
        // appended, so clearing `moved` is left to the caller.
        if (inside.contains(there.right) && inside.contains(there.left))
            moved.push_back(there);
    }
}

}  // namespace

// `input` is still being read while `output` is written, so they must be different files. `marks`
// and `moved` must be different vectors, as `moved` is cleared before the marks are used.
bool WriteShakyClip(const std::string& input, const std::vector<EyeMark>& marks, const std::string& output,
                    const Shake& shake, std::vector<EyeMark>& moved)
{
    cv::VideoCapture capture(input, cv::CAP_FFMPEG);
    if (!capture.isOpened())
        return false;
    const double fps = capture.get(cv::CAP_PROP_FPS) > 0 ? capture.get(cv::CAP_PROP_FPS) : 25;
    cv::Mat frame;
    if (!capture.read(frame))
        return false;
    // The first frame is read before the writer opens because it sets the size. Sides are rounded
    // down to even numbers, at least 2: 270 rows at scale 0.5 give 135, then 134.
    const cv::Size size(std::max(2, static_cast<int>(std::lround(frame.cols * shake.scale))) & ~1,
                        std::max(2, static_cast<int>(std::lround(frame.rows * shake.scale))) & ~1);
    cv::VideoWriter writer(output, cv::CAP_FFMPEG, cv::VideoWriter::fourcc('F', 'F', 'V', '1'), fps, size);
    if (!writer.isOpened())
        return false;
    // A hand holds the phone nearly still (a few px a frame of tremor) and now and then swings it:
    // every 15 frames, for 5 frames, the picture speeds up to `swing` px a frame and slows down
    // again, each swing another way and the next one back.
    const cv::Point2d ways[] = {{1, 0.2}, {-1, -0.2}, {0.3, 1}, {-0.3, -1}, {0.8, -0.6}, {-0.8, 0.6}};
    // places[f + 1] is where frame f stands, summed from the speeds so far; the leading zero is
    // the start.
    std::vector<cv::Point2d> places{{0, 0}};
    const auto place = [&](int f) {
        while (static_cast<int>(places.size()) <= f + 1) {
            const int g = static_cast<int>(places.size()) - 1;
            // The offset 8 puts the swings at frames 7-11, 22-26 and so on, each within one block
            // of 15, so g / 15 keeps one direction for a whole swing.
            const int phase = (g + 8) % 15;
            cv::Point2d v(2.5 * std::sin(g * 1.9), 2.0 * std::sin(g * 2.3 + 1));
            if (phase < 5) {
                const cv::Point2d way = ways[(g / 15) % std::size(ways)];
                // Speed follows half a sine: with swing 30 it is about 9, 24, 30, 24 and 9 px a
                // frame, 97 px in all, which the next swing, in the opposite direction, takes
                // back.
                v += way / std::hypot(way.x, way.y) * (shake.swing * std::sin(CV_PI * (phase + 0.5) / 5));
            }
            places.push_back(places.back() + v);
        }
        return places[static_cast<size_t>(f + 1)];
    };
    const auto transform = [&](int f) {
        const cv::Point2d centre(frame.cols / 2.0, frame.rows / 2.0);
        // Enlarged enough that the swing seldom shows the edge; beyond it the edge's pixels.
        cv::Mat m = cv::getRotationMatrix2D(centre, shake.degrees * std::sin(2 * CV_PI * f / 9), 1.12 * shake.scale);
        const cv::Point2d at = place(f);
        m.at<double>(0, 2) += size.width / 2.0 - centre.x + at.x;
        m.at<double>(1, 2) += size.height / 2.0 - centre.y + at.y;
        return m;
    };
    // The false returns come earlier, so after a failure `moved` still holds what the caller had
    // in it.
    moved.clear();
    cv::Mat out;
    for (int f = 0; !frame.empty(); ++f) {
        // The transform reads the frame's size, so it must come before the next read, which
        // empties the frame at the end of the clip.
        const cv::Mat m = transform(f);
        cv::warpAffine(frame, out, m, size, cv::INTER_LINEAR, cv::BORDER_REPLICATE);
        // The shutter open while the picture moves from where it was to where it is.
        if (shake.blur)
            out = Smeared(out, f > 0 ? place(f) - place(f - 1) : cv::Point2d());
        writer.write(out);
        MoveMarks(marks, f, m, size, moved);
        // Read last because the first frame was already taken above; a failed read leaves the
        // frame empty, which ends the loop.
        capture.read(frame);
    }
    return true;
}

}  // namespace sample
