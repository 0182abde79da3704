#include "OutputFile.h"

#include "Media.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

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
            throw ExportError("ya existe (use --force para reemplazarlo)", output.string());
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

TemporaryFile::TemporaryFile(const fs::path& output)
{
    // ".NAME.XXXXXX" is 8 bytes longer than NAME: where that passes the folder's limit, NAME is
    // cut, so that whatever name the copy can have, its temporary file can too.
    const fs::path folder = output.parent_path().empty() ? fs::path(".") : output.parent_path();
    std::string name = output.filename().string();
    const size_t room = std::max<size_t>(NameLimit(folder), 9) - 8;
    if (name.size() > room)
        name.resize(room);
    std::string pattern = (output.parent_path() / ("." + name + ".XXXXXX")).string();
    const int fd = mkstemp(pattern.data());
    if (fd < 0)
        throw ExportError("no se puede escribir en su carpeta (" + SystemErrorText(errno) + ")", output.string());
    // The permissions any new file gets, not mkstemp's private ones.
    const mode_t mask = umask(0);
    umask(mask);
    fchmod(fd, 0666 & ~mask);
    close(fd);
    path_ = pattern;
}

TemporaryFile::~TemporaryFile()
{
    if (!path_.empty())
        unlink(path_.c_str());
}

void TemporaryFile::MoveTo(const fs::path& output, bool replace)
{
    const int moved = replace ? std::rename(path_.c_str(), output.c_str())
                              : renameat2(AT_FDCWD, path_.c_str(), AT_FDCWD, output.c_str(), RENAME_NOREPLACE);
    if (moved != 0) {
        throw ExportError(errno == EEXIST ? "ya existe (use --force para reemplazarlo)"
                                          : "no se puede escribir (" + SystemErrorText(errno) + ")",
                          output.string());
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
