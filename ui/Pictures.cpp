/*
 * Draws small button pictures pixel by pixel and the program icon from one set of shape constants.
 * Each button picture starts from a transparent pixmap and is painted in its own fixed size. The
 * icon has two renderers, one painting into an image of a given size and one writing SVG text;
 * both read the same constants, so a shape or colour changed there changes both. Pen style and
 * drawing order stand in each renderer separately and have to be kept alike by hand.
 */
#include "ui/Pictures.h"

#include <QPainter>
#include <QPainterPath>
#include <QPolygonF>
#include <cstdio>

namespace vonkel {

namespace {
QPixmap Blank(int w, int h) {
    QPixmap pm(w, h);
    // A new QPixmap holds undefined pixels, so without this fill whatever the drawing leaves
    // uncovered would show garbage.
    pm.fill(Qt::transparent);
    return pm;
}
}  // namespace

QPixmap FolderPicture() {
    QPixmap pm = Blank(17, 12);
    QPainter p(&pm);
    // Unsmoothed, the outline covers whole pixels: corners up to x = 16 and y = 11 exactly fill
    // the 17 x 12 pixmap.
    p.setRenderHint(QPainter::Antialiasing, false);
    // Back of the folder with its tab.
    p.setPen(QColor(0x80, 0x80, 0x00));
    p.setBrush(QColor(0xC0, 0xC0, 0x00));
    p.drawPolygon(QPolygon({{0, 1}, {5, 1}, {6, 2}, {12, 2}, {12, 11}, {0, 11}}));
    // The open front flap, tilted toward the viewer.
    p.setPen(Qt::black);
    p.setBrush(QColor(0xFF, 0xFF, 0x00));
    p.drawPolygon(QPolygon({{3, 5}, {16, 5}, {13, 11}, {0, 11}}));
    return pm;
}

QPixmap CheckPicture() {
    QPixmap pm = Blank(16, 16);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    QPen pen(QColor(0x00, 0x80, 0x00), 3, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    p.setPen(pen);
    // The pen reaches 1.5 beyond each point, so the mark spans 1 to 15 across and 2 to 14 down,
    // and its round ends are not clipped.
    p.drawPolyline(QPolygonF({{2.5, 8.5}, {6.0, 12.5}, {13.5, 3.5}}));
    return pm;
}

QPixmap CrossPicture() {
    QPixmap pm = Blank(16, 16);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    QPen pen(QColor(0xD0, 0x00, 0x00), 3, Qt::SolidLine, Qt::RoundCap);
    p.setPen(pen);
    p.drawLine(QPointF(3.5, 3.5), QPointF(12.5, 12.5));
    p.drawLine(QPointF(12.5, 3.5), QPointF(3.5, 12.5));
    return pm;
}

namespace {
// The program icon on a 32 x 32 grid: a dark photo frame with a spark across
// it (Vonkel means spark). The window's icon and the installed icons, PNG and
// SVG alike, are all drawn from these.
constexpr double kIconGrid = 32;
constexpr double kFrameX = 1.5, kFrameY = 5.5, kFrameW = 29, kFrameH = 22, kFrameRadius = 3;
constexpr double kSpark[][2] = {{19, 1}, {9, 17}, {15, 17}, {11, 31}, {24, 13}, {17, 13}};
constexpr QRgb kFrameFill = 0x305090, kFrameLine = 0x202040;
constexpr QRgb kSparkFill = 0xFFD020, kSparkLine = 0x804000;
constexpr double kLineWidth = 1;

std::string SvgColour(QRgb c) {
    // Room for "#", six digits and the closing zero; the mask below drops the alpha byte, which
    // could otherwise make eight digits.
    char buf[8];
    std::snprintf(buf, sizeof buf, "#%06X", static_cast<unsigned>(c & 0xFFFFFF));
    return buf;
}
}  // namespace

QImage ProgramIconImage(int size) {
    QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    // The pen scales along with the shapes: at size 16 the factor is 0.5 and the outline half a
    // pixel wide, at 128 it is 4 pixels.
    p.scale(size / kIconGrid, size / kIconGrid);
    p.setPen(QPen(QColor(kFrameLine), kLineWidth, Qt::SolidLine, Qt::SquareCap, Qt::BevelJoin));
    p.setBrush(QColor(kFrameFill));
    p.drawRoundedRect(QRectF(kFrameX, kFrameY, kFrameW, kFrameH), kFrameRadius, kFrameRadius);
    QPolygonF spark;
    for (const auto& pt : kSpark) spark << QPointF(pt[0], pt[1]);
    // Bevel joins cut the corners off; mitred ones would run far out at the spark's sharp tips,
    // which lie 1 unit from the grid's edge.
    p.setPen(QPen(QColor(kSparkLine), kLineWidth, Qt::SolidLine, Qt::SquareCap, Qt::BevelJoin));
    p.setBrush(QColor(kSparkFill));
    p.drawPolygon(spark);
    return image;
}

std::string ProgramIconSvg() {
    std::string points;
    for (const auto& pt : kSpark) {
        char xy[32];
        // The space goes before every pair but the first, giving "19,1 9,17 15,17" and so on.
        std::snprintf(xy, sizeof xy, "%s%g,%g", points.empty() ? "" : " ", pt[0], pt[1]);
        points += xy;
    }
    const std::string frameFill = SvgColour(kFrameFill), frameLine = SvgColour(kFrameLine);
    const std::string sparkFill = SvgColour(kSparkFill), sparkLine = SvgColour(kSparkLine);
    char svg[1024];
    // The arguments must follow the order of the placeholders, and text beyond the buffer would be
    // cut off, losing the closing tag.
    std::snprintf(svg, sizeof svg,
                  "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                  "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"%g\" height=\"%g\" "
                  "viewBox=\"0 0 %g %g\">\n"
                  "  <rect x=\"%g\" y=\"%g\" width=\"%g\" height=\"%g\" rx=\"%g\" fill=\"%s\" "
                  "stroke=\"%s\" stroke-width=\"%g\"/>\n"
                  "  <polygon points=\"%s\" fill=\"%s\" stroke=\"%s\" stroke-width=\"%g\" "
                  "stroke-linejoin=\"bevel\"/>\n"
                  "</svg>\n",
                  kIconGrid, kIconGrid, kIconGrid, kIconGrid, kFrameX, kFrameY, kFrameW, kFrameH,
                  kFrameRadius, frameFill.c_str(), frameLine.c_str(), kLineWidth, points.c_str(),
                  sparkFill.c_str(), sparkLine.c_str(), kLineWidth);
    return svg;
}

QIcon ProgramIcon() {
    QIcon icon;
    // Each size is drawn afresh from the shapes, so small icons are not shrunken copies of a large
    // one.
    for (const int size : {16, 32, 48, 64, 128})
        icon.addPixmap(QPixmap::fromImage(ProgramIconImage(size)));
    return icon;
}

}  // namespace vonkel
