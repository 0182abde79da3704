#include "Video.h"

#include <opencv2/highgui.hpp>
#include <opencv2/videoio.hpp>

#include <filesystem>

namespace masking {

namespace {

class OpenCvCapture : public Capture {
public:
    explicit OpenCvCapture(std::unique_ptr<cv::VideoCapture> capture) : capture_(std::move(capture)) {}

    Frame* Query() override
    {
        // read() reuses the frame's buffer while the size stays the same.
        if (!capture_->read(frame_.image) || frame_.image.empty())
            return nullptr;
        frame_.bottomUp = false;  // OpenCV always delivers rows top-down
        return &frame_;
    }

private:
    std::unique_ptr<cv::VideoCapture> capture_;
    Frame frame_;
};

std::unique_ptr<Capture> Opened(std::unique_ptr<cv::VideoCapture> capture)
{
    if (!capture->isOpened())
        return nullptr;
    return std::make_unique<OpenCvCapture>(std::move(capture));
}

}  // namespace

std::unique_ptr<Capture> OpenCvCaptures::OpenCamera()
{
    // -1: the first camera available.
    return Opened(std::make_unique<cv::VideoCapture>(-1));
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
                return Opened(std::move(capture));
        } catch (const cv::Exception&) {
            // a backend that chokes on the file is the same as one that cannot read it
        }
    }
    return nullptr;
}

void HighGuiWindows::Show(const std::string& name, const cv::Mat& image)
{
    cv::namedWindow(name, 0);  // does nothing when the window exists
    cv::imshow(name, image);
}

int HighGuiWindows::WaitKey(int delayMs)
{
    return cv::waitKey(delayMs);
}

void HighGuiWindows::DiscardPendingKeys()
{
    // HighGUI keeps the last key pressed in one of its windows until somebody waits for a key.
    // Bounded in case a key is held down.
    for (int i = 0; i < 64 && cv::pollKey() != -1; ++i) {
    }
}

}  // namespace masking
