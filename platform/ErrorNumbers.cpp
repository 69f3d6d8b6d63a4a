// Error numbers: the original system's numbers for errno, the last error and
// the error mode.

#include <sys/stat.h>

#include <atomic>
#include <cerrno>

#include "platform/FileInternals.h"
#include "platform/FileServices.h"

namespace vonkel {

namespace {

thread_local int lastError = 0;
std::atomic<unsigned> errorMode{0};

}  // namespace

using namespace fileinternal;

int GetLastError() {
    return lastError;
}
void SetLastError(int code) {
    lastError = code;
}

int ErrnoToError(int err, const std::string& path) {
    switch (err) {
        case ENOENT: {
            // 3 when a folder on the way is missing, 2 when only the last name is.
            const std::string p = StripTrailingDelims(path);
            if (p.empty()) return 3;
            const auto slash = p.rfind(PathDelim);
            if (slash == std::string::npos) return 2;
            const std::string parent = slash == 0 ? std::string(1, PathDelim) : p.substr(0, slash);
            struct stat st {};
            return stat(parent.c_str(), &st) == 0 && S_ISDIR(st.st_mode) ? 2 : 3;
        }
        case ENOTDIR:
            return 3;
        case EACCES:
        case EPERM:
        case EISDIR:
            return 5;
        case EMFILE:
        case ENFILE:
            return 4;
        case EBADF:
            return 6;
        case EROFS:
            return 19;
        case EIO:
            return 31;
        case EBUSY:
        case ETXTBSY:
            return 32;
        case EXDEV:
            return 17;
        case EEXIST:
            return 80;
        case EINVAL:
            return 87;
        case ENOSPC:
        case EDQUOT:
            return 112;
        case ENAMETOOLONG:
            return 206;
        case ENOTEMPTY:
            return 145;
        case ENOMEDIUM:
            return 1112;
        // A card pulled out or a device gone.
        case ENOTCONN:
        case ENODEV:
        case ENXIO:
            return 21;
        case EFBIG:
            return 223;
        default:
            return 10000 + err;
    }
}

unsigned SetErrorMode(unsigned mode) {
    return errorMode.exchange(mode);
}
unsigned GetErrorMode() {
    return errorMode.load();
}

}  // namespace vonkel
