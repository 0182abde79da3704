#pragma once

// Small owners for FFmpeg's objects, and what travels between the stages of an export.
extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libswscale/swscale.h>
}

#include <opencv2/core.hpp>

#include <memory>
#include <stdexcept>
#include <string>

namespace exporter {

// A failure to tell the user, in the user's words: why a file could not be exported. `file` is the
// file it concerns when that is not the input (the output, say).
// What a user can do about a failure besides fixing its cause, which each program words its own
// way: the command names its options, the window offers what it has.
enum class Remedy {
    None,
    CopyWhatCanBeRead,  // a damaged video: its readable part can be copied
    Replace,            // the name is taken: the file there can be replaced
    AnotherKindOfFile,  // the copy's kind of file cannot hold its video: another kind can
};

// A failure: its reason (the facts: what, and why, in Spanish), the file it concerns when not the
// video, and what can be done about it.
class ExportError : public std::runtime_error {
public:
    explicit ExportError(const std::string& reason, std::string file = {}, Remedy remedy = Remedy::None)
        : std::runtime_error(reason), file_(std::move(file)), remedy_(remedy)
    {
    }
    const std::string& File() const { return file_; }
    Remedy WhatCanBeDone() const { return remedy_; }

private:
    std::string file_;
    Remedy remedy_;
};

// The input is no video at all (a text file, a picture, a folder): nothing to try again.
class NotAVideoError : public ExportError {
public:
    using ExportError::ExportError;
};

// What an FFmpeg error code means, in Spanish.
std::string AvErrorText(int code);
// Whether the process cannot have a few tens of megabytes more now (a memory limit reached).
bool MemoryShort();
// What a system error (errno) means, in Spanish, whatever the locale.
std::string SystemErrorText(int error);

struct PacketFree {
    void operator()(AVPacket* p) const { av_packet_free(&p); }
};
struct FrameFree {
    void operator()(AVFrame* f) const { av_frame_free(&f); }
};
struct CodecFree {
    void operator()(AVCodecContext* c) const { avcodec_free_context(&c); }
};
struct ScaleFree {
    void operator()(SwsContext* s) const { sws_freeContext(s); }
};
using PacketPtr = std::unique_ptr<AVPacket, PacketFree>;
using FramePtr = std::unique_ptr<AVFrame, FrameFree>;
using CodecPtr = std::unique_ptr<AVCodecContext, CodecFree>;
using ScalePtr = std::unique_ptr<SwsContext, ScaleFree>;

PacketPtr NewPacket();
FramePtr NewFrame();

// Frames of more pixels than two full-HD frames are large: a 4K frame takes 24 MB as BGR, and
// what holds several of them (frames waiting for their covers, a decoder's or an encoder's
// threads) is what a copy's memory goes on.
constexpr int64_t kLargeFrame = 2 * 1920 * 1080;

// Turns decoded pictures into BGR as OpenCV's FFmpeg capture does, pixel for pixel; one for each
// thread that converts.
class BgrPictures {
public:
    // `coded`: the decoder's coded size as the frame came out of it (at least the frame's).
    cv::Mat Convert(const AVFrame& frame, cv::Size coded);

private:
    ScalePtr scale_;
    int format_ = -1;
    cv::Mat buffer_;  // what the conversion writes into, reused from frame to frame
};

// One thing read from the input, in the input's order: a video frame to mask (BGR, rows as the
// file stores them, `pts` in the video stream's time base), or a packet of another stream that is
// copied as it is.
struct Item {
    cv::Mat image;
    int64_t pts = 0;
    PacketPtr packet;
    // A large frame's picture as decoded, and the decoder's coded size then: once the frame has
    // been looked at, it waits for its covers as this alone, in half the bytes of `image`, which
    // is made again from it, the same to the pixel, to be covered (see Masking).
    FramePtr decoded;
    cv::Size coded;
    bool IsFrame() const { return !packet; }
};

}  // namespace exporter
