#include "MaskingRun.h"

namespace masking {

namespace {

void Mark(StageProbe* probe, Stage stage)
{
    if (probe)
        probe->StageDone(stage);
}

}  // namespace

void RunMasking(bool& stopRequested, const RunServices& s)
{
    // A key left over from before this run must not end it at its first test.
    s.windows.DiscardPendingKeys();
    stopRequested = false;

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
