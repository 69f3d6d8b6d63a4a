// The copier against cp, and its peak memory against the file size.
//
// A set of 40 files, 1 GiB in all, is made once on disk (the system's
// temporary folder, or VONKEL_BENCH_DIR) and kept in the page cache. Every
// round copies the whole set four times into an emptied folder, in rotating
// order: with CopyFileWithProgress; with one `cp --preserve=timestamps` call
// for the whole set; with one `cp --reflink=never --preserve=timestamps` call;
// and with a bare read/write loop over a 32 KiB buffer (no layer, no Qt). One
// cp process for all 40 files is the strict choice: cp pays its start once,
// not once per file as a program starting cp per file would.
//
//   ratio         fastest copier round / fastest cp round: the figure the
//                 targets are about. On a shared virtual machine the noise is
//                 one-sided (a round is now and then much slower, never
//                 faster), so the fastest round is the steadiest measure
//                 (docs/BENCHMARKS.md)
//   ratio_median  median over the rounds of (copier time / cp time)
//   ratio_rw      the same as ratio against cp --reflink=never, which copies
//                 with read and write through a 128 KiB buffer, where plain cp
//                 hands each whole file to the kernel in one copy_file_range
//                 call
//   ratio_loop    the same as ratio against the bare 32 KiB loop: what the
//                 copier, the file layer, the bar and the pump add to it
//   copier_s, cp_s  the fastest round of each, in seconds
//
// bar:0 copies without a bar; bar:1 with a bar on screen (offscreen
// platform) placed as the main window has it, and the pump; bar:2 with the
// same bar hidden, so the bar's value moves and the pump runs but nothing is
// painted. The reported time per iteration is the copier's time for the set.

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/statfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QApplication>
#include <QWidget>
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "BenchUtil.h"
#include "engine/Copier.h"
#include "platform/Toolkit.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using bench::Clock;
using namespace bench;

constexpr int SetFiles = 40;
constexpr std::int64_t SetBytes = std::int64_t{1} << 30;
constexpr std::int64_t FileBytes = SetBytes / SetFiles;  // 26843545: the last block is short
constexpr int Rounds = 9;

void WriteWhole(const fs::path& path, const char* data, std::int64_t size) {
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) throw std::runtime_error("cannot create " + path.string());
    std::int64_t done = 0;
    while (done < size) {
        const ssize_t n = write(fd, data + done, static_cast<size_t>(size - done));
        if (n <= 0) throw std::runtime_error("cannot write " + path.string());
        done += n;
    }
    fsync(fd);  // no dirty data of the set is left to disturb the rounds
    close(fd);
}

// The work folder with the set, made on first use and removed at exit.
class Workspace {
  public:
    Workspace() {
        const char* base = std::getenv("VONKEL_BENCH_DIR");
        std::string tmpl =
            ((base && *base) ? fs::path(base) : fs::temp_directory_path()) / "vonkel-bench-XXXXXX";
        if (!mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
        root_ = tmpl;
        fs::create_directory(root_ / "set");
        fs::create_directory(root_ / "out");

        // Incompressible contents, different in every file.
        std::vector<char> pool(static_cast<std::size_t>(FileBytes) + 4096 * SetFiles);
        std::mt19937_64 gen(20040305);
        for (std::size_t i = 0; i + 8 <= pool.size(); i += 8) {
            const std::uint64_t v = gen();
            std::copy_n(reinterpret_cast<const char*>(&v), 8, pool.data() + i);
        }
        for (int i = 0; i < SetFiles; ++i) {
            char name[32];
            std::snprintf(name, sizeof name, "IMG_%04d.JPG", i + 1);
            sources_.push_back((root_ / "set" / name).string());
            names_.push_back(name);
            WriteWhole(sources_.back(), pool.data() + 4096 * i, FileBytes);
        }
    }
    ~Workspace() {
        std::error_code ec;
        fs::remove_all(root_, ec);
    }

    const std::vector<std::string>& Sources() const { return sources_; }
    const std::vector<std::string>& Names() const { return names_; }
    fs::path Out() const { return root_ / "out"; }
    const fs::path& Root() const { return root_; }

    void ClearOut() const {
        for (const auto& e : fs::directory_iterator(Out())) fs::remove(e.path());
    }

  private:
    fs::path root_;
    std::vector<std::string> sources_, names_;
};

Workspace& Set() {
    static Workspace w;
    return w;
}

double CopyWithVonkel(vonkel::TProgressBar* bar) {
    const Workspace& w = Set();
    const std::string out = w.Out().string() + "/";
    std::int64_t total = 0;
    const auto start = Clock::now();
    for (std::size_t i = 0; i < w.Sources().size(); ++i)
        total += vonkel::CopyFileWithProgress(w.Sources()[i], out + w.Names()[i], true, bar);
    const auto end = Clock::now();
    if (total != FileBytes * SetFiles) throw std::runtime_error("copier copied too little");
    return Seconds(end - start);
}

double CopyWithCp(bool reflinkNever) {
    const Workspace& w = Set();
    std::vector<std::string> args = {"cp", "--preserve=timestamps"};
    if (reflinkNever) args.push_back("--reflink=never");
    args.insert(args.end(), w.Sources().begin(), w.Sources().end());
    args.push_back(w.Out().string() + "/");
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);

    const auto start = Clock::now();
    pid_t pid = 0;
    if (posix_spawnp(&pid, "cp", nullptr, nullptr, argv.data(), environ) != 0)
        throw std::runtime_error("cannot start cp");
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    const auto end = Clock::now();
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) throw std::runtime_error("cp failed");
    return Seconds(end - start);
}

// The same blocks without the layer, the exception checks, the bar or Qt.
double CopyWithBareLoop() {
    const Workspace& w = Set();
    alignas(4096) static char buffer[32768];
    const auto start = Clock::now();
    for (std::size_t i = 0; i < w.Sources().size(); ++i) {
        const int in = open(w.Sources()[i].c_str(), O_RDONLY | O_CLOEXEC);
        const int out =
            open((w.Out() / w.Names()[i]).c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (in < 0 || out < 0) throw std::runtime_error("bare loop cannot open");
        posix_fadvise(in, 0, 0, POSIX_FADV_SEQUENTIAL);
        ssize_t n;
        while ((n = read(in, buffer, sizeof buffer)) > 0)
            if (write(out, buffer, static_cast<size_t>(n)) != n)
                throw std::runtime_error("bare loop write");
        close(in);
        close(out);
    }
    return Seconds(Clock::now() - start);
}

// The main window's bar: 0..100, no text, 321 x 16 at (8, 32) of its panel.
struct Window {
    QWidget top;
    vonkel::TProgressBar* bar;
    explicit Window(bool shown) : bar(new vonkel::TProgressBar(&top)) {
        top.setGeometry(100, 100, 345, 200);
        bar->setGeometry(8, 32, 321, 16);
        bar->setRange(0, 100);
        bar->setTextVisible(false);
        if (shown) top.show();
        QApplication::processEvents();
    }
};

// Arg: 0 without a progress bar, 1 with a bar on screen, 2 with a hidden bar.
void BM_CopySet(benchmark::State& state) {
    const int mode = static_cast<int>(state.range(0));
    try {
        const Workspace& w = Set();
        std::unique_ptr<Window> window = mode ? std::make_unique<Window>(mode == 1) : nullptr;
        vonkel::TProgressBar* bar = window ? window->bar : nullptr;
        // One untimed pass of each kind, so the cache and the allocator are warm.
        w.ClearOut();
        CopyWithVonkel(bar);
        w.ClearOut();
        CopyWithCp(false);

        constexpr int Kinds = 4;
        std::vector<double> times[Kinds];  // copier, cp, cp --reflink=never, bare loop
        int round = 0;
        for (auto _ : state) {
            for (int k = 0; k < Kinds; ++k) {
                w.ClearOut();
                const int kind = (round + k) % Kinds;
                const double t = kind == 0   ? CopyWithVonkel(bar)
                                 : kind == 1 ? CopyWithCp(false)
                                 : kind == 2 ? CopyWithCp(true)
                                             : CopyWithBareLoop();
                times[kind].push_back(t);
            }
            state.SetIterationTime(times[0].back());
            ++round;
        }
        w.ClearOut();

        const auto best = [&](int kind) {
            return *std::min_element(times[kind].begin(), times[kind].end());
        };
        state.counters["ratio"] = best(0) / best(1);
        state.counters["ratio_median"] = MedianRatio(times[0], times[1]);
        state.counters["ratio_rw"] = best(0) / best(2);
        state.counters["ratio_loop"] = best(0) / best(3);
        state.counters["copier_s"] = best(0);
        state.counters["cp_s"] = best(1);
        state.SetBytesProcessed(state.iterations() * SetBytes);
        static const char* const modes[] = {"no bar", "bar on screen + pump", "hidden bar + pump"};
        state.SetLabel(FileSystemName(w.Root()) + ", " + modes[mode]);
    } catch (const std::exception& e) {
        state.SkipWithError(e.what());
    }
}
BENCHMARK(BM_CopySet)
    ->ArgName("bar")
    ->Arg(0)
    ->Arg(1)
    ->Arg(2)
    ->Iterations(Rounds)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

// Arg: file size in MiB. Counter peak_growth_KiB: how far the resident size
// rose above its value before the copy; it must not follow the file size.
void BM_PeakMemory(benchmark::State& state) {
    const std::int64_t size = state.range(0) << 20;
    try {
        const Workspace& w = Set();
        const fs::path source = w.Root() / "film.mov";
        {
            // Sparse: the source costs no disk writes; the copy writes it all.
            const int fd = open(source.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            if (fd < 0 || ftruncate(fd, size) != 0 || pwrite(fd, "end", 3, size - 3) != 3)
                throw std::runtime_error("cannot make the source");
            close(fd);
        }
        Window window(true);
        const std::string dest = (w.Out() / "film.mov").string();
        long growth = 0;
        for (auto _ : state) {
            w.ClearOut();
            const bool reset = ResetPeak();
            const long before = reset ? StatusKiB("VmRSS") : 0;
            struct rusage r0 {};
            getrusage(RUSAGE_SELF, &r0);
            const auto start = Clock::now();
            if (vonkel::CopyFileWithProgress(source.string(), dest, true, window.bar) != size)
                throw std::runtime_error("short copy");
            state.SetIterationTime(Seconds(Clock::now() - start));
            struct rusage r1 {};
            getrusage(RUSAGE_SELF, &r1);
            growth = reset ? StatusKiB("VmHWM") - before : r1.ru_maxrss - r0.ru_maxrss;
            state.counters["ru_maxrss_KiB"] = static_cast<double>(r1.ru_maxrss);
        }
        state.counters["peak_growth_KiB"] = static_cast<double>(growth);
        w.ClearOut();
        fs::remove(source);
        state.SetBytesProcessed(state.iterations() * size);
    } catch (const std::exception& e) {
        state.SkipWithError(e.what());
    }
}
BENCHMARK(BM_PeakMemory)
    ->ArgName("MiB")
    ->Arg(1)
    ->Arg(1024)
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
