// The program itself, started without a window system to show its window on.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace {

struct Outcome {
    bool running = false;  // still running when the wait was over (then killed)
    int exitCode = -1;     // when it ended by itself
    std::string err;       // what it wrote to stderr
};

// Starts the program with the test's environment less everything that names
// a window system, plus extra; waits at most limit for it to end.
Outcome StartProgram(const std::vector<std::string>& extra, std::chrono::milliseconds limit) {
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
        const std::string var = *e;
        const std::string name = var.substr(0, var.find('='));
        if (name != "DISPLAY" && name != "WAYLAND_DISPLAY" && name != "QT_QPA_PLATFORM" &&
            name != "XDG_SESSION_TYPE")
            env.push_back(var);
    }
    env.insert(env.end(), extra.begin(), extra.end());
    std::vector<char*> envp;
    for (std::string& var : env) envp.push_back(var.data());
    envp.push_back(nullptr);
    std::string program = VONKEL_PROGRAM;
    char* argv[] = {program.data(), nullptr};

    int err[2];
    if (pipe(err) != 0) throw std::runtime_error("pipe");
    const pid_t pid = fork();
    if (pid < 0) throw std::runtime_error("fork");
    if (pid == 0) {
        dup2(err[1], 2);
        close(err[0]);
        close(err[1]);
        execve(argv[0], argv, envp.data());
        _exit(127);
    }
    close(err[1]);
    Outcome out;
    int status = 0;
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (waitpid(pid, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > deadline) {
            out.running = true;
            kill(pid, SIGKILL);  // nothing of it is saved: no settings written beside it
            waitpid(pid, &status, 0);
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    if (!out.running && WIFEXITED(status)) out.exitCode = WEXITSTATUS(status);
    char buf[4096];
    for (ssize_t n; (n = read(err[0], buf, sizeof buf)) > 0;)
        out.err.append(buf, static_cast<std::size_t>(n));
    close(err[0]);
    return out;
}

}  // namespace

TEST(ProgramStart, WithoutADisplayEndsAtOnceWithOneLineThatSaysWhy) {
    struct Case {
        std::vector<std::string> env;
        const char* line;  // the line on stderr; nullptr: the program starts
    };
    const Case cases[] = {
        {{}, "vonkel: geen beeldscherm gevonden (DISPLAY of WAYLAND_DISPLAY is niet gezet)\n"},
        // A display that is named but not there (no X server has that number).
        {{"DISPLAY=:4711"},
         "vonkel: het beeldscherm kan niet worden geopend (DISPLAY=:4711): "
         "could not connect to display :4711\n"},
        // A platform that needs no display still starts.
        {{"QT_QPA_PLATFORM=offscreen"}, nullptr},
    };
    for (const Case& c : cases) {
        const std::string what = c.env.empty() ? "nothing set" : c.env.front();
        const Outcome out = StartProgram(c.env, std::chrono::seconds(1));
        if (!c.line) {
            EXPECT_TRUE(out.running) << what << ": ended with " << out.exitCode << ": " << out.err;
            continue;
        }
        EXPECT_FALSE(out.running) << what << ": still running after a second";
        EXPECT_EQ(out.exitCode, 1) << what;
        EXPECT_EQ(out.err, c.line) << what;
    }
}
