// Loading and saving the settings file.

#include <QLineEdit>
#include <cstdint>

#include "dialogs/nldlg32.h"
#include "platform/ProgramFiles.h"
#include "ui/IniFile.h"
#include "ui/Options.h"
#include "ui/u_vonkel.h"

namespace vonkel {

namespace {
constexpr const char* kSection = "VONKEL";
}  // namespace

void TForm1::LoadSettings() {
    IniFileName = ProgramFilesFor(exePath_, CurrentUserFolders()).Settings;
    const TIniFile ini(IniFileName);

    const std::string filter = ini.ReadString(kSection, "Filter", FilterComboBox->Filter());
    // The earlier versions wrote their built-in filter back at every close;
    // kept, it would hide today's photo and film types from those users for
    // good. It stands for the built-in filter, which is written back instead.
    const bool previousBuiltIn =
        Q(filter).compare(Q(kPreviousBuiltInFilter), Qt::CaseInsensitive) == 0;
    if (filter.find("*.") != std::string::npos && !previousBuiltIn)
        FilterComboBox->SetFilter(filter);

    SourceEdit->setText(Q(ini.ReadString(kSection, "Bron", S(SourceEdit->text()))));
    DestEdit->setText(Q(ini.ReadString(kSection, "Doel", S(DestEdit->text()))));

    for (const OptionRow& row : kOptionRows)
        Run().options.*row.field = ini.ReadBool(kSection, row.key, row.byDefault);
    for (const HiddenOptionRow& row : kHiddenOptionRows)
        Run().options.*row.field = ini.ReadBool(kSection, row.key, row.byDefault);

    // Wide enough that a stored value near the integer limit plus the
    // window's size cannot wrap round to a place off the screen.
    std::int64_t top = ini.ReadInteger(kSection, "Top", -1);
    std::int64_t left = ini.ReadInteger(kSection, "Left", -1);
    const QSize outer = OuterSize(*this);
    if (top >= 0 && top + outer.height() > TScreen::Height())
        top = TScreen::Height() - outer.height();
    if (left >= 0 && left + outer.width() > TScreen::Width())
        left = TScreen::Width() - outer.width();
    // Both now lie within the screen, so they fit an int again.
    if (top >= 0 && left >= 0) move(static_cast<int>(left), static_cast<int>(top));
}

void TForm1::SaveSettings() {
    try {
        // The first save of an installed program makes its settings folder;
        // a folder that cannot be made fails the write below.
        ForceFileFolder(IniFileName);
        TIniFile ini(IniFileName);
        ini.WriteString(kSection, "Filter", FilterComboBox->Filter());
        ini.WriteString(kSection, "Bron", S(SourceEdit->text()));
        ini.WriteString(kSection, "Doel", S(DestEdit->text()));
        for (const OptionRow& row : kOptionRows)
            ini.WriteBool(kSection, row.key, Run().options.*row.field);
        for (const HiddenOptionRow& row : kHiddenOptionRows)
            ini.WriteBool(kSection, row.key, Run().options.*row.field);
        ini.WriteInteger(kSection, "Top", frameGeometry().top());
        ini.WriteInteger(kSection, "Left", frameGeometry().left());
    } catch (const std::exception&) {
        NlMessageDlg("Fout bij opslaan van de instellingen", TMsgDlgType::mtError, Btn(mbOK));
    }
}

}  // namespace vonkel
