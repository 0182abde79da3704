// A test camera: loaded into a program (LD_PRELOAD, or linked into a test), it makes a webcam appear
// at /dev/videoN for OpenCV's V4L2 capture. It answers the calls that capture makes on that path
// (open, ioctl, mmap/munmap, select/poll, close) and passes every other path and descriptor on to
// the C library. Test equipment, not product: it does what OpenCV 4.6 asks of a camera and no more.
//
// Set through the environment, read when the device is first opened:
//   TESTCAM_SOURCE       picture or video it streams (a video loops); without it there is no camera
//   TESTCAM_DEVICE       device number N of /dev/videoN (0)
//   TESTCAM_FPS          frames per second (30)
//   TESTCAM_FORMAT       YUYV (default), MJPG, or BGR3 (lossless, for exact checks of the picture)
//   TESTCAM_SIZE         WxH (640x480)
//   TESTCAM_BUSY=1       another program holds the camera: setting a format answers EBUSY
//   TESTCAM_STALL_AFTER=N   no frames after the N-th (the camera hangs)
//   TESTCAM_UNPLUG_AFTER=N  the camera vanishes after the N-th frame, as an unplugged USB camera:
//                           ENODEV on every call, and /dev/videoN is gone for this process
//   TESTCAM_WARMUP_MS    time from the start of streaming to the first frame (one frame period)
//   TESTCAM_HOLD         a file: while it exists the camera's clock stands still, so no frame comes
//                        and no wait for one ends; a test removes it when it has seen what it
//                        checks (the program waiting, answering, told to stop) and the camera goes on
//   TESTCAM_LOG          file that gets a line per thing the program did to the camera, among them
//                        "wait fd=N up to T ms" as the program starts waiting for a frame (T -1: no
//                        limit) and "no frame fd=N" when such a wait ran out
// Every frame carries its capture time and number (Stamp.h).
#include "Stamp.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <linux/videodev2.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/select.h>
#include <unistd.h>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/videoio.hpp>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

template <class Function>
Function* Next(const char* name)
{
    return reinterpret_cast<Function*>(dlsym(RTLD_NEXT, name));
}

int RealOpen(const char* path, int flags, mode_t mode)
{
    static auto* real = Next<int(const char*, int, ...)>("open");
    return real(path, flags, mode);
}
int RealClose(int fd)
{
    static auto* real = Next<int(int)>("close");
    return real(fd);
}
int RealIoctl(int fd, unsigned long request, void* argument)
{
    static auto* real = Next<int(int, unsigned long, ...)>("ioctl");
    return real(fd, request, argument);
}
void* RealMmap(void* address, size_t length, int protection, int flags, int fd, off_t offset)
{
    static auto* real = Next<void*(void*, size_t, int, int, int, off_t)>("mmap");
    return real(address, length, protection, flags, fd, offset);
}
int RealMunmap(void* address, size_t length)
{
    static auto* real = Next<int(void*, size_t)>("munmap");
    return real(address, length);
}
int RealSelect(int n, fd_set* read, fd_set* write, fd_set* except, timeval* timeout)
{
    static auto* real = Next<int(int, fd_set*, fd_set*, fd_set*, timeval*)>("select");
    return real(n, read, write, except, timeout);
}
int RealPoll(pollfd* fds, nfds_t count, int timeout)
{
    static auto* real = Next<int(pollfd*, nfds_t, int)>("poll");
    return real(fds, count, timeout);
}

std::string Env(const char* name, const char* fallback = "")
{
    const char* value = std::getenv(name);
    return value && *value ? value : fallback;
}
long EnvNumber(const char* name, long fallback)
{
    const std::string value = Env(name);
    return value.empty() ? fallback : std::strtol(value.c_str(), nullptr, 10);
}

struct Config {
    std::string source;
    int device = 0;
    double fps = 30;
    std::uint32_t format = V4L2_PIX_FMT_YUYV;
    cv::Size size{640, 480};
    bool busy = false;
    long stallAfter = -1;
    long unplugAfter = -1;
    long warmupMs = -1;
    std::string hold;
    std::string log;

    static Config Read()
    {
        Config c;
        c.source = Env("TESTCAM_SOURCE");
        c.device = static_cast<int>(EnvNumber("TESTCAM_DEVICE", 0));
        c.fps = std::max(1.0, std::strtod(Env("TESTCAM_FPS", "30").c_str(), nullptr));
        const std::string format = Env("TESTCAM_FORMAT", "YUYV");
        c.format = format == "MJPG" ? V4L2_PIX_FMT_MJPEG : format == "BGR3" ? V4L2_PIX_FMT_BGR24 : V4L2_PIX_FMT_YUYV;
        int width = 0, height = 0;
        if (std::sscanf(Env("TESTCAM_SIZE", "640x480").c_str(), "%dx%d", &width, &height) == 2 && width >= 64 &&
            height >= 16)
            c.size = {width & ~1, height};
        c.busy = Env("TESTCAM_BUSY") == "1";
        c.stallAfter = EnvNumber("TESTCAM_STALL_AFTER", -1);
        c.unplugAfter = EnvNumber("TESTCAM_UNPLUG_AFTER", -1);
        c.warmupMs = EnvNumber("TESTCAM_WARMUP_MS", -1);
        c.hold = Env("TESTCAM_HOLD");
        c.log = Env("TESTCAM_LOG");
        return c;
    }
    std::string Path() const { return "/dev/video" + std::to_string(device); }
};

struct Buffer {
    size_t length = 0;
    void* mapped = nullptr;
    std::uint32_t bytesUsed = 0;
    std::uint32_t sequence = 0;
    Clock::time_point capturedAt;
};

class Camera {
public:
    static Camera& Get()
    {
        static Camera* camera = new Camera;  // never destroyed: calls may come during exit
        return *camera;
    }

    // Quick test for calls on descriptors: is any of ours open at all?
    bool Active() const { return active_.load(std::memory_order_relaxed); }

    int Open(const char* path, int flags, mode_t mode)
    {
        std::unique_lock<std::mutex> lock(mutex_);
        if (fds_.empty() && !unplugged_) {
            const Config previous = config_;
            config_ = Config::Read();
            if (config_.source != previous.source || config_.size != previous.size)
                pictures_.clear();
        }
        if (config_.source.empty() || unplugged_ || path != config_.Path()) {
            lock.unlock();
            return RealOpen(path, flags, mode);
        }
        if (pictures_.empty()) {
            lock.unlock();
            std::vector<cv::Mat> pictures = LoadPictures(config_);
            lock.lock();
            pictures_ = std::move(pictures);
        }
        // A descriptor of our own, so that select, poll and close see a real one.
        const int fd = RealOpen("/dev/null", O_RDWR | O_CLOEXEC, 0);
        if (fd < 0)
            return fd;
        fds_.insert(fd);
        active_ = true;
        Log("open %s fd=%d", path, fd);
        return fd;
    }

    bool Owns(int fd)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return fds_.count(fd) != 0;
    }

    int Close(int fd)
    {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (fds_.erase(fd)) {
                if (owner_ == fd) {
                    // Closing frees the buffers the descriptor held, as a driver does.
                    streaming_ = false;
                    buffers_.clear();
                    incoming_.clear();
                    filled_.clear();
                    owner_ = -1;
                }
                Log("close fd=%d", fd);
                active_ = !fds_.empty();
            }
        }
        return RealClose(fd);
    }

    int Ioctl(int fd, unsigned long request, void* argument)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (unplugged_)
            return Fail(ENODEV);
        switch (request) {
        case VIDIOC_QUERYCAP: {
            auto* cap = static_cast<v4l2_capability*>(argument);
            *cap = v4l2_capability();
            std::snprintf(reinterpret_cast<char*>(cap->driver), sizeof cap->driver, "velmora-testcam");
            std::snprintf(reinterpret_cast<char*>(cap->card), sizeof cap->card, "Velmora test camera");
            std::snprintf(reinterpret_cast<char*>(cap->bus_info), sizeof cap->bus_info, "platform:testcam");
            cap->version = 0x050a00;
            cap->device_caps = V4L2_CAP_VIDEO_CAPTURE | V4L2_CAP_STREAMING;
            cap->capabilities = cap->device_caps | V4L2_CAP_DEVICE_CAPS;
            return 0;
        }
        case VIDIOC_ENUM_FMT: {
            auto* desc = static_cast<v4l2_fmtdesc*>(argument);
            if (desc->index != 0 || desc->type != V4L2_BUF_TYPE_VIDEO_CAPTURE)
                return Fail(EINVAL);
            desc->pixelformat = config_.format;
            return 0;
        }
        case VIDIOC_G_FMT:
        case VIDIOC_TRY_FMT:
        case VIDIOC_S_FMT: {
            auto* format = static_cast<v4l2_format*>(argument);
            if (format->type != V4L2_BUF_TYPE_VIDEO_CAPTURE)
                return Fail(EINVAL);
            if (request == VIDIOC_S_FMT && (config_.busy || (owner_ != -1 && owner_ != fd))) {
                Log("busy fd=%d", fd);
                return Fail(EBUSY);
            }
            // The camera has one format and one size; whatever is asked for, this is what it gives.
            format->fmt.pix = v4l2_pix_format();
            format->fmt.pix.width = static_cast<std::uint32_t>(config_.size.width);
            format->fmt.pix.height = static_cast<std::uint32_t>(config_.size.height);
            format->fmt.pix.pixelformat = config_.format;
            format->fmt.pix.field = V4L2_FIELD_NONE;
            format->fmt.pix.bytesperline = BytesPerLine();
            format->fmt.pix.sizeimage = static_cast<std::uint32_t>(ImageSize());
            format->fmt.pix.colorspace = V4L2_COLORSPACE_SRGB;
            return 0;
        }
        case VIDIOC_G_PARM:
        case VIDIOC_S_PARM: {
            auto* parm = static_cast<v4l2_streamparm*>(argument);
            if (parm->type != V4L2_BUF_TYPE_VIDEO_CAPTURE)
                return Fail(EINVAL);
            // Its own rate, whatever is asked for.
            parm->parm.capture = v4l2_captureparm();
            parm->parm.capture.capability = V4L2_CAP_TIMEPERFRAME;
            parm->parm.capture.timeperframe = {1000, static_cast<std::uint32_t>(config_.fps * 1000)};
            return 0;
        }
        case VIDIOC_REQBUFS: {
            auto* req = static_cast<v4l2_requestbuffers*>(argument);
            if (req->memory != V4L2_MEMORY_MMAP || req->type != V4L2_BUF_TYPE_VIDEO_CAPTURE)
                return Fail(EINVAL);
            if (config_.busy || (owner_ != -1 && owner_ != fd))
                return Fail(EBUSY);
            streaming_ = false;
            incoming_.clear();
            filled_.clear();
            buffers_.assign(std::min<std::uint32_t>(req->count, 8), Buffer());
            for (Buffer& b : buffers_)
                b.length = ImageSize();
            req->count = static_cast<std::uint32_t>(buffers_.size());
            owner_ = buffers_.empty() ? -1 : fd;
            Log("buffers %u fd=%d", req->count, fd);
            return 0;
        }
        case VIDIOC_QUERYBUF:
        case VIDIOC_QBUF:
        case VIDIOC_DQBUF:
            return BufferIoctl(fd, request, static_cast<v4l2_buffer*>(argument));
        case VIDIOC_STREAMON:
        case VIDIOC_STREAMOFF: {
            if (fd != owner_)
                return Fail(EINVAL);
            streaming_ = request == VIDIOC_STREAMON;
            if (streaming_) {
                nextFrameAt_ = Clock::now() + (config_.warmupMs >= 0
                                                   ? std::chrono::milliseconds(config_.warmupMs)
                                                   : std::chrono::duration_cast<std::chrono::milliseconds>(Period()));
                heldSince_ = Held() ? Clock::now() : Clock::time_point();
            } else {
                // Every buffer goes back to the program.
                incoming_.clear();
                filled_.clear();
            }
            Log("streaming %s fd=%d", streaming_ ? "on" : "off", fd);
            return 0;
        }
        default:
            return Fail(ENOTTY);
        }
    }

    void* Mmap(size_t length, int protection, int fd, off_t offset)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        const size_t index = static_cast<size_t>(offset) / Stride();
        if (fd != owner_ || index >= buffers_.size() || length > buffers_[index].length) {
            errno = EINVAL;
            return MAP_FAILED;
        }
        Buffer& buffer = buffers_[index];
        if (!buffer.mapped) {
            buffer.mapped = RealMmap(nullptr, buffer.length, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
            if (buffer.mapped == MAP_FAILED) {
                buffer.mapped = nullptr;
                return MAP_FAILED;
            }
        }
        (void)protection;
        Log("mmap buffer %zu", index);
        return buffer.mapped;
    }

    // True when the address was one of our buffers (then it is unmapped here).
    bool Munmap(void* address)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        for (size_t i = 0; i < buffers_.size(); ++i) {
            if (buffers_[i].mapped == address) {
                RealMunmap(address, buffers_[i].length);
                buffers_[i].mapped = nullptr;
                Log("munmap buffer %zu", i);
                return true;
            }
        }
        return false;
    }

    // Waits until a frame can be dequeued from fd, the camera is gone, or the timeout (negative:
    // none) has passed, not counting the time the camera was held. True when the descriptor is ready.
    bool WaitReadable(int fd, std::chrono::microseconds timeout)
    {
        const bool limited = timeout.count() >= 0;
        Clock::duration left = timeout;
        Clock::time_point last = Clock::now();
        {
            std::lock_guard<std::mutex> lock(mutex_);
            Log("wait fd=%d up to %lld ms", fd,
                limited ? static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(timeout).count())
                        : -1LL);
        }
        for (;;) {
            Clock::time_point wake;
            {
                std::lock_guard<std::mutex> lock(mutex_);
                const auto now = Clock::now();
                const bool held = Held();
                if (!held)
                    left -= now - last;
                last = now;
                Advance(now);
                if (unplugged_ || (fd == owner_ && !filled_.empty()))
                    return true;
                if (limited && !held && left <= Clock::duration::zero()) {
                    Log("no frame fd=%d", fd);
                    return false;
                }
                const bool frameComing = fd == owner_ && streaming_ && !Stalled() && !held && !incoming_.empty();
                wake = held || !limited ? Clock::time_point::max() : now + left;
                if (frameComing)
                    wake = std::min(wake, nextFrameAt_);
            }
            std::this_thread::sleep_until(std::min(wake, Clock::now() + std::chrono::milliseconds(50)));
        }
    }

    // Puts the camera back as it was at the start, reading the environment again (for tests that
    // try several cameras in one process).
    void Replug()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        unplugged_ = false;
        delivered_ = 0;
        sequence_ = 0;
        heldSince_ = Clock::time_point();
        config_ = Config::Read();
        pictures_.clear();
    }

private:
    int Fail(int error)
    {
        errno = error;
        return -1;
    }

    std::chrono::nanoseconds Period() const
    {
        return std::chrono::nanoseconds(static_cast<long long>(1e9 / config_.fps));
    }
    std::uint32_t BytesPerLine() const
    {
        const auto width = static_cast<std::uint32_t>(config_.size.width);
        return config_.format == V4L2_PIX_FMT_MJPEG ? 0 : config_.format == V4L2_PIX_FMT_BGR24 ? width * 3 : width * 2;
    }
    size_t ImageSize() const { return static_cast<size_t>(config_.size.area()) * 3; }
    size_t Stride() const
    {
        const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
        return (ImageSize() + page - 1) / page * page;
    }
    bool Stalled() const { return config_.stallAfter >= 0 && delivered_ >= config_.stallAfter; }
    bool Held() const { return !config_.hold.empty() && access(config_.hold.c_str(), F_OK) == 0; }

    int BufferIoctl(int fd, unsigned long request, v4l2_buffer* buf)
    {
        if (fd != owner_ || buf->type != V4L2_BUF_TYPE_VIDEO_CAPTURE || buf->memory != V4L2_MEMORY_MMAP)
            return Fail(EINVAL);
        if (request == VIDIOC_DQBUF) {
            Advance(Clock::now());
            if (unplugged_)
                return Fail(ENODEV);
            if (filled_.empty())
                return Fail(EAGAIN);  // the descriptor is non-blocking, as OpenCV opens it
            const int index = filled_.front();
            filled_.pop_front();
            Describe(index, V4L2_BUF_FLAG_DONE, buf);
            return 0;
        }
        if (buf->index >= buffers_.size())
            return Fail(EINVAL);
        const int index = static_cast<int>(buf->index);
        if (request == VIDIOC_QBUF) {
            for (const int queued : incoming_)
                if (queued == index)
                    return Fail(EINVAL);
            incoming_.push_back(index);
            Describe(index, V4L2_BUF_FLAG_QUEUED, buf);
            return 0;
        }
        Describe(index, 0, buf);  // QUERYBUF
        return 0;
    }

    void Describe(int index, std::uint32_t flags, v4l2_buffer* buf) const
    {
        const Buffer& b = buffers_[static_cast<size_t>(index)];
        *buf = v4l2_buffer();
        buf->index = static_cast<std::uint32_t>(index);
        buf->type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        buf->memory = V4L2_MEMORY_MMAP;
        buf->flags = flags | (b.mapped ? V4L2_BUF_FLAG_MAPPED : 0) | V4L2_BUF_FLAG_TIMESTAMP_MONOTONIC;
        buf->field = V4L2_FIELD_NONE;
        buf->length = static_cast<std::uint32_t>(b.length);
        buf->m.offset = static_cast<std::uint32_t>(static_cast<size_t>(index) * Stride());
        if (flags & V4L2_BUF_FLAG_DONE) {
            buf->bytesused = b.bytesUsed;
            buf->sequence = b.sequence;
            const auto micros =
                std::chrono::duration_cast<std::chrono::microseconds>(b.capturedAt.time_since_epoch()).count();
            buf->timestamp.tv_sec = micros / 1000000;
            buf->timestamp.tv_usec = micros % 1000000;
        }
    }

    // The camera's own time goes on between calls: every frame period that has passed since the
    // last call captured a frame into the oldest queued buffer, or was dropped if none was queued.
    void Advance(Clock::time_point now)
    {
        // Held, the camera's clock stands still: its next frame is as far away afterwards as before.
        if (Held()) {
            if (heldSince_ == Clock::time_point())
                heldSince_ = now;
            return;
        }
        if (heldSince_ != Clock::time_point()) {
            nextFrameAt_ += now - heldSince_;
            heldSince_ = Clock::time_point();
        }
        while (streaming_ && !unplugged_ && nextFrameAt_ <= now) {
            if (config_.unplugAfter >= 0 && delivered_ >= config_.unplugAfter) {
                unplugged_ = true;
                streaming_ = false;
                Log("unplugged after %ld frames", delivered_);
                return;
            }
            if (Stalled())
                return;
            const Clock::time_point capturedAt = nextFrameAt_;
            nextFrameAt_ += Period();
            const std::uint32_t sequence = sequence_++;
            if (incoming_.empty())
                continue;  // dropped: the program has no buffer queued
            const int index = incoming_.front();
            incoming_.pop_front();
            Capture(buffers_[static_cast<size_t>(index)], capturedAt, sequence);
            filled_.push_back(index);
            ++delivered_;
        }
    }

    void Capture(Buffer& buffer, Clock::time_point capturedAt, std::uint32_t sequence)
    {
        buffer.capturedAt = capturedAt;
        buffer.sequence = sequence;
        cv::Mat bgr = pictures_[sequence % pictures_.size()].clone();
        testcam::DrawStamp(bgr, testcam::StampValue(capturedAt, sequence));
        auto* out = static_cast<unsigned char*>(buffer.mapped);
        if (!out) {
            buffer.bytesUsed = 0;
            return;
        }
        if (config_.format == V4L2_PIX_FMT_BGR24) {
            std::memcpy(out, bgr.data, bgr.total() * 3);
            buffer.bytesUsed = static_cast<std::uint32_t>(bgr.total() * 3);
        } else if (config_.format == V4L2_PIX_FMT_MJPEG) {
            std::vector<unsigned char> jpeg;
            cv::imencode(".jpg", bgr, jpeg, {cv::IMWRITE_JPEG_QUALITY, 90});
            const size_t n = std::min(jpeg.size(), buffer.length);
            std::memcpy(out, jpeg.data(), n);
            buffer.bytesUsed = static_cast<std::uint32_t>(n);
        } else {
            // YUYV: Y0 U Y1 V for each pair of pixels, the pair sharing its colour; studio range
            // (Y 16-235, U and V 16-240), as webcams send it and OpenCV reads it.
            cv::Mat yuv;
            cv::cvtColor(bgr, yuv, cv::COLOR_BGR2YCrCb);
            const auto luma = [](int v) { return static_cast<unsigned char>(16 + (v * 219 + 127) / 255); };
            const auto chroma = [](int a, int b) {
                return static_cast<unsigned char>(128 + ((a + b - 256) * 224 / 255) / 2);
            };
            for (int y = 0; y < yuv.rows; ++y) {
                const auto* in = yuv.ptr<cv::Vec3b>(y);
                unsigned char* row = out + static_cast<size_t>(y) * BytesPerLine();
                for (int x = 0; x + 1 < yuv.cols; x += 2) {
                    row[2 * x + 0] = luma(in[x][0]);
                    row[2 * x + 1] = chroma(in[x][2], in[x + 1][2]);  // U: cvtColor gives Y, Cr, Cb
                    row[2 * x + 2] = luma(in[x + 1][0]);
                    row[2 * x + 3] = chroma(in[x][1], in[x + 1][1]);
                }
            }
            buffer.bytesUsed = static_cast<std::uint32_t>(BytesPerLine() * static_cast<size_t>(yuv.rows));
        }
    }

    static std::vector<cv::Mat> LoadPictures(const Config& config)
    {
        std::vector<cv::Mat> pictures;
        cv::Mat picture = cv::imread(config.source, cv::IMREAD_COLOR);
        if (!picture.empty()) {
            pictures.push_back(picture);
        } else {
            cv::VideoCapture video(config.source, cv::CAP_FFMPEG);
            cv::Mat frame;
            while (pictures.size() < 600 && video.read(frame))
                pictures.push_back(frame.clone());
        }
        if (pictures.empty())  // an unreadable source streams grey rather than nothing
            pictures.push_back(cv::Mat(config.size, CV_8UC3, cv::Scalar::all(128)));
        for (cv::Mat& p : pictures)
            cv::resize(p, p, config.size, 0, 0, cv::INTER_AREA);
        return pictures;
    }

    void Log(const char* format, ...)
    {
        if (config_.log.empty())
            return;
        FILE* file = std::fopen(config_.log.c_str(), "a");
        if (!file)
            return;
        va_list args;
        va_start(args, format);
        std::vfprintf(file, format, args);
        va_end(args);
        std::fputc('\n', file);
        std::fclose(file);
    }

    std::mutex mutex_;
    std::atomic<bool> active_{false};
    Config config_;
    std::vector<cv::Mat> pictures_;
    std::set<int> fds_;
    int owner_ = -1;  // the descriptor that holds the buffers
    std::vector<Buffer> buffers_;
    std::deque<int> incoming_;  // queued by the program, waiting for a frame
    std::deque<int> filled_;    // holding a frame, waiting to be dequeued
    bool streaming_ = false;
    bool unplugged_ = false;
    long delivered_ = 0;  // frames put into buffers since the camera appeared
    std::uint32_t sequence_ = 0;
    Clock::time_point nextFrameAt_;
    Clock::time_point heldSince_;  // since when the camera is held, when it is
};

bool IsVideoDevice(const char* path)
{
    return path && std::strncmp(path, "/dev/video", 10) == 0;
}

mode_t ModeArgument(int flags, va_list args)
{
    return (flags & O_CREAT) || (flags & O_TMPFILE) == O_TMPFILE ? static_cast<mode_t>(va_arg(args, int)) : 0;
}

}  // namespace

extern "C" {

__attribute__((visibility("default"))) int open(const char* path, int flags, ...)
{
    va_list args;
    va_start(args, flags);
    const mode_t mode = ModeArgument(flags, args);
    va_end(args);
    return IsVideoDevice(path) ? Camera::Get().Open(path, flags, mode) : RealOpen(path, flags, mode);
}

// The same call under its large-file name (the same on 64-bit systems).
__attribute__((visibility("default"), alias("open"))) int open64(const char* path, int flags, ...);

__attribute__((visibility("default"))) int close(int fd)
{
    Camera& camera = Camera::Get();
    return camera.Active() ? camera.Close(fd) : RealClose(fd);
}

__attribute__((visibility("default"))) int ioctl(int fd, unsigned long request, ...)
{
    va_list args;
    va_start(args, request);
    void* argument = va_arg(args, void*);
    va_end(args);
    Camera& camera = Camera::Get();
    if (camera.Active() && camera.Owns(fd))
        return camera.Ioctl(fd, request, argument);
    return RealIoctl(fd, request, argument);
}

__attribute__((visibility("default"))) void* mmap(void* address, size_t length, int protection, int flags, int fd,
                                                   off_t offset)
{
    Camera& camera = Camera::Get();
    if (fd >= 0 && camera.Active() && camera.Owns(fd))
        return camera.Mmap(length, protection, fd, offset);
    return RealMmap(address, length, protection, flags, fd, offset);
}

__attribute__((visibility("default"))) void* mmap64(void* address, size_t length, int protection, int flags, int fd,
                                                     off_t offset)
{
    return mmap(address, length, protection, flags, fd, offset);
}

__attribute__((visibility("default"))) int munmap(void* address, size_t length)
{
    Camera& camera = Camera::Get();
    if (camera.Active() && camera.Munmap(address))
        return 0;
    return RealMunmap(address, length);
}

// OpenCV waits on the camera's descriptor alone; a set that mixes it with others is not handled.
__attribute__((visibility("default"))) int select(int n, fd_set* read, fd_set* write, fd_set* except,
                                                   timeval* timeout)
{
    Camera& camera = Camera::Get();
    if (camera.Active() && read) {
        for (int fd = 0; fd < n; ++fd) {
            if (FD_ISSET(fd, read) && camera.Owns(fd)) {
                const auto wait = timeout ? std::chrono::seconds(timeout->tv_sec) + std::chrono::microseconds(timeout->tv_usec)
                                          : std::chrono::microseconds(-1);
                const bool ready = camera.WaitReadable(fd, wait);
                FD_ZERO(read);
                if (write)
                    FD_ZERO(write);
                if (except)
                    FD_ZERO(except);
                if (!ready)
                    return 0;
                FD_SET(fd, read);
                return 1;
            }
        }
    }
    return RealSelect(n, read, write, except, timeout);
}

__attribute__((visibility("default"))) int poll(pollfd* fds, nfds_t count, int timeout)
{
    Camera& camera = Camera::Get();
    if (camera.Active() && count == 1 && camera.Owns(fds[0].fd)) {
        const bool ready = camera.WaitReadable(fds[0].fd, std::chrono::milliseconds(timeout));
        fds[0].revents = ready ? static_cast<short>(fds[0].events & (POLLIN | POLLRDNORM)) : 0;
        return ready ? 1 : 0;
    }
    return RealPoll(fds, count, timeout);
}

// For tests that try several cameras in one process.
__attribute__((visibility("default"))) void velmora_testcam_replug()
{
    Camera::Get().Replug();
}

}  // extern "C"
