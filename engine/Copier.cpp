#include "engine/Copier.h"

#include <fcntl.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <future>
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

// A batch keeps one file open per copy, within the process's limit of open
// files (which the file layer raises to what the system allows). Each commit
// waits for the disk twice, so fewer commits are faster; the bytes bound how
// long a copy may stay without its name on a slow card.
constexpr std::int64_t kBatchBytes = std::int64_t{1} << 30;

// Up to 1,000 copies a batch, leaving room for the program's other files.
std::size_t BatchFiles() {
    const long open = OpenFilesLimit();
    return static_cast<std::size_t>(std::clamp(open / 2 - 32, 16L, 1000L));
}

// Runs work aside while wait keeps the caller's window alive; inline without
// a wait.
template <class Work>
auto Aside(Work work, const std::function<void()>& wait) {
    if (!wait) return work();
    auto done = std::async(std::launch::async, std::move(work));
    while (done.wait_for(std::chrono::milliseconds(5)) != std::future_status::ready) wait();
    return done.get();
}

}  // namespace

std::string CopyTempName(const std::string& dest, long nameMax) {
    const std::string name = ExtractFileName(dest);
    const std::string_view suffix = kTempSuffix;
    // Appended piece by piece: g++ 12 warns falsely (-Wrestrict) on "." + name.
    std::string temp = ExtractFilePath(dest);
    if (nameMax <= 0) nameMax = NameMax(temp);
    temp += '.';
    if (name.size() + 1 + suffix.size() <= static_cast<std::size_t>(nameMax))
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

CopyBatch::CopyBatch() = default;

CopyBatch::~CopyBatch() {
    for (Pending& p : pending_) p.file->Discard();
}

bool CopyBatch::Full() const {
    static const std::size_t files = BatchFiles();
    return pending_.size() >= files || bytes_ >= kBatchBytes;
}

void CopyBatch::FolderMade(const std::string& folder) {
    std::string parent =
        ExtractFilePath(folder.back() == PathDelim ? folder.substr(0, folder.size() - 1) : folder);
    if (!parent.empty()) folders_.insert(parent);
}

long CopyBatch::NameMaxOf(const std::string& folder) {
    auto it = nameMax_.find(folder);
    if (it == nameMax_.end()) it = nameMax_.emplace(folder, NameMax(folder)).first;
    return it->second;
}

std::int64_t CopyBatch::Add(const std::string& source, const std::string& dest,
                            bool overwriteReadOnly, TProgressBar* progressBar, bool destFree) {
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
    // is written, without following a link at its name: a name the file
    // system cannot hold, a link, a folder, a read-only file (unless
    // allowed), the held source under another name.
    const std::string folder = ExtractFilePath(dest);
    const long nameMax = NameMaxOf(folder);
    if (ExtractFileName(dest).size() > static_cast<std::size_t>(nameMax))
        throw EFileCopyException("Fout bij schrijven", 206, CopyKindWrite);
    int oldMode = -1;
    if (const int refusal = destFree ? 0 : ReplaceCheck(dest, overwriteReadOnly, &oldMode))
        throw EFileCopyException("Fout bij schrijven", refusal, CopyKindWrite);

    // The copy is made in a new file of its own, which takes the
    // destination's name only when it is whole, with its time and
    // permissions, and on the disk: a crash, a kill, a power cut or a pulled
    // card never leaves a cut photo under a real name, an older copy stays
    // until the new one replaces it, and nothing that stood at a hidden name
    // is ever written into.
    Pending p;
    p.source = source;
    p.dest = dest;
    p.hidden = CopyTempName(dest, nameMax);
    p.overwriteReadOnly = overwriteReadOnly;
    p.wasFree = oldMode == -1;
    p.lastWrite = info.LastWrite;
    try {
        p.file = TFileStream::CreateNew(dest, p.hidden);
    } catch (const EStreamError& e) {
        throw EFileCopyException("Fout bij schrijven", e.ErrorCode, CopyKindWrite);
    }
    TFileStream* dst = p.file.get();
    auto fail = [&](const char* msg, int code, int kind) {
        dst->Discard();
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
                if (n + r != chunk) {
                    // A short read ends the file: a failure when it says so,
                    // or when the file ended before its size (cut by another
                    // program while it was copied). A file that grew while it
                    // was copied is copied as it is at its end.
                    if (src->Error() != 0) throw fail("Leesfout", src->Error(), CopyKindRead);
                    if (moved + n + r < size) throw fail("Leesfout", 38, CopyKindRead);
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
        dst->Discard();
        throw;
    }

    // An overwritten file's permissions carry over (read-only again, too);
    // a new file keeps those it was created with. A drive that will not
    // change them (not the owner) keeps its own.
    if (oldMode != -1) dst->SetMode(oldMode);
    // A file without a name lies on a local file system, which keeps a time
    // set now. A named one may lie where the data is stored only when it is
    // flushed or closed (FUSE, network drives), which can stamp the time of
    // writing then: its time is set once its data is stored, in the commit.
    if (!dst->Named()) {
        const int error = dst->SetTimes(info.LastWrite);
        if (error != 0 && error != 5) throw fail("Schrijffout", error, CopyKindWrite);
        p.timeSet = true;
        p.checkTime = error == 0;
    }
    // No write-back is started here: the commit's flush writes the whole
    // batch in one go, as sync does after cp, where a start per file costs
    // small files a kernel call each and makes big ones compete with the
    // reading of the next file for the disk.
    src.reset();

    dests_.insert(dest);
    bytes_ += moved;
    pending_.push_back(std::move(p));
    return moved;
}

std::vector<CopyBatch::Failure> CopyBatch::Commit(const std::function<void()>& wait) {
    if (pending_.empty() && folders_.empty()) return {};
    std::vector<Pending> batch = std::move(pending_);
    pending_.clear();
    dests_.clear();
    bytes_ = 0;

    // Data and time to the disk. Files without a name lie on the kernel's own
    // file systems (ext4, XFS, Btrfs, tmpfs), where one flush of the whole
    // file system writes the batch with one wait for the disk: a flush of
    // each file waits for the disk (a cache flush) once per file, which made
    // many small files four times as slow as cp followed by sync. Through
    // FUSE and on network drives only a flush of the file itself reaches the
    // driver or the server, so named copies are flushed one by one; the
    // first waits for the disk and finds most of the batch's data already
    // written by the write-back each file started.
    std::set<std::uint64_t> wholeFileSystems;
    if (!batch.empty())
        Aside(
            [&batch, &wholeFileSystems] {
                std::map<std::uint64_t, int> flushed;  // device -> error number
                for (Pending& p : batch) {
                    TFileStream& f = *p.file;
                    if (!f.Named()) {
                        auto [it, first] = flushed.try_emplace(f.Device(), 0);
                        if (first && !f.FlushFileSystem()) it->second = GetLastError();
                        p.error = it->second;
                        wholeFileSystems.insert(f.Device());
                        continue;
                    }
                    if (!p.timeSet) {
                        if (!f.Flush(true)) {
                            p.error = GetLastError();
                            continue;
                        }
                        const int error = f.SetTimes(p.lastWrite);
                        if (error != 0 && error != 5) {
                            p.error = error;
                            continue;
                        }
                        p.timeSet = true;
                        p.checkTime = error == 0;
                    }
                    if (!f.Flush(false)) p.error = GetLastError();
                }
                return 0;
            },
            wait);

    std::vector<Failure> failures;
    for (Pending& p : batch) {
        TFileStream& f = *p.file;
        // A time the file system silently dropped would make the copy count as
        // newer than its source for ever after. A refused one (not the
        // owner) is the drive's rule, as for cp -p.
        if (p.error == 0 && p.checkTime) p.error = f.CheckTime(p.lastWrite);
        // Some file systems report data they could not store only on close:
        // a named copy is closed before it takes its real name.
        if (p.error == 0 && f.Named() && !f.Close()) p.error = GetLastError();
        if (p.error == 0) {
            folders_.insert(ExtractFilePath(p.dest));
            if (!f.Publish(p.dest, p.hidden, p.overwriteReadOnly, p.wasFree))
                p.error = GetLastError();
        }
        if (p.error != 0) {
            f.Discard();
            failures.push_back({p.error, p.source, p.dest});
        } else {
            f.Close();
        }
    }

    // The names to the disk: a folder flush is what makes a rename or a new
    // name stay after a power cut.
    const std::set<std::string> folders = std::move(folders_);
    folders_.clear();
    std::string failedFolder;
    const int folderError =
        Aside([&] { return SyncFolders(folders, wholeFileSystems, &failedFolder); }, wait);
    if (folderError != 0) failures.push_back({folderError, {}, failedFolder});
    return failures;
}

std::int64_t CopyFileWithProgress(const std::string& source, const std::string& dest,
                                  bool overwriteReadOnly, TProgressBar* progressBar) {
    CopyBatch batch;
    const std::int64_t result = batch.Add(source, dest, overwriteReadOnly, progressBar);
    const std::vector<CopyBatch::Failure> failures = batch.Commit();
    if (!failures.empty())
        throw EFileCopyException("Schrijffout", failures.front().error, CopyKindWrite);
    return result;
}

}  // namespace vonkel
