#pragma once
// Where the program keeps its own two files, the settings file and the copy
// log.
//
// Run from its build folder or as a portable copy in a folder of its own, the
// program keeps them beside itself, named after the executable: build/vonkel
// gives build/vonkel.INI and build/vonkel.log, so a copy carried on a stick
// takes its settings along. Installed, that folder is a shared one such as
// /usr/bin that its users cannot write (and that root should not write into),
// so the files go where Linux programs keep them, whoever runs it:
//
//   settings  $XDG_CONFIG_HOME/vonkel/vonkel.INI  (default ~/.config)
//   log       $XDG_STATE_HOME/vonkel/vonkel.log   (default ~/.local/state)
//
// "Installed" means the executable lies in a folder named "bin", the
// installation's bin/ (/usr/bin, /usr/local/bin, /opt/vonkel/bin, ~/.local/bin,
// a staged DESTDIR/usr/bin alike). The rule looks at the path only, never at
// who may write where, so one copy of the program finds the same files every
// time it starts, for every user.

#include <string>

namespace vonkel {

struct ProgramFiles {
    std::string Settings;
    std::string Log;
};

// What the rule reads of the user's environment, as found: empty when unset.
struct UserFolders {
    std::string Home;        // $HOME, or the account's home folder when that is unset
    std::string ConfigHome;  // $XDG_CONFIG_HOME
    std::string StateHome;   // $XDG_STATE_HOME
};

// The two files of the program at exePath for that user. An XDG variable that
// is not an absolute path is ignored, as the XDG base directory rules ask, and
// the default below the home folder is used. When neither gives an absolute
// folder, the installed program has no place for that file: its path is
// empty, so the settings are not read, their save reports the usual failure,
// and the log stays off.
ProgramFiles ProgramFilesFor(const std::string& exePath, const UserFolders& user);

// The running process's user folders.
UserFolders CurrentUserFolders();

// Creates the folders missing on the way to filePath's folder, each readable
// by its owner alone (the XDG rule for folders a program creates there). True
// when the folder exists afterwards.
bool ForceFileFolder(const std::string& filePath);

}  // namespace vonkel
