#pragma once
// The main window: every control, the options, the run state and the small
// event handlers. The run itself (StartBtnClick, WalkPath) lives in engine/.

#include <QPointer>
#include <QWidget>
#include <memory>
#include <string>
#include <vector>

#include "engine/CopyRun.h"
#include "platform/FileControls.h"
#include "platform/FileServices.h"
#include "platform/Toolkit.h"
#include "ui/BuiltInFilter.h"
#include "ui/CopyLog.h"
#include "ui/RunBridge.h"

class QCheckBox;
class QFrame;
class QLabel;
class QAction;
class QLineEdit;
class QMenu;
class QPushButton;
class QTimer;

namespace vonkel {

class TForm1 : public QWidget {
    Q_OBJECT
  public:
    // args: the command-line arguments without the program name. exePath
    // decides where the settings file and the log live (tests point it into
    // a temporary folder).
    explicit TForm1(std::vector<std::string> args = {}, std::string exePath = ExePath());
    ~TForm1() override;

    // Controls, in declaration order.
    QLabel* Label1;
    QLabel* Label2;
    TFilterComboBox* FilterComboBox;
    QPushButton* StartBtn;
    QFrame* CopyPanel;
    TProgressBar* ProgressBar;
    TNameLabel* FnLabel;
    TFileListBox* FileListBox;
    QCheckBox* OnlyRecentCheckBox;
    QCheckBox* ResolveCheckBox;
    QCheckBox* DatePrefixCheckBox;
    QPushButton* CancelBtn;
    QLineEdit* SourceEdit;
    QLineEdit* DestEdit;
    QPushButton* SourceBtn;
    QPushButton* DestBtn;
    // In CopyPanel: how far the run is, and how long it will take.
    QLabel* ProgressLabel;
    // The choice of the day folders' date, on a right click of
    // DatePrefixCheckBox: the file's date (checked by default) or the day the
    // photo or film was taken. The box's tooltip says which is used.
    QMenu* DateChoiceMenu;
    QAction* FileDateAction;
    QAction* CaptureDateAction;

    // The copy run: its options (the check boxes), and the folders, flags
    // and counters of the last run that began (or of the one going on).
    CopyRun& Run() { return *run_; }
    const CopyRun& Run() const { return *run_; }

    std::string IniFileName;
    bool UseLog = false;
    TLogFile LogFile;

    // Event handlers.
    void FormCreate();
    void FormClose();
    void StartBtnClick();
    void OnlyRecentCheckBoxClick();
    void ResolveCheckBoxClick();
    void DatePrefixCheckBoxClick();
    // The day folders' date chosen in DateChoiceMenu (or read from the
    // settings file): the run's option, the menu's check mark and the tooltip.
    void ChooseCaptureDate(bool captureDate);
    void CancelBtnClick();
    void SrcBtnClick();
    void DestBtnClick();
    void SourceEditChange(QLineEdit* edit);
    void DisableControls();
    void EnableControls();
    // Puts how far the run is into ProgressLabel; a timer runs it during a run.
    void ShowProgress();

    // The copy engine's methods.
    void WalkPath(const std::string& folder);
    bool IsMoreRecent(DosDateTime sourceTime, const std::string& destPath) const;
    std::string GetAlternativeFileName(const std::string& fileName) const;

    // Settings file.
    void LoadSettings();
    void SaveSettings();

    // From Start until the run has ended (or was let go of).
    bool Running() const { return static_cast<bool>(thread_); }

    // What the run's thread brings to the window (ui/RunBridge.h), on the
    // window's thread, in the run's order.
    void RunBegins();
    void ShowFileName(const std::string& name);
    void ShowError(const std::string& text);
    void LogCopy(const std::string& source, const std::string& dest, bool failed);
    void LogFailure(const std::string& path);
    void LogLeftOut(const std::string& source);
    void LogNotCopied(const std::string& source, const std::string& dest);
    // A fixed point of the run, where a test acts (Application().PumpHook).
    void AtCheckpoint();
    void RunEnded(const RunEnd& end);

    // How often a stopped run is looked at: whether its walk waits on the
    // card (the run is then finished without it), and whether its
    // destination stopped answering (the run is then let go of).
    static constexpr int WatchStoppedEveryMs = 50;

  protected:
    void closeEvent(QCloseEvent* e) override;
    void keyPressEvent(QKeyEvent* e) override;
    void showEvent(QShowEvent* e) override;

  private:
    void CreateControls();
    // Puts a check box's mark into the run's options.
    void TakeOption(QCheckBox* checkBox);

    // Locks the window for the run (once), with the busy cursor.
    void LockForRun();
    // Undoes LockForRun, when it is locked.
    void Unlock();
    // The run is over for the window: it ended, or it was let go of.
    void EndRun(const RunEnd& end);
    // A stopped run is finished without a walk that waits on the card, and
    // let go of once its destination has not answered for a while.
    void WatchStoppedRun();
    // A stopped run whose destination does not answer is let go of.
    void LetGoOfRun();

    // The record of the last run that began, whose options the check boxes
    // set, and its host.
    std::shared_ptr<RunBridge> runHost_;
    std::shared_ptr<CopyRun> run_;
    // The run going on, its host and its thread; empty between runs.
    std::shared_ptr<CopyRun> job_;
    std::shared_ptr<RunBridge> bridge_;
    std::unique_ptr<RunThread> thread_;
    bool began_ = false;  // the run going on said it begins
    std::unique_ptr<TBusyCursor> busy_;
    bool locked_ = false;
    QTimer* progressTimer_ = nullptr;
    QTimer* stopWatch_ = nullptr;

    std::vector<std::string> args_;
    std::string exePath_;
    bool closeRequested_ = false;
    bool closed_ = false;
    bool shownOnce_ = false;
    QPointer<QWidget> focusBeforeRun_;  // where the focus goes back after a run
};

// The program's one window; holds it from before FormCreate runs.
extern TForm1* Form1;

}  // namespace vonkel
