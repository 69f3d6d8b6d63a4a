/*
 * Exercises TIniFile and ParseProfileInt, first on text held in memory and then on real files in
 * temporary folders. The parsing tests fix how numbers, booleans, names and strings are read. The
 * later ones write through TIniFile and compare the file byte for byte, often together with the
 * names left in its folder. Saves are made to fail by read-only files, missing folders, injected
 * faults, devices and a full volume, and the old content must survive. Where folder permissions
 * matter, the save runs in a forked child that gives up root, which would bypass them, and reports
 * back through its exit status.
 */
#include <grp.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <functional>
#include <string>
#include <system_error>
#include <vector>

#include "TestUtil.h"
#include "platform/FileServices.h"
#include "ui/IniFile.h"

namespace vonkel {
namespace {

using vtest::ReadFile;
using vtest::TempDir;
using vtest::WriteFile;

// Each table row becomes a key K0, K1 and so on in one section, so a single parse serves them all.
// No row stores -99, so getting it back means that the text was rejected as a number. The boolean
// default is true, so a true result alone does not tell a nonzero number from rejected text.
TEST(IniFile, IntegerAndBooleanReadingRules) {
    struct Case {
        const char* stored;
        int asInteger;  // read with default -99
        bool asBool;    // read with default true
    };
    // Hexadecimal text is taken as a 32-bit pattern, so $FFFFFFFF gives -1 and $80000000 the
    // lowest int. Decimal text has to fit the signed range, and one step beyond either end gives
    // the default. The hexadecimal limit is on the value and not on the number of digits:
    // $000000000FF is still 255, while $100000000 is too large.
    const Case cases[] = {
        {"2", 2, true},
        {"1", 1, true},
        {"0", 0, false},
        {"ja", -99, true},
        {"$FF", 255, true},
        {"$ff", 255, true},
        {"0x1F", 31, true},
        {"0X1f", 31, true},
        {"0x", -99, true},
        {"0", 0, false},
        {"  42", 42, true},  // blanks around a value are not part of it
        {"-7", -7, true},
        {"+7", 7, true},
        {"-0", 0, false},
        {"2147483647", 2147483647, true},
        {"-2147483648", -2147483647 - 1, true},
        {"2147483648", -99, true},
        {"-2147483649", -99, true},
        {"$FFFFFFFF", -1, true},
        {"$80000000", -2147483647 - 1, true},
        {"$000000000FF", 255, true},
        {"$100000000", -99, true},
        {"$", -99, true},
        {"0x-5", -99, true},
        {"-$5", -99, true},
        {"", -99, true},
        {"12a", -99, true},
        {"1 2", -99, true},
        {"1.5", -99, true},
    };
    std::string text = "[VONKEL]\n";
    for (std::size_t i = 0; i < std::size(cases); ++i)
        text += "K" + std::to_string(i) + "=" + cases[i].stored + "\n";
    const TIniFile ini = TIniFile::FromText("mem.ini", text);
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const std::string key = "K" + std::to_string(i);
        EXPECT_EQ(ini.ReadInteger("VONKEL", key, -99), cases[i].asInteger) << cases[i].stored;
        EXPECT_EQ(ini.ReadBool("VONKEL", key, true), cases[i].asBool) << cases[i].stored;
    }
    // A value that is no number falls back to either default.
    EXPECT_FALSE(ini.ReadBool("VONKEL", "K3", false));
}

// Calls the parser without the INI reader in front of it, which strips the blanks around a value.
// None of the accepted texts here yields 5, so a 5 means that the default was returned.
TEST(IniFile, ParseProfileIntDirectly) {
    EXPECT_EQ(ParseProfileInt("  42", 5), 42);
    // A tab counts as a leading blank, and the $ prefix is still recognised after it: hexadecimal
    // 10 is 16.
    EXPECT_EQ(ParseProfileInt("\t$10", 5), 16);
    EXPECT_EQ(ParseProfileInt("42 ", 5), 5);     // trailing blank: another character
    EXPECT_EQ(ParseProfileInt("  0x10", 5), 5);  // "0x" counts only at the very start
    // Zero is a proper result and must stay distinct from a failed parse, which would give 5.
    EXPECT_EQ(ParseProfileInt("0x0", 5), 0);
    EXPECT_EQ(ParseProfileInt("   ", 5), 5);
    EXPECT_EQ(ParseProfileInt("-", 5), 5);
}

// A missing file reads like an empty one: the caller's defaults come back, and neither
// constructing the object nor reading from it creates the file.
TEST(IniFile, MissingFileAndKeysGiveDefaults) {
    TempDir dir;
    const TIniFile ini(dir / "none.INI");
    EXPECT_EQ(ini.FileName(), dir / "none.INI");
    EXPECT_EQ(ini.ReadString("VONKEL", "Bron", "def"), "def");
    EXPECT_EQ(ini.ReadInteger("VONKEL", "Top", -1), -1);
    EXPECT_TRUE(ini.ReadBool("VONKEL", "DatumPrefix", true));
    EXPECT_FALSE(vtest::fs::exists(dir / "none.INI"));
}

TEST(IniFile, NamesIgnoreCaseAndTheFirstMatchWins) {
    // Top in VONKEL must come out as 5. The lines before [vonkel] belong elsewhere, "; Top=3" is a
    // comment, and TOP=5 comes before top=6. The second [VONKEL] is not consulted even for Doel,
    // which the first one lacks.
    const TIniFile ini = TIniFile::FromText("mem.ini",
                                            "top=1\n"  // before any section
                                            "[Other]\nTop=2\n"
                                            "[vonkel]\n; Top=3\nLeft=4\nTOP=5\ntop=6\n"
                                            "[VONKEL]\nTop=7\nDoel=/d/\n");
    EXPECT_EQ(ini.ReadInteger("VONKEL", "Top", -1), 5);
    EXPECT_EQ(ini.ReadInteger("Vonkel", "left", -1), 4);
    // Only the first section of a name is looked at.
    EXPECT_EQ(ini.ReadString("VONKEL", "Doel", "none"), "none");
    EXPECT_EQ(ini.ReadInteger("other", "TOP", -1), 2);
}

TEST(IniFile, StringValues) {
    const std::string longValue(1500, 'v');
    // The text opens with a UTF-8 byte order mark. If that became part of the first line, [VONKEL]
    // would not be recognised as a section and the lookups in it would all give "d".
    const TIniFile ini = TIniFile::FromText("mem.ini",
                                            "\xEF\xBB\xBF[VONKEL]\r\n"
                                            "  Bron  =  /foto's/2004 \t\r\n"
                                            "Doel=\r\n"
                                            "Filter=JPG|*.jpg;*.jpeg|Alles|*.*\r\n"
                                            "Quoted=\"x\"\r\n"
                                            "Eq=a=b\r\n"
                                            "NoValue\r\n"
                                            "Long=" +
                                                longValue +
                                                "\r\n"
                                                "[Lang]\r\nEe=" +
                                                std::string(1022, 'e') + "\xC3\xAB" + "\r\n");
    // Blanks around both the key and the value are dropped, the tab before the line break
    // included.
    EXPECT_EQ(ini.ReadString("VONKEL", "Bron", "d"), "/foto's/2004");
    // A key with nothing after its = has an empty value, and that is returned instead of the
    // default. NoValue has no = at all and therefore counts as absent.
    EXPECT_EQ(ini.ReadString("VONKEL", "Doel", "d"), "");
    EXPECT_EQ(ini.ReadString("VONKEL", "Filter", "d"), "JPG|*.jpg;*.jpeg|Alles|*.*");
    EXPECT_EQ(ini.ReadString("VONKEL", "Quoted", "d"), "\"x\"");
    // The first = ends the key; later ones belong to the value.
    EXPECT_EQ(ini.ReadString("VONKEL", "Eq", "d"), "a=b");
    EXPECT_EQ(ini.ReadString("VONKEL", "NoValue", "d"), "d");
    // The 1500 stored bytes are cut to 1023. In Ee, 1022 letters and the two bytes of "ë" make
    // 1024, so a plain cut at 1023 would keep half a character; the whole character is dropped
    // instead, leaving 1022.
    EXPECT_EQ(ini.ReadString("VONKEL", "Long", "d"), std::string(1023, 'v'));
    // At most 1023 bytes, and no "ë" cut in half.
    EXPECT_EQ(ini.ReadString("Lang", "Ee", "d"), std::string(1022, 'e'));
}

// The file mixes comments, unknown keys, blank lines and odd spacing. A write may touch no line
// but the one it changes or adds, so that hand-made edits survive.
TEST(IniFile, RoundTripKeepsEverythingElse) {
    TempDir dir;
    const std::string path = dir / "vonkel.INI";
    const std::string before =
        "; settings\r\n"
        "[Andere]\r\n"
        "X=1\r\n"
        "\r\n"
        "[VONKEL]\r\n"
        "Filter=Alles|*\r\n"
        "  ; comment inside\r\n"
        "Onbekend = blijft\r\n"
        "Top=3\r\n"
        "\r\n"
        "[Laatste]\r\n"
        "Y=2";  // no final line break
    WriteFile(path, before);
    TIniFile ini(path);
    // The key is found despite the different case, and the line keeps the file's own spelling,
    // Filter.
    ini.WriteString("VONKEL", "filter", "JPG|*.jpg");
    ini.WriteInteger("VONKEL", "Top", -5);
    // A new key goes after the last line of its section that is not blank, so the empty line
    // before [Laatste] stays between the two sections.
    ini.WriteBool("VONKEL", "DatumPrefix", false);
    // Y=2 has no line break, so one must be added first, or the new key would run on as Y=2Z=1.
    ini.WriteBool("Laatste", "Z", true);
    EXPECT_EQ(ReadFile(path),
              "; settings\r\n"
              "[Andere]\r\n"
              "X=1\r\n"
              "\r\n"
              "[VONKEL]\r\n"
              "Filter=JPG|*.jpg\r\n"
              "  ; comment inside\r\n"
              "Onbekend = blijft\r\n"
              "Top=-5\r\n"
              "DatumPrefix=0\r\n"
              "\r\n"
              "[Laatste]\r\n"
              "Y=2\r\n"
              "Z=1\r\n");
    // This object and a fresh reader agree.
    EXPECT_EQ(ini.ReadInteger("VONKEL", "Top", 0), -5);
    // A second object has to parse the file again, which shows that the values reached the disk
    // and not just the first object's memory.
    const TIniFile again(path);
    EXPECT_EQ(again.ReadString("VONKEL", "Filter", ""), "JPG|*.jpg");
    EXPECT_EQ(again.ReadString("VONKEL", "Onbekend", ""), "blijft");
    EXPECT_FALSE(again.ReadBool("VONKEL", "DatumPrefix", true));
    EXPECT_EQ(again.ReadInteger("Andere", "X", 0), 1);
}

TEST(IniFile, LfFileStaysLfAndAValueCannotAddALine) {
    TempDir dir;
    const std::string path = dir / "vonkel.INI";
    WriteFile(path, "[VONKEL]\nBron=/a/\n");
    TIniFile ini(path);
    // The value is cut at its first line break, so the section header and the key that follow it
    // never reach the file.
    ini.WriteString("VONKEL", "Bron", "/b/\n[VONKEL]\nTop=1");
    // The added line takes over the LF ending that the file already uses.
    ini.WriteString("VONKEL", "Doel", "/c/");
    EXPECT_EQ(ReadFile(path), "[VONKEL]\nBron=/b/\nDoel=/c/\n");
}

TEST(IniFile, NewFileAndNewSection) {
    TempDir dir;
    const std::string path = dir / "vonkel.INI";
    {
        // With no file to take a line ending from, the first write creates one that uses LF.
        TIniFile ini(path);
        ini.WriteString("VONKEL", "Bron", "/foto/");
        ini.WriteInteger("VONKEL", "Left", 100);
    }
    EXPECT_EQ(ReadFile(path), "[VONKEL]\nBron=/foto/\nLeft=100\n");

    // The last line is unterminated, so it has to be closed before the new section can follow, and
    // the file's CRLF is used for the added lines as well.
    WriteFile(path, "[Andere]\r\nX=1");
    TIniFile ini(path);
    ini.WriteString("VONKEL", "Doel", "/d/");
    EXPECT_EQ(ReadFile(path), "[Andere]\r\nX=1\r\n[VONKEL]\r\nDoel=/d/\r\n");
    EXPECT_EQ(TIniFile(path).ReadString("VONKEL", "Doel", ""), "/d/");
}

// Nothing but the settings file in its folder after a save.
void ExpectOnlyFile(const TempDir& dir, const std::string& name) {
    // An empty folder would pass too, as the loop then checks nothing: this looks for leftovers,
    // not for the presence of the file.
    for (const auto& e : vtest::fs::directory_iterator(dir.Path()))
        EXPECT_EQ(e.path().filename().string(), name);
}

// The names in a folder, sorted.
std::vector<std::string> Names(const vtest::fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& e : vtest::fs::directory_iterator(folder))
        names.push_back(e.path().filename().string());
    // directory_iterator promises no order, so lists can be compared as a whole only after
    // sorting.
    std::sort(names.begin(), names.end());
    return names;
}

TEST(IniFile, ReadOnlyFileRefusesWritesAndStaysUnchanged) {
    TempDir dir;
    const std::string path = dir / "vonkel.INI";
    WriteFile(path, "[VONKEL]\nTop=1\n");
    vtest::MakeReadOnly(path);
    TIniFile ini(path);
    try {
        ini.WriteInteger("VONKEL", "Top", 2);
        FAIL() << "no exception";
    } catch (const Exception& e) {
        EXPECT_EQ(e.Message(), "Unable to write to " + path);
    }
    EXPECT_EQ(ReadFile(path), "[VONKEL]\nTop=1\n");
    // The refused value must not linger in the object either. If it still held 2, it would
    // disagree with the file and a later save could write that value out.
    EXPECT_EQ(ini.ReadInteger("VONKEL", "Top", 0), 1);
    ExpectOnlyFile(dir, "vonkel.INI");
}

TEST(IniFile, UnwritablePlaceRaises) {
    TempDir dir;
    const std::string path = dir / "missing-folder/vonkel.INI";
    // Constructing the object on an impossible path raises nothing; the error comes with the first
    // write, which must not create the missing folder.
    TIniFile ini(path);
    try {
        ini.WriteString("VONKEL", "Bron", "/a/");
        FAIL() << "no exception";
    } catch (const Exception& e) {
        EXPECT_EQ(e.Message(), "Unable to write to " + path);
    }
    EXPECT_FALSE(vtest::fs::exists(dir / "missing-folder"));

    // A folder where the file should be.
    vtest::fs::create_directory(dir / "vonkel.INI");
    TIniFile folder(dir / "vonkel.INI");
    EXPECT_THROW(folder.WriteString("VONKEL", "Bron", "/a/"), Exception);
    ExpectOnlyFile(dir, "vonkel.INI");
}

TEST(IniFile, FailedWriteLeavesTheOldFileAndNoTemporaryFile) {
    TempDir dir;
    const std::string path = dir / "vonkel.INI";
    WriteFile(path, "[VONKEL]\nTop=1\n");
    TIniFile ini(path);
    // The two faults hit different stages: with Create there is no new file yet, while with Write
    // there may already be one that has to be removed again.
    for (const FaultOp op : {FaultOp::Create, FaultOp::Write}) {
        {
            // The inner block ends the fault's lifetime before the file and its folder are
            // checked.
            vtest::ScopedFault fault(op, 1, ENOSPC);
            EXPECT_THROW(ini.WriteInteger("VONKEL", "Top", 2), Exception);
        }
        EXPECT_EQ(ReadFile(path), "[VONKEL]\nTop=1\n");
        EXPECT_EQ(ini.ReadInteger("VONKEL", "Top", 0), 1);
        ExpectOnlyFile(dir, "vonkel.INI");
    }
    // The same object must still be able to save after both failures.
    ini.WriteInteger("VONKEL", "Top", 3);
    EXPECT_EQ(ReadFile(path), "[VONKEL]\nTop=3\n");
}

TEST(IniFile, SaveKeepsModeAndFollowsALink) {
    TempDir dir;
    const std::string real = dir / "real.INI";
    WriteFile(real, "[VONKEL]\nTop=1\n");
    vtest::fs::permissions(real, vtest::fs::perms(0640));
    vtest::fs::create_symlink(real, dir / "vonkel.INI");
    TIniFile ini(dir / "vonkel.INI");
    // The save has to go through the link. Replacing the name vonkel.INI itself would turn the
    // link into a plain file and leave real.INI with the old Top.
    ini.WriteInteger("VONKEL", "Top", 2);
    EXPECT_TRUE(vtest::fs::is_symlink(dir / "vonkel.INI"));
    EXPECT_EQ(ReadFile(real), "[VONKEL]\nTop=2\n");
    // If the content is saved by way of a new file, that file has to take over 0640 instead of the
    // mode that a fresh file would get.
    EXPECT_EQ(vtest::fs::status(real).permissions(), vtest::fs::perms(0640));
}

// The settings file is a link to something that is no regular file, or to
// nothing (or is such a thing itself). Reading gives the defaults and
// returns; a save is refused and puts no regular file in the thing's place
// (as root, a link to /dev/zero once turned the device into a file), nor
// leaves one beside it or the link. The device made here stands in for
// /dev/zero, so that a save that does go wrong harms nothing.
TEST(IniFile, OnlyARegularFileIsReplaced) {
    struct Case {
        const char* what;
        mode_t type;  // of the thing the name leads to; 0: nothing
        bool viaLink;
    };
    const Case cases[] = {
        {"link to a FIFO", S_IFIFO, true},
        {"link to a character device", S_IFCHR, true},
        {"link to nothing", 0, true},
        {"FIFO itself", S_IFIFO, false},
    };
    for (const Case& c : cases) {
        // The link and its target live in different folders, so that a file left behind beside
        // either one can be told apart.
        TempDir dir;
        const std::string elsewhere = dir / "elders", target = elsewhere + "/doel";
        const std::string path = c.viaLink ? dir / "vonkel.INI" : target;
        vtest::fs::create_directory(elsewhere);
        // A failed mknod is accepted for the character device alone, and that case is then
        // skipped. If the FIFO cannot be made, the check below reports it.
        if (c.type != 0 && ::mknod(target.c_str(), c.type | 0666, makedev(1, 5)) != 0) {
            EXPECT_EQ(c.type, static_cast<mode_t>(S_IFCHR))
                << c.what << ": " << std::strerror(errno);
            continue;  // only root may make a device
        }
        if (c.viaLink) vtest::fs::create_symlink(target, path);

        TIniFile ini(path);
        // Opening a FIFO for reading normally waits for a writer, and there is none here, so a
        // reader that simply opened it would hang the test.
        EXPECT_EQ(ini.ReadInteger("VONKEL", "Top", -1), -1) << c.what;
        try {
            ini.WriteInteger("VONKEL", "Top", 2);
            ADD_FAILURE() << c.what << ": no exception";
        } catch (const Exception& e) {
            EXPECT_EQ(e.Message(), "Unable to write to " + path) << c.what;
        }

        struct stat st {};
        // lstat does not follow links, so it shows what really stands at the target's name,
        // including a regular file that a save might have put there.
        if (c.type == 0) {
            EXPECT_NE(::lstat(target.c_str(), &st), 0) << c.what;
        } else {
            ASSERT_EQ(::lstat(target.c_str(), &st), 0) << c.what;
            EXPECT_EQ(st.st_mode & S_IFMT, c.type) << c.what;
        }
        if (c.viaLink) {
            EXPECT_TRUE(vtest::fs::is_symlink(path)) << c.what;
            std::error_code ec;
            EXPECT_EQ(vtest::fs::read_symlink(path, ec).string(), target) << c.what;
        }
        using List = std::vector<std::string>;
        const List here = c.viaLink ? List{"elders", "vonkel.INI"} : List{"elders"};
        const List there = c.type != 0 ? List{"doel"} : List{};
        EXPECT_EQ(Names(dir.Path()), here) << c.what;
        EXPECT_EQ(Names(elsewhere), there) << c.what;
    }
}

// What a save did when run by an ordinary user in a child process; root's
// child becomes nobody, since root may write into any folder.
enum class Saved { Yes, Refused, OtherFailure, NoChild };

// Runs the save in a child, so that giving up root does not affect the test program. The result
// travels as the exit status and is cast back to Saved in the parent. The child has to leave
// through _exit on every path; if it returned, a second copy of the test program would carry on
// with the remaining tests.
Saved SaveAsOrdinaryUser(const std::function<void()>& save) {
    const pid_t pid = ::fork();
    if (pid < 0) return Saved::NoChild;
    if (pid == 0) {
        constexpr uid_t kNobody = 65534;
        // The order matters: after setuid the process no longer has the right to change its
        // groups. If a step fails the save is not tried, because it would run with root's rights
        // and prove nothing.
        if (vtest::IsRoot() &&
            (::setgroups(0, nullptr) != 0 || ::setgid(kNobody) != 0 || ::setuid(kNobody) != 0))
            ::_exit(static_cast<int>(Saved::NoChild));
        try {
            save();
            ::_exit(static_cast<int>(Saved::Yes));
        } catch (const Exception& e) {
            // Only the expected message counts as a refusal, so an unrelated Exception cannot make
            // a test pass by accident.
            const bool theOneMessage = e.Message().rfind("Unable to write to ", 0) == 0;
            ::_exit(static_cast<int>(theOneMessage ? Saved::Refused : Saved::OtherFailure));
        } catch (...) {
            ::_exit(static_cast<int>(Saved::OtherFailure));
        }
    }
    int status = 0;
    // A child killed by a signal has no exit status to decode and is reported as NoChild, which
    // none of the callers expects.
    if (::waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return Saved::NoChild;
    return static_cast<Saved>(WEXITSTATUS(status));
}

TEST(IniFile, AWritableFileInAReadOnlyFolderIsRewrittenInPlace) {
    struct Case {
        const char* what;
        bool exists;
        int mode;
        bool rootOwnsIt;  // and the child is another user: only when run as root
        Saved expected;
    };
    const Case cases[] = {
        {"writable file", true, 0666, false, Saved::Yes},
        {"read-only file", true, 0444, false, Saved::Refused},
        {"someone else's file", true, 0644, true, Saved::Refused},
        {"no file yet", false, 0, false, Saved::Refused},
    };
    const std::string before = "[VONKEL]\r\nTop=1\r\nBron=/een/heel/lang/pad/\r\n";
    for (const Case& c : cases) {
        // Without root the child is the user who created the file, and mode 0644 would let it
        // write, so the expected refusal would not come.
        if (c.rootOwnsIt && !vtest::IsRoot()) continue;
        TempDir dir;
        // The child may be another user and needs search permission on this folder to reach the
        // one inside it.
        vtest::fs::permissions(dir.Path(), vtest::fs::perms(0755));
        const std::string folder = dir / "gedeeld", path = folder + "/vonkel.INI";
        vtest::fs::create_directory(folder);
        if (c.exists) {
            WriteFile(path, before);
            vtest::fs::permissions(path, vtest::fs::perms(c.mode));
        }
        // The folder is locked last, because an ordinary user could no longer create the file in
        // it afterwards. With no write permission here, a temporary file cannot be made beside the
        // old one, which leaves rewriting in place.
        vtest::fs::permissions(folder, vtest::fs::perms(0555));

        const Saved saved = SaveAsOrdinaryUser([&path] {
            TIniFile ini(path);
            // /kort/ is 13 bytes shorter than the old path, so a rewrite that did not cut off the
            // old tail would leave remains of it. The next write adds 8 bytes, Left=7 and its line
            // break. In the refused cases this line throws and the next is not reached.
            ini.WriteString("VONKEL", "Bron", "/kort/");
            ini.WriteInteger("VONKEL", "Left", 7);
        });
        EXPECT_EQ(saved, c.expected) << c.what;
        if (c.expected == Saved::Yes) {  // shorter and then longer than before
            EXPECT_EQ(ReadFile(path), "[VONKEL]\r\nTop=1\r\nBron=/kort/\r\nLeft=7\r\n");
        } else if (c.exists) {
            EXPECT_EQ(ReadFile(path), before) << c.what;
        }
        std::vector<std::string> names;
        for (const auto& e : vtest::fs::directory_iterator(folder))
            names.push_back(e.path().filename().string());
        EXPECT_EQ(names,
                  c.exists ? std::vector<std::string>{"vonkel.INI"} : std::vector<std::string>{})
            << c.what;
        if (c.exists) {
            EXPECT_EQ(vtest::fs::status(path).permissions(), vtest::fs::perms(c.mode)) << c.what;
        }
    }
}

TEST(IniFile, AnInPlaceRewriteThatDoesNotFitLeavesTheOldFileWhole) {
    if (!vtest::IsRoot()) GTEST_SKIP() << "needs root for a tmpfs";
    TempDir dir;
    vtest::fs::permissions(dir.Path(), vtest::fs::perms(0755));
    const std::string folder = dir / "vol", path = folder + "/vonkel.INI";
    vtest::TinyTmpfs disk(folder, "64k");
    // Even root may be denied a mount, for example in a container, so that is a reason to skip and
    // not a failure.
    if (!disk.Mounted()) GTEST_SKIP() << "tmpfs: " << std::strerror(disk.Error());
    const std::string before = "[VONKEL]\nTop=1\n";
    WriteFile(path, before);
    vtest::fs::permissions(path, vtest::fs::perms(0666));
    {
        std::ofstream filler(folder + "/vol", std::ios::binary);
        const std::string block(4096, 'x');
        // The stream turns false at the first write that fails, which is taken as the sign that
        // the volume is full.
        while (filler.write(block.data(), block.size())) {
        }
    }
    vtest::fs::permissions(folder, vtest::fs::perms(0555));

    // With 4096-byte pages the 15-byte file already occupies one page, so a short value could
    // still fit; 6000 bytes need another. A rewrite that emptied the file before finding out that
    // there is no room would lose the old settings and fail the last check.
    const Saved saved = SaveAsOrdinaryUser([&path] {
        TIniFile(path).WriteString("VONKEL", "Bron", "/" + std::string(6000, 'a') + "/");
    });
    EXPECT_EQ(saved, Saved::Refused);
    EXPECT_EQ(ReadFile(path), before);
}

}  // namespace
}  // namespace vonkel
