/*
 * Turns times and file names into text through three functions that share no state, the two for
 * times formatting into small stack buffers.
 */
#include "Words.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>

namespace exporter {

std::string Clock(double seconds)
{
    // Rounded before it is split, so that 59.6 carries to "1:00" and not to 60 seconds; a negative
    // time shows as "0:00".
    const long s = std::lround(std::max(0.0, seconds));
    char text[32];
    if (s >= 3600)
        std::snprintf(text, sizeof text, "%ld:%02ld:%02ld", s / 3600, s / 60 % 60, s % 60);
    else
        std::snprintf(text, sizeof text, "%ld:%02ld", s / 60, s % 60);
    return text;
}

std::string Printable(const std::string& name)
{
    std::string shown;
    const auto escape = [&](unsigned char c) {
        static const char* const kNamed[] = {"\\a", "\\b", "\\t", "\\n", "\\v", "\\f", "\\r"};
        if (c >= 7 && c <= 13) {
            shown += kNamed[c - 7];
            return;
        }
        char hex[8];
        std::snprintf(hex, sizeof hex, "\\x%02x", c);
        shown += hex;
    };
    for (size_t i = 0; i < name.size();) {
        const auto c = static_cast<unsigned char>(name[i]);
        // The length of the UTF-8 sequence this byte starts, 0 if it starts none.
        const size_t length = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
        // Refuses a sequence cut short by the name's end, and 0xc0 or 0xc1, which could only spell
        // ASCII in two bytes.
        bool valid = length > 0 && i + length <= name.size() && !(length == 2 && c < 0xc2);
        for (size_t k = 1; valid && k < length; ++k)
            valid = (static_cast<unsigned char>(name[i + k]) & 0xc0) == 0x80;
        if (!valid || c < 0x20 || c == 0x7f) {
            // Only this byte is escaped, so a Latin-1 0xe9 before "a" gives "\xe9a" and the "a"
            // survives.
            escape(c);
            ++i;
            continue;
        }
        shown.append(name, i, length);
        i += length;
    }
    return shown;
}

std::string SecondsText(double seconds)
{
    char text[32] = "";
    // to_chars writes no terminator: the size less one keeps room for the 0 put at its end.
    if (std::isfinite(seconds))
        *std::to_chars(text, text + sizeof text - 1, seconds, std::chars_format::fixed, 3).ptr = 0;
    return text;
}

}  // namespace exporter
