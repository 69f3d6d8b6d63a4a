// The file copier: block loop, progress, time stamps, read-only destinations,
// failures made by the system wherever it can make them, and copies onto the
// source itself.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "TestUtil.h"
#include "engine/Copier.h"
#include "platform/Errors.h"
#include "platform/FileServices.h"
#include "platform/Streams.h"
#include "platform/Toolkit.h"

using namespace vonkel;
using vtest::TempDir;
namespace fs = std::filesystem;

namespace {

// These numbers are what the copier reports in ErrorCode, and they are not errno values. On Linux
// EIO is itself 5, so an errno passed on untranslated would look like ErrorAccessDenied where the
// tests expect 31.
constexpr int ErrorFileNotFound = 2;
constexpr int ErrorPathNotFound = 3;
constexpr int ErrorAccessDenied = 5;
constexpr int ErrorSharingViolation = 32;
constexpr int ErrorIo = 31;
constexpr int ErrorDiskFull = 112;

// Keeps the low byte of each draw from a generator with a fixed seed, so the same size and seed
// give the same bytes in every run. A shorter pattern is the start of a longer one with the same
// seed; use another seed when two parts must differ.
std::string Pattern(std::size_t size, unsigned seed = 1) {
    std::mt19937 gen(seed);
    std::string s(size, '\0');
    for (char& c : s) c = static_cast<char>(gen());
    return s;
}

// Number of block reads (and pumps) for a file of size bytes: every full block
// plus the last, short or empty, read.
long long Blocks(std::int64_t size) {
    // With blocks of 32768 bytes, 32767 gives 1, 32768 gives 2 (a full block and an empty read)
    // and 100000 gives 4 (three full blocks and 1696 bytes).
    return size / CopyBlockSize + 1;
}

// Follows symbolic links, since it uses stat. A result of 0 can also mean that stat failed, so
// check separately that the file exists.
mode_t Mode(const std::string& path) {
    struct stat st {};
    if (stat(path.c_str(), &st) != 0) return 0;
    // Drops the file type and keeps the permission bits, so results compare directly with values
    // such as 0640.
    return st.st_mode & 07777;
}

// The count includes the descriptor that the directory walk itself holds open. It is the same
// extra on each call, so only the difference between two counts means anything.
int OpenDescriptors() {
    int n = 0;
    for ([[maybe_unused]] auto& e : fs::directory_iterator("/proc/self/fd")) ++n;
    return n;
}

// Runs f and hands back the copier's exception; fails the test when none comes.
template <typename F>
EFileCopyException ExpectCopyFailure(F&& f) {
    // Only EFileCopyException is caught. Another exception leaves the helper and fails the test
    // with its own text.
    try {
        f();
    } catch (const EFileCopyException& e) {
        return e;
    }
    // ADD_FAILURE does not stop the test, so the caller still needs an object to look at. Its
    // zeros match none of the kinds and codes the tests expect.
    ADD_FAILURE() << "no EFileCopyException";
    return EFileCopyException("none", 0, 0);
}

// GoogleTest builds a new fixture for each test, so each one starts with its own directory. The
// two names are only paths: neither file exists until a test writes it.
class CopierTest : public ::testing::Test {
  protected:
    vtest::NoHooks hooks;
    TempDir dir;
    // Built from dir, so dir must stay declared above it; members are initialised in the order of
    // declaration.
    const std::string src = dir / "IMG_0001.JPG";
    const std::string dst = dir / "copy.jpg";
};

}  // namespace

// ---- Progress arithmetic ------------------------------------------------------

TEST(ProgressPosition, EmptyOrNegativeSizeGivesMax) {
    // There is nothing to divide by here, so the position plays no part and the bar goes straight
    // to its end. That is how an empty file still finishes with a full bar.
    EXPECT_EQ(ProgressPosition(0, 0, 0, 100), 100);
    EXPECT_EQ(ProgressPosition(0, -1, 5, 17), 17);
}

// The arguments are position, size, lowest and highest bar value. Rounding halves upwards would
// give 1 for the first line and 3 for the third, so those two tell the rounding rules apart.
TEST(ProgressPosition, HalvesGoToTheEvenNeighbour) {
    EXPECT_EQ(ProgressPosition(1, 4, 0, 2), 0);     // 0.5 -> 0
    EXPECT_EQ(ProgressPosition(3, 4, 0, 2), 2);     // 1.5 -> 2
    EXPECT_EQ(ProgressPosition(1, 2, 0, 5), 2);     // 2.5 -> 2
    EXPECT_EQ(ProgressPosition(1, 2, 0, 7), 4);     // 3.5 -> 4
    EXPECT_EQ(ProgressPosition(1, 3, 0, 100), 33);  // 33.3
    EXPECT_EQ(ProgressPosition(2, 3, 0, 100), 67);  // 66.7
    EXPECT_EQ(ProgressPosition(1, 2, 10, 15), 12);  // 10 + 2.5 -> 12
    EXPECT_EQ(ProgressPosition(1, 2, 10, 17), 14);  // 10 + 3.5 -> 14
}

// 4 GiB is 2^32, which becomes 0 when cut to 32 bits, so size and position both have to be 64 bits
// wide throughout.
TEST(ProgressPosition, ExactAtFourGibibytesAndBeyond) {
    constexpr std::int64_t GiB = std::int64_t{1} << 30;
    EXPECT_EQ(ProgressPosition(2 * GiB, 4 * GiB, 0, 100), 50);
    EXPECT_EQ(ProgressPosition(3 * GiB, 4 * GiB, 0, 100), 75);
    EXPECT_EQ(ProgressPosition(4 * GiB, 4 * GiB, 0, 100), 100);
    // One block short of the end is 99.9992, which rounds to 100: the bar may be full before the
    // last block is in.
    EXPECT_EQ(ProgressPosition(4 * GiB - 32768, 4 * GiB, 0, 100), 100);
    EXPECT_EQ(ProgressPosition(32768, 4 * GiB, 0, 100), 0);
    // Halves far beyond 32 bits: size = 200 x 2^25 (6.25 GiB), range 100, so
    // position (2k+1) x 2^25 lies exactly on k + 0.5.
    constexpr std::int64_t unit = std::int64_t{1} << 25;
    constexpr std::int64_t size = 200 * unit;
    EXPECT_EQ(ProgressPosition(1 * unit, size, 0, 100), 0);     // 0.5
    EXPECT_EQ(ProgressPosition(3 * unit, size, 0, 100), 2);     // 1.5
    EXPECT_EQ(ProgressPosition(5 * unit, size, 0, 100), 2);     // 2.5
    EXPECT_EQ(ProgressPosition(99 * unit, size, 0, 100), 50);   // 49.5
    EXPECT_EQ(ProgressPosition(101 * unit, size, 0, 100), 50);  // 50.5
    // One byte past the exact half has to tip the result to 51, and one byte before it has to give
    // 50. That byte is worth only about 0.000000015 on the bar, far below what a float can hold
    // next to 50.5.
    EXPECT_EQ(ProgressPosition(101 * unit + 1, size, 0, 100), 51);
    EXPECT_EQ(ProgressPosition(101 * unit - 1, size, 0, 100), 50);
    // A 40 GiB film on a bar of 0..INT_MAX: products far beyond 64 bits.
    constexpr std::int64_t film = 40 * GiB;
    EXPECT_EQ(ProgressPosition(film / 2, film, 0, INT_MAX), 1073741824);  // 1073741823.5
    EXPECT_EQ(ProgressPosition(film, film, 0, INT_MAX), INT_MAX);
    // The width of this bar is 2^32 - 1, which does not fit in an int, so the subtraction of the
    // two ends must be done in a wider type.
    EXPECT_EQ(ProgressPosition(film, film, INT_MIN, INT_MAX), INT_MAX);
    EXPECT_EQ(ProgressPosition(0, film, INT_MIN, INT_MAX), INT_MIN);
    // The largest inputs the types allow: the product of position and width is close to 2^95.
    EXPECT_EQ(ProgressPosition(INT64_MAX, INT64_MAX, INT_MIN, INT_MAX), INT_MAX);
}

// Without a limit these would come out as 300 and 40 (10 + 3 x 10). A file can grow after its size
// was taken, so the position may pass the size.
TEST(ProgressPosition, StaysOnTheBarWhenTheFileGrew) {
    EXPECT_EQ(ProgressPosition(300, 100, 0, 100), 100);
    EXPECT_EQ(ProgressPosition(300, 100, 10, 20), 20);
}

// ---- Successful copies -------------------------------------------------------

TEST_F(CopierTest, SizesTable) {
    // The sizes lie on and next to the block borders. At 65536 the data ends exactly with the
    // second block, and a third, empty read is needed to find the end, so three pumps are
    // expected.
    const std::int64_t sizes[] = {0, 1, 32767, 32768, 32769, 65536, 100000};
    for (std::int64_t size : sizes) {
        SCOPED_TRACE("size " + std::to_string(size));
        const std::string content = Pattern(static_cast<std::size_t>(size));
        vtest::WriteFile(src, content);
        TProgressBar bar;
        bar.setRange(0, 100);
        // Starts the bar away from both ends, so that a copy which never moves it is noticed, the
        // empty file included.
        bar.setValue(37);
        const long long pumpsBefore = Application().PumpCount;

        EXPECT_EQ(CopyFileWithProgress(src, dst, true, &bar), size);

        EXPECT_EQ(vtest::ReadFile(dst), content);
        EXPECT_EQ(bar.Position(), bar.maximum());
        EXPECT_EQ(Application().PumpCount - pumpsBefore, Blocks(size));
    }
}

TEST_F(CopierTest, BarMovesOncePerBlockBeforeEachPump) {
    vtest::WriteFile(src, Pattern(3 * 32768 + 100));
    TProgressBar bar;
    bar.setRange(10, 110);
    std::vector<int> seen;
    // Notes the bar at the moment of each pump. If the pump ran before the bar moved, 43 would
    // appear only at the second pump.
    Application().PumpHook = [&] { seen.push_back(bar.Position()); };

    CopyFileWithProgress(src, dst, true, &bar);

    // 10 + 100 x (k x 32768) / 98404, rounded: 43.3, 76.6, 99.9, then the end.
    EXPECT_EQ(seen, (std::vector<int>{43, 77, 110, 110}));
}

// The bar is what switches the pumping on: with a null bar no handler runs during the copy. Tests
// that hook into the middle of a copy therefore have to pass one.
TEST_F(CopierTest, WithoutABarThePumpNeverRuns) {
    vtest::WriteFile(src, Pattern(100000));
    int hooked = 0;
    Application().PumpHook = [&] { ++hooked; };
    const long long pumpsBefore = Application().PumpCount;

    EXPECT_EQ(CopyFileWithProgress(src, dst, true, nullptr), 100000);

    EXPECT_EQ(Application().PumpCount, pumpsBefore);
    EXPECT_EQ(hooked, 0);
    EXPECT_EQ(vtest::ReadFile(dst), vtest::ReadFile(src));
}

using vtest::TimeZone;

TEST_F(CopierTest, CopyKeepsTheSourcesExactMoment) {
    TimeZone amsterdam("Europe/Amsterdam");
    // 2026-10-25 00:30 UTC is the first 02:30 local (+02:00); an hour later
    // comes the second 02:30 (+01:00). A packed local time cannot tell them apart.
    const std::time_t firstHalfPastTwo = 1792888200;
    struct Case {
        const char* what;
        struct timespec when;
    };
    // Each moment is one that a packed DOS time loses: it counts in steps of two seconds, has no
    // time zone, and runs from 1980 to 2107. Only a copy of the full seconds and nanoseconds
    // passes them all.
    const Case cases[] = {
        {"odd second, nanoseconds", {vtest::LocalTime(2004, 3, 5, 14, 30, 11), 123456789}},
        {"the repeated hour", {firstHalfPastTwo, 0}},
        {"a camera clock reset to 1970", {vtest::LocalTime(1970, 1, 1, 12), 0}},
        {"after 2107", {vtest::LocalTime(2110, 6, 1), 5}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        vtest::WriteFile(src, Pattern(70000));
        // UTIME_OMIT leaves the access time alone; only the modification time is set. It must
        // follow WriteFile, as writing would set a new time.
        const struct timespec times[2] = {{0, UTIME_OMIT}, c.when};
        ASSERT_EQ(utimensat(AT_FDCWD, src.c_str(), times, 0), 0);

        CopyFileWithProgress(src, dst, false, nullptr);

        struct stat s {
        }, d{};
        ASSERT_EQ(stat(src.c_str(), &s), 0);
        ASSERT_EQ(stat(dst.c_str(), &d), 0);
        EXPECT_EQ(d.st_mtim.tv_sec, c.when.tv_sec);
        EXPECT_EQ(d.st_mtim.tv_nsec, c.when.tv_nsec);
        EXPECT_EQ(s.st_mtim.tv_sec, c.when.tv_sec);  // the source keeps its own time
        EXPECT_EQ(FileTime(dst), FileTime(src));
    }
}

TEST_F(CopierTest, LongerExistingDestinationIsCutAndKeepsItsAttributes) {
    vtest::WriteFile(src, "short");
    vtest::WriteFile(dst, Pattern(200000));
    // This is mode 0640. The source does not get it, so finding it on the result shows that it
    // came from the file that was replaced.
    fs::permissions(dst, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);

    EXPECT_EQ(CopyFileWithProgress(src, dst, false, nullptr), 5);

    EXPECT_EQ(vtest::ReadFile(dst), "short");
    EXPECT_EQ(FileGetAttr(dst) & faReadOnly, 0);
    EXPECT_EQ(Mode(dst), 0640u);
}

TEST_F(CopierTest, ReadOnlyDestinationIsOverwrittenAndReadOnlyAgain) {
    vtest::WriteFile(src, "new contents");
    // Longer than the new text on purpose: if the old file were not cut, its tail would show in
    // the comparison.
    vtest::WriteFile(dst, "old contents, longer than the new ones");
    vtest::MakeReadOnly(dst);
    ASSERT_NE(FileGetAttr(dst) & faReadOnly, 0);

    EXPECT_EQ(CopyFileWithProgress(src, dst, true, nullptr), 12);

    EXPECT_EQ(vtest::ReadFile(dst), "new contents");
    EXPECT_NE(FileGetAttr(dst) & faReadOnly, 0);
    // None of the three write bits may be left, neither for owner, group nor others.
    EXPECT_EQ(Mode(dst) & 0222, 0u);
}

TEST_F(CopierTest, ErrorModeIsSetDuringTheCopyAndRestoredAfterwards) {
    vtest::WriteFile(src, Pattern(40000));
    // Starts from a known 0, so that a mode left behind by the copy shows up, and keeps the
    // earlier value to put back at the end.
    const unsigned before = SetErrorMode(0);
    unsigned during = 0;
    Application().PumpHook = [&] { during = GetErrorMode(); };
    TProgressBar bar;

    CopyFileWithProgress(src, dst, true, &bar);
    EXPECT_EQ(during, SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX);
    EXPECT_EQ(GetErrorMode(), 0u);

    // The mode has to be restored when the copy ends in an exception too, here one raised because
    // the source cannot be opened.
    EXPECT_THROW(CopyFileWithProgress(dir / "missing", dst, true, &bar), EFileCopyException);
    EXPECT_EQ(GetErrorMode(), 0u);
    SetErrorMode(before);
}

// ---- Failures ------------------------------------------------------------------

TEST_F(CopierTest, MissingSourceFailsReadingAndLeavesTheDestination) {
    vtest::WriteFile(dst, "keep me");
    vtest::SetMTime(dst, vtest::LocalTime(2010, 1, 2));
    const std::time_t mtime = vtest::MTime(dst);

    const auto e =
        ExpectCopyFailure([&] { CopyFileWithProgress(dir / "missing.jpg", dst, true, nullptr); });

    EXPECT_EQ(e.Kind, CopyKindRead);
    EXPECT_EQ(e.ErrorCode, ErrorFileNotFound);
    // The texts differ by moment while the kind stays the same. A source that will not open gives
    // this one; a read that fails during the copy gives "Leesfout". Writing has the same pair,
    // "Fout bij schrijven" and "Schrijffout".
    EXPECT_EQ(e.Message(), "Fout bij lezen");
    EXPECT_EQ(vtest::ReadFile(dst), "keep me");
    // With the old time unchanged as well as the old text, the destination was not even rewritten
    // with the same bytes.
    EXPECT_EQ(vtest::MTime(dst), mtime);
}

TEST_F(CopierTest, ReadOnlyDestinationRefusedWithoutOverwrite) {
    vtest::WriteFile(src, "new");
    vtest::WriteFile(dst, "old");
    vtest::MakeReadOnly(dst);
    const mode_t mode = Mode(dst);

    const auto e = ExpectCopyFailure([&] { CopyFileWithProgress(src, dst, false, nullptr); });

    EXPECT_EQ(e.Kind, CopyKindWrite);
    EXPECT_EQ(e.ErrorCode, ErrorAccessDenied);
    EXPECT_EQ(e.Message(), "Fout bij schrijven");
    EXPECT_EQ(vtest::ReadFile(dst), "old");
    // A refusal must not leave the protection lifted, so the mode is compared as well as the
    // contents.
    EXPECT_EQ(Mode(dst), mode);
}

TEST_F(CopierTest, NeverWritesThroughALinkAtTheDestinationName) {
    vtest::WriteFile(src, "nieuw");
    const std::string elsewhere = dir / "elders.jpg";
    vtest::WriteFile(elsewhere, "blijft");
    vtest::MakeReadOnly(elsewhere);  // mode 444: the protection must stay too
    const mode_t mode = Mode(elsewhere);
    fs::create_symlink(elsewhere, dst);
    const auto e = ExpectCopyFailure([&] { CopyFileWithProgress(src, dst, true, nullptr); });
    EXPECT_EQ(e.Kind, CopyKindWrite);
    EXPECT_EQ(e.ErrorCode, 5);
    EXPECT_EQ(vtest::ReadFile(elsewhere), "blijft");
    EXPECT_EQ(Mode(elsewhere), mode);
    // The link itself has to survive too: the copy is refused, and the link is not replaced by a
    // regular file. A link to the source gets another number, 32, in NeverCopiesAFileOntoItself.
    EXPECT_TRUE(fs::is_symlink(dst));
    EXPECT_EQ(vtest::CopiesInTheMaking(ExtractFilePath(dst)), 0);
}

TEST_F(CopierTest, EveryFailureCarriesTheNumberOfTheCallThatFailed) {
    struct Case {
        const char* what;
        std::function<void()> fault;
        int kind, code;
        const char* text;  // what the user reads
    };
    // Arm names the kind of call, which call of that kind fails, counted from 1, and the errno it
    // fails with. Several errno values can share one number: ENODEV and ENOTCONN both become 21,
    // while ENOMEDIUM has its own, 1112.
    const Case cases[] = {
        {"read error", [] { FaultSeam::Arm(FaultOp::Read, 3, EIO); }, 1, 31, "Algemene fout"},
        {"write error", [] { FaultSeam::Arm(FaultOp::Write, 2, EIO); }, 2, 31, "Algemene fout"},
        {"card gone", [] { FaultSeam::Arm(FaultOp::Read, 2, ENODEV); }, 1, 21,
         "Het apparaat is niet klaar"},
        {"card not connected", [] { FaultSeam::Arm(FaultOp::Read, 1, ENOTCONN); }, 1, 21,
         "Het apparaat is niet klaar"},
        {"no medium", [] { FaultSeam::Arm(FaultOp::Read, 1, ENOMEDIUM); }, 1, 1112,
         "Het station is leeg"},
        {"source cannot be opened", [] { FaultSeam::Arm(FaultOp::Open, 1, EACCES); }, 1, 5,
         "Toegang geweigerd"},
        {"copy cannot be created", [] { FaultSeam::Arm(FaultOp::Create, 1, EROFS); }, 2, 19,
         "Het medium is schrijfbeveiligd"},
        // Cut by another program after the first block: the file is still
        // there, it only ended early.
        {"source cut short",
         [&] {
             Application().PumpHook = [&] {
                 if (truncate(src.c_str(), 40000) != 0) ADD_FAILURE() << "truncate";
                 Application().PumpHook = nullptr;
             };
         },
         1, 38, "Leespoging voorbij het eind van het bestand"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        vtest::WriteFile(src, Pattern(200000));
        vtest::WriteFile(dst, "old");
        TProgressBar bar;
        // Done after the files are written, so that the setup cannot use up the fault or set off
        // the hook.
        c.fault();

        const auto e = ExpectCopyFailure([&] { CopyFileWithProgress(src, dst, false, &bar); });
        // Ends the fault before the checks and the next case, so that one which was not reached
        // cannot strike there.
        FaultSeam::Disarm();
        Application().PumpHook = nullptr;

        EXPECT_EQ(e.Kind, c.kind);
        EXPECT_EQ(e.ErrorCode, c.code);
        EXPECT_EQ(ErrorText(e.ErrorCode), c.text);
        EXPECT_EQ(vtest::ReadFile(dst), "old");  // the old copy is never lost to a failed one
        EXPECT_EQ(vtest::CopiesInTheMaking(ExtractFilePath(dst)), 0);
    }
}

TEST_F(CopierTest, MissingDestinationFolderFailsWriting) {
    vtest::WriteFile(src, "x");
    const auto e = ExpectCopyFailure(
        [&] { CopyFileWithProgress(src, dir / "no/such/folder/x.jpg", true, nullptr); });
    EXPECT_EQ(e.Kind, CopyKindWrite);
    // Linux reports ENOENT both for a missing file and for a missing folder on the way to it. The
    // copier tells them apart: 3 here, 2 for the missing source above.
    EXPECT_EQ(e.ErrorCode, ErrorPathNotFound);
}

TEST_F(CopierTest, FullDiskRemovesThePartialCopy) {
    const std::string mountPoint = dir / "tiny";
    vtest::TinyTmpfs tmpfs(mountPoint, "64k");
    if (!tmpfs.Mounted())
        GTEST_SKIP() << "cannot mount a tmpfs here (errno " << tmpfs.Error()
                     << "); the full-disk test needs root";
    // Four times what the small disk holds. The source stays outside it, so all 64 KiB are there
    // for the copy and several blocks could go in before the space runs out.
    vtest::WriteFile(src, Pattern(256 * 1024));
    const std::string target = mountPoint + "/film.mov";
    TProgressBar bar;
    const long long pumpsBefore = Application().PumpCount;

    const auto e = ExpectCopyFailure([&] { CopyFileWithProgress(src, target, true, &bar); });

    EXPECT_EQ(e.Kind, CopyKindWrite);
    EXPECT_EQ(e.ErrorCode, ErrorDiskFull);
    EXPECT_EQ(e.Message(), "Schrijffout");
    EXPECT_FALSE(fs::exists(target));
    EXPECT_GT(Application().PumpCount, pumpsBefore);  // it did fail mid-file
    // The space is free again: a small file fits.
    vtest::WriteFile(src, "fits");
    // Succeeds only if the blocks of the failed copy were given back; removing its name while a
    // descriptor stayed open would not free them.
    EXPECT_EQ(CopyFileWithProgress(src, target, true, nullptr), 4);
}

TEST_F(CopierTest, FullDiskWithTheSourceOnTheSameDiskRemovesThePartialCopy) {
    // Source and copy on one file system: the kernel copies the blocks, and
    // runs out of space itself.
    const std::string mountPoint = dir / "tiny";
    // The source takes 65541 of the 98304 bytes, which leaves at most 32763: less than one block
    // of 32768, so the copy cannot be completed.
    vtest::TinyTmpfs tmpfs(mountPoint, "96k");
    if (!tmpfs.Mounted()) GTEST_SKIP() << "cannot mount a tmpfs here; needs root";
    const std::string source = mountPoint + "/film.mov";
    const std::string target = mountPoint + "/film_01.mov";
    const std::string content = Pattern(64 * 1024 + 5);
    vtest::WriteFile(source, content);
    TProgressBar bar;

    const auto e = ExpectCopyFailure([&] { CopyFileWithProgress(source, target, true, &bar); });

    EXPECT_EQ(e.Kind, CopyKindWrite);
    EXPECT_EQ(e.ErrorCode, ErrorDiskFull);
    EXPECT_FALSE(fs::exists(target));
    EXPECT_EQ(vtest::ReadFile(source), content);
}

TEST_F(CopierTest, SourceCutShortDuringTheCopyFailsReading) {
    vtest::WriteFile(src, Pattern(200000));
    TProgressBar bar;
    // Another program cuts the source after the first block (the deny-write
    // rule binds only this program).
    bool cut = false;
    Application().PumpHook = [&] {
        // At the first pump 32768 bytes are copied. The cut leaves 7232 more to read, and then the
        // data ends at 40000 where 200000 were expected. Ending early is an error, while a source
        // that grows is simply followed to its new end.
        if (!cut && truncate(src.c_str(), 40000) != 0) ADD_FAILURE() << "truncate";
        cut = true;
    };

    const auto e = ExpectCopyFailure([&] { CopyFileWithProgress(src, dst, true, &bar); });

    EXPECT_EQ(e.Kind, CopyKindRead);
    EXPECT_EQ(e.Message(), "Leesfout");
    EXPECT_FALSE(fs::exists(dst));
}

TEST_F(CopierTest, ReadErrorCarriesItsNumberAndRemovesThePartialCopy) {
    vtest::WriteFile(src, Pattern(200000));
    // The third read fails, so data has already been copied by then and there is something to
    // clean up. No bar is passed: the cleanup may not depend on the pumping.
    FaultSeam::Arm(FaultOp::Read, 3, EIO);

    const auto e = ExpectCopyFailure([&] { CopyFileWithProgress(src, dst, true, nullptr); });

    EXPECT_EQ(e.Kind, CopyKindRead);
    EXPECT_EQ(e.ErrorCode, ErrorIo);
    EXPECT_EQ(e.Message(), "Leesfout");
    EXPECT_FALSE(fs::exists(dst));
}

TEST_F(CopierTest, WriteErrorCarriesItsNumberAndRemovesThePartialCopy) {
    vtest::WriteFile(src, Pattern(200000));
    FaultSeam::Arm(FaultOp::Write, 2, EIO);

    const auto e = ExpectCopyFailure([&] { CopyFileWithProgress(src, dst, true, nullptr); });

    EXPECT_EQ(e.Kind, CopyKindWrite);
    EXPECT_EQ(e.ErrorCode, ErrorIo);
    EXPECT_FALSE(fs::exists(dst));
}

TEST_F(CopierTest, OtherExceptionsPassThroughWithoutAPartialCopy) {
    vtest::WriteFile(src, Pattern(200000));
    TProgressBar bar;
    // Thrown from inside the copy loop at the first pump. It must reach the caller with its own
    // type, not turned into an EFileCopyException, and the cleanup must run all the same.
    Application().PumpHook = [] { throw std::logic_error("handler failed"); };

    EXPECT_THROW(CopyFileWithProgress(src, dst, true, &bar), std::logic_error);

    EXPECT_FALSE(fs::exists(dst));
}

TEST_F(CopierTest, StreamsAreReleasedOnEveryPath) {
    vtest::WriteFile(src, Pattern(100000));
    // Counted after the source is written and before the first copy, so each later count shows
    // only what a copy left open. The three paths are a success, a failure halfway and a
    // destination that cannot be created.
    const int before = OpenDescriptors();

    CopyFileWithProgress(src, dst, true, nullptr);
    EXPECT_EQ(OpenDescriptors(), before);

    FaultSeam::Arm(FaultOp::Write, 2, EIO);
    EXPECT_THROW(CopyFileWithProgress(src, dst, true, nullptr), EFileCopyException);
    FaultSeam::Disarm();
    EXPECT_EQ(OpenDescriptors(), before);

    EXPECT_THROW(CopyFileWithProgress(src, dir / "no/folder/x", true, nullptr), EFileCopyException);
    EXPECT_EQ(OpenDescriptors(), before);

    // The deny-write hold on the source has ended as well.
    EXPECT_NO_THROW({ TFileStream again(src, fmOpenReadWrite | fmShareExclusive); });
}

TEST_F(CopierTest, FailureReportedOnFlushOrCloseKeepsTheOldCopy) {
    // Some file systems report unstored data only when the file is flushed or
    // closed. The fault made here: the copy's descriptor is closed behind the
    // stream's back during the last pump, so its flush fails (6); the same
    // with a copy made under its hidden name, which is also closed before it
    // takes its name.
    for (const bool hidden : {false, true}) {
        SCOPED_TRACE(hidden ? "hidden name" : "no name");
        vtest::ScopedHiddenNames names(hidden);
        vtest::WriteFile(src, Pattern(40000));
        fs::remove(dst);
        vtest::WriteFile(dst, "old");
        vtest::MakeReadOnly(dst);
        TProgressBar bar;
        long long pumps = 0;
        Application().PumpHook = [&] {
            // A file of 40000 bytes takes two pumps, so only the second one acts. By then all data
            // has been written, and only the flush is left to fail.
            if (++pumps != Blocks(40000)) return;
            for (auto& e : fs::directory_iterator("/proc/self/fd")) {
                std::error_code ec;
                // Each entry is a link to the open file. One without a name still shows a path in
                // its directory, so the parent folder finds the copy in both rounds. The error
                // code keeps an entry that cannot be read from throwing out of the hook.
                const fs::path target = fs::read_symlink(e.path(), ec);
                if (target.parent_path() == dir.Path() && target != fs::path(src) &&
                    target != fs::path(dst))
                    close(std::stoi(e.path().filename().string()));
            }
        };

        const auto e = ExpectCopyFailure([&] { CopyFileWithProgress(src, dst, true, &bar); });

        EXPECT_EQ(e.Kind, CopyKindWrite);
        EXPECT_EQ(e.ErrorCode, 6);
        EXPECT_EQ(e.Message(), "Schrijffout");
        EXPECT_EQ(vtest::ReadFile(dst), "old");  // the old copy is never lost to a failed one
        EXPECT_NE(FileGetAttr(dst) & faReadOnly, 0);
        EXPECT_EQ(vtest::CopiesInTheMaking(ExtractFilePath(dst)), 0);
        // The hook refers to pumps, which lives only for this round, so it has to go before the
        // round ends.
        Application().PumpHook = nullptr;
        // Lifts the read-only protection, so that the next round and the removal of the directory
        // start with an ordinary file.
        FileSetAttr(dst, faArchive);
    }
}

TEST_F(CopierTest, AFailureReportedOnlyOnCloseGivesTheCopyNoName) {
    // Some drives report data they could not store only when the file is
    // closed: a copy under a hidden name is closed before it takes its name.
    vtest::ScopedHiddenNames names;
    vtest::WriteFile(src, Pattern(40000));
    vtest::WriteFile(dst, "old");
    // The count relies on the order of closing: the source first, then the copy. If that order
    // changes, the fault hits the source and this number must change with it.
    vtest::ScopedFault fault(FaultOp::Close, 2, EIO);  // 1: the source

    const auto e = ExpectCopyFailure([&] { CopyFileWithProgress(src, dst, true, nullptr); });

    EXPECT_EQ(e.Kind, CopyKindWrite);
    EXPECT_EQ(e.ErrorCode, 31);
    EXPECT_EQ(vtest::ReadFile(dst), "old");
    EXPECT_EQ(vtest::CopiesInTheMaking(ExtractFilePath(dst)), 0);
}

// ---- The copy in the making is a file of its own -------------------------------------

TEST_F(CopierTest, ASourceThatGrowsWhileItIsCopiedIsCopiedAsItIsAtItsEnd) {
    // The added part has its own seed. With the same seed it would repeat the start of the first
    // part, and a copy that read the wrong place could go unnoticed.
    const std::string first = Pattern(100000), more = Pattern(50000, 2);
    vtest::WriteFile(src, first);
    TProgressBar bar;
    bool grown = false;
    vtest::ScopedPumpHook hook([&] {
        if (grown) return;
        grown = true;
        std::ofstream(src, std::ios::binary | std::ios::app) << more;
    });

    // The result counts the bytes really copied, 100000 + 50000, not the size the source had when
    // the copy began.
    EXPECT_EQ(CopyFileWithProgress(src, dst, true, &bar), 150000);
    EXPECT_EQ(vtest::ReadFile(dst), first + more);
}

TEST_F(CopierTest, ANameTooLongForTheFileSystemIsRefusedBeforeAnythingIsWritten) {
    vtest::WriteFile(src, Pattern(1000));
    // More than the 255 bytes ext4 and tmpfs hold.
    const std::string tooLong = dir / (std::string(300, 'n') + ".jpg");
    vtest::StepRecorder steps;

    const auto e = ExpectCopyFailure([&] { CopyFileWithProgress(src, tooLong, true, nullptr); });

    EXPECT_EQ(e.Kind, CopyKindWrite);
    EXPECT_EQ(e.ErrorCode, 206);
    EXPECT_TRUE(steps.Steps().empty());  // not even a file in the making

    // A name that fits, but not with the hidden name's dot, token and
    // suffix: the copy in the making takes a short hidden name instead.
    const std::string justFits = dir / (std::string(251, 'n') + ".jpg");
    for (const bool hidden : {false, true}) {
        SCOPED_TRACE(hidden ? "hidden names" : "files without a name");
        vtest::ScopedHiddenNames names(hidden);
        fs::remove(justFits);
        vtest::WriteFile(justFits, "old");  // replaced: a hidden name either way
        EXPECT_EQ(CopyFileWithProgress(src, justFits, true, nullptr), 1000);
        EXPECT_EQ(vtest::ReadFile(justFits), Pattern(1000));
        EXPECT_EQ(vtest::CopiesInTheMaking(dir.Dir()), 0);
    }
}

// ---- Never onto itself -------------------------------------------------------------

TEST_F(CopierTest, NeverCopiesAFileOntoItself) {
    struct Case {
        const char* what;
        // Called only after src has been written, because a hard link needs an existing file to
        // point to.
        std::function<std::string()> makeDest;  // another name for src
        bool sourceReadOnly;
    };
    const Case cases[] = {
        {"same path", [&] { return src; }, false},
        {"path with ./", [&] { return dir.Dir() + "./IMG_0001.JPG"; }, false},
        {"path with ../",
         [&] { return dir.Dir() + "../" + dir.Path().filename().string() + "/IMG_0001.JPG"; },
         false},
        {"hard link",
         [&] {
             fs::create_hard_link(src, dir / "hard.jpg");
             return dir / "hard.jpg";
         },
         false},
        {"symbolic link",
         [&] {
             fs::create_symlink(src, dir / "soft.jpg");
             return dir / "soft.jpg";
         },
         false},
        {"read-only, same path", [&] { return src; }, true},
        {"read-only, hard link",
         [&] {
             fs::create_hard_link(src, dir / "hard.jpg");
             return dir / "hard.jpg";
         },
         true},
        {"read-only, symbolic link",
         [&] {
             fs::create_symlink(src, dir / "soft.jpg");
             return dir / "soft.jpg";
         },
         true},
    };
    const std::string content = Pattern(100000, 7);
    const std::time_t mtime = vtest::LocalTime(2004, 3, 5, 9, 8, 7);
    for (const Case& c : cases) {
        // Both settings must give the same number. For a read-only source with "keep", the check
        // for the same file has to come first, or the answer would be 5 instead of 32.
        for (bool overwriteReadOnly : {true, false}) {
            SCOPED_TRACE(std::string(c.what) + (overwriteReadOnly ? ", overwrite" : ", keep"));
            // Links left by an earlier round must go first: creating one under a name that exists
            // fails. Removing a link does not touch the source.
            fs::remove(dir / "hard.jpg");
            fs::remove(dir / "soft.jpg");
            // An earlier case may have left the source read-only, and it has to be writable before
            // it can be filled again.
            if (fs::exists(src))
                fs::permissions(src, fs::perms::owner_write, fs::perm_options::add);
            vtest::WriteFile(src, content);
            if (c.sourceReadOnly) vtest::MakeReadOnly(src);
            // Set after the writing, which would change it. Together with the contents and the
            // mode it shows that a refused copy left no trace on the source.
            vtest::SetMTime(src, mtime);
            const mode_t mode = Mode(src);
            const std::string dest = c.makeDest();
            TProgressBar bar;

            const auto e = ExpectCopyFailure(
                [&] { CopyFileWithProgress(src, dest, overwriteReadOnly, &bar); });

            EXPECT_EQ(e.Kind, CopyKindWrite);
            EXPECT_EQ(e.ErrorCode, ErrorSharingViolation);  // before the read-only refusal
            EXPECT_EQ(vtest::ReadFile(src), content);
            EXPECT_EQ(vtest::MTime(src), mtime);
            EXPECT_EQ(Mode(src), mode);
        }
    }
}

// The file name is the same and the folder lies within the source's own, yet it is another file.
// Only being the very same file is refused.
TEST_F(CopierTest, DestinationInsideTheSourceFolderIsFine) {
    vtest::WriteFile(src, Pattern(50000));
    fs::create_directory(dir / "sub");
    EXPECT_EQ(CopyFileWithProgress(src, dir / "sub/IMG_0001.JPG", true, nullptr), 50000);
    EXPECT_EQ(vtest::ReadFile(dir / "sub/IMG_0001.JPG"), vtest::ReadFile(src));
}

// ---- Beyond 2 GiB -------------------------------------------------------------------

// Writing 2 GiB takes some seconds: opt-in with VONKEL_LARGE_TESTS=1, which the
// full test command sets.
TEST_F(CopierTest, SparseFilmJustOverTwoGibibytesCopiesWhole) {
    if (!std::getenv("VONKEL_LARGE_TESTS"))
        GTEST_SKIP() << "writes 2 GiB (some seconds); set VONKEL_LARGE_TESTS=1 to run it";
    // 2147487744 bytes: in a signed 32-bit number this would be -2147479552, so a narrow counter
    // anywhere in the copy shows.
    constexpr std::int64_t size = (std::int64_t{1} << 31) + 4096;
    {
        const int fd = open(src.c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0644);
        ASSERT_GE(fd, 0);
        // Sets the length without writing data, so the source is nearly all holes, which read as
        // zeros. The copy still has to deliver the full length.
        ASSERT_EQ(ftruncate(fd, size), 0);
        // Bytes on both sides of the 2 GiB mark and at the very end.
        ASSERT_EQ(pwrite(fd, "2GiB", 4, (std::int64_t{1} << 31) - 2), 4);
        ASSERT_EQ(pwrite(fd, "tail", 4, size - 4), 4);
        close(fd);
    }
    TProgressBar bar;
    bar.setRange(0, 1000);
    std::vector<int> seen;
    Application().PumpHook = [&] {
        // Notes only changes. The 65537 pumps would otherwise fill the list with repeated values,
        // and the check for a steady rise would fail on them.
        if (seen.empty() || seen.back() != bar.Position()) seen.push_back(bar.Position());
    };
    const long long pumpsBefore = Application().PumpCount;

    EXPECT_EQ(CopyFileWithProgress(src, dst, true, &bar), size);

    EXPECT_EQ(static_cast<std::int64_t>(fs::file_size(dst)), size);
    EXPECT_EQ(Application().PumpCount - pumpsBefore, Blocks(size));
    EXPECT_EQ(bar.Position(), 1000);
    // The bar ran 0..Max without a jump back (no 32-bit wrap).
    ASSERT_FALSE(seen.empty());
    for (std::size_t i = 1; i < seen.size(); ++i) EXPECT_GT(seen[i], seen[i - 1]);
    // One block moves the bar by about 0.015 of 1000, so no value can be skipped: 0 and the 1000
    // steps after it each appear once.
    EXPECT_EQ(seen.size(), 1001u);  // 0 (first block), 1 .. 1000
    const int fd = open(dst.c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    // One byte more than is read; the zero that stays behind ends the text for EXPECT_STREQ.
    char mid[5] = {}, tail[5] = {};
    EXPECT_EQ(pread(fd, mid, 4, (std::int64_t{1} << 31) - 2), 4);
    EXPECT_EQ(pread(fd, tail, 4, size - 4), 4);
    close(fd);
    EXPECT_STREQ(mid, "2GiB");
    EXPECT_STREQ(tail, "tail");
}
