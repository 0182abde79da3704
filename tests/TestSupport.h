#pragma once

#include "MaskingRun.h"

#include <opencv2/core.hpp>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace testing_support {

std::filesystem::path DataFile(const std::string& name);
cv::Mat LoadImage(const std::string& name);  // fails the test if it cannot be read

// A fresh directory, removed with everything in it when the object goes.
class TempDir {
public:
    TempDir();
    ~TempDir();
    std::filesystem::path operator/(const std::string& name) const { return path_ / name; }
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

// Writes an MJPG AVI; all frames must share the first frame's size.
void WriteAvi(const std::filesystem::path& file, const std::vector<cv::Mat>& frames, double fps = 10);
// The frames exactly as OpenCV decodes them from `file`.
std::vector<cv::Mat> DecodeAll(const std::filesystem::path& file);
// `count` frames of the astronaut at `size`, each with its index drawn into a corner far from the face.
std::vector<cv::Mat> NumberedFaceFrames(int count, cv::Size size = {320, 320});

bool SameImage(const cv::Mat& a, const cv::Mat& b);
// A copy of the frame as the viewer's masker paints it.
cv::Mat Masked(const cv::Mat& frame);

// One line per thing the run did that the tests look at, in order.
using EventLog = std::vector<std::string>;

class FakeHost : public viewer::RunHost {
public:
    explicit FakeHost(EventLog& log) : log_(log) {}
    bool CameraSelected() override { return cameraSelected; }
    bool ChooseVideoFile(std::string& fileName) override;
    void ShowMessage(const std::string& text) override;
    void ProcessMessages() override;

    bool cameraSelected = false;
    std::optional<std::string> dialogAnswer;  // nullopt: the user cancels
    std::vector<std::string> messages;
    int messagePasses = 0;
    // Runs inside the message pass; its argument counts the passes from 1.
    std::function<void(int pass)> onMessages;
    // Run after the dialog returns, as if the user had changed the selection meanwhile.
    std::function<void()> afterDialog;

private:
    EventLog& log_;
};

struct Shown {
    std::string window;
    cv::Mat image;
};

class FakeWindows : public viewer::VideoWindows {
public:
    explicit FakeWindows(EventLog& log) : log_(log) {}
    void Show(const std::string& name, const cv::Mat& image) override;
    int WaitKey(int delayMs) override;
    void DiscardPendingKeys() override;

    std::vector<Shown> shown;  // with keepImages off, the images are left empty
    bool keepImages = true;
    std::vector<Shown> ShownIn(const std::string& window) const;
    int pendingKey = -1;        // a key pressed in a window, kept until somebody waits for one
    int keyAtWait = 0;          // if > 0: the key is pressed during that wait (counted from 1)
    int waits = 0;

private:
    EventLog& log_;
};

// Wraps a real opener, logging each query and the release of each capture.
class RecordingCaptures : public viewer::Captures {
public:
    RecordingCaptures(viewer::Captures& inner, EventLog& log) : inner_(inner), log_(log) {}
    std::unique_ptr<viewer::Capture> OpenCamera() override;
    std::unique_ptr<viewer::Capture> OpenFile(const std::string& fileName) override;

    std::vector<std::string> opened;  // "camera" or the file name

private:
    std::unique_ptr<viewer::Capture> Wrap(std::unique_ptr<viewer::Capture> capture);
    viewer::Captures& inner_;
    EventLog& log_;
};

// A source that delivers the given frames, each with the given row order.
class ScriptedCaptures : public viewer::Captures {
public:
    struct Item {
        cv::Mat image;
        bool bottomUp;
    };
    std::vector<Item> frames;
    bool opens = true;
    std::unique_ptr<viewer::Capture> OpenCamera() override;
    std::unique_ptr<viewer::Capture> OpenFile(const std::string& fileName) override;
};

}  // namespace testing_support
