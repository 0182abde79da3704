/*
 * Builds small test videos and reads videos back in forms that tests can compare. A fixture starts
 * as numbered face pictures, which are written to an AVI and, for most kinds, encoded or retagged
 * by the ffmpeg program through a shell, so paths have to pass through Quote. Reading back takes
 * separate routes: the viewer's own capture for pictures, FFmpeg's libraries for streams, packets
 * and tags, and plain bytes for text searches. The functions share no state except the files in
 * the caller's folder. Fixture failures are recorded as non-fatal test failures and a path is
 * still returned, so callers check what they got.
 */
#include "ExportSupport.h"

#include "EyeBarMasker.h"
#include "FaceModel.h"
#include "SampleVideo.h"

#include "TestSupport.h"
#include "Sources.h"

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/display.h>
}

#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <fstream>

#include <sys/wait.h>

namespace export_testing {

// Inside single quotes the shell treats nothing as special except the closing quote. Each quote in
// the path therefore closes the string, adds an escaped quote and opens it again: it's becomes
// 'it'\''s'.
std::string Quote(const fs::path& path)
{
    std::string quoted = "'";
    for (const char c : path.string())
        quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
}

// Binary mode keeps every byte as stored, which the searches and the box editing in AddXmp depend
// on. A file that cannot be opened gives an empty string, not an error.
std::string ReadFile(const fs::path& file)
{
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

std::string Capture(const std::string& command, int& status)
{
    std::string said;
    // Stays -1 if the pipe cannot be opened; the same value later stands for a shell that did not
    // exit normally, so it cannot be mistaken for an exit status of 0 to 255.
    status = -1;
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe)
        return said;
    char chunk[4096];
    // Reads until the command closes its output. Closing the pipe earlier could stop a command
    // that is still writing and change its status.
    for (size_t n; (n = fread(chunk, 1, sizeof chunk, pipe)) > 0;)
        said.append(chunk, n);
    const int ended = pclose(pipe);
    status = WIFEXITED(ended) ? WEXITSTATUS(ended) : -1;
    return said;
}

bool Ffmpeg(const std::string& arguments)
{
    // With -nostdin ffmpeg does not read the test's input, and -y overwrites an existing file
    // without asking. A failed start, a signal and a non-zero exit all differ from 0, so each
    // gives false.
    return std::system(("ffmpeg -nostdin -hide_banner -loglevel error -y " + arguments).c_str()) == 0;
}

std::vector<cv::Mat> FaceFrames(int count, cv::Size size)
{
    // The face fills the frame's height, centred, on a plain background: upright in any shape.
    const int side = std::min(size.width, size.height);
    cv::Mat face;
    cv::resize(testing_support::LoadImage("astronaut.png"), face, {side, side}, 0, 0, cv::INTER_AREA);
    std::vector<cv::Mat> frames;
    for (int i = 0; i < count; ++i) {
        // A new Mat for each frame: copies of a Mat share pixels, so one reused across the loop
        // would leave every element showing the last number.
        cv::Mat frame(size, CV_8UC3, cv::Scalar(60, 70, 90));
        // The square is centred on the longer side. For 320x240 the side is 240 and the face
        // starts at (40, 0); for 240x320 it starts at (0, 40).
        face.copyTo(frame(cv::Rect((size.width - side) / 2, (size.height - side) / 2, side, side)));
        cv::putText(frame, std::to_string(i), {10, size.height - 10}, cv::FONT_HERSHEY_SIMPLEX, 1,
                    cv::Scalar(255, 255, 255), 2);
        frames.push_back(frame);
    }
    return frames;
}

GapVideo MakeGapVideo(const fs::path& dir)
{
    GapVideo video{dir / "huecos.avi", sample::WriteGapVideo((dir / "huecos.avi").string(), VELMORA_TEST_DATA_DIR)};
    // An empty list of gaps is taken as a failed write. The check does not stop the test, so the
    // caller still receives the struct.
    EXPECT_FALSE(video.gaps.empty()) << "cannot write " << video.file;
    return video;
}

fs::path MakeInput(const fs::path& dir, const InputCase& input)
{
    const fs::path avi = dir / (std::string(input.name) + "-source.avi");
    const fs::path file = dir / (std::string(input.name) + input.extension);
    // The sound's length counts ten frames to the second: 12 frames get 1.2 seconds of tone.
    const double seconds = input.frames / 10.0;
    const std::string sound = "-f lavfi -i sine=frequency=440:duration=" + std::to_string(seconds) + " ";
    switch (input.kind) {
    case Kind::MjpgAvi:
        testing_support::WriteAvi(file, FaceFrames(input.frames, {320, 240}));
        return file;
    case Kind::H264Mp4WithAac:
    case Kind::H264MovWithAac:
        testing_support::WriteAvi(avi, FaceFrames(input.frames, {320, 240}));
        // The tone's options stand after the first input because ffmpeg applies them to the input
        // that follows them.
        EXPECT_TRUE(Ffmpeg("-i " + Quote(avi) + " " + sound + "-c:v libx264 -pix_fmt yuv420p -c:a aac " + Quote(file)));
        return file;
    case Kind::H264MkvWithOpusAndSubtitles: {
        testing_support::WriteAvi(avi, FaceFrames(input.frames, {320, 240}));
        const fs::path srt = dir / "subtitles.srt";
        // The temporary stream is closed at the end of this statement, so the subtitles are on
        // disk before ffmpeg reads them.
        std::ofstream(srt) << "1\n00:00:00,000 --> 00:00:01,000\nHola\n\n2\n00:00:01,000 --> 00:00:02,000\nAdiós\n";
        // Inputs are numbered in the order given: 0 is the pictures, 1 the tone, 2 the subtitles.
        // The maps name each one, as ffmpeg's own choice of streams need not be this one.
        EXPECT_TRUE(Ffmpeg("-i " + Quote(avi) + " " + sound + "-i " + Quote(srt) +
                           " -map 0:v -map 1:a -map 2:s -c:v libx264 -pix_fmt yuv420p -c:a libopus -c:s srt " +
                           Quote(file)));
        return file;
    }
    case Kind::RotatedPhoneMp4:
    case Kind::RotatedUhdPhoneMp4: {
        // Stored as a phone stores a portrait video: turned a quarter anticlockwise, and tagged
        // so that players (and OpenCV) turn it back. In 4K its frames wait for their covers as
        // decoded, and are made into pictures again to be covered.
        const cv::Size size = input.kind == Kind::RotatedPhoneMp4 ? cv::Size(240, 320) : cv::Size(2160, 3840);
        std::vector<cv::Mat> stored;
        for (const cv::Mat& upright : FaceFrames(input.frames, size)) {
            cv::Mat turned;
            cv::rotate(upright, turned, cv::ROTATE_90_COUNTERCLOCKWISE);
            stored.push_back(turned);
        }
        testing_support::WriteAvi(avi, stored);
        const fs::path plain = dir / "plain.mp4";
        EXPECT_TRUE(Ffmpeg("-i " + Quote(avi) + " " + sound + "-c:v libx264 -pix_fmt yuv420p -c:a aac " + Quote(plain)));
        // A second pass with -c copy changes only the tag; the coded pictures and sound go through
        // as they are.
        EXPECT_TRUE(Ffmpeg("-i " + Quote(plain) + " -c copy -metadata:s:v rotate=270 " + Quote(file)));
        return file;
    }
    case Kind::FullHdMp4:
        // 1080 rows are coded as 1088: the conversion must still match the viewer's.
        testing_support::WriteAvi(avi, FaceFrames(input.frames, {1920, 1080}));
        EXPECT_TRUE(Ffmpeg("-i " + Quote(avi) + " -c:v libx264 -pix_fmt yuv420p " + Quote(file)));
        return file;
    }
    return file;
}

std::vector<cv::Mat> ViewerFrames(const fs::path& file)
{
    viewer::OpenCvCaptures captures;
    std::unique_ptr<viewer::Capture> capture = captures.OpenFile(file.string());
    std::vector<cv::Mat> frames;
    if (!capture)
        return frames;
    while (viewer::Frame* frame = capture->Query())
        frames.push_back(frame->image.clone());
    return frames;
}

// Gives one entry per stream, at the same index as in the container, because packets are matched
// to entries by their stream index. A file that cannot be opened gives an empty list.
std::vector<StreamInfo> Probe(const fs::path& file)
{
    std::vector<StreamInfo> streams;
    AVFormatContext* format = nullptr;
    if (avformat_open_input(&format, file.c_str(), nullptr, nullptr) < 0)
        return streams;
    avformat_find_stream_info(format, nullptr);
    for (unsigned i = 0; i < format->nb_streams; ++i) {
        const AVStream* s = format->streams[i];
        StreamInfo info;
        info.type = av_get_media_type_string(s->codecpar->codec_type);
        info.codec = avcodec_get_name(s->codecpar->codec_id);
        info.width = s->codecpar->width;
        info.height = s->codecpar->height;
        // The average rate is a fraction: 25/1 becomes 25.0.
        info.frameRate = av_q2d(s->avg_frame_rate);
        if (const uint8_t* m = av_stream_get_side_data(s, AV_PKT_DATA_DISPLAYMATRIX, nullptr))
            info.rotation = static_cast<int>(std::lround(av_display_rotation_get(reinterpret_cast<const int32_t*>(m))));
        streams.push_back(info);
    }
    AVPacket* packet = av_packet_alloc();
    while (av_read_frame(format, packet) >= 0) {
        StreamInfo& info = streams[packet->stream_index];
        const AVStream* s = format->streams[packet->stream_index];
        // A packet without a presentation time still adds its bytes below, so times can be shorter
        // than packets. Ticks become seconds through the stream's time base: 1280 ticks of 1/12800
        // are 0.1.
        if (packet->pts != AV_NOPTS_VALUE)
            info.times.push_back(packet->pts * av_q2d(s->time_base));
        info.packets.emplace_back(reinterpret_cast<const char*>(packet->data), packet->size);
        // Each packet read holds a reference to its data, which must be released before the next
        // read; the bytes were copied above.
        av_packet_unref(packet);
    }
    av_packet_free(&packet);
    avformat_close_input(&format);
    // Packets arrive in decoding order, which differs from display order when a codec reorders
    // frames. Sorting lets two files be compared time by time, while the packets' bytes keep file
    // order.
    for (StreamInfo& info : streams)
        std::sort(info.times.begin(), info.times.end());
    return streams;
}

std::vector<std::string> Tags(const fs::path& file)
{
    std::vector<std::string> tags;
    AVFormatContext* format = nullptr;
    if (avformat_open_input(&format, file.c_str(), nullptr, nullptr) < 0)
        return tags;
    avformat_find_stream_info(format, nullptr);
    const auto add = [&](const std::string& where, const AVDictionary* dictionary) {
        const AVDictionaryEntry* tag = nullptr;
        // Each call goes on from the entry last returned, so the walk has to start from null for
        // every dictionary.
        while ((tag = av_dict_get(dictionary, "", tag, AV_DICT_IGNORE_SUFFIX)))
            tags.push_back(where + tag->key + "=" + tag->value);
    };
    add("", format->metadata);
    for (unsigned i = 0; i < format->nb_streams; ++i)
        add("stream " + std::to_string(i) + ": ", format->streams[i]->metadata);
    for (unsigned i = 0; i < format->nb_chapters; ++i) {
        // Listed even when the chapter has no tags, so that a test can tell that a chapter exists.
        tags.push_back("chapter " + std::to_string(i));
        add("chapter " + std::to_string(i) + ": ", format->chapters[i]->metadata);
    }
    avformat_close_input(&format);
    return tags;
}

// Adds an XMP packet to an MP4 whose index is at its end, as cameras and editors write one: an
// "XMP_" box at the end of moov/udta (nothing after the index moves).
bool AddXmp(const fs::path& file, const std::string& xmp)
{
    std::string bytes = ReadFile(file);
    // Box sizes are four bytes, most significant first. Each goes through uint8_t so that a byte
    // above 127 is not sign-extended: 00 00 01 2C reads as 300.
    const auto size = [&](size_t at) {
        return (uint32_t(uint8_t(bytes[at])) << 24) | (uint32_t(uint8_t(bytes[at + 1])) << 16) |
               (uint32_t(uint8_t(bytes[at + 2])) << 8) | uint32_t(uint8_t(bytes[at + 3]));
    };
    const auto setSize = [&](size_t at, uint32_t value) {
        for (int i = 0; i < 4; ++i)
            bytes[at + i] = static_cast<char>(value >> (24 - 8 * i));
    };
    const auto find = [&](size_t from, size_t to, const char* type) -> size_t {
        // Steps from box to box at one level, each size counting its own 8-byte header. A size
        // below 8 ends the search, as adding it would not lead to the next box; a size of 0 would
        // loop for ever.
        for (size_t at = from; at + 8 <= to && size(at) >= 8; at += size(at)) {
            if (bytes.compare(at + 4, 4, type) == 0)
                return at;
        }
        return std::string::npos;
    };
    const size_t moov = find(0, bytes.size(), "moov");
    // The index holds absolute offsets to the media data, so bytes may be inserted only if nothing
    // follows it. The test for npos comes first because size would otherwise read out of range.
    if (moov == std::string::npos || moov + size(moov) != bytes.size())
        return false;
    // The search starts 8 bytes in, past moov's own header, and sees only its direct children.
    const size_t udta = find(moov + 8, moov + size(moov), "udta");
    if (udta == std::string::npos)
        return false;
    std::string box(8, '\0');
    box.replace(4, 4, "XMP_");
    box += xmp;
    const size_t end = udta + size(udta);
    bytes.insert(end, box);
    const uint32_t grown = static_cast<uint32_t>(box.size());
    // The new box and both boxes around it must grow together, or a reader would lose its place. A
    // 100-byte packet makes a box of 108, so udta and moov each gain 108. Both start before the
    // insertion point, so their positions still hold.
    setSize(end, grown);
    setSize(udta, size(udta) + grown);
    setSize(moov, size(moov) + grown);
    std::ofstream(file, std::ios::binary | std::ios::trunc) << bytes;
    return true;
}

exporter::ExportOptions CopyOptions(exporter::Finders finders, faces::Cover cover, int hold, bool lossless)
{
    exporter::ExportOptions options;
    options.finders = finders;
    options.cover = cover;
    // A negative value leaves the choice to the export, which takes 5 frames for the 25
    // frames-a-second gap video; 0 holds nothing.
    options.hold = hold;
    options.lossless = lossless;
    return options;
}

}  // namespace export_testing
