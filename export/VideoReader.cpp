#include "VideoReader.h"

#include "OggPages.h"

#include <unistd.h>

#include <algorithm>

extern "C" {
#include <libavutil/display.h>
#include <libavutil/imgutils.h>
}

#include <opencv2/core.hpp>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <system_error>

namespace exporter {

namespace {

// Containers of video, by their demuxers' names. Anything else (a still picture, an image
// sequence, a playlist that would open other files or addresses) is not a video to export.
constexpr const char* kVideoContainers =
    "avi,mov,mp4,m4a,3gp,3g2,mj2,matroska,webm,mpegts,mpeg,flv,ogg,asf,nut,mxf,dv";

[[noreturn]] void NotAVideo()
{
    throw NotAVideoError("no se puede leer como vídeo");
}

}  // namespace

void VideoReader::CheckInput(const std::string& path)
{
    std::error_code error;
    if (!std::filesystem::exists(path, error))
        throw ExportError("no existe");
    // Only a file: a device or a pipe could block for good.
    if (std::filesystem::is_directory(path, error))
        throw NotAVideoError("es una carpeta, no un vídeo");
    if (!std::filesystem::is_regular_file(path, error))
        throw NotAVideoError("no es un archivo");
    // A file the user may not read is no broken video: say so.
    if (access(path.c_str(), R_OK) != 0)
        throw ExportError("no se puede leer (" + SystemErrorText(errno) + ")");
}

VideoReader::VideoReader(const std::string& path, TracksKept tracks)
    : path_(path), packet_(NewPacket()), frame_(NewFrame())
{
    CheckInput(path);
    Open(path);
    ChooseStreams(tracks);
    OpenDecoder();
    // The display matrix tells the turn counter-clockwise; players (and the viewer) turn the frame
    // back by as much, clockwise.
    if (const uint8_t* matrix = av_stream_get_side_data(Video(), AV_PKT_DATA_DISPLAYMATRIX, nullptr)) {
        int degrees = -cvRound(av_display_rotation_get(reinterpret_cast<const int32_t*>(matrix)));
        degrees = ((degrees % 360) + 360) % 360;
        rotation_ = (degrees % 90 == 0) ? degrees : 0;
    }
}

void VideoReader::Open(const std::string& path)
{
    format_ = avformat_alloc_context();
    if (!format_)
        throw std::bad_alloc();
    format_->format_whitelist = av_strdup(kVideoContainers);
    AVDictionary* options = nullptr;
    // Nothing but this one local file is opened, whatever the file says.
    av_dict_set(&options, "protocol_whitelist", "file", 0);
    // An MP4's XMP packet among the tags, so that a copy that keeps the tags can say it cannot.
    av_dict_set(&options, "export_xmp", "1", 0);
    // "file:" so that FFmpeg reads the name as a file name, never as another protocol's address.
    const int opened = avformat_open_input(&format_, ("file:" + path).c_str(), nullptr, &options);
    av_dict_free(&options);
    if (opened < 0)  // the context is freed by the failed open
        NotAVideo();
    // Ogg's pages are checked apart (see OggDamage): from the first page, which the open has
    // just read, to the last.
    if (std::strcmp(format_->iformat->name, "ogg") == 0)
        pagesDamage_ = OggDamage(path);
    if (avformat_find_stream_info(format_, nullptr) < 0)
        NotAVideo();
}

void VideoReader::ChooseStreams(TracksKept tracks)
{
    // The main camera is the first video stream that is not a picture (cover art), as players and
    // the viewer take it, whatever a second camera's size or bit rate.
    for (unsigned i = 0; i < format_->nb_streams && video_ < 0; ++i) {
        const AVStream* stream = format_->streams[i];
        if (stream->codecpar->codec_type == AVMEDIA_TYPE_VIDEO && !(stream->disposition & AV_DISPOSITION_ATTACHED_PIC))
            video_ = static_cast<int>(i);
    }
    if (video_ < 0)
        throw NotAVideoError("no tiene imagen de vídeo");
    for (unsigned i = 0; i < format_->nb_streams; ++i) {
        const AVStream* each = format_->streams[i];
        const AVCodecParameters& stream = *each->codecpar;
        // Other video streams are left out: copied unmasked they would show the faces.
        if (stream.codec_type == AVMEDIA_TYPE_VIDEO && static_cast<int>(i) != video_ &&
            !(each->disposition & AV_DISPOSITION_ATTACHED_PIC))
            ++otherVideos_;
        // A picture attached to the file (cover art, a poster) is left out too: it may show faces.
        if (each->disposition & AV_DISPOSITION_ATTACHED_PIC)
            ++picturesLeftOut_;
        if (stream.codec_type != AVMEDIA_TYPE_AUDIO && stream.codec_type != AVMEDIA_TYPE_SUBTITLE)
            continue;
        // Subtitles may name people and places (a drone's or a dashcam's GPS positions, times and
        // serial numbers; a script's author): left out unless asked for.
        if (stream.codec_type == AVMEDIA_TYPE_SUBTITLE && !tracks.subtitles) {
            ++subtitlesLeftOut_;
            continue;
        }
        // A voice can tell who speaks as well as a face: left out when asked.
        if (stream.codec_type == AVMEDIA_TYPE_AUDIO && !tracks.sound) {
            ++soundLeftOut_;
            continue;
        }
        // A track whose coding cannot even be told (a damaged file's) cannot be copied.
        const bool known = stream.codec_id != AV_CODEC_ID_NONE &&
                           (stream.codec_type != AVMEDIA_TYPE_AUDIO ||
                            (stream.sample_rate > 0 && stream.ch_layout.nb_channels > 0));
        if (known)
            copied_.push_back(static_cast<int>(i));
        else
            ++badPackets_;
    }
}

void VideoReader::OpenDecoder()
{
    const AVCodec* codec = avcodec_find_decoder(Video()->codecpar->codec_id);
    if (!codec)
        throw ExportError("su vídeo está en un formato que no se puede descodificar");
    decoder_.reset(avcodec_alloc_context3(codec));
    if (!decoder_)
        throw std::bad_alloc();
    if (avcodec_parameters_to_context(decoder_.get(), Video()->codecpar) < 0)
        NotAVideo();
    decoder_->pkt_timebase = Video()->time_base;
    // Where every packet is one whole picture (Motion JPEG), a decoder that meets damage in it
    // still gives a picture, patched over, and says so only in its log: asked to, it gives none,
    // and the frame counts as one that could not be decoded. Other codings are left to conceal as
    // players do, and tell their damage in the frame (see Decoded).
    if (OnePicturePackets())
        decoder_->err_recognition |= AV_EF_EXPLODE;
    // As many threads as the machine has; above full HD, one: each thread of a decoder holds
    // frames of its own (hundreds of megabytes at 4K), and detection, far slower at that size,
    // sets the pace anyway.
    decoder_->thread_count = int64_t(decoder_->width) * decoder_->height > kLargeFrame ? 1 : 0;
    if (avcodec_open2(decoder_.get(), codec, nullptr) < 0)
        throw ExportError("su vídeo está en un formato que no se puede descodificar");
}

VideoReader::~VideoReader() = default;

VideoReader::Closer::~Closer()
{
    avformat_close_input(&format);
}

// Whether the file ends before where it says its video ends.
bool VideoReader::EndsBeforeItsEnd() const
{
    // A transport stream is a run of fixed-size packets and states no end of its own: one whose
    // last packet is cut short was cut.
    if (std::strcmp(format_->iformat->name, "mpegts") == 0 && format_->pb) {
        const int64_t size = avio_size(format_->pb);
        if (size > 0 && size % 188 != 0 && size % 192 != 0 && size % 204 != 0)
            return true;
    }
    // Where the file says its video ends: the stream's own length where it states one (an edit
    // list's, for a clip cut without coding anew), else the whole file's, which sound may make a
    // little longer than the picture.
    const AVStream* video = Video();
    double stated = -1, slack = 0;
    // The file's own length (a Matroska file's video states none of its own) may be its sound's or
    // subtitles', which can run past the picture (a screen recording, a phone's edit): then it is
    // the file as read, every stream's packets, that must reach it.
    bool wholeFile = false;
    const int64_t start = video->start_time != AV_NOPTS_VALUE ? video->start_time : 0;
    if (std::strcmp(format_->iformat->name, "avi") == 0 && DeclaredFrames() > 0) {
        // An AVI's header counts its frames, repeats stored empty included, each one tick of the
        // stream's time: exact, to the two frames of slack below (its stream length is only
        // guessed from what is there when its index is lost, a cut file's).
        stated = (start + DeclaredFrames()) * av_q2d(video->time_base);
    } else if (video->duration != AV_NOPTS_VALUE && video->duration > 0) {
        stated = (video->duration + start) * av_q2d(video->time_base);
        slack = 0.25;
    } else if (format_->duration > 0) {
        stated = (format_->duration + (format_->start_time != AV_NOPTS_VALUE ? format_->start_time : 0)) /
                 double(AV_TIME_BASE);
        slack = 1.0;
        wholeFile = true;
    }
    const double rate = FrameRate();
    slack = std::max(slack, rate > 0 ? 2.5 / rate : 0.0);
    // Where the picture ends: its last picture held for as long as the file holds it (see
    // HeldUntil), or its last packet where the frames after it repeat the last picture as empty
    // packets (a still scene, as some Theora encoders write it). Pictures left out in between
    // (repeats an AVI stores empty, frames Theora drops) are times the picture before is shown:
    // time, not pictures, is what must reach the end.
    const double pictureEnd = end_ == AV_NOPTS_VALUE
                                  ? -1.0
                                  : std::max(HeldUntil() * av_q2d(video->time_base), videoPacketsEnd_);
    const double readEnd = wholeFile ? std::max(pictureEnd, packetsEnd_) : pictureEnd;
    return stated > 0 && (end_ == AV_NOPTS_VALUE || readEnd < stated - slack);
}

std::string VideoReader::Damage(int64_t unwritable) const
{
    const int64_t badPackets = badPackets_ + unwritable;
    const auto about = [&](const std::string& what) {
        std::string text = what + ": se leyeron " + std::to_string(framesRead_);
        if (const int64_t expected = ExpectedFrames(); expected > framesRead_)
            text += " de unos " + std::to_string(expected);
        return text + " fotogramas";
    };
    if (!readError_.empty())
        return about("está incompleto o dañado (" + readError_ + ")");
    if (!pagesDamage_.empty())
        return about("está incompleto o dañado (" + pagesDamage_ + ")");
    if (EndsBeforeItsEnd())
        return about("está incompleto o dañado (termina antes de su final)");
    // A codec whose every packet is one whole picture (Motion JPEG, FFV1...): a packet that gives no
    // picture is one the decoder could not make out, even where it says nothing (a Motion JPEG
    // frame zeroed in the middle of an AVI).
    if (OnePicturePackets() && videoPackets_ > framesRead_ && undecodable_ == 0) {
        const int64_t lost = videoPackets_ - framesRead_;
        return about("está dañado (" + std::to_string(lost) +
                     (lost == 1 ? " fotograma no se pudo" : " fotogramas no se pudieron") + " descodificar)");
    }
    // AVI's index lists every frame it holds (FFmpeg's copy of it leaves out the empty ones, the
    // repeats): one the demuxer passed over was not there to read (its bytes overwritten).
    if (std::strcmp(format_->iformat->name, "avi") == 0 && OnePicturePackets()) {
        const int64_t listed = avformat_index_get_entries_count(Video());
        if (listed > videoPacketsRead_) {
            const int64_t lost = listed - videoPacketsRead_;
            return about("está dañado (faltan " + std::to_string(lost) +
                         (lost == 1 ? " fotograma que no se pudo leer)" : " fotogramas que no se pudieron leer)"));
        }
    }
    if (skipped_ > 0) {
        return about("está dañado (faltan " + std::to_string(skipped_) +
                     (skipped_ == 1 ? " fotograma que no se pudo leer)" : " fotogramas que no se pudieron leer)"));
    }
    if (undecodable_ > 0) {
        return about("está dañado (" + std::to_string(undecodable_) +
                     (undecodable_ == 1 ? " fotograma no se pudo" : " fotogramas no se pudieron") + " descodificar)");
    }
    if (badPackets > 0) {
        return about("está dañado (" + std::to_string(badPackets) +
                     (badPackets == 1 ? " paquete de sonido o subtítulos está dañado)" : " paquetes de sonido o subtítulos están dañados)"));
    }
    return {};
}

bool VideoReader::DropsRepeats() const
{
    const char* name = format_->iformat->name;
    return std::strcmp(name, "avi") == 0 || std::strcmp(name, "ogg") == 0;
}

int64_t VideoReader::HeldUntil() const
{
    if (end_ == AV_NOPTS_VALUE)
        return end_;
    // An Ogg file whose pages are whole ends its video where its last page says, the frames
    // Theora dropped there (a still scene) included; a cut one fails its page check.
    const AVStream* video = Video();
    if (std::strcmp(format_->iformat->name, "ogg") == 0 && pagesDamage_.empty() && video->duration > 0)
        return std::max(end_, video->duration + (video->start_time != AV_NOPTS_VALUE ? video->start_time : 0));
    return end_;
}

int64_t VideoReader::DeclaredFrames() const
{
    return Video()->nb_frames > 0 ? Video()->nb_frames : 0;
}

double VideoReader::FrameRate() const
{
    for (const AVRational rate : {Video()->avg_frame_rate, Video()->r_frame_rate}) {
        if (rate.num > 0 && rate.den > 0)
            return av_q2d(rate);
    }
    return 0;
}

int64_t VideoReader::ExpectedFrames() const
{
    // What a player shows: the count of frames a header states, but in MP4 and MOV, whose count
    // takes in frames an edit list leaves out, the stream's own length; else the file's length.
    const bool editLists = std::strstr(format_->iformat->name, "mov") != nullptr;
    if (const int64_t declared = DeclaredFrames(); declared > 0 && !editLists)
        return declared;
    const AVRational rate = Video()->avg_frame_rate;
    if (rate.num <= 0 || rate.den <= 0)
        return 0;
    if (Video()->duration > 0)
        return std::llround(Video()->duration * av_q2d(Video()->time_base) * av_q2d(rate));
    if (format_->duration <= 0)
        return 0;
    return std::llround(format_->duration / double(AV_TIME_BASE) * av_q2d(rate));
}

bool VideoReader::OnePicturePackets() const
{
    const AVCodecDescriptor* coding = avcodec_descriptor_get(Video()->codecpar->codec_id);
    return coding && (coding->props & AV_CODEC_PROP_INTRA_ONLY);
}

void VideoReader::CountSkipped(const AVPacket& packet)
{
    // A transport stream holds video at a steady rate, each frame a packet one frame's time after
    // the one before: where the times jump, the demuxer passed over frames it could not make out
    // (bytes overwritten mid-file) without a word. Other containers have their own index (AVI's,
    // see Damage), leave repeated frames out (AVI's empty chunks, which FFmpeg passes over too), or
    // have a rate that may vary (a phone's).
    const char* name = format_->iformat->name;
    const AVStream* video = Video();
    const AVRational rate = video->r_frame_rate;
    const bool steady = std::strcmp(name, "mpegts") == 0 &&
                        rate.num > 0 && video->avg_frame_rate.num > 0 && av_cmp_q(rate, video->avg_frame_rate) == 0;
    if (!steady || packet.dts == AV_NOPTS_VALUE)
        return;
    if (lastVideoDts_ != AV_NOPTS_VALUE && packet.dts > lastVideoDts_) {
        const double frames = (packet.dts - lastVideoDts_) * av_q2d(video->time_base) * av_q2d(rate);
        if (frames > 1.5)
            skipped_ += std::llround(frames) - 1;
    }
    lastVideoDts_ = packet.dts;
}

bool VideoReader::Next(Item& item)
{
    item = Item();
    for (;;) {
        if (Decoded(item))
            return true;
        if (done_)
            return false;
        if (draining_) {
            done_ = true;
            continue;  // the last frames the decoder held
        }
        const int read = av_read_frame(format_, packet_.get());
        if (read == AVERROR_EOF) {
            draining_ = true;
            avcodec_send_packet(decoder_.get(), nullptr);
            continue;
        }
        if (read < 0) {
            // What was read is kept; whether to copy it is the caller's choice.
            readError_ = AvErrorText(read);
            draining_ = true;
            avcodec_send_packet(decoder_.get(), nullptr);
            continue;
        }
        NoteReach(*packet_);
        if (packet_->stream_index == video_) {
            SendVideo();
            continue;
        }
        if (TakeCopied(item))
            return true;
        av_packet_unref(packet_.get());
    }
}

void VideoReader::NoteReach(const AVPacket& packet)
{
    // How far the file was read, by every stream's packets: sound may run past the picture.
    const int64_t at = packet.pts != AV_NOPTS_VALUE ? packet.pts : packet.dts;
    if (at == AV_NOPTS_VALUE)
        return;
    const double ends = (at + std::max<int64_t>(0, packet.duration)) * av_q2d(format_->streams[packet.stream_index]->time_base);
    packetsEnd_ = std::max(packetsEnd_, ends);
    if (packet.stream_index == video_)
        videoPacketsEnd_ = std::max(videoPacketsEnd_, ends);
}

void VideoReader::SendVideo()
{
    CountSkipped(*packet_);
    videoPackets_ += packet_->size > 0;
    ++videoPacketsRead_;
    // A packet the decoder cannot use is skipped, as the viewer skips it, and counted. One the
    // demuxer flags is damage only where its picture is (the decoder says so, see Decoded): two
    // transport streams joined end to end break the packet counter at the join, and flag a whole
    // picture.
    const int sent = avcodec_send_packet(decoder_.get(), packet_.get());
    if (sent < 0 && sent != AVERROR(EAGAIN))
        ++undecodable_;
    av_packet_unref(packet_.get());
}

bool VideoReader::TakeCopied(Item& item)
{
    const auto copied = std::find(copied_.begin(), copied_.end(), packet_->stream_index);
    if (copied == copied_.end())
        return false;
    // Times that go back are damage, and no container takes them (nor, for sound, two packets at
    // one time).
    int64_t& last = lastDts_.try_emplace(*copied, AV_NOPTS_VALUE).first->second;
    const bool sound = format_->streams[*copied]->codecpar->codec_type == AVMEDIA_TYPE_AUDIO;
    const bool backwards = packet_->dts != AV_NOPTS_VALUE && last != AV_NOPTS_VALUE &&
                           (packet_->dts < last || (sound && packet_->dts == last));
    const bool shownBeforeDecoded =
        packet_->pts != AV_NOPTS_VALUE && packet_->dts != AV_NOPTS_VALUE && packet_->pts < packet_->dts;
    if (backwards || shownBeforeDecoded) {
        ++badPackets_;
        return false;
    }
    // A packet the demuxer found cut short or broken (a transport stream cut mid-packet).
    badPackets_ += (packet_->flags & AV_PKT_FLAG_CORRUPT) != 0;
    if (packet_->dts != AV_NOPTS_VALUE)
        last = packet_->dts;
    item.packet = NewPacket();
    av_packet_move_ref(item.packet.get(), packet_.get());
    return true;
}

bool VideoReader::Decoded(Item& item)
{
    const int received = avcodec_receive_frame(decoder_.get(), frame_.get());
    if (received < 0) {
        if (received != AVERROR(EAGAIN) && received != AVERROR_EOF)
            ++undecodable_;
        return false;  // wants more input, or has given all it had
    }
    if (frame_->decode_error_flags || (frame_->flags & AV_FRAME_FLAG_CORRUPT))
        ++undecodable_;
    item.pts = frame_->best_effort_timestamp;
    if (item.pts != AV_NOPTS_VALUE) {
        const AVRational rate = Video()->avg_frame_rate.num > 0 ? Video()->avg_frame_rate : Video()->r_frame_rate;
        const int64_t length = frame_->pkt_duration > 0 ? frame_->pkt_duration
                               : rate.num > 0       ? av_rescale_q(1, av_inv_q(rate), Video()->time_base)
                                                    : 0;
        end_ = std::max(end_ == AV_NOPTS_VALUE ? item.pts + length : end_, item.pts + length);
    }
    const cv::Size coded(std::max(decoder_->coded_width, frame_->width), std::max(decoder_->coded_height, frame_->height));
    item.image = pictures_.Convert(*frame_, coded);
    // A large frame waiting for its covers is kept as decoded, in half the bytes (see
    // Item::decoded): 4K frames held for their bars took 330 MB as BGR.
    if (int64_t(frame_->width) * frame_->height > kLargeFrame) {
        item.decoded.reset(av_frame_clone(frame_.get()));
        if (!item.decoded)
            throw std::bad_alloc();
        item.coded = coded;
    }
    av_frame_unref(frame_.get());
    ++framesRead_;
    return true;
}

}  // namespace exporter
