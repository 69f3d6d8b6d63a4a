// The start button: one copy run from the window, which the run locks while
// it walks, and the message that ends it.

#include <QLineEdit>

#include "dialogs/nldlg32.h"
#include "engine/Run.h"
#include "platform/Errors.h"
#include "ui/u_vonkel.h"

namespace vonkel {

namespace {
constexpr char CR = '\r';

// Locks the window for the length of a run and puts everything back on
// every way out, also when an exception leaves the walk.
class RunScope {
  public:
    RunScope(TForm1& form, bool& running) : form_(form), running_(running) {
        running_ = true;
        form_.DisableControls();
    }
    ~RunScope() {
        form_.EnableControls();
        running_ = false;
    }
    RunScope(const RunScope&) = delete;
    RunScope& operator=(const RunScope&) = delete;

  private:
    TForm1& form_;
    bool& running_;
    TBusyCursor cursor_;
    TCurrentFolderKeeper folder_;
};
}  // namespace

void TForm1::StartBtnClick() {
    if (running_) return;
    CopyRun& run = *run_;
    if (!run.Prepare(S(SourceEdit->text()), S(DestEdit->text()))) return;

    run.Reset();
    if (UseLog) WriteRunOpening(UseLog, LogFile, exePath_);

    bool walked = false;
    try {
        RunScope scope(*this, running_);
        run.Execute();
        walked = true;
    } catch (const EInOutError& e) {
        // A folder of the source that cannot be entered ends the run; say
        // which one, in the user's language.
        ShowException(Exception(
            e.Path.empty() ? e.Message()
                           : "De map kan niet worden geopend:" + std::string(1, CR) + e.Path + "." +
                                 CR + CR + "\"" + ErrorText(e.ErrorCode) + ".\""));
    } catch (const std::exception& e) {
        ShowException(e);
    }

    if (walked) {
        if (UseLog) WriteRunClosing(UseLog, LogFile);
        if (!closeRequested_) {
            if (run.cancelled)
                NlMessageDlg("Kopiëren afgebroken door gebruiker.", TMsgDlgType::mtInformation,
                             Btn(mbOK));
            if (!run.cancelled && !run.copyError)
                NlMessageDlg(
                    SummaryText(run.fileCount, run.totalBytes, run.filteredOut, run.alreadyPresent,
                                run.checkedFromMedium, run.checkedFromSystem),
                    TMsgDlgType::mtInformation, Btn(mbOK));
        }
    }
    if (closeRequested_) {
        closeRequested_ = false;
        close();
    }
}

}  // namespace vonkel
