#include "engine/Naming.h"

#include <algorithm>

namespace vonkel {

namespace {
constexpr int ShortStringMax = 255;
}

std::string ZeroPad(long long value, int width) {
    std::string text = std::to_string(value);
    const auto target = static_cast<std::size_t>(std::clamp(width, 0, ShortStringMax));
    if (text.size() < target) text.insert(0, target - text.size(), '0');
    return text;
}

std::string DateFolderName(DosDateTime stamp) {
    const DosDateParts d = UnpackDosDateTime(stamp);
    return ZeroPad(d.Year, 4) + "_" + ZeroPad(d.Month, 2) + "_" + ZeroPad(d.Day, 2);
}

bool IsMoreRecent(DosDateTime sourceTime, const std::string& destPath) {
    if (!FileExists(destPath)) return true;
    const std::optional<DosDateTime> destTime = FileTime(destPath);
    if (!destTime) return true;  // cannot be opened
    return *destTime < sourceTime;
}

bool IsMoreRecent(DosDateTime sourceTime, std::int64_t sourceSize,
                  const std::optional<TFileStamp>& dest) {
    if (!dest || dest->Folder) return true;
    return dest->Time < sourceTime || (dest->Time == sourceTime && dest->Size != sourceSize);
}

std::string GetAlternativeFileName(const std::string& fileName) {
    return GetAlternativeFileName(fileName, [](const std::string& c) { return FileExists(c); });
}

std::string GetAlternativeFileName(const std::string& fileName,
                                   const std::function<bool(const std::string&)>& taken,
                                   int* first) {
    const std::size_t nameStart = fileName.rfind(PathDelim) + 1;  // 0 when there is no folder part
    const std::size_t dot = fileName.rfind('.');
    const std::size_t extStart =
        (dot != std::string::npos && dot >= nameStart) ? dot : fileName.size();
    const std::string stem = fileName.substr(0, extStart);  // folder part + base
    const std::string ext = fileName.substr(extStart);
    for (int i = first ? std::max(*first, 1) : 1; i <= 99; ++i) {
        std::string candidate = stem + "_" + ZeroPad(i, 2) + ext;
        if (first) *first = i;
        if (!taken(candidate)) return candidate;
    }
    return "ERROR";
}

}  // namespace vonkel
