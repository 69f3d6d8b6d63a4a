#pragma once
// Internal to the file layer: what its units share and no caller needs.

#include <sys/stat.h>

#include <string>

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

}  // namespace vonkel::fileinternal
