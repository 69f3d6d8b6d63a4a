// Names decided while copies wait to be named: a run gives the same names,
// numbers, summary and log with batches as with one copy at a time, and a
// name another program takes meanwhile is never taken from it.

#include <gtest/gtest.h>

#include <functional>
#include <iostream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "DialogRecorder.h"
#include "RunFixture.h"
#include "TestUtil.h"
#include "WindowRun.h"
#include "engine/ChecksumList.h"
#include "engine/Copier.h"
#include "ui/u_vonkel.h"

using namespace vonkel;
namespace fs = std::filesystem;

namespace {

const std::time_t kDay = vtest::kPhotoDay;

class NamesTest : public vtest::RunFixture {
  public:
    // For the shapes, which make their trees through a reference.
    using RunFixture::dst;
    using RunFixture::Photo;

  protected:
    struct Options {
        bool onlyRecent, resolve, datePrefix;
    };
    struct Shape {
        const char* what;
        std::function<void(NamesTest&)> make;  // the source, and what the destination holds
        std::vector<Options> runs;             // one run each, in turn
        const char* filter = nullptr;          // a filter of the test's own
        bool foldingDestination = false;       // onto exFAT, which ignores letter case
        std::size_t files = 0;                 // the destination's files afterwards
    };
    // What a user can see of the runs: every file with its content and time,
    // every message, and the log's copy lines.
    struct Result {
        std::map<std::string, std::string> files;
        std::vector<std::string> dialogs, log;
        bool operator==(const Result&) const = default;
    };

    void Clear(const std::string& dir) {
        for (const auto& e : fs::directory_iterator(dir)) fs::remove_all(e.path());
    }

    Result RunShape(const Shape& shape, std::size_t batchLimit) {
        Clear(src);
        Clear(dst);
        fs::remove(root / "vonkel.log");
        fs::remove(root / "vonkel.INI");  // a filter of an earlier shape
        dialogs.shown.clear();
        shape.make(*this);
        vtest::ScopedBatchLimit limit(batchLimit);
        for (const Options& o : shape.runs) {
            auto form = Window({"/USELOG"});
            RunFixture::Options(*form, o.onlyRecent, o.resolve, o.datePrefix);
            if (shape.filter) form->FilterComboBox->SetFilter(shape.filter);
            vtest::RunToEnd(*form);
            form->close();
        }
        Result r;
        for (const auto& e : fs::recursive_directory_iterator(dst)) {
            if (e.is_directory() || vtest::IsChecksumList(e.path())) continue;
            r.files[fs::relative(e.path(), dst).string()] =
                vtest::ReadFile(e.path().string()) + " @" + std::to_string(vtest::MTime(e.path()));
        }
        r.dialogs = dialogs.Texts();
        std::string line;
        std::istringstream log(vtest::ReadFile(root / "vonkel.log"));
        while (std::getline(log, line))
            if (line.find(" --> ") != std::string::npos) r.log.push_back(line);
        return r;
    }
};

std::string Name(int i) {
    return "IMG_" + std::string(i < 10 ? "000" : "00") + std::to_string(i) + ".JPG";
}

TEST_F(NamesTest, BatchesGiveTheNamesOfOneCopyAtATime) {
    const Shape shapes[] = {
        {"names repeating from folder to folder into day folders",
         [](NamesTest& t) {
             // The counter rolled over: each folder's photos are later.
             std::time_t when = kDay;
             for (const char* folder : {"100CANON/", "101CANON/", "102CANON/"})
                 for (int i = 1; i <= 3; ++i)
                     t.Photo(folder + Name(i), std::string(folder) + Name(i), when += 10);
             t.Photo("103CANON/" + Name(1), "a day later", kDay + 86400);
         },
         {{true, true, true}},
         nullptr,
         false,
         10},
        {"the same name listed by two masks, only newer on and off",
         [](NamesTest& t) { t.Photo("x.jpg", "x"); },
         {{true, true, false}, {false, true, false}},
         "Twee keer|*.jpg;*.JPG",
         false,
         3},
        {"a later copy to the name a waiting copy holds replaces it",
         [](NamesTest& t) {
             t.Photo("A/x.jpg", "eerste");
             t.Photo("B/x.jpg", "tweede", kDay + 10);
             t.Photo("C/x.jpg", "ouder", kDay - 10);
         },
         {{false, false, true}, {true, false, true}},
         nullptr,
         false,
         1},
        {"a rerun with only newer off, then on",
         [](NamesTest& t) {
             for (int i = 1; i <= 4; ++i)
                 t.Photo("DCIM/" + Name(i), Name(i), kDay + 86400 * (i % 2));
         },
         {{true, true, true}, {false, true, true}, {true, true, true}},
         nullptr,
         false,
         8},
        {"the numbered names run out",
         [](NamesTest& t) {
             // Stamped, not left at the moment they were made: the two runs
             // compared are made seconds apart.
             vtest::WriteFile(t.dst + "x.jpg", "oud");
             vtest::SetMTime(t.dst + "x.jpg", kDay - 3600);
             for (int i = 1; i <= 97; ++i) {
                 const std::string old =
                     t.dst + "x_" + (i < 10 ? "0" : "") + std::to_string(i) + ".jpg";
                 vtest::WriteFile(old, "oud");
                 vtest::SetMTime(old, kDay - 3600);
             }
             for (const char* folder : {"a/", "b/", "c/", "d/"})
                 t.Photo(folder + std::string("x.jpg"), folder);
         },
         {{false, true, false}},
         nullptr,
         false,
         100},
        {"names that differ only in letter case, onto a drive that ignores case",
         [](NamesTest& t) {
             t.Photo("A/" + Name(1), "groot");
             t.Photo("B/img_0001.jpg", "klein", kDay + 10);
             t.Photo("C/Img_0001.Jpg", "gemengd", kDay + 20);
         },
         {{true, true, true}, {false, false, true}},
         nullptr,
         true,
         3},
    };
    std::unique_ptr<vtest::LoopMount> card;
    const std::string disk = dst;
    for (const Shape& shape : shapes) {
        SCOPED_TRACE(shape.what);
        dst = disk;
        if (shape.foldingDestination) {
            card = std::make_unique<vtest::LoopMount>(root / "kaart.img", root / "kaart",
                                                      "exfat-fuse");
            if (!card->Mounted()) {
                std::cout << "skipped (needs root and exfat-fuse): " << shape.what << "\n";
                continue;
            }
            dst = root / "kaart/";
        }
        const Result oneAtATime = RunShape(shape, 1);
        const Result batched = RunShape(shape, 0);
        EXPECT_EQ(oneAtATime.files.size(), shape.files);
        EXPECT_EQ(batched.files, oneAtATime.files);
        EXPECT_EQ(batched.dialogs, oneAtATime.dialogs);
        EXPECT_EQ(batched.log, oneAtATime.log);
        EXPECT_EQ(vtest::CopiesInTheMaking(dst), 0);
        card.reset();
    }
}

TEST_F(NamesTest, ANameTakenMeanwhileIsNeverTakenFromItsWriter) {
    // Another program (or a second Vonkel window) puts its own a.jpg into the
    // day folder after the run found the name free and copied a.jpg, before
    // the copy has its name: the copy is decided anew as if that file had
    // been there, and that file is replaced only where the options say so,
    // and then counted as replaced.
    struct Case {
        const char* what;
        Options options;
        std::time_t theirs;             // their file's time
        const char* plain;              // a.jpg afterwards
        const char* numbered;           // a_01.jpg afterwards, or nullptr
        int copied, keptOut, replaced;  // the summary's counts
    };
    const Case cases[] = {
        {"theirs older, clashes resolved",
         {true, true, true},
         kDay - 60,
         "theirs",
         "ours",
         2,
         0,
         0},
        {"theirs newer, clashes resolved",
         {true, true, true},
         kDay + 60,
         "theirs",
         "ours",
         2,
         0,
         0},
        {"theirs newer, overwrite when newer",
         {true, false, true},
         kDay + 60,
         "theirs",
         nullptr,
         1,
         1,
         0},
        {"theirs older, overwrite when newer",
         {true, false, true},
         kDay - 60,
         "ours",
         nullptr,
         1,
         0,
         1},
        {"always overwrite", {false, false, true}, kDay + 60, "ours", nullptr, 1, 0, 1},
        {"always a new name", {false, true, true}, kDay + 60, "theirs", "ours", 2, 0, 0},
    };
    for (const bool hidden : {false, true}) {
        vtest::ScopedHiddenNames names(hidden);
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.what) + (hidden ? ", hidden names" : ""));
            Clear(src);
            Clear(dst);
            dialogs.shown.clear();
            Photo("a.jpg", "ours");
            Photo("b.jpg", "bb");
            const std::string day = dst + "2004_03_05/";
            auto form = Window();
            RunFixture::Options(*form, c.options.onlyRecent, c.options.resolve,
                                c.options.datePrefix);
            bool taken = false;
            vtest::ScopedPumpHook hook([&] {
                // b.jpg is in hand: a.jpg was copied and waits for its name.
                if (taken || form->FnLabel->text() != "b.jpg") return;
                taken = true;
                vtest::WriteFile(day + "a.jpg", "theirs");
                vtest::SetMTime(day + "a.jpg", c.theirs);
            });
            vtest::RunToEnd(*form);
            ASSERT_TRUE(taken);
            EXPECT_EQ(vtest::ReadFile(day + "a.jpg"), c.plain);
            EXPECT_EQ(fs::exists(day + "a_01.jpg"), c.numbered != nullptr);
            if (c.numbered) {
                EXPECT_EQ(vtest::ReadFile(day + "a_01.jpg"), c.numbered);
            }
            EXPECT_EQ(vtest::ReadFile(day + "b.jpg"), "bb");
            EXPECT_EQ(form->Run().fileCount, c.copied);
            EXPECT_EQ(form->Run().notCopied, c.keptOut);
            EXPECT_EQ(form->Run().replaced, c.replaced);
            EXPECT_EQ(form->Run().alreadyPresent, 0);
            ASSERT_EQ(dialogs.shown.size(), 1u);
            EXPECT_EQ(dialogs.shown[0].text.rfind("Klaar met kopi", 0), 0u);
            EXPECT_EQ(vtest::CopiesInTheMaking(day), 0);
        }
    }
}

}  // namespace

TEST_F(NamesTest, APhotoIsKnownByItsBytesAndEveryFileOfTheCardIsAccountedFor) {
    // What becomes of one photo, x.jpg ("de foto", 7 bytes, taken at t),
    // for what holds its name, under each pair of options (only newer,
    // clashes resolved): copied (under which name; "!" where it replaces
    // another photo there), already there, kept out because another photo
    // holds its name, or left out by the filter. What holds the name is a
    // file in the destination, or (where it may) a copy of the same run still
    // waiting for that name: a photo of another folder walked before it. The
    // folder's checksum list may list the name with this photo's hash. One
    // copy at a time and full batches alike.
    const std::time_t t = kDay;
    const std::string photo = "de foto";
    struct File {
        const char* name;
        std::string content;
        std::time_t time;
    };
    struct Case {
        const char* what;
        std::vector<File> there;  // in the destination; the first holds x.jpg
        bool canWait;             // the first may be a waiting copy instead
        bool listed;              // the list lists x.jpg with this photo's hash
        const char* source;       // the photo's name on the card
        // For only newer on and on, on and off, off and on, off and off.
        std::vector<const char*> fate;
        bool changed = false;  // x.jpg is named as changed since it was listed
    };
    const std::time_t before1980 = vtest::LocalTime(1975, 6, 1, 10, 0, 0);
    const Case cases[] = {
        {"its copy: same bytes, same time",
         {{"x.jpg", photo, t}},
         true,
         false,
         "x.jpg",
         {"present", "present", "x_01.jpg", "x.jpg"}},
        {"its copy under another time (a drive that rounds or refuses it)",
         {{"x.jpg", photo, t + 1}},
         true,
         false,
         "x.jpg",
         {"present", "present", "x_01.jpg", "x.jpg"}},
        {"its copy, listed",
         {{"x.jpg", photo, t}},
         false,
         true,
         "x.jpg",
         {"present", "present", "x_01.jpg", "x.jpg"}},
        {"another photo of the same size and second (a second camera)",
         {{"x.jpg", "de FOTO", t}},
         true,
         false,
         "x.jpg",
         {"x_01.jpg", "kept out", "x_01.jpg", "x.jpg!"}},
        {"another photo of the same size, older",
         {{"x.jpg", "de FOTO", t - 60}},
         true,
         false,
         "x.jpg",
         {"x_01.jpg", "x.jpg!", "x_01.jpg", "x.jpg!"}},
        {"another photo of the same size, newer",
         {{"x.jpg", "de FOTO", t + 60}},
         true,
         false,
         "x.jpg",
         {"x_01.jpg", "kept out", "x_01.jpg", "x.jpg!"}},
        {"another photo of another size, the same second",
         {{"x.jpg", "andere", t}},
         true,
         false,
         "x.jpg",
         {"x_01.jpg", "kept out", "x_01.jpg", "x.jpg!"}},
        {"another photo of the same size, both before 1980",
         {{"x.jpg", "de FOTO", before1980 - 60}},
         true,
         false,
         "x.jpg",
         {"x_01.jpg", "x.jpg!", "x_01.jpg", "x.jpg!"}},
        {"its listed copy, edited since (another size and time)",
         {{"x.jpg", "gedraaide foto", t + 600}},
         false,
         true,
         "x.jpg",
         {"present", "present", "x_01.jpg", "x.jpg!"}},
        {"its listed copy, changed since (same size and time, other bytes)",
         {{"x.jpg", "de FOTO", t}},
         false,
         true,
         "x.jpg",
         {"x_01.jpg", "kept out", "x_01.jpg", "x.jpg!"},
         true},
        {"an empty file",
         {{"x.jpg", "", t + 60}},
         false,
         false,
         "x.jpg",
         {"x.jpg", "x.jpg", "x.jpg", "x.jpg"}},
        {"a Mac's resource fork on the card",
         {},
         false,
         false,
         "._x.jpg",
         {"left out", "left out", "left out", "left out"}},
        {"its copy under x_01, the name itself older",
         {{"x.jpg", "oud", t - 60}, {"x_01.jpg", photo, t}},
         false,
         false,
         "x.jpg",
         {"present", "present", "x_02.jpg", "x.jpg!"}},
        {"its copy under x_03 behind a gap, the name itself newer",
         {{"x.jpg", "nieuwer", t + 60}, {"x_01.jpg", "de FOTO", t}, {"x_03.jpg", photo, t}},
         false,
         false,
         "x.jpg",
         {"present", "present", "x_02.jpg", "x.jpg!"}},
    };
    const Options options[] = {
        {true, true, false}, {true, false, false}, {false, true, false}, {false, false, false}};
    THasher hasher;
    hasher.Update(photo.data(), static_cast<std::int64_t>(photo.size()));
    const std::string photoLine = HashHex(hasher.Value()) + "  x.jpg\n";
    for (const Case& c : cases) {
        for (const bool waiting : {false, true}) {
            if (waiting && !c.canWait) continue;
            for (std::size_t o = 0; o < std::size(options); ++o) {
                for (const std::size_t limit : {1u, 0u}) {
                    SCOPED_TRACE(testing::Message()
                                 << c.what << (waiting ? ", waiting" : ", on the disk")
                                 << ", options " << o << ", batch limit " << limit);
                    Clear(src);
                    Clear(dst);
                    fs::remove(root / "vonkel.log");
                    dialogs.shown.clear();
                    for (std::size_t i = 0; i < c.there.size(); ++i) {
                        const File& f = c.there[i];
                        const std::string at =
                            waiting && i == 0 ? src + "a/" + f.name : dst + f.name;
                        vtest::WriteFile(at, f.content);
                        vtest::SetMTime(at, f.time);
                    }
                    if (c.listed) vtest::WriteFile(dst + "vonkel.xxh128", photoLine);
                    const bool old = std::string(c.what).find("1980") != std::string::npos;
                    const std::string source = src + (waiting ? "b/" : "") + c.source;
                    vtest::WriteFile(source, photo);
                    vtest::SetMTime(source, old ? before1980 : t);
                    vtest::ScopedBatchLimit batch(limit);
                    auto form = Window({"/USELOG"});
                    RunFixture::Options(*form, options[o].onlyRecent, options[o].resolve,
                                        options[o].datePrefix);
                    vtest::RunToEnd(*form);
                    form->close();

                    std::string fate = c.fate[o];
                    const bool replacing = !fate.empty() && fate.back() == '!';
                    if (replacing) fate.pop_back();
                    const bool copied = fate.find(".jpg") != std::string::npos;
                    if (copied) {
                        EXPECT_EQ(vtest::ReadFile(dst + fate), photo);
                    }
                    // Nothing new where it was not copied; what was there stays,
                    // but for the name it replaced.
                    for (std::size_t i = waiting ? 1 : 0; i < c.there.size(); ++i)
                        if (!(copied && fate == c.there[i].name)) {
                            EXPECT_EQ(vtest::ReadFile(dst + c.there[i].name), c.there[i].content)
                                << c.there[i].name;
                        }
                    const CopyRun& run = form->Run();
                    // A waiting copy that another takes the place of was copied too.
                    EXPECT_EQ(run.fileCount - (waiting ? 1 : 0), copied && !replacing ? 1 : 0);
                    EXPECT_EQ(run.replaced, replacing ? 1 : 0);
                    EXPECT_EQ(run.alreadyPresent, fate == "present" ? 1 : 0);
                    EXPECT_EQ(run.notCopied, fate == "kept out" ? 1 : 0);
                    EXPECT_EQ(run.filteredOut, fate == "left out" ? 1 : 0);
                    EXPECT_EQ(run.changedNames, c.changed && options[o].onlyRecent
                                                    ? std::vector<std::string>{"x.jpg"}
                                                    : std::vector<std::string>{});
                    const std::string log = vtest::ReadFile(root / "vonkel.log");
                    const std::string line =
                        fate == "left out" ? source + "  [Buiten het filter]\r\n"
                        : fate == "kept out"
                            ? source + " --> " + dst + "x.jpg  [Niet gekopieerd]\r\n"
                        : copied ? source + " --> " + dst + fate + "  [Ok.]\r\n"
                                 : std::string();
                    if (!line.empty()) {
                        EXPECT_NE(log.find(line), std::string::npos) << log;
                    } else {
                        EXPECT_EQ(log.find(source), std::string::npos) << log;
                    }
                    ASSERT_EQ(dialogs.shown.size(), 1u);
                    EXPECT_EQ(dialogs.shown[0].text.rfind("Klaar met kopi", 0), 0u);
                }
            }
        }
    }
}

TEST_F(NamesTest, TheSummaryNamesTheFirstFilesKeptOut) {
    // Six photos of a card whose names newer photos hold: the first five
    // are named (below the source folder), and how many more there are.
    for (int i = 1; i <= 6; ++i) {
        const std::string name = "DCIM/100CANON/IMG_000" + std::to_string(i) + ".JPG";
        Photo(name, "oud");
        vtest::WriteFile(dst + "IMG_000" + std::to_string(i) + ".JPG", "nieuwer");
        vtest::SetMTime(dst + "IMG_000" + std::to_string(i) + ".JPG", kDay + 60);
    }
    auto form = Window();
    RunFixture::Options(*form, true, false, false);
    vtest::RunToEnd(*form);
    ASSERT_EQ(dialogs.shown.size(), 1u);
    std::string expected =
        "Klaar met kopi\xC3\xABren.\r\rTotaal aantal bestanden: 0.\rTotaal aantal bytes: 0 "
        "bytes.\rNiet gekopieerd, want de naam is bezet door een ander bestand: 6.";
    for (int i = 1; i <= 5; ++i) expected += "\rDCIM/100CANON/IMG_000" + std::to_string(i) + ".JPG";
    expected += "\r\xE2\x80\xA6 en nog 1";
    EXPECT_EQ(dialogs.shown[0].text, expected);
}
