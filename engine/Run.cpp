// The copy run: the start button's handler.

#include "engine/Run.h"

#include <QLineEdit>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <future>

#include "dialogs/nldlg32.h"
#include "platform/Errors.h"
#include "ui/u_vonkel.h"

namespace vonkel {

namespace {
constexpr char CR = '\r';

std::string OneDecimal(long double value, const char* unit) {
    // printf rounds halves to even on the binary value; the summary rounds
    // them away from zero (1280 bytes is 1,3 Kb).
    const long double rounded = std::floor(value * 10.0L + 0.5L) / 10.0L;
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.1Lf %s", rounded, unit);
    return buf;
}
}  // namespace

std::string SizeText(long double t) {
    if (t < 1024.0L) {
        char buf[64];
        std::snprintf(buf, sizeof buf, "%.0Lf bytes", std::floor(t + 0.5L));
        return buf;
    }
    if (t < 1048576.0L) return OneDecimal(t / 1024.0L, "Kb");
    if (t < 1073741824.0L) return OneDecimal(t / 1048576.0L, "Mb");
    return OneDecimal(t / 1073741824.0L, "Gb");
}

std::string SummaryText(int fileCount, long double totalBytes) {
    return std::string("Klaar met kopiëren.") + CR + CR +
           "Totaal aantal bestanden: " + std::to_string(fileCount) + "." + CR +
           "Totaal aantal bytes: " + SizeText(totalBytes) + ".";
}

std::string CopyFailureText(const std::string& what, const std::string& path,
                            const std::string& reason) {
    return "Er is een fout opgetreden tijdens het " + what + ":" + CR + CR + path + "." + CR + CR +
           "\"" + reason + ".\"";
}

bool SameFolderText(const std::string& a, const std::string& b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        auto up = [](char c) {
            return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
        };
        if (up(a[i]) != up(b[i])) return false;
    }
    return true;
}

namespace {
// Locks the window for the length of a run and puts everything back on
// every way out, also when an exception leaves the walk.
class RunScope {
  public:
    RunScope(TForm1& form, bool& running) : form_(form), running_(running) {
        running_ = true;
        form_.DisableControls();
    }
    ~RunScope() {
        form_.EnableControls();
        running_ = false;
    }
    RunScope(const RunScope&) = delete;
    RunScope& operator=(const RunScope&) = delete;

  private:
    TForm1& form_;
    bool& running_;
    TBusyCursor cursor_;
    TCurrentFolderKeeper folder_;
};

// Only a full path names the same folder all through the run: the walk makes
// each folder it lists the current one.
bool IsUsableFolder(const std::string& dir) {
    return !dir.empty() && dir.front() == PathDelim && DirectoryExists(dir);
}

// Waits until the destination's file system has the run's copies on the
// disk, keeping the window alive: a photographer formats the card once the
// summary says the copies are made, and a copy still in the page cache is
// lost at a power cut. The flush itself cannot be interrupted, so an abort
// asked for meanwhile changes nothing: every file was already copied.
int FlushDestination(const std::string& dir, bool& cancelled) {
    const bool cancelledBefore = cancelled;
    auto flushed = std::async(std::launch::async, [dir] { return SyncFileSystem(dir); });
    while (flushed.wait_for(std::chrono::milliseconds(5)) != std::future_status::ready)
        Application().ProcessMessages();
    cancelled = cancelledBefore;
    return flushed.get();
}

void FolderNotFound(const char* which, const std::string& dir) {
    NlMessageDlg(std::string(which) + " map niet gevonden:" + CR + dir + ".", TMsgDlgType::mtError,
                 Btn(mbOK));
}
}  // namespace

void TForm1::StartBtnClick() {
    if (running_) return;
    SourceDir = S(SourceEdit->text());
    if (!IsUsableFolder(SourceDir)) return FolderNotFound("Bron", SourceDir);
    DestDir = S(DestEdit->text());
    if (!IsUsableFolder(DestDir)) return FolderNotFound("Doel", DestDir);
    // By its text, and by what it names: "/foto/src/./", "/foto//src/" or a
    // link to the source are the source too.
    if (SameFolderText(SourceDir, DestDir) || SameFolder(SourceDir, DestDir)) {
        NlMessageDlg("Bronmap en doelmap zijn hetzelfde !", TMsgDlgType::mtError, Btn(mbOK));
        return;
    }

    CopyError = false;
    Cancelled = false;
    FileCount = 0;
    TotalBytes = 0;
    if (UseLog) WriteRunOpening(UseLog, LogFile, exePath_);

    bool walked = false;
    int flushError = 0;
    try {
        RunScope scope(*this, running_);
        try {
            WalkPath(SourceDir);
        } catch (...) {
            // What was copied before the failure is kept, so it is flushed too.
            FlushDestination(DestDir, Cancelled);
            throw;
        }
        walked = true;
        flushError = FlushDestination(DestDir, Cancelled);
    } catch (const EInOutError& e) {
        // A folder of the source that cannot be entered ends the run; say
        // which one, in the user's language.
        ShowException(Exception(
            e.Path.empty() ? e.Message()
                           : "De map kan niet worden geopend:" + std::string(1, CR) + e.Path + "." +
                                 CR + CR + "\"" + ErrorText(e.ErrorCode) + ".\""));
    } catch (const std::exception& e) {
        ShowException(e);
    }

    if (walked && flushError != 0 && !CopyError) {
        CopyError = true;
        NlMessageDlg(CopyFailureText("schrijven naar", DestDir, ErrorText(flushError)),
                     TMsgDlgType::mtError, Btn(mbOK));
    }
    if (walked) {
        if (UseLog) WriteRunClosing(UseLog, LogFile);
        if (!closeRequested_) {
            if (Cancelled)
                NlMessageDlg("Kopiëren afgebroken door gebruiker.", TMsgDlgType::mtInformation,
                             Btn(mbOK));
            if (!Cancelled && !CopyError)
                NlMessageDlg(SummaryText(FileCount, TotalBytes), TMsgDlgType::mtInformation,
                             Btn(mbOK));
        }
    }
    if (closeRequested_) {
        closeRequested_ = false;
        close();
    }
}

}  // namespace vonkel
