// Loading and saving the settings file.

#include <QLineEdit>

#include "dialogs/nldlg32.h"
#include "platform/ProgramFiles.h"
#include "ui/IniFile.h"
#include "ui/u_vonkel.h"

namespace vonkel {

namespace {
constexpr const char* kSection = "VONKEL";
}  // namespace

void TForm1::LoadSettings() {
    IniFileName = ProgramFilesFor(exePath_, CurrentUserFolders()).Settings;
    const TIniFile ini(IniFileName);

    const std::string filter = ini.ReadString(kSection, "Filter", FilterComboBox->Filter());
    if (filter.find("*.") != std::string::npos) FilterComboBox->SetFilter(filter);

    SourceEdit->setText(Q(ini.ReadString(kSection, "Bron", S(SourceEdit->text()))));
    DestEdit->setText(Q(ini.ReadString(kSection, "Doel", S(DestEdit->text()))));

    OnlyRecent = ini.ReadBool(kSection, "AlleenRecenter", true);
    DatePrefix = ini.ReadBool(kSection, "DatumPrefix", true);
    ResolveConflicts = ini.ReadBool(kSection, "ConflictVermijding", true);

    int top = ini.ReadInteger(kSection, "Top", -1);
    int left = ini.ReadInteger(kSection, "Left", -1);
    const QSize outer = OuterSize(*this);
    if (top >= 0 && top + outer.height() > TScreen::Height())
        top = TScreen::Height() - outer.height();
    if (left >= 0 && left + outer.width() > TScreen::Width())
        left = TScreen::Width() - outer.width();
    if (top >= 0 && left >= 0) move(left, top);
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
        ini.WriteBool(kSection, "AlleenRecenter", OnlyRecent);
        ini.WriteBool(kSection, "DatumPrefix", DatePrefix);
        ini.WriteBool(kSection, "ConflictVermijding", ResolveConflicts);
        ini.WriteInteger(kSection, "Top", frameGeometry().top());
        ini.WriteInteger(kSection, "Left", frameGeometry().left());
    } catch (const std::exception&) {
        NlMessageDlg("Fout bij opslaan van de instellingen", TMsgDlgType::mtError, Btn(mbOK));
    }
}

}  // namespace vonkel
