// File services: existence, attributes, replacing and removing files, folder
// creation, flushing to the disk.

#include "platform/FileServices.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <vector>

#include "platform/FileInternals.h"
#include "platform/ShareRegistry.h"

namespace vonkel {

namespace fileinternal {

bool Fail(int err, const std::string& path) {
    SetLastError(ErrnoToError(err, path));
    return false;
}

bool HasNoWriteBit(mode_t mode) {
    return (mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0;
}

int AttrOf(const std::string& name, const struct stat& own, const struct stat* target) {
    const struct stat& st = (S_ISLNK(own.st_mode) && target) ? *target : own;
    int attr = 0;
    if (S_ISREG(st.st_mode))
        attr |= faArchive;
    else if (S_ISDIR(st.st_mode))
        attr |= faDirectory;
    else
        attr |= faSysFile;  // devices, FIFOs, sockets, dangling links
    if (HasNoWriteBit(st.st_mode)) attr |= faReadOnly;
    if (!name.empty() && name[0] == '.' && name != "." && name != "..") attr |= faHidden;
    return attr;
}

void ThrowInOut(int err, const std::string& path) {
    const int code = ErrnoToError(err, path);
    SetLastError(code);
    throw EInOutError("I/O-fout " + std::to_string(code) + ": " + path, code, path);
}

TEntryId EntryIdOf(const struct stat& st) {
    return {static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino),
            static_cast<std::int64_t>(st.st_ctim.tv_sec) * 1000000000 + st.st_ctim.tv_nsec};
}

std::string StripTrailingDelims(std::string p) {
    while (p.size() > 1 && p.back() == PathDelim) p.pop_back();
    return p;
}

}  // namespace fileinternal

using namespace fileinternal;

// ---- Existence and attributes ------------------------------------------------------

bool FileExists(const std::string& path) {
    struct stat st {};
    return !path.empty() && stat(path.c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
}

bool DirectoryExists(const std::string& path) {
    struct stat st {};
    return !path.empty() && stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::int64_t TimeGrain(const std::string& path) {
    constexpr std::int64_t kTwoSeconds = 2'000'000'000;
    struct statfs info {};
    if (statfs(path.c_str(), &info) != 0) return kTwoSeconds;
    switch (static_cast<std::uint32_t>(info.f_type)) {
        case 0x00004D44u:  // FAT
            return kTwoSeconds;
        case 0x2011BAB0u:  // exFAT (the kernel's own driver)
            return 10'000'000;
        case 0x7366746Eu:  // NTFS (ntfs3)
        case 0x5346544Eu:  // NTFS (ntfs-3g's magic, should the kernel give it)
            return 100;
        case 0xEF53u:      // ext2, ext3, ext4
        case 0x58465342u:  // XFS
        case 0x9123683Eu:  // Btrfs
        case 0xF2F52010u:  // F2FS
        case 0xCA451A4Eu:  // bcachefs
        case 0x01021994u:  // tmpfs
        case 0x858458F6u:  // ramfs
        case 0x794C7630u:  // overlayfs
            return 1;
        default:
            // FUSE drivers of FAT and exFAT keep two seconds; a network drive
            // the server's own. A grain too coarse costs a look at the bytes,
            // one too fine a photo counted twice.
            return kTwoSeconds;
    }
}

bool HashFileParts(const std::string& path,
                   const std::vector<std::pair<std::int64_t, std::int64_t>>& parts, THasher& hasher,
                   bool followLink, const std::function<void()>& answered) {
    hasher.Reset();
    const int fd =
        open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | (followLink ? 0 : O_NOFOLLOW));
    if (fd < 0) return Fail(errno, path);
    struct stat st {};
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        const int err = errno;
        close(fd);
        return Fail(S_ISREG(st.st_mode) ? err : EINVAL, path);
    }
    posix_fadvise(fd, 0, 0, POSIX_FADV_RANDOM);
    constexpr std::int64_t kChunk = std::int64_t{1} << 20;
    std::vector<char> buffer(static_cast<std::size_t>(kChunk));
    bool ok = true;
    for (const auto& [offset, length] : parts) {
        std::int64_t at = offset, left = length;
        while (ok && left != 0) {
            const std::int64_t want = left < 0 ? kChunk : std::min(left, kChunk);
            const ssize_t n = pread(fd, buffer.data(), static_cast<std::size_t>(want), at);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) ok = Fail(errno, path);
            if (n <= 0) break;
            hasher.Update(buffer.data(), n);
            at += n;
            if (left > 0) left -= n;
            if (answered) answered();
        }
        if (!ok) break;
    }
    close(fd);
    return ok;
}

bool OwnDirectoryExists(const std::string& path) {
    std::string entry = path;
    while (entry.size() > 1 && entry.back() == PathDelim) entry.pop_back();
    struct stat st {};
    return !entry.empty() && lstat(entry.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

int FileGetAttr(const std::string& path) {
    struct stat own {};
    if (path.empty() || lstat(path.c_str(), &own) != 0) {
        Fail(errno, path);
        return -1;
    }
    struct stat target {};
    const bool hasTarget = S_ISLNK(own.st_mode) && stat(path.c_str(), &target) == 0;
    // A dangling link keeps its own (link) type and counts as system.
    return AttrOf(ExtractFileName(StripTrailingDelims(path)), own, hasTarget ? &target : nullptr);
}

bool FileSetAttr(const std::string& path, int attr) {
    if (attr < 0) {
        SetLastError(87);
        return false;
    }
    struct stat st {};
    if (stat(path.c_str(), &st) != 0) return Fail(errno, path);
    // A file held as a copy's source keeps its permissions: a copy onto
    // itself must never change them.
    if (share::HeldByDenyingReader(share::IdOf(st))) {
        SetLastError(32);
        return false;
    }
    mode_t mode = st.st_mode & 07777;
    if (attr & faReadOnly)
        mode &= static_cast<mode_t>(~(S_IWUSR | S_IWGRP | S_IWOTH));
    else
        mode |= S_IWUSR;
    if (mode == (st.st_mode & 07777)) return true;
    if (chmod(path.c_str(), mode) != 0) return Fail(errno, path);
    return true;
}

int ReplaceCheck(const std::string& path, bool replaceReadOnly, int* mode, TEntryId* id) {
    if (mode) *mode = -1;
    if (id) *id = {};
    struct stat st {};
    if (lstat(path.c_str(), &st) != 0) {
        // A name the file system cannot hold is refused before anything is
        // written; any other miss is a free name (or an unreachable one,
        // which the create will report).
        return errno == ENAMETOOLONG ? 206 : 0;
    }
    if (mode) *mode = static_cast<int>(st.st_mode & 07777);
    if (id) *id = EntryIdOf(st);
    if (S_ISLNK(st.st_mode)) {
        // A link to the held source is a copy onto itself, reported as such.
        struct stat target {};
        const bool held =
            stat(path.c_str(), &target) == 0 && share::DeniesWriters(share::IdOf(target));
        return held ? 32 : 5;
    }
    if (S_ISDIR(st.st_mode)) return 5;
    // The share rule first, as for opening: a copy onto itself is the
    // sharing violation it is, whatever its permissions.
    if (share::DeniesWriters(share::IdOf(st))) return 32;
    if (S_ISREG(st.st_mode) && HasNoWriteBit(st.st_mode) && !replaceReadOnly) return 5;
    return 0;
}

namespace {
// The path with links, "." and ".." resolved, split into its names; empty
// when it cannot be resolved.
std::vector<std::string> ResolvedNames(const std::string& path) {
    std::vector<std::string> names;
    char* real = ::realpath(path.c_str(), nullptr);
    if (!real) return names;
    const std::string resolved = real;
    std::free(real);
    std::size_t from = 0;
    while (from < resolved.size()) {
        const std::size_t to = std::min(resolved.find(PathDelim, from), resolved.size());
        if (to > from) names.push_back(resolved.substr(from, to - from));
        from = to + 1;
    }
    return names;
}
}  // namespace

bool SameFolder(const std::string& a, const std::string& b) {
    struct stat sa {};
    struct stat sb {};
    if (stat(a.c_str(), &sa) != 0 || stat(b.c_str(), &sb) != 0 || !S_ISDIR(sa.st_mode) ||
        !S_ISDIR(sb.st_mode) || sa.st_dev != sb.st_dev)
        return false;
    if (sa.st_ino == sb.st_ino) return true;
    // Another number can still be the same folder: a FUSE driver (exfat-fuse
    // among them) numbers an entry by the name it was looked up by, so on a
    // card that ignores letter case /kaart/DCIM and /kaart/dcim get two
    // numbers. Two names that differ only in letter case are two entries
    // where the file system keeps case, and then the folder they are in
    // lists both; where it ignores case they are one entry, listed once.
    const std::vector<std::string> na = ResolvedNames(a), nb = ResolvedNames(b);
    if (na.empty() || na.size() != nb.size()) return false;
    std::string folder(1, PathDelim);  // the same folder on both sides so far
    for (std::size_t i = 0; i < na.size(); ++i) {
        if (na[i] != nb[i]) {
            if (FoldCase(na[i]) != FoldCase(nb[i])) return false;
            try {
                const std::vector<std::string> entries = FolderEntryNames(folder);
                auto listed = [&entries](const std::string& name) {
                    return std::find(entries.begin(), entries.end(), name) != entries.end();
                };
                if (listed(na[i]) && listed(nb[i])) return false;
            } catch (const EInOutError&) {
                // A folder that may be entered but not read cannot tell: taken
                // as one folder, as the names differ only in case.
            }
        }
        folder += na[i] + PathDelim;
    }
    return true;
}

int SyncFolder(const std::string& folder) {
    FaultSeam::Note(FileStep::FlushFolder, folder);
    const int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return ErrnoToError(errno, folder);
    // The seam stands in for the flush itself, so that its failure takes
    // the flush's own way.
    int rc;
    do rc = FaultSeam::Hit(FaultOp::Flush) ? -1 : fsync(fd);
    while (rc != 0 && errno == EINTR);
    const int err = errno;
    close(fd);
    if (rc != 0 && err != EINVAL) return ErrnoToError(err, folder);
    return 0;
}

int SyncFolders(const std::set<std::string>& folders,
                const std::set<std::uint64_t>& wholeFileSystems, std::string* failedFolder,
                const std::map<std::uint64_t, int>& flushedSince) {
    std::set<std::uint64_t> flushed;
    for (const std::string& folder : folders) {
        int error = 0;
        // Keyed as the files' Device, never by the device number alone: a
        // number the caller kept can belong to another drive by now.
        const std::uint64_t key = FileSystemKeyOf(folder);
        if (const auto since = flushedSince.find(key); key != 0 && since != flushedSince.end()) {
            FaultSeam::Note(FileStep::FlushFolder, folder);
            error = since->second;
        } else if (key != 0 && wholeFileSystems.contains(key)) {
            FaultSeam::Note(FileStep::FlushFolder, folder);
            if (flushed.contains(key)) continue;
            const int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
            if (fd < 0 || (FaultSeam::Hit(FaultOp::Flush) ? -1 : syncfs(fd)) != 0)
                error = ErrnoToError(errno, folder);
            if (fd >= 0) close(fd);
            flushed.insert(key);
        } else {
            error = SyncFolder(folder);
        }
        if (error != 0) {
            if (failedFolder) *failedFolder = folder;
            return error;
        }
    }
    return 0;
}

namespace {
// A batch of copies keeps a file open per copy; 1,024, the usual soft limit,
// is a default for programs that never asked, not what the system allows.
const long openFilesLimit = [] {
    struct rlimit lim {};
    if (getrlimit(RLIMIT_NOFILE, &lim) != 0) return 1024L;
    if (lim.rlim_cur < lim.rlim_max) {
        struct rlimit raised = lim;
        raised.rlim_cur = std::min<rlim_t>(lim.rlim_max, 65536);
        if (setrlimit(RLIMIT_NOFILE, &raised) == 0) lim = raised;
    }
    return lim.rlim_cur == RLIM_INFINITY ? 65536L : static_cast<long>(lim.rlim_cur);
}();
}  // namespace

long OpenFilesLimit() {
    return openFilesLimit;
}

int ReadAheadFile(const std::string& path, std::int64_t bytes) {
    // A file held open for a moment here must never be the one the copy
    // misses under a low limit.
    struct rlimit lim {};
    if (getrlimit(RLIMIT_NOFILE, &lim) != 0 || lim.rlim_cur < 256) return -1;
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) return -1;
    const bool inMemory = fileinternal::PagesCounted(fd, bytes) > 0;
    if (!inMemory) posix_fadvise(fd, 0, bytes, POSIX_FADV_WILLNEED);
    close(fd);
    return inMemory ? 1 : 0;
}

// ---- Folders and deletion --------------------------------------------------------------

void CreateDir(const std::string& path) {
    if (mkdir(path.c_str(), 0777) != 0) ThrowInOut(errno, path);
}

bool DeleteFile(const std::string& path) {
    struct stat st {};
    if (lstat(path.c_str(), &st) != 0) return Fail(errno, path);
    if (S_ISDIR(st.st_mode)) return Fail(EISDIR, path);
    if (share::DeniesWriters(share::IdOf(st))) {
        SetLastError(32);
        return false;
    }
    // Only the entry's own mode counts; a link's mode always carries write bits.
    if (!S_ISLNK(st.st_mode) && HasNoWriteBit(st.st_mode)) {
        SetLastError(5);
        return false;
    }
    if (unlink(path.c_str()) != 0) return Fail(errno, path);
    return true;
}

}  // namespace vonkel
