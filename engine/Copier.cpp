#include "engine/Copier.h"

#include <fcntl.h>

#include <algorithm>
#include <atomic>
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
    // One per thread: a copy written once more is written beside the walk.
    thread_local const std::unique_ptr<Chunk> buffer(new Chunk);
    return buffer->bytes;
}

// A batch keeps one file open per copy, within the process's limit of open
// files (which the file layer raises to what the system allows). Each commit
// waits for the disk twice, so fewer commits are faster; the bytes bound how
// long a copy may stay without its name on a slow card.
constexpr std::int64_t kBatchBytes = std::int64_t{1} << 30;
constexpr std::int64_t kCheckedBatchBytes = std::int64_t{128} << 20;

// Up to 1,000 copies a batch, leaving room for the program's other files;
// two batches may be open at once (one read back while the next is written).
std::size_t BatchFiles() {
    const long open = OpenFilesLimit();
    return static_cast<std::size_t>(std::clamp(open / 4 - 16, 16L, 1000L));
}

// Where each file is flushed on its own (FUSE, network drives), a batch
// saves no wait for the disk; it only lets the next file be read while the
// last ones are flushed. Kept to what such a drive flushes in well under a
// second, so that an abort is obeyed about as soon as there.
constexpr std::size_t kPerFileBatchFiles = 8;
constexpr std::int64_t kPerFileBatchBytes = std::int64_t{32} << 20;

// From what size the source is worth the hint that it is read in one go.
constexpr std::int64_t kSequentialHintFrom = std::int64_t{256} << 10;

// How far the read-back asks the disk ahead of the copy it compares.
constexpr std::int64_t kReadAheadBytes = std::int64_t{64} << 20;

// Moves src's bytes into dst, from where both stand to the end of src, and
// returns how many. Without a hasher the kernel copies while it can; with
// one, every byte passes through the buffer once and is hashed on its way.
// step(moved, atEnd) follows each call. A failure discards dst and throws
// EFileCopyException with the number of the call that failed.
std::int64_t MoveBytes(TFileStream& source, TFileStream& dest, std::int64_t size, THasher* hasher,
                       const std::function<void(std::int64_t, bool)>& step) {
    if (hasher) hasher->Reset();
    TFileStream* src = &source;
    TFileStream* dst = &dest;
    auto fail = [&](const char* msg, int code, int kind) {
        dst->Discard();
        return EFileCopyException(msg, code, kind);
    };
    std::int64_t chunk = kFirstChunk;
    bool kernelCopy = hasher == nullptr;
    bool atEnd = false;
    std::int64_t moved = 0;  // bytes read and written so far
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
                if (hasher) hasher->Update(buffer, r);
                if (dst->Write(buffer, r) != r)
                    throw fail("Schrijffout", dst->Error(), CopyKindWrite);
                n += r;
            }
            moved += n;
            atEnd = n != chunk;
            if (step) step(moved, atEnd);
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
    return moved;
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

CopyBatch::CopyBatch() = default;

CopyBatch::~CopyBatch() {
    if (work_.valid()) work_.wait();
    for (Pending& p : pending_) p.file->Discard();
}

namespace {
std::atomic<std::size_t> filesLimit{0};
}

void CopyBatch::LimitFiles(std::size_t files) {
    filesLimit = files;
}

bool CopyBatch::Full() const {
    static const std::size_t allowed = BatchFiles();
    const std::size_t files = filesLimit != 0 ? filesLimit.load() : allowed;
    // Copies read back are handed over in smaller batches, so that the reading
    // back of one overlaps the writing of the next.
    return pending_.size() - inFlight_ >= files ||
           bytes_ >= (verify_ ? kCheckedBatchBytes : kBatchBytes) ||
           perFileCopies_ >= kPerFileBatchFiles || perFileBytes_ >= kPerFileBatchBytes;
}

void CopyBatch::FolderMade(const std::string& folder) {
    std::string parent =
        ExtractFilePath(folder.back() == PathDelim ? folder.substr(0, folder.size() - 1) : folder);
    if (!parent.empty()) folders_.insert(parent);
}

int CopyBatch::Find(const std::string& dest) {
    const std::string folder = ExtractFilePath(dest);
    const auto it = names_.find(folder + FoldCase(ExtractFileName(dest)));
    if (it == names_.end()) return -1;
    int sameCase = -1, otherCase = -1;
    for (const int i : it->second) {
        const Pending& p = pending_[static_cast<std::size_t>(i)];
        if (!p.waiting || p.replacedBy >= 0) continue;
        (p.dest == dest ? sameCase : otherCase) = i;
    }
    if (sameCase >= 0 || otherCase < 0) return sameCase;
    // Names that differ only in letter case: one name where the file system
    // ignores case, as the disk itself would answer once both are there.
    auto [folds, asked] = foldsCase_.try_emplace(folder, false);
    if (asked) folds->second = FoldsCase(folder);
    return folds->second ? otherCase : -1;
}

std::optional<TFileStamp> CopyBatch::Waiting(const std::string& dest) {
    const int i = Find(dest);
    if (i < 0) return std::nullopt;
    const Pending& p = pending_[static_cast<std::size_t>(i)];
    return TFileStamp{PackDosDateTime(p.lastWrite.tv_sec), p.bytes, false};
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
    const TFileInfo info = src->Info();
    // The source is read once from start to end; cp gives the same hint. A
    // small file is read whole by the first read-ahead anyway.
    if (info.Size > kSequentialHintFrom) posix_fadvise(src->Handle(), 0, 0, POSIX_FADV_SEQUENTIAL);

    // Everything that would refuse the destination is decided before a byte
    // is written, without following a link at its name: a name the file
    // system cannot hold (its look-up says so; the length alone does not
    // tell where a file system counts characters), a link, a folder, a
    // read-only file (unless allowed), the held source under another name.
    int oldMode = -1;
    TEntryId replaced;
    if (const int refusal =
            destFree ? 0 : ReplaceCheck(dest, overwriteReadOnly, &oldMode, &replaced))
        throw EFileCopyException("Fout bij schrijven", refusal, CopyKindWrite);
    // A copy of this batch waiting for the same name gives way to this one.
    const int earlier = Find(dest);

    // Copies in the making that earlier runs left here (a kill, a pulled
    // drive) go before this run adds its own.
    const std::string folder = ExtractFilePath(dest);
    if (cleaned_.insert(folder).second) RemoveLeftoverCopies(folder);

    // The copy is made in a new file of its own, which takes the
    // destination's name only when it is whole, with its time and
    // permissions, and on the disk: a crash, a kill, a power cut or a pulled
    // card never leaves a cut photo under a real name, an older copy stays
    // until the new one replaces it, and nothing that stood at a hidden name
    // is ever written into.
    Pending p;
    p.source = source;
    p.dest = dest;
    p.overwriteReadOnly = overwriteReadOnly;
    p.wasFree = oldMode == -1;
    p.replaced = replaced;
    p.lastWrite = info.LastWrite;
    try {
        p.file = TFileStream::CreateNew(dest);
    } catch (const EStreamError& e) {
        throw EFileCopyException("Fout bij schrijven", e.ErrorCode, CopyKindWrite);
    }
    TFileStream* dst = p.file.get();

    const std::int64_t size = info.Size;
    int barMin = 0, barMax = 0;
    if (progressBar) {
        progressBar->SetPosition(0);
        barMin = progressBar->minimum();
        barMax = progressBar->maximum();
    }
    // The bar and the pump go through the file block by block, however many
    // blocks one call moved: a step per full block, and one for the last,
    // short or empty, block.
    std::int64_t shownBlocks = 0;
    auto step = [&](std::int64_t moved, bool atEnd) {
        if (!progressBar) return;
        for (; shownBlocks < moved / CopyBlockSize; ++shownBlocks) {
            progressBar->SetPosition(
                ProgressPosition((shownBlocks + 1) * CopyBlockSize, size, barMin, barMax));
            Application().ProcessMessages();
        }
        if (atEnd) {
            progressBar->SetPosition(ProgressPosition(moved, size, barMin, barMax));
            Application().ProcessMessages();
        }
    };
    THasher* hasher = verify_ ? &hasher_ : nullptr;
    const std::int64_t moved = MoveBytes(*src, *dst, size, hasher, step);
    if (hasher) p.hash = hasher->Value();
    p.mode = oldMode;

    // An overwritten file's permissions carry over (read-only again, too);
    // a new file keeps those it was created with. A drive that will not
    // change them (not the owner) keeps its own.
    if (oldMode != -1) dst->SetMode(oldMode);
    // The time is set in the commit, beside the walk (see Prepare).
    // No write-back is started here: the commit's flush writes the whole
    // batch in one go, as sync does after cp, where a start per file costs
    // small files a kernel call each and makes big ones compete with the
    // reading of the next file for the disk.
    src.reset();

    p.bytes = moved;
    bytes_ += moved;
    if (!dst->FileSystemFlushReaches()) {
        ++perFileCopies_;
        perFileBytes_ += moved;
    }
    const int index = static_cast<int>(pending_.size());
    if (earlier >= static_cast<int>(inFlight_))
        pending_[static_cast<std::size_t>(earlier)].replacedBy = index;
    names_[folder + FoldCase(ExtractFileName(dest))].push_back(index);
    pending_.push_back(std::move(p));
    return moved;
}

bool CopyBatch::SetTime(Pending& p) {
    const int error = p.file->SetTimes(p.lastWrite);
    // Refused (not the owner): the drive's rule, as for cp -p.
    if (error != 0 && error != 5) {
        p.error = error;
        return false;
    }
    p.checkTime = error == 0;
    return true;
}

CopyBatch::Flushed CopyBatch::Prepare(const std::vector<Pending*>& copies,
                                      const std::set<std::string>& folders,
                                      const std::set<std::uint64_t>& knownWhole) {
    // Data and time to the disk. On the kernel's own file systems one flush
    // of the whole file system writes the batch with one wait for the disk:
    // a flush of each file waits for the disk (a cache flush) once per file,
    // which made many small files four times as slow as cp followed by sync.
    // Through FUSE and on network drives only a flush of the file itself
    // reaches the driver or the server, so those copies are flushed one by
    // one, data first, then their time, then the file with its time.
    //
    // The kernel's own file systems keep a time set before the flush, which
    // takes it to the disk with the data. FUSE drivers and network drives
    // may store the data only when it is flushed or closed, and stamp the
    // time of writing then: there the time is set once the data is stored.
    for (Pending* c : copies)
        if (c->file->FileSystemFlushReaches()) SetTime(*c);
    std::set<std::uint64_t> wholeFileSystems;
    std::map<std::uint64_t, int> flushed;  // device -> error number
    for (Pending* c : copies) {
        Pending& p = *c;
        TFileStream& f = *p.file;
        if (f.FileSystemFlushReaches()) {
            auto [it, first] = flushed.try_emplace(f.Device(), 0);
            if (first && !f.FlushFileSystem()) it->second = GetLastError();
            if (p.error == 0) p.error = it->second;
            wholeFileSystems.insert(f.Device());
            continue;
        }
        if (!f.Flush(true)) {
            p.error = GetLastError();
            continue;
        }
        if (SetTime(p) && !f.Flush(false)) p.error = GetLastError();
    }
    // The names given before this batch was handed over, and the folders
    // made meanwhile: a flush of their whole file system above took them to
    // the disk with the data; any other folder is flushed now. A folder flush
    // is what makes a rename or a new name stay after a power cut.
    Flushed done;
    std::set<std::uint64_t> whole = knownWhole;
    whole.insert(wholeFileSystems.begin(), wholeFileSystems.end());
    done.folderError = SyncFolders(folders, whole, &done.failedFolder, flushed);
    done.whole = std::move(wholeFileSystems);
    // Every copy read back and compared before any takes its name. The
    // disk is asked for the next ones while one is hashed, so that the reads
    // of many small files meet it together.
    if (verify_) {
        std::size_t asked = 0;
        std::int64_t ahead = 0;
        for (std::size_t i = 0; i < copies.size(); ++i) {
            for (; asked < copies.size() && (asked <= i || ahead < kReadAheadBytes); ++asked) {
                Pending& next = *copies[asked];
                if (next.error != 0) continue;
                next.file->PrepareReadBack(true);
                ahead += next.bytes;
            }
            if (copies[i]->error == 0) CheckCopy(*copies[i]);
            ahead -= copies[i]->bytes;
        }
    }
    NameAside(copies);
    return done;
}

void CopyBatch::NameAside(const std::vector<Pending*>& copies) {
    for (Pending* c : copies) {
        Pending& p = *c;
        TFileStream& f = *p.file;
        // A time the file system silently dropped would make the copy count as
        // newer than its source for ever after. A refused one (not the
        // owner) is the drive's rule, as for cp -p.
        if (p.error == 0 && p.checkTime) p.error = f.CheckTime(p.lastWrite);
        // Some file systems report data they could not store only on close:
        // a named copy is closed before it takes its real name.
        if (p.error == 0 && f.Named() && !f.Close()) p.error = GetLastError();
    }
    // Each name goes to the last copy that was to take it and is whole; the
    // earlier ones gave way to it (and were copies of their own, as if named
    // and then replaced). A copy only gives way within its own batch, so
    // every copy it gives way to is among these.
    //
    // The names are given here rather than by the walk: a name costs the
    // system more than anything else of a small copy, and the walk goes on
    // meanwhile. The walk counts these copies as waiting for their names
    // until it has their outcomes, so its decisions are the same whether a
    // name is on the disk yet or not. Only a name taken meanwhile needs the
    // walk's decision; that copy is left to it.
    for (std::size_t i = 0; i < copies.size(); ++i) {
        Pending& p = *copies[i];
        bool laterWhole = false;
        for (int j = p.replacedBy; j >= 0 && !laterWhole;
             j = copies[static_cast<std::size_t>(j)]->replacedBy)
            laterWhole = copies[static_cast<std::size_t>(j)]->error == 0;
        if (laterWhole) {
            p.file->Discard();
            p.gaveWay = true;
            continue;
        }
        if (p.error != 0) continue;
        TFileStream& f = *p.file;
        p.firstTry = p.wasFree ? f.TakeFreeName(p.dest)
                               : f.ReplaceName(p.dest, p.overwriteReadOnly, p.replaced);
        if (p.firstTry == TFileStream::NameResult::Failed) p.error = GetLastError();
        if (p.firstTry == TFileStream::NameResult::Named) f.Close();
    }
}

void CopyBatch::Start() {
    std::vector<Pending*> copies;
    for (Pending& p : pending_) copies.push_back(&p);
    inFlight_ = pending_.size();
    bytes_ = 0;
    perFileCopies_ = 0;
    perFileBytes_ = 0;
    // The names given so far go to the disk with this flush: a second wait
    // for the disk per batch, while the walk waits, would cost as much as the
    // first.
    std::set<std::string> folders = std::move(folders_);
    folders_.clear();
    flushing_ = std::move(unflushed_);
    unflushed_ = {};
    // The deque keeps each copy where it is while later ones are added.
    work_ = std::async(std::launch::async,
                       [this, copies, folders = std::move(folders), whole = wholeDevices_] {
                           return Prepare(copies, folders, whole);
                       });
}

CopyBatch::Result CopyBatch::Finish(const std::function<void()>& wait, const Redecide& redecide) {
    if (wait)
        while (work_.wait_for(std::chrono::milliseconds(5)) != std::future_status::ready) wait();
    const Flushed flushed = work_.get();
    wholeDevices_.insert(flushed.whole.begin(), flushed.whole.end());
    // What was named before the flush has its names on the disk now.
    Result result = std::move(flushing_);
    flushing_ = {};
    result.folderError = flushed.folderError;
    result.failedFolder = flushed.failedFolder;

    for (std::size_t i = 0; i < inFlight_; ++i) {
        Pending& p = pending_[i];
        Outcome out;
        if (p.gaveWay) {
            out = {Outcome::Replaced, p.source, p.dest, p.bytes, 0, {}, p.check};
        } else {
            p.replacedBy = -1;
            out = Name(p, redecide);
        }
        p.waiting = false;
        unflushed_.copies.push_back(std::move(out));
    }
    // The copies added meanwhile stay, under new places in the index.
    const auto done = static_cast<int>(inFlight_);
    pending_.erase(pending_.begin(), pending_.begin() + done);
    inFlight_ = 0;
    names_.clear();
    for (std::size_t i = 0; i < pending_.size(); ++i) {
        Pending& p = pending_[i];
        if (p.replacedBy >= 0) p.replacedBy -= done;
        names_[ExtractFilePath(p.dest) + FoldCase(ExtractFileName(p.dest))].push_back(
            static_cast<int>(i));
    }
    return result;
}

CopyBatch::Result CopyBatch::Hand(const std::function<void()>& wait, const Redecide& redecide) {
    Result result = work_.valid() ? Finish(wait, redecide) : Result{};
    if (!pending_.empty()) Start();
    return result;
}

CopyBatch::Result CopyBatch::Commit(const std::function<void()>& wait, const Redecide& redecide) {
    Result result;
    // Each round flushes what the round before named, until every copy has
    // its fate and every name is on the disk.
    for (;;) {
        Result round;
        if (work_.valid()) {
            round = Finish(wait, redecide);
        } else if (!pending_.empty() || !folders_.empty()) {
            Start();
            continue;
        } else {
            round = std::move(unflushed_);  // no name among them
            unflushed_ = {};
        }
        const bool last =
            !work_.valid() && pending_.empty() && folders_.empty() && unflushed_.copies.empty();
        for (Outcome& o : round.copies) result.copies.push_back(std::move(o));
        if (result.folderError == 0) {
            result.folderError = round.folderError;
            result.failedFolder = round.failedFolder;
        }
        if (last) return result;
    }
}

namespace {
constexpr const char* kDiffers = "De kopie verschilt van het origineel";
constexpr int kDataError = 23;  // "Een gegevensfout (CRC fout) is opgetreden"

CopyBatch::Outcome::Check CheckOf(TFileStream::ReadBackFrom from) {
    return from == TFileStream::ReadBackFrom::Medium ? CopyBatch::Outcome::FromMedium
                                                     : CopyBatch::Outcome::FromSystem;
}
}  // namespace

void CopyBatch::CheckCopy(Pending& p) {
    THasher readBack;
    TFileStream::ReadBackFrom from{};
    if (!p.file->ReadBack(readBack, &from)) {
        p.error = GetLastError();
        return;
    }
    if (readBack.Value() == p.hash) {
        p.check = CheckOf(from);
        return;
    }
    // A bad spot of the medium stays bad, and a flaky cable or reader may
    // not fail twice: the copy is written once more, to new blocks of a new
    // file, from the source read anew, and checked again.
    THasher source;
    std::unique_ptr<TFileStream> again = Rewrite(p, source);
    if (p.error != 0) return;
    if (!again->ReadBack(readBack, &from)) {
        p.error = GetLastError();
        again->Discard();
        return;
    }
    if (readBack.Value() != source.Value()) {
        again->Discard();
        p.error = kDataError;
        p.reason = kDiffers;
        return;
    }
    p.file->Discard();
    p.file = std::move(again);
    p.hash = source.Value();
    p.check = CheckOf(from);
}

std::unique_ptr<TFileStream> CopyBatch::Rewrite(Pending& p, THasher& hasher) {
    std::unique_ptr<TFileStream> again;
    try {
        TFileStream src(p.source, fmOpenRead | fmShareDenyWrite);
        again = TFileStream::CreateNew(p.dest);
        MoveBytes(src, *again, src.Info().Size, &hasher, {});
        if (p.mode != -1) again->SetMode(p.mode);
        // Data, then the time (a FUSE driver may stamp the time of writing
        // when it stores the data), then the file with its time.
        int error = again->Flush(true) ? again->SetTimes(p.lastWrite) : GetLastError();
        p.checkTime = error == 0;
        if (error == 5) error = 0;  // refused by the drive, as for cp -p
        if (error == 0 && !again->Flush(false)) error = GetLastError();
        if (error == 0) return again;
        p.error = error;
    } catch (const EStreamError& e) {
        p.error = e.ErrorCode != 0 ? e.ErrorCode : kDataError;
    }
    // Never a second copy in the making left behind.
    if (again) again->Discard();
    return nullptr;
}

CopyBatch::Outcome CopyBatch::Name(Pending& p, const Redecide& redecide) {
    TFileStream& f = *p.file;
    Outcome out{Outcome::Failed, p.source, p.dest, p.bytes, p.error, p.reason};
    if (p.error == 0) {
        folders_.insert(ExtractFilePath(p.dest));
        // A name taken by another program since the copy was decided is
        // decided anew, as if that file had been there; that again may meet
        // a name taken meanwhile, a few times at most.
        constexpr int kDecisions = 16;
        for (int decision = 1;; ++decision) {
            // The first try was made beside the walk.
            const TFileStream::NameResult named =
                decision == 1 ? p.firstTry
                : p.wasFree   ? f.TakeFreeName(out.dest)
                              : f.ReplaceName(out.dest, p.overwriteReadOnly, p.replaced);
            if (named == TFileStream::NameResult::Named) {
                f.Close();
                out.kind = Outcome::Named;
                out.check = p.check;
                return out;
            }
            if (named == TFileStream::NameResult::Failed) {
                out.error = GetLastError();
                break;
            }
            if (!redecide || decision == kDecisions) {
                out.error = 80;  // "Het bestand bestaat al"
                break;
            }
            // The copy answers for no name while it is decided about.
            p.waiting = false;
            const Decision next =
                redecide(p.source, out.dest, {PackDosDateTime(p.lastWrite.tv_sec), p.bytes, false});
            if (next.kind == Decision::Skip) {
                f.Discard();
                out.kind = Outcome::Skipped;
                return out;
            }
            if (next.kind == Decision::Fail) {
                out.dest = next.dest.empty() ? out.dest : next.dest;
                out.error = next.error;
                out.reason = next.reason;
                break;
            }
            out.dest = next.dest;
            p.wasFree = next.kind == Decision::Free;
            p.replaced = next.replaced;
            if (next.mode != -1 && !f.Named()) f.SetMode(next.mode);
        }
    }
    f.Discard();
    out.kind = Outcome::Failed;
    return out;
}

std::int64_t CopyFileWithProgress(const std::string& source, const std::string& dest,
                                  bool overwriteReadOnly, TProgressBar* progressBar) {
    CopyBatch batch;
    const std::int64_t result = batch.Add(source, dest, overwriteReadOnly, progressBar);
    // Copying to dest is what was asked: a file put there meanwhile is
    // replaced like one that was there before, under the same rules.
    const CopyBatch::Result done = batch.Commit(
        {}, [overwriteReadOnly](const std::string&, const std::string& to, const TFileStamp&) {
            CopyBatch::Decision d;
            d.dest = to;
            d.error = ReplaceCheck(to, overwriteReadOnly, &d.mode, &d.replaced);
            d.kind = d.error != 0            ? CopyBatch::Decision::Fail
                     : d.replaced.Inode == 0 ? CopyBatch::Decision::Free
                                             : CopyBatch::Decision::Replace;
            return d;
        });
    for (const CopyBatch::Outcome& o : done.copies)
        if (o.kind == CopyBatch::Outcome::Failed)
            throw EFileCopyException("Schrijffout", o.error, CopyKindWrite);
    if (done.folderError != 0)
        throw EFileCopyException("Schrijffout", done.folderError, CopyKindWrite);
    return result;
}

}  // namespace vonkel
