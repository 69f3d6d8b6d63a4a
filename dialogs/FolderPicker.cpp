#include "dialogs/FolderPicker.h"

#include <QDir>

#include "platform/Toolkit.h"

namespace vonkel {

std::string SelectFolder(const std::string& title) {
    // Start in the home folder: that is where a Linux user's pictures and
    // mounted cards are reached from.
    const QString chosen = BrowseForFolder(Application().MainForm, Q(title), QDir::homePath());
    return S(chosen);
}

}  // namespace vonkel
