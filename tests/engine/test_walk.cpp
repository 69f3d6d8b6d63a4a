// Whole copy runs through the main window on real temporary trees.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <unistd.h>

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <clocale>
#include <functional>

#include "DialogRecorder.h"
#include "RunFixture.h"
#include "TestUtil.h"
#include "WindowRun.h"
#include "engine/Copier.h"
#include "engine/Run.h"
#include "ui/u_vonkel.h"

using namespace vonkel;
namespace fs = std::filesystem;

namespace {

const std::time_t kDay = vtest::kPhotoDay;
const std::string kSep(1, '\r');

// The summary of a run whose copies were all read back: from the disk
// (the tests' temporary folders), or, on a FUSE drive, as the system gave
// them back (fromMedium false).
// replaced: the names of the photos that copies replaced, which are read
// back as well but not counted among the files.
std::string Summary(int files, const std::string& size, int filteredOut = 0, int alreadyPresent = 0,
                    bool fromMedium = true, const std::vector<std::string>& replaced = {}) {
    std::string text =
        "Klaar met kopi\xC3\xABren.\r\rTotaal aantal bestanden: " + std::to_string(files) +
        ".\rTotaal aantal bytes: " + size + ".";
    if (filteredOut) text += "\rBuiten het filter: " + std::to_string(filteredOut) + ".";
    if (alreadyPresent) text += "\rAl aanwezig: " + std::to_string(alreadyPresent) + ".";
    if (!replaced.empty()) {
        text += "\rVervangen: " + std::to_string(replaced.size()) + ".";
        for (const std::string& name : replaced) text += "\r" + name;
    }
    const int checked = files + static_cast<int>(replaced.size());
    if (checked)
        text += (fromMedium ? "\rTeruggelezen en gelijk aan het origineel: "
                            : "\rAlleen uit het geheugen gecontroleerd: ") +
                std::to_string(checked) + ".";
    return text;
}
const std::string kAborted = "Kopi\xC3\xABren afgebroken door gebruiker.";

std::vector<std::string> Tree(const std::string& root) {
    std::vector<std::string> out;
    for (auto& e : fs::recursive_directory_iterator(root))
        if (!vtest::IsChecksumList(e.path()))
            out.push_back(fs::relative(e.path(), root).string() + (e.is_directory() ? "/" : ""));
    std::sort(out.begin(), out.end());
    return out;
}

using RunTest = vtest::RunFixture;

TEST_F(RunTest, OptionInterplayWithAnExistingDestination) {
    struct Case {
        bool onlyRecent, resolve, sourceNewer;
        std::vector<std::string> tree;
        const char* plain;     // content of x.jpg afterwards
        const char* numbered;  // content of x_01.jpg, or nullptr when absent
    };
    const Case cases[] = {
        {false, false, false, {"x.jpg"}, "nieuw", nullptr},
        {false, false, true, {"x.jpg"}, "nieuw", nullptr},
        {false, true, false, {"x.jpg", "x_01.jpg"}, "oud", "nieuw"},
        {false, true, true, {"x.jpg", "x_01.jpg"}, "oud", "nieuw"},
        {true, false, false, {"x.jpg"}, "oud", nullptr},
        {true, false, true, {"x.jpg"}, "nieuw", nullptr},
        // Every other photo gets in, older or not.
        {true, true, false, {"x.jpg", "x_01.jpg"}, "oud", "nieuw"},
        {true, true, true, {"x.jpg", "x_01.jpg"}, "oud", "nieuw"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "onlyRecent " << c.onlyRecent << " resolve " << c.resolve
                                        << " newer " << c.sourceNewer);
        fs::remove_all(dst);
        fs::create_directories(dst);
        Photo("x.jpg", "nieuw", kDay);
        vtest::WriteFile(dst + "x.jpg", "oud");
        vtest::SetMTime(dst + "x.jpg", c.sourceNewer ? kDay - 60 : kDay + 60);
        auto form = Window();
        Options(*form, c.onlyRecent, c.resolve, false);
        vtest::RunToEnd(*form);
        EXPECT_EQ(Tree(dst), c.tree);
        EXPECT_EQ(vtest::ReadFile(dst + "x.jpg"), c.plain);
        if (c.numbered) {
            EXPECT_EQ(vtest::ReadFile(dst + "x_01.jpg"), c.numbered);
        }
    }
}

TEST_F(RunTest, SubfoldersAreFlattenedAndTheSummaryCountsTheRun) {
    Photo("a.jpg", std::string(1000, 'a'));
    Photo("sub/b.JPG", std::string(500, 'b'));
    Photo("sub/diep/c.tiff", std::string(36, 'c'));
    Photo("sub/notes.txt", "niet mee");
    const fs::path before = fs::current_path();
    auto form = Window();
    Options(*form, true, true, false);
    vtest::RunToEnd(*form);
    EXPECT_EQ(Tree(dst), (std::vector<std::string>{"a.jpg", "b.JPG", "c.tiff"}));
    EXPECT_EQ(dialogs.Texts(), std::vector<std::string>{Summary(3, SizeText(1536), 1)});
    EXPECT_EQ(vtest::MTime(dst + "a.jpg"), vtest::MTime(src + "a.jpg"));
    EXPECT_EQ(form->Run().fileCount, 3);
    EXPECT_EQ(fs::current_path(), before);  // the card can be unmounted after the run
    EXPECT_TRUE(form->StartBtn->isEnabled());
    EXPECT_FALSE(form->CopyPanel->isVisible());
}

TEST_F(RunTest, DayFoldersAreSharedAcrossSubfolders) {
    Photo("s1/a.jpg", "a", kDay);
    Photo("s2/b.jpg", "b", kDay + 3600);
    Photo("s2/c.jpg", "c", vtest::LocalTime(2010, 12, 31));
    auto form = Window();
    vtest::RunToEnd(*form);
    EXPECT_EQ(Tree(dst),
              (std::vector<std::string>{"2004_03_05/", "2004_03_05/a.jpg", "2004_03_05/b.jpg",
                                        "2010_12_31/", "2010_12_31/c.jpg"}));
}

TEST_F(RunTest, AFileWithoutUsableDateGoesStraightIntoTheDestination) {
    Photo("oud.jpg", "1975", vtest::LocalTime(1975, 6, 1));
    auto form = Window();
    vtest::RunToEnd(*form);
    EXPECT_EQ(Tree(dst), std::vector<std::string>{"oud.jpg"});
}

TEST_F(RunTest, DotHiddenAndLinkedFoldersAreNotEnteredButHiddenFilesAreCopied) {
    Photo(".verborgen/a.jpg", "a");
    Photo(".b.jpg", "b");
    vtest::WriteFile(root / "elders/c.jpg", "c");
    fs::create_directory_symlink(root / "elders", src + "link");
    fs::create_directory_symlink(src, src + "lus");  // a cycle never recurses
    auto form = Window();
    Options(*form, true, true, false);
    vtest::RunToEnd(*form);
    EXPECT_EQ(Tree(dst), std::vector<std::string>{".b.jpg"});
}

TEST_F(RunTest, AnEmptySourceCopiesNothingAndSaysSo) {
    auto form = Window();
    vtest::RunToEnd(*form);
    EXPECT_TRUE(Tree(dst).empty());
    EXPECT_EQ(dialogs.Texts(), std::vector<std::string>{Summary(0, "0 bytes")});
}

TEST_F(RunTest, EscapeDuringAFileGivesItUpAndHandlesNothingMore) {
    // Esc in the middle of a big file: the file in hand is given up at
    // once, its copy in the making gets no name, and nothing after it is
    // handled; the photo copied before it stays.
    // The film has 320 blocks; after Esc no more of it is copied than the
    // one call in hand moves (at most 32 blocks).
    const std::string big(320 * 32768 + 17, 'x');
    Photo("a.jpg", "a");
    Photo("b.jpg", big);
    Photo("c.jpg", "c");
    Photo("sub/d.jpg", "d");
    auto form = Window({"/USELOG"});
    Options(*form, true, true, false);
    int blocks = 0, blocksAfterEsc = 0;
    Application().PumpHook = [&] {
        if (form->FnLabel->text() != "b.jpg") return;
        if (form->Run().cancelled) ++blocksAfterEsc;
        if (++blocks == 2) QTest::keyClick(form.get(), Qt::Key_Escape);
    };
    vtest::RunToEnd(*form);
    form->close();
    EXPECT_LE(blocksAfterEsc, 32);
    EXPECT_EQ(Tree(dst), std::vector<std::string>{"a.jpg"});
    EXPECT_EQ(vtest::CopiesInTheMaking(dst), 0);
    EXPECT_EQ(dialogs.Texts(), std::vector<std::string>{kAborted});
    const std::string log = vtest::ReadFile(root / "vonkel.log");
    EXPECT_NE(log.find("a.jpg  [Ok.]"), std::string::npos) << log;
    EXPECT_EQ(log.find("b.jpg"), std::string::npos) << log;  // given up: no line
}

TEST_F(RunTest, TheCopyPanelShowsHowFarTheRunIsAlsoWithinAFile) {
    const std::int64_t big = 8 * 32768;
    Photo("a.mov", std::string(big, 'a'));
    Photo("sub/b.jpg", std::string(1000, 'b'));
    const std::string all = " van 2 bestanden, ";
    const std::string total = " van " + SizeText(big + 1000);
    auto form = Window();
    std::vector<std::string> seen, expected;
    // What the panel's timer would show, at a pump in the middle of the film
    // and at the next file.
    Application().PumpHook = [&] {
        form->Run().progress.AwaitCount();  // counted beside the walk: have it in
        const int position = form->ProgressBar->Position();
        if ((form->FnLabel->text() == "a.mov" && position > 0 && position < 100 &&
             expected.empty()) ||
            (form->FnLabel->text() == "b.jpg" && expected.size() == 1)) {
            form->ShowProgress();
            seen.push_back(form->ProgressLabel->text().toStdString());
            // The first block of the film is in.
            expected.push_back(expected.empty() ? "0" + all + SizeText(32768) + total
                                                : "1" + all + SizeText(big) + total);
        }
    };
    vtest::RunToEnd(*form);
    EXPECT_EQ(seen, expected);
    EXPECT_EQ(seen.size(), 2u);
}

TEST_F(RunTest, ANameMatchedByTwoMasksIsHandledTwice) {
    Photo("x.jpg", "x");
    auto form = Window();
    form->FilterComboBox->SetFilter("Twee keer|*.jpg;*.JPG");
    Options(*form, false, true, false);
    vtest::RunToEnd(*form);
    EXPECT_EQ(Tree(dst), (std::vector<std::string>{"x.jpg", "x_01.jpg"}));
    EXPECT_EQ(form->Run().fileCount, 2);
}

// ---- Today's cameras, and a summary that accounts for every file -----------------------

TEST_F(RunTest, ACardOfTodaysCamerasCopiesWholeWithTheDefaultEntry) {
    // One file of every type a camera, phone or action camera writes today,
    // where it writes it; some types more than once.
    const std::vector<std::string> card = {
        "DCIM/100CANON/IMG_0001.JPG",
        "DCIM/100CANON/IMG_0002.CR3",
        "DCIM/100CANON/IMG_0003.CR2",
        "DCIM/100CANON/CRW_0004.CRW",
        "DCIM/100CANON/IMG_0005.HIF",
        "DCIM/100CANON/MVI_0006.MP4",
        "DCIM/100NIKON/DSC_0001.NEF",
        "DCIM/100NIKON/DSCN0002.NRW",
        "DCIM/100NIKON/DSC_0003.MOV",
        "DCIM/100MSDCF/DSC00001.ARW",
        "DCIM/100MSDCF/DSC00002.SRF",
        "DCIM/100MSDCF/DSC00003.SR2",
        "PRIVATE/M4ROOT/CLIP/C0001.MP4",
        "PRIVATE/AVCHD/BDMV/STREAM/00000.MTS",
        "DCIM/100APPLE/IMG_0001.HEIC",
        "DCIM/100APPLE/IMG_0002.heif",
        "DCIM/100APPLE/IMG_0003.avif",
        "DCIM/100APPLE/IMG_0004.PNG",
        "DCIM/100APPLE/IMG_0005.m4v",
        "DCIM/100APPLE/IMG_0006.3gp",
        "DCIM/100GOPRO/GX010001.MP4",
        "DCIM/100GOPRO/GOPR0002.GPR",
        "DCIM/100_FUJI/DSCF0001.RAF",
        "DCIM/100OLYMP/P1010001.ORF",
        "DCIM/100_PANA/P1000001.RW2",
        "DCIM/100_PANA/P1000002.RAW",
        "DCIM/100LEICA/L1000001.DNG",
        "DCIM/100LEICA/L1000002.RWL",
        "DCIM/100PENTX/IMGP0001.PEF",
        "DCIM/100SSCAM/SAM_0001.SRW",
        "DCIM/SIGMA/SDIM0001.X3F",
        "DCIM/100HASSY/B0000001.3FR",
        "DCIM/PHASEONE/CF000001.IIQ",
        "DCIM/EPSON/EPSN0001.ERF",
        "DCIM/MAMIYA/M0001.MEF",
        "DCIM/LEAF/L0001.MOS",
        "DCIM/100MLT/PICT0001.MRW",
        "DCIM/100KODAK/100_0001.KDC",
        "DCIM/DCS/DCS_0001.DCR",
        "DCIM/Camera01/VID_0001.insv",
        "scans/scan.jpeg",
        "scans/scan.jpe",
        "scans/scan.tif",
        "scans/scan.tiff",
        "film/oud.avi",
        "film/oud.mpg",
        "film/oud.mpeg",
        "film/clip.m2ts",
        "film/clip.mkv",
    };
    std::vector<std::string> expected = {"2004_03_05/"};
    for (const std::string& rel : card) {
        Photo(rel, "x");
        expected.push_back("2004_03_05/" + fs::path(rel).filename().string());
    }
    std::sort(expected.begin(), expected.end());
    auto form = Window();  // the default entry and options
    vtest::RunToEnd(*form);
    EXPECT_EQ(Tree(dst), expected);
    // Nothing left out, nothing handled twice (a second time would be "Al aanwezig").
    EXPECT_EQ(dialogs.Texts(), std::vector<std::string>{
                                   Summary(static_cast<int>(card.size()), SizeText(card.size()))});
}

TEST_F(RunTest, TheSummaryAndTheLogAccountForWhatWasLeftOutAndWhatWasThere) {
    for (const char* rel :
         {"DCIM/100CANON/IMG_0001.JPG", "DCIM/100CANON/IMG_0001.CR3", "DCIM/100CANON/MVI_0002.MP4",
          "DCIM/100CANON/MVI_0002.THM", "PRIVATE/M4ROOT/CLIP/C0001.MP4",
          "PRIVATE/M4ROOT/CLIP/C0001M01.XML", "PRIVATE/M4ROOT/STATUS.BIN",
          "PRIVATE/M4ROOT/MEDIAPRO.XML", ".Spotlight-V100/Store.db"})
        Photo(rel, "x");
    // A film's preview (.THM) is no photo of its own, but goes with its film.
    const std::vector<std::string> leftOut = {src + "PRIVATE/M4ROOT/MEDIAPRO.XML",
                                              src + "PRIVATE/M4ROOT/STATUS.BIN",
                                              src + "PRIVATE/M4ROOT/CLIP/C0001M01.XML"};
    struct Case {
        int entry;       // 0: "Foto's en films", 1: "Alle bestanden"
        bool freshDest;  // else the previous run's copies are there
        std::string summary;
    };
    const Case cases[] = {
        {0, true, Summary(5, "5 bytes", 3)},
        {0, false, Summary(0, "0 bytes", 3, 5)},
        {1, true, Summary(8, "8 bytes")},
        {1, false, Summary(0, "0 bytes", 0, 8)},
    };
    auto form = Window({"/USELOG"});
    for (const Case& c : cases) {
        if (c.freshDest) {
            fs::remove_all(dst);
            fs::create_directories(dst);
        }
        form->FilterComboBox->setCurrentIndex(c.entry);
        vtest::RunToEnd(*form);
        EXPECT_EQ(dialogs.shown.back().text, c.summary);
    }
    form->close();
    const std::string log = vtest::ReadFile(root / "vonkel.log");
    std::vector<std::string> lines;
    for (std::size_t p = 0, e; (e = log.find("\r\n", p)) != std::string::npos; p = e + 2)
        lines.push_back(log.substr(p, e - p));
    // Each left-out file once in each of the first two runs, in the folder's
    // block; a file already present has no line.
    std::vector<std::string> marked;
    int copied = 0;
    for (const std::string& l : lines) {
        if (l.ends_with("  [Buiten het filter]")) marked.push_back(l.substr(0, l.size() - 21));
        if (l.find(" --> ") != std::string::npos) ++copied;
    }
    std::vector<std::string> twice = leftOut;
    twice.insert(twice.end(), leftOut.begin(), leftOut.end());
    EXPECT_EQ(marked, twice) << log;
    EXPECT_EQ(copied, 5 + 8) << log;
}

TEST_F(RunTest, AFullDiskEndsTheWholeRunWithOneMessageAndAnErrorLogLine) {
    vtest::TinyTmpfs disk(dst, "128k");
    if (!disk.Mounted()) GTEST_SKIP() << "cannot mount a tmpfs here";
    Photo("a.jpg", std::string(40000, 'a'));
    Photo("b.jpg", std::string(400000, 'b'));
    Photo("sub/c.jpg", "c");
    auto form = Window({"/USELOG"});
    Options(*form, true, true, false);
    ASSERT_TRUE(form->UseLog);
    // The failed copy's line is in the file while the message waits for the
    // user: a kill then loses nothing.
    std::string logAtMessage;
    dialogs.onShow = [&](TMessageForm&) { logAtMessage = vtest::ReadFile(root / "vonkel.log"); };
    vtest::RunToEnd(*form);
    form->close();
    EXPECT_NE(logAtMessage.find(src + "b.jpg --> " + dst + "b.jpg  [ERROR !]\r\n"),
              std::string::npos)
        << logAtMessage;
    EXPECT_EQ(Tree(dst), std::vector<std::string>{"a.jpg"});  // no partial b.jpg
    ASSERT_EQ(dialogs.shown.size(), 1u);
    EXPECT_EQ(dialogs.shown[0].caption, "Fout");
    EXPECT_EQ(dialogs.shown[0].text, "Er is een fout opgetreden tijdens het schrijven naar:\r\r" +
                                         dst + "b.jpg.\r\r\"De schijf is vol.\"");
    const std::string log = vtest::ReadFile(root / "vonkel.log");
    EXPECT_NE(log.find(src + "b.jpg --> " + dst + "b.jpg  [ERROR !]\r\n"), std::string::npos)
        << log;
    EXPECT_NE(log.find(src + "a.jpg --> " + dst + "a.jpg  [Ok.]\r\n"), std::string::npos) << log;
    EXPECT_NE(log.find("Kopieerproces be\xC3\xABindigd op: "), std::string::npos);
    EXPECT_EQ(log.find("c.jpg"), std::string::npos);
}

TEST_F(RunTest, ADayFolderThatCannotBeMadeEndsTheRunWithoutALogLine) {
    // Whatever holds the day folder's name that is no folder of the
    // destination's own (a file, or a link that may lead anywhere, also to a
    // folder) ends the run, naming it; nothing is written where a link leads.
    const std::string elsewhere = root / "elders/";
    struct Case {
        const char* what;
        std::function<void()> plant;
        bool onlyRecent, resolve;
    };
    const Case cases[] = {
        {"a file", [&] { vtest::WriteFile(dst + "2004_03_05", "no folder"); }, true, true},
        {"a link to a folder", [&] { fs::create_directory_symlink(elsewhere, dst + "2004_03_05"); },
         true, true},
        {"a link to a folder, every copy allowed to replace",
         [&] { fs::create_directory_symlink(elsewhere, dst + "2004_03_05"); }, false, false},
        {"a link that leads nowhere",
         [&] { fs::create_symlink(root / "nergens", dst + "2004_03_05"); }, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(src);
        fs::remove_all(dst);
        fs::remove_all(elsewhere);
        fs::remove(root / "vonkel.log");
        fs::create_directories(dst);
        fs::create_directories(elsewhere);
        vtest::WriteFile(elsewhere + "a.jpg", "not to be replaced");
        dialogs.shown.clear();
        Photo("a.jpg", "a");
        Photo("b.jpg", "b", vtest::LocalTime(2010, 1, 2));
        c.plant();
        auto form = Window({"/USELOG"});
        Options(*form, c.onlyRecent, c.resolve, true);
        vtest::RunToEnd(*form);
        form->close();
        ASSERT_EQ(dialogs.shown.size(), 1u);
        EXPECT_EQ(dialogs.shown[0].text, "Fout bij maken van map: " + dst + "2004_03_05.");
        EXPECT_TRUE(form->Run().copyError);
        std::vector<std::string> names;  // the links themselves, not where they lead
        for (const auto& e : fs::directory_iterator(dst)) names.push_back(e.path().filename());
        EXPECT_EQ(names, std::vector<std::string>{"2004_03_05"});  // b.jpg not reached
        EXPECT_EQ(Tree(elsewhere), std::vector<std::string>{"a.jpg"});
        EXPECT_EQ(vtest::ReadFile(elsewhere + "a.jpg"), "not to be replaced");
        const std::string log = vtest::ReadFile(root / "vonkel.log");
        EXPECT_EQ(log.find(" --> "), std::string::npos) << log;
        EXPECT_NE(log.find("Kopieerproces be\xC3\xABindigd op: "), std::string::npos);
    }
}

TEST_F(RunTest, ASubfolderThatCannotBeEnteredEndsTheRunAndKeepsEarlierCopies) {
    Photo("a.jpg", "a");
    Photo("weg/b.jpg", "b");
    auto form = Window();
    Options(*form, true, true, false);
    // Take the subfolder away between the scan and the visit: the first pump
    // after the copy is the copier's, the second the scan's.
    int pumpsAfterCopy = 0;
    Application().PumpHook = [&] {
        if (form->Run().fileCount == 1 && ++pumpsAfterCopy == 2) fs::remove_all(src + "weg");
    };
    vtest::RunToEnd(*form);
    EXPECT_EQ(Tree(dst), std::vector<std::string>{"a.jpg"});
    ASSERT_EQ(dialogs.shown.size(), 1u);
    EXPECT_EQ(dialogs.shown[0].type, TMsgDlgType::mtError);
    EXPECT_EQ(dialogs.shown[0].text,
              "De map kan niet worden geopend:\r" + src + "weg/.\r\r\"Bestand niet gevonden.\"");
    EXPECT_FALSE(form->Run().copyError);
    EXPECT_TRUE(form->StartBtn->isEnabled());  // the window is unlocked again
}

TEST_F(RunTest, ADestinationInsideTheSourceNeverCopiesAFileOntoItself) {
    Photo("a.jpg", "aaa");
    dst = src + "uit/";
    fs::create_directories(dst);
    {
        auto form = Window();  // the defaults: the same stamp is not newer
        vtest::RunToEnd(*form);
        EXPECT_EQ(vtest::ReadFile(dst + "2004_03_05/a.jpg"), "aaa");
        // The copy waits for its name until the walk's end, so the walk
        // never meets it in the destination inside the source.
        EXPECT_EQ(dialogs.Texts(), std::vector<std::string>{Summary(1, "3 bytes")});
    }
    {
        auto form = Window();
        Options(*form, false, false, true);
        vtest::RunToEnd(*form);
        EXPECT_EQ(vtest::ReadFile(dst + "2004_03_05/a.jpg"), "aaa");
        ASSERT_EQ(dialogs.shown.size(), 2u);
        EXPECT_EQ(dialogs.shown[1].text,
                  "Er is een fout opgetreden tijdens het schrijven naar:\r\r" + dst +
                      "2004_03_05/a.jpg.\r\r\"Share fout.\"");
    }
}

TEST_F(RunTest, NoFreeNumberedNameFailsThatFileAndWritesNothingElsewhere) {
    Photo("x.jpg", "nieuw");
    vtest::WriteFile(dst + "x.jpg", "oud");
    for (int i = 1; i <= 99; ++i)
        vtest::WriteFile(dst + "x_" + (i < 10 ? "0" : "") + std::to_string(i) + ".jpg", "");
    auto form = Window({"/uselog"});
    Options(*form, false, true, false);
    vtest::RunToEnd(*form);
    form->close();
    EXPECT_EQ(Tree(dst).size(), 100u);
    EXPECT_FALSE(fs::exists(src + "ERROR"));
    EXPECT_FALSE(fs::exists("ERROR"));
    ASSERT_EQ(dialogs.shown.size(), 1u);
    EXPECT_NE(dialogs.shown[0].text.find(dst + "x.jpg"), std::string::npos);
    EXPECT_TRUE(form->Run().copyError);
    EXPECT_NE(vtest::ReadFile(root / "vonkel.log").find("[ERROR !]"), std::string::npos);
}

TEST_F(RunTest, RefusedRunsShowOneMessageAndLeaveThePreviousCounters) {
    struct Case {
        std::string source, dest, message;
    };
    const Case cases[] = {
        {"", dst, "Bron map niet gevonden:\r."},
        {src, root / "nergens/", "Doel map niet gevonden:\r" + (root / "nergens/") + "."},
        // A relative folder would name another folder once the walk lists one.
        {"bron/", dst, "Bron map niet gevonden:\rbron/."},
        {src, "doel/", "Doel map niet gevonden:\rdoel/."},
        // The source under another spelling is the source.
        {src, src + "./", "Bronmap en doelmap zijn hetzelfde !"},
        {src, root.Dir() + "/bron//", "Bronmap en doelmap zijn hetzelfde !"},
        {src, root / "link-naar-bron/", "Bronmap en doelmap zijn hetzelfde !"},
    };
    fs::create_directory_symlink(src, root / "link-naar-bron");
    fs::current_path(root.Path());  // where the relative folders exist
    for (const Case& c : cases) {
        auto form = Window({"/USELOG"});
        form->Run().fileCount = 7;
        form->SourceEdit->setText(QString::fromStdString(c.source));
        form->DestEdit->setText(QString::fromStdString(c.dest));
        vtest::RunToEnd(*form);
        form->close();
        EXPECT_EQ(dialogs.shown.back().text, c.message);
        EXPECT_EQ(dialogs.shown.back().caption, "Fout");
        EXPECT_EQ(form->Run().fileCount, 7);
    }
    EXPECT_EQ(dialogs.shown.size(), std::size(cases));
    EXPECT_EQ(vtest::ReadFile(root / "vonkel.log"), "");  // refused runs write nothing
}

TEST_F(RunTest, ClosingTheWindowDuringARunGivesUpTheFileAndClosesCleanly) {
    Photo("a.jpg", std::string(100000, 'a'));
    Photo("b.jpg", "b");
    auto form = Window({"/USELOG"});
    Options(*form, true, true, false);
    bool closed = false;
    Application().PumpHook = [&] {
        if (!closed && form->FnLabel->text() == "a.jpg") {
            closed = true;
            form->close();
        }
    };
    form->show();
    vtest::RunToEnd(*form);
    EXPECT_TRUE(dialogs.shown.empty());  // no abort notice, no summary
    EXPECT_TRUE(Tree(dst).empty());      // the file in hand was given up
    EXPECT_FALSE(form->isVisible());
    EXPECT_TRUE(fs::exists(root / "vonkel.INI"));
    const std::string log = vtest::ReadFile(root / "vonkel.log");
    EXPECT_NE(log.find("Kopieerproces be\xC3\xABindigd op: "), std::string::npos) << log;
    EXPECT_EQ(log.substr(log.size() - 4), "\r\n\r\n");
}

TEST_F(RunTest, TheLogHoldsOneBlockPerRun) {
    Photo("a.jpg", "a");
    auto form = Window({"/USELOG"});
    Options(*form, false, true, false);
    vtest::RunToEnd(*form);
    vtest::RunToEnd(*form);
    form->close();
    const std::string log = vtest::ReadFile(root / "vonkel.log");
    const std::string exe = root / "vonkel";
    EXPECT_EQ(log.find(exe + "\r\nKopieerproces gestart op: "), 0u) << log;
    EXPECT_NE(log.find(src + "a.jpg --> " + dst + "a.jpg  [Ok.]\r\n"), std::string::npos);
    EXPECT_NE(log.find(src + "a.jpg --> " + dst + "a_01.jpg  [Ok.]\r\n"), std::string::npos);
    int blocks = 0;
    for (std::size_t p = 0; (p = log.find("\r\n\r\n", p)) != std::string::npos; p += 4) ++blocks;
    EXPECT_EQ(blocks, 2);
}

TEST_F(RunTest, AFileNameCannotForgeLogLines) {
    const std::string evil = "evil\r\nforged.jpg --> elsewhere.jpg  [Ok.]\r\nIMG.jpg";
    const std::string shown = "evil??forged.jpg --> elsewhere.jpg  [Ok.]??IMG.jpg";
    Photo(evil, "foto");
    Photo("x\r\ny.txt", "left out by the filter: a line of its own too");
    auto form = Window({"/USELOG"});
    Options(*form, true, true, false);
    vtest::RunToEnd(*form);
    form->close();
    EXPECT_EQ(vtest::ReadFile(dst + evil), "foto");  // the name itself is kept
    const std::string log = vtest::ReadFile(root / "vonkel.log");
    std::vector<std::string> lines;
    for (std::size_t p = 0, end; (end = log.find("\r\n", p)) != std::string::npos; p = end + 2)
        lines.push_back(log.substr(p, end - p));
    ASSERT_EQ(lines.size(), 6u) << log;
    EXPECT_EQ(lines[2], src + "x??y.txt  [Buiten het filter]");
    EXPECT_EQ(lines[3], src + shown + " --> " + dst + shown + "  [Ok.]");
}

// ---- Failures that must never pass as a finished run ------------------------------

TEST_F(RunTest, AListedFileWhoseTimeCannotBeReadIsAFailureUnlessItIsGone) {
    struct Case {
        const char* what;
        std::function<void(TForm1&)> fault;
        std::vector<std::string> dialogs;
        std::vector<std::string> tree;
    };
    const std::string kIo = "Er is een fout opgetreden tijdens het lezen van:\r\r" + src +
                            "a.jpg.\r\r\"Algemene fout.\"";
    const Case cases[] = {
        {"gone since the listing",
         [&](TForm1& f) {
             Application().PumpHook = [&] {
                 if (f.FnLabel->text() == "a.jpg") fs::remove(src + "b.jpg");
             };
         },
         {Summary(1, "1 bytes")},
         {"a.jpg"}},
        {"a failing card", [](TForm1&) { FaultSeam::Arm(FaultOp::Open, 1, EIO); }, {kIo}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(dst);
        fs::create_directories(dst);
        fs::remove(root / "vonkel.log");
        Photo("a.jpg", "a");
        Photo("b.jpg", "b");
        dialogs.shown.clear();
        auto form = Window({"/USELOG"});
        Options(*form, true, true, false);
        c.fault(*form);
        vtest::RunToEnd(*form);
        form->close();
        FaultSeam::Disarm();
        Application().PumpHook = nullptr;  // the next case starts without them
        EXPECT_EQ(dialogs.Texts(), c.dialogs);
        EXPECT_EQ(Tree(dst), c.tree);
        const bool failed = c.tree.empty();
        EXPECT_EQ(
            vtest::ReadFile(root / "vonkel.log").find("a.jpg  [ERROR !]") != std::string::npos,
            failed);
    }
}

TEST_F(RunTest, AFileWhosePathIsTooLongForTheSystemIsReportedNotSkipped) {
    // Folders deep enough that a folder still fits a path and the name in it
    // no longer does: the look-up of its time fails (ENAMETOOLONG).
    std::string deep = src;
    const std::string part(200, 'd');
    while (deep.size() + part.size() + 1 < 4095) {
        deep += part + "/";
        fs::create_directory(deep);
    }
    const std::string name = std::string(200, 'f') + ".jpg";
    {
        vtest::CurrentDirGuard back;
        fs::current_path(deep);
        std::ofstream(name) << "foto";
    }
    auto form = Window();
    Options(*form, true, true, false);
    vtest::RunToEnd(*form);
    ASSERT_EQ(dialogs.shown.size(), 1u);
    EXPECT_EQ(dialogs.shown[0].text, "Er is een fout opgetreden tijdens het lezen van:\r\r" + deep +
                                         name +
                                         ".\r\r\"De bestandsnaam of de uitgang is te lang.\"");
    EXPECT_TRUE(form->Run().copyError);
    EXPECT_TRUE(Tree(dst).empty());
    vtest::CurrentDirGuard back;  // what a plain removal cannot reach
    fs::current_path(deep);
    fs::remove(name);
}

TEST_F(RunTest, CameraFoldersAreWalkedInNameOrderSoTheNewerPhotoGetsTheNumber) {
    // Every folder restarts the counter: six IMG_0001.JPG, each newer than the
    // one in the folder before. Made in reverse, as a file system may list them.
    for (int i = 5; i >= 0; --i)
        Photo("DCIM/10" + std::to_string(i) + "CANON/IMG_0001.JPG", "foto " + std::to_string(i),
              kDay + 60 * i);
    auto form = Window();  // the defaults, per-day folders off
    Options(*form, true, true, false);
    vtest::RunToEnd(*form);
    EXPECT_EQ(dialogs.Texts(), std::vector<std::string>{Summary(6, "36 bytes")});
    EXPECT_EQ(vtest::ReadFile(dst + "IMG_0001.JPG"), "foto 0");
    for (int i = 1; i <= 5; ++i)
        EXPECT_EQ(vtest::ReadFile(dst + "IMG_0001_0" + std::to_string(i) + ".JPG"),
                  "foto " + std::to_string(i));
}

TEST_F(RunTest, ACardPulledOutGivesOneMessageInDutch) {
    Photo("a.jpg", std::string(100000, 'a'));
    Photo("sub/b.jpg", "b");
    auto form = Window();
    Options(*form, true, true, false);
    // The first read finds the device gone, and so is the whole tree by the
    // time the user reads the message.
    vtest::ScopedFault fault(FaultOp::Read, 1, ENODEV);
    dialogs.onShow = [&](TMessageForm&) { fs::remove_all(src); };
    vtest::RunToEnd(*form);
    ASSERT_EQ(dialogs.shown.size(), 1u);
    EXPECT_EQ(dialogs.shown[0].text, "Er is een fout opgetreden tijdens het lezen van:\r\r" + src +
                                         "a.jpg.\r\r\"Het apparaat is niet klaar.\"");
    EXPECT_TRUE(Tree(dst).empty());
}

// ---- Copies made aside -----------------------------------------------------------------

TEST_F(RunTest, CopiesInTheMakingLeftByEarlierRunsGoAndAreNeverCopied) {
    // Hidden names are what a file system without files without a name gets;
    // every file is listed, so only the walk's own rule keeps them out.
    vtest::ScopedHiddenNames hidden;
    Photo("a.jpg", "heel");
    dst = src + "uit/";  // inside the source: the walk lists the destination too
    fs::create_directories(dst);
    const std::string killed = HiddenCopyName(dst + "a.jpg");  // a run killed mid-copy
    vtest::WriteFile(killed, "half");
    vtest::MakeReadOnly(killed);
    const std::string pulled = HiddenCopyName(dst + "b.jpg");  // a drive pulled mid-batch
    vtest::WriteFile(pulled, "ander");
    // Another window copying into the same folder right now: its copy in
    // the making is locked, and stays.
    const std::string busy = HiddenCopyName(dst + "c.jpg");
    vtest::WriteFile(busy, "bezig");
    const int held = open(busy.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(held, 0);
    ASSERT_EQ(flock(held, LOCK_EX), 0);
    // An earlier build's fixed hidden name: never listed, never removed.
    vtest::WriteFile(dst + ".d.jpg.vonkel-tmp", "oud");
    auto form = Window({"/USELOG"});
    Options(*form, true, true, false);
    ChooseAllFiles(*form);
    vtest::RunToEnd(*form);
    form->close();
    close(held);
    // The copies in the making are neither copied nor left out nor present.
    EXPECT_EQ(dialogs.Texts(), std::vector<std::string>{Summary(1, "4 bytes", 0, 0, false)});
    EXPECT_EQ(vtest::ReadFile(dst + "a.jpg"), "heel");
    EXPECT_FALSE(fs::exists(killed));
    EXPECT_FALSE(fs::exists(pulled));
    EXPECT_EQ(vtest::ReadFile(busy), "bezig");
    EXPECT_TRUE(fs::exists(dst + ".d.jpg.vonkel-tmp"));
    EXPECT_EQ(vtest::ReadFile(root / "vonkel.log").find(".vonkel-tmp"), std::string::npos);
}

TEST_F(RunTest, AUsersFileNamedLikeACopyInTheMakingIsCopied) {
    Photo(".reis.txt.vonkel-tmp", "mijn");
    auto form = Window();
    Options(*form, true, true, false);
    ChooseAllFiles(*form);
    vtest::RunToEnd(*form);
    EXPECT_EQ(dialogs.Texts(), std::vector<std::string>{Summary(1, "4 bytes")});
    EXPECT_EQ(vtest::ReadFile(dst + ".reis.txt.vonkel-tmp"), "mijn");
}

TEST_F(RunTest, AFullDiskNeverCostsTheOldCopy) {
    vtest::TinyTmpfs disk(dst, "256k");
    if (!disk.Mounted()) GTEST_SKIP() << "cannot mount a tmpfs here";
    const std::string old(100000, 'o');
    vtest::WriteFile(dst + "a.jpg", old);
    Photo("a.jpg", std::string(200000, 'n'));
    auto form = Window();
    Options(*form, false, false, false);  // overwrite
    vtest::RunToEnd(*form);
    ASSERT_EQ(dialogs.shown.size(), 1u);
    EXPECT_NE(dialogs.shown[0].text.find("De schijf is vol"), std::string::npos);
    EXPECT_EQ(Tree(dst), std::vector<std::string>{"a.jpg"});
    EXPECT_EQ(vtest::ReadFile(dst + "a.jpg"), old);
}

// ---- In a process of its own -------------------------------------------------------------

// The program starts with the signal's default action, as from a shell: only
// a process of its own shows that the file layer ignores it (a test that
// ignores the signal itself passes either way).
TEST_F(RunTest, AFileSizeLimitFailsTheWriteInsteadOfEndingTheProgram) {
    Photo("a.jpg", std::string(300000, 'a'));
    Photo("b.jpg", "b");
    const auto r =
        vtest::RunChild(VONKEL_TEST_CHILD, {root.Path().string(), src, dst, "110"}, 100000);
    ASSERT_TRUE(r.exited) << "ended by signal " << r.signal;
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.out, "Fout\tEr is een fout opgetreden tijdens het schrijven naar:||" + dst +
                         "a.jpg.||\"Onbekende fout: 223.\"\n");
    EXPECT_TRUE(Tree(dst).empty());  // neither the photo's name nor a copy in the making
    const std::string log = vtest::ReadFile(root / "vonkel.log");
    EXPECT_NE(log.find(src + "a.jpg --> " + dst + "a.jpg  [ERROR !]\r\n"), std::string::npos)
        << log;
}

TEST_F(RunTest, AKillInTheMiddleOfAFileNeverLeavesACutPhoto) {
    const std::string photo(4 << 20, 'p');
    struct Case {
        const char* what;
        const char* options;
        const char* oldCopy;  // already in the destination, or nullptr
    };
    const Case cases[] = {
        {"a new photo, the defaults", "110", nullptr},
        {"overwriting an older copy", "000", "oud"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(dst);
        fs::create_directories(dst);
        Photo("film.mov", photo);
        if (c.oldCopy) {
            vtest::WriteFile(dst + "film.mov", c.oldCopy);
            vtest::SetMTime(dst + "film.mov", kDay - 3600);
        }
        const auto r = vtest::RunChild(VONKEL_TEST_CHILD,
                                       {root.Path().string(), src, dst, c.options, "1000000"});
        ASSERT_EQ(r.signal, SIGKILL);
        if (c.oldCopy)
            EXPECT_EQ(vtest::ReadFile(dst + "film.mov"), c.oldCopy);
        else
            EXPECT_FALSE(fs::exists(dst + "film.mov"));

        // The next run copies the photo whole and leaves nothing else behind.
        dialogs.shown.clear();
        auto form = Window();
        Options(*form, c.options[0] == '1', c.options[1] == '1', c.options[2] == '1');
        vtest::RunToEnd(*form);
        // An older copy of another film at its name is replaced, and said so.
        EXPECT_EQ(dialogs.Texts(),
                  std::vector<std::string>{
                      c.oldCopy ? Summary(0, SizeText(4 << 20), 0, 0, true, {"film.mov"})
                                : Summary(1, SizeText(4 << 20))});
        EXPECT_EQ(Tree(dst), std::vector<std::string>{"film.mov"});
        EXPECT_EQ(vtest::ReadFile(dst + "film.mov"), photo);
        EXPECT_EQ(vtest::MTime(dst + "film.mov"), kDay);
    }
}

// ---- As another user, in a process of its own ------------------------------------------

namespace {
constexpr int kNobody = 65534;

// The child program where nobody may run it: the build folder may lie in a
// folder only its owner can enter (a clone in a fresh temporary folder).
std::string ChildForNobody(const vtest::TempDir& root) {
    const fs::path copy = root.Path() / "vonkel_test_child";
    fs::copy_file(VONKEL_TEST_CHILD, copy, fs::copy_options::overwrite_existing);
    fs::permissions(copy, fs::perms(0755));
    return copy.string();
}

// What the child prints for the summary of files copied in bytes.
std::string ChildSummary(int files, const std::string& size, bool fromMedium = true,
                         const std::vector<std::string>& replaced = {}) {
    std::string text = Summary(files, size, 0, 0, fromMedium, replaced);
    std::replace(text.begin(), text.end(), '\r', '|');
    return "Informatie\t" + text + "\n";
}
}  // namespace

TEST_F(RunTest, ANameTheDriveCountsInCharactersIsNotRefusedForItsBytes) {
    // exFAT holds 255 UTF-16 units: 134 characters of 264 bytes fit, as cp
    // copies them; only the drive can tell.
    // Such a name comes from a card of the same kind.
    vtest::LoopMount card(root / "kaart.img", root / "kaart", "exfat-fuse");
    vtest::LoopMount disk(root / "schijf.img", root / "schijf", "exfat-fuse");
    if (!card.Mounted() || !disk.Mounted()) GTEST_SKIP() << "needs root and exfat-fuse";
    std::string name;
    for (int i = 0; i < 130; ++i) name += "\xC3\xA9";  // é
    name += ".jpg";
    ASSERT_GT(name.size(), 255u);
    src = root / "kaart/";
    dst = root / "schijf/";
    Photo(name, "foto");
    auto form = Window();
    Options(*form, true, true, false);
    vtest::RunToEnd(*form);
    EXPECT_EQ(dialogs.Texts(), std::vector<std::string>{Summary(1, "4 bytes", 0, 0, false)});
    EXPECT_EQ(vtest::ReadFile(dst + name), "foto");
}

TEST_F(RunTest, ALowLimitOfOpenFilesNamesTheBatchAndGoesOn) {
    // Each copy waiting for its name holds a file open; a limit the batch
    // did not plan for commits it early instead of stopping the run.
#ifdef __SANITIZE_ADDRESS__
    // The sanitizers' own checks open files too (their type check reads the
    // memory map), and fail where the program does not.
    GTEST_SKIP() << "the sanitizers need file descriptors of their own";
#endif
    for (int i = 0; i < 30; ++i)
        Photo((i < 15 ? "100CANON/" : "101CANON/") + std::to_string(i) + ".jpg", "foto");
    for (const int files : {12, 16, 20}) {
        SCOPED_TRACE(files);
        fs::remove_all(dst);
        fs::create_directories(dst);
        const auto r = vtest::RunChild(VONKEL_TEST_CHILD, {root.Path().string(), src, dst, "110",
                                                           "nofile:" + std::to_string(files)});
        ASSERT_TRUE(r.exited) << "ended by signal " << r.signal;
        EXPECT_EQ(r.out, ChildSummary(30, "120 bytes"));
        EXPECT_EQ(Tree(dst).size(), 30u);
    }
}

TEST_F(RunTest, InASharedFolderAnotherUsersFileOfAHiddenNamesFormNeverBecomesTheCopy) {
    // Another user plants a hard link to a file of theirs, named as a copy in
    // the making, in a folder everyone may write to (mode 1777): the copy
    // must never be that file, that file must never change, and the run,
    // which may not remove it there, goes on.
    if (!vtest::IsRoot()) GTEST_SKIP() << "runs a child as nobody; needs root";
    struct Case {
        const char* what;
        const char* options;
        bool older;  // an older copy of nobody's is in the destination
    };
    const Case cases[] = {
        {"a new copy", "110", false},
        {"replacing an older copy", "000", true},
    };
    fs::permissions(root.Path(), fs::perms::all);
    const std::string theirs = root / "van-een-ander.txt";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(dst);
        fs::create_directories(dst);
        fs::permissions(dst, fs::perms::all | fs::perms::sticky_bit);
        Photo("a.jpg", "de foto");
        vtest::WriteFile(theirs, "van root");
        if (c.older) {
            vtest::WriteFile(dst + "a.jpg", "oud");
            vtest::SetMTime(dst + "a.jpg", kDay - 3600);
            ASSERT_EQ(chown((dst + "a.jpg").c_str(), kNobody, kNobody), 0);
        }
        const std::string planted = HiddenCopyName(dst + "a.jpg");
        fs::create_hard_link(theirs, planted);

        const auto r = vtest::RunChild(ChildForNobody(root),
                                       {root.Path().string(), src, dst, c.options}, -1, kNobody);

        ASSERT_TRUE(r.exited);
        EXPECT_EQ(vtest::ReadFile(theirs), "van root");
        struct stat mine {
        }, other{};
        ASSERT_EQ(stat(theirs.c_str(), &other), 0);
        EXPECT_EQ(other.st_uid, 0u);
        EXPECT_EQ(other.st_nlink, 2u);  // the planted name stays: nobody may remove it
        ASSERT_EQ(stat((dst + "a.jpg").c_str(), &mine), 0);
        EXPECT_NE(mine.st_ino, other.st_ino);
        EXPECT_EQ(mine.st_uid, static_cast<uid_t>(kNobody));
        EXPECT_EQ(r.out, c.older ? ChildSummary(0, "7 bytes", true, {"a.jpg"})
                                 : ChildSummary(1, "7 bytes"));
        EXPECT_EQ(vtest::ReadFile(dst + "a.jpg"), "de foto");
    }
}

TEST_F(RunTest, ADriveThatRefusesTimeChangesStillTakesTheCopies) {
    // A card mounted by root for everyone through FUSE: an ordinary user may
    // write files there but not set their time, as for cp -p.
    if (!vtest::IsRoot()) GTEST_SKIP() << "mounts a card and runs a child as nobody; needs root";
    vtest::LoopMount card(root / "kaart.img", root / "kaart", "exfat-fuse");
    if (!card.Mounted()) GTEST_SKIP() << "cannot mount an exFAT image through exfat-fuse here";
    fs::permissions(root.Path(), fs::perms::all);
    dst = root / "kaart/";
    Photo("a.jpg", "aa");
    Photo("sub/b.jpg", "bbb");

    const auto r =
        vtest::RunChild(ChildForNobody(root), {root.Path().string(), src, dst, "111"}, -1, kNobody);

    ASSERT_TRUE(r.exited);
    EXPECT_EQ(r.out, ChildSummary(2, "5 bytes", false));
    EXPECT_EQ(vtest::ReadFile(dst + "2004_03_05/a.jpg"), "aa");
    EXPECT_EQ(vtest::ReadFile(dst + "2004_03_05/b.jpg"), "bbb");
    EXPECT_EQ(Tree(dst + "2004_03_05"), (std::vector<std::string>{"a.jpg", "b.jpg"}));

    // The copies keep the time of writing: a rerun still knows them, by
    // their bytes, and copies nothing again.
    const auto again =
        vtest::RunChild(ChildForNobody(root), {root.Path().string(), src, dst, "111"}, -1, kNobody);
    ASSERT_TRUE(again.exited);
    std::string summary = Summary(0, "0 bytes", 0, 2);
    std::replace(summary.begin(), summary.end(), '\r', '|');
    EXPECT_EQ(again.out, "Informatie\t" + summary + "\n");
    EXPECT_EQ(Tree(dst + "2004_03_05"), (std::vector<std::string>{"a.jpg", "b.jpg"}));
}

TEST_F(RunTest, ACopyKeepsItsTimeOnADriveThatStampsTheMomentOfRenaming) {
    // A FUSE driver that gives a file it renames the time of renaming: each
    // copy still ends with its photo's time, so that a later run knows it.
    vtest::FlipDrive drive(root / "opslag", root / "stick", "nergens", false, "--rename-stamps");
    if (!drive.Mounted()) GTEST_SKIP() << "needs root and FUSE";
    dst = root / "stick/";
    Photo("a.jpg", "aa");
    Photo("b.jpg", std::string(100000, 'b'), vtest::LocalTime(2010, 1, 2, 3, 4, 6));
    auto form = Window();
    vtest::RunToEnd(*form);
    form->close();
    EXPECT_EQ(dialogs.Texts().size(), 1u);
    EXPECT_EQ(vtest::MTime(dst + "2004_03_05/a.jpg"), vtest::MTime(src + "a.jpg"));
    EXPECT_EQ(vtest::MTime(dst + "2010_01_02/b.jpg"), vtest::MTime(src + "b.jpg"));
}

// Puts the numeric locale back when the test ends.
class NumericLocale {
  public:
    explicit NumericLocale(const char* name) : saved_(std::setlocale(LC_NUMERIC, nullptr)) {
        ok_ = std::setlocale(LC_NUMERIC, name) != nullptr;
    }
    ~NumericLocale() { std::setlocale(LC_NUMERIC, saved_.c_str()); }
    bool Ok() const { return ok_; }

  private:
    std::string saved_;
    bool ok_ = false;
};

TEST(SizeText, UnitsAndHalvesAwayFromZero) {
    NumericLocale c("C");
    const std::pair<long double, const char*> cases[] = {
        {0, "0 bytes"},      {1023, "1023 bytes"},   {1024, "1.0 Kb"},
        {1280, "1.3 Kb"},    {1536, "1.5 Kb"},       {1048575, "1024.0 Kb"},
        {1048576, "1.0 Mb"}, {1073741824, "1.0 Gb"}, {5.5L * 1073741824, "5.5 Gb"},
        {1126.4L, "1.1 Kb"},
    };
    for (const auto& [bytes, text] : cases) EXPECT_EQ(SizeText(bytes), text) << (double)bytes;
}

TEST(SizeText, UsesTheLocalesDecimalSeparator) {
    NumericLocale nl("nl_NL.UTF-8");
    if (!nl.Ok()) GTEST_SKIP() << "nl_NL.UTF-8 locale not installed";
    EXPECT_EQ(SizeText(1536), "1,5 Kb");
}

}  // namespace
