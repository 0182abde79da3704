// How old a camera frame is when "Salida" shows it: the real masking run on the test camera (linked
// into this program), with real HighGUI windows offscreen, as the program opens the camera. The
// camera stamps its capture time into every frame; the age is read off the very image handed to
// "Salida".
//   camera-latency [--frames N] [--fps F] [--format YUYV|MJPG|BGR3]
// Prints, for 640x480 and 1280x720, the median and 90th percentile age, the median detection time
// in the same run, how many camera frames were shown, the time the run spent taking frames from
// the camera, and what the capture side costs; last, for each size, one line for scripts:
//   camera 640x480 YUYV: age_median_ms=A detect_median_ms=D interval_ms=I
#include "HighGuiWindows.h"
#include "MaskingRun.h"
#include "Sources.h"
#include "Stamp.h"

#include <QApplication>

#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <utility>
#include <vector>

extern "C" void velmora_testcam_replug();

namespace {

using Clock = std::chrono::steady_clock;

class LatencyHost : public viewer::RunHost {
public:
    LatencyHost(bool& stop, int frames) : stop_(stop), frames_(frames) {}
    bool CameraSelected() override { return true; }
    bool ChooseVideoFile(std::string&) override { return false; }
    void ShowMessage(const std::string& text) override
    {
        std::fprintf(stderr, "run failed: %s\n", text.c_str());
        std::exit(1);
    }
    void ProcessMessages() override
    {
        QApplication::processEvents();
        stop_ = ++passes_ >= frames_;
    }

private:
    bool& stop_;
    int frames_;
    int passes_ = 0;
};

// Reads the stamp of each frame "Salida" shows, at the moment it is shown.
class StampReadingWindows : public viewer::HighGuiWindows {
public:
    void Show(const std::string& name, const cv::Mat& image) override
    {
        HighGuiWindows::Show(name, image);
        if (name != viewer::kOutputWindow)
            return;
        const std::uint64_t stamp = testcam::ReadStamp(image);
        ages.push_back(std::chrono::duration<double, std::milli>(testcam::StampAge(stamp, Clock::now())).count());
        sequences.push_back(testcam::StampSequence(stamp));
    }
    std::vector<double> ages;
    std::vector<unsigned> sequences;
};

double Percentile(std::vector<double> v, double p)
{
    std::sort(v.begin(), v.end());
    return v[static_cast<size_t>(p * (v.size() - 1) + 0.5)];
}

// Times the run's detection, and its taking of frames from the camera.
class DetectClock : public viewer::StageProbe {
public:
    void StageDone(viewer::Stage stage) override
    {
        const auto now = Clock::now();
        const double ms = std::chrono::duration<double, std::milli>(now - last_).count();
        if (stage == viewer::Stage::Detect)
            detect.push_back(ms);
        if (stage == viewer::Stage::Read)
            readMs += ms;
        last_ = now;
    }
    std::vector<double> detect;
    double readMs = 0;

private:
    Clock::time_point last_ = Clock::now();
};

struct Result {
    double age = 0, detect = 0;
};

Result Measure(const std::string& size, int frames)
{
    setenv("TESTCAM_SIZE", size.c_str(), 1);
    velmora_testcam_replug();
    bool stop = false;
    LatencyHost host(stop, frames);
    StampReadingWindows windows;
    viewer::OpenCvCaptures captures;
    DetectClock clock;
    viewer::RunServices services{host, windows, captures};
    services.probe = &clock;
    const auto start = Clock::now();
    viewer::RunMasking(stop, services);
    const double runSeconds = std::chrono::duration<double>(Clock::now() - start).count();
    // The first frames wait for the detector's first use; they say nothing of the steady state.
    const size_t skip = std::min<size_t>(5, windows.ages.size() / 4);
    std::vector<double> ages(windows.ages.begin() + static_cast<long>(skip), windows.ages.end());
    std::vector<double> detect(clock.detect.begin() + static_cast<long>(skip), clock.detect.end());
    const unsigned span = windows.sequences.back() - windows.sequences[skip] + 1;
    const Result r{Percentile(ages, 0.5), Percentile(detect, 0.5)};
    std::printf("%-9s capture to Salida median %6.1f ms, 90th percentile %6.1f ms; detection median %6.1f ms; "
                "%zu of %u camera frames shown; taking frames %.1f ms per second of run\n",
                size.c_str(), r.age, Percentile(ages, 0.9), r.detect, ages.size(), span, clock.readMs / runSeconds);
    std::fflush(stdout);
    return r;
}

double CpuMs()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_utime.tv_sec * 1e3 + usage.ru_utime.tv_usec / 1e3 + usage.ru_stime.tv_sec * 1e3 +
           usage.ru_stime.tv_usec / 1e3;
}

// What the capture side costs: the CPU the program spends while the camera streams and the run is
// busy elsewhere (frames taken off the driver's queue and handed back, unconverted), and the time to
// convert the one frame the run takes. The test camera makes its frames in this process, so the
// first figure holds its work too: an upper bound.
void CaptureCost(const std::string& size)
{
    setenv("TESTCAM_SIZE", size.c_str(), 1);
    velmora_testcam_replug();
    viewer::OpenCvCaptures captures;
    auto camera = captures.OpenCamera();
    if (!camera || !camera->Query()) {
        std::fprintf(stderr, "no camera\n");
        std::exit(1);
    }
    const double cpuBefore = CpuMs();
    const auto start = Clock::now();
    std::this_thread::sleep_for(std::chrono::seconds(2));
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    const double busyCpu = (CpuMs() - cpuBefore) / seconds;
    std::vector<double> convert;
    for (int i = 0; i < 10; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        const auto asked = Clock::now();
        camera->Query();
        convert.push_back(std::chrono::duration<double, std::milli>(Clock::now() - asked).count());
    }
    std::printf("%-9s capture side: %.1f ms of CPU per second while the run is busy; %.1f ms to take a frame "
                "(median)\n",
                size.c_str(), busyCpu, Percentile(convert, 0.5));
    std::fflush(stdout);
}

}  // namespace

int main(int argc, char* argv[])
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);
    int frames = 60;
    std::string fps = "30", format = "YUYV";
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string option = argv[i];
        if (option == "--frames")
            frames = std::max(10, std::atoi(argv[i + 1]));
        else if (option == "--fps")
            fps = argv[i + 1];
        else if (option == "--format")
            format = argv[i + 1];
    }
    setenv("TESTCAM_SOURCE", VELMORA_TEST_DATA_DIR "/astronaut.png", 0);
    setenv("TESTCAM_FPS", fps.c_str(), 1);
    setenv("TESTCAM_FORMAT", format.c_str(), 1);
    std::printf("test camera at %s fps, %s; %d frames a run\n", fps.c_str(), format.c_str(), frames);
    std::vector<std::pair<std::string, Result>> results;
    for (const char* size : {"640x480", "1280x720"}) {
        results.emplace_back(size, Measure(size, frames));
        CaptureCost(size);
    }
    for (const auto& [size, r] : results) {
        std::printf("camera %s %s: age_median_ms=%.0f detect_median_ms=%.0f interval_ms=%.1f\n", size.c_str(),
                    format.c_str(), r.age, r.detect, 1000.0 / std::atof(fps.c_str()));
    }
    return 0;
}
