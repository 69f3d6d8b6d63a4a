#pragma once
// Shared helpers for the tests: temporary folders, files with set times,
// and guards that put process state back.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/FileServices.h"
#include "platform/Streams.h"
#include "platform/Toolkit.h"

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

// ---- Global hooks, taken away however a test ends -------------------------------------
// A failing assertion leaves its test at once; a hook it installed must not
// go on to act in the next test.

// The pump hook for the guard's life.
class ScopedPumpHook {
  public:
    explicit ScopedPumpHook(std::function<void()> hook = {}) { Set(std::move(hook)); }
    ~ScopedPumpHook() { vonkel::Application().PumpHook = nullptr; }
    ScopedPumpHook(const ScopedPumpHook&) = delete;
    ScopedPumpHook& operator=(const ScopedPumpHook&) = delete;
    void Set(std::function<void()> hook) { vonkel::Application().PumpHook = std::move(hook); }
};

// A fault armed in the file layer's seam, disarmed when the guard ends.
// Makes every new file take a hidden name first, as on a file system that
// cannot hold a file without a name (FUSE, FAT), while it lives.
class ScopedHiddenNames {
  public:
    explicit ScopedHiddenNames(bool on = true) { vonkel::TFileStream::UseHiddenNamesOnly(on); }
    ~ScopedHiddenNames() { vonkel::TFileStream::UseHiddenNamesOnly(false); }
    ScopedHiddenNames(const ScopedHiddenNames&) = delete;
    ScopedHiddenNames& operator=(const ScopedHiddenNames&) = delete;
};

class ScopedFault {
  public:
    ScopedFault() = default;
    ScopedFault(vonkel::FaultOp op, int nth, int err) { Arm(op, nth, err); }
    ~ScopedFault() { vonkel::FaultSeam::Disarm(); }
    ScopedFault(const ScopedFault&) = delete;
    ScopedFault& operator=(const ScopedFault&) = delete;
    void Arm(vonkel::FaultOp op, int nth, int err) { vonkel::FaultSeam::Arm(op, nth, err); }
};

// The folder browser's answer for the guard's life.
class ScopedBrowseHook {
  public:
    explicit ScopedBrowseHook(vonkel::BrowseFolderFn hook) {
        vonkel::SetBrowseFolderHook(std::move(hook));
    }
    ~ScopedBrowseHook() { vonkel::SetBrowseFolderHook(nullptr); }
    ScopedBrowseHook(const ScopedBrowseHook&) = delete;
    ScopedBrowseHook& operator=(const ScopedBrowseHook&) = delete;
};

// Every global hook cleared when it starts and when it ends: for fixtures
// whose tests set hooks of their own.
class NoHooks {
  public:
    NoHooks() { Clear(); }
    ~NoHooks() { Clear(); }
    NoHooks(const NoHooks&) = delete;
    NoHooks& operator=(const NoHooks&) = delete;

  private:
    static void Clear() {
        vonkel::Application().PumpHook = nullptr;
        vonkel::FaultSeam::Disarm();
        vonkel::SetShowModalHook(nullptr);
        vonkel::SetBrowseFolderHook(nullptr);
    }
};

// Runs f, expects it to throw E carrying error number code (its ErrorCode),
// and hands the exception back for further checks.
template <typename E, typename F>
std::optional<E> ExpectError(F&& f, int code) {
    try {
        f();
    } catch (const E& e) {
        EXPECT_EQ(e.ErrorCode, code) << e.what();
        return e;
    }
    ADD_FAILURE() << "no exception of the expected type";
    return std::nullopt;
}

// How a child process ended and what it printed.
struct ChildResult {
    bool exited = false;  // ended by itself (not by a signal)
    int exitCode = -1;
    int signal = 0;  // the signal that ended it
    std::string out;
};

// Runs program with args in a child process whose SIGXFSZ has its default
// action (ending the process), as it has for a program started from a shell,
// with a file-size limit of fileSizeLimit bytes when that is not negative.
inline ChildResult RunChild(const std::string& program, const std::vector<std::string>& args,
                            long long fileSizeLimit = -1) {
    std::vector<std::string> all{program};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& a : all) argv.push_back(a.data());
    argv.push_back(nullptr);
    int out[2];
    if (pipe(out) != 0) throw std::runtime_error("pipe");
    const pid_t pid = fork();
    if (pid < 0) throw std::runtime_error("fork");
    if (pid == 0) {
        struct sigaction dfl {};
        dfl.sa_handler = SIG_DFL;
        sigaction(SIGXFSZ, &dfl, nullptr);
        if (fileSizeLimit >= 0) {
            const struct rlimit lim = {static_cast<rlim_t>(fileSizeLimit),
                                       static_cast<rlim_t>(fileSizeLimit)};
            setrlimit(RLIMIT_FSIZE, &lim);
        }
        dup2(out[1], 1);
        close(out[0]);
        close(out[1]);
        execv(argv[0], argv.data());
        _exit(127);
    }
    close(out[1]);
    ChildResult r;
    char buf[4096];
    for (ssize_t n; (n = read(out[0], buf, sizeof buf)) != 0;) {
        if (n < 0) {
            if (errno == EINTR) continue;
            break;
        }
        r.out.append(buf, static_cast<std::size_t>(n));
    }
    close(out[0]);
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    r.exited = WIFEXITED(status);
    r.exitCode = r.exited ? WEXITSTATUS(status) : -1;
    r.signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
    return r;
}

}  // namespace vtest
