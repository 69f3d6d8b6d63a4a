#pragma once
// Test seam of the run's helper threads.

#include <atomic>

namespace vonkel {

// Tests: called on a run's helper threads as each takes up a piece of work
// ("count": a folder; "read-ahead": a file; "flush" and "read-back": a
// batch), so that a test can make one of them fail there, as a fault no
// file system makes on demand (out of memory) would.
inline std::atomic<void (*)(const char* helper)> HelperWorkHook{nullptr};

inline void NoteHelperWork(const char* helper) {
    if (const auto hook = HelperWorkHook.load()) hook(helper);
}

}  // namespace vonkel
