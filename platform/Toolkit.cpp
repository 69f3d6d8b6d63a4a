/*
 * Gives the program its window-system layer on top of Qt: the application object, screen measures,
 * scaling, a throttled progress bar, a bevelled panel, message dialogs and a folder chooser.
 * Ending runs through one path: a termination signal puts a byte in a pipe, the event loop reads
 * it and calls RequestEnd, which sets Terminated, closes open popups and modal windows and then
 * the main form. ShowModal and BrowseForFolder look at that same flag, so no new dialog of theirs
 * holds up the end. Both can be replaced by a hook, and the screen size can be pinned, so that
 * layout and dialogs can run without a real screen or user.
 */
#include "platform/Toolkit.h"

#include <fcntl.h>
#include <unistd.h>

#include <QApplication>
#include <QFileDialog>
#include <QFontMetrics>
#include <QKeyEvent>
#include <QLabel>
#include <QLibraryInfo>
#include <QPainter>
#include <QPushButton>
#include <QScreen>
#include <QSocketNotifier>
#include <QStyle>
#include <QTranslator>
#include <QVBoxLayout>
#include <cerrno>
#include <csignal>
#include <optional>

namespace vonkel {

// ---- Application -----------------------------------------------------------

TApplication& Application() {
    // Made at the first call, so code that runs before main can use it too.
    static TApplication app;
    return app;
}

// Meant to be called often from long work: the counter and the hook run on every call, but events
// are handled only when PumpIntervalNs has passed since the last round.
void TApplication::ProcessMessages() {
    ++PumpCount;
    if (PumpHook) PumpHook();
    if (sincePump_.isValid() && sincePump_.nsecsElapsed() < PumpIntervalNs) return;
    QCoreApplication::processEvents();
    // Restarted after the events are handled, so their own duration does not count towards the
    // interval.
    sincePump_.restart();
}

int TApplication::Run() {
    return QApplication::exec();
}

void TApplication::RequestEnd() {
    // Set before anything is closed: code that resumes when its dialog ends may ask for another
    // one, and ShowModal then answers mrCancel at once.
    Terminated = true;
    // Each open menu and modal dialog runs an event loop of its own inside
    // the main one; none of them may wait for an answer that never comes.
    // Innermost first; the bound only guards against a window that will not go.
    for (int i = 0; i < 32; ++i) {
        if (QWidget* popup = QApplication::activePopupWidget()) {
            popup->close();
            continue;
        }
        QWidget* modal = QApplication::activeModalWidget();
        if (!modal) break;
        // Esc first, so that a dialog ends by its own cancel route: a TMessageForm clicks its
        // escape button and returns that result. One without such a button swallows the key;
        // hiding it then ends its event loop.
        QKeyEvent esc(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
        QCoreApplication::sendEvent(modal, &esc);
        if (modal->isVisible()) modal->hide();  // one that ignored Esc
    }
    if (MainForm)
        MainForm->close();
    else
        QCoreApplication::quit();
}

namespace {
// Read end and write end; -1 means that no handler has been set up yet.
int signalPipe[2] = {-1, -1};

// Only what is safe in a signal handler: one byte into the pipe; the event
// loop does the rest.
extern "C" void OnTerminationSignal(int) {
    // The handler can interrupt code between a failed call and its look at errno, so write must
    // leave no trace there.
    const int saved = errno;
    const char byte = 1;
    // The pipe does not block, so a full one drops the byte. That loses nothing: the bytes already
    // waiting wake the loop just as well.
    [[maybe_unused]] const ssize_t n = write(signalPipe[1], &byte, 1);
    errno = saved;
}
}  // namespace

// Needs the application object to exist, since the notifier is its child. The pipe and notifier
// come before the handlers, so a signal never finds an invalid descriptor.
void CloseMainFormOnSignals() {
    // A second call keeps the first pipe and handlers.
    if (signalPipe[0] >= 0) return;
    if (pipe2(signalPipe, O_CLOEXEC | O_NONBLOCK) != 0) return;
    auto* notifier = new QSocketNotifier(signalPipe[0], QSocketNotifier::Read, qApp);
    QObject::connect(notifier, &QSocketNotifier::activated, notifier, [] {
        char drain[64];
        // Emptied completely, or the notifier would fire again for the bytes left. Several signals
        // in quick succession thus become one request.
        while (read(signalPipe[0], drain, sizeof drain) > 0) {
        }
        Application().RequestEnd();
    });
    struct sigaction sa {};
    sa.sa_handler = OnTerminationSignal;
    sigemptyset(&sa.sa_mask);
    // System calls interrupted by the signal are resumed where the system allows it, instead of
    // failing with EINTR in unrelated code.
    sa.sa_flags = SA_RESTART;
    for (int sig : {SIGTERM, SIGINT, SIGHUP}) sigaction(sig, &sa, nullptr);
}

// Returns null when the Dutch Qt texts are not found; Qt's built-in texts then stay in use.
// Installing does not hand over ownership: the translator belongs to qApp, and must outlive its
// use.
QTranslator* LoadQtTranslations() {
    auto* translator = new QTranslator(qApp);
    if (!translator->load(QStringLiteral("qtbase_nl"),
                          QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
        delete translator;
        return nullptr;
    }
    QCoreApplication::installTranslator(translator);
    return translator;
}

// ---- Screen and cursor -------------------------------------------------------

namespace {
struct ScreenOverride {
    int width, height, ppi;
};
// While this holds a value, all three TScreen measures come from it and the real screen is not
// consulted.
std::optional<ScreenOverride>& Pinned() {
    static std::optional<ScreenOverride> pinned;
    return pinned;
}
QScreen* Primary() {
    return QGuiApplication::primaryScreen();
}
}  // namespace

int TScreen::Width() {
    if (Pinned()) return Pinned()->width;
    return Primary() ? Primary()->geometry().width() : 1024;
}

int TScreen::Height() {
    if (Pinned()) return Pinned()->height;
    return Primary() ? Primary()->geometry().height() : 768;
}

int TScreen::PixelsPerInch() {
    if (Pinned()) return Pinned()->ppi;
    // Qt already scales for high-density screens through the device pixel
    // ratio; what is left is the logical density, 96 on an ordinary screen.
    return Primary() ? qRound(Primary()->logicalDotsPerInch()) : 96;
}

void TScreen::Override(int width, int height, int pixelsPerInch) {
    Pinned() = ScreenOverride{width, height, pixelsPerInch};
}

void TScreen::ClearOverride() {
    Pinned().reset();
}

// Qt stacks override cursors, so these objects may be nested; each destructor takes off one level.
TBusyCursor::TBusyCursor() {
    QGuiApplication::setOverrideCursor(Qt::BusyCursor);
}
TBusyCursor::~TBusyCursor() {
    QGuiApplication::restoreOverrideCursor();
}

namespace {
// Multiplies in 64 bits so that the product cannot overflow an int, then cuts towards zero: 25
// scaled by 120/96 is 31.25 and gives 31.
int MulDiv(int v, int m, int d) {
    return static_cast<int>(static_cast<long long>(v) * m / d);
}

void ScaleChildren(QWidget* w, int m, int d) {
    for (QObject* o : w->children()) {
        auto* c = qobject_cast<QWidget*>(o);
        // A child that is a window of its own has screen coordinates, not the parent's, so it and
        // everything in it stay as they are.
        if (!c || c->isWindow()) continue;
        const QRect g = c->geometry();
        c->setGeometry(MulDiv(g.x(), m, d), MulDiv(g.y(), m, d), MulDiv(g.width(), m, d),
                       MulDiv(g.height(), m, d));
        ScaleChildren(c, m, d);
    }
}
}  // namespace

namespace {
constexpr int kAssumedFrameWidth = 8;
constexpr int kAssumedFrameHeight = 28;
}  // namespace

// The size including title bar and borders. Before a window has been shown its frame equals its
// inner size, so the main form's frame is borrowed; without one, fixed amounts are added: 640 by
// 420 becomes 648 by 448.
QSize OuterSize(const QWidget& w) {
    const QRect frame = w.frameGeometry();
    if (frame.size() != w.size()) return frame.size();
    if (const QWidget* main = Application().MainForm; main && main != &w) {
        const QSize mainFrame = main->frameGeometry().size() - main->size();
        if (!mainFrame.isNull()) return w.size() + mainFrame;
    }
    return {w.width() + kAssumedFrameWidth, w.height() + kAssumedFrameHeight};
}

// Scales font, children and the window itself by m/d. The cuts of MulDiv add up, so scaling up and
// back down need not return the old sizes: 25 goes to 31 at 120/96 and then to 24 at 96/120.
void ScaleBy(QWidget* w, int m, int d) {
    if (m == d || d == 0) return;
    QFont f = w->font();
    // A font has its size in pixels or in points; pixelSize is -1 when it was given in points.
    if (f.pixelSize() > 0)
        f.setPixelSize(MulDiv(f.pixelSize(), m, d));
    else
        f.setPointSizeF(f.pointSizeF() * m / d);
    w->setFont(f);
    ScaleChildren(w, m, d);
    const QSize client(MulDiv(w->width(), m, d), MulDiv(w->height(), m, d));
    // Equal minimum and maximum mean a fixed size, which resize alone could not change; both
    // limits have to move along.
    if (w->minimumSize() == w->maximumSize())
        w->setFixedSize(client);
    else
        w->resize(client);
}

// ---- Progress bar ------------------------------------------------------------

TProgressBar::TProgressBar(QWidget* parent) : QProgressBar(parent) {
    // Starts from the value QProgressBar itself begins with, so both agree before the first
    // SetPosition.
    position_ = value();
    pending_.setSingleShot(true);
    connect(&pending_, &QTimer::timeout, this, [this] { ShowPosition(); });
    // A value set directly is the position too.
    connect(this, &QProgressBar::valueChanged, this, [this](int v) { position_ = v; });
}

// Records the position at once but redraws at most once per ShowIntervalMs. A change that comes
// too early is left to the timer, so the last position of a burst still appears.
void TProgressBar::SetPosition(int position) {
    position_ = position;
    if (position == value()) {
        // The bar already shows this value, so a redraw still waiting has nothing left to do.
        pending_.stop();
        return;
    }
    if (!sinceShown_.isValid() || sinceShown_.elapsed() >= ShowIntervalMs) {
        ShowPosition();
    } else if (!pending_.isActive()) {
        // Waits only for the rest of the interval. Later calls leave a running timer alone:
        // ShowPosition reads position_ when it fires, so the newest value wins and steady calls
        // cannot keep postponing it.
        pending_.start(static_cast<int>(ShowIntervalMs - sinceShown_.elapsed()));
    }
}

void TProgressBar::ShowPosition() {
    pending_.stop();
    const int position = position_;
    setValue(position);
    position_ = position;  // setValue ignores a value outside the range
    sinceShown_.restart();
}

// ---- Panel -------------------------------------------------------------------

TPanel::TPanel(QWidget* parent, TBevel outer, TBevel inner)
    : QFrame(parent), outer_(outer), inner_(inner) {
    // Qt's own frame is off because paintEvent draws the bevels.
    setFrameStyle(QFrame::NoFrame);
    setAutoFillBackground(true);
}

void TPanel::paintEvent(QPaintEvent* e) {
    QFrame::paintEvent(e);
    QPainter p(this);
    QRect r = rect();
    // Outer bevel first, then the inner one a pixel further in; a bevel of None takes up no room.
    // Raised has light top and left edges, lowered the reverse. The bottom and right lines come
    // last and so own the corners they share.
    for (TBevel bevel : {outer_, inner_}) {
        if (bevel == TBevel::None) continue;
        const bool raised = bevel == TBevel::Raised;
        p.setPen(palette().color(raised ? QPalette::Light : QPalette::Dark));
        p.drawLine(r.topLeft(), r.topRight());
        p.drawLine(r.topLeft(), r.bottomLeft());
        p.setPen(palette().color(raised ? QPalette::Dark : QPalette::Light));
        p.drawLine(r.bottomLeft(), r.bottomRight());
        p.drawLine(r.topRight(), r.bottomRight());
        r.adjust(1, 1, -1, -1);
    }
}

// ---- Message dialog base ------------------------------------------------------

namespace {
struct ButtonInfo {
    TMsgDlgBtn btn;
    const char* caption;
    int result;
};
// The order here is the order of the buttons from left to right, whatever the caller's set looks
// like. A result of mrNone leaves the button unconnected, so Help does not close the dialog.
constexpr ButtonInfo kButtons[] = {
    {mbYes, "&Yes", mrYes},
    {mbNo, "&No", mrNo},
    {mbOK, "OK", mrOk},
    {mbCancel, "Cancel", mrCancel},
    {mbAbort, "&Abort", mrAbort},
    {mbRetry, "&Retry", mrRetry},
    {mbIgnore, "&Ignore", mrIgnore},
    {mbAll, "&All", mrAll},
    {mbNoToAll, "N&o to All", mrNoToAll},
    {mbYesToAll, "Y&es to All", mrYesToAll},
    {mbHelp, "&Help", mrNone},
};

// Null for mtCustom; the form then takes the application's title.
const char* TypeCaption(TMsgDlgType t) {
    switch (t) {
        case TMsgDlgType::mtWarning:
            return "Warning";
        case TMsgDlgType::mtError:
            return "Error";
        case TMsgDlgType::mtInformation:
            return "Information";
        case TMsgDlgType::mtConfirmation:
            return "Confirm";
        case TMsgDlgType::mtCustom:
            break;
    }
    return nullptr;
}

// Empty for mtCustom: no icon is made, and the text starts at the left margin.
std::optional<QStyle::StandardPixmap> TypeIcon(TMsgDlgType t) {
    switch (t) {
        case TMsgDlgType::mtWarning:
            return QStyle::SP_MessageBoxWarning;
        case TMsgDlgType::mtError:
            return QStyle::SP_MessageBoxCritical;
        case TMsgDlgType::mtInformation:
            return QStyle::SP_MessageBoxInformation;
        case TMsgDlgType::mtConfirmation:
            return QStyle::SP_MessageBoxQuestion;
        case TMsgDlgType::mtCustom:
            break;
    }
    return std::nullopt;
}

constexpr int kMargin = 8;
constexpr int kIconSize = 32;
constexpr int kButtonWidth = 75;
constexpr int kButtonHeight = 25;
constexpr int kButtonSpacing = 8;
}  // namespace

// Lays everything out by hand: icon, text beside it, a centred row of buttons below, then a fixed
// size around them. text_ keeps the message as given, with its original line breaks.
TMessageForm::TMessageForm(const QString& msg, TMsgDlgType type, TMsgDlgButtons buttons)
    : QDialog(nullptr), type_(type), text_(msg) {
    setWindowFlags(Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowTitleHint |
                   Qt::WindowCloseButtonHint);
    const char* cap = TypeCaption(type);
    setWindowTitle(cap ? QString::fromLatin1(cap) : Q(Application().Title));

    int x = kMargin;
    int iconHeight = 0;
    if (auto icon = TypeIcon(type)) {
        auto* iconLabel = new QLabel(this);
        iconLabel->setObjectName("Image");
        iconLabel->setPixmap(style()->standardIcon(*icon).pixmap(kIconSize, kIconSize));
        iconLabel->setGeometry(kMargin, kMargin, kIconSize, kIconSize);
        x += kIconSize + kMargin;
        iconHeight = kIconSize;
    }

    // A CR is the program's line break inside a message.
    QString shown = msg;
    // The pairs go first; replacing single CRs first would turn each CR LF into two line breaks.
    shown.replace(QLatin1String("\r\n"), QLatin1String("\n"))
        .replace(QLatin1Char('\r'), QLatin1Char('\n'));
    auto* textLabel = new QLabel(shown, this);
    textLabel->setObjectName("Message");
    textLabel->setTextFormat(Qt::PlainText);
    textLabel->setWordWrap(true);
    // Text wraps at half the screen but never below 200 pixels: at a width of 1024 that is 512.
    // The height of 100000 below just leaves the measurement room to grow.
    const int maxTextWidth = std::max(200, TScreen::Width() / 2);
    const QRect textRect = QFontMetrics(font()).boundingRect(
        QRect(0, 0, maxTextWidth, 100000), Qt::TextWordWrap | Qt::AlignLeft, shown);
    const int textWidth = textRect.width() + 2;
    const int textHeight = std::max(textRect.height(), QFontMetrics(font()).height());
    textLabel->setGeometry(x, kMargin, textWidth, textHeight);

    std::vector<const ButtonInfo*> chosen;
    for (const auto& b : kButtons)
        if (buttons & Btn(b.btn)) chosen.push_back(&b);
    const int n = static_cast<int>(chosen.size());
    // Three buttons take 3 * 75 + 2 * 8 = 241 pixels, so the dialog is at least 257 wide, however
    // short its text.
    const int buttonsWidth = n * kButtonWidth + std::max(0, n - 1) * kButtonSpacing;
    const int clientWidth = std::max(x + textWidth + kMargin, buttonsWidth + 2 * kMargin);
    // With an icon and one line of text no taller than it, the buttons start at 8 + 32 + 16 = 56
    // and the dialog is 56 + 25 + 8 = 89 high.
    const int buttonTop = kMargin + std::max(iconHeight, textHeight) + 2 * kMargin;
    int bx = (clientWidth - buttonsWidth) / 2;
    QPushButton* cancel = nullptr;
    QPushButton* no = nullptr;
    QPushButton* ok = nullptr;
    for (const ButtonInfo* b : chosen) {
        auto* pb = new QPushButton(QString::fromLatin1(b->caption), this);
        pb->setGeometry(bx, buttonTop, kButtonWidth, kButtonHeight);
        // Push buttons in a dialog are auto-default otherwise, and Enter would then press one. Now
        // Enter answers only through OK, when there is one; a Yes/No question needs a deliberate
        // choice.
        pb->setAutoDefault(false);
        bx += kButtonWidth + kButtonSpacing;
        const int result = b->result;
        if (result != mrNone)
            connect(pb, &QPushButton::clicked, this, [this, result] { done(result); });
        if (b->btn == mbOK) ok = pb;
        if (b->btn == mbCancel) cancel = pb;
        if (b->btn == mbNo) no = pb;
    }
    if (ok) {
        ok->setDefault(true);
        default_ = ok;
    }
    // What Esc presses: Cancel, else No, else OK. It stays null for a set such as Abort, Retry and
    // Ignore.
    escape_ = cancel ? cancel : (no ? no : ok);
    setFixedSize(clientWidth, buttonTop + kButtonHeight + kMargin);

    // Both coordinates are kept, so that SetLeft and SetTop can each change one and pass the other
    // on to move.
    left_ = (TScreen::Width() - Width()) / 2;
    top_ = (TScreen::Height() - Height()) / 2;
    move(left_, top_);
}

QString TMessageForm::Text() const {
    return text_;
}

void TMessageForm::SetLeft(int l) {
    left_ = l;
    move(left_, top_);
}

void TMessageForm::SetTop(int t) {
    top_ = t;
    move(left_, top_);
}

// Children are listed as they were created, which is the order of kButtons.
std::vector<QPushButton*> TMessageForm::Buttons() const {
    std::vector<QPushButton*> out;
    for (QObject* o : children())
        if (auto* b = qobject_cast<QPushButton*>(o)) out.push_back(b);
    return out;
}

void TMessageForm::keyPressEvent(QKeyEvent* e) {
    if (e->key() == Qt::Key_Escape && e->modifiers() == Qt::NoModifier) {
        // Clicking gives the same result as the mouse would. Without an escape button the key is
        // still accepted, so QDialog cannot close the form with a result that none of its buttons
        // stands for.
        if (escape_) escape_->click();
        e->accept();
        return;
    }
    QDialog::keyPressEvent(e);
}

// ---- Modal seams ----------------------------------------------------------------

namespace {
ShowModalFn& ModalHook() {
    static ShowModalFn hook;
    return hook;
}
BrowseFolderFn& BrowseHook() {
    static BrowseFolderFn hook;
    return hook;
}
}  // namespace

int ShowModal(TMessageForm& dlg) {
    // A dialog shown while the program is ending closes at once.
    if (Application().Terminated) return mrCancel;
    // Asked after the Terminated check, so a hook is not called either once the program is ending.
    if (ModalHook()) return ModalHook()(dlg);
    return dlg.exec();
}

void SetShowModalHook(ShowModalFn fn) {
    ModalHook() = std::move(fn);
}

void ShowException(const std::exception& e) {
    // The exception text is taken as UTF-8. The error type supplies the icon, and the caption is
    // then set to the application's title.
    TMessageForm dlg(QString::fromUtf8(e.what()), TMsgDlgType::mtError, Btn(mbOK));
    dlg.SetCaption(Q(Application().Title));
    ShowModal(dlg);
}

namespace {
// Qt's own folder dialog inside a frame that shows the title above the
// folder tree, centred on the screen rather than over the main window.
QString RealBrowseForFolder(QWidget* parent, const QString& title, const QString& start) {
    // On the stack, and parent of all the widgets made below, which go with it on return.
    QDialog frame(parent);
    frame.setWindowTitle(QStringLiteral("Bladeren naar map"));
    auto* layout = new QVBoxLayout(&frame);
    auto* label = new QLabel(title, &frame);
    label->setTextFormat(Qt::PlainText);
    layout->addWidget(label);
    auto* browser = new QFileDialog(&frame);
    browser->setWindowFlags(Qt::Widget);  // part of the frame, not a window of its own
    // A native dialog would be a separate window that cannot be placed in the layout.
    browser->setOption(QFileDialog::DontUseNativeDialog);
    browser->setLabelText(QFileDialog::LookIn, QStringLiteral("Zoeken in:"));
    browser->setLabelText(QFileDialog::FileName, QStringLiteral("Map:"));
    browser->setLabelText(QFileDialog::FileType, QStringLiteral("Soort:"));
    browser->setLabelText(QFileDialog::Accept, QStringLiteral("Kiezen"));
    browser->setLabelText(QFileDialog::Reject, QStringLiteral("Annuleren"));
    browser->setOption(QFileDialog::ShowDirsOnly);
    browser->setFileMode(QFileDialog::Directory);
    browser->setDirectory(start);
    layout->addWidget(browser, 1);
    browser->setVisible(true);  // a dialog embedded as a widget starts hidden
    // Choosing or cancelling ends only the embedded dialog; passing its result on ends the frame
    // and so the exec below.
    QObject::connect(browser, &QDialog::finished, &frame, &QDialog::done);
    frame.resize(640, 420);
    // Placed by its outer frame, as a window is: centring the inner size
    // would leave it half a title bar low.
    const QSize outer = OuterSize(frame);
    frame.move(TScreen::Width() / 2 - outer.width() / 2,
               TScreen::Height() / 2 - outer.height() / 2);
    // Cancelling, Esc and closing the window all give an empty string, which callers must take as
    // no choice.
    if (frame.exec() != QDialog::Accepted) return {};
    const QStringList chosen = browser->selectedFiles();
    return chosen.isEmpty() ? QString() : chosen.first();
}
}  // namespace

QString BrowseForFolder(QWidget* parent, const QString& title, const QString& start) {
    // Unlike in ShowModal, the hook comes before the Terminated check, so it is called even while
    // the program is ending.
    if (BrowseHook()) return BrowseHook()(parent, title, start);
    if (Application().Terminated) return {};
    return RealBrowseForFolder(parent, title, start);
}

void SetBrowseFolderHook(BrowseFolderFn fn) {
    BrowseHook() = std::move(fn);
}

}  // namespace vonkel
