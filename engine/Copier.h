#pragma once
// Copies one file in 32 KiB blocks with a progress bar, giving the copy the
// source's last-write time. Knows nothing of folders, names or options.

#include <time.h>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "platform/Exceptions.h"

namespace vonkel {

class TProgressBar;
class TFileStream;

// A failure to open, create, read or write while copying.
class EFileCopyException : public EStreamError {
  public:
    EFileCopyException(const std::string& msg, int errorCode, int kind)
        : EStreamError(msg, errorCode), Kind(kind) {}
    // ErrorCode: the error number of the call that failed, taken before any
    // clean-up, so removing a partial copy can never change the reported cause.
    int Kind;  // 1: reading the source failed; 2: writing the destination failed
};

inline constexpr int CopyKindRead = 1;
inline constexpr int CopyKindWrite = 2;
inline constexpr std::int64_t CopyBlockSize = 32768;

// Copies source to dest and returns the number of bytes written: a batch
// of one copy (below), committed at once. dest exists only whole, with the
// source's exact last-write moment and, when dest existed, dest's
// permissions, and with its data on the disk before it takes its name; an
// older dest stays until then. Raises EFileCopyException carrying the number
// of the call that failed; no failure leaves the file in the making behind.
// With overwriteReadOnly an existing read-only dest is replaced and read-only
// again afterwards. A link or folder at dest, or a name longer than dest's
// file system allows, is refused (5, 206) before anything is written, and a
// link is never followed. With a progress bar the bar moves and the
// application's pending-event pump runs once per block; without one,
// neither happens. The source is held open with
// deny-write, so a dest that is the source itself (by any path) is refused
// (32, kind 2) before anything is written.
std::int64_t CopyFileWithProgress(const std::string& source, const std::string& dest,
                                  bool overwriteReadOnly, TProgressBar* progressBar);

// Copies that are written but not yet named. A copy's data and time must be
// on the disk before it takes its name, or a power cut can leave an empty
// file under the name with the source's time, which a later run trusts.
// Flushing each file on its own costs a wait for the disk per file; a batch
// starts each file's write-back as it is written and then waits once for all
// of them, names them, and flushes the folders their names went into.
class CopyBatch {
  public:
    CopyBatch();
    ~CopyBatch();  // discards every copy not committed
    CopyBatch(const CopyBatch&) = delete;
    CopyBatch& operator=(const CopyBatch&) = delete;

    // Copies source into a new file for dest, as CopyFileWithProgress does,
    // up to its name: every refusal comes before the first byte. Returns the
    // bytes written. dest must not be held by the batch (commit first).
    // destFree: the caller has just found no entry at all at dest, so dest
    // is not looked up again.
    std::int64_t Add(const std::string& source, const std::string& dest, bool overwriteReadOnly,
                     TProgressBar* progressBar, bool destFree = false);
    // True when a copy of the batch is to take the name dest.
    bool Holds(const std::string& dest) const { return dests_.contains(dest); }
    bool Empty() const { return pending_.empty(); }
    // Time to commit: the batch holds many files or many bytes (each copy
    // keeps a file open until it is named).
    bool Full() const;
    // A folder was made: its own name is flushed with the next commit.
    void FolderMade(const std::string& folder);

    struct Failure {
        int error = 0;
        std::string source;  // empty for a folder
        std::string dest;    // the copy's name, or the folder that could not be flushed
    };
    // Flushes every copy's data and time, names each one whose flush took,
    // then flushes every folder a name went into or a folder was made in.
    // The waits for the disk run aside while wait (when given) is called
    // every few milliseconds, to keep a window alive. Returns what failed,
    // in order; a copy that failed has no name and no file.
    std::vector<Failure> Commit(const std::function<void()>& wait = {});

  private:
    struct Pending {
        std::unique_ptr<TFileStream> file;
        std::string source, dest, hidden;
        struct timespec lastWrite {};
        bool overwriteReadOnly = true;
        bool wasFree = false;    // no entry had the name when the copy began
        bool timeSet = false;    // set already, or refused by the system
        bool checkTime = false;  // set, and to be checked once on the disk
        int error = 0;           // of its flush, during a commit
    };
    long NameMaxOf(const std::string& folder);

    std::vector<Pending> pending_;
    std::multiset<std::string> dests_;
    std::set<std::string> folders_;  // to flush at the next commit
    std::int64_t bytes_ = 0;
    std::map<std::string, long> nameMax_;
};

// The hidden name a copy to dest is made or renamed from, in dest's folder,
// where a file system cannot hold a file without a name or dest is replaced:
// always the same for the same dest, so a copy replaces what a crash left
// there. A name too long for the folder's file system (nameMax, measured
// when not given) becomes a short hash.
std::string CopyTempName(const std::string& dest, long nameMax = 0);
// True for a name CopyTempName gives: the walk never lists such a file.
bool IsCopyTempName(const std::string& name);

// The bar position for position of size bytes: min + (position / size x
// (max - min)) rounded to the nearest integer, halves to even; max when size
// <= 0. Exact for every 64-bit position and size; kept within min..max.
int ProgressPosition(std::int64_t position, std::int64_t size, int min, int max);

}  // namespace vonkel
