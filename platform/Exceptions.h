#pragma once
// The program's exception family. Failures travel as exceptions and are
// caught where they turn into a message or a flag.

#include <stdexcept>
#include <string>

namespace vonkel {

// Base of every failure the program raises itself; carries the message text.
class Exception : public std::runtime_error {
  public:
    explicit Exception(const std::string& msg) : std::runtime_error(msg) {}
    std::string Message() const { return what(); }
};

// A stream could not be opened, created, read or written. ErrorCode is the
// error number of the call that failed, carried with the failure so that no
// later call (a clean-up, say) can change it; 0 when there is none.
class EStreamError : public Exception {
  public:
    explicit EStreamError(const std::string& msg, int errorCode = 0)
        : Exception(msg), ErrorCode(errorCode) {}
    int ErrorCode;
};

class EFOpenError : public EStreamError {
  public:
    using EStreamError::EStreamError;
};

class EFCreateError : public EStreamError {
  public:
    using EStreamError::EStreamError;
};

// An input/output failure with the system error number behind it
// (folder creation, listing a folder that cannot be entered, text-file output).
class EInOutError : public Exception {
  public:
    EInOutError(const std::string& msg, int errorCode, std::string path = {})
        : Exception(msg), ErrorCode(errorCode), Path(std::move(path)) {}
    int ErrorCode;
    std::string Path;  // the file or folder the failure is about, when known
};

}  // namespace vonkel
