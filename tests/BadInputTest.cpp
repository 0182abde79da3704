// Whatever file the user picks, the run shows the right message or plays what can be played,
// releases everything, and the next run works.
#include "MaskingRun.h"
#include "Sources.h"
#include "TestSupport.h"

#include <gtest/gtest.h>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/videoio.hpp>

#include <fstream>
#include <random>

using namespace testing_support;
namespace fs = std::filesystem;
namespace texts = viewer::texts;

namespace {

// Reads the file in binary mode, byte for byte, so that offsets into the string are offsets into
// the file. A file that cannot be opened gives an empty string.
std::string ReadBytes(const fs::path& file)
{
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Replaces a file already there, which lets one name be reused from copy to copy. The stream
// closes on return, so the bytes are written out before a run opens the file.
void WriteBytes(const fs::path& file, const std::string& bytes)
{
    std::ofstream out(file, std::ios::binary);
    out << bytes;
}

// What a run over one file came to.
struct Outcome {
    std::vector<std::string> messages;
    size_t entrada = 0;
    size_t salida = 0;
    // opened and released count entries in the event log; comparing them shows whether a capture
    // was left open.
    int opened = 0;
    int released = 0;
};

class BadInput : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Six frames are the yardstick for the whole fixture: a full run over this file shows 6 in
        // each window, and a damaged copy may show fewer but not more.
        valid = dir / "valid.avi";
        WriteAvi(valid, NumberedFaceFrames(6, {160, 160}));
    }

    // Drives the real RunMasking and the real OpenCV captures, with fakes only for the host and
    // the windows. Log, fakes and stop flag are built afresh on each call, so the counts belong to
    // one run. afterDialog lets a test step in between the choice of the file and its opening.
    Outcome RunOn(const std::string& file, const std::function<void()>& afterDialog = {},
                  const std::string& classifier = faces::kClassifierPath)
    {
        EventLog log;
        FakeHost host{log};
        FakeWindows windows{log};
        windows.keepImages = keepImages;
        viewer::OpenCvCaptures real;
        RecordingCaptures captures{real, log};
        host.dialogAnswer = file;
        host.afterDialog = afterDialog;
        bool stop = false;
        viewer::RunServices services{host, windows, captures, classifier};
        viewer::RunMasking(stop, services);

        Outcome o;
        o.messages = host.messages;
        o.entrada = windows.ShownIn(viewer::kInputWindow).size();
        o.salida = windows.ShownIn(viewer::kOutputWindow).size();
        o.opened = static_cast<int>(std::count(log.begin(), log.end(), "open"));
        o.released = static_cast<int>(std::count(log.begin(), log.end(), "release capture"));
        // With keepImages off there are no pictures to look at, so the check then passes for each
        // entry and the counts alone matter.
        for (const Shown& s : windows.shown)
            EXPECT_TRUE(!keepImages || !s.image.empty()) << file;
        return o;
    }

    // A normal run right after a bad one plays the whole valid file.
    void ExpectNextRunNormal()
    {
        // Uses the default classifier and the same process as the bad run, so state left behind by
        // that run would show here as a message or a missing frame.
        const Outcome next = RunOn(valid.string());
        EXPECT_TRUE(next.messages.empty());
        EXPECT_EQ(next.salida, 6u);
    }

    TempDir dir;
    fs::path valid;
    bool keepImages = true;
};

// A file that cannot be read as video: its message, nothing shown, nothing left open.
void ExpectRejected(const Outcome& o, const std::string& what)
{
    // Comparing the whole vector checks the number of messages as well as the text: the same
    // message shown twice fails.
    EXPECT_EQ(o.messages, std::vector<std::string>{texts::kBadFile}) << what;
    EXPECT_EQ(o.entrada, 0u) << what;
    EXPECT_EQ(o.salida, 0u) << what;
    // Compared with each other, not with a fixed number: a file may be refused at the opening, or
    // open and then give no first frame. RunMasking reports both as kBadFile, but only the second
    // has a capture to release.
    EXPECT_EQ(o.released, o.opened) << what;
}

// A file that plays: every frame shown in both windows, no message, the capture released.
void ExpectPlayed(const Outcome& o, size_t frames, const std::string& what)
{
    EXPECT_TRUE(o.messages.empty()) << what;
    // RunMasking shows a frame in the input window, masks it, then shows it in the output window,
    // so a run that ends because the video ends has equal counts.
    EXPECT_EQ(o.entrada, frames) << what;
    EXPECT_EQ(o.salida, frames) << what;
    EXPECT_EQ(o.released, 1) << what;
}

enum class Expect { Rejected, Played, PlayedPart };

struct FileCase {
    const char* name;
    // Gets the test's own directory and the valid file, and returns the path to hand to the run.
    // The path need not exist: the missing-file cases return one that does not.
    std::function<fs::path(const fs::path& dir, const fs::path& valid)> make;
    Expect expect;
    size_t frames;  // Played: all of them; PlayedPart: fewer than this
};

// GoogleTest finds this by argument lookup; without it a failing case would be printed as the raw
// bytes of the struct.
void PrintTo(const FileCase& c, std::ostream* os) { *os << c.name; }

class BadFile : public BadInput, public ::testing::WithParamInterface<FileCase> {};

TEST_P(BadFile, GivesTheRightOutcomeAndTheNextRunWorks)
{
    const FileCase& c = GetParam();
    // The file is made here, not when the table is built, because the directory and valid.avi
    // exist only once SetUp has run.
    const fs::path file = c.make(dir.path(), valid);
    const Outcome o = RunOn(file.string());
    switch (c.expect) {
    case Expect::Rejected: ExpectRejected(o, c.name); break;
    case Expect::Played: ExpectPlayed(o, c.frames, c.name); break;
    case Expect::PlayedPart:  // what is there of a cut file, and then its end
        EXPECT_TRUE(o.messages.empty()) << c.name;
        EXPECT_EQ(o.entrada, o.salida) << c.name;
        // With frames at 6, a cut file must show between 1 and 5: none would be a rejection, and
        // all six would mean the cut took nothing away.
        EXPECT_GE(o.salida, 1u) << c.name;
        EXPECT_LT(o.salida, c.frames) << c.name;
        EXPECT_EQ(o.released, 1) << c.name;
        break;
    }
    ExpectNextRunNormal();
}

fs::path Bytes(const fs::path& dir, const std::string& name, const std::string& bytes)
{
    WriteBytes(dir / name, bytes);
    return dir / name;
}

// The fixed seed gives the same 65536 bytes on each run, so a failure can be repeated.
fs::path RandomBytes(const fs::path& dir)
{
    std::mt19937 random(7);
    std::string bytes(64 * 1024, '\0');
    for (char& b : bytes)
        b = static_cast<char>(random());
    return Bytes(dir, "random.avi", bytes);
}

fs::path Video(const fs::path& dir, const std::string& name, const std::vector<cv::Mat>& frames)
{
    WriteAvi(dir / name, frames);
    return dir / name;
}

// Flat frames that differ in brightness: three of them have the values 40, 60 and 80. From the
// twelfth on (40 + 20 * 11 = 260) the value would saturate at 255.
std::vector<cv::Mat> Plain(int count, cv::Size size, int type = CV_8UC3)
{
    std::vector<cv::Mat> frames;
    for (int i = 0; i < count; ++i)
        frames.emplace_back(size, type, cv::Scalar::all(40 + 20 * i));
    return frames;
}

const FileCase kFiles[] = {
    {"ZeroBytes", [](auto& d, auto&) { return Bytes(d, "empty.avi", ""); }, Expect::Rejected, 0},
    {"RandomBytes", [](auto& d, auto&) { return RandomBytes(d); }, Expect::Rejected, 0},
    {"TextFile", [](auto& d, auto&) { return Bytes(d, "notes.avi", "not a video\n"); }, Expect::Rejected, 0},
    {"PngRenamedAvi",
     [](auto& d, auto&) {
         fs::copy_file(DataFile("no-face.png"), d / "photo.avi");
         return d / "photo.avi";
     },
     Expect::Played, 1},  // FFmpeg reads a still picture as a video of one frame
    {"CutAt1KiB", [](auto& d, auto& v) { return Bytes(d, "cut1k.avi", ReadBytes(v).substr(0, 1024)); },
     Expect::Rejected, 0},
    {"CutInHalf",
     [](auto& d, auto& v) {
         // An AVI has its headers at the front and its index at the end, so the first half keeps
         // the headers and some frames but loses the index.
         const std::string bytes = ReadBytes(v);
         return Bytes(d, "half.avi", bytes.substr(0, bytes.size() / 2));
     },
     Expect::PlayedPart, 6},
    {"OneChannelFrames", [](auto& d, auto&) { return Video(d, "gray.avi", Plain(3, {64, 48}, CV_8UC1)); },
     Expect::Played, 3},
    // Three 1x1 frames, made by FFmpeg: OpenCV's own MJPEG writer overflows its buffer on a frame
    // that small (opencv/opencv#29112), which corrupted the heap of the tests that came after.
    {"OnePixelFrames",
     [](auto& d, auto&) {
         fs::copy_file(DataFile("one-pixel.avi"), d / "dot.avi");
         return d / "dot.avi";
     },
     Expect::Played, 3},
    {"UltraHdFrames", [](auto& d, auto&) { return Video(d, "uhd.avi", Plain(2, {3840, 2160})); },
     Expect::Played, 2},
    {"SpacesAndAccentsInName",
     [](auto& d, auto& v) {
         fs::copy_file(v, d / "vídeo de prueba ñ.avi");
         return d / "vídeo de prueba ñ.avi";
     },
     Expect::Played, 6},
    {"PercentAndBangInName",
     [](auto& d, auto& v) {
         fs::copy_file(v, d / "toma%d!.avi");
         return d / "toma%d!.avi";
     },
     Expect::Played, 6},
    // Neither name may be taken for anything but a file: a pattern over seq000.png... or a pipeline.
    {"ImageSequencePatternIsNotExpanded",
     [](auto& d, auto&) {
         // Makes seq000.png to seq002.png, which the pattern would match if it were expanded. No
         // file has the literal name returned below, so OpenFile's regular-file test turns it down
         // before a backend sees it.
         for (int i = 0; i < 3; ++i)
             fs::copy_file(DataFile("no-face.png"), d / ("seq00" + std::to_string(i) + ".png"));
         return d / "seq%03d.png";
     },
     Expect::Rejected, 0},
    {"PipelineIsNotRun", [](auto&, auto&) { return fs::path("videotestsrc num-buffers=3 ! appsink"); },
     Expect::Rejected, 0},
    {"Directory", [](auto& d, auto&) { return d; }, Expect::Rejected, 0},
    {"Missing", [](auto& d, auto&) { return d / "absent.avi"; }, Expect::Rejected, 0},
};

// The case name becomes the end of the test's name, as in
// Table/BadFile.GivesTheRightOutcomeAndTheNextRunWorks/ZeroBytes, so names in the table must be
// unique and made of letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(Table, BadFile, ::testing::ValuesIn(kFiles),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(BadInput, FileRemovedBetweenTheDialogAndTheOpening)
{
    const fs::path doomed = dir / "doomed.avi";
    // A copy is removed, not valid.avi itself, which the run that follows still needs.
    fs::copy_file(valid, doomed);
    ExpectRejected(RunOn(doomed.string(), [&] { fs::remove(doomed); }), "removed");
    ExpectNextRunNormal();
}

// An MJPG AVI written by hand, so that its frames can differ in size from one to the next, as
// OpenCV's own writer refuses to write them.
void WriteMixedSizeAvi(const fs::path& file, const std::vector<cv::Mat>& frames)
{
    std::string movi;
    std::string index;
    // RIFF numbers are little-endian whatever the machine: 160 is written as the bytes a0 00 00
    // 00.
    const auto u32 = [](std::string& out, uint32_t v) {
        for (int i = 0; i < 4; ++i)
            out.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
    };
    const auto u16 = [](std::string& out, uint16_t v) {
        out.push_back(static_cast<char>(v & 0xff));
        out.push_back(static_cast<char>(v >> 8));
    };
    // Four-character id, size, data, then a padding byte if the data is odd in length. The size
    // leaves the padding out: 5 bytes of data give a size of 5 and a chunk of 4 + 4 + 5 + 1 = 14
    // bytes.
    const auto chunk = [&](const std::string& id, const std::string& data) {
        std::string c = id;
        u32(c, static_cast<uint32_t>(data.size()));
        c += data;
        if (data.size() % 2)
            c.push_back('\0');
        return c;
    };
    // A list is a chunk whose data starts with its own four-character type, so the size includes
    // those 4 bytes.
    const auto list = [&](const std::string& type, const std::string& data) { return chunk("LIST", type + data); };
    for (const cv::Mat& frame : frames) {
        std::vector<uchar> jpeg;
        cv::imencode(".jpg", frame, jpeg);
        const std::string data(jpeg.begin(), jpeg.end());
        index += "00dc";
        u32(index, 0x10);                                  // key frame
        // Must be taken before this frame is appended to movi. The first offset is 4, just past
        // the tag; if that frame's JPEG had 1001 bytes, its chunk would take 1010 with header and
        // padding, and the second offset would be 1014.
        u32(index, static_cast<uint32_t>(4 + movi.size()));  // from the "movi" tag
        u32(index, static_cast<uint32_t>(data.size()));
        movi += chunk("00dc", data);
    }
    // The headers can state one size only, the first frame's; the later JPEGs carry their own
    // sizes and contradict it.
    const int width = frames.front().cols, height = frames.front().rows;
    const auto count = static_cast<uint32_t>(frames.size());
    std::string avih;
    for (uint32_t v : {100000u, 0u, 0u, 0x10u, count, 0u, 1u, 0u, uint32_t(width), uint32_t(height), 0u, 0u, 0u, 0u})
        u32(avih, v);
    std::string strh = "vidsMJPG";
    // The 1 and 10 are scale and rate, ten frames a second, which agrees with the 100000
    // microseconds per frame in avih.
    for (uint32_t v : {0u, 0u, 0u, 1u, 10u, 0u, count, 0u, 0xffffffffu, 0u})
        u32(strh, v);
    for (uint16_t v : {uint16_t(0), uint16_t(0), uint16_t(width), uint16_t(height)})
        u16(strh, v);
    // The fields up to the last loop add up to the 40 bytes that the first one declares: 12 + 2 +
    // 2 + 4 + 20.
    std::string strf;
    for (uint32_t v : {40u, uint32_t(width), uint32_t(height)})
        u32(strf, v);
    u16(strf, 1);
    u16(strf, 24);
    strf += "MJPG";
    for (uint32_t v : {uint32_t(width * height * 3), 0u, 0u, 0u, 0u})
        u32(strf, v);
    const std::string body = "AVI " + list("hdrl", chunk("avih", avih) + list("strl", chunk("strh", strh) +
                                                                                  chunk("strf", strf))) +
                             list("movi", movi) + chunk("idx1", index);
    WriteBytes(file, chunk("RIFF", body));
}

TEST_F(BadInput, FramesThatChangeSizeMidFile)
{
    std::vector<cv::Mat> frames;
    // The size first grows, then shrinks below the start, with two frames of each so that a change
    // is also followed by a frame of unchanged size.
    for (const cv::Size size : {cv::Size(160, 120), cv::Size(160, 120), cv::Size(320, 240), cv::Size(320, 240),
                                cv::Size(80, 60), cv::Size(80, 60)})
        frames.emplace_back(size, CV_8UC3, cv::Scalar(30, 160, 90));
    const fs::path file = dir / "sizes.avi";
    WriteMixedSizeAvi(file, frames);
    const Outcome o = RunOn(file.string());
    ExpectPlayed(o, frames.size(), "frames of three sizes");
    ExpectNextRunNormal();
}

// A few hundred copies of a valid file with bytes changed at random places (fixed seed).
TEST_F(BadInput, CorruptedCopiesNeverCrash)
{
    // What is checked is the reading of broken files, not the faces found: the small LBP face
    // cascade from the same package loads in a fraction of the stock one's time, and every run
    // loads its cascade.
    const std::string cascade = (fs::path(faces::kClassifierPath).parent_path().parent_path() / "lbpcascades" /
                                 "lbpcascade_frontalface_improved.xml")
                                    .string();
    // Checked first, because a missing cascade would otherwise turn up in the loop as a
    // kNoClassifier message and look like a fault of the corrupted file.
    ASSERT_TRUE(fs::exists(cascade)) << cascade;
    const std::string original = ReadBytes(valid);
    std::mt19937 random(20261215);
    const fs::path file = dir / "corrupt.avi";
    for (int copy = 0; copy < 300; ++copy) {
        // Each copy starts from the intact bytes, so damage does not pile up. The random sequence
        // does run on from copy to copy: to repeat copy 120, the draws of those before it are
        // needed too.
        std::string bytes = original;
        // From 1 to 16 writes. Positions may repeat and a new byte may equal the old one, so fewer
        // bytes can really differ.
        const int changes = 1 + static_cast<int>(random() % 16);
        for (int i = 0; i < changes; ++i)
            bytes[random() % bytes.size()] = static_cast<char>(random());
        WriteBytes(file, bytes);
        SCOPED_TRACE(::testing::Message() << "copy " << copy);
        const Outcome o = RunOn(file.string(), {}, cascade);
        // Damage may go unnoticed, shorten the video or make it unreadable. All three are
        // accepted; another message, or the same one twice, is not.
        ASSERT_TRUE(o.messages.empty() || o.messages == std::vector<std::string>{texts::kBadFile});
        ASSERT_EQ(o.entrada, o.salida);
        ASSERT_LE(o.entrada, 6u);
        ASSERT_EQ(o.released, o.opened);
    }
    ExpectNextRunNormal();
}

struct ClassifierCase {
    const char* name;
    std::function<fs::path(const fs::path& dir)> make;
};

void PrintTo(const ClassifierCase& c, std::ostream* os) { *os << c.name; }

class BadClassifier : public BadInput, public ::testing::WithParamInterface<ClassifierCase> {};

TEST_P(BadClassifier, ShowsItsMessageAndReleasesTheCapture)
{
    // The video is the valid one, so the capture is already open when the classifier fails to
    // load. That is why exactly one release is expected below.
    const Outcome o = RunOn(valid.string(), {}, GetParam().make(dir.path()).string());
    EXPECT_EQ(o.messages, std::vector<std::string>{texts::kNoClassifier});
    // Loading comes before the first frame is read or shown; the counts are unsigned, so a sum of
    // 0 means both are 0.
    EXPECT_EQ(o.entrada + o.salida, 0u);
    EXPECT_EQ(o.released, 1);
    ExpectNextRunNormal();
}

const ClassifierCase kClassifiers[] = {
    {"Missing", [](auto& d) { return d / "none.xml"; }},
    {"Directory", [](auto& d) { return d; }},
    {"NotXml", [](auto& d) { return Bytes(d, "c.xml", "\x89PNG garbage"); }},
    {"OtherObject",
     [](auto& d) { return Bytes(d, "c.xml", "<?xml version=\"1.0\"?>\n<opencv_storage><n>1</n></opencv_storage>\n"); }},
    {"Truncated",
     [](auto& d) {
         // Half of the real cascade starts as proper XML and breaks off in the middle, unlike the
         // case that is not XML from its first byte.
         const std::string cascade = ReadBytes(faces::kClassifierPath);
         return Bytes(d, "c.xml", cascade.substr(0, cascade.size() / 2));
     }},
};

INSTANTIATE_TEST_SUITE_P(Table, BadClassifier, ::testing::ValuesIn(kClassifiers),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace

namespace {

// Resident memory of this process, in MiB.
double ResidentMiB()
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmRSS:", 0) == 0)
            return std::stod(line.substr(6)) / 1024.0;
    }
    return 0;
}

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kMemoryIsMeasurable = false;  // the sanitizer's quarantine holds freed memory back
#else
constexpr bool kMemoryIsMeasurable = true;
#endif

class RepeatedUse : public BadInput {
protected:
    void SetUp() override
    {
        // A skip in SetUp returns from it at once and keeps the test body from running, so no
        // video is written either.
        if (!kMemoryIsMeasurable)
            GTEST_SKIP() << "resident memory is not meaningful under AddressSanitizer";
        // Needed for valid.avi, which the base class writes.
        BadInput::SetUp();
        keepImages = false;  // what the windows showed would be the only thing to grow
    }
};

TEST_F(RepeatedUse, ManyRunsInARowLeaveMemoryFlat)
{
    for (int i = 0; i < 5; ++i)  // warm-up: first-use allocations of the libraries
        RunOn(valid.string());
    // Read after the warm-up, so that only growth from run to run counts. Keeping all six 160x160
    // frames (76800 bytes each) of every run would add about 22 MiB over the 50 runs, well past
    // the limit.
    const double before = ResidentMiB();
    for (int i = 0; i < 50; ++i)
        ASSERT_EQ(RunOn(valid.string()).salida, 6u);
    EXPECT_LT(ResidentMiB() - before, 5.0) << "MiB grown over 50 runs";
}

TEST_F(RepeatedUse, ALongVideoKeepsMemoryFlat)
{
    // Arguments are rows, then columns: frames 128 wide and 96 high. The modulo keeps the first
    // channel changing past frame 255, where it would otherwise stay saturated.
    const auto frames = [](int count) {
        std::vector<cv::Mat> result;
        for (int i = 0; i < count; ++i)
            result.emplace_back(96, 128, CV_8UC3, cv::Scalar(i % 256, 80, 160));
        return result;
    };
    // Both files are written before the first reading, so what the writer allocates is not counted
    // as growth.
    WriteAvi(dir / "short.avi", frames(60));
    WriteAvi(dir / "long.avi", frames(600));
    // The short run is the baseline, with the libraries' first-use allocations in it. The long one
    // has 540 more frames of 36864 bytes, about 19 MiB if they were kept.
    RunOn((dir / "short.avi").string());
    const double afterShort = ResidentMiB();
    // The count makes sure that the long video was really played to its end; a run that broke off
    // early would also leave memory flat.
    EXPECT_EQ(RunOn((dir / "long.avi").string()).salida, 600u);
    EXPECT_LT(ResidentMiB() - afterShort, 5.0) << "MiB grown over a video ten times as long";
}

}  // namespace
