#include <gtest/gtest.h>

#include <QLineEdit>

#include "DialogRecorder.h"
#include "TestUtil.h"
#include "dialogs/FolderPicker.h"
#include "ui/u_vonkel.h"

using namespace vonkel;

namespace {
// Answers the folder browser with a fixed choice and records the titles asked.
class BrowseAnswer {
  public:
    explicit BrowseAnswer(QString answer) {
        SetBrowseFolderHook([this, answer](QWidget*, const QString& title, const QString&) {
            titles.push_back(title.toStdString());
            return answer;
        });
    }
    ~BrowseAnswer() { SetBrowseFolderHook(nullptr); }
    std::vector<std::string> titles;
};
}  // namespace

TEST(FolderPicker, BrowseButtonsFillTheirFieldOrLeaveItOnCancel) {
    vtest::TempDir dir;
    vtest::DialogRecorder dialogs;
    TForm1 form({}, dir / "vonkel");
    form.SourceEdit->setText("/oud/");
    form.DestEdit->setText("/doel/");
    struct Case {
        const char* answer;
        const char* source;
    };
    for (const Case& c :
         {Case{"", "/oud/"}, Case{"/", "/"}, Case{"/media/kaart", "/media/kaart/"}}) {
        BrowseAnswer browse(c.answer);
        form.SrcBtnClick();
        EXPECT_EQ(form.SourceEdit->text().toStdString(), c.source) << c.answer;
        EXPECT_EQ(browse.titles, std::vector<std::string>{"Selecteer bron map"});
    }
    BrowseAnswer cancel("");
    form.DestBtnClick();
    EXPECT_EQ(form.DestEdit->text().toStdString(), "/doel/");
    EXPECT_EQ(cancel.titles, std::vector<std::string>{"Selecteer doel map"});
}

TEST(FolderPicker, SelectFolderReturnsTheChoice) {
    BrowseAnswer browse("/home/x");
    EXPECT_EQ(SelectFolder("Titel"), "/home/x");
}
