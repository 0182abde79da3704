#pragma once

#include <filesystem>
#include <functional>
#include <string>

namespace exporter {

// Refuses, before anything is written, an output that would replace the input (whatever the
// options say), an existing file without `force`, a folder, or a name in a folder that does not
// exist. Throws ExportError naming the output.
void CheckOutput(const std::filesystem::path& input, const std::filesystem::path& output, bool force);
// The longest file name `folder`'s file system takes, in bytes.
size_t NameLimit(const std::filesystem::path& folder);

// `name`, or the first of "stem-2.ext", "stem-3.ext", ... that `taken` does not claim: two copies
// that would share a name each get one of their own.
std::string UnusedName(const std::string& name, const std::function<bool(const std::filesystem::path&)>& taken);

// Removes from `folder` the hidden files of copies that were killed before they could (see
// TemporaryFile): each names a process that no longer runs, and nobody holds it.
void RemoveLeftovers(const std::filesystem::path& folder);

// A file written beside its final name under a hidden temporary one (".NAME.velmora-PID-XXXXXX",
// NAME cut where the folder's limit asks), so that nothing takes the final name until it is
// complete; removed unless it was given that name. Held locked while it lives; made only after
// the folder's leftovers are removed.
class TemporaryFile {
public:
    // Throws ExportError when the folder cannot be written.
    explicit TemporaryFile(const std::filesystem::path& output);
    ~TemporaryFile();
    TemporaryFile(const TemporaryFile&) = delete;
    TemporaryFile& operator=(const TemporaryFile&) = delete;

    const std::string& Path() const { return path_; }

    // Gives the file the output's name; without `replace`, only if no file has that name (even
    // one that appeared while the file was being written). Throws ExportError.
    void MoveTo(const std::filesystem::path& output, bool replace);
    // Gives the file the output's name, or the next free one ("stem-2.ext", ...) if another file
    // took that name while this one was being written: a finished copy is never thrown away for
    // its name. Returns the name given. Throws ExportError.
    std::string MoveToFreeName(const std::filesystem::path& output);

private:
    std::string path_;
    int lock_ = -1;  // a descriptor of the file, holding its lock
};

}  // namespace exporter
