// Destination naming: zero padding, per-day folder names, the newer test and
// numbered alternative names.

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "TestUtil.h"
#include "engine/Naming.h"
#include "platform/FileServices.h"

using namespace vonkel;
using vtest::TempDir;
namespace fs = std::filesystem;

namespace {

// Builds a DOS stamp by hand: years since 1980 from bit 25, month from bit 21, day from bit 16,
// hour from bit 11, minute from bit 5, and seconds halved. Pack(2004, 3, 5, 14, 30, 12) thus holds
// year 24 and seconds 6. Nothing is range-checked, so a month of 16 would spill into the year.
// From 2044 on the year reaches bit 31.
constexpr DosDateTime Pack(int y, int mo, int d, int h = 0, int mi = 0, int s = 0) {
    return static_cast<DosDateTime>(
        (static_cast<std::uint32_t>(y - 1980) << 25) | (static_cast<std::uint32_t>(mo) << 21) |
        (static_cast<std::uint32_t>(d) << 16) | (static_cast<std::uint32_t>(h) << 11) |
        (static_cast<std::uint32_t>(mi) << 5) | static_cast<std::uint32_t>(s / 2));
}

}  // namespace

TEST(ZeroPad, PadsToWidthAndNeverCutsANumber) {
    struct Case {
        long long value;
        int width;
        const char* expected;
    };
    // The width is a minimum: 123 at width 2 stays whole, and a width of zero or less adds
    // nothing.
    const Case cases[] = {
        {7, 2, "07"}, {2004, 4, "2004"}, {123, 2, "123"}, {0, 2, "00"},   {5, 0, "5"},
        {5, -3, "5"}, {3, 4, "0003"},    {99, 2, "99"},   {-5, 3, "0-5"},  // "0" goes in front of
                                                                           // the text, sign or not
    };
    for (const Case& c : cases)
        EXPECT_EQ(ZeroPad(c.value, c.width), c.expected) << c.value << " width " << c.width;
}

TEST(ZeroPad, IsAShortStringOfAtMost255Characters) {
    const std::string padded = ZeroPad(1, 300);
    EXPECT_EQ(padded.size(), 255u);
    // The cap of 255 is taken from the padding: the digit still ends the text.
    EXPECT_EQ(padded.back(), '1');
}

TEST(DateFolderName, FifthOfMarch2004) {
    EXPECT_EQ(DateFolderName(Pack(2004, 3, 5, 14, 30, 12)), "2004_03_05");
    // The same day by way of a file time. Two seconds before midnight, a shift to a later time
    // zone would already name the folder 2004_03_06.
    EXPECT_EQ(DateFolderName(PackDosDateTime(vtest::LocalTime(2004, 3, 5, 23, 59, 58))),
              "2004_03_05");
    EXPECT_EQ(DateFolderName(Pack(1980, 1, 1)), "1980_01_01");
    // 2107 is the last year seven bits can hold, 1980 + 127. Bit 31 is set here, so the year has
    // to be read without a sign.
    EXPECT_EQ(DateFolderName(Pack(2107, 12, 31, 23, 59, 58)), "2107_12_31");
}

TEST(DateFolderName, ElevenCharactersWithTheDelimiter) {
    EXPECT_EQ((DateFolderName(Pack(2021, 11, 9)) + PathDelim).size(), 11u);
}

// Each test gets a fresh folder in which dest is only a path until the test creates it. The fields
// initialise in order of declaration: sourceStamp needs sourceTime and dest needs dir, so keep
// them in this order.
class IsMoreRecentTest : public ::testing::Test {
  protected:
    TempDir dir;
    // The even second matters: 12:00:10 and 12:00:11 are both stored as 5, while 12:00:08 is
    // stored as 4.
    const std::time_t sourceTime = vtest::LocalTime(2004, 3, 5, 12, 0, 10);
    const DosDateTime sourceStamp = PackDosDateTime(sourceTime);
    const std::string dest = dir / "IMG_0001.JPG";
};

TEST_F(IsMoreRecentTest, DestinationTwoSecondsOlderIsTrue) {
    vtest::WriteFile(dest, "old");
    vtest::SetMTime(dest, sourceTime - 2);
    EXPECT_TRUE(IsMoreRecent(sourceStamp, dest));
}

TEST_F(IsMoreRecentTest, IdenticalStampIsFalse) {
    vtest::WriteFile(dest, "same");
    vtest::SetMTime(dest, sourceTime);
    EXPECT_FALSE(IsMoreRecent(sourceStamp, dest));
    // Within the 2-second grain the stamps are equal as well.
    vtest::SetMTime(dest, sourceTime + 1);
    EXPECT_FALSE(IsMoreRecent(sourceStamp, dest));
}

TEST_F(IsMoreRecentTest, NewerDestinationIsFalse) {
    vtest::WriteFile(dest, "new");
    vtest::SetMTime(dest, sourceTime + 3600);
    EXPECT_FALSE(IsMoreRecent(sourceStamp, dest));
}

TEST_F(IsMoreRecentTest, MissingDestinationIsTrue) {
    EXPECT_TRUE(IsMoreRecent(sourceStamp, dest));
    // Without a destination the source's stamp plays no part, not even when there is none.
    EXPECT_TRUE(IsMoreRecent(NoDosDateTime, dest));
}

TEST_F(IsMoreRecentTest, AFolderOfThatNameCountsAsNoFile) {
    // The folder's own time is that of the test run, long after 2004, so comparing stamps would
    // give false.
    vtest::fs::create_directory(dest);
    EXPECT_TRUE(IsMoreRecent(sourceStamp, dest));
}

TEST_F(IsMoreRecentTest, StampsAreComparedAsSignedIntegers) {
    // From 2044 on bit 31 is set: such a destination counts as older than any
    // earlier source.
    vtest::WriteFile(dest, "future");
    vtest::SetMTime(dest, vtest::LocalTime(2050, 6, 1));
    // Checks the premise: only a negative stamp can tell a signed comparison from an unsigned one.
    ASSERT_LT(*FileTime(dest), 0);
    EXPECT_TRUE(IsMoreRecent(sourceStamp, dest));
}

TEST_F(IsMoreRecentTest, DestinationWhoseTimeCannotBeReadIsTrue) {
    vtest::WriteFile(dest, "locked");
    vtest::SetMTime(dest, sourceTime + 3600);  // newer: only the failed look-up can say true
    // The stamp comes from one look-up of the entry, which a failing card can
    // refuse (EIO) though the file is listed.
    bool result;
    {
        // The fault lasts until the end of this block, so result is declared outside it and the
        // last check reads the real, newer stamp.
        vtest::ScopedFault fault(FaultOp::Open, 1, EIO);
        result = IsMoreRecent(sourceStamp, dest);
    }
    EXPECT_TRUE(result);
    EXPECT_FALSE(IsMoreRecent(sourceStamp, dest));  // and false once it reads again
}

TEST(GetAlternativeFileName, Table) {
    struct Case {
        const char* name;                   // relative to a fresh folder
        std::vector<std::string> existing;  // files made there first
        const char* expected;               // relative, or "ERROR"
    };
    std::vector<std::string> all99 = {"x.jpg"};
    // Takes x_01.jpg to x_99.jpg, so that no two-digit number is left.
    for (int i = 1; i <= 99; ++i) all99.push_back("x_" + ZeroPad(i, 2) + ".jpg");
    // 03 is free although 04 and 05 are taken: the first gap wins, not the highest number plus
    // one.
    std::vector<std::string> gap = {"x.jpg", "x_01.jpg", "x_02.jpg", "x_04.jpg", "x_05.jpg"};

    // The number goes before the last dot of the file's own name. A dot in a folder's name does
    // not count, and a name that starts with its only dot is all extension.
    const Case cases[] = {
        {"Foto/README", {"Foto/README"}, "Foto/README_01"},
        {"Foto/a.b.jpg", {"Foto/a.b.jpg"}, "Foto/a.b_01.jpg"},
        {"Reis.2004/scan", {"Reis.2004/scan"}, "Reis.2004/scan_01"},
        {"x.jpg",
         {"x.jpg", "x_01.jpg", "x_02.jpg", "x_03.jpg", "x_04.jpg", "x_05.jpg"},
         "x_06.jpg"},
        {"x.jpg", gap, "x_03.jpg"},
        {"IMG_0001.JPG", {"IMG_0001.JPG", "IMG_0001_01.JPG"}, "IMG_0001_02.JPG"},
        {"x.jpg", all99, "ERROR"},
        {"x.jpg", {"x.jpg", "x_01.jpg/inner"}, "x_01.jpg"},  // a folder is no file
        {"Foto/.profile", {"Foto/.profile"}, "Foto/_01.profile"},
        {"Foto/name.", {"Foto/name."}, "Foto/name_01."},
        {"x.jpg", {}, "x_01.jpg"},  // the name itself need not exist
    };
    for (const Case& c : cases) {
        // A new folder for each row, or files of an earlier row would take numbers in the next.
        TempDir dir;
        for (const std::string& f : c.existing) vtest::WriteFile(dir / f, "x");
        // "ERROR" comes back bare, without the folder in front.
        const std::string expected =
            std::string(c.expected) == "ERROR" ? "ERROR" : dir.Dir() + c.expected;
        EXPECT_EQ(GetAlternativeFileName(dir.Dir() + c.name), expected)
            << c.name << " with " << c.existing.size() << " files present";
    }
}

TEST(GetAlternativeFileName, NumbersDoNotPileUp) {
    TempDir dir;
    const std::string name = dir / "IMG_0001.JPG";
    vtest::WriteFile(name, "x");
    for (int i = 1; i <= 3; ++i) {
        // Asks with the original name every time: round two finds _01 taken and gives
        // IMG_0001_02.JPG, not IMG_0001_01_02.JPG.
        const std::string alt = GetAlternativeFileName(name);
        EXPECT_EQ(alt, dir / ("IMG_0001_" + ZeroPad(i, 2) + ".JPG"));
        // Takes the name just given; without this every round would get _01 again.
        vtest::WriteFile(alt, "x");
    }
}

TEST(NumberedNames, TheLastFoldersAreKeptTheOldestLetGoFirst) {
    // Ten day folders in turn: the last eight are known, the most recent
    // first; a folder looked at again comes first.
    vtest::TempDir dir;
    NumberedNames numbered;
    std::vector<std::string> folders;
    for (int i = 1; i <= 10; ++i) {
        folders.push_back(dir / ("dag" + std::to_string(i) + "/"));
        fs::create_directories(folders.back());
        // Folder i holds number i alone, so the bit tested below shows that the numbers were read
        // from that folder.
        vtest::WriteFile(folders.back() + "x_" + (i < 10 ? "0" : "") + std::to_string(i) + ".jpg",
                         "");
        EXPECT_TRUE(numbered.Of(folders.back() + "x.jpg").test(static_cast<std::size_t>(i))) << i;
    }
    // Newest first: dag10 down to dag3, with dag1 and dag2 dropped.
    std::vector<std::string> expected(folders.rbegin(), folders.rbegin() + 8);
    EXPECT_EQ(numbered.KnownFolders(), expected);
    // Called only for its effect on the order. dag5 is still among the eight, so it moves from
    // sixth place to the front, the others keep their order and none is dropped.
    numbered.Of(folders[4] + "x.jpg");
    expected.erase(std::find(expected.begin(), expected.end(), folders[4]));
    expected.insert(expected.begin(), folders[4]);
    EXPECT_EQ(numbered.KnownFolders(), expected);
}
