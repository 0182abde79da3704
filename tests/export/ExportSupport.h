#pragma once

// Videos for the export tests, made from the test photographs with OpenCV and the ffmpeg program
// (H.264, AAC, Opus, subtitles, a rotation tag), and what the tests read back from them.
#include "Export.h"

#include <opencv2/core.hpp>

#include <filesystem>
#include <map>
#include <ostream>
#include <string>
#include <vector>

namespace export_testing {

namespace fs = std::filesystem;

// The kinds of input a user brings.
enum class Kind { MjpgAvi, H264Mp4WithAac, H264MovWithAac, H264MkvWithOpusAndSubtitles, RotatedPhoneMp4, FullHdMp4, RotatedUhdPhoneMp4 };

struct InputCase {
    const char* name;
    Kind kind;
    const char* extension;
    int frames;
};

inline void PrintTo(const InputCase& c, std::ostream* os) { *os << c.name; }

// Writes a video of `frames` upright faces (each frame numbered) of the given kind into `dir`.
fs::path MakeInput(const fs::path& dir, const InputCase& input);

// `count` upright frames of the astronaut, each with its number, at `size`.
std::vector<cv::Mat> FaceFrames(int count, cv::Size size);

// The video that shows what held bars mend (see sample::WriteGapVideo), in `dir`.
struct GapVideo {
    fs::path file;
    std::vector<int> gaps;  // the frames in which the face is turned
};
GapVideo MakeGapVideo(const fs::path& dir);

// A copy's options as a test asks for them, with the stock cascade and the shipped face model to
// find faces with.
exporter::ExportOptions CopyOptions(exporter::Finders finders = exporter::Finders::Model,
                                    faces::Cover cover = faces::Cover::Eyes, int hold = -1, bool lossless = false);

// Runs a shell command and gives what it wrote (standard output; add 2>&1 for errors too) and, in
// `status`, its exit status.
std::string Capture(const std::string& command, int& status);

// Runs the ffmpeg program with these arguments; false if it failed.
bool Ffmpeg(const std::string& arguments);

// The frames as the viewer plays them (its own capture: upright, BGR).
std::vector<cv::Mat> ViewerFrames(const fs::path& file);

// What the tests compare between an input and its copy, read with FFmpeg's libraries.
struct StreamInfo {
    std::string type;  // "video", "audio", "subtitle"
    std::string codec;
    int width = 0, height = 0;
    double frameRate = 0;
    int rotation = 0;  // the display matrix's, in degrees
    std::vector<double> times;            // every packet's presentation time in seconds, sorted
    std::vector<std::string> packets;     // every packet's bytes, in file order
};
std::vector<StreamInfo> Probe(const fs::path& file);

// Every tag of a file, as FFmpeg reads them: the container's, each stream's and each chapter's
// ("chapter N: key"), as "key=value" lines; "stream N: key=value" for streams.
std::vector<std::string> Tags(const fs::path& file);


std::string Quote(const fs::path& path);
std::string ReadFile(const fs::path& file);
// Adds an XMP packet to an MP4 whose index is at its end (ffmpeg writes none); false if it cannot.
bool AddXmp(const fs::path& file, const std::string& xmp);

}  // namespace export_testing
