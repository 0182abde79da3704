#include "VideoWriter.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <set>

#include "VideoReader.h"

extern "C" {
#include <libavutil/opt.h>
#include <libavutil/pixdesc.h>
}

#include <opencv2/core.hpp>

#include <cstring>

namespace exporter {

namespace {

// Encoders in order of preference for a copy, the first that the container takes wins. H.264 for
// most: every player has it, and it is cheap beside face detection. Motion JPEG stays Motion JPEG,
// as in the AVI files the viewer's dialog lists. VP9 for WebM, which takes nothing else here. The
// containers of discs and older cameras get what they were made for: MPEG-2 video in a program
// stream (.mpg, .vob) or MXF, Theora (else VP8) in Ogg, DV in DV. A lossless copy is FFV1, but for
// pictures larger than two full-HD ones Ut Video: FFV1's encoder zeroes a buffer for the largest
// packet a picture could make, 148 bytes a pixel, and a 4K copy peaked at 2.1 GiB with it.
struct Codings {
    std::vector<const char*> encoders;
    bool madeFor = false;  // chosen for this very container: taken where FFmpeg cannot tell
    // Taken where the container holds any video by a generic tag (Matroska's "V_MS/VFW/FOURCC",
    // which FFmpeg counts as unofficial, and every player built on it reads).
    bool anyTag = false;
};
Codings Candidates(const AVOutputFormat& container, AVCodecID input, bool lossless, int64_t pixels)
{
    if (lossless && pixels > kLargeFrame)
        return {{"utvideo", "ffv1"}, false, true};
    if (lossless)
        return {{"ffv1"}};
    const std::string name = container.name;
    if (name == "mpegts")
        return {{"libx264"}, true};
    if (name == "mpeg" || name == "vob" || name == "dvd" || name == "svcd" || name == "mxf")
        return {{"mpeg2video"}, true};
    if (name == "ogg" || name == "ogv")
        return {{"libtheora", "libvpx"}, true};
    if (name == "dv")
        return {{"dvvideo"}, true};
    if (input == AV_CODEC_ID_MJPEG)
        return {{"mjpeg", "libx264", "libvpx-vp9"}};
    return {{"libx264", "mjpeg", "libvpx-vp9"}};
}

// Whether the container can hold the codec: FFmpeg knows for most containers; where it answers
// "unknown", a coding chosen for the container, or the container's own default, is taken.
bool Holds(const AVOutputFormat& container, AVCodecID codec, const Codings& codings)
{
    const int answer =
        avformat_query_codec(&container, codec, codings.anyTag ? FF_COMPLIANCE_UNOFFICIAL : FF_COMPLIANCE_NORMAL);
    return answer == 1 || (answer < 0 && (codings.madeFor || codec == container.video_codec));
}

// Whether the container takes a copied stream of `stream` as it is, beside the copy's `video`
// (coded in `videoTime`). FFmpeg's table answers for most containers, but not for all that a
// stream's own parameters can fail (MXF takes PCM at 48 kHz only), and those without one (Ogg,
// MPEG programs) answer "unknown": so the container itself is asked too, its header written to
// memory with the video and that stream. A refusal counts only where the video alone is taken:
// else the probe tells nothing of the stream, which is kept (and a real failure said as such).
bool TakesAsItIs(const AVOutputFormat& container, const AVCodecParameters& video, AVRational videoTime,
                 const AVCodecParameters& stream)
{
    if (avformat_query_codec(&container, stream.codec_id, FF_COMPLIANCE_NORMAL) == 0)
        return false;
    // A transport stream takes any stream, but a sound it has no type for goes in as private data,
    // which no player plays: only these are sound there.
    if (std::strcmp(container.name, "mpegts") == 0 && stream.codec_type == AVMEDIA_TYPE_AUDIO) {
        static const AVCodecID kSound[] = {AV_CODEC_ID_MP2, AV_CODEC_ID_MP3, AV_CODEC_ID_AAC, AV_CODEC_ID_AAC_LATM,
                                           AV_CODEC_ID_AC3, AV_CODEC_ID_EAC3, AV_CODEC_ID_DTS, AV_CODEC_ID_TRUEHD,
                                           AV_CODEC_ID_OPUS, AV_CODEC_ID_S302M};
        if (std::find(std::begin(kSound), std::end(kSound), stream.codec_id) == std::end(kSound))
            return false;
    }
    const auto headerTakes = [&](const AVCodecParameters* with) {
        AVFormatContext* probe = nullptr;
        if (avformat_alloc_output_context2(&probe, &container, nullptr, nullptr) < 0 || !probe)
            return false;
        bool takes = false;
        AVStream* picture = avformat_new_stream(probe, nullptr);
        AVStream* other = with ? avformat_new_stream(probe, nullptr) : nullptr;
        if (picture && avcodec_parameters_copy(picture->codecpar, &video) >= 0 && (!with || other) &&
            (!with || avcodec_parameters_copy(other->codecpar, with) >= 0) && avio_open_dyn_buf(&probe->pb) >= 0) {
            picture->time_base = videoTime;
            if (other) {
                other->codecpar->codec_tag = 0;
                other->time_base = {1, 90000};
            }
            takes = avformat_write_header(probe, nullptr) >= 0;
            uint8_t* written = nullptr;
            avio_close_dyn_buf(probe->pb, &written);
            av_free(written);
            probe->pb = nullptr;
        }
        avformat_free_context(probe);
        return takes;
    };
    return headerTakes(&stream) || !headerTakes(nullptr);
}

// Encoders that count time in frames, not in the file's own time base.
bool CountsFrames(const char* encoder)
{
    return std::strcmp(encoder, "libtheora") == 0 || std::strcmp(encoder, "mpeg2video") == 0 ||
           std::strcmp(encoder, "dvvideo") == 0;
}

// The input's own pixel format where the encoder takes it (so that colour detail is kept as it
// was), else the nearest the encoder has.
AVPixelFormat PixelFormatFor(const AVCodec& codec, AVPixelFormat input)
{
    if (std::strcmp(codec.name, "ffv1") == 0)
        return AV_PIX_FMT_BGR0;  // BGR as the frames are, bit for bit
    if (std::strcmp(codec.name, "utvideo") == 0)
        return AV_PIX_FMT_GBRP;
    if (!codec.pix_fmts)
        return input;
    const AVPixFmtDescriptor* descriptor = av_pix_fmt_desc_get(input);
    // Frames are 8 bits a channel by now; more would only cost time.
    const bool eightBit = descriptor && descriptor->comp[0].depth == 8;
    for (const AVPixelFormat* f = codec.pix_fmts; *f != AV_PIX_FMT_NONE; ++f) {
        if (*f == input && eightBit)
            return input;
    }
    const AVPixelFormat preferred = std::strcmp(codec.name, "mjpeg") == 0 ? AV_PIX_FMT_YUVJ420P : AV_PIX_FMT_YUV420P;
    for (const AVPixelFormat* f = codec.pix_fmts; *f != AV_PIX_FMT_NONE; ++f) {
        if (*f == preferred)
            return preferred;
    }
    return codec.pix_fmts[0];
}

// Whether a tag's name has a dot: a QuickTime key ("com.apple.quicktime.make").
bool HasDottedKey(const AVDictionary* tags)
{
    const AVDictionaryEntry* tag = nullptr;
    while ((tag = av_dict_get(tags, "", tag, AV_DICT_IGNORE_SUFFIX))) {
        if (std::strchr(tag->key, '.'))
            return true;
    }
    return false;
}

// What each encoder is asked for: the picture as the input's outside the bars, at a pace beside
// detection, within the memory a copy has; `container`: the name of the copy's kind of file.
AVDictionary* EncoderOptions(AVCodecContext& e, const AVCodec& codec, const char* container)
{
    AVDictionary* options = nullptr;
    const std::string name = codec.name;
    if (name == "libx264") {
        // Visually the same as the input outside the bars, fast beside detection.
        av_dict_set(&options, "preset", "veryfast", 0);
        av_dict_set(&options, "crf", "18", 0);
        std::string params;
        // Above full HD, x264's own frames in flight (one per thread, ten to look ahead, and those
        // it reorders) come to most of a gigabyte at 4K: one thread, no look-ahead, no reordering.
        // That costs some file size, not picture (the quality is set, not the rate), and no pace:
        // detection, far slower at that size, keeps both cores busy whoever codes.
        if (int64_t(e.width) * e.height > kLargeFrame)
            params += std::string(params.empty() ? "" : ":") + "threads=1:rc-lookahead=0:mbtree=0:bframes=0";
        if (!params.empty())
            av_dict_set(&options, "x264-params", params.c_str(), 0);
        // AVI stores no presentation times to reorder by; FLV and ASF would shift every stream to
        // keep the reordered frames' decoding times from going below zero.
        for (const char* plain : {"avi", "flv", "asf"}) {
            if (std::strcmp(container, plain) == 0)
                e.max_b_frames = 0;
        }
    } else if (name == "mjpeg") {
        e.flags |= AV_CODEC_FLAG_QSCALE;
        e.global_quality = FF_QP2LAMBDA * 2;
    } else if (name == "libvpx-vp9") {
        av_dict_set(&options, "deadline", "realtime", 0);
        av_dict_set(&options, "cpu-used", "8", 0);
        av_dict_set(&options, "row-mt", "1", 0);
        av_dict_set(&options, "crf", "20", 0);
        e.bit_rate = 0;
    } else if (name == "ffv1") {
        // Level 3 (each slice checked by its own CRC) cuts the picture into two slices across at
        // least, which a picture one pixel wide and more high cannot have: level 1, unsliced.
        av_dict_set(&options, "level", e.width == 1 && e.height > 1 ? "1" : "3", 0);
    }
    return options;
}

}  // namespace

bool VideoWriter::KeepsTurn(const std::string& name)
{
    const AVOutputFormat* container = av_guess_format(nullptr, name.c_str(), nullptr);
    return container && (std::strstr(container->name, "mp4") || std::strstr(container->name, "mov"));
}

void VideoWriter::CopyTags(AVDictionary** to, const AVDictionary* from) const
{
    if (keepTags_) {
        av_dict_copy(to, from, 0);
        return;
    }
    // Which language a sound or subtitle track speaks is what a player needs to offer it; it names
    // no one.
    if (const AVDictionaryEntry* language = av_dict_get(from, "language", nullptr, 0))
        av_dict_set(to, "language", language->value, 0);
}

void VideoWriter::KeepTags(AVFormatContext* in, const AVOutputFormat* container)
{
    av_dict_copy(&format_->metadata, in->metadata, 0);
    const std::string kind = container->name;
    const bool matroska = kind == "matroska", mp4 = kind.find("mp4") != std::string::npos || kind.find("mov") != std::string::npos;
    // FFmpeg reads an MP4's XMP packet but writes none: the copy cannot hold it.
    if (av_dict_get(format_->metadata, "xmp", nullptr, 0)) {
        av_dict_set(&format_->metadata, "xmp", nullptr, 0);
        tagsLeftOut_.push_back("XMP");
    }
    if (kind == "avi")
        KeepRiffTags();
    KeepChapters(in, matroska || kind == "webm" || mp4);
    KeepAttachments(in, matroska);
}

void VideoWriter::KeepRiffTags()
{
    // The AVI reader names the product tag (IPRD) and the subject (ISBJ) by names its writer does
    // not take back: give them their RIFF names.
    for (const auto& [read, riff] : {std::pair{"product", "IPRD"}, std::pair{"subject", "ISBJ"}}) {
        if (const AVDictionaryEntry* tag = av_dict_get(format_->metadata, read, nullptr, 0)) {
            av_dict_set(&format_->metadata, riff, tag->value, 0);
            av_dict_set(&format_->metadata, read, nullptr, 0);
        }
    }
    // AVI holds only RIFF's INFO tags (by their four letters, or the names FFmpeg gives the
    // common ones): every other tag (a place, a device, a date of recording) is named as left out.
    static const std::set<std::string> kRiff = {
        "IARL", "IART", "IAS1", "IAS2", "IAS3", "IAS4", "IAS5", "IAS6", "IAS7", "IAS8", "IAS9", "IBSU",
        "ICMS", "ICMT", "ICOP", "ICRD", "ICRP", "IDIM", "IDPI", "IENG", "IGNR", "IKEY", "ILGT", "ILNG",
        "IMED", "INAM", "IPLT", "IPRD", "IPRT", "ITRK", "ISBJ", "ISFT", "ISHP", "ISMP", "ISRC", "ISRF",
        "ITCH", "artist", "comment", "copyright", "date", "genre", "language", "title", "album", "track",
        "encoder", "timecode", "encoded_by"};
    // An MP4's brands say what the file is, not who or where: nothing to name.
    static const std::set<std::string> kTechnical = {"major_brand", "minor_version", "compatible_brands"};
    std::vector<std::string> dropped;
    const AVDictionaryEntry* tag = nullptr;
    while ((tag = av_dict_get(format_->metadata, "", tag, AV_DICT_IGNORE_SUFFIX))) {
        std::string lower = tag->key;
        std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
        if (!kRiff.count(tag->key) && !kRiff.count(lower) && !kTechnical.count(lower))
            dropped.push_back(tag->key);
    }
    for (const std::string& key : dropped) {
        av_dict_set(&format_->metadata, key.c_str(), nullptr, 0);
        tagsLeftOut_.push_back("la etiqueta " + key);
    }
}

void VideoWriter::KeepChapters(AVFormatContext* in, bool held)
{
    // Chapters (their names can say where and who): Matroska, MP4 and MOV hold them.
    if (in->nb_chapters > 0) {
        if (held) {
            format_->chapters = static_cast<AVChapter**>(av_calloc(in->nb_chapters, sizeof(AVChapter*)));
            if (!format_->chapters)
                throw std::bad_alloc();
            for (unsigned i = 0; i < in->nb_chapters; ++i) {
                const AVChapter* from = in->chapters[i];
                auto* to = static_cast<AVChapter*>(av_mallocz(sizeof(AVChapter)));
                if (!to)
                    throw std::bad_alloc();
                format_->chapters[format_->nb_chapters++] = to;
                to->id = from->id;
                to->time_base = from->time_base;
                to->start = from->start;
                to->end = from->end;
                av_dict_copy(&to->metadata, from->metadata, 0);
            }
        } else {
            tagsLeftOut_.push_back(std::to_string(in->nb_chapters) + (in->nb_chapters == 1 ? " capítulo" : " capítulos"));
        }
    }
}

void VideoWriter::KeepAttachments(AVFormatContext* in, bool held)
{
    // Attached files (fonts, notes, pictures): Matroska holds them.
    int attachments = 0;
    for (unsigned i = 0; i < in->nb_streams; ++i) {
        const AVStream* from = in->streams[i];
        if (from->codecpar->codec_type != AVMEDIA_TYPE_ATTACHMENT)
            continue;
        if (!held) {
            ++attachments;
            continue;
        }
        AVStream* to = avformat_new_stream(format_, nullptr);
        if (!to || avcodec_parameters_copy(to->codecpar, from->codecpar) < 0)
            throw std::bad_alloc();
        av_dict_copy(&to->metadata, from->metadata, 0);
    }
    if (attachments > 0)
        tagsLeftOut_.push_back(std::to_string(attachments) + (attachments == 1 ? " archivo adjunto" : " archivos adjuntos"));
}

VideoWriter::VideoWriter(const VideoReader& input, const std::string& file, const std::string& name, bool lossless,
                         bool upright, bool keepTags)
    : name_(name), file_(file), keepTags_(keepTags), frame_(NewFrame()), packet_(NewPacket())
{
    const AVOutputFormat* container = av_guess_format(nullptr, name.c_str(), nullptr);
    if (!container)
        throw ExportError("no se reconoce el tipo de vídeo por su extensión", name);
    if (avformat_alloc_output_context2(&format_, container, nullptr, nullptr) < 0 || !format_)
        throw std::bad_alloc();

    OpenEncoder(input, lossless, upright);
    fillsGaps_ = input.DropsRepeats();

    CopyStreams(input, *container);
    if (keepTags_)
        KeepTags(input.Format(), container);
    WriteHeader(input, *container);
}

void VideoWriter::CopyStreams(const VideoReader& input, const AVOutputFormat& container)
{
    AVFormatContext* in = input.Format();
    streamMap_.assign(in->nb_streams, -1);
    delay_.assign(in->nb_streams, 0);
    for (unsigned i = 0; i < in->nb_streams; ++i)
        inputTimeBase_.push_back(in->streams[i]->time_base);
    streamMap_[input.Video()->index] = video_->index;
    for (const int index : input.CopiedStreams()) {
        const AVStream* from = in->streams[index];
        if (!TakesAsItIs(container, *video_->codecpar, encoder_->time_base, *from->codecpar)) {
            leftOut_.push_back(std::string(from->codecpar->codec_type == AVMEDIA_TYPE_AUDIO ? "sonido" : "subtítulos") +
                               " " + avcodec_get_name(from->codecpar->codec_id));
            continue;
        }
        AVStream* to = avformat_new_stream(format_, nullptr);
        if (!to || avcodec_parameters_copy(to->codecpar, from->codecpar) < 0)
            throw std::bad_alloc();
        to->codecpar->codec_tag = 0;  // the container's own tag for the codec
        to->time_base = from->time_base;
        to->disposition = from->disposition;
        CopyTags(&to->metadata, from->metadata);
        streamMap_[index] = to->index;
    }
}

void VideoWriter::WriteHeader(const VideoReader& input, const AVOutputFormat& container)
{
    // "file:" so that the name is only ever a file's; the MP4 muxer opens it again by this name.
    format_->url = av_strdup(("file:" + file_).c_str());
    if (!format_->url)
        throw std::bad_alloc();
    Check(avio_open(&format_->pb, format_->url, AVIO_FLAG_WRITE), "no se puede escribir");
    AVDictionary* options = nullptr;
    // MP4 and MOV with their index at the front: a copy to share plays while it downloads.
    if (std::strstr(container.name, "mp4") || std::strstr(container.name, "mov")) {
        // Keys of a QuickTime "Keys" list (a phone's com.apple.quicktime.location.ISO6709, make,
        // model...) fit only in a list of their own; the plain tags would lose them.
        const bool keys = keepTags_ && HasDottedKey(format_->metadata);
        av_dict_set(&options, "movflags", keys ? "+faststart+use_metadata_tags" : "+faststart", 0);
    }
    if (std::strcmp(container.name, "matroska") == 0 || std::strcmp(container.name, "webm") == 0) {
        // Matroska reads a stream with a codec delay (Opus: the first samples only prime the
        // decoder) as starting that much before zero, but FFmpeg's muxer does not write the delay
        // back: it would shift every stream by it instead, the video too. So such a stream's
        // packets go out with the delay added back, and nothing is shifted.
        format_->avoid_negative_ts = AVFMT_AVOID_NEG_TS_DISABLED;
        for (const int index : input.CopiedStreams()) {
            const AVStream* from = input.Format()->streams[index];
            if (streamMap_[index] >= 0 && from->start_time != AV_NOPTS_VALUE && from->start_time < 0)
                delay_[index] = -from->start_time;
        }
    }
    const int header = avformat_write_header(format_, &options);
    av_dict_free(&options);
    Check(header, "no se puede escribir");
}

void VideoWriter::OpenEncoder(const VideoReader& input, bool lossless, bool upright)
{
    const AVStream* in = input.Video();
    const AVCodec* codec = nullptr;
    const Codings codings = Candidates(*format_->oformat, in->codecpar->codec_id, lossless,
                                       int64_t(in->codecpar->width) * in->codecpar->height);
    for (const char* candidate : codings.encoders) {
        const AVCodec* c = avcodec_find_encoder_by_name(candidate);
        if (c && Holds(*format_->oformat, c->id, codings)) {
            codec = c;
            break;
        }
    }
    if (!codec && lossless)
        throw ExportError("este tipo de vídeo no admite la copia sin pérdida (use .mkv o .avi)", name_);
    if (!codec)
        throw ExportError("este tipo de archivo no admite ningún vídeo que se pueda escribir", name_, Remedy::AnotherKindOfFile);

    encoder_.reset(avcodec_alloc_context3(codec));
    if (!encoder_)
        throw std::bad_alloc();
    AVCodecContext& e = *encoder_;
    SetPicture(e, input, *codec, upright);
    AVDictionary* options = EncoderOptions(e, *codec, format_->oformat->name);
    const int opened = avcodec_open2(&e, codec, &options);
    av_dict_free(&options);
    // The codings made for one container (DV's, MPEG-2's) take only the sizes and rates it allows.
    if (opened < 0 && codings.madeFor) {
        throw ExportError("este tipo de archivo no admite vídeo de este tamaño o esta velocidad", name_,
                          Remedy::AnotherKindOfFile);
    }
    Check(opened, "no se puede preparar el codificador de vídeo");
    AddVideoStream(in, upright);
    frame_->format = e.pix_fmt;
    frame_->width = e.width;
    frame_->height = e.height;
    frame_->color_range = e.color_range;
    frame_->colorspace = e.colorspace;
    frame_->color_primaries = e.color_primaries;
    frame_->color_trc = e.color_trc;
    Check(av_frame_get_buffer(frame_.get(), 0), "sin memoria");
    ScalerFor({e.width, e.height});
}

void VideoWriter::SetPicture(AVCodecContext& e, const VideoReader& input, const AVCodec& codec, bool upright)
{
    const AVStream* in = input.Video();
    const AVCodecContext& decoder = input.Decoder();
    const bool sideways = upright && input.Rotation() % 180 != 0;
    e.width = sideways ? decoder.height : decoder.width;
    e.height = sideways ? decoder.width : decoder.height;
    const AVRational aspect = in->codecpar->sample_aspect_ratio;
    e.sample_aspect_ratio = sideways && aspect.num > 0 ? av_inv_q(aspect) : aspect;
    e.pix_fmt = PixelFormatFor(codec, decoder.pix_fmt);
    // H.264 codes half-size colour in whole pairs of pixels, and crops only whole pairs away: a
    // picture of an odd width or height (an FFV1 or Motion JPEG file's 641x481) is coded with
    // full-size colour, so that the copy keeps its size.
    const AVPixFmtDescriptor* layout = av_pix_fmt_desc_get(e.pix_fmt);
    if (std::strcmp(codec.name, "libx264") == 0 && layout &&
        ((layout->log2_chroma_w > 0 && e.width % 2) || (layout->log2_chroma_h > 0 && e.height % 2)))
        e.pix_fmt = AV_PIX_FMT_YUV444P;
    e.framerate = in->avg_frame_rate.num > 0 ? in->avg_frame_rate : in->r_frame_rate;
    // Each frame keeps its time, in the file's own time base, except for encoders that count in
    // frames: those get one frame a tick.
    e.time_base = CountsFrames(codec.name) && e.framerate.num > 0 ? av_inv_q(e.framerate) : in->time_base;
    frameTimeBase_ = in->time_base;
    if (e.framerate.num > 0 && e.framerate.den > 0)
        frameLength_ = av_rescale_q(1, av_inv_q(e.framerate), in->time_base);
    // The colours the input declares, so that players show the copy as they show the input. An RGB
    // input coded as YUV is tagged with the matrix it was coded with.
    e.color_primaries = decoder.color_primaries;
    e.color_trc = decoder.color_trc;
    e.colorspace = decoder.colorspace;
    const AVPixFmtDescriptor* written = av_pix_fmt_desc_get(e.pix_fmt);
    if (written && !(written->flags & AV_PIX_FMT_FLAG_RGB) && e.colorspace == AVCOL_SPC_RGB)
        e.colorspace = e.height >= 720 ? AVCOL_SPC_BT709 : AVCOL_SPC_SMPTE170M;
    e.color_range = std::strcmp(codec.name, "mjpeg") == 0 ? AVCOL_RANGE_JPEG : decoder.color_range;
    e.thread_count = 0;
    // Above full HD, threads that share each picture: an encoder's frame threads each hold
    // pictures of their own (Motion JPEG's fifteen took 750 MB at 4K).
    if (int64_t(e.width) * e.height > kLargeFrame)
        e.thread_type = FF_THREAD_SLICE;
    if (format_->oformat->flags & AVFMT_GLOBALHEADER)
        e.flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
}

void VideoWriter::AddVideoStream(const AVStream* in, bool upright)
{
    const AVCodecContext& e = *encoder_;
    video_ = avformat_new_stream(format_, nullptr);
    if (!video_ || avcodec_parameters_from_context(video_->codecpar, &e) < 0)
        throw std::bad_alloc();
    video_->time_base = e.time_base;
    video_->avg_frame_rate = in->avg_frame_rate;
    video_->r_frame_rate = in->r_frame_rate;
    video_->sample_aspect_ratio = e.sample_aspect_ratio;
    video_->disposition = in->disposition;
    CopyTags(&video_->metadata, in->metadata);
    av_dict_set(&video_->metadata, "encoder", nullptr, 0);  // the input's, no longer true
    // The turn stays as it was: the copy is stored as the input is and plays upright the same way.
    size_t size = 0;
    const uint8_t* matrix = upright ? nullptr : av_stream_get_side_data(in, AV_PKT_DATA_DISPLAYMATRIX, &size);
    if (matrix) {
        uint8_t* copy = av_stream_new_side_data(video_, AV_PKT_DATA_DISPLAYMATRIX, size);
        if (!copy)
            throw std::bad_alloc();
        std::memcpy(copy, matrix, size);
    }
}

SwsContext* VideoWriter::ScalerFor(cv::Size size)
{
    // A picture of another size than the first (clips of two sizes joined as they were) is scaled
    // to the copy's size, as ffmpeg itself does, and never read as if it had the first one's.
    if (scale_ && size == scaleFrom_)
        return scale_.get();
    const AVCodecContext& e = *encoder_;
    scale_.reset(sws_getContext(size.width, size.height, AV_PIX_FMT_BGR24, e.width, e.height, e.pix_fmt, SWS_BICUBIC,
                                nullptr, nullptr, nullptr));
    scaleFrom_ = size;
    if (!scale_)
        throw ExportError("no se puede preparar el codificador de vídeo", name_);
    if (e.pix_fmt != AV_PIX_FMT_BGR0) {
        // The inverse of the conversion the frames were read with.
        const int* coefficients =
            sws_getCoefficients(e.colorspace == AVCOL_SPC_UNSPECIFIED ? SWS_CS_DEFAULT : e.colorspace);
        sws_setColorspaceDetails(scale_.get(), coefficients, 1, coefficients, e.color_range == AVCOL_RANGE_JPEG,
                                 0, 1 << 16, 1 << 16);
    }
    return scale_.get();
}

VideoWriter::~VideoWriter() = default;

VideoWriter::Closer::~Closer()
{
    if (format) {
        avio_closep(&format->pb);
        avformat_free_context(format);
    }
}

void VideoWriter::Check(int result, const char* what) const
{
    if (result < 0)
        throw ExportError(std::string(what) + " (" + AvErrorText(result) + ")", name_);
}

void VideoWriter::Write(Item& item)
{
    if (!item.IsFrame()) {
        AVPacket* p = item.packet.get();
        const int to = streamMap_[p->stream_index];
        if (to < 0)
            return;
        if (const int64_t delay = delay_[p->stream_index]) {
            if (p->pts != AV_NOPTS_VALUE)
                p->pts += delay;
            if (p->dts != AV_NOPTS_VALUE)
                p->dts += delay;
        }
        av_packet_rescale_ts(p, inputTimeBase_[p->stream_index], format_->streams[to]->time_base);
        p->stream_index = to;
        p->pos = -1;
        // A packet too broken for the container (a damaged file's) is left out and counted; the
        // copy's other packets are not at risk.
        const int written = av_interleaved_write_frame(format_, p);
        if (written == AVERROR(EINVAL) || written == AVERROR_INVALIDDATA) {
            ++rejected_;
            return;
        }
        Check(written, "no se puede escribir");
        CheckDisk();
        return;
    }

    HoldUntil(item.pts);
    WritePicture(item.image, item.pts);
}

void VideoWriter::HoldUntil(int64_t until)
{
    // The slots of a frame grid (see VideoReader::DropsRepeats) up to `until` that no picture came
    // for: each a frame that repeats the one before, there again, so that the copy is shown for the
    // same time as the original whatever its container makes of a gap.
    if (!fillsGaps_ || until == AV_NOPTS_VALUE || lastPictureAt_ == AV_NOPTS_VALUE || frameLength_ <= 0)
        return;
    const cv::Mat held = lastPicture_;
    for (int64_t at = lastPictureAt_ + frameLength_; at + frameLength_ / 2 < until; at += frameLength_)
        WritePicture(held, at);
}

void VideoWriter::WritePicture(const cv::Mat& picture, int64_t at)
{
    Check(av_frame_make_writable(frame_.get()), "sin memoria");
    const uint8_t* const planes[4] = {picture.data, nullptr, nullptr, nullptr};
    const int strides[4] = {static_cast<int>(picture.step), 0, 0, 0};
    sws_scale(ScalerFor(picture.size()), planes, strides, 0, picture.rows, frame_->data, frame_->linesize);
    // Each frame keeps its time; one without, or out of order, follows the one before.
    // Counted from the first frame, so that an encoder that counts in frames keeps the grid the
    // frames are on (a program stream's start half a frame in, say); the first frame's time goes
    // back on every packet.
    if (origin_ == AV_NOPTS_VALUE)
        origin_ = at == AV_NOPTS_VALUE ? 0 : at;
    int64_t pts = at == AV_NOPTS_VALUE ? at : av_rescale_q(at - origin_, frameTimeBase_, encoder_->time_base);
    if (pts == AV_NOPTS_VALUE || (lastPts_ != AV_NOPTS_VALUE && pts <= lastPts_))
        pts = lastPts_ == AV_NOPTS_VALUE ? 0 : lastPts_ + 1;
    lastPts_ = pts;
    frame_->pts = pts;
    Check(avcodec_send_frame(encoder_.get(), frame_.get()), "no se puede codificar");
    ++frames_;
    lastPicture_ = picture;
    lastPictureAt_ = at;
    Drain();
}

void VideoWriter::Drain()
{
    for (;;) {
        const int received = avcodec_receive_packet(encoder_.get(), packet_.get());
        if (received == AVERROR(EAGAIN) || received == AVERROR_EOF)
            return;
        Check(received, "no se puede codificar");
        av_packet_rescale_ts(packet_.get(), encoder_->time_base, video_->time_base);
        const int64_t origin = av_rescale_q(origin_, frameTimeBase_, video_->time_base);
        if (packet_->pts != AV_NOPTS_VALUE)
            packet_->pts += origin;
        if (packet_->dts != AV_NOPTS_VALUE)
            packet_->dts += origin;
        packet_->stream_index = video_->index;
        // A packet whose encoder gives it no length (x264's last, at times) is a frame long: MP4
        // takes the length of its last sample from its packet, and would end the copy a frame
        // early.
        if (packet_->duration <= 0 && frameLength_ > 0)
            packet_->duration = av_rescale_q(frameLength_, frameTimeBase_, video_->time_base);
        // Ogg's Theora counts time in frames: a picture that lasts several frames (a still
        // scene, which the camera's encoder wrote once) lasts only one unless the frames after it
        // are there as empty packets, as that encoder wrote them.
        if (encoder_->codec_id == AV_CODEC_ID_THEORA && packet_->pts != AV_NOPTS_VALUE) {
            const int64_t step = std::max<int64_t>(1, av_rescale_q(1, encoder_->time_base, video_->time_base));
            for (int64_t at = lastPacketPts_ == AV_NOPTS_VALUE ? packet_->pts : lastPacketPts_ + step; at < packet_->pts;
                 at += step) {
                PacketPtr empty = NewPacket();
                empty->pts = empty->dts = at;
                empty->duration = step;
                empty->stream_index = video_->index;
                Check(av_interleaved_write_frame(format_, empty.get()), "no se puede escribir");
            }
            lastPacketPts_ = packet_->pts;
        }
        Check(av_interleaved_write_frame(format_, packet_.get()), "no se puede escribir");
        CheckDisk();
    }
}

void VideoWriter::CheckDisk()
{
    // The muxer's writes go through a buffer whose failures (a full disk, a folder removed) show
    // only here, not in what writing a packet returns: seen at the first, the copy stops there
    // rather than code the whole video for nothing.
    if (format_->pb && format_->pb->error < 0)
        Check(format_->pb->error, "no se puede escribir");
    // Every two seconds, what is buffered goes to the disk, so that a disk that fills shows within
    // seconds and not at the next buffer's worth; and the file must still be where it is written: a
    // folder removed under a copy leaves it writable but with nowhere to be saved.
    const auto now = std::chrono::steady_clock::now();
    if (now - lastFlush_ < std::chrono::seconds(2))
        return;
    lastFlush_ = now;
    if (format_->pb) {
        avio_flush(format_->pb);
        if (format_->pb->error < 0)
            Check(format_->pb->error, "no se puede escribir");
    }
    struct stat written {};
    if (stat(file_.c_str(), &written) != 0)
        throw ExportError("su carpeta ya no está (" + SystemErrorText(errno) + ")", name_);
}

void VideoWriter::Finish(int64_t heldUntil)
{
    HoldUntil(heldUntil);
    Check(avcodec_send_frame(encoder_.get(), nullptr), "no se puede codificar");
    Drain();
    Check(av_write_trailer(format_), "no se puede escribir");
    Check(avio_closep(&format_->pb), "no se puede escribir");
}

}  // namespace exporter
