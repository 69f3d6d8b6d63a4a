#pragma once
// When a photo or film was taken, read from the bytes the copy reads anyway:
// for a folder per day by the day the picture was taken rather than the day
// its file was last written.
//
// Photos and raws: the Exif date (exiv2). Films: the creation time in the
// movie header (engine/MovieHeader.h). Nothing is ever read twice but for a
// few bounded ranges the format needs beyond the first bytes; see
// docs/DESIGN.md, "Capture dates".

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace vonkel {

// A date and time on the calendar: the camera's own clock for a photo, the
// computer's time zone for a film.
struct CaptureDate {
    int year = 0;
    int month = 0;   // 1 to 12
    int day = 0;     // 1 to 31
    int hour = 0;    // 0 to 23
    int minute = 0;  // 0 to 59
    int second = 0;  // 0 to 59

    friend bool operator==(const CaptureDate&, const CaptureDate&) = default;
};

// Reads length bytes of the file from offset: fewer at its end, none when the
// read fails. Called only for ranges within the file's size.
using ReadFileRange =
    std::function<std::vector<std::uint8_t>(std::uint64_t offset, std::size_t length)>;

// What the caller passes as the file's first bytes: the copy's first block.
inline constexpr std::size_t kCaptureDateHeadBytes = 64 * 1024;
// A photo whose Exif could not be read whole from the head is read once more
// from its first this many bytes, the rest fetched in one read.
inline constexpr std::size_t kCaptureDatePhotoBytes = 256 * 1024;

// A date a clock could have given for a picture: from 1990 on (a camera whose
// clock was never set says 1970 or 1980), and on the calendar (no 13th month,
// no 30 February).
inline bool IsCaptureDate(const CaptureDate& date) {
    if (date.year < 1990 || date.year > 9999 || date.month < 1 || date.month > 12) return false;
    const bool leap = (date.year % 4 == 0 && date.year % 100 != 0) || date.year % 400 == 0;
    static constexpr int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    const int days = kDays[date.month - 1] + (date.month == 2 && leap ? 1 : 0);
    return date.day >= 1 && date.day <= days && date.hour >= 0 && date.hour <= 23 &&
           date.minute >= 0 && date.minute <= 59 && date.second >= 0 && date.second <= 59;
}

// The date the photo or film was taken, from the file's first bytes (head;
// kCaptureDateHeadBytes, or more, or the whole file), its size and its name
// (its extension tells a film from a photo). read fetches further ranges when
// the format keeps its date beyond the head, each small and at most a few; it
// may be empty, and then only the head is read. Nothing when the file holds
// no date, holds one before 1990 or off the calendar, or is damaged. Never
// throws and never writes to stdout or stderr; safe to call from any thread.
std::optional<CaptureDate> ReadCaptureDate(std::span<const std::uint8_t> head,
                                           std::uint64_t fileSize, std::string_view fileName,
                                           const ReadFileRange& read) noexcept;

}  // namespace vonkel
