#pragma once
// The names a run has given whose log lines are not written yet. A copy's
// line is written by the walk once it has the copy's outcome; a destination
// that stops answering can hold that up for ever. When the window lets go of
// such a run, it closes the ledger: from that moment no copy gets a name,
// and the window writes the lines of the names given so far itself, so that
// every name on the disk is in the log and none comes after the abort notice.

#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace vonkel {

class NameLedger {
  public:
    struct Line {
        std::string source, dest;
        bool failed = false;  // its naming was under way when the ledger closed
    };

    // Before a copy is given its name: false once the ledger is closed, and
    // the copy then gets none.
    bool Begin(const std::string& source, const std::string& dest) {
        std::lock_guard<std::mutex> lock(mutex_);
        if (closed_) return false;
        underWay_.push_back({source, dest, true});
        return true;
    }
    // After it: whether the name was given. False when the ledger closed
    // meanwhile and the name was given: the caller takes it back, as the
    // log already says the copy has none.
    bool End(const std::string& source, const std::string& dest, bool named) {
        std::lock_guard<std::mutex> lock(mutex_);
        for (auto it = underWay_.begin(); it != underWay_.end(); ++it) {
            if (it->source != source || it->dest != dest) continue;
            underWay_.erase(it);
            break;
        }
        if (!named) return true;
        if (closed_) return false;
        unlogged_.push_back({source, dest, false});
        return true;
    }
    // The walk writes the line of a copy named dest, through write, unless
    // the window took the lines over; under the ledger's lock, so that a
    // line is written exactly once.
    void Log(const std::string& source, const std::string& dest,
             const std::function<void()>& write) {
        std::lock_guard<std::mutex> lock(mutex_);
        if (closed_) return;
        for (auto it = unlogged_.begin(); it != unlogged_.end(); ++it) {
            if (it->source != source || it->dest != dest) continue;
            unlogged_.erase(it);
            break;
        }
        write();
    }
    // The window lets go: no name from now on. Returns the lines it is to
    // write, after whatever andThen (run under the same lock) takes: the
    // names given whose lines are not written, and, as failed, those whose
    // naming is under way (a name the system gives them later is taken back).
    std::vector<Line> Close(const std::function<void()>& andThen = {}) {
        std::lock_guard<std::mutex> lock(mutex_);
        closed_ = true;
        if (andThen) andThen();
        std::vector<Line> lines = std::move(unlogged_);
        unlogged_.clear();
        lines.insert(lines.end(), underWay_.begin(), underWay_.end());
        return lines;
    }
    bool Closed() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return closed_;
    }

  private:
    mutable std::mutex mutex_;
    bool closed_ = false;
    std::vector<Line> unlogged_, underWay_;
};

}  // namespace vonkel
