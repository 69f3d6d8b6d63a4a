// The folder browser's look-ups, each on a thread of its own with a bounded
// wait.

#include "platform/Drives.h"

#include <sys/stat.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <future>
#include <iterator>
#include <memory>
#include <optional>
#include <sstream>
#include <system_error>
#include <thread>

namespace vonkel {

namespace {

using Clock = std::chrono::steady_clock;

// Starts lookUp on a thread of its own. Nothing waits for that thread: a
// look-up on a medium that does not answer ends only when the system answers
// it, and what it answers then is dropped with its promise.
template <typename T>
std::future<T> StartLookUp(std::function<T()> lookUp) {
    auto promise = std::make_shared<std::promise<T>>();
    std::future<T> answer = promise->get_future();
    try {
        std::thread([promise, lookUp = std::move(lookUp)] {
            promise->set_value(lookUp());
        }).detach();
    } catch (const std::system_error&) {
        // No thread to be had: the promise goes unkept, which reads as no answer.
    }
    return answer;
}

// The answer, or nothing when it has not come by deadline.
template <typename T>
std::optional<T> AnswerBy(std::future<T>& answer, Clock::time_point deadline) {
    if (answer.wait_until(deadline) != std::future_status::ready) return std::nullopt;
    try {
        return answer.get();
    } catch (const std::future_error&) {
        return std::nullopt;
    }
}

bool IsFolder(const std::string& path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::string WithFinalDelim(std::string path) {
    if (path.empty() || path.back() != '/') path += '/';
    return path;
}

// mountinfo escapes a blank, tab, line feed and backslash in a path as a
// backslash and three octal digits.
std::string Unescape(std::string_view field) {
    std::string out;
    for (std::size_t i = 0; i < field.size(); ++i) {
        const auto octal = [&](std::size_t at) { return field[at] >= '0' && field[at] <= '7'; };
        if (field[i] == '\\' && i + 3 < field.size() && octal(i + 1) && octal(i + 2) &&
            octal(i + 3)) {
            out += static_cast<char>((field[i + 1] - '0') * 64 + (field[i + 2] - '0') * 8 +
                                     (field[i + 3] - '0'));
            i += 3;
        } else {
            out += field[i];
        }
    }
    return out;
}

}  // namespace

std::vector<std::string> DrivesInMountInfo(std::string_view mountInfo,
                                           const std::vector<std::string>& folders) {
    std::vector<std::string> drives;
    std::istringstream lines{std::string(mountInfo)};
    for (std::string line; std::getline(lines, line);) {
        // ID PARENT MAJOR:MINOR ROOT MOUNTPOINT OPTIONS [OPTIONAL...] - TYPE SOURCE SUPER
        std::istringstream fields(line);
        const std::vector<std::string> f{std::istream_iterator<std::string>(fields), {}};
        std::size_t dash = 6;
        while (dash < f.size() && f[dash] != "-") ++dash;
        if (f.size() < 6 || dash + 1 >= f.size()) continue;  // not a mount line
        if (f[dash + 1] == "autofs") continue;
        const std::string drive = WithFinalDelim(Unescape(f[4]));
        bool inFolders = false;
        for (const std::string& folder : folders) inFolders |= drive.starts_with(folder);
        if (inFolders && std::find(drives.begin(), drives.end(), drive) == drives.end())
            drives.push_back(drive);
    }
    return drives;
}

std::vector<std::string> MountedDrives(const std::vector<std::string>& folders,
                                       std::chrono::milliseconds wait) {
    std::ifstream file("/proc/self/mountinfo");
    const std::string mountInfo{std::istreambuf_iterator<char>(file), {}};
    const std::vector<std::string> mounted = DrivesInMountInfo(mountInfo, folders);
    // All asked at once, so that a drive that does not answer costs the wait
    // once, and hides none of the others.
    std::vector<std::future<bool>> answers;
    for (const std::string& drive : mounted)
        answers.push_back(StartLookUp<bool>([drive] { return IsFolder(drive); }));
    const Clock::time_point deadline = Clock::now() + wait;
    std::vector<std::string> drives;
    for (std::size_t i = 0; i < mounted.size(); ++i)
        if (AnswerBy(answers[i], deadline).value_or(false)) drives.push_back(mounted[i]);
    return drives;
}

std::string NearestFolder(const std::string& path, std::chrono::milliseconds wait) {
    if (!path.starts_with('/')) return {};
    std::future<std::string> answer = StartLookUp<std::string>([path] {
        std::string folder = path;
        while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
        while (!IsFolder(folder) && folder != "/") {
            // Up one folder; the root keeps its own "/".
            const std::size_t slash = folder.find_last_of('/');
            folder.resize(slash == 0 ? 1 : slash);
        }
        return WithFinalDelim(folder);
    });
    return AnswerBy(answer, Clock::now() + wait).value_or(std::string());
}

}  // namespace vonkel
