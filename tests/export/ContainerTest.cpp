// velmora-export on the kinds of video users have, through the name a copy gets by default: every
// frame, the size, the first and last time of every stream, a copy that decodes cleanly, and a
// bar where the face is. And damaged files: the same verdict in every container.
#include "Export.h"
#include "FaceModel.h"
#include "ExportSupport.h"
#include "TestSupport.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>
#include <fstream>

using namespace export_testing;
using testing_support::TempDir;

namespace {

struct ContainerCase {
    const char* name;
    const char* extension;
    std::string coding;  // ffmpeg arguments for the input's streams
    cv::Size size = {320, 240};
};
void PrintTo(const ContainerCase& c, std::ostream* os) { *os << c.name; }

// Frames and errors as FFmpeg decodes a file's video, and each stream's first and last time.
struct Decoded {
    int frames = 0;
    int errors = 0;
    std::vector<std::pair<double, double>> span;  // per stream: first and last packet time
    std::vector<double> times;                     // each video frame's, as decoded
};
Decoded Decode(const fs::path& file)
{
    Decoded d;
    AVFormatContext* format = nullptr;
    if (avformat_open_input(&format, file.c_str(), nullptr, nullptr) < 0)
        return d;
    avformat_find_stream_info(format, nullptr);
    const int video = av_find_best_stream(format, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    const AVCodec* codec = video >= 0 ? avcodec_find_decoder(format->streams[video]->codecpar->codec_id) : nullptr;
    AVCodecContext* decoder = avcodec_alloc_context3(codec);
    avcodec_parameters_to_context(decoder, format->streams[video]->codecpar);
    avcodec_open2(decoder, codec, nullptr);
    d.span.assign(format->nb_streams, {1e9, -1e9});
    AVPacket* packet = av_packet_alloc();
    AVFrame* frame = av_frame_alloc();
    const auto receive = [&] {
        for (int got; (got = avcodec_receive_frame(decoder, frame)) != AVERROR(EAGAIN) && got != AVERROR_EOF;) {
            if (got < 0) {
                ++d.errors;
                break;
            }
            ++d.frames;
            d.times.push_back(frame->best_effort_timestamp == AV_NOPTS_VALUE
                                  ? std::nan("")
                                  : frame->best_effort_timestamp * av_q2d(format->streams[video]->time_base));
            d.errors += frame->decode_error_flags != 0 || (frame->flags & AV_FRAME_FLAG_CORRUPT);
        }
    };
    while (av_read_frame(format, packet) >= 0) {
        const AVStream* s = format->streams[packet->stream_index];
        if (packet->pts != AV_NOPTS_VALUE) {
            auto& [first, last] = d.span[packet->stream_index];
            first = std::min(first, packet->pts * av_q2d(s->time_base));
            last = std::max(last, packet->pts * av_q2d(s->time_base));
        }
        if (packet->stream_index == video) {
            d.errors += avcodec_send_packet(decoder, packet) < 0;
            receive();
        }
        av_packet_unref(packet);
    }
    avcodec_send_packet(decoder, nullptr);
    receive();
    // A frame the decoder gives no time (MPEG-PS stamps some packets only, and the last frame of
    // such a file may come without one) is shown a frame's duration after the one before it.
    const double duration = 1 / av_q2d(format->streams[video]->avg_frame_rate);
    for (size_t i = 1; i < d.times.size(); ++i) {
        if (std::isnan(d.times[i]))
            d.times[i] = d.times[i - 1] + duration;
    }
    for (size_t i = d.times.size(); i-- > 1;) {
        if (std::isnan(d.times[i - 1]))
            d.times[i - 1] = d.times[i] - duration;
    }
    // The picture's times are its frames' (AVI and ASF give their packets none to read).
    if (!d.times.empty())
        d.span[video] = {*std::min_element(d.times.begin(), d.times.end()), *std::max_element(d.times.begin(), d.times.end())};
    av_frame_free(&frame);
    av_packet_free(&packet);
    avcodec_free_context(&decoder);
    avformat_close_input(&format);
    return d;
}

const std::atomic<bool> kNoCancel{false};

// Whether a file of this extension keeps its frames on a grid, one each frame's time, and leaves out
// the ones that repeat the picture before (AVI's empty chunks, Theora's dropped frames).
bool DropsRepeats(const std::string& extension)
{
    return extension == ".avi" || extension == ".ogv";
}

// The copy shows every picture the input does, at its time; where the input leaves a repeated
// picture out, the copy has it again in its place, so it has a frame at every frame's time (unless
// it is Theora too, whose encoder leaves such a frame out again).
void ExpectShownAlike(const Decoded& input, const Decoded& copy, const std::string& extension,
                      const std::string& copyExtension, double rate = 25)
{
    for (const double at : input.times) {
        EXPECT_TRUE(std::any_of(copy.times.begin(), copy.times.end(), [&](double t) { return std::abs(t - at) < 1e-3; }))
            << "the picture at " << at << " s is not in the copy";
    }
    if (!DropsRepeats(extension)) {
        EXPECT_EQ(copy.frames, input.frames);
        return;
    }
    if (copyExtension == ".ogv")
        return;
    std::vector<double> times = copy.times;
    std::sort(times.begin(), times.end());
    for (size_t i = 1; i < times.size(); ++i)
        EXPECT_NEAR(times[i] - times[i - 1], 1 / rate, 1e-3) << "a gap in the copy at " << times[i - 1] << " s";
}

class ContainerCopy : public ::testing::TestWithParam<ContainerCase> {};

TEST_P(ContainerCopy, KeepsEveryFrameItsSizeAndTimesUnderItsOwnName)
{
    const ContainerCase& c = GetParam();
    TempDir dir;
    const fs::path avi = dir / "caras.avi", input = dir / (std::string("toma") + c.extension);
    testing_support::WriteAvi(avi, FaceFrames(30, c.size), 25);
    ASSERT_TRUE(Ffmpeg("-i " + Quote(avi) + " -f lavfi -i sine=frequency=440:duration=1.2 -t 1.2 " + c.coding + " " +
                       Quote(input)));
    const fs::path copy = exporter::DefaultOutputName(input.string());
    try {
        exporter::ExportVideo(input.string(), copy.string(), CopyOptions(), kNoCancel);
    } catch (const exporter::ExportError& e) {
        FAIL() << e.what();
    }

    const Decoded before = Decode(input), after = Decode(copy);
    ExpectShownAlike(before, after, c.extension, copy.extension());
    EXPECT_EQ(after.errors, 0) << "the copy does not decode cleanly";
    ASSERT_EQ(after.span.size(), before.span.size());
    for (size_t s = 0; s < before.span.size(); ++s) {
        EXPECT_NEAR(after.span[s].first, before.span[s].first, 1e-3) << "stream " << s << " starts elsewhere";
        EXPECT_NEAR(after.span[s].second, before.span[s].second, 1e-3) << "stream " << s << " ends elsewhere";
    }
    const std::vector<StreamInfo> probed = Probe(copy);
    ASSERT_FALSE(probed.empty());
    EXPECT_EQ(probed[0].width, c.size.width);
    EXPECT_EQ(probed[0].height, c.size.height);

    // The first frame as a player shows it: the eyes of the face the model finds there are under black.
    const std::vector<cv::Mat> shown = ViewerFrames(copy), original = ViewerFrames(input);
    ASSERT_FALSE(shown.empty());
    ASSERT_FALSE(original.empty());
    EXPECT_EQ(shown[0].size(), c.size);
    faces::FaceModel model;
    ASSERT_TRUE(model.Load(faces::FindFaceModel()));
    const std::vector<faces::ModelFace> faces = model.Detect(original[0]);
    ASSERT_FALSE(faces.empty()) << "no face found in the input";
    ASSERT_GE(faces[0].score, faces::FaceModel::kStartScore);
    cv::Mat gray;
    cv::cvtColor(shown[0], gray, cv::COLOR_BGR2GRAY);
    for (const cv::Point2f& eye : {faces[0].rightEye, faces[0].leftEye}) {
        const cv::Rect around = cv::Rect(cv::Point(eye) - cv::Point(3, 3), cv::Size(7, 7)) & cv::Rect(cv::Point(), gray.size());
        EXPECT_LT(cv::mean(gray(around))[0], 24) << "the eye at " << eye << " is not under black in the copy";
    }
}

const ContainerCase kContainers[] = {
    {"Mp4H264Aac", ".mp4", "-c:v libx264 -pix_fmt yuv420p -c:a aac"},
    {"MkvH264Opus", ".mkv", "-c:v libx264 -pix_fmt yuv420p -c:a libopus"},
    {"WebmVp9Opus", ".webm", "-c:v libvpx-vp9 -deadline realtime -c:a libopus"},
    {"AviMpeg4", ".avi", "-c:v mpeg4 -c:a mp3"},
    {"MpegTs", ".ts", "-c:v libx264 -pix_fmt yuv420p -c:a aac"},
    {"M2ts", ".m2ts", "-c:v libx264 -pix_fmt yuv420p -c:a aac"},
    {"MpegPs", ".mpg", "-c:v mpeg2video -c:a mp2"},
    {"Vob", ".vob", "-c:v mpeg2video -c:a mp2"},
    {"OggTheora", ".ogv", "-c:v libtheora -c:a libvorbis"},
    // A still scene after moving pictures: the encoder writes the frames that repeat the one before
    // as empty packets, which no frame comes out of, and the copy's frames keep their times.
    {"OggTheoraStillScene", ".ogv", "-vf trim=end_frame=15,tpad=stop_mode=clone:stop_duration=0.6 -c:v libtheora -c:a libvorbis"},
    {"Flv", ".flv", "-c:v libx264 -pix_fmt yuv420p -c:a aac"},
    {"AsfWmv", ".wmv", "-c:v wmv2 -c:a wmav2"},
    {"ThreeGp", ".3gp", "-c:v libx264 -pix_fmt yuv420p -c:a aac -ac 1 -ar 16000"},
    {"OddSizeMkv", ".mkv", "-c:v libx264 -pix_fmt yuv444p -c:a aac", {641, 481}},
    {"OddSizeMp4", ".mp4", "-c:v libx264 -pix_fmt yuv444p -c:a aac", {641, 481}},
    {"OddSizeFfv1HalfColourMkv", ".mkv", "-c:v ffv1 -pix_fmt yuv420p -c:a aac", {641, 481}},
    {"OddSizeMjpegAvi", ".avi", "-c:v mjpeg -pix_fmt yuvj420p -c:a pcm_s16le", {641, 481}},
    {"TenBitMkv", ".mkv", "-c:v libx264 -pix_fmt yuv420p10le -c:a aac"},
    {"FourFourFourMp4", ".mp4", "-c:v libx264 -pix_fmt yuv444p -c:a aac"},
    {"Rgb24Mkv", ".mkv", "-c:v libx264rgb -pix_fmt rgb24 -c:a aac"},
    {"Bgr0Mkv", ".mkv", "-c:v ffv1 -pix_fmt bgr0 -c:a aac"},
};
INSTANTIATE_TEST_SUITE_P(Table, ContainerCopy, ::testing::ValuesIn(kContainers),
                         [](const auto& info) { return std::string(info.param.name); });

// An RGB input is coded as YUV, and tagged with the matrix it was coded with (4:2:0 allows no RGB
// matrix).
TEST(ContainerColours, AnRgbInputIsTaggedAsWhatWasWritten)
{
    TempDir dir;
    const fs::path avi = dir / "caras.avi", input = dir / "rgb.mkv";
    testing_support::WriteAvi(avi, FaceFrames(5, {320, 240}), 25);
    ASSERT_TRUE(Ffmpeg("-i " + Quote(avi) + " -c:v libx264rgb -pix_fmt rgb24 " + Quote(input)));
    const fs::path copy = dir / "copia.mkv";
    exporter::ExportVideo(input.string(), copy.string(), CopyOptions(), kNoCancel);
    AVFormatContext* format = nullptr;
    ASSERT_GE(avformat_open_input(&format, copy.c_str(), nullptr, nullptr), 0);
    avformat_find_stream_info(format, nullptr);
    const AVCodecParameters* written = format->streams[0]->codecpar;
    // YUV, half-size colour (full range, as the RGB was), and a YUV matrix to read it with.
    EXPECT_TRUE(written->format == AV_PIX_FMT_YUV420P || written->format == AV_PIX_FMT_YUVJ420P) << written->format;
    EXPECT_NE(written->color_space, AVCOL_SPC_RGB);
    EXPECT_NE(written->color_space, AVCOL_SPC_UNSPECIFIED);
    avformat_close_input(&format);
}

// A damaged file, whatever its container: refused with what could be read and the option that
// copies it, nothing left; with that option, copied and said so.
struct DamageCase {
    const char* name;
    const char* extension;
    std::string coding;
    enum class Harm {
        Cut,          // cut at 60 %
        Overwritten,  // bytes overwritten here and there in the middle
        Zeroed,       // a block of 30,000 bytes zeroed in the middle: frames the reader passes over
        Emptied,      // 20,000 bytes in the middle turned into a transport stream's filler packets
        InAPicture,   // 1,000 bytes zeroed inside one Motion JPEG picture: a picture patched over
        InAPage,      // a byte changed inside one Ogg page: the page fails its checksum and is lost
        InTheFirstPicturePage,  // the same in the first page of pictures, which opening the file reads
    } harm;
};
void PrintTo(const DamageCase& c, std::ostream* os) { *os << c.name; }
class DamagedInput : public ::testing::TestWithParam<DamageCase> {};

TEST_P(DamagedInput, IsRefusedAlikeOrCopiedWhenAsked)
{
    const DamageCase& c = GetParam();
    TempDir dir;
    const fs::path avi = dir / "caras.avi", whole = dir / (std::string("entero") + c.extension);
    testing_support::WriteAvi(avi, FaceFrames(75, {320, 240}), 25);
    ASSERT_TRUE(Ffmpeg("-i " + Quote(avi) + " -f lavfi -i sine=duration=3 -t 3 " + c.coding + " " + Quote(whole)));
    std::string bytes = ReadFile(whole);
    using Harm = DamageCase::Harm;
    const size_t middle = bytes.size() / 2;
    switch (c.harm) {
    case Harm::Cut:
        // At an arbitrary byte, as a download that stops does. (A transport stream cut exactly
        // between two of its packets is a shorter recording to anyone.)
        bytes.resize(bytes.size() * 6 / 10 + 101);
        break;
    case Harm::Overwritten:
        for (size_t i = bytes.size() * 4 / 10; i < bytes.size() * 6 / 10; i += 7)
            bytes[i] = static_cast<char>(i * 31);
        break;
    case Harm::Zeroed:
        std::fill_n(bytes.begin() + static_cast<std::ptrdiff_t>(middle), 30000, '\0');
        break;
    case Harm::Emptied:
        // Filler packets (PID 0x1FFF) are valid, so the demuxer drops them, and the frames they
        // replaced, without a word.
        for (size_t at = middle / 188 * 188; at < middle / 188 * 188 + 20000 / 188 * 188; at += 188) {
            bytes.replace(at, 188, std::string(188, '\xff'));
            bytes.replace(at, 4, std::string("\x47\x1f\xff\x10", 4));
        }
        break;
    case Harm::InAPicture: {
        // The middle third of the first picture (from one start-of-image marker to the next) past
        // the middle of the file: its headers stay whole, so the decoder makes a picture of it.
        const std::string soi("\xff\xd8\xff", 3);
        const size_t from = bytes.find(soi, middle), to = bytes.find(soi, from + 1);
        ASSERT_NE(to, std::string::npos);
        ASSERT_GT(to - from, 3000u) << "a picture too small to damage inside";
        std::fill_n(bytes.begin() + static_cast<std::ptrdiff_t>(from + (to - from) / 3), 1000, '\0');
        break;
    }
    case Harm::InAPage: {
        const size_t page = bytes.find("OggS", middle);
        ASSERT_NE(page, std::string::npos);
        bytes[page + 40] = static_cast<char>(bytes[page + 40] ^ 0xff);
        break;
    }
    case Harm::InTheFirstPicturePage: {
        // The video's pages come first; its headers' pages have the position 0, its pictures' more.
        size_t page = 0;
        const std::string video = bytes.substr(14, 4);
        while ((page = bytes.find("OggS", page + 1)) != std::string::npos &&
               (bytes.substr(page + 14, 4) != video || bytes.substr(page + 6, 8) == std::string(8, '\0'))) {
        }
        ASSERT_NE(page, std::string::npos);
        bytes[page + 60] = static_cast<char>(bytes[page + 60] ^ 0xff);
        break;
    }
    }
    const fs::path input = dir / (std::string("dañado") + c.extension);
    std::ofstream(input, std::ios::binary) << bytes;

    const fs::path copy = dir / (std::string("copia") + c.extension);
    try {
        exporter::ExportVideo(input.string(), copy.string(), CopyOptions(), kNoCancel);
        ADD_FAILURE() << "a damaged file was copied as if whole";
    } catch (const exporter::ExportError& e) {
        const std::string why = e.what();
        EXPECT_NE(why.find("dañado"), std::string::npos) << why;
        EXPECT_NE(why.find("se leyeron "), std::string::npos) << why;
        EXPECT_EQ(e.WhatCanBeDone(), exporter::Remedy::CopyWhatCanBeRead) << why;  // its readable part
    }
    size_t files = 0;
    for (const auto& entry : fs::directory_iterator(dir.path()))
        files += entry.path().filename().string().find("copia") != std::string::npos;
    EXPECT_EQ(files, 0u) << "something was left behind";

    exporter::ExportOptions options = CopyOptions();
    options.partial = true;
    const exporter::ExportResult result = exporter::ExportVideo(input.string(), copy.string(), options, kNoCancel);
    EXPECT_FALSE(result.damage.empty());
    EXPECT_GT(result.frames, 0);
    // Theora's encoder leaves out the frames that repeat the one before (a lost page's, held).
    if (std::string(c.extension) == ".ogv")
        EXPECT_LE(Decode(copy).frames, result.frames);
    else
        EXPECT_EQ(Decode(copy).frames, result.frames);
}

using Harm = DamageCase::Harm;
const DamageCase kDamage[] = {
    {"MkvCut", ".mkv", "-c:v libx264 -c:a aac", Harm::Cut},
    {"Mp4Cut", ".mp4", "-c:v libx264 -c:a aac -movflags +faststart", Harm::Cut},
    {"AviCut", ".avi", "-c:v mjpeg -c:a pcm_s16le", Harm::Cut},
    {"MpegTsCut", ".ts", "-c:v libx264 -c:a aac", Harm::Cut},
    {"MkvOverwritten", ".mkv", "-c:v libx264 -c:a aac", Harm::Overwritten},
    {"Mp4Overwritten", ".mp4", "-c:v libx264 -c:a aac -movflags +faststart", Harm::Overwritten},
    {"AviOverwritten", ".avi", "-c:v mjpeg -c:a pcm_s16le", Harm::Overwritten},
    {"MpegTsOverwritten", ".ts", "-c:v libx264 -c:a aac", Harm::Overwritten},
    {"AviMotionJpegWithABlockZeroed", ".avi", "-c:v mjpeg -c:a pcm_s16le", Harm::Zeroed},
    {"MpegTsWithFillerForFrames", ".ts", "-c:v libx264 -c:a aac", Harm::Emptied},
    {"AviMotionJpegWithAPicturePatchedOver", ".avi", "-c:v mjpeg -q:v 2 -c:a pcm_s16le", Harm::InAPicture},
    {"OggWithAPageThatFailsItsChecksum", ".ogv", "-c:v libtheora -q:v 6 -c:a libvorbis", Harm::InAPage},
    {"OggWithItsFirstPicturePageFailingItsChecksum", ".ogv", "-c:v libtheora -q:v 6 -c:a libvorbis",
     Harm::InTheFirstPicturePage},
    {"OggCut", ".ogv", "-c:v libtheora -q:v 6 -c:a libvorbis", Harm::Cut},
};
INSTANTIATE_TEST_SUITE_P(Table, DamagedInput, ::testing::ValuesIn(kDamage),
                         [](const auto& info) { return std::string(info.param.name); });

// Whole files whose picture ends before the file's length says: sound that runs past the picture
// (a screen recording, a phone's edit), in every container; frames that repeat the one before,
// stored as empty packets, as empty chunks (Cinepak and Motion JPEG in AVI, FFmpeg's own way and
// that of OpenCV's sample tree.avi) or left out (Theora), mid-file and at the end; two recordings
// of one camera joined end to end. Each is copied whole, shown as long as the original, its
// repeated pictures there again.
struct WholeCase {
    const char* name;
    std::string make;  // ffmpeg's arguments after the input (in.avi, 4 s of faces at 10 frames a second)
    const char* extension;
    int stillFrom = 30;   // the frame from which the input is one still picture
    bool joined = false;  // the input twice, end to end, as `cat a.ts b.ts` joins two recordings
};
void PrintTo(const WholeCase& c, std::ostream* os) { *os << c.name; }

class WholeInput : public ::testing::TestWithParam<WholeCase> {};

TEST_P(WholeInput, IsCopiedWithEveryFrame)
{
    const WholeCase& c = GetParam();
    TempDir dir;
    const fs::path avi = dir / "in.avi", input = dir / (std::string("toma") + c.extension);
    constexpr int kFrames = 40, kRate = 10;
    std::vector<cv::Mat> frames = FaceFrames(kFrames, {320, 240});
    for (size_t f = c.stillFrom + 1; f < frames.size(); ++f)
        frames[f] = frames[c.stillFrom].clone();
    testing_support::WriteAvi(avi, frames, kRate);
    ASSERT_TRUE(Ffmpeg("-i " + Quote(avi) + " " + c.make + " " + Quote(input)));
    if (c.joined) {
        const fs::path second = dir / (std::string("segunda") + c.extension);
        ASSERT_TRUE(Ffmpeg("-i " + Quote(avi) + " " + c.make + " -output_ts_offset " + std::to_string(kFrames / kRate) +
                           " " + Quote(second)));
        std::ofstream(input, std::ios::binary | std::ios::app) << ReadFile(second);
    }
    const fs::path copy = dir / "copia.mkv";
    try {
        exporter::ExportVideo(input.string(), copy.string(), CopyOptions(), kNoCancel);
    } catch (const exporter::ExportError& e) {
        FAIL() << e.what();
    }
    const Decoded before = Decode(input), after = Decode(copy);
    ExpectShownAlike(before, after, c.extension, copy.extension(), kRate);
    EXPECT_EQ(after.frames, c.joined ? 2 * kFrames : kFrames);
}

const WholeCase kWhole[] = {
    {"SoundLongerThanThePictureInMkv", "-f lavfi -i sine=d=6 -map 0:v -map 1:a -c:v libx264 -pix_fmt yuv420p -c:a libopus", ".mkv"},
    {"SoundLongerThanThePictureInMp4", "-f lavfi -i sine=d=6 -map 0:v -map 1:a -c:v libx264 -pix_fmt yuv420p -c:a aac", ".mp4"},
    {"AStillSceneInTheora", "-c:v libtheora -q:v 7", ".ogv"},
    {"OneStillPictureInTheora", "-c:v libtheora -q:v 7", ".ogv", 0},
    {"RepeatsStoredEmptyInACinepakAvi", "-vf select='lt(mod(n\\,10)\\,3)+eq(n\\,39)' -fps_mode passthrough -c:v cinepak", ".avi", 40},
    {"RepeatsStoredEmptyInAMotionJpegAvi", "-vf select='lt(mod(n\\,10)\\,3)+eq(n\\,39)' -fps_mode passthrough -c:v mjpeg", ".avi", 40},
    {"TwoRecordingsJoined", "-c:v libx264 -pix_fmt yuv420p", ".ts", 40, true},
};
INSTANTIATE_TEST_SUITE_P(Table, WholeInput, ::testing::ValuesIn(kWhole),
                         [](const auto& info) { return std::string(info.param.name); });

// Sound a container cannot hold is left out with a note, whether FFmpeg's table knows it or the
// container has to be asked (Ogg has no table: AAC or PCM there failed the whole copy); sound it
// can hold is kept.
struct SoundCase {
    const char* name;
    std::string sound;  // ffmpeg's arguments for the input's sound
    const char* input;  // the input's extension
    const char* output;
    const char* leftOut;  // the note, or empty when the sound is kept
    int rate = 10;        // the input's frames a second
};
void PrintTo(const SoundCase& c, std::ostream* os) { *os << c.name; }
class SoundTrack : public ::testing::TestWithParam<SoundCase> {};

TEST_P(SoundTrack, IsKeptOrLeftOutWithANote)
{
    const SoundCase& c = GetParam();
    TempDir dir;
    const fs::path avi = dir / "caras.avi", input = dir / (std::string("toma") + c.input);
    const fs::path copy = dir / (std::string("copia") + c.output);
    testing_support::WriteAvi(avi, FaceFrames(20, {320, 240}), c.rate);
    ASSERT_TRUE(Ffmpeg("-i " + Quote(avi) + " -f lavfi -i sine=d=2 -map 0:v -map 1:a -shortest -c:v libx264 -pix_fmt yuv420p " +
                       c.sound + " " + Quote(input)));
    exporter::ExportResult result;
    try {
        result = exporter::ExportVideo(input.string(), copy.string(), CopyOptions(), kNoCancel);
    } catch (const exporter::ExportError& e) {
        FAIL() << e.what();
    }
    int sound = 0;
    for (const StreamInfo& stream : Probe(copy))
        sound += stream.type == "audio";
    EXPECT_EQ(Decode(copy).frames, 20);
    if (*c.leftOut) {
        EXPECT_EQ(sound, 0);
        EXPECT_EQ(result.leftOut, std::vector<std::string>{c.leftOut});
    } else {
        EXPECT_EQ(sound, 1);
        EXPECT_TRUE(result.leftOut.empty());
    }
}

const SoundCase kSounds[] = {
    {"AacIntoOgg", "-c:a aac", ".mp4", ".ogg", "sonido aac"},
    {"PcmIntoOgg", "-c:a pcm_s16le", ".avi", ".ogg", "sonido pcm_s16le"},
    {"OpusIntoOgg", "-c:a libopus", ".mkv", ".ogg", ""},
    {"AacIntoWebm", "-c:a aac", ".mp4", ".webm", "sonido aac"},
    {"PcmIntoMp4", "-c:a pcm_s16le", ".avi", ".mp4", "sonido pcm_s16le"},
    {"AacIntoMkv", "-c:a aac", ".mp4", ".mkv", ""},
    {"AacIntoMpegProgram", "-c:a aac", ".mp4", ".mpg", "sonido aac"},
    // FFmpeg's table takes PCM into MXF and FLV, whose muxers refuse rates they do not hold.
    {"PcmAt44kHzIntoMxf", "-c:a pcm_s16le", ".avi", ".mxf", "sonido pcm_s16le", 25},
    {"PcmAt48kHzIntoMxf", "-c:a pcm_s16le -ar 48000", ".avi", ".mxf", "", 25},
    {"PcmAt48kHzIntoFlv", "-c:a pcm_s16le -ar 48000", ".avi", ".flv", "sonido pcm_s16le"},
    // A transport stream would take PCM as data no player plays.
    {"PcmIntoTransportStream", "-c:a pcm_s16le", ".avi", ".ts", "sonido pcm_s16le"},
    {"AacIntoTransportStream", "-c:a aac", ".mp4", ".ts", ""},
};
INSTANTIATE_TEST_SUITE_P(Table, SoundTrack, ::testing::ValuesIn(kSounds),
                         [](const auto& info) { return std::string(info.param.name); });

// A clip cut without coding anew carries an edit list: players show fewer frames than it stores.
// The copy holds what they show, with their times, and is no damaged file.
TEST(ContainerEditList, AClipCutWithoutCodingAnewIsCopiedAsPlayersShowIt)
{
    TempDir dir;
    const fs::path avi = dir / "caras.avi", whole = dir / "entero.mp4", cut = dir / "corte.mp4";
    testing_support::WriteAvi(avi, FaceFrames(125, {320, 240}), 25);
    ASSERT_TRUE(Ffmpeg("-i " + Quote(avi) + " -f lavfi -i sine=duration=5 -t 5 -c:v libx264 -bf 3 -c:a aac " + Quote(whole)));
    ASSERT_TRUE(Ffmpeg("-ss 1.3 -i " + Quote(whole) + " -t 3 -c copy " + Quote(cut)));
    const fs::path copy = dir / "copia.mp4";
    exporter::ExportVideo(cut.string(), copy.string(), CopyOptions(), kNoCancel);
    const Decoded before = Decode(cut), after = Decode(copy);
    ASSERT_EQ(after.frames, before.frames);
    EXPECT_LT(before.frames, 85) << "the cut did not make an edit list";
    for (size_t i = 0; i < before.times.size(); ++i)
        EXPECT_NEAR(after.times[i], before.times[i], 1e-3) << "frame " << i;
}

}  // namespace
