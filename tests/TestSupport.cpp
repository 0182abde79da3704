#include "TestSupport.h"

#include <gtest/gtest.h>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/videoio.hpp>

#include <mutex>
#include <random>
#include <stdexcept>

namespace fs = std::filesystem;

namespace testing_support {

namespace {

// A camera starts on a thread of its own while the run handles messages: the doubles on either
// side may write to one log at once.
void Append(EventLog& log, std::string event)
{
    // One lock serves all logs, so appends to different logs also wait for each other. It covers
    // appends alone; reading a log takes no lock.
    static std::mutex mutex;
    const std::lock_guard<std::mutex> lock(mutex);
    log.push_back(std::move(event));
}

}  // namespace


fs::path DataFile(const std::string& name)
{
    return fs::path(VELMORA_TEST_DATA_DIR) / name;
}

cv::Mat LoadImage(const std::string& name)
{
    cv::Mat image = cv::imread(DataFile(name).string(), cv::IMREAD_COLOR);
    // imread reports failure by an empty image, not by throwing. ASSERT macros need a void
    // function, hence the exception.
    if (image.empty())
        throw std::runtime_error("cannot read test image " + DataFile(name).string());
    return image;
}

TempDir::TempDir()
{
    std::random_device seed;
    path_ = fs::temp_directory_path() / ("velmora-test-" + std::to_string(seed()));
    fs::create_directories(path_);
}

TempDir::~TempDir()
{
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    std::error_code ignored;
    fs::remove_all(path_, ignored);
}

// A failed ASSERT returns from this function only, so the calling test carries on.
void WriteAvi(const fs::path& file, const std::vector<cv::Mat>& frames, double fps)
{
    ASSERT_FALSE(frames.empty());
    cv::VideoWriter writer(file.string(), cv::CAP_OPENCV_MJPEG, cv::VideoWriter::fourcc('M', 'J', 'P', 'G'),
                           fps, frames.front().size(), frames.front().channels() == 3);
    ASSERT_TRUE(writer.isOpened()) << file;
    for (const cv::Mat& frame : frames)
        writer.write(frame);
}

std::vector<cv::Mat> DecodeAll(const fs::path& file)
{
    std::vector<cv::Mat> frames;
    cv::VideoCapture capture(file.string(), cv::CAP_FFMPEG);
    cv::Mat frame;
    // The clone is needed because read may reuse the buffer of `frame`, which would leave the
    // stored entries sharing pixels. A file that cannot be opened yields an empty vector.
    while (capture.read(frame))
        frames.push_back(frame.clone());
    return frames;
}

std::vector<cv::Mat> NumberedFaceFrames(int count, cv::Size size)
{
    cv::Mat face;
    cv::resize(LoadImage("astronaut.png"), face, size, 0, 0, cv::INTER_AREA);
    std::vector<cv::Mat> frames;
    for (int i = 0; i < count; ++i) {
        cv::Mat frame = face.clone();
        // The point is the text's bottom-left corner: (280, 310) for a 320x320 frame.
        cv::putText(frame, std::to_string(i), {size.width - 40, size.height - 10}, cv::FONT_HERSHEY_SIMPLEX, 1,
                    cv::Scalar(255, 255, 255), 2);
        frames.push_back(frame);
    }
    return frames;
}

bool SameImage(const cv::Mat& a, const cv::Mat& b)
{
    // Size and type are compared first because cv::norm throws when they differ. NORM_INF is the
    // largest single difference, so 0 means identical pixels.
    return a.size() == b.size() && a.type() == b.type() && cv::norm(a, b, cv::NORM_INF) == 0;
}

cv::Mat Masked(const cv::Mat& frame)
{
    // Loaded once, as a run loads it once for all its frames: loading the cascade takes longer
    // than looking at a small frame, and the masker keeps nothing of one frame for the next.
    thread_local faces::EyeBarMasker masker;
    // Runs once per thread; a failed load is remembered and fails the expectation on each later
    // call too.
    thread_local const bool loaded = masker.Load(faces::kClassifierPath);
    EXPECT_TRUE(loaded);
    cv::Mat copy = frame.clone();
    masker.Mask(copy);
    return copy;
}

bool FakeHost::ChooseVideoFile(std::string& fileName)
{
    Append(log_, "dialog");
    // Settled before afterDialog runs, so that callback cannot change this call's result. On
    // cancel, fileName keeps its old value.
    const bool confirmed = dialogAnswer.has_value();
    if (confirmed)
        fileName = *dialogAnswer;
    if (afterDialog)
        afterDialog();
    return confirmed;
}

void FakeHost::ShowMessage(const std::string& text)
{
    Append(log_, "message " + text);
    messages.push_back(text);
}

void FakeHost::ProcessMessages()
{
    Append(log_, "messages");
    ++messagePasses;
    if (onMessages)
        onMessages(messagePasses);
}

void FakeWindows::Show(const std::string& name, const cv::Mat& image)
{
    Append(log_, "show " + name);
    // Copying a cv::Mat shares its pixels, so the clone preserves the picture even if the caller
    // draws over it later.
    shown.push_back({name, keepImages ? image.clone() : cv::Mat()});
}

int FakeWindows::WaitKey(int /*delayMs*/)
{
    ++waits;
    // With keyAtWait = 3, the third call sets 'q' and returns it at once; the fourth gives -1
    // unless another key has been set.
    if (keyAtWait > 0 && waits == keyAtWait)
        pendingKey = 'q';
    const int key = pendingKey;
    pendingKey = -1;
    return key;
}

void FakeWindows::DiscardPendingKeys()
{
    Append(log_, "discard keys");
    pendingKey = -1;
}

std::vector<Shown> FakeWindows::ShownIn(const std::string& window) const
{
    std::vector<Shown> result;
    for (const Shown& s : shown) {
        if (s.window == window)
            result.push_back(s);
    }
    return result;
}

namespace {

class RecordingCapture : public viewer::Capture {
public:
    RecordingCapture(std::unique_ptr<viewer::Capture> inner, EventLog& log) : inner_(std::move(inner)), log_(log) {}
    // Logged before inner_ is destroyed, since members go after the destructor's body.
    ~RecordingCapture() override { Append(log_, "release capture"); }
    viewer::Frame* Query() override
    {
        viewer::Frame* frame = inner_->Query();
        Append(log_, frame ? "query" : "query: end");
        return frame;
    }

private:
    std::unique_ptr<viewer::Capture> inner_;
    EventLog& log_;
};

class ScriptedCapture : public viewer::Capture {
public:
    explicit ScriptedCapture(std::vector<ScriptedCaptures::Item> items) : items_(std::move(items)) {}
    viewer::Frame* Query() override
    {
        if (next_ >= items_.size())
            return nullptr;
        // The one frame_ is refilled on each query, so what a returned pointer shows lasts only
        // until the next query.
        frame_.image = items_[next_].image;
        frame_.bottomUp = items_[next_].bottomUp;
        ++next_;
        return &frame_;
    }

private:
    std::vector<ScriptedCaptures::Item> items_;
    size_t next_ = 0;
    viewer::Frame frame_;
};

}  // namespace

std::unique_ptr<viewer::Capture> RecordingCaptures::Wrap(std::unique_ptr<viewer::Capture> capture)
{
    // A failed open leaves no "open" in the log, though `opened` has already recorded the attempt.
    if (!capture)
        return nullptr;
    Append(log_, "open");
    return std::make_unique<RecordingCapture>(std::move(capture), log_);
}

std::unique_ptr<viewer::Capture> RecordingCaptures::OpenCamera()
{
    opened.push_back("camera");
    return Wrap(inner_.OpenCamera());
}

std::unique_ptr<viewer::Capture> RecordingCaptures::OpenFile(const std::string& fileName)
{
    opened.push_back(fileName);
    return Wrap(inner_.OpenFile(fileName));
}

std::unique_ptr<viewer::Capture> ScriptedCaptures::OpenCamera()
{
    // Each capture gets its own item list and position, so reopening starts again at the first
    // frame.
    return opens ? std::make_unique<ScriptedCapture>(frames) : nullptr;
}

std::unique_ptr<viewer::Capture> ScriptedCaptures::OpenFile(const std::string& /*fileName*/)
{
    return OpenCamera();
}

}  // namespace testing_support
