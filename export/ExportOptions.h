#pragma once

#include "Faces.h"
#include "EyeBarMasker.h"
#include "FaceList.h"
#include "FrameMasker.h"

#include <opencv2/core.hpp>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

// How a copy is made, and what it tells of each face it covers: what the stages of a copy read
// (see Masking) and the programs fill (see CopyOptions), apart from the export that runs them.
namespace exporter {

// One face of the copy in one frame, for a report of what was hidden and where.
struct BarRecord {
    int64_t frame = 0;   // from 0, in the order the copy plays
    double seconds = 0;  // the frame's presentation time
    cv::Rect bar;        // around the black shape, in the picture as it plays (upright)
    bool found = true;   // found there by the detector, or held there (see BarHolder)
    Detector by = Detector::Cascade;
    Cover cover = Cover::Eyes;  // the shape: a bar over the eyes, or an oval over the face
    bool weak = false;          // found by the model with a low score, carrying on a face followed
    // The face followed it belongs to: numbered from 1 in the order faces first appear, or as the
    // list of faces given numbered it.
    int64_t track = 0;
    Face face;            // what its cover is painted from (see PaintCover)
    bool covered = true;  // false for a face of the list given that it leaves visible
};
using ReportFn = std::function<void(const BarRecord&)>;

struct ExportOptions {
    bool force = false;     // replace an existing file (never the input)
    bool lossless = false;  // FFV1: every pixel kept
    // Frames a lost face keeps its bar for (see BarHolder); negative: a fifth of a second at the
    // video's frame rate. 0: the bars of the viewer's "Salida", frame for frame.
    int hold = -1;
    // Copy the input's tags (places, dates, names, devices) as they are; by default the copy has
    // none that could identify anyone.
    bool keepMetadata = false;
    // Copy the subtitle tracks as they are; by default they are left out, as they may name people
    // and places.
    bool keepSubtitles = false;
    // Leave the sound out: a voice can tell who speaks as well as a face.
    bool dropSound = false;
    // Copy what can be read of a damaged file (see ExportResult::damage) rather than refuse it.
    bool partial = false;
    Finders finders = Finders::Model;
    Cover cover = Cover::Eyes;
    // The stock cascade and the shipped face model, wherever the program runs from.
    std::string classifierPath = faces::kClassifierPath;
    std::string modelPath = faces::FindFaceModel();
    ReportFn report;  // told of every bar written, in order
    // The faces to cover, as a file of faces lists them: only those, no detector looks, and the
    // options of finding and holding are not used. Checked against the video before any frame is
    // read (ExportError naming the line).
    std::shared_ptr<const FaceList> faces;
};

}  // namespace exporter
