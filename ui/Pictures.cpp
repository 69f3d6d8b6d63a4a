#include "ui/Pictures.h"

#include <QPainter>
#include <QPainterPath>
#include <QPolygonF>

namespace vonkel {

namespace {
QPixmap Blank(int w, int h) {
    QPixmap pm(w, h);
    pm.fill(Qt::transparent);
    return pm;
}
}  // namespace

QPixmap FolderPicture() {
    QPixmap pm = Blank(17, 12);
    QPainter p(&pm);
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

QIcon ProgramIcon() {
    QPixmap pm = Blank(32, 32);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    // A dark photo frame with a spark across it: Vonkel means spark.
    p.setPen(QPen(QColor(0x20, 0x20, 0x40), 1));
    p.setBrush(QColor(0x30, 0x50, 0x90));
    p.drawRoundedRect(QRectF(1.5, 5.5, 29, 22), 3, 3);
    QPainterPath spark;
    spark.moveTo(19, 1);
    spark.lineTo(9, 17);
    spark.lineTo(15, 17);
    spark.lineTo(11, 31);
    spark.lineTo(24, 13);
    spark.lineTo(17, 13);
    spark.closeSubpath();
    p.setPen(QPen(QColor(0x80, 0x40, 0x00), 1));
    p.setBrush(QColor(0xFF, 0xD0, 0x20));
    p.drawPath(spark);
    return QIcon(pm);
}

}  // namespace vonkel
