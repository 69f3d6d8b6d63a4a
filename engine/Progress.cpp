// How far a copy run is, and how long it will take.

#include "engine/Progress.h"

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <exception>
#include <system_error>
#include <thread>

#include "engine/Copier.h"
#include "engine/Run.h"
#include "engine/RunSeams.h"
#include "platform/FileServices.h"

namespace vonkel {

void RunCount::AddFolder(const std::vector<std::pair<std::string, std::int64_t>>& listed) {
    for (const auto& file : listed) bytes += static_cast<long double>(file.second);
    files += static_cast<int>(listed.size());
}

namespace {

// Returns false once keepGoing did.
bool CountFolder(const std::string& folder, const std::string& masks,
                 const std::function<bool()>& keepGoing, RunCount& count) {
    if (!keepGoing()) {
        count.complete = false;
        return false;
    }
    NoteHelperWork("count");
    const auto stop = [&] { return !keepGoing(); };
    try {
        TFolderContents contents = ReadFolderContents(folder, masks, stop);
        if (stop()) {
            count.complete = false;
            return false;
        }
        std::erase_if(contents.Files, [](const auto& file) { return IsCopyTempName(file.first); });
        count.AddFolder(contents.Files);
        for (const std::string& subfolder : contents.Subfolders)
            if (!CountFolder(folder + subfolder + PathDelim, masks, keepGoing, count)) return false;
    } catch (const EInOutError&) {
        count.complete = false;
    }
    return true;
}

}  // namespace

RunCount CountRun(const std::string& folder, const std::string& masks,
                  const std::function<bool()>& keepGoing) {
    RunCount count;
    CountFolder(folder, masks, keepGoing, count);
    return count;
}

std::string TimeLeftText(double seconds) {
    if (!(seconds >= 60)) return "nog minder dan een minuut";
    // Some thousands of hours at most: beyond that no figure means anything,
    // and the number stays far inside an integer.
    const long long minutes = std::llround(std::min(seconds, 1e7) / 60.0);
    auto Minutes = [](long long m) {
        return m == 1 ? std::string("1 minuut") : std::to_string(m) + " minuten";
    };
    if (minutes < 60) return "nog ongeveer " + Minutes(minutes);
    std::string text = "nog ongeveer " + std::to_string(minutes / 60) + " uur";
    if (minutes % 60 != 0) text.append(" ").append(Minutes(minutes % 60));
    return text;
}

std::string ProgressText::Line() const {
    const std::string& last = waiting.empty() ? timeLeft : waiting;
    return last.empty() ? done : done + ", " + last;
}

std::string ProgressText::Rows() const {
    const std::string& last = waiting.empty() ? timeLeft : waiting;
    return last.empty() ? done : done + ",\n" + last;
}

// A count on a thread of its own, which the run may leave behind: a count
// stuck on a card that does not answer ends by itself, and all it needs
// lives here.
struct RunProgress::Counting {
    std::mutex mutex;
    std::condition_variable ended;
    bool done = false;
    std::atomic<bool> stop{false};
    RunCount count;
    std::exception_ptr failure;
};

namespace {
// How long the end of a run waits for a count to stop.
constexpr std::chrono::milliseconds kCountStops{200};
}  // namespace

RunProgress::RunProgress(Clock clock) : clock_(std::move(clock)) {
    Start();
}

RunProgress::~RunProgress() {
    if (counting_) counting_->stop = true;
}

void RunProgress::SetClock(Clock clock) {
    std::lock_guard<std::mutex> lock(mutex_);
    clock_ = std::move(clock);
}

void RunProgress::Start() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (counting_) counting_->stop = true;
    counting_.reset();
    start_ = clock_();
    count_.reset();
    filesDone_ = 0;
    copied_ = 0;
    skipped_ = 0;
    inHand_.reset();
    moved_ = 0;
    samples_.assign(1, {start_, 0});
    stopping_ = false;
    walkLeft_ = false;
}

void RunProgress::StartCount(const std::string& folder, const std::string& masks) {
    auto counting = std::make_shared<Counting>();
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (counting_) counting_->stop = true;
        counting_ = counting;
        count_.reset();
    }
    try {
        std::thread([counting, folder, masks] {
            RunCount count;
            std::exception_ptr failure;
            try {
                count = CountRun(folder, masks, [&] { return !counting->stop.load(); });
            } catch (...) {
                count.complete = false;
                failure = std::current_exception();
            }
            std::lock_guard<std::mutex> lock(counting->mutex);
            counting->count = std::move(count);
            counting->failure = failure;
            counting->done = true;
            counting->ended.notify_all();
        }).detach();
    } catch (const std::system_error&) {
        // No thread to be had: the line goes without its totals.
        std::lock_guard<std::mutex> lock(mutex_);
        counting_.reset();
    }
}

void RunProgress::StopCount() {
    std::shared_ptr<Counting> counting;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        counting = std::move(counting_);
        counting_.reset();
    }
    if (!counting) return;
    counting->stop = true;
    RunCount count;
    {
        std::unique_lock<std::mutex> wait(counting->mutex);
        if (!counting->ended.wait_for(wait, kCountStops, [&] { return counting->done; })) return;
        if (counting->failure) std::rethrow_exception(counting->failure);
        count = counting->count;
    }
    // The line's lock is taken on its own: Text holds it while it looks at
    // the count.
    std::lock_guard<std::mutex> lock(mutex_);
    count_ = std::move(count);
}

void RunProgress::AwaitCount() {
    std::shared_ptr<Counting> counting;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        counting = counting_;
    }
    if (!counting) return;
    std::unique_lock<std::mutex> wait(counting->mutex);
    counting->ended.wait(wait, [&] { return counting->done; });
    wait.unlock();
    std::lock_guard<std::mutex> lock(mutex_);
    Collect();
}

void RunProgress::Collect() {
    const std::shared_ptr<Counting> counting = counting_;
    if (!counting) return;
    {
        std::lock_guard<std::mutex> lock(counting->mutex);
        if (!counting->done) return;
        count_ = counting->count;
        // A failed count leaves its failure to StopCount; the line goes
        // without it.
        if (counting->failure) return;
    }
    counting_.reset();
}

void RunProgress::Counted(RunCount count) {
    std::lock_guard<std::mutex> lock(mutex_);
    count_ = std::move(count);
}

void RunProgress::FileBegins(std::int64_t size) {
    std::lock_guard<std::mutex> lock(mutex_);
    inHand_ = std::max<std::int64_t>(size, 0);
    moved_ = 0;
}

void RunProgress::FileCopied(std::int64_t bytes) {
    std::lock_guard<std::mutex> lock(mutex_);
    inHand_.reset();
    moved_ = 0;
    ++filesDone_;
    copied_ += static_cast<long double>(bytes);
}

void RunProgress::FileDropped() {
    std::lock_guard<std::mutex> lock(mutex_);
    inHand_.reset();
    moved_ = 0;
}

void RunProgress::FileSkipped(std::int64_t size) {
    std::lock_guard<std::mutex> lock(mutex_);
    ++filesDone_;
    skipped_ += static_cast<long double>(size);
}

int RunProgress::FilesDone() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return filesDone_;
}

std::optional<double> RunProgress::InHand() const {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!inHand_) return std::nullopt;
    if (*inHand_ <= 0) return 1;
    return std::clamp(
        static_cast<double>(moved_.load(std::memory_order_relaxed)) / static_cast<double>(*inHand_),
        0.0, 1.0);
}

namespace {
constexpr char kEllipsis[] = "\xE2\x80\xA6";  // "…"

// "Wacht op de bron: <name> (<n> s)" for the longest of the waits that has
// gone on too long; empty when none has.
std::string WaitText(const std::vector<std::optional<WaitSlot::Wait>>& waits,
                     WaitSlot::Clock::time_point now, std::chrono::seconds after) {
    const WaitSlot::Wait* longest = nullptr;
    for (const auto& w : waits)
        if (w && now - w->since >= after && (!longest || w->since < longest->since)) longest = &*w;
    if (!longest) return {};
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(now - longest->since);
    return std::string(longest->side == WaitSide::Source ? "Wacht op de bron: "
                                                         : "Wacht op het doel: ") +
           longest->name + " (" + std::to_string(seconds.count()) + " s)";
}
}  // namespace

std::vector<std::optional<WaitSlot::Wait>> RunProgress::Waits() const {
    std::vector<std::optional<WaitSlot::Wait>> waits{commitWaits.Current()};
    if (!walkLeft_) waits.push_back(walkWaits.Current());
    return waits;
}

std::chrono::steady_clock::duration RunProgress::Unanswered() const {
    const auto now = WaitSlot::Clock::now();
    std::chrono::steady_clock::duration longest{};
    for (const auto& w : Waits())
        if (w) longest = std::max(longest, now - w->since);
    return longest;
}

ProgressText RunProgress::Text(std::optional<double> fraction) {
    ProgressText text;
    // Waits go by the system's clock, as the run's threads mark them.
    text.waiting = WaitText(Waits(), WaitSlot::Clock::now(), ShowWaitAfter);
    // A stopped run only finishes what is whole: it waits for the
    // destination, not the card, however long that takes.
    if (stopping_ && text.waiting.empty()) text.waiting = "Wacht op het doel";
    const double inHand = fraction ? *fraction : InHand().value_or(0);

    std::lock_guard<std::mutex> lock(mutex_);
    Collect();
    const Time now = clock_();
    long double copied = copied_;
    if (inHand_) copied += static_cast<long double>(*inHand_) * std::clamp(inHand, 0.0, 1.0);
    const long double done = copied + skipped_;

    // The rate over the recent past: from the newest moment at least that
    // far back (the start, early in a run) to now. A sample at most every
    // quarter second keeps the list short however often the line is asked for.
    if (now - samples_.back().first >= std::chrono::milliseconds(250))
        samples_.emplace_back(now, copied);
    while (samples_.size() > 1 && now - samples_[1].first >= RecentPast) samples_.pop_front();

    if (!count_) {
        text.done = std::to_string(filesDone_) + " van " + kEllipsis + " bestanden, " +
                    SizeText(done) + " van " + kEllipsis;
        return text;
    }
    // Files added since the count, or a destination inside the source that
    // the walk lists again, never make the run look further than done.
    const int files = std::max(count_->files, filesDone_);
    const long double bytes = std::max(count_->bytes, done);
    text.done = std::to_string(filesDone_) + " van " + std::to_string(files) + " bestanden, " +
                SizeText(done) + " van " + SizeText(bytes);

    const auto& [since, copiedThen] = samples_.front();
    const double seconds = std::chrono::duration<double>(now - since).count();
    const long double rate = seconds > 0 ? (copied - copiedThen) / seconds : 0;
    if (now - start_ >= ShowTimeLeftAfter && rate > 0)
        text.timeLeft = TimeLeftText(static_cast<double>((bytes - done) / rate));
    return text;
}

}  // namespace vonkel
