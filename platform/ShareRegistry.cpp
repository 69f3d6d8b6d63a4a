// The files this process holds with a share mode that denies writers.

#include "platform/ShareRegistry.h"

#include <map>
#include <mutex>

namespace vonkel {

namespace share {
namespace {

struct Holds {
    int denying = 0;         // holders that deny writers
    int denyingReaders = 0;  // of those, the ones without write access
};

std::mutex& RegistryMutex() {
    static std::mutex m;
    return m;
}
std::map<FileId, Holds>& Registry() {
    static std::map<FileId, Holds> r;
    return r;
}

}  // namespace

void Register(FileId id, bool writer) {
    std::lock_guard lock(RegistryMutex());
    Holds& h = Registry()[id];
    ++h.denying;
    if (!writer) ++h.denyingReaders;
}

void Unregister(FileId id, bool writer) {
    std::lock_guard lock(RegistryMutex());
    auto it = Registry().find(id);
    if (it == Registry().end()) return;
    --it->second.denying;
    if (!writer) --it->second.denyingReaders;
    if (it->second.denying <= 0) Registry().erase(it);
}

bool DeniesWriters(FileId id) {
    std::lock_guard lock(RegistryMutex());
    return Registry().count(id) != 0;
}

bool HeldByDenyingReader(FileId id) {
    std::lock_guard lock(RegistryMutex());
    auto it = Registry().find(id);
    return it != Registry().end() && it->second.denyingReaders > 0;
}

}  // namespace share

}  // namespace vonkel
