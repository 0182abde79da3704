// How old a camera frame is when "Salida" shows it: the real masking run on the test camera (linked
// into this program), with real HighGUI windows offscreen. The camera stamps its capture time into
// every frame; the age is read off the very image handed to "Salida".
//   camera-latency [--frames N] [--fps F] [--format YUYV|MJPG|BGR3]
// Prints, for 640x480 and 1280x720, with OpenCV's four camera buffers and with one, the median and
// 90th percentile age and the share of camera frames that were never shown.
#include "MaskingRun.h"
#include "Stamp.h"
#include "Video.h"

#include <QApplication>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

extern "C" void velmora_testcam_replug();

namespace {

using Clock = std::chrono::steady_clock;

class LatencyHost : public masking::RunHost {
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
class StampReadingWindows : public masking::HighGuiWindows {
public:
    void Show(const std::string& name, const cv::Mat& image) override
    {
        HighGuiWindows::Show(name, image);
        if (name != masking::kOutputWindow)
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

void Measure(const std::string& size, int buffers, int frames)
{
    setenv("TESTCAM_SIZE", size.c_str(), 1);
    velmora_testcam_replug();
    bool stop = false;
    LatencyHost host(stop, frames);
    StampReadingWindows windows;
    masking::OpenCvCaptures captures(buffers);
    masking::RunMasking(stop, {host, windows, captures});
    // The first frames wait for the detector's first use; they say nothing of the steady state.
    const size_t skip = std::min<size_t>(5, windows.ages.size() / 4);
    std::vector<double> ages(windows.ages.begin() + static_cast<long>(skip), windows.ages.end());
    const unsigned span = windows.sequences.back() - windows.sequences[skip] + 1;
    std::printf("%-9s %s buffers: capture to Salida median %6.1f ms, 90th percentile %6.1f ms; "
                "%zu of %u camera frames shown\n",
                size.c_str(), buffers == 0 ? "4 (OpenCV's)" : "1           ", Percentile(ages, 0.5),
                Percentile(ages, 0.9), ages.size(), span);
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
    for (const char* size : {"640x480", "1280x720"})
        for (int buffers : {0, 1})
            Measure(size, buffers, frames);
    return 0;
}
