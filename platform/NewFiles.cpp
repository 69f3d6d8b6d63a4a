// Files in the making: created new, stamped, flushed, and only then named.

#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>

#include "platform/FileInternals.h"
#include "platform/Streams.h"

namespace vonkel {

using namespace fileinternal;

namespace {

std::atomic<bool> hiddenNamesOnly{false};

// A file without a name is named through its /proc entry, which needs no
// privilege (AT_EMPTY_PATH does); without /proc every file gets a hidden name.
bool ProcFdUsable() {
    static const bool usable = access("/proc/self/fd", X_OK) == 0;
    return usable;
}

std::string ProcPath(int fd) {
    char buf[40];
    std::snprintf(buf, sizeof buf, "/proc/self/fd/%d", fd);
    return buf;
}

int OpenRetry(const char* path, int flags, mode_t mode) {
    int fd;
    do fd = open(path, flags, mode);
    while (fd < 0 && errno == EINTR);
    return fd;
}

// Tries a few times: another program may take a name between its removal and
// the next attempt, and is then removed in turn.
constexpr int kNameAttempts = 4;

}  // namespace

void TFileStream::UseHiddenNamesOnly(bool only) {
    hiddenNamesOnly = only;
}

std::unique_ptr<TFileStream> TFileStream::CreateNew(const std::string& dest,
                                                    const std::string& hiddenPath) {
    std::unique_ptr<TFileStream> f(new TFileStream());
    f->writer_ = true;
    auto fail = [&](int code) {
        SetLastError(code);
        throw EFCreateError("Kan bestand " + dest + " niet maken", code);
    };
    if (FaultSeam::Hit(FaultOp::Create)) fail(ErrnoToError(errno, dest));

    if (!hiddenNamesOnly && ProcFdUsable()) {
        const std::string folder = ExtractFilePath(dest);
        const int fd =
            OpenRetry(folder.empty() ? "." : folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0666);
        if (fd >= 0) {
            f->fd_ = fd;
            f->path_ = dest;
            f->named_ = false;
        } else if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) {
            // The folder itself is the problem (missing, read-only, full):
            // a hidden name there would meet the same.
            fail(ErrnoToError(errno, dest));
        }
    }
    if (f->fd_ < 0) {
        // Exclusive: whatever stood at the name (a copy a crash left, a hard
        // link to someone's file, a FIFO) is removed, never written into.
        for (int attempt = 1;; ++attempt) {
            const int fd = OpenRetry(hiddenPath.c_str(),
                                     O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
            if (fd >= 0) {
                f->fd_ = fd;
                break;
            }
            if (errno != EEXIST || attempt == kNameAttempts) fail(ErrnoToError(errno, hiddenPath));
            if (!RemoveScratchFile(hiddenPath) && GetLastError() != 2) fail(GetLastError());
        }
        f->path_ = hiddenPath;
    }

    struct stat st {};
    if (fstat(f->fd_, &st) != 0) fail(ErrnoToError(errno, f->path_));
    f->dev_ = static_cast<std::uint64_t>(st.st_dev);
    f->ino_ = static_cast<std::uint64_t>(st.st_ino);
    f->opened_.Mode = static_cast<int>(st.st_mode & 07777);
    f->opened_.LastWrite = st.st_mtim;
    FaultSeam::Note(FileStep::Create, f->path_);
    return f;
}

int TFileStream::SetTimes(const struct timespec& lastWrite) {
    FaultSeam::Note(FileStep::SetTime, path_);
    clock_gettime(CLOCK_REALTIME, &timesSetAt_);
    // Both times given as values: a driver that takes "leave the access time"
    // for "nothing to change" still gets the new last-write time.
    const struct timespec times[2] = {timesSetAt_, lastWrite};
    if (futimens(fd_, times) == 0) return 0;
    // Not the owner (a drive mounted for everyone): the system refuses the
    // change itself, as it does for cp -p.
    const int code = (errno == EPERM || errno == EACCES) ? 5 : ErrnoToError(errno, path_);
    SetLastError(code);
    return code;
}

int TFileStream::CheckTime(const struct timespec& lastWrite) const {
    struct stat st {};
    if (fstat(fd_, &st) != 0) {
        const int code = ErrnoToError(errno, path_);
        SetLastError(code);
        return code;
    }
    if (TimeTook(st.st_mtim, lastWrite, timesSetAt_)) return 0;
    SetLastError(29);
    return 29;
}

bool TFileStream::Flush(bool dataOnly) {
    FaultSeam::Note(FileStep::Flush, path_);
    if (FaultSeam::Hit(FaultOp::Flush)) return Fail(errno, path_);
    int rc;
    do rc = dataOnly ? fdatasync(fd_) : fsync(fd_);
    while (rc != 0 && errno == EINTR);
    return rc == 0 || Fail(errno, path_);
}

bool TFileStream::FlushFileSystem() {
    FaultSeam::Note(FileStep::Flush, path_);
    if (FaultSeam::Hit(FaultOp::Flush)) return Fail(errno, path_);
    return syncfs(fd_) == 0 || Fail(errno, path_);
}

bool TFileStream::Publish(const std::string& dest, const std::string& hiddenPath,
                          bool replaceReadOnly, bool expectFree) {
    if (!named_) {
        const std::string self = ProcPath(fd_);
        // A free name is taken in one step that can never replace anything,
        // so it needs no look-up first: whatever took the name meanwhile makes
        // it fail, and is then looked at as any name to be replaced.
        if (expectFree) {
            FaultSeam::Note(FileStep::Name, dest);
            if (linkat(AT_FDCWD, self.c_str(), AT_FDCWD, dest.c_str(), AT_SYMLINK_FOLLOW) == 0) {
                named_ = published_ = true;
                path_ = dest;
                return true;
            }
            if (errno != EEXIST) return Fail(errno, dest);
        }
        if (const int refusal = ReplaceCheck(dest, replaceReadOnly)) {
            SetLastError(refusal);
            return false;
        }
        // A rename replaces in one step, but needs a name to rename from.
        for (int attempt = 1;; ++attempt) {
            if (linkat(AT_FDCWD, self.c_str(), AT_FDCWD, hiddenPath.c_str(), AT_SYMLINK_FOLLOW) ==
                0)
                break;
            if (errno != EEXIST || attempt == kNameAttempts) return Fail(errno, hiddenPath);
            if (!RemoveScratchFile(hiddenPath) && GetLastError() != 2) return false;
        }
        named_ = true;
        path_ = hiddenPath;
    }
    FaultSeam::Note(FileStep::Name, dest);
    if (!RenameFile(path_, dest, replaceReadOnly)) return false;
    published_ = true;
    path_ = dest;
    return true;
}

void TFileStream::Discard() noexcept {
    const int fd = fd_;
    fd_ = -1;
    if (fd >= 0) close(fd);
    if (named_ && !published_) {
        try {
            RemoveScratchFile(path_);
        } catch (...) {
        }
    }
}

}  // namespace vonkel
