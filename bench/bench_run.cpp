// Whole copy runs through the main window against cp, and the peak memory of
// a run against the number of files.
//
// A run goes the way a user's click does: the main window with the two
// folder fields and the check boxes set, then StartBtnClick, which walks,
// copies, and ends with the summary (answered at once through the modal
// hook). The default filter stays, so every folder is listed with all the
// photo and film masks. The window is made once per benchmark and used for
// every round, as one user session makes many runs.
//
// The data is made once on disk (the system's temporary folder, or
// VONKEL_BENCH_DIR), kept in the page cache and removed at exit:
//   big    40 files, 1 GiB in all, in 4 folders of 10
//   small  10,000 files of 20 KiB in 100 folders of 100, dated over 5 days
//          (2000 files a day, in runs of 20 folders)
//   small1k 1,000 such files in 10 folders of 100, the same 5 days
//
// Every round times the program's run and cp doing the same work, in
// alternating order, each into an emptied destination after the file system
// has written out what the previous one left (syncfs, untimed), so neither
// pays for the other's write-back. The run flushes the destination's file
// system before its summary, so cp is timed with the same flush (syncfs of
// the destination) at its end. VONKEL_BENCH_COLD=1 (root) also empties the
// page cache before every side of every round.
//
//   BM_RunBig     per-day folders off. cp: one `cp --preserve=timestamps`
//                 call with all 40 paths and the destination folder; one
//                 process for the whole set is the cheapest way for cp to do
//                 the flattening, so it pays its start once.
//   BM_RunSmall   per-day folders on. cp: the five day folders are made with
//                 mkdir(2) inside this process (cheaper than a `mkdir -p`
//                 process), then one `cp --preserve=timestamps` call per day
//                 with all that day's 2000 paths and the day folder. Both
//                 sides are timed from start to end, folders included.
//
// shown:1 is the user's case: the window on screen (offscreen platform), so
// the file name and the bar are painted. shown:0 runs the same window hidden:
// the label and the bar still get their values and the pump still runs, but
// nothing is painted, so the difference is what painting costs.
//
//   ratio_median  median over the rounds of (run time / cp time): the figure
//                 the targets are about
//   ratio_best    fastest run / fastest cp
//   run_s, cp_s   medians in seconds
//
// Before the first round, each side does one untimed pass and the two
// destination trees are compared (names, sizes and last-write times), so both
// sides provably do the same work; every timed run must end with the summary and count every file.
//
//   BM_PeakMemory  each run in a fresh child (this program started again with
//                  --run-once), so each peak is the child's own and nothing of
//                  a previous run or of the made data is in it; three children
//                  a set, in turn, medians reported:
//     peak_<set>_KiB  the child's peak resident size (VmHWM), start-up included
//     rise_<set>_KiB  how far the peak rose during the run alone
//     diff_KiB        peak of small (10k) - peak of small1k (1k): the figure
//                     the target is about; both children pay the same start
//                     (Qt, the window), so this is what ten times the files cost
//     diff_flat_KiB   the same for 10,000 files in one folder (hard links to
//                     small's files)
//
// --run-once SRC/ DST/ FORMDIR/ DATEPREFIX(0|1) does one run through a shown
// window and prints "peak_KiB rise_KiB files seconds". It also serves to
// profile one run on a tree of one's own, e.g.
//   valgrind --tool=callgrind vonkel_bench_run --run-once /data/src/ /data/dst/ /data/form/ 1

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QApplication>
#include <QCheckBox>
#include <QLineEdit>
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <map>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "BenchUtil.h"
#include "engine/ChecksumList.h"
#include "platform/Toolkit.h"
#include "ui/u_vonkel.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using bench::Clock;
using namespace bench;

constexpr int BigFiles = 40;
constexpr int BigFolders = 4;
constexpr std::int64_t BigBytes = std::int64_t{1} << 30;
constexpr std::int64_t BigFileBytes = BigBytes / BigFiles;  // 26843545: the last block is short
constexpr int SmallPerFolder = 100;
constexpr std::int64_t SmallFileBytes = 20 * 1024;
constexpr int Days = 5;
constexpr int BigRounds = 9;
constexpr int SmallRounds = 9;
constexpr int MemoryChildren = 3;

// Noon local time of the day-th day from 5 March 2004: far from any change
// of date, whatever the time zone and its summer time.
std::time_t DayTime(int day) {
    return bench::NoonOf(2004, 3, 5 + day);
}

// "2004_03_05": made here by hand, so the comparison of the two destination
// trees also checks the program's day folders.
std::string DayFolder(int day) {
    const std::time_t t = DayTime(day);
    std::tm tm{};
    localtime_r(&t, &tm);
    char name[16];
    std::strftime(name, sizeof name, "%Y_%m_%d", &tm);
    return name;
}

void WriteFile(const fs::path& path, const char* data, std::int64_t size, std::time_t mtime) {
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) throw std::runtime_error("cannot create " + path.string());
    std::int64_t done = 0;
    while (done < size) {
        const ssize_t n = write(fd, data + done, static_cast<size_t>(size - done));
        if (n <= 0) break;
        done += n;
    }
    const struct timespec times[2] = {{mtime, 0}, {mtime, 0}};
    const bool dated = futimens(fd, times) == 0;
    close(fd);
    if (done != size || !dated) throw std::runtime_error("cannot write " + path.string());
}

// Everything below root, sorted: folders as "path/", files as "path size
// last-write-second". The run's checksum lists are no copies: cp makes none.
std::vector<std::string> Tree(const fs::path& root) {
    std::vector<std::string> out;
    for (const auto& e : fs::recursive_directory_iterator(root)) {
        if (e.path().filename() == vonkel::kChecksumListName) continue;
        std::string line = fs::relative(e.path(), root).string();
        struct stat st {};
        if (e.is_directory())
            line += "/";
        else if (stat(e.path().c_str(), &st) == 0)
            line += " " + std::to_string(st.st_size) + " " + std::to_string(st.st_mtime);
        out.push_back(line);
    }
    std::sort(out.begin(), out.end());
    return out;
}

// VONKEL_BENCH_COLD=1: every side of every round starts with the page cache
// emptied, as a memory card is never in it (needs root).
bool Cold() {
    static const bool cold = [] {
        const char* v = std::getenv("VONKEL_BENCH_COLD");
        return v && std::string(v) == "1";
    }();
    return cold;
}

void DropCaches() {
    const int fd = open("/proc/sys/vm/drop_caches", O_WRONLY | O_CLOEXEC);
    if (fd < 0 || write(fd, "3", 1) != 1) throw std::runtime_error("cannot drop caches (root?)");
    close(fd);
}

void SyncFileSystem(const fs::path& p) {
    const int fd = open(p.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        syncfs(fd);
        close(fd);
    }
}

// A set of source files: the folder to start the run in, and every file by
// the destination folder cp puts it in ("" for the destination itself).
struct SourceSet {
    fs::path dir;
    std::map<std::string, std::vector<std::string>> byDestFolder;
    int files = 0;
    std::int64_t bytes = 0;
};

// The work folder with the sets, each made on first use; removed at exit.
class Workspace {
  public:
    Workspace() {
        const char* base = std::getenv("VONKEL_BENCH_DIR");
        std::string tmpl = ((base && *base) ? fs::path(base) : fs::temp_directory_path()) /
                           "vonkel-bench-run-XXXXXX";
        if (!mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
        root_ = tmpl;
        fs::create_directory(root_ / "out");
        fs::create_directory(root_ / "form");

        // Incompressible contents, different in every file.
        pool_.resize(static_cast<std::size_t>(BigFileBytes) + 4096 * BigFiles);
        std::mt19937_64 gen(20040305);
        for (std::size_t i = 0; i + 8 <= pool_.size(); i += 8) {
            const std::uint64_t v = gen();
            std::memcpy(pool_.data() + i, &v, 8);
        }
    }
    ~Workspace() {
        // A run leaves the current folder inside the sources.
        std::error_code ec;
        fs::current_path(fs::temp_directory_path(), ec);
        fs::remove_all(root_, ec);
    }
    Workspace(const Workspace&) = delete;
    Workspace& operator=(const Workspace&) = delete;

    const fs::path& Root() const { return root_; }
    fs::path Out() const { return root_ / "out"; }
    // Where the window keeps its settings and log.
    std::string FormExePath() const { return (root_ / "form" / "vonkel").string(); }

    void ClearOut() const {
        for (const auto& e : fs::directory_iterator(Out())) fs::remove_all(e.path());
        SyncFileSystem(root_);
        if (Cold()) DropCaches();
    }

    const SourceSet& Big() {
        if (big_.files) return big_;
        big_.dir = root_ / "big";
        for (int i = 0; i < BigFiles; ++i) {
            const fs::path folder = big_.dir / ("map" + std::to_string(i % BigFolders + 1));
            fs::create_directories(folder);
            char name[32];
            std::snprintf(name, sizeof name, "MVI_%04d.MOV", i + 1);
            WriteFile(folder / name, pool_.data() + 4096 * i, BigFileBytes, DayTime(0));
            big_.byDestFolder[""].push_back((folder / name).string());
        }
        big_.files = BigFiles;
        big_.bytes = BigFiles * BigFileBytes;
        SyncFileSystem(root_);  // no dirty data of the set is left to disturb the rounds
        return big_;
    }

    const SourceSet& Small() {
        if (!small_.files) MakeSmall(small_, "small", 100);
        return small_;
    }
    const SourceSet& Small1k() {
        if (!small1k_.files) MakeSmall(small1k_, "small1k", 10);
        return small1k_;
    }
    // The 10,000 files of small in one folder, as hard links: a card's
    // folder holds up to 9999 pictures, and the walk lists a folder whole.
    const SourceSet& Flat() {
        if (flat_.files) return flat_;
        const SourceSet& from = Small();
        flat_.dir = root_ / "flat";
        fs::create_directory(flat_.dir);
        for (const auto& [day, paths] : from.byDestFolder)
            for (const std::string& p : paths) {
                const fs::path link = flat_.dir / fs::path(p).filename();
                fs::create_hard_link(p, link);
                flat_.byDestFolder[day].push_back(link.string());
            }
        flat_.files = from.files;
        flat_.bytes = from.bytes;
        return flat_;
    }

  private:
    // folders x 100 files of 20 KiB; the days follow the file number, so
    // each day is a run of folders, as a card's pictures come in.
    void MakeSmall(SourceSet& set, const char* name, int folders) {
        set.dir = root_ / name;
        const int total = folders * SmallPerFolder;
        for (int f = 0; f < folders; ++f) {
            char folderName[32];
            std::snprintf(folderName, sizeof folderName, "%03dCANON", f + 100);
            const fs::path folder = set.dir / folderName;
            fs::create_directories(folder);
            for (int i = 0; i < SmallPerFolder; ++i) {
                const int n = f * SmallPerFolder + i;
                const int day = n * Days / total;
                char fileName[32];
                std::snprintf(fileName, sizeof fileName, "IMG_%05d.JPG", n + 1);
                const std::size_t offset = static_cast<std::size_t>(n) * 64 % (pool_.size() / 2);
                WriteFile(folder / fileName, pool_.data() + offset, SmallFileBytes, DayTime(day));
                set.byDestFolder[DayFolder(day)].push_back((folder / fileName).string());
            }
        }
        set.files = total;
        set.bytes = total * SmallFileBytes;
        SyncFileSystem(root_);
    }

    fs::path root_;
    std::vector<char> pool_;
    SourceSet big_, small_, small1k_, flat_;
};

Workspace& Work() {
    static Workspace w;
    return w;
}

// Starts a program and waits for it; stdoutFd, when not -1, becomes its
// standard output. Returns the exit status as waitpid gives it.
int Spawn(std::vector<std::string> args, int stdoutFd = -1) {
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (stdoutFd >= 0) posix_spawn_file_actions_adddup2(&actions, stdoutFd, STDOUT_FILENO);
    pid_t pid = 0;
    const int rc = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) throw std::runtime_error("cannot start " + args[0]);
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return status;
}

double CopyWithCp(const SourceSet& set, const fs::path& out) {
    const auto start = Clock::now();
    for (const auto& [folder, paths] : set.byDestFolder) {
        std::string dest = out.string() + "/";
        if (!folder.empty()) {
            dest += folder + "/";
            if (mkdir(dest.c_str(), 0777) != 0) throw std::runtime_error("cannot make " + dest);
        }
        std::vector<std::string> args = {"cp", "--preserve=timestamps"};
        args.insert(args.end(), paths.begin(), paths.end());
        args.push_back(dest);
        const int status = Spawn(std::move(args));
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) throw std::runtime_error("cp failed");
    }
    // The run's copies are on the disk when its summary appears: cp gets
    // the same durability, a flush of the destination's file system.
    SyncFileSystem(out);
    return Seconds(Clock::now() - start);
}

// The last message the run showed.
struct Shown {
    vonkel::TMsgDlgType type = vonkel::TMsgDlgType::mtCustom;
    std::string text;
    int count = 0;
};
Shown& LastShown() {
    static Shown s;
    return s;
}

void AnswerEveryDialog() {
    vonkel::SetShowModalHook([](vonkel::TMessageForm& dlg) {
        Shown& s = LastShown();
        s.type = dlg.DlgType();
        s.text = dlg.Text().toStdString();
        ++s.count;
        return vonkel::mrOk;
    });
}

// The main window as the user has it before clicking Start.
std::unique_ptr<vonkel::TForm1> MakeWindow(const std::string& exePath, const std::string& source,
                                           const std::string& dest, bool datePrefix,
                                           bool shown = true) {
    auto form = std::make_unique<vonkel::TForm1>(std::vector<std::string>{}, exePath);
    form->SourceEdit->setText(QString::fromStdString(source));
    form->DestEdit->setText(QString::fromStdString(dest));
    form->OnlyRecentCheckBox->setChecked(true);
    form->ResolveCheckBox->setChecked(true);
    form->DatePrefixCheckBox->setChecked(datePrefix);
    if (shown) form->show();
    QApplication::processEvents();
    return form;
}

// Start, and the window's events handled until the run (on its own thread)
// has ended.
void RunToEnd(vonkel::TForm1& form) {
    form.StartBtnClick();
    while (form.Running())
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
}

// One click on Start; the time from the click to the answered summary.
double RunOnce(vonkel::TForm1& form, int expectFiles, std::int64_t expectBytes) {
    LastShown() = Shown{};
    const auto start = Clock::now();
    RunToEnd(form);
    const double t = Seconds(Clock::now() - start);
    const Shown& s = LastShown();
    if (s.count != 1 || s.type != vonkel::TMsgDlgType::mtInformation)
        throw std::runtime_error("the run did not end with its summary: " + s.text);
    if (form.Run().fileCount != expectFiles ||
        form.Run().totalBytes != static_cast<long double>(expectBytes))
        throw std::runtime_error("the run copied " + std::to_string(form.Run().fileCount) +
                                 " files");
    return t;
}

void RunAgainstCp(benchmark::State& state, const SourceSet& set, bool datePrefix) {
    Workspace& w = Work();
    const std::string out = w.Out().string() + "/";
    const bool shown = state.range(0) != 0;
    auto form = MakeWindow(w.FormExePath(), set.dir.string() + "/", out, datePrefix, shown);

    // One untimed pass of each, so the caches and the allocator are warm,
    // and the proof that both make the same tree.
    w.ClearOut();
    RunOnce(*form, set.files, set.bytes);
    const std::vector<std::string> byRun = Tree(w.Out());
    w.ClearOut();
    CopyWithCp(set, w.Out());
    if (Tree(w.Out()) != byRun) throw std::runtime_error("cp and the run made different trees");

    std::vector<double> run, cp;
    int round = 0;
    for (auto _ : state) {
        for (int k = 0; k < 2; ++k) {
            w.ClearOut();
            if ((round + k) % 2 == 0)
                run.push_back(RunOnce(*form, set.files, set.bytes));
            else
                cp.push_back(CopyWithCp(set, w.Out()));
        }
        state.SetIterationTime(run.back());
        ++round;
    }
    w.ClearOut();

    state.counters["ratio_median"] = MedianRatio(run, cp);
    state.counters["ratio_best"] =
        *std::min_element(run.begin(), run.end()) / *std::min_element(cp.begin(), cp.end());
    state.counters["run_s"] = Median(run);
    state.counters["cp_s"] = Median(cp);
    state.SetBytesProcessed(state.iterations() * set.bytes);
    state.SetItemsProcessed(state.iterations() * set.files);
    state.SetLabel(FileSystemName(w.Root()) + (shown ? ", window shown" : ", window hidden") +
                   (Cold() ? ", cold cache" : ", warm cache"));
}

void BM_RunBig(benchmark::State& state) {
    try {
        RunAgainstCp(state, Work().Big(), false);
    } catch (const std::exception& e) {
        state.SkipWithError(e.what());
    }
}
BENCHMARK(BM_RunBig)
    ->ArgName("shown")
    ->Arg(1)
    ->Arg(0)
    ->Iterations(BigRounds)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

void BM_RunSmall(benchmark::State& state) {
    try {
        RunAgainstCp(state, Work().Small(), true);
    } catch (const std::exception& e) {
        state.SkipWithError(e.what());
    }
}
BENCHMARK(BM_RunSmall)
    ->ArgName("shown")
    ->Arg(1)
    ->Arg(0)
    ->Iterations(SmallRounds)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

// What a child run reports, in KiB.
struct ChildMemory {
    double peak = 0;  // VmHWM: the peak of the child's own address space
    double rise = 0;  // how far that peak rose above the size just before the click
};

// One run in a fresh child. Its ru_maxrss is no use here: Linux carries the
// peak of the address space a process had before exec over into it, and a
// spawned child starts in this process's (with the made data and the
// window), so every child would report at least this process's peak.
ChildMemory RunInChild(const SourceSet& set) {
    Workspace& w = Work();
    w.ClearOut();
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    const int status = Spawn({"/proc/self/exe", "--run-once", set.dir.string() + "/",
                              w.Out().string() + "/", (w.Root() / "form").string() + "/", "1"},
                             fds[1]);
    close(fds[1]);
    char buf[128] = {};
    const ssize_t n = read(fds[0], buf, sizeof buf - 1);
    close(fds[0]);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 || n <= 0)
        throw std::runtime_error("the child run failed");
    long peak = 0, rise = 0, files = 0;
    if (std::sscanf(buf, "%ld %ld %ld", &peak, &rise, &files) != 3 || files != set.files)
        throw std::runtime_error(std::string("the child run reported ") + buf);
    return {static_cast<double>(peak), static_cast<double>(rise)};
}

void BM_PeakMemory(benchmark::State& state) {
    try {
        Workspace& w = Work();
        const SourceSet* sets[] = {&w.Small1k(), &w.Small(), &w.Flat()};
        constexpr int Sets = 3;
        std::vector<double> peak[Sets], rise[Sets];
        for (auto _ : state) {
            const auto start = Clock::now();
            for (int i = 0; i < MemoryChildren; ++i)
                for (int k = 0; k < Sets; ++k) {
                    const ChildMemory m = RunInChild(*sets[k]);
                    peak[k].push_back(m.peak);
                    rise[k].push_back(m.rise);
                }
            state.SetIterationTime(Seconds(Clock::now() - start));
        }
        w.ClearOut();
        static const char* const names[Sets] = {"1k", "10k", "10k_flat"};
        for (int k = 0; k < Sets; ++k) {
            state.counters[std::string("peak_") + names[k] + "_KiB"] = Median(peak[k]);
            state.counters[std::string("rise_") + names[k] + "_KiB"] = Median(rise[k]);
        }
        state.counters["diff_KiB"] = Median(peak[1]) - Median(peak[0]);
        state.counters["diff_flat_KiB"] = Median(peak[2]) - Median(peak[0]);
        state.SetLabel(FileSystemName(w.Root()) + ", per-day folders on");
    } catch (const std::exception& e) {
        state.SkipWithError(e.what());
    }
}
BENCHMARK(BM_PeakMemory)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

// The child of BM_PeakMemory: one run, then
// "peak_KiB rise_KiB files seconds".
int RunOnceMain(int argc, char** argv) {
    if (argc != 6) {
        std::fprintf(stderr, "usage: %s --run-once SRC/ DST/ FORMDIR/ DATEPREFIX(0|1)\n", argv[0]);
        return 2;
    }
    QApplication app(argc, argv);
    AnswerEveryDialog();
    auto form = MakeWindow(std::string(argv[4]) + "vonkel", argv[2], argv[3],
                           std::strcmp(argv[5], "0") != 0);
    // The rise during the run alone: the peak is set back to the present size
    // (where the kernel allows it) just before the click.
    const long before = StatusKiB("VmRSS");
    const bool reset = ResetPeak();
    LastShown() = Shown{};
    const auto start = Clock::now();
    RunToEnd(*form);
    const double t = Seconds(Clock::now() - start);
    if (LastShown().type != vonkel::TMsgDlgType::mtInformation) {
        std::fprintf(stderr, "the run failed: %s\n", LastShown().text.c_str());
        return 1;
    }
    const long peak = StatusKiB("VmHWM");
    std::printf("%ld %ld %d %.3f\n", peak, reset ? peak - before : -1L, form->Run().fileCount, t);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    if (argc > 1 && std::strcmp(argv[1], "--run-once") == 0) return RunOnceMain(argc, argv);
    QApplication app(argc, argv);
    AnswerEveryDialog();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
