#include "ui/u_vonkel.h"

#include <QActionGroup>
#include <QCheckBox>
#include <QCloseEvent>
#include <QFrame>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QProgressBar>
#include <QPushButton>
#include <QShowEvent>
#include <QTimer>
#include <cmath>
#include <vector>

#include "dialogs/FolderPicker.h"
#include "dialogs/nldlg32.h"
#include "engine/Copier.h"
#include "engine/Naming.h"
#include "platform/ProgramFiles.h"
#include "platform/Toolkit.h"
#include "ui/Options.h"
#include "ui/Pictures.h"

namespace vonkel {

TForm1* Form1 = nullptr;

namespace {
// Text in the window font is 13 pixels high at 96 pixels per inch.
constexpr int kFontPixelSize = 11;
// How often the file's bar and the run's line are brought up to date from
// what the run's thread tells: often enough to follow, seldom enough that
// the figures can be read.
constexpr int kProgressIntervalMs = 100;

template <typename W>
W* Place(W* w, int left, int top, int width, int height) {
    w->setGeometry(left, top, width, height);
    return w;
}

void Colour(QWidget* w, const QColor& c) {
    QPalette pal = w->palette();
    pal.setColor(QPalette::WindowText, c);
    pal.setColor(QPalette::ButtonText, c);
    w->setPalette(pal);
}

// Labels size themselves to their caption, as the layout expects.
void FitLabel(QLabel* l) {
    l->resize(l->sizeHint().width(), l->height());
}
}  // namespace

TForm1::TForm1(std::vector<std::string> args, std::string exePath)
    : QWidget(nullptr, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                           Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                           Qt::WindowCloseButtonHint | Qt::MSWindowsFixedSizeDialogHint),
      args_(std::move(args)),
      exePath_(std::move(exePath)) {
    Form1 = this;
    CreateControls();
    runHost_ = std::make_shared<RunBridge>(*this);
    run_ = std::make_shared<CopyRun>(*runHost_);
    FormCreate();
}

TForm1::~TForm1() {
    // A run still going on is stopped and let go of: nothing of it reaches
    // this window, and nothing more of it gets a name.
    if (thread_) {
        job_->cancelled = true;
        job_->Ledger()->Close();
        thread_->LetGo();
    }
    if (Application().MainForm == this) Application().MainForm = nullptr;
    if (Form1 == this) Form1 = nullptr;
}

void TForm1::CreateControls() {
    setWindowTitle("Vonkel");
    setWindowIcon(ProgramIcon());
    QFont f = font();
    f.setPixelSize(kFontPixelSize);
    setFont(f);
    setFixedSize(400, 277);

    const QColor red(0xFF, 0x00, 0x00);
    const QColor blue(0x00, 0x00, 0xFF);

    // Created in tab order; the declaration order of the fields is the other one.
    Label1 = Place(new QLabel("&Zoek vanuit deze map", this), 8, 8, 106, 13);
    SourceEdit = Place(new QLineEdit(this), 8, 32, 345, 21);
    SourceBtn = Place(new QPushButton(this), 360, 32, 33, 25);
    Label2 = Place(new QLabel("&Kopieer naar deze map", this), 8, 72, 109, 13);
    DestEdit = Place(new QLineEdit(this), 8, 96, 345, 21);
    DestBtn = Place(new QPushButton(this), 360, 96, 33, 25);
    FilterComboBox = Place(new TFilterComboBox(this), 8, 128, 385, 21);
    OnlyRecentCheckBox = Place(new QCheckBox("Alleen &nieuwere bestanden", this), 8, 160, 353, 17);
    ResolveCheckBox = Place(new QCheckBox("Naam&conflicten oplossen", this), 8, 184, 353, 17);
    DatePrefixCheckBox =
        Place(new QCheckBox("Opslaan in map met &datum als naam", this), 8, 208, 353, 17);
    StartBtn = Place(new QPushButton(QIcon(CheckPicture()), "Start", this), 8, 240, 377, 25);
    // The panel has room for the run's progress below the file's bar: two
    // rows, as the whole line is wider than the panel in the window font. It
    // grows around the middle of the window, which stays as it is.
    CopyPanel =
        Place(new TPanel(this, TPanel::TBevel::Lowered, TPanel::TBevel::Raised), 32, 47, 337, 131);
    FnLabel = Place(new TNameLabel(CopyPanel), 8, 8, 38, 13);
    ProgressBar = Place(new TProgressBar(CopyPanel), 8, 32, 321, 16);
    ProgressLabel = Place(new QLabel(CopyPanel), 8, 56, 321, 26);
    CancelBtn =
        Place(new QPushButton(QIcon(CrossPicture()), "&Afbreken", CopyPanel), 8, 90, 321, 25);
    FileListBox = Place(new TFileListBox(this), 144, 0, 209, 57);

    for (QWidget* w : {Label1, Label2}) Colour(w, red);
    Label1->setBuddy(SourceEdit);
    Label2->setBuddy(DestEdit);
    FitLabel(Label1);
    FitLabel(Label2);

    for (QLineEdit* e : {SourceEdit, DestEdit}) {
        e->setReadOnly(true);
        connect(e, &QLineEdit::textChanged, this, [this, e] { SourceEditChange(e); });
    }
    for (QPushButton* b : {SourceBtn, DestBtn}) {
        b->setIcon(QIcon(FolderPicture()));
        b->setIconSize(QSize(17, 12));
        b->setToolTip("Bladeren");
    }
    // A focused push button takes Enter itself; elsewhere Enter goes to Start.
    // Not Afbreken: during a run only Esc and a click may stop it, never a
    // second Enter or a held one.
    for (QPushButton* b : {SourceBtn, DestBtn, StartBtn}) b->setAutoDefault(true);
    CancelBtn->setAutoDefault(false);
    connect(SourceBtn, &QPushButton::clicked, this, [this] { SrcBtnClick(); });
    connect(DestBtn, &QPushButton::clicked, this, [this] { DestBtnClick(); });

    for (const OptionRow& row : kOptionRows) (this->*row.checkBox)->setChecked(row.byDefault);
    connect(OnlyRecentCheckBox, &QCheckBox::toggled, this, [this] { OnlyRecentCheckBoxClick(); });
    connect(ResolveCheckBox, &QCheckBox::toggled, this, [this] { ResolveCheckBoxClick(); });
    connect(DatePrefixCheckBox, &QCheckBox::toggled, this, [this] { DatePrefixCheckBoxClick(); });
    // The date of the day folders, without a control of its own: the window
    // keeps its size and every control its place. A right click on the box
    // offers the two; a locked box (during a run) offers nothing.
    DateChoiceMenu = new QMenu(DatePrefixCheckBox);
    auto* dates = new QActionGroup(DateChoiceMenu);
    FileDateAction = DateChoiceMenu->addAction("Datum van het bestand");
    CaptureDateAction = DateChoiceMenu->addAction("Opnamedatum (uit de foto of film)");
    for (QAction* a : {FileDateAction, CaptureDateAction}) {
        a->setCheckable(true);
        dates->addAction(a);
    }
    connect(FileDateAction, &QAction::triggered, this, [this] { ChooseCaptureDate(false); });
    connect(CaptureDateAction, &QAction::triggered, this, [this] { ChooseCaptureDate(true); });
    DatePrefixCheckBox->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(
        DatePrefixCheckBox, &QWidget::customContextMenuRequested, this,
        [this](const QPoint& at) { DateChoiceMenu->popup(DatePrefixCheckBox->mapToGlobal(at)); });

    StartBtn->setIconSize(QSize(16, 16));
    connect(StartBtn, &QPushButton::clicked, this, [this] { StartBtnClick(); });

    CopyPanel->setVisible(false);

    Colour(FnLabel, blue);
    FnLabel->setTextFormat(Qt::PlainText);  // an "&" in a name is shown as it is
    FnLabel->setWordWrap(false);
    // The name runs to the panel's edge and is cut there. Reaching to the
    // edge from the start looks the same as growing with each name, without
    // measuring every name of a run.
    FnLabel->resize(CopyPanel->width() - FnLabel->x(), FnLabel->height());

    ProgressBar->setRange(0, 100);
    ProgressBar->setValue(0);
    ProgressBar->setTextVisible(false);

    ProgressLabel->setTextFormat(Qt::PlainText);
    ProgressLabel->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    ProgressLabel->setWordWrap(false);
    progressTimer_ = new QTimer(this);
    progressTimer_->setInterval(kProgressIntervalMs);
    connect(progressTimer_, &QTimer::timeout, this, [this] { ShowProgress(); });
    stopWatch_ = new QTimer(this);
    stopWatch_->setInterval(WatchStoppedEveryMs);
    connect(stopWatch_, &QTimer::timeout, this, &TForm1::WatchStoppedRun);

    Colour(CancelBtn, red);
    CancelBtn->setIconSize(QSize(16, 16));
    connect(CancelBtn, &QPushButton::clicked, this, [this] { CancelBtnClick(); });

    ProgressBar->setFocusPolicy(Qt::NoFocus);
    setTabOrder(SourceEdit, SourceBtn);
    setTabOrder(SourceBtn, DestEdit);
    setTabOrder(DestEdit, DestBtn);
    setTabOrder(DestBtn, FilterComboBox);
    setTabOrder(FilterComboBox, OnlyRecentCheckBox);
    setTabOrder(OnlyRecentCheckBox, ResolveCheckBox);
    setTabOrder(ResolveCheckBox, DatePrefixCheckBox);
    setTabOrder(DatePrefixCheckBox, StartBtn);
    setTabOrder(StartBtn, CancelBtn);

    const int ppi = TScreen::PixelsPerInch();
    if (ppi != 96) ScaleBy(this, ppi, 96);
}

void TForm1::FormCreate() {
    FilterComboBox->SetFileList(FileListBox);
    FilterComboBox->SetFilter(kBuiltInFilter);
    for (const OptionRow& row : kOptionRows) run_->options.*row.field = row.byDefault;
    run_->fileCount = 0;
    FnLabel->setText(QString());
    LoadSettings();
    for (const OptionRow& row : kOptionRows)
        (this->*row.checkBox)->setChecked(run_->options.*row.field);
    ChooseCaptureDate(run_->options.captureDate);
    OpenLog(UseLog, LogFile, LogSwitchGiven(args_),
            ProgramFilesFor(exePath_, CurrentUserFolders()).Log);
}

void TForm1::FormClose() {
    SaveSettings();
    CloseLog(UseLog, LogFile);
}

void TForm1::TakeOption(QCheckBox* checkBox) {
    for (const OptionRow& row : kOptionRows)
        if (this->*row.checkBox == checkBox) run_->options.*row.field = checkBox->isChecked();
}

void TForm1::OnlyRecentCheckBoxClick() {
    TakeOption(OnlyRecentCheckBox);
}
void TForm1::ResolveCheckBoxClick() {
    TakeOption(ResolveCheckBox);
}
void TForm1::DatePrefixCheckBoxClick() {
    TakeOption(DatePrefixCheckBox);
}

void TForm1::ChooseCaptureDate(bool captureDate) {
    run_->options.captureDate = captureDate;
    (captureDate ? CaptureDateAction : FileDateAction)->setChecked(true);
    DatePrefixCheckBox->setToolTip(
        captureDate ? "Elke foto of film in een map met de dag waarop hij is gemaakt\n"
                      "(de opnamedatum); zonder opnamedatum de datum van het bestand.\n"
                      "Rechtsklik om de datum te kiezen."
                    : "Elk bestand in een map met de datum van het bestand.\n"
                      "Rechtsklik om de datum te kiezen.");
}

void TForm1::CancelBtnClick() {
    if (!job_) {
        run_->cancelled = true;
        return;
    }
    // The run gives up the file in hand at its next step, and names the
    // copies already whole; a walk that waits on the card is not waited for.
    job_->cancelled = true;
    job_->progress.Stopping();
    if (!stopWatch_->isActive()) stopWatch_->start();
    WatchStoppedRun();
}

void TForm1::SourceEditChange(QLineEdit* edit) {
    const QString text = edit->text();
    if (!text.isEmpty() && !text.endsWith(QChar(PathDelim))) edit->setText(text + QChar(PathDelim));
}

namespace {
void ChooseFolder(QLineEdit* edit, const char* title) {
    QString folder = Q(SelectFolder(title, S(edit->text())));
    if (folder.isEmpty()) return;
    if (!folder.endsWith(QChar(PathDelim))) folder += QChar(PathDelim);
    edit->setText(folder);
}
}  // namespace

void TForm1::SrcBtnClick() {
    ChooseFolder(SourceEdit, "Selecteer bron map");
}
void TForm1::DestBtnClick() {
    ChooseFolder(DestEdit, "Selecteer doel map");
}

namespace {
// The controls a run locks: the folders, the filter, every option and Start.
std::vector<QWidget*> Locked(const TForm1& f) {
    std::vector<QWidget*> out = {f.SourceEdit, f.DestEdit, f.FilterComboBox};
    for (const OptionRow& row : kOptionRows) out.push_back(f.*row.checkBox);
    out.push_back(f.StartBtn);
    return out;
}
}  // namespace

void TForm1::DisableControls() {
    focusBeforeRun_ = focusWidget();
    CopyPanel->raise();
    CopyPanel->setVisible(true);
    // The panel itself takes the keys of a run, so that they reach the
    // window, where only Esc does something. Disabling the focused control
    // would hand the focus on to Afbreken, and a second Enter, a held Enter
    // or Space would then stop the run.
    CopyPanel->setFocus();
    for (QWidget* w : Locked(*this)) w->setEnabled(false);
    ShowProgress();
    progressTimer_->start();
}

void TForm1::EnableControls() {
    progressTimer_->stop();
    for (QWidget* w : Locked(*this)) w->setEnabled(true);
    // Back where the user was before the run (Start, when Enter started it),
    // before the panel goes: hiding it with the focus inside would hand the
    // focus on to the next control, a browse button, and the next Enter
    // would open the folder browser instead of starting a run.
    QWidget* back = focusBeforeRun_;
    if (!back || !back->isEnabled() || !back->isVisibleTo(this) || CopyPanel->isAncestorOf(back))
        back = StartBtn;
    back->setFocus();
    focusBeforeRun_ = nullptr;
    CopyPanel->setVisible(false);
}

void TForm1::ShowProgress() {
    if (bridge_)
        if (const std::optional<std::string> name = bridge_->TakeFileName()) ShowFileName(*name);
    RunProgress& progress = (job_ ? job_ : run_)->progress;
    // The bar follows the file in hand; between files it keeps its place.
    if (const std::optional<double> inHand = progress.InHand()) {
        constexpr std::int64_t kSteps = 1'000'000;
        ProgressBar->SetPosition(ProgressPosition(std::llround(*inHand * kSteps), kSteps,
                                                  ProgressBar->Min(), ProgressBar->Max()));
    }
    ProgressLabel->setText(Q(progress.Text().Rows()));
}

void TForm1::ShowFileName(const std::string& name) {
    FnLabel->SetName(Q(name));
}

void TForm1::ShowError(const std::string& text) {
    // What the run logged so far is in the file before the dialog waits for
    // the user, so that a kill meanwhile loses no line.
    if (UseLog) FlushLog(UseLog, LogFile);
    // A message before the run began is the refusal of its folders: the run
    // will not begin, so it is read over the window as it was before Start.
    // The window was locked at once only so that Esc reaches a run whose
    // folder check waits on a card.
    if (!began_) Unlock();
    // A run that waits for the user's answer is not let go of meanwhile.
    const bool watching = stopWatch_->isActive();
    stopWatch_->stop();
    NlMessageDlg(text, TMsgDlgType::mtError, Btn(mbOK));
    if (watching && Running()) stopWatch_->start();
}

void TForm1::LogCopy(const std::string& source, const std::string& dest, bool failed) {
    if (UseLog) WriteFileLine(UseLog, LogFile, source, dest, failed);
}

void TForm1::LogFailure(const std::string& path) {
    if (UseLog) WriteFailureLine(UseLog, LogFile, path);
}

void TForm1::LogLeftOut(const std::string& source) {
    if (UseLog) WriteLeftOutLine(UseLog, LogFile, source);
}

void TForm1::LogNotCopied(const std::string& source, const std::string& dest) {
    if (UseLog) WriteNotCopiedLine(UseLog, LogFile, source, dest);
}

void TForm1::WalkPath(const std::string& folder) {
    run_->Walk(folder);
}

bool TForm1::IsMoreRecent(DosDateTime sourceTime, const std::string& destPath) const {
    return vonkel::IsMoreRecent(sourceTime, destPath);
}

std::string TForm1::GetAlternativeFileName(const std::string& fileName) const {
    return vonkel::GetAlternativeFileName(fileName);
}

void TForm1::closeEvent(QCloseEvent* e) {
    if (Running()) {
        // The run gives up the file in hand, or is let go of; the window
        // closes once the run's closing log lines are written.
        closeRequested_ = true;
        CancelBtnClick();
        e->ignore();
        return;
    }
    if (!closed_) {
        closed_ = true;
        FormClose();
    }
    e->accept();
}

void TForm1::keyPressEvent(QKeyEvent* e) {
    const bool plain = e->modifiers() == Qt::NoModifier || e->modifiers() == Qt::KeypadModifier;
    if (plain && (e->key() == Qt::Key_Return || e->key() == Qt::Key_Enter)) {
        if (StartBtn->isEnabled() && StartBtn->isVisibleTo(this)) StartBtn->click();
        e->accept();
        return;
    }
    if (plain && e->key() == Qt::Key_Escape) {
        if (CopyPanel->isVisibleTo(this) && CancelBtn->isEnabled()) CancelBtn->click();
        e->accept();
        return;
    }
    QWidget::keyPressEvent(e);
}

void TForm1::showEvent(QShowEvent* e) {
    QWidget::showEvent(e);
    // Only when the window first opens: a window restored from the task bar
    // keeps the focus where the user left it.
    if (!shownOnce_) {
        shownOnce_ = true;
        StartBtn->setFocus();
    }
}

}  // namespace vonkel
