// Texts of the copy run.

#include "engine/Run.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace vonkel {

namespace {
constexpr char CR = '\r';
// How many names a count of the summary shows.
constexpr std::size_t kNamesShown = 5;

// Adding half a tenth and flooring settles the rounding before printf sees the value: 1280 bytes
// arrives as 1.25, becomes 12.5, then 13, and prints as 1.3 with the locale's separator.
std::string OneDecimal(long double value, const char* unit) {
    // printf rounds halves to even on the binary value; the summary rounds
    // them away from zero (1280 bytes is 1,3 Kb).
    const long double rounded = std::floor(value * 10.0L + 0.5L) / 10.0L;
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.1Lf %s", rounded, unit);
    return buf;
}
}  // namespace

// Each limit belongs to the larger unit: 1023 stays in bytes, 1024 is already 1.0 Kb and 1048576
// is 1.0 Mb.
std::string SizeText(long double t) {
    if (t < 1024.0L) {
        char buf[64];
        // Progress passes fractions of a file, so halves are rounded up here too; %.0Lf alone
        // could turn 2.5 into 2.
        std::snprintf(buf, sizeof buf, "%.0Lf bytes", std::floor(t + 0.5L));
        return buf;
    }
    if (t < 1048576.0L) return OneDecimal(t / 1024.0L, "Kb");
    if (t < 1073741824.0L) return OneDecimal(t / 1048576.0L, "Mb");
    return OneDecimal(t / 1073741824.0L, "Gb");
}

std::string SummaryText(const RunSummary& run) {
    std::string text = std::string("Klaar met kopiëren.") + CR + CR +
                       "Totaal aantal bestanden: " + std::to_string(run.fileCount) + "." + CR +
                       "Totaal aantal bytes: " + SizeText(run.totalBytes) + ".";
    // The parentheses build a std::string first; CR + what on its own would be pointer arithmetic.
    auto line = [&text](const char* what, int n) {
        if (n != 0) text += CR + (what + std::to_string(n) + ".");
    };
    // A count with the first names below it, and how many more there are.
    auto named = [&](const char* what, int n, const std::vector<std::string>& names) {
        line(what, n);
        if (n == 0) return;
        // The list may hold fewer names than n counts, so both it and kNamesShown limit the loop.
        const std::size_t shown = std::min<std::size_t>(names.size(), kNamesShown);
        for (std::size_t i = 0; i < shown; ++i) text += CR + names[i];
        // Taken from n, not from the list: 12 replaced with 5 names kept gives "en nog 7".
        const int more = n - static_cast<int>(shown);
        if (more > 0) text += CR + ("\xE2\x80\xA6 en nog " + std::to_string(more));
    };
    line("Buiten het filter: ", run.filteredOut);
    line("Al aanwezig: ", run.alreadyPresent);
    named("Vervangen: ", run.replaced, run.replacedNames);
    named("Niet gekopieerd, want de naam is bezet door een ander bestand: ", run.notCopied,
          run.notCopiedNames);
    // No separate count exists for these, so the list must hold every changed name for the number
    // to be right.
    named("Gewijzigd sinds het kopi\xC3\xABren: ", static_cast<int>(run.changedNames.size()),
          run.changedNames);
    line("Teruggelezen en gelijk aan het origineel: ", run.checkedFromMedium);
    line("Alleen uit het geheugen gecontroleerd: ", run.checkedFromSystem);
    return text;
}

// Replaced, not copied and changed keep their zero or empty defaults, so their lines drop out.
std::string SummaryText(int fileCount, long double totalBytes, int filteredOut, int alreadyPresent,
                        int checkedFromMedium, int checkedFromSystem) {
    RunSummary run;
    run.fileCount = fileCount;
    run.totalBytes = totalBytes;
    run.filteredOut = filteredOut;
    run.alreadyPresent = alreadyPresent;
    run.checkedFromMedium = checkedFromMedium;
    run.checkedFromSystem = checkedFromSystem;
    return SummaryText(run);
}

// Adds the full stops after path and reason itself, so callers pass both without one.
std::string CopyFailureText(const std::string& what, const std::string& path,
                            const std::string& reason) {
    return "Er is een fout opgetreden tijdens het " + what + ":" + CR + CR + path + "." + CR + CR +
           "\"" + reason + ".\"";
}

}  // namespace vonkel
