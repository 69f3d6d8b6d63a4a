/*
 * Checks what the two browse buttons ask of the folder browser and what they do with its answer. A
 * hook takes the browser's place: BrowseAnswer installs it, hands back a fixed choice and keeps
 * the title and start folder of each call. The tests put a text in a field, click its button, then
 * compare the field or the recorded calls. The hook is global, so one BrowseAnswer at a time may
 * be alive.
 */
#include <gtest/gtest.h>

#include <QDir>
#include <QLineEdit>
#include <chrono>

#include "DialogRecorder.h"
#include "TestUtil.h"
#include "dialogs/FolderPicker.h"
#include "ui/u_vonkel.h"

using namespace vonkel;

namespace {
// Answers the folder browser with a fixed choice and records the titles asked
// and the folders it was opened on.
class BrowseAnswer {
  public:
    // The hook holds this object's address, so the object must stay where it is while a browse can
    // still happen.
    explicit BrowseAnswer(QString answer) {
        SetBrowseFolderHook([this, answer](QWidget*, const QString& title, const QString& start) {
            titles.push_back(title.toStdString());
            starts.push_back(start.toStdString());
            return answer;
        });
    }
    ~BrowseAnswer() { SetBrowseFolderHook(nullptr); }
    std::vector<std::string> titles;
    std::vector<std::string> starts;
};

// The fields hold folders with a slash at the end, so the expected home folder gets one too; a
// home of "/" stays "/" and does not become "//".
std::string HomeFolder() {
    const std::string home = QDir::homePath().toStdString();
    return home.ends_with('/') ? home : home + "/";
}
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
    // The order matters, as the cases share one form: the cancel comes first, while the field
    // still holds "/oud/". "/" gains no second slash, "/media/kaart" gains its missing one.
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
    // The choice comes back without a slash at the end: the one in the fields is added after
    // SelectFolder.
    BrowseAnswer browse("/home/x");
    EXPECT_EQ(SelectFolder("Titel"), "/home/x");
}

TEST(FolderPicker, OpensOnTheFieldsFolderOrTheNearestOneThereOrTheHomeFolder) {
    vtest::TempDir dir;
    vtest::DialogRecorder dialogs;
    TForm1 form({}, dir / "vonkel");
    vtest::fs::create_directories(dir / "kaart/DCIM");
    struct Case {
        std::string field;
        std::string start;
    };
    // In the second case two levels are missing, 2024 and 100CANON, so the search goes up twice to
    // reach DCIM.
    const Case cases[] = {
        {dir.Dir() + "kaart/DCIM/", dir.Dir() + "kaart/DCIM/"},
        // The card came out, or the folder was removed.
        {dir.Dir() + "kaart/DCIM/100CANON/2024/", dir.Dir() + "kaart/DCIM/"},
        {"", HomeFolder()},
        // Only a hand-edited settings file gives a folder that is no full path.
        {"foto/", HomeFolder()},
    };
    for (const Case& c : cases) {
        form.DestEdit->setText(QString::fromStdString(c.field));
        // The empty answer is a cancel; only the start folder counts here.
        BrowseAnswer browse("");
        form.DestBtnClick();
        EXPECT_EQ(browse.starts, std::vector<std::string>{c.start}) << c.field;
    }
}

TEST(FolderPicker, AFieldOnADriveThatDoesNotAnswerOpensOnTheHomeFolderAtOnce) {
    vtest::TempDir dir;
    vtest::StoppedDrive card(dir / "kaart");
    if (!card.Stopped()) GTEST_SKIP() << "needs root and FUSE for a drive that does not answer";
    vtest::DialogRecorder dialogs;
    TForm1 form({}, dir / "vonkel");
    form.SourceEdit->setText(QString::fromStdString(dir / "kaart/DCIM/100CANON/"));
    BrowseAnswer browse("");
    // Taken after the window was built, so only the click is timed.
    const auto start = std::chrono::steady_clock::now();
    form.SrcBtnClick();
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
    // The folder above the drive exists, yet the home folder is expected: a drive that is silent
    // is not treated as a folder that is gone.
    EXPECT_EQ(browse.starts, std::vector<std::string>{HomeFolder()});
}
