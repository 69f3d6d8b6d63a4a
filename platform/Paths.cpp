// Paths: the program's own path, splitting paths, the current folder.

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "platform/FileInternals.h"
#include "platform/FileServices.h"

namespace vonkel {

using namespace fileinternal;

// readlink adds no terminator and does not report a cut-off result, so a count that fills the
// buffer may be only part of the path. Such a result is read again with twice the room: a path of
// 256 bytes fills the first buffer and is accepted at 512.
std::string ExePath() {
    std::string buf(256, '\0');
    for (;;) {
        const ssize_t n = readlink("/proc/self/exe", buf.data(), buf.size());
        if (n < 0) {
            Fail(errno, {});
            return {};
        }
        if (static_cast<size_t>(n) < buf.size()) {
            buf.resize(static_cast<size_t>(n));
            return buf;
        }
        buf.resize(buf.size() * 2);
    }
}

std::string ChangeFileExt(const std::string& path, const std::string& ext) {
    const auto slash = path.rfind(PathDelim);
    const size_t nameStart = slash == std::string::npos ? 0 : slash + 1;
    const auto dot = path.rfind('.');
    // A dot before the file name belongs to a folder. In /opt/v1.2/tool the last dot is at 7 and
    // the name starts at 10, so the extension is appended instead of replacing "2/tool".
    if (dot == std::string::npos || dot < nameStart) return path + ext;
    return path.substr(0, dot) + ext;
}

std::string ExtractFilePath(const std::string& path) {
    const auto slash = path.rfind(PathDelim);
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

std::string ExtractFileName(const std::string& path) {
    const auto slash = path.rfind(PathDelim);
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The folder is held by descriptor, not by name, so the way back still works after it has been
// renamed.
TCurrentFolderKeeper::TCurrentFolderKeeper() : fd_(open(".", O_PATH | O_DIRECTORY | O_CLOEXEC)) {}

TCurrentFolderKeeper::~TCurrentFolderKeeper() {
    // Where the old folder is gone, the root at least lets go of the card.
    if ((fd_ < 0 || fchdir(fd_) != 0) && chdir("/") != 0) {
        // Nothing more to try.
    }
    if (fd_ >= 0) close(fd_);
}

std::string GetCurrentFolder() {
    std::string buf(256, '\0');
    for (;;) {
        if (getcwd(buf.data(), buf.size())) {
            buf.resize(std::char_traits<char>::length(buf.c_str()));
            return buf;
        }
        // Only ERANGE means the buffer was too small; other errors would not go away with more
        // room.
        if (errno != ERANGE) {
            Fail(errno, {});
            return {};
        }
        buf.resize(buf.size() * 2);
    }
}

}  // namespace vonkel
