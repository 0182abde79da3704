#include "OutputFile.h"

#include "Media.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <limits>
#include <regex>

namespace exporter {

namespace fs = std::filesystem;

size_t NameLimit(const fs::path& folder)
{
    const long limit = pathconf((folder.empty() ? fs::path(".") : folder).c_str(), _PC_NAME_MAX);
    return static_cast<size_t>(limit > 0 ? limit : 255);
}

void CheckOutput(const fs::path& input, const fs::path& output, bool force)
{
    std::error_code error;
    const fs::file_status status = fs::symlink_status(output, error);
    if (fs::exists(status)) {
        // Never the input, whatever the options say.
        if (fs::equivalent(input, output, error))
            throw ExportError("es el archivo de entrada; la copia necesita otro nombre", output.string());
        // Only a file is ever replaced: a folder, a pipe or a device would not be, --force or not.
        if (fs::is_directory(output, error))
            throw ExportError("es una carpeta; la copia necesita el nombre de un archivo", output.string());
        if (!fs::is_regular_file(output, error))
            throw ExportError("no es un archivo corriente (una tubería, un dispositivo...); elija otro nombre",
                              output.string());
        if (!force)
            throw ExportError("ya existe", output.string(), Remedy::Replace);
    }
    const fs::path folder = output.parent_path().empty() ? fs::path(".") : output.parent_path();
    if (!fs::is_directory(folder, error))
        throw ExportError("su carpeta no existe", output.string());
    // Found now, not when the copy is complete and takes its name: another folder would not help.
    const size_t limit = NameLimit(folder);
    if (output.filename().string().size() > limit) {
        throw ExportError("el nombre es demasiado largo (" + std::to_string(output.filename().string().size()) +
                              " bytes; como mucho " + std::to_string(limit) + "): elija uno más corto",
                          output.string());
    }
}

std::string UnusedName(const std::string& name, const std::function<bool(const fs::path&)>& taken)
{
    const fs::path base = name;
    fs::path candidate = base;
    for (int n = 2; taken(candidate); ++n)
        candidate = base.parent_path() / (base.stem().string() + "-" + std::to_string(n) + base.extension().string());
    return candidate.string();
}

namespace {

// ".NAME.velmora-PID-XXXXXX": the process that writes it, so that a later copy can tell what a
// copy killed before it could clean up (SIGKILL, a power cut) left behind.
constexpr const char* kTemporaryMark = ".velmora-";
const std::regex& TemporaryName()
{
    static const std::regex name(R"(\..+\.velmora-([0-9]{1,10})-[A-Za-z0-9]{6})");
    return name;
}

}  // namespace

void RemoveLeftovers(const fs::path& folder)
{
    std::error_code error;
    for (fs::directory_iterator entry(folder.empty() ? fs::path(".") : folder, error), end; !error && entry != end;
         entry.increment(error)) {
        const std::string name = entry->path().filename().string();
        std::smatch found;
        if (!std::regex_match(name, found, TemporaryName()))
            continue;
        // Only a file of this user's, left by a process that no longer runs, that nobody holds:
        // a copy still being written keeps its file locked, whatever machine writes it.
        struct stat file {};
        if (lstat(entry->path().c_str(), &file) != 0 || !S_ISREG(file.st_mode) || file.st_uid != geteuid())
            continue;
        const long long pid = std::stoll(found[1].str());
        if (pid <= 0 || pid > std::numeric_limits<pid_t>::max() || kill(static_cast<pid_t>(pid), 0) == 0 ||
            errno != ESRCH)
            continue;
        const int fd = open(entry->path().c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0)
            continue;
        if (flock(fd, LOCK_EX | LOCK_NB) == 0)
            unlink(entry->path().c_str());
        close(fd);
    }
}

TemporaryFile::TemporaryFile(const fs::path& output)
{
    const fs::path folder = output.parent_path().empty() ? fs::path(".") : output.parent_path();
    RemoveLeftovers(folder);
    // The mark, the process and mkstemp's six letters make the hidden name longer than NAME:
    // where that passes the folder's limit, NAME is cut, so that whatever name the copy can have,
    // its temporary file can too.
    const std::string tail = kTemporaryMark + std::to_string(getpid()) + "-XXXXXX";
    std::string name = output.filename().string();
    const size_t room = std::max<size_t>(NameLimit(folder), tail.size() + 2) - tail.size() - 1;
    if (name.size() > room)
        name.resize(room);
    std::string pattern = (output.parent_path() / ("." + name + tail)).string();
    const int fd = mkostemp(pattern.data(), O_CLOEXEC);
    if (fd < 0)
        throw ExportError("no se puede escribir en su carpeta (" + SystemErrorText(errno) + ")", output.string());
    // Held while the copy is written (a later copy's RemoveLeftovers leaves it), on this
    // descriptor's own: FFmpeg's closing the one it writes through does not let it go.
    flock(fd, LOCK_EX | LOCK_NB);
    // The permissions any new file gets, not mkstemp's private ones.
    const mode_t mask = umask(0);
    umask(mask);
    fchmod(fd, 0666 & ~mask);
    path_ = pattern;
    lock_ = fd;
}

TemporaryFile::~TemporaryFile()
{
    if (!path_.empty())
        unlink(path_.c_str());
    if (lock_ >= 0)
        close(lock_);
}

void TemporaryFile::MoveTo(const fs::path& output, bool replace)
{
    const int moved = replace ? std::rename(path_.c_str(), output.c_str())
                              : renameat2(AT_FDCWD, path_.c_str(), AT_FDCWD, output.c_str(), RENAME_NOREPLACE);
    if (moved != 0) {
        if (errno == EEXIST)
            throw ExportError("ya existe", output.string(), Remedy::Replace);
        throw ExportError("no se puede escribir (" + SystemErrorText(errno) + ")", output.string());
    }
    path_.clear();
}

std::string TemporaryFile::MoveToFreeName(const fs::path& output)
{
    // Each name is tried by the rename itself, which never replaces: no other program can take
    // the name between a look and the move.
    const std::string given = UnusedName(output.string(), [this](const fs::path& candidate) {
        if (renameat2(AT_FDCWD, path_.c_str(), AT_FDCWD, candidate.c_str(), RENAME_NOREPLACE) == 0)
            return false;
        if (errno == EEXIST)
            return true;
        throw ExportError("no se puede escribir (" + SystemErrorText(errno) + ")", candidate.string());
    });
    path_.clear();
    return given;
}

}  // namespace exporter
