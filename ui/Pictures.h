#pragma once
// The program's own small pictures, drawn rather than shipped.

#include <QIcon>
#include <QPixmap>

namespace vonkel {

QPixmap FolderPicture();  // 17 x 12, an open folder
QPixmap CheckPicture();   // the green check mark of the start button
QPixmap CrossPicture();   // the red cross of the abort button
QIcon ProgramIcon();      // 32 x 32, a spark

}  // namespace vonkel
