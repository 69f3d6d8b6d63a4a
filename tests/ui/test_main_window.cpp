/*
 * Drives TForm1 with simulated clicks, keys and signals and checks its widgets, options and run
 * state. The fixture gives each of its tests a fresh form based on a path in a temporary folder,
 * and a recorder for the dialogs shown. The last two tests build their own form, because they
 * register it as Application().MainForm and must reset that and the Terminated flag for whatever
 * runs next. Real runs are brought to their end by vtest helpers before the results are checked,
 * while other tests call DisableControls and EnableControls to get the locked state without a run.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QTest>
#include <csignal>
#include <filesystem>
#include <string>
#include <vector>

#include "DialogRecorder.h"
#include "TestUtil.h"
#include "WindowRun.h"
#include "engine/Progress.h"
#include "ui/Options.h"
#include "ui/u_vonkel.h"

using namespace vonkel;
namespace fs = std::filesystem;

namespace {
// The order of the members matters: dir has to exist before form takes a path in it, and as
// destruction goes in reverse, the form is gone before the recorder and the folder are.
class MainWindowTest : public ::testing::Test {
  protected:
    vtest::TempDir dir;
    vtest::DialogRecorder dialogs;
    TForm1 form{{}, dir / "vonkel"};
};
}  // namespace

TEST_F(MainWindowTest, StartsWithTheDefaultsAndTheBuiltInFilter) {
    EXPECT_EQ(form.windowTitle().toStdString(), "Vonkel");
    EXPECT_EQ(form.size(), QSize(400, 277));
    // isHidden reads the widget's own flag and so works although the form has not been shown;
    // isVisible would be false for all its children.
    EXPECT_TRUE(form.CopyPanel->isHidden());
    EXPECT_TRUE(form.FileListBox->isHidden());
    EXPECT_TRUE(form.Run().options.datePrefix && form.Run().options.onlyRecent &&
                form.Run().options.resolveConflicts);
    for (QCheckBox* c : {form.OnlyRecentCheckBox, form.ResolveCheckBox, form.DatePrefixCheckBox})
        EXPECT_TRUE(c->isChecked());
    EXPECT_EQ(form.FilterComboBox->Filter(), kBuiltInFilter);
    EXPECT_EQ(form.FilterComboBox->currentText().toStdString(), "Foto's en films");
    // Puts the built-in filter together again from the list's current mask, which shows that the
    // first entry's pattern is the one in force.
    EXPECT_EQ("Foto's en films|" + form.FileListBox->Mask() + "|Alle bestanden|*.*",
              kBuiltInFilter);
    EXPECT_EQ(form.IniFileName, dir / "vonkel.INI");
    EXPECT_EQ(Form1, &form);
}

TEST_F(MainWindowTest, OptionBoxesStayInStepWithTheFields) {
    // Each row ties a check box to its option field through member pointers, so a row added to the
    // table is tested here as well.
    for (const OptionRow& row : kOptionRows) {
        QCheckBox* box = form.*row.checkBox;
        // Both a change made by code and a click must reach the field. The box is unchecked first,
        // so that the click is sure to turn it on.
        box->setChecked(false);
        EXPECT_FALSE(form.Run().options.*row.field) << row.key;
        box->click();
        EXPECT_TRUE(form.Run().options.*row.field) << row.key;
    }
}

TEST_F(MainWindowTest, TheDayFoldersDateIsChosenByARightClickOnItsBox) {
    // A right click on the day folders' box offers the two dates, the file's
    // checked at first; the choice reaches the run, the menu and the
    // tooltip, and the window keeps its size and controls.
    form.show();
    const QRect box = form.DatePrefixCheckBox->geometry();
    // The signal is emitted directly, in place of a mouse event. The menu has to open without
    // blocking, since the checks below run while it is visible.
    emit form.DatePrefixCheckBox->customContextMenuRequested(QPoint(5, 5));
    ASSERT_TRUE(form.DateChoiceMenu->isVisible());
    std::vector<std::string> texts;
    for (QAction* a : form.DateChoiceMenu->actions()) texts.push_back(a->text().toStdString());
    EXPECT_EQ(texts, (std::vector<std::string>{"Datum van het bestand",
                                               "Opnamedatum (uit de foto of film)"}));
    EXPECT_TRUE(form.FileDateAction->isChecked());
    EXPECT_FALSE(form.Run().options.captureDate);
    EXPECT_NE(form.DatePrefixCheckBox->toolTip().indexOf("datum van het bestand"), -1);

    form.CaptureDateAction->trigger();
    // Triggering an action from code does not close the menu as a mouse click would, so it is
    // hidden by hand.
    form.DateChoiceMenu->hide();
    EXPECT_TRUE(form.Run().options.captureDate);
    EXPECT_TRUE(form.CaptureDateAction->isChecked());
    EXPECT_FALSE(form.FileDateAction->isChecked());
    EXPECT_NE(form.DatePrefixCheckBox->toolTip().indexOf("opnamedatum"), -1);
    EXPECT_EQ(form.DatePrefixCheckBox->geometry(), box);
    EXPECT_EQ(form.size(), QSize(400, 277));

    form.FileDateAction->trigger();
    EXPECT_FALSE(form.Run().options.captureDate);
    form.close();
}

TEST_F(MainWindowTest, FolderFieldsEndWithASlash) {
    // Text set by code is corrected at once: /foto becomes /foto/, and a slash already there is
    // not doubled. An empty field stays empty, because a slash added there would turn "no folder"
    // into the root folder.
    const std::pair<const char*, const char*> cases[] = {
        {"", ""}, {"/", "/"}, {"/foto", "/foto/"}, {"/foto/", "/foto/"}, {"/a b/c.d", "/a b/c.d/"}};
    for (QLineEdit* edit : {form.SourceEdit, form.DestEdit})
        for (const auto& [in, out] : cases) {
            edit->setText(in);
            EXPECT_EQ(edit->text().toStdString(), out) << in;
        }
}

TEST_F(MainWindowTest, CancelSetsTheAbortFlagAndTheRunLocksTheWindow) {
    form.DisableControls();
    EXPECT_FALSE(form.CopyPanel->isHidden());
    for (QWidget* w : std::initializer_list<QWidget*>{
             form.SourceEdit, form.DestEdit, form.FilterComboBox, form.OnlyRecentCheckBox,
             form.ResolveCheckBox, form.DatePrefixCheckBox, form.StartBtn})
        EXPECT_FALSE(w->isEnabled());
    // The browse buttons are the exception: they stay enabled while the rest of the input is
    // locked.
    EXPECT_TRUE(form.SourceBtn->isEnabled());
    EXPECT_TRUE(form.DestBtn->isEnabled());
    QTest::keyClick(&form, Qt::Key_Escape);
    EXPECT_TRUE(form.Run().cancelled);
    form.EnableControls();
    EXPECT_TRUE(form.CopyPanel->isHidden());
    EXPECT_TRUE(form.StartBtn->isEnabled());
}

TEST_F(MainWindowTest, EnterStartsARunUnlessABrowseButtonHasTheFocus) {
    form.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
    int browsed = 0;
    vtest::ScopedBrowseHook browse([&](QWidget*, const QString&, const QString&) {
        ++browsed;
        return QString();
    });
    form.OnlyRecentCheckBox->setFocus();
    QTest::keyClick(form.OnlyRecentCheckBox, Qt::Key_Return);
    vtest::AwaitRunEnd(form);
    ASSERT_EQ(dialogs.shown.size(), 1u);
    // The source field is empty, so the run stops with this message, and the message is the proof
    // that Enter started a run.
    EXPECT_EQ(dialogs.shown[0].text, "Bron map niet gevonden:\r.");
    EXPECT_EQ(browsed, 0);

    form.SourceBtn->setFocus();
    QTest::keyClick(form.SourceBtn, Qt::Key_Return);
    EXPECT_EQ(browsed, 1);
    // The count is still one, so Enter on the browse button did not start a run as well.
    EXPECT_EQ(dialogs.shown.size(), 1u);

    QTest::keyClick(&form, Qt::Key_Escape);  // outside a run Esc does nothing
    EXPECT_FALSE(form.Run().cancelled);
    form.hide();
}

TEST_F(MainWindowTest, DuringARunOnlyEscStopsItAndAfterwardsTheFocusIsWhereItWas) {
    form.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
    struct Case {
        QWidget* focusBefore;  // nullptr: nothing had the focus
        QWidget* focusAfter;
    };
    // In the last case nothing had the focus, and it goes to the start button afterwards.
    for (const Case& c :
         {Case{form.StartBtn, form.StartBtn},
          Case{form.OnlyRecentCheckBox, form.OnlyRecentCheckBox}, Case{nullptr, form.StartBtn}}) {
        if (c.focusBefore)
            c.focusBefore->setFocus();
        else if (QWidget* f = form.focusWidget())
            f->clearFocus();
        // Escape in the previous round left the flag set, which would make the checks below fail
        // from the start.
        form.Run().cancelled = false;
        form.DisableControls();
        // A second or held Enter, or Space, lands where the focus went.
        QWidget* focused = form.focusWidget();
        ASSERT_NE(focused, nullptr);
        // If the focus moved to the cancel button, a held key that started the run could also stop
        // it.
        EXPECT_NE(focused, form.CancelBtn);
        for (Qt::Key key : {Qt::Key_Return, Qt::Key_Enter, Qt::Key_Space}) {
            QTest::keyClick(focused, key);
            EXPECT_FALSE(form.Run().cancelled) << key;
        }
        QTest::keyClick(form.CancelBtn, Qt::Key_Return);  // also when tabbed to
        EXPECT_FALSE(form.Run().cancelled);
        QTest::keyClick(focused, Qt::Key_Escape);
        EXPECT_TRUE(form.Run().cancelled);
        form.EnableControls();
        EXPECT_EQ(form.focusWidget(), c.focusAfter);
    }
    form.hide();
}

TEST_F(MainWindowTest, TheCopyPanelHasALoweredOuterAndARaisedInnerBevel) {
    form.CopyPanel->setVisible(true);
    // grab paints the panel into a pixmap even though the form itself is not on screen.
    const QImage img = form.CopyPanel->grab().toImage();
    const QColor light = form.CopyPanel->palette().color(QPalette::Light);
    const QColor dark = form.CopyPanel->palette().color(QPalette::Dark);
    // With equal colours the pixel checks below could not tell a raised edge from a lowered one.
    ASSERT_NE(light, dark);
    const int r = img.width() - 1, b = img.height() - 1, mid = img.height() / 2;
    struct Pixel {
        int x, y;
        QColor colour;
    };
    // The samples lie away from the corners, where light and dark edges meet. The ring one pixel
    // further in has the two colours the other way round.
    for (const Pixel& p : {
             Pixel{5, 0, dark}, Pixel{0, mid, dark},         // outer: lowered
             Pixel{5, b, light}, Pixel{r, mid, light},       //
             Pixel{5, 1, light}, Pixel{1, mid, light},       // inner: raised
             Pixel{5, b - 1, dark}, Pixel{r - 1, mid, dark}  //
         })
        EXPECT_EQ(img.pixel(p.x, p.y), p.colour.rgb()) << p.x << "," << p.y;
}

TEST_F(MainWindowTest, TheCopyPanelGrowsByTheProgressLineAndTheWindowDoesNot) {
    EXPECT_EQ(form.size(), QSize(400, 277));
    // Top to bottom: the name, the file's bar, the run's line, Afbreken;
    // the bar and the button as large as ever.
    EXPECT_EQ(form.ProgressLabel->parentWidget(), form.CopyPanel);
    // QRect::bottom() is the last row inside the rectangle, so a strict "less than" means that the
    // two widgets do not overlap.
    EXPECT_LT(form.FnLabel->geometry().bottom(), form.ProgressBar->y());
    EXPECT_LT(form.ProgressBar->geometry().bottom(), form.ProgressLabel->y());
    EXPECT_LT(form.ProgressLabel->geometry().bottom(), form.CancelBtn->y());
    EXPECT_EQ(form.ProgressBar->size(), QSize(321, 16));
    EXPECT_EQ(form.CancelBtn->size(), QSize(321, 25));
    // The panel's height minus the button's top must be 97 - 56 = 41. With a button 25 high, 16
    // pixels remain beneath it, however much the panel grows.
    EXPECT_EQ(form.CopyPanel->height() - 97, form.CancelBtn->y() - 56);
    EXPECT_TRUE(form.rect().contains(form.CopyPanel->geometry()));
    // The rectangle from 64 to 160 has its centre at 112, and the panel must keep it, so added
    // height is shared between top and bottom.
    EXPECT_EQ(form.CopyPanel->geometry().center().y(), QRect(32, 64, 337, 97).center().y());

    // The longest lines a run can show are not cut.
    for (const char* left : {"nog ongeveer 999 uur 59 minuten", "nog minder dan een minuut",
                             "Wacht op de bron: IMG_0001.JPG (999 s)"}) {
        form.ProgressLabel->setText(QString::fromStdString(
            ProgressText{"99999 van 99999 bestanden, 999,9 Gb van 999,9 Gb", left, {}}.Rows()));
        // sizeHint is the room that the text needs, so a hint no larger than the label in both
        // directions means that nothing is cut off.
        EXPECT_LE(form.ProgressLabel->sizeHint().width(), form.ProgressLabel->width()) << left;
        EXPECT_LE(form.ProgressLabel->sizeHint().height(), form.ProgressLabel->height()) << left;
    }

    // A run shows the line from its start.
    form.DisableControls();
    EXPECT_EQ(form.ProgressLabel->text().toStdString(),
              "0 van \xE2\x80\xA6 bestanden, 0 bytes van \xE2\x80\xA6");
    form.EnableControls();
}

TEST_F(MainWindowTest, NoCaptionIsClipped) {
    // Searches the children at every depth, so a widget added later is checked too.
    for (QWidget* w : form.findChildren<QWidget*>()) {
        QString text;
        if (auto* l = qobject_cast<QLabel*>(w)) text = l->text();
        if (auto* b = qobject_cast<QAbstractButton*>(w)) text = b->text();
        // FnLabel shows the name of the file in hand, whose length the layout cannot know
        // beforehand.
        if (text.isEmpty() || w == form.FnLabel) continue;
        EXPECT_LE(w->sizeHint().width(), w->width()) << text.toStdString();
        EXPECT_LE(w->geometry().right(), w->parentWidget()->width()) << text.toStdString();
    }
}

TEST(Signals, ATerminationSignalClosesTheWindowAsAUserCloseWould) {
    vtest::TempDir dir;
    vtest::DialogRecorder dialogs;
    TForm1 form({}, dir / "vonkel");
    // CloseMainFormOnSignals is not given the form, so it has to be registered here before the
    // signal is raised.
    Application().MainForm = &form;
    form.show();
    CloseMainFormOnSignals();
    // The signal goes to the test program itself and would end it if no handler had been installed
    // by the call above.
    std::raise(SIGTERM);
    // The window need not close inside raise: qWaitFor keeps processing events for up to five
    // seconds until it has gone.
    EXPECT_TRUE(QTest::qWaitFor([&] { return !form.isVisible(); }, 5000));
    EXPECT_TRUE(std::filesystem::exists(dir / "vonkel.INI"));  // settings saved
    EXPECT_TRUE(Application().Terminated);
    // Both are shared by the whole program. Left as they are, later tests would find the
    // application terminated and a pointer to a destroyed form.
    Application().Terminated = false;
    Application().MainForm = nullptr;
}

TEST(EndRequest, GivesUpTheFileInHandAndLeavesNoDialogWaiting) {
    // A user's close during a run, and a request to end (the session ending,
    // a kill): the file in hand is given up, no notice waits for an answer,
    // the settings are saved and the run's log block is closed.
    for (const bool byRequest : {false, true}) {
        SCOPED_TRACE(byRequest ? "end request" : "close");
        vtest::TempDir dir;
        vtest::CurrentDirGuard keepCwd;
        vtest::DialogRecorder dialogs;
        const std::string src = dir / "bron/", dst = dir / "doel/";
        // The hook below waits until a.jpg shows some progress, so the file has to be large enough
        // to be caught before it is finished. b.jpg shows whether the run still goes on to a next
        // file.
        vtest::WriteFile(src + "a.jpg", std::string(100000, 'a'));
        vtest::WriteFile(src + "b.jpg", "b");
        fs::create_directories(dst);
        TForm1 form({"/USELOG"}, dir / "vonkel");
        Application().MainForm = &form;
        form.SourceEdit->setText(QString::fromStdString(src));
        form.DestEdit->setText(QString::fromStdString(dst));
        form.DatePrefixCheckBox->setChecked(false);
        form.show();
        bool asked = false;
        vtest::ScopedPumpHook hook([&] {
            // Acts a single time, halfway through a.jpg: the name must be on show and the bar must
            // have left zero.
            if (asked || form.FnLabel->text() != "a.jpg" || form.ProgressBar->Position() == 0)
                return;
            asked = true;
            if (byRequest)
                Application().RequestEnd();
            else
                form.close();
        });
        vtest::RunToEnd(form);
        // The hook's work is done, so it is taken off before the state is checked and reset.
        hook.Set(nullptr);
        EXPECT_TRUE(asked);
        // A plain close during a run leaves the flag false here, whereas a request to end must set
        // it.
        EXPECT_EQ(Application().Terminated, byRequest);
        Application().Terminated = false;
        Application().MainForm = nullptr;

        EXPECT_TRUE(dialogs.shown.empty());
        EXPECT_TRUE(fs::is_empty(dst));  // a.jpg given up, b.jpg never begun
        EXPECT_FALSE(form.isVisible());
        EXPECT_TRUE(fs::exists(dir / "vonkel.INI"));  // settings saved
        const std::string log = vtest::ReadFile(dir / "vonkel.log");
        EXPECT_EQ(log.find("a.jpg"), std::string::npos) << log;
        // A closed block ends with an empty line, which makes two CRLF pairs in a row at the end
        // of the log.
        EXPECT_EQ(log.substr(log.size() - 4), "\r\n\r\n");  // the block is closed
    }
}
