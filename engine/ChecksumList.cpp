// The checksum list of a folder: its lines, and how a write meets another
// writer of the same list.

#include "engine/ChecksumList.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>

#include "platform/FileServices.h"
#include "platform/Streams.h"

namespace vonkel {

namespace {

constexpr std::size_t kHexDigits = 32;
constexpr std::string_view kSeparator = "  ";

void AppendHex64(std::string& out, std::uint64_t value) {
    static constexpr char digits[] = "0123456789abcdef";
    for (int shift = 60; shift >= 0; shift -= 4) out += digits[(value >> shift) & 0xF];
}

std::optional<std::uint64_t> ParseHex64(std::string_view hex) {
    std::uint64_t value = 0;
    for (const char c : hex) {
        unsigned digit;
        if (c >= '0' && c <= '9')
            digit = static_cast<unsigned>(c - '0');
        else if (c >= 'a' && c <= 'f')
            digit = static_cast<unsigned>(c - 'a' + 10);
        else if (c >= 'A' && c <= 'F')
            digit = static_cast<unsigned>(c - 'A' + 10);
        else
            return std::nullopt;
        value = value << 4 | digit;
    }
    return value;
}

// One line without its "\n"; nullopt for anything xxh128sum would not take
// as a line of ours.
std::optional<ChecksumLine> ParseLine(std::string_view line) {
    const bool escaped = !line.empty() && line.front() == '\\';
    if (escaped) line.remove_prefix(1);
    if (line.size() <= kHexDigits + kSeparator.size() ||
        line.substr(kHexDigits, kSeparator.size()) != kSeparator)
        return std::nullopt;
    const std::optional<THashValue> hash = ParseHashHex(line.substr(0, kHexDigits));
    if (!hash) return std::nullopt;
    const std::string_view raw = line.substr(kHexDigits + kSeparator.size());
    if (!escaped) return ChecksumLine{std::string(raw), *hash};
    std::string name;
    for (std::size_t i = 0; i < raw.size(); ++i) {
        if (raw[i] != '\\') {
            name += raw[i];
            continue;
        }
        if (++i == raw.size()) return std::nullopt;
        if (raw[i] == '\\')
            name += '\\';
        else if (raw[i] == 'n')
            name += '\n';
        else
            return std::nullopt;
    }
    return ChecksumLine{std::move(name), *hash};
}

// Whole: pread from the start to the end, whatever the position.
bool ReadAll(int fd, std::string* text, int* err) {
    text->clear();
    char buffer[16384];
    for (;;) {
        const ssize_t n = pread(fd, buffer, sizeof buffer, static_cast<off_t>(text->size()));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            *err = errno;
            return false;
        }
        if (n == 0) return true;
        text->append(buffer, static_cast<std::size_t>(n));
    }
}

bool SameFile(const struct stat& a, const struct stat& b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// The text of the regular file at path; false for anything else at the
// name (a link is not followed, and a FIFO never holds the read) and for a
// file that cannot be read.
bool ReadList(const std::string& path, std::string* text) {
    struct stat entry {};
    if (lstat(path.c_str(), &entry) != 0 || !S_ISREG(entry.st_mode)) return false;
    const int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return false;
    struct stat st {};
    int err = 0;
    const bool read = fstat(fd, &st) == 0 && SameFile(st, entry) && ReadAll(fd, text, &err);
    close(fd);
    return read;
}

class Descriptor {
  public:
    explicit Descriptor(int fd) : fd_(fd) {}
    ~Descriptor() {
        if (fd_ >= 0) close(fd_);
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;

  private:
    int fd_;
};

// What a try at the list finds besides an error number: the name to be
// looked at once more (another writer made or replaced the list meanwhile),
// or no list at all.
constexpr int kLookAgain = -1;
constexpr int kNoList = -2;
// A list that another writer replaces again and again would keep a write
// trying for ever; each try that fails this way means that writer got on.
constexpr int kAttempts = 100;

// Opens the existing list at path for appending: never through a link, and
// never anything but a regular file the layer may replace. -1 with *error
// set: an error number, kNoList or kLookAgain.
int OpenList(const std::string& path, int* error) {
    // A link, a folder, a read-only list (read-only for root too), a name too
    // long: refused before anything is opened.
    if (const int refusal = ReplaceCheck(path, false); refusal != 0) {
        *error = refusal;
        return -1;
    }
    struct stat entry {};
    if (lstat(path.c_str(), &entry) != 0) {
        *error = errno == ENOENT ? kNoList : ErrnoToError(errno, path);
        return -1;
    }
    // A FIFO, a device or a socket at the name is no list, and opening a
    // device can do things of its own.
    if (!S_ISREG(entry.st_mode)) {
        *error = 5;
        return -1;
    }
    const int fd =
        open(path.c_str(), O_RDWR | O_APPEND | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        // Gone, or a link put there since the look.
        *error = errno == ENOENT ? kLookAgain : errno == ELOOP ? 5 : ErrnoToError(errno, path);
        return -1;
    }
    struct stat st {};
    if (fstat(fd, &st) != 0) {
        *error = ErrnoToError(errno, path);
        close(fd);
        return -1;
    }
    if (!S_ISREG(st.st_mode)) {
        *error = kLookAgain;  // swapped since the look: looked at anew, and refused
        close(fd);
        return -1;
    }
    return fd;
}

// Waits for the list's lock. Another Vonkel holds it only while it reads,
// writes and flushes the list. A file system without locks keeps no writer
// out, and the list is written all the same.
void LockList(int fd) {
    while (flock(fd, LOCK_EX) != 0 && errno == EINTR) {
    }
}

// Flushes the list's data; the fault seam stands in for the call itself.
int FlushData(int fd, const std::string& path) {
    FaultSeam::Note(FileStep::Flush, path);
    int rc;
    do rc = FaultSeam::Hit(FaultOp::Flush) ? -1 : fdatasync(fd);
    while (rc != 0 && errno == EINTR);
    return rc == 0 ? 0 : ErrnoToError(errno, path);
}

// Cuts the list back to the bytes it held before an append that failed.
// Should that fail too, what stays is a cut or unflushed line of ours, which
// the next write leaves out or flushes.
void CutBack(int fd, std::int64_t size) {
    while (ftruncate(fd, static_cast<off_t>(size)) != 0 && errno == EINTR) {
    }
}

// Adds text at the end of the locked list, which held size bytes, and
// flushes it when asked. On a failure the list is cut back to those bytes: a
// full disk leaves no cut line, and a line whose flush failed is written
// again by the next write rather than taken for one on the disk.
int AppendToList(int fd, std::int64_t size, const std::string& text, const std::string& path,
                 bool flush) {
    std::size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            const int code = ErrnoToError(n < 0 ? errno : ENOSPC, path);
            CutBack(fd, size);
            return code;
        }
        done += static_cast<std::size_t>(n);
    }
    if (!flush) return 0;
    const int code = FlushData(fd, path);
    if (code != 0 && !text.empty()) CutBack(fd, size);
    return code;
}

// Writes text into a new file of its own and gives it the list's name: a
// free name, or in place of the entry replaced (the list looked at) and no
// other. A list that replaces another is on the disk before it takes the
// name, so that a power cut leaves the old list or the new one, whole; the
// folder's entry is flushed once the name is given. A first list may be left
// to a later flush (flush false): cut by a power cut it lists less, and the
// next run lists its copies again. 0 when done, kLookAgain when the name was
// taken or changed meanwhile, else the error.
int PutNewList(const std::string& path, const std::string& text, int mode, const TEntryId& replaced,
               bool flush = true) {
    std::unique_ptr<TFileStream> list;
    try {
        list = TFileStream::CreateNew(path);
    } catch (const EFCreateError& e) {
        return e.ErrorCode;
    }
    const auto fail = [&list](int code) {
        list->Discard();
        return code;
    };
    const auto size = static_cast<std::int64_t>(text.size());
    if (list->Write(text.data(), size) != size) return fail(list->Error());
    // The permissions of the list it replaces: whoever may read the list
    // now still may, and no one else.
    if (mode >= 0 && !list->SetMode(mode)) return fail(GetLastError());
    const bool first = replaced == TEntryId{};
    if ((flush || !first) && !list->Flush(false)) return fail(GetLastError());
    const TFileStream::NameResult named =
        first ? list->TakeFreeName(path) : list->ReplaceName(path, false, replaced);
    if (named == TFileStream::NameResult::Taken) return fail(kLookAgain);
    if (named == TFileStream::NameResult::Failed) return fail(GetLastError());
    if (!list->Close()) return GetLastError();
    return flush ? SyncFolder(ExtractFilePath(path)) : 0;
}

}  // namespace

std::string HashHex(const THashValue& hash) {
    std::string hex;
    hex.reserve(kHexDigits);
    AppendHex64(hex, hash.High);
    AppendHex64(hex, hash.Low);
    return hex;
}

std::optional<THashValue> ParseHashHex(std::string_view hex) {
    if (hex.size() != kHexDigits) return std::nullopt;
    const std::optional<std::uint64_t> high = ParseHex64(hex.substr(0, kHexDigits / 2));
    const std::optional<std::uint64_t> low = ParseHex64(hex.substr(kHexDigits / 2));
    if (!high || !low) return std::nullopt;
    return THashValue{*low, *high};
}

std::string FormatChecksumLine(const ChecksumLine& line) {
    const bool escaped = line.name.find_first_of("\\\n") != std::string::npos;
    std::string text;
    text.reserve(kHexDigits + kSeparator.size() + line.name.size() + 3);
    if (escaped) text += '\\';
    text += HashHex(line.hash);
    text += kSeparator;
    if (!escaped) {
        text += line.name;
    } else {
        for (const char c : line.name) {
            if (c == '\\')
                text += "\\\\";
            else if (c == '\n')
                text += "\\n";
            else
                text += c;
        }
    }
    text += '\n';
    return text;
}

std::vector<ChecksumLine> ParseChecksumList(std::string_view text, int* damaged) {
    std::vector<ChecksumLine> lines;
    int bad = 0;
    std::size_t from = 0;
    while (from < text.size()) {
        const std::size_t end = text.find('\n', from);
        // A last line without its "\n" was cut off, whatever it looks like.
        if (end == std::string_view::npos) {
            ++bad;
            break;
        }
        if (std::optional<ChecksumLine> line = ParseLine(text.substr(from, end - from)))
            lines.push_back(std::move(*line));
        else
            ++bad;
        from = end + 1;
    }
    if (damaged) *damaged = bad;
    return lines;
}

ChecksumList::ChecksumList(std::string folder) : folder_(std::move(folder)) {}

void ChecksumList::Load() {
    lines_.clear();
    std::string text;
    if (ReadList(Path(), &text))
        for (ChecksumLine& line : ParseChecksumList(text)) lines_[line.name] = line.hash;
    for (const auto& [name, hash] : pending_) lines_[name] = hash;
    loaded_ = true;
}

std::optional<THashValue> ChecksumList::Listed(const std::string& name) {
    if (!loaded_) Load();
    const auto it = lines_.find(name);
    if (it == lines_.end()) return std::nullopt;
    return it->second;
}

void ChecksumList::Set(const std::string& name, const THashValue& hash) {
    if (!loaded_) Load();
    const auto [it, added] = lines_.try_emplace(name, hash);
    if (!added) {
        if (it->second == hash) return;
        it->second = hash;
    }
    if (const auto at = pendingAt_.find(name); at != pendingAt_.end()) {
        pending_[at->second].second = hash;
        return;
    }
    pendingAt_.emplace(name, pending_.size());
    pending_.emplace_back(name, hash);
}

int ChecksumList::Write(bool flush) {
    const std::string path = Path();
    if (pending_.empty()) {
        if (!flush || !unflushed_) return 0;
        // Lines added earlier, not flushed yet: whatever list stands at the
        // name holds them (a writer that replaced it merged them in).
        int error = 0;
        const int fd = OpenList(path, &error);
        if (fd < 0) return error == kNoList || error == kLookAgain ? 0 : error;
        const Descriptor list(fd);
        if (const int code = FlushData(fd, path)) return code;
        if (const int code = SyncFolder(folder_)) return code;
        unflushed_ = false;
        return 0;
    }
    for (int attempt = 0; attempt < kAttempts; ++attempt) {
        int error = 0;
        const int fd = OpenList(path, &error);
        if (fd < 0 && error == kNoList) {
            // No list yet: one is made whole, and takes the name only while
            // it is free; a list another writer made meanwhile is added to.
            std::string text;
            for (const auto& [name, hash] : pending_) text += FormatChecksumLine({name, hash});
            const int code = PutNewList(path, text, -1, TEntryId{}, flush);
            if (code == kLookAgain) continue;
            if (code != 0) return code;
            pending_.clear();
            pendingAt_.clear();
            unflushed_ = !flush;
            return 0;
        }
        if (fd < 0 && error == kLookAgain) continue;
        if (fd < 0) return error;
        const Descriptor list(fd);
        LockList(fd);

        // The lock is the file's that was opened; another writer may have
        // put a new list at the name before it was had, whose lock counts.
        int mode = -1;
        TEntryId atName;
        const int refusal = ReplaceCheck(path, false, &mode, &atName);
        struct stat st {};
        if (fstat(fd, &st) != 0) return ErrnoToError(errno, path);
        if (atName.Device != static_cast<std::uint64_t>(st.st_dev) ||
            atName.Inode != static_cast<std::uint64_t>(st.st_ino))
            continue;
        if (refusal != 0) return refusal;

        std::string text;
        if (int err = 0; !ReadAll(fd, &text, &err)) return ErrnoToError(err, path);
        int damaged = 0;
        const std::vector<ChecksumLine> theirs = ParseChecksumList(text, &damaged);

        // Each name once, in the order of its first line, with its last
        // line's hash; ours then replace or follow.
        std::vector<std::string> order;
        std::map<std::string, THashValue> merged;
        bool twice = false;
        for (const ChecksumLine& line : theirs) {
            const auto [it, added] = merged.insert_or_assign(line.name, line.hash);
            if (added)
                order.push_back(it->first);
            else
                twice = true;
        }
        bool replaces = false;
        std::string appended;
        for (const auto& [name, hash] : pending_) {
            const auto [it, added] = merged.try_emplace(name, hash);
            if (added) {
                order.push_back(name);
                appended += FormatChecksumLine({name, hash});
            } else if (it->second != hash) {
                it->second = hash;
                replaces = true;
            }
        }

        int code;
        bool flushed = true;
        if (damaged == 0 && !twice && !replaces) {
            // An earlier append of ours left to a later flush is flushed
            // with this one.
            flushed = flush;
            code = AppendToList(fd, static_cast<std::int64_t>(text.size()), appended, path, flush);
            // Every line set stands there already: written by another
            // writer, or by a write of ours whose flush failed after it. They
            // count once flushed, the list and its folder's entry.
            if (code == 0 && appended.empty() && flush) code = SyncFolder(folder_);
        } else {
            std::string whole;
            for (const std::string& name : order) whole += FormatChecksumLine({name, merged[name]});
            code = PutNewList(path, whole, mode, atName);
            if (code == kLookAgain) continue;
        }
        if (code != 0) return code;
        unflushed_ = !flushed;
        lines_ = std::move(merged);
        pending_.clear();
        pendingAt_.clear();
        return 0;
    }
    return 32;
}

ChecksumList& ChecksumLists::Of(const std::string& path) {
    const std::string folder = ExtractFilePath(path);
    auto it = lists_.find(folder);
    if (it == lists_.end()) {
        it = lists_.emplace(folder, ChecksumList(folder)).first;
        it->second.Load();
    }
    return it->second;
}

int ChecksumLists::WriteAll(std::string* failedList, bool flush) {
    int first = 0;
    // A list that fails keeps its lines; the others are written all the same.
    for (auto& [folder, list] : lists_) {
        if (!list.Pending() && !(flush && list.Unflushed())) continue;
        const int code = list.Write(flush);
        if (code != 0 && first == 0) {
            first = code;
            if (failedList) *failedList = list.Path();
        }
    }
    return first;
}

std::string ChecksumLists::Name(const std::string& path) {
    return ExtractFileName(path);
}

}  // namespace vonkel
