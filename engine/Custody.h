#pragma once
// Who may touch a run's state: the walk's thread, or, once the run was
// stopped while the walk waited on the card, the thread that finishes the
// run in its place. A card that hangs holds the walk inside one call for as
// long as it hangs; the copies already whole must not wait with it. The walk
// marks each call that waits on the card and touches nothing of the run
// meanwhile; only then can another thread take the run over, and the walk,
// once back, leaves without touching anything.

#include <atomic>
#include <type_traits>
#include <utility>

namespace vonkel {

// Thrown on the walk's thread when it comes back from the card and finds
// the run taken over: nothing catches it but the run's own entry, which then
// returns at once.
struct WalkTakenOver {};

class WalkCustody {
  public:
    // The walk's thread is about to wait on the card.
    void Away() { state_.store(kAway, std::memory_order_release); }
    // The walk's thread is back. False when the run was taken over
    // meanwhile: from now on it belongs to another thread.
    [[nodiscard]] bool Back() {
        int away = kAway;
        return state_.compare_exchange_strong(away, kHere, std::memory_order_acq_rel) ||
               away == kHere;
    }
    // Another thread takes the run from a walk that waits on the card. True
    // when it did; then it alone touches the run.
    bool TakeOver() {
        int away = kAway;
        return state_.compare_exchange_strong(away, kTaken, std::memory_order_acq_rel);
    }
    bool TakenOver() const { return state_.load(std::memory_order_acquire) == kTaken; }
    // A new run: the walk holds it.
    void Reset() { state_.store(kHere, std::memory_order_release); }

    // Runs call (which waits on the card) away from the run. Throws
    // WalkTakenOver when the run was taken over meanwhile, whatever the call
    // returned or threw. Without custody the call is simply made.
    template <typename Call>
    static auto AwayFor(WalkCustody* custody, Call&& call) -> decltype(call()) {
        if (!custody) return call();
        custody->Away();
        try {
            if constexpr (std::is_void_v<decltype(call())>) {
                call();
                if (!custody->Back()) throw WalkTakenOver{};
            } else {
                auto result = call();
                if (!custody->Back()) throw WalkTakenOver{};
                return result;
            }
        } catch (const WalkTakenOver&) {
            throw;
        } catch (...) {
            if (!custody->Back()) throw WalkTakenOver{};
            throw;
        }
    }

  private:
    static constexpr int kHere = 0, kAway = 1, kTaken = 2;
    std::atomic<int> state_{kHere};
};

}  // namespace vonkel
