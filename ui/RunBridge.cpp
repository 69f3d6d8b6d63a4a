#include "ui/RunBridge.h"

#include <QCoreApplication>
#include <QThread>
#include <chrono>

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

// Shared by the bridge on the run's thread and the calls it posted: form is
// touched on the window's thread only; detached may be read anywhere.
struct RunBridge::Link {
    TForm1* form = nullptr;
    std::atomic<bool> detached{false};
};

RunBridge::RunBridge(TForm1& form) : link_(std::make_shared<Link>()) {
    link_->form = &form;
}

RunBridge::~RunBridge() = default;

void RunBridge::Detach() {
    link_->detached = true;
    link_->form = nullptr;
}

void RunBridge::Post(std::function<void(TForm1&)> what) {
    if (link_->detached) return;
    auto call = [link = link_, what = std::move(what)] {
        if (link->form) what(*link->form);
    };
    if (QThread::currentThread() == qApp->thread())
        call();
    else
        QMetaObject::invokeMethod(qApp, std::move(call), Qt::QueuedConnection);
}

void RunBridge::Wait(std::function<void(TForm1&)> what) {
    if (link_->detached) return;
    auto call = [link = link_, what = std::move(what)] {
        if (link->form) what(*link->form);
    };
    // The same queue as every other call: what came before is handled first.
    if (QThread::currentThread() == qApp->thread())
        call();
    else
        QMetaObject::invokeMethod(qApp, std::move(call), Qt::BlockingQueuedConnection);
}

void RunBridge::RunBegins() {
    Post([](TForm1& f) { f.RunBegins(); });
}

void RunBridge::ShowFileName(const std::string& name) {
    Post([name](TForm1& f) { f.ShowFileName(name); });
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

RunThread::RunThread(std::shared_ptr<CopyRun> job, std::shared_ptr<RunBridge> bridge,
                     std::string source, std::string dest)
    : bridge_(std::move(bridge)) {
    ++alive;
    try {
        thread_ = std::thread([job = std::move(job), bridge = bridge_, source = std::move(source),
                               dest = std::move(dest)] {
            RunEnd end;
            try {
                end.refused = !job->Perform(source, dest);
            } catch (const EInOutError& e) {
                end.failure = FolderFailure(e);
            } catch (const std::exception& e) {
                end.failure = e.what();
            } catch (...) {
                end.failure = "Onbekende fout";
            }
            bridge->Ended(std::move(end));
            --alive;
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
    if (thread_.joinable()) thread_.join();
}

void RunThread::LetGo() {
    if (!thread_.joinable()) return;
    bridge_->Detach();
    thread_.detach();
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
