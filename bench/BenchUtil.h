#pragma once
// Helpers both benchmarks use: the file system's name, timing and medians,
// and the process's resident memory.

#include <sys/statfs.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <string>
#include <vector>

namespace bench {

using Clock = std::chrono::steady_clock;

// Noon local time of the day-th day from year-month-first: far from any
// change of date, whatever the time zone and its summer time.
inline std::time_t NoonOf(int year, int month, int day) {
    std::tm tm{};
    tm.tm_year = year - 1900;
    tm.tm_mon = month - 1;
    tm.tm_mday = day;
    tm.tm_hour = 12;
    tm.tm_isdst = -1;
    return std::mktime(&tm);
}

inline double Seconds(Clock::duration d) {
    return std::chrono::duration<double>(d).count();
}

// The file system a path lies on, for the figures' labels: on tmpfs they mean
// nothing, and on btrfs or XFS plain cp clones instead of copying.
inline std::string FileSystemName(const std::filesystem::path& p) {
    struct statfs s {};
    if (statfs(p.c_str(), &s) != 0) return "?";
    switch (static_cast<unsigned long>(s.f_type)) {
        case 0xEF53:
            return "ext4";
        case 0x01021994:
            return "tmpfs";
        case 0x58465342:
            return "xfs";
        case 0x9123683E:
            return "btrfs";
        default: {
            char hex[32];
            std::snprintf(hex, sizeof hex, "fs 0x%lx", static_cast<unsigned long>(s.f_type));
            return hex;
        }
    }
}

inline double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    const std::size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// Median over the rounds of a[i] / b[i].
inline double MedianRatio(const std::vector<double>& a, const std::vector<double>& b) {
    std::vector<double> r;
    for (std::size_t i = 0; i < a.size(); ++i) r.push_back(a[i] / b[i]);
    return Median(r);
}

// Resident memory in KiB from /proc/self/status ("VmRSS", "VmHWM"); -1 if absent.
inline long StatusKiB(const char* key) {
    std::FILE* f = std::fopen("/proc/self/status", "r");
    if (!f) return -1;
    char line[256];
    long value = -1;
    const std::size_t n = std::strlen(key);
    while (std::fgets(line, sizeof line, f))
        if (std::strncmp(line, key, n) == 0 && line[n] == ':') value = std::atol(line + n + 1);
    std::fclose(f);
    return value;
}

// Sets the peak resident size (VmHWM) back to the present one, where the
// kernel allows it.
inline bool ResetPeak() {
    std::FILE* clear = std::fopen("/proc/self/clear_refs", "w");
    if (!clear) return false;
    const bool written = std::fputs("5", clear) >= 0;
    return std::fclose(clear) == 0 && written;
}

}  // namespace bench
