// The fault seam: fails the Nth call of an operation for tests.

#include <atomic>
#include <cerrno>
#include <mutex>

#include "platform/FileServices.h"

namespace vonkel {

namespace {
struct Fault {
    bool armed = false;
    FaultOp op = FaultOp::Open;
    int nth = 0, err = 0, count = 0;
};
// Calls come from the walk's thread and the flush's at once: the fault is
// counted under a lock, which a call takes only while one is armed.
std::mutex mutex;
Fault fault;
std::atomic<bool> armed{false};
}  // namespace

void (*FaultSeam::Trace)(FileStep, const std::string&) = nullptr;

void FaultSeam::Arm(FaultOp op, int nth, int err) {
    const std::lock_guard<std::mutex> lock(mutex);
    fault = {true, op, nth, err, 0};
    armed = true;
}
void FaultSeam::Disarm() {
    const std::lock_guard<std::mutex> lock(mutex);
    fault = {};
    armed = false;
}

bool FaultSeam::Armed() {
    return armed;
}

bool FaultSeam::Hit(FaultOp op) {
    if (!armed) return false;
    int err = 0;
    {
        const std::lock_guard<std::mutex> lock(mutex);
        if (!fault.armed || fault.op != op || ++fault.count != fault.nth) return false;
        err = fault.err;
        fault.armed = false;
        armed = false;
    }
    errno = err;
    return true;
}

}  // namespace vonkel
