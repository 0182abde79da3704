#pragma once

#include "Media.h"

#include <string>
#include <vector>

namespace exporter {

// Reads a video file: its video frames decoded and turned into BGR pictures exactly as OpenCV's
// FFmpeg capture (which the viewer plays through) gives them, and the packets of its sound and
// subtitle streams untouched.
class VideoReader {
public:
    // Throws ExportError when the file cannot be read as a video.
    explicit VideoReader(const std::string& path);
    ~VideoReader();
    VideoReader(const VideoReader&) = delete;
    VideoReader& operator=(const VideoReader&) = delete;

    // The next item in file order; false at the end. Throws ExportError on a damaged file.
    bool Next(Item& item);

    AVFormatContext* Format() const { return format_; }
    AVStream* Video() const { return format_->streams[video_]; }
    const AVCodecContext& Decoder() const { return *decoder_; }
    // Streams copied into the export: sound and subtitles.
    const std::vector<int>& CopiedStreams() const { return copied_; }
    // Turn, clockwise, that makes a frame upright, as OpenCV applies it: 0, 90, 180 or 270.
    int Rotation() const { return rotation_; }
    // Frames per second, on average; 0 when the file does not say.
    double FrameRate() const;
    // How many frames the file says it holds; 0 when it does not say.
    int64_t DeclaredFrames() const;
    // An estimate for progress when the file does not say; 0 when unknown.
    int64_t ExpectedFrames() const;
    int64_t FramesRead() const { return framesRead_; }

private:
    bool Decoded(Item& item);
    cv::Mat ToBgr(const AVFrame& frame);

    std::string path_;
    AVFormatContext* format_ = nullptr;
    int video_ = -1;
    CodecPtr decoder_;
    std::vector<int> copied_;
    int rotation_ = 0;
    PacketPtr packet_;
    FramePtr frame_;
    ScalePtr scale_;
    int scaleFormat_ = -1;
    cv::Mat buffer_;  // what the conversion writes into, reused from frame to frame
    bool draining_ = false;
    bool done_ = false;
    int64_t framesRead_ = 0;
};

}  // namespace exporter
