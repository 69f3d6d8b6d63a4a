#include "dialogs/FolderPicker.h"

#include <QDir>

#include "platform/Drives.h"
#include "platform/Toolkit.h"

namespace vonkel {

std::string SelectFolder(const std::string& title, const std::string& current) {
    // A field whose card came out still opens near where the photos were.
    std::string start = current.empty() ? std::string() : NearestFolder(current);
    if (start.empty()) start = S(QDir::homePath());
    if (!start.ends_with('/')) start += '/';
    const QString chosen = BrowseForFolder(Application().MainForm, Q(title), Q(start));
    return S(chosen);
}

}  // namespace vonkel
