// A photo is known by its bytes: which file is its copy, where a different
// photo goes, and the checksum list that says what each copy holds.

#include <gtest/gtest.h>

#include <QLineEdit>
#include <algorithm>
#include <atomic>
#include <string>
#include <string_view>
#include <vector>

#include "DialogRecorder.h"
#include "RunFixture.h"
#include "TestUtil.h"
#include "WindowRun.h"
#include "engine/ChecksumList.h"
#include "engine/Identity.h"
#include "engine/Run.h"
#include "engine/RunSeams.h"
#include "ui/u_vonkel.h"

using namespace vonkel;
namespace fs = std::filesystem;

namespace {

const std::time_t kDay = vtest::kPhotoDay;

// Photos of a camera: the same size, a header and a preview at the start and
// the end, and the image between.
std::string CameraPhoto(char head, char middle, char tail) {
    return std::string(100 << 10, head) + std::string(300 << 10, middle) +
           std::string(100 << 10, tail);
}

TEST(Identity, BytesDecideAsCheaplyAsIsSafe) {
    // Two files of the same size and second are told apart by their first and
    // last 64 KiB, where two photos differ; files of another time are
    // compared whole; a time the file system does not know is never the same.
    vtest::TempDir dir;
    struct Case {
        const char* what;
        std::string a, b;
        long long apartNs;  // b's time after a's
        std::int64_t grain;
        bool same;
    };
    const Case cases[] = {
        {"the same bytes and time", CameraPhoto('h', 'm', 't'), CameraPhoto('h', 'm', 't'), 0, 1,
         true},
        {"another start", CameraPhoto('h', 'm', 't'), CameraPhoto('H', 'm', 't'), 0, 1, false},
        {"another end", CameraPhoto('h', 'm', 't'), CameraPhoto('h', 'm', 'T'), 0, 1, false},
        // The bytes a sample does not hold: a photo of the same second that
        // differs only there is taken for the copy. Its whole comparison is
        // made where no list line vouches for the copy.
        {"another middle, the same time", CameraPhoto('h', 'm', 't'), CameraPhoto('h', 'M', 't'), 0,
         1, true},
        {"another middle, another time", CameraPhoto('h', 'm', 't'), CameraPhoto('h', 'M', 't'), 1,
         1, false},
        {"the same bytes, another time", CameraPhoto('h', 'm', 't'), CameraPhoto('h', 'm', 't'),
         5'000'000'000, 1, true},
        // The same first and last 64 KiB, the same time, a longer middle.
        {"another size", CameraPhoto('h', 'm', 't'),
         std::string(100 << 10, 'h') + std::string((300 << 10) + 1, 'm') +
             std::string(100 << 10, 't'),
         0, 1, false},
        {"a second apart on a drive of two-second steps", CameraPhoto('h', 'm', 't'),
         CameraPhoto('h', 'M', 't'), 1'000'000'000, 2'000'000'000, true},
        {"two seconds apart there", CameraPhoto('h', 'm', 't'), CameraPhoto('h', 'M', 't'),
         2'000'000'000, 2'000'000'000, false},
        {"small files are compared whole", "klein", "Klein", 0, 1, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        vtest::WriteFile(dir / "a", c.a);
        vtest::WriteFile(dir / "b", c.b);
        PhotoFacts a{dir / "a", false, static_cast<std::int64_t>(c.a.size()), {kDay, 0}, c.grain};
        PhotoFacts b{dir / "b", false, static_cast<std::int64_t>(c.b.size()), {}, c.grain};
        b.lastWrite.tv_sec = kDay + c.apartNs / 1'000'000'000;
        b.lastWrite.tv_nsec = c.apartNs % 1'000'000'000;
        BytesReader reader(nullptr, nullptr);
        EXPECT_EQ(SameBytes(a, b, reader), c.same);
    }
    // Unknown times: compared whole, never taken for the same instant.
    PhotoFacts a{dir / "a", false, 5, {}, 1}, b{dir / "b", false, 5, {}, 1};
    vtest::WriteFile(dir / "a", "klein");
    vtest::WriteFile(dir / "b", "klein");
    EXPECT_FALSE(SameTime(a, b));
    BytesReader reader(nullptr, nullptr);
    EXPECT_TRUE(SameBytes(a, b, reader));
    EXPECT_TRUE(a.whole.has_value());
}

using IdentityTest = vtest::RunFixture;

// The names a folder holds, its list left out.
std::vector<std::string> Names(const std::string& folder) {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(folder))
        if (!vtest::IsChecksumList(e.path())) out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
}

TEST_F(IdentityTest, EachFolderListsItsCopiesAsXxh128sumChecksThem) {
    // Names with spaces and accents in two day folders: each folder's list
    // holds a line per copy, which xxh128sum -c finds OK. A rerun adds no
    // line; a line a kill cut off is listed again; without the list nothing
    // is written or read.
    if (!vtest::HaveListChecker()) GTEST_SKIP() << "xxh128sum is not installed";
    const std::vector<std::string> names{"IMG 0001.JPG", "Caf\xC3\xA9 op het plein.jpg",
                                         "\xC3\xA9t\xC3\xA9.jpg"};
    for (const std::string& name : names) {
        Photo(name, CameraPhoto('a', name[0], 'z'));
        Photo("later/" + name, "een dag later " + name, kDay + 86400);
    }
    const std::string day1 = dst + "2004_03_05/", day2 = dst + "2004_03_06/";
    auto form = Window();
    vtest::RunToEnd(*form);
    ASSERT_EQ(dialogs.shown.size(), 1u);
    for (const std::string& day : {day1, day2}) {
        const auto checked = vtest::CheckList(day);
        EXPECT_EQ(checked.exitCode, 0) << checked.out;
        for (const std::string& name : names)
            EXPECT_NE(checked.out.find(name + ": OK"), std::string::npos) << checked.out;
        EXPECT_EQ(std::count(checked.out.begin(), checked.out.end(), '\n'), 3) << checked.out;
    }

    // A rerun finds them all and lists nothing twice.
    const std::string before = vtest::ReadFile(day1 + "vonkel.xxh128");
    vtest::RunToEnd(*form);
    EXPECT_EQ(form->Run().alreadyPresent, 6);
    EXPECT_EQ(vtest::ReadFile(day1 + "vonkel.xxh128"), before);

    // A kill took the last line half: the copy is listed again.
    vtest::WriteFile(day1 + "vonkel.xxh128", before.substr(0, before.size() - 9));
    vtest::RunToEnd(*form);
    EXPECT_EQ(form->Run().alreadyPresent, 6);
    EXPECT_EQ(form->Run().fileCount, 0);
    const auto again = vtest::CheckList(day1);
    EXPECT_EQ(again.exitCode, 0) << again.out;
    EXPECT_EQ(std::count(again.out.begin(), again.out.end(), '\n'), 3) << again.out;

    // Without the list: none is made.
    Photo("nog een.jpg", "nog een", kDay + 2 * 86400);
    form->Run().options.checksumList = false;
    vtest::RunToEnd(*form);
    EXPECT_EQ(form->Run().fileCount, 1);
    EXPECT_FALSE(fs::exists(dst + "2004_03_07/vonkel.xxh128"));
    form->close();
}

// Another program puts a file at a name as the first batch's flush begins:
// its copies are whole and their names chosen, but not yet given, whatever
// the threads' pace.
struct OtherWriter {
    static inline std::string path, bytes;
    static inline std::atomic<bool> done{false};
    OtherWriter(std::string at, std::string what) {
        path = std::move(at);
        bytes = std::move(what);
        done = false;
        HelperWorkHook = &Write;
    }
    ~OtherWriter() { HelperWorkHook = nullptr; }
    OtherWriter(const OtherWriter&) = delete;
    OtherWriter& operator=(const OtherWriter&) = delete;
    static void Write(const char* helper) {
        if (std::string_view(helper) != "flush" || done.exchange(true)) return;
        vtest::WriteFile(path, bytes);
        vtest::SetMTime(path, kDay);
    }
};

TEST_F(IdentityTest, ANumberedNameTakenMeanwhileSendsTheCopyToTheNextNumber) {
    // The day folder holds another a.jpg: the photo takes a_01. Another
    // program (a second window) puts a file at a_01 before the copy has its
    // name. A file of other bytes there sends the copy on to a_02, counted
    // as copied; one of this photo's own bytes is its copy, there already.
    struct Case {
        const char* what;
        std::string theirs;  // what they put at a_01
        const char* copiedAs;
    };
    const Case cases[] = {
        {"their other photo", "hun foto", "a_02.jpg"},
        {"this photo's own bytes", "onze foto", nullptr},
    };
    for (const std::size_t limit : {1u, 0u}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(testing::Message() << c.what << ", batch limit " << limit);
            fs::remove_all(dst);
            fs::remove_all(src);
            dialogs.shown.clear();
            const std::string day = dst + "2004_03_05/";
            vtest::WriteFile(day + "a.jpg", "een andere");
            vtest::SetMTime(day + "a.jpg", kDay - 60);
            Photo("a.jpg", "onze foto");
            Photo("b.jpg", "bb");
            vtest::ScopedBatchLimit batch(limit);
            auto form = Window();
            OtherWriter writer(day + "a_01.jpg", c.theirs);
            vtest::RunToEnd(*form);
            form->close();
            ASSERT_TRUE(OtherWriter::done);
            EXPECT_EQ(vtest::ReadFile(day + "a_01.jpg"), c.theirs);
            const CopyRun& run = form->Run();
            if (c.copiedAs) {
                EXPECT_EQ(vtest::ReadFile(day + c.copiedAs), "onze foto");
                EXPECT_EQ(run.fileCount, 2);
                EXPECT_EQ(run.alreadyPresent, 0);
            } else {
                EXPECT_FALSE(fs::exists(day + "a_02.jpg"));
                EXPECT_EQ(run.fileCount, 1);
                EXPECT_EQ(run.alreadyPresent, 1);
            }
            EXPECT_EQ(vtest::CopiesInTheMaking(day), 0);
        }
    }
}

TEST_F(IdentityTest, APhotosCopyWaitingAtOneOfItsNumbersIsFound) {
    // The card holds one photo twice: as a_01.jpg (from an earlier import)
    // in one folder and as a.jpg in the next, and the day folder holds
    // another a.jpg. The copy of a_01.jpg, whether still waiting for its
    // name or named, is a.jpg's copy too: no third copy as a_02.
    for (const std::size_t limit : {0u, 1u}) {
        SCOPED_TRACE(testing::Message() << "batch limit " << limit);
        fs::remove_all(dst);
        fs::remove_all(src);
        const std::string day = dst + "2004_03_05/";
        vtest::WriteFile(day + "a.jpg", "een andere");
        vtest::SetMTime(day + "a.jpg", kDay - 60);
        Photo("DCIM/100CANON/a_01.jpg", "onze foto");
        Photo("DCIM/101CANON/a.jpg", "onze foto");
        vtest::ScopedBatchLimit batch(limit);
        auto form = Window();
        vtest::RunToEnd(*form);
        form->close();
        EXPECT_EQ(Names(day), (std::vector<std::string>{"a.jpg", "a_01.jpg"}));
        EXPECT_EQ(form->Run().fileCount, 1);
        EXPECT_EQ(form->Run().alreadyPresent, 1);
    }
}

TEST_F(IdentityTest, ADriveThatRoundsTimesUpKnowsItsCopiesAtTheNextRun) {
    // A FAT driver that keeps a time rounded up to the next even second: the
    // copies of photos taken at odd seconds are found again, not copied
    // once more under numbers.
    vtest::FlipDrive drive(root / "opslag", root / "stick", "nergens", false, "--round-times-up");
    if (!drive.Mounted()) GTEST_SKIP() << "needs root and FUSE";
    dst = root / "stick/";
    for (int i = 1; i <= 3; ++i)
        Photo("IMG_000" + std::to_string(i) + ".JPG", std::string(200000, char('0' + i)),
              kDay + 2 * i + 1);
    auto form = Window();
    vtest::RunToEnd(*form);
    EXPECT_EQ(form->Run().fileCount, 3);
    EXPECT_NE(vtest::MTime(dst + "2004_03_05/IMG_0001.JPG"), vtest::MTime(src + "IMG_0001.JPG"));
    vtest::RunToEnd(*form);
    form->close();
    EXPECT_EQ(form->Run().fileCount, 0);
    EXPECT_EQ(form->Run().alreadyPresent, 3);
    EXPECT_EQ(Names(dst + "2004_03_05/"),
              (std::vector<std::string>{"IMG_0001.JPG", "IMG_0002.JPG", "IMG_0003.JPG"}));
}

TEST_F(IdentityTest, ACopyThatReplacesAnotherPhotoIsCountedAndNamed) {
    // Numbered names off: the second camera folder's IMG_0001 replaces the
    // first one's copy of the same run, and an older photo in the
    // destination is replaced by a newer one; the summary counts both as
    // replaced and names them, and the counts add up to the files met.
    Photo("100CANON/IMG_0001.JPG", "eerste camera");
    Photo("101CANON/IMG_0001.JPG", "tweede camera", kDay + 10);
    Photo("101CANON/IMG_0002.JPG", "nieuwe foto", kDay + 20);
    Photo("101CANON/IMG_0003.JPG", "oude foto", kDay - 20);
    const std::string day = dst + "2004_03_05/";
    vtest::WriteFile(day + "IMG_0002.JPG", "oudere foto");
    vtest::SetMTime(day + "IMG_0002.JPG", kDay - 3600);
    vtest::WriteFile(day + "IMG_0003.JPG", "nieuwere foto");
    vtest::SetMTime(day + "IMG_0003.JPG", kDay + 3600);
    auto form = Window();
    Options(*form, true, false, true);
    vtest::RunToEnd(*form);
    form->close();
    const CopyRun& run = form->Run();
    EXPECT_EQ(vtest::ReadFile(day + "IMG_0001.JPG"), "tweede camera");
    EXPECT_EQ(vtest::ReadFile(day + "IMG_0002.JPG"), "nieuwe foto");
    EXPECT_EQ(vtest::ReadFile(day + "IMG_0003.JPG"), "nieuwere foto");
    EXPECT_EQ(run.fileCount, 1);  // the first camera's, replaced since
    EXPECT_EQ(run.replaced, 2);
    EXPECT_EQ(run.notCopied, 1);
    EXPECT_EQ(run.fileCount + run.replaced + run.notCopied + run.alreadyPresent, 4);
    ASSERT_EQ(dialogs.shown.size(), 1u);
    EXPECT_NE(dialogs.shown[0].text.find("\rVervangen: 2.\r2004_03_05/IMG_0001.JPG\r"
                                         "2004_03_05/IMG_0002.JPG\r"),
              std::string::npos)
        << dialogs.shown[0].text;
}

TEST(SummaryText, NamesWhatWasReplacedAndWhatChangedSinceItWasListed) {
    RunSummary run;
    run.fileCount = 3;
    run.totalBytes = 30;
    run.alreadyPresent = 2;
    run.replaced = 6;
    run.replacedNames = {"a", "b", "c", "d", "e"};
    run.notCopied = 1;
    run.notCopiedNames = {"f"};
    run.changedNames = {"g", "h"};
    EXPECT_EQ(SummaryText(run),
              "Klaar met kopi\xC3\xABren.\r\rTotaal aantal bestanden: 3.\rTotaal aantal bytes: 30 "
              "bytes.\rAl aanwezig: 2.\rVervangen: 6.\ra\rb\rc\rd\re\r\xE2\x80\xA6 en nog 1\r"
              "Niet gekopieerd, want de naam is bezet door een ander bestand: 1.\rf\r"
              "Gewijzigd sinds het kopi\xC3\xABren: 2.\rg\rh");
}

}  // namespace
