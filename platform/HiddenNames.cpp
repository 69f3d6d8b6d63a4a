// Copies in the making under hidden names, and how a destination compares
// names.

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <QString>
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <string_view>

#include "platform/FileInternals.h"
#include "platform/FileServices.h"

namespace vonkel {

namespace {

constexpr std::string_view kSuffix = ".vonkel-tmp";
constexpr std::size_t kTokenLength = 16;

// Tokens differ within the process by a counter and between processes by
// where the counter starts, drawn from the system's random source.
std::uint64_t NextToken() {
    static std::atomic<std::uint64_t> next = [] {
        std::uint64_t seed = 0;
        if (getrandom(&seed, sizeof seed, 0) != sizeof seed)
            seed = static_cast<std::uint64_t>(getpid()) << 32 ^
                   static_cast<std::uint64_t>(time(nullptr));
        return seed;
    }();
    // SplitMix64 of the counter: successive tokens look nothing alike.
    std::uint64_t z = next.fetch_add(0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
}

std::string Hex(std::uint64_t v) {
    char buf[kTokenLength + 1];
    std::snprintf(buf, sizeof buf, "%016llx", static_cast<unsigned long long>(v));
    return buf;
}

// FNV-1a: a short stand-in for a name too long for the hidden form.
std::uint64_t NameHash(std::string_view name) {
    std::uint64_t h = 14695981039346656037ull;
    for (unsigned char c : name) h = (h ^ c) * 1099511628211ull;
    return h;
}

bool IsHex(std::string_view s) {
    for (char c : s)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    return true;
}

// The kernel's FAT and exFAT drivers (statfs magic numbers).
constexpr long kMsdosMagic = 0x4d44;
constexpr long kExfatMagic = 0x2011BAB0;

}  // namespace

std::string HiddenCopyName(const std::string& dest, bool shortName) {
    const std::string name = ExtractFileName(dest);
    std::string hidden = ExtractFilePath(dest);
    hidden += '.';
    hidden += shortName ? Hex(NameHash(name)) : name;
    hidden += '.';
    hidden += Hex(NextToken());
    hidden += kSuffix;
    return hidden;
}

bool IsCopyTempName(const std::string& name) {
    return name.size() > kSuffix.size() + 1 && name.front() == '.' &&
           std::string_view(name).substr(name.size() - kSuffix.size()) == kSuffix;
}

bool IsHiddenCopyName(const std::string& name) {
    // "." name "." token suffix, with a name of at least one byte.
    const std::size_t tail = 1 + kTokenLength + kSuffix.size();
    if (!IsCopyTempName(name) || name.size() < 2 + tail) return false;
    const std::string_view v(name);
    return v[v.size() - tail] == '.' && IsHex(v.substr(v.size() - tail + 1, kTokenLength));
}

void RemoveLeftoverCopies(const std::string& folder) {
    const int dirFd =
        open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dirFd < 0) return;
    DIR* dir = fdopendir(dirFd);
    if (!dir) {
        close(dirFd);
        return;
    }
    while (const dirent* e = readdir(dir)) {
        if (e->d_type != DT_REG && e->d_type != DT_UNKNOWN) continue;
        const std::string name = e->d_name;
        if (!IsHiddenCopyName(name)) continue;
        const int fd = openat(dirFd, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0) continue;
        struct stat st {};
        struct stat atName {};
        // A copy in the making keeps its file locked while it is written; a
        // lock we get is one nobody holds. The name must still be that file
        // when it goes: held locked, it cannot become another run's.
        if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && flock(fd, LOCK_EX | LOCK_NB) == 0) {
            FaultSeam::Note(FileStep::Remove, folder + name);
            if (fstatat(dirFd, name.c_str(), &atName, AT_SYMLINK_NOFOLLOW) == 0 &&
                atName.st_dev == st.st_dev && atName.st_ino == st.st_ino)
                unlinkat(dirFd, name.c_str(), 0);
        }
        close(fd);
    }
    closedir(dir);
}

std::string FoldCase(const std::string& name) {
    // Camera names are ASCII: folded without a round trip through UTF-16.
    const bool ascii = std::all_of(name.begin(), name.end(),
                                   [](char c) { return static_cast<unsigned char>(c) < 0x80; });
    if (!ascii) {
        const QString text = QString::fromUtf8(name.data(), static_cast<qsizetype>(name.size()));
        if (text.toUtf8() ==
            QByteArray::fromRawData(name.data(), static_cast<qsizetype>(name.size()))) {
            const QByteArray folded = text.toCaseFolded().toUtf8();
            return std::string(folded.constData(), static_cast<std::size_t>(folded.size()));
        }
    }
    // ASCII, or bytes that are no UTF-8: only A-Z is known to fold.
    std::string folded = name;
    for (char& c : folded)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return folded;
}

bool FoldsCase(const std::string& folder) {
    struct statfs fsInfo {};
    const std::string where = folder.empty() ? "." : folder;
    if (statfs(where.c_str(), &fsInfo) == 0 &&
        (fsInfo.f_type == kMsdosMagic || fsInfo.f_type == kExfatMagic))
        return true;
    // Anything else shows it: a name made in lower case is looked up in
    // upper case. The probe has a hidden copy's form, so that one a kill
    // leaves behind is removed like any other leftover.
    std::string probe = HiddenCopyName(folder + "vonkel-case-probe");
    const int fd = open(probe.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return true;
    flock(fd, LOCK_EX | LOCK_NB);  // not taken for a leftover meanwhile
    std::string upper = probe;
    for (std::size_t i = folder.size(); i < upper.size(); ++i)
        if (upper[i] >= 'a' && upper[i] <= 'z') upper[i] = static_cast<char>(upper[i] - 'a' + 'A');
    // Found by the other name, it is the probe: no other file has a name
    // with its token. (Some FUSE drivers number a file by the name it was
    // looked up by, so the numbers cannot tell.) A probe that is gone tells
    // nothing either way.
    struct stat looked {};
    const bool folds = lstat(upper.c_str(), &looked) == 0 || lstat(probe.c_str(), &looked) != 0;
    unlink(probe.c_str());
    close(fd);
    return folds;
}

}  // namespace vonkel
