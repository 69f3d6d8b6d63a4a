#include "ui/RunBridge.h"

#include <QCoreApplication>
#include <QObject>
#include <QThread>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>

#include "platform/Errors.h"
#include "platform/Toolkit.h"
#include "ui/u_vonkel.h"

namespace vonkel {

namespace {
std::atomic<int> alive{0};

constexpr char CR = '\r';

// A folder of the source that cannot be entered ends the run; the message
// says which one, in the user's language.
std::string FolderFailure(const EInOutError& e) {
    if (e.Path.empty()) return e.Message();
    return "De map kan niet worden geopend:" + std::string(1, CR) + e.Path + "." + CR + CR + "\"" +
           ErrorText(e.ErrorCode) + ".\"";
}
}  // namespace

// The queue between the run's thread and the window's: the one way the run's
// calls reach the window. The run puts a call in and, when the queue was
// empty, asks the window's event loop (through the inbox, which passes no
// data of its own) to take the calls out, in order. A call the run waits on
// is answered through the same lock.
class RunBridge::Link {
  public:
    using Call = std::function<void(TForm1&)>;

    // Run's side. False once the window let go (the call is dropped).
    bool Put(Call call, std::uint64_t* number) {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!inbox_) return false;
        calls_.push_back(std::move(call));
        *number = ++put_;
        if (calls_.size() == 1) QMetaObject::invokeMethod(inbox_, "Take", Qt::QueuedConnection);
        return true;
    }
    // Until the call numbered number has been made, or the window let go.
    void AwaitMade(std::uint64_t number) {
        std::unique_lock<std::mutex> lock(mutex_);
        made_.wait(lock, [&] { return made_count_ >= number || !inbox_; });
    }

    // Window's side: makes every call waiting, in order.
    void Take() {
        for (;;) {
            Call call;
            {
                std::lock_guard<std::mutex> lock(mutex_);
                if (calls_.empty()) return;
                call = std::move(calls_.front());
                calls_.pop_front();
            }
            if (form_) call(*form_);
            {
                std::lock_guard<std::mutex> lock(mutex_);
                ++made_count_;
            }
            made_.notify_all();
        }
    }
    // No more calls cross over (the run ended, or the window let go of it);
    // with dropForm, none reach the window either, also not on its own
    // thread, and a call the run waits on returns. Returns the calls that
    // had not crossed over yet.
    std::vector<Call> Close(bool dropForm) {
        QObject* inbox = nullptr;
        std::vector<Call> pending;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            inbox = inbox_;
            inbox_ = nullptr;
            pending.assign(std::make_move_iterator(calls_.begin()),
                           std::make_move_iterator(calls_.end()));
            calls_.clear();
        }
        made_.notify_all();
        if (dropForm) form_ = nullptr;
        if (inbox) inbox->deleteLater();
        return pending;
    }
    TForm1* Form() const { return form_; }
    // The latest file name, and whether the window has seen it.
    void SetName(const std::string& name) {
        std::lock_guard<std::mutex> lock(mutex_);
        name_ = name;
        nameSeen_ = false;
    }
    std::optional<std::string> TakeName() {
        std::lock_guard<std::mutex> lock(mutex_);
        if (nameSeen_) return std::nullopt;
        nameSeen_ = true;
        return name_;
    }
    void Open(TForm1* form, QObject* inbox) {
        form_ = form;
        inbox_ = inbox;
    }

  private:
    std::mutex mutex_;
    std::condition_variable made_;
    std::deque<Call> calls_;
    QObject* inbox_ = nullptr;
    std::uint64_t put_ = 0, made_count_ = 0;
    std::string name_;
    bool nameSeen_ = true;
    TForm1* form_ = nullptr;  // the window's thread only
};

// The window's end of a link: a QObject of the window's thread whose queued
// "Take" the run asks for.
class RunInbox : public QObject {
    Q_OBJECT
  public:
    RunInbox(std::shared_ptr<RunBridge::Link> link, QObject* parent)
        : QObject(parent), link_(std::move(link)) {}
    Q_INVOKABLE void Take() { link_->Take(); }

  private:
    std::shared_ptr<RunBridge::Link> link_;
};

RunBridge::RunBridge(TForm1& form) : link_(std::make_shared<Link>()) {
    link_->Open(&form, new RunInbox(link_, &form));
}

RunBridge::~RunBridge() = default;

void RunBridge::Detach() {
    link_->Close(true);
}

std::vector<RunBridge::Call> RunBridge::DetachTaking() {
    return link_->Close(true);
}

void RunBridge::Retire() {
    link_->Close(false);
}

namespace {
bool OnWindowsThread() {
    return QThread::currentThread() == qApp->thread();
}
}  // namespace

void RunBridge::Post(std::function<void(TForm1&)> what) {
    if (OnWindowsThread()) {
        link_->Take();  // what came before first
        if (TForm1* form = link_->Form()) what(*form);
        return;
    }
    std::uint64_t number = 0;
    link_->Put(std::move(what), &number);
}

void RunBridge::Wait(std::function<void(TForm1&)> what) {
    if (OnWindowsThread()) {
        Post(std::move(what));
        return;
    }
    std::uint64_t number = 0;
    if (link_->Put(std::move(what), &number)) link_->AwaitMade(number);
}

void RunBridge::RunBegins() {
    Post([](TForm1& f) { f.RunBegins(); });
}

void RunBridge::ShowFileName(const std::string& name) {
    // Only the latest name is shown, when the window next brings the panel
    // up to date: a call to the window per file, each waking its thread,
    // cost a run of small files a fifth of its time.
    if (OnWindowsThread()) {
        Post([name](TForm1& f) { f.ShowFileName(name); });
        return;
    }
    link_->SetName(name);
}

std::optional<std::string> RunBridge::TakeFileName() {
    return link_->TakeName();
}

void RunBridge::ShowError(const std::string& text) {
    Wait([text](TForm1& f) { f.ShowError(text); });
}

void RunBridge::LogCopy(const std::string& source, const std::string& dest, bool failed) {
    Post([source, dest, failed](TForm1& f) { f.LogCopy(source, dest, failed); });
}

void RunBridge::LogFailure(const std::string& path) {
    Post([path](TForm1& f) { f.LogFailure(path); });
}

void RunBridge::LogLeftOut(const std::string& source) {
    Post([source](TForm1& f) { f.LogLeftOut(source); });
}

void RunBridge::LogNotCopied(const std::string& source, const std::string& dest) {
    Post([source, dest](TForm1& f) { f.LogNotCopied(source, dest); });
}

void RunBridge::Checkpoint() {
    // Only a test acts at a checkpoint; without one the run does not stop
    // for the window.
    if (Application().PumpHook.IsSet()) Wait([](TForm1& f) { f.AtCheckpoint(); });
}

void RunBridge::Ended(RunEnd end) {
    Post([end = std::move(end)](TForm1& f) { f.RunEnded(end); });
}

namespace {
// A run thread's own hold on its job and host, and its place among the
// threads alive: the job and the host are let go first (its helpers stopped,
// its copies in the making dropped), and only then does the thread count as
// ended, so the program's end never tears down what the thread still frees.
// (Members are destroyed in the reverse order of their declaration.)
struct ThreadHold {
    ThreadHold(std::shared_ptr<CopyRun> j, std::shared_ptr<RunBridge> b)
        : job(std::move(j)), bridge(std::move(b)) {}
    struct Alive {
        ~Alive() { --alive; }
    } counted;  // since the thread was started; the last to go
    std::shared_ptr<CopyRun> job;
    std::shared_ptr<RunBridge> bridge;
};

// The text of a failure that ends a run, for the window's report.
std::string FailureText(std::exception_ptr failure) {
    try {
        std::rethrow_exception(failure);
    } catch (const EInOutError& e) {
        return FolderFailure(e);
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
        return "Onbekende fout";
    }
}
}  // namespace

RunThread::RunThread(std::shared_ptr<CopyRun> job, std::shared_ptr<RunBridge> bridge,
                     std::string source, std::string dest)
    : job_(job), bridge_(std::move(bridge)) {
    ++alive;
    try {
        thread_ = std::thread([job = std::move(job), bridge = bridge_, source = std::move(source),
                               dest = std::move(dest)]() mutable {
            const ThreadHold hold(std::move(job), std::move(bridge));
            RunEnd end;
            try {
                end.refused = !hold.job->Perform(source, dest);
            } catch (...) {
                end.failure = FailureText(std::current_exception());
            }
            // A run taken over from this thread tells its end from there.
            if (!hold.job->TakenOver()) hold.bridge->Ended(std::move(end));
        });
    } catch (...) {
        --alive;
        throw;
    }
}

RunThread::~RunThread() {
    LetGo();
}

void RunThread::Join() {
    if (finisher_.joinable()) {
        finisher_.join();
        // The walk may still wait on the card; it leaves the run untouched.
        if (thread_.joinable()) thread_.detach();
    }
    if (thread_.joinable()) thread_.join();
}

void RunThread::LetGo() {
    if (!thread_.joinable() && !finisher_.joinable()) return;
    bridge_->Detach();
    if (thread_.joinable()) thread_.detach();
    if (finisher_.joinable()) finisher_.detach();
}

bool RunThread::FinishIfWalkAway() {
    if (finisher_.joinable() || !thread_.joinable() || !job_->TakeOver()) return true;
    ++alive;
    try {
        finisher_ = std::thread([job = job_, bridge = bridge_]() mutable {
            const ThreadHold hold(std::move(job), std::move(bridge));
            RunEnd end;
            try {
                hold.job->FinishTakenOver();
            } catch (...) {
                end.failure = FailureText(std::current_exception());
            }
            hold.bridge->Ended(std::move(end));
        });
    } catch (...) {
        // No thread to be had: nothing can finish the run now.
        --alive;
        return false;
    }
    return true;
}

int RunThread::Alive() {
    return alive.load();
}

bool RunThread::AwaitNone(int timeoutMs) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (alive.load() != 0) {
        if (std::chrono::steady_clock::now() >= until) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QThread::msleep(5);
    }
    return true;
}

}  // namespace vonkel

#include "RunBridge.moc"
