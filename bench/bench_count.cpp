// What counting a run costs: the count alone (CountRun, as a run makes it
// before its walk), for bench/count_cost.sh to set against whole runs of the
// same tree, warm and cold. Also makes that script's source trees.
//
//   vonkel_bench_count --count SRC/             one count with the photo filter;
//                                               prints "files bytes seconds"
//   vonkel_bench_count --make-small DIR         10,000 files of 20 KiB in 100
//                                               folders of 100, over 5 days
//   vonkel_bench_count --make-card DIR          DCIM/100CANON and 101CANON,
//                                               200 photos of 2.5 MiB, over 2 days

#include <fcntl.h>
#include <sys/stat.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "BenchUtil.h"
#include "engine/Progress.h"
#include "platform/FileServices.h"

namespace {

constexpr char kPhotoMasks[] = "*.jpg;*.jpeg;*.avi;*.mov;*.raw;*.tif;*.tiff";

// Incompressible content, each file its own.
void WriteFile(const std::filesystem::path& path, std::size_t size, std::mt19937_64& random,
               std::time_t stamp) {
    std::vector<std::uint64_t> words(size / sizeof(std::uint64_t) + 1);
    for (auto& w : words) w = random();
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(words.data()), static_cast<std::streamsize>(size));
    out.close();
    if (!out) throw std::runtime_error("cannot write " + path.string());
    const struct timespec times[2] = {{stamp, 0}, {stamp, 0}};
    utimensat(AT_FDCWD, path.c_str(), times, 0);
}

std::time_t Day(int day) {
    return bench::NoonOf(2024, 6, 1 + day);
}

void MakeTree(const std::filesystem::path& root, int folders, int perFolder, std::size_t size,
              int days, const char* (*folderName)(int, char*)) {
    std::mt19937_64 random(42);
    char name[64];
    for (int f = 0; f < folders; ++f) {
        const std::filesystem::path dir = root / folderName(f, name);
        std::filesystem::create_directories(dir);
        for (int i = 0; i < perFolder; ++i) {
            const int n = f * perFolder + i;
            std::snprintf(name, sizeof name, "IMG_%04d.JPG", n % 10000);
            WriteFile(dir / name, size, random, Day(n * days / (folders * perFolder)) + n);
        }
    }
}

int Count(const std::string& src) {
    const auto start = bench::Clock::now();
    const vonkel::RunCount count = vonkel::CountRun(src, kPhotoMasks, [] { return true; });
    const double seconds = bench::Seconds(bench::Clock::now() - start);
    std::printf("%d %.0Lf %.6f\n", count.files, count.bytes, seconds);
    return count.complete ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 3 && std::strcmp(argv[1], "--count") == 0) return Count(argv[2]);
    if (argc == 3 && std::strcmp(argv[1], "--make-small") == 0) {
        MakeTree(argv[2], 100, 100, 20 * 1024, 5, [](int f, char* buf) -> const char* {
            std::snprintf(buf, 64, "map%03d", f);
            return buf;
        });
        return 0;
    }
    if (argc == 3 && std::strcmp(argv[1], "--make-card") == 0) {
        MakeTree(argv[2], 2, 100, 2560 * 1024, 2, [](int f, char* buf) -> const char* {
            std::snprintf(buf, 64, "DCIM/%dCANON", 100 + f);
            return buf;
        });
        return 0;
    }
    std::fprintf(stderr, "usage: %s --count SRC/ | --make-small DIR | --make-card DIR\n", argv[0]);
    return 2;
}
