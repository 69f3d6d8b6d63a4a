#pragma once
// Shared helpers for the tests: temporary folders, files with set times,
// and guards that put process state back.

#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>

namespace vtest {

namespace fs = std::filesystem;

// A fresh folder below the system's temporary folder, removed with everything
// in it (read-only bits included) when the guard ends.
class TempDir {
  public:
    TempDir() {
        std::string tmpl = (fs::temp_directory_path() / "vonkel-test-XXXXXX").string();
        if (!mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
        path_ = tmpl;
    }
    ~TempDir() {
        std::error_code ec;
        for (auto& e : fs::recursive_directory_iterator(path_, ec))
            fs::permissions(e.path(), fs::perms::owner_all, fs::perm_options::add, ec);
        fs::remove_all(path_, ec);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    // The folder with a final "/", as the program keeps folder paths.
    std::string Dir() const { return path_.string() + "/"; }
    std::string operator/(const std::string& rel) const { return (path_ / rel).string(); }
    const fs::path& Path() const { return path_; }

  private:
    fs::path path_;
};

// Puts the current folder back (listing a folder makes it current).
class CurrentDirGuard {
  public:
    CurrentDirGuard() : saved_(fs::current_path()) {}
    ~CurrentDirGuard() {
        std::error_code ec;
        fs::current_path(saved_, ec);
    }

  private:
    fs::path saved_;
};

inline void WriteFile(const std::string& path, const std::string& content) {
    fs::create_directories(fs::path(path).parent_path());
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f << content;
    if (!f) throw std::runtime_error("cannot write " + path);
}

inline std::string ReadFile(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), {});
}

// Local calendar time -> time_t.
inline std::time_t LocalTime(int y, int mo, int d, int h = 12, int mi = 0, int s = 0) {
    std::tm tm{};
    tm.tm_year = y - 1900;
    tm.tm_mon = mo - 1;
    tm.tm_mday = d;
    tm.tm_hour = h;
    tm.tm_min = mi;
    tm.tm_sec = s;
    tm.tm_isdst = -1;
    return std::mktime(&tm);
}

inline void SetMTime(const std::string& path, std::time_t t) {
    struct timespec ts[2] = {{t, 0}, {t, 0}};
    if (utimensat(AT_FDCWD, path.c_str(), ts, 0) != 0) throw std::runtime_error("utimensat");
}

inline std::time_t MTime(const std::string& path) {
    struct stat st {};
    if (stat(path.c_str(), &st) != 0) return -1;
    return st.st_mtime;
}

inline void MakeReadOnly(const std::string& path) {
    fs::permissions(path, fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                    fs::perm_options::remove);
}

inline bool IsRoot() {
    return geteuid() == 0;
}

// A tiny tmpfs mounted over a folder (a disk that fills up), unmounted when
// the guard ends. Needs root; callers skip when it cannot be mounted.
class TinyTmpfs {
  public:
    TinyTmpfs(const std::string& dir, const char* size) : dir_(dir) {
        fs::create_directories(dir);
        const std::string opts = std::string("size=") + size;
        mounted_ = mount("tmpfs", dir.c_str(), "tmpfs", 0, opts.c_str()) == 0;
        if (!mounted_) error_ = errno;
    }
    ~TinyTmpfs() {
        if (mounted_) umount2(dir_.c_str(), MNT_DETACH);
    }
    TinyTmpfs(const TinyTmpfs&) = delete;
    TinyTmpfs& operator=(const TinyTmpfs&) = delete;
    bool Mounted() const { return mounted_; }
    int Error() const { return error_; }

  private:
    std::string dir_;
    bool mounted_ = false;
    int error_ = 0;
};

}  // namespace vtest
