/*
 * Makes and recognises names of the form base_NN.ext, and remembers for a few folders which NN may
 * be in use. A name part is cut at its last dot, and its folded base and extension form a key, so
 * that IMG_0001_07.JPG found on the disk is recorded under the key of IMG_0001.JPG. Of and Given
 * both go through FolderOf, which reads a folder when it is not among those kept; Given then adds
 * to what that read found.
 */
#include "engine/Naming.h"

#include <algorithm>

namespace vonkel {

namespace {
constexpr int ShortStringMax = 255;
}

std::string ZeroPad(long long value, int width) {
    std::string text = std::to_string(value);
    // A negative width becomes 0 here; cast as it is, it would turn into a huge length. The zeros
    // also go before a minus sign: -5 at width 3 gives "0-5".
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

std::string GetAlternativeFileName(const std::string& fileName) {
    return GetAlternativeFileName(fileName, [](const std::string& c) { return FileExists(c); });
}

std::string GetAlternativeFileName(const std::string& fileName,
                                   const std::function<bool(const std::string&)>& taken,
                                   int* first) {
    const std::size_t nameStart = fileName.rfind(PathDelim) + 1;  // 0 when there is no folder part
    const std::size_t dot = fileName.rfind('.');
    // A dot before nameStart belongs to a folder: "/a.b/IMG" has no extension and becomes
    // "/a.b/IMG_01".
    const std::size_t extStart =
        (dot != std::string::npos && dot >= nameStart) ? dot : fileName.size();
    const std::string stem = fileName.substr(0, extStart);  // folder part + base
    const std::string ext = fileName.substr(extStart);
    for (int i = first ? std::max(*first, 1) : 1; i <= 99; ++i) {
        std::string candidate = stem + "_" + ZeroPad(i, 2) + ext;
        // Set before the test, so that after a search in vain it holds 99, the last number tried,
        // and a later call starting there tries that number again.
        if (first) *first = i;
        if (!taken(candidate)) return candidate;
    }
    return "ERROR";
}

namespace {
// base and extension of a name part as GetAlternativeFileName splits it.
std::pair<std::string, std::string> SplitName(const std::string& name) {
    const std::size_t dot = name.rfind('.');
    if (dot == std::string::npos) return {name, {}};
    return {name.substr(0, dot), name.substr(dot)};
}

// The key of a base and extension, as a folder that ignores case sees it.
std::string Key(const std::string& base, const std::string& ext) {
    return FoldCase(base) + PathDelim + FoldCase(ext);
}

// The number of a numbered name part ("IMG_0001_07.JPG": 7 of IMG_0001.JPG,
// its key), or 0 when it is none.
int NumberOf(const std::string& name, std::string* key) {
    auto [stem, ext] = SplitName(name);
    // At least one character must stand before the underscore and two digits: "A_07" is numbered,
    // "_07" is not. On every return of 0 key stays untouched.
    if (stem.size() < 4 || stem[stem.size() - 3] != '_') return 0;
    const char tens = stem[stem.size() - 2], ones = stem[stem.size() - 1];
    if (tens < '0' || tens > '9' || ones < '0' || ones > '9') return 0;
    const int number = (tens - '0') * 10 + (ones - '0');
    if (number < 1) return 0;
    *key = Key(stem.substr(0, stem.size() - 3), ext);
    return number;
}
}  // namespace

int NumberOfName(const std::string& name, std::string* key) {
    return NumberOf(name, key);
}

std::string NumberedKey(const std::string& name) {
    auto [base, ext] = SplitName(name);
    return Key(base, ext);
}

std::string NumberedName(const std::string& fileName, int number) {
    const std::size_t nameStart = fileName.rfind(PathDelim) + 1;
    auto [base, ext] = SplitName(fileName.substr(nameStart));
    return fileName.substr(0, nameStart) + base + "_" + ZeroPad(number, 2) + ext;
}

NumberedNames::Folder& NumberedNames::FolderOf(const std::string& folder) {
    for (auto it = folders_.begin(); it != folders_.end(); ++it) {
        if (it->first != folder) continue;
        // Splicing relinks the entry without copying it, so references to its numbers stay valid,
        // and the folder unused for longest stays at the back.
        folders_.splice(folders_.begin(), folders_, it);
        return folders_.front().second;
    }
    Folder read;
    try {
        for (const std::string& name : FolderEntryNames(folder)) {
            std::string key;
            if (const int number = NumberOf(name, &key))
                read.byName[key].set(static_cast<std::size_t>(number));
        }
    } catch (const EInOutError&) {
        // Nothing known: every number is looked up when it is needed.
        read.unread = true;
    }
    folders_.emplace_front(folder, std::move(read));
    // The folder let go takes with it what Given noted, and a reference obtained from Of for it
    // dangles from here on. Asked for again, it is read anew from the disk.
    if (folders_.size() > Folders) folders_.pop_back();
    return folders_.front().second;
}

const NumberedNames::Numbers& NumberedNames::Of(const std::string& fileName) {
    const std::size_t nameStart = fileName.rfind(PathDelim) + 1;
    Folder& folder = FolderOf(fileName.substr(0, nameStart));
    auto [base, ext] = SplitName(fileName.substr(nameStart));
    Numbers& numbers = folder.byName[Key(base, ext)];
    // Sets bits 1 to 99; bit 0 is cleared because no name carries the number 00.
    if (folder.unread) numbers.set().reset(0);
    return numbers;
}

// fileName is the name without the number. A number of 100 or more makes set throw
// std::out_of_range.
void NumberedNames::Given(const std::string& fileName, int number) {
    const std::size_t nameStart = fileName.rfind(PathDelim) + 1;
    auto [base, ext] = SplitName(fileName.substr(nameStart));
    FolderOf(fileName.substr(0, nameStart))
        .byName[Key(base, ext)]
        .set(static_cast<std::size_t>(number));
}

std::vector<std::string> NumberedNames::KnownFolders() const {
    // Goes past FolderOf, so that asking neither reads a folder nor changes which is dropped next.
    std::vector<std::string> out;
    for (const auto& [folder, known] : folders_) out.push_back(folder);
    return out;
}

void NumberedNames::Clear() {
    folders_.clear();
}

}  // namespace vonkel
