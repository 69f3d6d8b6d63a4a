#pragma once
// Destination naming: the per-day folder name, the "is the source newer" test
// and the numbered alternative for a name that is already taken.

#include <functional>
#include <string>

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
// The same decision from what the walk already looked up (dest: the entry at
// the destination name, nullopt when there is none), and one rule more: a
// file with the source's very stamp but another size is no copy of this
// source (an empty or cut copy a power cut or another program left), so the
// source counts as newer.
bool IsMoreRecent(DosDateTime sourceTime, std::int64_t sourceSize,
                  const std::optional<TFileStamp>& dest);

// The first free name folder/base_NN.ext (NN = 01..99) in fileName's folder,
// every candidate built from the unchanged base; "ERROR" when all 99 exist.
std::string GetAlternativeFileName(const std::string& fileName);
// The same, with taken telling which candidates are not free, beginning at
// number *first (1 when not given), which gets the number found.
std::string GetAlternativeFileName(const std::string& fileName,
                                   const std::function<bool(const std::string&)>& taken,
                                   int* first = nullptr);

}  // namespace vonkel
