#pragma once
// Copies one file in 32 KiB blocks with a progress bar, giving the copy the
// source's last-write time. Knows nothing of folders, names or options.

#include <cstdint>
#include <string>

#include "platform/Exceptions.h"

namespace vonkel {

class TProgressBar;

// A failure to open, create, read or write while copying.
class EFileCopyException : public EStreamError {
  public:
    EFileCopyException(const std::string& msg, int errorCode, int kind)
        : EStreamError(msg), ErrorCode(errorCode), Kind(kind) {}
    int ErrorCode;  // the layer's last error number when the exception was built
    int Kind;       // 1: reading the source failed; 2: writing the destination failed
};

inline constexpr int CopyKindRead = 1;
inline constexpr int CopyKindWrite = 2;
inline constexpr std::int64_t CopyBlockSize = 32768;

// Copies source to dest (a new file, or an existing one cut to 0) and returns
// the number of bytes written. Raises EFileCopyException; a failed block
// removes the partial copy first. With overwriteReadOnly an existing read-only
// dest is overwritten and read-only again afterwards. With a progress bar the
// bar moves and the application's pending-event pump runs once per block;
// without one, neither happens. The source is held open with deny-write, so a
// dest that is the source itself (by any path) fails to be created (kind 2).
std::int64_t CopyFileWithProgress(const std::string& source, const std::string& dest,
                                  bool overwriteReadOnly, TProgressBar* progressBar);

// The bar position for position of size bytes: min + (position / size x
// (max - min)) rounded to the nearest integer, halves to even; max when size
// <= 0. Exact for every 64-bit position and size; kept within min..max.
int ProgressPosition(std::int64_t position, std::int64_t size, int min, int max);

}  // namespace vonkel
