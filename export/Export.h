#pragma once

#include "Media.h"

#include <atomic>
#include <functional>
#include <string>
#include <vector>

namespace exporter {

struct ExportOptions {
    bool force = false;     // replace an existing file (never the input)
    bool lossless = false;  // FFV1: every pixel kept
    std::string classifierPath;
};

// Told as the export goes: frames written so far, and how many the input is expected to hold (0
// when unknown).
using ProgressFn = std::function<void(int64_t done, int64_t expected)>;

struct ExportResult {
    int64_t frames = 0;
    std::vector<std::string> leftOut;  // streams the output's container cannot hold
};

// Thrown when the export was interrupted from outside (`cancel` set).
class ExportCancelled : public std::exception {};

// Writes a masked copy of `input` to `output`. The copy is written beside the output under a
// temporary name and takes the output's name only once complete; on any failure or interruption
// nothing is left behind. Reading, masking and writing run at once, joined by short queues.
// Throws ExportError (why, and for which file) or ExportCancelled.
ExportResult ExportVideo(const std::string& input, const std::string& output, const ExportOptions& options,
                         const std::atomic<bool>& cancel, const ProgressFn& progress = {});

// The name a copy gets when none is given: "name-enmascarado.ext" in `directory`, or beside the
// input when `directory` is empty.
std::string DefaultOutputName(const std::string& input, const std::string& directory = {});

}  // namespace exporter
