// How far a copy run is, and how long it will take.

#include "engine/Progress.h"

#include <algorithm>
#include <cmath>
#include <system_error>

#include "engine/Copier.h"
#include "engine/Run.h"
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
    if (!(seconds >= 60)) return "minder dan een minuut";
    // Some thousands of hours at most: beyond that no figure means anything,
    // and the number stays far inside an integer.
    const long long minutes = std::llround(std::min(seconds, 1e7) / 60.0);
    auto Minutes = [](long long m) {
        return m == 1 ? std::string("1 minuut") : std::to_string(m) + " minuten";
    };
    if (minutes < 60) return Minutes(minutes);
    std::string text = std::to_string(minutes / 60) + " uur";
    if (minutes % 60 != 0) text.append(" ").append(Minutes(minutes % 60));
    return text;
}

std::string ProgressText::Line() const {
    return timeLeft.empty() ? done : done + ", nog ongeveer " + timeLeft;
}

std::string ProgressText::Rows() const {
    return timeLeft.empty() ? done : done + ",\nnog ongeveer " + timeLeft;
}

RunProgress::RunProgress(Clock clock) : clock_(std::move(clock)) {
    Start();
}

RunProgress::~RunProgress() {
    StopCount();
}

void RunProgress::Start() {
    StopCount();
    start_ = clock_();
    count_.reset();
    filesDone_ = 0;
    copied_ = 0;
    skipped_ = 0;
    inHand_.reset();
    samples_.assign(1, {start_, 0});
}

void RunProgress::StartCount(const std::string& folder, const std::string& masks) {
    StopCount();
    count_.reset();
    stopCounting_ = std::make_shared<std::atomic<bool>>(false);
    try {
        counting_ = std::async(std::launch::async, [folder, masks, stop = stopCounting_] {
            try {
                return CountRun(folder, masks, [&] { return !stop->load(); });
            } catch (...) {
                // Whatever went wrong, the run goes on without its totals.
                RunCount none;
                none.complete = false;
                return none;
            }
        });
    } catch (const std::system_error&) {
        // No thread to be had: the line goes without its totals.
    }
}

void RunProgress::StopCount() {
    if (stopCounting_) stopCounting_->store(true);
    AwaitCount();
}

void RunProgress::AwaitCount() {
    if (counting_.valid()) count_ = counting_.get();
}

void RunProgress::Collect() {
    if (counting_.valid() &&
        counting_.wait_for(std::chrono::seconds(0)) == std::future_status::ready)
        count_ = counting_.get();
}

void RunProgress::Counted(RunCount count) {
    count_ = std::move(count);
}

void RunProgress::FileBegins(std::int64_t size) {
    inHand_ = std::max<std::int64_t>(size, 0);
}

void RunProgress::FileCopied(std::int64_t bytes) {
    inHand_.reset();
    ++filesDone_;
    copied_ += static_cast<long double>(bytes);
}

void RunProgress::FileSkipped(std::int64_t size) {
    ++filesDone_;
    skipped_ += static_cast<long double>(size);
}

namespace {
constexpr char kEllipsis[] = "\xE2\x80\xA6";  // "…"
}  // namespace

ProgressText RunProgress::Text(double fraction) {
    Collect();
    const Time now = clock_();
    long double copied = copied_;
    if (inHand_) copied += static_cast<long double>(*inHand_) * std::clamp(fraction, 0.0, 1.0);
    const long double done = copied + skipped_;

    // The rate over the recent past: from the newest moment at least that
    // far back (the start, early in a run) to now. A sample at most every
    // quarter second keeps the list short however often the line is asked for.
    if (now - samples_.back().first >= std::chrono::milliseconds(250))
        samples_.emplace_back(now, copied);
    while (samples_.size() > 1 && now - samples_[1].first >= RecentPast) samples_.pop_front();

    ProgressText text;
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
