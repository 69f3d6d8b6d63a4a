#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <csignal>
#include <filesystem>

#include "DialogRecorder.h"
#include "TestUtil.h"
#include "ui/u_vonkel.h"

using namespace vonkel;

namespace {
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
    EXPECT_TRUE(form.CopyPanel->isHidden());
    EXPECT_TRUE(form.FileListBox->isHidden());
    EXPECT_TRUE(form.DatePrefix && form.OnlyRecent && form.ResolveConflicts);
    for (QCheckBox* c : {form.OnlyRecentCheckBox, form.ResolveCheckBox, form.DatePrefixCheckBox})
        EXPECT_TRUE(c->isChecked());
    EXPECT_EQ(form.FilterComboBox->Filter(), kBuiltInFilter);
    EXPECT_EQ(form.FilterComboBox->currentText().toStdString(), "Foto's en films");
    EXPECT_EQ(form.FileListBox->Mask(), "*.jpg;*.jpeg;*.avi;*.mov;*.raw;*.tif;*.tiff");
    EXPECT_EQ(form.IniFileName, dir / "vonkel.INI");
    EXPECT_EQ(Form1, &form);
}

TEST_F(MainWindowTest, OptionBoxesStayInStepWithTheFields) {
    struct Box {
        QCheckBox* box;
        bool* field;
    };
    for (Box b : {Box{form.OnlyRecentCheckBox, &form.OnlyRecent},
                  Box{form.ResolveCheckBox, &form.ResolveConflicts},
                  Box{form.DatePrefixCheckBox, &form.DatePrefix}}) {
        b.box->setChecked(false);
        EXPECT_FALSE(*b.field) << b.box->text().toStdString();
        b.box->click();
        EXPECT_TRUE(*b.field) << b.box->text().toStdString();
    }
}

TEST_F(MainWindowTest, FolderFieldsEndWithASlash) {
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
    EXPECT_TRUE(form.SourceBtn->isEnabled());
    EXPECT_TRUE(form.DestBtn->isEnabled());
    QTest::keyClick(&form, Qt::Key_Escape);
    EXPECT_TRUE(form.Cancelled);
    form.EnableControls();
    EXPECT_TRUE(form.CopyPanel->isHidden());
    EXPECT_TRUE(form.StartBtn->isEnabled());
}

TEST_F(MainWindowTest, EnterStartsARunUnlessABrowseButtonHasTheFocus) {
    form.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
    int browsed = 0;
    SetBrowseFolderHook([&](QWidget*, const QString&, const QString&) {
        ++browsed;
        return QString();
    });
    form.OnlyRecentCheckBox->setFocus();
    QTest::keyClick(form.OnlyRecentCheckBox, Qt::Key_Return);
    ASSERT_EQ(dialogs.shown.size(), 1u);
    EXPECT_EQ(dialogs.shown[0].text, "Bron map niet gevonden:\r.");
    EXPECT_EQ(browsed, 0);

    form.SourceBtn->setFocus();
    QTest::keyClick(form.SourceBtn, Qt::Key_Return);
    EXPECT_EQ(browsed, 1);
    EXPECT_EQ(dialogs.shown.size(), 1u);

    QTest::keyClick(&form, Qt::Key_Escape);  // outside a run Esc does nothing
    EXPECT_FALSE(form.Cancelled);
    SetBrowseFolderHook(nullptr);
    form.hide();
}

TEST_F(MainWindowTest, NoCaptionIsClipped) {
    for (QWidget* w : form.findChildren<QWidget*>()) {
        QString text;
        if (auto* l = qobject_cast<QLabel*>(w)) text = l->text();
        if (auto* b = qobject_cast<QAbstractButton*>(w)) text = b->text();
        if (text.isEmpty() || w == form.FnLabel) continue;
        EXPECT_LE(w->sizeHint().width(), w->width()) << text.toStdString();
        EXPECT_LE(w->geometry().right(), w->parentWidget()->width()) << text.toStdString();
    }
}

TEST(Signals, ATerminationSignalClosesTheWindowAsAUserCloseWould) {
    vtest::TempDir dir;
    vtest::DialogRecorder dialogs;
    TForm1 form({}, dir / "vonkel");
    Application().MainForm = &form;
    form.show();
    CloseMainFormOnSignals();
    std::raise(SIGTERM);
    EXPECT_TRUE(QTest::qWaitFor([&] { return !form.isVisible(); }, 5000));
    EXPECT_TRUE(std::filesystem::exists(dir / "vonkel.INI"));  // settings saved
    Application().MainForm = nullptr;
}
