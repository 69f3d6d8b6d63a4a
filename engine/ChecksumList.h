#pragma once
// The checksum list of a folder that receives copies: one plain-text file,
// "vonkel.xxh128", in the form xxh128sum writes and checks ("xxh128sum -c
// vonkel.xxh128" in the folder): a line per copy, the 32 hexadecimal digits
// of the XXH3-128 of the photo as it was read from the card, two spaces and
// the copy's name in that folder. A name with a backslash or a line break
// takes the escaped form newer xxhsum writes (the line begins with "\", and
// "\\" and "\n" stand for the two).
//
// The list says only what is true: a line is written once its copy's name is
// on the disk, and the list is flushed before the write returns. A line is
// never written twice for a name; a copy that replaces another at a name
// replaces that name's line. Other programs (a second Vonkel) may write the
// same list meanwhile: each write takes the list's lock, reads what is there
// now and adds to it, so no line of theirs is lost.

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/Hashing.h"

namespace vonkel {

inline constexpr const char* kChecksumListName = "vonkel.xxh128";

// The 32 lower-case hexadecimal digits xxh128sum prints for a hash (its
// canonical, big-endian form: the high half first).
std::string HashHex(const THashValue& hash);
// The hash of 32 hexadecimal digits (either case); nullopt for anything else.
std::optional<THashValue> ParseHashHex(std::string_view hex);

// One line of a list: a name in the folder and its hash.
struct ChecksumLine {
    std::string name;
    THashValue hash;
    bool operator==(const ChecksumLine&) const = default;
};
// The text of a list's line, ending in "\n", escaped where the name needs it.
std::string FormatChecksumLine(const ChecksumLine& line);
// The lines of a list's text, in order; a line that is not one of ours
// (malformed, cut off by a kill, another checksum's length) is left out and
// counted in *damaged when given.
std::vector<ChecksumLine> ParseChecksumList(std::string_view text, int* damaged = nullptr);

// The list of one folder, as a run sees it.
class ChecksumList {
  public:
    // folder ends in "/".
    explicit ChecksumList(std::string folder);

    const std::string& Folder() const { return folder_; }
    // The list's own path.
    std::string Path() const { return folder_ + kChecksumListName; }

    // Reads the folder's list; a list that is not there, or cannot be read,
    // lists nothing. Later reads come from what was read (and set) since.
    void Load();
    // The hash listed for name (of a file in the folder); the last line of a
    // name counts. Loads the list first when it was not.
    std::optional<THashValue> Listed(const std::string& name);
    // name holds a copy whose photo has hash, and its name is on the disk: its
    // line is to be written (added, or replacing the name's line). Nothing
    // when the list has that very line already.
    void Set(const std::string& name, const THashValue& hash);
    // Whether Set left lines to write, or a write left lines to flush.
    bool Pending() const { return !pending_.empty(); }
    bool Unflushed() const { return unflushed_; }
    // Writes the lines Set since the last Write into the folder's list,
    // under the list's lock and merged with what stands there now, and
    // flushes the list (and, when it was made or replaced, the folder's
    // entry for it) to the disk. Appends where only lines for new names are
    // written to a list that is whole; else writes the whole list anew into a
    // file of its own that replaces the old in one step, leaving out damaged
    // lines and lines for the same name but the last. A list name held by
    // anything but a regular file (a link, a folder) is refused, and nothing
    // is written through it. 0 when done, else the error number (the lines
    // stay pending).
    //
    // flush false: lines added at the end of a whole list are left to the
    // next flush, this list's own (a later Write) or the file system's. A
    // line's copy already has its name on the disk, so a line on the disk
    // never names a copy that is not; a line lost with a power cut is
    // written again by the next run, which finds the copy unlisted.
    int Write(bool flush = true);

  private:
    std::string folder_;
    bool loaded_ = false;
    std::map<std::string, THashValue> lines_;                  // name -> hash, as read and set
    std::vector<std::pair<std::string, THashValue>> pending_;  // set since the last write
    std::map<std::string, std::size_t> pendingAt_;             // name -> its place in pending_
    bool unflushed_ = false;  // lines were added without their flush
};

// The lists of the folders a run copies into, each read once a run.
class ChecksumLists {
  public:
    // The list of the folder of path (a file's path): made and loaded on
    // first use.
    ChecksumList& Of(const std::string& path);
    // The hash listed for the file at path, if any.
    std::optional<THashValue> Listed(const std::string& path) {
        return Of(path).Listed(Name(path));
    }
    // The file at path holds a copy whose photo has hash (ChecksumList::Set).
    void Set(const std::string& path, const THashValue& hash) { Of(path).Set(Name(path), hash); }
    // Writes every list with lines pending (ChecksumList::Write), and with
    // flush every list with lines not flushed yet. 0 when all were written;
    // else the first error number, and *failedList the list it concerns.
    int WriteAll(std::string* failedList, bool flush = true);
    // Forgets everything (a new run).
    void Clear() { lists_.clear(); }

  private:
    static std::string Name(const std::string& path);
    std::map<std::string, ChecksumList> lists_;
};

}  // namespace vonkel
