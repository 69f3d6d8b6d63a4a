#pragma once
// Texts of the copy run.

#include <string>
#include <vector>

namespace vonkel {

// "%.0f bytes", "%.1f Kb", "%.1f Mb" or "%.1f Gb" with the locale's decimal
// separator; halves are rounded away from zero.
std::string SizeText(long double totalBytes);

// What the summary says of a run that neither failed nor was aborted.
struct RunSummary {
    int fileCount = 0;                        // files copied
    long double totalBytes = 0;               // their bytes
    int filteredOut = 0;                      // files the filter left out
    int alreadyPresent = 0;                   // files whose copy was there already
    int notCopied = 0;                        // files kept out as another file holds their name
    std::vector<std::string> notCopiedNames;  // the first of those
    int replaced = 0;                         // copies that replaced another photo
    std::vector<std::string> replacedNames;   // the first of those
    std::vector<std::string> changedNames;    // copies changed since they were listed
    int checkedFromMedium = 0;  // copies read back from the medium, equal to their source
    int checkedFromSystem = 0;  // copies compared with what the system gave back
};

// The summary: the files and bytes copied, then, each only when not zero,
// the files the filter left out, those not copied because their copy was
// there already, the copies that replaced another photo, those kept out
// because another file holds their name, the copies found changed since
// they were listed (each of those three with the first names, and how many
// more), the copies read back from the medium and found equal to their
// source, and those compared only with what the system gave back.
std::string SummaryText(const RunSummary& run);
std::string SummaryText(int fileCount, long double totalBytes, int filteredOut, int alreadyPresent,
                        int checkedFromMedium = 0, int checkedFromSystem = 0);

// The failure message of a copy: what = "lezen van" or "schrijven naar".
std::string CopyFailureText(const std::string& what, const std::string& path,
                            const std::string& reason);

}  // namespace vonkel
