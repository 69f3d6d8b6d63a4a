// How far a run is: the count before the walk, and the copy panel's line.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include "TestUtil.h"
#include "engine/Copier.h"
#include "engine/CopyRun.h"
#include "engine/Progress.h"
#include "engine/Run.h"
#include "platform/FileControls.h"
#include "platform/FileServices.h"

using namespace vonkel;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

const std::time_t kDay = vtest::LocalTime(2004, 3, 5, 14, 7, 10);
constexpr char kPhotos[] = "*.jpg;*.jpeg;*.avi;*.mov;*.raw;*.tif;*.tiff";
constexpr long long MB = 1 << 20;

// A clock the test moves by hand.
struct FakeClock {
    std::chrono::steady_clock::time_point now{};
    RunProgress::Clock Fn() {
        return [this] { return now; };
    }
};

bool Always() {
    return true;
}

class CountTest : public ::testing::Test {
  protected:
    void File(const std::string& rel, std::size_t size) {
        vtest::WriteFile(src + rel, std::string(size, 'x'));
    }

    vtest::TempDir root;
    vtest::CurrentDirGuard keepCwd;
    std::string src = root / "bron/";
};

// Everything the run tells its host; the copy panel's line at each file.
class LineHost : public CopyRunHost {
  public:
    void ShowFileName(const std::string& name) override {
        lines.push_back(name + ": " + run->progress.Text().Line());
    }
    void ShowError(const std::string& text) override { lines.push_back("error " + text); }
    void LogCopy(const std::string&, const std::string&, bool) override {}
    void LogFailure(const std::string&) override {}
    void LogLeftOut(const std::string&) override {}
    void LogNotCopied(const std::string&, const std::string&) override {}
    // The count runs beside the walk: have it done before the first file,
    // so that the lines say the same every time.
    void Checkpoint() override { run->progress.AwaitCount(); }

    CopyRun* run = nullptr;
    std::vector<std::string> lines;
};

// A copy run without a window, its lines recorded: the photo filter, no day
// folders.
struct RecordedRun {
    RecordedRun() {
        run.mask = kPhotos;
        host.run = &run;
        run.options.datePrefix = false;
    }
    LineHost host;
    CopyRun run{host};
};

}  // namespace

// ---- The count ---------------------------------------------------------------------

TEST_F(CountTest, CountsWhatTheWalkHandlesAndNothingElse) {
    File("a.jpg", 10);
    File("b.JPG", 20);
    File("notes.txt", 1000);         // the filter leaves it out
    File("sub/c.tiff", 30);          //
    File("sub/diep/d.jpeg", 40);     // every level is entered
    File(".verborgen/e.jpg", 1000);  // a dot folder is not entered
    File("map.jpg/g.jpg", 50);       // a folder is no file, whatever its name
    vtest::WriteFile(root / "elders/f.jpg", std::string(1000, 'f'));
    fs::create_directory_symlink(root / "elders", src + "link");  // not entered
    fs::create_directory_symlink(src, src + "lus");               // nor a cycle
    fs::create_symlink(src + "a.jpg", src + "sub/naar-a.jpg");    // a link to a file counts
    ASSERT_EQ(mkfifo((src + "pijp.jpg").c_str(), 0666), 0);       // never listed
    File(ExtractFileName(HiddenCopyName(src + "x.jpg")), 1000);   // a copy in the making

    struct Case {
        const char* masks;
        int files;
        long double bytes;
    };
    for (const Case& c : {Case{kPhotos, 6, 10 + 20 + 30 + 40 + 50 + 10},
                          Case{"*.*", 7, 10 + 20 + 1000 + 30 + 40 + 50 + 10},
                          Case{"*.jpg;*.JPG", 8, 2 * (10 + 20 + 50 + 10)},  // twice each
                          Case{"", 0, 0}}) {
        SCOPED_TRACE(c.masks);
        const RunCount count = CountRun(src, c.masks, Always);
        EXPECT_EQ(count.files, c.files);
        EXPECT_EQ(count.bytes, c.bytes);
        EXPECT_TRUE(count.complete);
    }

    // And a run of the same tree copies exactly what was counted.
    const RunCount count = CountRun(src, kPhotos, Always);
    vtest::TempDir out;
    RecordedRun recorded;
    CopyRun& run = recorded.run;
    run.options.resolveConflicts = true;
    ASSERT_TRUE(run.Prepare(src, out.Dir()));
    run.Reset();
    run.Execute();
    EXPECT_EQ(run.fileCount, count.files);
    EXPECT_EQ(run.totalBytes, count.bytes);
}

TEST_F(CountTest, AFolderThatCannotBeReadIsPassedOverAndTheWalkFailsThereAsBefore) {
    File("a.jpg", 1);
    File("c/c.jpg", 2);
    // Folders deep enough that the last one's path is longer than the
    // system allows (ENAMETOOLONG, for root too); made and removed from
    // inside its parent.
    std::string deep = src + "z/";
    const std::string part(200, 'd');
    while (deep.size() + part.size() + 1 < 4080) deep += part + "/";
    File(deep.substr(src.size()) + "d.jpg", 4);
    const std::string tooLong(250, 't');
    {
        vtest::CurrentDirGuard back;
        fs::current_path(deep);
        fs::create_directory(tooLong);
    }
    ASSERT_GT(deep.size() + tooLong.size() + 1, 4096u);

    const RunCount count = CountRun(src, kPhotos, Always);
    EXPECT_FALSE(count.complete);
    EXPECT_EQ(count.files, 3);
    EXPECT_EQ(count.bytes, 7);

    // The run goes on and fails where the walk fails.
    vtest::TempDir out;
    RecordedRun recorded;
    CopyRun& run = recorded.run;
    ASSERT_TRUE(run.Prepare(src, out.Dir()));
    run.Reset();
    EXPECT_THROW(run.Execute(), EInOutError);
    EXPECT_EQ(run.fileCount, 3);

    const RunCount stopped = CountRun(src, kPhotos, [] { return false; });
    EXPECT_FALSE(stopped.complete);
    EXPECT_EQ(stopped.files, 0);

    vtest::CurrentDirGuard back;
    fs::current_path(deep);
    fs::remove(tooLong);
}

// ---- The line ----------------------------------------------------------------------

TEST(TimeLeftText, MinutesAndHoursToTheNearestMinute) {
    const std::pair<double, const char*> cases[] = {
        {0, "nog minder dan een minuut"},
        {59.9, "nog minder dan een minuut"},
        {-5, "nog minder dan een minuut"},
        {std::numeric_limits<double>::quiet_NaN(), "nog minder dan een minuut"},
        {60, "nog ongeveer 1 minuut"},
        {89, "nog ongeveer 1 minuut"},
        {90, "nog ongeveer 2 minuten"},
        {12 * 60, "nog ongeveer 12 minuten"},
        {59 * 60 + 29, "nog ongeveer 59 minuten"},
        {59 * 60 + 30, "nog ongeveer 1 uur"},
        {65 * 60, "nog ongeveer 1 uur 5 minuten"},
        {121 * 60, "nog ongeveer 2 uur 1 minuut"},
        {std::numeric_limits<double>::infinity(), "nog ongeveer 2777 uur 47 minuten"},
    };
    for (const auto& [seconds, text] : cases) EXPECT_EQ(TimeLeftText(seconds), text) << seconds;
}

TEST(RunProgressText, EachStageOfARun) {
    FakeClock clock;
    RunProgress p(clock.Fn());
    p.Start();
    const std::string ellipsis = "\xE2\x80\xA6";
    // Still counting: what is done so far, the totals to come.
    EXPECT_EQ(p.Text().Line(), "0 van " + ellipsis + " bestanden, 0 bytes van " + ellipsis);

    RunCount count;
    count.AddFolder({{"a.jpg", 5 * MB}, {"film.mov", 720 * MB}, {"c.mov", 3072 * MB}});
    p.Counted(count);
    const std::string all = " van " + SizeText(3797 * MB);
    EXPECT_EQ(p.Text().Line(), "0 van 3 bestanden, 0 bytes" + all);

    // A few seconds in, the time left appears: 5 MB in 5 s is 1 MB a
    // second, 3792 MB to go.
    clock.now += 2s;
    p.FileBegins(5 * MB);
    p.FileCopied(5 * MB);
    EXPECT_EQ(p.Text().Line(), "1 van 3 bestanden, " + SizeText(5 * MB) + all);  // too early
    clock.now += 3s;
    const std::string done = "1 van 3 bestanden, " + SizeText(5 * MB) + all;
    EXPECT_EQ(p.Text().Line(), done + ", nog ongeveer 1 uur 3 minuten");
    EXPECT_EQ(p.Text().Rows(), done + ",\nnog ongeveer 1 uur 3 minuten");

    // Halfway through the film the bar tells how far it is: 360 MB in 360 s
    // more, still 1 MB a second, 3432 MB to go.
    p.FileBegins(720 * MB);
    clock.now += 360s;
    EXPECT_EQ(p.Text(0.5).Line(),
              "1 van 3 bestanden, " + SizeText(365 * MB) + all + ", nog ongeveer 57 minuten");

    // The last film goes at 20 MB a second: the time left follows the
    // recent past (2672 MB to go), not the average since the start.
    p.FileCopied(720 * MB);
    clock.now += 5s;
    p.FileBegins(3072 * MB);
    for (int i = 1; i <= 40; ++i) {
        clock.now += 500ms;
        p.Text(10.0 * i / 3072);
    }
    EXPECT_EQ(p.Text(400.0 / 3072).Line(),
              "2 van 3 bestanden, " + SizeText(1125 * MB) + all + ", nog ongeveer 2 minuten");
    clock.now += 2s;
    EXPECT_EQ(p.Text(3000.0 / 3072).timeLeft, "nog minder dan een minuut");
}

TEST(RunProgressText, SkippedFilesAreDoneButTakeNoTime) {
    FakeClock clock;
    RunProgress p(clock.Fn());
    p.Start();
    RunCount count;
    count.AddFolder({{"oud.jpg", 600 * MB}, {"nieuw.mov", 100 * MB}});
    p.Counted(count);
    p.FileSkipped(600 * MB);
    EXPECT_EQ(p.Text().Line(),
              "1 van 2 bestanden, " + SizeText(600 * MB) + " van " + SizeText(700 * MB));
    // Only what is copied makes the rate: 10 MB in 10 s, 90 MB to go.
    p.FileBegins(100 * MB);
    clock.now += 10s;
    EXPECT_EQ(p.Text(0.1).timeLeft, "nog ongeveer 2 minuten");
}

TEST(RunProgressText, NeverFurtherThanDone) {
    RunProgress p;
    p.Start();
    p.Counted(RunCount{});
    p.FileCopied(2048);  // came after the count
    EXPECT_EQ(p.Text().Line(), "1 van 1 bestanden, " + SizeText(2048) + " van " + SizeText(2048));
}

TEST_F(CountTest, TheLineCountsASkippedFileAsDone) {
    vtest::WriteFile(src + "a.jpg", "aaaaa");  // already there, and not older
    vtest::SetMTime(src + "a.jpg", kDay);
    vtest::WriteFile(src + "b.jpg", "bbb");
    vtest::SetMTime(src + "b.jpg", kDay);
    const std::string dst = root / "doel/";
    vtest::WriteFile(dst + "a.jpg", "aaaaa");
    vtest::SetMTime(dst + "a.jpg", kDay);

    FakeClock clock;
    RecordedRun recorded;
    CopyRun& run = recorded.run;
    LineHost& host = recorded.host;
    run.progress.SetClock(clock.Fn());
    ASSERT_TRUE(run.Prepare(src, dst));
    run.Reset();
    run.Execute();
    EXPECT_EQ(host.lines,
              std::vector<std::string>{"b.jpg: 1 van 2 bestanden, 5 bytes van 8 bytes"});
    EXPECT_EQ(run.progress.Text().Line(), "2 van 2 bestanden, 8 bytes van 8 bytes");
    EXPECT_EQ(run.fileCount, 1);  // the summary still counts what was copied
}

TEST(RunProgressText, ACallThatWaitsLongIsShownInPlaceOfTheTimeLeft) {
    // A card that does not answer, or a destination that does not: the
    // longer wait of the two threads shows once it has gone three seconds,
    // and goes when it ends.
    RunProgress p;
    p.Start();
    p.Counted(RunCount{});
    const auto now = WaitSlot::Clock::now();
    p.walkWaits.Begin(WaitSide::Source, "IMG_0005.JPG", now - 2s);
    EXPECT_EQ(p.Text().Rows(), "0 van 0 bestanden, 0 bytes van 0 bytes");  // not yet
    p.commitWaits.Begin(WaitSide::Dest, "IMG_0001.JPG", now - 4s);
    EXPECT_EQ(p.Text().Rows(),
              "0 van 0 bestanden, 0 bytes van 0 bytes,\nWacht op het doel: IMG_0001.JPG (4 s)");
    p.walkWaits.Begin(WaitSide::Source, "IMG_0005.JPG", now - 70s);
    EXPECT_EQ(p.Text().waiting, "Wacht op de bron: IMG_0005.JPG (70 s)");
    p.walkWaits.End();
    p.commitWaits.End();
    EXPECT_EQ(p.Text().waiting, "");
}

TEST(WaitScopeTest, AnOuterWaitIsMarkedAgainAndCountsOnlyWhileItsMediumIsSilent) {
    // A wait on the card within a wait on the destination (or the other way
    // round) says nothing of the outer one's medium: it keeps its start. A
    // wait on the same medium that ended means that medium answered.
    const auto start = WaitSlot::Clock::now() - 10s;
    for (const WaitSide inner : {WaitSide::Source, WaitSide::Dest}) {
        WaitSlot slot;
        slot.Begin(WaitSide::Dest, "IMG_0001.JPG", start);
        {
            const WaitScope scope(&slot, inner, "IMG_0002.JPG");
            EXPECT_EQ(slot.Current()->name, "IMG_0002.JPG");
        }
        const auto outer = slot.Current();
        ASSERT_TRUE(outer);
        EXPECT_EQ(outer->side, WaitSide::Dest);
        EXPECT_EQ(outer->name, "IMG_0001.JPG");
        if (inner == WaitSide::Dest)
            EXPECT_GT(outer->since, start + 9s);
        else
            EXPECT_EQ(outer->since, start);
    }
    WaitSlot none;
    { const WaitScope scope(&none, WaitSide::Source, "a"); }
    EXPECT_FALSE(none.Current());
}

TEST(RunProgressText, TheWindowReadsWhatTheRunCountsWhileItCounts) {
    // The run's thread counts its files while the window's timer reads the
    // line: every file and byte arrives, and ThreadSanitizer sees each
    // change made under the lock the reader takes.
    RunProgress p;
    p.Start();
    constexpr int kFiles = 2000;
    RunCount count;
    count.AddFolder(std::vector<std::pair<std::string, std::int64_t>>(kFiles, {"a.jpg", 1000}));
    p.Counted(count);
    std::atomic<bool> done{false};
    std::thread run([&] {
        for (int i = 0; i < kFiles; ++i) {
            p.FileBegins(1000);
            p.FileMoved(500);
            if (i % 2)
                p.FileCopied(1000);
            else
                p.FileSkipped(1000);
        }
        done = true;
    });
    std::string line;
    while (!done) line = p.Text(0.5).Line();
    run.join();
    EXPECT_TRUE(p.Text().Line().starts_with("2000 van 2000 bestanden, ")) << p.Text().Line();
}
