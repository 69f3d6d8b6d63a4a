#include "ui/IniFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string_view>
#include <utility>

#include "platform/Errors.h"
#include "platform/Streams.h"

namespace vonkel {

namespace {

constexpr std::string_view kBlanks = " \t\r";
constexpr std::string_view kUtf8Bom = "\xEF\xBB\xBF";

std::string_view TrimLeft(std::string_view s) {
    const auto b = s.find_first_not_of(kBlanks);
    return b == std::string_view::npos ? std::string_view{} : s.substr(b);
}

std::string_view TrimRight(std::string_view s) {
    const auto e = s.find_last_not_of(kBlanks);
    return e == std::string_view::npos ? std::string_view{} : s.substr(0, e + 1);
}

std::string_view Trim(std::string_view s) {
    return TrimRight(TrimLeft(s));
}

bool SameName(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        unsigned char x = static_cast<unsigned char>(a[i]), y = static_cast<unsigned char>(b[i]);
        if (x >= 'A' && x <= 'Z') x = static_cast<unsigned char>(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z') y = static_cast<unsigned char>(y - 'A' + 'a');
        if (x != y) return false;
    }
    return true;
}

// A line's text for classifying it: the first line may open with a UTF-8 byte
// order mark, which is kept in the file but is not part of the line.
std::string_view Content(std::string_view text, std::size_t index) {
    if (index == 0 && text.substr(0, kUtf8Bom.size()) == kUtf8Bom)
        text.remove_prefix(kUtf8Bom.size());
    return text;
}

// The name of a section header line "[name]" (the last "]" closes it).
std::optional<std::string_view> SectionName(std::string_view line) {
    line = TrimLeft(line);
    if (line.empty() || line.front() != '[') return std::nullopt;
    const auto close = line.rfind(']');
    if (close == std::string_view::npos) return std::nullopt;
    return Trim(line.substr(1, close - 1));
}

struct KeyValue {
    std::string_view key, value;
    std::size_t equals;  // offset of the "=" in the line
};

// A "key=value" line: not a header, not a comment, split at the first "=".
std::optional<KeyValue> KeyValueOf(std::string_view line) {
    const std::string_view t = TrimLeft(line);
    if (t.empty() || t.front() == ';' || SectionName(t)) return std::nullopt;
    const auto eq = line.find('=');
    if (eq == std::string_view::npos) return std::nullopt;
    return KeyValue{Trim(line.substr(0, eq)), Trim(line.substr(eq + 1)), eq};
}

// Leading zeros allowed; false when the value needs more than 32 bits.
bool ParseHex(std::string_view digits, std::uint32_t& out) {
    if (digits.empty()) return false;
    std::uint64_t v = 0;
    for (const char c : digits) {
        int d;
        if (c >= '0' && c <= '9')
            d = c - '0';
        else if (c >= 'a' && c <= 'f')
            d = c - 'a' + 10;
        else if (c >= 'A' && c <= 'F')
            d = c - 'A' + 10;
        else
            return false;
        v = v * 16 + static_cast<std::uint64_t>(d);
        if (v > 0xFFFFFFFFu) return false;
    }
    out = static_cast<std::uint32_t>(v);
    return true;
}

bool ParseDecimal(std::string_view text, int& out) {
    bool negative = false;
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    if (text.empty()) return false;
    const std::int64_t limit = negative ? std::int64_t{2147483648} : std::int64_t{2147483647};
    std::int64_t v = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') return false;
        v = v * 10 + (c - '0');
        if (v > limit) return false;
    }
    out = static_cast<int>(negative ? -v : v);
    return true;
}

// A name no other save (of this or another process) picks at the same time.
std::string TempSuffix() {
    static unsigned counter = 0;
    struct timespec ts {};
    clock_gettime(CLOCK_REALTIME, &ts);
    char buf[64];
    std::snprintf(buf, sizeof buf, "%lx-%x-%lx", static_cast<unsigned long>(getpid()), ++counter,
                  static_cast<unsigned long>(ts.tv_nsec));
    return buf;
}

enum class Replaced { Done, FolderRefused, Failed };

// Replaces target's content atomically: a temporary file beside it gets the
// content, is synced and renamed onto it. An existing file's mode and, where
// allowed, owner carry over (old: its stat, or null when it is new).
// FolderRefused when the folder does not let this user make the temporary
// file or rename it; the file is then untouched and no temporary file is left,
// as on any other failure.
Replaced ReplaceAtomically(const std::string& target, const struct stat* old,
                           const std::string& content) {
    const std::string temp =
        ExtractFilePath(target) + "." + ExtractFileName(target) + "." + TempSuffix() + ".tmp";
    bool written = false;
    try {
        TFileStream out(temp, fmCreate);
        if (old) {
            // Best effort: file systems such as FAT refuse both, and the save goes on.
            [[maybe_unused]] const int ownerKept = ::fchown(out.Handle(), old->st_uid, old->st_gid);
            [[maybe_unused]] const int modeKept = ::fchmod(out.Handle(), old->st_mode & 07777);
        }
        const auto size = static_cast<std::int64_t>(content.size());
        written = out.Write(content.data(), size) == size && ::fsync(out.Handle()) == 0;
    } catch (const EStreamError& e) {
        // Not created: access denied is the folder's answer.
        if (e.ErrorCode == 5) return Replaced::FolderRefused;
    }
    if (!written) {
        ::unlink(temp.c_str());
        return Replaced::Failed;
    }
    if (::rename(temp.c_str(), target.c_str()) != 0) {
        // A sticky folder lets a user replace only their own files.
        const bool refused = errno == EACCES || errno == EPERM;
        ::unlink(temp.c_str());
        return refused ? Replaced::FolderRefused : Replaced::Failed;
    }
    // Make the rename itself durable; the content is safe either way.
    const std::string folder = ExtractFilePath(target);
    const int dir =
        ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) {
        ::fsync(dir);
        ::close(dir);
    }
    return Replaced::Done;
}

// Rewrites an existing file in place, for a file its user may write in a
// folder they may not. This is not atomic, so it starts only once the new
// content is sure to fit (the space is reserved first), and a write that
// fails after all puts the old content back, which fitted before.
bool RewriteInPlace(const std::string& target, const std::string& content) {
    try {
        TFileStream file(target, fmOpenReadWrite | fmShareDenyNone);
        struct stat st {};
        if (::fstat(file.Handle(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
        const std::int64_t oldSize = file.Size();
        std::string old(static_cast<std::size_t>(oldSize < 0 ? 0 : oldSize), '\0');
        if (oldSize < 0 || file.Read(old.data(), oldSize) != oldSize) return false;
        const auto size = static_cast<std::int64_t>(content.size());
        // File systems without fallocate get no reservation; the restore below remains.
        if (size > oldSize && ::fallocate(file.Handle(), FALLOC_FL_KEEP_SIZE, 0, size) != 0 &&
            errno != EOPNOTSUPP && errno != ENOSYS)
            return false;
        const auto put = [&file](const std::string& text) {
            const auto n = static_cast<std::int64_t>(text.size());
            return file.Seek(0, soFromBeginning) == 0 && file.Write(text.data(), n) == n &&
                   ::ftruncate(file.Handle(), n) == 0 && ::fsync(file.Handle()) == 0;
        };
        if (put(content)) return true;
        put(old);
        return false;
    } catch (const EStreamError&) {
        return false;
    }
}

// Saves content as path's new content: atomically where the folder allows it,
// else in place. A link is followed (the file it points to is replaced, the
// link stays). Only a regular file is replaced: a rename onto a device or a
// FIFO would put a file in its place (a settings file linked to /dev/zero
// made the device a file), and one onto a link that leads nowhere would
// lose the link. False, with the file whole and no temporary file left, when
// the save is refused or fails.
bool SaveContent(const std::string& path, const std::string& content) {
    if (path.empty()) return false;
    std::string target = path;
    struct stat own {
    }, old{};
    const bool named = ::lstat(path.c_str(), &own) == 0;
    const bool existed = named && ::stat(path.c_str(), &old) == 0;
    if (named && (!existed || !S_ISREG(old.st_mode))) return false;
    if (existed) {
        if (char* real = ::realpath(path.c_str(), nullptr)) {
            target = real;
            std::free(real);
        } else if (S_ISLNK(own.st_mode)) {
            return false;  // the rename would replace the link itself
        }
    }
    switch (ReplaceAtomically(target, existed ? &old : nullptr, content)) {
        case Replaced::Done:
            return true;
        case Replaced::FolderRefused:
            return existed && RewriteInPlace(target, content);
        case Replaced::Failed:
            break;
    }
    return false;
}

}  // namespace

struct TIniFile::Place {
    bool sectionFound = false;
    std::size_t insertAt = 0;            // after the section's last non-blank line
    std::optional<std::size_t> keyLine;  // the key's line in that section
};

TIniFile::TIniFile(std::string fileName) : fileName_(std::move(fileName)) {
    if (!FileExists(fileName_)) return;
    // The stream opens without waiting, and only the size the file reports is
    // read: a FIFO or a device under the name (which report 0) can neither
    // hold the start nor feed it for ever, as /dev/zero would.
    try {
        TFileStream in(fileName_, fmOpenRead | fmShareDenyNone);
        const std::int64_t size = in.Size();
        std::string text(static_cast<std::size_t>(size < 0 ? 0 : size), '\0');
        if (size < 0 || in.Read(text.data(), size) != size) {
            unreadable_ = true;
            return;
        }
        Parse(text);
    } catch (const EStreamError&) {
        unreadable_ = true;
    }
}

TIniFile::TIniFile(std::string fileName, const std::string& text) : fileName_(std::move(fileName)) {
    Parse(text);
}

TIniFile TIniFile::FromText(std::string fileName, const std::string& text) {
    return TIniFile(std::move(fileName), text);
}

void TIniFile::Parse(const std::string& text) {
    lines_.clear();
    std::size_t start = 0;
    while (start < text.size()) {
        const auto lf = text.find('\n', start);
        if (lf == std::string::npos) {
            lines_.push_back({text.substr(start), ""});
            break;
        }
        const bool crlf = lf > start && text[lf - 1] == '\r';
        lines_.push_back({text.substr(start, lf - start - (crlf ? 1 : 0)), crlf ? "\r\n" : "\n"});
        start = lf + 1;
    }
}

TIniFile::Place TIniFile::Find(const std::string& section, const std::string& key) const {
    Place p;
    for (std::size_t i = 0; i < lines_.size(); ++i) {
        const std::string_view line = Content(lines_[i].text, i);
        if (const auto name = SectionName(line)) {
            if (p.sectionFound) break;  // the first section of the name ends here
            if (SameName(*name, section)) {
                p.sectionFound = true;
                p.insertAt = i + 1;
            }
            continue;
        }
        if (!p.sectionFound) continue;
        if (const auto kv = KeyValueOf(line); kv && SameName(kv->key, key)) {
            p.keyLine = i;
            break;
        }
        if (!Trim(line).empty()) p.insertAt = i + 1;
    }
    return p;
}

std::string TIniFile::NewLineEnding() const {
    for (const Line& l : lines_)
        if (!l.eol.empty()) return l.eol;
    return "\n";
}

std::string TIniFile::ReadString(const std::string& section, const std::string& key,
                                 const std::string& def) const {
    const Place p = Find(section, key);
    if (!p.keyLine) return CutUtf8(def, IniValueMax);
    const auto kv = KeyValueOf(Content(lines_[*p.keyLine].text, *p.keyLine));
    return CutUtf8(std::string(kv->value), IniValueMax);
}

int TIniFile::ReadInteger(const std::string& section, const std::string& key, int def) const {
    return ParseProfileInt(ReadString(section, key, ""), def);
}

bool TIniFile::ReadBool(const std::string& section, const std::string& key, bool def) const {
    return ReadInteger(section, key, def ? 1 : 0) != 0;
}

void TIniFile::WriteString(const std::string& section, const std::string& key,
                           const std::string& value) {
    const std::string failure = "Unable to write to " + fileName_;
    const int attr = FileGetAttr(fileName_);
    if ((attr != -1 && (attr & faReadOnly)) || unreadable_) throw Exception(failure);

    const std::string eol = NewLineEnding();
    const std::string v = value.substr(0, value.find_first_of("\r\n"));

    std::vector<Line> lines = lines_;
    const Place p = Find(section, key);
    if (p.keyLine) {
        // The key keeps its spelling and indentation; only the value changes.
        Line& l = lines[*p.keyLine];
        const auto kv = KeyValueOf(Content(l.text, *p.keyLine));
        const std::size_t bom = l.text.size() - Content(l.text, *p.keyLine).size();
        l.text =
            std::string(TrimRight(std::string_view(l.text).substr(0, bom + kv->equals))) + "=" + v;
    } else {
        std::size_t at = p.sectionFound ? p.insertAt : lines.size();
        if (at > 0 && lines[at - 1].eol.empty()) lines[at - 1].eol = eol;
        if (!p.sectionFound) lines.insert(lines.begin() + at++, Line{"[" + section + "]", eol});
        lines.insert(lines.begin() + at, Line{key + "=" + v, eol});
    }

    std::string content;
    for (const Line& l : lines) content += l.text + l.eol;
    if (!SaveContent(fileName_, content)) throw Exception(failure);
    lines_ = std::move(lines);
}

void TIniFile::WriteInteger(const std::string& section, const std::string& key, int value) {
    WriteString(section, key, std::to_string(value));
}

void TIniFile::WriteBool(const std::string& section, const std::string& key, bool value) {
    WriteString(section, key, value ? "1" : "0");
}

int ParseProfileInt(const std::string& text, int def) {
    std::string_view t = text;
    std::string hex;
    if (t.size() > 2 && t[0] == '0' && (t[1] == 'x' || t[1] == 'X')) {
        hex.reserve(t.size() - 1);
        hex.push_back('$');
        hex.append(t.substr(2));
        t = hex;
    }
    t.remove_prefix(std::min(t.size(), t.find_first_not_of(" \t")));
    if (!t.empty() && t.front() == '$') {
        std::uint32_t v = 0;
        return ParseHex(t.substr(1), v) ? static_cast<int>(v) : def;
    }
    int v = 0;
    return ParseDecimal(t, v) ? v : def;
}

}  // namespace vonkel
