// The source tree walk: every listed file of a folder, then its visible
// subfolders, all flattened into the one destination folder.

#include <QLabel>

#include "dialogs/nldlg32.h"
#include "engine/Copier.h"
#include "engine/Naming.h"
#include "engine/Run.h"
#include "platform/Errors.h"
#include "ui/u_vonkel.h"

namespace vonkel {

namespace {
void ShowError(const std::string& text) {
    NlMessageDlg(text, TMsgDlgType::mtError, Btn(mbOK));
}
}  // namespace

void TForm1::WalkPath(const std::string& folder) {
    Application().ProcessMessages();

    FileListBox->SetDirectory(folder);
    // The list box is shared by every level of the walk: keep this folder's names.
    const std::vector<std::string> names = FileListBox->Items();
    std::string listed = FileListBox->Directory();
    if (listed.empty() || listed.back() != PathDelim) listed += PathDelim;

    for (const std::string& name : names) {
        if (CopyError || Cancelled) break;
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
            CopyError = true;
            ShowError(CopyFailureText("lezen van", sourcePath, ErrorText(error)));
            if (UseLog) WriteFileLine(UseLog, LogFile, sourcePath, DestDir + name, true);
            break;
        }

        // A file without a usable date has no day folder to go to: it goes
        // straight into the destination folder.
        std::string dateFolder;
        if (DatePrefix && *stamp != NoDosDateTime) {
            dateFolder = DateFolderName(*stamp);
            const std::string dayDir = DestDir + dateFolder;
            if (!DirectoryExists(dayDir)) {
                try {
                    CreateDir(dayDir);
                } catch (const EInOutError&) {
                    CopyError = true;
                    ShowError("Fout bij maken van map: " + dayDir + ".");
                    return;
                }
            }
            dateFolder += PathDelim;
        }

        DestFileName = DestDir + dateFolder + name;
        const bool taken = FileExists(DestFileName);
        if (taken && OnlyRecent && !IsMoreRecent(*stamp, DestFileName)) continue;

        FnLabel->setText(Q(name));

        bool namesExhausted = false;
        if (taken && ResolveConflicts) {
            const std::string alternative = GetAlternativeFileName(DestFileName);
            if (alternative == "ERROR")
                namesExhausted = true;
            else
                DestFileName = alternative;
        }
        Application().ProcessMessages();

        if (namesExhausted) {
            // Never write anywhere but the destination: a file with no free
            // numbered name left fails like any other copy.
            CopyError = true;
            ShowError(
                CopyFailureText("schrijven naar", DestFileName,
                                "Alle genummerde namen (_01 tot en met _99) zijn al in gebruik"));
        } else {
            try {
                const std::int64_t bytes =
                    CopyFileWithProgress(sourcePath, DestFileName, true, ProgressBar);
                TotalBytes += static_cast<long double>(bytes);
                ++FileCount;
            } catch (const EFileCopyException& e) {
                CopyError = true;
                if (e.Kind == 1)
                    ShowError(CopyFailureText("lezen van", sourcePath, ErrorText(e.ErrorCode)));
                else
                    ShowError(
                        CopyFailureText("schrijven naar", DestFileName, ErrorText(e.ErrorCode)));
            }
        }
        if (UseLog) WriteFileLine(UseLog, LogFile, sourcePath, DestFileName, CopyError);
    }

    // After a failure or an abort the source is not touched again: a card
    // that was pulled out would only add a second message.
    if (CopyError || Cancelled) return;
    for (const TSearchRec& entry : ScanSubfolders(folder)) {
        if (CopyError || Cancelled) break;
        Application().ProcessMessages();
        if (entry.Name.empty() || entry.Name[0] == '.' || !(entry.Attr & faDirectory)) continue;
        Application().ProcessMessages();
        WalkPath(folder + entry.Name + PathDelim);
        Application().ProcessMessages();
    }
}

}  // namespace vonkel
