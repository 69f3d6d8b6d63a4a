/*
 * Checks where the settings and log files go for a given program path and user folders, and how
 * the folders above such a file come into being. The first test runs a table of paths through
 * ProgramFilesFor and compares the resulting strings. The second lets ForceFileFolder work on a
 * real temporary directory and looks at the modes it leaves.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "TestUtil.h"
#include "platform/ProgramFiles.h"

using namespace vonkel;

// A program directly in a folder named exactly bin counts as installed and uses the user's
// folders; elsewhere its files stay beside it, so /srv/robin keeps them.
TEST(ProgramFilesTest, BesideAPortableProgramInTheUsersFoldersWhenInstalled) {
    struct Case {
        const char* what;
        const char* exe;
        UserFolders user;
        const char* settings;
        const char* log;
    };
    // The fields are home, settings base and log base; an empty base falls back to a folder under
    // home.
    const UserFolders anna{"/home/anna", "", ""};
    const Case cases[] = {
        {"build folder", "/home/anna/vonkel/build/vonkel", anna,
         "/home/anna/vonkel/build/vonkel.INI", "/home/anna/vonkel/build/vonkel.log"},
        {"portable copy in a user-owned folder", "/home/anna/Programma's/Vonkel/vonkel.x86", anna,
         "/home/anna/Programma's/Vonkel/vonkel.INI", "/home/anna/Programma's/Vonkel/vonkel.log"},
        {"portable copy in a system folder", "/opt/vonkel/vonkel", anna, "/opt/vonkel/vonkel.INI",
         "/opt/vonkel/vonkel.log"},
        {"a folder whose name only ends in bin", "/srv/robin/vonkel", anna, "/srv/robin/vonkel.INI",
         "/srv/robin/vonkel.log"},
        {"system folder, XDG unset", "/usr/bin/vonkel", anna,
         "/home/anna/.config/vonkel/vonkel.INI", "/home/anna/.local/state/vonkel/vonkel.log"},
        {"root",
         "/usr/bin/vonkel",
         {"/root", "", ""},
         "/root/.config/vonkel/vonkel.INI",
         "/root/.local/state/vonkel/vonkel.log"},
        {"home with a final slash",
         "/usr/local/bin/vonkel",
         {"/home/anna/", "", ""},
         "/home/anna/.config/vonkel/vonkel.INI",
         "/home/anna/.local/state/vonkel/vonkel.log"},
        {"XDG set",
         "/usr/local/bin/vonkel",
         {"/home/anna", "/cfg", "/state/"},
         "/cfg/vonkel/vonkel.INI",
         "/state/vonkel/vonkel.log"},
        {"relative XDG is ignored",
         "/usr/bin/vonkel",
         {"/home/anna", "cfg", "./state"},
         "/home/anna/.config/vonkel/vonkel.INI",
         "/home/anna/.local/state/vonkel/vonkel.log"},
        {"user's own bin, renamed", "/home/anna/.local/bin/vonkel-1.0", anna,
         "/home/anna/.config/vonkel/vonkel.INI", "/home/anna/.local/state/vonkel/vonkel.log"},
        {"staged install", "/tmp/stage/usr/bin/vonkel", anna,
         "/home/anna/.config/vonkel/vonkel.INI", "/home/anna/.local/state/vonkel/vonkel.log"},
        {"no home, XDG set", "/usr/bin/vonkel", {"", "/cfg", ""}, "/cfg/vonkel/vonkel.INI", ""},
        {"no usable home, XDG unset", "/usr/bin/vonkel", {"home/anna", "", ""}, "", ""},
    };
    for (const Case& c : cases) {
        const ProgramFiles f = ProgramFilesFor(c.exe, c.user);
        // The two paths are worked out separately: without a home but with /cfg set, Settings is
        // filled while Log stays empty.
        EXPECT_EQ(f.Settings, c.settings) << c.what;
        EXPECT_EQ(f.Log, c.log) << c.what;
    }
}

TEST(ProgramFilesTest, MissingFoldersAreMadeForTheOwnerAlone) {
    vtest::TempDir dir;
    ASSERT_TRUE(ForceFileFolder(dir / "home/.local/state/vonkel/vonkel.log"));
    for (const char* made :
         {"home", "home/.local", "home/.local/state", "home/.local/state/vonkel"}) {
        struct stat st {};
        ASSERT_EQ(::stat((dir / made).c_str(), &st), 0) << made;
        // The mask drops the file type but keeps the special bits, so the mode must be exactly
        // 0700 at every level made.
        EXPECT_EQ(st.st_mode & 07777, 0700u) << made;
    }
    vtest::WriteFile(dir / "home/.config", "");  // a file in the way is no folder
    EXPECT_FALSE(ForceFileFolder(dir / "home/.config/vonkel/vonkel.INI"));
    // ProgramFilesFor gives an empty path when no folder is usable, so it must be refused here.
    EXPECT_FALSE(ForceFileFolder(""));
}
