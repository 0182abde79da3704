#pragma once

#include "ExportOptions.h"
#include "Media.h"

#include <opencv2/core.hpp>

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace exporter {

// Told as the export goes: frames written so far, and how many the input is expected to hold (0
// when unknown).
using ProgressFn = std::function<void(int64_t done, int64_t expected)>;

struct ExportResult {
    // The copy's name: the output asked for, or without `force` the next free name if another
    // file took that one while the copy was being made.
    std::string output;
    int64_t frames = 0;
    int hold = 0;           // the hold used
    int64_t cascadeFaces = 0;  // covers of faces found in a frame, by each detector
    int64_t modelFaces = 0;
    int64_t weakFaces = 0;     // of the model's, those taken with a low score as they carry on a face
    int64_t heldBars = 0;   // covers written where no detector found a face
    int64_t endedWeak = 0;  // faces ended because only weak detections carried them (see BarHolder)
    int64_t visibleFaces = 0;  // faces of a list given (ExportOptions::faces) left visible, by frame
    std::vector<std::string> leftOut;  // streams the output's container cannot hold
    // With keepMetadata: what of the input's tags the output's container cannot hold.
    std::vector<std::string> tagsLeftOut;
    int subtitlesLeftOut = 0;          // subtitle tracks left out (not asked for)
    int soundLeftOut = 0;              // sound tracks left out (asked for)
    int otherVideosLeftOut = 0;        // video streams besides the main camera's, left out
    int picturesLeftOut = 0;           // pictures attached to the file (cover art), left out
    std::string damage;                // why the input was not whole, when `partial` copied it
    // A small picture of the copy as it plays (at most kPreviewSize, see Masking): the frame where the most
    // faces were found, masked as in the copy, so that one look shows the faces hidden.
    cv::Mat preview;
};

// The most frames a copy of frames of `size` may keep waiting for their bars (the hold and two
// more): within 350 MB (14 frames of 4K: a hold of 12, a fifth of a second at 60 fps), so that a
// 4K copy stays under 1 GiB with everything else it needs.
int MaxHold(cv::Size size);

// Keeps the memory of freed frames in the process for the next ones, rather than giving it back to
// the system and having it faulted in again, zeroed, page by page: a copy allocates and frees a few
// frames' worth (decoded frames, the model's input, the detectors' scaled pictures) at every frame,
// and those faults took about a tenth of its time. Process-wide; ExportVideo calls it as a copy
// starts, and GiveBackFreedMemory once its last frame is read. A program that measures itself
// against the export may call it first, so that both run alike.
void ReuseFreedMemory();
// Freed memory goes back to the system again, what is kept now too.
void GiveBackFreedMemory();

// Thrown when the export was interrupted from outside (`cancel` set).
class ExportCancelled : public std::exception {};

// Writes a masked copy of `input` to `output`. The copy is written beside the output under a
// temporary name and takes the output's name only once complete; on any failure or interruption
// nothing is left behind. Reading, masking and writing run at once, joined by short queues.
// Throws ExportError (why, and for which file) or ExportCancelled.
ExportResult ExportVideo(const std::string& input, const std::string& output, const ExportOptions& options,
                         const std::atomic<bool>& cancel, const ProgressFn& progress = {});

// Whether `input` can be copied at all, told at once without reading its frames: throws
// NotAVideoError or ExportError as ExportVideo would (a folder, a text, a file gone, unreadable).
void CheckInput(const std::string& input);
// What a program shows of a video before copying it: its frame size, and how many frames it is
// expected to hold (0 when unknown). Throws as ExportVideo would.
struct VideoSize {
    int64_t frames = 0;
    int width = 0, height = 0;
};
VideoSize MeasureVideo(const std::string& input);

// The name a copy gets when none is given: "name-enmascarado.ext" in `directory`, or beside the
// input when `directory` is empty; with `lossless`, ".mkv" for a kind of file that cannot hold the
// lossless video (FFV1 goes in Matroska and AVI only, and Matroska takes every other track too).
std::string DefaultOutputName(const std::string& input, const std::string& directory = {}, bool lossless = false);

}  // namespace exporter
