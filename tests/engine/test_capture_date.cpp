// When a photo or film was taken: Exif dates of JPEGs, TIFFs and raws, the
// movie header of films at the start and at the end, what counts as no date,
// damaged files, and how much of a file is read beyond its first 64 KiB.
// Every file is made here, byte by byte; most are written to the disk and
// read as the copy reads them: the first block, and further ranges with pread.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <ctime>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "MediaFiles.h"
#include "TestUtil.h"
#include "engine/CaptureDate.h"
#include "engine/MovieHeader.h"

using namespace vonkel;
using namespace std::literals;
using vtest::TempDir;
using namespace vmedia;

namespace {

// Dates are compared as text, so a failing test shows both sides in readable form, an empty
// optional as "no date". A normal date such as "2004-03-05 10:11:12" takes 19 characters and a
// NUL. The buffer has room to spare, and snprintf cuts whatever would not fit.
std::string Show(const std::optional<CaptureDate>& d) {
    if (!d) return "no date";
    char text[40];
    std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d", d->year, d->month, d->day,
                  d->hour, d->minute, d->second);
    return text;
}

const std::optional<CaptureDate> kNone;

// A range as the reader asked for it, not as it was answered: a short read is still recorded with
// its full length.
struct Range {
    std::uint64_t offset;
    std::size_t length;
};

// A file on the disk, read as the copy reads it: its first block, then what
// the reader asks for with pread, every range recorded.
class CardFile {
  public:
    // The name serves twice: the file is written under it, and Date() hands it to ReadCaptureDate,
    // whose answer depends on it. The size is that of the bytes given here. The folder must
    // outlive this object, because Date() opens the file anew on each call.
    CardFile(const TempDir& dir, const std::string& name, const Bytes& bytes)
        : name_(name), path_(dir / name), size_(bytes.size()) {
        vtest::WriteFile(path_, std::string(bytes.begin(), bytes.end()));
    }

    // Without canRead, ReadCaptureDate gets no way to read further.
    std::optional<CaptureDate> Date(bool canRead = true) {
        // Each call starts a fresh record, so reads describes the latest call and not a sum over
        // several.
        reads.clear();
        const int fd = open(path_.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) throw std::runtime_error("cannot open " + path_);
        // A file shorter than the head is taken whole. An empty one gives an empty vector and a
        // pread of 0 bytes, which returns 0 and so passes the check below.
        Bytes first(std::min<std::size_t>(kCaptureDateHeadBytes, size_));
        const ssize_t got = pread(fd, first.data(), first.size(), 0);
        EXPECT_EQ(got, static_cast<ssize_t>(first.size()));
        // The lambda borrows fd and this object by reference, so it may be called only while the
        // file is open. That holds as long as ReadCaptureDate calls it before returning and does
        // not keep it for later.
        const ReadFileRange read = [&](std::uint64_t offset, std::size_t length) {
            // Recorded before the read is tried, so a range that fails or reaches too far still
            // shows up in the counts the tests compare.
            reads.push_back({offset, length});
            // A range must end at or before the file's last byte. A breach marks the test as
            // failed but does not stop it, and pread then returns fewer bytes.
            EXPECT_LE(offset + length, size_) << name_ << ": a read past the end";
            Bytes bytes(length);
            const ssize_t n = pread(fd, bytes.data(), length, static_cast<off_t>(offset));
            // pread may give fewer bytes than asked, or -1 on an error. The vector shrinks to what
            // really came, so the reader sees a short or empty answer and no zeros in place of
            // missing data.
            bytes.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
            return bytes;
        };
        // The true size goes along with the head, which lets the reader tell a complete small file
        // from the start of a larger one.
        const auto date = ReadCaptureDate(first, size_, name_, canRead ? read : ReadFileRange{});
        close(fd);
        return date;
    }

    // Ranges asked for by the last Date() call, in the order they were asked. The head is not
    // among them, since Date() reads it by itself.
    std::vector<Range> reads;

  private:
    std::string name_;
    std::string path_;
    std::size_t size_;
};

// Parameters follow the order of CaptureDate's fields, since the braces fill them by position.
// Inside CardFile the member of the same name hides this function.
constexpr CaptureDate Date(int y, int mo, int d, int h, int mi, int s) {
    return CaptureDate{y, mo, d, h, mi, s};
}

// The name is part of the test and not just a label: the same bytes can give a date under one
// extension and none under another.
struct Case {
    const char* what;
    const char* name;
    Bytes file;
    std::optional<CaptureDate> expected;
};

// Meant for files that fit in the head, because it also demands that no further range is read.
// Larger files belong in the test that lists their expected reads. Many cases share a name such as
// a.jpg within one folder; that works because each file is read before the next one is written.
void ExpectDates(const std::vector<Case>& cases) {
    TempDir dir;
    for (const Case& c : cases) {
        CardFile file(dir, c.name, c.file);
        EXPECT_EQ(Show(file.Date()), Show(c.expected)) << c.what;
        EXPECT_TRUE(file.reads.empty()) << c.what << ": a small file is read from its head alone";
    }
}

}  // namespace

TEST(CaptureDateTest, PhotosTakeTheFirstExifDateThatIsOne) {
    const std::string taken = "2004:03:05 10:11:12";
    const auto on0305 = Date(2004, 3, 5, 10, 11, 12);
    // The decoy dates of 2005 and 2006 show which tag won: DateTimeOriginal goes before
    // DateTimeDigitized, and that before IFD0's DateTime. In the offset case 23:30 at -11:00 would
    // be 10:30 on 6 March in UTC, so the expected 23:30 on 5 March proves that the time is taken
    // as written.
    std::vector<Case> cases = {
        {"DateTimeOriginal", "IMG_0001.JPG", ExifJpeg({{kDateTimeOriginal, taken}}), on0305},
        {"DateTimeOriginal before the others", "IMG_0002.jpg",
         ExifJpeg({{kDateTimeOriginal, taken}, {kDateTimeDigitized, "2005:01:01 00:00:00"}},
                  {{kDateTime, "2006:01:01 00:00:00"}}),
         on0305},
        {"the creation date (DateTimeDigitized) without DateTimeOriginal", "a.jpeg",
         ExifJpeg({{kDateTimeDigitized, taken}}, {{kDateTime, "2006:01:01 00:00:00"}}), on0305},
        {"IFD0's DateTime alone", "a.jpg", ExifJpeg({}, {{kDateTime, taken}}), on0305},
        {"the offset is not applied: the camera's own day counts", "a.jpg",
         ExifJpeg({{kDateTimeOriginal, "2004:03:05 23:30:00"},
                   {kOffsetTime, "+09:00"},
                   {kOffsetTimeOriginal, "-11:00"}}),
         Date(2004, 3, 5, 23, 30, 0)},
        {"no date of DateTimeOriginal: the next one", "a.jpg",
         ExifJpeg({{kDateTimeOriginal, "0000:00:00 00:00:00"}, {kDateTimeDigitized, taken}}),
         on0305},
        {"no Exif", "a.jpg", Jpeg({}), kNone},
        {"Exif without a date", "a.jpg", ExifJpeg({}, {{0x010F, "Canon"}}), kNone},
        {"big-endian TIFF", "scan.TIF",
         Tiff({{kDateTime, "2001:01:01 00:00:00"}}, {{kDateTimeOriginal, taken}},
              {.bigEndian = true}),
         on0305},
        {"a raw as TIFF", "DSC_0001.NEF", Tiff({{0x010F, "NIKON"}}, {{kDateTimeOriginal, taken}}),
         on0305},
        {"Olympus' raw ('RO' in place of 42)", "P1010001.ORF",
         Tiff({{0x010F, "OLYMPUS"}}, {{kDateTimeOriginal, taken}}, {.magic = 0x4F52}), on0305},
        {"CR3 (ISO base media)", "IMG_0001.CR3", Cr3(taken), on0305},
        {"HEIC", "IMG_0001.HEIC", Heif(Tiff({}, {{kDateTimeOriginal, taken}})), on0305},
        {"TIFF/EP: DateTimeOriginal in IFD0", "a.tif",
         Tiff({{kDateTime, "2006:01:01 00:00:00"}, {kDateTimeOriginal, taken}}, {}), on0305},
        {"RW2: the Exif of its JPEG", "P1000001.RW2",
         Rw2(ExifJpeg({{kDateTimeOriginal, taken}}), 1000), on0305},
        {"RAF: the Exif of its JPEG", "DSCF0001.RAF", Raf(ExifJpeg({{kDateTimeOriginal, taken}})),
         on0305},
        {"a film's bytes named as a photo", "a.jpg",
         Cat({Ftyp(), Box("moov", Mvhd(Since1904(2004, 3, 5, 10, 11, 12)))}), kNone},
        {"not a picture", "a.jpg", Text("Dit is geen foto.\n"), kNone},
        {"empty", "a.jpg", Bytes{}, kNone},
        {"a name without extension", "IMG_0001", ExifJpeg({{kDateTimeOriginal, taken}}), on0305},
    };
    ExpectDates(cases);
}

TEST(CaptureDateTest, OnlyDatesAClockCouldGiveCount) {
    struct Written {
        const char* text;
        std::optional<CaptureDate> expected;
    };
    // The lower bound is tested on both sides: the last second of 1989 is refused, the first of
    // 1990 accepted. 29 February exists in 2004 and in 2000 (divisible by 400) but not in 2100. A
    // text must have its full 19 characters, colons in the date included; what follows them, such
    // as ".345", is ignored.
    const Written texts[] = {
        {"1980:01:01 00:00:00", kNone},  // a camera whose clock was never set
        {"1970:01:01 00:00:00", kNone},
        {"1989:12:31 23:59:59", kNone},
        {"1990:01:01 00:00:00", Date(1990, 1, 1, 0, 0, 0)},
        {"0000:00:00 00:00:00", kNone},
        {"                   ", kNone},
        {"    :  :     :  :  ", kNone},
        {"", kNone},
        {"2004:13:05 10:11:12", kNone},
        {"2004:00:05 10:11:12", kNone},
        {"2004:02:30 10:11:12", kNone},
        {"2003:02:29 10:11:12", kNone},
        {"2004:02:29 10:11:12", Date(2004, 2, 29, 10, 11, 12)},  // a leap year
        {"2000:02:29 10:11:12", Date(2000, 2, 29, 10, 11, 12)},
        {"2100:02:29 10:11:12", kNone},
        {"2004:04:31 10:11:12", kNone},
        {"2004:03:05 24:00:00", kNone},
        {"2004:03:05 10:60:00", kNone},
        {"2004:03:05 10:11:60", kNone},
        {"2004:03:05", kNone},
        {"2004-03-05 10:11:12", kNone},
        {"2004:03:05 10:11:1", kNone},
        {"+004:03:05 10:11:12", kNone},
        {"2004:03:05 10:11:12.345", Date(2004, 3, 5, 10, 11, 12)},
    };
    std::vector<Case> cases;
    // Each text is the only date in its JPEG, so a refused one must end in no date. A second date
    // tag would hide the refusal by standing in for it. The text doubles as the label in a failure
    // message.
    for (const Written& t : texts)
        cases.push_back({t.text, "a.jpg", ExifJpeg({{kDateTimeOriginal, t.text}}), t.expected});
    ExpectDates(cases);
}

TEST(CaptureDateTest, FilmsTakeTheMovieHeadersTimeInTheLocalTimeZone) {
    // Set before any film is read and kept until the test ends, because the expected values are
    // local times. Since1904 works in UTC and does not depend on the zone.
    vtest::TimeZone amsterdam("Europe/Amsterdam");
    const std::uint64_t march = Since1904(2004, 3, 5, 10, 11, 12);  // 11:11:12 there (+01:00)
    const auto local = Date(2004, 3, 5, 11, 11, 12);
    const Bytes movie = Box("moov", Cat({Mvhd(march), Trak()}));
    const Bytes mvhd = Mvhd(march);
    // Drops the box header, 4 bytes of size and 4 of type, so that LargeBox can put its own
    // 16-byte header before the same content.
    const Bytes mvhdBody(mvhd.begin() + 8, mvhd.end());
    // The day can shift with the zone: 23:30 UTC on 4 March is 00:30 on the 5th in winter
    // (+01:00), and 23:30 UTC on 31 July is 01:30 on 1 August in summer (+02:00). The value
    // 2082844800 is 1970-01-01 counted from 1904. The largest 64-bit time lies far beyond year
    // 9999 and must give no date instead of wrapping round to a plausible one.
    std::vector<Case> cases = {
        {"header at the start", "MVI_0001.MP4", Cat({Ftyp(), movie, Mdat(5000)}), local},
        {"header at the end", "C0001.mp4", Cat({Ftyp(), Mdat(5000), movie}), local},
        {"version 1: 64-bit times", "a.mov", Cat({Ftyp(), Box("moov", Mvhd(march, 1)), Mdat(100)}),
         local},
        {"23:30 UTC is the next day here, in winter", "a.MOV",
         Cat({Ftyp(), Box("moov", Mvhd(Since1904(2004, 3, 4, 23, 30, 0)))}),
         Date(2004, 3, 5, 0, 30, 0)},
        {"and in summer", "a.m4v",
         Cat({Ftyp(), Box("moov", Mvhd(Since1904(2021, 7, 31, 23, 30, 0)))}),
         Date(2021, 8, 1, 1, 30, 0)},
        {"3GP", "a.3gp", Cat({Ftyp(), movie}), local},
        {"Insta360", "VID_0001.insv", Cat({Ftyp(), Mdat(100), movie, Text("Insta360 trailer")}),
         local},
        {"QuickTime's 'wide' and 'free' before the data", "a.mov",
         Cat({Ftyp(), Box("wide", {}), Box("free", Bytes(10, 0)), Mdat(100), movie}), local},
        {"data with a 64-bit size", "a.mp4", Cat({Ftyp(), LargeBox("mdat", Bytes(100, 1)), movie}),
         local},
        {"the header box with a 64-bit size", "a.mp4",
         Cat({Ftyp(), Box("moov", Cat({Trak(), LargeBox("mvhd", mvhdBody)}))}), local},
        {"'moov' of size 0 runs to the end", "a.mp4",
         Cat({Ftyp(), Mdat(100), OpenBox("moov", Mvhd(march))}), local},
        {"time 0: not set", "a.mp4", Cat({Ftyp(), Box("moov", Mvhd(0))}), kNone},
        {"1970-01-01 00:00 UTC", "a.mp4", Cat({Ftyp(), Box("moov", Mvhd(2082844800))}), kNone},
        {"a clock never set: 1980", "a.mp4",
         Cat({Ftyp(), Box("moov", Mvhd(Since1904(1980, 1, 1, 0, 0, 0)))}), kNone},
        {"before 1970", "a.mp4", Cat({Ftyp(), Box("moov", Mvhd(1000))}), kNone},
        {"past the year 9999", "a.mp4", Cat({Ftyp(), Box("moov", Mvhd(~std::uint64_t{0}, 1))}),
         kNone},
        {"no movie header", "a.mp4", Cat({Ftyp(), Mdat(100)}), kNone},
        {"'moov' without 'mvhd'", "a.mp4", Cat({Ftyp(), Box("moov", Trak())}), kNone},
        {"'mvhd' outside 'moov'", "a.mp4", Cat({Ftyp(), Mvhd(march), Box("moov", Trak())}), kNone},
        {"a photo's bytes named as a film", "a.mp4",
         ExifJpeg({{kDateTimeOriginal, "2004:03:05 10:11:12"}}), kNone},
        {"empty", "a.mp4", Bytes{}, kNone},
    };
    ExpectDates(cases);
}

TEST(CaptureDateTest, ADamagedMovieHeaderGivesNoDate) {
    vtest::TimeZone amsterdam("Europe/Amsterdam");
    // The time in this header is a good one, so a date coming out of a case below means that the
    // damage went unnoticed.
    const Bytes mvhd = Mvhd(Since1904(2004, 3, 5, 10, 11, 12));
    const Bytes movie = Box("moov", mvhd);
    // Takes n bytes off the end of a copy; n may not exceed the size, or the unsigned subtraction
    // wraps. The lambda of the same name in the damaged photos test keeps the first n bytes
    // instead.
    const auto cut = [](Bytes b, std::size_t n) {
        b.resize(b.size() - n);
        return b;
    };
    // Overwrites only the 32-bit size in the first four bytes of the copy. The box keeps its real
    // length, so the size it states and the bytes present disagree.
    const auto sized = [](Bytes box, std::uint32_t size) {
        const Bytes s = Big(size, 4);
        std::copy(s.begin(), s.end(), box.begin());
        return box;
    };
    // With 'ftyp' at 28 bytes and this 'moov' at 116, an 'mdat' of 100 that claims 1000 would end
    // at 1028 in a file of 244. The 64-bit size near the maximum is 2^64 - 5: added to the box's
    // start at 28 it wraps to 23, so a plain sum would seem to lie within the file. A 'moov' cut
    // to 40 leaves 32 bytes for an 'mvhd' that says 108.
    std::vector<Case> cases = {
        {"'moov' runs past the file", "a.mp4", cut(Cat({Ftyp(), movie}), 1), kNone},
        {"'mdat' runs past the file", "a.mp4", Cat({Ftyp(), sized(Mdat(100), 1000), movie}), kNone},
        {"a size smaller than a header", "a.mp4", Cat({Ftyp(), sized(Mdat(100), 4), movie}), kNone},
        {"a size of 0 before 'moov' takes the rest", "a.mp4",
         Cat({Ftyp(), OpenBox("mdat", {}), movie}), kNone},
        {"a 64-bit size smaller than its header", "a.mp4",
         Cat({Ftyp(), Big(1, 4), Text("mdat"), Big(8, 8), movie}), kNone},
        {"a 64-bit size past the file", "a.mp4",
         Cat({Ftyp(), Big(1, 4), Text("mdat"), Big(~std::uint64_t{0} - 4, 8), movie}), kNone},
        {"'mvhd' says it is smaller than its header", "a.mp4",
         Cat({Ftyp(), Box("moov", sized(mvhd, 4))}), kNone},
        {"'mvhd' runs past 'moov'", "a.mp4", Cat({Ftyp(), sized(movie, 40), Mdat(200)}), kNone},
        {"'mvhd' too short for its time", "a.mp4",
         Cat({Ftyp(), Box("moov", Box("mvhd", Bytes{0, 0, 0, 0, 0xC0}))}), kNone},
        {"version 1 too short for its 64-bit time", "a.mp4",
         Cat({Ftyp(), Box("moov", Box("mvhd", Bytes{1, 0, 0, 0, 0xC0, 0, 0, 0}))}), kNone},
        {"an unknown version", "a.mp4",
         Cat({Ftyp(),
              Box("moov", Box("mvhd", Cat({Bytes{2}, Bytes(mvhd.begin() + 9, mvhd.end())})))}),
         kNone},
        {"a header cut short", "a.mp4", Bytes{0, 0, 0}, kNone},
        {"bytes after the last box", "a.mp4", Cat({Ftyp(), Mdat(100), Bytes{0, 0, 0, 9}}), kNone},
    };
    ExpectDates(cases);
}

TEST(CaptureDateTest, OnlyTheFirst64KiBAndAFewBoundedReads) {
    vtest::TimeZone amsterdam("Europe/Amsterdam");
    TempDir dir;
    const std::string taken = "2004:03:05 10:11:12";
    const auto on0305 = Date(2004, 3, 5, 10, 11, 12);
    const std::size_t head = kCaptureDateHeadBytes;
    // The most a photo may have read from its start: a head of 64 KiB and one further read up to
    // 256 KiB, that is 196608 bytes from offset 65536.
    const std::size_t photoBytes = kCaptureDatePhotoBytes;
    struct Large {
        const char* what;
        const char* name;
        Bytes file;
        std::optional<CaptureDate> expected;
        std::vector<Range> reads;  // exactly these, in this order
    };
    // 09:11:12 UTC is 10:11:12 in Amsterdam in March, so films and photos here share one expected
    // date. The box takes 316 bytes: 8 of header, 108 of 'mvhd' and two tracks of 100.
    const Bytes lateMovie =
        Box("moov", Cat({Mvhd(Since1904(2004, 3, 5, 9, 11, 12)), Trak(), Trak()}));
    // With head - 20 bytes of filler behind the 2-byte start marker, the Exif segment begins at
    // 65518 and only 18 bytes of it are in the head. The RAF's JPEG starts at 148, so its first 64
    // KiB end at 65684, and 148 bytes are missing from the head. The film's 'mdat' is stepped over
    // by its size, which puts the single read at 1000028. IFD0's DateTime is used only after the
    // further read has brought no Exif date.
    const std::vector<Large> cases = {
        {"a JPEG's Exif comes first: the head holds it",
         "a.jpg",
         Jpeg(Tiff({}, {{kDateTimeOriginal, taken}}), 0, 300000),
         on0305,
         {}},
        {"a JPEG's Exif block runs past the head",
         "a.jpg",
         Jpeg(Tiff({}, {{kDateTimeOriginal, taken}}), head - 20, 300000),
         on0305,
         {{head, photoBytes - head}}},
        {"a JPEG without Exif whose other blocks run past the head",
         "a.jpg",
         Jpeg({}, 0, 300000),
         kNone,
         {{head, photoBytes - head}}},
        {"a raw's Exif directory within the head",
         "a.nef",
         Tiff({}, {{kDateTimeOriginal, taken}}, {.exifAt = 30000, .size = 1000000}),
         on0305,
         {}},
        {"a raw's Exif directory past the head, within 256 KiB",
         "a.cr2",
         Tiff({}, {{kDateTimeOriginal, taken}}, {.exifAt = 200000, .size = 1000000}),
         on0305,
         {{head, photoBytes - head}}},
        {"a raw's Exif directory past 256 KiB: no date, no further read",
         "a.arw",
         Tiff({}, {{kDateTimeOriginal, taken}}, {.exifAt = 300000, .size = 1000000}),
         kNone,
         {{head, photoBytes - head}}},
        {"IFD0's DateTime does not stand in for an Exif date further on",
         "a.dng",
         Tiff({{kDateTime, "2006:01:01 00:00:00"}}, {{kDateTimeOriginal, taken}},
              {.exifAt = 200000, .size = 1000000}),
         on0305,
         {{head, photoBytes - head}}},
        {"but does without one",
         "a.dng",
         Tiff({{kDateTime, taken}}, {{0x829A, "1/125"}}, {.exifAt = 300000, .size = 1000000}),
         on0305,
         {{head, photoBytes - head}}},
        {"an RW2's JPEG past the head: its first 64 KiB",
         "a.rw2",
         Rw2(Jpeg(Tiff({}, {{kDateTimeOriginal, taken}}), 0, 300000), 400000, 2000000),
         on0305,
         {{400000, head}}},
        {"a RAF's JPEG from the head on: the rest of its first 64 KiB",
         "a.raf",
         Raf(Jpeg(Tiff({}, {{kDateTimeOriginal, taken}}), 0, 300000), 2000000),
         on0305,
         {{head, 148}}},
        {"a CR3 whose 'moov' runs past the head",
         "a.cr3",
         Cr3(taken, 100000, 1000000),
         on0305,
         {{head, photoBytes - head}}},
        {"a HEIC's Exif item past the head",
         "a.heic",
         Heif(Tiff({}, {{kDateTimeOriginal, taken}}), 100000, 1000000),
         on0305,
         {{head, photoBytes - head}}},
        {"a HEIC's Exif item past 256 KiB",
         "a.heic",
         Heif(Tiff({}, {{kDateTimeOriginal, taken}}), 300000, 1000000),
         kNone,
         {{head, photoBytes - head}}},
        {"a film's header after 1 MB of data: one read",
         "a.mp4",
         Cat({Ftyp(), Mdat(1000000), lateMovie}),
         on0305,
         {{Ftyp().size() + 1000000, lateMovie.size()}}},
        {"a film's header at the start of a large film",
         "a.mov",
         Cat({Ftyp(), Box("moov", Mvhd(Since1904(2004, 3, 5, 9, 11, 12))), Mdat(1000000)}),
         on0305,
         {}},
    };
    for (const Large& c : cases) {
        CardFile file(dir, c.name, c.file);
        EXPECT_EQ(Show(file.Date()), Show(c.expected)) << c.what;
        // Fatal on purpose of the loop below, which indexes both lists by the expected count. A
        // differing count ends the whole test, so the cases after it are not tried.
        ASSERT_EQ(file.reads.size(), c.reads.size()) << c.what;
        for (std::size_t i = 0; i < c.reads.size(); ++i) {
            EXPECT_EQ(file.reads[i].offset, c.reads[i].offset) << c.what;
            EXPECT_EQ(file.reads[i].length, c.reads[i].length) << c.what;
        }
    }
}

TEST(CaptureDateTest, AFilmsReadsStayFewSmallAndWithinTheFile) {
    vtest::TimeZone amsterdam("Europe/Amsterdam");
    TempDir dir;
    const Bytes movie = Box("moov", Mvhd(Since1904(2004, 3, 5, 10, 11, 12)));
    // 'moov' starts at 28 + 200000 = 200028, well past the head, so its time can be reached only
    // by a further read.
    const Bytes lateMovie = Cat({Ftyp(), Mdat(200000), movie});
    CardFile late(dir, "late.mp4", lateMovie);
    EXPECT_EQ(Show(late.Date(false)), Show(kNone))
        << "without a way to read further, the head is all there is";
    EXPECT_TRUE(late.reads.empty());

    // Boxes of 5000 bytes each past the head: every header a read of its own.
    Bytes many = Cat({Ftyp(), Mdat(70000)});
    // 4992 bytes of content and 8 of header make 5000 in all.
    const Bytes filler = Box("free", Bytes(4992, 0));
    // The 200 boxes put a perfectly good 'moov' at 70028 + 1000000 = 1070028. No date therefore
    // means that the reader gave up at its limit. The boxes must outnumber kMovieMaxReads, so
    // raising that limit may call for more of them here.
    for (int i = 0; i < 200; ++i) many.insert(many.end(), filler.begin(), filler.end());
    CardFile manyBoxes(dir, "many.mp4", Cat({many, movie}));
    EXPECT_EQ(Show(manyBoxes.Date()), Show(kNone));
    EXPECT_EQ(manyBoxes.reads.size(), static_cast<std::size_t>(kMovieMaxReads));
    for (const Range& r : manyBoxes.reads) EXPECT_LE(r.length, kMovieReadBytes);

    // A card taken out after the first block: every further read fails.
    const ReadFileRange fails = [](std::uint64_t, std::size_t) { return Bytes{}; };
    // Exactly one head's worth of a longer file. The calls below pass the full size with it, so
    // the reader knows there is more and does ask for it.
    const Bytes first(lateMovie.begin(), lateMovie.begin() + kCaptureDateHeadBytes);
    EXPECT_FALSE(ReadCaptureDate(first, lateMovie.size(), "late.mp4", fails));
    // The Exif directory at 200000 lies past the head but within the 256 KiB allowed for photos,
    // so the date depends on the read that fails.
    const Bytes raw =
        Tiff({}, {{kDateTimeOriginal, "2004:03:05 10:11:12"}}, {.exifAt = 200000, .size = 1000000});
    EXPECT_FALSE(ReadCaptureDate(Bytes(raw.begin(), raw.begin() + kCaptureDateHeadBytes),
                                 raw.size(), "a.cr2", fails));
    // A read that throws is the caller's failure: still no date, and no throw.
    const ReadFileRange throws = [](std::uint64_t, std::size_t) -> Bytes {
        throw std::runtime_error("card gone");
    };
    EXPECT_FALSE(ReadCaptureDate(first, lateMovie.size(), "late.mp4", throws));
    EXPECT_FALSE(ReadCaptureDate(Bytes(raw.begin(), raw.begin() + kCaptureDateHeadBytes),
                                 raw.size(), "a.cr2", throws));
}

TEST(CaptureDateTest, DamagedPhotosGiveNoDateAndPrintNothing) {
    // Both directories hold a valid date, so neither damaged copy of this TIFF can pass merely for
    // lack of one.
    const Bytes tiff =
        Tiff({{kDateTime, "2004:03:05 10:11:12"}}, {{kDateTimeOriginal, "2004:03:05 10:11:12"}});
    // Keeps the first n bytes, and n may not exceed the size. Of the TIFF, 20 bytes leave the
    // header, the entry count and 10 of the first entry's 12 bytes. Of the CR3, 80 bytes end 16
    // bytes into the TIFF in CMT1, before CMT2 with the date.
    const auto cut = [](const Bytes& b, std::size_t n) { return Bytes(b.begin(), b.begin() + n); };
    // Directories that point past the bytes, and counts beyond reason.
    Bytes pointsOut = tiff;
    // Bytes 4 to 7 hold IFD0's offset, low byte first. It changes from 8 to 65535, far past this
    // file of 96 bytes.
    pointsOut[4] = 0xFF;
    pointsOut[5] = 0xFF;
    Bytes manyEntries = tiff;
    // IFD0 lies at 8 and opens with its 2-byte entry count, which becomes 65535. At 12 bytes an
    // entry that directory would need 786420 bytes.
    manyEntries[8] = 0xFF;
    manyEntries[9] = 0xFF;
    Bytes noise = Text("II*\0\x08\0\0\0"sv);
    // The noise comes from a fixed formula, so it is the same on every run. Its first two bytes
    // are 0 and 0xDD, which read as a count of 56576 entries, many more than the 5000 bytes can
    // hold.
    for (int i = 0; i < 5000; ++i) noise.push_back(static_cast<std::uint8_t>(i * 7919 >> 3));
    const Bytes jpeg = ExifJpeg({{kDateTimeOriginal, "2004:03:05 10:11:12"}});
    const Bytes cr3 = Cr3("2004:03:05 10:11:12");
    struct Damaged {
        const char* what;
        const char* name;
        Bytes bytes;
    };
    const Damaged cases[] = {
        {"IFD0 past the end", "a.tif", pointsOut},
        {"65535 entries", "a.nef", manyEntries},
        {"a TIFF header over noise", "a.arw", noise},
        {"a TIFF cut in its directory", "a.dng", cut(tiff, 20)},
        {"a JPEG cut in its Exif block", "a.jpg", cut(jpeg, 40)},
        {"a JPEG of its first bytes", "a.jpg", cut(jpeg, 3)},
        {"a CR3 cut in its Canon box", "a.cr3", cut(cr3, 80)},
    };
    vtest::TempDir dir;
    const std::string errors = dir / "stderr";
    // Text still waiting in the buffer goes to the real stderr first, so it does not end up in the
    // file and fail the test.
    std::fflush(stderr);
    // Keeps the real stderr under a second descriptor so that it can be put back. Swapping
    // descriptor 2 itself also catches what a library writes by way of C or C++ streams.
    const int saved = dup(2);
    const int to = open(errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    // Checked before descriptor 2 is replaced, so leaving the test here does not leave stderr
    // redirected.
    ASSERT_GE(to, 0);
    dup2(to, 2);
    // Descriptor 2 now refers to the file as well, so this one is no longer needed.
    close(to);
    // Labels of the cases that wrongly gave a date, gathered while stderr is redirected and
    // checked once it is back.
    std::vector<std::string> dated;
    for (const Damaged& c : cases) {
        // The whole of it as the head, and a size that says there is more.
        if (ReadCaptureDate(c.bytes, c.bytes.size() + 1000, c.name, {})) dated.push_back(c.what);
    }
    // Must come before the dup2 below: buffered text would otherwise go to the real stderr, and
    // the check on the file would miss it.
    std::fflush(stderr);
    dup2(saved, 2);
    close(saved);
    EXPECT_EQ(vtest::ReadFile(errors), "");
    // The message is built only when the check fails, so front() is not called on an empty vector.
    EXPECT_TRUE(dated.empty()) << dated.front();
}

TEST(CaptureDateTest, ThreadsReadDatesAtOnce) {
    // Set before the threads start and undone only after they are joined, so the zone does not
    // change while a film's time is being converted.
    vtest::TimeZone amsterdam("Europe/Amsterdam");
    const Bytes xmp =
        Segment(0xE1, Text("http://ns.adobe.com/xap/1.0/\0<x:xmpmeta xmlns:x='adobe:ns:meta/'>"
                           "<rdf:RDF xmlns:rdf='http://www.w3.org/1999/02/22-rdf-syntax-ns#'>"
                           "<rdf:Description xmlns:xmp='http://ns.adobe.com/xap/1.0/' "
                           "xmp:CreateDate='2004-03-05T10:11:12'/></rdf:RDF></x:xmpmeta>"sv));
    const Bytes jpeg = ExifJpeg({{kDateTimeOriginal, "2004:03:05 10:11:12"}});
    // The XMP block after the Exif one, read by exiv2's XMP toolkit.
    const Bytes withXmp =
        Cat({Bytes(jpeg.begin(), jpeg.end() - 510), xmp, Bytes(jpeg.end() - 510, jpeg.end())});
    const struct {
        const char* name;
        Bytes bytes;
    } files[] = {
        {"a.jpg", withXmp},
        {"a.tif", Tiff({}, {{kDateTimeOriginal, "2004:03:05 10:11:12"}}, {.bigEndian = true})},
        {"a.cr3", Cr3("2004:03:05 10:11:12")},
        {"a.mp4", Cat({Ftyp(), Box("moov", Mvhd(Since1904(2004, 3, 5, 9, 11, 12)))})},
    };
    // The threads only count wrong answers; the check itself is made once, on the main thread
    // after the joins.
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        // t is copied because the loop goes on changing it. The rest is borrowed by reference and
        // stays alive until the joins below.
        threads.emplace_back([&, t] {
            for (int i = 0; i < 40; ++i) {
                // Each thread starts at another file, so different formats tend to be read at the
                // same moment. In 40 rounds over 4 files a thread reads each one 10 times, which
                // makes 160 reads in all.
                const auto& file = files[(t + i) % std::size(files)];
                // The whole file is passed as the head, with its own size and no way to read
                // further, so the threads share nothing but constant bytes and the counter.
                const auto date = ReadCaptureDate(file.bytes, file.bytes.size(), file.name, {});
                if (!date || *date != Date(2004, 3, 5, 10, 11, 12)) ++wrong;
            }
        });
    }
    for (std::thread& thread : threads) thread.join();
    EXPECT_EQ(wrong.load(), 0);
}
