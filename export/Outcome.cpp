/*
 * Prepares the process for copying and words the outcome in Spanish. The signal handler leaves its
 * mark in two atomics that the copying code polls, so stopping is cooperative. After a copy,
 * LeftOutNotes turns the result's counts into notes; after an exception, CurrentFailure turns it
 * into a Failure, whose remedy CommandReason then renders as a command-line option.
 */
#include "Outcome.h"

extern "C" {
#include <libavutil/log.h>
}
#include <opencv2/core/utils/logger.hpp>

#include <clocale>
#include <csignal>
#include <cstdlib>
#include <new>

namespace exporter {

namespace {

std::atomic<bool> endAsked{false};
std::atomic<int> endSignal{0};

void OnEndSignal(int signal)
{
    // The number is stored before the flag, so code that sees EndAsked true never reads 0 from
    // EndSignal. A second signal overwrites the number.
    endSignal = signal;
    endAsked = true;
}

// "1 pista", "2 pistas".
std::string Count(size_t n, const char* one, const char* many)
{
    return std::to_string(n) + " " + (n == 1 ? one : many);
}

}  // namespace

void QuietLibraries()
{
    // Only number formatting changes; a later setlocale call covering LC_NUMERIC would undo it.
    std::setlocale(LC_NUMERIC, "C");
    av_log_set_level(AV_LOG_QUIET);
    // A level the user set in the environment wins.
    if (!std::getenv("OPENCV_LOG_LEVEL"))
        cv::utils::logging::setLogLevel(cv::utils::logging::LOG_LEVEL_SILENT);
}

void CatchEndSignals()
{
    // Zeroed flags mean no SA_RESTART, so a blocking call may return early with EINTR, and the
    // handler stays installed after the first signal.
    struct sigaction action = {};
    action.sa_handler = OnEndSignal;
    sigemptyset(&action.sa_mask);
    for (const int signal : {SIGINT, SIGTERM, SIGHUP})
        sigaction(signal, &action, nullptr);
}

const std::atomic<bool>& EndAsked()
{
    return endAsked;
}

int EndSignal()
{
    return endSignal;
}

std::vector<Note> LeftOutNotes(const ExportResult& result, const std::string& copy)
{
    std::vector<Note> notes;
    if (result.soundLeftOut > 0)
        notes.push_back({"sin sonido", {}});
    if (const size_t n = result.subtitlesLeftOut; n > 0) {
        notes.push_back({"sin " + Count(n, "pista", "pistas") + " de subtítulos, que " +
                             (n == 1 ? "puede" : "pueden") + " llevar lugares y nombres",
                         n == 1 ? "--subtitulos la copia" : "--subtitulos las copia"});
    }
    if (const size_t n = result.picturesLeftOut; n > 0) {
        notes.push_back({"sin " + Count(n, "imagen adjunta", "imágenes adjuntas") + ", que " +
                             (n == 1 ? "podría" : "podrían") + " mostrar caras",
                         {}});
    }
    if (const size_t n = result.otherVideosLeftOut; n > 0) {
        notes.push_back({"sin " + Count(n, "pista de vídeo más (otra cámara)", "pistas de vídeo más (otras cámaras)") +
                             ", que " + (n == 1 ? "mostraría" : "mostrarían") + " las caras",
                         {}});
    }
    if (!result.tagsLeftOut.empty()) {
        std::string tags;
        // Joins as Spanish does: one tag gives "a", two give "a y b", three give "a, b y c".
        for (size_t t = 0; t < result.tagsLeftOut.size(); ++t)
            tags += (t == 0 ? "" : t + 1 == result.tagsLeftOut.size() ? " y " : ", ") + result.tagsLeftOut[t];
        notes.push_back({"sin " + tags + " del original, que " + copy + " no puede llevar", {}});
    }
    return notes;
}

std::string TrackLeftOut(const std::string& track, const std::string& copy)
{
    return "la pista de " + track + " no cabe en " + copy + " y no se ha copiado";
}

// Rethrows the exception being handled to sort it by type; with none in flight, the bare throw
// ends the process. Something not derived from std::exception passes through to the caller.
Failure CurrentFailure(const std::string& input)
{
    try {
        throw;
    } catch (const ExportCancelled&) {
        return {Failure::Kind::Stopped, input, "parada"};
    } catch (const NotAVideoError& e) {
        // An error that names no file is put down to the input.
        return {Failure::Kind::NotAVideo, e.File().empty() ? input : e.File(), e.what(), e.WhatCanBeDone()};
    } catch (const ExportError& e) {
        return {Failure::Kind::Failed, e.File().empty() ? input : e.File(), e.what(), e.WhatCanBeDone()};
    } catch (const std::bad_alloc&) {
        // Must come before std::exception, its base, which would otherwise catch it and give the
        // library's own text.
        return {Failure::Kind::Failed, input, "sin memoria"};
    } catch (const std::exception& e) {
        return {Failure::Kind::Failed, input, e.what()};
    }
}

std::string CommandReason(const Failure& failure)
{
    switch (failure.remedy) {
    case Remedy::None: break;
    case Remedy::CopyWhatCanBeRead: return failure.reason + " (con --partial se copia lo que se puede leer)";
    case Remedy::Replace: return failure.reason + " (use --force para reemplazarlo)";
    case Remedy::AnotherKindOfFile: return failure.reason + " (pruebe con -o NOMBRE.mkv)";
    }
    return failure.reason;
}

}  // namespace exporter
