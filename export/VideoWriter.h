#pragma once

#include "Media.h"

#include <chrono>
#include <string>
#include <vector>

namespace exporter {

class VideoReader;

// Writes the masked copy: the frames encoded anew, every other stream's packets as they came, the
// timing, frame rate and turn of the input kept. Of the input's tags, only what a player needs (the
// language of each stream) unless all are kept: the rest (places, dates, names, devices) would tell
// who filmed what, where and when.
class VideoWriter {
public:
    // `file` is where the bytes go; `name` is the name the copy will have, whose extension
    // chooses the container. lossless: FFV1, which keeps every pixel. upright: frames come turned
    // upright, for a container that cannot carry the input's turn (see KeepsTurn). keepTags: copy
    // every tag of the input's container and streams.
    VideoWriter(const VideoReader& input, const std::string& file, const std::string& name, bool lossless,
                bool upright, bool keepTags = false);

    // Whether a copy named `name` can be stored turned as the input is, with the turn in its tags
    // (MP4 and MOV). Elsewhere a sideways input is written upright, so that it still plays upright.
    static bool KeepsTurn(const std::string& name);
    ~VideoWriter();
    VideoWriter(const VideoWriter&) = delete;
    VideoWriter& operator=(const VideoWriter&) = delete;

    // Throws ExportError when the file cannot be written.
    void Write(Item& item);
    // Writes what the encoder still holds and the container's index; the copy is then complete.
    // heldUntil: until when (in the input's video time base) the last picture is shown, as
    // VideoReader::HeldUntil tells (see HoldUntil).
    void Finish(int64_t heldUntil = AV_NOPTS_VALUE);

    int64_t FramesWritten() const { return frames_; }
    // Packets of sound or subtitles too broken to be written, left out.
    int64_t Rejected() const { return rejected_; }
    // A stream that the container cannot hold, left out, for the user to be told.
    const std::vector<std::string>& LeftOut() const { return leftOut_; }
    // With the tags kept: what of them the output's container cannot hold ("XMP", "capítulos").
    const std::vector<std::string>& TagsLeftOut() const { return tagsLeftOut_; }

private:
    // The encoder of the copy's video, chosen for its kind of file, its picture as the input's
    // (turned upright where asked), and the video's stream and frame made ready for it.
    void OpenEncoder(const VideoReader& input, bool lossless, bool upright);
    void SetPicture(AVCodecContext& e, const VideoReader& input, const AVCodec& codec, bool upright);
    // The input's streams copied as they are, those the container takes (the others named in
    // leftOut_); then the file opened and its header written with the container's options.
    void CopyStreams(const VideoReader& input, const AVOutputFormat& container);
    void WriteHeader(const VideoReader& input, const AVOutputFormat& container);
    // The input's tags as the copy's kind of file can hold them (see KeepTags): AVI's RIFF tags;
    // chapters and attached files where `held`; what cannot be held named in tagsLeftOut_.
    void KeepRiffTags();
    void KeepChapters(AVFormatContext* in, bool held);
    void KeepAttachments(AVFormatContext* in, bool held);
    void AddVideoStream(const AVStream* in, bool upright);
    void CopyTags(AVDictionary** to, const AVDictionary* from) const;
    void Drain();
    void HoldUntil(int64_t until);
    void WritePicture(const cv::Mat& picture, int64_t at);
    // Copies the input's tags, chapters and attached files as far as `container` holds them.
    void KeepTags(AVFormatContext* in, const AVOutputFormat* container);
    void Check(int result, const char* what) const;
    SwsContext* ScalerFor(cv::Size size);
    void CheckDisk();

    std::string name_;
    std::string file_;  // where the copy is written until it is complete
    std::chrono::steady_clock::time_point lastFlush_ = std::chrono::steady_clock::now();
    bool keepTags_;
    int64_t lastPacketPts_ = AV_NOPTS_VALUE;  // of the last video packet written
    std::vector<std::string> tagsLeftOut_;
    AVFormatContext* format_ = nullptr;
    // Closes the file and frees the container however the writer ends, a constructor that throws
    // half way included (a container that refuses the video's size).
    struct Closer {
        AVFormatContext*& format;
        ~Closer();
    } closer_{format_};
    CodecPtr encoder_;
    AVStream* video_ = nullptr;
    std::vector<int> streamMap_;  // input stream -> output stream, -1 when not copied
    std::vector<AVRational> inputTimeBase_;
    AVRational frameTimeBase_{1, 1};  // the input's video time base, which frames come in
    std::vector<int64_t> delay_;  // added to a copied stream's times (input time base)
    FramePtr frame_;
    PacketPtr packet_;
    ScalePtr scale_;
    cv::Size scaleFrom_;  // the size of the pictures scale_ converts
    int64_t frames_ = 0;
    int64_t rejected_ = 0;
    int64_t lastPts_ = AV_NOPTS_VALUE;
    int64_t origin_ = AV_NOPTS_VALUE;  // the first frame's time, which the encoder counts from
    bool fillsGaps_ = false;           // the input drops repeated frames from a grid (VideoReader::DropsRepeats)
    int64_t frameLength_ = 0;          // one frame's time at the input's rate (input time base), 0 when unknown
    cv::Mat lastPicture_;              // the last frame written, and its time
    int64_t lastPictureAt_ = AV_NOPTS_VALUE;
    std::vector<std::string> leftOut_;
};

}  // namespace exporter
