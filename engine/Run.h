#pragma once
// Texts of the copy run.

#include <string>

namespace vonkel {

// "%.0f bytes", "%.1f Kb", "%.1f Mb" or "%.1f Gb" with the locale's decimal
// separator; halves are rounded away from zero.
std::string SizeText(long double totalBytes);

// The summary shown after a run that neither failed nor was aborted: the
// files and bytes copied, then, each only when not zero, the files the filter
// left out, those not copied because a copy was already present, the copies
// read back from the medium and found equal to their source, and those
// compared only with what the system gave back.
std::string SummaryText(int fileCount, long double totalBytes, int filteredOut, int alreadyPresent,
                        int checkedFromMedium = 0, int checkedFromSystem = 0);

// The failure message of a copy: what = "lezen van" or "schrijven naar".
std::string CopyFailureText(const std::string& what, const std::string& path,
                            const std::string& reason);

// Folder paths compared without regard to the case of A-Z only.
bool SameFolderText(const std::string& a, const std::string& b);

}  // namespace vonkel
