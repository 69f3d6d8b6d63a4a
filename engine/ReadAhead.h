#pragma once
// Asks the system for source files a little before the walk copies them, on
// a thread of its own: a card or a disk whose files are not in memory then
// reads the next files while the walk writes this one, instead of each file
// waiting for its own read in turn.

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace vonkel {

class SourceReadAhead {
  public:
    SourceReadAhead() = default;
    ~SourceReadAhead();
    SourceReadAhead(const SourceReadAhead&) = delete;
    SourceReadAhead& operator=(const SourceReadAhead&) = delete;

    // How many files ahead of the one in hand the walk asks for; it asks
    // for half as many at a time.
    static constexpr std::size_t Files = 16;
    // How much of each: a photo whole, the start of a film (the copy's own
    // read-ahead takes the rest).
    static constexpr std::int64_t Bytes = std::int64_t{4} << 20;

    // paths are read ahead soon, in turn; nothing is said of them. The
    // thread starts with the first files asked for.
    void Ask(std::vector<std::string> paths);
    // Drops what was not read ahead yet and ends the thread: it waits a
    // moment for it, and leaves a thread stuck on a card that does not
    // answer to end by itself. A failure of the thread (anything but a file
    // it could not read ahead, which the copy reports itself) is thrown
    // here: the run fails with it.
    void Stop();
    // Whether a thread is at work (tests: none is left behind by a run).
    bool Running() const { return static_cast<bool>(shared_); }

  private:
    // What the thread needs, which it keeps should the run leave it behind.
    struct Shared {
        std::mutex mutex;
        std::condition_variable wake, ended;
        std::deque<std::string> asked;
        bool stop = false, done = false;
        std::exception_ptr failure;
    };
    static void Work(Shared& shared);
    std::shared_ptr<Shared> shared_;
};

}  // namespace vonkel
