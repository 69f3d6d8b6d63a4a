#include "engine/CaptureDate.h"

#include <algorithm>
#include <cctype>
#include <exiv2/exiv2.hpp>
#include <iterator>
#include <mutex>
#include <string>

#include "engine/MovieHeader.h"

namespace vonkel {

namespace {

bool IsFilmName(std::string_view fileName) {
    const std::size_t slash = fileName.find_last_of('/');
    if (slash != std::string_view::npos) fileName.remove_prefix(slash + 1);
    const std::size_t dot = fileName.find_last_of('.');
    if (dot == std::string_view::npos) return false;
    std::string extension(fileName.substr(dot + 1));
    for (char& c : extension) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    static constexpr std::string_view kFilms[] = {"mp4", "mov", "m4v", "3gp", "insv"};
    return std::find(std::begin(kFilms), std::end(kFilms), extension) != std::end(kFilms);
}

// "2004:03:05 10:11:12", the only form Exif knows; whatever follows (a NUL,
// blanks) is not looked at.
std::optional<CaptureDate> ParseExifDate(std::string_view text) {
    static constexpr std::string_view kForm = "dddd:dd:dd dd:dd:dd";
    if (text.size() < kForm.size()) return std::nullopt;
    for (std::size_t i = 0; i < kForm.size(); ++i) {
        const bool digit = text[i] >= '0' && text[i] <= '9';
        if (kForm[i] == 'd' ? !digit : text[i] != kForm[i]) return std::nullopt;
    }
    const auto number = [text](std::size_t at, std::size_t digits) {
        int value = 0;
        for (std::size_t i = at; i < at + digits; ++i) value = value * 10 + (text[i] - '0');
        return value;
    };
    const CaptureDate date{number(0, 4),  number(5, 2),  number(8, 2),
                           number(11, 2), number(14, 2), number(17, 2)};
    if (!IsCaptureDate(date)) return std::nullopt;
    return date;
}

// exiv2 0.27 keeps process-wide state: the level of its log (set once here, to
// silence: a damaged or cut-off file is expected, and stderr is no place for
// it), whether it reads ISO base media (CR3, HEIF) at all, and the XMP
// toolkit, whose set-up is not thread-safe and whose namespace list is shared.
// So exiv2 is set up once, and the reading itself is serialized: dates are
// read one file at a time by the copy run, and two runs or tests never meet
// inside the toolkit.
std::once_flag exiv2Prepared;
std::mutex exiv2Use;
std::mutex xmpNamespaces;

void LockXmpNamespaces(void* lock, bool take) {
    auto* mutex = static_cast<std::mutex*>(lock);
    if (take) {
        mutex->lock();
    } else {
        mutex->unlock();
    }
}

void PrepareExiv2() {
    std::call_once(exiv2Prepared, [] {
        Exiv2::LogMsg::setLevel(Exiv2::LogMsg::mute);
#ifdef EXV_ENABLE_BMFF
        Exiv2::enableBMFF(true);
#endif
        Exiv2::XmpParser::initialize(LockXmpNamespaces, &xmpNamespaces);
    });
}

// The formats a camera or phone writes photos in; exiv2's film readers are
// kept out (films take the movie header), as are drawing formats.
bool IsPhotoType(int type) {
    namespace T = Exiv2::ImageType;
    static constexpr int kPhotos[] = {T::jpeg, T::tiff, T::cr2, T::crw, T::mrw,
                                      T::orf,  T::raf,  T::rw2, T::png, T::bmff};
    return std::find(std::begin(kPhotos), std::end(kPhotos), type) != std::end(kPhotos);
}

struct ExifReading {
    std::optional<CaptureDate> date;
    std::size_t key = 0;  // the one of kDateKeys it came from
    // All of the file's metadata was in the bytes: more would add nothing.
    bool whole = false;
};

// The first of these that holds a date. DateTimeOriginal in IFD0 is where
// TIFF/EP keeps it; DateTimeDigitized is what Exif calls the creation date;
// DateTime is when the file was last written, by the camera at the moment of
// the picture unless a program changed it since, and the only date some
// cameras and scanners give.
constexpr const char* kDateKeys[] = {"Exif.Photo.DateTimeOriginal", "Exif.Image.DateTimeOriginal",
                                     "Exif.Photo.DateTimeDigitized", "Exif.Image.DateTime"};

ExifReading ReadExif(const std::uint8_t* data, std::size_t size) {
    ExifReading reading;
    if (size == 0) return reading;
    PrepareExiv2();
    const std::lock_guard lock(exiv2Use);
    try {
        const auto length = static_cast<long>(size);
        const int type = Exiv2::ImageFactory::getType(data, length);
        if (!IsPhotoType(type)) {
            reading.whole = true;
            return reading;
        }
        const Exiv2::Image::AutoPtr image = Exiv2::ImageFactory::open(data, length);
        if (image.get() == nullptr) return reading;
        bool read = true;
        try {
            image->readMetadata();
        } catch (...) {
            // Cut off (or damaged) after what was read: what it holds still counts.
            read = false;
        }
        // A JPEG's reader stops at the image data, after every metadata block.
        // The others may want bytes further on: a TIFF's directories and values
        // point anywhere in the file, and exiv2 passes over those beyond the
        // bytes without a word.
        reading.whole = read && type == Exiv2::ImageType::jpeg;
        const Exiv2::ExifData& exif = image->exifData();
        for (reading.key = 0; reading.key < std::size(kDateKeys); ++reading.key) {
            const auto found = exif.findKey(Exiv2::ExifKey(kDateKeys[reading.key]));
            if (found == exif.end()) continue;
            reading.date = ParseExifDate(found->toString());
            if (reading.date) break;
        }
    } catch (...) {
        reading.date.reset();
    }
    return reading;
}

std::uint32_t Little32(const std::uint8_t* p) {
    return std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 | std::uint32_t{p[2]} << 16 |
           std::uint32_t{p[3]} << 24;
}

std::uint32_t Big32(const std::uint8_t* p) {
    return std::uint32_t{p[0]} << 24 | std::uint32_t{p[1]} << 16 | std::uint32_t{p[2]} << 8 | p[3];
}

struct Range {
    std::uint64_t offset = 0;
    std::uint64_t length = 0;
};

// The JPEG in which a raw keeps its Exif, which exiv2 reads only when the
// whole JPEG (a megabyte or two) is in its bytes: Panasonic's RW2 (IFD0's
// JpgFromRaw) and Fujifilm's RAF (the JPEG its header points to). Both say
// where it lies within their first bytes.
std::optional<Range> EmbeddedJpeg(std::span<const std::uint8_t> head) {
    using namespace std::string_view_literals;
    const auto starts = [head](std::string_view magic) {
        return head.size() >= magic.size() &&
               std::equal(magic.begin(), magic.end(), head.begin(),
                          [](char m, std::uint8_t b) { return static_cast<std::uint8_t>(m) == b; });
    };
    if (starts("FUJIFILMCCD-RAW "sv) && head.size() >= 92) {
        return Range{Big32(&head[84]), Big32(&head[88])};
    }
    if (!starts("IIU\0"sv) || head.size() < 8) return std::nullopt;
    const std::uint64_t ifd = Little32(&head[4]);
    if (ifd + 2 > head.size()) return std::nullopt;
    const std::uint64_t entries = head[ifd] | head[ifd + 1] << 8;
    for (std::uint64_t at = ifd + 2; at < ifd + 2 + 12 * entries && at + 12 <= head.size();
         at += 12) {
        if (head[at] == 0x2E && head[at + 1] == 0) {  // JpgFromRaw: its length, its offset
            return Range{Little32(&head[at + 8]), Little32(&head[at + 4])};
        }
    }
    return std::nullopt;
}

std::optional<CaptureDate> PhotoDate(std::span<const std::uint8_t> head, std::uint64_t fileSize,
                                     const ReadFileRange& read) {
    // IFD0's DateTime counts only when the Exif directory, wherever it lies,
    // has no date: more bytes are read before DateTime is taken.
    const ExifReading first = ReadExif(head.data(), head.size());
    constexpr std::size_t kLastWritten = std::size(kDateKeys) - 1;
    if ((first.date && first.key < kLastWritten) || first.whole) return first.date;

    // A raw's JPEG: its Exif block comes first, so its first bytes do.
    if (const std::optional<Range> jpeg = EmbeddedJpeg(head)) {
        if (jpeg->offset >= fileSize || jpeg->length == 0) return first.date;
        const std::uint64_t end =
            jpeg->offset +
            std::min<std::uint64_t>({jpeg->length, fileSize - jpeg->offset, kCaptureDateHeadBytes});
        // What the head holds of it, and the rest in one read.
        std::vector<std::uint8_t> bytes;
        if (jpeg->offset < head.size()) {
            bytes.assign(head.begin() + static_cast<std::ptrdiff_t>(jpeg->offset),
                         head.begin() + static_cast<std::ptrdiff_t>(
                                            std::min<std::uint64_t>(end, head.size())));
        }
        const std::uint64_t from = jpeg->offset + bytes.size();
        if (from < end && read) {
            const auto want = static_cast<std::size_t>(end - from);
            std::vector<std::uint8_t> more = read(from, want);
            bytes.insert(bytes.end(), more.begin(),
                         more.begin() + static_cast<std::ptrdiff_t>(std::min(more.size(), want)));
        }
        const ExifReading inner = ReadExif(bytes.data(), bytes.size());
        if (inner.date && inner.key < kLastWritten) return inner.date;
        return first.date ? first.date : inner.date;
    }

    // The rest: once more from the first kCaptureDatePhotoBytes.
    if (!read || head.size() >= fileSize || head.size() >= kCaptureDatePhotoBytes) {
        return first.date;
    }
    const std::size_t want =
        static_cast<std::size_t>(std::min<std::uint64_t>(fileSize, kCaptureDatePhotoBytes)) -
        head.size();
    std::vector<std::uint8_t> more = read(head.size(), want);
    if (more.empty()) return first.date;
    if (more.size() > want) more.resize(want);
    more.insert(more.begin(), head.begin(), head.end());
    const ExifReading second = ReadExif(more.data(), more.size());
    return second.date ? second.date : first.date;
}

}  // namespace

std::optional<CaptureDate> ReadCaptureDate(std::span<const std::uint8_t> head,
                                           std::uint64_t fileSize, std::string_view fileName,
                                           const ReadFileRange& read) noexcept {
    try {
        if (IsFilmName(fileName)) return MovieCreationDate(head, fileSize, read);
        return PhotoDate(head, fileSize, read);
    } catch (...) {
        // Out of memory, or the caller's read threw: no date.
        return std::nullopt;
    }
}

}  // namespace vonkel
