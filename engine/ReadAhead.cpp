#include "engine/ReadAhead.h"

#include "platform/FileServices.h"

namespace vonkel {

void SourceReadAhead::Ask(std::vector<std::string> paths) {
    if (paths.empty()) return;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        for (std::string& path : paths) asked_.push_back(std::move(path));
        // A file the thread did not get to before the walk came by is read
        // by the copy itself.
        while (asked_.size() > 2 * Files) asked_.pop_front();
        stop_ = false;
    }
    if (!worker_.joinable()) worker_ = std::thread([this] { Work(); });
    wake_.notify_one();
}

void SourceReadAhead::Stop() {
    if (!worker_.joinable()) return;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stop_ = true;
        asked_.clear();
    }
    wake_.notify_one();
    worker_.join();
    inMemory_ = 0;  // the next run's source may be another card
}

void SourceReadAhead::Work() {
    for (;;) {
        std::string path;
        {
            std::unique_lock<std::mutex> lock(mutex_);
            wake_.wait(lock, [this] { return stop_ || !asked_.empty(); });
            if (stop_) return;
            path = std::move(asked_.front());
            asked_.pop_front();
        }
        // A source that is in memory as a whole (read before) costs the walk
        // nothing to read: after a run of such files, only every eighth is
        // looked at, until one is not there.
        constexpr std::size_t kInMemoryRun = 32, kLookEvery = 8;
        if (inMemory_ >= kInMemoryRun && ++inMemory_ % kLookEvery != 0) continue;
        if (ReadAheadFile(path, Bytes) == 1)
            ++inMemory_;
        else
            inMemory_ = 0;
    }
}

}  // namespace vonkel
