/*
 * Draws the program icon and the file-type icons from the shared heart and features. Sizes are
 * fractions of the side, so each icon is drawn for its own pixel size instead of being scaled from
 * a larger one.
 */
#include "Icons.h"

#include "Drawing.h"

#include <QPainter>
#include <QRadialGradient>

QImage Icon(int side)
{
    QImage image(side, side, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    const QPointF c(side / 2.0, side * 0.52);
    QRadialGradient shade(c - QPointF(side * 0.15, side * 0.2), side * 0.7);
    shade.setColorAt(0, QColor(255, 120, 150));
    shade.setColorAt(1, QColor(215, 25, 70));
    p.setPen(QPen(QColor(160, 20, 50), side * 0.02));
    p.setBrush(shade);
    p.drawPath(HeartPath(c, side * 0.9));
    Features(p, c - QPointF(0, side * 0.06), side * 0.26, 0, QColor(255, 230, 120));
    return image;
}

QImage PackTypeIcon(int side, bool collection)
{
    QImage image(side, side, QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    // The outline never gets thinner than one pixel: side 16 gives 1, side 48 gives 2.
    const qreal pen = qMax(1.0, side / 24.0);
    // Half the pen lies outside the rectangle it strokes, so the card is inset by that much to
    // keep its outline within the intended bounds.
    const QRectF card(side * 0.16 + pen / 2, side * 0.06 + pen / 2, side * 0.68 - pen, side * 0.88 - pen);
    // The second card is drawn first, to lie behind. It is shifted left and down, then shortened
    // by the same 0.04, so both cards end at the same bottom edge.
    if (collection) {
        p.setPen(QPen(QColor(200, 60, 100), pen));
        p.setBrush(QColor(255, 226, 236));
        p.drawRoundedRect(card.translated(-side * 0.1, side * 0.04).adjusted(0, 0, 0, -side * 0.04), side * 0.08,
                          side * 0.08);
    }
    p.setPen(QPen(QColor(200, 60, 100), pen));
    p.setBrush(QColor(255, 248, 250));
    p.drawRoundedRect(card, side * 0.08, side * 0.08);
    const QPointF c = card.center() + QPointF(0, side * 0.02);
    QRadialGradient shade(c - QPointF(side * 0.08, side * 0.1), side * 0.4);
    shade.setColorAt(0, QColor(255, 120, 150));
    shade.setColorAt(1, QColor(215, 25, 70));
    p.setPen(Qt::NoPen);
    p.setBrush(shade);
    p.drawPath(HeartPath(c, side * 0.5));
    // Below 22 pixels the face's radius would be about three pixels or less, too small for eyes
    // and a mouth, so the heart stays plain.
    if (side >= 22)
        Features(p, c - QPointF(0, side * 0.035), side * 0.15, 0, QColor(255, 230, 120));
    return image;
}
