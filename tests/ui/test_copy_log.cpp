/*
 * Checks the copy log from its command-line switch to the bytes in the file. A run goes through
 * OpenLog, WriteRunOpening, a line per file, WriteRunClosing and CloseLog, which share a useLog
 * flag and a TLogFile. OpenLog sets the flag, and a failed write clears it, after which the calls
 * do nothing. Since TLogFile holds output back in blocks, most tests close the log before reading
 * the file.
 */
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <regex>
#include <string>
#include <vector>

#include "TestUtil.h"
#include "ui/CopyLog.h"

namespace vonkel {
namespace {

using vtest::ReadFile;
using vtest::TempDir;
using vtest::WriteFile;

// Matches any time stamp, because the real one depends on when the test runs.
const char* const kStamp = R"(\d\d-\d\d-\d{4} \d\d:\d\d:\d\d)";

// The lines one run writes for the given file lines, as a pattern.
std::string RunPattern(const std::string& exe, const std::string& fileLines) {
    // The arguments go into the pattern as they are, so callers must escape brackets and dots in
    // the file lines.
    return exe + "\r\nKopieerproces gestart op: " + kStamp + "\r\n" + fileLines +
           "Kopieerproces be\xC3\xAB"
           "indigd op: " +
           kStamp + "\r\n\r\n";
}

TEST(CopyLog, SwitchOnlyAsFirstArgumentInAnyCase) {
    struct Case {
        std::vector<std::string> args;
        bool on;
    };
    const Case cases[] = {
        {{"/uselog"}, true},
        {{"/UseLog"}, true},
        {{"/USELOG"}, true},
        {{"/USELOG", "extra"}, true},
        {{"-USELOG"}, false},
        {{"/USELOG2"}, false},
        {{}, false},
        {{""}, false},
        {{"foto", "/USELOG"}, false},
    };
    for (const Case& c : cases) {
        std::string shown;
        // The brackets make an empty argument visible: {""} shows as [] and an empty list as
        // nothing.
        for (const auto& a : c.args) shown += "[" + a + "]";
        EXPECT_EQ(LogSwitchGiven(c.args), c.on) << shown;
    }
}

TEST(CopyLog, NoSwitchNoFile) {
    TempDir dir;
    // Starts as true so that OpenLog has to clear it itself.
    bool useLog = true;
    TLogFile log;
    OpenLog(useLog, log, false, dir / "vonkel.log");
    EXPECT_FALSE(useLog);
    EXPECT_FALSE(log.IsOpen());
    EXPECT_FALSE(vtest::fs::exists(dir / "vonkel.log"));
}

TEST(CopyLog, TwoRunsTwoBlocksAndALaterStartAppends) {
    TempDir dir;
    const std::string path = dir / "vonkel.log";
    const std::string exe = dir / "vonkel";
    {
        bool useLog = false;
        TLogFile log;
        OpenLog(useLog, log, true, path);
        ASSERT_TRUE(useLog);
        WriteRunOpening(useLog, log, exe);
        WriteFileLine(useLog, log, "/src/a.jpg", "/dst/a.jpg", false);
        WriteFileLine(useLog, log, "/src/b.jpg", "/dst/b.jpg", true);
        WriteLeftOutLine(useLog, log, "/src/c.xml");
        WriteRunClosing(useLog, log);
        // A second run on the still open log must start its own block, here one without file
        // lines.
        WriteRunOpening(useLog, log, exe);
        WriteRunClosing(useLog, log);
        EXPECT_TRUE(useLog);
        CloseLog(useLog, log);
        EXPECT_FALSE(useLog);
    }
    const std::string run1 = RunPattern(exe,
                                        "/src/a.jpg --> /dst/a.jpg  \\[Ok\\.\\]\r\n"
                                        "/src/b.jpg --> /dst/b.jpg  \\[ERROR !\\]\r\n"
                                        "/src/c.xml  \\[Buiten het filter\\]\r\n");
    const std::string run2 = RunPattern(exe, "");
    // regex_match has to cover the whole file, so a stray or missing byte anywhere fails.
    EXPECT_TRUE(std::regex_match(ReadFile(path), std::regex(run1 + run2))) << ReadFile(path);

    {
        bool useLog = false;
        TLogFile log;
        OpenLog(useLog, log, true, path);
        ASSERT_TRUE(useLog);
        WriteRunOpening(useLog, log, exe);
        WriteRunClosing(useLog, log);
        CloseLog(useLog, log);
    }
    // The third run copied nothing either, so its block has the same pattern as the second.
    EXPECT_TRUE(std::regex_match(ReadFile(path), std::regex(run1 + run2 + run2)));
}

TEST(CopyLog, OutputIsBufferedIn128ByteBlocks) {
    TempDir dir;
    const std::string path = dir / "vonkel.log";
    TLogFile log;
    ASSERT_TRUE(log.Open(path));
    // One byte short of a block, so nothing reaches the file yet.
    ASSERT_TRUE(log.Write(std::string(127, 'a')));
    EXPECT_EQ(ReadFile(path), "");
    ASSERT_TRUE(log.Write("bc"));
    // 127 + 2 makes 129 bytes: one block of 128 goes out and the "c" waits.
    EXPECT_EQ(ReadFile(path), std::string(127, 'a') + "b");
    ASSERT_TRUE(log.Write(std::string(300, 'd')));
    // The waiting byte and 300 more make 301, which is two blocks and 45 left over: 128 + 256 =
    // 384 in the file. Close then writes the 45.
    EXPECT_EQ(ReadFile(path).size(), 384u);
    EXPECT_TRUE(log.Close());
    EXPECT_EQ(ReadFile(path), std::string(127, 'a') + "bc" + std::string(300, 'd'));
}

TEST(CopyLog, ReadOnlyLogStaysOff) {
    TempDir dir;
    const std::string path = dir / "vonkel.log";
    WriteFile(path, "old\r\n");
    vtest::MakeReadOnly(path);
    bool useLog = false;
    TLogFile log;
    OpenLog(useLog, log, true, path);
    EXPECT_FALSE(useLog);
    EXPECT_FALSE(log.IsOpen());
    // Callers need not test the flag: with it off these calls must leave the old content as it is.
    WriteRunOpening(useLog, log, "/x/vonkel");
    WriteRunClosing(useLog, log);
    CloseLog(useLog, log);
    EXPECT_EQ(ReadFile(path), "old\r\n");
}

TEST(CopyLog, AFolderInTheWayStaysOff) {
    TempDir dir;
    vtest::fs::create_directory(dir / "vonkel.log");
    bool useLog = false;
    TLogFile log;
    OpenLog(useLog, log, true, dir / "vonkel.log");
    EXPECT_FALSE(useLog);
}

TEST(CopyLog, CtrlZAtTheEndIsCutWithWhatFollows) {
    TempDir dir;
    const std::string path = dir / "vonkel.log";
    const std::string before = std::string(500, 'x') + "\r\n";
    // The first Ctrl+Z stands at offset 502 of 513, inside the last 128 bytes that are searched.
    // The cut is made there, so the junk and the second Ctrl+Z go with it.
    WriteFile(path, before + "\x1a" + "junk\x1a more");
    bool useLog = false;
    TLogFile log;
    OpenLog(useLog, log, true, path);
    ASSERT_TRUE(useLog);
    WriteRunOpening(useLog, log, "/x/vonkel");
    CloseLog(useLog, log);
    EXPECT_TRUE(std::regex_match(
        ReadFile(path),
        std::regex(before + "/x/vonkel\r\nKopieerproces gestart op: " + kStamp + "\r\n")));
}

TEST(CopyLog, CtrlZBeforeTheLast128BytesStays) {
    TempDir dir;
    const std::string path = dir / "vonkel.log";
    // 130 bytes with the Ctrl+Z at offset 1, while the last 128 begin at offset 2: just out of
    // reach, so it stays and new text follows the old.
    const std::string old = "a\x1a" + std::string(128, 'b');
    WriteFile(path, old);
    TLogFile log;
    ASSERT_TRUE(log.Open(path));
    ASSERT_TRUE(log.Write("new"));
    ASSERT_TRUE(log.Close());
    EXPECT_EQ(ReadFile(path), old + "new");

    // Exactly at the first of the last 128 bytes: found.
    WriteFile(path, "a\x1a" + std::string(127, 'b'));
    ASSERT_TRUE(log.Open(path));
    // Nothing is written in between; opening and closing are enough to make the cut.
    ASSERT_TRUE(log.Close());
    EXPECT_EQ(ReadFile(path), "a");
}

TEST(CopyLog, ASecondLogOnTheSameFileCannotTakeIt) {
    TempDir dir;
    const std::string path = dir / "vonkel.log";
    // The Ctrl+Z gives the first log something to cut, so the final content shows both that cut
    // and the text it wrote.
    WriteFile(path, "first\r\n\x1a");
    bool useLog1 = false, useLog2 = false;
    TLogFile log1, log2;
    OpenLog(useLog1, log1, true, path);
    ASSERT_TRUE(useLog1);
    ASSERT_TRUE(log1.Write("one"));  // still in the buffer
    // Two logs on one file would write over each other's blocks, so the second must be turned away
    // while the first is open.
    OpenLog(useLog2, log2, true, path);
    EXPECT_FALSE(useLog2);
    EXPECT_FALSE(log2.IsOpen());
    CloseLog(useLog1, log1);
    // The loser changed nothing (no cut, no truncation).
    EXPECT_EQ(ReadFile(path), "first\r\none");
    // Once the first is closed the file can be taken again.
    OpenLog(useLog2, log2, true, path);
    EXPECT_TRUE(useLog2);
}

TEST(CopyLog, SourceAndArrowCutTo255BytesNeverSplittingAUtf8Sequence) {
    TempDir dir;
    const std::string path = dir / "vonkel.log";
    // "ë" at bytes 254..255 of source + " --> ": it straddles the cut.
    const std::string source = "/" + std::string(253, 'a') + "\xC3\xAB" + "z.jpg";
    bool useLog = false;
    TLogFile log;
    OpenLog(useLog, log, true, path);
    ASSERT_TRUE(useLog);
    WriteFileLine(useLog, log, source, "/d/\xC3\xAB.jpg", false);
    CloseLog(useLog, log);
    EXPECT_EQ(ReadFile(path), "/" + std::string(253, 'a') + "/d/\xC3\xAB.jpg  [Ok.]\r\n");

    // A short source keeps " --> " whole.
    WriteFile(path, "");
    OpenLog(useLog, log, true, path);
    WriteFileLine(useLog, log, "/s/\xC3\xAB", "/d/\xC3\xAB", true);
    CloseLog(useLog, log);
    EXPECT_EQ(ReadFile(path), "/s/\xC3\xAB --> /d/\xC3\xAB  [ERROR !]\r\n");

    // A file left out by the filter keeps its whole path: a cut one would
    // name another file.
    WriteFile(path, "");
    OpenLog(useLog, log, true, path);
    WriteLeftOutLine(useLog, log, source);
    CloseLog(useLog, log);
    EXPECT_EQ(ReadFile(path), source + "  [Buiten het filter]\r\n");
}

TEST(CopyLog, ControlCharactersInNamesNeverStartALineOfTheirOwn) {
    struct Case {
        const char* what;
        std::string name;  // of the source and of its copy
        std::string shown;
    };
    // Each control byte, from 0x01 to 0x1f and 0x7f, becomes one question mark, so "\r\n" turns
    // into two. Bytes from 0x80 up pass unchanged, and nothing is dropped, so the name keeps its
    // length.
    const Case cases[] = {
        {"a forged copy", "evil\r\nforged.jpg --> elsewhere.jpg  [Ok.]\r\nIMG.jpg",
         "evil??forged.jpg --> elsewhere.jpg  [Ok.]??IMG.jpg"},
        {"a bare line feed", "a\nb.jpg", "a?b.jpg"},
        {"a bare carriage return", "a\rb.jpg", "a?b.jpg"},
        {"a tab", "a\tb.jpg", "a?b.jpg"},
        // The next start would cut the log at it.
        {"Ctrl+Z", "a\032b.jpg", "a?b.jpg"},
        {"an escape sequence", "\x1b[2J.jpg", "?[2J.jpg"},
        {"the lowest and the highest", std::string("\x01\x1f\x7f", 3) + ".jpg", "???.jpg"},
        // Printable bytes stay, valid UTF-8 or not.
        {"UTF-8", "\xC3\xAB~ .jpg", "\xC3\xAB~ .jpg"},
        {"not UTF-8", "\xEB\xFF\x80.jpg", "\xEB\xFF\x80.jpg"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        const std::string path = dir / "vonkel.log";
        bool useLog = false;
        TLogFile log;
        OpenLog(useLog, log, true, path);
        ASSERT_TRUE(useLog);
        // The program's own path may hold such bytes too, so it goes through the same replacement.
        WriteRunOpening(useLog, log, "/x/" + c.name + "/vonkel");
        WriteFileLine(useLog, log, "/s/" + c.name, "/d/" + c.name, false);
        CloseLog(useLog, log);
        const std::string text = ReadFile(path);
        // The fixed text marks where the second line starts; what stands before it must be the
        // path line alone.
        const std::size_t opening = text.find("Kopieerproces gestart op: ");
        ASSERT_NE(opening, std::string::npos) << text;
        EXPECT_EQ(text.substr(0, opening), "/x/" + c.shown + "/vonkel\r\n");
        // Skips the stamp by searching for the line end after it. The rest of the file must equal
        // one file line, so a name that broke its line would fail here.
        EXPECT_EQ(text.substr(text.find("\r\n", opening) + 2),
                  "/s/" + c.shown + " --> /d/" + c.shown + "  [Ok.]\r\n");
    }
}

TEST(CopyLog, WritingToAClosedLogSwitchesItOff) {
    // The window closed during a run: the walk's next line finds the file closed.
    TempDir dir;
    const std::string path = dir / "vonkel.log";
    bool useLog = false;
    TLogFile log;
    OpenLog(useLog, log, true, path);
    ASSERT_TRUE(useLog);
    // Closes the file behind the flag's back: useLog is still true, and the next write has to find
    // out.
    ASSERT_TRUE(log.Close());
    EXPECT_NO_THROW(WriteFileLine(useLog, log, "/s/a", "/d/a", false));
    EXPECT_FALSE(useLog);
    EXPECT_EQ(ReadFile(path), "");
    EXPECT_FALSE(log.Write("x"));
}

// In a child process whose file size limit lets only a few blocks through:
// the log must go off by itself, without throwing, and the file stays within
// the limit.
TEST(CopyLog, WriteFailureMidRunSwitchesTheLogOff) {
    TempDir dir;
    const std::string path = dir / "vonkel.log";
    // 3 * 128 + 50 = 434 bytes: three blocks fit and the fourth runs into the limit partway.
    constexpr rlim_t kLimit = 3 * TLogFile::BufferSize + 50;
    // The limit holds for a whole process and a lowered hard limit cannot normally be raised
    // again, so a child takes it on and the other tests keep theirs.
    const pid_t pid = fork();
    ASSERT_NE(pid, -1);
    if (pid == 0) {
        // By default this signal kills the process at the limit; when ignored, the write fails
        // with an error that the log can handle.
        std::signal(SIGXFSZ, SIG_IGN);
        struct rlimit rl {
            kLimit, kLimit
        };
        if (setrlimit(RLIMIT_FSIZE, &rl) != 0) _exit(10);
        // Each way to fail has its own exit code, 10 to 14, since the child's own checks would not
        // reach the parent's test result.
        int code = 0;
        try {
            bool useLog = false;
            TLogFile log;
            OpenLog(useLog, log, true, path);
            if (!useLog) _exit(11);
            WriteRunOpening(useLog, log, "/x/vonkel");
            int lines = 0;
            while (useLog && lines < 100) {
                WriteFileLine(useLog, log, "/src/IMG_0001.JPG", "/dst/IMG_0001.JPG", false);
                ++lines;
            }
            if (useLog)
                code = 12;  // never failed
            else if (log.IsOpen())
                code = 13;                 // not closed
            WriteRunClosing(useLog, log);  // off: does nothing
            CloseLog(useLog, log);
        } catch (...) {
            code = 14;
        }
        // Leaves without running the exit handlers and output buffers inherited from the parent,
        // which would otherwise act twice.
        _exit(code);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    // A child killed by a signal has no exit code to compare, so this comes first.
    ASSERT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(WEXITSTATUS(status), 0);
    const std::string content = ReadFile(path);
    EXPECT_LE(content.size(), kLimit);
    // With position 0, rfind looks only at the start, so this asks whether the file begins with
    // the opening.
    EXPECT_EQ(content.rfind("/x/vonkel\r\nKopieerproces gestart op: ", 0), 0u);
}

TEST(CopyLog, TimeStampFormat) {
    // Day before month, each part padded with zeros: 5 March at 7 past 14 gives 05-03 and 14:07.
    EXPECT_EQ(LogTimeStamp(vtest::LocalTime(2004, 3, 5, 14, 7, 9)), "05-03-2004 14:07:09");
    EXPECT_EQ(LogTimeStamp(vtest::LocalTime(2026, 12, 31, 0, 0, 0)), "31-12-2026 00:00:00");
    EXPECT_EQ(LogTimeStamp(vtest::LocalTime(1999, 1, 1, 23, 59, 58)), "01-01-1999 23:59:58");
}

}  // namespace
}  // namespace vonkel
