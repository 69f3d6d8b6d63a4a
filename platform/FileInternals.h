#pragma once
// Internal to the file layer: what its units share and no caller needs.

#include <sys/stat.h>

#include <cstdint>
#include <string>

#include "platform/FileServices.h"

namespace vonkel::fileinternal {

// Sets the last error from errno (mapped) and answers false, for the
// "false on failure" operations.
bool Fail(int err, const std::string& path);

bool HasNoWriteBit(mode_t mode);

// Attribute bits of an entry from its own lstat result; a symbolic link takes
// its type and permissions from its target's stat result when there is one (a
// dangling link has none and counts as system).
int AttrOf(const std::string& name, const struct stat& own, const struct stat* target);

// The input/output error of folder creation and listing, with the last error set.
[[noreturn]] void ThrowInOut(int err, const std::string& path);

std::string StripTrailingDelims(std::string p);

// Whether a file's last-write moment have is the moment asked for: the
// moment itself, or within the 2-second grain of FAT. A file system that
// cannot hold the moment at all (FAT before 1980) stores the nearest it can,
// which is still no time of writing. Only a time within the time the file
// was being written (from writtenFrom until now) ignored the change: a drop
// is caught however long after the writing the time was set.
bool TimeTook(const struct timespec& have, const struct timespec& asked,
              const struct timespec& writtenFrom, const struct timespec& now);

// Which entry a stat result shows: device, inode and change time.
TEntryId EntryIdOf(const struct stat& st);

// The key by which files and folders are counted on one file system for
// its flush (TFileStream::Device, SyncFolders). Where the kernel names
// mounts with ids it never gives another (STATX_MNT_ID_UNIQUE, Linux 6.8),
// that id. Elsewhere the device number, the mount's id and whether a flush
// of the whole file system reaches its disk (wholeFlushReaches): the first
// two can both come back with another drive (ext4 on a loop device
// unmounted, exfat-fuse mounted on it gets the same two), the third tells
// the two kinds of flush apart, so a key taken for a whole flush never
// names a file system that such a flush does not reach.
std::uint64_t FileSystemKey(const struct statx& st, bool wholeFlushReaches);
// The key of the file system that holds path (links followed); 0 when it
// cannot be told.
std::uint64_t FileSystemKeyOf(const std::string& path);

// How many pages of the file's first bytes (0: the whole file) the system
// holds in memory, where the kernel counts them in one call (cachestat,
// Linux 6.5); -1 where it does not.
std::int64_t PagesCounted(int fd, std::int64_t bytes = 0);

}  // namespace vonkel::fileinternal
