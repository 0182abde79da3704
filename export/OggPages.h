#pragma once

#include <string>

namespace exporter {

// What is wrong with an Ogg file's pages, read the whole file through before FFmpeg opens it:
// empty when every page is whole and in its place. FFmpeg's demuxer passes over a page that fails
// its checksum with nothing but a log line, and an Ogg file cut short states no length of its own
// to miss (its length is read from its last page, wherever the cut left that), so both are told
// here: each page's checksum, each stream's pages numbered without a gap, and each stream ended
// by its last page, with the file ending where a page does (or, after every stream has ended,
// with bytes that are no page, as a tagger may append).
std::string OggDamage(const std::string& path);

}  // namespace exporter
