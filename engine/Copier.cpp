#include "engine/Copier.h"

#include <fcntl.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <string_view>

#include "platform/FileServices.h"
#include "platform/Streams.h"
#include "platform/Toolkit.h"

namespace vonkel {

namespace {

// Sets the error mode for the copy and hands the previous one back at the end.
class ErrorModeScope {
  public:
    ErrorModeScope() : previous_(SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX)) {}
    ~ErrorModeScope() { SetErrorMode(previous_); }
    ErrorModeScope(const ErrorModeScope&) = delete;
    ErrorModeScope& operator=(const ErrorModeScope&) = delete;

  private:
    unsigned previous_;
};

// Closes the copy in the making and removes it; every failure is swallowed
// (a file that cannot be removed stays, hidden, and the next copy to the
// same name replaces it). The destination itself is never touched.
void DiscardTemp(std::unique_ptr<TFileStream>& temp, const std::string& tempPath) noexcept {
    try {
        temp.reset();
        RemoveScratchFile(tempPath);
    } catch (...) {
    }
}

// Creates the copy in the making. A stale one from a crash is replaced: as a
// writable file by the create itself; read-only, or a link planted at the
// name, it is removed first.
std::unique_ptr<TFileStream> CreateTemp(const std::string& tempPath) {
    for (bool retried = false;; retried = true) {
        try {
            return std::make_unique<TFileStream>(tempPath, fmCreate | fmShareExclusive);
        } catch (const EStreamError& e) {
            if (!retried && e.ErrorCode == 5 && RemoveScratchFile(tempPath)) continue;
            throw EFileCopyException("Fout bij schrijven", e.ErrorCode, CopyKindWrite);
        }
    }
}

// A short hex name for a name too long to take the temporary name's prefix
// and suffix; the same for the same name, so a stale file is still replaced.
std::string NameHash(const std::string& name) {
    std::uint64_t h = 14695981039346656037ull;  // FNV-1a
    for (unsigned char c : name) h = (h ^ c) * 1099511628211ull;
    char buf[17];
    std::snprintf(buf, sizeof buf, "%016llx", static_cast<unsigned long long>(h));
    return buf;
}

// How much one call moves. One 32 KiB block per call cost a kernel call per
// block (32,800 for 1 GiB, where cp makes 80). A file's first call moves one
// block; the next ones double while a call takes less than 8 ms, up to 1 MiB,
// and halve when one takes more than 30 ms, so the window, which is pumped
// between calls, always answers within about 50 ms, also on a slow card. The
// bar and the pump still step through every block.
constexpr std::int64_t kFirstChunk = CopyBlockSize;
constexpr std::int64_t kMaxChunk = 32 * CopyBlockSize;

std::int64_t NextChunk(std::int64_t chunk, std::chrono::steady_clock::duration took) {
    if (took < std::chrono::milliseconds(8) && chunk < kMaxChunk) return chunk * 2;
    if (took > std::chrono::milliseconds(30) && chunk > CopyBlockSize) return chunk / 2;
    return chunk;
}

// The one buffer for what the kernel does not copy: made on first use and
// kept, so that a run of many files allocates it once.
char* Buffer() {
    struct alignas(4096) Chunk {
        char bytes[kMaxChunk];
    };
    static const std::unique_ptr<Chunk> buffer(new Chunk);
    return buffer->bytes;
}

constexpr const char* kTempSuffix = ".vonkel-tmp";
constexpr std::size_t kNameMax = 255;

}  // namespace

std::string CopyTempName(const std::string& dest) {
    const std::string name = ExtractFileName(dest);
    const std::string_view suffix = kTempSuffix;
    // Appended piece by piece: g++ 12 warns falsely (-Wrestrict) on "." + name.
    std::string temp = ExtractFilePath(dest);
    temp += '.';
    if (name.size() + 1 + suffix.size() <= kNameMax)
        temp += name;
    else
        temp += NameHash(name);
    temp += suffix;
    return temp;
}

bool IsCopyTempName(const std::string& name) {
    const std::string_view suffix = kTempSuffix;
    return name.size() > suffix.size() + 1 && name.front() == '.' &&
           std::string_view(name).substr(name.size() - suffix.size()) == suffix;
}

int ProgressPosition(std::int64_t position, std::int64_t size, int min, int max) {
    if (size <= 0) return max;
    __extension__ using Wide = __int128;
    const Wide num = static_cast<Wide>(position) * (static_cast<Wide>(max) - min);
    Wide q = num / size;
    const Wide twiceRest = (num % size) * 2;  // same sign as num
    if (twiceRest > size || (twiceRest == size && q % 2 != 0)) ++q;
    if (-twiceRest > size || (-twiceRest == size && q % 2 != 0)) --q;
    const Wide pos = static_cast<Wide>(min) + q;
    return static_cast<int>(std::clamp<Wide>(pos, std::min(min, max), std::max(min, max)));
}

std::int64_t CopyFileWithProgress(const std::string& source, const std::string& dest,
                                  bool overwriteReadOnly, TProgressBar* progressBar) {
    ErrorModeScope errorMode;

    std::unique_ptr<TFileStream> src;
    try {
        src = std::make_unique<TFileStream>(source, fmOpenRead | fmShareDenyWrite);
    } catch (const EStreamError& e) {
        throw EFileCopyException("Fout bij lezen", e.ErrorCode, CopyKindRead);
    }
    // The source is read once from start to end; cp gives the same hint.
    posix_fadvise(src->Handle(), 0, 0, POSIX_FADV_SEQUENTIAL);
    const TFileInfo info = src->Info();

    // Everything that would refuse the destination is decided before a byte
    // is written, without following a link at its name: a link, a folder, a
    // read-only file (unless allowed), the held source under another name.
    int oldMode = -1;
    if (const int refusal = ReplaceCheck(dest, overwriteReadOnly, &oldMode))
        throw EFileCopyException("Fout bij schrijven", refusal, CopyKindWrite);

    // The copy is made aside and takes the destination's name only when it
    // is whole, with its time and permissions: a crash, a kill or a pulled
    // card never leaves a cut photo under a real name, and an older copy
    // stays until the new one replaces it.
    const std::string tempPath = CopyTempName(dest);
    std::unique_ptr<TFileStream> dst = CreateTemp(tempPath);
    auto fail = [&](const char* msg, int code, int kind) {
        DiscardTemp(dst, tempPath);
        return EFileCopyException(msg, code, kind);
    };

    const std::int64_t size = info.Size;
    int barMin = 0, barMax = 0;
    if (progressBar) {
        progressBar->SetPosition(0);
        barMin = progressBar->minimum();
        barMax = progressBar->maximum();
    }

    std::int64_t moved = 0;        // bytes read and written so far
    std::int64_t shownBlocks = 0;  // blocks the bar and the pump have been through
    std::int64_t chunk = kFirstChunk;
    bool kernelCopy = true;
    bool atEnd = false;
    try {
        while (!atEnd) {
            const auto started = std::chrono::steady_clock::now();
            // The kernel copies while it can; the moment it copies less than
            // asked (the end of the file, or anything it cannot do), the rest
            // goes through the buffer, where a failure shows its side.
            std::int64_t n = 0;
            if (kernelCopy) {
                n = dst->CopyFrom(*src, chunk);
                kernelCopy = n == chunk;
            }
            // A copy that stopped exactly at the end of the file needs no
            // read to tell the end.
            if (n != chunk && moved + n != size) {
                char* buffer = Buffer();
                const std::int64_t r = src->Read(buffer, chunk - n);
                if (n + r != chunk && moved + n + r != size) {
                    // No error behind a short read: the file ended early,
                    // cut by another program while it was copied.
                    const int code = src->Error() != 0 ? src->Error() : 38;
                    throw fail("Leesfout", code, CopyKindRead);
                }
                if (dst->Write(buffer, r) != r)
                    throw fail("Schrijffout", dst->Error(), CopyKindWrite);
                n += r;
            }
            moved += n;
            atEnd = n != chunk;
            if (progressBar) {
                // The bar and the pump go through the file block by block,
                // however many blocks one call moved: a step per full block,
                // and one for the last, short or empty, block.
                for (; shownBlocks < moved / CopyBlockSize; ++shownBlocks) {
                    progressBar->SetPosition(
                        ProgressPosition((shownBlocks + 1) * CopyBlockSize, size, barMin, barMax));
                    Application().ProcessMessages();
                }
                if (atEnd) {
                    progressBar->SetPosition(ProgressPosition(moved, size, barMin, barMax));
                    Application().ProcessMessages();
                }
            }
            chunk = NextChunk(chunk, std::chrono::steady_clock::now() - started);
        }
    } catch (const EFileCopyException&) {
        throw;
    } catch (...) {
        // Anything else that leaves mid-file (out of memory, a failing event
        // handler in the pump) must not leave a partial copy behind either.
        DiscardTemp(dst, tempPath);
        throw;
    }
    const std::int64_t result = moved;

    // An overwritten file's permissions carry over (read-only again, too);
    // a new file keeps those it was created with.
    if (oldMode != -1) dst->SetMode(oldMode);
    // Some file systems report data they could not store only on close: then
    // the copy is not whole, and is treated like a failed block write.
    if (!dst->Close()) throw fail("Schrijffout", GetLastError(), CopyKindWrite);
    // The source's exact moment, set once the data is all written (a file
    // system may stamp the time of writing when it stores the data) and
    // checked: a copy that kept the time of copying would count as newer
    // than its source for ever after.
    if (!SetLastWriteTime(tempPath, info.LastWrite))
        throw fail("Schrijffout", GetLastError(), CopyKindWrite);
    if (!RenameFile(tempPath, dest, overwriteReadOnly))
        throw fail("Schrijffout", GetLastError(), CopyKindWrite);
    return result;
}

}  // namespace vonkel
