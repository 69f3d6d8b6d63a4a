/*
 * Builds a message dialog from the toolkit's own form, relabels its buttons in Dutch and runs it
 * modally. NlMessageDlg picks the title by message type, has NlCreateMessageDialog build and scale
 * the form, then places it, since the position depends on the scaled size.
 */
#include "dialogs/nldlg32.h"

#include <QPushButton>
#include <QWidget>

namespace vonkel {

namespace {
// Custom messages get an empty title, which makes NlCreateMessageDialog keep the caption the form
// was built with.
const char* DutchTitle(TMsgDlgType type) {
    switch (type) {
        case TMsgDlgType::mtWarning:
            return "Waarschuwing";
        case TMsgDlgType::mtError:
            return "Fout";
        case TMsgDlgType::mtInformation:
            return "Informatie";
        case TMsgDlgType::mtConfirmation:
            return "Bevestiging";
        case TMsgDlgType::mtCustom:
            break;
    }
    return "";
}
}  // namespace

QString DutchButtonCaption(const QString& caption) {
    // Each rule reads the caption the earlier rules left.
    static const std::pair<const char*, const char*> kRules[] = {
        {"Yes", "&Ja"},           {"No", "&Nee"},         {"Cancel", "&Annuleer"},
        {"None", "&Geen"},        {"Abort", "Af&breken"}, {"Retry", "&Opnieuw"},
        {"Ignore", "Over&slaan"}, {"All", "A&lle(n)"},
    };
    QString c = caption;
    // A match anywhere in the caption replaces all of it, so "&Yes" becomes "&Ja"; a caption no
    // rule matches stays as it is.
    for (const auto& [from, to] : kRules)
        if (c.contains(QLatin1String(from), Qt::CaseSensitive)) c = QString::fromUtf8(to);
    return c;
}

std::unique_ptr<TMessageForm> NlCreateMessageDialog(const std::string& msg,
                                                    const std::string& title, TMsgDlgType type,
                                                    TMsgDlgButtons buttons) {
    // Built for the scale it is given, so that it still fits the screen then.
    const int ppi = TScreen::PixelsPerInch();
    auto dlg = std::make_unique<TMessageForm>(Q(msg), type, buttons, ppi, 96);
    if (!title.empty()) dlg->SetCaption(Q(title));
    ScaleBy(dlg.get(), ppi, 96);
    for (QPushButton* b : dlg->Buttons()) b->setText(DutchButtonCaption(b->text()));
    return dlg;
}

int NlMessageDlg(const std::string& msg, TMsgDlgType type, TMsgDlgButtons buttons) {
    auto dlg = NlCreateMessageDialog(msg, DutchTitle(type), type, buttons);
    if (QWidget* m = Application().MainForm) {
        const QRect r = m->frameGeometry();
        int top = r.y() + (r.height() - dlg->Height()) / 2;
        int left = r.x() + (r.width() - dlg->Width()) / 2;
        // With a screen 1920 wide, a 600 wide dialog over a 400 wide window at x 1500 gets left
        // 1400, would end at 2000, and moves to 1320.
        if (left + dlg->Width() > TScreen::Width()) left = TScreen::Width() - dlg->Width();
        if (top + dlg->Height() > TScreen::Height()) top = TScreen::Height() - dlg->Height();
        // Done last, so a dialog larger than the screen keeps its top left corner in view.
        if (left < 0) left = 0;
        if (top < 0) top = 0;
        dlg->SetLeft(left);
        dlg->SetTop(top);
    }
    return ShowModal(*dlg);
}

}  // namespace vonkel
