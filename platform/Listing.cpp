// Listings: file masks, the sorted file list and the subfolder scan.

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QList>
#include <QString>
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <string_view>
#include <utility>

#include "platform/FileInternals.h"
#include "platform/FileServices.h"

namespace vonkel {

using namespace fileinternal;

namespace {

// Case-folded code points of a UTF-8 text (invalid sequences become U+FFFD)
// into out, whose storage is reused. Plain ASCII, by far the common case for
// photo names, is folded without the detour through QString.
void FoldInto(std::string_view s, std::u32string& out) {
    out.clear();
    if (std::all_of(s.begin(), s.end(),
                    [](char c) { return static_cast<unsigned char>(c) < 0x80; })) {
        for (char c : s)
            out.push_back(static_cast<char32_t>(c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c));
        return;
    }
    const QList<uint> ucs4 =
        QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size())).toCaseFolded().toUcs4();
    out.assign(ucs4.begin(), ucs4.end());
}

std::u32string Fold(std::string_view s) {
    std::u32string out;
    FoldInto(s, out);
    return out;
}

// "*" any run (also empty), "?" exactly one character; both texts folded.
bool WildMatch(std::u32string_view name, std::u32string_view mask) {
    size_t n = 0, m = 0;
    size_t starMask = std::u32string_view::npos, starName = 0;
    while (n < name.size()) {
        if (m < mask.size() && (mask[m] == U'?' || mask[m] == name[n])) {
            ++n;
            ++m;
        } else if (m < mask.size() && mask[m] == U'*') {
            starMask = m++;
            starName = n;
        } else if (starMask != std::u32string_view::npos) {
            m = starMask + 1;
            n = ++starName;
        } else {
            return false;
        }
    }
    while (m < mask.size() && mask[m] == U'*') ++m;
    return m == mask.size();
}

// The original system's rules on top of plain wildcards: a mask ending in
// ".*" also matches the name without any extension, so "*.*" matches every
// name, also one without a dot, and "IMG.*" matches "IMG".
bool MatchFolded(std::u32string_view name, std::u32string_view mask) {
    if (WildMatch(name, mask)) return true;
    if (mask.size() >= 2 && mask.substr(mask.size() - 2) == U".*")
        return WildMatch(name, mask.substr(0, mask.size() - 2));
    return false;
}

// A name a listing gives for mask: as MatchFolded, but a Mac's resource
// fork ("._IMG_0001.JPG", written beside every file macOS touches on a
// card) is no photo, whatever its extension: only a mask for every file
// ("*.*" or "*") lists it.
bool ListedBy(std::u32string_view name, std::u32string_view mask) {
    if (name.size() > 2 && name[0] == U'.' && name[1] == U'_' && mask != U"*.*" && mask != U"*")
        return false;
    return MatchFolded(name, mask);
}

// Splits a mask list on ";". Blanks (spaces and tabs) around each mask are
// dropped, so "*.jpg; *.tif" means "*.jpg" and "*.tif" (a file name rarely
// begins or ends with a blank, a hand-edited filter often does); a mask that
// is empty after that matches nothing.
std::vector<std::string> SplitMasks(const std::string& masks) {
    std::vector<std::string> out;
    size_t start = 0;
    while (start <= masks.size()) {
        size_t end = masks.find(';', start);
        if (end == std::string::npos) end = masks.size();
        size_t b = start, e = end;
        while (b < e && (masks[b] == ' ' || masks[b] == '\t')) ++b;
        while (e > b && (masks[e - 1] == ' ' || masks[e - 1] == '\t')) --e;
        if (e > b) out.push_back(masks.substr(b, e - b));
        start = end + 1;
    }
    return out;
}

// A directory stream closed on every path.
struct DirCloser {
    void operator()(DIR* d) const {
        if (d) closedir(d);
    }
};
using DirPtr = std::unique_ptr<DIR, DirCloser>;

}  // namespace

namespace {
// The next entry, or null at the end; a read error (a failing card) is the
// input/output error, not the end of the folder.
const dirent* NextEntry(DIR* dir, const std::string& folder) {
    errno = 0;
    const dirent* e = readdir(dir);
    if (!e && errno != 0) ThrowInOut(errno, folder);
    return e;
}
}  // namespace

bool MatchesMask(const std::string& name, const std::string& mask) {
    if (mask.empty()) return false;
    return MatchFolded(Fold(name), Fold(mask));
}

namespace {
// The listing of ListFiles from a folder already opened (named folder in
// failures).
std::vector<std::string> ListOpened(DIR* opened, const std::string& folder,
                                    const std::string& masks, std::vector<std::string>* unmatched) {
    // Entered but not readable: reported, never passed over as empty.
    if (!opened) ThrowInOut(errno, folder);
    DirPtr dir(opened);
    std::vector<std::u32string> foldedMasks;
    for (const std::string& m : SplitMasks(masks)) foldedMasks.push_back(Fold(m));
    struct Hit {
        std::u32string key;
        size_t maskIndex;
        std::string name;
    };
    std::vector<Hit> hits;
    std::vector<Hit> misses;
    // One read of the folder for all masks, and for the files none of them
    // matches: a card's folder holds thousands of names, and the photo
    // filter has dozens of masks.
    const int dfd = dirfd(dir.get());
    std::u32string key;
    while (const dirent* e = NextEntry(dir.get(), folder)) {
        if (e->d_type == DT_DIR) continue;
        FoldInto(e->d_name, key);
        // Regular files and links to them only: a FIFO, socket or device
        // could hang a copy. Looked up once, and only for a name that matches
        // or, when asked for the unmatched ones, where the listing does not
        // tell.
        int regular = e->d_type == DT_REG                              ? 1
                      : e->d_type == DT_LNK || e->d_type == DT_UNKNOWN ? -1
                                                                       : 0;
        auto isRegular = [&] {
            if (regular < 0) {
                struct stat st {};
                regular = fstatat(dfd, e->d_name, &st, 0) == 0 && S_ISREG(st.st_mode) ? 1 : 0;
            }
            return regular == 1;
        };
        bool matched = false;
        for (size_t maskIndex = 0; maskIndex < foldedMasks.size(); ++maskIndex) {
            if (!ListedBy(key, foldedMasks[maskIndex])) continue;
            matched = true;
            if (!isRegular()) break;
            hits.push_back({key, maskIndex, e->d_name});
        }
        if (!matched && unmatched && isRegular()) misses.push_back({key, 0, e->d_name});
    }
    // Without regard to case; names that are equal that way keep their masks'
    // order (what a stable sort of the masks' hits in turn gives), and within
    // one mask names equal but for case go by their bytes, so the order never
    // depends on the order the folder happens to be read in.
    const auto byName = [](const Hit& a, const Hit& b) {
        if (a.key != b.key) return a.key < b.key;
        if (a.maskIndex != b.maskIndex) return a.maskIndex < b.maskIndex;
        return a.name < b.name;
    };
    const auto names = [&](std::vector<Hit>& from) {
        std::sort(from.begin(), from.end(), byName);
        std::vector<std::string> out;
        out.reserve(from.size());
        for (Hit& h : from) out.push_back(std::move(h.name));
        return out;
    };
    if (unmatched) *unmatched = names(misses);
    return names(hits);
}
}  // namespace

std::vector<std::string> ListFiles(const std::string& folder, const std::string& masks,
                                   std::vector<std::string>* unmatched) {
    if (chdir(folder.c_str()) != 0) ThrowInOut(errno, folder);
    return ListOpened(opendir("."), folder, masks, unmatched);
}

std::vector<std::string> ListFolderFiles(const std::string& folder, const std::string& masks,
                                         std::vector<std::string>* unmatched) {
    return ListOpened(opendir(folder.c_str()), folder, masks, unmatched);
}

std::vector<std::string> FolderEntryNames(const std::string& folder) {
    DirPtr dir(opendir(folder.c_str()));
    if (!dir) ThrowInOut(errno, folder);
    std::vector<std::string> names;
    while (const dirent* e = NextEntry(dir.get(), folder))
        if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0)
            names.emplace_back(e->d_name);
    return names;
}

std::vector<std::string> ListSubfolders(const std::string& folder) {
    DirPtr dir(opendir(folder.c_str()));
    if (!dir) ThrowInOut(errno, folder);
    const int dfd = dirfd(dir.get());
    std::vector<std::pair<std::u32string, std::string>> found;
    while (const dirent* e = NextEntry(dir.get(), folder)) {
        if (e->d_name[0] == '.') continue;  // ".", ".." and hidden folders
        // The entry's type comes with the listing on most file systems; only
        // where it does not is the entry looked up (never through a link).
        bool isFolder = e->d_type == DT_DIR;
        if (e->d_type == DT_UNKNOWN) {
            struct stat own {};
            isFolder =
                fstatat(dfd, e->d_name, &own, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(own.st_mode);
        }
        if (isFolder) found.emplace_back(Fold(e->d_name), e->d_name);
    }
    std::sort(found.begin(), found.end());
    std::vector<std::string> out;
    out.reserve(found.size());
    for (auto& f : found) out.push_back(std::move(f.second));
    return out;
}

TFolderContents ReadFolderContents(const std::string& folder, const std::string& masks,
                                   const std::function<bool()>& stop) {
    std::vector<std::u32string> foldedMasks;
    for (const std::string& m : SplitMasks(masks)) foldedMasks.push_back(Fold(m));
    TFolderContents out;
    DirPtr dir(opendir(folder.c_str()));
    if (!dir) ThrowInOut(errno, folder);
    const int dfd = dirfd(dir.get());
    std::u32string key;
    while (const dirent* e = NextEntry(dir.get(), folder)) {
        if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) continue;
        // ListSubfolders' rule: by the entry's type, looked up only where
        // the listing does not tell it, never through a link.
        bool isFolder = e->d_type == DT_DIR;
        if (e->d_type == DT_UNKNOWN) {
            struct stat own {};
            isFolder =
                fstatat(dfd, e->d_name, &own, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(own.st_mode);
        }
        if (isFolder && e->d_name[0] != '.') out.Subfolders.emplace_back(e->d_name);
        if (e->d_type == DT_DIR) continue;

        // ListFiles' rule: regular files and links to them that match a mask.
        FoldInto(e->d_name, key);
        int matches = 0;
        for (const std::u32string& mask : foldedMasks) matches += ListedBy(key, mask) ? 1 : 0;
        if (matches == 0) continue;
        if (stop()) break;
        struct stat st {};
        if (fstatat(dfd, e->d_name, &st, 0) != 0 || !S_ISREG(st.st_mode)) continue;
        for (int i = 0; i < matches; ++i)
            out.Files.emplace_back(e->d_name, static_cast<std::int64_t>(st.st_size));
    }
    return out;
}

}  // namespace vonkel
