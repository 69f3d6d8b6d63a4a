#include "engine/Copier.h"

#include <fcntl.h>

#include <algorithm>
#include <memory>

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

// Releases the destination and deletes the partial file; every failure is
// swallowed (a file that cannot be deleted stays).
void DiscardTarget(std::unique_ptr<TFileStream>& target, const std::string& dest) noexcept {
    try {
        target.reset();
        if (FileExists(dest)) DeleteFile(dest);
    } catch (...) {
    }
}

}  // namespace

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
    } catch (const EStreamError&) {
        throw EFileCopyException("Fout bij lezen", GetLastError(), CopyKindRead);
    }
    // The source is read once from start to end; cp gives the same hint.
    posix_fadvise(src->Handle(), 0, 0, POSIX_FADV_SEQUENTIAL);
    const DosDateTime stamp = src->GetFileTime();
    const int savedAttr = FileGetAttr(dest);

    // Refused by the layer when dest is the held source under another name.
    if (overwriteReadOnly && savedAttr > 0 && (savedAttr & faReadOnly) != 0 && FileExists(dest))
        FileSetAttr(dest, faArchive);

    std::unique_ptr<TFileStream> dst;
    try {
        dst = std::make_unique<TFileStream>(dest, fmCreate | fmShareExclusive);
    } catch (const EStreamError&) {
        throw EFileCopyException("Fout bij schrijven", GetLastError(), CopyKindWrite);
    }

    const std::int64_t size = src->Size();
    int barMin = 0, barMax = 0;
    if (progressBar) {
        progressBar->SetPosition(0);
        barMin = progressBar->minimum();
        barMax = progressBar->maximum();
    }

    alignas(4096) char buffer[CopyBlockSize];
    std::int64_t bytesRead = 0;
    std::int64_t result = 0;
    // Blocks are copied inside the kernel while it can; the moment it copies
    // less than a block (the end of the file, or anything it cannot do), the
    // rest goes through the buffer, where a failure shows its side.
    bool kernelCopy = true;
    try {
        std::int64_t n;
        do {
            n = 0;
            std::int64_t w = 0;
            if (kernelCopy) {
                n = w = dst->CopyFrom(*src, CopyBlockSize);
                kernelCopy = n == CopyBlockSize;
            }
            // A copy that stopped exactly at the end of the file needs no
            // read to tell the end.
            if (n != CopyBlockSize && bytesRead + n != size) {
                const std::int64_t r = src->Read(buffer, CopyBlockSize - n);
                n += r;
                if (n != CopyBlockSize && bytesRead + n != size) {
                    DiscardTarget(dst, dest);
                    throw EFileCopyException("Leesfout", GetLastError(), CopyKindRead);
                }
                const std::int64_t written = dst->Write(buffer, r);
                w += written;
                if (written != r) {
                    DiscardTarget(dst, dest);
                    throw EFileCopyException("Schrijffout", GetLastError(), CopyKindWrite);
                }
            }
            bytesRead += n;
            result += w;
            if (progressBar) {
                progressBar->SetPosition(ProgressPosition(dst->Position(), size, barMin, barMax));
                Application().ProcessMessages();
            }
        } while (n == CopyBlockSize);
    } catch (const EFileCopyException&) {
        throw;
    } catch (...) {
        // Anything else that leaves mid-file (out of memory, a failing event
        // handler in the pump) must not leave a partial copy behind either.
        DiscardTarget(dst, dest);
        throw;
    }

    if (stamp != NoDosDateTime) dst->SetFileTime(stamp);
    if (savedAttr != -1) FileSetAttr(dest, savedAttr);
    // Some file systems report data they could not store only on close: then
    // the copy is not whole, and is treated like a failed block write.
    if (!dst->Close()) {
        const int error = GetLastError();
        FileSetAttr(dest, faArchive);  // a read-only file cannot be deleted
        DiscardTarget(dst, dest);
        throw EFileCopyException("Schrijffout", error, CopyKindWrite);
    }
    return result;
}

}  // namespace vonkel
