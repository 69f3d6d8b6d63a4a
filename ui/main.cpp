// Program start: the application, the one window, the message loop.

#include <QApplication>
#include <clocale>

#include "platform/Toolkit.h"
#include "ui/Pictures.h"
#include "ui/u_vonkel.h"

int main(int argc, char** argv) {
    std::setlocale(LC_ALL, "");
    QApplication app(argc, argv);
    // Qt may have set its own numeric locale; the summary's decimal
    // separator comes from the user's.
    std::setlocale(LC_ALL, "");

    vonkel::Application().Title = "Vonkel";
    QApplication::setApplicationName("Vonkel");
    QApplication::setApplicationDisplayName("Vonkel");
    QApplication::setWindowIcon(vonkel::ProgramIcon());
    // Lets the desktop match the window to its menu entry and icon.
    QGuiApplication::setDesktopFileName(VONKEL_APP_ID);

    std::vector<std::string> args;
    for (int i = 1; i < argc; ++i) args.emplace_back(argv[i]);

    vonkel::TForm1 form(args);
    vonkel::Application().MainForm = &form;
    vonkel::CloseMainFormOnSignals();
    form.show();
    return vonkel::Application().Run();
}
