#pragma once
// A 128-bit hash of a stream of bytes (XXH3-128): what a copy is compared
// by with its source once it is read back.

#include <cstdint>
#include <memory>

namespace vonkel {

struct THashValue {
    std::uint64_t Low = 0, High = 0;
    bool operator==(const THashValue&) const = default;
};

class THasher {
  public:
    THasher();
    ~THasher();
    THasher(const THasher&) = delete;
    THasher& operator=(const THasher&) = delete;
    void Reset();
    void Update(const void* data, std::int64_t size);
    THashValue Value() const;

  private:
    struct State;
    std::unique_ptr<State> state_;
};

}  // namespace vonkel
