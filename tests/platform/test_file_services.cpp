/*
 * Tests the file layer that gives POSIX files the behaviour and error numbers of Windows: packed
 * DOS time stamps, attributes, share rules, masks and listings, paths and reading ahead. Failures
 * come back as an exception with an ErrorCode or as a plain result with the number in
 * GetLastError, and several tests check both. Much of the state is per process (last error, error
 * mode, current folder), so tests clear it or put it back. What a process cannot undo, such as
 * dropping root or filtering system calls, is done in a forked child that answers with its exit
 * code.
 */
#include <grp.h>
#include <gtest/gtest.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "TestUtil.h"
#include "engine/Copier.h"
#include "platform/FileServices.h"
#include "platform/Streams.h"

using namespace vonkel;
using vtest::CurrentDirGuard;
using vtest::TempDir;

namespace {

// Keeps the permission bits with set-uid, set-gid and sticky, and drops the file type. It follows
// links; when stat fails the test is marked failed and the result is 0.
mode_t ModeOf(const std::string& path) {
    struct stat st {};
    EXPECT_EQ(stat(path.c_str(), &st), 0) << path;
    return st.st_mode & 07777;
}

}  // namespace

// ---- Time stamps -------------------------------------------------------------------

TEST(FileServicesTime, PackUnpackRoundTrip) {
    struct Case {
        int y, mo, d, h, mi, s;
    };
    // The seconds are even because a stamp counts in steps of two. The dates take in both ends of
    // the range, a leap day and the two sides of the turn to 2044, where the sign changes.
    const Case cases[] = {
        {1980, 1, 1, 0, 0, 0},      {2004, 3, 5, 12, 34, 56}, {2000, 2, 29, 23, 59, 58},
        {2043, 12, 31, 23, 59, 58}, {2044, 1, 1, 0, 0, 0},    {2107, 12, 31, 23, 59, 58},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.y) + "-" + std::to_string(c.mo) + "-" + std::to_string(c.d));
        const std::time_t t = vtest::LocalTime(c.y, c.mo, c.d, c.h, c.mi, c.s);
        const DosDateTime d = PackDosDateTime(t);
        ASSERT_NE(d, NoDosDateTime);
        const DosDateParts p = UnpackDosDateTime(d);
        EXPECT_EQ(p.Year, c.y);
        EXPECT_EQ(p.Month, c.mo);
        EXPECT_EQ(p.Day, c.d);
        EXPECT_EQ(p.Hour, c.h);
        EXPECT_EQ(p.Minute, c.mi);
        EXPECT_EQ(p.Second, c.s);
        EXPECT_EQ(DosDateTimeToTime(d), t);
    }
}

TEST(FileServicesTime, SecondsAreHalved) {
    const std::time_t odd = vtest::LocalTime(2004, 3, 5, 10, 20, 31);
    const DosDateTime d = PackDosDateTime(odd);
    // 31 / 2 gives 15 in the low five bits, which reads back as second 30, one second early. A
    // copy's stamp can therefore differ from the exact time by a second.
    EXPECT_EQ(d & 0x1F, 15);
    EXPECT_EQ(UnpackDosDateTime(d).Second, 30);
    EXPECT_EQ(DosDateTimeToTime(d), odd - 1);
}

TEST(FileServicesTime, KnownBitLayout) {
    // 5 March 2004 12:34:56: (24 << 25) | (3 << 21) | (5 << 16) | (12 << 11) | (34 << 5) | 28
    const DosDateTime d = PackDosDateTime(vtest::LocalTime(2004, 3, 5, 12, 34, 56));
    // 24 is 2004 - 1980 and 28 is half of 56. The fields run from year down to seconds, so within
    // the positive range a later time is a larger number.
    EXPECT_EQ(d, (24 << 25) | (3 << 21) | (5 << 16) | (12 << 11) | (34 << 5) | 28);
}

TEST(FileServicesTime, Year2044IsNegativeAndComparesOlder) {
    const DosDateTime late2043 = PackDosDateTime(vtest::LocalTime(2043, 12, 31, 23, 59, 58));
    const DosDateTime early2044 = PackDosDateTime(vtest::LocalTime(2044, 1, 1, 0, 0, 0));
    const DosDateTime y1980 = PackDosDateTime(vtest::LocalTime(1980, 1, 1, 0, 0, 0));
    EXPECT_GT(late2043, 0);
    // 2044 - 1980 = 64, and 64 << 25 is the top bit of a 32-bit number, so the stamp turns
    // negative and a signed comparison puts it even before 1980.
    EXPECT_LT(early2044, 0);
    // A negative stamp can still be a valid one: test for NoDosDateTime, not for a value below
    // zero.
    EXPECT_NE(early2044, NoDosDateTime);
    EXPECT_LT(early2044, late2043);
    EXPECT_LT(early2044, y1980);
    EXPECT_EQ(UnpackDosDateTime(early2044).Year, 2044);
}

TEST(FileServicesTime, OutsideRangeIsMinusOne) {
    // The year has seven bits, so 1980 + 127 = 2107 is the last one that fits. The first and third
    // times lie just outside the two ends.
    const std::time_t cases[] = {
        vtest::LocalTime(1979, 12, 31, 23, 59, 59),
        vtest::LocalTime(1970, 1, 1, 12, 0, 0),
        vtest::LocalTime(2108, 1, 1, 0, 0, 0),
        vtest::LocalTime(2200, 6, 1, 0, 0, 0),
    };
    for (std::time_t t : cases) EXPECT_EQ(PackDosDateTime(t), NoDosDateTime) << t;
    EXPECT_EQ(DosDateTimeToTime(NoDosDateTime), -1);
}

TEST(FileServicesTime, InvalidStampsGiveMinusOne) {
    // Puts the raw fields together without any check, so that impossible dates can be made. The
    // last field is the halved second: 30 stands for second 60. The shifts are done unsigned to
    // keep the sign bit out of them.
    auto make = [](int y, int mo, int d, int h, int mi, int s2) {
        return static_cast<DosDateTime>(
            (static_cast<std::uint32_t>(y - 1980) << 25) | (static_cast<std::uint32_t>(mo) << 21) |
            (static_cast<std::uint32_t>(d) << 16) | (static_cast<std::uint32_t>(h) << 11) |
            (static_cast<std::uint32_t>(mi) << 5) | static_cast<std::uint32_t>(s2));
    };
    EXPECT_EQ(DosDateTimeToTime(make(2004, 0, 5, 0, 0, 0)), -1);   // month 0
    EXPECT_EQ(DosDateTimeToTime(make(2004, 13, 5, 0, 0, 0)), -1);  // month 13
    EXPECT_EQ(DosDateTimeToTime(make(2004, 2, 0, 0, 0, 0)), -1);   // day 0
    EXPECT_EQ(DosDateTimeToTime(make(2003, 2, 29, 0, 0, 0)), -1);  // no leap year
    EXPECT_EQ(DosDateTimeToTime(make(2004, 4, 31, 0, 0, 0)), -1);  // April 31
    EXPECT_EQ(DosDateTimeToTime(make(2004, 3, 5, 24, 0, 0)), -1);  // hour 24
    EXPECT_EQ(DosDateTimeToTime(make(2004, 3, 5, 0, 60, 0)), -1);  // minute 60
    EXPECT_EQ(DosDateTimeToTime(make(2004, 3, 5, 0, 0, 30)), -1);  // second 60
    // The counterpart of the cases above: a valid date built by the same helper is accepted, so
    // the -1 results come from the bad field.
    EXPECT_NE(DosDateTimeToTime(make(2004, 2, 29, 0, 0, 0)), -1);  // leap day
}

TEST(FileServicesTime, FileTimeReadsTheStamp) {
    TempDir dir;
    const std::string f = dir / "a.jpg";
    vtest::WriteFile(f, "x");
    const std::time_t t = vtest::LocalTime(2004, 3, 5, 12, 0, 2);
    vtest::SetMTime(f, t);
    const auto stamp = FileTime(f);
    ASSERT_TRUE(stamp.has_value());
    EXPECT_EQ(*stamp, PackDosDateTime(t));

    vtest::SetMTime(f, vtest::LocalTime(1975, 1, 1));
    // A file whose time does not fit still gives a value, the one for "no stamp"; an empty
    // optional is kept for a file that cannot be looked up.
    EXPECT_EQ(FileTime(f), std::optional<DosDateTime>(NoDosDateTime));
}

TEST(FileServicesTime, FileTimeOfMissingFile) {
    TempDir dir;
    // Cleared so that the 2 below must have been set by this call.
    SetLastError(0);
    EXPECT_FALSE(FileTime(dir / "missing.jpg").has_value());
    EXPECT_EQ(GetLastError(), 2);
    // The folder itself is missing here, which gives 3 (path not found) where a missing file in an
    // existing folder gives 2.
    EXPECT_FALSE(FileTime(dir / "nofolder/missing.jpg").has_value());
    EXPECT_EQ(GetLastError(), 3);
}

TEST(FileServicesTime, FileTimeOfReadOnlyFile) {
    TempDir dir;
    const std::string f = dir / "ro.jpg";
    vtest::WriteFile(f, "x");
    vtest::MakeReadOnly(f);
    EXPECT_TRUE(FileTime(f).has_value());
}

// From here on the kernel answers every time change of this process with
// success and changes nothing: what a file system driver that silently
// ignores it (some FUSE drivers, FAT mounted "quiet" for a non-owner) gives
// the program. For a child process only: it cannot be undone.
bool IgnoreTimeChanges() {
    // Loads the number of the system call and compares it with utimensat. If equal, the next
    // instruction runs and returns error number 0, which the caller sees as success although the
    // call is skipped; if not, one instruction is jumped over and the call is allowed.
    struct sock_filter filter[] = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(struct seccomp_data, nr)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_utimensat, 0, 1),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | 0),  // "done", not done
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
    };
    struct sock_fprog program = {static_cast<unsigned short>(std::size(filter)), filter};
    // The first prctl has to come before the second: without it the kernel refuses a filter from a
    // process that lacks the privilege to install one.
    return prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 &&
           prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) == 0;
}

// Runs work in a child process set up by setUp (which may not be undone in
// this one) and gives back its exit code: work's result up to 254, 254 for
// an exception, 255 when the set-up failed.
int InChild(const std::function<bool()>& setUp, const std::function<int()>& work) {
    // A result of -1 means that fork or waitpid failed or that the child was ended by a signal, so
    // it cannot be mistaken for an exit code.
    const pid_t pid = fork();
    if (pid < 0) return -1;
    if (pid == 0) {
        // _exit instead of exit: the child must not run the exit handlers or flush the output
        // buffers it has copied from the test program.
        if (!setUp()) _exit(255);
        try {
            // The cap keeps 255 free for a failed set-up. Error numbers passed through here
            // therefore have to stay below 254 to be told apart.
            _exit(std::min(work(), 254));
        } catch (...) {
            _exit(254);
        }
    }
    int status = 0;
    if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
    return WEXITSTATUS(status);
}

TEST(FileServicesTime, ATimeThatDidNotTakeIsReported) {
    constexpr uid_t kNobody = 65534;
    const struct timespec when = {vtest::LocalTime(2004, 3, 5, 14, 7, 11), 123456789};
    struct Case {
        const char* what;
        std::function<bool()> setUp;  // in the child; false when it cannot be done
        int result;                   // 0 when the time took, else the last error
        std::time_t written = 0;      // when the file was written, if not now
    };
    const Case cases[] = {
        {"the owner", [] { return true; }, 0},
        // Refused by the system, not ignored: the system's own error.
        {"another user",
         [] { return setgroups(0, nullptr) == 0 && setgid(kNobody) == 0 && setuid(kNobody) == 0; },
         5},
        {"a file system that keeps the time of writing", IgnoreTimeChanges, 29},
        // The time set long after the data was written, as for a copy that
        // waited in a batch: the time kept is still a time of writing.
        {"the same, the file written a minute before", IgnoreTimeChanges, 29, 60},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.result == 5 && !vtest::IsRoot()) continue;  // needs a file of another user
        TempDir dir;
        // The next steps let the child work as another user: the folder can be entered and, with
        // mode 0666 below, the file can be opened for writing. What is then refused is setting a
        // chosen time, which the system leaves to the owner.
        vtest::fs::permissions(dir.Path(), vtest::fs::perms(0755));
        const std::string f = dir / "IMG_0001.JPG";
        vtest::WriteFile(f, "foto");  // written now
        vtest::fs::permissions(f, vtest::fs::perms(0666));
        // Done in the parent, where no filter is in force, so this change does take effect.
        if (c.written) vtest::SetMTime(f, std::time(nullptr) - c.written);
        // The time the file must still have when the child's change is refused or ignored.
        const std::time_t written = vtest::MTime(f);
        const int result = InChild(c.setUp, [&] {
            // As the copier sets and checks a copy's time: through the open file.
            TFileStream file(f, fmOpenReadWrite | fmShareDenyNone);
            // An error from SetTimes is passed on as it is. CheckTime is asked only after a
            // reported success, which is just what the filtered system call gives.
            const int set = file.SetTimes(when);
            return set != 0 ? set : file.CheckTime(when);
        });
        ASSERT_NE(result, 255) << "the child could not be set up";
        EXPECT_EQ(result, c.result);
        // Read by the parent from the file itself, so the outcome does not rest on what the child
        // reported.
        EXPECT_EQ(vtest::MTime(f), c.result == 0 ? when.tv_sec : written);
    }
}

TEST(FileServicesTime, ACopyWhoseTimeDidNotTakeGetsNoName) {
    // Where a copy's time is set in the commit, after its data is stored, a
    // time the file system drops fails the copy there, and it takes no name.
#ifdef __SANITIZE_THREAD__
    // The copy in the child starts a thread, and ThreadSanitizer ends any
    // child that does so when it was forked from a process with threads.
    GTEST_SKIP() << "ThreadSanitizer cannot start threads in a forked child of a threaded process";
#endif
    TempDir dir;
    const std::string src = dir / "IMG_0001.JPG", dst = dir / "copy.jpg";
    vtest::WriteFile(src, "foto");
    vtest::SetMTime(src, vtest::LocalTime(2004, 3, 5, 14, 7, 10));
    const int result = InChild(IgnoreTimeChanges, [&] {
        // Set inside the child, so the switch ends with that process and does not reach the other
        // tests.
        TFileStream::UseHiddenNamesOnly(true);
        try {
            CopyFileWithProgress(src, dst, true, nullptr);
            return 0;
        } catch (const EFileCopyException& e) {
            // The error code becomes the child's exit code. A copy that succeeds gives 0, and an
            // exception of another type ends as 254 in InChild.
            return e.ErrorCode;
        }
    });
    ASSERT_NE(result, 255) << "the child could not be set up";
    EXPECT_EQ(result, 29);
    EXPECT_FALSE(vtest::fs::exists(dst));
    // The failed copy must leave neither its final name nor an unfinished file behind.
    EXPECT_EQ(vtest::CopiesInTheMaking(dir.Dir()), 0);
}

// ---- Existence and attributes ----------------------------------------------------------

TEST(FileServicesExists, FolderIsNoFile) {
    TempDir dir;
    vtest::WriteFile(dir / "f.txt", "x");
    // Both spellings of the folder are tried, with and without the final "/", because callers use
    // either.
    const std::string noSlash = dir.Path().string();
    EXPECT_FALSE(FileExists(noSlash));
    EXPECT_FALSE(FileExists(dir.Dir()));
    EXPECT_TRUE(DirectoryExists(noSlash));
    EXPECT_TRUE(DirectoryExists(dir.Dir()));
    EXPECT_TRUE(FileExists(dir / "f.txt"));
    EXPECT_FALSE(DirectoryExists(dir / "f.txt"));
    EXPECT_FALSE(FileExists(dir / "missing"));
    EXPECT_FALSE(DirectoryExists(dir / "missing"));
    EXPECT_FALSE(DirectoryExists(""));
    EXPECT_FALSE(FileExists(""));
    EXPECT_TRUE(DirectoryExists("/"));
}

TEST(FileServicesAttr, AttributeMapping) {
    TempDir dir;
    vtest::WriteFile(dir / "file.jpg", "x");
    vtest::WriteFile(dir / ".hidden.jpg", "x");
    vtest::WriteFile(dir / "ro.jpg", "x");
    vtest::MakeReadOnly(dir / "ro.jpg");
    vtest::fs::create_directory(dir / "sub");
    ASSERT_EQ(mkfifo((dir / "pipe").c_str(), 0666), 0);
    vtest::fs::create_directory_symlink(dir / "sub", dir / "sublink");
    vtest::fs::create_symlink(dir / "file.jpg", dir / "filelink");
    vtest::fs::create_symlink(dir / "gone", dir / "dangling");

    struct Case {
        const char* name;
        int attr;
    };
    // Links are followed, so a link has the attributes of what it points to. One that points
    // nowhere is still an entry and counts as a system file, like the FIFO, instead of giving -1.
    const Case cases[] = {
        {"file.jpg", faArchive},
        {".hidden.jpg", faArchive | faHidden},
        {"ro.jpg", faArchive | faReadOnly},
        {"sub", faDirectory},
        {"pipe", faSysFile},
        {"sublink", faDirectory},
        {"filelink", faArchive},
        {"dangling", faSysFile},
    };
    for (const Case& c : cases) EXPECT_EQ(FileGetAttr(dir / c.name), c.attr) << c.name;
    EXPECT_EQ(FileGetAttr(dir.Dir() + "sub/"), faDirectory);
    EXPECT_EQ(FileGetAttr(dir.Dir() + "sub/."), faDirectory);  // "." is not hidden

    SetLastError(0);
    EXPECT_EQ(FileGetAttr(dir / "missing"), -1);
    EXPECT_EQ(GetLastError(), 2);
}

TEST(FileServicesAttr, SetAttrChangesOnlyWriteBits) {
    TempDir dir;
    const std::string f = dir / "a.jpg";
    vtest::WriteFile(f, "x");
    // Group write is set on purpose: making the file read-only takes away every write bit (0764
    // becomes 0544), and making it writable again gives back the owner's alone (0744).
    ASSERT_EQ(chmod(f.c_str(), 0764), 0);

    EXPECT_TRUE(FileSetAttr(f, faReadOnly | faArchive));
    EXPECT_EQ(ModeOf(f), 0544u);
    EXPECT_EQ(FileGetAttr(f), faReadOnly | faArchive);

    EXPECT_TRUE(FileSetAttr(f, faArchive));
    EXPECT_EQ(ModeOf(f), 0744u);  // owner write back, nothing else
    EXPECT_EQ(FileGetAttr(f), faArchive);

    ASSERT_EQ(chmod(f.c_str(), 0666), 0);
    EXPECT_TRUE(FileSetAttr(f, faArchive));  // already writable: unchanged
    EXPECT_EQ(ModeOf(f), 0666u);
    // Set-uid, owner read, group read and write. The owner's write bit is added, 04464 to 04664,
    // while set-uid stays and faHidden changes nothing.
    ASSERT_EQ(chmod(f.c_str(), 04464), 0);
    EXPECT_TRUE(FileSetAttr(f, faArchive | faHidden));  // only the owner's write bit comes
    EXPECT_EQ(ModeOf(f), 04664u);

    SetLastError(0);
    EXPECT_FALSE(FileSetAttr(dir / "missing", faArchive));
    EXPECT_EQ(GetLastError(), 2);
}

// ---- Read-only for everyone ----------------------------------------------------------------

TEST(FileServicesReadOnly, RefusedForWritingCreatingDeletingEvenAsRoot) {
    TempDir dir;
    const std::string f = dir / "ro.jpg";
    vtest::WriteFile(f, "original");
    vtest::MakeReadOnly(f);

    SetLastError(0);
    // The kernel lets root past the permission bits, so when the tests run as root the refusal has
    // to come from the file layer looking at the mode itself.
    vtest::ExpectError<EFOpenError>([&] { TFileStream(f, fmOpenWrite | fmShareExclusive); }, 5);
    SetLastError(0);
    vtest::ExpectError<EFOpenError>([&] { TFileStream(f, fmOpenReadWrite | fmShareDenyNone); }, 5);
    SetLastError(0);
    vtest::ExpectError<EFCreateError>([&] { TFileStream(f, fmCreate); }, 5);
    // Cleared again because the refusals above also stand for code 5, and a number left over would
    // make the check below pass by itself.
    SetLastError(0);
    // On Linux removing a name depends on the rights of the folder, not of the file, so here too
    // the mode has to be checked before the removal.
    EXPECT_FALSE(DeleteFile(f));
    EXPECT_EQ(GetLastError(), 5);

    EXPECT_TRUE(FileExists(f));
    // A refused fmCreate must not have emptied the file on its way to the refusal.
    EXPECT_EQ(vtest::ReadFile(f), "original");

    // Reading stays allowed.
    { TFileStream r(f, fmOpenRead | fmShareDenyWrite); }

    // Archive alone makes it writable again.
    EXPECT_TRUE(FileSetAttr(f, faArchive));
    {
        // fmCreate on an existing file empties it first: the content becomes "new" and not
        // "newginal".
        TFileStream w(f, fmCreate);
        EXPECT_EQ(w.Write("new", 3), 3);
    }
    EXPECT_EQ(vtest::ReadFile(f), "new");
    EXPECT_TRUE(DeleteFile(f));
    EXPECT_FALSE(FileExists(f));
}

TEST(FileServicesDelete, Failures) {
    TempDir dir;
    SetLastError(0);
    EXPECT_FALSE(DeleteFile(dir / "missing"));
    EXPECT_EQ(GetLastError(), 2);
    EXPECT_FALSE(DeleteFile(dir / "nofolder/missing"));
    EXPECT_EQ(GetLastError(), 3);
    vtest::fs::create_directory(dir / "sub");
    // The folder is empty and could be removed, but this call is for files: it answers 5 and
    // leaves the folder in place.
    EXPECT_FALSE(DeleteFile(dir / "sub"));
    EXPECT_EQ(GetLastError(), 5);
    EXPECT_TRUE(DirectoryExists(dir / "sub"));
}

TEST(FileServicesDelete, LinkToReadOnlyFileRemovesTheLinkOnly) {
    TempDir dir;
    vtest::WriteFile(dir / "ro.jpg", "x");
    vtest::MakeReadOnly(dir / "ro.jpg");
    vtest::fs::create_symlink(dir / "ro.jpg", dir / "link.jpg");
    // Deleting looks at the link itself, unlike FileGetAttr, which follows it. Judged by its
    // target, the link would be refused as read-only.
    EXPECT_TRUE(DeleteFile(dir / "link.jpg"));
    EXPECT_TRUE(FileExists(dir / "ro.jpg"));
}

TEST(FileServicesLastError, SuccessDoesNotClearIt) {
    TempDir dir;
    vtest::WriteFile(dir / "a", "x");
    // Any number the calls below would not set themselves will do. Because success leaves the last
    // error alone, it means something only right after a call that failed.
    SetLastError(112);
    EXPECT_TRUE(DeleteFile(dir / "a"));
    EXPECT_EQ(FileGetAttr(dir.Dir()), faDirectory);
    EXPECT_TRUE(DirectoryExists(dir.Dir()));
    EXPECT_EQ(GetLastError(), 112);
}

// ---- Folders -----------------------------------------------------------------------------

TEST(FileServicesCreateDir, OneLevelAndFailures) {
    TempDir dir;
    CreateDir(dir / "new");
    EXPECT_TRUE(DirectoryExists(dir / "new"));
    CreateDir(dir.Dir() + "withslash/");
    EXPECT_TRUE(DirectoryExists(dir / "withslash"));

    struct Case {
        std::string path;
        int code;
    };
    vtest::WriteFile(dir / "file", "x");
    const Case cases[] = {
        {dir / "new", 80},      // exists
        {dir / "a/b", 3},       // a folder on the way is missing
        {dir / "file/sub", 3},  // a file on the way
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        vtest::ExpectError<EInOutError>([&] { CreateDir(c.path); }, c.code);
        // The number is given twice, in the exception and as the last error, and the two must
        // agree.
        EXPECT_EQ(GetLastError(), c.code);
    }
}

// An ext2 file system without file types in its folders, loop-mounted on
// folder: its listings tell no entry's type (as some network and FUSE file
// systems), so every entry must be looked up. Needs root and mke2fs.
class TypelessFileSystem {
  public:
    // Makes a 2 MB image file, puts the file system in it and mounts it. The commands are joined
    // with &&, so mounted_ becomes true only when each of them worked, and without root they are
    // not started at all.
    explicit TypelessFileSystem(const TempDir& dir) : mountPoint_(dir / "ext2") {
        const std::string image = dir / "ext2.img";
        vtest::fs::create_directory(mountPoint_);
        mounted_ = vtest::IsRoot() && std::system(("truncate -s 2M '" + image +
                                                   "' && mke2fs -q -t ext2 -O ^filetype '" + image +
                                                   "' 2>/dev/null && mount -o loop '" + image +
                                                   "' '" + mountPoint_ + "' 2>/dev/null")
                                                      .c_str()) == 0;
    }
    ~TypelessFileSystem() {
        // A lazy unmount: it detaches the folder even while something in it is still open, so that
        // a failed test does not leave the mount behind.
        if (mounted_) umount2(mountPoint_.c_str(), MNT_DETACH);
    }
    // A copy would unmount the same folder a second time when destroyed.
    TypelessFileSystem(const TypelessFileSystem&) = delete;
    TypelessFileSystem& operator=(const TypelessFileSystem&) = delete;
    // To be asked before Dir() is used: when the mount failed, the mount point is just an ordinary
    // folder, whose listing would not test what is meant.
    bool Mounted() const { return mounted_; }
    const std::string& Dir() const { return mountPoint_; }

  private:
    std::string mountPoint_;
    bool mounted_ = false;
};

TEST(FileServicesSubfolders, OnlyVisibleRealFoldersSortedWithoutRegardToCase) {
    TempDir dir;
    // Declared after dir and so destroyed before it: the unmount comes before the temporary folder
    // goes.
    TypelessFileSystem typeless(dir);
    struct Case {
        const char* what;
        std::string folder;
    };
    const Case cases[] = {
        {"the listing tells each type", dir / "kaart/"},
        {"the listing tells no type", typeless.Mounted() ? typeless.Dir() + "/kaart/" : ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The skip leaves the whole test, not just this round, so the case that may be skipped has
        // to be the last one.
        if (c.folder.empty()) GTEST_SKIP() << "cannot mount an ext2 file system here";
        const std::string f = c.folder;
        // create_directories makes "kaart" itself along with the first name.
        for (const char* name : {"b", "101CANON", "A", "100canon", "a", "_x", "Zeta", ".verborgen"})
            vtest::fs::create_directories(f + name);
        vtest::WriteFile(f + "photo.jpg", "x");
        vtest::WriteFile(f + ".dotfile", "x");
        ASSERT_EQ(mkfifo((f + "pipe").c_str(), 0666), 0);
        vtest::fs::create_directory_symlink(f + "b", f + "link");
        // Links to folders are left out of this listing although FileGetAttr calls them folders,
        // so walking down the tree cannot run in circles through this one.
        vtest::fs::create_directory_symlink(f, f + "lus");  // a cycle
        vtest::fs::create_symlink(f + "weg", f + "dangling");
        // "_x" before "A" shows that names are compared in lower case: "_" (0x5F) comes before "a"
        // (0x61) but after "Z" (0x5A). "A" and "a" are then equal, and the capital comes first.
        EXPECT_EQ(ListSubfolders(f),
                  (std::vector<std::string>{"100canon", "101CANON", "_x", "A", "a", "b", "Zeta"}));
    }
}

TEST(FileServicesSubfolders, AFolderThatCannotBeReadIsAnErrorNotAnEmptyFolder) {
    constexpr uid_t kNobody = 65534;
    TempDir dir;
    // Lets the other user reach "dicht", so that the error comes from that folder and not from the
    // one above it.
    vtest::fs::permissions(dir.Path(), vtest::fs::perms(0755));
    vtest::WriteFile(dir / "photo.jpg", "x");
    vtest::fs::create_directories(dir / "dicht/sub");
    vtest::fs::permissions(dir / "dicht", vtest::fs::perms(0311));  // entered, never read
    struct Case {
        std::string folder;
        bool asNobody;  // root reads every folder: an ordinary user in a child
        int code;
    };
    const Case cases[] = {
        {dir / "weg/", false, 2},
        {dir / "photo.jpg/", false, 3},
        {dir / "dicht/", true, 5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.folder);
        if (!c.asNobody) {
            vtest::ExpectError<EInOutError>([&] { ListSubfolders(c.folder); }, c.code);
            continue;
        }
        // A child is needed because the change of user cannot be taken back, and the tests after
        // this one may need root.
        const pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            // The user is changed last: after setuid the process would no longer have the right to
            // change its groups. When the tests do not run as root, mode 0311 already keeps the
            // owner from reading.
            if (vtest::IsRoot() &&
                (setgroups(0, nullptr) != 0 || setgid(kNobody) != 0 || setuid(kNobody) != 0))
                _exit(255);
            try {
                ListSubfolders(c.folder);
            } catch (const EInOutError& e) {
                // The code travels as the exit code. A listing that raises no error ends with 0
                // and so fails the comparison with 5.
                _exit(e.ErrorCode);
            }
            _exit(0);
        }
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), c.code);
    }
}

// ---- Masks and listings ---------------------------------------------------------------------

TEST(FileServicesMask, Table) {
    struct Case {
        const char* name;
        const char* mask;
        bool match;
    };
    // Masks follow the Windows habits: "*.*" also matches a name without a dot, and "IMG.*"
    // matches plain "IMG". Upper and lower case are equal beyond ASCII too, and "?" stands for one
    // character, not one byte, so it matches the two-byte "é". An empty mask matches nothing, and
    // "a*?c" needs at least one character between "a" and "c".
    const Case cases[] = {
        {"IMG_0001.JPG", "*.jpg", true},
        {"img_0001.jpg", "*.JPG", true},
        {"IMG_0001.JPEG", "*.jpg", false},
        {"IMG_0001.JPG", "*.jpeg", false},
        {"README", "*.*", true},
        {"a.b.c", "*.*", true},
        {".profile", "*.*", true},
        {"README", "*", true},
        {"IMG", "IMG.*", true},
        {"IMG.JPG", "img.*", true},
        {"IMG1.JPG", "img.*", false},
        {"a.jpg", "?.jpg", true},
        {"ab.jpg", "?.jpg", false},
        {"ÉTÉ.jpg", "été.JPG", true},
        {"é.jpg", "?.jpg", true},
        {"photo.jpg.bak", "*.jpg", false},
        {"x.jpg", "", false},
        {"abc", "a*c", true},
        {"abbbc", "a*b*c", true},
        {"ac", "a*?c", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(MatchesMask(c.name, c.mask), c.match) << c.name << " ~ " << c.mask;
}

// A folder with eight names that count as regular files, the link to a file and the hidden one
// among them, and four that end in ".jpg" but must stay out: a folder, a FIFO, a dangling link and
// a link to a folder. Since ListFiles changes the current folder of the process, each test also
// holds a guard. A file added to SetUp changes the expected lists of several tests.
class FileServicesList : public ::testing::Test {
  protected:
    void SetUp() override {
        for (const char* n : {"IMG_0001.JPG", "b.jpg", "a.JPEG", "README", "C.Tif", ".hidden.jpg"})
            vtest::WriteFile(dir / n, "x");
        vtest::WriteFile(dir / "ro.jpg", "x");
        vtest::MakeReadOnly(dir / "ro.jpg");
        vtest::fs::create_directory(dir / "folder.jpg");
        EXPECT_EQ(mkfifo((dir / "pipe.jpg").c_str(), 0666), 0);
        vtest::fs::create_symlink(dir / "b.jpg", dir / "link.jpg");
        vtest::fs::create_symlink(dir / "gone", dir / "dangling.jpg");
        vtest::fs::create_directory_symlink(dir / "folder.jpg", dir / "dirlink.jpg");
    }
    // Members are destroyed in reverse order, so the guard below ends while this folder still
    // exists.
    TempDir dir;
    CurrentDirGuard cwd;
};

TEST_F(FileServicesList, SortedCaseInsensitiveRegularFilesOnly) {
    using V = std::vector<std::string>;
    // Unlike ListSubfolders, this listing includes names that start with a dot, and "." sorts them
    // before the letters.
    EXPECT_EQ(ListFiles(dir.Dir(), "*.jpg"),
              (V{".hidden.jpg", "b.jpg", "IMG_0001.JPG", "link.jpg", "ro.jpg"}));
    EXPECT_EQ(ListFiles(dir.Dir(), "*.jpg;*.jpeg;*.tif"),
              (V{".hidden.jpg", "a.JPEG", "b.jpg", "C.Tif", "IMG_0001.JPG", "link.jpg", "ro.jpg"}));
    EXPECT_EQ(ListFiles(dir.Dir(), "*.*"), (V{".hidden.jpg", "a.JPEG", "b.jpg", "C.Tif",
                                              "IMG_0001.JPG", "link.jpg", "README", "ro.jpg"}));
}

TEST_F(FileServicesList, NameMatchedByTwoMasksListedTwice) {
    using V = std::vector<std::string>;
    // "b.jpg" matches both masks and comes once for each; the sort puts the two side by side.
    // Nothing removes duplicates, so a caller that wants each file once must do so itself.
    EXPECT_EQ(ListFiles(dir.Dir(), "*.jpg;b*"),
              (V{".hidden.jpg", "b.jpg", "b.jpg", "IMG_0001.JPG", "link.jpg", "ro.jpg"}));
    EXPECT_EQ(ListFiles(dir.Dir(), "README;*.*;readme"),
              (V{".hidden.jpg", "a.JPEG", "b.jpg", "C.Tif", "IMG_0001.JPG", "link.jpg", "README",
                 "README", "README", "ro.jpg"}));
}

TEST_F(FileServicesList, UnmatchedAreTheRegularFilesNoMaskMatchesEachOnce) {
    using V = std::vector<std::string>;
    const V everyRegular = {".hidden.jpg",  "a.JPEG",   "b.jpg",  "C.Tif",
                            "IMG_0001.JPG", "link.jpg", "README", "ro.jpg"};
    struct Case {
        const char* masks;
        V unmatched;
    };
    const Case cases[] = {
        // Never the FIFO, the folder, the link to a folder or the dangling link.
        {"*.tif",
         {".hidden.jpg", "a.JPEG", "b.jpg", "IMG_0001.JPG", "link.jpg", "README", "ro.jpg"}},
        {"*.jpg;*.JPG;b*", {"a.JPEG", "C.Tif", "README"}},  // once, whatever the masks
        {"*.*", {}},
        {"", everyRegular},
    };
    for (const Case& c : cases) {
        // The old entry shows that the vector is replaced, not added to, even where the result is
        // empty.
        V unmatched = {"from before"};
        const V listed = ListFiles(dir.Dir(), c.masks, &unmatched);
        EXPECT_EQ(unmatched, c.unmatched) << c.masks;
        // Asking for the unmatched names as well must not change the listing itself.
        EXPECT_EQ(listed, ListFiles(dir.Dir(), c.masks)) << c.masks;
    }
}

TEST(FileServicesListOrder, NamesEqualButForCaseKeepMaskOrder) {
    TempDir dir;
    CurrentDirGuard cwd;
    vtest::WriteFile(dir / "a.jpg", "x");
    vtest::WriteFile(dir / "A.JPG", "x");
    vtest::WriteFile(dir / "B.jpg", "x");
    using V = std::vector<std::string>;
    // Both masks match both spellings: first the first mask's two, then the second's.
    EXPECT_EQ(ListFiles(dir.Dir(), "*.jpg;a*"), (V{"A.JPG", "a.jpg", "A.JPG", "a.jpg", "B.jpg"}));
    // The first mask gives "B.jpg", the second "A.JPG", "a.jpg" and "B.jpg". The sort moves the
    // first find behind the names with "a", and names that are equal but for case keep the order
    // in which they were found.
    EXPECT_EQ(ListFiles(dir.Dir(), "b*;*.JPG"), (V{"A.JPG", "a.jpg", "B.jpg", "B.jpg"}));
}

TEST_F(FileServicesList, EmptyMasksAndBlanks) {
    using V = std::vector<std::string>;
    // No mask means no files. It is not read as "*.*".
    EXPECT_TRUE(ListFiles(dir.Dir(), "").empty());
    EXPECT_TRUE(ListFiles(dir.Dir(), ";").empty());
    EXPECT_TRUE(ListFiles(dir.Dir(), "  ").empty());
    // Blanks around a mask are dropped, and the empty masks between or after semicolons are passed
    // over.
    EXPECT_EQ(ListFiles(dir.Dir(), " *.jpeg ; *.tif "), (V{"a.JPEG", "C.Tif"}));
    EXPECT_EQ(ListFiles(dir.Dir(), "*.jpeg;;"), (V{"a.JPEG"}));
}

TEST_F(FileServicesList, MakesTheFolderCurrent) {
    // The result is not used: the test is about the side effect on the process, which also changes
    // what relative paths refer to.
    ListFiles(dir.Dir(), "*.jpg");
    // The system reports the current folder with its links resolved, so the expected path has to
    // be made canonical too.
    EXPECT_EQ(GetCurrentFolder(), vtest::fs::canonical(dir.Path()).string());
    ListFiles(dir.Path().string(), "*.jpg");  // without the final "/" as well
    EXPECT_EQ(GetCurrentFolder(), vtest::fs::canonical(dir.Path()).string());
}

TEST_F(FileServicesList, ReadsTheFolderAnew) {
    EXPECT_EQ(ListFiles(dir.Dir(), "new*").size(), 0u);
    vtest::WriteFile(dir / "new.jpg", "x");
    // The same folder and mask as before the file was written, so a listing kept from the first
    // call would show here.
    EXPECT_EQ(ListFiles(dir.Dir(), "new*"), std::vector<std::string>{"new.jpg"});
}

TEST(FileServicesListFail, FolderThatCannotBeEntered) {
    TempDir dir;
    CurrentDirGuard cwd;
    vtest::WriteFile(dir / "file", "x");
    struct Case {
        std::string folder;
        int code;
    };
    const Case cases[] = {
        {dir / "file", 3},          // not a folder (ENOTDIR)
        {dir.Dir() + "file/", 3},   //
        {dir / "missing", 2},       // the folder itself is missing
        {dir / "missing/sub/", 3},  // a folder on the way is missing
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.folder);
        vtest::ExpectError<EInOutError>([&] { ListFiles(c.folder, "*.*"); }, c.code);
        // The last error must carry the same number as the exception, as it does for CreateDir.
        EXPECT_EQ(GetLastError(), c.code);
    }
}

// ---- Share rule ---------------------------------------------------------------------------

TEST(FileServicesShare, DenyWriteHolderBlocksCreateAndAttributes) {
    TempDir dir;
    const std::string f = dir / "src.jpg";
    vtest::WriteFile(f, "precious");
    ASSERT_EQ(chmod(f.c_str(), 0444), 0);  // read-only source, as a copy onto itself meets it
    {
        TFileStream src(f, fmOpenRead | fmShareDenyWrite);
        SetLastError(0);
        // Without this refusal the copier would take the write protection off its own source when
        // a file is copied onto itself.
        EXPECT_FALSE(FileSetAttr(f, faArchive));  // the copier's step before creating
        EXPECT_EQ(GetLastError(), 32);
        EXPECT_EQ(ModeOf(f), 0444u);
        // Held and read-only: the share rule is what refuses.
        SetLastError(0);
        vtest::ExpectError<EFCreateError>([&] { TFileStream(f, fmCreate | fmShareExclusive); }, 32);
        SetLastError(0);
        EXPECT_FALSE(DeleteFile(f));
        EXPECT_EQ(GetLastError(), 32);

        // Now writable, so 5 is ruled out as an answer and what is left is the share rule with 32.
        ASSERT_EQ(chmod(f.c_str(), 0644), 0);
        for (unsigned mode : {fmCreate, fmCreate | fmShareExclusive}) {
            SetLastError(0);
            vtest::ExpectError<EFCreateError>([&] { TFileStream(f, mode); }, 32);
        }
        // The first mode denies nothing to others and is refused all the same: what counts is the
        // rule of the stream that already holds the file.
        for (unsigned mode : {fmOpenWrite | fmShareDenyNone, fmOpenReadWrite | fmShareExclusive}) {
            SetLastError(0);
            vtest::ExpectError<EFOpenError>([&] { TFileStream(f, mode); }, 32);
        }
        SetLastError(0);
        EXPECT_FALSE(DeleteFile(f));
        EXPECT_EQ(GetLastError(), 32);

        // Through another name for the same file as well.
        vtest::fs::create_symlink(f, dir / "alias.jpg");
        // A symbolic and a hard link lead to the same file by other paths, so the share rule has
        // to go by the file's identity and not by its name.
        ASSERT_EQ(link(f.c_str(), (dir / "hard.jpg").c_str()), 0);
        EXPECT_THROW(TFileStream(dir / "alias.jpg", fmCreate), EFCreateError);
        EXPECT_THROW(TFileStream(dir / "hard.jpg", fmCreate), EFCreateError);

        // Reading stays allowed, and the source reads whole.
        TFileStream again(f, fmOpenRead | fmShareDenyNone);
        char buf[64];
        // Each stream has its own position, so both read all 8 bytes from the start. That the text
        // is complete also shows that none of the refused fmCreate calls emptied the file.
        EXPECT_EQ(again.Read(buf, sizeof buf), 8);
        EXPECT_EQ(src.Read(buf, sizeof buf), 8);
        EXPECT_EQ(std::string(buf, 8), "precious");
        EXPECT_EQ(vtest::ReadFile(f), "precious");
    }
    // Released with the stream.
    EXPECT_TRUE(FileSetAttr(f, faArchive));
    { TFileStream w(f, fmCreate); }
    // Opened with fmCreate and closed without a write, the file is left empty.
    EXPECT_EQ(vtest::ReadFile(f), "");
}

TEST(FileServicesShare, DenyNoneReaderBlocksNothing) {
    TempDir dir;
    const std::string f = dir / "a.jpg";
    vtest::WriteFile(f, "abc");
    TFileStream r(f, fmOpenRead | fmShareDenyNone);
    // The counterpart of the test above: a reader that denies nothing stops neither a change of
    // attributes nor, while it is still open, the emptying of the file.
    EXPECT_TRUE(FileSetAttr(f, faReadOnly));
    EXPECT_TRUE(FileSetAttr(f, faArchive));
    { TFileStream w(f, fmCreate | fmShareExclusive); }
    EXPECT_EQ(vtest::ReadFile(f), "");
}

TEST(FileServicesShare, ExclusiveWriterMaySetItsOwnAttributes) {
    // The copier puts a read-only destination's attributes back while the
    // destination is still open.
    TempDir dir;
    const std::string f = dir / "dest.jpg";
    {
        TFileStream w(f, fmCreate | fmShareExclusive);
        EXPECT_EQ(w.Write("data", 4), 4);
        // The file is held exclusively, yet the change by path goes through, whereas a reader that
        // denies writing blocks it.
        EXPECT_TRUE(FileSetAttr(f, faReadOnly | faArchive));
        EXPECT_EQ(FileGetAttr(f), faReadOnly | faArchive);
        // The mode is checked when a file is opened, so a stream that is already open is not
        // affected by the read-only attribute.
        EXPECT_EQ(w.Write("more", 4), 4);  // the open stream keeps writing
        SetLastError(0);
        // The file is both held and read-only at this point, and the share rule answers first with
        // 32. Once the stream is closed, the same open gives 5.
        vtest::ExpectError<EFOpenError>([&] { TFileStream(f, fmOpenWrite | fmShareDenyNone); }, 32);
    }
    EXPECT_EQ(vtest::ReadFile(f), "datamore");
    SetLastError(0);
    vtest::ExpectError<EFOpenError>([&] { TFileStream(f, fmOpenWrite | fmShareDenyNone); }, 5);
}

TEST(FileServicesShare, TwoHoldersBothCount) {
    TempDir dir;
    const std::string f = dir / "a.jpg";
    vtest::WriteFile(f, "abc");
    // Held by pointer so that it can be released halfway. The second stream opens and closes in
    // between, and its closing must not end the first one's hold, as it would with classic POSIX
    // record locks.
    auto first = std::make_unique<TFileStream>(f, fmOpenRead | fmShareDenyWrite);
    { TFileStream second(f, fmOpenRead | fmShareDenyWrite); }
    EXPECT_THROW(TFileStream(f, fmCreate), EFCreateError);  // first still holds it
    first.reset();
    EXPECT_NO_THROW(TFileStream(f, fmCreate));
}

// ---- Error numbers -----------------------------------------------------------------------

TEST(FileServicesErrors, ErrnoTable) {
    struct Case {
        int err;
        int code;
    };
    // ENOENT is not in the table because its code depends on the path, which the next test covers.
    // Error numbers without a counterpart, such as ELOOP, become 10000 plus the number, clear of
    // the codes that ErrorText knows.
    const Case cases[] = {
        {ENOTDIR, 3},
        {EACCES, 5},
        {EPERM, 5},
        {EISDIR, 5},
        {EMFILE, 4},
        {ENFILE, 4},
        {EBADF, 6},
        {EROFS, 19},
        {EIO, 31},
        {EBUSY, 32},
        {ETXTBSY, 32},
        {EXDEV, 17},
        {EEXIST, 80},
        {EINVAL, 87},
        {ENOSPC, 112},
        {EDQUOT, 112},
        {ENAMETOOLONG, 206},
        {ENOTEMPTY, 145},
        {ENOMEDIUM, 1112},
        {EFBIG, 223},
        {ELOOP, 10000 + ELOOP},
        {EAGAIN, 10000 + EAGAIN},
        {ENXIO, 21},
        {ENODEV, 21},
        {ENOTCONN, 21},
    };
    for (const Case& c : cases) EXPECT_EQ(ErrnoToError(c.err, "/tmp/x"), c.code) << c.err;
}

TEST(FileServicesErrors, EnoentDependsOnTheFolderOnTheWay) {
    TempDir dir;
    vtest::WriteFile(dir / "file", "x");
    struct Case {
        std::string path;
        int code;
    };
    // 2 when the folder that should hold the name exists, otherwise 3. A final "/" does not turn
    // the name itself into that folder, a plain name is looked for in the current folder, and a
    // file in a folder's place counts as missing. The empty path gives 3.
    const Case cases[] = {
        {dir / "missing", 2},
        {dir / "missing/", 2},
        {dir / "nofolder/missing", 3},
        {dir / "file/missing", 3},
        {"relative-name", 2},
        {"/missing-top-level-xyz", 2},
        {"", 3},
    };
    for (const Case& c : cases) EXPECT_EQ(ErrnoToError(ENOENT, c.path), c.code) << c.path;
}

TEST(FileServicesErrors, ErrorModeIsKept) {
    // The mode belongs to the whole process. SetErrorMode returns the one it replaces, which is
    // how a caller, and this test at its end, puts the old one back.
    const unsigned before = GetErrorMode();
    EXPECT_EQ(SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX), before);
    EXPECT_EQ(GetErrorMode(), SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX);
    EXPECT_EQ(SetErrorMode(before), SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX);
    EXPECT_EQ(GetErrorMode(), before);
}

// ---- Paths ------------------------------------------------------------------------------

TEST(FileServicesPaths, ChangeFileExtAndSplitting) {
    struct Case {
        const char* path;
        const char* changed;
        const char* folder;
        const char* name;
    };
    // Only a dot after the last "/" starts an extension, so "reis.2004" keeps its dot, and of
    // "b.c.d" just the last part is replaced. A name without an extension gets one added. The
    // folder keeps its final "/", so folder and name put together give the path again.
    const Case cases[] = {
        {"build/vonkel", "build/vonkel.INI", "build/", "vonkel"},
        {"/opt/vonkel.bin", "/opt/vonkel.INI", "/opt/", "vonkel.bin"},
        {"/home/reis.2004/scan", "/home/reis.2004/scan.INI", "/home/reis.2004/", "scan"},
        {"/a/b.c.d", "/a/b.c.INI", "/a/", "b.c.d"},
        {"vonkel", "vonkel.INI", "", "vonkel"},
        {"/", "/.INI", "/", ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ChangeFileExt(c.path, ".INI"), c.changed) << c.path;
        EXPECT_EQ(ExtractFilePath(c.path), c.folder) << c.path;
        EXPECT_EQ(ExtractFileName(c.path), c.name) << c.path;
    }
}

TEST(FileServicesPaths, ExePathIsTheRunningProgram) {
    const std::string exe = ExePath();
    ASSERT_FALSE(exe.empty());
    EXPECT_EQ(exe[0], '/');
    EXPECT_TRUE(FileExists(exe));
    // Both sides are resolved, so the test also holds when the program was started through a link.
    EXPECT_EQ(vtest::fs::canonical(exe), vtest::fs::canonical("/proc/self/exe"));
}

TEST(FileServicesPaths, CurrentFolder) {
    CurrentDirGuard cwd;
    TempDir dir;
    ASSERT_EQ(chdir(dir.Path().c_str()), 0);
    EXPECT_EQ(GetCurrentFolder(), vtest::fs::canonical(dir.Path()).string());
    // The root is the one folder whose path ends in "/", so code that adds a name to the current
    // folder must not add a second one there.
    ASSERT_EQ(chdir("/"), 0);
    EXPECT_EQ(GetCurrentFolder(), "/");
}

TEST(FileServicesReadAhead, BringsAFileIntoMemoryAndNeverWaitsOnAnythingElse) {
    TempDir tmp;
    const std::string photo = tmp / "foto.jpg";
    // With pages of 4 KiB this is 64 pages, and the 128 KiB asked for below are the first 32 of
    // them.
    vtest::WriteFile(photo, std::string(256 * 1024, 'f'));
    // Pages just written are still in memory, so without dropping them there would be nothing to
    // read.
    if (vtest::DropPages(photo) != 0) GTEST_SKIP() << "this file system keeps its pages in memory";
    EXPECT_EQ(ReadAheadFile(photo, 128 * 1024), 0);  // asked for
    // The read goes on in the background.
    long cached = 0;
    // Looks every 5 ms, 200 times at most, so a slow disk gets about a second before the check
    // below fails.
    for (int i = 0; i < 200 && cached < 32; ++i) {
        cached = vtest::CachedPages(photo);
        if (cached < 32) usleep(5000);
    }
    EXPECT_GE(cached, 32);  // the first 128 KiB
    EXPECT_LT(cached, 64);  // not the whole file
    // There already: nothing asked, where the kernel counts a file's pages
    // in one call (else each file is asked for).
    struct {
        unsigned long long off, len;
    } range{0, 0};
    // The kernel fills in five counters. They are not looked at: only whether the call works
    // matters here.
    unsigned long long counts[5] = {};
    const int fd = open(photo.c_str(), O_RDONLY | O_CLOEXEC);
    // Called by number, so it needs no wrapper in the C library. A kernel that does not know the
    // call returns an error, and ReadAheadFile is then expected to ask again and give 0 instead of
    // 1.
    const bool counted = syscall(451, fd, &range, counts, 0) == 0;  // cachestat
    close(fd);
    EXPECT_EQ(ReadAheadFile(photo, 128 * 1024), counted ? 1 : 0);

    // Neither a FIFO (no writer: an open for reading would wait for one),
    // nor a link to it, nor a missing file holds the read-ahead up.
    const std::string fifo = tmp / "fifo.jpg";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);
    ASSERT_EQ(symlink(fifo.c_str(), (tmp / "link.jpg").c_str()), 0);
    // What is tested is that the call comes back at all; a blocking open would hang the test here.
    ReadAheadFile(fifo, 4096);
    // The link leads to the FIFO, so the type has to be judged after following the link.
    EXPECT_EQ(ReadAheadFile(tmp / "link.jpg", 4096), -1);
    EXPECT_EQ(ReadAheadFile(tmp / "weg.jpg", 4096), -1);
}
