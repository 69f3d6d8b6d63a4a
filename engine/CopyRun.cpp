#include "engine/CopyRun.h"

#include <algorithm>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <vector>

#include "engine/CaptureDate.h"
#include "engine/Copier.h"
#include "engine/Naming.h"
#include "engine/PhotoKinds.h"
#include "engine/Run.h"
#include "platform/Errors.h"
#include "platform/FileServices.h"
#include "platform/Streams.h"

namespace vonkel {

namespace {

constexpr char CR = '\r';

// The error number of a call that found no file descriptor left.
constexpr int kTooManyOpenFiles = 4;

// Only a full path names the same folder all through the run, whatever the
// process's current folder.
bool IsUsableFolder(const std::string& dir) {
    return !dir.empty() && dir.front() == PathDelim && DirectoryExists(dir);
}

std::string FolderNotFound(const char* which, const std::string& dir) {
    return std::string(which) + " map niet gevonden:" + CR + dir + ".";
}

}  // namespace

bool CopyRun::Prepare(const std::string& source, const std::string& dest) {
    // The looks at the folders may wait on a card that does not answer; a
    // run stopped meanwhile ends without them (nothing is copied yet).
    const auto away = [this](auto&& look) { return WalkCustody::AwayFor(&custody_, look); };
    if (!away([&] { return IsUsableFolder(source); })) {
        host_.ShowError(FolderNotFound("Bron", source));
        return false;
    }
    if (!away([&] { return IsUsableFolder(dest); })) {
        host_.ShowError(FolderNotFound("Doel", dest));
        return false;
    }
    // By what the names are, not by their text: "/foto/src/./", "/foto//src/"
    // or a link to the source are the source too, and so is "/kaart/dcim/"
    // on a card that ignores letter case; "/foto/SRC/" on a disk that keeps
    // it is another folder.
    if (away([&] { return SameFolder(source, dest); })) {
        host_.ShowError("Bronmap en doelmap zijn hetzelfde !");
        return false;
    }
    sourceDir = source;
    destDir = dest;
    return true;
}

bool CopyRun::Perform(const std::string& source, const std::string& dest) {
    custody_.Reset();
    if (!Prepare(source, dest)) return false;
    // An abort asked for while the folders were looked at stands.
    ClearCounters();
    host_.RunBegins();
    Execute();
    return true;
}

void CopyRun::Reset() {
    ClearCounters();
    cancelled = false;
}

void CopyRun::ClearCounters() {
    knownDayDirs_.clear();
    placer_.Clear();
    lists_.Clear();
    batch_.NewRun();
    copyError = false;
    fileCount = 0;
    totalBytes = 0;
    filteredOut = 0;
    alreadyPresent = 0;
    notCopied = 0;
    notCopiedNames.clear();
    replaced = 0;
    replacedNames.clear();
    changedNames.clear();
    checkedFromMedium = 0;
    checkedFromSystem = 0;
    progress.Start();
}

void CopyRun::Execute() {
    // What the run will handle, for the copy panel, counted beside the walk
    // so that it never holds the first copy up.
    batch_.Verify(options.verify);
    batch_.Hash(options.checksumList);
    placer_.UseLists(options.checksumList ? &lists_ : nullptr);
    batch_.Watch(&progress.walkWaits, &progress.commitWaits);
    batch_.Guard(&custody_);
    custody_.Reset();
    progress.StartCount(sourceDir, mask);
    readingAhead_ = false;
    std::exception_ptr failure;
    try {
        Walk(sourceDir);
    } catch (...) {
        failure = std::current_exception();
    }
    // Back from a card that hung, with the run finished by another thread
    // meanwhile: nothing here is this thread's any more.
    if (custody_.TakenOver()) return;
    AfterWalk(failure);
}

void CopyRun::FinishTakenOver() {
    // The file in hand is given up with the walk that holds it.
    progress.FileDropped();
    progress.WalkLeft();
    AfterWalk(nullptr);
}

void CopyRun::AfterWalk(std::exception_ptr failure) {
    // The helpers are done with; a failure of theirs is the run's, never a
    // wait that does not end.
    try {
        readAhead_.Stop();
    } catch (...) {
        if (!failure) failure = std::current_exception();
    }
    try {
        progress.StopCount();
    } catch (...) {
        if (!failure) failure = std::current_exception();
    }
    // What was copied before a failure or an abort is kept, so it is named
    // too. A photographer formats the card once the summary says the copies
    // are made: an abort asked for once every file was copied, while the
    // last copies are flushed, changes nothing.
    const bool cancelledBefore = cancelled;
    Commit();
    for (const std::string& name : placer_.Changed())
        changedNames.push_back(name.substr(destDir.size()));
    if (!batch_.Ledger()->Closed()) cancelled = cancelledBefore;
    if (failure) std::rethrow_exception(failure);
}

void CopyRun::Commit(bool handOver) {
    const auto wait = [this] {
        Checkpoint();
        return !batch_.Ledger()->Closed();
    };
    const auto redecide = [this](const std::string& source, const std::string& dest,
                                 const CopyBatch::WaitingCopy& copy) {
        return Redecide(source, dest, copy);
    };
    const CopyBatch::Result done = handOver
                                       ? batch_.Hand(wait, redecide)
                                       : batch_.Commit(wait, redecide, batch_.Ledger()->Closed());
    // Each copy's line is written once its fate is known, in the walk's
    // order: a name on the disk is "[Ok.]", and so is a copy a later one of
    // the same name replaced, as it was copied.
    std::string failure;
    for (const CopyBatch::Outcome& o : done.copies) {
        // Its fate is known: what its name was chosen for is needed no more.
        placer_.Settled(o.dest);
        switch (o.kind) {
            case CopyBatch::Outcome::Named:
            case CopyBatch::Outcome::Replaced:
                // A copy that gave way was read back as well, as if it had
                // been named and then replaced.
                if (o.check == CopyBatch::Outcome::FromMedium) ++checkedFromMedium;
                if (o.check == CopyBatch::Outcome::FromSystem) ++checkedFromSystem;
                // A name's line, unless the window let go of the run and
                // wrote it itself.
                if (o.kind == CopyBatch::Outcome::Named)
                    batch_.Ledger()->Log(o.source, o.dest,
                                         [&] { host_.LogCopy(o.source, o.dest, false); });
                else
                    host_.LogCopy(o.source, o.dest, false);
                // Its name is on the disk: its line in the folder's list.
                if (o.kind == CopyBatch::Outcome::Named && o.hash && options.checksumList)
                    lists_.Set(o.dest, *o.hash);
                // A copy that took another photo's place is counted as such,
                // not as one more file copied.
                if (o.replacesPhoto) {
                    --fileCount;
                    ++replaced;
                    if (replacedNames.size() < kNotCopiedNamesShown)
                        replacedNames.push_back(o.dest.substr(destDir.size()));
                }
                break;
            case CopyBatch::Outcome::Skipped:
                // Its name was taken meanwhile by a file it is not newer
                // than: not copied after all, as if that file had been there.
                --fileCount;
                totalBytes -= static_cast<long double>(o.bytes);
                ++alreadyPresent;
                break;
            case CopyBatch::Outcome::KeptOut:
                // Another file holds its name: not copied, and said so.
                if (o.copied) {
                    --fileCount;
                    totalBytes -= static_cast<long double>(o.bytes);
                }
                ++notCopied;
                if (notCopiedNames.size() < kNotCopiedNamesShown)
                    notCopiedNames.push_back(o.source.substr(sourceDir.size()));
                host_.LogNotCopied(o.source, o.dest);
                break;
            case CopyBatch::Outcome::Dropped:
                // Given up with the run let go of: not copied after all.
                --fileCount;
                totalBytes -= static_cast<long double>(o.bytes);
                break;
            case CopyBatch::Outcome::Failed:
                host_.LogCopy(o.source, o.dest, true);
                if (failure.empty())
                    failure = CopyFailureText("schrijven naar", o.dest,
                                              o.reason.empty() ? ErrorText(o.error) : o.reason);
                break;
        }
    }
    if (done.folderError != 0) {
        host_.LogFailure(done.failedFolder);
        if (failure.empty())
            failure =
                CopyFailureText("schrijven naar", done.failedFolder, ErrorText(done.folderError));
    }
    // The lines of the names now on the disk, and those of copies found
    // there that no line listed. A batch's lines go to the disk with the
    // next flush of the file system (or their list's own at the run's end):
    // a flush of each list per batch was a wait for the disk the walk made,
    // some 3 % of a run of 10,000 small files.
    std::string failedList;
    if (const int error = lists_.WriteAll(&failedList, !handOver)) {
        host_.LogFailure(failedList);
        if (failure.empty())
            failure = CopyFailureText("schrijven naar", failedList, ErrorText(error));
    }
    if (!failure.empty() && !copyError) {
        copyError = true;
        host_.ShowError(failure);
    }
}

NameDecision CopyRun::Redecide(const std::string&, const std::string& dest,
                               const CopyBatch::WaitingCopy& copy) {
    PhotoFacts photo =
        placer_.FactsOf(copy.source, {NoDosDateTime, copy.size, false, copy.lastWrite, true}, true);
    photo.whole = copy.hash;
    // A numbered name taken meanwhile: the next free one, as the walk would
    // have chosen had that file been there; or its copy, should that file
    // be one.
    const std::string* numberedFrom = placer_.NumberedFrom(dest);
    const std::string from = numberedFrom ? *numberedFrom : dest;
    if (numberedFrom) placer_.Settled(dest);
    const Placement place =
        placer_.Place(photo, from, options.onlyRecent, options.resolveConflicts || numberedFrom);
    NameDecision d;
    switch (place.kind) {
        case Placement::Present:
            if (place.unlisted && options.checksumList) lists_.Set(place.dest, *place.unlisted);
            d.kind = NameDecision::Skip;
            return d;
        case Placement::KeptOut:
            d.kind = NameDecision::KeepOut;
            return d;
        case Placement::Exhausted:
            d.dest = place.dest;
            d.reason = kNamesExhausted;
            return d;
        case Placement::Copy:
            break;
    }
    d = NameDecision::At(place.dest, true);
    d.replacesPhoto = place.replacesPhoto;
    return d;
}

namespace {
// Thrown from inside a copy to give it up: the run was stopped.
struct RunStopped {};

// A folder's own name, for the copy panel.
std::string FolderName(const std::string& folder) {
    return ExtractFileName(folder.size() > 1 && folder.back() == PathDelim
                               ? folder.substr(0, folder.size() - 1)
                               : folder);
}
}  // namespace

void CopyRun::FailCopy(const std::string& source, const std::string& dest,
                       const std::string& message) {
    // The line first: a kill while the message waits for the user loses
    // nothing of the log.
    host_.LogCopy(source, dest, true);
    if (!copyError) host_.ShowError(message);
    copyError = true;
}

bool CopyRun::CopyOne(const std::string& sourcePath, std::int64_t size, const Placement& place) {
    progress.FileBegins(size);
    // A checkpoint per 32 KiB block, however many blocks one call moved, and
    // one for the last, short or empty, block. A stopped run gives the file
    // up there: nothing of it gets a name.
    std::int64_t blocks = 0;
    const CopyStep step = [&](std::int64_t moved, std::int64_t, bool atEnd) {
        progress.FileMoved(moved);
        for (; blocks < moved / CopyBlockSize; ++blocks) Checkpoint();
        if (atEnd) Checkpoint();
        if (cancelled) throw RunStopped{};
    };
    std::string failure;
    for (bool retried = false;;) {
        try {
            const std::int64_t bytes =
                batch_.Add(sourcePath, destFileName, true, step, place.free, place.replacesPhoto);
            totalBytes += static_cast<long double>(bytes);
            ++fileCount;
            progress.FileCopied(bytes);
            return true;
        } catch (const RunStopped&) {
            progress.FileDropped();
            return false;
        } catch (const EFileCopyException& e) {
            // Out of file descriptors (a low open-file limit): the batch's
            // copies, each holding one, are named first; only a copy that
            // cannot be made on its own fails.
            if (e.ErrorCode == kTooManyOpenFiles && !retried && !batch_.Empty()) {
                retried = true;
                blocks = 0;
                Commit();
                if (copyError || cancelled) return false;  // the commit that made room failed
                continue;
            }
            progress.FileDropped();
            failure = e.Kind == CopyKindRead
                          ? CopyFailureText("lezen van", sourcePath, ErrorText(e.ErrorCode))
                          : CopyFailureText("schrijven naar", destFileName, ErrorText(e.ErrorCode));
        }
        break;
    }
    // The copies before this one are named (and logged) first: the run
    // ends here, and its lines keep the walk's order.
    Commit();
    FailCopy(sourcePath, destFileName, failure);
    return false;
}

std::optional<std::string> CopyRun::DayFolder(const std::string& sourcePath,
                                              const TFileStamp& source) {
    if (!options.datePrefix) return std::string();
    std::string dateFolder;
    // The day the picture was taken, where its file tells it; else the day
    // its file was last written.
    if (options.captureDate) {
        if (const std::optional<CaptureDate> taken = CaptureDateOf(sourcePath, source.Size))
            dateFolder = ZeroPad(taken->year, 4) + "_" + ZeroPad(taken->month, 2) + "_" +
                         ZeroPad(taken->day, 2);
    }
    // A file without a usable date has no day folder to go to: it goes
    // straight into the destination folder.
    if (dateFolder.empty() && source.Time != NoDosDateTime)
        dateFolder = DateFolderName(source.Time);
    if (dateFolder.empty()) return std::string();
    const std::string dayDir = destDir + dateFolder;
    // Each day folder is looked up once a run, not once a file. A link at
    // its name is no day folder (it may lead anywhere, and nothing is
    // written outside the destination): it cannot be made, and the run ends
    // naming it.
    if (!knownDayDirs_.contains(dayDir)) {
        bool made = true;
        {
            const WaitScope waiting(&progress.walkWaits, WaitSide::Dest,
                                    ExtractFileName(sourcePath));
            if (!OwnDirectoryExists(dayDir)) {
                try {
                    CreateDir(dayDir);
                    batch_.FolderMade(dayDir);
                } catch (const EInOutError&) {
                    made = false;
                }
            }
        }
        if (!made) {
            copyError = true;
            host_.ShowError("Fout bij maken van map: " + dayDir + ".");
            return std::nullopt;
        }
        knownDayDirs_.insert(dayDir);
    }
    return dateFolder + PathDelim;
}

std::optional<CaptureDate> CopyRun::CaptureDateOf(const std::string& sourcePath,
                                                  std::int64_t size) {
    // The file's first bytes, which the copy reads next from the system's
    // cache: the card is read once.
    const std::string name = ExtractFileName(sourcePath);
    const WaitScope waiting(&progress.walkWaits, WaitSide::Source, name);
    return WalkCustody::AwayFor(&custody_, [&]() -> std::optional<CaptureDate> {
        std::unique_ptr<TFileStream> file;
        try {
            file = std::make_unique<TFileStream>(sourcePath, fmOpenRead | fmShareDenyNone);
        } catch (const EStreamError&) {
            return std::nullopt;  // the copy reports it
        }
        const auto read = [&file](std::uint64_t offset, std::size_t length) {
            std::vector<std::uint8_t> bytes(length);
            std::int64_t n = 0;
            if (file->Seek(static_cast<std::int64_t>(offset), soFromBeginning) >= 0)
                n = file->Read(bytes.data(), static_cast<std::int64_t>(length));
            bytes.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
            return bytes;
        };
        const std::vector<std::uint8_t> head = read(0, kCaptureDateHeadBytes);
        return ReadCaptureDate(head, static_cast<std::uint64_t>(std::max<std::int64_t>(size, 0)),
                               name, read);
    });
}

CopyRun::Handled CopyRun::HandleFile(const std::string& sourcePath, const std::string& name,
                                     const Handled* photo) {
    Handled done;
    std::optional<TFileStamp> source;
    {
        const WaitScope waiting(&progress.walkWaits, WaitSide::Source, name);
        source = WalkCustody::AwayFor(&custody_, [&] { return FileStamp(sourcePath); });
    }
    if (!source) {
        // Gone since the listing: nothing to copy. Any other reason is a
        // file that was not copied, and the run must not end as if it was.
        const int error = GetLastError();
        if (error == 2) return done;
        Commit();  // the lines of the copies before it first
        // Its day folder is unknown: its date is what could not be read,
        // so its line names where a file without a date goes.
        FailCopy(sourcePath, destDir + name,
                 CopyFailureText("lezen van", sourcePath, ErrorText(error)));
        done.fate = Handled::Stop;
        return done;
    }

    // A companion goes where its photo went: into its day folder, under its
    // name with its own extension, and no further when the photo was kept
    // out; elsewhere it is decided as any file, but never given a number of
    // its own (it would no longer go with its photo).
    std::string target;
    bool resolve = options.resolveConflicts;
    if (photo) {
        target =
            ExtractFilePath(photo->dest) + CompanionNameFor(ExtractFileName(photo->dest), name);
        resolve = false;
        if (photo->fate == Handled::KeptOut) {
            destFileName = target;
            batch_.Note(sourcePath, target);
            progress.FileSkipped(source->Size);
            done.fate = Handled::KeptOut;
            done.dest = target;
            return done;
        }
    } else {
        const std::optional<std::string> dateFolder = DayFolder(sourcePath, *source);
        if (!dateFolder) {
            done.fate = Handled::Stop;
            return done;
        }
        target = destDir + *dateFolder + name;
    }

    destFileName = target;
    PhotoFacts facts = placer_.FactsOf(sourcePath, *source, true);
    Placement place;
    {
        // What stands at the name and its numbers is looked up in the
        // destination; a comparison's reads of the card mark their own.
        const WaitScope waiting(&progress.walkWaits, WaitSide::Dest, name);
        place = placer_.Place(facts, destFileName, options.onlyRecent, resolve);
    }
    done.dest = place.dest;
    if (place.kind == Placement::Present || place.kind == Placement::KeptOut) {
        // Its line, if any, keeps the walk's order among the copies'.
        if (place.kind == Placement::Present) {
            ++alreadyPresent;
            // Its copy was compared whole, and had no line yet: it has now.
            if (place.unlisted && options.checksumList) lists_.Set(place.dest, *place.unlisted);
            done.fate = Handled::Present;
        } else {
            batch_.Note(sourcePath, destFileName);
            done.fate = Handled::KeptOut;
        }
        progress.FileSkipped(source->Size);
        readingAhead_ = false;
        return done;
    }
    readingAhead_ = true;
    destFileName = place.dest;

    host_.ShowFileName(name);
    Checkpoint();
    if (cancelled) {
        done.fate = Handled::Stop;
        return done;
    }

    if (place.kind == Placement::Exhausted) {
        // Never write anywhere but the destination: a file with no free
        // numbered name left fails like any other copy.
        Commit();
        FailCopy(sourcePath, destFileName,
                 CopyFailureText("schrijven naar", destFileName, kNamesExhausted));
        done.fate = Handled::Stop;
        return done;
    }
    if (!CopyOne(sourcePath, source->Size, place)) {
        done.fate = Handled::Stop;
        return done;
    }
    // A full batch is flushed and read back while the walk goes on.
    if (batch_.Full()) Commit(true);
    done.fate = Handled::Copied;
    return done;
}

void CopyRun::Walk(const std::string& folder) {
    Checkpoint();
    // An abort or a close made at that point is obeyed before the folder is
    // listed: a card pulled at that moment would otherwise turn the abort
    // into "De map kan niet worden geopend".
    if (copyError || cancelled) return;

    // The folder is listed where it stands, never made the current folder:
    // the current folder is the whole process's, and the run is not the
    // only thread. Listed once, for every level of the walk.
    std::vector<std::string> leftOut;
    std::vector<std::string> names;
    {
        const WaitScope waiting(&progress.walkWaits, WaitSide::Source, FolderName(folder));
        names = WalkCustody::AwayFor(&custody_,
                                     [&] { return ListFolderFiles(folder, mask, &leftOut); });
    }
    const std::string& listed = folder;
    // Only in the destination can a hidden copy in the making be Vonkel's own
    // (the destination may lie inside the source), and so can a checksum
    // list; elsewhere such a name is a user's file like any other.
    const bool inDestination = folder.compare(0, destDir.size(), destDir) == 0;
    const auto own = [&](const std::string& name) {
        return inDestination && (IsCopyTempName(name) || name == kChecksumListName);
    };

    // A photo's companions go with it, whatever the filter: each to the
    // first photo or film of its base name in the walk's order.
    std::map<std::string, std::size_t> photoOf;  // base -> the photo's index in names
    for (std::size_t i = 0; i < names.size(); ++i)
        if (IsPhotoOrFilm(names[i])) photoOf.try_emplace(BaseKey(names[i]), i);
    std::map<std::size_t, std::vector<std::string>> companions;  // photo's index -> them
    std::set<std::string> goWithAPhoto, passedFilter;
    for (const std::vector<std::string>* list : {&names, &leftOut}) {
        for (const std::string& name : *list) {
            if (!IsCompanionName(name) || goWithAPhoto.contains(name)) continue;
            const auto photo = photoOf.find(BaseKey(name));
            if (photo == photoOf.end()) continue;
            companions[photo->second].push_back(name);
            goWithAPhoto.insert(name);
            if (list == &names) passedFilter.insert(name);
        }
    }

    // The summary accounts for every file of the card, also those the filter
    // left out, so that none is lost unseen when the card is formatted.
    for (const std::string& name : leftOut) {
        if (own(name) || goWithAPhoto.contains(name)) continue;
        ++filteredOut;
        host_.LogLeftOut(listed + name);
    }

    std::size_t askedUpTo = 0;  // the names before it were read ahead or passed
    for (std::size_t i = 0; i < names.size(); ++i) {
        const std::string& name = names[i];
        if (copyError || cancelled) break;
        if (own(name) || goWithAPhoto.contains(name)) continue;
        if (readingAhead_ && askedUpTo <= i + SourceReadAhead::Files / 2) {
            std::vector<std::string> next;
            for (askedUpTo = std::max(askedUpTo, i + 1);
                 askedUpTo < names.size() && askedUpTo <= i + SourceReadAhead::Files; ++askedUpTo)
                next.push_back(listed + names[askedUpTo]);
            readAhead_.Ask(std::move(next));
        }
        // The source path is never cut: a cut path would name another file.
        const Handled photo = HandleFile(listed + name, name);
        if (photo.fate == Handled::Stop) break;
        const auto with = companions.find(i);
        if (with == companions.end()) continue;
        for (const std::string& companion : with->second) {
            if (copyError || cancelled) break;
            // A photo gone since the listing leaves its companions on their
            // own, as files without a photo: still accounted for.
            if (photo.fate == Handled::Gone && !passedFilter.contains(companion)) {
                ++filteredOut;
                host_.LogLeftOut(listed + companion);
                continue;
            }
            const Handled* itsPhoto = photo.fate == Handled::Gone ? nullptr : &photo;
            if (HandleFile(listed + companion, companion, itsPhoto).fate == Handled::Stop) break;
        }
    }
    // After a failure or an abort the source is not touched again: a card
    // that was pulled out would only add a second message.
    if (copyError || cancelled) return;
    std::vector<std::string> subfolders;
    {
        const WaitScope waiting(&progress.walkWaits, WaitSide::Source, FolderName(folder));
        subfolders = WalkCustody::AwayFor(&custody_, [&] { return ListSubfolders(folder); });
    }
    for (const std::string& subfolder : subfolders) {
        Checkpoint();
        if (copyError || cancelled) break;
        Walk(folder + subfolder + PathDelim);
        Checkpoint();
        if (copyError || cancelled) break;
    }
}

}  // namespace vonkel
