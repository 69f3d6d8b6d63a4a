#pragma once
// The copy run on a thread of its own, and the one way its calls reach the
// window: every call of the run's host is brought to the window's thread, in
// the run's order; a failure dialog and a test's checkpoint are waited for
// there. The window never waits for the run: it is told when the run ends,
// and may leave a run behind that does not end (a read that never returns)
// by letting go of it, after which nothing of that run reaches it any more.

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "engine/CopyRun.h"

namespace vonkel {

class TForm1;

// How a run ended, as the window reports it.
struct RunEnd {
    bool refused = false;  // the folders were refused (nothing began)
    std::string failure;   // the text of a failure nothing else reported
};

// The run's host on the run's thread: forwards each call to the window on
// its own thread, as long as the window holds on to the run.
class RunBridge final : public CopyRunHost {
  public:
    explicit RunBridge(TForm1& form);
    ~RunBridge() override;

    // The window lets go of the run: nothing of it reaches the window from
    // now on, and a call the run waits on returns at once. Window's thread.
    void Detach();
    // The same, handing over the calls the run made that have not reached
    // the window yet, for the window to make now, in order: what the run
    // did before it was let go of (its log lines) is not lost.
    using Call = std::function<void(TForm1&)>;
    std::vector<Call> DetachTaking();
    // The run has ended: its calls no longer cross over from another
    // thread (a walk on the window's own thread still reaches the window).
    // Window's thread.
    void Retire();

    void RunBegins() override;
    void ShowFileName(const std::string& name) override;
    void ShowError(const std::string& text) override;
    void LogCopy(const std::string& source, const std::string& dest, bool failed) override;
    void LogFailure(const std::string& path) override;
    void LogLeftOut(const std::string& source) override;
    void LogNotCopied(const std::string& source, const std::string& dest) override;
    void Checkpoint() override;
    // The run's last call: how it ended.
    void Ended(RunEnd end);
    // The name of the file the run took up last, once: ShowFileName only
    // keeps it, for the window to show when it next brings the panel up to
    // date. Window's thread.
    std::optional<std::string> TakeFileName();

    class Link;

  private:
    // Runs what on the window's thread: without waiting, or waiting for it.
    void Post(std::function<void(TForm1&)> what);
    void Wait(std::function<void(TForm1&)> what);
    std::shared_ptr<Link> link_;
};

// Runs job.Perform(source, dest) on a thread of its own, its host a bridge
// to form; the thread tells form when it ends (TForm1::RunEnded).
class RunThread {
  public:
    RunThread(std::shared_ptr<CopyRun> job, std::shared_ptr<RunBridge> bridge, std::string source,
              std::string dest);
    ~RunThread();  // lets go of a run that has not ended
    RunThread(const RunThread&) = delete;
    RunThread& operator=(const RunThread&) = delete;

    // The run has told the window it ended: its thread is ending. A walk
    // left waiting on the card (FinishIfWalkAway) ends when the card lets it.
    void Join();
    // The window lets go of a run that has not ended: its thread ends when
    // the system lets it, on its own.
    void LetGo();
    // A stopped run whose walk waits on the card is finished on a thread of
    // its own (CopyRun::TakeOver), which tells the window when it ends;
    // nothing when the walk does not wait on the card now. False when the
    // run was taken over but no thread could be had to finish it: the
    // window lets go of it.
    bool FinishIfWalkAway();

    // Run threads whose work is not over, those let go of included (at the
    // program's end, the process does not wait for them).
    static int Alive();
    // Tests: waits until no run thread is at work, at most timeoutMs.
    static bool AwaitNone(int timeoutMs);

  private:
    std::shared_ptr<CopyRun> job_;
    std::shared_ptr<RunBridge> bridge_;
    std::thread thread_, finisher_;
};

}  // namespace vonkel
