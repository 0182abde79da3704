#include "Sources.h"

#include <opencv2/core.hpp>
#include <opencv2/videoio.hpp>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

namespace viewer {

namespace {

// The clockwise turn that shows a video as its tags say it is meant to be seen. OpenCV 4.6 reads
// the tags with the wrong sign and turns a video stored sideways a quarter turn the wrong way, so
// that a phone's portrait video plays upside down (fixed in 4.7); there the turn is made here.
int UprightTurn(cv::VideoCapture& capture)
{
#if CV_VERSION_MAJOR == 4 && CV_VERSION_MINOR == 6
    if (!capture.set(cv::CAP_PROP_ORIENTATION_AUTO, 0))
        return 0;
    const int told = static_cast<int>(capture.get(cv::CAP_PROP_ORIENTATION_META));
    return ((360 - told) % 360 + 360) % 360;
#else
    (void)capture;
    return 0;  // OpenCV turns it right itself
#endif
}

// A video file, frame after frame, turned as its tags say.
class FileCapture : public Capture {
public:
    explicit FileCapture(std::unique_ptr<cv::VideoCapture> capture)
        : capture_(std::move(capture)), turn_(UprightTurn(*capture_))
    {
    }

    Frame* Query() override
    {
        // read() reuses the frame's buffer while the size stays the same.
        cv::Mat& target = turn_ ? stored_ : frame_.image;
        if (!capture_->read(target) || target.empty())
            return nullptr;
        if (turn_ == 90)
            cv::rotate(stored_, frame_.image, cv::ROTATE_90_CLOCKWISE);
        else if (turn_ == 180)
            cv::rotate(stored_, frame_.image, cv::ROTATE_180);
        else if (turn_ == 270)
            cv::rotate(stored_, frame_.image, cv::ROTATE_90_COUNTERCLOCKWISE);
        else if (turn_)
            frame_.image = stored_;  // a turn that is not a quarter's: shown as stored
        frame_.bottomUp = false;  // OpenCV always delivers rows top-down
        return &frame_;
    }

private:
    std::unique_ptr<cv::VideoCapture> capture_;
    int turn_;
    cv::Mat stored_;  // a frame as the file stores it, when it has to be turned
    Frame frame_;
};

// A live camera, whose next frame is the newest it has delivered. While the run masks a frame the
// camera goes on sending; left alone it would fill every buffer the driver has and then drop what
// comes next, and the run would get frames several detections old. So a thread of the capture's
// own takes each frame off the driver's queue as it arrives (grab, which hands the one before back
// to the driver and converts nothing), and the run converts only the last one taken (retrieve),
// when it asks for a frame. OpenCV's capture is not made for two threads: one at a time, by lock.
class CameraCapture : public Capture {
public:
    explicit CameraCapture(std::unique_ptr<cv::VideoCapture> capture)
        : capture_(std::move(capture)), rest_(RestBetweenFrames(*capture_))
    {
    }

    ~CameraCapture() override
    {
        if (!grabber_.joinable())
            return;
        // The grabber holds the capture but for the moments the run takes a frame; it looks at
        // this between two frames.
        stopping_ = true;
        grabber_.join();  // within one of OpenCV's waits for a frame
    }

    Frame* Query() override
    {
        if (stopping_)
            return nullptr;
        if (!grabber_.joinable())
            return First();
        wanted_ = true;  // before the lock: the grabber leaves a taken frame alone from now on
        std::unique_lock<std::mutex> lock(mutex_);
        // No limit of our own: the grabber ends when OpenCV's own wait for a frame runs out, as a
        // read would, and the run then ends as at the end of a file.
        changed_.wait(lock, [&] { return taken_ || ended_; });
        const bool got = taken_ && Retrieve();
        taken_ = false;
        wanted_ = false;
        changed_.notify_all();
        return got ? &frame_ : nullptr;
    }

    // The run stopped while the first frame was awaited on a thread of its own.
    void Abandon() override { stopping_ = true; }

private:
    // Three quarters of the camera's frame period (30 frames a second where it does not say).
    static std::chrono::microseconds RestBetweenFrames(cv::VideoCapture& capture)
    {
        const double fps = capture.get(cv::CAP_PROP_FPS);
        return std::chrono::microseconds(static_cast<long>(750000 / (fps >= 1 && fps <= 1000 ? fps : 30)));
    }

    // The first frame, taken as a read would take it: what the camera has sent since it started
    // waits for the run in the driver's buffers, however long the run took to get ready. Some
    // cameras take more than OpenCV's one-second wait to send their first frame: three waits. Only
    // then does the grabber start.
    Frame* First()
    {
        bool grabbed = false;
        for (int tries = 0; tries < 3 && !grabbed && !stopping_; ++tries)
            grabbed = capture_->grab();
        if (!grabbed || stopping_ || !Retrieve())
            return nullptr;
        grabber_ = std::thread([this] { Grab(); });
        return &frame_;
    }

    bool Retrieve()
    {
        if (!capture_->retrieve(frame_.image) || frame_.image.empty())
            return false;
        frame_.bottomUp = false;  // OpenCV always delivers rows top-down
        return true;
    }

    void Grab()
    {
        std::unique_lock<std::mutex> lock(mutex_);
        while (!stopping_) {
            // The next frame is most of a frame period away: meanwhile the capture is free, so
            // that a run asking now converts the one taken at once instead of waiting for that one.
            changed_.wait_for(lock, rest_, [&] { return stopping_.load(); });
            // A frame taken that the run is about to have stays as it is.
            if (!changed_.wait_for(lock, std::chrono::milliseconds(50), [&] { return !(taken_ && wanted_); }))
                continue;
            if (stopping_)
                break;
            // Waits (holding the capture) for the camera's next frame; hands the last one back.
            if (!capture_->grab()) {
                taken_ = false;
                break;  // stopped sending, or unplugged
            }
            taken_ = true;
            changed_.notify_all();
        }
        ended_ = true;
        changed_.notify_all();
    }

    std::unique_ptr<cv::VideoCapture> capture_;
    const std::chrono::microseconds rest_;
    std::mutex mutex_;  // the capture once the grabber runs, and the flags below
    std::condition_variable changed_;
    std::atomic<bool> wanted_{false};  // the run is asking for a frame
    bool taken_ = false;               // a frame was taken that the run has not had
    bool ended_ = false;               // no more frames will come
    std::atomic<bool> stopping_{false};
    Frame frame_;
    std::thread grabber_;  // from the first frame on
};

}  // namespace

OpenCvCaptures::OpenCvCaptures(int cameraBuffers) : cameraBuffers_(cameraBuffers)
{
    // A camera that stops sending frames holds its reader in OpenCV's V4L2 wait for a frame: 10 s
    // unless told otherwise. 1 s is the least it takes (whole seconds; 0 would not wait for frames
    // at all). A user's own setting stands. Set here, on the thread that makes the opener, since a
    // camera may be opened on another.
    setenv("OPENCV_VIDEOIO_V4L_SELECT_TIMEOUT", "1", 0);
}

std::unique_ptr<Capture> OpenCvCaptures::OpenCamera()
{
    // -1: the first camera available, looked for among the V4L2 devices in order, which is where
    // cameras are; left to choose, OpenCV would ask GStreamer first, and say so on the terminal.
    auto capture = std::make_unique<cv::VideoCapture>(-1, cv::CAP_V4L2);
    if (!capture->isOpened())
        return nullptr;
    if (cameraBuffers_ > 0)
        capture->set(cv::CAP_PROP_BUFFERSIZE, cameraBuffers_);
    return std::make_unique<CameraCapture>(std::move(capture));
}

std::unique_ptr<Capture> OpenCvCaptures::OpenFile(const std::string& fileName)
{
    // Only a file that is there: FFmpeg would expand a missing "name%03d.png" into a sequence of
    // other files, and a device or a pipe could block the open for good.
    std::error_code error;
    if (!std::filesystem::is_regular_file(fileName, error))
        return nullptr;
    // Only backends that take the name as a plain file name: left to choose, OpenCV would read a
    // name with "%d" as an image-sequence pattern and one with "!" as a GStreamer pipeline.
    for (const int api : {cv::CAP_FFMPEG, cv::CAP_OPENCV_MJPEG}) {
        auto capture = std::make_unique<cv::VideoCapture>();
        try {
            if (capture->open(fileName, api))
                return std::make_unique<FileCapture>(std::move(capture));
        } catch (const cv::Exception&) {
            // a backend that chokes on the file is the same as one that cannot read it
        }
    }
    return nullptr;
}

}  // namespace viewer
