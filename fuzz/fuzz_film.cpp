// Feeds arbitrary bytes to the movie header reader as a whole film, of which
// any first part is the head, and checks that it keeps its promises: it reads
// further only within the file, at most kMovieMaxReads times and
// kMovieReadBytes each; the head gives the time the whole file gives, unless
// those reads ran out; a time is one of the years 1970 to 9999, a date one of
// the calendar from 1990.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <optional>
#include <span>
#include <vector>

#include "engine/MovieHeader.h"

namespace {

using namespace vonkel;

void Check(bool ok) {
    if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // A zone with summer time, so that the local date is more than a shift.
    setenv("TZ", "Europe/Amsterdam", 1);
    tzset();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    // The first byte tells how much of the file is the head.
    const std::span<const std::uint8_t> file(data + 1, size - 1);
    const std::size_t headSize = file.size() * data[0] / 255;
    int reads = 0;
    const ReadFileRange read = [&](std::uint64_t offset, std::size_t length) {
        Check(offset <= file.size() && length <= file.size() - offset);
        Check(length <= kMovieReadBytes);
        Check(++reads <= kMovieMaxReads);
        const auto from = file.begin() + static_cast<std::ptrdiff_t>(offset);
        return std::vector<std::uint8_t>(from, from + static_cast<std::ptrdiff_t>(length));
    };

    const std::optional<std::int64_t> whole = MovieCreationTime(file, file.size(), {});
    const std::optional<std::int64_t> time =
        MovieCreationTime(file.first(headSize), file.size(), read);
    Check(time == whole || (!time && reads == kMovieMaxReads));
    if (time) Check(*time >= 0 && *time <= 253402300799);

    // A file that says it is longer than its bytes: the reads past them fail.
    reads = 0;
    const ReadFileRange shortRead = [&](std::uint64_t offset, std::size_t length) {
        Check(offset <= file.size() + 4096 && length <= file.size() + 4096 - offset);
        Check(++reads <= kMovieMaxReads);
        if (offset >= file.size()) return std::vector<std::uint8_t>{};
        const std::size_t n = std::min<std::size_t>(length, file.size() - offset);
        const auto from = file.begin() + static_cast<std::ptrdiff_t>(offset);
        return std::vector<std::uint8_t>(from, from + static_cast<std::ptrdiff_t>(n));
    };
    const std::optional<CaptureDate> date =
        MovieCreationDate(file.first(headSize), file.size() + 4096, shortRead);
    if (date) Check(IsCaptureDate(*date));
    return 0;
}
