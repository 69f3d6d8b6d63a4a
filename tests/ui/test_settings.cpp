/*
 * Checks how the main window reads its settings file at start and writes it back at close. The
 * fixture puts a `vonkel.INI` beside a program path in a temporary folder, starts a window on that
 * path and records the dialogs it shows. The tests then look at the window's fields, close it and
 * read the file again, so the close has to come before the file is read. Several tests start a
 * second window on what the first one saved.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QAction>
#include <QCheckBox>
#include <QLineEdit>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>

#include "DialogRecorder.h"
#include "TestUtil.h"
#include "ui/u_vonkel.h"

using namespace vonkel;

namespace {
class SettingsTest : public ::testing::Test {
  protected:
    // An empty ini writes nothing: the window then starts on whatever file is already there, or on
    // none. The tests use `Start("")` both for a first start and to read back what an earlier
    // window saved.
    std::unique_ptr<TForm1> Start(const std::string& ini) {
        if (!ini.empty()) vtest::WriteFile(IniPath(), ini);
        return std::make_unique<TForm1>(std::vector<std::string>{}, dir / "vonkel");
    }
    std::string IniPath() const { return dir / "vonkel.INI"; }

    vtest::TempDir dir;
    vtest::DialogRecorder dialogs;
};

// Sets an environment variable (or removes it) for one test.
class EnvVar {
  public:
    // The old value is copied before the change, because the pointer from getenv may no longer
    // hold once the variable is set or removed. The name is kept as a bare pointer, so it must
    // outlive the object; a string literal does.
    EnvVar(const char* name, std::optional<std::string> value) : name_(name) {
        if (const char* old = std::getenv(name)) old_ = old;
        if (value)
            ::setenv(name, value->c_str(), 1);
        else
            ::unsetenv(name);
    }
    // A variable that was unset is removed again rather than set to an empty text, since a program
    // can tell the two apart.
    ~EnvVar() {
        if (old_)
            ::setenv(name_, old_->c_str(), 1);
        else
            ::unsetenv(name_);
    }
    // A copy would restore the variable a second time, possibly after a later change.
    EnvVar(const EnvVar&) = delete;
    EnvVar& operator=(const EnvVar&) = delete;

  private:
    const char* name_;
    std::optional<std::string> old_;
};
}  // namespace

TEST_F(SettingsTest, StoredFilterIsUsedOnlyWhenItHoldsAMaskAndDiffers) {
    // The first entry's mask, as the built-in text gives it.
    const std::string builtIn = kBuiltInFilter;
    const std::size_t bar = builtIn.find('|');
    // The mask is the text between the first and second bar. In "A|*.b|C" the bars are at 1 and 5,
    // so 5 - 1 - 1 = 3 characters from position 2 give "*.b". Without a second bar the count stays
    // huge and substr stops at the end of the text.
    const std::string builtInMask = builtIn.substr(bar + 1, builtIn.find('|', bar + 1) - bar - 1);
    struct Case {
        std::string stored;
        std::string filterAfter;
        std::string firstEntry;
        std::string mask;
    };
    // The upper-case copy of the built-in filter must come back in its own spelling, so the
    // comparison ignores case. The last two cases each leave out one part of the old filter, a
    // mask or the second entry, and that is enough to keep them as written.
    const Case cases[] = {
        {"Alles|*", kBuiltInFilter, "Foto's en films", builtInMask},
        {"RAW|*.crw;*.cr2", "RAW|*.crw;*.cr2", "RAW", "*.crw;*.cr2"},
        {"*.jpg", "*.jpg", "", "*.*"},  // no "|": an empty list, every file
        {QString(kBuiltInFilter).toUpper().toStdString(), kBuiltInFilter, "Foto's en films",
         builtInMask},
        // The built-in filter of the earlier versions, which every settings
        // file they wrote holds, in any case: today's built-in filter.
        {"Foto's en films|*.jpg;*.jpeg;*.avi;*.mov;*.raw;*.tif;*.tiff|Alle bestanden|*.*",
         kBuiltInFilter, "Foto's en films", builtInMask},
        {"FOTO'S EN FILMS|*.JPG;*.JPEG;*.AVI;*.MOV;*.RAW;*.TIF;*.TIFF|ALLE BESTANDEN|*.*",
         kBuiltInFilter, "Foto's en films", builtInMask},
        // A filter the user wrote, however close to the old one, stays as written.
        {"Foto's en films|*.jpg;*.jpeg;*.avi;*.mov;*.raw;*.tif|Alle bestanden|*.*",
         "Foto's en films|*.jpg;*.jpeg;*.avi;*.mov;*.raw;*.tif|Alle bestanden|*.*",
         "Foto's en films", "*.jpg;*.jpeg;*.avi;*.mov;*.raw;*.tif"},
        {"Foto's en films|*.jpg;*.jpeg;*.avi;*.mov;*.raw;*.tif;*.tiff",
         "Foto's en films|*.jpg;*.jpeg;*.avi;*.mov;*.raw;*.tif;*.tiff", "Foto's en films",
         "*.jpg;*.jpeg;*.avi;*.mov;*.raw;*.tif;*.tiff"},
    };
    for (const Case& c : cases) {
        // The whole file as the earlier versions wrote it at close.
        auto form = Start(std::string("[VONKEL]\nFilter=") + c.stored +
                          "\nBron=/foto/\nDoel=/doel/\nAlleenRecenter=1\nDatumPrefix=1\n"
                          "ConflictVermijding=1\nTop=100\nLeft=200\n");
        EXPECT_EQ(form->FilterComboBox->Filter(), c.filterAfter) << c.stored;
        EXPECT_EQ(form->FilterComboBox->currentText().toStdString(), c.firstEntry) << c.stored;
        EXPECT_EQ(form->FileListBox->Mask(), c.mask) << c.stored;
        form->close();
        // Close saves the filter in use, so a replaced one is replaced in the file too. The line
        // ends around the text make it match the whole line.
        EXPECT_NE(vtest::ReadFile(IniPath()).find("\nFilter=" + c.filterAfter + "\n"),
                  std::string::npos)
            << c.stored;
    }
}

TEST_F(SettingsTest, FoldersAndOptionsAreRead) {
    // Section and key are in lower case here and must still be found. "/foto" gains a closing
    // slash, while "/" must not become "//".
    auto form = Start(
        "[vonkel]\nbron=/foto\nDoel=/\nAlleenRecenter=2\nDatumPrefix=ja\nConflictVermijding=0\n");
    EXPECT_EQ(form->SourceEdit->text().toStdString(), "/foto/");
    EXPECT_EQ(form->DestEdit->text().toStdString(), "/");
    EXPECT_TRUE(form->Run().options.onlyRecent);
    EXPECT_TRUE(form->Run().options.datePrefix);  // "ja" is no number: the default
    // Of the three options only this one is set against its default, which is 1 in a new file.
    EXPECT_FALSE(form->Run().options.resolveConflicts);
    EXPECT_FALSE(form->ResolveCheckBox->isChecked());
}

TEST_F(SettingsTest, WindowPositionIsClampedToTheScreen) {
    // The expected positions follow from this screen size, so it is pinned before a window is
    // made.
    vtest::ScreenPin screen(1280, 1024);
    struct Case {
        // Top comes first here, but a QPoint takes x first: top 10 and left 20 give (20, 10).
        int top, left;
        QPoint expected;  // (-1, -1): the window system's position stays
    };
    // A negative top drops the whole stored position, also the valid left of 100. 0x7FFFFF00 is
    // 2147483392; adding the height of 305 gives 2147483697, 50 past the largest 32-bit int, so a
    // clamp that adds before it compares would overflow.
    const Case cases[] = {
        {2000, 100, {100, 719}},  // 1024 - 305
        {-5, 100, {-1, -1}},
        {100, 2000, {872, 100}},  // 1280 - 408: back on the primary display
        {10, 20, {20, 10}},
        // The largest values a stored key can hold: the clamp must not wrap.
        {2147483647, 2147483647, {872, 719}},
        {0x7FFFFF00, 5, {5, 719}},
    };
    for (const Case& c : cases) {
        auto form = Start("[VONKEL]\nTop=" + std::to_string(c.top) +
                          "\nLeft=" + std::to_string(c.left) + "\n");
        // The other program name has no settings file in this folder, so that window shows the
        // position given when nothing is stored.
        if (c.expected.x() < 0)
            EXPECT_EQ(form->pos(), TForm1({}, dir / "ander").pos()) << c.top;
        else
            EXPECT_EQ(form->pos(), c.expected) << c.top << "," << c.left;
    }
}

TEST_F(SettingsTest, CloseWritesEveryKeyAndKeepsTheRest) {
    auto form =
        Start("; eigen notitie\n[Ander]\nSleutel=waarde\n[VONKEL]\nOnbekend=blijft\nBron=/oud\n");
    // Set without a closing slash; the file and the next window must both have "/nieuw/".
    form->SourceEdit->setText("/nieuw");
    form->DatePrefixCheckBox->setChecked(false);
    // x goes to Left and y to Top, hence Top=40 and Left=30 below.
    form->move(30, 40);
    form->close();
    EXPECT_TRUE(dialogs.shown.empty());
    const std::string ini = vtest::ReadFile(IniPath());
    EXPECT_NE(ini.find("; eigen notitie"), std::string::npos);
    EXPECT_NE(ini.find("[Ander]\nSleutel=waarde\n"), std::string::npos) << ini;
    EXPECT_NE(ini.find("Onbekend=blijft"), std::string::npos);
    for (const std::string key : {"Filter=", "Bron=/nieuw/", "Doel=", "AlleenRecenter=1",
                                  "DatumPrefix=0", "ConflictVermijding=1", "Top=40", "Left=30"})
        EXPECT_NE(ini.find(key), std::string::npos) << key << "\n" << ini;
    auto again = Start("");
    EXPECT_EQ(again->SourceEdit->text().toStdString(), "/nieuw/");
    EXPECT_FALSE(again->Run().options.datePrefix);
    EXPECT_EQ(again->pos(), QPoint(30, 40));
}

TEST_F(SettingsTest, AReadOnlySettingsFileGivesOneMessageAndANormalClose) {
    auto form = Start("[VONKEL]\nBron=/foto\n");
    // Only after Start, which has to write the file first.
    vtest::MakeReadOnly(IniPath());
    // Without show the window would be invisible anyway, and the check after the close would prove
    // nothing.
    form->show();
    form->close();
    ASSERT_EQ(dialogs.shown.size(), 1u);
    EXPECT_EQ(dialogs.shown[0].text, "Fout bij opslaan van de instellingen");
    EXPECT_EQ(dialogs.shown[0].caption, "Fout");
    EXPECT_FALSE(form->isVisible());
    // The failed save must leave the old text whole, not emptied or half written.
    EXPECT_EQ(vtest::ReadFile(IniPath()), "[VONKEL]\nBron=/foto\n");
}

TEST_F(SettingsTest, ASettingsFileLinkedToAFifoGivesOneMessageAndStaysALinkToIt) {
    // A FIFO stands in for a device such as /dev/zero, which a save made a
    // regular file of.
    const std::string fifo = dir / "fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0666), 0) << std::strerror(errno);
    std::filesystem::create_symlink(fifo, IniPath());
    // The text must be empty: anything else would be written through the link into the FIFO. An
    // ordinary open of a FIFO for reading waits for a writer, so a start that read it that way
    // would hang here.
    auto form = Start("");
    form->show();
    form->close();
    ASSERT_EQ(dialogs.shown.size(), 1u);
    EXPECT_EQ(dialogs.shown[0].text, "Fout bij opslaan van de instellingen");
    EXPECT_FALSE(form->isVisible());
    // is_symlink looks at the link itself, so a save that put a new file in its place would show.
    EXPECT_TRUE(std::filesystem::is_symlink(IniPath()));
    EXPECT_TRUE(std::filesystem::is_fifo(fifo));
}

TEST_F(SettingsTest, ANewFileGetsTheKeysInTheirOrder) {
    Start("")->close();
    const std::string ini = vtest::ReadFile(IniPath());
    std::size_t at = 0;
    for (const char* key : {"[VONKEL]", "Filter=", "Bron=", "Doel=", "AlleenRecenter=1",
                            "DatumPrefix=1", "ConflictVermijding=1", "Controleren=1",
                            "Controlelijst=1", "OpnameDatum=0", "Top=", "Left="}) {
        // The search starts at the beginning of the file, not at the last key found, so a key in
        // the wrong place is reported as out of order instead of missing.
        const std::size_t p = ini.find(key);
        ASSERT_NE(p, std::string::npos) << key << "\n" << ini;
        EXPECT_GE(p, at) << key;
        at = p;
    }
}

TEST_F(SettingsTest, OptionsWithoutACheckBoxAreKeptInTheSettingsFile) {
    // No check box: only the settings file turns the read-back or the
    // checksum list off, and the day folders' date is chosen in a menu; a
    // window that starts with one changed writes it back so. A value that
    // cannot be read is the default.
    struct Case {
        const char* key;
        // A pointer to member lets one loop check three different options.
        bool CopyOptions::*field;
        bool byDefault;
    };
    for (const Case& k : {Case{"Controleren", &CopyOptions::verify, true},
                          Case{"Controlelijst", &CopyOptions::checksumList, true},
                          Case{"OpnameDatum", &CopyOptions::captureDate, false}}) {
        // From the second key on, the empty value reads the file the window before it saved, which
        // already holds this key at its default.
        for (const auto& [value, on] : std::vector<std::pair<std::string, bool>>{
                 {"", k.byDefault}, {"0", false}, {"1", true}, {"ja", k.byDefault}}) {
            const std::string ini =
                value.empty() ? "" : "[VONKEL]\r\n" + std::string(k.key) + "=" + value + "\r\n";
            SCOPED_TRACE(ini);
            auto form = Start(ini);
            EXPECT_EQ(form->Run().options.*k.field, on);
            if (k.field == &CopyOptions::captureDate) {
                EXPECT_EQ(form->CaptureDateAction->isChecked(), on);
            }
            form->close();
            // An unreadable value is not kept: OpnameDatum=ja is saved as OpnameDatum=0.
            EXPECT_NE(vtest::ReadFile(IniPath()).find(k.key + std::string(on ? "=1" : "=0")),
                      std::string::npos);
        }
    }
}

TEST_F(SettingsTest, AnInstalledProgramKeepsSettingsAndLogInTheUsersFolders) {
    // Both XDG variables are removed so that the folders under HOME are used; values from the
    // tester's own session would lead elsewhere. The window is declared later, so it is gone
    // before the variables are restored.
    const EnvVar home("HOME", dir / "home"), config("XDG_CONFIG_HOME", std::nullopt),
        state("XDG_STATE_HOME", std::nullopt);
    // No program has to exist at this path: its location alone decides where the files go, and the
    // last check on the first window relies on `usr` never being made.
    const std::string exe = dir / "usr/bin/vonkel";
    auto form = std::make_unique<TForm1>(std::vector<std::string>{"/USELOG"}, exe);
    EXPECT_TRUE(form->UseLog);
    form->SourceEdit->setText("/foto");
    form->close();
    EXPECT_TRUE(dialogs.shown.empty());
    EXPECT_NE(vtest::ReadFile(dir / "home/.config/vonkel/vonkel.INI").find("Bron=/foto/"),
              std::string::npos);
    EXPECT_TRUE(std::filesystem::exists(dir / "home/.local/state/vonkel/vonkel.log"));
    EXPECT_FALSE(std::filesystem::exists(dir / "usr"));  // nothing beside the program

    auto again = std::make_unique<TForm1>(std::vector<std::string>{}, exe);
    EXPECT_EQ(again->SourceEdit->text().toStdString(), "/foto/");
}
