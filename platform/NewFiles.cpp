// Files in the making: created new, stamped, flushed, and only then named.

#include <fcntl.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <sys/vfs.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <vector>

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

// Hidden names are new each attempt; one is taken only by a chance of one in
// 2^64 or by a leftover's clean-up racing the lock, so a few attempts do.
constexpr int kNameAttempts = 8;

// The kernel's own disk and memory file systems (statfs magic numbers): one
// syncfs writes all a batch's files there. On FUSE (its drivers see no
// syncfs unless they ask for it) and network file systems (a server's disk)
// only a flush of each file reaches the medium; so too on anything unknown.
bool FlushOfFileSystemReaches(const struct statfs& info) {
    switch (static_cast<std::uint32_t>(info.f_type)) {
        case 0xEF53u:      // ext2, ext3, ext4
        case 0x58465342u:  // XFS
        case 0x9123683Eu:  // Btrfs
        case 0xF2F52010u:  // F2FS
        case 0xCA451A4Eu:  // bcachefs
        case 0x3153464Au:  // JFS
        case 0x52654973u:  // ReiserFS
        case 0x00003434u:  // NILFS
        case 0x00004D44u:  // FAT (the kernel's own driver)
        case 0x2011BAB0u:  // exFAT (the kernel's own driver)
        case 0x7366746Eu:  // NTFS (the kernel's ntfs3)
        case 0x0000482Bu:  // HFS+
        case 0x01021994u:  // tmpfs
        case 0x858458F6u:  // ramfs
        case 0x794C7630u:  // overlayfs (flushes its upper file system)
            return true;
        default:
            return false;
    }
}

// Where a read past the file's cached pages reaches the medium: a disk's own
// file system. A memory file system has no medium but the memory; a stacked
// one (overlayfs) holds no pages of its own, they belong to the file below,
// which it does not show: its count of cached pages is 0 whatever stays in
// memory, and a read past its cache still reads the file below as that
// file system gives it (from memory, on tmpfs).
bool ReadBackReachesMedium(const struct statfs& info) {
    switch (static_cast<std::uint32_t>(info.f_type)) {
        case 0x01021994u:  // tmpfs
        case 0x858458F6u:  // ramfs
        case 0x794C7630u:  // overlayfs
            return false;
        default:
            return FlushOfFileSystemReaches(info);
    }
}

// How many of the file's pages the system holds in memory: one call where
// the kernel counts them (cachestat, Linux 6.5), else a map of the file.
std::int64_t PagesCached(int fd) {
    if (const std::int64_t counted = fileinternal::PagesCounted(fd); counted >= 0) return counted;
    struct stat st {};
    if (fstat(fd, &st) != 0) return -1;
    const auto size = static_cast<std::int64_t>(st.st_size);
    if (size <= 0) return 0;
    void* map = mmap(nullptr, static_cast<std::size_t>(size), PROT_READ, MAP_SHARED, fd, 0);
    if (map == MAP_FAILED) return -1;
    const long page = sysconf(_SC_PAGESIZE);
    std::vector<unsigned char> resident(static_cast<std::size_t>((size + page - 1) / page));
    std::int64_t cached = -1;
    if (mincore(map, static_cast<std::size_t>(size), resident.data()) == 0) {
        cached = 0;
        for (const unsigned char r : resident) cached += r & 1;
    }
    munmap(map, static_cast<std::size_t>(size));
    return cached;
}

// The buffer a read-back reads into, aligned for O_DIRECT: one per thread,
// as read-backs run beside the window.
constexpr std::size_t kReadBackChunk = std::size_t{1} << 20;
char* ReadBackBuffer() {
    struct Free {
        void operator()(char* p) const { std::free(p); }
    };
    thread_local const std::unique_ptr<char, Free> buffer(
        static_cast<char*>(std::aligned_alloc(4096, kReadBackChunk)));
    return buffer.get();
}

// What the kind of a new file's file system tells, looked up once per mount.
// A mount is known by the id the kernel never gives another mount (Linux
// 6.8); a device number or an older mount id can come back with another
// file system once a card is pulled and another mounted. Where the kernel
// has no such id, each new file asks.
struct FileSystemKind {
    bool wholeFlush = false;
    bool medium = false;  // a read-back past the file's pages reaches the medium
};
#ifndef STATX_MNT_ID
#define STATX_MNT_ID 0x00001000U
#endif
#ifndef STATX_MNT_ID_UNIQUE
#define STATX_MNT_ID_UNIQUE 0x00004000U
#endif
constexpr unsigned kMountIds = STATX_MNT_ID | STATX_MNT_ID_UNIQUE;

FileSystemKind KindOf(int fd, const struct statx& st) {
    static std::mutex mutex;
    static std::unordered_map<std::uint64_t, FileSystemKind> known;
    const bool unique = (st.stx_mask & STATX_MNT_ID_UNIQUE) != 0;
    if (unique) {
        const std::lock_guard<std::mutex> lock(mutex);
        if (const auto it = known.find(st.stx_mnt_id); it != known.end()) return it->second;
    }
    FileSystemKind kind;
    struct statfs info {};
    if (fstatfs(fd, &info) != 0) return kind;  // asked again next time
    kind.wholeFlush = FlushOfFileSystemReaches(info);
    kind.medium = ReadBackReachesMedium(info);
    if (unique) {
        const std::lock_guard<std::mutex> lock(mutex);
        known.emplace(st.stx_mnt_id, kind);
    }
    return kind;
}

// A rename with a flag (RENAME_NOREPLACE, RENAME_EXCHANGE), which the fault
// seam can stand in for as a driver without it.
int RenameWith(const std::string& from, const std::string& to, unsigned flags) {
    if (FaultSeam::Hit(FaultOp::Rename)) return -1;
    return renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), flags);
}

bool SameFile(const struct stat& st, std::uint64_t dev, std::uint64_t ino) {
    return static_cast<std::uint64_t>(st.st_dev) == dev &&
           static_cast<std::uint64_t>(st.st_ino) == ino;
}

// The same entry as before, its type, permissions, size and last write
// unchanged: all a rename leaves of it but its change time.
bool SameUnchanged(const struct stat& now, const struct stat& before) {
    return now.st_dev == before.st_dev && now.st_ino == before.st_ino &&
           now.st_mode == before.st_mode && now.st_size == before.st_size &&
           now.st_mtim.tv_sec == before.st_mtim.tv_sec &&
           now.st_mtim.tv_nsec == before.st_mtim.tv_nsec;
}

}  // namespace

std::uint64_t fileinternal::FileSystemKey(const struct statx& st, bool wholeFlushReaches) {
    // Never 0, which stands for "not known".
    if ((st.stx_mask & STATX_MNT_ID_UNIQUE) != 0) return st.stx_mnt_id;
    // The kernel's device numbers have 12 bits of major and 20 of minor, its
    // older mount ids are small numbers given from the lowest free one.
    const std::uint64_t device =
        std::uint64_t{st.stx_dev_major & 0xFFFu} << 20 | (st.stx_dev_minor & 0xFFFFFu);
    const std::uint64_t mount =
        (st.stx_mask & STATX_MNT_ID) != 0 ? (st.stx_mnt_id & 0x7FFFFFFFu) : 0;
    return (wholeFlushReaches ? std::uint64_t{1} << 63 : 0) | mount << 32 | device;
}

std::uint64_t fileinternal::FileSystemKeyOf(const std::string& path) {
    struct statx st {};
    if (statx(AT_FDCWD, path.c_str(), 0, kMountIds, &st) != 0) return 0;
    // A unique id alone is the key: the kind need not be asked.
    if ((st.stx_mask & STATX_MNT_ID_UNIQUE) != 0) return FileSystemKey(st, false);
    struct statfs info {};
    if (statfs(path.c_str(), &info) != 0) return 0;
    return FileSystemKey(st, FlushOfFileSystemReaches(info));
}

std::int64_t fileinternal::PagesCounted(int fd, std::int64_t bytes) {
#ifdef __x86_64__
    struct {
        std::uint64_t off, len;
    } range{0, static_cast<std::uint64_t>(bytes)};  // 0: to the end of the file
    struct {
        std::uint64_t cached, dirty, writeback, evicted, recentlyEvicted;
    } counts{};
    constexpr long kCachestat = 451;
    if (syscall(kCachestat, fd, &range, &counts, 0) == 0)
        return static_cast<std::int64_t>(counts.cached);
#else
    (void)fd;
    (void)bytes;
#endif
    return -1;
}

void TFileStream::UseHiddenNamesOnly(bool only) {
    hiddenNamesOnly = only;
}

std::unique_ptr<TFileStream> TFileStream::CreateNew(const std::string& dest) {
    std::unique_ptr<TFileStream> f(new TFileStream());
    f->writer_ = true;
    auto fail = [&](int code) {
        SetLastError(code);
        throw EFCreateError("Kan bestand " + dest + " niet maken", code);
    };
    if (FaultSeam::Hit(FaultOp::Create)) fail(ErrnoToError(errno, dest));
    clock_gettime(CLOCK_REALTIME, &f->writtenFrom_);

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
        // Exclusive, under a name no other copy can have: nothing that stood
        // there is ever written into or removed.
        bool shortName = false;
        for (int attempt = 1; f->fd_ < 0; ++attempt) {
            const std::string hidden = HiddenCopyName(dest, shortName);
            const int fd =
                OpenRetry(hidden.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
            if (fd < 0) {
                // A file system that cannot hold the long form (one that
                // counts bytes, near its limit) gets the short one.
                if (errno == ENAMETOOLONG && !shortName) {
                    shortName = true;
                    continue;
                }
                if (errno != EEXIST || attempt >= kNameAttempts) fail(ErrnoToError(errno, hidden));
                continue;
            }
            // Another run's clean-up may take the file for a leftover between
            // the create and the lock: then it is gone, and another is made.
            struct stat st {};
            const bool locked = flock(fd, LOCK_EX | LOCK_NB) == 0 || errno != EWOULDBLOCK;
            if (!locked || fstat(fd, &st) != 0 || st.st_nlink == 0) {
                close(fd);
                if (attempt >= kNameAttempts) fail(ErrnoToError(EEXIST, hidden));
                continue;
            }
            f->fd_ = fd;
            f->path_ = hidden;
        }
    }

    struct statx st {};
    if (statx(f->fd_, "", AT_EMPTY_PATH, STATX_BASIC_STATS | kMountIds, &st) != 0)
        fail(ErrnoToError(errno, f->path_));
    f->dev_ = static_cast<std::uint64_t>(makedev(st.stx_dev_major, st.stx_dev_minor));
    f->ino_ = st.stx_ino;
    f->opened_.Mode = static_cast<int>(st.stx_mode & 07777);
    f->opened_.LastWrite = {static_cast<time_t>(st.stx_mtime.tv_sec),
                            static_cast<long>(st.stx_mtime.tv_nsec)};
    const FileSystemKind kind = KindOf(f->fd_, st);
    // The file system's own kind, not the tests' stand-in for FUSE: the key
    // must be the one SyncFolders finds for the file's folder.
    f->fileSystem_ = FileSystemKey(st, kind.wholeFlush);
    f->wholeFlush_ = !hiddenNamesOnly && kind.wholeFlush;
    f->readsMedium_ = kind.medium;
    FaultSeam::Note(FileStep::Create, f->path_);
    return f;
}

int TFileStream::SetTimes(const struct timespec& lastWrite) {
    FaultSeam::Note(FileStep::SetTime, path_);
    struct timespec now {};
    clock_gettime(CLOCK_REALTIME, &now);
    // Both times given as values: a driver that takes "leave the access time"
    // for "nothing to change" still gets the new last-write time.
    const struct timespec times[2] = {now, lastWrite};
    if (futimens(fd_, times) == 0) {
        lastWriteSet_ = lastWrite;
        return 0;
    }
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
    struct timespec now {};
    clock_gettime(CLOCK_REALTIME, &now);
    if (TimeTook(st.st_mtim, lastWrite, writtenFrom_, now)) return 0;
    SetLastError(29);
    return 29;
}

int TFileStream::KeepTimeAtName() {
    if (lastWriteSet_.tv_sec == 0 && lastWriteSet_.tv_nsec == 0) return 0;
    const auto fail = [this](int err) {
        const int code = ErrnoToError(err, path_);
        SetLastError(code);
        return code;
    };
    struct stat st {};
    if (lstat(path_.c_str(), &st) != 0) return errno == ENOENT ? 0 : fail(errno);
    if (!SameFile(st, dev_, ino_)) return 0;
    struct timespec now {};
    clock_gettime(CLOCK_REALTIME, &now);
    if (TimeTook(st.st_mtim, lastWriteSet_, writtenFrom_, now)) return 0;
    // Opened by its name for nothing but its times, never through a link
    // (and never a FIFO put there meanwhile: O_NONBLOCK).
    const int fd = open(path_.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return fail(errno);
    int code = 0;
    const struct timespec times[2] = {now, lastWriteSet_};
    if (fstat(fd, &st) != 0) {
        code = fail(errno);
    } else if (!SameFile(st, dev_, ino_)) {
        code = 0;
    } else if (futimens(fd, times) != 0) {
        code = (errno == EPERM || errno == EACCES) ? 0 : fail(errno);
    } else if (fsync(fd) != 0) {
        code = fail(errno);
    } else if (fstat(fd, &st) != 0) {
        code = fail(errno);
    } else if (!TimeTook(st.st_mtim, lastWriteSet_, writtenFrom_, now)) {
        SetLastError(29);
        code = 29;
    }
    close(fd);
    return code;
}

bool TFileStream::Flush(bool dataOnly) {
    FaultSeam::Note(FileStep::Flush, path_);
    int rc;
    do rc = FaultSeam::Hit(FaultOp::Flush) ? -1 : dataOnly ? fdatasync(fd_) : fsync(fd_);
    while (rc != 0 && errno == EINTR);
    return rc == 0 || Fail(errno, path_);
}

bool TFileStream::FlushFileSystem() {
    FaultSeam::Note(FileStep::Flush, path_);
    return (FaultSeam::Hit(FaultOp::Flush) ? -1 : syncfs(fd_)) == 0 || Fail(errno, path_);
}

void TFileStream::PrepareReadBack(bool readAhead) {
    posix_fadvise(fd_, 0, 0, POSIX_FADV_DONTNEED);
    // Only a disk's own file system can be made to read its medium: its
    // clean pages are let go and shown gone, or else passed by. Elsewhere
    // what the system can let go it does, so that a driver that keeps
    // nothing itself is asked again.
    if (!wholeFlush_ || !readsMedium_) {
        uncached_ = Uncached::System;
        return;
    }
    if (PagesCached(fd_) == 0) {
        uncached_ = Uncached::Gone;
        if (readAhead) posix_fadvise(fd_, 0, 0, POSIX_FADV_WILLNEED);
    } else {
        uncached_ = Uncached::Direct;
    }
}

void TFileStream::StartWriteBack() {
    sync_file_range(fd_, 0, 0, SYNC_FILE_RANGE_WRITE);
}

void TFileStream::AwaitWriteBack(const std::function<void()>& answered) {
    // A part small enough for a slow stick to write within a second or two.
    constexpr off64_t kPart = off64_t{8} << 20;
    constexpr unsigned kAll =
        SYNC_FILE_RANGE_WAIT_BEFORE | SYNC_FILE_RANGE_WRITE | SYNC_FILE_RANGE_WAIT_AFTER;
    for (off64_t at = 0; at < position_; at += kPart) {
        // A failure is the flush's to report, which follows.
        if (sync_file_range(fd_, at, kPart, kAll) != 0) return;
        if (answered) answered();
    }
}

bool TFileStream::ReadBack(THasher& hasher, ReadBackFrom* from,
                           const std::function<void()>& answered) {
    FaultSeam::Note(FileStep::ReadBack, path_);
    hasher.Reset();
    if (uncached_ == Uncached::NotYet) PrepareReadBack(false);
    *from = uncached_ == Uncached::System ? ReadBackFrom::System : ReadBackFrom::Medium;
    char* buffer = ReadBackBuffer();
    if (!buffer) return Fail(ENOMEM, path_);

    int readFd = fd_;
    int directFd = -1;
    if (uncached_ == Uncached::Direct) {
        char self[40];
        std::snprintf(self, sizeof self, "/proc/self/fd/%d", fd_);
        directFd = open(self, O_RDONLY | O_DIRECT | O_CLOEXEC);
        if (directFd >= 0)
            readFd = directFd;
        else
            *from = ReadBackFrom::System;
    }
    uncached_ = Uncached::NotYet;  // a second read-back prepares anew
    std::int64_t done = 0;
    bool ok = true;
    while (ok) {
        const ssize_t n = pread(readFd, buffer, kReadBackChunk, done);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && readFd == directFd) {
            // A file system that takes O_DIRECT on open but not on read.
            close(directFd);
            directFd = -1;
            readFd = fd_;
            *from = ReadBackFrom::System;
            hasher.Reset();
            done = 0;
            continue;
        }
        if (n < 0) ok = Fail(errno, path_);
        if (n <= 0) break;
        hasher.Update(buffer, n);
        done += n;
        if (answered) answered();
        // A short read that reaches what was written is the end of a file
        // nothing else writes to: no call more to be told so.
        if (static_cast<std::size_t>(n) < kReadBackChunk && done == position_) break;
    }
    if (directFd >= 0) close(directFd);
    return ok;
}

bool TFileStream::Lock() {
    // A file system without locks has no clean-up that could take the file
    // for a leftover either (it cannot lock it).
    return flock(fd_, LOCK_EX | LOCK_NB) == 0 || errno != EWOULDBLOCK || Fail(EBUSY, path_);
}

bool TFileStream::LinkHidden() {
    // A rename replaces in one step, but needs a name to rename from: the
    // file gets a hidden one of its own, locked as any copy in the making.
    if (!Lock()) return false;
    const std::string self = ProcPath(fd_);
    bool shortName = false;
    for (int attempt = 1;; ++attempt) {
        const std::string hidden = HiddenCopyName(path_, shortName);
        if (linkat(AT_FDCWD, self.c_str(), AT_FDCWD, hidden.c_str(), AT_SYMLINK_FOLLOW) == 0) {
            named_ = true;
            path_ = hidden;
            return true;
        }
        if (errno == ENAMETOOLONG && !shortName) {
            shortName = true;
        } else if (errno != EEXIST || attempt >= kNameAttempts) {
            return Fail(errno, hidden);
        }
    }
}

TFileStream::NameResult TFileStream::RenameOnto(const std::string& dest, const TEntryId* replaced) {
    // Only a rename by path is possible: the hidden name must still be this
    // file, or the rename would move whatever stands there now.
    struct stat st {};
    if (lstat(path_.c_str(), &st) != 0 || !SameFile(st, dev_, ino_)) {
        Fail(ENOENT, path_);
        return NameResult::Failed;
    }
    const NameResult result = replaced ? RenameOver(dest, *replaced) : RenameOntoFree(dest);
    if (result != NameResult::Named) return result;
    published_ = true;
    path_ = dest;
    if (lockFd_ >= 0) close(lockFd_);
    lockFd_ = -1;
    return result;
}

TFileStream::NameResult TFileStream::RenameOntoFree(const std::string& dest) {
    FaultSeam::Note(FileStep::Name, dest);
    if (RenameWith(path_, dest, RENAME_NOREPLACE) == 0) return NameResult::Named;
    if (errno == EEXIST) return NameResult::Taken;
    if (errno != EINVAL && errno != ENOSYS) {
        Fail(errno, dest);
        return NameResult::Failed;
    }
    // The driver cannot rename without replacing (FUSE drivers such as
    // exfat-fuse). The name is taken first with an empty file made
    // exclusively, which the rename then replaces: only a file of ours
    // is ever replaced. One a power cut leaves has the copy's time and
    // another size, so a later run knows it for no copy and replaces it.
    const int fd =
        OpenRetry(dest.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd < 0) {
        if (errno == EEXIST) return NameResult::Taken;
        Fail(errno, dest);
        return NameResult::Failed;
    }
    if (lastWriteSet_.tv_sec != 0 || lastWriteSet_.tv_nsec != 0) {
        const struct timespec times[2] = {lastWriteSet_, lastWriteSet_};
        futimens(fd, times);
    }
    struct stat held {};
    const bool known = fstat(fd, &held) == 0;
    const int err = errno;
    close(fd);
    if (!known) {
        Fail(err, dest);
        return NameResult::Failed;
    }
    // Closed, the empty file is anyone's to replace: a program that saves
    // by renaming its own file over the name (as editors do) or writes into
    // ours meanwhile keeps what it put there, and the copy is decided anew.
    // What stays is the moment between this look and the rename.
    const TEntryId ours = EntryIdOf(held);
    FaultSeam::Note(FileStep::Name, dest);
    struct stat atDest {};
    if (lstat(dest.c_str(), &atDest) != 0) {
        if (errno == ENOENT) return NameResult::Taken;
        Fail(errno, dest);
        return NameResult::Failed;
    }
    if (EntryIdOf(atDest) != ours) return NameResult::Taken;
    if (rename(path_.c_str(), dest.c_str()) != 0) {
        const int renameErr = errno;
        if (lstat(dest.c_str(), &atDest) == 0 && EntryIdOf(atDest) == ours) unlink(dest.c_str());
        Fail(renameErr, dest);
        return NameResult::Failed;
    }
    return NameResult::Named;
}

TFileStream::NameResult TFileStream::RenameOver(const std::string& dest, const TEntryId& replaced) {
    // The entry looked at is held by a descriptor that only names it
    // (O_PATH: nothing is opened for reading, whatever it is) until its fate
    // is decided, so that its inode number cannot go to another file
    // meanwhile, as ext4 gives a removed file's number to the next at once:
    // by that number the exchange below tells what it took.
    const int held = open(dest.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
    struct stat lookedAt {};
    if (held < 0 || fstat(held, &lookedAt) != 0 || EntryIdOf(lookedAt) != replaced) {
        const int err = errno;
        if (held >= 0) close(held);
        if (held < 0 && err != ENOENT) {
            Fail(err, dest);
            return NameResult::Failed;
        }
        return NameResult::Taken;
    }
    FaultSeam::Note(FileStep::Name, dest);
    NameResult result = NameResult::Named;
    if (RenameWith(path_, dest, RENAME_EXCHANGE) == 0) {
        // The copy has the name, and what it replaced has the copy's hidden
        // name: removed only when it is exactly the entry looked at (the
        // exchange changed nothing of it but its change time). Another
        // program's entry, put there after the look, gets its name back.
        struct stat out {};
        if (lstat(path_.c_str(), &out) == 0 && SameUnchanged(out, lookedAt)) {
            unlink(path_.c_str());
            replacedAnother_ = true;
        } else {
            // Traded back only while the name still holds the copy; should a
            // third program have replaced it there too, both stay as they are.
            struct stat atDest {};
            if (lstat(dest.c_str(), &atDest) == 0 && SameFile(atDest, dev_, ino_) &&
                renameat2(AT_FDCWD, path_.c_str(), AT_FDCWD, dest.c_str(), RENAME_EXCHANGE) != 0) {
                Fail(errno, dest);
                result = NameResult::Failed;
            } else {
                result = NameResult::Taken;
            }
        }
    } else if (errno == EINVAL || errno == ENOSYS) {
        // A driver that cannot exchange (FUSE drivers): the rename replaces
        // whatever stands at the name at its moment; the look just above is
        // as close to it as the system allows.
        if (rename(path_.c_str(), dest.c_str()) != 0) {
            Fail(errno, dest);
            result = NameResult::Failed;
        } else {
            replacedAnother_ = true;
        }
    } else if (errno == ENOENT) {
        result = NameResult::Taken;  // the entry looked at lost its name meanwhile
    } else {
        Fail(errno, dest);
        result = NameResult::Failed;
    }
    close(held);
    return result;
}

TFileStream::NameResult TFileStream::TakeFreeName(const std::string& dest) {
    if (named_) return RenameOnto(dest, nullptr);
    // linkat never replaces: a name taken meanwhile makes it fail.
    FaultSeam::Note(FileStep::Name, dest);
    const std::string self = ProcPath(fd_);
    if (linkat(AT_FDCWD, self.c_str(), AT_FDCWD, dest.c_str(), AT_SYMLINK_FOLLOW) != 0) {
        if (errno == EEXIST) return NameResult::Taken;
        Fail(errno, dest);
        return NameResult::Failed;
    }
    named_ = published_ = true;
    path_ = dest;
    return NameResult::Named;
}

TFileStream::NameResult TFileStream::ReplaceName(const std::string& dest, bool replaceReadOnly,
                                                 const TEntryId& replaced) {
    TEntryId now;
    const int refusal = ReplaceCheck(dest, replaceReadOnly, nullptr, &now);
    // Only the entry looked at is replaced: one put there since (or none at
    // all) is decided about anew.
    if (now != replaced) return NameResult::Taken;
    if (refusal != 0) {
        SetLastError(refusal);
        return NameResult::Failed;
    }
    // A name free when looked at and still free replaces nothing, nor
    // whatever comes there meanwhile.
    if (replaced == TEntryId{}) return TakeFreeName(dest);
    if (!named_ && !LinkHidden()) return NameResult::Failed;
    return RenameOnto(dest, &replaced);
}

void TFileStream::TakeBackName() noexcept {
    struct stat st {};
    if (published_ && !replacedAnother_ && lstat(path_.c_str(), &st) == 0 &&
        SameFile(st, dev_, ino_) && unlink(path_.c_str()) == 0)
        published_ = false;
    Discard();
}

void TFileStream::Discard() noexcept {
    const int fd = fd_;
    fd_ = -1;
    if (fd >= 0) close(fd);
    // Only this file's own hidden name goes, never what stands there now.
    struct stat st {};
    if (named_ && !published_ && lstat(path_.c_str(), &st) == 0 && SameFile(st, dev_, ino_))
        unlink(path_.c_str());
    if (lockFd_ >= 0) close(lockFd_);
    lockFd_ = -1;
}

}  // namespace vonkel
