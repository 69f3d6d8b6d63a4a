#pragma once
// Window toolkit services over Qt 6 Widgets: the application object with its
// pending-event pump, the screen and cursor, window scaling, the message
// dialog base and the seams through which tests answer modal dialogs.

#include <QDialog>
#include <QElapsedTimer>
#include <QFrame>
#include <QLabel>
#include <QProgressBar>
#include <QString>
#include <QTimer>
#include <atomic>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <vector>

class QApplication;
class QLabel;
class QPushButton;
class QTranslator;
class QWidget;

namespace vonkel {

// ---- Window system -----------------------------------------------------------

// Makes the application object, which opens the window system. When there is
// none to open (no DISPLAY or WAYLAND_DISPLAY, a display that does not answer,
// a Qt platform that cannot start) it writes one line to stderr saying what is
// missing and ends the process with exit code 1, where Qt would abort with the
// advice to reinstall. Qt's own messages while it starts are held back and
// passed on once it has started. Called before anything of the program exists,
// so the early end loses nothing.
std::unique_ptr<QApplication> OpenWindowSystem(int& argc, char** argv);

// ---- Application -----------------------------------------------------------

// A test hook that a thread of the run asks about: whether it is set may be
// read from any thread; it is set and called on the window's thread. A hook
// may replace or clear itself while it runs.
class THook {
  public:
    THook& operator=(std::function<void()> fn) {
        fn_ = std::move(fn);
        set_ = static_cast<bool>(fn_);
        return *this;
    }
    THook& operator=(std::nullptr_t) {
        fn_ = nullptr;
        set_ = false;
        return *this;
    }
    explicit operator bool() const { return static_cast<bool>(fn_); }
    bool IsSet() const { return set_.load(); }
    void operator()() const {
        if (!fn_) return;
        const std::function<void()> keep = fn_;
        keep();
    }

  private:
    std::function<void()> fn_;
    std::atomic<bool> set_{false};
};

class TApplication {
  public:
    std::string Title;  // taskbar name, caption of custom dialogs
    QWidget* MainForm = nullptr;
    // Set by RequestEnd: the program is ending. Modal dialogs and the folder
    // browser shown from then on close at once.
    bool Terminated = false;

    // Asks the program to end, as the session or a kill does: marks it
    // Terminated, dismisses an open menu and every open modal dialog as Esc
    // would, and closes the main window (which holds its close until a run
    // in hand has stopped after its file). Nothing waits for an answer.
    void RequestEnd();

    // Handles every queued event and returns without waiting. Handling the
    // queue costs about a microsecond even when it is empty, a tenth of what
    // copying a 32 KiB block costs; so the queue is handled at most every
    // PumpIntervalNs, which no one can tell from every call.
    void ProcessMessages();
    static constexpr qint64 PumpIntervalNs = 1'000'000;
    // Test hook, called on every pump before the queued events are handled,
    // and at each fixed point of a copy run (CopyRunHost::Checkpoint), on
    // the window's thread while the run waits for it.
    THook PumpHook;
    // Number of pumps so far (tests read it).
    long long PumpCount = 0;

    // Runs the event loop until the main window is closed.
    int Run();

  private:
    QElapsedTimer sincePump_;
};

TApplication& Application();

// Lets the session or the user stop the program (SIGTERM, SIGINT, SIGHUP)
// through RequestEnd, at any moment, also while a dialog is open: the run in
// hand stops after its file, the settings are saved and the log gets its last
// lines. Installed once.
void CloseMainFormOnSignals();

// Installs Qt's own Dutch texts, so that its standard dialogs (the folder
// browser, an edit's context menu) speak the program's language whatever the
// user's locale. Returns the installed translator (owned by the application),
// or nullptr when the translations are not on the system: Qt's English stays.
QTranslator* LoadQtTranslations();

// ---- Screen and cursor -------------------------------------------------------

struct TScreen {
    // Full size of the primary display in pixels; tests can pin the values.
    static int Width();
    static int Height();
    static int PixelsPerInch();
    static void Override(int width, int height, int pixelsPerInch);
    static void ClearOverride();
};

// Shows the busy (application-starting) cursor over all windows for its lifetime.
class TBusyCursor {
  public:
    TBusyCursor();
    ~TBusyCursor();
    TBusyCursor(const TBusyCursor&) = delete;
    TBusyCursor& operator=(const TBusyCursor&) = delete;
};

// A window's outer size, frame included. Before a window has been on screen
// the window system has not told its frame: then the frame of the main window,
// once that is on screen, is reckoned with (the window manager frames the
// program's windows alike), and before that an ordinary title bar and border.
QSize OuterSize(const QWidget& w);

// Multiplies client size, font size and the child controls' positions and
// sizes by m/d (multiply, then divide); the top-left corner stays.
void ScaleBy(QWidget* w, int m, int d);

// ---- Progress bar ------------------------------------------------------------

// A progress bar with integer Min, Max and Position. Position follows every
// call at once; what the screen shows follows at most every ShowIntervalMs
// (the last position always gets there). A copy moves the bar after every
// 32 KiB block, and painting every move costs more than copying the block.
class TProgressBar : public QProgressBar {
    Q_OBJECT
  public:
    static constexpr int ShowIntervalMs = 40;

    explicit TProgressBar(QWidget* parent = nullptr);
    int Min() const { return minimum(); }
    int Max() const { return maximum(); }
    int Position() const { return position_; }
    void SetPosition(int position);

  private:
    void ShowPosition();

    int position_ = 0;
    QElapsedTimer sinceShown_;
    QTimer pending_;
};

// ---- Name label ----------------------------------------------------------------

// A label for a name that changes many times a second (the file in hand). Its
// text is always the latest, but it is painted at most every ShowIntervalMs:
// each paint waits for the display, and during a run of small files painting
// every name cost more than copying the file. The last name always gets
// painted.
class TNameLabel : public QLabel {
    Q_OBJECT
  public:
    static constexpr int ShowIntervalMs = 40;
    explicit TNameLabel(QWidget* parent = nullptr);
    void SetName(const QString& name);

  private:
    void Show();

    QElapsedTimer sinceShown_;
    QTimer pending_;
};

// ---- Panel -------------------------------------------------------------------

// A panel with an outer and an inner bevel, each one pixel wide, drawn in the
// palette's light and dark shades: a raised bevel is light at the top and left,
// a lowered one dark there.
class TPanel : public QFrame {
    Q_OBJECT
  public:
    enum class TBevel { None, Lowered, Raised };
    TPanel(QWidget* parent, TBevel outer, TBevel inner);

  protected:
    void paintEvent(QPaintEvent* e) override;

  private:
    TBevel outer_, inner_;
};

// ---- Message dialog base ------------------------------------------------------

enum class TMsgDlgType {
    mtWarning = 0,
    mtError = 1,
    mtInformation = 2,
    mtConfirmation = 3,
    mtCustom = 4
};

enum TMsgDlgBtn {
    mbYes,
    mbNo,
    mbOK,
    mbCancel,
    mbAbort,
    mbRetry,
    mbIgnore,
    mbAll,
    mbNoToAll,
    mbYesToAll,
    mbHelp
};
using TMsgDlgButtons = unsigned;  // bit (1 << TMsgDlgBtn) per member
constexpr TMsgDlgButtons Btn(TMsgDlgBtn b) {
    return 1u << b;
}

// Modal results.
inline constexpr int mrNone = 0, mrOk = 1, mrCancel = 2, mrAbort = 3, mrRetry = 4, mrIgnore = 5,
                     mrYes = 6, mrNo = 7, mrAll = 8, mrNoToAll = 9, mrYesToAll = 10;

// The toolkit's message dialog, built but not shown. It fits on the screen
// once scaled by scaleM/scaleD (ScaleBy, which its maker applies): where the
// wrapped text would stand too tall, the dialog shows its longest line (a
// long path) shortened in the middle with "…", both ends kept.
class TMessageForm : public QDialog {
    Q_OBJECT
  public:
    TMessageForm(const QString& msg, TMsgDlgType type, TMsgDlgButtons buttons, int scaleM = 1,
                 int scaleD = 1);
    // Looks the dialogs' icons up now, so that no dialog shown later waits
    // for the icon theme on the disk.
    static void PrepareIcons();

    TMsgDlgType DlgType() const { return type_; }
    QString Caption() const { return windowTitle(); }
    void SetCaption(const QString& c) { setWindowTitle(c); }
    // The message as given (CR line breaks kept), whole also where the
    // dialog shows it shortened.
    QString Text() const;

    int Left() const { return left_; }
    int Top() const { return top_; }
    // Outer size, as Left and Top place the outer frame.
    int Width() const { return OuterSize(*this).width(); }
    int Height() const { return OuterSize(*this).height(); }
    void SetLeft(int l);
    void SetTop(int t);

    // The child push buttons in creation order.
    std::vector<QPushButton*> Buttons() const;
    QPushButton* DefaultButton() const { return default_; }
    QPushButton* EscapeButton() const { return escape_; }

  protected:
    void keyPressEvent(QKeyEvent* e) override;

  private:
    TMsgDlgType type_;
    QString text_;
    QPushButton* default_ = nullptr;
    QPushButton* escape_ = nullptr;
    int left_ = 0, top_ = 0;
};

// Shows a dialog modally and returns the modal result. Every modal message of
// the program goes through here; tests replace it to record and answer.
using ShowModalFn = std::function<int(TMessageForm&)>;
int ShowModal(TMessageForm& dlg);
void SetShowModalHook(ShowModalFn fn);  // empty: the real modal loop

// The default error report for an exception nothing handled.
void ShowException(const std::exception& e);

// The folder browser (folders only), through a replaceable function.
// Returns the chosen folder or an empty string on cancel.
using BrowseFolderFn =
    std::function<QString(QWidget* parent, const QString& title, const QString& start)>;
QString BrowseForFolder(QWidget* parent, const QString& title, const QString& start);
void SetBrowseFolderHook(BrowseFolderFn fn);

// std::string (UTF-8) <-> QString.
inline QString Q(const std::string& s) {
    return QString::fromStdString(s);
}
inline std::string S(const QString& s) {
    return s.toStdString();
}

}  // namespace vonkel
