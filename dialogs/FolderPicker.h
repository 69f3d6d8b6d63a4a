#pragma once
// The folder picker behind the two browse buttons.

#include <string>

namespace vonkel {

// Lets the user choose a folder; Title stands above the folder tree.
// Returns the chosen folder's full path, or an empty string on cancel.
std::string SelectFolder(const std::string& title);

}  // namespace vonkel
