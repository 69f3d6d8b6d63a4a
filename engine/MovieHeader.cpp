#include "engine/MovieHeader.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <ctime>
#include <string_view>
#include <vector>

namespace vonkel {

namespace {

// The movie header counts from 1904-01-01 00:00 UTC.
constexpr std::uint64_t kSeconds1904To1970 = 2082844800;
// 9999-12-31 23:59:59 UTC: later years do not fit a day folder's name, and
// localtime_r's year must not overflow.
constexpr std::uint64_t kLastSecond = 253402300799;
// A file of nothing but tiny boxes ends the search instead of the walk
// running through all of them.
constexpr int kMaxBoxesPerLevel = 1024;

std::uint32_t Big32(const std::uint8_t* p) {
    return std::uint32_t{p[0]} << 24 | std::uint32_t{p[1]} << 16 | std::uint32_t{p[2]} << 8 | p[3];
}

std::uint64_t Big64(const std::uint8_t* p) {
    return std::uint64_t{Big32(p)} << 32 | Big32(p + 4);
}

// The file as far as it is needed: the head, and beyond it a few windows read
// through the caller, each kMovieReadBytes, the last one kept.
class FileBytes {
  public:
    FileBytes(std::span<const std::uint8_t> head, std::uint64_t size, const ReadFileRange& read)
        : head_(head), size_(std::max<std::uint64_t>(size, head.size())), read_(read) {}

    std::uint64_t Size() const { return size_; }

    // Copies n bytes (at most kMovieReadBytes) from offset into out; false when
    // they are not all within the file or could not be read.
    bool Get(std::uint64_t offset, std::size_t n, std::uint8_t* out) {
        if (offset > size_ || n > size_ - offset) return false;
        if (offset + n <= head_.size()) {
            std::memcpy(out, head_.data() + offset, n);
            return true;
        }
        if (offset < windowAt_ || offset + n > windowAt_ + window_.size()) {
            if (!read_ || reads_ == kMovieMaxReads) return false;
            ++reads_;
            const auto length = static_cast<std::size_t>(
                std::min<std::uint64_t>(std::max(n, kMovieReadBytes), size_ - offset));
            window_ = read_(offset, length);
            if (window_.size() > length) window_.resize(length);
            windowAt_ = offset;
            if (window_.size() < n) return false;
        }
        std::memcpy(out, window_.data() + (offset - windowAt_), n);
        return true;
    }

  private:
    std::span<const std::uint8_t> head_;
    std::uint64_t size_;
    const ReadFileRange& read_;
    std::vector<std::uint8_t> window_;
    std::uint64_t windowAt_ = 0;
    int reads_ = 0;
};

struct Box {
    std::array<char, 4> type;
    std::uint64_t body;  // where its content starts
    std::uint64_t end;
};

// The box at offset in a parent that ends at limit: nothing when its header or
// its size do not fit there.
std::optional<Box> BoxAt(FileBytes& file, std::uint64_t offset, std::uint64_t limit) {
    std::uint8_t h[16];
    if (limit - offset < 8 || !file.Get(offset, 8, h)) return std::nullopt;
    Box box{};
    std::memcpy(box.type.data(), h + 4, 4);
    std::uint64_t size = Big32(h);
    std::uint64_t header = 8;
    if (size == 1) {  // a 64-bit size follows the type
        if (limit - offset < 16 || !file.Get(offset + 8, 8, h + 8)) return std::nullopt;
        size = Big64(h + 8);
        header = 16;
    } else if (size == 0) {  // up to the end of its parent
        size = limit - offset;
    }
    if (size < header || size > limit - offset) return std::nullopt;
    box.body = offset + header;
    box.end = offset + size;
    return box;
}

// The first box of that type among the boxes from begin to end.
std::optional<Box> FindBox(FileBytes& file, std::uint64_t begin, std::uint64_t end,
                           std::string_view type) {
    std::uint64_t at = begin;
    for (int i = 0; i < kMaxBoxesPerLevel && at < end; ++i) {
        const std::optional<Box> box = BoxAt(file, at, end);
        if (!box) return std::nullopt;
        if (std::string_view(box->type.data(), 4) == type) return box;
        at = box->end;  // past a header of at least 8 bytes: always forward
    }
    return std::nullopt;
}

}  // namespace

std::optional<std::int64_t> MovieCreationTime(std::span<const std::uint8_t> head,
                                              std::uint64_t fileSize, const ReadFileRange& read) {
    FileBytes file(head, fileSize, read);
    const std::optional<Box> moov = FindBox(file, 0, file.Size(), "moov");
    if (!moov) return std::nullopt;
    const std::optional<Box> mvhd = FindBox(file, moov->body, moov->end, "mvhd");
    if (!mvhd) return std::nullopt;

    // Version and flags, then the creation time: 32 bits in version 0, 64 in 1.
    std::uint8_t field[12];
    const std::uint64_t length = mvhd->end - mvhd->body;
    if (length < 4 || !file.Get(mvhd->body, 4, field)) return std::nullopt;
    std::uint64_t created = 0;
    if (field[0] == 0 && length >= 8 && file.Get(mvhd->body + 4, 4, field + 4)) {
        created = Big32(field + 4);
    } else if (field[0] == 1 && length >= 12 && file.Get(mvhd->body + 4, 8, field + 4)) {
        created = Big64(field + 4);
    } else {
        return std::nullopt;
    }
    if (created == 0 || created < kSeconds1904To1970 ||
        created - kSeconds1904To1970 > kLastSecond) {
        return std::nullopt;
    }
    return static_cast<std::int64_t>(created - kSeconds1904To1970);
}

std::optional<CaptureDate> MovieCreationDate(std::span<const std::uint8_t> head,
                                             std::uint64_t fileSize, const ReadFileRange& read) {
    const std::optional<std::int64_t> utc = MovieCreationTime(head, fileSize, read);
    if (!utc) return std::nullopt;
    const auto t = static_cast<std::time_t>(*utc);
    std::tm local{};
    if (localtime_r(&t, &local) == nullptr) return std::nullopt;
    const CaptureDate date{local.tm_year + 1900, local.tm_mon + 1, local.tm_mday,
                           local.tm_hour,        local.tm_min,     local.tm_sec};
    if (!IsCaptureDate(date)) return std::nullopt;
    return date;
}

}  // namespace vonkel
