#include "engine/CopyBatch.h"

#include <fcntl.h>

#include <algorithm>
#include <chrono>
#include <system_error>
#include <utility>

#include "engine/Naming.h"
#include "engine/RunSeams.h"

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
// and halve when one takes more than 30 ms, so that the copy's steps (where
// an abort is obeyed) come within about 50 ms of each other, also on a slow
// card.
constexpr std::int64_t kFirstChunk = CopyBlockSize;
constexpr std::int64_t kMaxChunk = 32 * CopyBlockSize;

std::int64_t NextChunk(std::int64_t chunk, std::chrono::steady_clock::duration took) {
    if (took < std::chrono::milliseconds(8) && chunk < kMaxChunk) return chunk * 2;
    if (took > std::chrono::milliseconds(30) && chunk > CopyBlockSize) return chunk / 2;
    return chunk;
}

// The buffer for what the kernel does not copy: one per thread (a copy
// written once more is written on the commit's thread), made on first use
// and kept, so that a run of many files allocates it once.
char* Buffer() {
    struct alignas(4096) Chunk {
        char bytes[kMaxChunk];
    };
    thread_local const std::unique_ptr<Chunk> buffer(new Chunk);
    return buffer->bytes;
}

// A batch keeps one file open per copy, within the process's limit of open
// files (which the file layer raises to what the system allows). Each commit
// waits for the disk, so fewer commits are faster; the bytes bound how long
// a copy may stay without its name on a slow card.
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
// second, so that the end of a run never waits long for it.
constexpr std::size_t kPerFileBatchFiles = 8;
constexpr std::int64_t kPerFileBatchBytes = std::int64_t{32} << 20;

// From what size the source is worth the hint that it is read in one go.
constexpr std::int64_t kSequentialHintFrom = std::int64_t{256} << 10;

// How far the check asks the disk for copies ahead of the one it hashes.
constexpr std::int64_t kCheckAheadBytes = std::int64_t{64} << 20;

constexpr const char* kDiffers = "De kopie verschilt van het origineel";
constexpr int kDataError = 23;  // "Een gegevensfout (CRC fout) is opgetreden"

// Moves src's bytes into dst, from where both stand to the end of src, and
// returns how many. Without a hasher the kernel copies while it can; with
// one, every byte passes through the buffer once and is hashed on its way.
// step follows each call. A failure discards dst and throws
// EFileCopyException with the number of the call that failed; anything else
// that leaves (a step that gives the copy up) discards dst as well.
// custody: the walk's, when the walk copies: its reads of the card are made
// away from the run.
std::int64_t MoveBytes(TFileStream& source, TFileStream& dest, std::int64_t size, THasher* hasher,
                       const CopyStep& step, WaitSlot* waits = nullptr,
                       const std::string& name = {}, WalkCustody* custody = nullptr) {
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
                // A card that does not answer is what keeps a copy waiting.
                const WaitScope waiting(waits, WaitSide::Source, name);
                n = WalkCustody::AwayFor(custody, [&] { return dst->CopyFrom(*src, chunk); });
                kernelCopy = n == chunk;
            }
            // A copy that stopped exactly at the end of the file needs no
            // read to tell the end.
            if (n != chunk && moved + n != size) {
                char* buffer = Buffer();
                WaitMark waiting(waits);
                waiting.Begin(WaitSide::Source, name);
                const std::int64_t r =
                    WalkCustody::AwayFor(custody, [&] { return src->Read(buffer, chunk - n); });
                waiting.End();
                if (n + r != chunk) {
                    // A short read ends the file: a failure when it says so,
                    // or when the file ended before its size (cut by another
                    // program while it was copied). A file that grew while it
                    // was copied is copied as it is at its end.
                    if (src->Error() != 0) throw fail("Leesfout", src->Error(), CopyKindRead);
                    if (moved + n + r < size) throw fail("Leesfout", 38, CopyKindRead);
                }
                if (hasher) hasher->Update(buffer, r);
                waiting.Begin(WaitSide::Dest, name);
                if (dst->Write(buffer, r) != r)
                    throw fail("Schrijffout", dst->Error(), CopyKindWrite);
                waiting.End();
                n += r;
            }
            moved += n;
            atEnd = n != chunk;
            if (step) step(moved, size, atEnd);
            chunk = NextChunk(chunk, std::chrono::steady_clock::now() - started);
        }
    } catch (const EFileCopyException&) {
        throw;
    } catch (...) {
        // Anything else that leaves mid-file (an abort, out of memory) must
        // not leave a partial copy behind either.
        dst->Discard();
        throw;
    }
    return moved;
}

// Flushes a copy whose file system is not flushed whole: its data, then its
// time (a FUSE driver may stamp the time of writing when it stores the data),
// then the file with its time. 0 when done, else the error number.
// checkTime: the time was set, and is to be checked once on the disk; a time
// the drive refuses (not the owner) is its rule, as for cp -p.
int FlushOnItsOwn(TFileStream& f, const struct timespec& lastWrite, bool* checkTime) {
    if (!f.Flush(true)) return GetLastError();
    const int error = f.SetTimes(lastWrite);
    *checkTime = error == 0;
    if (error != 0 && error != 5) return error;
    return f.Flush(false) ? 0 : GetLastError();
}

CopyBatch::Outcome::Check CheckOf(TFileStream::ReadBackFrom from) {
    return from == TFileStream::ReadBackFrom::Medium ? CopyBatch::Outcome::FromMedium
                                                     : CopyBatch::Outcome::FromSystem;
}

std::atomic<std::size_t> filesLimit{0};

}  // namespace

NameDecision NameDecision::At(const std::string& dest, bool replaceReadOnly) {
    NameDecision d;
    d.dest = dest;
    d.error = ReplaceCheck(dest, replaceReadOnly, &d.mode, &d.replaced);
    d.kind = d.error != 0 ? Fail : d.replaced.Inode == 0 ? Free : Replace;
    return d;
}

CopyBatch::CopyBatch()
    : giveUp_(std::make_shared<std::atomic<bool>>(false)),
      ledger_(std::make_shared<NameLedger>()) {}

CopyBatch::~CopyBatch() {
    if (inFlight_.valid()) {
        giveUp_->store(true);
        try {
            for (Copy& c : inFlight_.get().copies)
                if (c.file) c.file->Discard();
        } catch (...) {
            // Its copies went with the failure; nothing is left to drop.
        }
    }
    for (Copy& c : filling_)
        if (c.file) c.file->Discard();
}

void CopyBatch::LimitFiles(std::size_t files) {
    filesLimit = files;
}

void CopyBatch::NewRun() {
    cleaned_.clear();
    foldsCase_.clear();
    wholeFileSystems_.clear();
    giveUp_ = std::make_shared<std::atomic<bool>>(false);
    // A run let go of stays so: the window no longer listens.
    if (!ledger_->Closed()) ledger_ = std::make_shared<NameLedger>();
}

bool CopyBatch::Full() const {
    static const std::size_t allowed = BatchFiles();
    const std::size_t files = filesLimit != 0 ? filesLimit.load() : allowed;
    // Copies read back are handed over in smaller batches, so that the reading
    // back of one overlaps the writing of the next.
    return fillingCopies_ >= files || bytes_ >= (verify_ ? kCheckedBatchBytes : kBatchBytes) ||
           perFileCopies_ >= kPerFileBatchFiles || perFileBytes_ >= kPerFileBatchBytes;
}

void CopyBatch::FolderMade(const std::string& folder) {
    std::string parent =
        ExtractFilePath(folder.back() == PathDelim ? folder.substr(0, folder.size() - 1) : folder);
    if (!parent.empty()) folders_.insert(parent);
}

CopyBatch::WaitingName* CopyBatch::Find(NameIndex& index, const std::string& dest) {
    const std::string folder = ExtractFilePath(dest);
    const auto it = index.find(folder + FoldCase(ExtractFileName(dest)));
    if (it == index.end()) return nullptr;
    WaitingName* sameCase = nullptr;
    WaitingName* otherCase = nullptr;
    for (WaitingName& w : it->second) (w.dest == dest ? sameCase : otherCase) = &w;
    if (sameCase || !otherCase) return sameCase;
    // Names that differ only in letter case: one name where the file system
    // ignores case, as the disk itself would answer once both are there.
    auto [folds, asked] = foldsCase_.try_emplace(folder, false);
    if (asked) folds->second = FoldsCase(folder);
    return folds->second ? otherCase : nullptr;
}

std::optional<CopyBatch::WaitingCopy> CopyBatch::Waiting(const std::string& dest) {
    // The batch being filled first: its copies came later, and a later copy
    // to a name is what will stand there.
    if (const WaitingName* w = Find(fillingNames_, dest)) return w->copy;
    if (const WaitingName* w = Find(awayNames_, dest)) return w->copy;
    return std::nullopt;
}

std::bitset<100> CopyBatch::WaitingNumbers(const std::string& dest) const {
    const std::string key = ExtractFilePath(dest) + NumberedKey(ExtractFileName(dest));
    std::bitset<100> numbers;
    for (const NumberIndex* index : {&fillingNumbers_, &awayNumbers_})
        if (const auto it = index->find(key); it != index->end()) numbers |= it->second;
    return numbers;
}

void CopyBatch::Note(const std::string& source, const std::string& dest) {
    Copy note;
    note.source = source;
    note.dest = dest;
    filling_.push_back(std::move(note));
}

std::unique_ptr<TFileStream> CopyBatch::OpenSource(const std::string& source, TFileInfo* info) {
    std::unique_ptr<TFileStream> src;
    try {
        src = std::make_unique<TFileStream>(source, fmOpenRead | fmShareDenyWrite);
    } catch (const EStreamError& e) {
        throw EFileCopyException("Fout bij lezen", e.ErrorCode, CopyKindRead);
    }
    *info = src->Info();
    // The source is read once from start to end; cp gives the same hint. A
    // small file is read whole by the first read-ahead anyway.
    if (info->Size > kSequentialHintFrom) posix_fadvise(src->Handle(), 0, 0, POSIX_FADV_SEQUENTIAL);
    return src;
}

std::int64_t CopyBatch::Add(const std::string& source, const std::string& dest,
                            bool overwriteReadOnly, const CopyStep& step, bool destFree,
                            bool replacesPhoto) {
    ErrorModeScope errorMode;
    const std::string name = ExtractFileName(dest);
    TFileInfo info;
    std::unique_ptr<TFileStream> src;
    {
        const WaitScope waiting(walkWaits_, WaitSide::Source, ExtractFileName(source));
        src = WalkCustody::AwayFor(custody_, [&] { return OpenSource(source, &info); });
    }
    // From here on the calls that can wait are the destination's, but for
    // the reads of the copy itself.
    WaitMark waiting(walkWaits_);
    waiting.Begin(WaitSide::Dest, name);

    // Everything that would refuse the destination is decided before a byte
    // is written, without following a link at its name: a name the file
    // system cannot hold (its look-up says so; the length alone does not
    // tell where a file system counts characters), a link, a folder, a
    // read-only file (unless allowed), the held source under another name.
    Copy c;
    c.source = source;
    c.dest = dest;
    c.overwriteReadOnly = overwriteReadOnly;
    c.lastWrite = info.LastWrite;
    c.replacesPhoto = replacesPhoto;
    if (const int refusal =
            destFree ? 0 : ReplaceCheck(dest, overwriteReadOnly, &c.mode, &c.replaced))
        throw EFileCopyException("Fout bij schrijven", refusal, CopyKindWrite);
    c.wasFree = c.mode == -1;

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
    try {
        c.file = TFileStream::CreateNew(dest);
    } catch (const EStreamError& e) {
        throw EFileCopyException("Fout bij schrijven", e.ErrorCode, CopyKindWrite);
    }
    waiting.End();
    THasher* hasher = verify_ || hash_ ? &hasher_ : nullptr;
    c.bytes = MoveBytes(*src, *c.file, info.Size, hasher, step, walkWaits_, name, custody_);
    waiting.Begin(WaitSide::Dest, name);
    if (hasher) c.hash = hasher->Value();
    c.hashed = hasher != nullptr;
    src.reset();
    // An overwritten file's permissions carry over (read-only again, too);
    // a new file keeps those it was created with. A drive that will not
    // change them (not the owner) keeps its own. The time is set in the
    // commit, on its thread; no write-back is started here either: the
    // commit's flush writes the whole batch in one go, as sync does after
    // cp, where a start per file costs small files a kernel call each and
    // makes big ones compete with the reading of the next file for the disk.
    if (c.mode != -1) c.file->SetMode(c.mode);
    waiting.End();

    bytes_ += c.bytes;
    if (!c.file->FileSystemFlushReaches()) {
        ++perFileCopies_;
        perFileBytes_ += c.bytes;
    }
    // A copy of this batch waiting for the same name gives way to this one;
    // from now on this one answers for the name.
    const int index = static_cast<int>(filling_.size());
    const WaitingName named{
        dest,
        {source, c.bytes, c.lastWrite, c.hashed ? std::optional<THashValue>(c.hash) : std::nullopt},
        index};
    if (WaitingName* earlier = Find(fillingNames_, dest)) {
        filling_[static_cast<std::size_t>(earlier->index)].replacedBy = index;
        *earlier = named;
    } else {
        fillingNames_[folder + FoldCase(ExtractFileName(dest))].push_back(named);
        std::string key;
        if (const int number = NumberOfName(ExtractFileName(dest), &key))
            fillingNumbers_[folder + key].set(static_cast<std::size_t>(number));
    }
    const std::int64_t moved = c.bytes;
    filling_.push_back(std::move(c));
    ++fillingCopies_;
    return moved;
}

// ---- The commit, on its own thread ---------------------------------------------------

CopyBatch::Batch CopyBatch::CommitBatch(Batch batch, const CommitSettings& settings) {
    NoteHelperWork("flush");
    FlushBatch(batch, settings);
    if (settings.verify && !*settings.giveUp) {
        NoteHelperWork("read-back");
        ReadBackBatch(batch.copies, settings.waits);
    }
    NameBatch(batch.copies, settings);
    return batch;
}

void CopyBatch::FlushBatch(Batch& batch, const CommitSettings& settings) {
    // Data and time to the disk. On the kernel's own file systems one flush
    // of the whole file system writes the batch with one wait for the disk:
    // a flush of each file waits for the disk (a cache flush) once per file,
    // which made many small files four times as slow as cp followed by sync.
    // They keep a time set before the flush, which then goes to the disk with
    // the data. Through FUSE and on network drives only a flush of the file
    // itself reaches the driver or the server, and the driver may stamp the
    // time of writing when it stores the data: those copies are flushed one
    // by one (FlushOnItsOwn).
    for (Copy& c : batch.copies) {
        if (!c.file || !c.file->FileSystemFlushReaches()) continue;
        const WaitScope waiting(settings.waits, WaitSide::Dest, ExtractFileName(c.dest));
        const int error = c.file->SetTimes(c.lastWrite);
        c.checkTime = error == 0;
        if (error != 0 && error != 5) c.error = error;  // 5: refused, as for cp -p
    }
    // Before the one wait for the whole file system, each copy's data is
    // written out and waited for a part at a time: the flush takes the same
    // time, but a slow stick shows it answers with every part written, so
    // that only a destination that stopped answering is let go of.
    for (Copy& c : batch.copies)
        if (c.file && c.file->FileSystemFlushReaches()) c.file->StartWriteBack();
    for (Copy& c : batch.copies) {
        if (!c.file || !c.file->FileSystemFlushReaches()) continue;
        const WaitScope waiting(settings.waits, WaitSide::Dest, ExtractFileName(c.dest));
        c.file->AwaitWriteBack([&settings] {
            if (settings.waits) settings.waits->Answered();
        });
    }
    std::map<std::uint64_t, int> flushed;  // file system -> its flush's error number
    for (Copy& c : batch.copies) {
        if (!c.file) continue;
        TFileStream& f = *c.file;
        const WaitScope waiting(settings.waits, WaitSide::Dest, ExtractFileName(c.dest));
        if (f.FileSystemFlushReaches()) {
            auto [it, first] = flushed.try_emplace(f.Device(), 0);
            if (first && !f.FlushFileSystem()) it->second = GetLastError();
            if (c.error == 0) c.error = it->second;
            batch.whole.insert(f.Device());
        } else if (const int error = FlushOnItsOwn(f, c.lastWrite, &c.checkTime)) {
            c.error = error;
        }
    }
    // The names given before this batch was handed over, and the folders
    // made meanwhile: a flush of their whole file system above took them to
    // the disk with the data; any other folder is flushed now. A folder flush
    // is what makes a rename or a new name stay after a power cut.
    std::set<std::uint64_t> whole = settings.knownWhole;
    whole.insert(batch.whole.begin(), batch.whole.end());
    const WaitScope waiting(settings.waits, WaitSide::Dest,
                            batch.folders.empty() ? std::string() : *batch.folders.begin());
    batch.folderError = SyncFolders(batch.folders, whole, &batch.failedFolder, flushed);
}

void CopyBatch::ReadBackBatch(std::vector<Copy>& copies, WaitSlot* waits) {
    // Every copy read back and compared before any takes its name. The disk
    // is asked for the next ones while one is hashed, so that the reads of
    // many small files meet it together.
    std::size_t asked = 0;
    std::int64_t ahead = 0;
    for (std::size_t i = 0; i < copies.size(); ++i) {
        for (; asked < copies.size() && (asked <= i || ahead < kCheckAheadBytes); ++asked) {
            Copy& next = copies[asked];
            if (next.error != 0 || !next.file) continue;
            const WaitScope waiting(waits, WaitSide::Dest, ExtractFileName(next.dest));
            next.file->PrepareReadBack(true);
            ahead += next.bytes;
        }
        if (copies[i].error == 0 && copies[i].file) CheckCopy(copies[i], waits);
        ahead -= copies[i].bytes;
    }
}

int CopyBatch::KeepTime(Copy& c) {
    // The kernel's own file systems keep a time through a rename; a FUSE
    // driver may stamp the moment of renaming (fusefat does), which would
    // leave every copy with the time it was named after "Klaar".
    if (!c.checkTime || c.file->FileSystemFlushReaches()) return 0;
    return c.file->KeepTimeAtName();
}

TFileStream::NameResult CopyBatch::GiveName(Copy& c, const std::string& dest, NameLedger& ledger) {
    TFileStream& f = *c.file;
    if (!ledger.Begin(c.source, dest)) return TFileStream::NameResult::Taken;
    const TFileStream::NameResult named =
        c.wasFree ? f.TakeFreeName(dest) : f.ReplaceName(dest, c.overwriteReadOnly, c.replaced);
    if (!ledger.End(c.source, dest, named == TFileStream::NameResult::Named)) {
        // The window let go of the run while the system gave the name, and
        // its log says this copy has none: so it has none.
        f.TakeBackName();
        c.givenUp = true;
    }
    return named;
}

void CopyBatch::NameBatch(std::vector<Copy>& copies, const CommitSettings& settings) {
    const std::atomic<bool>& giveUp = *settings.giveUp;
    NameLedger& ledger = *settings.ledger;
    for (Copy& c : copies) {
        if (!c.file) continue;
        TFileStream& f = *c.file;
        const WaitScope waiting(settings.waits, WaitSide::Dest, ExtractFileName(c.dest));
        // A time the file system silently dropped would make the copy count as
        // newer than its source for ever after. A refused one (not the
        // owner) is the drive's rule, as for cp -p.
        if (c.error == 0 && c.checkTime) c.error = f.CheckTime(c.lastWrite);
        // Some file systems report data they could not store only on close:
        // a copy with a name of its own is closed before it takes its real
        // name.
        if (c.error == 0 && f.Named() && !f.Close()) c.error = GetLastError();
    }
    // Each name goes to the last copy that was to take it and is whole; the
    // earlier ones gave way to it (and were copies of their own, as if named
    // and then replaced). A copy only gives way within its own batch, so
    // every copy it gives way to is among these. A copy that failed is a
    // failure of its own, whatever later copy took its name.
    //
    // The names are given here rather than by the walk: a name costs the
    // system more than anything else of a small copy, and the walk goes on
    // meanwhile. The walk counts these copies as waiting for their names
    // until it has their outcomes, so its decisions are the same whether a
    // name is on the disk yet or not. Only a name taken meanwhile needs the
    // walk's decision; that copy is left to it.
    for (std::size_t i = 0; i < copies.size(); ++i) {
        Copy& c = copies[i];
        if (!c.file) continue;
        TFileStream& f = *c.file;
        const WaitScope waiting(settings.waits, WaitSide::Dest, ExtractFileName(c.dest));
        if (giveUp || ledger.Closed()) {
            f.Discard();
            c.givenUp = true;
            continue;
        }
        if (c.error != 0) {
            f.Discard();
            continue;
        }
        bool laterWhole = false;
        for (int j = c.replacedBy; j >= 0 && !laterWhole;
             j = copies[static_cast<std::size_t>(j)].replacedBy)
            laterWhole = copies[static_cast<std::size_t>(j)].error == 0;
        if (laterWhole) {
            f.Discard();
            c.gaveWay = true;
            continue;
        }
        c.firstTry = GiveName(c, c.dest, ledger);
        if (c.givenUp) continue;
        if (ledger.Closed() && c.firstTry != TFileStream::NameResult::Named) {
            f.Discard();
            c.givenUp = true;
            continue;
        }
        if (c.firstTry == TFileStream::NameResult::Failed) {
            c.error = GetLastError();
            f.Discard();
        } else if (c.firstTry == TFileStream::NameResult::Named && !f.Close()) {
            // Named before it could be closed (a file without a name of its
            // own): the name stays, as its data was on the disk and read
            // back equal, but the run does not pass it as done.
            c.error = GetLastError();
        } else if (c.firstTry == TFileStream::NameResult::Named) {
            c.error = KeepTime(c);
        }
    }
}

void CopyBatch::CheckCopy(Copy& c, WaitSlot* waits) {
    THasher readBack;
    TFileStream::ReadBackFrom from{};
    WaitMark waiting(waits);
    waiting.Begin(WaitSide::Dest, ExtractFileName(c.dest));
    const auto answered = [waits] {
        if (waits) waits->Answered();
    };
    if (!c.file->ReadBack(readBack, &from, answered)) {
        c.error = GetLastError();
        return;
    }
    if (readBack.Value() == c.hash) {
        c.check = CheckOf(from);
        return;
    }
    // A bad spot of the medium stays bad, and a flaky cable or reader may
    // not fail twice: the copy is written once more, to new blocks of a new
    // file, from the source read anew, and checked again.
    auto differs = [&c] {
        c.error = kDataError;
        c.reason = kDiffers;
    };
    waiting.End();
    THasher second;
    TFileInfo read;
    std::unique_ptr<TFileStream> again = Rewrite(c, second, &read, waits);
    if (!again) return;
    // A source that reads differently the second time (a card reader that
    // errs, a file still being written) is read a third time: only bytes
    // that two reads agree on are trusted. Should the third agree with the
    // first, the copy written holds the odd one out.
    if (second.Value() != c.hash) {
        THasher third;
        TFileInfo thirdRead;
        try {
            const WaitScope reading(waits, WaitSide::Source, ExtractFileName(c.source));
            TFileStream src(c.source, fmOpenRead | fmShareDenyWrite);
            thirdRead = src.Info();
            third.Reset();
            char* buffer = Buffer();
            for (std::int64_t n; (n = src.Read(buffer, kMaxChunk)) > 0;) third.Update(buffer, n);
            if (src.Error() != 0) throw EFileCopyException("Leesfout", src.Error(), CopyKindRead);
        } catch (const EStreamError& e) {
            again->Discard();
            c.error = e.ErrorCode != 0 ? e.ErrorCode : kDataError;
            return;
        }
        if (third.Value() != second.Value()) {
            again->Discard();
            differs();
            return;
        }
    }
    waiting.Begin(WaitSide::Dest, ExtractFileName(c.dest));
    if (!again->ReadBack(readBack, &from, answered)) {
        c.error = GetLastError();
        again->Discard();
        return;
    }
    if (readBack.Value() != second.Value()) {
        again->Discard();
        differs();
        return;
    }
    // The copy holds what the source held at its second read, with the time
    // it had then.
    c.file->Discard();
    c.file = std::move(again);
    c.hash = second.Value();
    c.bytes = read.Size;
    c.lastWrite = read.LastWrite;
    c.check = CheckOf(from);
}

std::unique_ptr<TFileStream> CopyBatch::Rewrite(Copy& c, THasher& hasher, TFileInfo* read,
                                                WaitSlot* waits) {
    std::unique_ptr<TFileStream> again;
    const std::string name = ExtractFileName(c.dest);
    try {
        WaitMark waiting(waits);
        waiting.Begin(WaitSide::Source, name);
        TFileStream src(c.source, fmOpenRead | fmShareDenyWrite);
        *read = src.Info();
        waiting.Begin(WaitSide::Dest, name);
        again = TFileStream::CreateNew(c.dest);
        waiting.End();
        MoveBytes(src, *again, read->Size, &hasher, {}, waits, name);
        waiting.Begin(WaitSide::Dest, name);
        if (c.mode != -1) again->SetMode(c.mode);
        const int error = FlushOnItsOwn(*again, read->LastWrite, &c.checkTime);
        if (error == 0) return again;
        c.error = error;
    } catch (const EStreamError& e) {
        c.error = e.ErrorCode != 0 ? e.ErrorCode : kDataError;
    }
    // Never a second copy in the making left behind.
    if (again) again->Discard();
    return nullptr;
}

// ---- The walk's side of the hand-over ------------------------------------------------

void CopyBatch::Start() {
    auto batch = std::make_shared<Batch>();
    batch->copies = std::move(filling_);
    filling_.clear();
    fillingCopies_ = 0;
    // The names given so far go to the disk with this flush: a second wait
    // for the disk per batch, while the walk waits, would cost as much as the
    // first.
    batch->folders = std::move(folders_);
    folders_.clear();
    CommitSettings settings{verify_, wholeFileSystems_, giveUp_, ledger_, commitWaits_};
    flushing_ = std::move(unflushed_);
    unflushed_ = {};
    awayNames_ = std::move(fillingNames_);
    fillingNames_.clear();
    awayNumbers_ = std::move(fillingNumbers_);
    fillingNumbers_.clear();
    for (auto& [key, names] : awayNames_)
        for (WaitingName& w : names) w.index = -1;
    bytes_ = 0;
    perFileCopies_ = 0;
    perFileBytes_ = 0;
    try {
        inFlight_ = std::async(std::launch::async, [batch, settings] {
            return CommitBatch(std::move(*batch), settings);
        });
    } catch (const std::system_error&) {
        // No thread to be had: the commit runs here, which the walk would
        // have waited for at the next hand-over anyway.
        std::promise<Batch> done;
        try {
            done.set_value(CommitBatch(std::move(*batch), settings));
        } catch (...) {
            done.set_exception(std::current_exception());
        }
        inFlight_ = done.get_future();
    }
}

CopyBatch::Result CopyBatch::Finish(const Wait& wait, const Redecide& redecide, bool giveUp) {
    if (giveUp) giveUp_->store(true);
    while (inFlight_.wait_for(std::chrono::milliseconds(5)) != std::future_status::ready)
        if (wait && !wait()) giveUp_->store(true);
    Batch batch;
    try {
        batch = inFlight_.get();
    } catch (...) {
        // A failure of the commit's thread is the run's: its copies went
        // with it, unnamed.
        awayNames_.clear();
        awayNumbers_.clear();
        flushing_ = {};
        throw;
    }
    awayNames_.clear();
    awayNumbers_.clear();
    wholeFileSystems_.insert(batch.whole.begin(), batch.whole.end());
    // What was named before the flush has its names on the disk now.
    Result result = std::move(flushing_);
    flushing_ = {};
    result.folderError = batch.folderError;
    result.failedFolder = batch.failedFolder;

    for (Copy& c : batch.copies) {
        Outcome out{Outcome::Failed, c.source, c.dest, c.bytes, c.error, c.reason};
        if (!c.file) {
            out.kind = Outcome::KeptOut;
            out.copied = false;
            unflushed_.copies.push_back(std::move(out));
            continue;
        }
        // Given up with the run: what has no name yet gets none, not even
        // one decided anew.
        const bool unnamed =
            c.error == 0 && !c.gaveWay && c.firstTry != TFileStream::NameResult::Named;
        if (c.givenUp || (*giveUp_ && unnamed)) {
            if (!c.givenUp) c.file->Discard();
            out.kind = Outcome::Dropped;
        } else if (c.error == 0 && c.gaveWay) {
            out.kind = Outcome::Replaced;
            out.check = c.check;
        } else if (c.error == 0) {
            out = Name(c, redecide);
        }
        // A copy that gave way took the place of what was there as well, as
        // if it had been named and then replaced.
        if (out.kind == Outcome::Named || out.kind == Outcome::Replaced)
            out.replacesPhoto = c.replacesPhoto;
        if (out.kind == Outcome::Named && c.hashed) out.hash = c.hash;
        if (out.kind == Outcome::Named) folders_.insert(ExtractFilePath(out.dest));
        unflushed_.copies.push_back(std::move(out));
    }
    return result;
}

CopyBatch::Outcome CopyBatch::Name(Copy& c, const Redecide& redecide) {
    TFileStream& f = *c.file;
    Outcome out{Outcome::Failed, c.source, c.dest, c.bytes, 0, {}, c.check};
    // A name taken by another program since the copy was decided is
    // decided anew, as if that file had been there; that again may meet
    // a name taken meanwhile, a few times at most.
    constexpr int kDecisions = 16;
    for (int decision = 1;; ++decision) {
        // The first try was made on the commit's thread.
        const TFileStream::NameResult named =
            decision == 1 ? c.firstTry : GiveName(c, out.dest, *ledger_);
        if (c.givenUp || (named != TFileStream::NameResult::Named && ledger_->Closed())) {
            // The window let go of the run: no name any more.
            if (!c.givenUp) f.Discard();
            out.kind = Outcome::Dropped;
            out.check = Outcome::NotChecked;
            return out;
        }
        if (named == TFileStream::NameResult::Named) {
            if (decision > 1 && !f.Close()) {
                out.error = GetLastError();
                return out;
            }
            if (decision > 1) out.error = KeepTime(c);
            if (out.error == 0) out.kind = Outcome::Named;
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
        const NameDecision next = redecide(
            c.source, out.dest,
            {c.source, c.bytes, c.lastWrite, c.hashed ? std::optional(c.hash) : std::nullopt});
        if (next.kind == NameDecision::Skip || next.kind == NameDecision::KeepOut) {
            f.Discard();
            out.kind = next.kind == NameDecision::Skip ? Outcome::Skipped : Outcome::KeptOut;
            return out;
        }
        if (next.kind == NameDecision::Fail) {
            out.dest = next.dest.empty() ? out.dest : next.dest;
            out.error = next.error;
            out.reason = next.reason;
            break;
        }
        out.dest = next.dest;
        c.replacesPhoto = next.replacesPhoto;
        c.wasFree = next.kind == NameDecision::Free;
        c.replaced = next.replaced;
        if (next.mode != -1 && !f.Named()) f.SetMode(next.mode);
    }
    f.Discard();
    out.kind = Outcome::Failed;
    out.check = Outcome::NotChecked;
    return out;
}

CopyBatch::Result CopyBatch::Hand(const Wait& wait, const Redecide& redecide) {
    Result result = inFlight_.valid() ? Finish(wait, redecide, false) : Result{};
    if (!filling_.empty()) Start();
    return result;
}

CopyBatch::Result CopyBatch::Commit(const Wait& wait, const Redecide& redecide, bool giveUp) {
    if (giveUp) giveUp_->store(true);
    Result result;
    // Each round flushes what the round before named, until every copy has
    // its fate and every name is on the disk.
    for (;;) {
        Result round;
        if (inFlight_.valid()) {
            round = Finish(wait, redecide, giveUp);
        } else if (!filling_.empty() && *giveUp_) {
            // Given up with the run: dropped unnamed, in the walk's order.
            for (Copy& c : filling_) {
                if (c.file) c.file->Discard();
                unflushed_.copies.push_back({c.file ? Outcome::Dropped : Outcome::KeptOut,
                                             c.source,
                                             c.dest,
                                             c.bytes,
                                             0,
                                             {},
                                             Outcome::NotChecked,
                                             static_cast<bool>(c.file)});
            }
            filling_.clear();
            fillingCopies_ = 0;
            fillingNames_.clear();
            fillingNumbers_.clear();
            continue;
        } else if (!filling_.empty() || !folders_.empty()) {
            Start();
            continue;
        } else {
            round = std::move(unflushed_);  // no name among them
            unflushed_ = {};
        }
        const bool last =
            !inFlight_.valid() && filling_.empty() && folders_.empty() && unflushed_.copies.empty();
        for (Outcome& o : round.copies) result.copies.push_back(std::move(o));
        if (result.folderError == 0) {
            result.folderError = round.folderError;
            result.failedFolder = round.failedFolder;
        }
        if (last) return result;
    }
}

}  // namespace vonkel
