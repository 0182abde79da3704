// Measures the masking run and velmora-export's copies against two bare loops that only decode
// and detect: the stock cascade as the viewer runs it, and the face model at the default copy's
// size; alternating them so that machine noise hits all alike. On real clips whose faces were
// marked by hand, for each kind of copy: the faces hidden, the longest run of marked frames with a
// face bare, the black added outside the marked faces, and the faces hidden when a phone swung
// across the scene films it (shaky_*); on clips with no face of many kinds, the
// frames with black (noface_frames_*: all of them together; noface_worst_*: the most per 100 on
// any one clip). And the memory of both over long videos and many runs. The last line is for scripts:
//   run_fps=<x> bare_fps=<y> ratio=<r> bare_model_fps=<m> export_fps=<e> export_time=<t>
//   face_export_fps=<c> fast_export_fps=<f> fast_time=<ft> salida_export_fps=<s> unheld_export_fps=<u>
//   hidden_default=<h> hidden_face=<hc> hidden_fast=<hf> hidden_salida=<hs> hidden_unheld=<hu>
//   hidden_cascade=<hk> bare_run_default=<b> outside_mean_default=<om> outside_worst_default=<ow>
//   noface_frames_default=<n> noface_frames_fast=<nf> noface_frames_salida=<ns> noface_worst_default=<nw>
//   noface_worst_face=<nwc> noface_worst_fast=<nwf> shaky_hidden_default=<sh> shaky_bare_run_default=<sb>
//   gap_bare_unheld=<a>
//   gap_bare_held=<g> export_4k_peak_mib=<k> export_4k_portrait_peak_mib=<kp> peak_rss_mib=<p> growth_mib=<gr>
// The export is measured as a user gets it (the face model, bars held), covering whole faces
// (--cubrir cara), in the fast mode (--rapido), with "Salida"'s bars (--como-salida) and without
// holding (--hold 0); the *_time figures are a copy's time over the bare cascade loop's on the same
// frames (the first video size); hidden figures are percentages of the marked faces; the gap
// figures count the frames of a video whose face the cascade loses that a copy leaves bare.
#include "CopyOptions.h"
#include "ReviewWindow.h"
#include "BarHolder.h"
#include "Export.h"
#include "FaceModel.h"
#include "EyeBarMasker.h"
#include "HighGuiWindows.h"
#include "MaskingRun.h"
#include "SampleVideo.h"
#include "Sources.h"

#include <QApplication>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/videoio.hpp>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

double Seconds(Clock::duration d)
{
    return std::chrono::duration<double>(d).count();
}

double StatusMiB(const char* key, const std::string& process = "self")
{
    std::ifstream status("/proc/" + process + "/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind(key, 0) == 0)
            return std::stod(line.substr(std::string(key).size())) / 1024.0;
    }
    return 0;
}
double ResidentMiB() { return StatusMiB("VmRSS:"); }
double PeakResidentMiB() { return StatusMiB("VmHWM:"); }

double Median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// A window side that answers at once: the file is chosen, messages are handled by Qt.
class BenchHost : public viewer::RunHost {
public:
    explicit BenchHost(std::string file) : file_(std::move(file)) {}
    bool CameraSelected() override { return false; }
    bool ChooseVideoFile(std::string& fileName) override
    {
        fileName = file_;
        return true;
    }
    void ShowMessage(const std::string& text) override
    {
        std::fprintf(stderr, "run failed: %s\n", text.c_str());
        failed = true;
    }
    void ProcessMessages() override { QApplication::processEvents(); }
    bool failed = false;

private:
    std::string file_;
};

constexpr std::array<const char*, 8> kStageNames = {"read",   "copy/flip", "show Entrada", "messages",
                                                    "detect", "paint",     "show Salida",  "key wait"};

// Adds the time since the previous stage ended to the stage that just ended.
class StageClock : public viewer::StageProbe {
public:
    void StageDone(viewer::Stage stage) override
    {
        const auto now = Clock::now();
        if (started_)
            seconds[static_cast<size_t>(stage)] += Seconds(now - last_);
        started_ = true;
        last_ = now;
        if (stage == viewer::Stage::Read)
            ++frames;
    }
    // The time before a run's first frame is not a stage of any frame.
    void NewRun() { started_ = false; }

    std::array<double, kStageNames.size()> seconds{};
    long frames = 0;

private:
    bool started_ = false;
    Clock::time_point last_;
};

// Counts the frames the run shows in "Salida".
class CountingWindows : public viewer::HighGuiWindows {
public:
    void Show(const std::string& name, const cv::Mat& image) override
    {
        HighGuiWindows::Show(name, image);
        if (name == viewer::kOutputWindow)
            ++shown;
    }
    long shown = 0;
};

struct Pass {
    double fps = 0;
    long frames = 0;
};

Pass MaskingRunPass(const std::string& file, StageClock* clock = nullptr)
{
    exporter::ReuseFreedMemory();  // as BareLoop
    BenchHost host(file);
    CountingWindows windows;
    viewer::OpenCvCaptures captures;
    bool stop = false;
    viewer::RunServices services{host, windows, captures};
    services.probe = clock;
    if (clock)
        clock->NewRun();
    const auto start = Clock::now();
    viewer::RunMasking(stop, services);
    const double seconds = Seconds(Clock::now() - start);
    if (host.failed)
        std::exit(1);
    return {windows.shown / seconds, windows.shown};
}

// Decode and detect only: `setUp` (timed too, as the run's own setup is) gives what detects.
Pass BareLoop(const std::string& file, const std::function<std::function<void(const cv::Mat&)>()>& setUp)
{
    // The allocator as a copy runs with it (a copy gives its memory back once it has read its
    // last frame).
    exporter::ReuseFreedMemory();
    const auto start = Clock::now();
    cv::VideoCapture capture(file, cv::CAP_FFMPEG);
    const std::function<void(const cv::Mat&)> detect = setUp();
    cv::Mat frame;
    long frames = 0;
    while (capture.read(frame)) {
        detect(frame);
        ++frames;
    }
    return {frames / Seconds(Clock::now() - start), frames};
}

// With the same detector as the run, and the same setup cost.
Pass BarePass(const std::string& file)
{
    auto masker = std::make_shared<faces::EyeBarMasker>();
    return BareLoop(file, [&] {
        masker->Load(faces::kClassifierPath);
        return [masker](const cv::Mat& frame) { masker->Detect(frame); };
    });
}

// With the face model as the default copy looks.
Pass BareModelPass(const std::string& file)
{
    auto model = std::make_shared<faces::FaceModel>();
    return BareLoop(file, [&] {
        model->Load(faces::FindFaceModel());
        return [model](const cv::Mat& frame) { model->Detect(frame); };
    });
}

// A kind of copy, as velmora-export's options make it (see CopyOptions): their names and values.
// `cascadeOnly`: the viewer's cascade alone, which no option gives, to measure the others against.
struct Mode {
    std::vector<std::pair<std::string, std::string>> options;
    bool cascadeOnly = false;
    exporter::ExportOptions Options() const
    {
        exporter::ExportOptions made;
        for (const auto& [name, value] : options)
            exporter::Apply(name, value, made);
        if (cascadeOnly)
            made.finders = exporter::Finders::CascadeOnly;
        return made;
    }
};
const Mode kDefault{}, kWholeFace{{{"cubrir", "cara"}}}, kFast{{{"rapido", ""}}}, kLikeSalida{{{"como-salida", ""}}},
    kUnheld{{{"hold", "0"}}}, kCascadeOnly{{}, true};

Pass ExportPass(const std::string& file, const Mode& mode = kDefault, const exporter::ReportFn& report = {},
                const std::string& keep = {})
{
    const std::filesystem::path in(file);
    const std::string copy = keep.empty() ? (std::filesystem::temp_directory_path() /
                                             ("velmora-bench-copy-" + std::to_string(getpid()) + in.extension().string()))
                                                .string()
                                          : keep;
    exporter::ExportOptions options = mode.Options();
    options.force = true;
    options.lossless = !keep.empty();
    options.report = report;
    const std::atomic<bool> cancel{false};
    const auto start = Clock::now();
    const exporter::ExportResult result = exporter::ExportVideo(file, copy, options, cancel);
    const double seconds = Seconds(Clock::now() - start);
    if (keep.empty())
        std::filesystem::remove(copy);
    return {result.frames / seconds, result.frames};
}

struct Speed {
    double run = 0;
    double bare = 0;
    double bareModel = 0;  // the model alone at the default copy's size
    double exported = 0;
    double face = 0;    // --cubrir cara
    double fast = 0;    // --rapido
    double salida = 0;  // --como-salida
    double unheld = 0;  // the export with --hold 0
};

Speed MeasureSpeed(const std::string& label, const std::string& file, int reps)
{
    std::vector<double> run, bare, bareModel, exported, face, fast, salida, unheld;
    StageClock clock;
    long frames = 0;
    const auto runPass = [&] {
        const Pass p = MaskingRunPass(file, &clock);
        run.push_back(p.fps);
        frames = p.frames;
    };
    const auto barePass = [&] { bare.push_back(BarePass(file).fps); };
    const auto bareModelPass = [&] { bareModel.push_back(BareModelPass(file).fps); };
    const auto exportPass = [&] { exported.push_back(ExportPass(file).fps); };
    const auto facePass = [&] { face.push_back(ExportPass(file, kWholeFace).fps); };
    const auto fastPass = [&] { fast.push_back(ExportPass(file, kFast).fps); };
    const auto salidaPass = [&] { salida.push_back(ExportPass(file, kLikeSalida).fps); };
    const auto unheldPass = [&] { unheld.push_back(ExportPass(file, kUnheld).fps); };
    for (int i = 0; i < reps; ++i) {
        // Rotate which goes first, so that none always meets a warm or a cold cache.
        const std::array<std::function<void()>, 8> order = {barePass, runPass, bareModelPass, exportPass,
                                                            facePass, fastPass, salidaPass, unheldPass};
        for (size_t k = 0; k < order.size(); ++k)
            order[(i + k) % order.size()]();
        std::printf("  %s pass %d: run %.2f fps, bare cascade %.2f fps, bare model %.2f fps, export %.2f fps "
                    "(whole face %.2f, fast %.2f, like Salida %.2f, without holding %.2f)\n",
                    label.c_str(), i + 1, run.back(), bare.back(), bareModel.back(), exported.back(), face.back(),
                    fast.back(), salida.back(), unheld.back());
        std::fflush(stdout);
    }
    const Speed s{Median(run), Median(bare), Median(bareModel), Median(exported), Median(face),
                  Median(fast), Median(salida), Median(unheld)};
    // A copy's time over the bare loops' on the same frames.
    const auto time = [](double fps, double bareFps) { return fps > 0 ? bareFps / fps : 0.0; };
    std::printf("%s: %ld frames, run %.2f fps, bare cascade %.2f fps, ratio %.3f; bare model %.2f fps\n"
                "  time of a copy over the bare cascade's (over the bare model's): default %.3f (%.2f), whole face "
                "%.3f (%.2f), fast %.3f (%.2f), like Salida %.3f (%.2f), without holding %.3f (%.2f) "
                "(median of %d)\n",
                label.c_str(), frames, s.run, s.bare, s.run / s.bare, s.bareModel, time(s.exported, s.bare),
                time(s.exported, s.bareModel), time(s.face, s.bare), time(s.face, s.bareModel), time(s.fast, s.bare),
                time(s.fast, s.bareModel), time(s.salida, s.bare), time(s.salida, s.bareModel), time(s.unheld, s.bare),
                time(s.unheld, s.bareModel), reps);
    std::printf("  run time per frame by stage:\n");
    double total = 0;
    for (double v : clock.seconds)
        total += v;
    for (size_t i = 0; i < kStageNames.size(); ++i) {
        std::printf("    %-13s %8.3f ms  %5.1f %%\n", kStageNames[i], 1000.0 * clock.seconds[i] / clock.frames,
                    100.0 * clock.seconds[i] / total);
    }
    std::fflush(stdout);
    return s;
}

struct Growth {
    double longVideo = 0;
    double manyRuns = 0;
};

Growth MeasureGrowth(const std::string& shortFile, const std::string& longFile, int runs)
{
    MaskingRunPass(shortFile);  // first-use allocations of the libraries
    const double afterShort = ResidentMiB();
    MaskingRunPass(longFile);
    const double afterLong = ResidentMiB();
    const double beforeMany = ResidentMiB();
    for (int i = 0; i < runs; ++i)
        MaskingRunPass(shortFile);
    const double afterMany = ResidentMiB();
    // The export: its queues hold a few frames whatever the length. A first copy long enough to
    // fill them (and the encoder's and the threads' own allocations) before measuring.
    ExportPass(longFile);
    ExportPass(shortFile);
    const double afterShortExport = ResidentMiB();
    ExportPass(longFile);
    const double afterLongExport = ResidentMiB();
    const Growth g{std::max(afterLong - afterShort, afterLongExport - afterShortExport), afterMany - beforeMany};
    std::printf("memory: %.1f MiB after a short run, %.1f MiB after one ten times as long (%+.1f); "
                "%+.1f MiB over %d runs in a row; export %.1f MiB after a short copy, %.1f after a long one (%+.1f)\n",
                afterShort, afterLong, afterLong - afterShort, g.manyRuns, runs, afterShortExport, afterLongExport,
                afterLongExport - afterShortExport);
    return g;
}

struct Gaps {
    int frames = 0;   // frames in which the detector loses the face
    int unheld = 0;   // of those, bare in a copy with --hold 0 (the bars of "Salida")
    int held = 0;     // bare in a copy as made by default
};

// The frames of a video whose face the detector loses for one, two and three frames that a copy
// leaves without a bar, without holding and with it.
Gaps MeasureGaps(const std::string& dir)
{
    const std::string file = dir + "/gaps.avi";
    const std::vector<int> lost = sample::WriteGapVideo(file, VELMORA_TEST_DATA_DIR);
    if (lost.empty()) {
        std::fprintf(stderr, "cannot write %s\n", file.c_str());
        std::exit(1);
    }
    const auto bare = [&](int hold) {
        std::set<int64_t> barred;
        Mode mode = kCascadeOnly;  // the video is made for the cascade to lose the face
        if (hold >= 0)
            mode.options.push_back({"hold", std::to_string(hold)});
        ExportPass(file, mode, [&](const exporter::BarRecord& bar) { barred.insert(bar.frame); });
        return static_cast<int>(std::count_if(lost.begin(), lost.end(), [&](int f) { return !barred.count(f); }));
    };
    const Gaps g{static_cast<int>(lost.size()), bare(0), bare(-1)};
    std::printf("gaps: the detector loses the face in %d frames of %s; bare in the copy: %d without holding, "
                "%d with the default hold\n",
                g.frames, file.c_str(), g.unheld, g.held);
    return g;
}

// What a kind of copy does on the real clips: of the faces marked by hand, the share it hides and
// the longest run of marked frames (of one clip) with a face bare; the black it adds outside the
// marked faces, as a share of the frame (mean over the marked frames, and the worst one); and on
// the clips with no face (sample::NoFaceClips), the frames with any black added, clip by clip.
struct Hidden {
    double share = 0;
    int bareRun = 0;
    double shakyShare = 0;  // the same on the marked clips as a phone swung across them films them
    int shakyBareRun = 0;
    double outsideMean = 0, outsideWorst = 0;
    std::vector<std::pair<int, int>> noFace;  // frames with black, of frames, per no-face clip
    int NoFaceFrames() const
    {
        int n = 0;
        for (const auto& [black, of] : noFace)
            n += black;
        return n;
    }
    // The most frames with black per 100 on any one clip.
    double NoFaceWorst() const
    {
        double worst = 0;
        for (const auto& [black, of] : noFace)
            worst = std::max(worst, of ? 100.0 * black / of : 0.0);
        return worst;
    }
};

// Where a marked face is, from its eyes: a box about the face (the eyes sit in its upper half).
cv::Rect FaceAbout(const sample::EyeMark& eyes)
{
    const cv::Point2f middle = (eyes.right + eyes.left) * 0.5f;
    const float apart = std::max(8.0f, static_cast<float>(cv::norm(eyes.left - eyes.right)));
    return cv::Rect(cv::Rect2f(middle.x - 1.5f * apart, middle.y - 1.4f * apart, 3.0f * apart, 3.4f * apart));
}

// The pixels black in `copy` and not in `original`.
cv::Mat BlackAdded(const cv::Mat& original, const cv::Mat& copy)
{
    cv::Mat now, before;
    cv::inRange(copy, cv::Scalar::all(0), cv::Scalar::all(0), now);
    cv::inRange(original, cv::Scalar::all(0), cv::Scalar::all(0), before);
    return now & ~before;
}

std::vector<cv::Mat> Frames(const std::string& file)
{
    std::vector<cv::Mat> frames;
    cv::VideoCapture capture(file, cv::CAP_FFMPEG);
    for (cv::Mat frame; capture.read(frame);)
        frames.push_back(frame.clone());
    return frames;
}

const char* const kMarkedClips[] = {"face-demographics-walking.mp4", "face-demographics-walking-and-pause.mp4",
                                    "asl-help.mkv", "asl-thanks.mkv", "two-people-1080p.mp4"};

// The marked clips filmed again by a phone swung across them (sample::WriteShakyClip): small, as
// phones film, and at the clip's size.
struct ShakyClip {
    const char* clip;
    double scale, swing;
};
const ShakyClip kShakyClips[] = {
    {"face-demographics-walking.mp4", 0.7, 25},         {"face-demographics-walking-and-pause.mp4", 0.7, 25},
    {"asl-help.mkv", 0.55, 30},                         {"asl-thanks.mkv", 0.55, 30},
    {"two-people-1080p.mp4", 2 / 3.0, 35},              {"face-demographics-walking.mp4", 1, 40},
    {"asl-help.mkv", 1, 40},
};

// The no-face clips as videos, made once into `dir`.
const std::vector<std::string>& NoFaceVideos(const std::string& dir)
{
    static std::vector<std::string> videos;
    if (videos.empty()) {
        for (const sample::NoFaceClip& clip : sample::NoFaceClips()) {
            videos.push_back(sample::NoFaceVideo(clip, VELMORA_TEST_DATA_DIR, dir));
            if (videos.back().empty()) {
                std::fprintf(stderr, "cannot make the no-face clip %s\n", clip.name);
                std::exit(1);
            }
        }
    }
    return videos;
}

const std::filesystem::path kClips = std::filesystem::path(VELMORA_TEST_DATA_DIR) / "clips";

// On the marked clips: the share of faces hidden, the longest bare run, the black outside faces.
void MeasureMarked(const std::string& dir, const Mode& mode, Hidden& h)
{
    int hidden = 0, marked = 0, framesMeasured = 0;
    double outside = 0;
    for (const char* name : kMarkedClips) {
        const std::string input = (kClips / name).string(), copy = dir + "/marcas.mkv";
        ExportPass(input, mode, {}, copy);
        const std::vector<cv::Mat> originals = Frames(input), frames = Frames(copy);
        std::map<int, std::vector<sample::EyeMark>> byFrame;
        for (const sample::EyeMark& eyes : sample::ReadEyeMarks(input + ".ojos.csv"))
            byFrame[eyes.frame].push_back(eyes);
        int run = 0;
        for (const auto& [frame, marks] : byFrame) {
            if (static_cast<size_t>(frame) >= frames.size() || static_cast<size_t>(frame) >= originals.size())
                continue;
            bool anyBare = false;
            cv::Mat faces(frames[frame].size(), CV_8U, cv::Scalar(0));
            for (const sample::EyeMark& eyes : marks) {
                ++marked;
                const bool ok = sample::EyesHidden(frames[frame], eyes);
                hidden += ok;
                anyBare |= !ok;
                cv::rectangle(faces, FaceAbout(eyes), cv::Scalar(255), cv::FILLED);
            }
            run = anyBare ? run + 1 : 0;
            h.bareRun = std::max(h.bareRun, run);
            const cv::Mat added = BlackAdded(originals[frame], frames[frame]) & ~faces;
            const double share = static_cast<double>(cv::countNonZero(added)) / added.total();
            outside += share;
            h.outsideWorst = std::max(h.outsideWorst, share);
            ++framesMeasured;
        }
    }
    h.share = marked ? 100.0 * hidden / marked : 0.0;
    h.outsideMean = framesMeasured ? outside / framesMeasured : 0.0;
}

// The same on the marked clips swung by a phone.
void MeasureShaky(const std::string& dir, const Mode& mode, Hidden& h)
{
    int shakyHidden = 0, shakyMarked = 0;
    for (const ShakyClip& clip : kShakyClips) {
        const std::string input = (kClips / clip.clip).string(), shaky = dir + "/movida.mkv", copy = dir + "/movida-copia.mkv";
        sample::Shake shake;
        shake.scale = clip.scale;
        shake.swing = clip.swing;
        std::vector<sample::EyeMark> marks;
        if (!sample::WriteShakyClip(input, sample::ReadEyeMarks(input + ".ojos.csv"), shaky, shake, marks)) {
            std::fprintf(stderr, "cannot film %s again\n", clip.clip);
            std::exit(1);
        }
        ExportPass(shaky, mode, {}, copy);
        const std::vector<cv::Mat> frames = Frames(copy);
        std::map<int, bool> bareAt;
        for (const sample::EyeMark& eyes : marks) {
            const bool ok = static_cast<size_t>(eyes.frame) < frames.size() && sample::EyesHidden(frames[eyes.frame], eyes);
            ++shakyMarked;
            shakyHidden += ok;
            bareAt[eyes.frame] |= !ok;
        }
        int run = 0;
        for (const auto& [frame, bare] : bareAt) {
            run = bare ? run + 1 : 0;
            h.shakyBareRun = std::max(h.shakyBareRun, run);
        }
    }
    h.shakyShare = shakyMarked ? 100.0 * shakyHidden / shakyMarked : 0.0;
}

// The frames of a lossless copy of `input` (as `mode` makes it, into `copy`) with black added, of
// its frames.
std::pair<int, int> FramesWithBlack(const std::string& input, const Mode& mode, const std::string& copy)
{
    ExportPass(input, mode, {}, copy);
    cv::VideoCapture original(input, cv::CAP_FFMPEG), copied(copy, cv::CAP_FFMPEG);
    int black = 0, of = 0;
    for (cv::Mat a, b; original.read(a) && copied.read(b); ++of)
        black += cv::countNonZero(BlackAdded(a, b)) > 0;
    return {black, of};
}

// The clips with no face, frame by frame: how many frames get black.
void MeasureNoFace(const std::string& dir, const Mode& mode, Hidden& h)
{
    for (const std::string& input : NoFaceVideos(dir))
        h.noFace.push_back(FramesWithBlack(input, mode, dir + "/sin-caras.mkv"));
}

Hidden MeasureHidden(const std::string& dir, const Mode& mode)
{
    Hidden h;
    MeasureMarked(dir, mode, h);
    MeasureShaky(dir, mode, h);
    MeasureNoFace(dir, mode, h);
    return h;
}

struct AllHidden {
    Hidden byDefault, face, fast, salida, unheld, cascade;
};
AllHidden MeasureAllHidden(const std::string& dir)
{
    const AllHidden a{MeasureHidden(dir, kDefault), MeasureHidden(dir, kWholeFace), MeasureHidden(dir, kFast),
                      MeasureHidden(dir, kLikeSalida), MeasureHidden(dir, kUnheld), MeasureHidden(dir, kCascadeOnly)};
    const std::vector<sample::NoFaceClip>& noFace = sample::NoFaceClips();
    std::printf("on %zu real clips with faces marked by hand, and %zu clips with no face:\n", std::size(kMarkedClips),
                noFace.size());
    std::printf("  %-16s %8s %10s %18s %18s %16s %14s %8s %10s\n", "copy", "hidden", "bare run", "black outside mean",
                "black outside worst", "no-face frames", "worst per 100", "shaky", "shaky run");
    const std::pair<const char*, const Hidden*> rows[] = {{"default", &a.byDefault}, {"--cubrir cara", &a.face},
                                                          {"--rapido", &a.fast},     {"--como-salida", &a.salida},
                                                          {"--hold 0", &a.unheld},   {"cascade alone", &a.cascade}};
    int noFaceFrames = 0;
    for (const auto& [black, of] : a.byDefault.noFace)
        noFaceFrames += of;
    for (const auto& [name, h] : rows) {
        std::printf("  %-16s %7.1f%% %10d %17.2f%% %17.2f%% %7d of %d %14.1f %7.1f%% %10d\n", name, h->share, h->bareRun,
                    100 * h->outsideMean, 100 * h->outsideWorst, h->NoFaceFrames(), noFaceFrames, h->NoFaceWorst(),
                    h->shakyShare, h->shakyBareRun);
    }
    // Clip by clip, for the copies a user makes from the window and the command.
    std::printf("frames with black per 100, clips with no face:\n  %-32s %8s %8s %8s\n", "clip", "default", "cara",
                "rapido");
    for (size_t c = 0; c < noFace.size(); ++c) {
        const auto per100 = [&](const Hidden& h) {
            const auto& [black, of] = h.noFace[c];
            return of ? 100.0 * black / of : 0.0;
        };
        std::printf("  %-32s %8.1f %8.1f %8.1f\n", noFace[c].name, per100(a.byDefault), per100(a.face), per100(a.fast));
    }
    std::fflush(stdout);
    return a;
}

// The photographs of the no-face clips filmed as they are (sample::WriteCameraOverPhoto), at each
// size a camera films and in steady and fading light: the default copy's frames with black per
// 100, clip by clip and in all. Footage none of us has seen is like these more than like the
// corpus the tests hold to a frame in a hundred: the same pictures, other sizes and light.
void MeasureTextures(const std::string& dir)
{
    const cv::Size sizes[] = {{640, 360}, {1280, 720}, {1920, 1080}};
    std::printf("frames with black per 100, the no-face photographs at each size, the default copy:\n  %-20s",
                "photograph");
    for (const cv::Size size : sizes)
        std::printf(" %5dx%-4d %7s", size.width, size.height, "fading");
    std::printf("\n");
    int black = 0, frames = 0;
    std::set<std::string> filmed;
    for (const sample::NoFaceClip& clip : sample::NoFaceClips()) {
        // One row a photograph, as the corpus first films it: it films some more than once.
        if (!clip.photo || !filmed.insert(clip.file).second)
            continue;
        std::printf("  %-20s", clip.file);
        for (const cv::Size size : sizes) {
            for (const bool fade : {false, true}) {
                const std::string input = dir + "/textura.avi", copy = dir + "/textura-copia.mkv";
                const std::string photo = (std::filesystem::path(VELMORA_TEST_DATA_DIR) / "nofaces" / clip.file).string();
                if (!sample::WriteCameraOverPhoto(input, photo, size, 100, clip.zoom, fade)) {
                    std::fprintf(stderr, "cannot film %s\n", photo.c_str());
                    std::exit(1);
                }
                const auto [withBlack, of] = FramesWithBlack(input, kDefault, copy);
                black += withBlack;
                frames += of;
                std::printf(" %9.1f", of ? 100.0 * withBlack / of : 0.0);
                std::fflush(stdout);
            }
        }
        std::printf("\n");
    }
    std::printf("textures_black_frames=%d textures_frames=%d\n", black, frames);
}

// The astronaut's face turned past upright (lying on either side, turned 120 to 150 degrees either
// way, upside down), 27 to 55 px wide in 1920x1080, in two places of the frame, moving 6 px a
// frame (sample::WritePoseVideo): the default copy's bare face-frames, angle by angle and size by
// size, and the longest run of frames a face was bare.
void MeasurePoses(const std::string& dir)
{
    const int degrees[] = {90, -90, 120, -120, 135, -135, 150, -150, 180};
    const double scales[] = {0.25, 0.27, 0.30, 0.33, 0.4, 0.5};
    const cv::Point2f places[] = {{900, 500}, {1400, 300}};
    constexpr int kFrames = 16;
    std::printf("bare face-frames of %zu, the astronaut turned, 1920x1080, the default copy:\n  %-8s",
                std::size(places) * kFrames, "degrees");
    for (const double scale : scales)
        std::printf(" %4.0f px", 110 * scale);
    std::printf("\n");
    const cv::Mat photograph =
        cv::imread((std::filesystem::path(VELMORA_TEST_DATA_DIR) / "astronaut.png").string(), cv::IMREAD_COLOR);
    int bare = 0, faceFrames = 0, longest = 0;
    for (const int turn : degrees) {
        std::printf("  %-8d", turn);
        for (const double scale : scales) {
            int bareHere = 0;
            for (const cv::Point2f place : places) {
                const std::string input = dir + "/pose.avi", copy = dir + "/pose-copia.mkv";
                std::vector<sample::EyeMark> eyes;
                if (!sample::WritePoseVideo(input, photograph, {1920, 1080}, kFrames, turn, scale, place, eyes)) {
                    std::fprintf(stderr, "cannot make the pose clip in %s\n", dir.c_str());
                    std::exit(1);
                }
                ExportPass(input, kDefault, {}, copy);
                const std::vector<cv::Mat> frames = Frames(copy);
                int run = 0;
                for (const sample::EyeMark& mark : eyes) {
                    const bool hidden =
                        static_cast<size_t>(mark.frame) < frames.size() && sample::EyesHidden(frames[mark.frame], mark);
                    run = hidden ? 0 : run + 1;
                    longest = std::max(longest, run);
                    bareHere += !hidden;
                    ++faceFrames;
                }
            }
            bare += bareHere;
            std::printf(" %7d", bareHere);
            std::fflush(stdout);
        }
        std::printf("\n");
    }
    std::printf("poses_bare_face_frames=%d poses_face_frames=%d poses_bare_run=%d\n", bare, faceFrames, longest);
}

// The export of a 1-second 4K video at 60 fps, landscape or portrait (a phone's, in H.264), as a
// user runs it (the program itself, in a process of its own, so that its peak is its own): its
// time, its peak memory, and the part of it that is frames in flight. H.264, not Motion JPEG: its
// decoder keeps the pictures later ones refer to, and a 4K copy of an H.264 video peaked 100 MiB
// above one of the same frames in Motion JPEG.
// `lossless`: the copy lossless (Ut Video at 4K), as one made to check a copy pixel for pixel.
double Measure4k(const std::string& dir, cv::Size size, bool lossless = false)
{
    const std::string file = dir + "/4k.mp4", copy = dir + (lossless ? "/4k-copia.mkv" : "/4k-copia.mp4");
    if (!sample::WriteFaceVideo(file, size, 60, VELMORA_TEST_DATA_DIR, 60, sample::kSampleBackground, "avc1")) {
        std::fprintf(stderr, "cannot write %s in H.264\n", file.c_str());
        std::exit(1);
    }
    const std::string program = (std::filesystem::read_symlink("/proc/self/exe").parent_path() / "velmora-export").string();
    std::vector<const char*> argv = {program.c_str(), "-q", "-f", "-o", copy.c_str(), file.c_str(), nullptr};
    if (lossless)
        argv.insert(argv.begin() + 1, "--lossless");
    pid_t pid = 0;
    if (posix_spawn(&pid, program.c_str(), nullptr, nullptr, const_cast<char* const*>(argv.data()), environ) != 0) {
        std::fprintf(stderr, "cannot start %s\n", program.c_str());
        std::exit(1);
    }
    // The peak as the program's own memory tells it, read until it ends (the last 20 ms aside):
    // the peak the kernel keeps for a process spawned so (sharing this one's memory until its
    // exec) is this benchmark's own, gigabytes after the hiding measures, whenever that is more.
    int status = 0;
    double peak = 0;
    const auto start = Clock::now();
    while (waitpid(pid, &status, WNOHANG) == 0) {
        peak = std::max(peak, StatusMiB("VmHWM:", std::to_string(pid)));
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    const double seconds = Seconds(Clock::now() - start);
    const double frame = double(size.width) * size.height * 3 / (1 << 20);
    const int held = exporter::DefaultHold(60) + 2;
    // A frame waiting for its bars is kept as decoded: H.264's 4:2:0, half a picture.
    const double decoded = frame / 2;
    std::printf("4K%s export (%dx%d, 60 frames at 60 fps): %s in %.0f s, peak %.1f MiB; of it frames in flight: "
                "%d waiting for their bars as decoded, %.1f MiB each, and 5 queued, being read, looked at, "
                "masked and written, %.1f MiB each (%.0f MiB); the rest is the face model, the encoder and the decoder\n",
                lossless ? " lossless" : "", size.width, size.height, WIFEXITED(status) && WEXITSTATUS(status) == 0 ? "copied" : "FAILED", seconds, peak,
                held, decoded, frame, held * decoded + 5 * frame);
    return peak;
}

std::string MakeVideo(const std::string& dir, const std::string& name, cv::Size size, int frames)
{
    const std::string file = dir + "/" + name;
    if (!sample::WriteFaceVideo(file, size, frames, VELMORA_TEST_DATA_DIR)) {
        std::fprintf(stderr, "cannot write %s\n", file.c_str());
        std::exit(1);
    }
    return file;
}

cv::Size FrameSize(const std::string& file)
{
    cv::VideoCapture capture(file, cv::CAP_FFMPEG);
    cv::Mat frame;
    if (!capture.read(frame) || frame.empty()) {
        std::fprintf(stderr, "cannot read a frame of %s\n", file.c_str());
        std::exit(1);
    }
    return frame.size();
}

// The review of a copy of `file`: how long it takes to open (its faces read, its first frame shown)
// with a face in every frame, to show a frame far off and the frame before it, and what it holds
// in memory then. The faces are three moving boxes in every frame, as a long interview's file of
// faces would hold them.
void MeasureReview(const std::string& dir, const std::string& file)
{
    cv::VideoCapture capture(file, cv::CAP_FFMPEG);
    const auto frames = static_cast<int64_t>(capture.get(cv::CAP_PROP_FRAME_COUNT));
    const cv::Size size = FrameSize(file);
    capture.release();
    const std::string faces = dir + "/caras.csv";
    {
        exporter::FaceListFile out(faces, true, false);
        for (int64_t f = 0; f < frames; ++f) {
            for (int64_t track = 1; track <= 3; ++track) {
                const float x = static_cast<float>((f * 3 + track * 400) % std::max(1, size.width - 120));
                exporter::FaceRow row{track, f, f / 30.0, exporter::FaceInBox({x, size.height / 3.0f, 120, 140}), true, true};
                out.Add(row);
            }
        }
        out.Finish();
    }
    const double before = ResidentMiB();
    const auto now = [] { return std::chrono::steady_clock::now(); };
    const auto start = now();
    auto review = std::make_unique<copies::ReviewWindow>(QByteArray::fromStdString(file), QString::fromStdString(faces), false);
    const double open = std::chrono::duration<double>(now() - start).count();
    if (!review->Problem().isEmpty()) {
        std::fprintf(stderr, "cannot review %s: %s\n", file.c_str(), qPrintable(review->Problem()));
        std::exit(1);
    }
    const auto far = now();
    review->ShowFrame(review->Frames() / 2);
    const double seek = std::chrono::duration<double, std::milli>(now() - far).count();
    const auto back = now();
    review->ShowFrame(review->Frames() / 2 - 1);
    const double step = std::chrono::duration<double, std::milli>(now() - back).count();
    std::printf("review: %lld frames of %dx%d, %lld faces: opened in %.3f s, a frame far off in %.0f ms, the frame "
                "before it in %.0f ms, %.0f MiB more\n",
                static_cast<long long>(review->Frames()), size.width, size.height, static_cast<long long>(3 * frames),
                open, seek, step, ResidentMiB() - before);
    std::printf("review_open_s=%.3f review_seek_ms=%.0f review_step_ms=%.0f review_mib=%.0f\n", open, seek, step,
                ResidentMiB() - before);
}

void Usage(const char* program)
{
    std::fprintf(stderr,
                 "usage: %s [--reps N] [--frames N] [--runs N] [VIDEO]\n"
                 "       %s --hiding\n"
                 "       %s --review VIDEO\n"
                 "       %s --4k\n"
                 "       %s --textures\n"
                 "       %s --poses\n"
                 "  without VIDEO: videos of the test faces at 640x480, 1280x720 and 1920x1080, N frames each\n"
                 "  with VIDEO: its speed over 2 x reps plays; memory on videos of its frame size\n"
                 "  (10 and 100 frames, 10 runs unless --runs), whatever the file's length\n"
                 "  --hiding: only what each kind of copy hides, and the black it puts where there is no face\n"
                 "  --review: how fast the review of a copy of VIDEO opens and moves, a face in every frame\n"
                 "  --4k: the time and peak memory of a 4K copy, landscape and portrait, and of a lossless one\n"
                 "  --textures: the black the default copy puts on the no-face photographs filmed at 640x360,\n"
                 "  1280x720 and 1920x1080, in steady and in fading light\n"
                 "  --poses: the faces the default copy leaves bare, turned past upright, 27 to 55 px wide in 1920x1080\n",
                 program, program, program, program, program, program);
}

// What the command line asks for.
struct Request {
    int reps = 3, frames = 200, runs = -1;  // runs: -1 until given
    bool hidingOnly = false, review = false, uhdOnly = false, textures = false, poses = false;
    std::string video;
};

// False on an unknown option or a value out of range.
bool ReadRequest(const QStringList& args, Request& request)
{
    for (int i = 1; i < args.size(); ++i) {
        const QString a = args[i];
        const auto next = [&] { return i + 1 < args.size() ? args[++i].toInt() : 0; };
        if (a == "--reps") request.reps = next();
        else if (a == "--frames") request.frames = next();
        else if (a == "--runs") request.runs = next();
        else if (a == "--hiding") request.hidingOnly = true;
        else if (a == "--review") request.review = true;
        else if (a == "--4k") request.uhdOnly = true;
        else if (a == "--textures") request.textures = true;
        else if (a == "--poses") request.poses = true;
        else if (a.startsWith("-")) return false;
        else request.video = a.toStdString();
    }
    return request.reps >= 1 && request.frames >= 10 && (request.runs >= 1 || request.runs == -1) &&
           (!request.review || !request.video.empty());
}

// Every figure: speed on videos of the test faces (or on `video`), the gaps, what is hidden,
// memory at 4K and over many runs; then the one line a script reads.
void MeasureEverything(const std::string& dir, Request request)
{
    Speed headline;
    std::string shortFile, longFile;
    if (request.video.empty()) {
        const std::string vga = MakeVideo(dir, "640x480.avi", {640, 480}, request.frames);
        const std::string hd = MakeVideo(dir, "1280x720.avi", {1280, 720}, request.frames);
        const std::string fullHd = MakeVideo(dir, "1920x1080.avi", {1920, 1080}, request.frames);
        headline = MeasureSpeed("640x480", vga, request.reps);
        MeasureSpeed("1280x720", hd, request.reps);
        MeasureSpeed("1920x1080", fullHd, request.reps);
        shortFile = MakeVideo(dir, "short.avi", {640, 480}, request.frames / 10);
        longFile = vga;
    } else {
        headline = MeasureSpeed(request.video, request.video, request.reps);
        // Memory on videos of our own at the file's frame size, so that a long file does not make
        // this phase last for ever.
        const cv::Size size = FrameSize(request.video);
        shortFile = MakeVideo(dir, "short.avi", size, 10);
        longFile = MakeVideo(dir, "long.avi", size, 100);
    }
    if (request.runs == -1)
        request.runs = request.video.empty() ? 50 : 10;
    const Gaps gaps = MeasureGaps(dir);
    const AllHidden hidden = MeasureAllHidden(dir);
    const double peak4k = Measure4k(dir, {3840, 2160});
    const double peak4kPortrait = Measure4k(dir, {2160, 3840});
    const Growth growth = MeasureGrowth(shortFile, longFile, request.runs);
    const auto time = [&](double fps) { return fps > 0 ? headline.bare / fps : 0.0; };
    std::printf("run_fps=%.2f bare_fps=%.2f ratio=%.3f bare_model_fps=%.2f export_fps=%.2f export_time=%.3f "
                "face_export_fps=%.2f fast_export_fps=%.2f fast_time=%.3f salida_export_fps=%.2f unheld_export_fps=%.2f "
                "hidden_default=%.1f hidden_face=%.1f hidden_fast=%.1f hidden_salida=%.1f hidden_unheld=%.1f "
                "hidden_cascade=%.1f bare_run_default=%d outside_mean_default=%.4f outside_worst_default=%.4f "
                "noface_frames_default=%d noface_frames_fast=%d noface_frames_salida=%d noface_worst_default=%.1f "
                "noface_worst_face=%.1f noface_worst_fast=%.1f shaky_hidden_default=%.1f shaky_bare_run_default=%d "
                "gap_bare_unheld=%d gap_bare_held=%d export_4k_peak_mib=%.1f export_4k_portrait_peak_mib=%.1f "
                "peak_rss_mib=%.1f growth_mib=%.1f\n",
                headline.run, headline.bare, headline.run / headline.bare, headline.bareModel, headline.exported,
                time(headline.exported), headline.face, headline.fast, time(headline.fast), headline.salida,
                headline.unheld, hidden.byDefault.share, hidden.face.share, hidden.fast.share, hidden.salida.share,
                hidden.unheld.share, hidden.cascade.share, hidden.byDefault.bareRun, hidden.byDefault.outsideMean,
                hidden.byDefault.outsideWorst, hidden.byDefault.NoFaceFrames(), hidden.fast.NoFaceFrames(),
                hidden.salida.NoFaceFrames(), hidden.byDefault.NoFaceWorst(), hidden.face.NoFaceWorst(),
                hidden.fast.NoFaceWorst(), hidden.byDefault.shakyShare, hidden.byDefault.shakyBareRun, gaps.unheld,
                gaps.held, peak4k, peak4kPortrait, PeakResidentMiB(), std::max(growth.longVideo, growth.manyRuns));
}

}  // namespace

int main(int argc, char* argv[])
{
    // Real HighGUI windows, drawn offscreen unless a platform is asked for.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);
    // The export keeps freed memory for its next frames; the loops it is measured against run with
    // the same allocator (see BareLoop), so that only what they do differs.

    Request request;
    if (!ReadRequest(QApplication::arguments(), request)) {
        Usage(argv[0]);
        return 2;
    }
    char dirTemplate[] = "/tmp/velmora-bench-XXXXXX";
    const std::string dir = mkdtemp(dirTemplate);
    if (request.review)
        MeasureReview(dir, request.video);
    else if (request.hidingOnly)
        MeasureAllHidden(dir);
    else if (request.textures)
        MeasureTextures(dir);
    else if (request.poses)
        MeasurePoses(dir);
    else if (request.uhdOnly) {
        const double landscape = Measure4k(dir, {3840, 2160});
        const double portrait = Measure4k(dir, {2160, 3840});
        std::printf("export_4k_peak_mib=%.1f export_4k_portrait_peak_mib=%.1f export_4k_lossless_peak_mib=%.1f\n",
                    landscape, portrait, Measure4k(dir, {3840, 2160}, true));
    }
    else
        MeasureEverything(dir, request);
    std::error_code ignored;
    std::filesystem::remove_all(dir, ignored);
    return 0;
}
