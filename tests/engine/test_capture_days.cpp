// Day folders by the day a photo or film was taken, and a photo's companions
// going where it goes, in whole runs over files made here byte by byte.

#include <gtest/gtest.h>

#include <QComboBox>
#include <algorithm>
#include <string>
#include <vector>

#include "DialogRecorder.h"
#include "MediaFiles.h"
#include "RunFixture.h"
#include "TestUtil.h"
#include "WindowRun.h"
#include "ui/u_vonkel.h"

using namespace vonkel;
using namespace vmedia;
namespace fs = std::filesystem;

namespace {

const std::time_t kDay = vtest::kPhotoDay;  // the files' own date: 5 March 2004

std::string Str(const Bytes& b) {
    return std::string(b.begin(), b.end());
}

// A film whose movie header says it was started at created (UTC), before or
// after its media data.
Bytes Film(std::uint64_t created, bool headerFirst, std::size_t media = 200000) {
    const Bytes moov = Box("moov", Cat({Mvhd(created), Trak()}));
    return headerFirst ? Cat({Ftyp(), moov, Mdat(media)}) : Cat({Ftyp(), Mdat(media), moov});
}

// Every file below folder, as "day/name", the lists left out.
std::vector<std::string> Tree(const std::string& folder) {
    std::vector<std::string> out;
    for (const auto& e : fs::recursive_directory_iterator(folder))
        if (e.is_regular_file() && !vtest::IsChecksumList(e.path()))
            out.push_back(fs::relative(e.path(), folder).string());
    std::sort(out.begin(), out.end());
    return out;
}

using CaptureDaysTest = vtest::RunFixture;

TEST_F(CaptureDaysTest, ADayFolderIsTheDayThePictureWasTakenWhereTheSettingsAskForIt) {
    // Each file's own date is 5 March 2004. With the file's date every one
    // goes into 2004_03_05; with the capture date each into the day its
    // Exif or movie header tells, and where it tells none, its file's day.
    vtest::TimeZone amsterdam("Europe/Amsterdam");
    struct Case {
        const char* name;
        Bytes bytes;
        const char* taken;  // the day folder by the capture date
    };
    const Case cases[] = {
        {"IMG_0001.JPG", ExifJpeg({{kDateTimeOriginal, "2019:07:14 10:11:12"}}), "2019_07_14"},
        {"scan.tif", Tiff({}, {{kDateTimeOriginal, "2018:01:02 03:04:05"}}), "2018_01_02"},
        {"C0001.MP4", Film(Since1904(2020, 5, 6, 12, 0, 0), true), "2020_05_06"},
        {"C0002.MOV", Film(Since1904(2020, 5, 7, 12, 0, 0), false), "2020_05_07"},
        // 23:30 in UTC is half past midnight in Amsterdam: the next day.
        {"C0003.MP4", Film(Since1904(2021, 12, 31, 23, 30, 0), true), "2022_01_01"},
        // What tells no day: a damaged header, a camera whose clock was
        // never set, a photo without Exif, a file no camera writes.
        {"C0004.MP4", Cat({Ftyp(), Box("moov", Cat({Big(4, 4), Text("mvhd")}))}), "2004_03_05"},
        {"IMG_0002.JPG", ExifJpeg({{kDateTimeOriginal, "1980:01:01 00:00:00"}}), "2004_03_05"},
        {"IMG_0003.JPG", Jpeg({}), "2004_03_05"},
        {"notes.txt", Text("2019:07:14 10:11:12"), "2004_03_05"},
    };
    for (const Case& c : cases) Photo(c.name, Str(c.bytes));
    for (const bool captureDate : {false, true}) {
        SCOPED_TRACE(captureDate ? "capture date" : "file date");
        fs::remove_all(dst);
        fs::create_directories(dst);
        auto form = Window();
        ChooseAllFiles(*form);
        form->ChooseCaptureDate(captureDate);
        vtest::RunToEnd(*form);
        form->close();
        std::vector<std::string> expected;
        for (const Case& c : cases)
            expected.push_back(std::string(captureDate ? c.taken : "2004_03_05") + "/" + c.name);
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(Tree(dst), expected);
        ASSERT_EQ(dialogs.shown.size(), 1u);
        dialogs.shown.clear();
    }
}

TEST_F(CaptureDaysTest, APhotosCompanionsGoWhereItGoes) {
    // IMG_0010.JPG was taken on 14 July 2019, and another photo holds its
    // name there: it becomes IMG_0010_01.JPG, and its sidecar, preview and
    // voice memo follow it under that name, into that day, though their own
    // date is 2004. Of two photos of one base name the companion goes with
    // the first in the walk's order (CR3 before JPG). A film's proxy goes
    // with its film. A companion without a photo is a file as any other.
    const std::string taken = "2019:07:14 10:11:12";
    Photo("DCIM/IMG_0010.JPG", Str(ExifJpeg({{kDateTimeOriginal, taken}})));
    Photo("DCIM/IMG_0010.XMP", "sidecar");
    Photo("DCIM/IMG_0010.THM", "preview");
    Photo("DCIM/img_0010.wav", "voice memo");
    Photo("DCIM/IMG_0020.CR3", "raw");
    Photo("DCIM/IMG_0020.JPG", "jpeg");
    Photo("DCIM/IMG_0020.xmp", "sidecar of the raw");
    Photo("DCIM/MVI_0030.MP4", Str(Film(Since1904(2020, 5, 6, 12, 0, 0), true)));
    Photo("DCIM/MVI_0030.LRV", "proxy");
    Photo("DCIM/IMG_0040.XMP", "no photo of its own");
    vtest::WriteFile(dst + "2019_07_14/IMG_0010.JPG", "another photo");
    vtest::WriteFile(dst + "2004_03_05/IMG_0020.CR3", "another raw");

    for (const int entry : {0, 1}) {
        SCOPED_TRACE(entry == 0 ? "photos and films" : "every file");
        auto form = Window({"/USELOG"});
        form->FilterComboBox->setCurrentIndex(entry);
        form->ChooseCaptureDate(true);
        vtest::RunToEnd(*form);
        form->close();
        std::vector<std::string> expected{
            "2004_03_05/IMG_0020.CR3",    "2004_03_05/IMG_0020.JPG",
            "2004_03_05/IMG_0020_01.CR3", "2004_03_05/IMG_0020_01.xmp",
            "2019_07_14/IMG_0010.JPG",    "2019_07_14/IMG_0010_01.JPG",
            "2019_07_14/IMG_0010_01.THM", "2019_07_14/IMG_0010_01.XMP",
            "2019_07_14/IMG_0010_01.wav", "2020_05_06/MVI_0030.LRV",
            "2020_05_06/MVI_0030.MP4"};
        if (entry == 1) expected.push_back("2004_03_05/IMG_0040.XMP");
        std::sort(expected.begin(), expected.end());
        if (entry == 0) {
            EXPECT_EQ(Tree(dst), expected);
        }
        EXPECT_EQ(vtest::ReadFile(dst + "2019_07_14/IMG_0010_01.XMP"), "sidecar");
        EXPECT_EQ(vtest::ReadFile(dst + "2004_03_05/IMG_0020_01.xmp"), "sidecar of the raw");
        const CopyRun& run = form->Run();
        // The first run copies them, each counted as a file of its own; the
        // second finds them all there, the companions with their photos.
        if (entry == 0) {
            EXPECT_EQ(run.fileCount, 9);
            EXPECT_EQ(run.filteredOut, 1);  // IMG_0040.XMP, without a photo
        } else {
            EXPECT_EQ(run.fileCount, 1);  // IMG_0040.XMP, as any file
            EXPECT_EQ(run.alreadyPresent, 9);
            EXPECT_EQ(Tree(dst), expected);
        }
        const std::string log = vtest::ReadFile(root / "vonkel.log");
        if (entry == 0) {
            EXPECT_NE(log.find(src + "DCIM/IMG_0010.XMP --> " + dst +
                               "2019_07_14/IMG_0010_01.XMP  [Ok.]"),
                      std::string::npos)
                << log;
        }
        fs::remove(root / "vonkel.log");
    }
}

TEST_F(CaptureDaysTest, ACompanionIsKeptOutWithItsPhoto) {
    // A newer photo holds the name, and clashes are not resolved: the photo
    // is kept out, and so is its sidecar, though its own name is free.
    Photo("IMG_0010.JPG", "photo");
    Photo("IMG_0010.XMP", "sidecar");
    vtest::WriteFile(dst + "IMG_0010.JPG", "a newer photo");
    vtest::SetMTime(dst + "IMG_0010.JPG", kDay + 3600);
    auto form = Window({"/USELOG"});
    Options(*form, true, false, false);
    vtest::RunToEnd(*form);
    form->close();
    EXPECT_EQ(Tree(dst), std::vector<std::string>{"IMG_0010.JPG"});
    EXPECT_EQ(form->Run().notCopied, 2);
    const std::string log = vtest::ReadFile(root / "vonkel.log");
    EXPECT_NE(log.find(src + "IMG_0010.XMP --> " + dst + "IMG_0010.XMP  [Niet gekopieerd]"),
              std::string::npos)
        << log;
}

TEST_F(CaptureDaysTest, ACompanionWhosePhotoIsGoneSinceTheListingIsAFileOfItsOwn) {
    // The photo is taken off the card while the walk is at the file before
    // it: its sidecar is left on the card without it, and is counted where
    // a file without a photo goes, under the filter as any other.
    for (const int entry : {0, 1}) {
        SCOPED_TRACE(entry == 0 ? "photos and films" : "every file");
        fs::remove_all(src);
        fs::remove_all(dst);
        fs::create_directories(dst);
        Photo("A.JPG", "a");
        Photo("IMG_0010.JPG", "photo");
        Photo("IMG_0010.XMP", "sidecar");
        auto form = Window();
        form->FilterComboBox->setCurrentIndex(entry);
        vtest::ScopedPumpHook gone([&] {
            if (form->FnLabel->text() == "A.JPG") fs::remove(src + "IMG_0010.JPG");
        });
        vtest::RunToEnd(*form);
        form->close();
        const CopyRun& run = form->Run();
        std::vector<std::string> expected{"2004_03_05/A.JPG"};
        if (entry == 1) expected.push_back("2004_03_05/IMG_0010.XMP");
        EXPECT_EQ(Tree(dst), expected);
        EXPECT_EQ(run.fileCount, 1 + entry);
        EXPECT_EQ(run.filteredOut, 1 - entry);
    }
}

}  // namespace
