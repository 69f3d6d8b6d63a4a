#pragma once
// The folder browser's look-ups: where it opens, and which drives and cards
// its side bar lists.
//
// Both may touch a medium that does not answer: a dying card, a hung FUSE or
// network drive can keep a stat waiting for a minute. The browse buttons work
// during a copy run too, so such a look-up never runs on the window's thread:
// each gets a thread of its own and at most LookUpWait to answer. One that
// does not answer in time keeps its thread until the system answers it, and
// its answer is dropped then.

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

namespace vonkel {

// Long enough for any medium that answers from memory or a sound card, short
// enough that a click on a browse button still opens the browser at once.
inline constexpr std::chrono::milliseconds LookUpWait{200};

// Where drives and cards are mounted: by the desktop (udisks) under
// /media/<user>/ on Debian and /run/media/<user>/ elsewhere, named after the
// card's label; by hand under /mnt.
inline const std::vector<std::string> DriveFolders = {"/media/", "/run/media/", "/mnt/"};

// The mount points in mountinfo text (as /proc/self/mountinfo gives it) that
// lie in one of folders (or are one of them), each once, in the order they
// were mounted, as folder paths with a final "/"; the kernel's escapes
// ("\040" for a blank) decoded. Automount triggers (autofs) are left out: the
// drive behind one is listed once it is mounted.
std::vector<std::string> DrivesInMountInfo(std::string_view mountInfo,
                                           const std::vector<std::string>& folders = DriveFolders);

// The drives mounted in folders now (read from /proc/self/mountinfo, which
// touches no medium) that answer as folders within wait.
std::vector<std::string> MountedDrives(const std::vector<std::string>& folders = DriveFolders,
                                       std::chrono::milliseconds wait = LookUpWait);

// path itself when it is a folder, else the nearest folder above it (a card's
// folder after the card came out), with a final "/". Empty when path is not a
// full path or the answer does not come within wait.
std::string NearestFolder(const std::string& path, std::chrono::milliseconds wait = LookUpWait);

}  // namespace vonkel
