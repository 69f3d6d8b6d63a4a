#include "engine/Identity.h"

#include <algorithm>
#include <utility>

#include "engine/CopyBatch.h"

namespace vonkel {

namespace {

std::int64_t Nanoseconds(const struct timespec& t) {
    return static_cast<std::int64_t>(t.tv_sec) * 1'000'000'000 + t.tv_nsec;
}

bool Known(const struct timespec& t) {
    return t.tv_sec != 0 || t.tv_nsec != 0;
}

std::int64_t Grain(const PhotoFacts& a, const PhotoFacts& b) {
    return std::max<std::int64_t>({a.grain, b.grain, 1});
}

}  // namespace

bool SameTime(const PhotoFacts& a, const PhotoFacts& b) {
    if (!Known(a.lastWrite) || !Known(b.lastWrite)) return false;
    const std::int64_t apart = Nanoseconds(a.lastWrite) - Nanoseconds(b.lastWrite);
    return (apart < 0 ? -apart : apart) < Grain(a, b);
}

bool Newer(const PhotoFacts& a, const PhotoFacts& b) {
    return Nanoseconds(a.lastWrite) - Nanoseconds(b.lastWrite) >= Grain(a, b);
}

bool BytesReader::Read(PhotoFacts& f, bool whole) {
    std::vector<std::pair<std::int64_t, std::int64_t>> parts;
    if (whole || f.size <= 2 * kSampleBytes) {
        parts.emplace_back(0, -1);
    } else {
        parts.emplace_back(0, kSampleBytes);
        parts.emplace_back(f.size - kSampleBytes, kSampleBytes);
    }
    THasher hasher;
    const WaitScope waiting(waits_, f.onSource ? WaitSide::Source : WaitSide::Dest,
                            ExtractFileName(f.path));
    const auto read = [&] {
        return HashFileParts(f.path, parts, hasher, f.onSource, [this] {
            if (waits_) waits_->Answered();
        });
    };
    const bool ok = f.onSource ? WalkCustody::AwayFor(custody_, read) : read();
    if (!ok) return false;
    // A file no longer than a sample is read whole either way.
    if (whole || f.size <= 2 * kSampleBytes) f.whole = hasher.Value();
    f.sample = hasher.Value();
    if (whole && f.size > 2 * kSampleBytes) f.sample.reset();
    return true;
}

bool BytesReader::Sample(PhotoFacts& f) {
    return f.sample || Read(f, false);
}

bool BytesReader::Whole(PhotoFacts& f) {
    return f.whole || Read(f, true);
}

bool SameBytes(PhotoFacts& a, PhotoFacts& b, BytesReader& reader) {
    if (a.size != b.size) return false;
    if (SameTime(a, b)) {
        // Where both were read whole already, that decides.
        if (a.whole && b.whole) return *a.whole == *b.whole;
        return reader.Sample(a) && reader.Sample(b) && *a.sample == *b.sample;
    }
    return reader.Whole(a) && reader.Whole(b) && *a.whole == *b.whole;
}

// ---- Placer ----------------------------------------------------------------------------

void Placer::Clear() {
    numbered_.Clear();
    numberedFrom_.clear();
    grains_.clear();
    changed_.clear();
    changedSeen_.clear();
}

std::int64_t Placer::GrainOf(const std::string& path) {
    const std::string folder = ExtractFilePath(path);
    auto [it, fresh] = grains_.try_emplace(folder, 0);
    if (fresh) it->second = TimeGrain(folder.empty() ? std::string(1, PathDelim) : folder);
    return it->second;
}

PhotoFacts Placer::FactsOf(const std::string& path, const TFileStamp& stamp, bool onSource) {
    PhotoFacts f;
    f.path = path;
    f.onSource = onSource;
    f.size = stamp.Size;
    f.lastWrite = stamp.LastWrite;
    f.grain = GrainOf(path);
    return f;
}

Placer::Standing Placer::Look(const std::string& name) {
    Standing at;
    // A copy of this run still waiting for the name stands there, as if it
    // had it already; it is read at its source.
    if (std::optional<CopyBatch::WaitingCopy> w = batch_.Waiting(name)) {
        at.kind = Standing::File;
        at.waiting = true;
        at.facts.path = w->source;
        at.facts.onSource = true;
        at.facts.size = w->size;
        at.facts.lastWrite = w->lastWrite;
        at.facts.grain = GrainOf(w->source);
        at.facts.whole = w->hash;
        return at;
    }
    bool noEntry = false;
    const std::optional<TFileStamp> entry = EntryStamp(name, &noEntry);
    if (!entry) {
        at.kind = noEntry ? Standing::Free : Standing::NoFile;
        return at;
    }
    if (entry->Folder || !entry->Regular) {
        at.kind = Standing::NoFile;
        return at;
    }
    at.kind = Standing::File;
    at.facts = FactsOf(name, *entry, false);
    return at;
}

bool Placer::IsCopyOf(PhotoFacts& photo, Standing& at, const std::string& name,
                      std::optional<THashValue>* unlisted) {
    if (at.kind != Standing::File || !SameBytes(photo, at.facts, reader_)) return false;
    if (at.waiting || !lists_ || lists_->Listed(name)) return true;
    // Found alike by their samples, but no line says what the copy holds: a
    // line is written only for a copy known whole, so both are read whole.
    if (!reader_.Whole(photo) || !reader_.Whole(at.facts) || *photo.whole != *at.facts.whole)
        return false;
    *unlisted = photo.whole;
    return true;
}

void Placer::NoteChanged(const std::string& name) {
    if (changedSeen_.insert(name).second) changed_.push_back(name);
}

Placer::FreeNumber Placer::FirstFreeNumber(const std::string& dest) {
    const NumberedNames::Numbers& mayStand = numbered_.Of(dest);
    for (int i = 1; i <= 99; ++i) {
        const std::string candidate = NumberedName(dest, i);
        if (batch_.Waiting(candidate)) continue;
        // A number nobody may have taken since the folder was read needs no
        // look; the naming finds one taken meanwhile all the same.
        if (!mayStand.test(static_cast<std::size_t>(i))) return {i, false};
        if (Look(candidate).kind == Standing::Free) return {i, true};
    }
    return {};
}

const std::string* Placer::NumberedFrom(const std::string& dest) const {
    const auto it = numberedFrom_.find(dest);
    return it == numberedFrom_.end() ? nullptr : &it->second;
}

Placement Placer::Place(PhotoFacts& photo, const std::string& dest, bool onlyRecent, bool resolve) {
    Placement p;
    p.dest = dest;
    const auto numbered = [&]() {
        const FreeNumber free = FirstFreeNumber(dest);
        if (free.number == 0) {
            p.kind = Placement::Exhausted;
            return p;
        }
        // The number is this copy's from now on: it takes it, or is decided
        // anew from dest.
        numbered_.Given(dest, free.number);
        p.kind = Placement::Copy;
        p.dest = NumberedName(dest, free.number);
        p.free = free.noEntry;
        p.replacesPhoto = false;
        numberedFrom_[p.dest] = dest;
        return p;
    };
    // The folder's own checksum list is no photo and no photo's copy: a file
    // of that name on the card never takes its place.
    if (ExtractFileName(dest) == kChecksumListName) {
        if (resolve) return numbered();
        p.kind = Placement::KeptOut;
        return p;
    }
    Standing at = Look(dest);

    // A folder, a link or a device at the name is no file: the copy is
    // refused when it is made, and the run ends naming it.
    if (at.kind == Standing::NoFile) return p;
    // An empty file is no photo (left by a crash, or by another program):
    // the copy takes its place, under the rules that keep another writer's
    // file safe, and needs no number; unless, with only newer, the photo is
    // empty too and so is its copy.
    const bool emptyThere = at.kind == Standing::File && !at.waiting && at.facts.size == 0;
    if (emptyThere && !(onlyRecent && photo.size == 0)) return p;
    if (!onlyRecent) {
        // The name being taken stops nothing.
        if (at.kind == Standing::Free) {
            p.free = true;
            return p;
        }
        if (resolve) return numbered();
        p.replacesPhoto =
            at.kind == Standing::File && at.facts.size != 0 && !SameBytes(photo, at.facts, reader_);
        return p;
    }

    // Its copy at the name, or at one of its numbers, is there already.
    if (IsCopyOf(photo, at, dest, &p.unlisted)) {
        p.kind = Placement::Present;
        return p;
    }
    const NumberedNames::Numbers mayStand = numbered_.Of(dest) | batch_.WaitingNumbers(dest);
    std::vector<std::pair<std::string, Standing>> numbers;
    for (int i = 1; i <= 99; ++i) {
        if (!mayStand.test(static_cast<std::size_t>(i))) continue;
        const std::string name = NumberedName(dest, i);
        Standing there = Look(name);
        if (IsCopyOf(photo, there, name, &p.unlisted)) {
            p.kind = Placement::Present;
            p.dest = name;
            return p;
        }
        numbers.emplace_back(name, std::move(there));
    }
    // A copy the list says was made of this photo, whose bytes are no longer
    // the photo's: edited since (another size or time) it is still the
    // photo's copy; with the same size and time its bytes changed under it
    // (a disk that lost them, an edit that kept both), and it is never
    // written over: the photo is handled as another photo, and the copy
    // named, so that it can be looked at before the card is formatted.
    bool nameChanged = false;
    if (lists_) {
        const auto listedCopy = [&](const std::string& name, Standing& there) {
            if (there.kind != Standing::File || there.waiting) return false;
            const std::optional<THashValue> listed = lists_->Listed(name);
            if (!listed || !reader_.Whole(photo) || *photo.whole != *listed) return false;
            if (there.facts.size == photo.size && SameTime(there.facts, photo)) {
                NoteChanged(name);
                if (name == dest) nameChanged = true;
                return false;
            }
            p.kind = Placement::Present;
            p.dest = name;
            return true;
        };
        if (listedCopy(dest, at)) return p;
        for (auto& [name, there] : numbers)
            if (listedCopy(name, there)) return p;
    }

    if (at.kind == Standing::Free) {
        p.free = true;
        return p;
    }
    if (resolve) return numbered();
    // Without numbers a newer photo replaces another one there; one not
    // newer is kept out, never written over.
    if (!nameChanged && Newer(photo, at.facts)) {
        p.replacesPhoto = true;
        return p;
    }
    p.kind = Placement::KeptOut;
    return p;
}

}  // namespace vonkel
