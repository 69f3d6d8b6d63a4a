#pragma once
// Photos and films made byte by byte for the tests: JPEGs and TIFFs with an
// Exif block, raws built on them, HEIF, and films whose movie header lies at
// the start or at the end.

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vmedia {

using namespace std::literals;

using Bytes = std::vector<std::uint8_t>;

inline Bytes Cat(std::initializer_list<Bytes> parts) {
    Bytes all;
    for (const Bytes& part : parts) all.insert(all.end(), part.begin(), part.end());
    return all;
}

inline Bytes Text(std::string_view text) {
    return Bytes(text.begin(), text.end());
}

inline Bytes Big(std::uint64_t value, int bytes) {
    Bytes out;
    for (int i = bytes - 1; i >= 0; --i) out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
    return out;
}

// --- Films: ISO base media boxes ---

inline Bytes Box(std::string_view type, const Bytes& body) {
    return Cat({Big(8 + body.size(), 4), Text(type), body});
}
// The same with the 64-bit size (the 32-bit one says 1).
inline Bytes LargeBox(std::string_view type, const Bytes& body) {
    return Cat({Big(1, 4), Text(type), Big(16 + body.size(), 8), body});
}
// Size 0: up to the end of its parent.
inline Bytes OpenBox(std::string_view type, const Bytes& body) {
    return Cat({Big(0, 4), Text(type), body});
}

inline Bytes Ftyp() {
    return Box("ftyp", Text("isom\0\0\2\0isomiso2mp41"sv));
}
inline Bytes Mdat(std::size_t size) {
    return Box("mdat", Bytes(size - 8, 0x5A));
}

// The movie header counts seconds from 1904 in UTC.
inline std::uint64_t Since1904(int y, int mo, int d, int h, int mi, int s) {
    std::tm utc{};
    utc.tm_year = y - 1900;
    utc.tm_mon = mo - 1;
    utc.tm_mday = d;
    utc.tm_hour = h;
    utc.tm_min = mi;
    utc.tm_sec = s;
    return static_cast<std::uint64_t>(timegm(&utc)) + 2082844800u;
}

// A whole 'mvhd': version and flags, creation and change time, time scale,
// duration, then rate, volume, matrix and the next track's id (80 bytes).
inline Bytes Mvhd(std::uint64_t created, int version = 0) {
    const int wide = version == 1 ? 8 : 4;
    return Box("mvhd", Cat({Bytes{static_cast<std::uint8_t>(version), 0, 0, 0}, Big(created, wide),
                            Big(created, wide), Big(600, 4), Big(6000, wide), Bytes(80, 0)}));
}

inline Bytes Trak() {
    return Box("trak", Box("tkhd", Bytes(84, 0)));
}

// --- Photos: Exif in TIFF directories ---

struct Tag {
    std::uint16_t id;
    std::string text;  // an ASCII value; its NUL is added
};

constexpr std::uint16_t kDateTime = 0x0132;           // IFD0: the file was last written
constexpr std::uint16_t kDateTimeOriginal = 0x9003;   // Exif: the picture was taken
constexpr std::uint16_t kDateTimeDigitized = 0x9004;  // Exif: the file was made
constexpr std::uint16_t kOffsetTime = 0x9010;
constexpr std::uint16_t kOffsetTimeOriginal = 0x9011;

struct TiffLayout {
    bool bigEndian = false;
    std::uint16_t magic = 42;  // Olympus says "RO"
    std::size_t exifAt = 0;    // where the Exif directory goes; 0: right after IFD0
    std::size_t size = 0;      // the file's size (image data after the directories)
};

// A TIFF whose IFD0 holds ifd0 and, when exif is not empty, points to an Exif
// directory holding those. Tags in ascending order, as TIFF wants them.
inline Bytes Tiff(const std::vector<Tag>& ifd0, const std::vector<Tag>& exif,
                  TiffLayout layout = {}) {
    Bytes b(8);
    const auto put = [&](std::size_t at, std::uint32_t value, int bytes) {
        if (b.size() < at + bytes) b.resize(at + bytes);
        for (int i = 0; i < bytes; ++i) {
            const int shift = 8 * (layout.bigEndian ? bytes - 1 - i : i);
            b[at + i] = static_cast<std::uint8_t>(value >> shift);
        }
    };
    b[0] = b[1] = layout.bigEndian ? 'M' : 'I';
    put(2, layout.magic, 2);
    put(4, 8, 4);
    // The directory at `at`, its values behind it; where the Exif pointer's
    // value goes (0: none) and where the directory's values end.
    const auto directory = [&](std::size_t at, const std::vector<Tag>& tags, bool pointer) {
        const std::size_t entries = tags.size() + (pointer ? 1 : 0);
        std::size_t values = at + 2 + 12 * entries + 4;
        put(at, static_cast<std::uint32_t>(entries), 2);
        std::size_t entry = at + 2;
        for (const Tag& tag : tags) {
            const auto count = static_cast<std::uint32_t>(tag.text.size() + 1);
            put(entry, tag.id, 2);
            put(entry + 2, 2, 2);
            put(entry + 4, count, 4);
            std::size_t to = entry + 8;
            if (count > 4) {
                put(entry + 8, static_cast<std::uint32_t>(values), 4);
                to = values;
                values += count + (count & 1);
            }
            if (b.size() < to + count) b.resize(to + count);
            std::copy(tag.text.begin(), tag.text.end(), b.begin() + static_cast<long>(to));
            entry += 12;
        }
        std::size_t pointerAt = 0;
        if (pointer) {
            put(entry, 0x8769, 2);
            put(entry + 2, 4, 2);
            put(entry + 4, 1, 4);
            pointerAt = entry + 8;
            entry += 12;
        }
        put(entry, 0, 4);
        if (b.size() < values) b.resize(values);
        return std::pair{pointerAt, values};
    };
    const auto [pointerAt, end] = directory(8, ifd0, !exif.empty());
    if (!exif.empty()) {
        const std::size_t exifAt = layout.exifAt ? layout.exifAt : end;
        put(pointerAt, static_cast<std::uint32_t>(exifAt), 4);
        directory(exifAt, exif, false);
    }
    if (b.size() < layout.size) b.resize(layout.size, 0x77);
    return b;
}

inline Bytes Segment(std::uint8_t marker, const Bytes& body) {
    return Cat({Bytes{0xFF, marker}, Big(2 + body.size(), 2), body});
}
// Comment segments of `size` bytes in all, as filler.
inline Bytes Comments(std::size_t size) {
    Bytes out;
    while (size > 0) {
        const std::size_t part = std::min<std::size_t>(size, 60000);
        out = Cat({out, Segment(0xFE, Bytes(part - 4, 'c'))});
        size -= part;
    }
    return out;
}

// A JPEG: the Exif block (when tiff is not empty) behind `before` bytes of
// other segments and in front of `after` bytes, then a scan.
inline Bytes Jpeg(const Bytes& tiff, std::size_t before = 0, std::size_t after = 0) {
    Bytes out = Cat({Bytes{0xFF, 0xD8}, Comments(before)});
    if (!tiff.empty()) out = Cat({out, Segment(0xE1, Cat({Text("Exif\0\0"sv), tiff}))});
    return Cat({out, Comments(after), Segment(0xDA, Bytes{1, 1, 0, 0, 0x3F, 0}), Bytes(500, 0x11),
                Bytes{0xFF, 0xD9}});
}

inline Bytes ExifJpeg(const std::vector<Tag>& exif, const std::vector<Tag>& ifd0 = {}) {
    return Jpeg(Tiff(ifd0, exif));
}

// Canon's CR3: ISO base media, with IFD0 and the Exif directory each a TIFF of
// its own in a box of Canon's uuid box inside 'moov'.
inline Bytes Cr3(const std::string& taken, std::size_t thumbnail = 0, std::size_t size = 0) {
    const Bytes canon{0x85, 0xc0, 0xb6, 0x87, 0x82, 0x0f, 0x11, 0xe0,
                      0x81, 0x11, 0xf4, 0xce, 0x46, 0x2b, 0x6a, 0x48};
    const Bytes uuid = Cat({canon, Box("CMT1", Tiff({{0x010F, "Canon"}}, {})),
                            Box("CMT2", Tiff({{kDateTimeOriginal, taken}}, {})),
                            thumbnail ? Box("THMB", Bytes(thumbnail, 0)) : Bytes{}});
    Bytes file = Cat({Box("ftyp", Text("crx \0\0\0\1crx isom"sv)), Box("moov", Box("uuid", uuid))});
    return Cat({file, Mdat(std::max<std::size_t>(size, file.size() + 1000) - file.size())});
}

inline void PutBig(Bytes& b, std::size_t at, std::uint32_t value) {
    const Bytes bytes = Big(value, 4);
    std::copy(bytes.begin(), bytes.end(), b.begin() + static_cast<long>(at));
}

// Panasonic's RW2: a TIFF of its own kind ("IIU", IFD0 at 24) whose IFD0
// points to a JPEG holding the Exif (JpgFromRaw, tag 0x2E).
inline Bytes Rw2(const Bytes& jpeg, std::size_t jpegAt, std::size_t size = 0) {
    Bytes b = Text("IIU\0\x18\0\0\0"sv);
    b.resize(24);
    const auto little = [&b](std::uint32_t value, int bytes) {
        for (int i = 0; i < bytes; ++i) b.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
    };
    little(1, 2);
    little(0x2E, 2);
    little(7, 2);
    little(static_cast<std::uint32_t>(jpeg.size()), 4);
    little(static_cast<std::uint32_t>(jpegAt), 4);
    little(0, 4);
    b.resize(jpegAt);
    b = Cat({b, jpeg});
    if (b.size() < size) b.resize(size, 0x77);
    return b;
}

// Fujifilm's RAF: a header that says where its JPEG lies (its offset at 84,
// its length at 88, big-endian), the JPEG right behind it.
inline Bytes Raf(const Bytes& jpeg, std::size_t size = 0) {
    Bytes b = Text("FUJIFILMCCD-RAW 0201FF383501X-T5"sv);
    b.resize(148);
    PutBig(b, 84, 148);
    PutBig(b, 88, static_cast<std::uint32_t>(jpeg.size()));
    b = Cat({b, jpeg});
    if (b.size() < size) b.resize(size, 0x77);
    return b;
}

// HEIF: ISO base media whose 'meta' box names an item of type Exif and says
// where it lies ('iloc'); the item is a TIFF behind "Exif\0\0" and the
// offset to it, in 'mdat' behind `before` other bytes.
inline Bytes Heif(const Bytes& tiff, std::size_t before = 0, std::size_t size = 0) {
    const auto full = [](std::string_view type, std::uint8_t version, const Bytes& body) {
        return Box(type, Cat({Bytes{version, 0, 0, 0}, body}));
    };
    const Bytes item = Cat({Big(6, 4), Text("Exif\0\0"sv), tiff});
    const Bytes ftyp = Box("ftyp", Text("heic\0\0\0\0mif1heic"sv));
    const Bytes hdlr = full("hdlr", 0, Cat({Bytes(4, 0), Text("pict"), Bytes(13, 0)}));
    const Bytes iinf = full(
        "iinf", 0,
        Cat({Big(1, 2), full("infe", 2, Cat({Big(1, 2), Big(0, 2), Text("Exif"), Bytes{0}}))}));
    const auto meta = [&](std::size_t itemAt) {
        // Offsets and lengths of 4 bytes, no base offset; one item of one extent.
        const Bytes iloc = full("iloc", 0,
                                Cat({Bytes{0x44, 0}, Big(1, 2), Big(1, 2), Big(0, 2), Big(1, 2),
                                     Big(itemAt, 4), Big(item.size(), 4)}));
        return full("meta", 0, Cat({hdlr, iinf, iloc}));
    };
    const std::size_t itemAt = ftyp.size() + meta(0).size() + 8 + before;
    Bytes file = Cat({ftyp, meta(itemAt), Box("mdat", Cat({Bytes(before, 0x33), item}))});
    if (file.size() < size) file.resize(size, 0x77);
    return file;
}

}  // namespace vmedia
