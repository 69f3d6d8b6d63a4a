#pragma once
// Destination naming: the per-day folder name, the "is the source newer" test
// and the numbered alternative for a name that is already taken.

#include <bitset>
#include <functional>
#include <list>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "platform/FileServices.h"

namespace vonkel {

// The decimal text of value with "0" put in front while it is shorter than
// width. A longer number is returned whole. Like every short string the result
// holds at most 255 characters, so a width above 255 pads to 255.
std::string ZeroPad(long long value, int width);

// "yyyy_mm_dd" of the stamp's calendar date, e.g. "2004_03_05". The stamp -1
// names no date; callers decide what to do with such a file.
std::string DateFolderName(DosDateTime stamp);

// True when no file destPath exists, when it cannot be opened, or when its
// stamp is smaller than sourceTime (signed comparison). Equal stamps: false.
bool IsMoreRecent(DosDateTime sourceTime, const std::string& destPath);
// The first free name folder/base_NN.ext (NN = 01..99) in fileName's folder,
// every candidate built from the unchanged base; "ERROR" when all 99 exist.
std::string GetAlternativeFileName(const std::string& fileName);
// The same, with taken telling which candidates are not free, beginning at
// number *first (1 when not given), which gets the number found.
std::string GetAlternativeFileName(const std::string& fileName,
                                   const std::function<bool(const std::string&)>& taken,
                                   int* first = nullptr);

// The numbered name number (1 to 99) of fileName: folder/base_NN.ext.
std::string NumberedName(const std::string& fileName, int number);

// The number of a numbered name ("IMG_0001_07.JPG": 7), or 0 when it is
// none; then key is the name it numbers, as a folder that ignores case sees
// it ("img_0001/.jpg"), which NumberedKey gives for that name.
int NumberOfName(const std::string& name, std::string* key);
std::string NumberedKey(const std::string& name);

// Which numbered names (name_01.ext to name_99.ext) may stand beside a
// name, from one read of its folder and the numbers given since: a hint
// that spares a look-up of every number, never an answer. A number it does
// not know may have been taken since by another program (the name is then
// taken meanwhile, which the naming itself finds); one it knows may be gone
// (it is looked up). What stands at a number is always looked up, never
// taken from what the run gave it: another program may have taken it.
// Names are compared without regard to letter case, so that a folder that
// ignores case is never told a name is free that is not. Only the last few
// folders are kept, the oldest let go first: what a run remembers per name
// stays bounded however many names it gives.
class NumberedNames {
  public:
    static constexpr std::size_t Folders = 8;
    using Numbers = std::bitset<100>;

    // The numbers that may stand beside fileName (its folder is read when
    // it is not among the last few).
    const Numbers& Of(const std::string& fileName);
    // The run gives fileName's numbered name with number to a copy.
    void Given(const std::string& fileName, int number);
    // Forgets everything (a new run).
    void Clear();
    // Tests: the folders known, the most recent first.
    std::vector<std::string> KnownFolders() const;

  private:
    struct Folder {
        bool unread = false;                              // every number may stand
        std::unordered_map<std::string, Numbers> byName;  // folded base and extension
    };
    Folder& FolderOf(const std::string& folder);
    std::list<std::pair<std::string, Folder>> folders_;  // the most recent first
};

}  // namespace vonkel
