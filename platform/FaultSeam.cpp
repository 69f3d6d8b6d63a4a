// The fault seam: fails the Nth call of an operation for tests.

#include <cerrno>

#include "platform/FileServices.h"

namespace vonkel {

namespace {
struct Fault {
    bool armed = false;
    FaultOp op = FaultOp::Open;
    int nth = 0, err = 0, count = 0;
};
Fault fault;
}  // namespace

void (*FaultSeam::Trace)(FileStep, const std::string&) = nullptr;

void FaultSeam::Arm(FaultOp op, int nth, int err) {
    fault = {true, op, nth, err, 0};
}
void FaultSeam::Disarm() {
    fault = {};
}

bool FaultSeam::Armed() {
    return fault.armed;
}

bool FaultSeam::Hit(FaultOp op) {
    if (!fault.armed || fault.op != op || ++fault.count != fault.nth) return false;
    errno = fault.err;
    fault.armed = false;
    return true;
}

}  // namespace vonkel
