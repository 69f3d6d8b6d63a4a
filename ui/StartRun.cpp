// The start button: one copy run from the window. The run works on a thread
// of its own (ui/RunBridge.h); the window starts it, locks itself while it
// goes, shows what it reports, and gives the message that ends it.

#include <QLineEdit>

#include "dialogs/nldlg32.h"
#include "engine/Run.h"
#include "ui/u_vonkel.h"

namespace vonkel {

void TForm1::StartBtnClick() {
    if (Running()) return;
    // The run takes the folders' texts, the filter's mask and the options as
    // they are now; what changes in the window during the run does not
    // reach it.
    bridge_ = std::make_shared<RunBridge>(*this);
    job_ = std::make_shared<CopyRun>(*bridge_, FileListBox->Mask());
    job_->options = run_->options;
    began_ = false;
    closeRequested_ = false;
    // Locked at once, before the run has looked at its folders (a card that
    // does not answer may hold that up): Esc and Afbreken reach the run from
    // the first moment, and a second Enter finds Start locked. A run whose
    // folders are refused unlocks the window before its refusal is shown
    // (TForm1::ShowError).
    LockForRun();
    thread_ =
        std::make_unique<RunThread>(job_, bridge_, S(SourceEdit->text()), S(DestEdit->text()));
}

void TForm1::LockForRun() {
    locked_ = true;
    busy_ = std::make_unique<TBusyCursor>();
    DisableControls();
}

void TForm1::Unlock() {
    if (!locked_) return;
    EnableControls();
    busy_.reset();
    locked_ = false;
}

void TForm1::RunBegins() {
    began_ = true;
    run_ = job_;
    runHost_ = bridge_;
    if (UseLog) WriteRunOpening(UseLog, LogFile, exePath_);
}

void TForm1::AtCheckpoint() {
    // The window as the user would see it at that moment.
    ShowProgress();
    Application().PumpHook();
}

void TForm1::RunEnded(const RunEnd& end) {
    if (!thread_) return;
    thread_->Join();
    thread_.reset();
    EndRun(end);
}

void TForm1::WatchStoppedRun() {
    if (!thread_) {
        stopWatch_->stop();
        return;
    }
    if (!thread_->FinishIfWalkAway() || job_->progress.Unanswered() >= RunProgress::LetGoAfter)
        LetGoOfRun();
}

void TForm1::LetGoOfRun() {
    if (!thread_) return;
    stopWatch_->stop();
    // A stopped run whose destination does not answer ends when the system
    // lets it, without the window. From now on nothing of it gets a name;
    // what it did before reaches the log first: every line it sent, then the
    // line of every name it gave that it did not send yet.
    std::vector<RunBridge::Call> sent;
    const std::vector<NameLedger::Line> named =
        job_->Ledger()->Close([&] { sent = bridge_->DetachTaking(); });
    for (const RunBridge::Call& call : sent) {
        call(*this);
        if (!thread_) return;  // it was the run's end after all
    }
    for (const NameLedger::Line& line : named) LogCopy(line.source, line.dest, line.failed);
    thread_->LetGo();
    thread_.reset();
    EndRun({});
}

void TForm1::EndRun(const RunEnd& end) {
    stopWatch_->stop();
    const std::shared_ptr<CopyRun> job = std::move(job_);
    job_.reset();
    if (bridge_) bridge_->Retire();
    bridge_.reset();
    // The run's block is closed and in the file before anything waits for
    // the user: a kill while the summary is up loses no line.
    if (began_ && UseLog) WriteRunClosing(UseLog, LogFile);
    if (UseLog) FlushLog(UseLog, LogFile);
    began_ = false;
    Unlock();
    if (!end.failure.empty()) {
        ShowException(Exception(end.failure));
    } else if (!closeRequested_ && !end.refused) {
        // A run let go of is read no further: it was stopped.
        if (job->cancelled)
            NlMessageDlg("Kopiëren afgebroken door gebruiker.", TMsgDlgType::mtInformation,
                         Btn(mbOK));
        else if (!job->copyError)
            NlMessageDlg(
                SummaryText({job->fileCount, job->totalBytes, job->filteredOut, job->alreadyPresent,
                             job->notCopied, job->notCopiedNames, job->replaced, job->replacedNames,
                             job->changedNames, job->checkedFromMedium, job->checkedFromSystem}),
                TMsgDlgType::mtInformation, Btn(mbOK));
    }
    if (closeRequested_) {
        closeRequested_ = false;
        close();
    }
}

}  // namespace vonkel
