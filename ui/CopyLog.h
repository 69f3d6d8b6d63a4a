#pragma once
// The copy log: a plain-text record of every run and every copied file, kept
// when the program is started with "/USELOG" (where: platform/ProgramFiles.h).
// The log never shows a message; any input/output failure simply switches it
// off.
//
// The window keeps the state in two fields, UseLog (the log is open) and
// LogFile, and drives it through the free functions below.

#include <array>
#include <cstddef>
#include <ctime>
#include <string>
#include <string_view>
#include <vector>

namespace vonkel {

// The open log: a descriptor opened for appending and held with
// flock(LOCK_EX | LOCK_NB) until it is closed, so a second program cannot take
// it, and a 128-byte output buffer that goes to the file when it is full and
// on close. Closes on destruction.
class TLogFile {
  public:
    static constexpr std::size_t BufferSize = 128;

    TLogFile() = default;
    ~TLogFile();
    TLogFile(const TLogFile&) = delete;
    TLogFile& operator=(const TLogFile&) = delete;

    // Appends to the file when it exists, creates it otherwise. An existing
    // file that the file layer counts as read-only is refused, and so is one
    // another open log holds. Before anything is appended, the file is cut at
    // the first Ctrl+Z (byte 26) among its last 128 bytes. False (and nothing
    // open) on any failure; an open log is closed first.
    bool Open(const std::string& path);
    bool IsOpen() const { return fd_ >= 0; }

    // Buffers text; writes a block whenever the buffer fills. False when a
    // block could not be written or the log is not open; the unwritten
    // bytes are dropped.
    bool Write(std::string_view text);

    // Writes what the buffer holds to the file (no wait for the disk: a
    // kill loses nothing the file was given). False when that failed; the
    // unwritten bytes are dropped.
    bool Flush();

    // Writes what the buffer holds and closes the file. False when that
    // failed; the log is closed in any case.
    bool Close();

    // Whether what was written last (before this open, too) ended its line.
    bool AtLineStart() const { return atLineStart_; }

  private:
    int fd_ = -1;
    std::array<char, BufferSize> buffer_{};
    std::size_t used_ = 0;
    bool atLineStart_ = true;
};

// args without the program's name: true when the first one, in capitals, is
// "/USELOG". Further arguments are not looked at.
bool LogSwitchGiven(const std::vector<std::string>& args);

// useLog := switchGiven, and when set, makes path's folder if it is missing
// and opens logFile at path; a failure leaves useLog false.
void OpenLog(bool& useLog, TLogFile& logFile, bool switchGiven, const std::string& path);

// Paths are written with each control character (bytes below 0x20, and
// 0x7F) as "?", so a file name can never start a line of its own; all other
// bytes as they are.

// The run's opening lines: the program's path, then "Kopieerproces gestart op: "
// and the time stamp; on a line of their own, also after a log that a kill or
// a full disk cut in the middle of a line.
void WriteRunOpening(bool& useLog, TLogFile& logFile, const std::string& exePath);

// One copy attempt in two writes: the source path and " --> " (cut together
// to a short string), the destination and two spaces; then "[Ok.]" or
// "[ERROR !]" ending the line. A failing first write skips the second.
void WriteFileLine(bool& useLog, TLogFile& logFile, const std::string& source,
                   const std::string& dest, bool copyError);

// A failure that is no copy attempt (a folder whose names could not be
// flushed): the path, two spaces and "[ERROR !]".
void WriteFailureLine(bool& useLog, TLogFile& logFile, const std::string& path);

// A file the filter left out: its path, two spaces and "[Buiten het filter]"
// ending the line, in two writes as a file line. The path is not cut: a cut
// path would name another file.
void WriteLeftOutLine(bool& useLog, TLogFile& logFile, const std::string& source);

// A file not copied as another file holds its name: as a file line, ending
// in "[Niet gekopieerd]".
void WriteNotCopiedLine(bool& useLog, TLogFile& logFile, const std::string& source,
                        const std::string& dest);

// The run's closing lines: "Kopieerproces beëindigd op: " and the time stamp,
// then an empty line.
void WriteRunClosing(bool& useLog, TLogFile& logFile);

// Writes what the log holds in its buffer to the file, so that a kill from
// now on loses no line; a failure switches the log off.
void FlushLog(bool& useLog, TLogFile& logFile);

// Closes the log when it is open (a failure is ignored); useLog := false.
void CloseLog(bool& useLog, TLogFile& logFile);

// Each writing step above does nothing when useLog is clear. When one of its
// writes fails, its remaining writes are skipped, useLog := false and the file
// is closed, ignoring failures; nothing is shown and nothing is thrown.

// "dd-mm-yyyy hh:nn:ss" in local time; the two separators between hours,
// minutes and seconds are the C library locale's time separator (the
// character after %H in its time format; ':' when there is none).
std::string LogTimeStamp(std::time_t t);

}  // namespace vonkel
