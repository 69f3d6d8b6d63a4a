/*
 * Checks the Dutch message dialogs: captions, default and Escape buttons, icons, place, scale and
 * the fitting of long texts. NlCreateMessageDialog hands over a form that can be examined without
 * showing it; NlMessageDlg shows one and returns only the button, so there a DialogRecorder keeps
 * what was shown. Place and size depend on the pinned screen and on Application().MainForm, so
 * both have to be set before the dialog is made.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QStyle>
#include <QWidget>

#include "DialogRecorder.h"
#include "dialogs/nldlg32.h"

using namespace vonkel;

// A rule matches on a part of the caption, and the first match wins. "N&o to All" does not hit the
// "No" rule, because the ampersand splits the word, and so gets as far as "All". "OK" and "&Help"
// come out unchanged.
TEST(NlDlg, ButtonCaptionsFollowTheRulesInOrder) {
    const std::pair<const char*, const char*> cases[] = {
        {"&Yes", "&Ja"},
        {"&No", "&Nee"},
        {"Cancel", "&Annuleer"},
        {"OK", "OK"},
        {"&Abort", "Af&breken"},
        {"&Retry", "&Opnieuw"},
        {"&Ignore", "Over&slaan"},
        {"&All", "A&lle(n)"},
        {"N&o to All", "A&lle(n)"},
        {"Y&es to All", "A&lle(n)"},
        {"&Help", "&Help"},
        {"None", "&Nee"},  // "No" is tested first
    };
    for (const auto& [from, to] : cases)
        EXPECT_EQ(DutchButtonCaption(from).toStdString(), to) << from;
}

TEST(NlDlg, DialogHasDutchCaptionButtonsInOrderAndDefaultAndEscape) {
    // The flags are joined with a bitwise or, which carries no order: the order of the buttons
    // expected below is the dialog's own. OK is the default although Yes stands first, and Cancel
    // takes Escape although No and OK are there too.
    auto dlg =
        NlCreateMessageDialog("Tekst", "Fout", TMsgDlgType::mtError,
                              Btn(mbYes) | Btn(mbNo) | Btn(mbOK) | Btn(mbCancel) | Btn(mbAll));
    EXPECT_EQ(dlg->Caption().toStdString(), "Fout");
    std::vector<std::string> captions;
    for (QPushButton* b : dlg->Buttons()) captions.push_back(b->text().toStdString());
    EXPECT_EQ(captions, (std::vector<std::string>{"&Ja", "&Nee", "OK", "&Annuleer", "A&lle(n)"}));
    ASSERT_NE(dlg->DefaultButton(), nullptr);
    EXPECT_EQ(dlg->DefaultButton()->text().toStdString(), "OK");
    ASSERT_NE(dlg->EscapeButton(), nullptr);
    EXPECT_EQ(dlg->EscapeButton()->text().toStdString(), "&Annuleer");
}

TEST(NlDlg, EscapeFallsBackToNoThenOk) {
    auto yesNo =
        NlCreateMessageDialog("x", "", TMsgDlgType::mtConfirmation, Btn(mbYes) | Btn(mbNo));
    EXPECT_EQ(yesNo->EscapeButton()->text().toStdString(), "&Nee");
    // Without an OK button, Yes and No leave the dialog with no default, so neither is chosen by
    // accident with Enter.
    EXPECT_EQ(yesNo->DefaultButton(), nullptr);
    auto ok = NlCreateMessageDialog("x", "", TMsgDlgType::mtInformation, Btn(mbOK));
    EXPECT_EQ(ok->EscapeButton()->text().toStdString(), "OK");
}

TEST(NlDlg, CaptionPerTypeAndCustomKeepsTheApplicationTitle) {
    Application().Title = "Vonkel";
    vtest::DialogRecorder rec;
    const std::pair<TMsgDlgType, const char*> cases[] = {
        {TMsgDlgType::mtWarning, "Waarschuwing"},   {TMsgDlgType::mtError, "Fout"},
        {TMsgDlgType::mtInformation, "Informatie"}, {TMsgDlgType::mtConfirmation, "Bevestiging"},
        {TMsgDlgType::mtCustom, "Vonkel"},
    };
    for (const auto& [type, caption] : cases) {
        EXPECT_EQ(NlMessageDlg("m", type, Btn(mbOK)), mrOk);
        EXPECT_EQ(rec.shown.back().caption, caption);
    }
}

TEST(NlDlg, EachTypeShowsItsOwnIconAlsoOnceTheIconsWereLookedUpAhead) {
    // The icons are kept once looked up: each type keeps its own.
    const std::pair<TMsgDlgType, QStyle::StandardPixmap> cases[] = {
        {TMsgDlgType::mtWarning, QStyle::SP_MessageBoxWarning},
        {TMsgDlgType::mtError, QStyle::SP_MessageBoxCritical},
        {TMsgDlgType::mtInformation, QStyle::SP_MessageBoxInformation},
        {TMsgDlgType::mtConfirmation, QStyle::SP_MessageBoxQuestion},
    };
    // The pass without PrepareIcons goes first: icons are kept once looked up, so after the other
    // pass a dialog would no longer need its own lookup.
    for (const bool ahead : {false, true}) {
        if (ahead) TMessageForm::PrepareIcons();
        for (const auto& [type, icon] : cases) {
            auto dlg = NlCreateMessageDialog("m", "", type, Btn(mbOK));
            const auto* label = dlg->findChild<QLabel*>("Image");
            ASSERT_NE(label, nullptr);
            // Compared as images, since a QPixmap has no comparison by content.
            const QImage expected =
                QApplication::style()->standardIcon(icon).pixmap(32, 32).toImage();
            // Two null images are equal, so a style without icons would otherwise let the
            // comparison below pass while showing nothing.
            EXPECT_FALSE(expected.isNull());
            EXPECT_EQ(label->pixmap().toImage(), expected) << static_cast<int>(type) << ahead;
        }
    }
    // A custom dialog has no image label at all, not an empty one.
    auto custom = NlCreateMessageDialog("m", "", TMsgDlgType::mtCustom, Btn(mbOK));
    EXPECT_EQ(custom->findChild<QLabel*>("Image"), nullptr);
}

TEST(NlDlg, CarriageReturnIsALineBreakAndTheTextIsKept) {
    auto dlg = NlCreateMessageDialog("regel 1\rregel 2\r\rregel 4\rregel 5", "",
                                     TMsgDlgType::mtError, Btn(mbOK));
    EXPECT_EQ(dlg->Text().toStdString(), "regel 1\rregel 2\r\rregel 4\rregel 5");
    auto single = NlCreateMessageDialog("regel 1", "", TMsgDlgType::mtError, Btn(mbOK));
    // Text() gives back the message as it came in, so it cannot tell whether the label breaks its
    // lines; the greater height does.
    EXPECT_GT(dlg->Height(), single->Height());
}

namespace {
// A stand-in main window at a given place on the screen.
struct MainAt {
    QWidget w;
    MainAt(int left, int top, int width, int height) {
        w.setGeometry(left, top, width, height);
        Application().MainForm = &w;
    }
    // Runs before the member w is destroyed, so the application is not left with a pointer to a
    // window that is gone.
    ~MainAt() { Application().MainForm = nullptr; }
};
}  // namespace

TEST(NlDlg, CentredOverTheMainWindowAndClampedToTheScreen) {
    vtest::ScreenPin screen(1024, 768);
    vtest::DialogRecorder rec;
    {
        MainAt main(100, 100, 400, 300);
        NlMessageDlg("midden", TMsgDlgType::mtInformation, Btn(mbOK));
        const auto& d = rec.shown.back();
        // With a dialog 200 wide this gives 100 + (400 - 200) / 2 = 200: its middle is at 300, as
        // is the window's.
        EXPECT_EQ(d.left, 100 + (400 - d.width) / 2);
        EXPECT_EQ(d.top, 100 + (300 - d.height) / 2);
    }
    {
        // The window runs from 900 to 1300 with its middle at 1100, already past the screen's
        // 1024, so a centred dialog of whatever width has to be moved left.
        MainAt main(900, 100, 400, 300);  // reaches past the right edge
        NlMessageDlg("rechts", TMsgDlgType::mtInformation, Btn(mbOK));
        const auto& d = rec.shown.back();
        EXPECT_EQ(d.left + d.width, 1024);
    }
    {
        // The window's middle is at -250, -150, so centring gives negative values for both left
        // and top.
        MainAt main(-300, -200, 100, 100);  // off the top left
        NlMessageDlg("links", TMsgDlgType::mtInformation, Btn(mbOK));
        EXPECT_EQ(rec.shown.back().left, 0);
        EXPECT_EQ(rec.shown.back().top, 0);
    }
}

TEST(NlDlg, DialogTallerThanTheScreenEndsAtTopZero) {
    vtest::ScreenPin screen(1024, 120);
    vtest::DialogRecorder rec;
    // Keeping the bottom on the screen and keeping the top on it conflict here. A dialog 200 high
    // would be moved up to 120 - 200 = -80; the top must have the last word, or the caption would
    // be out of reach.
    MainAt main(100, 10, 400, 100);
    NlMessageDlg("1\r2\r3\r4\r5\r6\r7\r8\r9\r10", TMsgDlgType::mtError, Btn(mbOK));
    // The ten lines must really be higher than the screen, or the check on the top proves nothing
    // about this case.
    ASSERT_GT(rec.shown.back().height, 120);
    EXPECT_EQ(rec.shown.back().top, 0);
}

TEST(NlDlg, WithoutMainWindowTheDialogStaysCentredOnTheScreen) {
    vtest::ScreenPin screen(1000, 800);
    vtest::DialogRecorder rec;
    // MainForm is shared by the whole process, so it is cleared here and not assumed to be empty.
    Application().MainForm = nullptr;
    NlMessageDlg("los", TMsgDlgType::mtInformation, Btn(mbOK));
    const auto& d = rec.shown.back();
    EXPECT_EQ(d.left, (1000 - d.width) / 2);
    EXPECT_EQ(d.top, (800 - d.height) / 2);
}

TEST(NlDlg, ScaledByScreenDensity) {
    // The lambda ends the first screen pin before the second begins, while the dialog made under
    // it lives on for the comparison.
    auto normal = [] {
        vtest::ScreenPin s(1024, 768, 96);
        return NlCreateMessageDialog("tekst", "", TMsgDlgType::mtError, Btn(mbOK));
    }();
    vtest::ScreenPin s(1024, 768, 192);
    auto big = NlCreateMessageDialog("tekst", "", TMsgDlgType::mtError, Btn(mbOK));
    EXPECT_NEAR(big->width(), 2 * normal->width(), 2);  // the client area
    EXPECT_NEAR(big->height(), 2 * normal->height(), 2);
    // The place is worked out at the unscaled size. Centred after scaling, a dialog that grew from
    // 200 to 400 wide would move from left 412 to 312.
    EXPECT_EQ(big->Left(), normal->Left());  // the top-left corner stays
}

TEST(NlDlg, ALongPathWrapsInsteadOfRunningOffTheScreen) {
    // Also a path deeper than the system allows (thousands of characters)
    // and a name without any place to break: a window wider than the window
    // system can show would never appear, and the run would wait for it.
    vtest::ScreenPin screen(1024, 768);
    // The lengths are 290 characters for path, 180 * 26 = 4680 for deep, and 3000 for the name
    // without a slash.
    std::string path, deep;
    for (int i = 0; i < 30; ++i) path += "/mapnaam" + std::to_string(i);
    for (int i = 0; i < 180; ++i) deep += "/abcdefghijklmnopqrstuvwxy";
    for (const std::string& p : {path, deep, std::string(3000, 'x')}) {
        auto dlg = NlCreateMessageDialog("Fout bij maken van map: " + p + ".", "",
                                         TMsgDlgType::mtError, Btn(mbOK));
        EXPECT_LE(dlg->Width(), 1024) << p.size();
        // A form that is only created may still be higher than the screen; the test of too tall
        // messages below checks the fitting, through NlMessageDlg.
        EXPECT_LE(dlg->Height(), 4 * 768) << p.size();
        EXPECT_EQ(dlg->Text().toStdString(), "Fout bij maken van map: " + p + ".");
    }
}

namespace {
// What the dialog shows: its text without the invisible marks where a long
// word may break, a line break as LF.
std::string ShownText(const TMessageForm& dlg) {
    // Read from the label, because Text() returns the whole message even when a shortened one is
    // on show.
    QString text = dlg.findChild<QLabel*>("Message")->text();
    text.remove(QChar(0x200B));
    return text.toStdString();
}
}  // namespace

TEST(NlDlg, AMessageTooTallForTheScreenShowsItsLongPathShortenedInTheMiddle) {
    // A folder deeper than a path may reach ends a run with a message of
    // some 5000 characters: wrapped, it stood 1205 pixels high on a screen
    // of 768, its button out of reach. Names with blanks wrap no better.
    std::string bare = "/media/kaart/DCIM", spaced = bare, shallow = bare;
    while (bare.size() < 5000) bare += "/map" + std::to_string(bare.size());
    while (spaced.size() < 5000) spaced += "/Mijn map " + std::to_string(spaced.size());
    while (shallow.size() < 300) shallow += "/map" + std::to_string(shallow.size());
    struct Case {
        // A reference, so the long strings above are not copied and must outlive the cases. Each
        // name in them ends in the length of the path so far, which makes the pieces differ and a
        // wrong cut show up.
        const std::string& path;
        int pixelsPerInch;  // the dialog is scaled by it
        bool fits;          // as it is
    };
    const Case cases[] = {
        {bare, 96, false}, {spaced, 96, false}, {bare, 192, false}, {shallow, 96, true}};
    const std::string reason = "\"De bestandsnaam of de uitgang is te lang.\"";
    for (const Case& c : cases) {
        vtest::ScreenPin screen(1024, 768, c.pixelsPerInch);
        vtest::DialogRecorder rec;
        std::string shown;
        // The label has to be read while the dialog is up: NlMessageDlg hands back no form to look
        // at afterwards.
        rec.onShow = [&shown](TMessageForm& dlg) { shown = ShownText(dlg); };
        MainAt main(300, 200, 408, 305);
        const std::string msg = "De map kan niet worden geopend:\r" + c.path + ".\r\r" + reason;
        NlMessageDlg(msg, TMsgDlgType::mtError, Btn(mbOK));
        const auto& d = rec.shown.back();
        const std::string what = std::to_string(c.path.size()) + " at " +
                                 std::to_string(c.pixelsPerInch) + " pixels per inch";
        EXPECT_GE(d.left, 0) << what;
        EXPECT_GE(d.top, 0) << what;
        EXPECT_LE(d.left + d.width, 1024) << what;
        EXPECT_LE(d.top + d.height, 768) << what;
        EXPECT_EQ(d.text, msg) << what;  // the program's own text, whole
        if (c.fits) {
            EXPECT_EQ(shown, "De map kan niet worden geopend:\n" + c.path + ".\n\n" + reason);
            continue;
        }
        // At least 40 characters must survive at either end of the path, and the lines around it
        // must be whole. The message has CR for its breaks, the label LF.
        const std::string head = "De map kan niet worden geopend:\n" + c.path.substr(0, 40);
        const std::string tail = c.path.substr(c.path.size() - 40) + ".\n\n" + reason;
        EXPECT_EQ(shown.substr(0, head.size()), head) << what;
        // Stops the test before the subtraction below, which is unsigned and would wrap round if
        // the shown text were shorter than the tail.
        ASSERT_GE(shown.size(), tail.size()) << what;
        EXPECT_EQ(shown.substr(shown.size() - tail.size()), tail) << what;
        // The three bytes are the ellipsis in UTF-8. Exactly one may appear, so the path is cut in
        // one place; if none is found, npos + 1 wraps to 0 and the second search simply finds none
        // again.
        const auto ellipsis = shown.find("\xE2\x80\xA6");
        EXPECT_NE(ellipsis, std::string::npos) << what;
        EXPECT_EQ(shown.find("\xE2\x80\xA6", ellipsis + 1), std::string::npos) << what;
    }
}
