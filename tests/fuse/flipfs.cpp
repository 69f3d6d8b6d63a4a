// A drive that alters what it stores: a FUSE passthrough of a folder that
// flips the first byte of every file whose name holds a given text as it is
// written, and reports success. With --once only the first such file is
// altered. What cp, or any program that does not read its copies back, takes
// for a good copy.
//
// Two more faults of a card: --vary NAME LETTERS gives a file whose name
// holds NAME other bytes at each read from its start: at the k-th its first
// byte is flipped by the k-th letter ("A" none, "B" one bit, ...; the last
// letter from then on), as a failing card reader or a file still being
// written would. --hold NAME makes every read of a file whose name holds NAME
// wait until a file ".release" appears in BACKING, as a card that does not
// answer would; a held read gives way when the drive is unmounted.
//
// Two faults of a destination: with --stall, once a file ".stall" appears in
// BACKING, every flush and every file made waits until ".release" appears
// there too, as a stalled drive or a frozen file system would (reads and
// writes of open files go on; ".release-flush" lets the flushes go on
// alone); --slow-flush MS makes each flush take MS
// milliseconds, as a slow stick or a network share that still answers would.
// --rename-stamps gives every file the drive renames the time of renaming,
// as some FUSE drivers of FAT do; --round-times-up keeps a time set on a file
// rounded up to the next even second, as some FAT drivers do.
//
//   vonkel_test_flipfs BACKING MOUNTPOINT TEXT [--once] [--vary NAME LETTERS]
//                      [--hold NAME] [--stall] [--slow-flush MS]
//                      [--rename-stamps] [--round-times-up] [FUSE options]

#define FUSE_USE_VERSION 31

#include <dirent.h>
#include <fcntl.h>
#include <fuse3/fuse.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace {

std::string backing;
std::string text;
bool once = false;
std::atomic<bool> flipped{false};
std::mutex mutex;
std::set<std::uint64_t> altering;  // the open files whose first byte is altered
std::string varying, letters, holding;
int readsFromStart = 0;  // of the varying file
std::atomic<bool> unmounting{false};
bool stalls = false;
bool renameStamps = false;
bool roundTimesUp = false;
int slowFlushMs = 0;

// Until ".release" appears in BACKING, or the drive is unmounted.
void AwaitRelease() {
    const std::string release = backing + "/.release";
    while (access(release.c_str(), F_OK) != 0 && !unmounting) usleep(10000);
}

// With --stall, once ".stall" is there: until the drive is released, or,
// for a flush, until ".release-flush" is there too.
void Stall(bool flush) {
    if (!stalls || access((backing + "/.stall").c_str(), F_OK) != 0) return;
    const std::string release = backing + "/.release", flushes = backing + "/.release-flush";
    while (access(release.c_str(), F_OK) != 0 && !unmounting &&
           (!flush || access(flushes.c_str(), F_OK) != 0))
        usleep(10000);
}

std::string Real(const char* path) {
    return backing + path;
}

int Err(int rc) {
    return rc < 0 ? -errno : rc;
}

int GetAttr(const char* path, struct stat* st, fuse_file_info*) {
    return Err(lstat(Real(path).c_str(), st));
}

int ReadDir(const char* path, void* buf, fuse_fill_dir_t fill, off_t, fuse_file_info*,
            fuse_readdir_flags) {
    DIR* d = opendir(Real(path).c_str());
    if (!d) return -errno;
    while (const dirent* e = readdir(d)) fill(buf, e->d_name, nullptr, 0, fuse_fill_dir_flags{});
    closedir(d);
    return 0;
}

int MkDir(const char* path, mode_t mode) {
    return Err(mkdir(Real(path).c_str(), mode));
}

int Unlink(const char* path) {
    return Err(unlink(Real(path).c_str()));
}

int RmDir(const char* path) {
    return Err(rmdir(Real(path).c_str()));
}

int Rename(const char* from, const char* to, unsigned int flags) {
    if (flags & ~RENAME_NOREPLACE) return -EINVAL;
    const int rc = Err(renameat2(AT_FDCWD, Real(from).c_str(), AT_FDCWD, Real(to).c_str(), flags));
    if (rc == 0 && renameStamps) utimensat(AT_FDCWD, Real(to).c_str(), nullptr, 0);
    return rc;
}

int ChMod(const char* path, mode_t mode, fuse_file_info*) {
    return Err(chmod(Real(path).c_str(), mode));
}

int Truncate(const char* path, off_t size, fuse_file_info* fi) {
    return Err(fi ? ftruncate(static_cast<int>(fi->fh), size) : truncate(Real(path).c_str(), size));
}

int UTimens(const char* path, const struct timespec ts[2], fuse_file_info* fi) {
    struct timespec times[2] = {ts[0], ts[1]};
    if (roundTimesUp && times[1].tv_nsec != UTIME_NOW && times[1].tv_nsec != UTIME_OMIT &&
        (times[1].tv_nsec != 0 || times[1].tv_sec % 2 != 0)) {
        times[1].tv_sec += times[1].tv_sec % 2 != 0 ? 1 : 2;
        times[1].tv_nsec = 0;
    }
    return Err(fi ? futimens(static_cast<int>(fi->fh), times)
                  : utimensat(AT_FDCWD, Real(path).c_str(), times, AT_SYMLINK_NOFOLLOW));
}

// Whether writes to this file are altered: decided when it is made.
bool Alters(const char* path) {
    if (std::strstr(path, text.c_str()) == nullptr) return false;
    return !once || !flipped.exchange(true);
}

int Create(const char* path, mode_t mode, fuse_file_info* fi) {
    Stall(false);
    const int fd = open(Real(path).c_str(), fi->flags, mode);
    if (fd < 0) return -errno;
    fi->fh = static_cast<std::uint64_t>(fd);
    if (Alters(path)) {
        const std::lock_guard<std::mutex> lock(mutex);
        altering.insert(fi->fh);
    }
    return 0;
}

bool Holds(const char* path, const std::string& name) {
    return !name.empty() && std::strstr(path, name.c_str()) != nullptr;
}

int Open(const char* path, fuse_file_info* fi) {
    const int fd = open(Real(path).c_str(), fi->flags);
    if (fd < 0) return -errno;
    fi->fh = static_cast<std::uint64_t>(fd);
    // Every read of these reaches the drive, none is answered from the
    // system's cache.
    if (Holds(path, varying) || Holds(path, holding)) fi->direct_io = 1;
    return 0;
}

int Read(const char* path, char* buf, size_t size, off_t offset, fuse_file_info* fi) {
    if (Holds(path, holding)) AwaitRelease();
    const int n = static_cast<int>(pread(static_cast<int>(fi->fh), buf, size, offset));
    if (n > 0 && offset == 0 && Holds(path, varying)) {
        const std::lock_guard<std::mutex> lock(mutex);
        const std::size_t k = static_cast<std::size_t>(readsFromStart++);
        const char letter = letters.empty() ? 'A' : letters[std::min(k, letters.size() - 1)];
        buf[0] = static_cast<char>(buf[0] ^ (letter - 'A'));
    }
    return Err(n);
}

int Write(const char*, const char* buf, size_t size, off_t offset, fuse_file_info* fi) {
    bool alter = false;
    if (offset == 0 && size > 0) {
        const std::lock_guard<std::mutex> lock(mutex);
        alter = altering.contains(fi->fh);
    }
    const int fd = static_cast<int>(fi->fh);
    if (!alter) return Err(static_cast<int>(pwrite(fd, buf, size, offset)));
    std::vector<char> altered(buf, buf + size);
    altered[0] ^= 0x20;
    return Err(static_cast<int>(pwrite(fd, altered.data(), size, offset)));
}

int StatFs(const char*, struct statvfs* st) {
    return Err(statvfs(backing.c_str(), st));
}

int Flush(const char*, fuse_file_info*) {
    return 0;
}

int Release(const char*, fuse_file_info* fi) {
    {
        const std::lock_guard<std::mutex> lock(mutex);
        altering.erase(fi->fh);
    }
    close(static_cast<int>(fi->fh));
    return 0;
}

int FSync(const char*, int dataOnly, fuse_file_info* fi) {
    Stall(true);
    if (slowFlushMs > 0) usleep(static_cast<useconds_t>(slowFlushMs) * 1000);
    const int fd = static_cast<int>(fi->fh);
    return Err(dataOnly ? fdatasync(fd) : fsync(fd));
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 4) {
        std::fprintf(stderr, "usage: %s BACKING MOUNTPOINT TEXT [--once] [FUSE options]\n",
                     argv[0]);
        return 2;
    }
    char* real = realpath(argv[1], nullptr);
    if (!real) return 2;
    backing = real;
    std::free(real);
    text = argv[3];
    std::vector<char*> args{argv[0], argv[2]};
    for (int i = 4; i < argc; ++i) {
        if (std::strcmp(argv[i], "--once") == 0) {
            once = true;
        } else if (std::strcmp(argv[i], "--vary") == 0 && i + 2 < argc) {
            varying = argv[++i];
            letters = argv[++i];
        } else if (std::strcmp(argv[i], "--hold") == 0 && i + 1 < argc) {
            holding = argv[++i];
        } else if (std::strcmp(argv[i], "--round-times-up") == 0) {
            roundTimesUp = true;
        } else if (std::strcmp(argv[i], "--rename-stamps") == 0) {
            renameStamps = true;
        } else if (std::strcmp(argv[i], "--stall") == 0) {
            stalls = true;
        } else if (std::strcmp(argv[i], "--slow-flush") == 0 && i + 1 < argc) {
            slowFlushMs = std::atoi(argv[++i]);
        } else {
            args.push_back(argv[i]);
        }
    }
    fuse_operations ops{};
    ops.getattr = GetAttr;
    ops.readdir = ReadDir;
    ops.mkdir = MkDir;
    ops.unlink = Unlink;
    ops.rmdir = RmDir;
    ops.rename = Rename;
    ops.chmod = ChMod;
    ops.truncate = Truncate;
    ops.utimens = UTimens;
    ops.create = Create;
    ops.open = Open;
    ops.read = Read;
    ops.write = Write;
    ops.statfs = StatFs;
    ops.flush = Flush;
    ops.release = Release;
    ops.fsync = FSync;
    ops.destroy = [](void*) { unmounting = true; };
    return fuse_main(static_cast<int>(args.size()), args.data(), &ops, nullptr);
}
