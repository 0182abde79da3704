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

// What reading the next page gave.
enum class PageRead {
    Page,        // a whole page
    End,         // the end of the file, between pages
    NotAPage,    // bytes that do not start a page
    HeaderCut,   // the start of a page's header, and then the end
    Cut,         // a page's header, and the end before the page's end
};

// The next page into `page`, whole, as the file has it.
PageRead ReadPage(std::ifstream& file, std::vector<unsigned char>& page)
{
    unsigned char header[27];
    file.read(reinterpret_cast<char*>(header), sizeof header);
    const std::streamsize got = file.gcount();
    if (got == 0)
        return PageRead::End;
    if (got < static_cast<std::streamsize>(sizeof header))
        return std::memcmp(header, "OggS", std::min<size_t>(4, got)) == 0 ? PageRead::HeaderCut : PageRead::NotAPage;
    if (std::memcmp(header, "OggS", 4) != 0 || header[4] != 0)
        return PageRead::NotAPage;
    const int segments = header[26];
    unsigned char lacing[255];
    file.read(reinterpret_cast<char*>(lacing), segments);
    if (file.gcount() != segments)
        return PageRead::Cut;
    size_t body = 0;
    for (int i = 0; i < segments; ++i)
        body += lacing[i];
    page.assign(header, header + sizeof header);
    page.insert(page.end(), lacing, lacing + segments);
    page.resize(page.size() + body);
    file.read(reinterpret_cast<char*>(page.data() + sizeof header + segments), static_cast<std::streamsize>(body));
    return static_cast<size_t>(file.gcount()) == body ? PageRead::Page : PageRead::Cut;
}

// Ogg's checksum: CRC-32 with the generator 0x04C11DB7, most significant bit first, from 0, over
// the page with its own checksum field as zeros. FFmpeg's table for it gives the sum with its
// bytes swapped.
bool ChecksumHolds(std::vector<unsigned char>& page)
{
    static const AVCRC* const table = av_crc_get_table(AV_CRC_32_IEEE);
    const uint32_t stated = LittleEndian32(page.data() + 22);
    std::memset(page.data() + 22, 0, 4);
    return av_bswap32(av_crc(table, 0, page.data(), page.size())) == stated;
}

// The logical streams of the file, page after page: each starts with its first page and numbers
// its pages one after the other up to its last.
class Streams {
public:
    // False for a page that does not follow its stream's last.
    bool Take(const std::vector<unsigned char>& page)
    {
        const uint32_t serial = LittleEndian32(page.data() + 14), number = LittleEndian32(page.data() + 18);
        const bool first = page[5] & 0x02, last = page[5] & 0x04;
        auto found = streams_.find(serial);
        if (found == streams_.end()) {
            // A stream that starts later than its first page lost its beginning.
            if (!first)
                return false;
            found = streams_.emplace(serial, Stream{number, false}).first;
        }
        Stream& stream = found->second;
        if (stream.ended || number != stream.next)
            return false;
        stream.next = number + 1;
        stream.ended = last;
        return true;
    }
    bool AllEnded() const
    {
        if (streams_.empty())
            return false;
        for (const auto& [serial, stream] : streams_) {
            if (!stream.ended)
                return false;
        }
        return true;
    }

private:
    struct Stream {
        uint32_t next = 0;  // the number the stream's next page must have
        bool ended = false;
    };
    std::map<uint32_t, Stream> streams_;
};

}  // namespace

std::string OggDamage(const std::string& path)
{
    std::ifstream file(path, std::ios::binary);
    if (!file)
        return kCut;
    Streams streams;
    std::vector<unsigned char> page;
    for (;;) {
        const PageRead read = ReadPage(file, page);
        switch (read) {
        case PageRead::End:
            return streams.AllEnded() ? std::string() : kCut;
        case PageRead::NotAPage:
        case PageRead::HeaderCut: {
            if (streams.AllEnded())
                return {};  // bytes after the last page (an appended tag): no picture in them
            return read == PageRead::HeaderCut ? kCut : kLost;
        }
        case PageRead::Cut:
            return kCut;
        case PageRead::Page:
            if (!ChecksumHolds(page) || !streams.Take(page))
                return kLost;
        }
    }
}

}  // namespace exporter
