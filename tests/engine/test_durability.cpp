// What a power cut may leave: every copy's data and time on the disk before
// it takes its name, every name on the disk before the summary, and a later
// run that never trusts an empty or cut copy.

#include <gtest/gtest.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>

#include <QCheckBox>
#include <QLineEdit>
#include <algorithm>
#include <chrono>
#include <sstream>
#include <thread>

#include "DialogRecorder.h"
#include "RunFixture.h"
#include "TestUtil.h"
#include "WindowRun.h"
#include "engine/Copier.h"
#include "engine/Run.h"
#include "platform/Errors.h"
#include "ui/u_vonkel.h"

using namespace vonkel;
namespace fs = std::filesystem;

namespace {

const std::time_t kDay = vtest::kPhotoDay;

using DurabilityTest = vtest::RunFixture;

}  // namespace

TEST_F(DurabilityTest, EachCopyIsOnTheDiskBeforeItsNameAndEveryNameBeforeTheSummary) {
    struct Case {
        const char* what;
        bool hiddenOnly;  // a file system without files without a name (FUSE, FAT)
        bool replacing;   // an older a.jpg is in the destination, both options off
        std::vector<std::string> steps;
    };
    const std::string day = "2004_03_05/";
    const std::string a = dst + day + "a.jpg", b = dst + day + "b.jpg";
    const std::string ha = dst + day + ".a.jpg.vonkel-tmp", hb = dst + day + ".b.jpg.vonkel-tmp";
    // The folder's checksum list takes the copies' lines once their names
    // are on the disk, and is on the disk itself before the summary.
    const std::string list = dst + day + "vonkel.xxh128";
    const std::string hlist = dst + day + ".vonkel.xxh128.vonkel-tmp";
    const std::vector<std::string> listed{"create " + list, "flush " + list, "name " + list,
                                          "folder " + dst + day};
    const std::vector<std::string> hiddenListed{"create " + hlist, "flush " + hlist, "name " + list,
                                                "folder " + dst + day};
    const auto with = [](std::vector<std::string> steps, const std::vector<std::string>& more) {
        steps.insert(steps.end() - 1, more.begin(), more.end());
        return steps;
    };
    const Case cases[] = {
        // Files without a name: one flush of the file system for the batch.
        {"new copies", false, false,
         // The day folder's own name goes with the data.
         with({"create " + a, "create " + b, "time " + a, "time " + b, "flush " + a,
               "folder " + dst, "check " + a, "check " + b, "name " + a, "name " + b,
               "folder " + dst + day, "summary"},
              listed)},
        {"replacing an older copy", false, true,
         with({"create " + a, "create " + b, "time " + a, "time " + b, "flush " + a, "check " + a,
               "check " + b, "name " + a, "name " + b, "folder " + dst + day, "summary"},
              listed)},
        // Where the time of writing may be stamped when the data is stored,
        // the time follows the data's flush.
        {"hidden names", true, false,
         with({"create " + ha, "create " + hb, "flush " + ha, "time " + ha, "flush " + ha,
               "flush " + hb, "time " + hb, "flush " + hb, "folder " + dst, "check " + ha,
               "check " + hb, "name " + a, "name " + b, "folder " + dst + day, "summary"},
              hiddenListed)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(dst);
        fs::create_directories(dst);
        if (c.replacing) {
            fs::create_directories(dst + day);
            vtest::WriteFile(a, "oud");
            vtest::SetMTime(a, kDay - 3600);
        }
        Photo("a.jpg", std::string(50000, 'a'));
        Photo("b.jpg", std::string(70000, 'b'));
        vtest::ScopedHiddenNames names(c.hiddenOnly);
        vtest::StepRecorder steps;
        dialogs.onShow = [&](TMessageForm&) { steps.Add("summary"); };
        auto form = Window();
        Options(*form, !c.replacing, !c.replacing, true);
        vtest::RunToEnd(*form);
        EXPECT_EQ(steps.Steps(), c.steps);
        EXPECT_EQ(vtest::ReadFile(a), std::string(50000, 'a'));
    }
}

TEST_F(DurabilityTest, AFailedFlushFailsTheRunNamesNothingUnstoredAndIsLogged) {
    struct Case {
        const char* what;
        bool hiddenOnly;
        int nth;  // the flush that fails
        std::string named;
        std::string message;
        std::vector<std::string> logLines;
    };
    const std::string failedA = src + "a.jpg --> " + dst + "a.jpg  [ERROR !]\r\n";
    const std::string failedB = src + "b.jpg --> " + dst + "b.jpg  [ERROR !]\r\n";
    const std::string ioA = CopyFailureText("schrijven naar", dst + "a.jpg", ErrorText(31));
    const Case cases[] = {
        // One flush of the file system holds the whole batch: both fail.
        {"the batch's data", false, 1, "", ioA, {failedA, failedB}},
        // A named copy is flushed on its own: only that one fails.
        {"one copy's data, hidden names", true, 1, "b.jpg", ioA, {failedA}},
        {"the folder's names",
         false,
         2,
         "a.jpg b.jpg",
         CopyFailureText("schrijven naar", dst, ErrorText(31)),
         {dst + "  [ERROR !]\r\n"}},
        // Each copy's data and file, then the folder itself.
        {"the folder's names, hidden names",
         true,
         5,
         "a.jpg b.jpg",
         CopyFailureText("schrijven naar", dst, ErrorText(31)),
         {dst + "  [ERROR !]\r\n"}},
    };
    Photo("a.jpg", "aa");
    Photo("b.jpg", "bb");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(dst);
        fs::create_directories(dst);
        fs::remove(root / "vonkel.log");
        dialogs.shown.clear();
        vtest::ScopedHiddenNames names(c.hiddenOnly);
        auto form = Window({"/USELOG"});
        Options(*form, true, true, false);
        {
            vtest::ScopedFault fault(FaultOp::Flush, c.nth, EIO);
            vtest::RunToEnd(*form);
        }
        form->close();
        EXPECT_EQ(dialogs.Texts(), std::vector<std::string>{c.message});
        std::string named;
        for (const char* n : {"a.jpg", "b.jpg"})
            if (fs::exists(dst + n)) named += (named.empty() ? "" : " ") + std::string(n);
        EXPECT_EQ(named, c.named);
        const std::string log = vtest::ReadFile(root / "vonkel.log");
        for (const std::string& line : c.logLines)
            EXPECT_NE(log.find(line), std::string::npos) << line << "\nin\n" << log;
    }
}

TEST_F(DurabilityTest, ACopyWithTheSourcesStampButAnotherSizeIsNoCopy) {
    // An empty or cut file that another program left (or the placeholder a
    // power cut leaves on a drive without renames that cannot replace)
    // carries the source's very stamp; only the size tells it is no copy. An
    // empty file is no photo and is replaced; any other one may be another
    // photo of the same second, and is never written over.
    struct Case {
        const char* what;
        const char* existing;
        bool resolve;
        std::vector<std::string> tree;
        const char* plain;  // content of x.jpg afterwards
    };
    const std::string photo = "de hele foto";
    const Case cases[] = {
        {"an empty copy is replaced", "", false, {"x.jpg"}, "de hele foto"},
        {"a cut copy is not written over", "de he", false, {"x.jpg"}, "de he"},
        {"a cut copy stays beside a numbered copy", "de he", true, {"x.jpg", "x_01.jpg"}, "de he"},
        {"a whole copy is left alone", "de hele foto", false, {"x.jpg"}, "de hele foto"},
        {"a newer other file is left alone", "ander", false, {"x.jpg"}, "ander"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(dst);
        fs::create_directories(dst);
        Photo("x.jpg", photo);
        vtest::WriteFile(dst + "x.jpg", c.existing);
        vtest::SetMTime(dst + "x.jpg", std::string(c.what).find("newer") != std::string::npos
                                           ? kDay + 3600
                                           : kDay);
        auto form = Window();
        Options(*form, true, c.resolve, false);
        vtest::RunToEnd(*form);
        std::vector<std::string> tree;
        for (auto& e : fs::directory_iterator(dst))
            if (!vtest::IsChecksumList(e.path())) tree.push_back(e.path().filename().string());
        std::sort(tree.begin(), tree.end());
        EXPECT_EQ(tree, c.tree);
        EXPECT_EQ(vtest::ReadFile(dst + "x.jpg"), c.plain);
        if (c.resolve) {
            EXPECT_EQ(vtest::ReadFile(dst + "x_01.jpg"), photo);
        }
    }
}

// A power cut, made for real: the destination is an ext4 of its own; a run in
// a child is killed after some copies, or ends with its summary, and a few
// seconds later (the journal has committed whatever names it was given by
// then) the file system is shut down without flushing its journal, as a power
// cut leaves it. Remounted, no name may hold an empty or cut copy, and the
// next run leaves every photo whole.
TEST_F(DurabilityTest, APowerCutNeverLeavesANameThatALaterRunTrusts) {
    if (!vtest::IsRoot()) GTEST_SKIP() << "mounts a file system of its own; needs root";
    constexpr int kPhotos = 50;
    auto photoName = [](int i) {
        char buf[32];
        std::snprintf(buf, sizeof buf, "%dCANON/IMG_%04d.JPG", 100 + i / 10, i);
        return std::string(buf);
    };
    auto photo = [](int i) {
        return std::string(60000 + i * 1000, static_cast<char>('a' + i % 26));
    };
    for (int i = 0; i < kPhotos; ++i) {
        fs::create_directories(src + photoName(i).substr(0, 8));
        Photo(photoName(i), photo(i));
    }
    struct Case {
        const char* what;
        std::vector<std::string> kill;  // the child's last argument, if any
        int atLeastNamed;
    };
    const Case cases[] = {
        {"killed after 25 copies", {"files:25"}, 0},
        {"killed while the 30th copy is read back", {"checks:30"}, 0},
        {"cut right after the summary", {}, kPhotos},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string mnt = root / "schijf";
        fs::remove(root / "schijf.img");
        vtest::LoopMount disk(root / "schijf.img", mnt, "ext4", "commit=1");
        if (!disk.Mounted()) GTEST_SKIP() << "cannot mount an ext4 image here";
        dst = mnt + "/doel/";
        fs::create_directories(dst);
        ASSERT_TRUE(vtest::FlushFileSystem(mnt));

        std::vector<std::string> args{root.Path().string(), src, dst, "111"};
        args.insert(args.end(), c.kill.begin(), c.kill.end());
        const auto r = vtest::RunChild(VONKEL_TEST_CHILD, args);
        if (c.kill.empty())
            ASSERT_TRUE(r.exited) << r.out;
        else
            ASSERT_EQ(r.signal, SIGKILL) << r.out;
        std::this_thread::sleep_for(std::chrono::seconds(3));
        {
            const int fd = open(mnt.c_str(), O_RDONLY | O_DIRECTORY);
            ASSERT_GE(fd, 0);
            std::uint32_t flags = 2;  // EXT4_GOING_FLAGS_NOLOGFLUSH: the journal is not written
            const int rc = ioctl(fd, _IOR('X', 125, std::uint32_t), &flags);
            close(fd);
            if (rc != 0) GTEST_SKIP() << "this kernel cannot shut an ext4 down (" << errno << ")";
        }
        disk.Unmount();
        ASSERT_TRUE(disk.Mount());

        int named = 0;
        for (int i = 0; i < kPhotos; ++i) {
            const std::string name = dst + "2004_03_05/" + photoName(i).substr(9);
            if (!fs::exists(name)) continue;
            ++named;
            EXPECT_EQ(vtest::ReadFile(name), photo(i)) << name;
            EXPECT_EQ(vtest::MTime(name), kDay) << name;
        }
        EXPECT_GE(named, c.atLeastNamed);
        // The list says only what is true: no line for a copy without its
        // name, each line's copy whole.
        const std::string day = dst + "2004_03_05/";
        if (vtest::HaveListChecker() && fs::exists(day + "vonkel.xxh128")) {
            const auto checked = vtest::CheckList(day);
            EXPECT_EQ(checked.exitCode, 0) << checked.out;
        }
        // The log says "[Ok.]" only for a copy that has its name.
        std::istringstream log(vtest::ReadFile(root / "vonkel.log"));
        for (std::string line; std::getline(log, line);) {
            const std::size_t arrow = line.find(" --> "), ok = line.find("  [Ok.]");
            if (arrow != std::string::npos && ok != std::string::npos) {
                EXPECT_TRUE(fs::exists(line.substr(arrow + 5, ok - arrow - 5))) << line;
            }
        }
        fs::remove(root / "vonkel.log");

        dialogs.shown.clear();
        auto form = Window();
        Options(*form, true, true, true);
        vtest::RunToEnd(*form);
        ASSERT_EQ(dialogs.shown.size(), 1u);
        EXPECT_EQ(dialogs.shown[0].text.rfind("Klaar met kopi", 0), 0u) << dialogs.shown[0].text;
        for (int i = 0; i < kPhotos; ++i) {
            const std::string name = dst + "2004_03_05/" + photoName(i).substr(9);
            EXPECT_EQ(vtest::ReadFile(name), photo(i)) << name;
        }
        // Nothing beside them and their list: no numbered copy of a photo
        // left whole.
        EXPECT_EQ(
            std::distance(fs::directory_iterator(dst + "2004_03_05"), fs::directory_iterator()),
            kPhotos + 1);
        // Every photo is listed, those whose lines the cut took included.
        if (vtest::HaveListChecker()) {
            const auto checked = vtest::CheckList(day);
            EXPECT_EQ(checked.exitCode, 0) << checked.out;
            EXPECT_EQ(std::count(checked.out.begin(), checked.out.end(), '\n'), kPhotos)
                << checked.out;
        }
    }
}
