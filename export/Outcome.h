#pragma once

#include "Export.h"

#include <atomic>
#include <string>
#include <vector>

// What the command and the copies window both do around a copy and say of it, in one place: the
// process made ready for copies, what a copy left out, and what became of one that failed.
namespace exporter {

// Numbers that FFmpeg writes into files in the C locale, whatever the user's (a Matroska
// duration, a place's coordinates: "4,023" is no duration), and the libraries' own chatter off:
// the programs say what went wrong, and FFmpeg's lines would bury it. After Qt's application
// object, which takes the user's locale for the whole process.
void QuietLibraries();

// A Ctrl+C, a kill, a terminal closed or a session ended (SIGINT, SIGTERM, SIGHUP) is noted rather
// than ending the process at once: the copy in progress looks at EndAsked between frames, stops,
// and leaves nothing behind.
void CatchEndSignals();
const std::atomic<bool>& EndAsked();
// The signal that asked, 0 while none has; a program that ends for it exits with 128 + it.
int EndSignal();

// One thing a copy lacks of its original, and why.
struct Note {
    std::string text;  // "sin 1 pista de subtítulos, que puede llevar lugares y nombres"
    std::string hint;  // the command's option that keeps it ("--subtitulos la copia"); may be empty
};
// What a copy lacks: subtitles, attached pictures, other cameras, tags its kind of file cannot
// hold. `copy`: how the copy's kind of file is named ("copia.avi", "este tipo de archivo").
std::vector<Note> LeftOutNotes(const ExportResult& result, const std::string& copy);
// A track of sound or subtitles that the copy's kind of file cannot hold.
std::string TrackLeftOut(const std::string& track, const std::string& copy);

// What became of a copy that ended with an exception.
struct Failure {
    enum class Kind { Stopped, NotAVideo, Failed } kind = Kind::Failed;
    std::string file;    // the file it concerns: the video, or another (the copy's folder, a report)
    std::string reason;  // the facts, in Spanish: each program adds what can be done (see Remedy)
    Remedy remedy = Remedy::None;
};
// Within a catch block: what became of the copy of `input`.
Failure CurrentFailure(const std::string& input);
// The reason as velmora-export says it: with the option that does what can be done.
std::string CommandReason(const Failure& failure);

}  // namespace exporter
