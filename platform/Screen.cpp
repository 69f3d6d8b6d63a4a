// The screen, the busy cursor and scaling by the screen's density.

#include <QGuiApplication>
#include <QScreen>
#include <optional>

#include "platform/Toolkit.h"

namespace vonkel {

// ---- Screen and cursor -------------------------------------------------------

namespace {
struct ScreenOverride {
    int width, height, ppi;
};
// Holds the one override shared by the TScreen methods. While it is set, width, height and density
// all come from it and the real screen is not asked.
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

// Qt keeps override cursors on a stack, so these objects can be nested: each destructor takes off
// one entry, and the busy cursor stays until the outermost is gone.
TBusyCursor::TBusyCursor() {
    QGuiApplication::setOverrideCursor(Qt::BusyCursor);
}
TBusyCursor::~TBusyCursor() {
    QGuiApplication::restoreOverrideCursor();
}

namespace {
// Multiplies in 64 bits so that the product cannot overflow an int, then cuts the fraction: 7 *
// 120 / 96 is 8.75 and gives 8. d must not be zero, which ScaleBy checks first.
int MulDiv(int v, int m, int d) {
    return static_cast<int>(static_cast<long long>(v) * m / d);
}

void ScaleChildren(QWidget* w, int m, int d) {
    for (QObject* o : w->children()) {
        auto* c = qobject_cast<QWidget*>(o);
        // A child's geometry is relative to its parent, so each level takes the same factor.
        // Windows of their own are skipped together with what they contain.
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

QSize OuterSize(const QWidget& w) {
    const QRect frame = w.frameGeometry();
    // Equal sizes mean no frame is known for this window yet. The main form's frame is borrowed
    // then, and failing that the assumed one, which makes 400 x 300 into 408 x 328.
    if (frame.size() != w.size()) return frame.size();
    if (const QWidget* main = Application().MainForm; main && main != &w) {
        const QSize mainFrame = main->frameGeometry().size() - main->size();
        if (!mainFrame.isNull()) return w.size() + mainFrame;
    }
    return {w.width() + kAssumedFrameWidth, w.height() + kAssumedFrameHeight};
}

void ScaleBy(QWidget* w, int m, int d) {
    if (m == d || d == 0) return;
    QFont f = w->font();
    if (f.pixelSize() > 0)
        f.setPixelSize(MulDiv(f.pixelSize(), m, d));
    else
        f.setPointSizeF(f.pointSizeF() * m / d);
    w->setFont(f);
    ScaleChildren(w, m, d);
    const QSize client(MulDiv(w->width(), m, d), MulDiv(w->height(), m, d));
    // Equal limits mark a fixed size. A plain resize would be held to the old limits, so
    // setFixedSize moves them along: 400 x 300 at 120/96 becomes 500 x 375.
    if (w->minimumSize() == w->maximumSize())
        w->setFixedSize(client);
    else
        w->resize(client);
}

}  // namespace vonkel
