// Writes the program icon into an icon theme folder, for installation:
// hicolor/<n>x<n>/apps/vonkel.png for every size named on the command line,
// and hicolor/scalable/apps/vonkel.svg. Run at build time, so the installed
// icons are always the ones the window draws.

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "ui/Pictures.h"

namespace fs = std::filesystem;

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s <folder> <size>...\n", argv[0]);
        return 2;
    }
    const fs::path theme = fs::path(argv[1]) / "hicolor";
    for (int i = 2; i < argc; ++i) {
        const int size = std::atoi(argv[i]);
        const std::string n = std::to_string(size);
        const fs::path folder = theme / (n + "x" + n) / "apps";
        fs::create_directories(folder);
        if (size <= 0 || !vonkel::ProgramIconImage(size).save(
                             QString::fromStdString((folder / "vonkel.png").string()), "PNG")) {
            std::fprintf(stderr, "%s: cannot write the %s pixel icon\n", argv[0], argv[i]);
            return 1;
        }
    }
    const fs::path scalable = theme / "scalable" / "apps";
    fs::create_directories(scalable);
    std::ofstream svg(scalable / "vonkel.svg", std::ios::binary | std::ios::trunc);
    svg << vonkel::ProgramIconSvg();
    if (!svg.flush()) {
        std::fprintf(stderr, "%s: cannot write the SVG icon\n", argv[0]);
        return 1;
    }
    return 0;
}
