// The message dialog base.

#include <QApplication>
#include <QFontMetrics>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QStyle>
#include <map>
#include <optional>
#include <utility>

#include "platform/Toolkit.h"

namespace vonkel {

// ---- Message dialog base ------------------------------------------------------

namespace {
struct ButtonInfo {
    TMsgDlgBtn btn;
    const char* caption;
    int result;
};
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

// A dialog's icon, looked up once per style. The style finds it in the icon
// theme on the disk, which a long copy may have pushed out of memory: the
// summary after a run from a card then waited some 30 ms for the disk.
// Never freed: a pixmap must not outlive the application.
QPixmap TypePixmap(QStyle* style, QStyle::StandardPixmap icon) {
    static auto* known = new std::map<std::pair<const QStyle*, int>, QPixmap>;
    auto [it, added] = known->try_emplace({style, static_cast<int>(icon)});
    if (added) it->second = style->standardIcon(icon).pixmap(kIconSize, kIconSize);
    return it->second;
}
// A word wider than the text may be (a path deep in a card: thousands of
// characters without a blank) may be broken: after each "/", and where a
// part is still too wide, after any character. Without it the dialog grows
// as wide as the word, past what the window system can show.
QString BreakableWords(const QString& text, const QFontMetrics& metrics, int maxWidth) {
    const QChar mayBreak(0x200B);  // zero-width space: a place to break, nothing shown
    QString out;
    out.reserve(text.size());
    QString word;
    const auto flush = [&] {
        if (metrics.horizontalAdvance(word) <= maxWidth) {
            out += word;
        } else {
            QString part;
            const auto flushPart = [&] {
                if (metrics.horizontalAdvance(part) <= maxWidth) {
                    out += part;
                } else {
                    for (const QChar c : part) (out += c) += mayBreak;
                }
                part.clear();
            };
            for (const QChar c : word) {
                part += c;
                if (c == QLatin1Char('/')) {
                    flushPart();
                    out += mayBreak;
                }
            }
            flushPart();
        }
        word.clear();
    };
    for (const QChar c : text) {
        if (c == QLatin1Char(' ') || c == QLatin1Char('\n')) {
            flush();
            out += c;
        } else {
            word += c;
        }
    }
    flush();
    return out;
}

// The line with its middle replaced by "…", keeping keep of its characters:
// half from its start, half from its end.
QString ShortenedInTheMiddle(const QString& line, qsizetype keep) {
    qsizetype head = (keep + 1) / 2, tail = line.size() - keep / 2;
    // An emoji takes two UTF-16 units: never keep half of one.
    if (head > 0 && line[head - 1].isHighSurrogate()) --head;
    if (tail < line.size() && line[tail].isLowSurrogate()) ++tail;
    return line.left(head) + QChar(0x2026) + line.mid(tail);
}

// The text as it fits in maxHeight when wrapped to width. Where it stands
// taller, the line that takes the most room is shortened in its middle, again
// until the text fits or no line takes more than one row: a path thousands
// of characters long (a folder deeper than a path may reach) keeps its start,
// which tells where it lies, and its end, which folder it is. A message of
// many short lines stays as it is. A text that fits is returned unchanged.
QString FittedToHeight(const QString& text, const QFontMetrics& metrics, int width, int maxHeight) {
    const auto heightOf = [&](const QString& t) {
        return metrics
            .boundingRect(QRect(0, 0, width, 100000), Qt::TextWordWrap | Qt::AlignLeft,
                          BreakableWords(t, metrics, width))
            .height();
    };
    int height = heightOf(text);
    if (height <= maxHeight) return text;
    const QStringList whole = text.split(QLatin1Char('\n'));
    QStringList lines = whole;
    const int row = metrics.lineSpacing();
    while (height > maxHeight) {
        qsizetype tallest = -1;
        int tallestHeight = row;
        for (qsizetype i = 0; i < lines.size(); ++i)
            if (const int h = heightOf(lines[i]); h > tallestHeight) {
                tallest = i;
                tallestHeight = h;
            }
        if (tallest < 0) break;
        // As much shorter as the text is too tall, and at least one
        // character shorter than the line is shown now ("…" included), so
        // that every round gains.
        const int wanted = std::max(row, tallestHeight - (height - maxHeight));
        const qsizetype shown = lines[tallest].size();
        const qsizetype keep =
            std::max<qsizetype>(0, std::min(shown - 2, shown * wanted / tallestHeight));
        lines[tallest] = ShortenedInTheMiddle(whole[tallest], keep);
        height = heightOf(lines.join(QLatin1Char('\n')));
    }
    return lines.join(QLatin1Char('\n'));
}

constexpr int kButtonWidth = 75;
constexpr int kButtonHeight = 25;
constexpr int kButtonSpacing = 8;
// The client area's height besides the text (or the icon): the margins and
// the buttons' row.
constexpr int kBesidesText = 4 * kMargin + kButtonHeight;
}  // namespace

void TMessageForm::PrepareIcons() {
    for (const TMsgDlgType type : {TMsgDlgType::mtWarning, TMsgDlgType::mtError,
                                   TMsgDlgType::mtInformation, TMsgDlgType::mtConfirmation})
        if (const auto icon = TypeIcon(type)) TypePixmap(QApplication::style(), *icon);
}

TMessageForm::TMessageForm(const QString& msg, TMsgDlgType type, TMsgDlgButtons buttons, int scaleM,
                           int scaleD)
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
        iconLabel->setPixmap(TypePixmap(style(), *icon));
        iconLabel->setGeometry(kMargin, kMargin, kIconSize, kIconSize);
        x += kIconSize + kMargin;
        iconHeight = kIconSize;
    }

    // The room the client area has on the screen, in the dialog's pixels
    // before it is scaled: the whole dialog, its button above all, must be
    // within reach.
    if (scaleM <= 0 || scaleD <= 0) scaleM = scaleD = 1;
    const QSize frame = OuterSize(*this) - size();
    const auto unscaled = [scaleM, scaleD](int v) {
        return static_cast<int>(static_cast<long long>(v) * scaleD / scaleM);
    };
    const int roomWidth = unscaled(TScreen::Width() - frame.width());
    const int roomHeight = unscaled(TScreen::Height() - frame.height());

    // A CR is the program's line break inside a message.
    QString shown = msg;
    shown.replace(QLatin1String("\r\n"), QLatin1String("\n"))
        .replace(QLatin1Char('\r'), QLatin1Char('\n'));
    const int maxTextWidth = std::max(
        kIconSize,
        std::min(unscaled(std::max(200, TScreen::Width() / 2)), roomWidth - x - kMargin - 2));
    shown = FittedToHeight(shown, QFontMetrics(font()), maxTextWidth, roomHeight - kBesidesText);
    shown = BreakableWords(shown, QFontMetrics(font()), maxTextWidth);
    auto* textLabel = new QLabel(shown, this);
    textLabel->setObjectName("Message");
    textLabel->setTextFormat(Qt::PlainText);
    textLabel->setWordWrap(true);
    const QRect textRect = QFontMetrics(font()).boundingRect(
        QRect(0, 0, maxTextWidth, 100000), Qt::TextWordWrap | Qt::AlignLeft, shown);
    const int textWidth = textRect.width() + 2;
    const int textHeight = std::max(textRect.height(), QFontMetrics(font()).height());
    textLabel->setGeometry(x, kMargin, textWidth, textHeight);

    std::vector<const ButtonInfo*> chosen;
    for (const auto& b : kButtons)
        if (buttons & Btn(b.btn)) chosen.push_back(&b);
    const int n = static_cast<int>(chosen.size());
    const int buttonsWidth = n * kButtonWidth + std::max(0, n - 1) * kButtonSpacing;
    const int clientWidth = std::max(x + textWidth + kMargin, buttonsWidth + 2 * kMargin);
    const int buttonTop = kMargin + std::max(iconHeight, textHeight) + 2 * kMargin;
    int bx = (clientWidth - buttonsWidth) / 2;
    QPushButton* cancel = nullptr;
    QPushButton* no = nullptr;
    QPushButton* ok = nullptr;
    for (const ButtonInfo* b : chosen) {
        auto* pb = new QPushButton(QString::fromLatin1(b->caption), this);
        pb->setGeometry(bx, buttonTop, kButtonWidth, kButtonHeight);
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
    escape_ = cancel ? cancel : (no ? no : ok);
    setFixedSize(clientWidth, buttonTop + kButtonHeight + kMargin);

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

std::vector<QPushButton*> TMessageForm::Buttons() const {
    std::vector<QPushButton*> out;
    for (QObject* o : children())
        if (auto* b = qobject_cast<QPushButton*>(o)) out.push_back(b);
    return out;
}

void TMessageForm::keyPressEvent(QKeyEvent* e) {
    if (e->key() == Qt::Key_Escape && e->modifiers() == Qt::NoModifier) {
        if (escape_) escape_->click();
        e->accept();
        return;
    }
    QDialog::keyPressEvent(e);
}

}  // namespace vonkel
