#pragma once

#include "Media.h"

#include <map>
#include <string>
#include <vector>

namespace exporter {

// The tracks a copy keeps beside the video: sound unless told not to; subtitles only when told to.
struct TracksKept {
    bool sound = true;
    bool subtitles = false;
};

// Reads a video file: its video frames decoded and turned into BGR pictures exactly as OpenCV's
// FFmpeg capture (which the viewer plays through) gives them, and the packets of its sound and
// subtitle streams untouched.
class VideoReader {
public:
    // What can be told of `path` before opening it: there, a file (not a folder, a pipe or a
    // device, which could block for good), readable. Throws ExportError (NotAVideoError).
    static void CheckInput(const std::string& path);

    // Throws ExportError when the file cannot be read as a video.
    explicit VideoReader(const std::string& path, TracksKept tracks = {});
    ~VideoReader();
    VideoReader(const VideoReader&) = delete;
    VideoReader& operator=(const VideoReader&) = delete;

    // The next item in file order; false at the end, or where the file can no longer be read (see
    // Damage).
    bool Next(Item& item);
    // After the last item: why the file is not whole, empty when it is. The same rule for every
    // container: a frame that could not be decoded, a read that failed, or a video that stops
    // short of the end its file states.
    // `unwritable`: packets of sound or subtitles that turned out too broken to be written.
    std::string Damage(int64_t unwritable = 0) const;

    AVFormatContext* Format() const { return format_; }
    AVStream* Video() const { return format_->streams[video_]; }
    const AVCodecContext& Decoder() const { return *decoder_; }
    // Streams copied into the export: sound, and subtitles when kept.
    const std::vector<int>& CopiedStreams() const { return copied_; }
    // Subtitle tracks left out, sound tracks left out as asked, and video streams other than the
    // main one (a second camera).
    int SubtitlesLeftOut() const { return subtitlesLeftOut_; }
    int SoundLeftOut() const { return soundLeftOut_; }
    int PicturesLeftOut() const { return picturesLeftOut_; }
    int OtherVideosLeftOut() const { return otherVideos_; }
    // Turn, clockwise, that makes a frame upright, as OpenCV applies it: 0, 90, 180 or 270.
    int Rotation() const { return rotation_; }
    // Frames per second, on average; 0 when the file does not say.
    double FrameRate() const;
    // How many frames the file says it holds; 0 when it does not say.
    int64_t DeclaredFrames() const;
    // An estimate for progress when the file does not say; 0 when unknown.
    int64_t ExpectedFrames() const;
    int64_t FramesRead() const { return framesRead_; }
    // Whether the file's video is on a grid of frames, one each frame's time, from which it leaves
    // out the frames that repeat the one before: AVI stores them as empty chunks, Theora drops
    // them. A gap between two pictures there is the first picture shown on.
    bool DropsRepeats() const;
    // After the last item: until when (in the video stream's time base) the last picture is
    // shown, which may be past its own frame where the file drops the frames at its end that
    // repeat it; AV_NOPTS_VALUE when no frame had a time.
    int64_t HeldUntil() const;

private:
    // The steps of opening: the file (this local file only, its kind among the video containers);
    // the streams to copy (the main camera, sound, subtitles where asked); its video's decoder.
    void Open(const std::string& path);
    void ChooseStreams(TracksKept tracks);
    void OpenDecoder();
    bool EndsBeforeItsEnd() const;
    // The steps of Next: how far the file has been read; a video packet to the decoder; a packet
    // of a stream copied as it is handed on, unless its times are damaged.
    void NoteReach(const AVPacket& packet);
    void SendVideo();
    bool TakeCopied(Item& item);
    bool Decoded(Item& item);
    void CountSkipped(const AVPacket& packet);
    // Whether the video's coding puts exactly one whole picture in each packet (Motion JPEG, FFV1).
    bool OnePicturePackets() const;

    std::string path_;
    AVFormatContext* format_ = nullptr;
    // Closes the file however the reader ends, a constructor that throws half way included.
    struct Closer {
        AVFormatContext*& format;
        ~Closer();
    } closer_{format_};
    int video_ = -1;
    CodecPtr decoder_;
    std::vector<int> copied_;
    int subtitlesLeftOut_ = 0;
    int soundLeftOut_ = 0;
    int otherVideos_ = 0;
    int rotation_ = 0;
    PacketPtr packet_;
    FramePtr frame_;
    BgrPictures pictures_;
    bool draining_ = false;
    bool done_ = false;
    int64_t framesRead_ = 0;
    int64_t undecodable_ = 0;              // packets or frames the decoder could not make out
    int64_t skipped_ = 0;                  // frames the demuxer passed over (see CountSkipped)
    int64_t videoPackets_ = 0;             // video packets that hold something, sent to the decoder
    int64_t videoPacketsRead_ = 0;         // and all video packets, empty ones included
    int64_t lastVideoDts_ = AV_NOPTS_VALUE;
    int64_t badPackets_ = 0;               // copied packets whose times go back, left out
    std::map<int, int64_t> lastDts_;       // per copied stream
    std::string readError_;                // why reading stopped before the end
    std::string pagesDamage_;              // what is wrong with an Ogg file's pages
    int picturesLeftOut_ = 0;
    int64_t end_ = AV_NOPTS_VALUE;         // where the last frame read ends, in the stream's time base
    double videoPacketsEnd_ = -1;          // where the last video packet read ends (an empty one too), in seconds
    double packetsEnd_ = -1;               // where the last packet of any stream read ends, in seconds
};

}  // namespace exporter
