#pragma once
// The folder picker behind the two browse buttons.

#include <string>

namespace vonkel {

// Lets the user choose a folder; Title stands above the folder tree. The
// browser opens on current (a folder field's text) or, when that is gone, the
// nearest folder above it; on the home folder when current is empty, not a
// full path, or on a medium that does not answer at once.
// Returns the chosen folder's full path, or an empty string on cancel.
std::string SelectFolder(const std::string& title, const std::string& current = {});

}  // namespace vonkel
