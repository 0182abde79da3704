#include "OggPages.h"

extern "C" {
#include <libavutil/bswap.h>
#include <libavutil/crc.h>
}

#include <cstdint>
#include <cstring>
#include <fstream>
#include <map>
#include <vector>

namespace exporter {

namespace {

constexpr const char* kLost = "una parte del archivo no pasa su comprobación y se ha perdido";
constexpr const char* kCut = "termina antes de su final";

uint32_t LittleEndian32(const unsigned char* bytes)
{
    return uint32_t(bytes[0]) | uint32_t(bytes[1]) << 8 | uint32_t(bytes[2]) << 16 | uint32_t(bytes[3]) << 24;
}

}  // namespace

std::string OggDamage(const std::string& path)
{
    std::ifstream file(path, std::ios::binary);
    if (!file)
        return kCut;
    // Ogg's checksum: CRC-32 with the generator 0x04C11DB7, most significant bit first, from 0,
    // over the page with its own checksum field as zeros. FFmpeg's table for it gives the sum with
    // its bytes swapped.
    const AVCRC* table = av_crc_get_table(AV_CRC_32_IEEE);
    struct Stream {
        uint32_t next = 0;  // the number the stream's next page must have
        bool ended = false;
    };
    std::map<uint32_t, Stream> streams;
    const auto allEnded = [&] {
        if (streams.empty())
            return false;
        for (const auto& [serial, stream] : streams) {
            if (!stream.ended)
                return false;
        }
        return true;
    };
    std::vector<unsigned char> page;
    for (;;) {
        unsigned char header[27];
        file.read(reinterpret_cast<char*>(header), sizeof header);
        const std::streamsize got = file.gcount();
        if (got == 0)
            break;
        const bool isPage = got == sizeof header && std::memcmp(header, "OggS", 4) == 0 && header[4] == 0;
        if (!isPage) {
            if (allEnded())
                return {};  // bytes after the last page (an appended tag): no picture in them
            return got < static_cast<std::streamsize>(sizeof header) && std::memcmp(header, "OggS", std::min<size_t>(4, got)) == 0
                       ? kCut
                       : kLost;
        }
        const int segments = header[26];
        unsigned char lacing[255];
        file.read(reinterpret_cast<char*>(lacing), segments);
        if (file.gcount() != segments)
            return kCut;
        size_t body = 0;
        for (int i = 0; i < segments; ++i)
            body += lacing[i];
        page.assign(header, header + sizeof header);
        page.insert(page.end(), lacing, lacing + segments);
        page.resize(page.size() + body);
        file.read(reinterpret_cast<char*>(page.data() + sizeof header + segments), static_cast<std::streamsize>(body));
        if (static_cast<size_t>(file.gcount()) != body)
            return kCut;
        const uint32_t stated = LittleEndian32(header + 22);
        std::memset(page.data() + 22, 0, 4);
        if (av_bswap32(av_crc(table, 0, page.data(), page.size())) != stated)
            return kLost;

        const uint32_t serial = LittleEndian32(header + 14), number = LittleEndian32(header + 18);
        const bool first = header[5] & 0x02, last = header[5] & 0x04;
        auto found = streams.find(serial);
        if (found == streams.end()) {
            // A stream starts with its first page; one that starts later lost its beginning.
            if (!first)
                return kLost;
            found = streams.emplace(serial, Stream{number, false}).first;
        }
        Stream& stream = found->second;
        if (stream.ended || number != stream.next)
            return kLost;
        stream.next = number + 1;
        stream.ended = last;
    }
    return allEnded() ? std::string() : kCut;
}

}  // namespace exporter
