#pragma once
// What a thread of the run is waiting for right now: a call that can wait on
// a medium (a card that does not answer, a stalled reader, a network drive)
// is marked while it runs, so that the window can say what the run waits for
// once the wait grows long, instead of looking as if nothing happened.

#include <chrono>
#include <mutex>
#include <optional>
#include <string>

namespace vonkel {

enum class WaitSide {
    Source,  // reading the card: listing, looking up, opening, reading
    Dest     // the destination: making, writing, flushing, reading back, naming
};

// One thread's current wait. The thread marks, the window reads.
class WaitSlot {
  public:
    using Clock = std::chrono::steady_clock;
    struct Wait {
        WaitSide side;
        std::string name;  // the file (or folder) the call is about
        Clock::time_point since;
    };

    void Begin(WaitSide side, const std::string& name, Clock::time_point since = Clock::now()) {
        std::lock_guard<std::mutex> lock(mutex_);
        wait_ = Wait{side, name, since};
    }
    void End() {
        std::lock_guard<std::mutex> lock(mutex_);
        wait_.reset();
    }
    // The medium answered within a long call (a part of a file was read or
    // written): the wait counts from now. A call that goes on for minutes on
    // a slow stick is no medium that stopped answering.
    void Answered(Clock::time_point at = Clock::now()) {
        std::lock_guard<std::mutex> lock(mutex_);
        if (wait_) wait_->since = at;
    }
    std::optional<Wait> Current() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return wait_;
    }

  private:
    mutable std::mutex mutex_;
    std::optional<Wait> wait_;
};

// Marks the calls of its scope as a wait on side for name (nothing without
// a slot). Within another scope's wait, that wait is marked again once this
// one ends: counted from now where this one waited on the same side (its
// medium has just answered), from its own start where it waits on the other.
class WaitScope {
  public:
    WaitScope(WaitSlot* slot, WaitSide side, const std::string& name) : slot_(slot), side_(side) {
        if (!slot_) return;
        outer_ = slot_->Current();
        slot_->Begin(side, name);
    }
    ~WaitScope() {
        if (!slot_) return;
        if (outer_)
            slot_->Begin(outer_->side, outer_->name,
                         outer_->side == side_ ? WaitSlot::Clock::now() : outer_->since);
        else
            slot_->End();
    }
    WaitScope(const WaitScope&) = delete;
    WaitScope& operator=(const WaitScope&) = delete;

  private:
    WaitSlot* slot_;
    WaitSide side_;
    std::optional<WaitSlot::Wait> outer_;
};

// Marks the calls between Begin and End (or the end of its scope) as a wait
// (nothing without a slot), for a scope whose calls wait on either side.
class WaitMark {
  public:
    explicit WaitMark(WaitSlot* slot) : slot_(slot) {}
    ~WaitMark() { End(); }
    WaitMark(const WaitMark&) = delete;
    WaitMark& operator=(const WaitMark&) = delete;
    void Begin(WaitSide side, const std::string& name) {
        if (!slot_) return;
        slot_->Begin(side, name);
        on_ = true;
    }
    void End() {
        if (on_) slot_->End();
        on_ = false;
    }

  private:
    WaitSlot* slot_;
    bool on_ = false;
};

}  // namespace vonkel
