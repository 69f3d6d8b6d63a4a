#pragma once
// Copies that are written but not yet named. A copy's data and time must be
// on the disk before it takes its name, or a power cut can leave an empty
// file under the name with the source's time, which a later run trusts.
// Flushing each file on its own costs a wait for the disk per file; a batch
// waits once for all of them, reads them back, names them, and flushes the
// folders their names went into. Until then the batch answers for the names
// its copies are to take, as if they had them already.
//
// Two sides, each with what it owns, and one way between them:
// - the walk's thread fills a batch (Add) and decides against the names
//   waiting (Waiting); it alone touches the batch being filled and the
//   index of waiting names;
// - a full batch is handed over whole to a thread of its own (the commit),
//   which flushes, reads back and names it, and hands it back whole with
//   each copy's fate; while it is away the walk keeps only the copies'
//   names and stamps. Nothing of one copy is ever touched by both at once.

#include <time.h>

#include <atomic>
#include <bitset>
#include <cstdint>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "engine/Copier.h"
#include "engine/Custody.h"
#include "engine/NameLedger.h"
#include "engine/Waits.h"
#include "platform/FileServices.h"
#include "platform/Hashing.h"
#include "platform/Streams.h"

namespace vonkel {

// What copying one file reports as it goes: after each call to the system,
// the bytes moved so far of size, and whether the file is at its end. It may
// throw to give the copy up: the file in the making is dropped and the
// exception passes on.
using CopyStep = std::function<void(std::int64_t moved, std::int64_t size, bool atEnd)>;

// Where a copy goes when the name it was to take is looked at anew.
struct NameDecision {
    bool replacesPhoto = false;  // Free, Replace: dest holds another photo
    // Skip: its copy is there already; KeepOut: another file holds the
    // name, which it may not replace.
    enum Kind { Skip, KeepOut, Free, Replace, Fail } kind = Fail;
    std::string dest;    // Free, Replace: the name to take
    TEntryId replaced;   // Replace: the entry looked at, the only one to replace
    int mode = -1;       // Replace: its permission bits, which the copy takes
    int error = 0;       // Fail: why no name can be had
    std::string reason;  // Fail: a text of the run's own instead of the error's

    // Taking dest as it stands now: free, a replace of the entry there
    // (under ReplaceCheck's rules), or refused.
    static NameDecision At(const std::string& dest, bool replaceReadOnly);
};

class CopyBatch {
  public:
    CopyBatch();
    ~CopyBatch();  // drops every copy not named, waits for the commit in hand
    CopyBatch(const CopyBatch&) = delete;
    CopyBatch& operator=(const CopyBatch&) = delete;

    // Tests: at most files copies a batch (0: as many as the system allows),
    // so that a run whose every copy is named before the next is made can
    // be compared with one with full batches.
    static void LimitFiles(std::size_t files);

    // On (the default): each copy is hashed as it is written, read back
    // from the disk once flushed and compared before it takes its name; a
    // copy that differs is written once more from the source, and fails
    // when it differs again.
    void Verify(bool on) { verify_ = on; }
    // On: each copy is hashed as it is written, read back or not, so that
    // its photo's hash is known (the checksum list's line). Verify hashes
    // them in any case.
    void Hash(bool on) { hash_ = on; }

    // A new run: what the last one learnt of folders and file systems is
    // forgotten (a card may have been swapped for another under the same
    // device number), and each folder is cleaned of the leftovers of
    // earlier runs again when a copy first goes into it.
    void NewRun();
    // Where the walk's thread (Add) and the commit's thread mark the calls
    // that can wait on a medium; none when not given.
    void Watch(WaitSlot* walk, WaitSlot* commit) {
        walkWaits_ = walk;
        commitWaits_ = commit;
    }
    // The walk's custody of the run: Add's calls that wait on the card are
    // made away from it (engine/Custody.h); none when not given.
    void Guard(WalkCustody* custody) { custody_ = custody; }
    // Where the names this run gives are noted until their lines are
    // written; new with each run.
    const std::shared_ptr<NameLedger>& Ledger() const { return ledger_; }

    // Copies source into a new file for dest, as CopyFileWithProgress does,
    // up to its name: every refusal comes before the first byte. Returns the
    // bytes written. destFree: the caller has just found no entry at all at
    // dest, so dest is not looked up again. A copy of this batch waiting for
    // dest already gives way to this one: it is named only if this one fails.
    // (A note, Note, is no copy: it keeps its place among the copies'
    // outcomes, so that what is said of it follows the walk's order.)
    // replacesPhoto: dest holds another photo, which the copy replaces.
    std::int64_t Add(const std::string& source, const std::string& dest, bool overwriteReadOnly,
                     const CopyStep& step = {}, bool destFree = false, bool replacesPhoto = false);
    // A copy waiting for its name: what it will put there.
    struct WaitingCopy {
        std::string source;  // where its bytes were read
        std::int64_t size = 0;
        struct timespec lastWrite {};
        std::optional<THashValue> hash;  // of its bytes, where copies are hashed
    };
    // The copy waiting to take dest; nullopt when none waits for it. Names
    // are compared as dest's folder compares them: without regard to
    // letter case where its file system ignores case.
    std::optional<WaitingCopy> Waiting(const std::string& dest);
    // The numbers of dest (dest_01 ... dest_99) that may have a copy waiting
    // for them, in any letter case: a bit not set has none, so that a search
    // of the numbers asks Waiting only where one may be.
    std::bitset<100> WaitingNumbers(const std::string& dest) const;
    // source was not copied, as another file holds the name dest: its
    // outcome (KeptOut) comes in its place among the copies'.
    void Note(const std::string& source, const std::string& dest);
    bool Empty() const { return filling_.empty() && !inFlight_.valid(); }
    // Time to commit: the batch holds many files or many bytes (each copy
    // keeps a file open until it is named), or, where each file is flushed
    // on its own anyway (FUSE, network drives), a few files or a little
    // data, so that the wait for them never holds an abort back for long.
    bool Full() const;
    // A folder was made: its own name is flushed with the next commit.
    void FolderMade(const std::string& folder);

    // A copy whose name another program took after the copy was decided:
    // source; the name taken; what the copy is (its stamp, as Waiting gives
    // it). Answers as if that file had been there when it was decided.
    using Redecide = std::function<NameDecision(const std::string& source, const std::string& dest,
                                                const WaitingCopy& copy)>;
    // Called every few milliseconds while the run waits for the commit's
    // thread; false gives every copy not named yet up.
    using Wait = std::function<bool()>;

    // What became of one copy, in the order the copies were added.
    struct Outcome {
        enum Kind {
            Named,     // has its name dest
            Replaced,  // a later copy to the same name took its place
            Skipped,   // its name was taken meanwhile by its copy (the same bytes)
            KeptOut,   // another file holds its name, which it may not replace
            Failed,    // no name, no file: error (or reason) tells why
            Dropped    // given up with its run before it had a name
        } kind = Failed;
        std::string source, dest;
        std::int64_t bytes = 0;
        int error = 0;
        std::string reason;
        // Named, Replaced: how it was compared with its source.
        enum Check { NotChecked, FromMedium, FromSystem } check = NotChecked;
        bool copied = true;          // false for a note: nothing of it was copied
        bool replacesPhoto = false;  // Named: its name held another photo
        std::optional<THashValue> hash = std::nullopt;  // Named: its photo's hash, if hashed
    };
    struct Result {
        std::vector<Outcome> copies;
        int folderError = 0;       // a folder's names could not be flushed
        std::string failedFolder;  // which one
    };
    // Flushes every copy's data and time, reads it back, names each one
    // whose flush and check took, then flushes every folder a name went into
    // or a folder was made in. A name taken meanwhile is decided anew
    // through redecide (without it, the copy fails with 80). Returns every
    // copy not returned before, each named copy's name on the disk.
    // giveUp (or a wait that answers false): the copies not named yet are
    // dropped instead; only the names already given are flushed.
    Result Commit(const Wait& wait = {}, const Redecide& redecide = {}, bool giveUp = false);
    // The same for a batch that is full while the walk goes on: it is handed
    // over to the commit's thread, which flushes, reads back and names it
    // while the walk fills the next one. Its copies count as waiting for
    // their names until the next hand-over (or the commit), when a name
    // taken meanwhile is decided anew; their names go to the disk with the
    // flush of the batch after them. Returns the copies whose names went to
    // the disk since the last hand-over: those of the batch handed over the
    // time before last.
    Result Hand(const Wait& wait = {}, const Redecide& redecide = {});

  private:
    // One copy, from its first byte until its fate is known.
    struct Copy {
        // Set by Add on the walk's thread; read-only once handed over.
        std::unique_ptr<TFileStream> file;  // none for a note
        std::string source, dest;
        struct timespec lastWrite {};
        std::int64_t bytes = 0;
        bool overwriteReadOnly = true;
        bool wasFree = false;        // no entry had the name when the copy was decided
        TEntryId replaced;           // else the entry it replaces
        int mode = -1;               // the permission bits it takes from the file it replaces
        THashValue hash;             // of the source's bytes as they were written
        bool hashed = false;         // hash holds them
        bool replacesPhoto = false;  // its name holds another photo
        int replacedBy = -1;         // a later copy of the same batch to the same name

        // Set by the commit's thread while the batch is away, read by the
        // walk once it is back.
        int error = 0;           // of its flush, check, close or naming
        std::string reason;      // a text of the run's own for error
        bool checkTime = false;  // its time was set, and is checked once on the disk
        bool gaveWay = false;    // a later whole copy took its name
        bool givenUp = false;    // dropped with its run, unnamed
        TFileStream::NameResult firstTry = TFileStream::NameResult::Taken;
        Outcome::Check check = Outcome::NotChecked;
    };
    // A batch on its way through the commit's thread and back.
    struct Batch {
        std::vector<Copy> copies;
        std::set<std::string> folders;  // whose names this batch's flush takes to the disk
        // What the commit found.
        std::set<std::uint64_t> whole;  // file systems flushed whole
        int folderError = 0;
        std::string failedFolder;
    };
    // What the commit's thread needs besides the batch, taken at the hand-over.
    struct CommitSettings {
        bool verify = true;
        std::set<std::uint64_t> knownWhole;  // file systems flushed whole before, this run
        std::shared_ptr<std::atomic<bool>> giveUp;
        std::shared_ptr<NameLedger> ledger;
        WaitSlot* waits = nullptr;
    };
    // The commit, on its thread: flush, read back, name.
    static Batch CommitBatch(Batch batch, const CommitSettings& settings);
    static void FlushBatch(Batch& batch, const CommitSettings& settings);
    static void ReadBackBatch(std::vector<Copy>& copies, WaitSlot* waits);
    static void NameBatch(std::vector<Copy>& copies, const CommitSettings& settings);
    // Reads the copy back and compares it; writes it once more where it
    // differs. Sets c.check, or c.error and c.reason.
    static void CheckCopy(Copy& c, WaitSlot* waits);
    static std::unique_ptr<TFileStream> Rewrite(Copy& c, THasher& hasher, TFileInfo* read,
                                                WaitSlot* waits);

    // The walk's side.
    std::unique_ptr<TFileStream> OpenSource(const std::string& source, TFileInfo* info);
    void Start();
    Result Finish(const Wait& wait, const Redecide& redecide, bool giveUp);
    Outcome Name(Copy& c, const Redecide& redecide);
    // Gives c its name dest (free, or in place of the entry it replaces), as
    // long as the ledger lets the run give names.
    static TFileStream::NameResult GiveName(Copy& c, const std::string& dest, NameLedger& ledger);
    // Once c has its name: 0 when its time is still the source's (or set
    // again), else the error number.
    static int KeepTime(Copy& c);

    // Names waiting, by folder and case-folded name: the copies of the batch
    // being filled, and those of the batch away, with what each will put there.
    struct WaitingName {
        std::string dest;
        WaitingCopy copy;
        int index = -1;  // in filling_; -1 for a copy of the batch away
    };
    using NameIndex = std::unordered_map<std::string, std::vector<WaitingName>>;
    // The copy waiting to take dest in index, as dest's folder compares names.
    WaitingName* Find(NameIndex& index, const std::string& dest);

    std::vector<Copy> filling_;
    std::size_t fillingCopies_ = 0;  // of filling_, notes left out
    NameIndex fillingNames_, awayNames_;
    // The numbered names of each index: folder and NumberedKey -> numbers.
    using NumberIndex = std::unordered_map<std::string, std::bitset<100>>;
    NumberIndex fillingNumbers_, awayNumbers_;
    std::future<Batch> inFlight_;
    std::shared_ptr<std::atomic<bool>> giveUp_;
    // Copies named whose names the commit in flight takes to the disk, and
    // those named since, whose names the next flush takes there.
    Result flushing_, unflushed_;
    std::set<std::string> folders_;             // to flush at the next commit
    std::set<std::uint64_t> wholeFileSystems_;  // flushed whole by a commit of this run
    std::map<std::string, bool> foldsCase_;     // per folder, asked once a run
    std::set<std::string> cleaned_;             // folders cleaned of leftovers this run
    std::int64_t bytes_ = 0;
    std::size_t perFileCopies_ = 0;  // copies flushed each on its own
    std::int64_t perFileBytes_ = 0;
    bool verify_ = true;
    bool hash_ = true;
    WaitSlot* walkWaits_ = nullptr;
    WaitSlot* commitWaits_ = nullptr;
    WalkCustody* custody_ = nullptr;
    std::shared_ptr<NameLedger> ledger_;
    THasher hasher_;
};

}  // namespace vonkel
