#include "ui/CopyLog.h"

#include <fcntl.h>
#include <langinfo.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "platform/Errors.h"
#include "platform/FileServices.h"
#include "platform/ProgramFiles.h"

namespace vonkel {

namespace {

constexpr char kCtrlZ = 26;
constexpr std::size_t kCtrlZWindow = 128;
constexpr const char* kEol = "\r\n";

// Writes all of data; false (errno set) on failure.
bool WriteAll(int fd, const char* data, std::size_t size) {
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

// Cuts the file at the first Ctrl+Z among its last kCtrlZWindow bytes;
// atLineStart tells whether what stays ends its line (or is empty).
bool CutAtCtrlZ(int fd, bool* atLineStart) {
    struct stat st {};
    if (::fstat(fd, &st) != 0) return false;
    const off_t size = st.st_size;
    const off_t start = std::max<off_t>(0, size - static_cast<off_t>(kCtrlZWindow));
    char tail[kCtrlZWindow];
    const std::size_t want = static_cast<std::size_t>(size - start);
    std::size_t got = 0;
    while (got < want) {
        const ssize_t n = ::pread(fd, tail + got, want - got, start + static_cast<off_t>(got));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        got += static_cast<std::size_t>(n);
    }
    const char* z = static_cast<const char*>(std::memchr(tail, kCtrlZ, want));
    const off_t kept = z ? start + (z - tail) : size;
    if (z && ::ftruncate(fd, kept) != 0) return false;
    char last = '\n';
    if (kept > 0 && ::pread(fd, &last, 1, kept - 1) != 1) return false;
    *atLineStart = last == '\n';
    return true;
}

// path as the log shows it: every control character (a carriage return or a
// line feed in a file name would start a line that looks like another copy)
// as "?", as ls shows them, so each copy is exactly one line. Nothing else
// changes, so a name that is not valid UTF-8 keeps its bytes.
std::string Printable(std::string path) {
    for (char& c : path)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = '?';
    return path;
}

// The writing steps' common failure path: log off, file closed, failures ignored.
void SwitchOff(bool& useLog, TLogFile& logFile) {
    useLog = false;
    logFile.Close();
}

// Runs the writes of one step in order, stopping at the first failure, which
// switches the log off. Nothing escapes.
template <typename... Texts>
void WriteStep(bool& useLog, TLogFile& logFile, const Texts&... texts) {
    if (!useLog) return;
    try {
        if (!(logFile.Write(texts) && ...)) SwitchOff(useLog, logFile);
    } catch (...) {
        SwitchOff(useLog, logFile);
    }
}

// The text between %H and the next conversion in the locale's time format
// (one character in every locale known); ':' when %H is not followed by one.
std::string TimeSeparator() {
    const char* fmt = ::nl_langinfo(T_FMT);
    const char* h = fmt ? std::strstr(fmt, "%H") : nullptr;
    if (!h) return ":";
    const std::string sep(h + 2, std::strcspn(h + 2, "%"));
    return sep.empty() ? ":" : sep;
}

}  // namespace

TLogFile::~TLogFile() {
    Close();
}

bool TLogFile::Open(const std::string& path) {
    Close();
    const int attr = FileGetAttr(path);  // -1: missing, so created below
    if (attr != -1 && (attr & faReadOnly)) return false;
    // Never O_TRUNC: when two programs start at once, the one that loses the
    // lock must leave the file as it was.
    const int fd = ::open(path.c_str(), O_RDWR | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
    if (fd < 0) return false;
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0 || !CutAtCtrlZ(fd, &atLineStart_)) {
        ::close(fd);
        return false;
    }
    fd_ = fd;
    return true;
}

bool TLogFile::Flush() {
    if (fd_ < 0) return false;
    const bool ok = WriteAll(fd_, buffer_.data(), used_);
    used_ = 0;
    return ok;
}

bool TLogFile::Write(std::string_view text) {
    if (fd_ < 0) return false;
    if (!text.empty()) atLineStart_ = text.back() == '\n';
    while (!text.empty()) {
        const std::size_t n = std::min(text.size(), buffer_.size() - used_);
        std::memcpy(buffer_.data() + used_, text.data(), n);
        used_ += n;
        text.remove_prefix(n);
        if (used_ == buffer_.size() && !Flush()) return false;
    }
    return true;
}

bool TLogFile::Close() {
    if (fd_ < 0) return true;
    bool ok = Flush();
    if (::close(fd_) != 0) ok = false;  // also releases the lock
    fd_ = -1;
    return ok;
}

bool LogSwitchGiven(const std::vector<std::string>& args) {
    if (args.empty()) return false;
    // ASCII capitals whatever the locale (a Turkish "i" must still match).
    std::string first = args.front();
    for (char& c : first)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return first == "/USELOG";
}

void OpenLog(bool& useLog, TLogFile& logFile, bool switchGiven, const std::string& path) {
    // An installed program's log folder is made on its first use.
    useLog = switchGiven && ForceFileFolder(path) && logFile.Open(path);
}

void WriteRunOpening(bool& useLog, TLogFile& logFile, const std::string& exePath) {
    WriteStep(useLog, logFile, std::string(logFile.AtLineStart() ? "" : kEol),
              Printable(exePath) + kEol,
              "Kopieerproces gestart op: " + LogTimeStamp(std::time(nullptr)) + kEol);
}

void WriteFileLine(bool& useLog, TLogFile& logFile, const std::string& source,
                   const std::string& dest, bool copyError) {
    WriteStep(useLog, logFile, ShortString(Printable(source) + " --> ") + Printable(dest) + "  ",
              std::string(copyError ? "[ERROR !]" : "[Ok.]") + kEol);
}

void WriteNotCopiedLine(bool& useLog, TLogFile& logFile, const std::string& source,
                        const std::string& dest) {
    WriteStep(useLog, logFile, ShortString(Printable(source) + " --> ") + Printable(dest) + "  ",
              std::string("[Niet gekopieerd]") + kEol);
}

void WriteFailureLine(bool& useLog, TLogFile& logFile, const std::string& path) {
    WriteStep(useLog, logFile, Printable(path) + "  ", std::string("[ERROR !]") + kEol);
}

void WriteLeftOutLine(bool& useLog, TLogFile& logFile, const std::string& source) {
    WriteStep(useLog, logFile, Printable(source) + "  ", std::string("[Buiten het filter]") + kEol);
}

void WriteRunClosing(bool& useLog, TLogFile& logFile) {
    WriteStep(useLog, logFile,
              "Kopieerproces beëindigd op: " + LogTimeStamp(std::time(nullptr)) + kEol,
              std::string(kEol));
}

void FlushLog(bool& useLog, TLogFile& logFile) {
    if (useLog && !logFile.Flush()) SwitchOff(useLog, logFile);
}

void CloseLog(bool& useLog, TLogFile& logFile) {
    logFile.Close();
    useLog = false;
}

std::string LogTimeStamp(std::time_t t) {
    std::tm tm{};
    if (!::localtime_r(&t, &tm)) tm = std::tm{};
    const std::string sep = TimeSeparator();
    char stamp[64];
    std::snprintf(stamp, sizeof stamp, "%02d-%02d-%04d %02d%s%02d%s%02d", tm.tm_mday, tm.tm_mon + 1,
                  tm.tm_year + 1900, tm.tm_hour, sep.c_str(), tm.tm_min, sep.c_str(), tm.tm_sec);
    return stamp;
}

}  // namespace vonkel
