/*
 * Feeds bytes piece by piece into one xxHash state, whose 128-bit hash can be read at any point
 * without ending the stream.
 */
#include "platform/Hashing.h"

#include <xxhash.h>

#include <new>

namespace vonkel {

struct THasher::State {
    XXH3_state_t* xxh = XXH3_createState();
    ~State() { XXH3_freeState(xxh); }
};

THasher::THasher() : state_(std::make_unique<State>()) {
    if (!state_->xxh) throw std::bad_alloc();
    // XXH3_createState leaves the state uninitialised; it must be reset before the first Update.
    Reset();
}

THasher::~THasher() = default;

void THasher::Reset() {
    XXH3_128bits_reset(state_->xxh);
}

void THasher::Update(const void* data, std::int64_t size) {
    // Cast to size_t, a negative size would become a huge length.
    if (size > 0) XXH3_128bits_update(state_->xxh, data, static_cast<std::size_t>(size));
}

THashValue THasher::Value() const {
    const XXH128_hash_t h = XXH3_128bits_digest(state_->xxh);
    return {h.low64, h.high64};
}

}  // namespace vonkel
