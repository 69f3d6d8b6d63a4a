#pragma once
// Internal to the file layer: the files this process holds open with a share
// mode that denies writers, keyed by (device, inode), so that the layer can
// keep the original system's "deny writers" rule that Linux does not have.

#include <sys/stat.h>

#include <compare>
#include <cstdint>

namespace vonkel::share {

struct FileId {
    std::uint64_t dev = 0, ino = 0;
    friend auto operator<=>(const FileId&, const FileId&) = default;
};

// Adds one holder that denies writers; writer tells whether that holder has
// the file open for writing itself.
void Register(FileId id, bool writer);
void Unregister(FileId id, bool writer);

// True when some holder denies writers: the file may not be created,
// truncated, opened for writing or deleted through the layer.
bool DeniesWriters(FileId id);
// True when a holder that only reads denies writers (the copier's source):
// its attributes may not be changed either.
bool HeldByDenyingReader(FileId id);

inline FileId IdOf(const struct stat& st) {
    return {static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
}

}  // namespace vonkel::share
