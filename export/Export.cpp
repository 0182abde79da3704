#include "Export.h"

#include "BarHolder.h"
#include "BoundedQueue.h"
#include "FrameMasker.h"
#include "Masking.h"
#include "OutputFile.h"
#include "VideoReader.h"
#include "VideoWriter.h"

#include <algorithm>
#include <cctype>
#include <exception>
#include <filesystem>
#include <malloc.h>
#include <mutex>
#include <thread>

namespace exporter {

namespace fs = std::filesystem;

namespace {

// Frames in flight between two stages: enough to keep every stage busy, few enough that memory
// does not follow the length of the video, nor grow out of bounds with its size: four frames of up
// to full HD, fewer of larger ones (one of 4K), within about 32 MB a queue.
size_t QueueLength(int width, int height)
{
    const double frameBytes = 3.0 * std::max(1, width) * std::max(1, height);
    return static_cast<size_t>(std::clamp(32e6 / frameBytes, 1.0, 4.0));
}

// Runs `work` on a thread of its own; what it throws is kept for the caller, and `onEnd` runs
// whichever way it ends.
class Stage {
public:
    Stage(std::function<void()> work, std::function<void()> onEnd)
        : thread_([this, work = std::move(work), onEnd = std::move(onEnd)] {
              try {
                  work();
              } catch (...) {
                  failure_ = std::current_exception();
              }
              onEnd();
          })
    {
    }
    ~Stage() { Join(); }
    void Join()
    {
        if (thread_.joinable())
            thread_.join();
    }
    void Rethrow() const
    {
        if (failure_)
            std::rethrow_exception(failure_);
    }

private:
    std::exception_ptr failure_;
    std::thread thread_;
};

}  // namespace

void ReuseFreedMemory()
{
    // Blocks up to 32 MB (a 4K frame is 24) come from the heap, and up to 256 MB of free heap is
    // kept; glibc otherwise maps large blocks on their own and trims its heaps after each free.
    // (Setting one turns off glibc's own adjusting of both, so both are set.)
    mallopt(M_MMAP_THRESHOLD, 32 << 20);
    mallopt(M_TRIM_THRESHOLD, 256 << 20);
}

namespace {

// Frames larger than two full-HD ones are allocated by every thread from one heap: with glibc's
// heap a thread (up to eight a core), each kept the 24 MB frames freed in it for its own next
// ones. A 4K copy of an H.264 video at 60 fps peaked at 1,023 MiB portrait and 947 landscape so,
// and at 931 and 876 MiB with one heap, 5 to 6 % slower (48.2 -> 51.2 s, 47.6 -> 49.8); with two
// heaps, 1,005 portrait. Below that size the frames are a few MB and one heap only slows the
// threads down (3 % at 1280x720 on two cores, measured with two). Heaps the threads had before
// (the copies window's earlier copies) stay theirs.
void OneHeapFor(cv::Size frame)
{
    if (int64_t(frame.width) * frame.height > kLargeFrame)
        mallopt(M_ARENA_MAX, 1);
}

}  // namespace

void GiveBackFreedMemory()
{
    // glibc's own limit again, eight heaps a core (it takes no 0 for "unset"): see OneHeapFor.
    mallopt(M_ARENA_MAX, 8 * static_cast<int>(std::max(1u, std::thread::hardware_concurrency())));
    // glibc's own threshold. A thread's heap (every thread but the main one has its own) gives its
    // free end back only as a block is freed into it, never on malloc_trim: with 256 MB kept, the
    // copies window held a copy's frames and the model's buffers for good once it ended.
    mallopt(M_TRIM_THRESHOLD, 128 << 10);
    malloc_trim(0);
}

int MaxHold(cv::Size size)
{
    constexpr double kWaitingBytes = 350e6;
    const double frameBytes = 3.0 * std::max(1, size.width) * std::max(1, size.height);
    return std::max(0, static_cast<int>(kWaitingBytes / frameBytes) - 2);
}

void CheckInput(const std::string& input)
{
    VideoReader::CheckInput(input);
}

VideoSize MeasureVideo(const std::string& input)
{
    const VideoReader reader(input);
    return {reader.ExpectedFrames(), reader.Decoder().width, reader.Decoder().height};
}

std::string DefaultOutputName(const std::string& input, const std::string& directory, bool lossless)
{
    const fs::path in(input);
    const fs::path folder = directory.empty() ? in.parent_path() : fs::path(directory);
    std::string extension = in.extension().string();
    std::string lower = extension;
    std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
    if (lossless && lower != ".mkv" && lower != ".avi")
        extension = ".mkv";
    const std::string ending = "-enmascarado" + extension;
    std::string stem = in.stem().string();
    // A name near the file system's limit gets a shorter copy's name, its stem cut (before a
    // whole character, whatever the encoding: a UTF-8 sequence's first byte), as a file manager
    // cuts a name it must lengthen; room is left for the "-N" of a name already taken.
    const size_t limit = NameLimit(folder);
    const size_t room = limit > ending.size() + 8 ? limit - ending.size() - 4 : 1;
    if (stem.size() + ending.size() > limit) {
        stem.resize(std::min(stem.size(), room));
        while (!stem.empty() && (static_cast<unsigned char>(stem.back()) & 0xC0) == 0x80)
            stem.pop_back();
        if (!stem.empty() && (static_cast<unsigned char>(stem.back()) & 0x80))
            stem.pop_back();  // a lead byte whose sequence was cut
    }
    return (folder / (stem + ending)).string();
}

namespace {

// The hold a copy of `reader` uses, once the options' own is checked against what its frames
// allow: a list of faces given checked against its frames instead (nothing is held then).
int HoldFor(const VideoReader& reader, const ExportOptions& options)
{
    const cv::Size frameSize(reader.Decoder().width, reader.Decoder().height);
    const int maxHold = MaxHold(frameSize);
    if (options.faces) {
        const bool sideways = reader.Rotation() == 90 || reader.Rotation() == 270;
        options.faces->CheckPlaces(sideways ? cv::Size(frameSize.height, frameSize.width) : frameSize);
        if (reader.DeclaredFrames() > 0)
            options.faces->CheckLength(reader.DeclaredFrames());
    } else if (options.hold > maxHold) {
        throw ExportError("un vídeo de " + std::to_string(frameSize.width) + "x" + std::to_string(frameSize.height) +
                          " admite como mucho --hold " + std::to_string(maxHold) +
                          " (cada fotograma que se mantiene ocupa memoria)");
    }
    // The default hold is a fifth of a second; at sizes where that does not fit, what fits.
    return options.hold >= 0 ? options.hold : std::min(DefaultHold(reader.FrameRate()), maxHold);
}

// How often the detectors look, for a copy with `hold`.
void SetLooks(FrameMasker& masker, Finders finders, int hold)
{
    // With both detectors and a hold, the model need not look at every frame: the cascade still
    // looks at every one, and a face the model found is carried over the frames between two looks
    // as any face lost for a moment is (on the path between its two places, where it was, where
    // its motion and the picture take it). The gap is at most half the hold, so that a face the
    // model itself misses at one look is still bridged, and at most two frames (0.08 s at 25 fps):
    // one look in three at the default hold. Every face marked by hand stays hidden, and so does
    // every face of a person that the model finds when it looks at every frame, at about a tenth
    // less time a frame at 640x480 than with a look at every frame. With no hold nothing is
    // carried over, and the model looks at every frame.
    masker.SetModelEvery(finders == Finders::CascadeAndModel ? std::clamp((hold + 1) / 2, 1, 3) : 1);
    // By default, full looks at two frames in four and quick ones at the others (see
    // SetFullLookEvery): a small face is then lost for at most two frames between two full looks,
    // which a hold of three frames or more bridges. A full look costs about four times a quick
    // one at 1280x720, so a copy takes some five eighths of the time.
    masker.SetFullLookEvery(finders == Finders::Model && hold >= FrameMasker::kLookRun + 1 ? 2 : 1);
}

// The three stages of a copy, at once: read on a thread, find, hold and cover on another (see
// Masking), write here, telling the progress as frames are written. Throws what a stage threw, or
// ExportCancelled.
void RunStages(VideoReader& reader, Masking& masking, VideoWriter& writer, BoundedQueue<Item>& read,
               BoundedQueue<Item>& masked, const std::atomic<bool>& cancel, const ProgressFn& progress)
{
    // Read: frames and the other streams' packets, in the file's order.
    Stage reading(
        [&] {
            Item item;
            while (!cancel && reader.Next(item) && read.Push(std::move(item))) {
            }
            // The last frames in flight and the detectors' last buffers are freed from here
            // on, with nothing more to come that could reuse them: they go back as they are.
            GiveBackFreedMemory();
        },
        [&] { read.Close(); });
    // Find, hold and cover (see Masking).
    Stage findHoldCover(
        [&] {
            while (std::optional<Item> item = read.Pop()) {
                if (cancel || !masking.Take(std::move(*item)))
                    return;
            }
            masking.Finish();
        },
        [&] {
            masked.Close();
            read.Close();  // a reader still waiting to hand over gives up
        });
    // Write, here, telling the progress as frames are written.
    const auto stopAll = [&] {
        read.Close();
        masked.Close();
    };
    try {
        const int64_t expected = reader.ExpectedFrames();
        while (!masked.Closed()) {
            if (cancel)
                break;
            // Not longer than this between two looks at `cancel`.
            std::optional<Item> item = masked.Pop(std::chrono::milliseconds(50));
            if (!item)
                continue;
            writer.Write(*item);
            if (item->IsFrame() && progress)
                progress(writer.FramesWritten(), expected);
        }
    } catch (...) {
        stopAll();
        throw;
    }
    stopAll();
    reading.Join();
    findHoldCover.Join();
    if (cancel)
        throw ExportCancelled();
    reading.Rethrow();
    findHoldCover.Rethrow();
}

// What a copy did, as its stages tell it.
ExportResult ResultOf(const VideoReader& reader, const VideoWriter& writer, const Masking& masking,
                      const BarHolder& holder)
{
    ExportResult result;
    result.frames = writer.FramesWritten();
    result.hold = holder.Hold();
    result.cascadeFaces = masking.Result().cascadeFaces;
    result.modelFaces = masking.Result().modelFaces;
    result.weakFaces = masking.Result().weakFaces;
    result.heldBars = masking.Result().heldBars;
    result.endedWeak = holder.EndedWeak();
    result.visibleFaces = masking.Result().visibleFaces;
    result.leftOut = writer.LeftOut();
    result.tagsLeftOut = writer.TagsLeftOut();
    result.subtitlesLeftOut = reader.SubtitlesLeftOut();
    result.soundLeftOut = reader.SoundLeftOut();
    result.otherVideosLeftOut = reader.OtherVideosLeftOut();
    result.picturesLeftOut = reader.PicturesLeftOut();
    result.preview = masking.Result().preview;
    return result;
}

}  // namespace

ExportResult ExportVideo(const std::string& input, const std::string& output, const ExportOptions& options,
                         const std::atomic<bool>& cancel, const ProgressFn& progress)
{
    ReuseFreedMemory();
    // Declared first, so that it runs last, however the copy ends: what the allocator kept goes
    // back to the system (the copies window stays open between copies).
    struct GiveBack {
        ~GiveBack() { GiveBackFreedMemory(); }
    } giveBack;
    VideoReader reader(input, {!options.dropSound, options.keepSubtitles});
    CheckOutput(input, output, options.force);
    const bool keepTurn = VideoWriter::KeepsTurn(output);
    const cv::Size frameSize(reader.Decoder().width, reader.Decoder().height);
    OneHeapFor(frameSize);
    const int hold = HoldFor(reader, options);
    FrameMasker masker(options.faces ? Finders::None : options.finders, options.classifierPath, options.modelPath,
                       reader.Rotation(), keepTurn, options.cover);
    SetLooks(masker, options.finders, hold);
    masker.SetFrameRate(reader.FrameRate());
    TemporaryFile temporary(output);
    VideoWriter writer(reader, temporary.Path(), output, options.lossless, !keepTurn && reader.Rotation() != 0,
                       options.keepMetadata);
    BarHolder holder(hold, DefaultWeakSpan(reader.FrameRate()));

    const size_t queued = QueueLength(reader.Decoder().width, reader.Decoder().height);
    BoundedQueue<Item> read(queued), masked(queued);
    Masking masking(masker, holder, options, av_q2d(reader.Video()->time_base), frameSize, masked);
    RunStages(reader, masking, writer, read, masked, cancel, progress);

    if (reader.FramesRead() == 0)
        throw ExportError("no tiene ningún fotograma que se pueda leer");
    // A list of faces for frames the video does not have is not the list of this video.
    if (options.faces)
        options.faces->CheckLength(masking.Frames());
    // A damaged file is never copied as if it were whole: only when asked, and then said.
    const std::string damage = reader.Damage(writer.Rejected());
    if (!damage.empty() && !options.partial)
        throw ExportError(damage, {}, Remedy::CopyWhatCanBeRead);
    writer.Finish(reader.HeldUntil());
    ExportResult result = ResultOf(reader, writer, masking, holder);
    result.damage = damage;
    if (options.force) {
        temporary.MoveTo(output, true);
        result.output = output;
    } else {
        result.output = temporary.MoveToFreeName(output);
    }
    return result;
}

}  // namespace exporter
