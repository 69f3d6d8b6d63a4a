#pragma once
// File services: the operating system's file operations as the program
// expects them, with the original system's error numbers and rules
// (attributes, read-only for everyone, deny-write share mode).

#include <cstdint>
#include <ctime>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "platform/Exceptions.h"
#include "platform/Hashing.h"

namespace vonkel {

inline constexpr char PathDelim = '/';

// Packed local time of a file's last write: seconds/2 in bits 0-4, minutes
// 5-10, hours 11-15, day 16-20, month 21-24, years since 1980 in 25-31.
// Compared as a signed integer; -1 means "none".
using DosDateTime = std::int32_t;
inline constexpr DosDateTime NoDosDateTime = -1;

struct DosDateParts {
    int Year = 1980, Month = 1, Day = 1, Hour = 0, Minute = 0, Second = 0;
};

// Local time of t packed; -1 when the year lies outside 1980..2107.
DosDateTime PackDosDateTime(std::time_t t);
DosDateParts UnpackDosDateTime(DosDateTime d);
// Back to calendar time through mktime (local time); -1 when d names no valid time.
std::time_t DosDateTimeToTime(DosDateTime d);

// Attribute bits.
inline constexpr int faReadOnly = 0x01;
inline constexpr int faHidden = 0x02;
inline constexpr int faSysFile = 0x04;
inline constexpr int faVolumeID = 0x08;
inline constexpr int faDirectory = 0x10;
inline constexpr int faArchive = 0x20;

// True only for an existing entry that is not a folder (links followed).
bool FileExists(const std::string& path);
// True when path names a folder; a trailing "/" is accepted.
bool DirectoryExists(const std::string& path);
// True when the entry path is a folder itself, not a symbolic link to one:
// a link in the destination may lead anywhere.
bool OwnDirectoryExists(const std::string& path);

// The file's stamp, read from the folder entry (one stat, the file is not
// opened, so a file that may not be read still has a time, as in a folder
// listing). nullopt when the entry cannot be looked up (last error set: 2 for
// a file that is gone); -1 inside when the time lies outside 1980..2107.
std::optional<DosDateTime> FileTime(const std::string& path);

// What one look-up (links followed) tells of an entry.
struct TFileStamp {
    DosDateTime Time = NoDosDateTime;  // -1 outside 1980..2107
    std::int64_t Size = 0;
    bool Folder = false;
    struct timespec LastWrite {};  // exact, as the file system keeps it
    bool Regular = true;           // a regular file (or a link to one)
};
// As FileTime, with the size and whether it is a folder, from the same stat.
std::optional<TFileStamp> FileStamp(const std::string& path);
// What stands at a destination name, in one look-up where nothing does:
// the entry (a link's target for a link), or nullopt with noEntry telling
// whether the name is free of any entry, a dangling link included. Sets no
// error number.
std::optional<TFileStamp> EntryStamp(const std::string& path, bool* noEntry);

// How finely the file system that holds path keeps a file's last-write
// time, in nanoseconds: two seconds on FAT and wherever it cannot be told
// (FUSE drivers, network drives), ten milliseconds on the kernel's exFAT,
// a hundred nanoseconds on NTFS, one on the kernel's other file systems.
std::int64_t TimeGrain(const std::string& path);

// Hashes the bytes of the file at path that lie in parts (offset, length;
// a length of -1 runs to the file's end), in order, into hasher (reset
// first). A link at path is followed only with followLink; a FIFO or device
// never hangs the read. The system is told the parts are read once, not in
// sequence, so that it reads no more of the medium than they hold. answered,
// when given, follows each megabyte read. False on failure (last error set).
bool HashFileParts(const std::string& path,
                   const std::vector<std::pair<std::int64_t, std::int64_t>>& parts, THasher& hasher,
                   bool followLink, const std::function<void()>& answered = {});

// -1 when the path does not exist.
int FileGetAttr(const std::string& path);
// Only the read-only bit has an effect (write permission); false on failure.
// Read-only clears every write bit; any value without it gives the owner
// write permission back. Refused (32) while a stream of this layer holds the
// file for reading with deny-write, so a copy onto itself never changes the
// source's permissions.
bool FileSetAttr(const std::string& path, int attr);

// Which entry a name held when it was looked at, so that only that one is
// ever replaced. The change time tells a file from a later one that was
// given the number of a removed one, as ext4 does at once.
struct TEntryId {
    std::uint64_t Device = 0, Inode = 0;
    std::int64_t Changed = 0;  // nanoseconds
    bool operator==(const TEntryId&) const = default;
};

// What replacing the entry at path (by a rename onto it) would meet: 0 when
// the name is free or may be replaced, else the error number: 206 for a name
// longer than the file system allows, 5 for a
// symbolic link (nothing is ever changed through one), a folder, or a
// read-only file unless replaceReadOnly; 32 while a stream of this layer holds
// the file with deny-write. mode gets the entry's permission bits, or -1 when
// the name is free; id the entry's identity (zero when free).
int ReplaceCheck(const std::string& path, bool replaceReadOnly, int* mode = nullptr,
                 TEntryId* id = nullptr);

// True when both paths name the same existing folder, however spelt
// ("/a/b/", "/a/b/./", "/a//b", a link to it, and "/a/B/" where the file
// system ignores letter case). "/a/b/" and "/a/B/" are two folders where it
// keeps case.
bool SameFolder(const std::string& a, const std::string& b);

// Writes folder's own entries (the names made in it) to the disk; 0 when
// done, else the error number. Blocks until the disk has them. A file system
// that cannot flush a folder this way (EINVAL) has nothing to flush.
int SyncFolder(const std::string& folder);
// The same for several folders. A folder on a file system named in
// wholeFileSystems (by the key TFileStream::Device gives its files) is
// flushed with that whole file system, once for all its folders: one wait
// for the disk instead of one a folder. A file system in flushedSince was
// flushed whole after the names were made (its value: that flush's error
// number), so it is not flushed again. A key never names another file
// system whose whole flush does not reach the disk, whatever drive has
// taken the device number since.
int SyncFolders(const std::set<std::string>& folders,
                const std::set<std::uint64_t>& wholeFileSystems, std::string* failedFolder,
                const std::map<std::uint64_t, int>& flushedSince = {});

// Asks the system to read the first bytes of the file at path into memory
// in the background, so that a read of them soon finds them there; unless
// some of them are there already (a file read before is read whole). Opens
// the file for reading only and follows no link. Returns 1 when the bytes
// were found in memory, 0 when they were asked for, -1 when nothing could be
// done (no such file, or few files to spare for the process).
int ReadAheadFile(const std::string& path, std::int64_t bytes);

// How many files the process may hold open at once. The file layer raises
// the limit to what the system allows when it is loaded.
long OpenFilesLimit();

// Whether folder's file system takes two names that differ only in letter
// case for the same name: FAT and exFAT always; anywhere else as a probe
// file in folder shows (made and removed at once). True when it cannot be
// told: a numbered name too many loses nothing, a copy that takes another's
// name does.
bool FoldsCase(const std::string& folder);
// name as a file system that ignores letter case compares it: Unicode case
// folding; bytes that are no UTF-8 stay as they are but for A-Z.
std::string FoldCase(const std::string& name);

// The hidden name beside dest that a copy in the making takes where its file
// system has no files without a name: ".<name>.<token>.vonkel-tmp", with a
// token (16 hexadecimal digits) new each call, so that no two copies, of one
// run or of two, ever meet at one; with shortName the name is replaced by a
// hash of it, for a file system that cannot hold the long form.
std::string HiddenCopyName(const std::string& dest, bool shortName = false);
// True for a name of the form ".<anything>.vonkel-tmp": in a destination
// such a file is a copy in the making, not a photo.
bool IsCopyTempName(const std::string& name);
// True for a name HiddenCopyName gives, of exactly that form.
bool IsHiddenCopyName(const std::string& name);
// Removes from folder the copies in the making that runs left behind (a
// kill, a pulled drive): regular files with a name of HiddenCopyName's form
// that no stream holds any more (each copy in the making keeps its file
// locked). Another run's copy in the making is left alone. Says nothing
// of what it could not remove.
void RemoveLeftoverCopies(const std::string& folder);

// One level; throws EInOutError with the error number on failure.
void CreateDir(const std::string& path);
// False on failure (last error set); read-only files are refused (5), and so
// are files a stream of this layer holds with deny-write (32). A symbolic link
// is removed itself, never its target.
bool DeleteFile(const std::string& path);

// The names of folder's visible subfolders, what the walk enters: not hidden
// (a name beginning with "."), and never a symbolic link to a folder, so a
// link cycle can never make the walk recurse forever. Sorted without regard
// to case (names equal that way by their bytes), so the order never depends
// on the file system: ext4 and tmpfs list in an arbitrary order, and a
// camera's 100CANON must come before its 101CANON. An entry is looked up only
// where the listing does not tell its type. Throws EInOutError when the
// folder's entries cannot be read.
std::vector<std::string> ListSubfolders(const std::string& folder);

// Every name in folder, of any kind, in the order the folder is read; no
// entry is looked up. Throws EInOutError when the folder cannot be read.
std::vector<std::string> FolderEntryNames(const std::string& folder);

// Wildcard match as the original system did it, without regard to case:
// "*" any run, "?" one character, "*.*" every name; a mask ending in ".*"
// also matches the name without extension ("IMG.*" matches "IMG").
bool MatchesMask(const std::string& name, const std::string& mask);

// Makes folder the current folder (throws EInOutError when it cannot), then
// lists the regular files matching each ";"-separated mask, in one read of
// the folder, sorted without regard to case; a name matched by two masks is
// listed twice. Blanks (spaces, tabs) around each mask are
// dropped; an empty mask lists nothing. A name beginning with "._" (a Mac's
// resource fork beside a photo) is listed only by "*.*" or "*". Only regular
// files and links to them are listed; equal names keep their masks' order. unmatched (when given)
// gets, from the same read and sorted alike, the regular files (and links to
// them) that no mask matches, each once.
std::vector<std::string> ListFiles(const std::string& folder, const std::string& masks,
                                   std::vector<std::string>* unmatched = nullptr);

// As ListFiles, without making folder the current folder: the current
// folder is the whole process's, and a run lists beside other threads.
// Throws EInOutError when the folder cannot be opened or read.
std::vector<std::string> ListFolderFiles(const std::string& folder, const std::string& masks,
                                         std::vector<std::string>* unmatched = nullptr);

// What one folder holds, for counting what a walk of it will meet: the files
// ListFiles would list (a name matched by two masks twice), each with its size
// (links followed), and the names of the subfolders ListSubfolders would
// give, in the order the folder is read. One read of the folder and one
// look-up per listed file, made through the open folder; the current folder
// stays as it is, so a count may run beside a walk. stop, asked before each
// look-up, ends the listing early. Throws EInOutError when the folder cannot
// be read.
struct TFolderContents {
    std::vector<std::pair<std::string, std::int64_t>> Files;
    std::vector<std::string> Subfolders;
};
TFolderContents ReadFolderContents(const std::string& folder, const std::string& masks,
                                   const std::function<bool()>& stop);

// Puts the process's current folder back when it ends. Listing a folder makes
// it current, and a current folder on a memory card keeps the card from being
// unmounted after the run.
class TCurrentFolderKeeper {
  public:
    TCurrentFolderKeeper();
    ~TCurrentFolderKeeper();
    TCurrentFolderKeeper(const TCurrentFolderKeeper&) = delete;
    TCurrentFolderKeeper& operator=(const TCurrentFolderKeeper&) = delete;

  private:
    int fd_ = -1;
};

// The current folder as the system gives it (no trailing "/" except for the root).
std::string GetCurrentFolder();

// The error number of the last failed operation of this layer.
int GetLastError();
void SetLastError(int code);
// errno -> the original system's error number; path decides between 2 and 3
// for ENOENT (a missing folder on the way gives 3).
int ErrnoToError(int err, const std::string& path = {});

// Process-wide error mode: kept and handed back, no effect on this system.
inline constexpr unsigned SEM_FAILCRITICALERRORS = 0x0001;
inline constexpr unsigned SEM_NOOPENFILEERRORBOX = 0x8000;
unsigned SetErrorMode(unsigned mode);  // returns the previous mode
unsigned GetErrorMode();

// Full path of the running program.
std::string ExePath();
// Replaces the extension of path's name part, or appends ext when there is none.
std::string ChangeFileExt(const std::string& path, const std::string& ext);
// Folder part of a path, up to and including the last "/".
std::string ExtractFilePath(const std::string& path);
// Name part of a path, after the last "/".
std::string ExtractFileName(const std::string& path);

// Fault seam for faults the system cannot make on demand: the Nth call
// (1-based, counted from Arm) of op fails with errno err, once. Open counts
// the opens of TFileStream (all but fmCreate) and the look-ups of FileTime; Create the
// fmCreate opens; Read and Write each call of TFileStream::Read and Write
// (the call transfers nothing). Arm replaces an armed fault.
//
// Flush counts every flush of a file's data or of a folder to the disk;
// Close each close of a file stream (the descriptor is released all the
// same, and the close reports the error, as a file system that could not
// store the data reports it). Rename counts each rename that gives a copy
// its name without replacing anything or by exchanging two entries: failed
// with EINVAL, it takes the way of a driver that has no such rename
// (exfat-fuse and other FUSE drivers) on any disk.
enum class FaultOp { Open, Create, Read, Write, Flush, Close, Rename };

// The steps that decide what a power cut can leave: a file created new, its
// time set, its data flushed, its data read back, its name given (twice
// where an empty file of its own takes the name first), a folder's names
// flushed, a leftover copy about to be removed. A test records their order
// through FaultSeam::Trace, and may act at any of them as another program
// would.
enum class FileStep { Create, SetTime, Flush, Name, FlushFolder, ReadBack, Remove };

struct FaultSeam {
    static void Arm(FaultOp op, int nth, int err);
    static void Disarm();
    // True (and errno set) when this call of op is to fail.
    static bool Hit(FaultOp op);
    // True while a fault waits for its call.
    static bool Armed();
    // Called (when set) with each step and the path it concerns.
    static void (*Trace)(FileStep step, const std::string& path);
    static void Note(FileStep step, const std::string& path) {
        if (Trace) Trace(step, path);
    }
};

}  // namespace vonkel
