#include "platform/FileServices.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QList>
#include <QString>
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <map>
#include <memory>
#include <mutex>
#include <string_view>

#include "platform/ShareRegistry.h"

namespace vonkel {

// ---- Share registry ------------------------------------------------------------

namespace share {
namespace {

struct Holds {
    int denying = 0;         // holders that deny writers
    int denyingReaders = 0;  // of those, the ones without write access
};

std::mutex& RegistryMutex() {
    static std::mutex m;
    return m;
}
std::map<FileId, Holds>& Registry() {
    static std::map<FileId, Holds> r;
    return r;
}

}  // namespace

void Register(FileId id, bool writer) {
    std::lock_guard lock(RegistryMutex());
    Holds& h = Registry()[id];
    ++h.denying;
    if (!writer) ++h.denyingReaders;
}

void Unregister(FileId id, bool writer) {
    std::lock_guard lock(RegistryMutex());
    auto it = Registry().find(id);
    if (it == Registry().end()) return;
    --it->second.denying;
    if (!writer) --it->second.denyingReaders;
    if (it->second.denying <= 0) Registry().erase(it);
}

bool DeniesWriters(FileId id) {
    std::lock_guard lock(RegistryMutex());
    return Registry().count(id) != 0;
}

bool HeldByDenyingReader(FileId id) {
    std::lock_guard lock(RegistryMutex());
    auto it = Registry().find(id);
    return it != Registry().end() && it->second.denyingReaders > 0;
}

}  // namespace share

namespace {

thread_local int lastError = 0;
std::atomic<unsigned> errorMode{0};

// Sets the last error from errno (mapped) and answers false, for the
// "false on failure" operations.
bool Fail(int err, const std::string& path) {
    SetLastError(ErrnoToError(err, path));
    return false;
}

bool HasNoWriteBit(mode_t mode) {
    return (mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0;
}

// Attribute bits of an entry from its own lstat result; a symbolic link takes
// its type and permissions from its target's stat result when there is one (a
// dangling link has none and counts as system).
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

// The input/output error of folder creation and listing, with the last error set.
[[noreturn]] void ThrowInOut(int err, const std::string& path) {
    const int code = ErrnoToError(err, path);
    SetLastError(code);
    throw EInOutError("I/O-fout " + std::to_string(code) + ": " + path, code, path);
}

std::string StripTrailingDelims(std::string p) {
    while (p.size() > 1 && p.back() == PathDelim) p.pop_back();
    return p;
}

// Case-folded code points of a UTF-8 text (invalid sequences become U+FFFD)
// into out, whose storage is reused. Plain ASCII, by far the common case for
// photo names, is folded without the detour through QString.
void FoldInto(std::string_view s, std::u32string& out) {
    out.clear();
    if (std::all_of(s.begin(), s.end(),
                    [](char c) { return static_cast<unsigned char>(c) < 0x80; })) {
        for (char c : s)
            out.push_back(static_cast<char32_t>(c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c));
        return;
    }
    const QList<uint> ucs4 =
        QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size())).toCaseFolded().toUcs4();
    out.assign(ucs4.begin(), ucs4.end());
}

std::u32string Fold(std::string_view s) {
    std::u32string out;
    FoldInto(s, out);
    return out;
}

// "*" any run (also empty), "?" exactly one character; both texts folded.
bool WildMatch(std::u32string_view name, std::u32string_view mask) {
    size_t n = 0, m = 0;
    size_t starMask = std::u32string_view::npos, starName = 0;
    while (n < name.size()) {
        if (m < mask.size() && (mask[m] == U'?' || mask[m] == name[n])) {
            ++n;
            ++m;
        } else if (m < mask.size() && mask[m] == U'*') {
            starMask = m++;
            starName = n;
        } else if (starMask != std::u32string_view::npos) {
            m = starMask + 1;
            n = ++starName;
        } else {
            return false;
        }
    }
    while (m < mask.size() && mask[m] == U'*') ++m;
    return m == mask.size();
}

// The original system's rules on top of plain wildcards: a mask ending in
// ".*" also matches the name without any extension, so "*.*" matches every
// name, also one without a dot, and "IMG.*" matches "IMG".
bool MatchFolded(std::u32string_view name, std::u32string_view mask) {
    if (WildMatch(name, mask)) return true;
    if (mask.size() >= 2 && mask.substr(mask.size() - 2) == U".*")
        return WildMatch(name, mask.substr(0, mask.size() - 2));
    return false;
}

// Splits a mask list on ";". Blanks (spaces and tabs) around each mask are
// dropped, so "*.jpg; *.tif" means "*.jpg" and "*.tif" (a file name rarely
// begins or ends with a blank, a hand-edited filter often does); a mask that
// is empty after that matches nothing.
std::vector<std::string> SplitMasks(const std::string& masks) {
    std::vector<std::string> out;
    size_t start = 0;
    while (start <= masks.size()) {
        size_t end = masks.find(';', start);
        if (end == std::string::npos) end = masks.size();
        size_t b = start, e = end;
        while (b < e && (masks[b] == ' ' || masks[b] == '\t')) ++b;
        while (e > b && (masks[e - 1] == ' ' || masks[e - 1] == '\t')) --e;
        if (e > b) out.push_back(masks.substr(b, e - b));
        start = end + 1;
    }
    return out;
}

// A directory stream closed on every path.
struct DirCloser {
    void operator()(DIR* d) const {
        if (d) closedir(d);
    }
};
using DirPtr = std::unique_ptr<DIR, DirCloser>;

}  // namespace

// ---- Time stamps ---------------------------------------------------------------------

DosDateTime PackDosDateTime(std::time_t t) {
    std::tm tm{};
    if (!localtime_r(&t, &tm)) return NoDosDateTime;
    const int year = tm.tm_year + 1900;
    if (year < 1980 || year > 2107) return NoDosDateTime;
    const std::uint32_t packed = (static_cast<std::uint32_t>(year - 1980) << 25) |
                                 (static_cast<std::uint32_t>(tm.tm_mon + 1) << 21) |
                                 (static_cast<std::uint32_t>(tm.tm_mday) << 16) |
                                 (static_cast<std::uint32_t>(tm.tm_hour) << 11) |
                                 (static_cast<std::uint32_t>(tm.tm_min) << 5) |
                                 (static_cast<std::uint32_t>(std::min(tm.tm_sec, 59)) / 2);
    // Year 2044 and later set bit 31: the stamp is negative and compares as older.
    return static_cast<DosDateTime>(packed);
}

DosDateParts UnpackDosDateTime(DosDateTime d) {
    const auto u = static_cast<std::uint32_t>(d);
    DosDateParts p;
    p.Year = static_cast<int>(u >> 25) + 1980;
    p.Month = static_cast<int>((u >> 21) & 0x0F);
    p.Day = static_cast<int>((u >> 16) & 0x1F);
    p.Hour = static_cast<int>((u >> 11) & 0x1F);
    p.Minute = static_cast<int>((u >> 5) & 0x3F);
    p.Second = static_cast<int>(u & 0x1F) * 2;
    return p;
}

std::time_t DosDateTimeToTime(DosDateTime d) {
    const DosDateParts p = UnpackDosDateTime(d);
    static constexpr int kDays[] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (p.Month < 1 || p.Month > 12 || p.Day < 1 || p.Day > kDays[p.Month - 1] || p.Hour > 23 ||
        p.Minute > 59 || p.Second > 59)
        return -1;
    std::tm tm{};
    tm.tm_year = p.Year - 1900;
    tm.tm_mon = p.Month - 1;
    tm.tm_mday = p.Day;
    tm.tm_hour = p.Hour;
    tm.tm_min = p.Minute;
    tm.tm_sec = p.Second;
    tm.tm_isdst = -1;
    const std::time_t t = std::mktime(&tm);
    // 29 February of a common year rolls over into March: no such day.
    if (t == -1 || tm.tm_mday != p.Day || tm.tm_mon != p.Month - 1) return -1;
    return t;
}

// ---- Existence and attributes ------------------------------------------------------

bool FileExists(const std::string& path) {
    struct stat st {};
    return !path.empty() && stat(path.c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
}

bool DirectoryExists(const std::string& path) {
    struct stat st {};
    return !path.empty() && stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::optional<DosDateTime> FileTime(const std::string& path) {
    struct stat st {};
    if (FaultSeam::Hit(FaultOp::Open) || stat(path.c_str(), &st) != 0) {
        Fail(errno, path);
        return std::nullopt;
    }
    return PackDosDateTime(st.st_mtime);
}

bool SetLastWriteTime(const std::string& path, const struct timespec& when) {
    struct timespec now {};
    clock_gettime(CLOCK_REALTIME, &now);
    // Both times given as values: a driver that takes "leave the access time"
    // for "nothing to change" still gets the new last-write time.
    const struct timespec times[2] = {now, when};
    if (utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW) != 0)
        return Fail(errno, path);
    struct stat st {};
    if (lstat(path.c_str(), &st) != 0) return Fail(errno, path);
    // Took: the moment itself, or within the 2-second grain of FAT. A file
    // system that cannot hold the moment at all (FAT before 1980) stores the
    // nearest it can, which is still no time of writing. Only a file left at
    // about the time of writing, far from what was asked, was ignored.
    const auto secondsApart = [](const struct timespec& a, const struct timespec& b) {
        return std::abs(static_cast<double>(a.tv_sec - b.tv_sec) +
                        static_cast<double>(a.tv_nsec - b.tv_nsec) / 1e9);
    };
    if (secondsApart(st.st_mtim, when) < 2.0 || secondsApart(st.st_mtim, now) >= 10.0) return true;
    SetLastError(29);
    return false;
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

int ReplaceCheck(const std::string& path, bool replaceReadOnly, int* mode) {
    if (mode) *mode = -1;
    struct stat st {};
    if (lstat(path.c_str(), &st) != 0) return 0;  // free (or unreachable: the write will say)
    if (mode) *mode = static_cast<int>(st.st_mode & 07777);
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

bool RenameFile(const std::string& from, const std::string& to, bool replaceReadOnly) {
    if (const int refusal = ReplaceCheck(to, replaceReadOnly)) {
        SetLastError(refusal);
        return false;
    }
    if (rename(from.c_str(), to.c_str()) != 0) return Fail(errno, to);
    return true;
}

bool RemoveScratchFile(const std::string& path) {
    struct stat st {};
    if (lstat(path.c_str(), &st) != 0) return Fail(errno, path);
    if (S_ISDIR(st.st_mode)) return Fail(EISDIR, path);
    if (share::DeniesWriters(share::IdOf(st))) {
        SetLastError(32);
        return false;
    }
    if (unlink(path.c_str()) != 0) return Fail(errno, path);
    return true;
}

bool SameFolder(const std::string& a, const std::string& b) {
    struct stat sa {
    }, sb{};
    return stat(a.c_str(), &sa) == 0 && stat(b.c_str(), &sb) == 0 && S_ISDIR(sa.st_mode) &&
           sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

int SyncFileSystem(const std::string& folder) {
    const int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return ErrnoToError(errno, folder);
    const int rc = syncfs(fd);
    const int err = errno;
    close(fd);
    return rc == 0 ? 0 : ErrnoToError(err, folder);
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
    // The link itself is removed, never its target, so only the entry's own
    // mode counts; a link's mode always carries write bits.
    if (!S_ISLNK(st.st_mode) && HasNoWriteBit(st.st_mode)) {
        SetLastError(5);
        return false;
    }
    if (unlink(path.c_str()) != 0) return Fail(errno, path);
    return true;
}

// ---- Listings -------------------------------------------------------------------------

namespace {
// The next entry, or null at the end; a read error (a failing card) is the
// input/output error, not the end of the folder.
const dirent* NextEntry(DIR* dir, const std::string& folder) {
    errno = 0;
    const dirent* e = readdir(dir);
    if (!e && errno != 0) ThrowInOut(errno, folder);
    return e;
}
}  // namespace

std::vector<TSearchRec> ScanSubfolders(const std::string& folder) {
    std::vector<TSearchRec> out;
    DirPtr dir(opendir(folder.c_str()));
    // A folder whose entries cannot be read is reported, never passed over
    // as one without subfolders.
    if (!dir) ThrowInOut(errno, folder);
    const int dfd = dirfd(dir.get());
    while (const dirent* e = NextEntry(dir.get(), folder)) {
        const std::string name = e->d_name;
        if (name.empty() || name[0] == '.') continue;  // ".", ".." and hidden entries
        struct stat own {};
        if (fstatat(dfd, e->d_name, &own, AT_SYMLINK_NOFOLLOW) != 0) continue;
        struct stat target {};
        const bool hasTarget = S_ISLNK(own.st_mode) && fstatat(dfd, e->d_name, &target, 0) == 0;
        int attr = AttrOf(name, own, hasTarget ? &target : nullptr);
        // The link is not followed: a link to a folder is not a folder here,
        // so a link cycle can never make the walk recurse forever.
        if (S_ISLNK(own.st_mode)) attr &= ~faDirectory;
        if (attr & (faHidden | faSysFile)) continue;
        out.push_back({name, attr});
    }
    std::vector<std::pair<std::u32string, std::size_t>> keys(out.size());
    for (std::size_t i = 0; i < out.size(); ++i) keys[i] = {Fold(out[i].Name), i};
    std::sort(keys.begin(), keys.end(), [&](const auto& a, const auto& b) {
        if (a.first != b.first) return a.first < b.first;
        return out[a.second].Name < out[b.second].Name;
    });
    std::vector<TSearchRec> sorted;
    sorted.reserve(out.size());
    for (const auto& k : keys) sorted.push_back(std::move(out[k.second]));
    return sorted;
}

bool MatchesMask(const std::string& name, const std::string& mask) {
    if (mask.empty()) return false;
    return MatchFolded(Fold(name), Fold(mask));
}

std::vector<std::string> ListFiles(const std::string& folder, const std::string& masks) {
    if (chdir(folder.c_str()) != 0) ThrowInOut(errno, folder);
    struct Hit {
        std::u32string key;
        size_t maskIndex;
        std::string name;
    };
    std::vector<Hit> hits;
    const std::vector<std::string> maskList = SplitMasks(masks);
    for (size_t maskIndex = 0; maskIndex < maskList.size(); ++maskIndex) {
        const std::u32string foldedMask = Fold(maskList[maskIndex]);
        DirPtr dir(opendir("."));
        // Entered but not readable: reported, never passed over as empty.
        if (!dir) ThrowInOut(errno, folder);
        const int dfd = dirfd(dir.get());
        std::u32string key;
        while (const dirent* e = NextEntry(dir.get(), folder)) {
            if (e->d_type == DT_DIR) continue;
            FoldInto(e->d_name, key);
            if (!MatchFolded(key, foldedMask)) continue;
            // Regular files and links to them only: a FIFO, socket or device
            // could hang a copy.
            if (e->d_type != DT_REG) {
                struct stat st {};
                if (fstatat(dfd, e->d_name, &st, 0) != 0 || !S_ISREG(st.st_mode)) continue;
            }
            hits.push_back({key, maskIndex, e->d_name});
        }
    }
    // Without regard to case; names that are equal that way keep their masks'
    // order (what a stable sort of the masks' hits in turn gives), and within
    // one mask names equal but for case go by their bytes, so the order never
    // depends on the order the folder happens to be read in.
    std::sort(hits.begin(), hits.end(), [](const Hit& a, const Hit& b) {
        if (a.key != b.key) return a.key < b.key;
        if (a.maskIndex != b.maskIndex) return a.maskIndex < b.maskIndex;
        return a.name < b.name;
    });
    std::vector<std::string> out;
    out.reserve(hits.size());
    for (Hit& h : hits) out.push_back(std::move(h.name));
    return out;
}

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
        if (errno != ERANGE) {
            Fail(errno, {});
            return {};
        }
        buf.resize(buf.size() * 2);
    }
}

// ---- Error numbers -------------------------------------------------------------------

int GetLastError() {
    return lastError;
}
void SetLastError(int code) {
    lastError = code;
}

int ErrnoToError(int err, const std::string& path) {
    switch (err) {
        case ENOENT: {
            // 3 when a folder on the way is missing, 2 when only the last name is.
            const std::string p = StripTrailingDelims(path);
            if (p.empty()) return 3;
            const auto slash = p.rfind(PathDelim);
            if (slash == std::string::npos) return 2;
            const std::string parent = slash == 0 ? std::string(1, PathDelim) : p.substr(0, slash);
            struct stat st {};
            return stat(parent.c_str(), &st) == 0 && S_ISDIR(st.st_mode) ? 2 : 3;
        }
        case ENOTDIR:
            return 3;
        case EACCES:
        case EPERM:
        case EISDIR:
            return 5;
        case EMFILE:
        case ENFILE:
            return 4;
        case EBADF:
            return 6;
        case EROFS:
            return 19;
        case EIO:
            return 31;
        case EBUSY:
        case ETXTBSY:
            return 32;
        case EXDEV:
            return 17;
        case EEXIST:
            return 80;
        case EINVAL:
            return 87;
        case ENOSPC:
        case EDQUOT:
            return 112;
        case ENAMETOOLONG:
            return 206;
        case ENOTEMPTY:
            return 145;
        case ENOMEDIUM:
            return 1112;
        // A card pulled out or a device gone.
        case ENOTCONN:
        case ENODEV:
        case ENXIO:
            return 21;
        case EFBIG:
            return 223;
        default:
            return 10000 + err;
    }
}

unsigned SetErrorMode(unsigned mode) {
    return errorMode.exchange(mode);
}
unsigned GetErrorMode() {
    return errorMode.load();
}

// ---- Paths ---------------------------------------------------------------------------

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

// ---- Fault seam --------------------------------------------------------------------------

namespace {
struct Fault {
    bool armed = false;
    FaultOp op = FaultOp::Open;
    int nth = 0, err = 0, count = 0;
};
Fault fault;
}  // namespace

void FaultSeam::Arm(FaultOp op, int nth, int err) {
    fault = {true, op, nth, err, 0};
}
void FaultSeam::Disarm() {
    fault = {};
}

bool FaultSeam::Armed() {
    return fault.armed;
}

bool FaultSeam::Hit(FaultOp op) {
    if (!fault.armed || fault.op != op || ++fault.count != fault.nth) return false;
    errno = fault.err;
    fault.armed = false;
    return true;
}

}  // namespace vonkel
