#pragma once
// The program's own small pictures, drawn rather than shipped.

#include <QIcon>
#include <QImage>
#include <QPixmap>
#include <string>

namespace vonkel {

QPixmap FolderPicture();  // 17 x 12, an open folder
QPixmap CheckPicture();   // the green check mark of the start button
QPixmap CrossPicture();   // the red cross of the abort button
QIcon ProgramIcon();      // a spark over a photo frame, 16 x 16 to 128 x 128

// The program icon at any size, and as SVG, for the icons an installation
// puts in the desktop's icon theme.
QImage ProgramIconImage(int size);  // size x size
std::string ProgramIconSvg();

}  // namespace vonkel
