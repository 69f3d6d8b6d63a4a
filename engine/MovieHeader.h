#pragma once
// The creation time in a film's movie header (ISO base media: MP4, MOV, M4V,
// 3GP, INSV), read by hand from its boxes. Apart from the rest of the capture
// date so that the fuzz target builds it without exiv2.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "engine/CaptureDate.h"

namespace vonkel {

// At most this many reads of kMovieReadBytes each, beyond the head, to find
// the movie header (a 'moov' at the end of the file takes one).
inline constexpr int kMovieMaxReads = 16;
inline constexpr std::size_t kMovieReadBytes = 4096;

// The movie header's creation time in seconds since 1970 UTC: the first 'mvhd'
// of the first top-level 'moov', wherever it lies in the file. Nothing when
// there is none, when it says 0 (not set) or a time before 1970, or when a box
// on the way does not fit its parent (the file, or the 'moov').
std::optional<std::int64_t> MovieCreationTime(std::span<const std::uint8_t> head,
                                              std::uint64_t fileSize, const ReadFileRange& read);

// The same as a date in the computer's time zone (localtime_r); nothing also
// where IsCaptureDate says no.
std::optional<CaptureDate> MovieCreationDate(std::span<const std::uint8_t> head,
                                             std::uint64_t fileSize, const ReadFileRange& read);

}  // namespace vonkel
