// Texts of the copy run.

#include "engine/Run.h"

#include <cmath>
#include <cstdio>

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

std::string SummaryText(int fileCount, long double totalBytes, int filteredOut, int alreadyPresent,
                        int checkedFromMedium, int checkedFromSystem) {
    std::string text = std::string("Klaar met kopiëren.") + CR + CR +
                       "Totaal aantal bestanden: " + std::to_string(fileCount) + "." + CR +
                       "Totaal aantal bytes: " + SizeText(totalBytes) + ".";
    if (filteredOut != 0) text += CR + ("Buiten het filter: " + std::to_string(filteredOut) + ".");
    if (alreadyPresent != 0) text += CR + ("Al aanwezig: " + std::to_string(alreadyPresent) + ".");
    if (checkedFromMedium != 0)
        text +=
            CR + ("Teruggelezen en gelijk aan het origineel: " + std::to_string(checkedFromMedium) +
                  ".");
    if (checkedFromSystem != 0)
        text +=
            CR +
            ("Alleen uit het geheugen gecontroleerd: " + std::to_string(checkedFromSystem) + ".");
    return text;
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

}  // namespace vonkel
