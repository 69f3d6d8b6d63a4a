#pragma once
// Asks the system for source files a little before the walk copies them, on
// a thread of its own: a card or a disk whose files are not in memory then
// reads the next files while the walk writes this one, instead of each file
// waiting for its own read in turn.

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace vonkel {

class SourceReadAhead {
  public:
    SourceReadAhead() = default;
    ~SourceReadAhead() { Stop(); }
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
    // Drops what was not read ahead yet and ends the thread.
    void Stop();

  private:
    void Work();
    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<std::string> asked_;
    bool stop_ = false;
    // Files found in memory in a row (a source read before, a disk's cache):
    // from some on, only every so many is looked at.
    std::size_t inMemory_ = 0;
    std::thread worker_;
};

}  // namespace vonkel
