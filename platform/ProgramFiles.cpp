/*
 * Turns the executable's path and the user's environment into the paths of the settings file and
 * the log, and makes the folders they need. CurrentUserFolders gathers the environment;
 * ProgramFilesFor then works on those strings alone, without looking at the disk. An empty string
 * means "no place" all the way through: BaseFolder returns it, FileIn passes it on and
 * ForceFileFolder answers false to it.
 */
#include "platform/ProgramFiles.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <vector>

#include "platform/FileServices.h"

namespace vonkel {

namespace {

constexpr const char* kFolderName = "vonkel";
constexpr const char* kSettingsName = "vonkel.INI";
constexpr const char* kLogName = "vonkel.log";

bool IsAbsolute(const std::string& path) {
    return !path.empty() && path.front() == PathDelim;
}

// folder must not be empty, since back() needs a character; BaseFolder calls this only after
// IsAbsolute has passed.
std::string WithDelim(std::string folder) {
    if (folder.back() != PathDelim) folder += PathDelim;
    return folder;
}

bool IsInstalled(const std::string& exePath) {
    std::string folder = ExtractFilePath(exePath);
    while (!folder.empty() && folder.back() == PathDelim) folder.pop_back();
    return ExtractFileName(folder) == "bin";
}

// xdg when it is an absolute path, else home's default below it; empty when
// neither gives one.
std::string BaseFolder(const std::string& xdg, const std::string& home, const char* byDefault) {
    if (IsAbsolute(xdg)) return WithDelim(xdg);
    if (IsAbsolute(home)) return WithDelim(home) + byDefault;
    return {};
}

std::string FileIn(const std::string& base, const char* name) {
    return base.empty() ? std::string() : base + kFolderName + PathDelim + name;
}

std::string Env(const char* name) {
    const char* v = std::getenv(name);
    return v ? v : "";
}

}  // namespace

ProgramFiles ProgramFilesFor(const std::string& exePath, const UserFolders& user) {
    if (!IsInstalled(exePath))
        return {ChangeFileExt(exePath, ".INI"), ChangeFileExt(exePath, ".log")};
    return {FileIn(BaseFolder(user.ConfigHome, user.Home, ".config/"), kSettingsName),
            FileIn(BaseFolder(user.StateHome, user.Home, ".local/state/"), kLogName)};
}

UserFolders CurrentUserFolders() {
    UserFolders user{Env("HOME"), Env("XDG_CONFIG_HOME"), Env("XDG_STATE_HOME")};
    if (user.Home.empty()) {
        // A program started by a service or with a cleared environment.
        std::vector<char> buf(16384);
        struct passwd pw {};
        struct passwd* found = nullptr;
        // A missing account entry also returns 0, with found left null. pw_dir points into buf, so
        // it is copied into Home before buf goes.
        if (::getpwuid_r(::getuid(), &pw, buf.data(), buf.size(), &found) == 0 && found &&
            found->pw_dir)
            user.Home = found->pw_dir;
    }
    return user;
}

bool ForceFileFolder(const std::string& filePath) {
    const std::string folder = ExtractFilePath(filePath);
    if (folder.empty()) return false;
    if (DirectoryExists(folder)) return true;
    // Starting at 1 skips the root's own slash, and the slash that ends folder makes the last step
    // the whole path: /a/b/ gives /a, then /a/b.
    for (std::size_t slash = folder.find(PathDelim, 1); slash != std::string::npos;
         slash = folder.find(PathDelim, slash + 1)) {
        const std::string step = folder.substr(0, slash);
        if (::mkdir(step.c_str(), 0700) != 0 && errno != EEXIST) return false;
    }
    // mkdir also reports EEXIST for a plain file of that name, so only this check proves there is
    // a folder.
    return DirectoryExists(folder);
}

}  // namespace vonkel
