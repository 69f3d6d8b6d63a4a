// Program start: the application, the one window, the message loop.

#include <QApplication>
#include <QTimer>
#include <clocale>
#include <cstdio>
#include <cstdlib>

#include "platform/Toolkit.h"
#include "ui/Pictures.h"
#include "ui/u_vonkel.h"

int main(int argc, char** argv) {
    // The log switch is the first argument as the user typed it: taken before
    // Qt removes its own options, so that "vonkel -reverse /USELOG" has no log.
    const std::vector<std::string> args(argv + 1, argv + argc);

    std::setlocale(LC_ALL, "");
    // Without a display (an SSH session, a container) this ends the program
    // with one line that says so.
    const auto app = vonkel::OpenWindowSystem(argc, argv);
    // Qt may have set its own numeric locale; the summary's decimal
    // separator comes from the user's.
    std::setlocale(LC_ALL, "");

    vonkel::Application().Title = "Vonkel";
    // No application display name: Qt would add it to every window title,
    // and each caption is exactly the one the program sets.
    QApplication::setApplicationName("Vonkel");
    QApplication::setWindowIcon(vonkel::ProgramIcon());
    // Lets the desktop match the window to its menu entry and icon.
    QGuiApplication::setDesktopFileName(VONKEL_APP_ID);
    vonkel::LoadQtTranslations();

    vonkel::TForm1 form(args);
    vonkel::Application().MainForm = &form;
    vonkel::CloseMainFormOnSignals();
    form.show();
    // While the window waits for the user: the summary after a run then
    // shows without a look at the disk.
    QTimer::singleShot(0, [] { vonkel::TMessageForm::PrepareIcons(); });
    const int code = vonkel::Application().Run();
    // A run the window let go of waits on a medium that does not answer (a
    // read stuck in a FUSE driver or on a network drive). The settings are
    // saved and the log closed; the process ends now, and takes that thread
    // with it, instead of waiting for the medium or tearing down what the
    // thread may still touch.
    if (vonkel::RunThread::Alive() != 0) {
        std::fflush(nullptr);
        std::_Exit(code);
    }
    return code;
}
