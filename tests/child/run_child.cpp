// One copy run in a process of its own, for what a test cannot do to its own
// process: a file-size limit whose signal nobody ignored beforehand, and a
// kill in the middle of a file.
//
//   vonkel_test_child ROOT SOURCE DEST OPTIONS [KILL_AT_BYTES | names:N | files:N]
//
// ROOT holds the settings and the log (the log is on). OPTIONS is three
// digits for only-newer, resolve-clashes and per-day folders ("110"). Every
// message the run shows is printed on a line of its own, caption, a tab and
// the text with each CR as "|". With KILL_AT_BYTES the process kills itself
// at the first pump after that many bytes of a copy in the making are
// written; with names:N, at the first pump after N photos have their names
// in DEST (day folders included); with files:N, at the first pump after N
// files were copied (named or not); with checks:N, as the Nth copy is read
// back. With nofile:N the run may hold N files open at once. With summary-kill
// the process kills itself as the run's summary is shown.

#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QApplication>
#include <QCheckBox>
#include <QLineEdit>
#include <algorithm>
#include <clocale>
#include <cstdio>
#include <filesystem>
#include <string>

#include "platform/FileServices.h"
#include "platform/Toolkit.h"
#include "ui/u_vonkel.h"

int main(int argc, char** argv) {
    if (argc < 5) {
        std::fprintf(stderr, "usage: %s ROOT SOURCE DEST OPTIONS [KILL_AT_BYTES]\n", argv[0]);
        return 2;
    }
    qputenv("QT_QPA_PLATFORM", "offscreen");
    std::setlocale(LC_ALL, "");
    int qtArgc = 1;
    QApplication app(qtArgc, argv);
    using namespace vonkel;

    static const bool killAtSummary = argc > 5 && std::string(argv[5]) == "summary-kill";
    SetShowModalHook([](TMessageForm& dlg) {
        std::string text = dlg.Text().toStdString();
        std::replace(text.begin(), text.end(), '\r', '|');
        std::printf("%s\t%s\n", dlg.Caption().toStdString().c_str(), text.c_str());
        std::fflush(stdout);
        if (killAtSummary && dlg.Caption() == "Informatie") raise(SIGKILL);
        return mrOk;
    });

    const std::string root = argv[1];
    const std::string options = argv[4];
    TForm1 form({"/USELOG"}, root + "/vonkel");
    form.SourceEdit->setText(QString::fromStdString(argv[2]));
    form.DestEdit->setText(QString::fromStdString(argv[3]));
    form.OnlyRecentCheckBox->setChecked(options.size() > 0 && options[0] == '1');
    form.ResolveCheckBox->setChecked(options.size() > 1 && options[1] == '1');
    form.DatePrefixCheckBox->setChecked(options.size() > 2 && options[2] == '1');
    if (argc > 5 && std::string(argv[5]).rfind("nofile:", 0) == 0) {
        // A low limit of open files, set once the window stands (its own
        // files are open): the file layer took the limit it had at start.
        const rlim_t files = std::stoul(std::string(argv[5]).substr(7));
        const struct rlimit lim = {files, files};
        if (setrlimit(RLIMIT_NOFILE, &lim) != 0) return 3;
    } else if (argc > 5 && std::string(argv[5]).rfind("checks:", 0) == 0) {
        // Killed as the Nth copy is read back, before any of its batch is named.
        static long checks = std::stol(std::string(argv[5]).substr(7));
        FaultSeam::Trace = [](FileStep step, const std::string&) {
            if (step == FileStep::ReadBack && --checks == 0) raise(SIGKILL);
        };
    } else if (argc > 5 && !killAtSummary) {
        const std::string kill = argv[5];
        const std::string dest = argv[3];
        namespace fs = std::filesystem;
        if (kill.rfind("files:", 0) == 0) {
            const long files = std::stol(kill.substr(6));
            Application().PumpHook = [&form, files] {
                if (form.Run().fileCount >= files) raise(SIGKILL);
            };
        } else if (kill.rfind("names:", 0) == 0) {
            const long names = std::stol(kill.substr(6));
            Application().PumpHook = [dest, names] {
                long seen = 0;
                std::error_code ec;
                for (auto it = fs::recursive_directory_iterator(dest, ec);
                     !ec && it != fs::recursive_directory_iterator(); it.increment(ec))
                    if (it->is_regular_file() && it->path().filename().string()[0] != '.') ++seen;
                if (seen >= names) raise(SIGKILL);
            };
        } else {
            // The copy in the making may have no name: it is found among the
            // program's open files, as the one in DEST's folders.
            const long long killAt = std::stoll(kill);
            Application().PumpHook = [dest, killAt] {
                std::error_code ec;
                for (auto& e : fs::directory_iterator("/proc/self/fd", ec)) {
                    const std::string target = fs::read_symlink(e.path(), ec).string();
                    struct stat st {};
                    if (!ec && target.rfind(dest, 0) == 0 &&
                        fstat(std::stoi(e.path().filename().string()), &st) == 0 &&
                        S_ISREG(st.st_mode) && st.st_size >= killAt)
                        raise(SIGKILL);
                }
            };
        }
    }
    form.StartBtnClick();
    while (form.Running())
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
    form.close();
    return 0;
}
