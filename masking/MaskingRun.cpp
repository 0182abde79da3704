#include "MaskingRun.h"

namespace masking {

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

}  // namespace

void RunMasking(bool& stopRequested, const RunServices& s)
{
    // A key left over from before this run must not end it at its first test.
    s.windows.DiscardPendingKeys();
    const RunScope scope(stopRequested);

    std::unique_ptr<Capture> capture;
    if (s.host.CameraSelected()) {
        capture = s.captures.OpenCamera();
    } else {
        std::string fileName;
        if (!s.host.ChooseVideoFile(fileName))
            return;
        capture = s.captures.OpenFile(fileName);
    }
    // The selection is read again: it may have changed while the dialog was up.
    const auto reportSourceFailure = [&] {
        s.host.ShowMessage(s.host.CameraSelected() ? texts::kNoCamera : texts::kBadFile);
    };
    if (!capture) {
        reportSourceFailure();
        return;
    }

    EyeBarMasker masker;
    if (!masker.Load(s.classifierPath)) {
        s.host.ShowMessage(texts::kNoClassifier);
        capture.reset();
        return;
    }

    Frame* frame = capture->Query();
    if (!frame) {
        // Opened but empty: nothing to size the working image by, so it counts as unreadable.
        capture.reset();
        masker.Release();
        reportSourceFailure();
        return;
    }
    // Allocated once; copyTo and flip re-create it only if a frame's size or type changes.
    cv::Mat working = frame->image.clone();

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

        frame = capture->Query();
        Mark(s.probe, Stage::Read);
    }

    capture.reset();
    working.release();
    masker.Release();
}

}  // namespace masking
