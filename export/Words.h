#pragma once

// How the command and the window tell a file's name and a time to a person, and seconds to a
// program, the same way.

#include <string>

namespace exporter {

// A file name as it can be shown on a terminal or in a window: UTF-8 as it is; a byte that is not
// UTF-8 (Latin-1 from an old disk) or a control character (a line break in a name) written as an
// escape.
std::string Printable(const std::string& name);
// A time as a clock shows it: "1:05", "1:02:03".
std::string Clock(double seconds);
// A time in seconds as a file a program reads holds it: "12.040", whatever the user's locale says
// of decimal commas; empty when unknown (NaN).
std::string SecondsText(double seconds);

}  // namespace exporter
