/*
 * Turns the text of a file of faces into rows that can be looked up by frame, and writes such rows
 * back as text. Reading goes from the raw line to its fields, to columns known by the header's
 * names, to a checked face, and the first thing wrong throws with its line number. The list read
 * keeps three things in step: the rows, the line each came from, and an index from frame to row,
 * which the checks against a video and the lookup by frame share. Writing goes to a temporary file
 * that is named last, after tracks of one face are joined when that was asked for.
 */
#include "FaceList.h"

#include "Media.h"
#include "Words.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <fstream>
#include <optional>
#include <sstream>
#include <sys/stat.h>

namespace exporter {

namespace {

// The order matters: kNames follows it, the needed columns come first so that kNeeded can bound
// them, and the four eye places stay together because Row counts them as one range.
enum Column { kTrack, kFrame, kX, kY, kWidth, kHeight, kCover, kSeconds, kRightX, kRightY, kLeftX, kLeftY, kDetector,
              kTurned, kFound, kColumns };
constexpr std::array<const char*, kColumns> kNames = {"pista", "fotograma", "x", "y", "ancho", "alto", "tapar",
                                                      "segundos", "ojo_der_x", "ojo_der_y", "ojo_izq_x", "ojo_izq_y",
                                                      "detector", "girada", "hallada"};
// The columns a person adding a face fills; the others may be missing from a file or left empty.
constexpr int kNeeded = kCover + 1;
// Far more than a file of faces of a long video holds (a 10-minute video of ten faces at 30 fps
// takes some 20 MB): what is larger is no file of faces.
constexpr std::uintmax_t kLargest = 512u << 20;

// The fields of a CSV line, quotes taken off ("" within quotes is one quote), as a spreadsheet
// writes them.
std::vector<std::string> Fields(const std::string& line)
{
    // Starting with one empty field and adding one at each comma keeps blank fields: "a,,b" gives
    // three and "a," gives two.
    std::vector<std::string> fields(1);
    bool quoted = false;
    for (size_t i = 0; i < line.size(); ++i) {
        const char c = line[i];
        if (quoted) {
            // The second quote of a pair is skipped with the first, so "a""b" within quotes reads
            // as a"b. A quote left open takes the rest of the line, commas too, into one field.
            if (c == '"' && i + 1 < line.size() && line[i + 1] == '"')
                fields.back() += line[++i];
            else if (c == '"')
                quoted = false;
            else
                fields.back() += c;
        } else if (c == '"') {
            quoted = true;
        } else if (c == ',') {
            fields.emplace_back();
        } else {
            fields.back() += c;
        }
    }
    // Trimming comes after the quotes are off, so blanks at the ends of a quoted field go as well.
    for (std::string& field : fields) {
        const size_t from = field.find_first_not_of(" \t");
        const size_t to = field.find_last_not_of(" \t");
        field = from == std::string::npos ? std::string() : field.substr(from, to - from + 1);
    }
    return fields;
}

// The whole text must be the number: an empty field, "12.0", a leading plus or a value past 64
// bits gives nothing. A minus sign is accepted here and refused by Row.
std::optional<int64_t> Whole(const std::string& text)
{
    int64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size())
        return std::nullopt;
    return value;
}

// from_chars takes a decimal point whatever the locale, so "1,5" stops at the comma and is
// refused. It also reads "nan" and "inf", hence the test for a finite value.
std::optional<float> Number(const std::string& text)
{
    float value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size() || !std::isfinite(value))
        return std::nullopt;
    return value;
}

// The shortest text that reads back as the same float: a copy made again from the file is
// painted from the very numbers the first copy was.
std::string Text(float value)
{
    // to_chars writes no ending zero, so one place of the buffer is kept for it.
    char text[32];
    *std::to_chars(text, text + sizeof text - 1, value).ptr = 0;
    return text;
}

}  // namespace

// Line writes its values in this order, and Columns looks these names up in kNames when the file
// is read back: a column added or renamed has to change in all of them.
const char* const FaceList::kHeader =
    "pista,fotograma,x,y,ancho,alto,tapar,segundos,ojo_der_x,ojo_der_y,ojo_izq_x,ojo_izq_y,detector,girada,hallada";

// For a box at (100, 50) of 200x100 the right eye falls at (164, 88) and the left at (234, 88):
// right and left are the person's, not the picture's.
Face FaceInBox(const cv::Rect2f& box)
{
    Face face;
    face.box = box;
    face.by = Detector::Model;
    face.rightEye = {box.x + 0.32f * box.width, box.y + 0.38f * box.height};
    face.leftEye = {box.x + 0.67f * box.width, box.y + 0.38f * box.height};
    return face;
}

FaceList FaceList::Read(const std::string& path)
{
    // Only a file: a pipe or a device would be read without end.
    struct stat about {};
    if (stat(path.c_str(), &about) != 0)
        throw ExportError(errno == ENOENT ? "no existe" : SystemErrorText(errno), path);
    if (!S_ISREG(about.st_mode))
        throw ExportError("no es un archivo de caras (CSV)", path);
    // Checked before reading, as the whole file is then held in memory.
    if (static_cast<std::uintmax_t>(about.st_size) > kLargest)
        throw ExportError("es demasiado grande para un archivo de caras (CSV)", path);
    std::ifstream in(path, std::ios::binary);
    if (!in)
        throw ExportError(SystemErrorText(errno), path);
    std::ostringstream text;
    // An empty file gives an empty text, which Parse refuses for having no header.
    text << in.rdbuf();
    if (in.bad())
        throw ExportError("no se puede leer", path);
    return Parse(text.str(), path);
}

namespace {

// One line of a file of faces, as it is read: what an error of it says.
struct LineRead {
    // A reference, so the name must outlive this object; Parse keeps both for the length of its
    // loop.
    const std::string& file;
    int64_t number = 0;
    [[noreturn]] void Fail(const std::string& why) const
    {
        throw ExportError("línea " + std::to_string(number) + ": " + why, file);
    }
};

// The columns of the header line, as Column, each known and once, the seven a person fills there.
std::vector<int> Columns(const std::vector<std::string>& fields, const LineRead& line)
{
    // Entry i is the Column of the file's field i, so a file may have its columns in any order:
    // one starting "fotograma,pista" gives 1, 0.
    std::vector<int> columns;
    std::array<bool, kColumns> seen{};
    for (const std::string& field : fields) {
        const auto at = std::find(kNames.begin(), kNames.end(), field);
        if (at == kNames.end())
            line.Fail("columna desconocida «" + field + "» (las columnas son las de la primera línea de un archivo de --caras)");
        const int column = static_cast<int>(at - kNames.begin());
        if (seen[column])
            line.Fail("la columna «" + field + "» está dos veces");
        seen[column] = true;
        columns.push_back(column);
    }
    for (int column = 0; column < kNeeded; ++column) {
        if (!seen[column])
            line.Fail(std::string("falta la columna «") + kNames[column] + "»");
    }
    return columns;
}

// A row's fields, by column (empty where the file has none), as the face they describe.
FaceRow Row(const std::array<std::string, kColumns>& field, const LineRead& line)
{
    const auto quote = [](const std::string& value) { return " («" + value + "»)"; };
    const auto whole = [&](Column column, const char* what) {
        const std::optional<int64_t> value = Whole(field[column]);
        if (!value || *value < 0)
            line.Fail(std::string(what) + " no es un número entero desde 0" + quote(field[column]));
        return *value;
    };
    const auto real = [&](Column column, const char* what) {
        const std::optional<float> value = Number(field[column]);
        if (!value)
            line.Fail(std::string(what) + " no es un número (con punto decimal)" + quote(field[column]));
        return *value;
    };
    // `empty` is what a blank field, or a column the file lacks, stands for.
    const auto flag = [&](Column column, const char* what, bool empty) {
        if (field[column].empty())
            return empty;
        if (field[column] != "0" && field[column] != "1")
            line.Fail(std::string(what) + " es 0 o 1" + quote(field[column]));
        return field[column] == "1";
    };
    FaceRow row;
    row.track = whole(kTrack, "la pista");
    row.frame = whole(kFrame, "el fotograma");
    const cv::Rect2f box(real(kX, "x"), real(kY, "y"), real(kWidth, "el ancho"), real(kHeight, "el alto"));
    if (box.width <= 0 || box.height <= 0)
        line.Fail("el ancho y el alto son mayores que 0");
    // Without this check flag would turn a blank into its default and the face would be covered
    // without anyone having said so.
    if (field[kCover].empty())
        line.Fail("falta tapar (1 tapa la cara, 0 la deja ver)");
    row.cover = flag(kCover, "tapar", true);
    row.found = flag(kFound, "hallada", true);
    row.seconds = field[kSeconds].empty() ? std::nan("") : real(kSeconds, "segundos");
    const std::string& by = field[kDetector];
    if (!by.empty() && by != "modelo" && by != "cascada")
        line.Fail("el detector es «modelo» o «cascada»" + quote(by));
    const auto eyes = std::count_if(&field[kRightX], &field[kLeftY] + 1, [](const std::string& f) { return !f.empty(); });
    if (eyes != 0 && eyes != 4)
        line.Fail("los ojos van los cuatro (ojo_der_x, ojo_der_y, ojo_izq_x, ojo_izq_y) o ninguno");
    // A row of the cascade keeps only its box: its eye fields are counted above but not read. With
    // no detector named the face is taken as the model's, with eyes placed by FaceInBox when none
    // are given.
    if (by == "cascada") {
        row.face.box = box;
        row.face.by = Detector::Cascade;
    } else if (eyes == 0) {
        row.face = FaceInBox(box);
    } else {
        row.face.box = box;
        row.face.by = Detector::Model;
        row.face.rightEye = {real(kRightX, "ojo_der_x"), real(kRightY, "ojo_der_y")};
        row.face.leftEye = {real(kLeftX, "ojo_izq_x"), real(kLeftY, "ojo_izq_y")};
    }
    // Set after the branches, since FaceInBox replaces the whole face.
    row.face.turned = flag(kTurned, "girada", false);
    return row;
}

}  // namespace

FaceList FaceList::Parse(const std::string& text, const std::string& name)
{
    FaceList list;
    list.name_ = name;
    // Left in, the mark's three bytes would become part of the first column's name, which would
    // then be unknown.
    std::istringstream lines(text.compare(0, 3, "\xEF\xBB\xBF") == 0 ? text.substr(3) : text);  // a spreadsheet's mark
    LineRead line{name};
    std::vector<int> columns;  // the file's columns, as Column
    for (std::string read; std::getline(lines, read);) {
        // Blank lines are counted too, so that the number in an error is the one an editor shows.
        ++line.number;
        if (!read.empty() && read.back() == '\r')
            read.pop_back();
        if (read.find_first_not_of(" \t") == std::string::npos)
            continue;
        const std::vector<std::string> fields = Fields(read);
        if (columns.empty()) {
            columns = Columns(fields, line);
            continue;
        }
        // Equal counts keep fields[i] in range below. An unquoted decimal comma, as in 1,5, makes
        // one field too many and ends here.
        if (fields.size() != columns.size())
            line.Fail("tiene " + std::to_string(fields.size()) + " campos y la cabecera " + std::to_string(columns.size()));
        std::array<std::string, kColumns> field;
        for (size_t i = 0; i < columns.size(); ++i)
            field[columns[i]] = fields[i];
        const FaceRow row = Row(field, line);
        // The index is taken before the row is added, so it is that row's own place. The multimap
        // keeps equal frames in the order they came, which gives At the file's order.
        list.byFrame_.emplace(row.frame, list.rows_.size());
        list.rows_.push_back(row);
        list.lines_.push_back(line.number);
    }
    if (columns.empty())
        throw ExportError("no tiene la línea de cabecera de un archivo de caras (CSV)", name);
    return list;
}

std::string FaceList::Where(size_t row) const
{
    return "línea " + std::to_string(lines_[row]) + ": ";
}

void FaceList::CheckPlaces(cv::Size size) const
{
    const cv::Rect2f picture(0, 0, static_cast<float>(size.width), static_cast<float>(size.height));
    for (size_t i = 0; i < rows_.size(); ++i) {
        const cv::Rect2f& box = rows_[i].face.box;
        // A face partly outside passes; one that only touches the edge does not. In a picture 1920
        // wide, a box at x = -50 of width 100 is accepted and one at x = 1920 is refused.
        if ((box & picture).area() <= 0) {
            throw ExportError(Where(i) + "la cara (" + Text(box.x) + ", " + Text(box.y) + ", " + Text(box.width) + "x" +
                                  Text(box.height) + ") queda fuera del fotograma, de " + std::to_string(size.width) +
                                  "x" + std::to_string(size.height),
                              name_);
        }
    }
}

void FaceList::CheckLength(int64_t frames) const
{
    // Frames count from 0, so with 300 of them the last is 299 and a row of frame 300 is already
    // past the end. The error names the lowest such frame, not the first in the file.
    const auto past = byFrame_.lower_bound(frames);
    if (past == byFrame_.end())
        return;
    const FaceRow& row = rows_[past->second];
    throw ExportError(Where(past->second) + "el fotograma " + std::to_string(row.frame) +
                          " está después del final del vídeo, que tiene " + std::to_string(frames),
                      name_);
}

std::vector<FaceRow> FaceList::At(int64_t frame) const
{
    std::vector<FaceRow> rows;
    const auto [from, to] = byFrame_.equal_range(frame);
    for (auto at = from; at != to; ++at)
        rows.push_back(rows_[at->second]);
    return rows;
}

std::string FaceList::Line(const FaceRow& row)
{
    const Face& f = row.face;
    const bool model = f.by == Detector::Model;
    std::string line = std::to_string(row.track) + "," + std::to_string(row.frame) + "," + Text(f.box.x) + "," +
                       Text(f.box.y) + "," + Text(f.box.width) + "," + Text(f.box.height) + "," + (row.cover ? "1" : "0") +
                       "," + SecondsText(row.seconds) + ",";
    // The three commas stand for four blank eye fields, so that each line has as many fields as
    // the header.
    line += model ? Text(f.rightEye.x) + "," + Text(f.rightEye.y) + "," + Text(f.leftEye.x) + "," + Text(f.leftEye.y) : ",,,";
    line += std::string(",") + (model ? "modelo" : "cascada") + "," + (f.turned ? "1" : "0") + "," + (row.found ? "1" : "0");
    return line;
}

void FaceList::JoinTracks(std::vector<FaceRow>& rows)
{
    // Puts each frame's rows in one run, which the loops below rely on, and keeps their order
    // within the frame, which decides the numbering.
    std::stable_sort(rows.begin(), rows.end(), [](const FaceRow& a, const FaceRow& b) { return a.frame < b.frame; });
    // For each two tracks seen in one frame: in how many frames, and in how many they overlap.
    std::map<std::pair<int64_t, int64_t>, std::pair<int, int>> together;
    for (size_t from = 0; from < rows.size();) {
        size_t to = from;
        while (to < rows.size() && rows[to].frame == rows[from].frame)
            ++to;
        std::map<std::pair<int64_t, int64_t>, bool> seen;
        for (size_t i = from; i < to; ++i) {
            for (size_t j = from; j < to; ++j) {
                // Takes each pair once, lower track first, and skips a row against itself or its
                // own track.
                if (rows[i].track >= rows[j].track)
                    continue;
                const cv::Rect2f& a = rows[i].face.box;
                const cv::Rect2f& b = rows[j].face.box;
                const double smaller = std::min(a.area(), b.area());
                // The entry is made even when the boxes do not overlap, so the frame still counts
                // as one both were in. A track may have several rows in a frame: one overlap among
                // them is enough, and the pair counts once.
                bool& overlap = seen[{rows[i].track, rows[j].track}];
                overlap = overlap || (smaller > 0 && (a & b).area() >= kSameFace * smaller);
            }
        }
        for (const auto& [pair, overlap] : seen) {
            ++together[pair].first;
            together[pair].second += overlap;
        }
        from = to;
    }
    std::map<int64_t, int64_t> parent;
    // A track with no parent is its own root. Parents are always lower numbers, so the walk ends.
    const auto root = [&](int64_t track) {
        while (parent.count(track) && parent[track] != track)
            track = parent[track];
        return track;
    };
    for (const auto& [pair, counts] : together) {
        // Overlapping in 3 of 6 shared frames joins two tracks, in 2 of 6 it does not. Joining
        // carries over: if 1 joins 2 and 2 joins 3, all three become one, even if 1 and 3 never
        // met.
        if (2 * counts.second >= counts.first) {
            const int64_t a = root(pair.first), b = root(pair.second);
            if (a != b)
                parent[std::max(a, b)] = std::min(a, b);
        }
    }
    std::map<int64_t, int64_t> number;
    std::vector<FaceRow> joined;
    for (FaceRow& row : rows) {
        // emplace leaves a root already numbered as it is, so roots met as 4, 2, 4 become 1, 2, 1.
        row.track = number.emplace(root(row.track), static_cast<int64_t>(number.size()) + 1).first->second;
        bool repeated = false;
        // Looks back only through the rows kept of this same frame. Rows of one track with
        // different faces both stay.
        for (auto other = joined.rbegin(); other != joined.rend() && other->frame == row.frame && !repeated; ++other)
            repeated = other->track == row.track && other->face == row.face;
        if (!repeated)
            joined.push_back(row);
    }
    rows = std::move(joined);
}

FaceListFile::FaceListFile(const std::string& path, bool replace, bool join)
    : path_(path), replace_(replace), join_(join), file_(std::make_unique<TemporaryFile>(path))
{
    out_ = std::fopen(file_->Path().c_str(), "w");
    if (!out_)
        throw ExportError("no se puede escribir", path);
    // Written at once, so a copy without faces still leaves a file that reads back as an empty
    // list.
    std::fprintf(out_, "%s\n", FaceList::kHeader);
}

FaceListFile::~FaceListFile()
{
    // Still open only when Finish did not get to close it; the stream is closed before the
    // temporary file's object is destroyed.
    if (out_)
        std::fclose(out_);
}

void FaceListFile::Add(const FaceRow& row)
{
    // Joining needs the rows of the whole copy, so they wait in memory until Finish.
    if (join_)
        rows_.push_back(row);
    else
        std::fprintf(out_, "%s\n", FaceList::Line(row).c_str());
}

void FaceListFile::Finish()
{
    if (join_) {
        FaceList::JoinTracks(rows_);
        for (const FaceRow& row : rows_)
            std::fprintf(out_, "%s\n", FaceList::Line(row).c_str());
        rows_.clear();
    }
    // The stream remembers an earlier failed write, so this also answers for the lines whose
    // fprintf was not checked.
    const bool written = std::fflush(out_) == 0 && !std::ferror(out_);
    // Closed whether or not the flush worked, and out_ is cleared before the throw so that the
    // destructor does not close it again.
    const bool closed = std::fclose(out_) == 0;
    out_ = nullptr;
    if (!written || !closed)
        throw ExportError("no se puede escribir", path_);
    file_->MoveTo(path_, replace_);
}

}  // namespace exporter
