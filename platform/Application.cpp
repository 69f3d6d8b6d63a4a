// The application: its pump, the request to end, the Qt translations.

#include <fcntl.h>
#include <unistd.h>

#include <QApplication>
#include <QKeyEvent>
#include <QLibraryInfo>
#include <QSocketNotifier>
#include <QTranslator>
#include <cerrno>
#include <csignal>

#include "platform/Toolkit.h"

namespace vonkel {

// ---- Application -----------------------------------------------------------

TApplication& Application() {
    static TApplication app;
    return app;
}

void TApplication::ProcessMessages() {
    ++PumpCount;
    if (PumpHook) PumpHook();
    if (sincePump_.isValid() && sincePump_.nsecsElapsed() < PumpIntervalNs) return;
    QCoreApplication::processEvents();
    sincePump_.restart();
}

int TApplication::Run() {
    return QApplication::exec();
}

void TApplication::RequestEnd() {
    Terminated = true;
    // Each open menu and modal dialog runs an event loop of its own inside
    // the main one; none of them may wait for an answer that never comes.
    // Innermost first; the bound only guards against a window that will not go.
    for (int i = 0; i < 32; ++i) {
        if (QWidget* popup = QApplication::activePopupWidget()) {
            popup->close();
            continue;
        }
        QWidget* modal = QApplication::activeModalWidget();
        if (!modal) break;
        QKeyEvent esc(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
        QCoreApplication::sendEvent(modal, &esc);
        if (modal->isVisible()) modal->hide();  // one that ignored Esc
    }
    if (MainForm)
        MainForm->close();
    else
        QCoreApplication::quit();
}

namespace {
int signalPipe[2] = {-1, -1};

// Only what is safe in a signal handler: one byte into the pipe; the event
// loop does the rest.
extern "C" void OnTerminationSignal(int) {
    const int saved = errno;
    const char byte = 1;
    [[maybe_unused]] const ssize_t n = write(signalPipe[1], &byte, 1);
    errno = saved;
}
}  // namespace

void CloseMainFormOnSignals() {
    if (signalPipe[0] >= 0) return;
    if (pipe2(signalPipe, O_CLOEXEC | O_NONBLOCK) != 0) return;
    auto* notifier = new QSocketNotifier(signalPipe[0], QSocketNotifier::Read, qApp);
    QObject::connect(notifier, &QSocketNotifier::activated, notifier, [] {
        char drain[64];
        while (read(signalPipe[0], drain, sizeof drain) > 0) {
        }
        Application().RequestEnd();
    });
    struct sigaction sa {};
    sa.sa_handler = OnTerminationSignal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    for (int sig : {SIGTERM, SIGINT, SIGHUP}) sigaction(sig, &sa, nullptr);
}

QTranslator* LoadQtTranslations() {
    auto* translator = new QTranslator(qApp);
    if (!translator->load(QStringLiteral("qtbase_nl"),
                          QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
        delete translator;
        return nullptr;
    }
    QCoreApplication::installTranslator(translator);
    return translator;
}

}  // namespace vonkel
