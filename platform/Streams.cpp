#include "platform/Streams.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "platform/ShareRegistry.h"

namespace vonkel {

namespace {

// Largest count handed to one read or write call (the system caps a call
// near 2 GiB anyway).
constexpr std::int64_t kMaxChunk = std::int64_t{1} << 30;

// A write past a file-size limit (ulimit -f, some quotas and containers)
// raises SIGXFSZ, which would end the program mid-file and leave the partial
// copy behind. Ignored, the write fails with EFBIG and is reported like any
// other failed write. Done when the file layer is loaded, so every program
// that writes through it is covered from its first write.
const bool fileSizeSignalIgnored = [] {
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    return sigaction(SIGXFSZ, &ignore, nullptr) == 0;
}();

int OpenRetry(const char* path, int flags, mode_t mode = 0) {
    int fd;
    do fd = open(path, flags, mode);
    while (fd < 0 && errno == EINTR);
    return fd;
}

}  // namespace

TFileStream::TFileStream(const std::string& path, unsigned mode) : path_(path) {
    const bool create = (mode & fmCreate) == fmCreate;
    const unsigned access = create ? fmOpenReadWrite : (mode & 0x3);
    const unsigned shareMode = mode & 0xF0;
    const bool writer = access != fmOpenRead;
    deniesWriters_ =
        shareMode == 0 || shareMode == fmShareExclusive || shareMode == fmShareDenyWrite;

    auto fail = [&](int code) {
        SetLastError(code);
        if (fd_ >= 0) close(fd_);
        fd_ = -1;
        if (create) throw EFCreateError("Kan bestand " + path + " niet maken", code);
        throw EFOpenError("Kan bestand " + path + " niet openen", code);
    };

    if (FaultSeam::Hit(create ? FaultOp::Create : FaultOp::Open)) fail(ErrnoToError(errno, path));

    const int accessFlags = access == fmOpenRead    ? O_RDONLY
                            : access == fmOpenWrite ? O_WRONLY
                                                    : O_RDWR;
    const int flags = accessFlags | O_CLOEXEC | O_NONBLOCK;
    // The share rule before the system's own permission check on an existing
    // file, which would answer access denied for a read-only file the copier
    // holds.
    auto checkShare = [&] {
        struct stat before {};
        if (stat(path.c_str(), &before) == 0 && share::DeniesWriters(share::IdOf(before))) fail(32);
    };
    bool existed = true;
    if (create) {
        // Not O_TRUNC: an existing file is emptied only after the read-only
        // and share checks below have passed. Never through a symbolic link:
        // a copy must land at its name, not wherever a link there points.
        fd_ = OpenRetry(path.c_str(), flags | O_CREAT | O_EXCL, 0666);
        if (fd_ >= 0) {
            existed = false;
        } else if (errno == EEXIST) {
            checkShare();
            fd_ = OpenRetry(path.c_str(), flags | O_NOFOLLOW);
        }
        if (fd_ < 0 && errno == ELOOP) fail(5);
    } else {
        if (writer) checkShare();
        fd_ = OpenRetry(path.c_str(), flags);
    }
    if (fd_ < 0) fail(ErrnoToError(errno, path));

    struct stat st {};
    if (fstat(fd_, &st) != 0) fail(ErrnoToError(errno, path));
    const share::FileId id = share::IdOf(st);
    dev_ = id.dev;
    ino_ = id.ino;
    opened_.Size = static_cast<std::int64_t>(st.st_size);
    opened_.LastWrite = st.st_mtim;
    opened_.Mode = static_cast<int>(st.st_mode & 07777);
    // A time left as it was (written before) is a time of writing as much as
    // one of now.
    clock_gettime(CLOCK_REALTIME, &writtenFrom_);
    if (st.st_mtim.tv_sec < writtenFrom_.tv_sec) writtenFrom_ = st.st_mtim;

    // A folder is no stream, as on the original system (access denied).
    if (S_ISDIR(st.st_mode)) fail(5);
    if (writer && existed) {
        // The share rule first: a copy onto itself of a read-only source is
        // reported as the sharing violation it is, as on the original system,
        // where the copier had cleared the read-only bit before creating.
        if (share::DeniesWriters(id)) fail(32);
        // Read-only holds for root as well.
        if (S_ISREG(st.st_mode) && (st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0) fail(5);
        if (create && S_ISREG(st.st_mode) && ftruncate(fd_, 0) != 0)
            fail(ErrnoToError(errno, path));
    }
    if (deniesWriters_) share::Register(id, writer);
    writer_ = writer;
}

TFileStream::~TFileStream() {
    Close();
    if (lockFd_ >= 0) close(lockFd_);
}

bool TFileStream::Close() {
    if (fd_ < 0) return true;
    if (deniesWriters_) share::Unregister({dev_, ino_}, writer_);
    // A copy in the making that is closed before it takes its name stays
    // locked until then, or another run could take it for a leftover.
    if (named_ && !published_ && writer_ && lockFd_ < 0) lockFd_ = fcntl(fd_, F_DUPFD_CLOEXEC, 0);
    // No retry on EINTR: the descriptor is released either way on Linux.
    const bool faulted = FaultSeam::Hit(FaultOp::Close);
    const int err = errno;
    int rc = close(fd_);
    if (faulted) {
        rc = -1;
        errno = err;
    }
    fd_ = -1;
    if (rc != 0 && errno != EINTR) {
        SetLastError(ErrnoToError(errno, path_));
        return false;
    }
    return true;
}

std::int64_t TFileStream::Read(void* buffer, std::int64_t count) {
    error_ = 0;
    if (count <= 0) return 0;
    if (FaultSeam::Hit(FaultOp::Read)) {
        SetLastError(error_ = ErrnoToError(errno, path_));
        return 0;
    }
    auto* p = static_cast<char*>(buffer);
    std::int64_t done = 0;
    while (done < count) {
        const ssize_t n =
            read(fd_, p + done, static_cast<size_t>(std::min(count - done, kMaxChunk)));
        if (n < 0) {
            if (errno == EINTR) continue;
            SetLastError(error_ = ErrnoToError(errno, path_));
            break;
        }
        if (n == 0) break;  // end of file
        done += n;
    }
    position_ += done;
    return done;
}

std::int64_t TFileStream::Write(const void* buffer, std::int64_t count) {
    error_ = 0;
    if (count <= 0) return 0;
    if (FaultSeam::Hit(FaultOp::Write)) {
        SetLastError(error_ = ErrnoToError(errno, path_));
        return 0;
    }
    const auto* p = static_cast<const char*>(buffer);
    std::int64_t done = 0;
    while (done < count) {
        const ssize_t n =
            write(fd_, p + done, static_cast<size_t>(std::min(count - done, kMaxChunk)));
        if (n < 0) {
            if (errno == EINTR) continue;
            SetLastError(error_ = ErrnoToError(errno, path_));
            break;
        }
        if (n == 0) {  // no progress and no reason given: treat as a full disk
            SetLastError(error_ = 112);
            break;
        }
        done += n;
    }
    position_ += done;
    return done;
}

std::int64_t TFileStream::CopyFrom(TFileStream& source, std::int64_t count) {
    // An armed fault is meant for Read or Write: let them have the bytes.
    if (count <= 0 || FaultSeam::Armed()) return 0;
    // One call: what it leaves, even at the end of the file, the caller
    // moves or confirms with Read, so a second call would only cost time.
    ssize_t n;
    do
        n = copy_file_range(source.fd_, nullptr, fd_, nullptr,
                            static_cast<size_t>(std::min(count, kMaxChunk)), 0);
    while (n < 0 && errno == EINTR);
    const std::int64_t done = n > 0 ? n : 0;
    source.position_ += done;
    position_ += done;
    return done;
}

std::int64_t TFileStream::Size() const {
    struct stat st {};
    if (fstat(fd_, &st) != 0) {
        SetLastError(ErrnoToError(errno, path_));
        return -1;
    }
    return static_cast<std::int64_t>(st.st_size);
}

bool TFileStream::SetMode(int mode) {
    if (fchmod(fd_, static_cast<mode_t>(mode)) != 0) {
        SetLastError(ErrnoToError(errno, path_));
        return false;
    }
    return true;
}

std::int64_t TFileStream::Seek(std::int64_t offset, int origin) {
    const int whence = origin == soFromCurrent ? SEEK_CUR
                       : origin == soFromEnd   ? SEEK_END
                                               : SEEK_SET;
    const off_t pos = lseek(fd_, static_cast<off_t>(offset), whence);
    if (pos < 0) {
        SetLastError(ErrnoToError(errno, path_));
        return -1;
    }
    position_ = static_cast<std::int64_t>(pos);
    return position_;
}

DosDateTime TFileStream::GetFileTime() const {
    struct stat st {};
    if (fstat(fd_, &st) != 0) {
        SetLastError(ErrnoToError(errno, path_));
        return NoDosDateTime;
    }
    return PackDosDateTime(st.st_mtime);
}

bool TFileStream::SetFileTime(DosDateTime stamp) {
    const std::time_t t = DosDateTimeToTime(stamp);
    if (t == -1) {
        SetLastError(87);
        return false;
    }
    // Only the last-write time, as the original call set it; the access time stays.
    const struct timespec times[2] = {{0, UTIME_OMIT}, {t, 0}};
    if (futimens(fd_, times) != 0) {
        SetLastError(ErrnoToError(errno, path_));
        return false;
    }
    return true;
}

}  // namespace vonkel
