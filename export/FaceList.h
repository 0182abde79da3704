#pragma once

#include "Faces.h"
#include "OutputFile.h"

#include <opencv2/core.hpp>

#include <cstdint>
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace exporter {

// One face of a copy in one frame, as a file of faces holds it: what a copy covered, to be
// checked, turned off, added to by a person, and covered again from (see ExportOptions::faces).
// Places are in the picture as it plays (upright), in the original's pixels.
struct FaceRow {
    int64_t track = 0;  // the same number in every frame of one face followed
    int64_t frame = 0;  // from 0, in the order the copy plays
    double seconds = 0; // the frame's presentation time; NaN when unknown (not read back)
    Face face;          // the box, and what paints its cover: the detector, the eyes, the turn
    bool cover = true;  // covered in the copy; 0 leaves that face visible there
    bool found = true;  // found in the frame by a detector, or held or followed there
};

// A file of faces: a CSV with a header line and one row per face per frame. The columns are
// pista, fotograma, x, y, ancho, alto, tapar (a person adding a face fills only these), then
// segundos, ojo_der_x, ojo_der_y, ojo_izq_x, ojo_izq_y, detector (modelo or cascada), girada
// (found in a turned look: its bar follows the eye line however steep) and hallada (1 found, 0
// held). Numbers are written as they round-trip, so that a copy made again from an unchanged file
// covers the same pixels.
class FaceList {
public:
    static const char* const kHeader;

    // Reads the file at `path`. Throws ExportError naming the line and what is wrong with it: a
    // column missing or unknown, a field that is not what its column holds. Nothing of a file that
    // does not make sense is used.
    static FaceList Read(const std::string& path);
    // Reads a file's text; `name` is what errors name it by.
    static FaceList Parse(const std::string& text, const std::string& name);

    // Throws ExportError, naming the line, when a row's box has no part in an upright frame of
    // `size`.
    void CheckPlaces(cv::Size size) const;
    // Throws ExportError, naming the line, when a row is of a frame past the last of `frames`.
    void CheckLength(int64_t frames) const;
    // The rows of `frame`, in the file's order.
    std::vector<FaceRow> At(int64_t frame) const;
    size_t Size() const { return rows_.size(); }
    const std::vector<FaceRow>& Rows() const { return rows_; }  // in the file's order
    const std::string& Name() const { return name_; }

    // A row as a line of the file, without its line break.
    static std::string Line(const FaceRow& row);
    // Gives one track to the tracks that are one face: the holder follows a face as more than one
    // track where two looks found it (upright and turned, two paths across a gap), and a person
    // reviewing the copy turns a face off, not each of its tracks. Two tracks are one face when
    // their covers overlap (see kSameFace) in at least half the frames they are both in; two
    // people who pass each other overlap in a few. Tracks are then numbered from 1 in the order
    // they first appear, and a row repeated in its frame is left out.
    static void JoinTracks(std::vector<FaceRow>& rows);
    // Two boxes in a frame are of one face when the smaller has this much of itself in the other.
    static constexpr double kSameFace = 0.5;

private:
    std::string name_;
    std::vector<FaceRow> rows_;
    std::vector<int64_t> lines_;              // each row's line in the file, from 1
    std::multimap<int64_t, size_t> byFrame_;  // frame -> row
    // What an error says of a row: the file and its line.
    std::string Where(size_t row) const;
};

// A file of faces written as a copy is made: it takes its name only once complete, as a copy does
// (see TemporaryFile), so that it never tells of a copy that was not made.
class FaceListFile {
public:
    // Throws ExportError when the folder cannot be written.
    // `join`: the tracks are a copy's own, to be joined where they are one face (see JoinTracks);
    // without, rows are written as they come, numbers and all (the faces of a list given).
    FaceListFile(const std::string& path, bool replace, bool join = true);
    ~FaceListFile();
    FaceListFile(const FaceListFile&) = delete;
    FaceListFile& operator=(const FaceListFile&) = delete;

    void Add(const FaceRow& row);
    // Gives the file its name. Throws ExportError when it could not be written whole, or when
    // another file took the name meanwhile and `replace` was not asked.
    void Finish();

private:
    std::string path_;
    bool replace_;
    bool join_;
    std::vector<FaceRow> rows_;  // kept until the end, to be joined
    std::unique_ptr<TemporaryFile> file_;
    std::FILE* out_ = nullptr;
};

// The face a person drew a box around: its eyes where the face model puts a frontal face's in
// such a box (measured on the model's faces of the marked clips: the right eye at 0.32 of the
// width, the left at 0.67, both at 0.38 of the height).
Face FaceInBox(const cv::Rect2f& box);

}  // namespace exporter
