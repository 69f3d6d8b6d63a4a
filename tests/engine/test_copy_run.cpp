// The copy run without a window: a recording host stands in for it.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <functional>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

#include "TestUtil.h"
#include "engine/CopyRun.h"
#include "engine/RunSeams.h"
#include "platform/FileControls.h"
#include "platform/FileServices.h"

using namespace vonkel;
namespace fs = std::filesystem;

namespace {

const std::time_t kDay = vtest::LocalTime(2004, 3, 5, 14, 7, 10);

// Everything the run tells its host, in order.
class RecordingHost : public CopyRunHost {
  public:
    void ShowFileName(const std::string& name) override { events.push_back("name " + name); }
    void ShowError(const std::string& text) override { events.push_back("error " + text); }
    void LogCopy(const std::string& source, const std::string& dest, bool failed) override {
        events.push_back("log " + source + " -> " + dest + (failed ? " failed" : " ok"));
        if (onLog) onLog(dest);
    }
    void LogFailure(const std::string& path) override {
        events.push_back("log " + path + " failed");
    }
    void LogLeftOut(const std::string& source) override { events.push_back("left out " + source); }
    void LogNotCopied(const std::string& source, const std::string& dest) override {
        events.push_back("not copied " + source + " -> " + dest);
    }
    void Checkpoint() override {
        ++pumps;
        if (onPump) onPump(pumps);
    }

    std::vector<std::string> events;
    int pumps = 0;
    std::function<void(int pump)> onPump;  // what the user does during that pump
    std::function<void(const std::string& dest)> onLog;
};

class CopyRunTest : public ::testing::Test {
  protected:
    CopyRunTest() { run.mask = "*.jpg"; }
    void Photo(const std::string& rel, const std::string& content, std::time_t t = kDay) {
        vtest::WriteFile(src + rel, content);
        vtest::SetMTime(src + rel, t);
    }
    void RunAll() {
        ASSERT_TRUE(run.Prepare(src, dst));
        run.Reset();
        run.Execute();
    }

    vtest::TempDir root;
    vtest::CurrentDirGuard keepCwd;
    std::string src = root / "bron/";
    std::string dst = root / "doel/";
    RecordingHost host;
    CopyRun run{host};
};

}  // namespace

TEST_F(CopyRunTest, WalksFilesBeforeSubfoldersAndTellsTheHostEachStep) {
    Photo("b.jpg", "bb");
    Photo("a/c.jpg", "ccc", kDay + 86400);
    Photo("a/skip.txt", "not a photo");
    fs::create_directories(dst);
    RunAll();
    // A copy's line comes when it has its name, here at the end of the walk.
    EXPECT_EQ(host.events, (std::vector<std::string>{
                               "name b.jpg",
                               "left out " + src + "a/skip.txt",
                               "name c.jpg",
                               "log " + src + "b.jpg -> " + dst + "2004_03_05/b.jpg ok",
                               "log " + src + "a/c.jpg -> " + dst + "2004_03_06/c.jpg ok",
                           }));
    EXPECT_EQ(run.fileCount, 2);
    EXPECT_EQ(run.totalBytes, 5);
    EXPECT_FALSE(run.copyError);
    EXPECT_GT(host.pumps, 0);
}

TEST_F(CopyRunTest, OptionsDecideWhereAndWhether) {
    Photo("x.jpg", "nieuw");
    fs::create_directories(dst);
    vtest::WriteFile(dst + "x.jpg", "oud");
    vtest::SetMTime(dst + "x.jpg", kDay + 60);  // newer than the source
    run.options = {.datePrefix = false, .onlyRecent = true, .resolveConflicts = false};
    RunAll();
    // Not copied, and said so: another, newer photo holds the name.
    EXPECT_EQ(host.events,
              std::vector<std::string>{"not copied " + src + "x.jpg -> " + dst + "x.jpg"});
    EXPECT_EQ(run.notCopied, 1);
    // With numbers every other photo gets in, older or not; its copy once.
    run.options.resolveConflicts = true;
    RunAll();
    EXPECT_EQ(vtest::ReadFile(dst + "x_01.jpg"), "nieuw");
    EXPECT_EQ(run.fileCount, 1);
    RunAll();
    EXPECT_EQ(run.alreadyPresent, 1);
    EXPECT_EQ(run.fileCount, 0);
    // Not only newer: the name being taken stops nothing.
    run.options.onlyRecent = false;
    RunAll();
    EXPECT_EQ(vtest::ReadFile(dst + "x_02.jpg"), "nieuw");
    run.options.resolveConflicts = false;
    RunAll();
    EXPECT_EQ(vtest::ReadFile(dst + "x.jpg"), "nieuw");
    EXPECT_EQ(run.replaced, 1);
    EXPECT_EQ(run.fileCount, 0);
}

TEST_F(CopyRunTest, CountsWhatItDidNotCopyOnceAndOnlyInFoldersItEnters) {
    run.mask = "*.jpg;*.jpeg;*.png";
    Photo("a.jpg", "a");
    Photo("notes.txt", "left out");
    Photo("C0001M01.XML", "left out");
    Photo("sub/b.jpg", "b");
    Photo("sub/STATUS.BIN", "left out");
    Photo(".verborgen/x.txt", "not entered");
    Photo("._a.jpg", "a Mac's resource fork");
    Photo("map.txt/y.jpg", "a folder is no file");
    vtest::WriteFile(root / "elders/z.txt", "not entered");
    fs::create_directory_symlink(root / "elders", src + "link");
    ASSERT_EQ(mkfifo((src + "pipe.txt").c_str(), 0666), 0);
    fs::create_symlink(src + "weg", src + "dangling.txt");
    fs::create_directories(dst);
    vtest::WriteFile(dst + "b.jpg", "another photo");
    vtest::SetMTime(dst + "b.jpg", kDay + 3600);  // newer than the source
    run.options = {.datePrefix = false, .onlyRecent = true, .resolveConflicts = false};
    RunAll();
    std::vector<std::string> leftOut;
    for (const std::string& e : host.events)
        if (e.starts_with("left out ")) leftOut.push_back(e.substr(9));
    EXPECT_EQ(leftOut, (std::vector<std::string>{src + "._a.jpg", src + "C0001M01.XML",
                                                 src + "notes.txt", src + "sub/STATUS.BIN"}));
    EXPECT_EQ(run.fileCount, 2);  // a.jpg, y.jpg
    EXPECT_EQ(run.filteredOut, 4);
    EXPECT_EQ(run.alreadyPresent, 0);
    EXPECT_EQ(run.notCopied, 1);  // b.jpg: another photo holds its name
    // The next run starts from zero.
    RunAll();
    EXPECT_EQ(run.fileCount, 0);
    EXPECT_EQ(run.filteredOut, 4);
    EXPECT_EQ(run.alreadyPresent, 2);
    EXPECT_EQ(run.notCopied, 1);
}

TEST_F(CopyRunTest, RefusalsAreShownAndChangeNothing) {
    fs::create_directories(src);
    fs::create_directories(dst);
    run.sourceDir = "vorige/";
    EXPECT_FALSE(run.Prepare(src, src + "./"));
    EXPECT_FALSE(run.Prepare(src, root / "nergens/"));
    EXPECT_EQ(host.events, (std::vector<std::string>{
                               "error Bronmap en doelmap zijn hetzelfde !",
                               "error Doel map niet gevonden:\r" + (root / "nergens/") + ".",
                           }));
    EXPECT_EQ(run.sourceDir, "vorige/");
}

TEST_F(CopyRunTest, TheSameFolderIsWhatTheNamesAreNotHowTheyAreSpelt) {
    // Two names that differ only in letter case are two folders on a disk
    // that keeps case, and one folder on a card that ignores it: exFAT here
    // through FUSE, as Debian mounts a card, where each spelling gets a
    // number of its own.
    vtest::LoopMount card(root / "kaart.img", root / "kaart", "exfat-fuse");
    const std::string disk = root / "schijf/", kaart = root / "kaart/";
    fs::create_directories(disk + "foto");
    fs::create_directories(disk + "FOTO");
    if (!card.Mounted()) std::cout << "skipped (needs root and exfat-fuse): the card's cases\n";
    if (card.Mounted()) {
        fs::create_directories(kaart + "DCIM/100CANON");
        fs::create_directories(kaart + "DCIM/101CANON");
        fs::create_directory_symlink(kaart + "dcim", root / "link-naar-kaart");
    }
    struct Case {
        bool onCard;
        std::string source, dest;
        bool same;
    };
    const Case cases[] = {
        {false, disk + "foto/", disk + "FOTO/", false},
        {false, disk + "foto/", disk + "FOTO/./", false},
        {true, kaart + "DCIM/", kaart + "dcim/", true},
        {true, kaart + "DCIM/", kaart + "Dcim/./", true},
        {true, kaart + "DCIM/100CANON/", kaart + "dcim/100canon/", true},
        {true, kaart + "DCIM/", root / "link-naar-kaart/", true},
        {true, kaart + "DCIM/100CANON/", kaart + "dcim/101canon/", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.source + " " + c.dest);
        if (c.onCard && !card.Mounted()) continue;  // needs root and exfat-fuse
        host.events.clear();
        EXPECT_EQ(run.Prepare(c.source, c.dest), !c.same);
        if (c.same) {
            EXPECT_EQ(host.events,
                      std::vector<std::string>{"error Bronmap en doelmap zijn hetzelfde !"});
            continue;
        }
        // Two folders: the run copies from the one into the other.
        src = c.source;
        dst = c.dest;
        Photo("a.jpg", "a");
        run.options.datePrefix = false;
        RunAll();
        EXPECT_EQ(run.fileCount, 1);
        EXPECT_EQ(vtest::ReadFile(dst + "a.jpg"), "a");
        fs::remove(src + "a.jpg");
        fs::remove(dst + "a.jpg");
    }
}

TEST_F(CopyRunTest, AFailureIsShownOnceLoggedAndStopsTheWalk) {
    Photo("a.jpg", "a");
    Photo("b.jpg", "b");
    Photo("sub/c.jpg", "c");
    fs::create_directories(dst);
    run.options.datePrefix = false;
    {
        vtest::ScopedFault fault(FaultOp::Write, 1, EIO);
        RunAll();
    }
    // Its line first: a kill while the message waits loses nothing.
    EXPECT_EQ(host.events, (std::vector<std::string>{
                               "name a.jpg",
                               "log " + src + "a.jpg -> " + dst + "a.jpg failed",
                               "error Er is een fout opgetreden tijdens het schrijven naar:\r\r" +
                                   dst + "a.jpg.\r\r\"Algemene fout.\"",
                           }));
    EXPECT_TRUE(run.copyError);
    EXPECT_EQ(run.fileCount, 0);
    EXPECT_TRUE(fs::is_empty(dst));
}

TEST_F(CopyRunTest, AnAbortBeforeAFolderStopsBeforeItIsListed) {
    // The run's checkpoints: at the top of each folder's walk, before each
    // copy, after each block of it and before each subfolder: here 1 is the
    // source's, 2 comes before a.jpg, 3 after its one block, 4 before
    // "kaart" and 5 is the one of "kaart" itself. The user stops the run and
    // pulls the card there, so listing the folder would only add "De map kan
    // niet worden geopend" to the abort. (An abort in the middle of a copy
    // gives that file up.)
    struct Case {
        const char* what;
        int pump;
        std::string pulled;  // the folder gone with the card
        std::vector<std::string> events;
    };
    const std::vector<std::string> copiedA = {"name a.jpg",
                                              "log " + src + "a.jpg -> " + dst + "a.jpg ok"};
    const Case cases[] = {
        {"the run's first checkpoint", 1, src, {}},
        {"the subfolder loop's checkpoint", 4, src + "kaart", copiedA},
        {"the subfolder's own first checkpoint", 5, src + "kaart", copiedA},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(src);
        fs::remove_all(dst);
        fs::create_directories(dst);
        Photo("a.jpg", "a");
        Photo("kaart/b.jpg", "b");
        host.events.clear();
        host.pumps = 0;
        bool stopped = false;
        host.onPump = [&](int pump) {
            if (pump != c.pump) return;
            run.cancelled = true;
            fs::remove_all(c.pulled);
            stopped = true;
        };
        run.options.datePrefix = false;
        ASSERT_TRUE(run.Prepare(src, dst));
        run.Reset();
        EXPECT_NO_THROW(run.Execute());
        host.onPump = nullptr;
        EXPECT_TRUE(stopped);
        EXPECT_EQ(host.events, c.events);
        EXPECT_TRUE(run.cancelled);
        EXPECT_FALSE(run.copyError);
    }
}

// ---- When a batch is committed, and what each copy's line says ------------------------

TEST_F(CopyRunTest, ABatchIsCommittedWhenFullAndAtTheEndOnly) {
    // Names repeat from folder to folder: no clash commits anything early.
    for (const char* folder : {"100CANON/", "101CANON/"})
        for (const char* name : {"IMG_0001.jpg", "IMG_0002.jpg", "IMG_0003.jpg", "IMG_0004.jpg"})
            Photo(folder + std::string(name), folder);
    fs::create_directories(dst);
    run.options.datePrefix = false;
    run.options.onlyRecent = false;
    run.options.checksumList = false;  // the copies' own files alone
    vtest::ScopedBatchLimit limit(3);
    vtest::StepRecorder steps;
    host.onLog = [&](const std::string& dest) { steps.Add("log " + dest); };
    RunAll();
    host.onLog = nullptr;
    // A batch is handed over only when it is full (or at the end), and is
    // flushed once, however many of its names clash: no copy is named
    // before the last copy of its batch was made, one flush of the file
    // system per batch, and the lines come once the last names are on the
    // disk. The naming of one batch runs beside the making of the next.
    const std::vector<std::string> all = steps.Steps();
    std::vector<std::string> made;
    std::size_t flushes = 0, lastName = 0;
    for (std::size_t i = 0; i < all.size(); ++i) {
        const std::string& s = all[i];
        if (s.rfind("create ", 0) == 0) made.push_back(s.substr(7));
        if (s.rfind("flush ", 0) == 0) ++flushes;
        if (s.rfind("name ", 0) != 0) continue;
        lastName = i;
        const auto at = std::find(made.begin(), made.end(), s.substr(5));
        ASSERT_NE(at, made.end()) << s;
        const auto batchEnd = std::min<std::size_t>((at - made.begin()) / 3 * 3 + 3, 8);
        EXPECT_GE(made.size(), batchEnd) << s;
    }
    EXPECT_EQ(made.size(), 8u);
    EXPECT_EQ(flushes, 3u);
    for (std::size_t i = 0; i < all.size(); ++i) {
        if (all[i].rfind("log ", 0) != 0) continue;
        EXPECT_GT(i, lastName) << all[i];
    }
    // No line before a flush that followed its copy's name.
    for (std::size_t i = 0; i < all.size(); ++i) {
        if (all[i].rfind("log ", 0) != 0) continue;
        const auto named = std::find(all.begin(), all.begin() + i, "name " + all[i].substr(4));
        ASSERT_NE(named, all.begin() + i) << all[i];
        EXPECT_TRUE(std::any_of(named, all.begin() + i, [](const std::string& s) {
            return s.rfind("flush ", 0) == 0 || s.rfind("folder ", 0) == 0;
        })) << all[i];
    }
    EXPECT_TRUE(fs::exists(dst + "IMG_0004_01.jpg"));
}

TEST_F(CopyRunTest, WhereEachFileIsFlushedItselfABatchStaysSmall) {
    // FUSE and network drives: an abort waits for a few flushes at most.
    vtest::ScopedHiddenNames hidden;  // as on such a drive
    CopyBatch batch;
    fs::create_directories(dst);
    for (int i = 1; i <= 8; ++i) {
        EXPECT_FALSE(batch.Full()) << i;
        Photo("p" + std::to_string(i) + ".jpg", "foto");
        batch.Add(src + "p" + std::to_string(i) + ".jpg", dst + "p" + std::to_string(i) + ".jpg",
                  true, nullptr);
    }
    EXPECT_TRUE(batch.Full());
    EXPECT_EQ(batch.Commit().copies.size(), 8u);
    EXPECT_FALSE(batch.Full());
}

TEST_F(CopyRunTest, EachCopysLineIsWrittenWhenItsFateIsKnownInTheWalksOrder) {
    // The second of three copies cannot be flushed: it gets no name and an
    // error line; the third, flushed on its own, keeps its name and "Ok".
    vtest::ScopedHiddenNames hidden;  // each file flushed on its own
    Photo("a.jpg", "a");
    Photo("b.jpg", "b");
    Photo("c.jpg", "c");
    fs::create_directories(dst);
    run.options.datePrefix = false;
    // a: data, file; b: data (fails).
    vtest::ScopedFault fault(FaultOp::Flush, 3, EIO);
    RunAll();
    const std::vector<std::string> logs = [&] {
        std::vector<std::string> l;
        for (const std::string& e : host.events)
            if (e.rfind("log ", 0) == 0 || e.rfind("error ", 0) == 0) l.push_back(e);
        return l;
    }();
    EXPECT_EQ(logs, (std::vector<std::string>{
                        "log " + src + "a.jpg -> " + dst + "a.jpg ok",
                        "log " + src + "b.jpg -> " + dst + "b.jpg failed",
                        "log " + src + "c.jpg -> " + dst + "c.jpg ok",
                        "error Er is een fout opgetreden tijdens het schrijven naar:\r\r" + dst +
                            "b.jpg.\r\r\"Algemene fout.\"",
                    }));
    EXPECT_TRUE(fs::exists(dst + "a.jpg"));
    EXPECT_FALSE(fs::exists(dst + "b.jpg"));
    EXPECT_TRUE(fs::exists(dst + "c.jpg"));
    EXPECT_EQ(vtest::CopiesInTheMaking(dst), 0);
}

namespace {
std::atomic<bool> flushing{false};
void SlowFlushes(FileStep step, const std::string&) {
    if (step != FileStep::Flush) return;
    flushing = true;
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
}
}  // namespace

TEST_F(CopyRunTest, AnAbortWhileTheLastCopiesAreFlushedChangesNothing) {
    // Every file was copied: the summary is the truth, not an abort notice.
    Photo("a.jpg", "a");
    Photo("b.jpg", "b");
    fs::create_directories(dst);
    flushing = false;
    FaultSeam::Trace = &SlowFlushes;
    bool pressed = false;
    host.onPump = [&](int) {
        if (flushing && !pressed) pressed = run.cancelled = true;
    };
    RunAll();
    FaultSeam::Trace = nullptr;
    EXPECT_TRUE(pressed);
    EXPECT_FALSE(run.cancelled);
    EXPECT_EQ(run.fileCount, 2);
}

TEST_F(CopyRunTest, ARunThatFindsItsCopiesThereReadsOnlyTheirSamples) {
    // A second run over a full card reads of each photo only its first and
    // last 64 KiB, where it is compared with its copy: nothing is asked for
    // ahead of the walk, and the system reads no further than asked.
    for (int i = 1; i <= 20; ++i)
        Photo("IMG_" + std::to_string(100 + i) + ".jpg",
              std::string(1 << 20, static_cast<char>('a' + i)));
    fs::create_directories(dst);
    run.options.datePrefix = false;
    RunAll();
    ASSERT_EQ(run.fileCount, 20);
    EXPECT_FALSE(run.HelpersRunning());  // the read-ahead ended with the run
    for (int i = 1; i <= 20; ++i)
        if (vtest::DropPages(src + "IMG_" + std::to_string(100 + i) + ".jpg") != 0)
            GTEST_SKIP() << "this file system keeps its pages in memory";
    RunAll();
    EXPECT_EQ(run.alreadyPresent, 20);
    usleep(50000);  // a read-ahead that was asked for has long started
    const long samplePages = 2 * (64 << 10) / sysconf(_SC_PAGESIZE);
    for (int i = 1; i <= 20; ++i)
        EXPECT_LE(vtest::CachedPages(src + "IMG_" + std::to_string(100 + i) + ".jpg"), samplePages)
            << i;
}

// ---- Hand-overs between the run's threads -------------------------------------------

TEST_F(CopyRunTest, ACopysOwnFailureIsTheRunsWhateverLaterCopyTookItsName) {
    // a/x.jpg and b/x.jpg meet at one name (only newer off, clashes not
    // resolved): the later replaces the earlier. Where one of the two cannot
    // be flushed, a batch of one copy and a full batch fail the run alike,
    // and the name goes to the copy that is whole.
    vtest::ScopedHiddenNames hidden;  // each copy flushed on its own: data, then file
    struct Case {
        const char* what;
        int failingFlush;  // 1: a's data, 3: b's data
        const char* failed;
        const char* kept;  // x.jpg afterwards, or nullptr
    };
    const Case cases[] = {
        {"the earlier copy fails", 1, "a", nullptr},
        {"the later copy fails", 3, "b", "eerste"},
    };
    run.options = {.datePrefix = false, .onlyRecent = false, .resolveConflicts = false};
    for (const Case& c : cases) {
        for (const std::size_t limit : {1u, 0u}) {
            SCOPED_TRACE(std::string(c.what) + (limit == 1 ? ", one copy at a time" : ", batched"));
            fs::remove_all(src);
            fs::remove_all(dst);
            fs::create_directories(dst);
            Photo("a/x.jpg", "eerste");
            Photo("b/x.jpg", "tweede", kDay + 10);
            host.events.clear();
            vtest::ScopedBatchLimit batch(limit);
            vtest::ScopedFault fault(FaultOp::Flush, c.failingFlush, EIO);
            RunAll();
            EXPECT_TRUE(run.copyError);
            const std::string failedLine =
                "log " + src + c.failed + "/x.jpg -> " + dst + "x.jpg failed";
            EXPECT_NE(std::find(host.events.begin(), host.events.end(), failedLine),
                      host.events.end());
            const std::string error =
                "error Er is een fout opgetreden tijdens het schrijven "
                "naar:\r\r" +
                dst + "x.jpg.\r\r\"Algemene fout.\"";
            EXPECT_EQ(std::count(host.events.begin(), host.events.end(), error), 1);
            if (c.kept) {
                EXPECT_EQ(vtest::ReadFile(dst + "x.jpg"), c.kept);
            }
            EXPECT_EQ(vtest::CopiesInTheMaking(dst), 0);
        }
    }
}

TEST_F(CopyRunTest, AWaitingNameAnswersWithTheLatestCopyToIt) {
    // Three copies to one name in one batch, only newer on: the second,
    // newer, takes the first's place; the third, older than the second but
    // newer than the first, is compared with the second and left out.
    Photo("a/x.jpg", "1", kDay);
    Photo("b/x.jpg", "22", kDay + 60);
    Photo("c/x.jpg", "333", kDay + 30);
    fs::create_directories(dst);
    run.options = {.datePrefix = false, .onlyRecent = true, .resolveConflicts = false};
    RunAll();
    EXPECT_EQ(vtest::ReadFile(dst + "x.jpg"), "22");
    EXPECT_EQ(run.notCopied, 1);
    // Decided against the second before any has a name: never copied.
    EXPECT_EQ(std::count(host.events.begin(), host.events.end(), "name x.jpg"), 2);
}

TEST_F(CopyRunTest, OnADriveThatIgnoresCaseAWaitingNameIsFoundInAnyCase) {
    // Decided before either has its name: only the destination's way of
    // comparing names tells that img_0001.jpg is the name IMG_0001.JPG
    // waits for, so the older photo is never copied at all.
    vtest::LoopMount card(root / "kaart.img", root / "kaart", "exfat-fuse");
    if (!card.Mounted()) GTEST_SKIP() << "needs root and exfat-fuse";
    dst = root / "kaart/";
    Photo("A/IMG_0001.JPG", "nieuw", kDay + 60);
    Photo("B/img_0001.jpg", "oud", kDay);
    run.mask = "*.jpg";
    run.options = {.datePrefix = false, .onlyRecent = true, .resolveConflicts = false};
    RunAll();
    EXPECT_EQ(std::count(host.events.begin(), host.events.end(), "name img_0001.jpg"), 0);
    EXPECT_EQ(run.fileCount, 1);
    EXPECT_EQ(run.notCopied, 1);
    EXPECT_EQ(vtest::ReadFile(dst + "IMG_0001.JPG"), "nieuw");
}

namespace {
const char* failingHelper = nullptr;
std::atomic<bool> helperFailed{false};
void FailHelper(const char* helper) {
    if (!failingHelper || std::string(helper) != failingHelper) return;
    helperFailed = true;
    throw std::runtime_error(std::string("kapot: ") + helper);
}
}  // namespace

TEST_F(CopyRunTest, AFailureOfAnyHelperThreadEndsTheRunWithThatFailure) {
    // Never a run that waits for a thread that is gone, nor one that says
    // nothing of it.
    for (int i = 1; i <= 6; ++i) Photo("p" + std::to_string(i) + ".jpg", "foto");
    fs::create_directories(dst);
    run.options.datePrefix = false;
    HelperWorkHook = &FailHelper;
    for (const char* helper : {"count", "read-ahead", "flush", "read-back"}) {
        SCOPED_TRACE(helper);
        fs::remove_all(dst);
        fs::create_directories(dst);
        failingHelper = helper;
        helperFailed = false;
        // The count starts with the run, the read-ahead once a copy is made:
        // the walk goes on only once the helper has failed, as a slow card
        // would let it.
        const std::string which = helper;
        host.onPump = [&](int) {
            if (which == "count" || (which == "read-ahead" && run.fileCount >= 2))
                for (int i = 0; i < 500 && !helperFailed; ++i) usleep(10000);
        };
        ASSERT_TRUE(run.Prepare(src, dst));
        run.Reset();
        try {
            run.Execute();
            ADD_FAILURE() << "the run ended as if nothing failed";
        } catch (const std::runtime_error& e) {
            EXPECT_EQ(std::string(e.what()), std::string("kapot: ") + helper);
        }
        EXPECT_FALSE(run.HelpersRunning());
        EXPECT_EQ(vtest::CopiesInTheMaking(dst), 0);
    }
    host.onPump = nullptr;
    failingHelper = nullptr;
    HelperWorkHook = nullptr;
}

TEST_F(CopyRunTest, AFileKeptOutIsLoggedInTheWalksOrderAmongTheCopies) {
    // b.jpg is decided at once (a newer photo holds its name), while a.jpg
    // still waits in the batch for its name: its line still comes between
    // a.jpg's and c.jpg's.
    for (const char* name : {"a.jpg", "b.jpg", "c.jpg"}) Photo(name, name);
    fs::create_directories(dst);
    vtest::WriteFile(dst + "b.jpg", "nieuwer");
    vtest::SetMTime(dst + "b.jpg", kDay + 60);
    run.options = {.datePrefix = false, .onlyRecent = true, .resolveConflicts = false};
    RunAll();
    std::vector<std::string> lines;
    for (const std::string& e : host.events)
        if (!e.starts_with("name ")) lines.push_back(e);
    EXPECT_EQ(lines, (std::vector<std::string>{
                         "log " + src + "a.jpg -> " + dst + "a.jpg ok",
                         "not copied " + src + "b.jpg -> " + dst + "b.jpg",
                         "log " + src + "c.jpg -> " + dst + "c.jpg ok",
                     }));
}
