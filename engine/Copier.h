#pragma once
// Copies one file in 32 KiB blocks with a progress bar, giving the copy the
// source's last-write time, by way of a batch of one (engine/CopyBatch.h):
// written into a file of its own, on the disk, read back and only then named.

#include <cstdint>
#include <string>

#include "platform/Exceptions.h"

namespace vonkel {

class TProgressBar;

// A failure to open, create, read or write while copying.
class EFileCopyException : public EStreamError {
  public:
    EFileCopyException(const std::string& msg, int errorCode, int kind)
        : EStreamError(msg, errorCode), Kind(kind) {}
    // ErrorCode: the error number of the call that failed, taken before any
    // clean-up, so removing a partial copy can never change the reported cause.
    int Kind;  // 1: reading the source failed; 2: writing the destination failed
};

inline constexpr int CopyKindRead = 1;
inline constexpr int CopyKindWrite = 2;
inline constexpr std::int64_t CopyBlockSize = 32768;

// Copies source to dest and returns the number of bytes written: a batch
// of one copy, committed at once. dest exists only whole, with the
// source's exact last-write moment and, when dest existed, dest's
// permissions, and with its data on the disk before it takes its name; an
// older dest stays until then. Raises EFileCopyException carrying the number
// of the call that failed; no failure leaves the file in the making behind.
// With overwriteReadOnly an existing read-only dest is replaced and read-only
// again afterwards. A link or folder at dest, or a name longer than dest's
// file system allows, is refused (5, 206) before anything is written, and a
// link is never followed. With a progress bar the bar moves and the
// application's pending-event pump runs once per block; without one,
// neither happens. The source is held open with
// deny-write, so a dest that is the source itself (by any path) is refused
// (32, kind 2) before anything is written.
std::int64_t CopyFileWithProgress(const std::string& source, const std::string& dest,
                                  bool overwriteReadOnly, TProgressBar* progressBar);

// The bar position for position of size bytes: min + (position / size x
// (max - min)) rounded to the nearest integer, halves to even; max when size
// <= 0. Exact for every 64-bit position and size; kept within min..max.
int ProgressPosition(std::int64_t position, std::int64_t size, int min, int max);

}  // namespace vonkel
