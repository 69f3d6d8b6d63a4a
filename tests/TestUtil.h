#pragma once
// Shared helpers for the tests: temporary folders, files with set times,
// and guards that put process state back.

#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <mutex>
#include <optional>
#include <regex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "engine/ChecksumList.h"
#include "engine/CopyBatch.h"
#include "platform/FileServices.h"
#include "platform/Streams.h"
#include "platform/Toolkit.h"

namespace vtest {

namespace fs = std::filesystem;

// A fresh folder below the system's temporary folder, removed with everything
// in it (read-only bits included) when the guard ends.
// Pages of the file at path in memory (mincore); -1 when it cannot be told.
inline long CachedPages(const std::string& path) {
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    struct stat st {};
    const bool ok = fd >= 0 && fstat(fd, &st) == 0;
    void* map = ok && st.st_size > 0 ? mmap(nullptr, static_cast<std::size_t>(st.st_size),
                                            PROT_READ, MAP_SHARED, fd, 0)
                                     : MAP_FAILED;
    if (fd >= 0) close(fd);
    if (!ok) return -1;
    if (st.st_size == 0) return 0;
    if (map == MAP_FAILED) return -1;
    const auto size = static_cast<std::size_t>(st.st_size);
    const auto page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
    std::vector<unsigned char> resident((size + page - 1) / page);
    long cached = -1;
    if (mincore(map, size, resident.data()) == 0)
        cached = std::count_if(resident.begin(), resident.end(),
                               [](unsigned char r) { return (r & 1) != 0; });
    munmap(map, size);
    return cached;
}

// Writes the file's pages to the disk and lets them go; returns the pages
// left in memory (where the memory is the medium, all of them).
inline long DropPages(const std::string& path) {
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return -1;
    fdatasync(fd);
    posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
    close(fd);
    return CachedPages(path);
}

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

// Whether path is a folder's checksum list, which every folder that
// receives copies holds beside them: the listings of the photos a test
// expects leave it out.
inline bool IsChecksumList(const fs::path& path) {
    return path.filename() == vonkel::kChecksumListName;
}

// How many copies in the making (hidden ".….vonkel-tmp" files) folder holds.
inline int CopiesInTheMaking(const std::string& folder) {
    int n = 0;
    for (const auto& e : fs::directory_iterator(folder))
        n += vonkel::IsCopyTempName(e.path().filename().string()) ? 1 : 0;
    return n;
}

inline std::string ReadFile(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), {});
}

// Sets TZ for the length of a test and puts the old one back.
class TimeZone {
  public:
    explicit TimeZone(const char* tz) {
        if (const char* old = std::getenv("TZ")) saved_ = old;
        setenv("TZ", tz, 1);
        tzset();
    }
    ~TimeZone() {
        if (saved_)
            setenv("TZ", saved_->c_str(), 1);
        else
            unsetenv("TZ");
        tzset();
    }

  private:
    std::optional<std::string> saved_;
};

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

// One command of a shell line, ended when it has not finished within
// seconds: a mount, an unmount or a look at a mounted drive waits as long as
// its driver does, and a driver that does not answer must fail the test,
// not hold it.
inline std::string Bounded(const std::string& command, int seconds = 60) {
    return "timeout -k 5 " + std::to_string(seconds) + " " + command;
}

// Flushes the file system that holds path, and only that one: a sync() of
// every file system waits for any hung drive on the machine. True when done.
inline bool FlushFileSystem(const std::string& path) {
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    const bool done = syncfs(fd) == 0;
    close(fd);
    return done;
}

// Unmounts the drive at dir; one that stays busy is detached (unmounted
// once nothing uses it any more).
inline void UnmountDrive(const std::string& dir) {
    std::system(
        (Bounded("umount '" + dir + "'") + " 2>/dev/null || " + Bounded("umount -l '" + dir + "'"))
            .c_str());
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

// A file system of its own in an image file, on a loop device, mounted at
// dir (root only): "ext4" through the kernel, or "exfat-fuse" through FUSE
// as Debian mounts a card. Unmounted and released when it ends.
class LoopMount {
  public:
    LoopMount(const std::string& image, const std::string& dir, const std::string& type,
              const std::string& options = {})
        : image_(image), dir_(dir), type_(type), options_(options) {
        fs::create_directories(dir);
        const std::string mkfs = type == "ext4" ? "mkfs.ext4 -q -F " : "mkfs.exfat ";
        if (!IsRoot() || std::system(("truncate -s 64M '" + image + "'").c_str()) != 0 ||
            std::system((Bounded(mkfs + "'" + image + "'") + " >/dev/null 2>&1").c_str()) != 0)
            return;
        Mount();
    }
    LoopMount(const LoopMount&) = delete;
    LoopMount& operator=(const LoopMount&) = delete;
    bool Mounted() const { return mounted_; }

    bool Mount() {
        std::string cmd;
        if (type_ == "ext4") {
            cmd = Bounded("mount -t ext4 -o loop" + (options_.empty() ? "" : "," + options_) +
                          " '" + image_ + "' '" + dir_ + "'");
        } else {
            // FUSE drivers take a device, not an image.
            if (device_.empty()) {
                FILE* p = popen(Bounded("losetup -f --show '" + image_ + "'").c_str(), "r");
                char buf[64] = {};
                if (p && std::fgets(buf, sizeof buf, p)) device_ = buf;
                if (p) pclose(p);
                while (!device_.empty() && device_.back() == '\n') device_.pop_back();
                if (device_.empty()) return false;
            }
            cmd = Bounded("mount.exfat-fuse " + (options_.empty() ? "" : "-o " + options_ + " ") +
                          device_ + " '" + dir_ + "'") +
                  " >/dev/null 2>&1";
        }
        mounted_ = std::system(cmd.c_str()) == 0 &&
                   std::system(Bounded("mountpoint -q '" + dir_ + "'").c_str()) == 0;
        return mounted_;
    }
    void Unmount() {
        if (mounted_) UnmountDrive(dir_);
        mounted_ = false;
    }
    ~LoopMount() {
        Unmount();
        if (!device_.empty()) std::system(Bounded("losetup -d " + device_).c_str());
    }

  private:
    std::string image_, dir_, type_, options_, device_;
    bool mounted_ = false;
};

// A folder seen through the tests' own FUSE drive (tests/fuse/flipfs.cpp),
// mounted at dir while it lives (root only, with /dev/fuse): it flips the
// first byte of every file whose name holds text as it stores it (only the
// first such file with once); extra passes further options (--vary,
// --hold). A held read is let go before the drive is unmounted.
class FlipDrive {
  public:
    FlipDrive(const std::string& backing, const std::string& dir, const std::string& text,
              bool once, const std::string& extra = {})
        : backing_(backing) {
        fs::create_directories(backing);
        fs::create_directories(dir);
        if (!IsRoot() || !fs::exists("/dev/fuse")) return;
        const std::string cmd =
            Bounded(std::string(VONKEL_TEST_FLIPFS) + " '" + backing + "' '" + dir + "' '" + text +
                    "'" + (once ? " --once" : "") + " " + extra) +
            " 2>/dev/null";
        mounted_ = std::system(cmd.c_str()) == 0 &&
                   std::system(Bounded("mountpoint -q '" + dir + "'").c_str()) == 0;
        dir_ = dir;
    }
    ~FlipDrive() {
        Release();
        if (mounted_) UnmountDrive(dir_);
    }
    FlipDrive(const FlipDrive&) = delete;
    FlipDrive& operator=(const FlipDrive&) = delete;
    bool Mounted() const { return mounted_; }
    // Lets every held read go on.
    void Release() { WriteFile(backing_ + "/.release", ""); }

  private:
    std::string backing_, dir_;
    bool mounted_ = false;
};

// Sectors the block device under mountPoint has read; -1 when it cannot be
// told.
inline long long SectorsRead(const std::string& mountPoint) {
    FILE* p = popen(Bounded("findmnt -n -o SOURCE '" + mountPoint + "'").c_str(), "r");
    char buf[256] = {};
    if (!p || !std::fgets(buf, sizeof buf, p)) {
        if (p) pclose(p);
        return -1;
    }
    pclose(p);
    std::string device = fs::path(std::string(buf).substr(0, std::strlen(buf) - 1)).filename();
    std::ifstream stat("/sys/block/" + device + "/stat");
    long long readIos = 0, merged = 0, sectors = -1;
    stat >> readIos >> merged >> sectors;
    return sectors;
}

// A drive that does not answer, as a dying card or a hung network drive: a
// FUSE drive (the tests' own flipfs, altering nothing) whose driver is
// stopped once it is mounted at dir, with DCIM/100CANON on it (root only, with
// /dev/fuse). Every look-up on it waits until the guard ends, which lets the
// driver go on and unmounts it; or until MaxStop has passed, so that code that
// waits for the drive fails its test instead of hanging it.
class StoppedDrive {
  public:
    static constexpr std::chrono::seconds MaxStop{5};

    explicit StoppedDrive(const std::string& dir) : dir_(dir) {
        const std::string backing = dir + ".backing";
        fs::create_directories(backing + "/DCIM/100CANON");
        fs::create_directories(dir);
        if (!IsRoot() || !fs::exists("/dev/fuse")) return;
        // Nothing is cached: every look-up goes to the stopped driver.
        const char* argv[] = {VONKEL_TEST_FLIPFS,
                              backing.c_str(),
                              dir.c_str(),
                              "never-altered",
                              "-f",
                              "-o",
                              "attr_timeout=0,entry_timeout=0,negative_timeout=0",
                              nullptr};
        driver_ = fork();
        if (driver_ == 0) {
            const int quiet = open("/dev/null", O_WRONLY);
            dup2(quiet, 2);
            execv(argv[0], const_cast<char* const*>(argv));
            _exit(127);
        }
        // The kernel's list of mounts tells without asking the drive.
        for (int i = 0; i < 500 && driver_ > 0 && !Listed(); ++i) usleep(10'000);
        stopped_ = Listed() && kill(driver_, SIGSTOP) == 0;
        if (stopped_)
            watchdog_ = std::thread([this] {
                std::unique_lock<std::mutex> lock(mutex_);
                if (!ending_.wait_for(lock, MaxStop, [this] { return end_; }))
                    kill(driver_, SIGCONT);
            });
    }
    ~StoppedDrive() {
        if (watchdog_.joinable()) {
            {
                std::lock_guard<std::mutex> lock(mutex_);
                end_ = true;
            }
            ending_.notify_one();
            watchdog_.join();
        }
        if (driver_ <= 0) return;
        kill(driver_, SIGCONT);
        umount2(dir_.c_str(), MNT_DETACH);
        // Unmounted, the driver ends by itself.
        int status = 0;
        for (int i = 0; i < 500; ++i) {
            if (waitpid(driver_, &status, WNOHANG) == driver_) return;
            usleep(10'000);
        }
        kill(driver_, SIGKILL);
        waitpid(driver_, &status, 0);
    }
    StoppedDrive(const StoppedDrive&) = delete;
    StoppedDrive& operator=(const StoppedDrive&) = delete;
    bool Stopped() const { return stopped_; }

  private:
    bool Listed() const {
        return ReadFile("/proc/self/mountinfo").find(" " + dir_ + " ") != std::string::npos;
    }
    std::string dir_;
    pid_t driver_ = -1;
    bool stopped_ = false;
    std::thread watchdog_;
    std::mutex mutex_;
    std::condition_variable ending_;
    bool end_ = false;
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

// Limits the copy batch to files copies while it lives (1: every copy is
// named before the next is decided, as before batches).
class ScopedBatchLimit {
  public:
    explicit ScopedBatchLimit(std::size_t files) { vonkel::CopyBatch::LimitFiles(files); }
    ~ScopedBatchLimit() { vonkel::CopyBatch::LimitFiles(0); }
    ScopedBatchLimit(const ScopedBatchLimit&) = delete;
    ScopedBatchLimit& operator=(const ScopedBatchLimit&) = delete;
};

// Acts as another program would at the file layer's steps while it lives.
class ScopedAct {
  public:
    using Act = std::function<void(vonkel::FileStep, const std::string&)>;
    explicit ScopedAct(Act act) {
        act_ = std::move(act);
        vonkel::FaultSeam::Trace = &Call;
    }
    ~ScopedAct() {
        vonkel::FaultSeam::Trace = nullptr;
        act_ = nullptr;
    }
    ScopedAct(const ScopedAct&) = delete;
    ScopedAct& operator=(const ScopedAct&) = delete;

  private:
    static void Call(vonkel::FileStep step, const std::string& path) {
        if (act_) act_(step, path);
    }
    static inline Act act_;
};

// Records the file layer's steps (create, time, flush, name, folder flush)
// with their paths while it lives; some come from the thread a flush runs on.
class StepRecorder {
  public:
    StepRecorder() {
        current_ = this;
        vonkel::FaultSeam::Trace = &Record;
    }
    ~StepRecorder() {
        vonkel::FaultSeam::Trace = nullptr;
        current_ = nullptr;
    }
    StepRecorder(const StepRecorder&) = delete;
    StepRecorder& operator=(const StepRecorder&) = delete;

    // "create /a/b", "time /a/b", "flush /a/b", "name /a/b", "folder /a/";
    // a hidden name's token (new each copy) is left out: "/a/.b.vonkel-tmp".
    std::vector<std::string> Steps() {
        std::lock_guard<std::mutex> lock(mutex_);
        return steps_;
    }
    void Add(const std::string& step) {
        std::lock_guard<std::mutex> lock(mutex_);
        steps_.push_back(step);
    }

  private:
    static void Record(vonkel::FileStep step, const std::string& path) {
        static const char* const names[] = {"create", "time",  "flush", "name",
                                            "folder", "check", "remove"};
        static const std::regex token(R"(\.[0-9a-f]{16}(\.vonkel-tmp)$)");
        if (current_)
            current_->Add(std::string(names[static_cast<int>(step)]) + " " +
                          std::regex_replace(path, token, "$1"));
    }
    static inline StepRecorder* current_ = nullptr;
    std::mutex mutex_;
    std::vector<std::string> steps_;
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
        vonkel::FaultSeam::Trace = nullptr;
        vonkel::TFileStream::UseHiddenNamesOnly(false);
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
    int signal = 0;         // the signal that ended it
    bool timedOut = false;  // it had not ended in time and was killed (the test fails)
    std::string out;
};

// Runs program with args in a child process whose SIGXFSZ has its default
// action (ending the process), as it has for a program started from a shell,
// with a file-size limit of fileSizeLimit bytes when that is not negative,
// and as the user uid (with that user's group only) when uid is not negative.
// A child that has not ended within bound is killed, and the test fails.
inline ChildResult RunChild(const std::string& program, const std::vector<std::string>& args,
                            long long fileSizeLimit = -1, int uid = -1,
                            std::chrono::seconds bound = std::chrono::seconds(120)) {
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
        if (uid >= 0) {
            const struct passwd* pw = getpwuid(static_cast<uid_t>(uid));
            const gid_t gid = pw ? pw->pw_gid : static_cast<gid_t>(uid);
            if (setgroups(0, nullptr) != 0 || setgid(gid) != 0 ||
                setuid(static_cast<uid_t>(uid)) != 0)
                _exit(126);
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
    const auto until = std::chrono::steady_clock::now() + bound;
    int status = 0;
    bool ended = false;
    // Its output until it ends; a child that has ended while something it
    // started still holds the pipe is not waited for.
    for (;;) {
        if (std::chrono::steady_clock::now() >= until) {
            r.timedOut = true;
            break;
        }
        struct pollfd ready = {out[0], POLLIN, 0};
        const int polled = poll(&ready, 1, 100);
        if (polled > 0) {
            const ssize_t n = read(out[0], buf, sizeof buf);
            if (n > 0) {
                r.out.append(buf, static_cast<std::size_t>(n));
                continue;
            }
            if (n < 0 && errno == EINTR) continue;
            break;
        }
        if (polled < 0 && errno != EINTR) break;
        if (waitpid(pid, &status, WNOHANG) == pid) {
            ended = true;
            fcntl(out[0], F_SETFL, O_NONBLOCK);
            for (ssize_t n; (n = read(out[0], buf, sizeof buf)) > 0;)
                r.out.append(buf, static_cast<std::size_t>(n));
            break;
        }
    }
    close(out[0]);
    while (!ended && !r.timedOut) {
        const pid_t done = waitpid(pid, &status, WNOHANG);
        if (done == pid || (done < 0 && errno != EINTR)) break;
        if (std::chrono::steady_clock::now() >= until)
            r.timedOut = true;
        else
            usleep(10'000);
    }
    if (r.timedOut) {
        ADD_FAILURE() << program << " did not end within " << bound.count() << " s";
        kill(pid, SIGKILL);
        while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        return r;  // the test's own kill is not how the child ended
    }
    r.exited = WIFEXITED(status);
    r.exitCode = r.exited ? WEXITSTATUS(status) : -1;
    r.signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
    return r;
}

// Debian's checker of checksum lists, run in folder on its list
// ("xxh128sum -c vonkel.xxh128"): exit code 0 when every line is OK. The
// test is skipped by the caller where the program is not installed.
inline bool HaveListChecker() {
    return fs::exists("/usr/bin/xxh128sum");
}
inline ChildResult CheckList(const std::string& folder) {
    return RunChild("/bin/sh",
                    {"-c", "cd \"$1\" && exec xxh128sum -c vonkel.xxh128 2>&1", "sh", folder});
}

}  // namespace vtest
