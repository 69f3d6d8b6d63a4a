/*
 * Runs TFileStream against real files, a FIFO and a full device, and checks byte counts,
 * positions, file times and error codes. Reads and writes report failure by a short count plus
 * GetLastError, while a failed open or create throws. The tests therefore set the last error to
 * zero before the call whose code they check. FaultOp faults are armed to produce errors that a
 * healthy disk would not give.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include "TestUtil.h"
#include "platform/FileServices.h"
#include "platform/Streams.h"

using namespace vonkel;
using vtest::TempDir;

namespace {}  // namespace

TEST(Streams, ShortFileReadsShortWithoutError) {
    TempDir dir;
    const std::string f = dir / "short.jpg";
    vtest::WriteFile(f, "hello");
    TFileStream s(f, fmOpenRead | fmShareDenyWrite);
    EXPECT_EQ(s.Size(), 5);
    std::vector<char> buf(32768);
    // Cleared first, so that a zero afterwards shows the short read set no error and not that an
    // old value was lucky.
    SetLastError(0);
    EXPECT_EQ(s.Read(buf.data(), 32768), 5);
    EXPECT_EQ(GetLastError(), 0);
    EXPECT_EQ(std::string(buf.data(), 5), "hello");
    EXPECT_EQ(s.Position(), 5);
    EXPECT_EQ(s.Read(buf.data(), 32768), 0);  // at the end: nothing, still no error
    EXPECT_EQ(GetLastError(), 0);
}

TEST(Streams, BlockReadsFillTheBuffer) {
    TempDir dir;
    const std::string f = dir / "big.bin";
    std::string content(65536 + 100, '\0');
    // The factor 7 is odd, so the bytes repeat only after 256 positions and a smaller shift in the
    // data shows up in the comparison.
    for (size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>(i * 7);
    vtest::WriteFile(f, content);
    TFileStream s(f, fmOpenRead | fmShareDenyWrite);
    std::vector<char> buf(32768);
    std::string back;
    std::int64_t n;
    std::vector<std::int64_t> counts;
    // The first short count ends the loop: 65636 bytes come as 32768, 32768 and 100.
    do {
        n = s.Read(buf.data(), 32768);
        counts.push_back(n);
        back.append(buf.data(), static_cast<size_t>(n));
    } while (n == 32768);
    EXPECT_EQ(counts, (std::vector<std::int64_t>{32768, 32768, 100}));
    EXPECT_EQ(back, content);
}

TEST(Streams, CreateWritesAndEmpties) {
    TempDir dir;
    const std::string f = dir / "out.jpg";
    // These 26 bytes outlast the 3 written later, so a create that failed to empty the file would
    // leave a tail behind.
    vtest::WriteFile(f, "old content that is longer");
    {
        TFileStream w(f, fmCreate | fmShareExclusive);
        EXPECT_EQ(w.Size(), 0);
        EXPECT_EQ(w.Write("new", 3), 3);
        EXPECT_EQ(w.Position(), 3);
        EXPECT_EQ(w.Size(), 3);
        EXPECT_TRUE(w.Close());
        EXPECT_TRUE(w.Close());  // twice is harmless
    }
    EXPECT_EQ(vtest::ReadFile(f), "new");
}

TEST(Streams, OpenAndCreateFailures) {
    TempDir dir;
    struct Case {
        std::string path;
        unsigned mode;
        bool create;
        int code;
    };
    vtest::fs::create_directory(dir / "sub");
    // The codes tell the cases apart: 2 when only the file is missing, 3 when its folder is, 5
    // when the path is itself a folder.
    const Case cases[] = {
        {dir / "missing.jpg", fmOpenRead | fmShareDenyWrite, false, 2},
        {dir / "nofolder/missing.jpg", fmOpenRead | fmShareDenyWrite, false, 3},
        {dir / "nofolder/new.jpg", fmCreate | fmShareExclusive, true, 3},
        {dir / "sub", fmCreate | fmShareExclusive, true, 5},
        {dir / "sub", fmOpenWrite, false, 5},
        {dir / "sub", fmOpenRead | fmShareDenyWrite, false, 5},
    };
    for (const Case& c : cases) {
        SetLastError(0);
        try {
            TFileStream s(c.path, c.mode);
            ADD_FAILURE() << "opened " << c.path;
        } catch (const EFCreateError&) {
            // The exception type must follow the mode: fmCreate gives EFCreateError, the open
            // modes EFOpenError.
            EXPECT_TRUE(c.create) << c.path;
            EXPECT_EQ(GetLastError(), c.code) << c.path;
        } catch (const EFOpenError&) {
            EXPECT_FALSE(c.create) << c.path;
            EXPECT_EQ(GetLastError(), c.code) << c.path;
        }
    }
    // A failed create must not make the missing folder on the way.
    EXPECT_FALSE(vtest::fs::exists(dir / "nofolder"));
}

TEST(Streams, FileTimeRoundTripKeepsAccessTime) {
    TempDir dir;
    const std::string f = dir / "a.jpg";
    vtest::WriteFile(f, "x");
    // Gives the access time a known value and leaves the modification time alone, so that a change
    // made by SetFileTime would be noticed below.
    struct timespec atimeOnly[2] = {{1000000000, 0}, {0, UTIME_OMIT}};
    ASSERT_EQ(utimensat(AT_FDCWD, f.c_str(), atimeOnly, 0), 0);

    // DOS times count seconds in steps of two; the even 56 survives the round trip exactly.
    const std::time_t t = vtest::LocalTime(2004, 3, 5, 12, 34, 56);
    {
        TFileStream w(f, fmOpenWrite | fmShareExclusive);
        EXPECT_TRUE(w.SetFileTime(PackDosDateTime(t)));
        EXPECT_EQ(w.GetFileTime(), PackDosDateTime(t));
        SetLastError(0);
        // The value that stands for no time is refused, and the check after the block shows that
        // the time set before it stayed.
        EXPECT_FALSE(w.SetFileTime(NoDosDateTime));
        EXPECT_EQ(GetLastError(), 87);
    }
    EXPECT_EQ(vtest::MTime(f), t);
    struct stat st {};
    ASSERT_EQ(stat(f.c_str(), &st), 0);
    EXPECT_EQ(st.st_atime, 1000000000);

    // Set through a stream opened for reading as well (the copy's time is set
    // on the destination, but nothing forbids a reader).
    const std::time_t t2 = vtest::LocalTime(2044, 6, 1, 8, 0, 0);
    {
        TFileStream r(f, fmOpenRead | fmShareDenyNone);
        EXPECT_TRUE(r.SetFileTime(PackDosDateTime(t2)));
    }
    EXPECT_EQ(vtest::MTime(f), t2);
    EXPECT_EQ(FileTime(f), std::optional<DosDateTime>(PackDosDateTime(t2)));
}

TEST(Streams, OldTimeGivesMinusOne) {
    TempDir dir;
    const std::string f = dir / "old.jpg";
    vtest::WriteFile(f, "x");
    // DOS dates begin in 1980, so this time has no packed form.
    vtest::SetMTime(f, vtest::LocalTime(1979, 6, 1));
    TFileStream r(f, fmOpenRead | fmShareDenyWrite);
    EXPECT_EQ(r.GetFileTime(), NoDosDateTime);
}

TEST(Streams, FullDeviceGivesDiskFull) {
    if (!vtest::fs::exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
    // Linux offers this device for the purpose: opening it works, and writes to it fail with
    // ENOSPC.
    TFileStream w("/dev/full", fmOpenWrite | fmShareDenyNone);
    char buf[4096] = {};
    SetLastError(0);
    EXPECT_EQ(w.Write(buf, sizeof buf), 0);
    EXPECT_EQ(GetLastError(), 112);
}

TEST(Streams, SizesBeyondFourGiB) {
    TempDir dir;
    const std::string f = dir / "film.mov";
    // Cut to 32 bits this would become 1 GiB + 3, so a narrow size or offset anywhere gives a
    // wrong answer. Seeking past the end and writing there leaves a hole that takes hardly any
    // disk space.
    const std::int64_t far = (std::int64_t{5} << 30) + 3;  // 5 GiB + 3, sparse
    {
        TFileStream w(f, fmCreate | fmShareExclusive);
        // A file system that refuses such sizes says nothing about the stream, hence a skip and
        // not a failure.
        if (w.Seek(far, soFromBeginning) != far) GTEST_SKIP() << "no large files here";
        if (w.Write("end", 3) != 3) GTEST_SKIP() << "no large files here";
        EXPECT_EQ(w.Size(), far + 3);
        EXPECT_EQ(w.Position(), far + 3);
    }
    TFileStream r(f, fmOpenRead | fmShareDenyWrite);
    EXPECT_EQ(r.Size(), far + 3);
    // The size is far + 3, so three back from the end is far, where "end" was written.
    EXPECT_EQ(r.Seek(-3, soFromEnd), far);
    char buf[8] = {};
    EXPECT_EQ(r.Read(buf, sizeof buf), 3);
    EXPECT_EQ(std::string(buf, 3), "end");
}

TEST(Streams, FifoNeverHangs) {
    TempDir dir;
    const std::string p = dir / "pipe";
    ASSERT_EQ(mkfifo(p.c_str(), 0666), 0);
    SetLastError(0);
    // A plain blocking open for writing would wait here for a reader; the stream must fail at once
    // instead.
    vtest::ExpectError<EFOpenError>(
        [&] { TFileStream(p, fmOpenWrite | fmShareDenyNone); },
        21);  // no reader                    // ENXIO: the device is not ready
    TFileStream r(p, fmOpenRead | fmShareDenyWrite);  // no writer: returns at once
    char buf[16];
    EXPECT_EQ(r.Read(buf, sizeof buf), 0);
}

TEST(Streams, FaultSeamFailsTheNthCall) {
    vtest::ScopedFault fault;
    TempDir dir;
    const std::string f = dir / "a.bin";
    vtest::WriteFile(f, std::string(100, 'x'));
    char buf[10];

    // Arm takes the kind of call, which call from now on fails, and the errno it fails with. The
    // fault is spent after that one failure.
    fault.Arm(FaultOp::Read, 2, EIO);
    {
        TFileStream r(f, fmOpenRead | fmShareDenyWrite);
        SetLastError(0);
        EXPECT_EQ(r.Read(buf, 10), 10);
        // Only 10 of the 100 bytes are used up, so this zero is the fault and not the end; the
        // last error is what tells the two apart.
        EXPECT_EQ(r.Read(buf, 10), 0);
        EXPECT_EQ(GetLastError(), 31);
        EXPECT_EQ(r.Read(buf, 10), 10);  // one failure only
    }

    fault.Arm(FaultOp::Write, 1, ENOSPC);
    {
        TFileStream w(dir / "b.bin", fmCreate | fmShareExclusive);
        SetLastError(0);
        EXPECT_EQ(w.Write(buf, 10), 0);
        EXPECT_EQ(GetLastError(), 112);
        // A successful delete afterwards keeps the write's error.
        w.Close();
        EXPECT_TRUE(DeleteFile(dir / "b.bin"));
        EXPECT_EQ(GetLastError(), 112);
    }

    fault.Arm(FaultOp::Open, 2, EACCES);
    // This is the first open and passes; the next one meets the fault.
    EXPECT_NO_THROW(TFileStream(f, fmOpenRead));
    SetLastError(0);
    vtest::ExpectError<EFOpenError>([&] { TFileStream(f, fmOpenRead); }, 5);

    fault.Arm(FaultOp::Open, 1, EACCES);  // FileTime's open counts as an open
    SetLastError(0);
    EXPECT_FALSE(FileTime(f).has_value());
    EXPECT_EQ(GetLastError(), 5);
    EXPECT_TRUE(FileTime(f).has_value());

    fault.Arm(FaultOp::Create, 1, EFBIG);
    EXPECT_NO_THROW(TFileStream(f, fmOpenRead));  // opens do not count for creates
    SetLastError(0);
    vtest::ExpectError<EFCreateError>([&] { TFileStream(dir / "c.bin", fmCreate); }, 223);
    // The failed create must leave no file behind.
    EXPECT_FALSE(vtest::fs::exists(dir / "c.bin"));

    fault.Arm(FaultOp::Read, 1, ENOMEDIUM);
    // Without this the fault armed just above would fail the read below.
    FaultSeam::Disarm();
    TFileStream r(f, fmOpenRead);
    EXPECT_EQ(r.Read(buf, 10), 10);
}

TEST(Streams, DeniedCreateLeavesNoHolderBehind) {
    // A create refused for the share rule must not itself keep the file held.
    TempDir dir;
    const std::string f = dir / "a.jpg";
    vtest::WriteFile(f, "abc");
    {
        // This holder shares the file against writing, so the exclusive create must be refused
        // while it is open.
        TFileStream src(f, fmOpenRead | fmShareDenyWrite);
        EXPECT_THROW(TFileStream(f, fmCreate | fmShareExclusive), EFCreateError);
    }
    EXPECT_TRUE(FileSetAttr(f, faReadOnly));
    // Leaves out faReadOnly again, since a read-only file would normally refuse the create that
    // follows.
    EXPECT_TRUE(FileSetAttr(f, faArchive));
    EXPECT_NO_THROW(TFileStream(f, fmCreate | fmShareExclusive));
}
