#include "Media.h"

#include <cerrno>
#include <string>

extern "C" {
#include <libavutil/error.h>
}

namespace exporter {

std::string AvErrorText(int code)
{
    // The user's words, not the library's English.
    switch (code) {
    case AVERROR(ENOSPC): return "no queda espacio en el disco";
    case AVERROR(EACCES):
    case AVERROR(EPERM): return "permiso denegado";
    case AVERROR(EROFS): return "el disco es de solo lectura";
    case AVERROR(ENOMEM): return "sin memoria";
    case AVERROR(EIO): return "error de lectura o escritura en el disco";
    case AVERROR(EINVAL): return "parámetros no válidos";
    case AVERROR(EDQUOT): return "se ha superado la cuota de disco";
    case AVERROR(EFBIG): return "el archivo es demasiado grande";
    case AVERROR_EOF: return "el archivo termina antes de tiempo";
    case AVERROR_INVALIDDATA: return "datos no válidos";
    case AVERROR_EXTERNAL: return "error en una biblioteca de vídeo";
    case AVERROR_PATCHWELCOME:
    case AVERROR(ENOSYS): return "no admitido";
    case AVERROR_ENCODER_NOT_FOUND:
    case AVERROR_DECODER_NOT_FOUND: return "formato no disponible";
    default: return "error " + std::to_string(code);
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

}  // namespace exporter
