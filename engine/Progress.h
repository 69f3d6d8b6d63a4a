#pragma once
// How far a copy run is: what it will handle, counted before it copies, and
// the line the copy panel shows while it copies: files and bytes done of all,
// and the time left.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "engine/Waits.h"

namespace vonkel {

// What a run will handle: the files the filter selects in the folders the
// walk enters, and their bytes. Nothing is kept per file, so the count takes
// the same memory for a card of ten photos as for one of ten thousand.
class RunCount {
  public:
    int files = 0;
    long double bytes = 0;
    // False when a folder could not be read or the count was stopped: files
    // are missing from it.
    bool complete = true;

    // One folder's files with their sizes; a name listed twice is counted
    // twice.
    void AddFolder(const std::vector<std::pair<std::string, std::int64_t>>& listed);
};

// Counts what a walk of folder (ending in "/") will meet with masks (the
// file list's mask): the files the listing gives, less copies in the making,
// in folder and in every subfolder the walk enters (no dot folders, no
// links), each looked up once for its size; no file is opened and the
// current folder is left alone. keepGoing runs before each folder and each
// look-up; when it answers false the count stops there. A folder that cannot
// be read is passed over: the walk fails there itself.
RunCount CountRun(const std::string& folder, const std::string& masks,
                  const std::function<bool()>& keepGoing);

// "nog minder dan een minuut", "nog ongeveer 1 minuut", "nog ongeveer 12
// minuten", "nog ongeveer 1 uur", "nog ongeveer 1 uur 5 minuten": the time
// left, to the nearest minute, as people say it.
std::string TimeLeftText(double seconds);

// What the copy panel's line says.
struct ProgressText {
    std::string done;      // "%d van %d bestanden, %s van %s" ("…" while counting)
    std::string timeLeft;  // TimeLeftText, or empty while not known
    // "Wacht op de bron: <name> (<n> s)" or "Wacht op het doel: ...", while a
    // call of the run has waited long; it stands where the time left would.
    std::string waiting;

    // "<done>, <timeLeft>", or only done; a wait in place of the time left.
    std::string Line() const;
    // The same, broken after "<done>,": the whole line is wider than the
    // copy panel in the window font.
    std::string Rows() const;
};

// Follows one run: the count, the files done, the rate of the recent past
// and what the run waits for. The run's threads tell it what they do, the
// window asks it for the line: every member may be called from any thread.
// The clock is the caller's, so that a test can set the time.
class RunProgress {
  public:
    using Clock = std::function<std::chrono::steady_clock::time_point()>;

    // The time left is shown once the run has gone this long...
    static constexpr std::chrono::seconds ShowTimeLeftAfter{3};
    // ...from the bytes copied per second over about this much of the recent
    // past, so it neither jumps with each small file nor clings to the start.
    static constexpr std::chrono::seconds RecentPast{10};
    // A call that has waited this long is shown in the line.
    static constexpr std::chrono::seconds ShowWaitAfter{3};
    // A stopped run whose destination has not answered for this long is let
    // go of; one that answers, however slowly, is waited for.
    static constexpr std::chrono::seconds LetGoAfter{5};

    explicit RunProgress(Clock clock = std::chrono::steady_clock::now);
    ~RunProgress();
    RunProgress(const RunProgress&) = delete;
    RunProgress& operator=(const RunProgress&) = delete;
    void SetClock(Clock clock);

    // A new run: nothing counted or done; its time starts now.
    void Start();
    // Counts what a walk of folder with masks will meet (CountRun) on a
    // thread of its own, beside the walk: the first copy never waits for
    // the count, and until it is done the line shows "…" for the totals.
    void StartCount(const std::string& folder, const std::string& masks);
    // Stops a count that is still going, and waits a moment for it: the walk
    // is over. A count stuck on a medium that does not answer is left to
    // end by itself, without its totals. A count that failed (anything but a
    // folder it could not read, which the walk reports itself) throws its
    // failure here: the run fails with it.
    void StopCount();
    // Waits for the count to be done (a test's way to have the totals in).
    void AwaitCount();
    // A count made by the caller.
    void Counted(RunCount count);
    // The walk hands a file of size bytes to the copier.
    void FileBegins(std::int64_t size);
    // How far the copier is with the file in hand.
    void FileMoved(std::int64_t moved) { moved_.store(moved, std::memory_order_relaxed); }
    // The file in hand is copied: bytes written.
    void FileCopied(std::int64_t bytes);
    // The file in hand is not copied after all (the run was stopped).
    void FileDropped();
    // A file was already present and is skipped: done as well, with its
    // size, but it took no time, so the rate leaves it out.
    void FileSkipped(std::int64_t size);

    // The line now. fraction (0 to 1) is how far the file in hand is; when
    // not given, from what the copier said last (FileMoved).
    ProgressText Text(std::optional<double> fraction = std::nullopt);
    // How far the file in hand is, 0 to 1; nullopt when none is in hand.
    std::optional<double> InHand() const;

    int FilesDone() const;

    // The run was stopped: what it still does is finish the copies already
    // whole, and the line says it waits for the destination.
    void Stopping() { stopping_ = true; }
    // The walk was left waiting on the card, the run finished without it:
    // its wait is no longer the run's.
    void WalkLeft() { walkLeft_ = true; }
    // How long the run's longest current wait has gone without an answer
    // (zero when nothing waits).
    std::chrono::steady_clock::duration Unanswered() const;

    // Where the walk's thread and the commit's thread mark their waits.
    WaitSlot walkWaits, commitWaits;

  private:
    using Time = std::chrono::steady_clock::time_point;
    struct Counting;

    // Takes the count once its thread is done. Holds mutex_.
    void Collect();
    // The run's current waits: the commit's, and the walk's unless it was left.
    std::vector<std::optional<WaitSlot::Wait>> Waits() const;

    std::atomic<bool> stopping_{false}, walkLeft_{false};

    mutable std::mutex mutex_;
    Clock clock_;
    std::shared_ptr<Counting> counting_;
    Time start_{};
    std::optional<RunCount> count_;
    int filesDone_ = 0;
    long double copied_ = 0;  // bytes of the files copied
    long double skipped_ = 0;
    std::optional<std::int64_t> inHand_;  // size of the file being copied
    std::atomic<std::int64_t> moved_{0};  // of it so far
    // (moment, bytes copied by then), oldest first; the oldest lies just
    // beyond the recent past, or is the start.
    std::deque<std::pair<Time, long double>> samples_;
};

}  // namespace vonkel
