#include "Export.h"

#include "BoundedQueue.h"
#include "FrameMasker.h"
#include "VideoReader.h"
#include "VideoWriter.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>
#include <filesystem>
#include <thread>

namespace exporter {

namespace fs = std::filesystem;

namespace {

// Frames in flight between two stages: enough to keep every stage busy, few enough that memory
// does not follow the length of the video.
constexpr size_t kQueueLength = 4;

// The temporary file beside the output, removed unless it was given the output's name.
class TemporaryFile {
public:
    explicit TemporaryFile(const fs::path& output)
    {
        std::string pattern = (output.parent_path() / ("." + output.filename().string() + ".XXXXXX")).string();
        const int fd = mkstemp(pattern.data());
        if (fd < 0)
            throw ExportError(std::string("no se puede escribir en su carpeta (") + std::strerror(errno) + ")",
                              output.string());
        // The permissions any new file gets, not mkstemp's private ones.
        const mode_t mask = umask(0);
        umask(mask);
        fchmod(fd, 0666 & ~mask);
        close(fd);
        path_ = pattern;
    }
    ~TemporaryFile()
    {
        if (!path_.empty())
            unlink(path_.c_str());
    }
    TemporaryFile(const TemporaryFile&) = delete;
    TemporaryFile& operator=(const TemporaryFile&) = delete;

    const std::string& Path() const { return path_; }

    // Gives the file the output's name; without `replace`, only if no file has that name (even
    // one that appeared while the copy was being written).
    void MoveTo(const fs::path& output, bool replace)
    {
        const int moved = replace ? std::rename(path_.c_str(), output.c_str())
                                  : renameat2(AT_FDCWD, path_.c_str(), AT_FDCWD, output.c_str(), RENAME_NOREPLACE);
        if (moved != 0) {
            throw ExportError(errno == EEXIST ? "ya existe (use --force para reemplazarlo)"
                                              : std::string("no se puede escribir (") + std::strerror(errno) + ")",
                              output.string());
        }
        path_.clear();
    }

private:
    std::string path_;
};

void CheckOutput(const fs::path& input, const fs::path& output, bool force)
{
    std::error_code error;
    if (fs::exists(output, error)) {
        // Never the input, whatever the options say.
        if (fs::equivalent(input, output, error))
            throw ExportError("es el archivo de entrada; la copia necesita otro nombre", output.string());
        if (!force)
            throw ExportError("ya existe (use --force para reemplazarlo)", output.string());
        if (fs::is_directory(output, error))
            throw ExportError("es una carpeta", output.string());
    }
    const fs::path folder = output.parent_path().empty() ? fs::path(".") : output.parent_path();
    if (!fs::is_directory(folder, error))
        throw ExportError("su carpeta no existe", output.string());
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

std::string DefaultOutputName(const std::string& input, const std::string& directory)
{
    const fs::path in(input);
    const fs::path name = in.stem().string() + "-enmascarado" + in.extension().string();
    return ((directory.empty() ? in.parent_path() : fs::path(directory)) / name).string();
}

ExportResult ExportVideo(const std::string& input, const std::string& output, const ExportOptions& options,
                         const std::atomic<bool>& cancel, const ProgressFn& progress)
{
    VideoReader reader(input);
    CheckOutput(input, output, options.force);
    const bool keepTurn = VideoWriter::KeepsTurn(output);
    FrameMasker masker(options.classifierPath, reader.Rotation(), keepTurn);
    TemporaryFile temporary(output);
    VideoWriter writer(reader, temporary.Path(), output, options.lossless, !keepTurn && reader.Rotation() != 0);

    BoundedQueue<Item> read(kQueueLength), masked(kQueueLength);
    const int64_t expected = reader.ExpectedFrames();
    {
        Stage reading(
            [&] {
                Item item;
                while (!cancel && reader.Next(item) && read.Push(std::move(item))) {
                }
            },
            [&] { read.Close(); });
        Stage masking(
            [&] {
                while (std::optional<Item> item = read.Pop()) {
                    if (cancel)
                        break;
                    if (item->IsFrame())
                        masker.Mask(item->image);
                    if (!masked.Push(std::move(*item)))
                        break;
                }
            },
            [&] {
                masked.Close();
                read.Close();  // a reader still waiting to hand over gives up
            });

        const auto stopAll = [&] {
            read.Close();
            masked.Close();
        };
        try {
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
        masking.Join();
        if (cancel)
            throw ExportCancelled();
        reading.Rethrow();
        masking.Rethrow();
    }

    if (reader.FramesRead() == 0)
        throw ExportError("no tiene ningún fotograma que se pueda leer");
    if (reader.DeclaredFrames() > reader.FramesRead()) {
        throw ExportError("está incompleto o dañado: se leyeron " + std::to_string(reader.FramesRead()) + " de " +
                          std::to_string(reader.DeclaredFrames()) + " fotogramas");
    }
    writer.Finish();
    temporary.MoveTo(output, options.force);
    return {writer.FramesWritten(), writer.LeftOut()};
}

}  // namespace exporter
