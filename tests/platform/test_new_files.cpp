// Files in the making: their hidden names, the leftovers runs leave, the
// names they take without taking one from anyone, how a destination
// compares names, which flush their folders get and where they are read
// back from.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>

#include "TestUtil.h"
#include "platform/FileInternals.h"
#include "platform/FileServices.h"
#include "platform/Hashing.h"
#include "platform/Streams.h"

using namespace vonkel;
using vtest::TempDir;
namespace fs = std::filesystem;

namespace {

TEST(HiddenCopyNames, NewForEveryCopyBesideItsDestination) {
    std::set<std::string> seen;
    const std::string longName(250, 'x');
    const std::string dests[] = {"/doel/IMG_0001.JPG", "/doel/2004_03_05/a", "/doel/" + longName};
    for (const std::string& dest : dests) {
        for (int i = 0; i < 100; ++i) {
            const std::string hidden = HiddenCopyName(dest);
            EXPECT_TRUE(seen.insert(hidden).second) << hidden;  // two copies never meet
            EXPECT_EQ(ExtractFilePath(hidden), ExtractFilePath(dest));
            EXPECT_EQ(ExtractFileName(hidden).rfind("." + ExtractFileName(dest) + ".", 0), 0u);
            EXPECT_TRUE(IsHiddenCopyName(ExtractFileName(hidden))) << hidden;
            EXPECT_TRUE(IsCopyTempName(ExtractFileName(hidden))) << hidden;
        }
        const std::string shortForm = ExtractFileName(HiddenCopyName(dest, true));
        EXPECT_LE(shortForm.size(), 45u);
        EXPECT_TRUE(IsHiddenCopyName(shortForm)) << shortForm;
    }
    struct Case {
        const char* name;
        bool temp, hidden;
    };
    const Case cases[] = {
        {"IMG_0001.JPG", false, false},
        {".verborgen.jpg", false, false},
        {".vonkel-tmp", false, false},
        {"a.vonkel-tmp", false, false},
        {".reis.txt.vonkel-tmp", true, false},  // an earlier build's, or a user's
        {".a.jpg.0123456789abcdef.vonkel-tmp", true, true},
        {"..0123456789abcdef.vonkel-tmp", true, false},       // no name
        {".a.jpg.0123456789ABCDEF.vonkel-tmp", true, false},  // not a token
        {".a.jpg.0123456789abcde.vonkel-tmp", true, false},   // too short
        {".a.jpg-0123456789abcdef.vonkel-tmp", true, false},  // no dot before it
    };
    for (const Case& c : cases) {
        EXPECT_EQ(IsCopyTempName(c.name), c.temp) << c.name;
        EXPECT_EQ(IsHiddenCopyName(c.name), c.hidden) << c.name;
    }
}

TEST(HiddenCopyNames, LeftoversGoButNothingElse) {
    TempDir dir;
    const std::string d = dir.Dir();
    auto made = [&](const std::string& dest) {
        const std::string hidden = HiddenCopyName(d + dest);
        vtest::WriteFile(hidden, "half");
        return hidden;
    };
    const std::string leftover = made("a.jpg");
    const std::string readOnly = made("b.jpg");
    vtest::MakeReadOnly(readOnly);
    const std::string held = made("c.jpg");  // another run is writing it
    const int lock = open(held.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(lock, 0);
    ASSERT_EQ(flock(lock, LOCK_EX), 0);
    const std::string folder = HiddenCopyName(d + "map");
    fs::create_directory(folder);
    const std::string link = HiddenCopyName(d + "link");
    fs::create_symlink(d + "doel.txt", link);
    vtest::WriteFile(d + "doel.txt", "blijft");
    const std::string fifo = HiddenCopyName(d + "pijp");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0666), 0);
    vtest::WriteFile(d + ".reis.txt.vonkel-tmp", "van de gebruiker");
    vtest::WriteFile(d + "IMG_0001.JPG", "foto");

    RemoveLeftoverCopies(d);
    close(lock);

    EXPECT_FALSE(fs::exists(leftover));
    EXPECT_FALSE(fs::exists(readOnly));
    EXPECT_TRUE(fs::exists(held));
    EXPECT_TRUE(fs::is_directory(folder));
    EXPECT_TRUE(fs::is_symlink(link));
    EXPECT_TRUE(fs::is_fifo(fifo));
    EXPECT_EQ(vtest::ReadFile(d + "doel.txt"), "blijft");
    EXPECT_TRUE(fs::exists(d + ".reis.txt.vonkel-tmp"));
    EXPECT_TRUE(fs::exists(d + "IMG_0001.JPG"));
}

TEST(HiddenCopyNames, ACopyInTheMakingIsLockedUntilItHasItsName) {
    // Two windows may copy into one folder: one's clean-up never takes the
    // other's copy in the making for a leftover, also not while it is closed
    // before its name.
    TempDir dir;
    vtest::ScopedHiddenNames hidden;
    auto f = TFileStream::CreateNew(dir / "a.jpg");
    ASSERT_EQ(f->Write("foto", 4), 4);
    const std::string path = f->FileName();
    RemoveLeftoverCopies(dir.Dir());
    EXPECT_TRUE(fs::exists(path));
    ASSERT_TRUE(f->Close());
    RemoveLeftoverCopies(dir.Dir());
    EXPECT_TRUE(fs::exists(path));
    EXPECT_EQ(f->TakeFreeName(dir / "a.jpg"), TFileStream::NameResult::Named);
    EXPECT_EQ(vtest::ReadFile(dir / "a.jpg"), "foto");
    EXPECT_EQ(vtest::CopiesInTheMaking(dir.Dir()), 0);
}

// The folder a case writes into: the temporary folder itself, or an exFAT
// image in it mounted through FUSE, which `card` keeps mounted; none where
// such a card cannot be mounted here.
std::optional<std::string> FolderOn(bool onCard, TempDir& root,
                                    std::unique_ptr<vtest::LoopMount>& card) {
    if (!onCard) return root.Dir();
    card = std::make_unique<vtest::LoopMount>(root / "kaart.img", root / "kaart", "exfat-fuse");
    if (!card->Mounted()) return std::nullopt;
    return root / "kaart/";
}

// A destination of each kind the copier meets: a disk or memory file system
// (files without a name), the same with hidden names, and exFAT through FUSE
// (hidden names, a driver that cannot rename without replacing).
struct Destination {
    const char* what;
    bool hidden;
    bool card;
};
const Destination kDestinations[] = {
    {"files without a name", false, false},
    {"hidden names", true, false},
    {"exFAT through FUSE", false, true},
};

TEST(NewFiles, ANameIsNeverTakenFromItsOwner) {
    for (const Destination& where : kDestinations) {
        SCOPED_TRACE(where.what);
        TempDir root;
        std::unique_ptr<vtest::LoopMount> card;
        const std::optional<std::string> folder = FolderOn(where.card, root, card);
        if (!folder) continue;  // needs root and exfat-fuse
        const std::string& d = *folder;
        vtest::ScopedHiddenNames hidden(where.hidden);
        auto copy = [&] {
            auto f = TFileStream::CreateNew(d + "a.jpg");
            EXPECT_EQ(f->Write("ours", 4), 4);
            EXPECT_TRUE(f->Flush(false));
            return f;
        };

        // Free when decided, taken since: left alone.
        auto f = copy();
        vtest::WriteFile(d + "a.jpg", "theirs");
        EXPECT_EQ(f->TakeFreeName(d + "a.jpg"), TFileStream::NameResult::Taken);
        EXPECT_EQ(vtest::ReadFile(d + "a.jpg"), "theirs");
        // Decided anew onto a free name: taken.
        EXPECT_EQ(f->TakeFreeName(d + "a_01.jpg"), TFileStream::NameResult::Named);
        EXPECT_EQ(vtest::ReadFile(d + "a_01.jpg"), "ours");

        // To replace the file looked at, which another program replaced
        // since: left alone too; the one looked at is replaced.
        TEntryId lookedAt;
        ASSERT_EQ(ReplaceCheck(d + "a.jpg", true, nullptr, &lookedAt), 0);
        f = copy();
        fs::remove(d + "a.jpg");
        vtest::WriteFile(d + "a.jpg", "newer theirs");
        TEntryId now;
        ASSERT_EQ(ReplaceCheck(d + "a.jpg", true, nullptr, &now), 0);
        if (!where.card) {  // a FUSE driver may number a file anew
            EXPECT_EQ(f->ReplaceName(d + "a.jpg", true, lookedAt), TFileStream::NameResult::Taken);
            EXPECT_EQ(vtest::ReadFile(d + "a.jpg"), "newer theirs");
        }
        EXPECT_EQ(f->ReplaceName(d + "a.jpg", true, now), TFileStream::NameResult::Named);
        EXPECT_EQ(vtest::ReadFile(d + "a.jpg"), "ours");
        f.reset();
        EXPECT_EQ(vtest::CopiesInTheMaking(d), 0);
    }
}

TEST(NewFiles, FoldsCaseOnlyWhereTheFileSystemIgnoresIt) {
    TempDir root;
    EXPECT_FALSE(FoldsCase(root.Dir()));
    EXPECT_EQ(vtest::CopiesInTheMaking(root.Dir()), 0);  // the probe is gone
    vtest::LoopMount card(root / "kaart.img", root / "kaart", "exfat-fuse");
    if (!card.Mounted()) GTEST_SKIP() << "needs root and exfat-fuse";
    EXPECT_TRUE(FoldsCase(root / "kaart/"));
    EXPECT_EQ(vtest::CopiesInTheMaking(root / "kaart/"), 0);
    EXPECT_EQ(FoldCase("IMG_0001.JPG"), FoldCase("img_0001.jpg"));
    EXPECT_EQ(FoldCase("\xC3\x89t\xC3\xA9.JPG"), FoldCase("\xC3\xA9T\xC3\x89.jpg"));  // Été
    EXPECT_NE(FoldCase("IMG_0001.JPG"), FoldCase("IMG_0002.JPG"));
    EXPECT_EQ(FoldCase("\xFF"
                       "AB"),
              "\xFF"
              "ab");  // no UTF-8: A-Z only
}

}  // namespace

namespace {

TEST(NewFiles, TheWholeFileSystemIsFlushedOnlyWhereThatReachesTheDisk) {
    TempDir root;
    auto expect = [](const std::string& dest, bool whole) {
        auto f = TFileStream::CreateNew(dest);
        EXPECT_EQ(f->FileSystemFlushReaches(), whole) << dest;
        f->Discard();
    };
    expect(root / "a.jpg", true);
    {
        vtest::ScopedHiddenNames hidden;  // as on FUSE
        expect(root / "b.jpg", false);
    }
    vtest::LoopMount card(root / "kaart.img", root / "kaart", "exfat-fuse");
    if (!card.Mounted()) GTEST_SKIP() << "needs root and exfat-fuse";
    // A FUSE driver sees no flush of the whole file system: each file is
    // flushed itself there, whatever kind of file it could make.
    expect(root / "kaart/c.jpg", false);
    EXPECT_EQ(vtest::CopiesInTheMaking(root / "kaart/"), 0);
}

}  // namespace

// ---- Another program at the name while a copy takes it ---------------------------------

namespace {

std::unique_ptr<TFileStream> CopyInTheMaking(const std::string& dest) {
    auto f = TFileStream::CreateNew(dest);
    EXPECT_EQ(f->Write("ours", 4), 4);
    EXPECT_EQ(f->SetTimes({vtest::LocalTime(2004, 3, 5), 0}), 0);
    EXPECT_TRUE(f->Flush(false));
    return f;
}

struct timespec MTimeOf(const std::string& path) {
    struct stat st {};
    EXPECT_EQ(lstat(path.c_str(), &st), 0) << path;
    return st.st_mtim;
}

TEST(NewFiles, WhereTheNameIsHeldByAnEmptyFileFirstAnotherProgramsFileIsNeverTaken) {
    // A driver that cannot rename without replacing gets the name taken by
    // an empty file of ours first, which the copy then replaces. Another
    // program may save its own file at the name at any moment (editors
    // rename theirs over it): before the empty file is made, over it, or
    // into it. Whatever it put there stays, and the copy is decided anew.
    struct Where {
        const char* what;
        bool card;  // exFAT through FUSE; else the driver stood in for on this disk
    };
    const Where wheres[] = {{"a driver without such a rename, stood in for", false},
                            {"exFAT through FUSE", true}};
    struct Act {
        const char* what;
        int atStep;  // the Name step (1: before the empty file is made; 2: after)
        bool renamed;
    };
    const Act acts[] = {
        {"its file saved at the name before ours is made", 1, false},
        {"its file renamed over our empty file", 2, true},
        {"written into our empty file", 2, false},
    };
    for (const Where& where : wheres) {
        SCOPED_TRACE(where.what);
        TempDir root;
        std::unique_ptr<vtest::LoopMount> card;
        const std::optional<std::string> folder = FolderOn(where.card, root, card);
        if (!folder) continue;  // needs root and exfat-fuse
        const std::string& d = *folder;
        vtest::ScopedHiddenNames hidden;
        for (const Act& act : acts) {
            SCOPED_TRACE(act.what);
            fs::remove(d + "a.jpg");
            fs::remove(d + "a_01.jpg");
            auto f = CopyInTheMaking(d + "a.jpg");
            vtest::WriteFile(d + "theirs.tmp", "theirs");
            vtest::SetMTime(d + "theirs.tmp", vtest::LocalTime(2010, 1, 1));
            const struct timespec theirTime = MTimeOf(d + "theirs.tmp");
            vtest::ScopedFault noRename;
            if (!where.card) noRename.Arm(FaultOp::Rename, 1, EINVAL);
            int names = 0;
            vtest::ScopedAct other([&](FileStep step, const std::string& path) {
                if (step != FileStep::Name || path != d + "a.jpg" || ++names != act.atStep) return;
                if (act.atStep == 1 || act.renamed) {
                    ASSERT_EQ(rename((d + "theirs.tmp").c_str(), path.c_str()), 0);
                } else {
                    std::ofstream(path, std::ios::binary | std::ios::app) << "theirs";
                }
            });

            EXPECT_EQ(f->TakeFreeName(d + "a.jpg"), TFileStream::NameResult::Taken);
            EXPECT_EQ(vtest::ReadFile(d + "a.jpg"), "theirs");
            if (act.renamed || act.atStep == 1) {
                const struct timespec now = MTimeOf(d + "a.jpg");
                EXPECT_EQ(now.tv_sec, theirTime.tv_sec);
            }
            // Decided anew onto a free name: the copy is still whole.
            EXPECT_EQ(f->TakeFreeName(d + "a_01.jpg"), TFileStream::NameResult::Named);
            EXPECT_EQ(vtest::ReadFile(d + "a_01.jpg"), "ours");
            f.reset();
            fs::remove(d + "theirs.tmp");
            EXPECT_EQ(vtest::CopiesInTheMaking(d), 0);
        }
    }
}

TEST(NewFiles, AnEntryPutAtTheNameAfterItWasLookedAtIsNeverReplaced) {
    // To replace the file looked at, the copy trades places with what stands
    // at the name, and the entry that comes out is removed only when it is
    // the one looked at. Another program's, put there after the look, is
    // given its name back as it was.
    TempDir dir;
    const std::string d = dir.Dir();
    for (const bool hiddenOnly : {false, true}) {
        SCOPED_TRACE(hiddenOnly ? "hidden names" : "files without a name");
        vtest::ScopedHiddenNames hidden(hiddenOnly);
        vtest::WriteFile(d + "a.jpg", "old");
        TEntryId lookedAt;
        ASSERT_EQ(ReplaceCheck(d + "a.jpg", true, nullptr, &lookedAt), 0);
        auto f = CopyInTheMaking(d + "a.jpg");
        vtest::WriteFile(d + "theirs.tmp", "theirs");
        struct stat theirs {};
        ASSERT_EQ(stat((d + "theirs.tmp").c_str(), &theirs), 0);
        {
            vtest::ScopedAct other([&](FileStep step, const std::string& path) {
                if (step == FileStep::Name && path == d + "a.jpg") {
                    ASSERT_EQ(rename((d + "theirs.tmp").c_str(), path.c_str()), 0);
                }
            });
            EXPECT_EQ(f->ReplaceName(d + "a.jpg", true, lookedAt), TFileStream::NameResult::Taken);
        }
        struct stat now {};
        ASSERT_EQ(stat((d + "a.jpg").c_str(), &now), 0);
        EXPECT_EQ(now.st_ino, theirs.st_ino);
        EXPECT_EQ(vtest::ReadFile(d + "a.jpg"), "theirs");
        // Decided anew: the copy is still whole and can take a name.
        EXPECT_EQ(f->TakeFreeName(d + "a_01.jpg"), TFileStream::NameResult::Named);
        EXPECT_EQ(vtest::ReadFile(d + "a_01.jpg"), "ours");
        f.reset();
        EXPECT_EQ(vtest::CopiesInTheMaking(d), 0);
        fs::remove(d + "a.jpg");
        fs::remove(d + "a_01.jpg");
    }
}

TEST(NewFiles, ADiscardedCopyRemovesOnlyItsOwnHiddenName) {
    TempDir dir;
    vtest::ScopedHiddenNames hidden;
    auto own = CopyInTheMaking(dir / "a.jpg");
    own->Discard();
    EXPECT_EQ(vtest::CopiesInTheMaking(dir.Dir()), 0);

    // Another file at the copy's hidden name by the time it is discarded.
    auto f = CopyInTheMaking(dir / "b.jpg");
    const std::string name = f->FileName();
    vtest::WriteFile(dir / "theirs.tmp", "theirs");
    ASSERT_EQ(rename((dir / "theirs.tmp").c_str(), name.c_str()), 0);
    f->Discard();
    EXPECT_EQ(vtest::ReadFile(name), "theirs");
}

TEST(HiddenCopyNames, ALeftoverIsRemovedOnlyWhileTheNameIsStillThatFile) {
    TempDir dir;
    const std::string leftover = HiddenCopyName(dir / "a.jpg");
    vtest::WriteFile(leftover, "half");
    vtest::WriteFile(dir / "theirs.tmp", "theirs");
    // Between the look at the leftover and its removal, another file takes
    // its name.
    vtest::ScopedAct other([&](FileStep step, const std::string& path) {
        if (step == FileStep::Remove && path == leftover) {
            ASSERT_EQ(rename((dir / "theirs.tmp").c_str(), path.c_str()), 0);
        }
    });
    RemoveLeftoverCopies(dir.Dir());
    EXPECT_EQ(vtest::ReadFile(leftover), "theirs");
}

}  // namespace

// ---- Which flush a folder gets -----------------------------------------------------------

namespace {

TEST(FlushKeys, ADriveOnTheSameDeviceNumberNeverSharesTheKeyOfOneFlushedWhole) {
    // ext4 on /dev/loop0 unmounted and exfat-fuse mounted there: the same
    // device number, and without unique mount ids often the same mount id.
    constexpr unsigned kUnique = 0x4000, kOld = 0x1000;  // STATX_MNT_ID_UNIQUE, STATX_MNT_ID
    auto on = [](unsigned major, unsigned minor, std::uint64_t mount, unsigned ids) {
        struct statx st {};
        st.stx_mask = STATX_BASIC_STATS | ids;
        st.stx_dev_major = major;
        st.stx_dev_minor = minor;
        st.stx_mnt_id = mount;
        return st;
    };
    struct Case {
        const char* what;
        struct statx before;
        bool wholeBefore;  // a flush of the whole file system reaches its disk
        struct statx now;
        bool wholeNow;
        bool same;
    };
    const Case cases[] = {
        {"the same mount", on(7, 0, 0x8000001Du, kUnique), true, on(7, 0, 0x8000001Du, kUnique),
         true, true},
        {"another drive, unique mount ids", on(7, 0, 0x8000001Du, kUnique), true,
         on(7, 0, 0x8000002Au, kUnique), false, false},
        {"the same mount, older mount ids", on(7, 0, 45, kOld), true, on(7, 0, 45, kOld), true,
         true},
        {"another drive, the same older mount id", on(7, 0, 45, kOld), true, on(7, 0, 45, kOld),
         false, false},
        {"another drive, no mount ids at all", on(7, 0, 0, 0), true, on(7, 0, 0, 0), false, false},
        {"another mount of the same device", on(7, 0, 45, kOld), true, on(7, 0, 46, kOld), true,
         false},
    };
    for (const Case& c : cases) {
        const std::uint64_t before = fileinternal::FileSystemKey(c.before, c.wholeBefore);
        EXPECT_NE(before, 0u) << c.what;
        EXPECT_EQ(before == fileinternal::FileSystemKey(c.now, c.wholeNow), c.same) << c.what;
    }
}

// A loop device of its own whose file system is swapped for another, as a
// card reader's when one card is pulled and another put in; root only.
class CardSlot {
  public:
    CardSlot(const std::string& image, const std::string& dir) : dir_(dir) {
        fs::create_directories(dir);
        if (!vtest::IsRoot() || std::system(("truncate -s 64M '" + image + "'").c_str()) != 0)
            return;
        FILE* p = popen(("losetup -f --show '" + image + "'").c_str(), "r");
        char buf[64] = {};
        if (p && std::fgets(buf, sizeof buf, p)) device_ = buf;
        if (p) pclose(p);
        while (!device_.empty() && device_.back() == '\n') device_.pop_back();
    }
    ~CardSlot() {
        Pull();
        if (!device_.empty()) std::system(("losetup -d " + device_).c_str());
    }
    CardSlot(const CardSlot&) = delete;
    CardSlot& operator=(const CardSlot&) = delete;

    // A new card of that kind ("ext4", or "exfat-fuse" as Debian mounts one).
    bool Insert(const std::string& type) {
        if (device_.empty()) return false;
        const std::string make = type == "ext4" ? "mkfs.ext4 -q -F " : "mkfs.exfat ";
        const std::string mount = type == "ext4" ? "mount -t ext4 " : "mount.exfat-fuse ";
        mounted_ = std::system((make + device_ + " >/dev/null 2>&1").c_str()) == 0 &&
                   std::system((mount + device_ + " '" + dir_ + "' >/dev/null 2>&1").c_str()) == 0;
        return mounted_;
    }
    void Pull() {
        if (mounted_) std::system(("umount '" + dir_ + "'").c_str());
        mounted_ = false;
    }

  private:
    std::string dir_, device_;
    bool mounted_ = false;
};

dev_t DeviceOf(const std::string& path) {
    struct stat st {};
    EXPECT_EQ(stat(path.c_str(), &st), 0) << path;
    return st.st_dev;
}

TEST(FlushKeys, AFolderOnACardPutInLaterIsFlushedItselfThoughItHasTheDeviceNumber) {
    // One syncfs of the whole file system is what a kernel's own disk gets;
    // through FUSE only a flush of each folder reaches the driver. A card
    // swapped on the same device number must get the second.
    TempDir root;
    CardSlot slot(root / "kaart.img", root / "kaart");
    if (!slot.Insert("ext4")) GTEST_SKIP() << "needs root and a loop device";
    const std::string d = root / "kaart/";
    auto f = TFileStream::CreateNew(d + "a.jpg");
    ASSERT_TRUE(f->FileSystemFlushReaches());
    const std::uint64_t ext4 = f->Device();
    f->Discard();
    const dev_t number = DeviceOf(d);
    slot.Pull();
    if (!slot.Insert("exfat-fuse")) GTEST_SKIP() << "needs exfat-fuse";
    ASSERT_EQ(DeviceOf(d), number);  // fuseblk: the loop device's own number
    fs::create_directories(d + "a");
    fs::create_directories(d + "b");

    auto g = TFileStream::CreateNew(d + "c.jpg");
    EXPECT_FALSE(g->FileSystemFlushReaches());
    EXPECT_NE(g->Device(), ext4);
    g->Discard();
    std::string failed;
    {
        // One flush for both folders would have been the whole file system's.
        vtest::ScopedFault second(FaultOp::Flush, 2, EIO);
        EXPECT_EQ(SyncFolders({d + "a/", d + "b/"}, {ext4}, &failed), 31);
        EXPECT_EQ(failed, d + "b/");
    }
    {
        // Nor is it taken for flushed by a flush of the ext4.
        vtest::ScopedFault first(FaultOp::Flush, 1, EIO);
        EXPECT_EQ(SyncFolders({d + "a/"}, {}, &failed, {{ext4, 0}}), 31);
    }
}

// ---- Read back from the medium, or only from the system ---------------------------------

std::string Pattern(std::size_t size) {
    std::string bytes(size, '\0');
    for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>(i * 7 + i / 4096);
    return bytes;
}

THashValue HashOf(const std::string& bytes) {
    THasher hasher;
    hasher.Update(bytes.data(), static_cast<std::int64_t>(bytes.size()));
    return hasher.Value();
}

TEST(ReadBack, ACopyOnAnOverlayIsReadBackOnlyAsTheSystemGivesIt) {
    // An overlay shows no pages of its own (they are the file's below), so
    // none ever seem to stay: over tmpfs the copy would seem read from a
    // disk, while it is read from memory.
    TempDir root;
    vtest::TinyTmpfs memory(root / "geheugen", "16m");
    if (!memory.Mounted()) GTEST_SKIP() << "needs root";
    for (const char* part : {"onder", "boven", "werk"})
        fs::create_directories(root / "geheugen/" + part);
    const std::string overlay = root / "overlay";
    fs::create_directories(overlay);
    const std::string options = "lowerdir=" + root / "geheugen/onder" +
                                ",upperdir=" + root / "geheugen/boven" +
                                ",workdir=" + root / "geheugen/werk";
    if (mount("overlay", overlay.c_str(), "overlay", 0, options.c_str()) != 0)
        GTEST_SKIP() << "cannot mount an overlay here (" << errno << ")";
    struct Unmount {
        std::string dir;
        ~Unmount() { umount2(dir.c_str(), MNT_DETACH); }
    } unmount{overlay};

    const std::string photo = Pattern(1 << 20);
    auto f = TFileStream::CreateNew(overlay + "/a.jpg");
    ASSERT_EQ(f->Write(photo.data(), static_cast<std::int64_t>(photo.size())),
              static_cast<std::int64_t>(photo.size()));
    ASSERT_TRUE(f->Flush(true));
    f->PrepareReadBack(false);
    THasher hasher;
    TFileStream::ReadBackFrom from{};
    ASSERT_TRUE(f->ReadBack(hasher, &from));
    EXPECT_EQ(from, TFileStream::ReadBackFrom::System);
    EXPECT_EQ(hasher.Value(), HashOf(photo));
    f->Discard();
}

TEST(ReadBack, PagesThatStayInMemoryAreReadPastFromTheDisk) {
    // Another program's locked mapping holds the copy's pages in memory,
    // which no letting go can drop: the copy is read past them, from the
    // device, and counts as read from the medium.
    TempDir root;
    vtest::LoopMount disk(root / "schijf.img", root / "schijf", "ext4");
    if (!disk.Mounted()) GTEST_SKIP() << "needs root and a loop device";
    const std::string photo = Pattern(4 << 20);
    auto f = TFileStream::CreateNew(root / "schijf/a.jpg");
    ASSERT_EQ(f->Write(photo.data(), static_cast<std::int64_t>(photo.size())),
              static_cast<std::int64_t>(photo.size()));
    ASSERT_TRUE(f->Flush(true));
    void* map = mmap(nullptr, photo.size(), PROT_READ, MAP_SHARED | MAP_POPULATE, f->Handle(), 0);
    ASSERT_NE(map, MAP_FAILED);
    struct Unmap {
        void* map;
        std::size_t size;
        ~Unmap() { munmap(map, size); }
    } unmap{map, photo.size()};
    ASSERT_EQ(mlock(map, photo.size()), 0);
    const long long before = vtest::SectorsRead(root / "schijf");
    ASSERT_GE(before, 0);

    f->PrepareReadBack(true);
    THasher hasher;
    TFileStream::ReadBackFrom from{};
    ASSERT_TRUE(f->ReadBack(hasher, &from));

    EXPECT_EQ(from, TFileStream::ReadBackFrom::Medium);
    EXPECT_EQ(hasher.Value(), HashOf(photo));
    // The whole copy came from the device (512-byte sectors).
    EXPECT_GE(vtest::SectorsRead(root / "schijf") - before,
              static_cast<long long>(photo.size() / 512));
    f->Discard();
}

}  // namespace
