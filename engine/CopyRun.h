#pragma once
// One copy run: its options, its state and the walk over the source tree.
// Knows only the platform layer; everything the user sees or the log keeps
// goes through the run's host, which the main window implements and a test
// can record.

#include <atomic>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "engine/CaptureDate.h"
#include "engine/ChecksumList.h"
#include "engine/CopyBatch.h"
#include "engine/Identity.h"
#include "engine/Naming.h"
#include "engine/Progress.h"
#include "engine/ReadAhead.h"

namespace vonkel {

inline constexpr const char* kNamesExhausted =
    "Alle genummerde namen (_01 tot en met _99) zijn al in gebruik";

// What a run is asked to do. Each member says what the run does with it.
struct CopyOptions {
    // Each file goes into a folder below the destination named after its
    // last-write date ("2004_03_05"), made when missing; a file without a
    // usable date (before 1980, after 2107) goes straight into the
    // destination. Off: every file goes straight into the destination.
    bool datePrefix = true;
    // A file whose copy is there already, at its name or under one of its
    // numbered names (name_01.ext …), is not copied ("Al aanwezig"): the
    // same bytes (engine/Identity.h), or a copy the folder's checksum list
    // lists with its hash that was edited since. Any other file at its name
    // is another photo; without resolveConflicts it is replaced only by a
    // newer photo, and a photo not newer is kept out, counted and logged as
    // such. An empty file at the name is no photo and is replaced. Off: the
    // name being taken does not stop the copy.
    bool onlyRecent = true;
    // A file whose destination name is taken (and whose copy onlyRecent
    // does not find there) is copied under the first free numbered name,
    // name_01.ext to name_99.ext, whether it is older or newer than the
    // file at its name, and fails when none is free. Off: it is copied over
    // the file of that name, read-only or not, as onlyRecent allows; a
    // photo it replaces is counted ("Vervangen").
    bool resolveConflicts = true;
    // Each copy is read back once it is on the disk and compared with its
    // source before it takes its name; a copy that differs is written once
    // more and fails when it differs again. Off: copies are not read back.
    bool verify = true;
    // Every folder that receives copies keeps a checksum list of them
    // (engine/ChecksumList.h), written once their names are on the disk; a
    // copy listed with a photo's hash and edited since is known for that
    // photo's copy. Off: no list is written or read.
    bool checksumList = true;
    // With datePrefix: the day folder is the day the photo or film was
    // taken, as its Exif or movie header tells (engine/CaptureDate.h);
    // where it tells none, the day its file was last written. Off: the
    // file's day.
    bool captureDate = false;
};

// How a run reaches the user and the log. The run calls it from the thread
// it runs on, in the run's order; what the user must see or answer (the
// window's side) is the host's to bring to its own thread.
class CopyRunHost {
  public:
    virtual ~CopyRunHost() = default;
    // The run has taken its folders and begins (a refused run never does):
    // the log's opening lines, the window locked.
    virtual void RunBegins() {}
    // The name of the file about to be copied.
    virtual void ShowFileName(const std::string& name) = 0;
    // A failure, shown to the user as an error with the OK button; the run
    // waits until it is answered.
    virtual void ShowError(const std::string& text) = 0;
    // One copy attempt for the log: source, destination, whether it failed.
    virtual void LogCopy(const std::string& source, const std::string& dest, bool failed) = 0;
    // A failure for the log that is no copy attempt: the folder whose names
    // could not be flushed to the disk.
    virtual void LogFailure(const std::string& path) = 0;
    // A file of a walked folder that the filter left out, for the log.
    virtual void LogLeftOut(const std::string& source) = 0;
    // A file not copied as another file holds its name dest, for the log.
    virtual void LogNotCopied(const std::string& source, const std::string& dest) = 0;
    // A fixed point of the run: the start of each folder, before each copy,
    // after each 32 KiB block of it, around each subfolder, and every few
    // milliseconds while the run waits for the disk. Nothing happens there
    // for the user; a test acts there as a user would at that moment.
    virtual void Checkpoint() {}
};

// One copy run, from the two folders to the last name on the disk, on the
// thread that calls Perform (or Execute) and a few helper threads of its
// own: the count, the source's read-ahead and the commit of each batch
// (engine/CopyBatch.h). Only cancelled may be set from another thread while
// it runs; everything else is read once it has returned.
class CopyRun {
  public:
    explicit CopyRun(CopyRunHost& host, std::string filterMask = "*.*")
        : mask(std::move(filterMask)), host_(host) {}

    CopyOptions options;
    // The filter's mask: which files of each folder the run copies.
    std::string mask;

    // The run's state; kept after a run until the next one starts.
    std::string sourceDir;               // the source folder, ending in "/"
    std::string destDir;                 // the destination folder, ending in "/"
    bool copyError = false;              // a failure has stopped the run
    std::atomic<bool> cancelled{false};  // the user stopped the run
    std::string destFileName;            // destination path of the file in hand
    int fileCount = 0;                   // files copied
    long double totalBytes = 0;          // bytes copied
    int filteredOut = 0;                 // files of the walked folders the filter left out
    int alreadyPresent = 0;              // files not copied as their copy is there: the same bytes
    // Files not copied as another file holds their name, which the options
    // do not let the copy replace, and the first of them (their paths below
    // the source folder), for the summary.
    int notCopied = 0;
    std::vector<std::string> notCopiedNames;
    static constexpr std::size_t kNotCopiedNamesShown = 5;
    // Copies that replaced another photo at their name (below the
    // destination folder): not counted in fileCount.
    int replaced = 0;
    std::vector<std::string> replacedNames;
    // Copies of the run's photos found changed since they were listed (same
    // size and time, other bytes), below the destination folder: never
    // written over, and named for the photographer to look at.
    std::vector<std::string> changedNames;
    int checkedFromMedium = 0;  // copies read back from the disk and equal to their source
    int checkedFromSystem = 0;  // copies compared with what the system gave back
    RunProgress progress;       // what the run will handle and how far it is

    // Takes the two folders and checks them: each must be an existing
    // folder given as a full path, and they must not be the same folder. A
    // refusal is shown through the host; then false, and nothing changes.
    bool Prepare(const std::string& source, const std::string& dest);
    // Clears the flags and counters for a new run.
    void Reset();
    // Counts what the walk will handle (beside the walk) and walks the
    // source folder. Every copy is on the disk, data and name, before
    // Execute returns, also when the walk failed, was stopped or throws; a
    // flush that fails is a failure of the run. A stopped run gives up the
    // file in hand (its copy in the making gets no name); one let go of (its
    // ledger closed, Ledger) also every copy not named yet. Exceptions of the walk (a folder that
    // cannot be entered) and failures of the helper threads pass on.
    void Execute();
    // Prepare, Reset, the host's RunBegins and Execute: one whole run from
    // the folder fields' texts. False when the folders were refused.
    bool Perform(const std::string& source, const std::string& dest);
    // Copies the files of folder (ending in "/") and, unless the run has
    // failed or was stopped, walks its visible subfolders.
    void Walk(const std::string& folder);
    // Tests: whether a helper thread of the last run is still at work.
    bool HelpersRunning() const { return readAhead_.Running(); }

    // A stopped run whose walk waits on the card is finished by another
    // thread, so that the copies already whole get their names whatever the
    // card does: TakeOver (any thread) takes the run from a walk that is
    // waiting on the card, and is true when it did; then that thread calls
    // FinishTakenOver, which does what Execute does after the walk, and the
    // walk, once back, leaves the run untouched.
    bool TakeOver() { return cancelled && custody_.TakeOver(); }
    bool TakenOver() const { return custody_.TakenOver(); }
    void FinishTakenOver();
    // The names given and not yet in the log, for a window that lets go of
    // the run (engine/NameLedger.h): once it is closed, nothing gets a name,
    // and the copies not named yet are dropped.
    std::shared_ptr<NameLedger> Ledger() const { return batch_.Ledger(); }

  private:
    // Reset, but for cancelled.
    void ClearCounters();
    // What follows the walk, on whichever thread finishes the run: the
    // helpers stopped, and every copy whole named. failure: the walk's.
    void AfterWalk(std::exception_ptr failure);
    // Names the copies made so far, once they are on the disk, and writes
    // their log lines; a failure is reported (and fails the run) like a
    // failed copy. handOver: a full batch, named once the next is handed
    // over. A run let go of gives the copies not named yet up.
    void Commit(bool handOver = false);
    // A fixed point of the run (CopyRunHost::Checkpoint).
    void Checkpoint() { host_.Checkpoint(); }
    // Where a copy goes whose name another program took meanwhile: decided
    // anew, as if that file had been there (a numbered name from the name
    // it was chosen for).
    NameDecision Redecide(const std::string& source, const std::string& dest,
                          const CopyBatch::WaitingCopy& copy);
    // What became of one file of the walk, and where it went (or was to go).
    struct Handled {
        enum Fate { Gone, Copied, Present, KeptOut, Stop } fate = Gone;
        std::string dest;
    };
    // Decides on one file of the walk and copies it, or counts it as there
    // already or kept out. photo: the file is that photo's companion. Stop:
    // the run ends here (a failure, or stopped); Gone: the file was gone.
    Handled HandleFile(const std::string& sourcePath, const std::string& name,
                       const Handled* photo = nullptr);
    // The day folder (ending in "/") below the destination for a file, made
    // when missing; empty without day folders or a date; nullopt when it
    // cannot be made (the run ends, its message shown).
    std::optional<std::string> DayFolder(const std::string& sourcePath, const TFileStamp& source);
    // When the photo or film at sourcePath was taken, read from its first
    // bytes (and a few more where its format needs them), away from the run.
    std::optional<CaptureDate> CaptureDateOf(const std::string& sourcePath, std::int64_t size);
    // A copy attempt of source for dest failed and ends the run: its line,
    // then message, unless the run failed already.
    void FailCopy(const std::string& source, const std::string& dest, const std::string& message);
    // Copies one file the walk decided on; false when the run ends here.
    bool CopyOne(const std::string& sourcePath, std::int64_t size, const Placement& place);

    WalkCustody custody_;
    CopyBatch batch_;
    ChecksumLists lists_;  // of the folders copied into, when options.checksumList
    BytesReader reader_{&progress.walkWaits, &custody_};
    Placer placer_{batch_, &lists_, reader_};
    std::set<std::string> knownDayDirs_;  // day folders of this run known to exist
    SourceReadAhead readAhead_;
    // The last file the walk came by was copied: the next ones likely are
    // too, and are read ahead (a run that finds its copies there already
    // reads nothing it does not need).
    bool readingAhead_ = false;
    CopyRunHost& host_;
};

}  // namespace vonkel
