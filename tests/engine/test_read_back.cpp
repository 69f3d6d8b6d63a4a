// "Klaar" means every copy was read back and is the same as its photo: a
// drive that alters what it stores never gets an altered copy under a real
// name, and a copy on a disk is read from the disk, not from memory.

#include <gtest/gtest.h>

#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "DialogRecorder.h"
#include "RunFixture.h"
#include "TestUtil.h"
#include "engine/Run.h"
#include "platform/Errors.h"
#include "ui/u_vonkel.h"

using namespace vonkel;
namespace fs = std::filesystem;

namespace {

// A folder seen through a drive that flips the first byte of every file
// whose name holds text as it stores it (only the first such file with
// once), mounted at dir while it lives (root only, with /dev/fuse).
class AlteringDrive {
  public:
    AlteringDrive(const std::string& backing, const std::string& dir, const std::string& text,
                  bool once) {
        fs::create_directories(backing);
        fs::create_directories(dir);
        if (!vtest::IsRoot() || !fs::exists("/dev/fuse")) return;
        const std::string cmd = std::string(VONKEL_TEST_FLIPFS) + " '" + backing + "' '" + dir +
                                "' '" + text + "'" + (once ? " --once" : "") + " 2>/dev/null";
        mounted_ = std::system(cmd.c_str()) == 0 &&
                   std::system(("mountpoint -q '" + dir + "'").c_str()) == 0;
        dir_ = dir;
    }
    ~AlteringDrive() {
        if (mounted_)
            std::system(("umount '" + dir_ + "' 2>/dev/null || umount -l '" + dir_ + "'").c_str());
    }
    AlteringDrive(const AlteringDrive&) = delete;
    AlteringDrive& operator=(const AlteringDrive&) = delete;
    bool Mounted() const { return mounted_; }

  private:
    std::string dir_;
    bool mounted_ = false;
};

class ReadBackTest : public vtest::RunFixture {
  protected:
    std::string Photos() {
        Photo("IMG_0001.JPG", std::string(40000, '1'));
        Photo("IMG_0002.JPG", std::string(40000, '2'));
        Photo("IMG_0003.JPG", std::string(40000, '3'));
        return std::string(40000, '2');
    }
    std::vector<std::string> LogLines() {
        std::vector<std::string> lines;
        std::istringstream log(vtest::ReadFile(root / "vonkel.log"));
        for (std::string line; std::getline(log, line);)
            if (line.find(" --> ") != std::string::npos) lines.push_back(line);
        return lines;
    }
    std::string Line(const std::string& name, bool ok) {
        return src + name + " --> " + dst + name + (ok ? "  [Ok.]\r" : "  [ERROR !]\r");
    }
};

TEST_F(ReadBackTest, ADriveThatAltersWhatItStoresNeverGetsAnAlteredCopyUnderARealName) {
    AlteringDrive drive(root / "opslag", root / "drive", "IMG_0002", false);
    if (!drive.Mounted()) GTEST_SKIP() << "needs root and FUSE";
    const std::string photo = Photos();
    dst = root / "drive/";

    // What a copy that is not read back gets: success, and another photo.
    ASSERT_EQ(std::system(("cp '" + src + "IMG_0002.JPG' '" + dst + "cp.IMG_0002.JPG'").c_str()),
              0);
    EXPECT_NE(vtest::ReadFile(dst + "cp.IMG_0002.JPG"), photo);
    fs::remove(dst + "cp.IMG_0002.JPG");

    auto form = Window({"/USELOG"});
    Options(*form, true, true, false);
    form->StartBtnClick();
    form->close();

    EXPECT_EQ(dialogs.Texts(),
              std::vector<std::string>{CopyFailureText("schrijven naar", dst + "IMG_0002.JPG",
                                                       "De kopie verschilt van het origineel")});
    // The copies before and after it in the batch keep their names.
    EXPECT_EQ(vtest::ReadFile(dst + "IMG_0001.JPG"), std::string(40000, '1'));
    EXPECT_FALSE(fs::exists(dst + "IMG_0002.JPG"));
    EXPECT_EQ(vtest::ReadFile(dst + "IMG_0003.JPG"), std::string(40000, '3'));
    EXPECT_EQ(vtest::CopiesInTheMaking(dst), 0);
    EXPECT_EQ(LogLines(),
              (std::vector<std::string>{Line("IMG_0001.JPG", true), Line("IMG_0002.JPG", false),
                                        Line("IMG_0003.JPG", true)}));
}

TEST_F(ReadBackTest, ACopyAlteredOnceIsWrittenAgainAndTheSecondIsChecked) {
    AlteringDrive drive(root / "opslag", root / "drive", "IMG_0002", true);
    if (!drive.Mounted()) GTEST_SKIP() << "needs root and FUSE";
    const std::string photo = Photos();
    dst = root / "drive/";
    auto form = Window();
    Options(*form, true, true, false);
    form->StartBtnClick();
    // Through FUSE the medium cannot be reached past the driver: the summary
    // says so.
    EXPECT_EQ(dialogs.Texts(), std::vector<std::string>{SummaryText(3, 120000, 0, 0, 0, 3)});
    EXPECT_EQ(vtest::ReadFile(dst + "IMG_0002.JPG"), photo);
    EXPECT_EQ(vtest::CopiesInTheMaking(dst), 0);
}

TEST_F(ReadBackTest, WithTheCheckSwitchedOffCopiesAreNotReadBack) {
    AlteringDrive drive(root / "opslag", root / "drive", "IMG_0002", false);
    if (!drive.Mounted()) GTEST_SKIP() << "needs root and FUSE";
    const std::string photo = Photos();
    dst = root / "drive/";
    vtest::WriteFile(root / "vonkel.INI", "[VONKEL]\r\nControleren=0\r\n");
    auto form = Window();
    Options(*form, true, true, false);
    vtest::StepRecorder steps;
    form->StartBtnClick();
    form->close();
    EXPECT_EQ(dialogs.Texts(), std::vector<std::string>{SummaryText(3, 120000, 0, 0)});
    EXPECT_NE(vtest::ReadFile(dst + "IMG_0002.JPG"), photo);  // what the switch gives up
    for (const std::string& step : steps.Steps()) EXPECT_NE(step.rfind("check ", 0), 0u) << step;
    EXPECT_NE(vtest::ReadFile(root / "vonkel.INI").find("Controleren=0"), std::string::npos);
}

TEST_F(ReadBackTest, OnADiskTheCopyIsReadFromTheDiskNotFromMemory) {
    vtest::LoopMount disk(root / "schijf.img", root / "schijf", "ext4");
    if (!disk.Mounted()) GTEST_SKIP() << "needs root and a loop device";
    const std::string photo(4 << 20, 'f');
    Photo("IMG_0001.JPG", photo);
    dst = root / "schijf/";
    const long long before = vtest::SectorsRead(dst);
    ASSERT_GE(before, 0);
    auto form = Window();
    Options(*form, true, true, false);
    form->StartBtnClick();
    EXPECT_EQ(dialogs.Texts(), std::vector<std::string>{SummaryText(1, photo.size(), 0, 0, 1, 0)});
    // The whole copy came from the device once more (512-byte sectors).
    EXPECT_GE(vtest::SectorsRead(dst) - before, static_cast<long long>(photo.size() / 512));
}

}  // namespace
