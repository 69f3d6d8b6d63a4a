#include "engine/ReadAhead.h"

#include <chrono>
#include <system_error>
#include <thread>

#include "engine/RunSeams.h"
#include "platform/FileServices.h"

namespace vonkel {

namespace {
// How long the end of a run waits for the thread to stop.
constexpr std::chrono::milliseconds kStops{200};
}  // namespace

SourceReadAhead::~SourceReadAhead() {
    try {
        Stop();
    } catch (...) {
        // The run that would have reported it is over.
    }
}

void SourceReadAhead::Ask(std::vector<std::string> paths) {
    if (paths.empty()) return;
    if (!shared_) {
        auto shared = std::make_shared<Shared>();
        try {
            std::thread([shared] { Work(*shared); }).detach();
        } catch (const std::system_error&) {
            return;  // no thread to be had: each copy reads its own file
        }
        shared_ = std::move(shared);
    }
    {
        std::lock_guard<std::mutex> lock(shared_->mutex);
        for (std::string& path : paths) shared_->asked.push_back(std::move(path));
        // A file the thread did not get to before the walk came by is read
        // by the copy itself.
        while (shared_->asked.size() > 2 * Files) shared_->asked.pop_front();
    }
    shared_->wake.notify_one();
}

void SourceReadAhead::Stop() {
    const std::shared_ptr<Shared> shared = std::move(shared_);
    shared_.reset();
    if (!shared) return;
    std::unique_lock<std::mutex> lock(shared->mutex);
    shared->stop = true;
    shared->asked.clear();
    shared->wake.notify_one();
    if (shared->ended.wait_for(lock, kStops, [&] { return shared->done; }) && shared->failure)
        std::rethrow_exception(shared->failure);
}

void SourceReadAhead::Work(Shared& shared) {
    // Files found in memory in a row (a source read before, a disk's cache):
    // from some on, only every so many is looked at.
    std::size_t inMemory = 0;
    std::exception_ptr failure;
    try {
        for (;;) {
            std::string path;
            {
                std::unique_lock<std::mutex> lock(shared.mutex);
                shared.wake.wait(lock, [&] { return shared.stop || !shared.asked.empty(); });
                if (shared.stop) break;
                path = std::move(shared.asked.front());
                shared.asked.pop_front();
            }
            NoteHelperWork("read-ahead");
            // A source that is in memory as a whole (read before) costs the
            // walk nothing to read: after a run of such files, only every
            // eighth is looked at, until one is not there.
            constexpr std::size_t kInMemoryRun = 32, kLookEvery = 8;
            if (inMemory >= kInMemoryRun && ++inMemory % kLookEvery != 0) continue;
            if (ReadAheadFile(path, Bytes) == 1)
                ++inMemory;
            else
                inMemory = 0;
        }
    } catch (...) {
        failure = std::current_exception();
    }
    std::lock_guard<std::mutex> lock(shared.mutex);
    shared.failure = failure;
    shared.done = true;
    shared.ended.notify_all();
}

}  // namespace vonkel
