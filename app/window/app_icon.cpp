/*
 * Paints the picture with vector shapes on a 64 by 64 grid and scales the painter, so one set of
 * coordinates serves every requested size. Later shapes cover earlier ones.
 */
#include "app_icon.h"

#include <QPainter>
#include <QPainterPath>

namespace vf {

QPixmap applicationPixmap(int size)
{
    QPixmap pm(size, size);
    // A new pixmap's contents are undefined until filled.
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    // Floating-point division matters: size 32 gives 0.5, where integers would give 0. Pen widths
    // scale too.
    p.scale(size / 64.0, size / 64.0);
    // The modem: a grey box with its indicator lights.
    p.setPen(QPen(QColor(0x20, 0x20, 0x40), 2));
    p.setBrush(QColor(0xC0, 0xC0, 0xC8));
    p.drawRoundedRect(QRectF(4, 30, 56, 24), 4, 4);
    p.setPen(Qt::NoPen);
    const QColor lights[] = {QColor(0x00, 0xC0, 0x00), QColor(0xE0, 0xA0, 0x00), QColor(0xE0, 0x20, 0x20)};
    for (int i = 0; i < 3; ++i) {
        p.setBrush(lights[i]);
        p.drawEllipse(QPointF(14 + i * 9, 46), 3, 3);
    }
    // The flash above it.
    QPainterPath bolt;
    bolt.moveTo(38, 2);
    bolt.lineTo(26, 22);
    bolt.lineTo(34, 22);
    bolt.lineTo(28, 36);
    bolt.lineTo(46, 14);
    bolt.lineTo(37, 14);
    bolt.lineTo(44, 2);
    bolt.closeSubpath();
    p.setPen(QPen(QColor(0x80, 0x00, 0x00), 1.5));
    p.setBrush(QColor(0xFF, 0xD0, 0x00));
    // Drawn last, so its tip at y = 36 overlaps the box, whose top is at 30.
    p.drawPath(bolt);
    return pm;
}

} // namespace vf
