#pragma once
// The window's check-box options, one row each: loading, saving, locking
// during a run and the tests all read this table, so an option is added in
// one place.

#include <QCheckBox>

#include "engine/CopyRun.h"
#include "ui/u_vonkel.h"

namespace vonkel {

struct OptionRow {
    const char* key;               // settings key in the VONKEL section
    bool CopyOptions::*field;      // what the run does with it
    QCheckBox* TForm1::*checkBox;  // the window's check box
    bool byDefault;                // without a settings file
};

// In the order the settings file has always held them.
inline constexpr OptionRow kOptionRows[] = {
    {"AlleenRecenter", &CopyOptions::onlyRecent, &TForm1::OnlyRecentCheckBox, true},
    {"DatumPrefix", &CopyOptions::datePrefix, &TForm1::DatePrefixCheckBox, true},
    {"ConflictVermijding", &CopyOptions::resolveConflicts, &TForm1::ResolveCheckBox, true},
};

// The options the settings file alone sets (no check box): only those who
// want them other than the default change them there.
struct HiddenOptionRow {
    const char* key;
    bool CopyOptions::*field;
    bool byDefault;
};

inline constexpr HiddenOptionRow kHiddenOptionRows[] = {
    // Off: the speed of copies not read back.
    {"Controleren", &CopyOptions::verify, true},
    // Off: no checksum list beside the copies.
    {"Controlelijst", &CopyOptions::checksumList, true},
    // On: day folders by the day a photo was taken (the window's menu on the
    // day folders' box sets it too).
    {"OpnameDatum", &CopyOptions::captureDate, false},
};

}  // namespace vonkel
