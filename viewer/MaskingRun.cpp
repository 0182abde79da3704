#include "MaskingRun.h"

#include <chrono>
#include <condition_variable>
#include <exception>
#include <functional>
#include <mutex>
#include <thread>

namespace viewer {

namespace {

void Mark(StageProbe* probe, Stage stage)
{
    if (probe)
        probe->StageDone(stage);
}

// Counts the runs in progress, nested ones included, and looks after a stop that a nested run
// would otherwise swallow. "Parar vídeo" and "Abrir vídeo" clicked within one frame are handled in
// the same message pass: the stop is set, then the new run clears the flag for itself. The run the
// user stopped has not seen that stop yet (a run that has seen one does not start others), so it
// gets it back when the nested run returns, however that run ends.
class RunScope {
public:
    explicit RunScope(bool& stopRequested)
        : stopRequested_(stopRequested), stopForOuterRun_(active_ > 0 && stopRequested)
    {
        ++active_;
        stopRequested_ = false;
    }
    ~RunScope()
    {
        --active_;
        if (stopForOuterRun_)
            stopRequested_ = true;
    }
    RunScope(const RunScope&) = delete;
    RunScope& operator=(const RunScope&) = delete;

private:
    static inline int active_ = 0;  // on the GUI thread only, like the runs themselves
    bool& stopRequested_;
    const bool stopForOuterRun_;
};

// Runs `work` on a thread of its own while the window goes on answering. A camera can take seconds
// to open and to send its first frame (three waits of a second for one that sends nothing); all
// that time the window must repaint and take clicks, "Parar vídeo" and a close among them, as the
// run's own message pass does once frames come. False when a stop came first: `capture`, when
// there is one, is then asked to give up after its current wait, and the window goes on answering
// until `work` has ended (what it opened is the caller's to release).
bool WhileAnswering(RunHost& host, const bool& stopRequested, Capture* capture, const std::function<void()>& work)
{
    std::mutex mutex;
    std::condition_variable ended;
    bool done = false;
    std::exception_ptr failure;
    std::thread worker([&] {
        try {
            work();
        } catch (...) {
            failure = std::current_exception();
        }
        const std::lock_guard<std::mutex> lock(mutex);
        done = true;
        ended.notify_all();
    });
    bool stopped = false;
    for (;;) {
        {
            std::unique_lock<std::mutex> lock(mutex);
            // A source that starts at once is not held up by a message pass.
            if (ended.wait_for(lock, std::chrono::milliseconds(10), [&] { return done; }))
                break;
        }
        host.ProcessMessages();
        if (stopRequested && !stopped) {
            stopped = true;
            if (capture)
                capture->Abandon();
        }
    }
    worker.join();
    if (failure)
        std::rethrow_exception(failure);
    return !stopped;
}

// The selection is read again: it may have changed while the dialog was up.
void ReportSourceFailure(const RunServices& s)
{
    s.host.ShowMessage(s.host.CameraSelected() ? texts::kNoCamera : texts::kBadFile);
}

// The source the user chose, opened; null when there is none to play: a stop while the camera
// started, the dialog cancelled, or a source that would not open (the user told).
std::unique_ptr<Capture> OpenSource(bool camera, const bool& stopRequested, const RunServices& s)
{
    std::unique_ptr<Capture> capture;
    if (camera) {
        // A stop while the camera starts ends the run quietly, as a stop during it does.
        if (!WhileAnswering(s.host, stopRequested, nullptr, [&] { capture = s.captures.OpenCamera(); }))
            return nullptr;
    } else {
        std::string fileName;
        if (!s.host.ChooseVideoFile(fileName))
            return nullptr;
        capture = s.captures.OpenFile(fileName);
    }
    if (!capture)
        ReportSourceFailure(s);
    return capture;
}

// Shows each frame as it came and with its faces' eyes barred, until a key, a stop or the end.
void ShowFrames(Frame* frame, Capture& capture, faces::EyeBarMasker& masker, cv::Mat& working,
                const bool& stopRequested, const RunServices& s)
{
    while (frame) {
        const int key = s.windows.WaitKey(1);
        Mark(s.probe, Stage::KeyWait);
        if (key != -1 || stopRequested)
            break;

        if (frame->bottomUp)
            cv::flip(frame->image, working, 0);
        else
            frame->image.copyTo(working);
        frame->bottomUp = false;
        Mark(s.probe, Stage::CopyOrFlip);

        s.windows.Show(kInputWindow, working);
        Mark(s.probe, Stage::ShowInput);
        s.host.ProcessMessages();
        Mark(s.probe, Stage::Messages);

        masker.Detect(working);
        Mark(s.probe, Stage::Detect);
        masker.Paint(working);
        Mark(s.probe, Stage::Paint);

        s.windows.Show(kOutputWindow, working);
        Mark(s.probe, Stage::ShowOutput);

        frame = capture.Query();
        Mark(s.probe, Stage::Read);
    }
}

}  // namespace

void RunMasking(bool& stopRequested, const RunServices& s)
{
    // A key left over from before this run must not end it at its first test.
    s.windows.DiscardPendingKeys();
    const RunScope scope(stopRequested);

    const bool camera = s.host.CameraSelected();
    std::unique_ptr<Capture> capture = OpenSource(camera, stopRequested, s);
    if (!capture)
        return;

    faces::EyeBarMasker masker;
    if (!masker.Load(s.classifierPath)) {
        s.host.ShowMessage(texts::kNoClassifier);
        capture.reset();
        return;
    }

    Frame* frame = nullptr;
    if (!camera) {
        frame = capture->Query();
    } else if (!WhileAnswering(s.host, stopRequested, capture.get(), [&] { frame = capture->Query(); })) {
        capture.reset();
        masker.Release();
        return;
    }
    if (!frame) {
        // Opened but empty: nothing to size the working image by, so it counts as unreadable.
        capture.reset();
        masker.Release();
        ReportSourceFailure(s);
        return;
    }
    // Allocated once; copyTo and flip re-create it only if a frame's size or type changes.
    cv::Mat working = frame->image.clone();
    ShowFrames(frame, *capture, masker, working, stopRequested, s);

    capture.reset();
    working.release();
    masker.Release();
}

}  // namespace viewer
