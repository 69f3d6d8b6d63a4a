#include "engine/CopyRun.h"

#include <chrono>
#include <future>
#include <optional>
#include <set>
#include <vector>

#include "engine/Copier.h"
#include "engine/Naming.h"
#include "engine/Run.h"
#include "platform/Errors.h"
#include "platform/FileControls.h"
#include "platform/FileServices.h"

namespace vonkel {

namespace {

constexpr char CR = '\r';

// Only a full path names the same folder all through the run: the walk makes
// each folder it lists the current one.
bool IsUsableFolder(const std::string& dir) {
    return !dir.empty() && dir.front() == PathDelim && DirectoryExists(dir);
}

std::string FolderNotFound(const char* which, const std::string& dir) {
    return std::string(which) + " map niet gevonden:" + CR + dir + ".";
}

}  // namespace

bool CopyRun::Prepare(const std::string& source, const std::string& dest) {
    if (!IsUsableFolder(source)) {
        host_.ShowError(FolderNotFound("Bron", source));
        return false;
    }
    if (!IsUsableFolder(dest)) {
        host_.ShowError(FolderNotFound("Doel", dest));
        return false;
    }
    // By its text, and by what it names: "/foto/src/./", "/foto//src/" or a
    // link to the source are the source too.
    if (SameFolderText(source, dest) || SameFolder(source, dest)) {
        host_.ShowError("Bronmap en doelmap zijn hetzelfde !");
        return false;
    }
    sourceDir = source;
    destDir = dest;
    return true;
}

void CopyRun::Reset() {
    knownDayDirs_.clear();
    copyError = false;
    cancelled = false;
    fileCount = 0;
    totalBytes = 0;
    progress.Start();
}

void CopyRun::Execute() {
    // What the run will handle, for the copy panel, counted beside the walk
    // so that it never holds the first copy up; a count that fails stops
    // nothing.
    progress.StartCount(sourceDir, fileList_.Mask());
    try {
        Walk(sourceDir);
    } catch (...) {
        progress.StopCount();
        // What was copied before the failure is kept, so it is flushed too.
        Flush();
        throw;
    }
    progress.StopCount();
    if (const int error = Flush(); error != 0 && !copyError) {
        copyError = true;
        host_.ShowError(CopyFailureText("schrijven naar", destDir, ErrorText(error)));
    }
}

// Waits until the destination's file system has the run's copies on the
// disk, keeping the window alive: a photographer formats the card once the
// summary says the copies are made, and a copy still in the page cache is
// lost at a power cut. The flush itself cannot be interrupted, so an abort
// asked for meanwhile changes nothing: every file was already copied.
int CopyRun::Flush() {
    const bool cancelledBefore = cancelled;
    auto flushed = std::async(std::launch::async, [dir = destDir] { return SyncFileSystem(dir); });
    while (flushed.wait_for(std::chrono::milliseconds(5)) != std::future_status::ready)
        host_.Pump();
    cancelled = cancelledBefore;
    return flushed.get();
}

void CopyRun::Walk(const std::string& folder) {
    host_.Pump();

    fileList_.SetDirectory(folder);
    // The list is shared by every level of the walk: keep this folder's names.
    const std::vector<std::string> names = fileList_.Items();
    std::string listed = fileList_.Directory();
    if (listed.empty() || listed.back() != PathDelim) listed += PathDelim;

    for (const std::string& name : names) {
        if (copyError || cancelled) break;
        // A copy in the making that a crash left behind (the destination may
        // lie inside the source) is never a photo.
        if (IsCopyTempName(name)) continue;

        // The source path is never cut: a cut path would name another file.
        const std::string sourcePath = listed + name;
        const std::optional<DosDateTime> stamp = FileTime(sourcePath);
        if (!stamp) {
            // Gone since the listing: nothing to copy. Any other reason is a
            // file that was not copied, and the run must not end as if it was.
            const int error = GetLastError();
            if (error == 2) continue;
            copyError = true;
            host_.ShowError(CopyFailureText("lezen van", sourcePath, ErrorText(error)));
            host_.LogCopy(sourcePath, destDir + name, true);
            break;
        }

        // A file without a usable date has no day folder to go to: it goes
        // straight into the destination folder.
        std::string dateFolder;
        if (options.datePrefix && *stamp != NoDosDateTime) {
            dateFolder = DateFolderName(*stamp);
            const std::string dayDir = destDir + dateFolder;
            // Each day folder is looked up once a run, not once a file.
            if (!knownDayDirs_.contains(dayDir)) {
                if (!DirectoryExists(dayDir)) {
                    try {
                        CreateDir(dayDir);
                    } catch (const EInOutError&) {
                        copyError = true;
                        host_.ShowError("Fout bij maken van map: " + dayDir + ".");
                        return;
                    }
                }
                knownDayDirs_.insert(dayDir);
            }
            dateFolder += PathDelim;
        }

        destFileName = destDir + dateFolder + name;
        const bool taken = FileExists(destFileName);
        if (taken && options.onlyRecent && !IsMoreRecent(*stamp, destFileName)) {
            progress.FileSkipped(progress.SizeOf(folder, name));
            continue;
        }

        host_.ShowFileName(name);

        bool namesExhausted = false;
        if (taken && options.resolveConflicts) {
            const std::string alternative = GetAlternativeFileName(destFileName);
            if (alternative == "ERROR")
                namesExhausted = true;
            else
                destFileName = alternative;
        }
        host_.Pump();

        if (namesExhausted) {
            // Never write anywhere but the destination: a file with no free
            // numbered name left fails like any other copy.
            copyError = true;
            host_.ShowError(
                CopyFailureText("schrijven naar", destFileName,
                                "Alle genummerde namen (_01 tot en met _99) zijn al in gebruik"));
        } else {
            try {
                progress.FileBegins(progress.SizeOf(folder, name));
                const std::int64_t bytes =
                    CopyFileWithProgress(sourcePath, destFileName, true, progressBar_);
                totalBytes += static_cast<long double>(bytes);
                ++fileCount;
                progress.FileCopied(bytes);
            } catch (const EFileCopyException& e) {
                copyError = true;
                if (e.Kind == CopyKindRead)
                    host_.ShowError(
                        CopyFailureText("lezen van", sourcePath, ErrorText(e.ErrorCode)));
                else
                    host_.ShowError(
                        CopyFailureText("schrijven naar", destFileName, ErrorText(e.ErrorCode)));
            }
        }
        host_.LogCopy(sourcePath, destFileName, copyError);
    }

    // After a failure or an abort the source is not touched again: a card
    // that was pulled out would only add a second message.
    if (copyError || cancelled) return;
    for (const std::string& subfolder : ListSubfolders(folder)) {
        if (copyError || cancelled) break;
        host_.Pump();
        Walk(folder + subfolder + PathDelim);
        host_.Pump();
    }
}

}  // namespace vonkel
