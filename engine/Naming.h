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

// Which numbered names (name_01.ext to name_99.ext) may stand beside a
// name, from one read of its folder and the numbers given since: a hint
// that spares a look-up of every number, never an answer. A number it does
// not know may have been taken since by another program (the name is then
// taken meanwhile, which the naming itself finds); one it knows may be gone
// (it is looked up). Names are compared without regard to letter case, so
// that a folder that ignores case is never told a name is free that is not.
// Only the last few folders are kept: what a run remembers per name stays
// bounded however many names it gives.
class NumberedNames {
  public:
    static constexpr std::size_t Folders = 8;
    using Numbers = std::bitset<100>;
    // What is known of a name's numbered names.
    struct Known {
        Numbers mayStand;  // the numbers that may stand there
        // Those the run gave, with what their copies are (time and size):
        // the copy stands there, or waits for the name.
        std::vector<std::pair<int, TFileStamp>> given;
    };

    // What is known of fileName's numbered names (its folder is read when
    // it is not among the last few).
    const Known& Of(const std::string& fileName);
    // The run gives fileName's numbered name with number to a copy.
    void Given(const std::string& fileName, int number, const TFileStamp& copy);
    // The copy given numberedName did not take it after all (kept out,
    // failed): what stands there is looked up again.
    void Forget(const std::string& numberedName);
    // Forgets everything (a new run).
    void Clear();

  private:
    struct Folder {
        bool unread = false;                            // every number may stand
        std::unordered_map<std::string, Known> byName;  // folded base and extension
    };
    Folder& FolderOf(const std::string& folder);
    std::list<std::pair<std::string, Folder>> folders_;  // the most recent first
};

}  // namespace vonkel
