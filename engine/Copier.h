#pragma once
// Copies one file in 32 KiB blocks with a progress bar, giving the copy the
// source's last-write time. Knows nothing of folders, names or options.

#include <time.h>

#include <cstdint>
#include <deque>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/Exceptions.h"
#include "platform/FileServices.h"
#include "platform/Hashing.h"
#include "platform/Streams.h"

namespace vonkel {

class TProgressBar;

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
// waits once for all of them, names them, and flushes the folders their
// names went into. Until then the batch answers for the names its copies
// are to take, as if they had them already.
class CopyBatch {
  public:
    CopyBatch();
    ~CopyBatch();  // discards every copy not committed
    CopyBatch(const CopyBatch&) = delete;
    CopyBatch& operator=(const CopyBatch&) = delete;

    // Tests: at most files copies a batch (0: as many as the system allows),
    // so that a run with batches of one copy, as before batches, can be
    // compared with one with full batches.
    static void LimitFiles(std::size_t files);

    // On (the default): each copy is hashed as it is written, read back
    // from the disk once flushed and compared before it takes its name; a
    // copy that differs is written once more from the source, and fails
    // when it differs again.
    void Verify(bool on) { verify_ = on; }

    // A new run: each folder is cleaned of the leftovers of earlier runs
    // again when a copy first goes into it.
    void NewRun() { cleaned_.clear(); }

    // Copies source into a new file for dest, as CopyFileWithProgress does,
    // up to its name: every refusal comes before the first byte. Returns the
    // bytes written. destFree: the caller has just found no entry at all at
    // dest, so dest is not looked up again. A copy waiting for dest already
    // is replaced by this one: it is named only if this one fails.
    std::int64_t Add(const std::string& source, const std::string& dest, bool overwriteReadOnly,
                     TProgressBar* progressBar, bool destFree = false);
    // What the copy waiting to take dest will put there (its time, size and
    // type, as a look-up would give them once it has its name); nullopt when
    // none waits for it. Names are compared as dest's folder compares them:
    // without regard to letter case where its file system ignores case.
    std::optional<TFileStamp> Waiting(const std::string& dest);
    bool Empty() const { return pending_.empty(); }
    // Time to commit: the batch holds many files or many bytes (each copy
    // keeps a file open until it is named), or, where each file is flushed
    // on its own anyway (FUSE, network drives), a few files or a little
    // data, so that the wait for them never holds an abort back for long.
    bool Full() const;
    // A folder was made: its own name is flushed with the next commit.
    void FolderMade(const std::string& folder);

    // What to do with a copy whose name another program took after the copy
    // was decided: as if that file had been there when it was decided.
    struct Decision {
        enum Kind { Skip, Free, Replace, Fail } kind = Fail;
        std::string dest;    // Free, Replace: the name to take
        TEntryId replaced;   // Replace: the entry looked at, the only one to replace
        int mode = -1;       // Replace: its permission bits, which the copy takes
        int error = 0;       // Fail: why no name can be had
        std::string reason;  // Fail: a text of the run's own instead of the error's
    };
    // source; the name taken; what the copy is (its stamp, as Waiting gives it).
    using Redecide = std::function<Decision(const std::string& source, const std::string& dest,
                                            const TFileStamp& copy)>;

    // What became of one copy of a commit, in the order the copies were added.
    struct Outcome {
        enum Kind {
            Named,     // has its name dest
            Replaced,  // a later copy to the same name took its place
            Skipped,   // its name was taken meanwhile by a file it is not newer than
            Failed     // no name, no file: error (or reason) tells why
        } kind = Failed;
        std::string source, dest;
        std::int64_t bytes = 0;
        int error = 0;
        std::string reason;
        // Named, Replaced: how it was compared with its source.
        enum Check { NotChecked, FromMedium, FromSystem } check = NotChecked;
    };
    struct Result {
        std::vector<Outcome> copies;
        int folderError = 0;       // a folder's names could not be flushed
        std::string failedFolder;  // which one
    };
    // Flushes every copy's data and time, names each one whose flush took,
    // then flushes every folder a name went into or a folder was made in.
    // A name taken meanwhile is decided anew through redecide (without it,
    // the copy fails with 80). The waits for the disk run aside while wait
    // (when given) is called every few milliseconds, to keep a window alive.
    // Returns every copy not returned before, each named copy's name on the
    // disk.
    Result Commit(const std::function<void()>& wait = {}, const Redecide& redecide = {});
    // The same for a batch that is full while the walk goes on: its copies
    // are flushed, read back and named beside the walk, which fills the next
    // batch meanwhile and counts them as waiting for their names until that
    // one is handed over in turn (or until the commit), when a name taken
    // meanwhile is decided anew; their names go to the disk with the flush
    // of the batch after them. Returns the copies whose names went to the
    // disk since the last hand-over: those of the batch handed over the time
    // before last.
    Result Hand(const std::function<void()>& wait = {}, const Redecide& redecide = {});

  private:
    struct Pending {
        std::unique_ptr<TFileStream> file;
        std::string source, dest;
        struct timespec lastWrite {};
        std::int64_t bytes = 0;
        bool overwriteReadOnly = true;
        bool wasFree = false;    // no entry had the name when the copy was decided
        TEntryId replaced;       // else the entry it replaces
        int replacedBy = -1;     // a later copy of the batch to the same name
        bool waiting = true;     // answers for its name (until named or failed)
        bool checkTime = false;  // set, and to be checked once on the disk
        int error = 0;           // of its flush or its naming, during a commit
        std::string reason;
        // Set beside the walk, read by it once that work is done: a later
        // copy of the batch took its name, or how the first try to give it
        // its name went (a failure is in error).
        bool gaveWay = false;
        TFileStream::NameResult firstTry = TFileStream::NameResult::Taken;
        int mode = -1;    // the permission bits it takes from the file it replaces
        THashValue hash;  // of the source's bytes as they were written
        Outcome::Check check = Outcome::NotChecked;
    };
    // Reads the copy back and compares it; writes it once more where it
    // differs. Sets p.check, or p.error and p.reason.
    void CheckCopy(Pending& p);
    // Sets the copy's last-write time; false (p.error set) when refused.
    static bool SetTime(Pending& p);
    std::unique_ptr<TFileStream> Rewrite(Pending& p, THasher& hasher);
    int Find(const std::string& dest);
    // What one flush beside the walk did.
    struct Flushed {
        std::set<std::uint64_t> whole;  // devices flushed whole
        int folderError = 0;            // the folders' names could not be flushed
        std::string failedFolder;
    };
    // Flushes and reads back copies, and flushes the names made in folders
    // before (beside the walk).
    Flushed Prepare(const std::vector<Pending*>& copies, const std::set<std::string>& folders,
                    const std::set<std::uint64_t>& knownWhole);
    // Names the flushed copies (beside the walk) that need no decision of it.
    static void NameAside(const std::vector<Pending*>& copies);
    void Start();
    Result Finish(const std::function<void()>& wait, const Redecide& redecide);
    Outcome Name(Pending& p, const Redecide& redecide);

    // The first inFlight_ copies are flushed and read back by work_; the
    // rest fill the next batch.
    std::deque<Pending> pending_;
    std::size_t inFlight_ = 0;
    std::future<Flushed> work_;
    // Copies named (or failed) whose names work_ flushes, and those named
    // since, whose names the next flush takes to the disk.
    Result flushing_, unflushed_;
    std::set<std::uint64_t> wholeDevices_;  // flushed whole by some flush of the run
    // Folder + case-folded name -> the copies that are to take that name.
    std::unordered_map<std::string, std::vector<int>> names_;
    std::map<std::string, bool> foldsCase_;  // per folder, once asked
    std::set<std::string> folders_;          // to flush at the next commit
    std::set<std::string> cleaned_;          // folders cleaned of leftovers this run
    std::int64_t bytes_ = 0;
    std::size_t perFileCopies_ = 0;  // copies flushed each on its own
    std::int64_t perFileBytes_ = 0;
    bool verify_ = true;
    THasher hasher_;
};

// The bar position for position of size bytes: min + (position / size x
// (max - min)) rounded to the nearest integer, halves to even; max when size
// <= 0. Exact for every 64-bit position and size; kept within min..max.
int ProgressPosition(std::int64_t position, std::int64_t size, int min, int max);

}  // namespace vonkel
