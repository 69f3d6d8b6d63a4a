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

class QCheckBox;
class QFrame;
class QLabel;
class QLineEdit;
class QPushButton;
class QTimer;

namespace vonkel {

class TForm1 : public QWidget, private CopyRunHost {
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

    // The copy run: its options (the check boxes), folders, flags and counters.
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

    bool Running() const { return running_; }

  protected:
    void closeEvent(QCloseEvent* e) override;
    void keyPressEvent(QKeyEvent* e) override;
    void showEvent(QShowEvent* e) override;

  private:
    void CreateControls();
    // Puts a check box's mark into the run's options.
    void TakeOption(QCheckBox* checkBox);

    // What the run shows and logs.
    void ShowFileName(const std::string& name) override;
    void ShowError(const std::string& text) override;
    void LogCopy(const std::string& source, const std::string& dest, bool failed) override;
    void LogFailure(const std::string& path) override;
    void LogLeftOut(const std::string& source) override;
    void Pump() override;

    std::unique_ptr<CopyRun> run_;
    QTimer* progressTimer_ = nullptr;

    std::vector<std::string> args_;
    std::string exePath_;
    bool running_ = false;
    bool closeRequested_ = false;
    bool closed_ = false;
    bool shownOnce_ = false;
    QPointer<QWidget> focusBeforeRun_;  // where the focus goes back after a run
};

// The program's one window; holds it from before FormCreate runs.
extern TForm1* Form1;

}  // namespace vonkel
