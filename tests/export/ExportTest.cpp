// The export on FFmpeg's and OpenCV's real libraries: frames read as the viewer reads them, masked
// by the viewer's masker, and a copy that keeps the input's streams, timing, size and turn.
#include "BoundedQueue.h"
#include "Export.h"
#include "FaceModel.h"
#include "Outcome.h"
#include "ExportSupport.h"
#include "Progress.h"
#include "TestSupport.h"
#include "VideoReader.h"

#include <gtest/gtest.h>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <fstream>
#include <functional>
#include <future>
#include <memory>
#include <thread>
#include <tuple>

using namespace export_testing;
using testing_support::Masked;
using testing_support::SameImage;
using testing_support::TempDir;

namespace {

const InputCase kInputs[] = {
    {"MjpgAvi", Kind::MjpgAvi, ".avi", 12},
    {"H264Mp4WithAac", Kind::H264Mp4WithAac, ".mp4", 12},
    {"H264MovWithAac", Kind::H264MovWithAac, ".mov", 12},
    {"H264MkvWithOpusAndSubtitles", Kind::H264MkvWithOpusAndSubtitles, ".mkv", 20},
    {"RotatedPhoneMp4", Kind::RotatedPhoneMp4, ".mp4", 12},
    {"FullHdMp4", Kind::FullHdMp4, ".mp4", 3},
    {"RotatedUhdPhoneMp4", Kind::RotatedUhdPhoneMp4, ".mp4", 3},
};

cv::Mat Upright(const cv::Mat& stored, int rotation)
{
    cv::Mat upright = stored;
    if (rotation == 90)
        cv::rotate(stored, upright, cv::ROTATE_90_CLOCKWISE);
    else if (rotation == 180)
        cv::rotate(stored, upright, cv::ROTATE_180);
    else if (rotation == 270)
        cv::rotate(stored, upright, cv::ROTATE_90_COUNTERCLOCKWISE);
    return upright;
}

// `finders`: the cascade alone where a test checks the copy against the viewer's "Salida" pixel
// for pixel; the model's bars are checked in the tests of what a copy hides.
// The cascade alone by default: the bars "Salida" shows.
exporter::ExportOptions Options(bool lossless = false, int hold = -1,
                                exporter::Finders finders = exporter::Finders::CascadeOnly)
{
    return export_testing::CopyOptions(finders, faces::Cover::Eyes, hold, lossless);
}

// Pixels of `copy` that are neither what "Salida" shows nor black: a held bar only adds black.
int NeitherSalidaNorBlack(const cv::Mat& copy, const cv::Mat& salida)
{
    cv::Mat differs, black;
    cv::compare(copy, salida, differs, cv::CMP_NE);
    cv::cvtColor(differs, differs, cv::COLOR_BGR2GRAY);
    cv::inRange(copy, cv::Scalar::all(0), cv::Scalar::all(0), black);
    return cv::countNonZero(differs & ~black);
}

const std::atomic<bool> kNoCancel{false};

class ExportOf : public ::testing::TestWithParam<InputCase> {
protected:
    void SetUp() override
    {
        input = MakeInput(dir.path(), GetParam());
        ASSERT_TRUE(fs::exists(input)) << input;
        viewer = ViewerFrames(input);
        ASSERT_EQ(static_cast<int>(viewer.size()), GetParam().frames) << input;
    }

    TempDir dir;
    fs::path input;
    std::vector<cv::Mat> viewer;  // the input's frames as the viewer plays them
};

TEST_P(ExportOf, ReadsEveryFrameAsTheViewerPlaysIt)
{
    exporter::VideoReader reader(input.string());
    std::vector<cv::Mat> frames;
    exporter::Item item;
    while (reader.Next(item)) {
        if (item.IsFrame())
            frames.push_back(Upright(item.image, reader.Rotation()));
    }
    ASSERT_EQ(frames.size(), viewer.size());
    for (size_t i = 0; i < frames.size(); ++i)
        EXPECT_TRUE(SameImage(frames[i], viewer[i])) << "frame " << i;
}

// Every pixel of a lossless copy without holding, by the viewer's cascade alone, is the viewer's
// masked frame; with the face model too, as by default, every bar of "Salida" is there and the
// model only adds black.
TEST_P(ExportOf, LosslessCopyWithoutHoldingIsExactlyWhatSalidaShows)
{
    const fs::path both = dir / "both.mkv";
    exporter::ExportVideo(input.string(), both.string(), Options(true, 0, exporter::Finders::CascadeAndModel), kNoCancel);
    const std::vector<cv::Mat> withModel = ViewerFrames(both);
    ASSERT_EQ(withModel.size(), viewer.size());
    for (size_t i = 0; i < withModel.size(); ++i)
        EXPECT_EQ(NeitherSalidaNorBlack(withModel[i], Masked(viewer[i])), 0) << "frame " << i;

    const fs::path copy = dir / "copy.mkv";
    const exporter::ExportResult result =
        exporter::ExportVideo(input.string(), copy.string(), Options(true, 0), kNoCancel);
    EXPECT_EQ(result.frames, GetParam().frames);
    const std::vector<cv::Mat> copied = ViewerFrames(copy);
    ASSERT_EQ(copied.size(), viewer.size());
    int barred = 0;
    for (size_t i = 0; i < copied.size(); ++i) {
        const cv::Mat expected = Masked(viewer[i]);
        EXPECT_TRUE(SameImage(copied[i], expected)) << "frame " << i;
        barred += !SameImage(expected, viewer[i]);
    }
    // Faces were found (upright, for the turned input) in every frame.
    EXPECT_EQ(barred, GetParam().frames);
}

// With bars held and both detectors, as by default: every bar of "Salida" is in the copy, and
// nothing but black added.
TEST_P(ExportOf, HeldBarsOnlyAddBlackToWhatSalidaShows)
{
    const fs::path copy = dir / "copy.mkv";
    exporter::ExportVideo(input.string(), copy.string(), Options(true, -1, exporter::Finders::CascadeAndModel), kNoCancel);
    const std::vector<cv::Mat> copied = ViewerFrames(copy);
    ASSERT_EQ(copied.size(), viewer.size());
    for (size_t i = 0; i < copied.size(); ++i)
        EXPECT_EQ(NeitherSalidaNorBlack(copied[i], Masked(viewer[i])), 0) << "frame " << i;
}

// The everyday copy: the same container, codec quality that leaves the picture as it was outside
// the bars, the bars black, and everything else of the input kept.
TEST_P(ExportOf, CopyKeepsStreamsTimingSizeAndTurn)
{
    const fs::path copy = exporter::DefaultOutputName(input.string());
    EXPECT_EQ(copy.parent_path(), input.parent_path());
    EXPECT_EQ(copy.extension(), input.extension());
    exporter::ExportOptions options = Options();
    options.keepSubtitles = true;  // as asked for with --subtitulos; they are left out by default
    exporter::ExportVideo(input.string(), copy.string(), options, kNoCancel);

    const std::vector<StreamInfo> before = Probe(input), after = Probe(copy);
    ASSERT_EQ(after.size(), before.size());
    for (size_t s = 0; s < before.size(); ++s) {
        SCOPED_TRACE(before[s].type + " stream " + std::to_string(s));
        EXPECT_EQ(after[s].type, before[s].type);
        EXPECT_EQ(after[s].codec, before[s].codec);
        ASSERT_EQ(after[s].times.size(), before[s].times.size());
        for (size_t p = 0; p < before[s].times.size(); ++p)
            EXPECT_NEAR(after[s].times[p], before[s].times[p], 1e-3) << "packet " << p;
        if (before[s].type == "video") {
            EXPECT_EQ(after[s].width, before[s].width);
            EXPECT_EQ(after[s].height, before[s].height);
            EXPECT_DOUBLE_EQ(after[s].frameRate, before[s].frameRate);
            EXPECT_EQ(after[s].rotation, before[s].rotation);
        } else {
            EXPECT_TRUE(after[s].packets == before[s].packets) << "packets changed";
        }
    }

    const std::vector<cv::Mat> copied = ViewerFrames(copy);
    ASSERT_EQ(copied.size(), viewer.size());
    for (size_t i = 0; i < copied.size(); ++i) {
        SCOPED_TRACE("frame " + std::to_string(i));
        const cv::Mat expected = Masked(viewer[i]);
        cv::Mat bars;
        cv::compare(expected, viewer[i], bars, cv::CMP_NE);
        cv::cvtColor(bars, bars, cv::COLOR_BGR2GRAY);
        ASSERT_GT(cv::countNonZero(bars), 0) << "no face found";
        // Inside the bars (away from their edges, which chroma subsampling blurs): black.
        cv::Mat inside;
        cv::erode(bars, inside, cv::Mat(), {-1, -1}, 3);
        double darkest = 0, brightest = 0;
        cv::Mat gray;
        cv::cvtColor(copied[i], gray, cv::COLOR_BGR2GRAY);
        cv::minMaxLoc(gray, &darkest, &brightest, nullptr, nullptr, inside);
        EXPECT_LE(brightest, 12) << "a bar is not black";
        // Elsewhere the picture is as it was. Going from the input's YUV to BGR and back (half-size
        // colour in both) alone brings this picture to about 40 dB; the coding adds little.
        EXPECT_GT(cv::PSNR(copied[i], expected), 37);
    }
}

INSTANTIATE_TEST_SUITE_P(Inputs, ExportOf, ::testing::ValuesIn(kInputs),
                         [](const auto& info) { return std::string(info.param.name); });

// The fault held bars mend: a face the detector loses for one, two or three frames between frames
// where it finds it.
class HeldBars : public ::testing::Test {
protected:
    void SetUp() override
    {
        video = MakeGapVideo(dir.path());
        viewer = ViewerFrames(video.file);
        ASSERT_EQ(viewer.size(), 28u);
        for (size_t i = 0; i < viewer.size(); ++i) {
            salida.push_back(Masked(viewer[i]));
            const bool gap = std::count(video.gaps.begin(), video.gaps.end(), static_cast<int>(i)) > 0;
            // The fixture shows the fault: "Salida" has no bar in exactly the turned frames.
            ASSERT_EQ(SameImage(salida[i], viewer[i]), gap) << "frame " << i;
        }
    }

    // A lossless copy with `hold`, and the bars it reports.
    std::vector<cv::Mat> Copy(int hold, std::vector<exporter::BarRecord>& bars)
    {
        exporter::ExportOptions options = Options(true, hold);
        options.report = [&](const exporter::BarRecord& bar) { bars.push_back(bar); };
        const fs::path copy = dir / ("copia-" + std::to_string(hold) + ".mkv");
        const exporter::ExportResult result = exporter::ExportVideo(video.file.string(), copy.string(), options, kNoCancel);
        EXPECT_EQ(result.hold, hold < 0 ? 5 : hold);  // a fifth of a second at 25 frames a second
        return ViewerFrames(copy);
    }

    TempDir dir;
    GapVideo video;
    std::vector<cv::Mat> viewer, salida;
};

TEST_F(HeldBars, NoFrameOfAGapIsLeftBareByDefault)
{
    std::vector<exporter::BarRecord> bars;
    const std::vector<cv::Mat> copied = Copy(-1, bars);
    ASSERT_EQ(copied.size(), viewer.size());
    faces::EyeBarMasker detector;
    ASSERT_TRUE(detector.Load(faces::kClassifierPath));
    std::vector<cv::Rect> face(viewer.size());  // the astronaut's bar in each frame, as written
    for (size_t i = 0; i < copied.size(); ++i) {
        SCOPED_TRACE("frame " + std::to_string(i));
        EXPECT_EQ(NeitherSalidaNorBlack(copied[i], salida[i]), 0);
        std::vector<cv::Rect> found, held;
        for (const exporter::BarRecord& bar : bars) {
            if (bar.frame != static_cast<int64_t>(i))
                continue;
            EXPECT_NEAR(bar.seconds, i / 25.0, 1e-3);
            // Every bar reported is black in the copy.
            cv::Mat black;
            cv::inRange(copied[i](bar.bar), cv::Scalar::all(0), cv::Scalar::all(0), black);
            EXPECT_EQ(cv::countNonZero(black), bar.bar.area());
            (bar.found ? found : held).push_back(bar.bar);
            if (bar.bar.area() > face[i].area())
                face[i] = bar.bar;
        }
        // The bars found are those of "Salida"; a turned frame has held ones only.
        std::vector<cv::Rect> salidaBars;
        for (const cv::Rect& f : detector.Detect(viewer[i])) {
            const faces::EyeBar bar = faces::EyeBarFor(f);
            salidaBars.emplace_back(bar.first, bar.second + cv::Point(1, 1));
        }
        // As sets: the cascade's threads may give the same faces in another order.
        const auto byPlace = [](const cv::Rect& a, const cv::Rect& b) {
            return std::tie(a.x, a.y, a.width, a.height) < std::tie(b.x, b.y, b.width, b.height);
        };
        std::sort(found.begin(), found.end(), byPlace);
        std::sort(salidaBars.begin(), salidaBars.end(), byPlace);
        EXPECT_EQ(found, salidaBars);
        const bool gap = std::count(video.gaps.begin(), video.gaps.end(), static_cast<int>(i)) > 0;
        EXPECT_EQ(found.empty(), gap);
        if (gap)
            EXPECT_FALSE(held.empty()) << "the face is bare";
    }
    // The astronaut's held bar follows the face between the frames either side of its gap: its
    // middle goes from one to the other (a held bar is a little wider than a found one).
    const auto middle = [](const cv::Rect& r) { return r.x + r.width / 2; };
    for (const int g : video.gaps) {
        int before = g, after = g;
        while (std::count(video.gaps.begin(), video.gaps.end(), before))
            --before;
        while (std::count(video.gaps.begin(), video.gaps.end(), after))
            ++after;
        const int low = std::min(middle(face[before]), middle(face[after]));
        const int high = std::max(middle(face[before]), middle(face[after]));
        EXPECT_GE(middle(face[g]), low - 1) << "frame " << g;
        EXPECT_LE(middle(face[g]), high + 1) << "frame " << g;
        EXPECT_GE(face[g].width, face[before].width) << "frame " << g;
    }
}

TEST_F(HeldBars, HoldZeroGivesTheBarsOfSalidaFrameForFrame)
{
    std::vector<exporter::BarRecord> bars;
    const std::vector<cv::Mat> copied = Copy(0, bars);
    ASSERT_EQ(copied.size(), viewer.size());
    for (size_t i = 0; i < copied.size(); ++i)
        EXPECT_TRUE(SameImage(copied[i], salida[i])) << "frame " << i;
    EXPECT_TRUE(std::all_of(bars.begin(), bars.end(), [](const exporter::BarRecord& b) { return b.found; }));
    for (const int g : video.gaps) {
        EXPECT_TRUE(std::none_of(bars.begin(), bars.end(), [&](const exporter::BarRecord& b) { return b.frame == g; }))
            << "frame " << g;
    }
}

// What a phone and its owner write into a video: where, when, who, with what. The values are kept
// apart so that the copy's bytes can be searched for them, whatever tag holds them.
const std::vector<std::string> kIdentifying = {"+40.4168-003.7038", "2024-06-01", "Cumpleaños de Ana",
                                               "calle Mayor 5",     "Ana Pérez", "iPhone 15 Pro",
                                               "Apple Inc",         "Cámara 17.5", "Ana sopla las velas"};

struct TagCase {
    const char* name;
    const char* extension;
    std::string tags;   // ffmpeg arguments that set them
    bool turned;        // tagged to be turned a quarter, as a phone's portrait video
};
void PrintTo(const TagCase& c, std::ostream* os) { *os << c.name; }

const std::string kCommonTags =
    "-metadata location=\"+40.4168-003.7038/\" -metadata location-eng=\"+40.4168-003.7038/\" "
    "-metadata creation_time=2024-06-01T09:30:00Z -metadata date=2024-06-01 "
    "-metadata title=\"Cumpleaños de Ana\" -metadata comment=\"En casa, calle Mayor 5\" "
    "-metadata description=\"calle Mayor 5\" -metadata artist=\"Ana Pérez\" -metadata author=\"Ana Pérez\" "
    "-metadata copyright=\"Ana Pérez\" -metadata make=\"Apple Inc\" -metadata model=\"iPhone 15 Pro\" "
    "-metadata software=\"Cámara 17.5\" -metadata:s creation_time=2024-06-01T09:30:00Z "
    "-metadata:s:v title=\"Ana Pérez\" -metadata:s:a:0 language=spa ";

const TagCase kTagCases[] = {
    {"PhoneMp4", ".mp4", kCommonTags, true},
    {"PhoneMovWithAppleKeys", ".mov",
     kCommonTags + "-movflags use_metadata_tags -metadata com.apple.quicktime.location.ISO6709=+40.4168-003.7038/ "
                   "-metadata com.apple.quicktime.make=\"Apple Inc\" -metadata com.apple.quicktime.model=\"iPhone 15 Pro\" "
                   "-metadata com.apple.quicktime.creationdate=2024-06-01T11:30:00+0200 "
                   "-metadata com.apple.quicktime.software=\"Cámara 17.5\" ",
     true},
    {"Mkv", ".mkv", kCommonTags, false},
};

class ExportTags : public ::testing::TestWithParam<TagCase> {
protected:
    void SetUp() override
    {
        const TagCase& c = GetParam();
        const fs::path avi = dir / "caras.avi", chapters = dir / "capitulos.txt", plain = dir / ("plano" + std::string(c.extension));
        testing_support::WriteAvi(avi, FaceFrames(12, {320, 240}));
        std::ofstream(chapters) << ";FFMETADATA1\n[CHAPTER]\nTIMEBASE=1/1000\nSTART=0\nEND=600\ntitle=Ana sopla las velas\n";
        input = dir / ("toma" + std::string(c.extension));
        ASSERT_TRUE(Ffmpeg("-i " + Quote(avi) + " -f lavfi -i sine=frequency=440:duration=1.2 -i " + Quote(chapters) +
                           " -map 0:v -map 1:a -map_chapters 2 -c:v libx264 -pix_fmt yuv420p -c:a aac " + c.tags +
                           Quote(c.turned ? plain : input)));
        if (c.turned)
            ASSERT_TRUE(Ffmpeg("-i " + Quote(plain) + " -map 0:v -map 0:a -c copy -metadata:s:v rotate=90 " +
                               (std::string(c.extension) == ".mov" ? "-movflags use_metadata_tags " : "") + Quote(input)));
        // The input holds what the test looks for: as text in its bytes, or in a tag read back
        // (MP4 stores a place as numbers).
        const std::string bytes = ReadFile(input);
        const std::vector<std::string> tags = Tags(input);
        int held = 0;
        for (const std::string& value : kIdentifying)
            held += bytes.find(value) != std::string::npos || Has(tags, value);
        for (const std::string value : {"+40.4168-003.7038", "2024-06-01", "Cumpleaños de Ana", "Ana Pérez"})
            ASSERT_TRUE(bytes.find(value) != std::string::npos || Has(tags, value)) << value << " is not in the input";
        std::printf("the input holds %d of the %zu identifying values\n", held, kIdentifying.size());
    }

    fs::path Copy(bool keep)
    {
        exporter::ExportOptions options = Options();
        options.keepMetadata = keep;
        const fs::path copy = dir / ((keep ? "con" : "sin") + std::string(GetParam().extension));
        exporter::ExportVideo(input.string(), copy.string(), options, kNoCancel);
        return copy;
    }

    static bool Has(const std::vector<std::string>& tags, const std::string& part)
    {
        return std::any_of(tags.begin(), tags.end(), [&](const std::string& t) { return t.find(part) != std::string::npos; });
    }

    TempDir dir;
    fs::path input;
};

TEST_P(ExportTags, TheCopyNamesNoPlaceTimePersonOrDevice)
{
    const fs::path copy = Copy(false);
    const std::string bytes = ReadFile(copy);
    const std::vector<std::string> tags = Tags(copy);
    std::string all;
    for (const std::string& t : tags)
        all += t + "\n";
    for (const std::string& value : kIdentifying) {
        EXPECT_EQ(bytes.find(value), std::string::npos) << value << " is in the copy's bytes";
        EXPECT_FALSE(Has(tags, value)) << value << " in:\n" << all;
    }
    for (const std::string key : {"location", "creation_time", "date", "title", "comment", "description", "artist",
                                  "author", "copyright", "make", "model", "software", "com.apple", "chapter"})
        EXPECT_FALSE(Has(tags, key + (key == "chapter" || key == "com.apple" ? "" : "="))) << key << " in:\n" << all;
    // What players need stays: the sound's language and the turn.
    EXPECT_TRUE(Has(tags, "stream 1: language=spa")) << all;
    EXPECT_EQ(Probe(copy).at(0).rotation, Probe(input).at(0).rotation);
}

TEST_P(ExportTags, KeepMetadataCopiesThemAsTheyAre)
{
    const fs::path copy = Copy(true);
    const std::vector<std::string> tags = Tags(copy);
    std::string all;
    for (const std::string& t : tags)
        all += t + "\n";
    // Every tag of the input, as it was: the phone's own keys too, and the chapters' names. Only
    // what a writer writes of itself (its name, the file type's brands) is its own.
    for (const std::string& tag : Tags(input)) {
        std::string lower = tag;
        std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
        bool own = false;
        for (const char* key : {"encoder=", "brand", "minor_version=", "handler_name=", "vendor_id=", "duration="})
            own = own || lower.find(key) != std::string::npos;
        if (own)
            continue;
        EXPECT_TRUE(Has(tags, tag)) << tag << " is not in:\n" << all;
    }
    EXPECT_EQ(Probe(copy).at(0).rotation, Probe(input).at(0).rotation);
}

INSTANTIATE_TEST_SUITE_P(Inputs, ExportTags, ::testing::ValuesIn(kTagCases),
                         [](const auto& info) { return std::string(info.param.name); });

// What the copy's container cannot hold of the tags kept is named, and the rest is there.
TEST(ExportKeptTags, WhatTheCopyCannotHoldIsNamed)
{
    TempDir dir;
    const fs::path avi = dir / "caras.avi", chapters = dir / "capitulos.txt", notes = dir / "notas.txt";
    testing_support::WriteAvi(avi, FaceFrames(12, {320, 240}));
    std::ofstream(chapters) << ";FFMETADATA1\n[CHAPTER]\nTIMEBASE=1/1000\nSTART=0\nEND=600\ntitle=Casa de Ana\n";
    std::ofstream(notes) << "Ana Pérez, calle Mayor 5\n";
    const fs::path mkv = dir / "toma.mkv", avi2 = dir / "producto.avi", mp4 = dir / "xmp.mp4";
    ASSERT_TRUE(Ffmpeg("-i " + Quote(avi) + " -i " + Quote(chapters) + " -map 0:v -map_chapters 1 -c:v libx264 " +
                       "-pix_fmt yuv420p -attach " + Quote(notes) + " -metadata:s:t mimetype=text/plain " + Quote(mkv)));
    ASSERT_TRUE(Ffmpeg("-i " + Quote(avi) + " -c:v copy -metadata album=\"Producto de Ana\" " + Quote(avi2)));
    ASSERT_TRUE(Ffmpeg("-i " + Quote(avi) + " -c:v libx264 -pix_fmt yuv420p -metadata title=Toma " + Quote(mp4)));
    ASSERT_TRUE(AddXmp(mp4, "<x:xmpmeta><dc:creator>Ana Pérez</dc:creator></x:xmpmeta>"));

    const struct {
        const char* name;
        fs::path input;
        const char* output;
        std::vector<std::string> leftOut;  // what the summary names
        std::vector<std::string> kept;     // tags the copy has
    } kCases[] = {
        {"Matroska keeps its chapters and attached files", mkv, "copia.mkv", {},
         {"chapter 0: title=Casa de Ana", "filename=notas.txt", "mimetype=text/plain"}},
        {"MP4 keeps the chapters, not the attached file", mkv, "copia.mp4", {"1 archivo adjunto"},
         {"chapter 0: title=Casa de Ana"}},
        {"AVI keeps neither", mkv, "copia.avi", {"1 capítulo", "1 archivo adjunto"}, {}},
        // The program that wrote the AVI is the copy's own (FFmpeg writes its name there).
        {"AVI keeps its product tag", avi2, "copia-producto.avi", {"la etiqueta software"}, {"product=Producto de Ana"}},
        {"MP4 cannot write XMP back", mp4, "copia-xmp.mp4", {"XMP"}, {"title=Toma"}},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        exporter::ExportOptions options = Options();
        options.keepMetadata = true;
        const exporter::ExportResult result =
            exporter::ExportVideo(c.input.string(), (dir / c.output).string(), options, kNoCancel);
        EXPECT_EQ(result.tagsLeftOut, c.leftOut);
        const std::vector<std::string> tags = Tags(dir / c.output);
        std::string all;
        for (const std::string& t : tags)
            all += t + "\n";
        for (const std::string& tag : c.kept)
            EXPECT_TRUE(std::any_of(tags.begin(), tags.end(), [&](const std::string& t) { return t.find(tag) != std::string::npos; }))
                << tag << " is not in:\n" << all;
        // Without keepMetadata nothing of it is there.
        options.keepMetadata = false;
        const fs::path bare = dir / ("sin-" + std::string(c.output));
        EXPECT_TRUE(exporter::ExportVideo(c.input.string(), bare.string(), options, kNoCancel).tagsLeftOut.empty());
        const std::string bytes = ReadFile(bare);
        for (const char* value : {"Casa de Ana", "notas.txt", "Producto de Ana", "Ana P"})
            EXPECT_EQ(bytes.find(value), std::string::npos) << value;
    }

    // A phone's video into an AVI: its place, device and date cannot go, and the summary says so;
    // a picture attached to a Matroska file is left out, and counted, even into Matroska.
    const fs::path phone = dir / "movil.mov", cover = dir / "portada.jpg", withCover = dir / "portada.mkv";
    ASSERT_TRUE(Ffmpeg("-i " + Quote(avi) + " -c:v libx264 -pix_fmt yuv420p -movflags use_metadata_tags "
                       "-metadata location=+40.4168-003.7038/ -metadata com.apple.quicktime.make=Apple "
                       "-metadata title=Casa " + Quote(phone)));
    cv::imwrite(cover.string(), FaceFrames(1, {160, 120})[0]);
    ASSERT_TRUE(Ffmpeg("-i " + Quote(avi) + " -c:v libx264 -pix_fmt yuv420p -attach " + Quote(cover) +
                       " -metadata:s:t mimetype=image/jpeg " + Quote(withCover)));
    exporter::ExportOptions options = Options();
    options.keepMetadata = true;
    const exporter::ExportResult intoAvi = exporter::ExportVideo(phone.string(), (dir / "movil.avi").string(), options, kNoCancel);
    for (const char* named : {"la etiqueta location", "la etiqueta com.apple.quicktime.make"}) {
        EXPECT_NE(std::find(intoAvi.tagsLeftOut.begin(), intoAvi.tagsLeftOut.end(), named), intoAvi.tagsLeftOut.end())
            << named;
    }
    EXPECT_EQ(std::find(intoAvi.tagsLeftOut.begin(), intoAvi.tagsLeftOut.end(), "la etiqueta title"), intoAvi.tagsLeftOut.end());
    const exporter::ExportResult pictured =
        exporter::ExportVideo(withCover.string(), (dir / "portada-copia.mkv").string(), options, kNoCancel);
    EXPECT_EQ(pictured.picturesLeftOut, 1);
    EXPECT_EQ(ReadFile(dir / "portada-copia.mkv").find("portada.jpg"), std::string::npos);
}

// A phone's portrait video (stored sideways, tagged to be turned) plays upright in the viewer as it
// does in players, whatever OpenCV's own turning does.
// Clips of two sizes joined as they are: every frame of the second is its own picture scaled to
// the copy's size, none read as if it had the first one's size (which read past its memory).
TEST(ExportSizes, APictureThatChangesSizeMidVideoIsScaledToTheCopysSize)
{
    TempDir dir;
    const auto frames = [](int count, cv::Size size, int shade) {
        std::vector<cv::Mat> out;
        for (int f = 0; f < count; ++f) {
            cv::Mat frame(size, CV_8UC3);
            for (int y = 0; y < size.height; ++y)
                frame.row(y).setTo(cv::Scalar(shade, 255 * y / size.height, 128 + f * 8));
            cv::circle(frame, {size.width / 3, size.height / 2}, size.height / 5, cv::Scalar(255, 255, 255), cv::FILLED);
            out.push_back(frame);
        }
        return out;
    };
    testing_support::WriteAvi(dir / "grande.avi", frames(5, {640, 480}, 60), 10);
    testing_support::WriteAvi(dir / "chica.avi", frames(5, {320, 240}, 200), 10);
    std::ofstream(dir / "lista.txt") << "file '" << (dir / "grande.avi").string() << "'\nfile '"
                                       << (dir / "chica.avi").string() << "'\n";
    const fs::path joined = dir / "unidos.avi";
    ASSERT_TRUE(Ffmpeg("-f concat -safe 0 -i " + Quote(dir / "lista.txt") + " -c copy " + Quote(joined)));
    const std::vector<cv::Mat> small = ViewerFrames(dir / "chica.avi");
    ASSERT_EQ(small.size(), 5u);
    for (const bool lossless : {false, true}) {
        SCOPED_TRACE(lossless ? "lossless" : "H.264");
        const fs::path copy = dir / (lossless ? "copia.mkv" : "copia.mp4");
        exporter::ExportVideo(joined.string(), copy.string(), Options(lossless, -1, exporter::Finders::Model), kNoCancel);
        const std::vector<cv::Mat> copied = ViewerFrames(copy);
        ASSERT_EQ(copied.size(), 10u);
        for (size_t f = 5; f < copied.size(); ++f) {
            ASSERT_EQ(copied[f].size(), cv::Size(640, 480));
            cv::Mat expected;
            cv::resize(small[f - 5], expected, {640, 480}, 0, 0, cv::INTER_CUBIC);
            EXPECT_GT(cv::PSNR(copied[f], expected), 28) << "frame " << f;
        }
    }
}

// Pictures a few pixels wide, or very flat: each is copied whole, every frame at its size, by the
// default copy (the face model looks at them too). Two pixels wide, swscale wrote past the
// reader's buffer; under 64 px a side with the model's border, OpenCV refused the network.
struct TinyCase {
    const char* name;
    cv::Size size;
};
void PrintTo(const TinyCase& c, std::ostream* os) { *os << c.name; }
class TinyPicture : public ::testing::TestWithParam<TinyCase> {};

TEST_P(TinyPicture, IsCopiedWhole)
{
    const cv::Size size = GetParam().size;  // FFmpeg makes it even where its colour is half-size
    TempDir dir;
    const fs::path input = dir / "diminuto.mkv", copy = dir / "copia.mkv";
    ASSERT_TRUE(Ffmpeg("-f lavfi -i color=c=gray:s=" + std::to_string(size.width) + "x" + std::to_string(size.height) +
                       ":r=25:d=0.4 -c:v ffv1 -pix_fmt yuv420p " + Quote(input)));
    try {
        exporter::ExportVideo(input.string(), copy.string(), Options(false, -1, exporter::Finders::Model), kNoCancel);
    } catch (const exporter::ExportError& e) {
        FAIL() << e.what();
    }
    const std::vector<cv::Mat> original = ViewerFrames(input), copied = ViewerFrames(copy);
    ASSERT_EQ(original.size(), 10u);
    ASSERT_EQ(copied.size(), original.size());
    for (const cv::Mat& frame : copied)
        EXPECT_EQ(frame.size(), original[0].size());
}
const TinyCase kTiny[] = {
    {"TwoByTwo", {2, 2}}, {"TwoByFour", {2, 4}}, {"ThreeByThree", {3, 3}}, {"SixByTwo", {6, 2}},
    {"AFullHdStrip", {1920, 32}}, {"WideAndFlat", {4097, 17}}, {"TallAndThin", {17, 4097}},
};
INSTANTIATE_TEST_SUITE_P(Sizes, TinyPicture, ::testing::ValuesIn(kTiny),
                         [](const auto& info) { return std::string(info.param.name); });

// Every size from 1x1 to 8x8, odd ones too (full-size colour), copied whole at its size: under the
// sanitizers, nothing is read or written past a buffer on the way.
TEST(TinyPictures, EverySizeUpTo8x8IsCopiedAtItsSize)
{
    TempDir dir;
    const fs::path input = dir / "diminuto.mkv", copy = dir / "copia.mkv";
    for (int width = 1; width <= 8; ++width) {
        for (int height = 1; height <= 8; ++height) {
            SCOPED_TRACE(std::to_string(width) + "x" + std::to_string(height));
            fs::remove(copy);
            ASSERT_TRUE(Ffmpeg("-f lavfi -i color=c=gray:s=16x16:r=25:d=0.12 -vf scale=" + std::to_string(width) + ":" +
                               std::to_string(height) + ":flags=neighbor -c:v ffv1 -pix_fmt yuv444p " + Quote(input)));
            try {
                exporter::ExportVideo(input.string(), copy.string(), Options(true, -1, exporter::Finders::Model), kNoCancel);
            } catch (const exporter::ExportError& e) {
                ADD_FAILURE() << e.what();
                continue;
            }
            const std::vector<cv::Mat> copied = ViewerFrames(copy);
            EXPECT_EQ(copied.size(), 3u);
            for (const cv::Mat& frame : copied)
                EXPECT_EQ(frame.size(), cv::Size(width, height));
        }
    }
}

// A lossless copy is its input pixel for pixel wherever it has no bar: FFV1 up to two full-HD
// pictures, Ut Video above (FFV1's encoder zeroes 148 bytes a pixel for a picture's worst case:
// a 4K copy peaked at 2.1 GiB), in Matroska and in AVI; and a noisy picture, which the model
// looks at blurred, as it is.
struct LosslessCase {
    const char* name;
    cv::Size size;
    const char* extension;
    const char* codec;
    const char* filters = "";  // FFmpeg's, after the test picture's
};
void PrintTo(const LosslessCase& c, std::ostream* os) { *os << c.name; }
class LosslessCopy : public ::testing::TestWithParam<LosslessCase> {};

TEST_P(LosslessCopy, KeepsEveryPixelOutsideTheBars)
{
    const LosslessCase& c = GetParam();
    TempDir dir;
    const fs::path input = dir / "toma.mkv", copy = dir / (std::string("copia") + c.extension);
    ASSERT_TRUE(Ffmpeg("-f lavfi -i testsrc2=s=" + std::to_string(c.size.width) + "x" + std::to_string(c.size.height) +
                       ":r=25:d=0.12" + c.filters + " -c:v ffv1 -pix_fmt bgr0 " + Quote(input)));
    try {
        exporter::ExportVideo(input.string(), copy.string(), Options(true, 0, exporter::Finders::Model), kNoCancel);
    } catch (const exporter::ExportError& e) {
        FAIL() << e.what();
    }
    EXPECT_EQ(Probe(copy).at(0).codec, c.codec);
    const std::vector<cv::Mat> original = ViewerFrames(input), copied = ViewerFrames(copy);
    ASSERT_EQ(original.size(), 3u);
    ASSERT_EQ(copied.size(), original.size());
    for (size_t f = 0; f < copied.size(); ++f) {
        ASSERT_EQ(copied[f].size(), original[f].size());
        cv::Mat difference, differs, black;
        cv::absdiff(copied[f], original[f], difference);
        cv::reduce(difference.reshape(1, static_cast<int>(difference.total())), differs, 1, cv::REDUCE_MAX);
        cv::inRange(copied[f], cv::Scalar::all(0), cv::Scalar::all(0), black);
        const int changed = cv::countNonZero(differs), barred = cv::countNonZero(differs.reshape(1, copied[f].rows) & black);
        EXPECT_EQ(changed, barred) << "frame " << f << ": pixels changed outside the bars";
        EXPECT_LT(barred, copied[f].total() / 100) << "frame " << f;
    }
}
const LosslessCase kLossless[] = {
    {"FullHdMkv", {1920, 1080}, ".mkv", "ffv1"},
    {"UhdMkv", {3840, 2160}, ".mkv", "utvideo"},
    {"UhdPortraitAvi", {2160, 3840}, ".avi", "utvideo"},
    {"NoisyMkv", {1280, 720}, ".mkv", "ffv1", ",noise=alls=20:allf=t"},
};
INSTANTIATE_TEST_SUITE_P(Sizes, LosslessCopy, ::testing::ValuesIn(kLossless),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(ViewerOrientation, APhoneVideoPlaysUpright)
{
    TempDir dir;
    const InputCase phone{"Phone", Kind::RotatedPhoneMp4, ".mp4", 4};
    const std::vector<cv::Mat> frames = ViewerFrames(MakeInput(dir.path(), phone));
    const std::vector<cv::Mat> upright = FaceFrames(4, {240, 320});
    ASSERT_EQ(frames.size(), upright.size());
    for (size_t i = 0; i < frames.size(); ++i) {
        ASSERT_EQ(frames[i].size(), upright[i].size());
        EXPECT_GT(cv::PSNR(frames[i], upright[i]), 30) << "frame " << i << " is not upright";
    }
}

TEST(ExportNames, CopyGoesBesideTheInputOrIntoTheFolderGiven)
{
    EXPECT_EQ(exporter::DefaultOutputName("/v/toma 1.mp4"), "/v/toma 1-enmascarado.mp4");
    EXPECT_EQ(exporter::DefaultOutputName("clip.mkv"), "clip-enmascarado.mkv");
    EXPECT_EQ(exporter::DefaultOutputName("/v/a.avi", "/out"), "/out/a-enmascarado.avi");
    EXPECT_EQ(exporter::DefaultOutputName("/v/sin-extension"), "/v/sin-extension-enmascarado");
    // A lossless copy goes where its video fits: Matroska, unless the original is Matroska or AVI.
    EXPECT_EQ(exporter::DefaultOutputName("/v/toma.mp4", {}, true), "/v/toma-enmascarado.mkv");
    EXPECT_EQ(exporter::DefaultOutputName("/v/toma.MOV", "/out", true), "/out/toma-enmascarado.mkv");
    EXPECT_EQ(exporter::DefaultOutputName("/v/a.AVI", {}, true), "/v/a-enmascarado.AVI");
    EXPECT_EQ(exporter::DefaultOutputName("clip.mkv", {}, true), "clip-enmascarado.mkv");
    EXPECT_EQ(exporter::DefaultOutputName("/v/sin-extension", {}, true), "/v/sin-extension-enmascarado.mkv");
}

// A producer waiting on a full queue and a consumer waiting on an empty one, both seen waiting
// before the queues close: closing wakes each (a close that woke nobody fails here, after a bound,
// instead of hanging the test), and what was queued is still taken.
TEST(ExportQueue, ClosingWakesBothSidesAndKeepsWhatWasQueued)
{
    // Shared with the threads, which a close that wakes nobody leaves waiting after the test.
    const auto full = std::make_shared<exporter::BoundedQueue<int>>(1);
    const auto empty = std::make_shared<exporter::BoundedQueue<int>>(1);
    ASSERT_TRUE(full->Push(1));
    auto pushed = std::async(std::launch::async, [full] { return full->Push(2); });
    auto popped = std::async(std::launch::async, [empty] { return empty->Pop(); });
    const auto bound = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (full->Waiting() < 1 || empty->Waiting() < 1) {
        ASSERT_LT(std::chrono::steady_clock::now(), bound) << "the producer and the consumer never waited";
        std::this_thread::yield();
    }
    full->Close();
    empty->Close();
    const bool woke = pushed.wait_for(std::chrono::seconds(20)) == std::future_status::ready &&
                      popped.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
    if (!woke) {
        ADD_FAILURE() << "closing did not wake a waiting producer and consumer";
        // Left to wait: a future's destructor would wait with them.
        new auto(std::move(pushed));
        new auto(std::move(popped));
        return;
    }
    EXPECT_FALSE(pushed.get());
    EXPECT_EQ(popped.get(), std::nullopt);
    EXPECT_EQ(full->Pop(), std::optional<int>(1));
    EXPECT_EQ(full->Pop(), std::nullopt);
    EXPECT_TRUE(full->Closed());
}

TEST(ExportQueue, APopThatTimesOutIsNotAnEnd)
{
    exporter::BoundedQueue<int> queue(2);
    EXPECT_EQ(queue.Pop(std::chrono::milliseconds(1)), std::nullopt);
    EXPECT_FALSE(queue.Closed());
}

struct BarCase {
    const char* name;
    std::string file;
    int64_t done, expected;
    double seconds;
    std::vector<std::string> shows;
};
void PrintTo(const BarCase& c, std::ostream* os) { *os << c.name; }
class ProgressBar : public ::testing::TestWithParam<BarCase> {};

TEST_P(ProgressBar, ShowsCountsSpeedAndTimeLeftWithinTheLine)
{
    const BarCase& c = GetParam();
    const std::string line = exporter::Progress::BarLine(c.file, c.done, c.expected, c.seconds, 80);
    for (const std::string& part : c.shows)
        EXPECT_NE(line.find(part), std::string::npos) << line << " lacks " << part;
    // Columns, not bytes: accents take one.
    const auto columns = std::count_if(line.begin(), line.end(), [](char ch) { return (ch & 0xC0) != 0x80; });
    EXPECT_LE(columns, 80) << line;
}

const BarCase kBars[] = {
    {"Start", "vídeo.mp4", 0, 300, 0, {"vídeo.mp4", "0/300 fotogramas", "[....", "quedan ?"}},
    {"Halfway", "clip.mkv", 150, 300, 15, {"150/300 fotogramas", " 10.0 fps", "quedan 0:15", "[#####"}},
    {"Done", "clip.mkv", 300, 300, 30, {"300/300", "quedan 0:00", "#]"}},
    {"LongTime", "clip.mkv", 10, 100000, 10, {"quedan 27:46:30"}},
    {"UnknownLength", "flujo.ts", 42, 0, 2, {"42 fotogramas", " 21.0 fps"}},
    {"MoreThanDeclared", "clip.avi", 12, 10, 1, {"12/12"}},
    {"LongName", std::string(120, 'a') + ".mp4", 1, 2, 1, {"aaaa…", "1/2"}},
};
INSTANTIATE_TEST_SUITE_P(Lines, ProgressBar, ::testing::ValuesIn(kBars),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace

namespace {

// What a user is told when a copy cannot be made, in Spanish whatever the locale, with the real
// cause.
TEST(ExportCauses, SystemErrorsAreNamedInSpanish)
{
    const struct {
        int error;
        const char* says;
    } kCases[] = {
        {ENOSPC, "no queda espacio en el disco"}, {EACCES, "permiso denegado"},
        {EROFS, "el disco es de solo lectura"},   {ENOMEM, "sin memoria"},
        {ENOENT, "el archivo o su carpeta ya no existe"}, {ENAMETOOLONG, "el nombre es demasiado largo"},
        {EDQUOT, "se ha superado la cuota de disco"},
    };
    for (const auto& c : kCases) {
        EXPECT_EQ(exporter::SystemErrorText(c.error), c.says) << c.error;
        EXPECT_EQ(exporter::AvErrorText(AVERROR(c.error)), c.says) << c.error;
    }
    EXPECT_EQ(exporter::SystemErrorText(EL2HLT), "error del sistema " + std::to_string(EL2HLT));
}

// x264 reports any failure, a failed allocation among them, as an "external" error: when memory
// is short at that moment, the user is told so rather than of a library error.
TEST(ExportCauses, AnEncoderThatRunsOutOfMemorySaysSo)
{
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the sanitizer's allocator has its memory reserved beforehand";
#endif
    EXPECT_EQ(exporter::AvErrorText(AVERROR_EXTERNAL), "error en una biblioteca de vídeo");
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // The address space this process has now, and 16 MB more: as a memory limit reached.
        long pages = 0;
        std::ifstream("/proc/self/statm") >> pages;
        const rlim_t now = static_cast<rlim_t>(pages) * static_cast<rlim_t>(sysconf(_SC_PAGESIZE));
        const rlimit limit{now + (16u << 20), now + (16u << 20)};
        if (setrlimit(RLIMIT_AS, &limit) != 0)
            _exit(2);
        _exit(exporter::AvErrorText(AVERROR_EXTERNAL) == "sin memoria" ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "1: the library's error was named; 2: no limit could be set";
}

// A name near the file system's limit: the copy's name fits, so its hidden temporary file's must.
TEST(ExportCauses, ACopyWhoseNameFitsIsWrittenHoweverLong)
{
    TempDir dir;
    const fs::path input = dir / (std::string(228, 'a') + ".avi");
    testing_support::WriteAvi(input, FaceFrames(3, {320, 240}));
    const fs::path copy = exporter::DefaultOutputName(input.string());
    ASSERT_EQ(copy.filename().string().size(), 244u);  // 8 more would pass 255
    EXPECT_EQ(exporter::ExportVideo(input.string(), copy.string(), Options(), kNoCancel).frames, 3);
    EXPECT_TRUE(fs::exists(copy));
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 2);
}

// A disk that fills up: the copy stops at the first write that fails, says why, and leaves nothing.
TEST(ExportCauses, AFullDiskStopsTheCopyAtOnce)
{
    TempDir dir;
    const fs::path disk = dir / "disco";
    fs::create_directory(disk);
    if (std::system(("mount -t tmpfs -o size=256k tmpfs " + Quote(disk) + " 2>/dev/null").c_str()) != 0)
        GTEST_SKIP() << "no small disk can be mounted here";
    // Unmounted however the test ends, so that its folder can go.
    struct Unmount {
        fs::path at;
        ~Unmount() { std::system(("umount " + Quote(at)).c_str()); }
    } unmount{disk};
    const fs::path input = dir / "larga.avi";
    testing_support::WriteAvi(input, FaceFrames(60, {640, 480}));
    int64_t written = 0;
    try {
        exporter::ExportOptions options = Options();
        options.hold = 0;
        exporter::ExportVideo(input.string(), (disk / "copia.avi").string(), options, kNoCancel,
                              [&](int64_t done, int64_t) { written = done; });
        ADD_FAILURE() << "a copy larger than the disk was made";
    } catch (const exporter::ExportError& e) {
        EXPECT_EQ(std::string(e.what()), "no se puede escribir (no queda espacio en el disco)");
        EXPECT_EQ(e.File(), (disk / "copia.avi").string());
    }
    // A 640x480 frame takes some 40 KB: the disk is full within the first dozen.
    EXPECT_LT(written, 20) << "the copy went on after the disk was full";
    EXPECT_EQ(std::distance(fs::directory_iterator(disk), fs::directory_iterator()), 0) << "something was left";
}

// A video the user may not read is not called broken.
TEST(ExportCauses, AVideoTheUserMayNotReadSaysSo)
{
    TempDir dir;
    const fs::path input = dir / "privado.avi";
    testing_support::WriteAvi(input, FaceFrames(3, {320, 240}));
    fs::permissions(input, fs::perms::owner_write);  // no one may read it
    if (access(input.c_str(), R_OK) == 0) {
        // As root every file can be read: ask as nobody.
        fs::permissions(dir.path(), fs::perms::all);
        const std::string command = "setpriv --reuid=65534 --regid=65534 --clear-groups " + Quote(VELMORA_EXPORT) +
                                    " -o /dev/null/x.avi " + Quote(input) + " 2>&1";
        int status = 0;
        const std::string said = Capture(command, status);
        EXPECT_EQ(status, 1);
        EXPECT_EQ(said, "velmora-export: " + input.string() + ": no se puede leer (permiso denegado)\n");
        return;
    }
    try {
        exporter::ExportVideo(input.string(), (dir / "copia.avi").string(), Options(), kNoCancel);
        ADD_FAILURE() << "read a file no one may read";
    } catch (const exporter::ExportError& e) {
        EXPECT_EQ(std::string(e.what()), "no se puede leer (permiso denegado)");
    }
}

// What the command and the copies window both say of a copy that lacks something of its original.
TEST(ExportOutcome, WhatACopyLacksIsSaidWithWhy)
{
    struct Case {
        const char* name;
        exporter::ExportResult result;
        std::vector<std::pair<std::string, std::string>> notes;  // text, hint
    };
    const auto with = [](auto&& set) {
        exporter::ExportResult result;
        set(result);
        return result;
    };
    const Case cases[] = {
        {"nothing", {}, {}},
        {"one subtitle track", with([](auto& r) { r.subtitlesLeftOut = 1; }),
         {{"sin 1 pista de subtítulos, que puede llevar lugares y nombres", "--subtitulos la copia"}}},
        {"two subtitle tracks", with([](auto& r) { r.subtitlesLeftOut = 2; }),
         {{"sin 2 pistas de subtítulos, que pueden llevar lugares y nombres", "--subtitulos las copia"}}},
        {"pictures and cameras", with([](auto& r) { r.picturesLeftOut = 1; r.otherVideosLeftOut = 2; }),
         {{"sin 1 imagen adjunta, que podría mostrar caras", ""},
          {"sin 2 pistas de vídeo más (otras cámaras), que mostrarían las caras", ""}}},
        {"tags", with([](auto& r) { r.tagsLeftOut = {"el lugar", "la fecha de grabación", "los capítulos"}; }),
         {{"sin el lugar, la fecha de grabación y los capítulos del original, que copia.avi no puede llevar", ""}}},
    };
    for (const Case& c : cases) {
        std::vector<std::pair<std::string, std::string>> said;
        for (const exporter::Note& note : exporter::LeftOutNotes(c.result, "copia.avi"))
            said.emplace_back(note.text, note.hint);
        EXPECT_EQ(said, c.notes) << c.name;
    }
    EXPECT_EQ(exporter::TrackLeftOut("subtítulos subrip", "copia.mp4"),
              "la pista de subtítulos subrip no cabe en copia.mp4 y no se ha copiado");
}

// A copy that ends with an exception, as both the command and the window take it.
TEST(ExportOutcome, AFailureIsTakenAlikeByEveryProgram)
{
    using Kind = exporter::Failure::Kind;
    struct Case {
        const char* name;
        std::function<void()> fail;
        Kind kind;
        std::string file, reason;
    };
    const Case cases[] = {
        {"stopped", [] { throw exporter::ExportCancelled(); }, Kind::Stopped, "v.mp4", "parada"},
        {"no video", [] { throw exporter::NotAVideoError("no tiene imagen de vídeo"); }, Kind::NotAVideo, "v.mp4",
         "no tiene imagen de vídeo"},
        {"the video", [] { throw exporter::ExportError("está dañado"); }, Kind::Failed, "v.mp4", "está dañado"},
        {"another file", [] { throw exporter::ExportError("no se puede escribir", "/solo-lectura"); }, Kind::Failed,
         "/solo-lectura", "no se puede escribir"},
        {"memory", [] { throw std::bad_alloc(); }, Kind::Failed, "v.mp4", "sin memoria"},
        {"anything else", [] { throw std::runtime_error("algo"); }, Kind::Failed, "v.mp4", "algo"},
    };
    for (const Case& c : cases) {
        try {
            c.fail();
            ADD_FAILURE() << c.name << ": nothing thrown";
        } catch (const std::exception&) {
            const exporter::Failure failure = exporter::CurrentFailure("v.mp4");
            EXPECT_EQ(failure.kind, c.kind) << c.name;
            EXPECT_EQ(failure.file, c.file) << c.name;
            EXPECT_EQ(failure.reason, c.reason) << c.name;
        }
    }
}

}  // namespace
