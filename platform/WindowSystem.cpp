// Opening the window system: one clear line and exit code 1 where Qt would
// abort.

#include <unistd.h>

#include <QApplication>
#include <cstdio>
#include <cstdlib>
#include <mutex>

#include "platform/Toolkit.h"

namespace vonkel {

namespace {

// What the user asked Qt for, read before Qt takes its own options out of argv.
struct Asked {
    std::string platform;  // Qt's platform list: "-platform NAME", else QT_QPA_PLATFORM
    bool platformByArgument = false;
    std::string display;         // DISPLAY (X)
    std::string waylandDisplay;  // WAYLAND_DISPLAY
};

std::string Environment(const char* name) {
    const char* value = std::getenv(name);
    return value ? value : "";
}

Asked ReadAsked(int argc, char** argv) {
    Asked asked;
    asked.platform = Environment("QT_QPA_PLATFORM");
    asked.display = Environment("DISPLAY");
    asked.waylandDisplay = Environment("WAYLAND_DISPLAY");
    // As Qt reads it: "--platform" counts as "-platform", the last one wins.
    for (int i = 1; i + 1 < argc; ++i) {
        std::string arg = argv[i];
        if (arg.starts_with("--")) arg.erase(0, 1);
        if (arg == "-platform") {
            asked.platform = argv[++i];
            asked.platformByArgument = true;
        }
    }
    return asked;
}

// Whether every platform Qt will try needs a display server: X ("xcb") or
// Wayland; no platform asked for means Qt's default, X. Others (offscreen,
// vnc, eglfs, ...) need no DISPLAY, and failing they have a reason of their own.
bool NeedsDisplayServer(const std::string& platforms) {
    for (const QString& entry : QString::fromStdString(platforms).split(';', Qt::SkipEmptyParts)) {
        // An entry may carry options: "vnc:size=800x600".
        const QString name = entry.section(':', 0, 0).toLower();
        if (name != "xcb" && !name.startsWith("wayland")) return false;
    }
    return true;
}

std::string NoWindowSystemText(const Asked& asked, const std::string& reason) {
    if (asked.display.empty() && asked.waylandDisplay.empty() && NeedsDisplayServer(asked.platform))
        return "vonkel: geen beeldscherm gevonden (DISPLAY of WAYLAND_DISPLAY is niet gezet)";
    std::string what;
    const auto add = [&what](const std::string& item) {
        what += (what.empty() ? "" : ", ") + item;
    };
    if (!asked.platform.empty())
        add((asked.platformByArgument ? "-platform " : "QT_QPA_PLATFORM=") + asked.platform);
    if (!asked.display.empty()) add("DISPLAY=" + asked.display);
    if (!asked.waylandDisplay.empty()) add("WAYLAND_DISPLAY=" + asked.waylandDisplay);
    std::string text = "vonkel: het beeldscherm kan niet worden geopend";
    if (!what.empty()) text += " (" + what + ")";
    if (!reason.empty()) text += ": " + reason;
    return text;
}

// A message Qt gave while it started, kept until it is known whether the
// program starts at all. The context's texts are copied: Qt's may not outlive
// the call.
struct HeldMessage {
    QtMsgType type;
    std::string file, function, category;
    int line;
    QString text;
};

struct Starting {
    Asked asked;
    QtMessageHandler previous = nullptr;
    std::mutex mutex;
    std::vector<HeldMessage> held;
};
Starting* starting = nullptr;

std::string OneLine(const QString& text) {
    return text.simplified().toStdString();
}

// Qt's own reason: the platform's message ("could not connect to display
// :5"), else the loader's ("Could not find the Qt platform plugin"), whose
// fatal message after it only advises to reinstall; else the fatal message
// itself, which a platform gives when it fails on its own ("Could not find
// DRM device!").
std::string Reason(const std::vector<HeldMessage>& held, const QString& fatal) {
    const HeldMessage* loader = nullptr;
    for (const HeldMessage& m : held) {
        if (m.category == "qt.qpa.plugin") {
            if (!loader) loader = &m;
        } else if (m.category.starts_with("qt.qpa.")) {
            return OneLine(m.text);
        }
    }
    return OneLine(loader ? loader->text : fatal.section('\n', 0, 0));
}

void WhileStarting(QtMsgType type, const QMessageLogContext& context, const QString& text) {
    std::lock_guard<std::mutex> lock(starting->mutex);
    if (type != QtFatalMsg) {
        const auto copy = [](const char* s) { return std::string(s ? s : ""); };
        starting->held.push_back({type, copy(context.file), copy(context.function),
                                  copy(context.category), context.line, text});
        return;
    }
    const std::string line =
        NoWindowSystemText(starting->asked, Reason(starting->held, text)) + "\n";
    std::fputs(line.c_str(), stderr);
    std::fflush(stderr);
    // Not exit(): its clean-up would run inside Qt's half-made application.
    _exit(1);
}

const char* OrNull(const std::string& s) {
    return s.empty() ? nullptr : s.c_str();
}

}  // namespace

std::unique_ptr<QApplication> OpenWindowSystem(int& argc, char** argv) {
    Starting state;
    state.asked = ReadAsked(argc, argv);
    starting = &state;
    state.previous = qInstallMessageHandler(WhileStarting);
    auto app = std::make_unique<QApplication>(argc, argv);
    qInstallMessageHandler(state.previous);
    starting = nullptr;
    for (const HeldMessage& m : state.held) {
        const QMessageLogContext context(OrNull(m.file), m.line, OrNull(m.function),
                                         OrNull(m.category));
        state.previous(m.type, context, m.text);
    }
    return app;
}

}  // namespace vonkel
