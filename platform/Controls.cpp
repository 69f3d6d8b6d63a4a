// The progress bar and the bevelled panel.

#include <QPainter>

#include "platform/Toolkit.h"

namespace vonkel {

// ---- Progress bar ------------------------------------------------------------

TProgressBar::TProgressBar(QWidget* parent) : QProgressBar(parent) {
    position_ = value();
    pending_.setSingleShot(true);
    connect(&pending_, &QTimer::timeout, this, [this] { ShowPosition(); });
    // A value set directly is the position too.
    connect(this, &QProgressBar::valueChanged, this, [this](int v) { position_ = v; });
}

void TProgressBar::SetPosition(int position) {
    position_ = position;
    if (position == value()) {
        pending_.stop();
        return;
    }
    if (!sinceShown_.isValid() || sinceShown_.elapsed() >= ShowIntervalMs) {
        ShowPosition();
    } else if (!pending_.isActive()) {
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

// ---- Name label ----------------------------------------------------------------

TNameLabel::TNameLabel(QWidget* parent) : QLabel(parent) {
    pending_.setSingleShot(true);
    connect(&pending_, &QTimer::timeout, this, [this] { Show(); });
}

void TNameLabel::SetName(const QString& name) {
    if (name == text()) return;
    if (!sinceShown_.isValid() || sinceShown_.elapsed() >= ShowIntervalMs) {
        setText(name);
        Show();
        return;
    }
    // Too soon after the last paint: take the text without asking for a
    // paint, which the timer asks for once the interval is over.
    if (updatesEnabled()) setUpdatesEnabled(false);
    setText(name);
    if (!pending_.isActive())
        pending_.start(static_cast<int>(ShowIntervalMs - sinceShown_.elapsed()));
}

void TNameLabel::Show() {
    pending_.stop();
    if (!updatesEnabled()) setUpdatesEnabled(true);  // asks for a paint itself
    sinceShown_.restart();
}

// ---- Panel -------------------------------------------------------------------

TPanel::TPanel(QWidget* parent, TBevel outer, TBevel inner)
    : QFrame(parent), outer_(outer), inner_(inner) {
    setFrameStyle(QFrame::NoFrame);
    setAutoFillBackground(true);
}

void TPanel::paintEvent(QPaintEvent* e) {
    QFrame::paintEvent(e);
    QPainter p(this);
    QRect r = rect();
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

}  // namespace vonkel
