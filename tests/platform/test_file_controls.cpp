/*
 * Tests the filter box and the file list that work as a pair. SetFilter splits a text of
 * "description|mask" pairs into entries, chooses the first one and hands its mask to the list
 * given to SetFileList; a later choice passes its mask on in the same way. The list shows the
 * files of its folder that match the mask.
 */
#include <gtest/gtest.h>

#include "TestUtil.h"
#include "platform/FileControls.h"

using namespace vonkel;

namespace {
std::vector<std::string> Entries(const TFilterComboBox& box) {
    std::vector<std::string> out;
    for (int i = 0; i < box.count(); ++i) out.push_back(box.itemText(i).toStdString());
    return out;
}

const char* kTwoEntries =
    "Foto's en films|*.jpg;*.jpeg;*.avi;*.mov;*.raw;*.tif;*.tiff|Alle bestanden|*.*";
}  // namespace

TEST(FilterComboBox, FilterTextRules) {
    struct Case {
        const char* filter;
        std::vector<std::string> entries;
        const char* mask;
    };
    const Case cases[] = {
        {kTwoEntries,
         {"Foto's en films", "Alle bestanden"},
         "*.jpg;*.jpeg;*.avi;*.mov;*.raw;*.tif;*.tiff"},
        {"RAW|*.crw;*.cr2", {"RAW"}, "*.crw;*.cr2"},
        {"*.jpg", {}, "*.*"},  // no "|": empty list, every file
        {"", {}, "*.*"},
        {"Foto|*.jpg|Rest", {"Foto"}, "*.jpg"},  // last description without mask dropped
        {"Leeg|", {"Leeg"}, ""},                 // an empty mask lists nothing
        {"A|*.a|B|", {"A", "B"}, "*.a"},
    };
    for (const Case& c : cases) {
        TFileListBox list;
        TFilterComboBox box;
        box.SetFileList(&list);
        box.SetFilter("Iets anders|*.x");
        // The "*.x" set just before makes sure that the mask checked below comes from this call
        // and is not a starting value of the list.
        box.SetFilter(c.filter);
        EXPECT_EQ(Entries(box), c.entries) << c.filter;
        // A filter without pairs leaves the box empty, where the index is -1, yet the list still
        // gets "*.*".
        EXPECT_EQ(box.currentIndex(), c.entries.empty() ? -1 : 0) << c.filter;
        EXPECT_EQ(list.Mask(), c.mask) << c.filter;
        EXPECT_EQ(box.Filter(), c.filter);
    }
}

TEST(FilterComboBox, ChoosingAnEntryPassesItsMaskOn) {
    TFileListBox list;
    TFilterComboBox box;
    box.SetFileList(&list);
    box.SetFilter(kTwoEntries);
    box.setCurrentIndex(1);
    EXPECT_EQ(list.Mask(), "*.*");
    box.setCurrentIndex(0);
    EXPECT_EQ(list.Mask(), "*.jpg;*.jpeg;*.avi;*.mov;*.raw;*.tif;*.tiff");
}

TEST(FilterComboBox, TextEqualButForCaseChangesNothing) {
    TFileListBox list;
    TFilterComboBox box;
    box.SetFileList(&list);
    box.SetFilter(kTwoEntries);
    box.setCurrentIndex(1);
    // Taken as the same filter, so it is not parsed again: a new parse would go back to entry 0
    // and undo the choice of entry 1.
    box.SetFilter("FOTO'S EN FILMS|*.JPG;*.JPEG;*.AVI;*.MOV;*.RAW;*.TIF;*.TIFF|ALLE BESTANDEN|*.*");
    EXPECT_EQ(box.Filter(), kTwoEntries);
    EXPECT_EQ(box.currentIndex(), 1);
    EXPECT_EQ(list.Mask(), "*.*");
}

TEST(FileListBox, ListsWithItsMaskAndReportsTheCurrentFolder) {
    vtest::TempDir dir;
    vtest::CurrentDirGuard keep;
    vtest::WriteFile(dir / "b.JPG", "b");
    vtest::WriteFile(dir / "a.jpg", "a");
    vtest::WriteFile(dir / "c.txt", "c");
    TFileListBox list;
    list.SetMask("*.jpg");
    list.SetDirectory(dir.Dir());
    EXPECT_EQ(list.Items(), (std::vector<std::string>{"a.jpg", "b.JPG"}));
    // The folder was given with a final "/" and is reported without one.
    EXPECT_EQ(list.Directory(), dir.Path().string());
}
