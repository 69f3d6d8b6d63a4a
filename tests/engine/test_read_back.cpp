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
#include "WindowRun.h"
#include "engine/Run.h"
#include "platform/Errors.h"
#include "ui/u_vonkel.h"

using namespace vonkel;
namespace fs = std::filesystem;

namespace {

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
    vtest::FlipDrive drive(root / "opslag", root / "drive", "IMG_0002", false);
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
    vtest::RunToEnd(*form);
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
    vtest::FlipDrive drive(root / "opslag", root / "drive", "IMG_0002", true);
    if (!drive.Mounted()) GTEST_SKIP() << "needs root and FUSE";
    const std::string photo = Photos();
    dst = root / "drive/";
    auto form = Window();
    Options(*form, true, true, false);
    vtest::RunToEnd(*form);
    // Through FUSE the medium cannot be reached past the driver: the summary
    // says so.
    EXPECT_EQ(dialogs.Texts(), std::vector<std::string>{SummaryText(3, 120000, 0, 0, 0, 3)});
    EXPECT_EQ(vtest::ReadFile(dst + "IMG_0002.JPG"), photo);
    EXPECT_EQ(vtest::CopiesInTheMaking(dst), 0);
}

TEST_F(ReadBackTest, WithTheCheckSwitchedOffCopiesAreNotReadBack) {
    vtest::FlipDrive drive(root / "opslag", root / "drive", "IMG_0002", false);
    if (!drive.Mounted()) GTEST_SKIP() << "needs root and FUSE";
    const std::string photo = Photos();
    dst = root / "drive/";
    vtest::WriteFile(root / "vonkel.INI", "[VONKEL]\r\nControleren=0\r\n");
    auto form = Window();
    Options(*form, true, true, false);
    vtest::StepRecorder steps;
    vtest::RunToEnd(*form);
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
    vtest::RunToEnd(*form);
    EXPECT_EQ(dialogs.Texts(), std::vector<std::string>{SummaryText(1, photo.size(), 0, 0, 1, 0)});
    // The whole copy came from the device once more (512-byte sectors).
    EXPECT_GE(vtest::SectorsRead(dst) - before, static_cast<long long>(photo.size() / 512));
}

}  // namespace

TEST_F(ReadBackTest, ACopyWrittenAgainTrustsOnlyWhatTwoReadsOfTheSourceAgreeOn) {
    // The drive alters the first copy of IMG_0002, so it is written once
    // more from the card read anew; the card gives other bytes at each read
    // as the letters say (a failing reader, a file still being written).
    // Only bytes that two reads agree on may take the photo's name.
    struct Case {
        const char* reads;
        bool named;
    };
    const Case cases[] = {
        {"AAA", true},   // the card reads the same again: the second copy is the photo
        {"ABB", true},   // changed once, then the same: the copy holds the second read
        {"ABC", false},  // no two reads agree
        {"ABA", false},  // the second read is the odd one out, and the copy holds it
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.reads);
        const std::string tag = std::string("-") + c.reads;
        vtest::FlipDrive card(root / ("kaartdata" + tag), root / ("kaart" + tag), "nergens", false,
                              std::string("--vary IMG_0002 ") + c.reads);
        vtest::FlipDrive drive(root / ("opslag" + tag), root / ("drive" + tag), "IMG_0002", true);
        if (!card.Mounted() || !drive.Mounted()) GTEST_SKIP() << "needs root and FUSE";
        src = root / ("kaart" + tag + "/");
        dst = root / ("drive" + tag + "/");
        dialogs.shown.clear();
        fs::remove(root / "vonkel.log");
        const std::string photo = Photos();
        auto form = Window({"/USELOG"});
        Options(*form, true, true, false);
        vtest::RunToEnd(*form);
        form->close();
        ASSERT_EQ(dialogs.shown.size(), 1u);
        EXPECT_EQ(fs::exists(dst + "IMG_0002.JPG"), c.named);
        if (c.named) {
            std::string second = photo;
            second[0] = static_cast<char>(second[0] ^ (c.reads[1] - 'A'));
            EXPECT_EQ(vtest::ReadFile(dst + "IMG_0002.JPG"), second);
            EXPECT_EQ(dialogs.shown[0].text, SummaryText(3, 120000, 0, 0, 0, 3));
        } else {
            EXPECT_EQ(dialogs.shown[0].text,
                      "Er is een fout opgetreden tijdens het schrijven naar:\r\r" + dst +
                          "IMG_0002.JPG.\r\r\"De kopie verschilt van het origineel.\"");
            EXPECT_EQ(LogLines()[1], Line("IMG_0002.JPG", false));
        }
        EXPECT_EQ(vtest::CopiesInTheMaking(dst), 0);
    }
}
