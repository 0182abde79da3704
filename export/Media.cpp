#include "Media.h"

#include <cerrno>
#include <cstdlib>
#include <string>

extern "C" {
#include <libavutil/error.h>
}

namespace exporter {

std::string SystemErrorText(int error)
{
    // The user's words whatever the locale: the C library's own are English under LANG=C.
    switch (error) {
    case ENOSPC: return "no queda espacio en el disco";
    case EACCES:
    case EPERM: return "permiso denegado";
    case EROFS: return "el disco es de solo lectura";
    case ENOMEM: return "sin memoria";
    case EIO: return "error de lectura o escritura en el disco";
    case EINVAL: return "parámetros no válidos";
    case EDQUOT: return "se ha superado la cuota de disco";
    case EFBIG: return "el archivo es demasiado grande";
    // Written to, it was there: its folder was removed or moved meanwhile.
    case ENOENT: return "el archivo o su carpeta ya no existe";
    case ENOTDIR: return "una parte de la ruta no es una carpeta";
    case EISDIR: return "es una carpeta";
    case ENAMETOOLONG: return "el nombre es demasiado largo";
    case EEXIST: return "ya existe";
    case EMFILE:
    case ENFILE: return "demasiados archivos abiertos";
    case ENODEV:
    case ENXIO: return "el dispositivo ya no está";
    case ETIMEDOUT:
    case EHOSTDOWN:
    case ENOTCONN: return "la unidad de red no responde";
    case ESTALE: return "la unidad de red ya no tiene el archivo";
    case ELOOP: return "demasiados enlaces simbólicos";
    case ETXTBSY:
    case EBUSY: return "está en uso";
    default: return "error del sistema " + std::to_string(error);
    }
}

bool MemoryShort()
{
    // As much as an encoder asks for at once for a few frames of HD.
    constexpr size_t kProbe = 64u << 20;
    // Called through a volatile pointer, so that the compiler cannot drop the pair and assume
    // the allocation succeeds.
    void* (*volatile allocate)(size_t) = std::malloc;
    void* probe = allocate(kProbe);
    std::free(probe);
    return probe == nullptr;
}

std::string AvErrorText(int code)
{
    // The user's words, not the library's English.
    switch (code) {
    case AVERROR_EOF: return "el archivo termina antes de tiempo";
    case AVERROR_INVALIDDATA: return "datos no válidos";
    // An encoder outside FFmpeg (x264) reports every failure as "external"; on a sound machine
    // what makes it fail is memory running out, which an allocation tried now shows.
    case AVERROR_EXTERNAL: return MemoryShort() ? "sin memoria" : "error en una biblioteca de vídeo";
    case AVERROR_PATCHWELCOME:
    case AVERROR(ENOSYS): return "no admitido";
    case AVERROR_ENCODER_NOT_FOUND:
    case AVERROR_DECODER_NOT_FOUND: return "formato no disponible";
    default:
        // FFmpeg's own codes are tags far below; the system's come as AVERROR(errno).
        if (code < 0 && code > -4096)
            return SystemErrorText(-code);
        return "error " + std::to_string(code);
    }
}

PacketPtr NewPacket()
{
    PacketPtr packet(av_packet_alloc());
    if (!packet)
        throw std::bad_alloc();
    return packet;
}

FramePtr NewFrame()
{
    FramePtr frame(av_frame_alloc());
    if (!frame)
        throw std::bad_alloc();
    return frame;
}

cv::Mat BgrPictures::Convert(const AVFrame& frame, cv::Size coded)
{
    // The conversion OpenCV's capture makes, step for step, so that the pixels are the same: the
    // decoder's coded size, bicubic, the frame's own colour matrix when it names one, and a row
    // stride aligned as FFmpeg aligns its buffers.
    const int codedWidth = coded.width, codedHeight = coded.height;
    const bool fresh = !scale_ || format_ != frame.format;
    SwsContext* scale = sws_getCachedContext(scale_.release(), codedWidth, codedHeight,
                                             static_cast<AVPixelFormat>(frame.format), codedWidth,
                                             codedHeight, AV_PIX_FMT_BGR24, SWS_BICUBIC, nullptr, nullptr,
                                             nullptr);
    scale_.reset(scale);
    if (!scale_)
        throw ExportError("su vídeo está en un formato de imagen que no se puede convertir");
    if (fresh) {
        format_ = frame.format;
        if (frame.colorspace != AVCOL_SPC_UNSPECIFIED &&
            (frame.color_range == AVCOL_RANGE_MPEG || frame.color_range == AVCOL_RANGE_JPEG)) {
            const int* coefficients = sws_getCoefficients(frame.colorspace);
            sws_setColorspaceDetails(scale_.get(), coefficients, frame.color_range == AVCOL_RANGE_JPEG,
                                     coefficients, 0, 0, 1 << 16, 1 << 16);
        }
    }

    const int stride = FFALIGN(codedWidth * 3, 32);
    // swscale's vector code writes whole blocks, past the end of a row of a picture only a few
    // pixels wide: rows to spare after the last one, as FFmpeg pads its own buffers (a 2x2 video
    // wrote over the heap without them).
    buffer_.create(codedHeight + 1 + AV_INPUT_BUFFER_PADDING_SIZE / stride, stride, CV_8UC1);
    uint8_t* const planes[4] = {buffer_.data, nullptr, nullptr, nullptr};
    const int strides[4] = {stride, 0, 0, 0};
    sws_scale(scale_.get(), frame.data, frame.linesize, 0, frame.height, planes, strides);
    const cv::Mat bgr(codedHeight, codedWidth, CV_8UC3, buffer_.data, stride);
    // A copy of the picture alone, continuous, its own.
    return bgr(cv::Rect(0, 0, frame.width, frame.height)).clone();
}

}  // namespace exporter
