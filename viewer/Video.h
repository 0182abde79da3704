#pragma once

#include <opencv2/core.hpp>

#include <memory>
#include <string>

namespace viewer {

// One frame as a source delivers it. `bottomUp` is the row order of this frame; a source sets it
// anew on every frame, whatever the run wrote into the previous one.
struct Frame {
    cv::Mat image;
    bool bottomUp = false;
};

// An opened camera or video file.
class Capture {
public:
    virtual ~Capture() = default;
    // The next frame, or null when the source has no more. The frame belongs to the capture and is
    // valid until the next Query or until the capture is destroyed (which closes the source).
    virtual Frame* Query() = 0;
    // Asks a Query in progress on another thread, one that waits for a source slow to start, to
    // give up after its current wait; that Query and any later one then give nothing. Safe to call
    // from any thread.
    virtual void Abandon() {}
};

// Opens sources; null when the source cannot be opened.
class Captures {
public:
    virtual ~Captures() = default;
    virtual std::unique_ptr<Capture> OpenCamera() = 0;
    virtual std::unique_ptr<Capture> OpenFile(const std::string& fileName) = 0;
};

// The two named video windows and the key wait.
class VideoWindows {
public:
    virtual ~VideoWindows() = default;
    // Creates the window (resizable, no automatic sizing) if it does not exist, then shows the
    // image's pixels as they are now.
    virtual void Show(const std::string& name, const cv::Mat& image) = 0;
    // A key pressed in a video window within `delayMs`, or -1.
    virtual int WaitKey(int delayMs) = 0;
    // Forgets a key pressed while no run was waiting for one.
    virtual void DiscardPendingKeys() = 0;
};

}  // namespace viewer
