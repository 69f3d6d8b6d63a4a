#pragma once
// File streams with 64-bit sizes. A read fills the buffer unless the file
// ends or an error occurs; a write writes everything unless an error occurs,
// so a short count always comes with an error number (GetLastError).

#include <time.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "platform/FileServices.h"
#include "platform/Hashing.h"

namespace vonkel {

// Open modes, combined with a share mode.
inline constexpr unsigned fmOpenRead = 0x0000;
inline constexpr unsigned fmOpenWrite = 0x0001;
inline constexpr unsigned fmOpenReadWrite = 0x0002;
inline constexpr unsigned fmCreate = 0xFF00;  // new file, or an existing one cut to 0
inline constexpr unsigned fmShareExclusive = 0x0010;
inline constexpr unsigned fmShareDenyWrite = 0x0020;
inline constexpr unsigned fmShareDenyNone = 0x0040;
// Share modes as the original system had them: fmShareExclusive,
// fmShareDenyWrite and no share bits at all (compatibility mode, which denied
// everyone there) deny writers. While a stream that denies writers is open,
// the file cannot be created, truncated, opened for writing or deleted through
// this layer (sharing violation, 32, which takes precedence over the read-only
// refusal); while a reading stream denies writers, FileSetAttr refuses it too.
// Denying readers is not enforced. fmShareDenyNone denies nobody.

// Seek origins.
inline constexpr int soFromBeginning = 0;
inline constexpr int soFromCurrent = 1;
inline constexpr int soFromEnd = 2;

// What one fstat tells of an open file.
struct TFileInfo {
    std::int64_t Size = 0;
    struct timespec LastWrite {};  // exact, as the file system keeps it
    int Mode = 0;                  // permission bits
};

class TFileStream {
  public:
    // Throws EFOpenError (open) or EFCreateError (fmCreate) carrying the error
    // number (the last error is set as well).
    TFileStream(const std::string& path, unsigned mode);
    ~TFileStream();
    TFileStream(const TFileStream&) = delete;
    TFileStream& operator=(const TFileStream&) = delete;

    // fmCreate opens the new or emptied file for reading and writing. An
    // existing file without write permission is refused (5), root included.
    // Every open uses O_NONBLOCK, so a FIFO under the name never hangs the
    // open or a read (it has no effect on regular files).

    std::int64_t Read(void* buffer, std::int64_t count);
    std::int64_t Write(const void* buffer, std::int64_t count);
    // The error number of this stream's last Read or Write: 0 when it moved
    // everything or stopped only at the end of the file. Kept per stream, so
    // that a short count's cause survives whatever runs after it.
    int Error() const { return error_; }
    // Copies up to count bytes from source's position to this stream's
    // position inside the kernel, sparing every byte two trips through a user
    // buffer. Returns the bytes copied. Whatever it leaves (the kernel cannot
    // copy between these files, any error, the end of the source) is for
    // Read and Write to move, which tell a failure's side and number; so it
    // never sets the last error itself.
    std::int64_t CopyFrom(TFileStream& source, std::int64_t count);
    std::int64_t Size() const;
    // Size, exact last-write moment and permission bits as they were when
    // the stream was opened (the open looks them up anyway).
    const TFileInfo& Info() const { return opened_; }
    // Sets the permission bits of the open file (a fresh copy that must end
    // with an older file's permissions); false on failure (last error set).
    bool SetMode(int mode);
    std::int64_t Position() const { return position_; }
    // New position, or -1 (last error set).
    std::int64_t Seek(std::int64_t offset, int origin);
    int Handle() const { return fd_; }
    const std::string& FileName() const { return path_; }

    // -1 when the time cannot be read or lies outside 1980..2107.
    DosDateTime GetFileTime() const;
    // False when the time could not be set.
    bool SetFileTime(DosDateTime stamp);

    // A new file in the making for dest, never an entry that was there
    // before: where dest's file system allows, a file without a name in dest's
    // folder (nothing can reach it, and a crash or power cut leaves nothing
    // behind); elsewhere a file created exclusively under a hidden name of
    // its own beside dest (HiddenCopyName), which no other run can have and
    // which stays locked while this stream holds it. Throws EFCreateError.
    static std::unique_ptr<TFileStream> CreateNew(const std::string& dest);
    // Tests: make CreateNew and the flushes behave as on a file system
    // without files without a name whose whole-file-system flush is not
    // trusted (FUSE drivers, network drives): hidden names, each file flushed
    // on its own.
    static void UseHiddenNamesOnly(bool only);
    // False for a file made by CreateNew without a name.
    bool Named() const { return named_; }
    // True when one flush of the whole file system that holds the file puts
    // it on the disk (the kernel's own disk file systems); false where only a
    // flush of the file itself reaches the driver or the server (FUSE,
    // network file systems) or the kind is not known.
    bool FileSystemFlushReaches() const { return wholeFlush_; }

    // Sets the last-write moment exactly (and the access time to now, which
    // some FUSE drivers need to take the change). 0 when set; else the error
    // number; 5 when the system refuses the change itself (not the owner).
    int SetTimes(const struct timespec& lastWrite);
    // 0 when the file's last-write moment is lastWrite (within the 2-second
    // grain of FAT), or any moment outside the time the file was being
    // written (a file system that cannot hold the moment stores the nearest
    // one it can); else 29: the file system kept the time of writing.
    int CheckTime(const struct timespec& lastWrite) const;
    // Once the file has its name: 0 when its last-write moment is still the
    // one set (SetTimes), as CheckTime tells; else it is set once more, on
    // the file under its name, and flushed: some drivers (FUSE) stamp the
    // time of renaming on a file they rename. 29 when the driver keeps the
    // time of renaming all the same; another error number when the file
    // could not be reached. 0 as well when no time was set, the drive
    // refuses the change (not the owner), or the name no longer holds this
    // file (another program's now).
    int KeepTimeAtName();
    // Waits until the file's data (dataOnly) or its data and its inode (time,
    // size, permissions) are on the disk; reaches FUSE drivers too. False on
    // failure (last error set).
    bool Flush(bool dataOnly);
    // Waits until everything written to the file system that holds the file
    // is on the disk (the kernel's own file systems; FUSE drivers are not
    // reached). False on failure (last error set).
    bool FlushFileSystem();
    // The key of the file system that holds the file, by which SyncFolders
    // knows the folders on it: the mount's own id where the kernel never
    // gives it to another mount; elsewhere one that a drive mounted later on
    // the same device number shares only if a flush of its whole file
    // system reaches the disk as well. Never 0.
    std::uint64_t Device() const { return fileSystem_; }

    // How a copy was read back: from the medium itself, its cached pages
    // shown gone or passed by; or only as the system gives it (FUSE and
    // network drives, memory file systems, a file system stacked on another
    // such as overlayfs, whose pages cannot be seen).
    enum class ReadBackFrom { Medium, System };
    // Gets the file, its data flushed beforehand, ready to be read back: its
    // cached pages let go and shown gone (else it will be read past the
    // cache), and, with readAhead, asked for from the medium at once, so
    // that the reads of many files meet the disk together.
    void PrepareReadBack(bool readAhead);
    // Reads the whole file back into hasher (reset first), as prepared (or
    // prepares it first). False on a read failure (last error set).
    // answered, when given, follows each part read: a slow disk that still
    // answers is told from one that stopped.
    bool ReadBack(THasher& hasher, ReadBackFrom* from, const std::function<void()>& answered = {});
    // Starts writing the file's data to the disk, without waiting.
    void StartWriteBack();
    // Waits until the data written so far is on its way to the disk and
    // written there, a part at a time, answered following each part: a slow
    // disk that still answers is told from one that stopped. The disk's own
    // cache and the file's inode are left to the flush that follows. Only
    // for a file whose whole file system is flushed (FileSystemFlushReaches).
    void AwaitWriteBack(const std::function<void()>& answered);

    // How giving a file of CreateNew its name ended.
    enum class NameResult {
        Named,  // the file has the name
        Taken,  // another entry has the name (or another than the one to replace)
        Failed  // last error set; the file keeps no name of its own making
    };
    // Gives the file the name dest, which was free when the copy was decided,
    // with a call that never replaces anything: whatever took the name
    // meanwhile is left alone (Taken).
    NameResult TakeFreeName(const std::string& dest);
    // Gives the file the name dest in place of the entry replaced, the one
    // looked at when the copy was decided, under ReplaceCheck's rules (a
    // refusal is Failed); any other entry at dest now is Taken. Where the
    // file system can exchange two names, no other entry is ever replaced;
    // elsewhere (FUSE) one put there in the moment before the rename can be.
    // A name free when looked at is taken as by TakeFreeName.
    NameResult ReplaceName(const std::string& dest, bool replaceReadOnly, const TEntryId& replaced);
    // Closes a file of CreateNew that is not to be kept and removes its
    // hidden name, if it has one; never fails.
    void Discard() noexcept;
    // Takes a name just given back, while the name still holds this file,
    // and discards the file: a name the run may no longer give (the window
    // let go of it) but the system gave all the same. A name that replaced
    // another file cannot give that file back; it stays. Never fails.
    void TakeBackName() noexcept;

    // Closes the file now (the destructor does it otherwise) and reports what
    // the destructor cannot: false (last error set) when the system reports a
    // failure on close, as some file systems do for data not yet stored.
    // Closing twice is harmless.
    bool Close();

  private:
    std::string path_;
    int fd_ = -1;
    std::int64_t position_ = 0;
    int error_ = 0;
    bool deniesWriters_ = false;
    bool writer_ = false;  // opened for writing
    std::uint64_t dev_ = 0, ino_ = 0;
    std::uint64_t fileSystem_ = 0;  // FileSystemKey
    TFileInfo opened_;
    bool named_ = true;
    bool published_ = false;
    bool replacedAnother_ = false;  // its name replaced an entry that stood there
    bool wholeFlush_ = false;
    bool readsMedium_ = false;  // a read past the file's cached pages reaches the medium
    enum class Uncached { NotYet, Gone, Direct, System } uncached_ = Uncached::NotYet;
    // Keeps a hidden copy's lock while the file is closed before its name.
    int lockFd_ = -1;
    // From when the file's time is a time of writing: the earlier of its
    // last-write moment and the clock when the stream was opened.
    struct timespec writtenFrom_ {};
    struct timespec lastWriteSet_ {};
    bool Lock();
    bool LinkHidden();
    // Gives a file with a hidden name the name dest: without replacing
    // anything, or in place of the entry replaced (and of no other).
    NameResult RenameOnto(const std::string& dest, const TEntryId* replaced);
    NameResult RenameOntoFree(const std::string& dest);
    NameResult RenameOver(const std::string& dest, const TEntryId& replaced);
    TFileStream() = default;
};

}  // namespace vonkel
