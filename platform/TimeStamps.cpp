// Time stamps: the packed local time and a file's exact last-write moment.

#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdint>

#include "platform/FileInternals.h"
#include "platform/FileServices.h"

namespace vonkel {

using namespace fileinternal;

// Local time in 32 bits: year offset 7, month 4, day 5, hour 5, minute 6, two-second steps 5.
// 2024-03-15 13:45:31 becomes 44, 3, 15, 13, 45, 15, so the odd second is lost. A leap second 60
// is held at 59, since step 30 would unpack as second 60, which DosDateTimeToTime refuses.
DosDateTime PackDosDateTime(std::time_t t) {
    std::tm tm{};
    if (!localtime_r(&t, &tm)) return NoDosDateTime;
    const int year = tm.tm_year + 1900;
    // Seven bits hold offsets 0 to 127, hence these bounds; a year outside them would corrupt the
    // stamp.
    if (year < 1980 || year > 2107) return NoDosDateTime;
    const std::uint32_t packed = (static_cast<std::uint32_t>(year - 1980) << 25) |
                                 (static_cast<std::uint32_t>(tm.tm_mon + 1) << 21) |
                                 (static_cast<std::uint32_t>(tm.tm_mday) << 16) |
                                 (static_cast<std::uint32_t>(tm.tm_hour) << 11) |
                                 (static_cast<std::uint32_t>(tm.tm_min) << 5) |
                                 (static_cast<std::uint32_t>(std::min(tm.tm_sec, 59)) / 2);
    // Year 2044 and later set bit 31: the stamp is negative and compares as older.
    return static_cast<DosDateTime>(packed);
}

DosDateParts UnpackDosDateTime(DosDateTime d) {
    // Shifted as unsigned: a stamp from 2044 on is negative, and a signed shift would drag its
    // sign bit into the year.
    const auto u = static_cast<std::uint32_t>(d);
    DosDateParts p;
    p.Year = static_cast<int>(u >> 25) + 1980;
    p.Month = static_cast<int>((u >> 21) & 0x0F);
    p.Day = static_cast<int>((u >> 16) & 0x1F);
    p.Hour = static_cast<int>((u >> 11) & 0x1F);
    p.Minute = static_cast<int>((u >> 5) & 0x3F);
    p.Second = static_cast<int>(u & 0x1F) * 2;
    return p;
}

// Returns -1 for fields that name no real moment. No valid stamp can collide with that, as years
// start at 1980.
std::time_t DosDateTimeToTime(DosDateTime d) {
    const DosDateParts p = UnpackDosDateTime(d);
    static constexpr int kDays[] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (p.Month < 1 || p.Month > 12 || p.Day < 1 || p.Day > kDays[p.Month - 1] || p.Hour > 23 ||
        p.Minute > 59 || p.Second > 59)
        return -1;
    std::tm tm{};
    tm.tm_year = p.Year - 1900;
    tm.tm_mon = p.Month - 1;
    tm.tm_mday = p.Day;
    tm.tm_hour = p.Hour;
    tm.tm_min = p.Minute;
    tm.tm_sec = p.Second;
    // Lets mktime decide whether summer time applied on that date.
    tm.tm_isdst = -1;
    const std::time_t t = std::mktime(&tm);
    // 29 February of a common year rolls over into March: no such day.
    if (t == -1 || tm.tm_mday != p.Day || tm.tm_mon != p.Month - 1) return -1;
    return t;
}

std::optional<TFileStamp> FileStamp(const std::string& path) {
    struct stat st {};
    if (FaultSeam::Hit(FaultOp::Open) || stat(path.c_str(), &st) != 0) {
        Fail(errno, path);
        return std::nullopt;
    }
    return TFileStamp{PackDosDateTime(st.st_mtime), static_cast<std::int64_t>(st.st_size),
                      S_ISDIR(st.st_mode), st.st_mtim, S_ISREG(st.st_mode)};
}

// Looks at the entry itself first, so that a link with a missing target gives nullopt with noEntry
// still false: the name is taken. Only ENOENT from lstat sets noEntry.
std::optional<TFileStamp> EntryStamp(const std::string& path, bool* noEntry) {
    struct stat st {};
    *noEntry = false;
    if (lstat(path.c_str(), &st) != 0) {
        *noEntry = errno == ENOENT;
        return std::nullopt;
    }
    if (S_ISLNK(st.st_mode) && stat(path.c_str(), &st) != 0) return std::nullopt;
    return TFileStamp{PackDosDateTime(st.st_mtime), static_cast<std::int64_t>(st.st_size),
                      S_ISDIR(st.st_mode), st.st_mtim, S_ISREG(st.st_mode)};
}

std::optional<DosDateTime> FileTime(const std::string& path) {
    const std::optional<TFileStamp> stamp = FileStamp(path);
    if (!stamp) return std::nullopt;
    return stamp->Time;
}

namespace fileinternal {
// Tells whether a file system took the time asked for. With asked 50, writtenFrom 100 and now 110,
// a time of 51 passes as close enough, 20 passes as a nearest storable moment, and 105 fails as a
// time of writing.
bool TimeTook(const struct timespec& have, const struct timespec& asked,
              const struct timespec& writtenFrom, const struct timespec& now) {
    const auto seconds = [](const struct timespec& t) {
        return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
    };
    // Two seconds of slack each way: FAT keeps two-second steps, and a
    // driver may round the clock it stamps.
    if (std::abs(seconds(have) - seconds(asked)) < 2.0) return true;
    return seconds(have) < seconds(writtenFrom) - 2.0 || seconds(have) > seconds(now) + 2.0;
}
}  // namespace fileinternal

}  // namespace vonkel
