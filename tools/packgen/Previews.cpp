/*
 * Draws a pack's button picture: a shaded backdrop, a rounded frame in the accent colour and the
 * pack's first face, laid out in unscaled units that the painter multiplies by scale.
 */
#include "Previews.h"

#include "Drawing.h"
#include "Faces.h"

#include <QLinearGradient>
#include <QPainter>

QImage Preview(const TPackDesign &pack, int scale)
{
    QImage image(73 * scale, 71 * scale, QImage::Format_RGB32);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    p.scale(scale, scale);
    QLinearGradient backdrop(0, 0, 0, 71);
    backdrop.setColorAt(0, pack.backdrop.lighter(104));
    backdrop.setColorAt(1, pack.backdrop.darker(108));
    p.fillRect(QRectF(0, 0, 73, 71), backdrop);
    p.setPen(QPen(pack.accent, 2));
    p.setBrush(Qt::NoBrush);
    p.drawRoundedRect(QRectF(1, 1, 71, 69), 8, 8);
    // The 66-unit face now spans 4.5 to 70.5 across and 2 to 68 down, within the frame.
    p.translate(4.5, 2);
    DrawFace(p, pack, 0, 66);
    return image;
}
