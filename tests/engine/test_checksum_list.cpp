// The checksum list: its lines as xxh128sum writes and checks them, another
// writer of the same list, and what is refused or fails.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "TestUtil.h"
#include "engine/ChecksumList.h"
#include "platform/FileServices.h"
#include "platform/Hashing.h"

using namespace vonkel;
namespace fs = std::filesystem;

namespace {

// Hashes bytes in memory in one Update, so an expected hash does not depend on reading a file
// back. IsWhatXxh128sumPrintsForTheSameBytes holds this helper against xxh128sum itself; the tests
// after it lean on that.
THashValue HashOf(const std::string& bytes) {
    THasher hasher;
    hasher.Update(bytes.data(), static_cast<std::int64_t>(bytes.size()));
    return hasher.Value();
}

// Expected lists are built with the same formatter that the tests exercise, so a fault in it would
// not show in them. EveryNameComesBackAsWritten pins the formatter to literal text instead.
std::string Line(const std::string& name, const THashValue& hash) {
    return FormatChecksumLine({name, hash});
}

// The shell's "command -v" ends with 0 when the program is on the path. Tests that depend on
// xxh128sum skip themselves when it is not, and ADamagedListIsWrittenWholeAgain leaves out just
// that check.
bool HaveXxh128sum() {
    return std::system("command -v xxh128sum >/dev/null 2>&1") == 0;
}

// What a command run in folder prints (its progress line, on stderr, left
// out), and its exit code.
struct Output {
    // Stays -1 when the command could not be started and becomes -1 when a signal ended it, so
    // neither can pass for success in a comparison with 0.
    int exitCode = -1;
    std::vector<std::string> lines;
};
// Runs the command through a shell after a cd, so names in a list are looked up relative to the
// folder. The folder stands in single quotes: spaces in it are fine, a single quote would end the
// quoting. The command itself goes in unquoted, and its caller must see to names with spaces.
Output InFolder(const std::string& folder, const std::string& command) {
    Output run;
    FILE* out =
        popen(("cd '" + folder + "' && " + vtest::Bounded(command) + " 2>/dev/null").c_str(), "r");
    if (!out) return run;
    std::string text;
    char buffer[4096];
    // Reads until the command closes its output, before pclose. Closing the pipe with output still
    // to come could end the command by SIGPIPE and change its exit code.
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, out)) > 0;)
        text.append(buffer, n);
    const int status = pclose(out);
    run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    // Cuts the text at its line breaks. Without a last "\n", find gives npos and min brings that
    // back to the text's size: "a\nb" gives "a" (0 to 1) and "b" (2 to 3). With one, as in "a\n",
    // from becomes 2, the size, and no empty line is added.
    for (std::size_t from = 0; from < text.size();) {
        const std::size_t end = std::min(text.find('\n', from), text.size());
        run.lines.push_back(text.substr(from, end - from));
        from = end + 1;
    }
    return run;
}

// xxh128sum -c on the folder's list: every line "OK", and as many as files.
void ExpectXxh128sumPasses(const std::string& folder, std::size_t files) {
    const Output run = InFolder(folder, "xxh128sum -c vonkel.xxh128");
    // The list's text goes with the failure, since the folder is a temporary one and cannot be
    // looked at afterwards.
    EXPECT_EQ(run.exitCode, 0) << vtest::ReadFile(folder + kChecksumListName);
    // The exit code does not tell that a file is missing from the list, as a shorter list passes
    // as well; the number of lines does.
    EXPECT_EQ(run.lines.size(), files);
    for (const std::string& line : run.lines) EXPECT_TRUE(line.ends_with(": OK")) << line;
}

// Tells an append from a replace: lines added in place keep the inode, a new file renamed over the
// list brings its own. lstat looks at the name itself and not at what a link points to. 0 stands
// for a name that is not there.
std::uint64_t InodeOf(const std::string& path) {
    struct stat st {};
    return lstat(path.c_str(), &st) == 0 ? static_cast<std::uint64_t>(st.st_ino) : 0;
}

// Gives each test a temporary folder of its own, so lists made under the one fixed list name do
// not meet. The tests reach the list in two ways, through a ChecksumList on the folder and through
// its bytes on disk, and compare the two.
class ChecksumListTest : public ::testing::Test {
  protected:
    vtest::NoHooks noHooks;
    vtest::TempDir dir;
    // Built from dir, so it must stay declared after it: members are initialised in the order of
    // their declaration.
    const std::string listPath = dir / kChecksumListName;

    // A photo's copy in the folder, and its hash.
    THashValue Photo(const std::string& name, const std::string& bytes) {
        // The hash comes from the bytes given, not from the file written, so a later xxh128sum
        // check compares the disk with what was meant to be there.
        vtest::WriteFile(dir / name, bytes);
        return HashOf(bytes);
    }
    // Reads the disk at each call, so it shows what was really written, whatever a ChecksumList
    // still holds in memory.
    std::string ListText() const { return vtest::ReadFile(listPath); }
};

}  // namespace

// ---- The lines -----------------------------------------------------------------------------

TEST(ChecksumHex, IsWhatXxh128sumPrintsForTheSameBytes) {
    if (!HaveXxh128sum()) GTEST_SKIP() << "xxh128sum is not installed (Debian: xxhash)";
    vtest::TempDir dir;
    std::string big;
    // The multiplier is odd, so the pattern repeats only after 2048 bytes and is no run of one
    // value. The largest product, 299999 * 7919 = 2375692081, still fits in 32 bits.
    for (std::uint32_t i = 0; i < 300'000; ++i) big += static_cast<char>((i * 7919u) >> 3);
    // Lengths 0, 5, 1000 and 300000: XXH3 hashes inputs of up to 240 bytes by other paths than
    // longer ones, so both sides of that bound are met, and the empty input too.
    const std::string contents[] = {"", "hallo", std::string(1000, 'x'), big};
    for (std::size_t i = 0; i < std::size(contents); ++i) {
        // Plain names without spaces, since InFolder hands the command to the shell without
        // quoting it.
        const std::string name = "f" + std::to_string(i);
        vtest::WriteFile(dir / name, contents[i]);
        const Output run = InFolder(dir.Dir(), "xxh128sum " + name);
        ASSERT_EQ(run.exitCode, 0);
        // An ASSERT, because lines[0] below must exist.
        ASSERT_EQ(run.lines.size(), 1u);
        EXPECT_EQ(run.lines[0], HashHex(HashOf(contents[i])) + "  " + name)
            << contents[i].size() << " bytes";
    }
}

TEST(ChecksumHex, HighHalfFirstAndEitherCaseReadBack) {
    // The first member is the low half and the second the high half, while the text has the high
    // half first. Swapping them in one direction alone would make each list disagree with
    // xxh128sum.
    const THashValue hash{0x0123456789abcdefULL, 0xfedcba9876543210ULL};
    EXPECT_EQ(HashHex(hash), "fedcba98765432100123456789abcdef");
    EXPECT_EQ(ParseHashHex("fedcba98765432100123456789abcdef"), hash);
    EXPECT_EQ(ParseHashHex("FEDCBA98765432100123456789ABCDEF"), hash);
    // Leading zeros must be kept: {1, 0} prints as 31 zeros and a 1. Without the padding the text
    // would be shorter than 32 digits, which the parser refuses.
    const THashValue extremes[] = {{0, 0}, {~0ULL, ~0ULL}, {1, 0}, {0, 1}};
    for (const THashValue& h : extremes) EXPECT_EQ(ParseHashHex(HashHex(h)), h) << HashHex(h);

    // Exactly 32 hex digits and nothing else is a hash. The entries miss that by one digit too few
    // or too many, by double the length, or by a single character that a lenient number parser
    // might skip or accept, such as a space, "0x" or a line break.
    const char* const notAHash[] = {
        "",
        "fedcba98765432100123456789abcde",                                   // 31 digits
        "fedcba98765432100123456789abcdef0",                                 // 33
        "fedcba98765432100123456789abcdeffedcba98765432100123456789abcdef",  // 64
        "fedcba9876543210 123456789abcdef",
        "gedcba98765432100123456789abcdef",
        "0xdcba98765432100123456789abcdef",
        "fedcba98765432100123456789abcde\n",
    };
    for (const char* text : notAHash) EXPECT_FALSE(ParseHashHex(text)) << '"' << text << '"';
}

TEST(ChecksumLines, EveryNameComesBackAsWritten) {
    const THashValue h{0x1111222233334444ULL, 0xaaaabbbbccccddddULL};
    const std::string hex = "aaaabbbbccccdddd1111222233334444";
    struct Case {
        std::string name;
        std::string text;  // the line as written
    };
    // A name with a backslash or a line break is escaped, and a backslash before the hash says so;
    // without that mark the name stands as it is, "\r" included. The separator is exactly two
    // spaces: the third name's line has four, of which two belong to the name, so a reader must
    // not trim.
    const Case cases[] = {
        {"IMG_0001.JPG", hex + "  IMG_0001.JPG\n"},
        {"reis naar zee 01.jpg", hex + "  reis naar zee 01.jpg\n"},
        {"  twee spaties vooraan.jpg", hex + "    twee spaties vooraan.jpg\n"},
        {"café août ñ 写真.heic", hex + "  café août ñ 写真.heic\n"},
        {"a\\b.jpg", "\\" + hex + "  a\\\\b.jpg\n"},
        {"twee\nregels.jpg", "\\" + hex + "  twee\\nregels.jpg\n"},
        {"\\n", "\\" + hex + "  \\\\n\n"},  // a backslash and an n, not a line break
        {"eind\\", "\\" + hex + "  eind\\\\\n"},
        {"\n\\\n", "\\" + hex + "  \\n\\\\\\n\n"},
        {"cr\r.jpg", hex + "  cr\r.jpg\n"},
    };
    // The lines are also parsed as one list, which shows that the escape mark of one line does not
    // carry over to the next and that a name with a line break does not split its line.
    std::string all;
    std::vector<ChecksumLine> expected;
    for (const Case& c : cases) {
        EXPECT_EQ(FormatChecksumLine({c.name, h}), c.text);
        // Starts at -1, a count the parser cannot give, so that the 0 below must have been set by
        // it.
        int damaged = -1;
        EXPECT_EQ(ParseChecksumList(c.text, &damaged), (std::vector<ChecksumLine>{{c.name, h}}))
            << c.text;
        EXPECT_EQ(damaged, 0) << c.text;
        all += c.text;
        expected.push_back({c.name, h});
    }
    int damaged = -1;
    EXPECT_EQ(ParseChecksumList(all, &damaged), expected);
    EXPECT_EQ(damaged, 0);
    // Upper-case digits are read too (another program's list).
    EXPECT_EQ(ParseChecksumList("AAAABBBBCCCCDDDD1111222233334444  x\n"),
              std::vector<ChecksumLine>({{"x", h}}));
}

TEST(ChecksumLines, MalformedLinesAreLeftOutAndCounted) {
    const std::string hex = "aaaabbbbccccdddd1111222233334444";
    const std::string good1 = hex + "  eerste.jpg\n", good2 = hex + "  tweede.jpg\n";
    // The good lines parsed by themselves are the measure for the loops below: a bad line must
    // leave exactly these two, in this order.
    const std::vector<ChecksumLine> goods = ParseChecksumList(good1 + good2);
    ASSERT_EQ(goods.size(), 2u);
    const std::string bad[] = {
        hex.substr(1) + "  kort.jpg",  // 31 digits
        hex + "a  lang.jpg",           // 33 digits
        hex + hex + "  sha256.jpg",    // another checksum's length
        hex + " een-spatie.jpg",       // one space
        hex + "\ttab.jpg",             // no two spaces
        hex + "  ",                    // no name
        hex,                           // nothing but a hash
        "zaaabbbbccccdddd1111222233334444  geen-hex.jpg",
        "\\" + hex + "  onbekend\\q.jpg",  // an escape xxhsum does not write
        "\\" + hex + "  eindigt-op\\",     // an escape cut off
        "",                                // an empty line
        "XXH128 (bsd.jpg) = " + hex,       // the BSD form, not ours
    };
    for (const std::string& line : bad) {
        int damaged = -1;
        // The bad line stands between two good ones, so a parser that stopped at it would lose
        // tweede.jpg, and one that joined it to its neighbour would spoil a name.
        EXPECT_EQ(ParseChecksumList(good1 + line + "\n" + good2, &damaged), goods) << line;
        EXPECT_EQ(damaged, 1) << line;
    }
    // A last line without its "\n" was cut by a kill, however whole it looks.
    const std::string cut[] = {hex.substr(0, 10), hex + "  derde.jp", hex + "  derde.jpg"};
    for (const std::string& tail : cut) {
        int damaged = -1;
        // The second tail is why the line break decides: "derde.jp" has a whole hash and a usable
        // name, and would be listed as a file that does not exist if its form alone counted.
        EXPECT_EQ(ParseChecksumList(good1 + good2 + tail, &damaged), goods) << tail;
        EXPECT_EQ(damaged, 1) << tail;
    }
}

// ---- Reading and writing a folder's list ---------------------------------------------------

TEST_F(ChecksumListTest, LoadTakesTheLastLineOfANameAndLeavesDamagedLinesOut) {
    const THashValue a1 = HashOf("a1"), a2 = HashOf("a2"), b = HashOf("b");
    vtest::WriteFile(listPath, Line("a.jpg", a1) + "rommel\n" + Line("b.jpg", b) +
                                   Line("a.jpg", a2) + HashHex(b).substr(0, 7));
    // No Load is called here: Listed must read the folder's list by itself when first asked.
    ChecksumList list(dir.Dir());
    EXPECT_EQ(list.Path(), listPath);
    EXPECT_EQ(list.Listed("a.jpg"), a2);
    EXPECT_EQ(list.Listed("b.jpg"), b);
    EXPECT_EQ(list.Listed("c.jpg"), std::nullopt);
    // What was set counts from then on, before it is written.
    list.Set("c.jpg", a1);
    EXPECT_EQ(list.Listed("c.jpg"), a1);
    // Reading the list again must not drop lines that were set and not yet written; c.jpg is in
    // memory alone at this point, since Write was not called.
    list.Load();
    EXPECT_EQ(list.Listed("c.jpg"), a1);
}

TEST_F(ChecksumListTest, Xxh128sumChecksEveryCopyAfterEachWrite) {
    if (!HaveXxh128sum()) GTEST_SKIP() << "xxh128sum is not installed (Debian: xxhash)";
    ChecksumList list(dir.Dir());
    const char* const first[] = {"IMG 0001.JPG", "Zomer café.jpg", "Été à Noël (2).CR3"};
    for (const char* name : first) list.Set(name, Photo(name, std::string("foto ") + name));
    ASSERT_EQ(list.Write(), 0);
    EXPECT_FALSE(list.Pending());
    ExpectXxh128sumPasses(dir.Dir(), 3);

    // New names are added to the list as it stands.
    const std::string before = ListText();
    const std::uint64_t inode = InodeOf(listPath);
    list.Set("reis naar zee.jpg", Photo("reis naar zee.jpg", "zee"));
    list.Set("ñandú.heic", Photo("ñandú.heic", "vogel"));
    ASSERT_EQ(list.Write(), 0);
    // The old text at the start and the same inode together show an append in place. A list
    // written anew could have the same text but would be another file.
    EXPECT_TRUE(ListText().starts_with(before));
    EXPECT_EQ(InodeOf(listPath), inode);
    ExpectXxh128sumPasses(dir.Dir(), 5);

    // A copy that replaced another at its name replaces that name's line.
    list.Set("Zomer café.jpg", Photo("Zomer café.jpg", "een andere foto"));
    ASSERT_EQ(list.Write(), 0);
    const std::vector<ChecksumLine> lines = ParseChecksumList(ListText());
    // An added second line would leave the name in the list twice, with the old hash first, and
    // xxh128sum would report that one as failed, since it checks line by line.
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                            [](const ChecksumLine& l) { return l.name == "Zomer café.jpg"; }),
              1);
    ExpectXxh128sumPasses(dir.Dir(), 5);
}

TEST_F(ChecksumListTest, ANewListIsOnTheDiskBeforeItsNameAndItsNameBeforeTheWriteReturns) {
    for (const bool hiddenOnly : {false, true}) {
        SCOPED_TRACE(hiddenOnly ? "hidden names (FUSE)" : "files without a name");
        vtest::ScopedHiddenNames hidden(hiddenOnly);
        // The second pass must find no list either, or Write would add to the one of the first
        // pass and take other steps.
        fs::remove(listPath);
        ChecksumList list(dir.Dir());
        list.Set("a.jpg", HashOf("a"));
        // Recording starts after Set, so the steps seen are those of Write alone.
        vtest::StepRecorder steps;
        ASSERT_EQ(list.Write(), 0);
        // A file without a name is reported by the path it is to get; with hidden names it is
        // first made under a temporary one.
        const std::string made = hiddenOnly ? dir / ".vonkel.xxh128.vonkel-tmp" : listPath;
        // The order is the rule. Named before its flush, a list could stand there after a power
        // cut with its bytes missing; without the flush of the folder, the name itself could be
        // lost after Write had reported success.
        EXPECT_EQ(steps.Steps(),
                  (std::vector<std::string>{"create " + made, "flush " + made, "name " + listPath,
                                            "folder " + dir.Dir()}));
        EXPECT_EQ(ListText(), Line("a.jpg", HashOf("a")));
        EXPECT_EQ(vtest::CopiesInTheMaking(dir.Dir()), 0);
    }
}

TEST_F(ChecksumListTest, ALineWrittenByAnotherMeanwhileIsKept) {
    const THashValue a = HashOf("a"), b = HashOf("b"), c = HashOf("c"), a2 = HashOf("a2");
    struct Case {
        const char* what;
        std::string ours;
        THashValue hash;
        std::string expected;
    };
    // A new name goes to the end, behind what the other writer added; a known name keeps its place
    // and gets the new hash there.
    const Case cases[] = {
        {"ours added", "c.jpg", c, Line("a.jpg", a) + Line("b.jpg", b) + Line("c.jpg", c)},
        {"ours replacing", "a.jpg", a2, Line("a.jpg", a2) + Line("b.jpg", b)},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        vtest::WriteFile(listPath, Line("a.jpg", a));
        ChecksumList list(dir.Dir());
        // Loaded before the other line is added, so what is in memory is out of date by the time
        // of Write. Writing from memory without reading the file again would drop b.jpg.
        list.Load();
        // Another Vonkel, or xxh128sum >> vonkel.xxh128.
        std::ofstream(listPath, std::ios::app) << Line("b.jpg", b);
        list.Set(k.ours, k.hash);
        ASSERT_EQ(list.Write(), 0);
        EXPECT_EQ(ListText(), k.expected);
        // After the write the object also knows the lines it found on disk, not just its own.
        EXPECT_EQ(list.Listed("b.jpg"), b);
    }
}

TEST_F(ChecksumListTest, AWriterWithoutTheLockAtTheMomentOfTheReplaceLosesNothing) {
    const THashValue a = HashOf("a"), a2 = HashOf("a2"), b = HashOf("b");
    vtest::WriteFile(listPath, Line("a.jpg", a));
    ChecksumList list(dir.Dir());
    // A new hash for a listed name asks for a replaced list; a new name would merely be appended
    // and the moment tested here would not come.
    list.Set("a.jpg", a2);
    bool acted = false;
    vtest::ScopedAct act([&](FileStep step, const std::string& path) {
        // Acts once. If the step is reported again, as when Write starts over, a second append
        // would put b.jpg in the list twice.
        if (step == FileStep::Name && path == listPath && !acted) {
            acted = true;
            std::ofstream(listPath, std::ios::app) << Line("b.jpg", b);
        }
    });
    ASSERT_EQ(list.Write(), 0);
    EXPECT_TRUE(acted);
    EXPECT_EQ(ListText(), Line("a.jpg", a2) + Line("b.jpg", b));
    EXPECT_EQ(vtest::CopiesInTheMaking(dir.Dir()), 0);
}

TEST_F(ChecksumListTest, AWriteWaitsForAnotherWriterAndAddsToTheListItLeaves) {
    const THashValue a = HashOf("a"), b = HashOf("b"), c = HashOf("c");
    vtest::WriteFile(listPath, Line("a.jpg", a));
    // Another Vonkel has the lock and has read the list; it will put a new
    // list in the old one's place.
    const int held = open(listPath.c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(held, 0);
    // flock belongs to the open file, not to the process, so the thread below is held up by it
    // although it runs in the same process: it opens the list for itself.
    ASSERT_EQ(flock(held, LOCK_EX), 0);
    const std::string theirs = ListText() + Line("b.jpg", b);

    std::atomic<bool> done{false};
    // A plain int will do, as it is read after join; done is read while the thread runs and has to
    // be atomic.
    int result = -1;
    std::thread ours([&] {
        ChecksumList list(dir.Dir());
        list.Set("c.jpg", c);
        result = list.Write();
        done = true;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_FALSE(done.load());
    vtest::WriteFile(dir / "nieuw", theirs);
    // The rename takes the name away from the file that is locked. Our writer then wakes with a
    // lock on a file that is no longer the list, and must look at the name again: a line added to
    // the old file would vanish with it.
    fs::rename(dir / "nieuw", listPath);
    // Closing gives up the lock, and must come after the rename. Let go earlier, our line could go
    // into the old list, which the rename would then throw away.
    close(held);
    ours.join();
    EXPECT_EQ(result, 0);
    EXPECT_EQ(ListText(), Line("a.jpg", a) + Line("b.jpg", b) + Line("c.jpg", c));
}

TEST_F(ChecksumListTest, TwoWritersAtOnceLoseNoLineOfEither) {
    // Each writes 50 times; every tenth write also gives an earlier name of
    // its own a new hash, so that appends and replaces of both meet.
    constexpr int kWrites = 50;
    const auto name = [](int writer, int i) {
        return "w" + std::to_string(writer) + "_" + std::to_string(i) + ".jpg";
    };
    // Writer, number and round all go into the hash, so a line that ended up under another name or
    // kept its first round shows in the comparison.
    const auto hash = [](int writer, int i, int round) {
        return HashOf(std::to_string(writer) + "/" + std::to_string(i) + "/" +
                      std::to_string(round));
    };
    std::atomic<int> ready{0};
    // One element for each thread, so the counts need no lock. They are read after both joins.
    std::vector<int> failures(2, 0);
    const auto writer = [&](int w) {
        // Each thread has its own ChecksumList, so the two meet in the file alone, as two
        // processes would.
        ChecksumList list(dir.Dir());
        ++ready;
        while (ready.load() < 2) std::this_thread::yield();
        for (int i = 0; i < kWrites; ++i) {
            list.Set(name(w, i), hash(w, i, 0));
            // At i = 9 the name with number 4 gets its second hash, at 19 number 14, up to 49 and
            // 44. So in the end the numbers with i % 10 == 4 have round 1 and the others round 0,
            // as the last loop expects.
            if (i % 10 == 9) list.Set(name(w, i - 5), hash(w, i - 5, 1));
            if (list.Write() != 0) ++failures[static_cast<std::size_t>(w)];
        }
    };
    std::thread one(writer, 0), two(writer, 1);
    one.join();
    two.join();
    EXPECT_EQ(failures, (std::vector<int>{0, 0}));

    int damaged = -1;
    const std::vector<ChecksumLine> lines = ParseChecksumList(ListText(), &damaged);
    EXPECT_EQ(damaged, 0);
    // Two writers of 50 names give 100 lines; the five replaces of each writer add none. A name
    // listed twice or a lost one changes this count.
    ASSERT_EQ(lines.size(), 2u * kWrites);
    std::map<std::string, THashValue> listed;
    for (const ChecksumLine& l : lines) listed[l.name] = l.hash;
    for (int w = 0; w < 2; ++w)
        for (int i = 0; i < kWrites; ++i)
            EXPECT_EQ(listed[name(w, i)], hash(w, i, i % 10 == 4 ? 1 : 0)) << name(w, i);
    EXPECT_EQ(vtest::CopiesInTheMaking(dir.Dir()), 0);
}

TEST_F(ChecksumListTest, ADamagedListIsWrittenWholeAgain) {
    // The files really exist, so that xxh128sum can check the mended list against them.
    const THashValue a = Photo("a.jpg", "a"), b = Photo("b.jpg", "b"), c = Photo("c.jpg", "c");
    const THashValue old = HashOf("oud");
    struct Case {
        const char* what;
        std::string damaged;
        std::string expected;  // after c.jpg is set
    };
    // In the second case the cut line is complete but for its line break. It still counts as
    // damaged, and a line appended behind it would run on from "c.jpg" and spoil both, which is
    // why such a list is written whole and not added to.
    const Case cases[] = {
        {"a last line cut by a kill", Line("a.jpg", a) + Line("b.jpg", b) + HashHex(c).substr(0, 9),
         Line("a.jpg", a) + Line("b.jpg", b) + Line("c.jpg", c)},
        {"a last line without its line break",
         Line("a.jpg", a) + Line("b.jpg", b) + HashHex(c) + "  c.jpg",
         Line("a.jpg", a) + Line("b.jpg", b) + Line("c.jpg", c)},
        {"a damaged line between", Line("a.jpg", a) + "\xff\xfe rommel\n" + Line("b.jpg", b),
         Line("a.jpg", a) + Line("b.jpg", b) + Line("c.jpg", c)},
        // The last line of a name counts, in the place of its first.
        {"a name twice", Line("a.jpg", old) + Line("b.jpg", b) + Line("a.jpg", a),
         Line("a.jpg", a) + Line("b.jpg", b) + Line("c.jpg", c)},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        vtest::WriteFile(listPath, k.damaged);
        ChecksumList list(dir.Dir());
        list.Set("c.jpg", c);
        ASSERT_EQ(list.Write(), 0);
        EXPECT_EQ(ListText(), k.expected);
        EXPECT_EQ(vtest::CopiesInTheMaking(dir.Dir()), 0);
        if (HaveXxh128sum()) ExpectXxh128sumPasses(dir.Dir(), 3);
    }
}

TEST_F(ChecksumListTest, AReplacedListKeepsItsPermissions) {
    // Values that a newly made file would not all get by default, so at least one shows whether
    // the old list's mode was carried over.
    for (const mode_t mode : {0600, 0640, 0664}) {
        vtest::WriteFile(listPath, Line("a.jpg", HashOf("a")));
        ASSERT_EQ(chmod(listPath.c_str(), mode), 0);
        ChecksumList list(dir.Dir());
        // A changed hash makes a new file take the list's place, and a new file does not inherit
        // the mode of the one it replaces.
        list.Set("a.jpg", HashOf("a2"));
        ASSERT_EQ(list.Write(), 0);
        struct stat st {};
        ASSERT_EQ(stat(listPath.c_str(), &st), 0);
        // The mask leaves out the file type, which st_mode holds as well.
        EXPECT_EQ(st.st_mode & 07777, mode);
        EXPECT_EQ(ListText(), Line("a.jpg", HashOf("a2")));
    }
}

TEST_F(ChecksumListTest, OneLineANameAndNoneWrittenTwice) {
    // The same name set twice before a write: one line, the last hash.
    ChecksumList list(dir.Dir());
    list.Set("a.jpg", HashOf("1"));
    list.Set("b.jpg", HashOf("b"));
    list.Set("a.jpg", HashOf("2"));
    ASSERT_EQ(list.Write(), 0);
    // a.jpg keeps the place of its first Set, before b.jpg, although its last one came later.
    EXPECT_EQ(ListText(), Line("a.jpg", HashOf("2")) + Line("b.jpg", HashOf("b")));

    // A line the list has already: nothing to write, the list untouched.
    const std::uint64_t inode = InodeOf(listPath);
    ChecksumList again(dir.Dir());
    again.Set("a.jpg", HashOf("2"));
    // Setting the hash that the disk already has is no change, so a run over files that are all
    // listed leaves the lists alone.
    EXPECT_FALSE(again.Pending());
    // Set away and back before a write: the line stands as it was.
    again.Set("b.jpg", HashOf("x"));
    again.Set("b.jpg", HashOf("b"));
    EXPECT_EQ(again.Write(), 0);
    EXPECT_EQ(ListText(), Line("a.jpg", HashOf("2")) + Line("b.jpg", HashOf("b")));
    // Text and inode are both checked: a list written anew with equal lines would pass the first
    // check but not this one.
    EXPECT_EQ(InodeOf(listPath), inode);
    EXPECT_FALSE(again.Pending());

    // Nothing set, nothing made.
    vtest::TempDir empty;
    ChecksumList none(empty.Dir());
    // Writing with nothing set succeeds and makes no file, so a folder without new copies does not
    // get an empty list.
    EXPECT_EQ(none.Write(), 0);
    EXPECT_FALSE(fs::exists(empty / kChecksumListName));
}

// ---- Refusals and failures -----------------------------------------------------------------

TEST_F(ChecksumListTest, ANameHeldByAnythingButAWritableListIsRefused) {
    // The targets of the links lie outside the list's folder, so that something written through a
    // link can be told from something written in the folder.
    vtest::TempDir outside;
    const std::string target = outside / "elders.txt";
    const std::string listed = Line("a.jpg", HashOf("a"));
    // Opening a FIFO in the ordinary way waits for its other end. A list that did so, directly or
    // through the link, would hang here and not fail.
    ASSERT_EQ(mkfifo((outside / "fifo").c_str(), 0644), 0);
    struct Case {
        const char* what;
        bool read;  // its lines count for Listed
        std::function<void()> make;
        std::function<void()> unchanged;  // checks what stands there and behind it
    };
    // The link must still be one and point where it did: a rename over it would have put a plain
    // file in its place.
    const auto isLink = [&](const std::string& to) {
        EXPECT_TRUE(fs::is_symlink(listPath));
        EXPECT_EQ(fs::read_symlink(listPath).string(), to);
    };
    const Case cases[] = {
        {"a read-only list", true,
         [&] {
             vtest::WriteFile(listPath, listed);
             vtest::MakeReadOnly(listPath);
         },
         [&] {
             EXPECT_EQ(ListText(), listed);
             EXPECT_EQ(fs::status(listPath).permissions() & fs::perms::owner_write,
                       fs::perms::none);
         }},
        {"a link to a list elsewhere", false,
         [&] {
             vtest::WriteFile(target, listed);
             fs::create_symlink(target, listPath);
         },
         [&] {
             isLink(target);
             EXPECT_EQ(vtest::ReadFile(target), listed);
         }},
        {"a link to nothing", false, [&] { fs::create_symlink(target, listPath); },
         [&] {
             isLink(target);
             EXPECT_FALSE(fs::exists(target));
         }},
        {"a link to /dev/null", false, [&] { fs::create_symlink("/dev/null", listPath); },
         [&] { isLink("/dev/null"); }},
        {"a link to a FIFO", false, [&] { fs::create_symlink(outside / "fifo", listPath); },
         [&] { isLink(outside / "fifo"); }},
        {"a FIFO", false, [&] { ASSERT_EQ(mkfifo(listPath.c_str(), 0644), 0); },
         [&] { EXPECT_TRUE(fs::is_fifo(fs::symlink_status(listPath))); }},
        {"a folder", false, [&] { fs::create_directory(listPath); },
         [&] { EXPECT_TRUE(fs::is_directory(fs::symlink_status(listPath))); }},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        k.make();
        ChecksumList list(dir.Dir());
        // Nothing is read through it either.
        EXPECT_EQ(list.Listed("a.jpg"), k.read ? std::optional(HashOf("a")) : std::nullopt);
        list.Set("b.jpg", HashOf("b"));
        // Each kind gives the same code, whether the name holds something that is no list or a
        // list that may not be written.
        EXPECT_EQ(list.Write(), 5);
        // A refused line is kept, so it can still be written should the name become free.
        EXPECT_TRUE(list.Pending());
        k.unchanged();
        EXPECT_EQ(vtest::CopiesInTheMaking(dir.Dir()), 0);
        std::error_code ec;
        // With nofollow the change stays off the target of a link such as /dev/null. Where that is
        // not possible for a link, the error lands in ec and is of no matter here.
        fs::permissions(listPath, fs::perms::owner_write,
                        fs::perm_options::add | fs::perm_options::nofollow, ec);
        // Takes away a folder as well as a file, and of a link the link itself. Each case must
        // start with the name free, and "a link to nothing" also needs the target of the case
        // before it gone.
        fs::remove_all(listPath);
        fs::remove(target, ec);
    }
}

TEST_F(ChecksumListTest, AFailedFlushLeavesTheListAsItWasAndTheLinesPending) {
    const THashValue a = HashOf("a"), b = HashOf("b"), a2 = HashOf("a2");
    struct Case {
        const char* what;
        std::string before;  // "" for no list at all
        std::string name;
        THashValue hash;
        std::string after;  // once written at the next try
    };
    const Case cases[] = {
        {"a new list", "", "a.jpg", a, Line("a.jpg", a)},
        {"an added line", Line("a.jpg", a), "b.jpg", b, Line("a.jpg", a) + Line("b.jpg", b)},
        {"a replaced line", Line("a.jpg", a), "a.jpg", a2, Line("a.jpg", a2)},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        fs::remove(listPath);
        if (!k.before.empty()) vtest::WriteFile(listPath, k.before);
        ChecksumList list(dir.Dir());
        list.Set(k.name, k.hash);
        {
            // Fails the first flush, and in this block alone, so that the second Write below meets
            // a working disk.
            vtest::ScopedFault fault(FaultOp::Flush, 1, EIO);
            EXPECT_EQ(list.Write(), 31);
        }
        // A new list whose flush failed must not get its name, so where none stood there is still
        // none.
        EXPECT_EQ(fs::exists(listPath), !k.before.empty());
        if (!k.before.empty()) {
            // Holds for the added line as well: what was appended before the failed flush has to
            // be taken off again.
            EXPECT_EQ(ListText(), k.before);
        }
        EXPECT_TRUE(list.Pending());
        EXPECT_EQ(vtest::CopiesInTheMaking(dir.Dir()), 0);
        // No Set comes before this second try: the lines must still be held from the first.
        ASSERT_EQ(list.Write(), 0);
        EXPECT_EQ(ListText(), k.after);
    }
}

TEST_F(ChecksumListTest, LinesLeftToALaterFlushAreFlushedByTheLastWriteAndItsFailureIsReported) {
    // A batch's lines are added without a flush of their own, to a list that
    // stands or to a first one; the run's last write flushes every list that
    // has such lines, also one with no line of its own left, and a failure
    // there is the run's to report.
    const THashValue a = HashOf("a"), b = HashOf("b");
    for (const bool listed : {true, false}) {
        for (const bool fails : {true, false}) {
            SCOPED_TRACE(testing::Message() << (listed ? "a list stands" : "no list yet") << ", "
                                            << (fails ? "the flush fails" : "the flush succeeds"));
            fs::remove(listPath);
            const std::string before = listed ? Line("a.jpg", a) : "";
            if (listed) vtest::WriteFile(listPath, before);
            ChecksumLists lists;
            // Takes the full path of a copy and splits it into the folder, which picks the list,
            // and the name that goes in the line.
            lists.Set(dir.Dir() + "b.jpg", b);
            int flushes = 0;
            vtest::ScopedAct count([&](FileStep step, const std::string& path) {
                // Counts flushes of the list alone. The flush of the folder has another path and
                // is not counted.
                if (step == FileStep::Flush && path.ends_with(kChecksumListName)) ++flushes;
            });
            std::string failed;
            ASSERT_EQ(lists.WriteAll(&failed, false), 0);
            EXPECT_EQ(flushes, 0);
            // The line is in the file already, though not flushed: leaving out the flush puts off
            // its safety against a power cut, not the write.
            EXPECT_EQ(ListText(), before + Line("b.jpg", b));
            EXPECT_EQ(lists.WriteAll(&failed, false), 0);  // nothing to write, nothing flushed
            EXPECT_EQ(flushes, 0);
            // The fault strikes at the flush of the given number. One flush is expected, so 99 is
            // out of reach and stands for no fault.
            vtest::ScopedFault fault(FaultOp::Flush, fails ? 1 : 99, EIO);
            EXPECT_EQ(lists.WriteAll(&failed), fails ? 31 : 0);
            // The step counts even when the flush fails, and a single one covers the line of the
            // earlier batch.
            EXPECT_EQ(flushes, 1);
            if (fails) {
                EXPECT_EQ(failed, listPath);
            }
        }
    }
}

TEST_F(ChecksumListTest, AFullDiskLeavesTheOldListWhole) {
    if (!vtest::IsRoot()) GTEST_SKIP() << "a tiny tmpfs needs root";
    const std::string folder = dir / "vol";
    vtest::TinyTmpfs disk(folder, "64k");
    if (!disk.Mounted()) GTEST_SKIP() << "tmpfs not mounted: " << std::strerror(disk.Error());
    const std::string list = folder + "/" + kChecksumListName;
    const std::string before = Line("a.jpg", HashOf("a")) + Line("b.jpg", HashOf("b"));
    vtest::WriteFile(list, before);
    // Filled to the last page.
    {
        // Takes up the free pages, so that neither a new file's contents nor a longer list finds
        // room. The loop ends when write no longer takes a byte.
        const int fd = open((folder + "/vulsel").c_str(), O_WRONLY | O_CREAT, 0644);
        ASSERT_GE(fd, 0);
        const std::string block(4096, 'x');
        while (write(fd, block.data(), block.size()) > 0) {
        }
        close(fd);
    }
    // Two ways to run out: added lines outgrow the page the list already has, a replaced line
    // needs a page for a new file. Each new line is 32 + 2 + 12 + 1 = 47 bytes, so 200 of them
    // take 9400, more than a page of 4096.
    struct Case {
        const char* what;
        int names;  // new names, each a line: more than the list's last page holds
        bool replace;
    };
    const Case cases[] = {
        {"added lines", 200, false}, {"a replaced line", 0, true}, {"both", 200, true}};
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        ChecksumList checksums(folder + "/");
        for (int i = 0; i < k.names; ++i)
            checksums.Set("IMG_" + std::to_string(1000 + i) + ".JPG", HashOf(std::to_string(i)));
        if (k.replace) checksums.Set("a.jpg", HashOf("a2"));
        EXPECT_EQ(checksums.Write(), 112);
        // The old list is 80 bytes, so a good part of the added lines still fits in its page
        // before the disk is full. What did get in must be cut off again, back to those 80 bytes.
        EXPECT_EQ(vtest::ReadFile(list), before);
        EXPECT_EQ(vtest::CopiesInTheMaking(folder + "/"), 0);
        EXPECT_TRUE(checksums.Pending());
    }

    // Room again: what was set is written at the next try.
    fs::remove(folder + "/vulsel");
    // A fresh object reads the list from the disk, so this also shows that the failed tries left
    // one that can be read and written.
    ChecksumList checksums(folder + "/");
    checksums.Set("a.jpg", HashOf("a2"));
    checksums.Set("c.jpg", HashOf("c"));
    ASSERT_EQ(checksums.Write(), 0);
    EXPECT_EQ(vtest::ReadFile(list), Line("a.jpg", HashOf("a2")) + Line("b.jpg", HashOf("b")) +
                                         Line("c.jpg", HashOf("c")));
}

// ---- The lists of a run --------------------------------------------------------------------

TEST_F(ChecksumListTest, EachFolderHasItsListAndOneRefusalStopsNoOther) {
    const std::string one = dir / "2004_03_05/", two = dir / "2004_03_06/",
                      three = dir / "2004_03_07/";
    fs::create_directories(one);
    fs::create_directories(two);
    fs::create_directories(three);
    // A folder under the list's name cannot be a list, so writing fails for this day alone. It is
    // the middle one of the three, with a day on either side.
    fs::create_directory(two + kChecksumListName);  // refused
    ChecksumLists lists;
    lists.Set(one + "IMG 0001.JPG", HashOf("1"));
    lists.Set(two + "IMG_0002.JPG", HashOf("2"));
    lists.Set(three + "IMG_0003.JPG", HashOf("3"));
    lists.Set(one + "café.jpg", HashOf("4"));
    EXPECT_EQ(lists.Listed(one + "IMG 0001.JPG"), HashOf("1"));
    EXPECT_EQ(lists.Listed(two + "IMG 0001.JPG"), std::nullopt);
    // Two files of one folder share one ChecksumList object, so their lines end up in one write. A
    // list for each path would have them written apart.
    EXPECT_EQ(&lists.Of(one + "x.jpg"), &lists.Of(one + "y.jpg"));
    EXPECT_EQ(lists.Of(one + "x.jpg").Folder(), one);

    std::string failed;
    // The refusal is returned, but after the other folders were written as well; the path in
    // failed tells which list it was.
    EXPECT_EQ(lists.WriteAll(&failed), 5);
    EXPECT_EQ(failed, two + kChecksumListName);
    EXPECT_EQ(vtest::ReadFile(one + kChecksumListName),
              Line("IMG 0001.JPG", HashOf("1")) + Line("café.jpg", HashOf("4")));
    EXPECT_EQ(vtest::ReadFile(three + kChecksumListName), Line("IMG_0003.JPG", HashOf("3")));
    EXPECT_TRUE(lists.Of(two + "x.jpg").Pending());
    // Pending is kept for each list by itself, so a later WriteAll has just the refused folder
    // left to try.
    EXPECT_FALSE(lists.Of(one + "x.jpg").Pending());

    // A new run reads the lists anew.
    lists.Clear();
    std::ofstream(three + kChecksumListName, std::ios::app) << Line("IMG_0004.JPG", HashOf("5"));
    EXPECT_EQ(lists.Listed(three + "IMG_0004.JPG"), HashOf("5"));
}
