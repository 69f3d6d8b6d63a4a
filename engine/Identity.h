#pragma once
// Which file is a photo's copy. A photo is known by its bytes, never by its
// name, size and time alone: a second card of the same make writes other
// photos under the same names, of the same size, in the same second, and a
// copy can be damaged since it was made. What is cheap is tried first, where
// it is safe: a file of another size holds other bytes; one of the same size
// and the same time (the same instant, to the coarser grain of the two file
// systems) is compared by its first and last 64 KiB, where two photos of the
// same second differ (the Exif block with its sub-second time, counters and
// serial numbers, the preview); one of the same size and another time (a
// program that did not keep the time, a drive that rounds or refuses it) is
// compared whole.
//
// Placer decides, for one photo and the name it is to take, what stands at
// that name and its numbered names (name_01.ext … name_99.ext) and where the
// photo goes by the run's options. It is the one place that rule lives: the
// walk asks it before a copy, and the naming asks it again for a copy whose
// name another program took meanwhile.

#include <time.h>

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "engine/ChecksumList.h"
#include "engine/Custody.h"
#include "engine/Naming.h"
#include "engine/Waits.h"
#include "platform/FileServices.h"
#include "platform/Hashing.h"

namespace vonkel {

class CopyBatch;

// The head and the tail a sample is made of.
inline constexpr std::int64_t kSampleBytes = std::int64_t{64} << 10;

// What is known of one file for telling whether it holds a photo's bytes.
struct PhotoFacts {
    std::string path;       // where its bytes are read
    bool onSource = false;  // path lies on the card: read as a wait on the card
    std::int64_t size = 0;
    struct timespec lastWrite {};
    std::int64_t grain = 1;  // how finely its file system keeps the time, ns
    // Read when first needed: the hash of the first and last kSampleBytes
    // (the whole file when it is no longer than both), and of every byte.
    std::optional<THashValue> sample{}, whole{};
};

// The same instant, to the coarser grain of the two file systems. A time a
// file system does not know (zero) is never the same as another.
bool SameTime(const PhotoFacts& a, const PhotoFacts& b);
// a was last written later than b, by more than the coarser grain.
bool Newer(const PhotoFacts& a, const PhotoFacts& b);

// Reads what the comparisons need, marking each read as a wait of the walk
// (a read of the card away from the run, engine/Custody.h). A file that
// cannot be read holds no known bytes.
class BytesReader {
  public:
    BytesReader(WaitSlot* waits, WalkCustody* custody) : waits_(waits), custody_(custody) {}
    bool Sample(PhotoFacts& f);
    bool Whole(PhotoFacts& f);

  private:
    bool Read(PhotoFacts& f, bool whole);
    WaitSlot* waits_;
    WalkCustody* custody_;
};

// Whether a and b hold the same bytes, as cheaply as is safe (above).
bool SameBytes(PhotoFacts& a, PhotoFacts& b, BytesReader& reader);

// Where one photo goes.
struct Placement {
    enum Kind {
        Copy,      // copied under dest
        Present,   // its copy stands at dest (or waits for that name)
        KeptOut,   // another file holds dest, which the options do not let it replace
        Exhausted  // no numbered name of dest is left
    } kind = Copy;
    std::string dest;
    bool free = false;           // Copy: no entry at all has dest
    bool replacesPhoto = false;  // Copy: dest holds another photo, which the copy replaces
    // Present at a name the folder's list does not list yet: the photo's
    // hash (its copy there was compared whole), for its line.
    std::optional<THashValue> unlisted;
};

class Placer {
  public:
    // lists: nullptr when the run keeps no checksum lists.
    Placer(CopyBatch& batch, ChecksumLists* lists, BytesReader& reader)
        : batch_(batch), lists_(lists), reader_(reader) {}
    void UseLists(ChecksumLists* lists) { lists_ = lists; }

    // Where photo, to take the name dest, goes. With onlyRecent: its copy at
    // dest or at one of its numbers is there already (Present), so is a
    // copy listed with the photo's hash that was edited since (another size
    // or time); any other photo there is not its copy. With resolve, a photo
    // whose copy is not there gets the first free number; without, it
    // replaces the file at dest only when it is newer, and is kept out
    // otherwise. Without onlyRecent, the name being taken stops nothing: the
    // photo gets a number (resolve) or replaces what is there. An empty file
    // at dest is no photo and is replaced, without a number. A copy found
    // changed since it was listed (same size and time, other bytes) is
    // never written over, and is named in Changed().
    Placement Place(PhotoFacts& photo, const std::string& dest, bool onlyRecent, bool resolve);
    // dest is a numbered name a copy of this run was given for base: where
    // it goes when another program took dest meanwhile, decided from base.
    const std::string* NumberedFrom(const std::string& dest) const;
    // A copy's fate is known: what its numbered name was chosen for is
    // needed no more.
    void Settled(const std::string& dest) { numberedFrom_.erase(dest); }

    // The names whose copy changed since it was listed, as found, each once.
    const std::vector<std::string>& Changed() const { return changed_; }
    // The facts of the file at path (on the card when onSource).
    PhotoFacts FactsOf(const std::string& path, const TFileStamp& stamp, bool onSource);
    // Forgets everything (a new run).
    void Clear();

  private:
    // What stands at a name: nothing, a folder or anything that is no
    // regular file, or a file (of the disk, or a copy of this run that waits
    // for the name, which is read at its source).
    struct Standing {
        enum Kind { Free, NoFile, File } kind = Free;
        bool waiting = false;
        PhotoFacts facts;
    };
    Standing Look(const std::string& name);
    // Whether what stands at name is photo's copy; a file of the disk that
    // the folder's list does not list is compared whole, and its line is
    // then due (unlisted).
    bool IsCopyOf(PhotoFacts& photo, Standing& at, const std::string& name,
                  std::optional<THashValue>* unlisted);
    // The first free number of dest (0 when none is left), and whether it
    // was looked at and found free of any entry.
    struct FreeNumber {
        int number = 0;
        bool noEntry = false;
    };
    FreeNumber FirstFreeNumber(const std::string& dest);
    void NoteChanged(const std::string& name);
    std::int64_t GrainOf(const std::string& path);

    CopyBatch& batch_;
    ChecksumLists* lists_;
    BytesReader& reader_;
    // Which numbered names may stand in the last folders named into.
    NumberedNames numbered_;
    // The name each numbered name given to a copy still waiting was chosen for.
    std::unordered_map<std::string, std::string> numberedFrom_;
    std::map<std::string, std::int64_t> grains_;  // per folder
    std::vector<std::string> changed_;
    std::set<std::string> changedSeen_;
};

}  // namespace vonkel
