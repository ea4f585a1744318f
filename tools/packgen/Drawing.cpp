/*
 * Paints the parts of a cartoon face with QPainter: a shaded disc, one of eight expressions,
 * hearts and a fitted caption. Sizes scale with the radius or size passed in, so the same code
 * serves any resolution. RoundFace fills its whole disc, so it has to run before Features, which
 * draws on top around the same centre and radius. The painting functions set pen, brush or font
 * without restoring them, so a caller must set its own before drawing anything else.
 */
#include "Drawing.h"

#include <QFontMetricsF>
#include <QRadialGradient>

QFont ChineseFont(qreal pixelSize, bool bold)
{
    QFont font(QStringLiteral("Noto Sans CJK SC"));
    // Qt rejects a pixel size of zero or less, so tiny requests are raised to 1.
    font.setPixelSize(qMax(1, qRound(pixelSize)));
    font.setBold(bold);
    return font;
}

QPainterPath HeartPath(QPointF centre, qreal size)
{
    QPainterPath path;
    const qreal s = size / 2;
    // Both curves run between the bottom tip and the notch, so the outline closes itself. With
    // size 100 the tip lies 50 below the centre and the notch 27.5 above it.
    path.moveTo(centre.x(), centre.y() + s);
    path.cubicTo(centre.x() - s * 1.9, centre.y() - s * 0.2, centre.x() - s * 0.8, centre.y() - s * 1.5,
                 centre.x(), centre.y() - s * 0.55);
    path.cubicTo(centre.x() + s * 0.8, centre.y() - s * 1.5, centre.x() + s * 1.9, centre.y() - s * 0.2,
                 centre.x(), centre.y() + s);
    return path;
}

void Heart(QPainter &p, QPointF centre, qreal size, const QColor &colour)
{
    p.setPen(Qt::NoPen);
    p.setBrush(colour);
    p.drawPath(HeartPath(centre, size));
}

void Features(QPainter &p, QPointF c, qreal r, int expression, const QColor &accent)
{
    const QColor ink(70, 40, 40);
    const qreal eyeX = r * 0.36, eyeY = -r * 0.12, eye = r * 0.12;
    QPen pen(ink, qMax(1.5, r * 0.07), Qt::SolidLine, Qt::RoundCap);
    p.setPen(pen);
    p.setBrush(Qt::NoBrush);
    // Puts back the outline pen and empty brush afterwards, since the mouth arcs that follow rely
    // on them.
    auto openEye = [&](qreal dx) {
        p.setPen(Qt::NoPen);
        p.setBrush(ink);
        p.drawEllipse(QPointF(c.x() + dx, c.y() + eyeY), eye * 0.8, eye);
        p.setBrush(Qt::white);
        p.drawEllipse(QPointF(c.x() + dx + eye * 0.3, c.y() + eyeY - eye * 0.4), eye * 0.3, eye * 0.3);
        p.setPen(pen);
        p.setBrush(Qt::NoBrush);
    };
    auto closedEye = [&](qreal dx, bool happy) {
        const QRectF box(c.x() + dx - eye, c.y() + eyeY - eye * 0.6, eye * 2, eye * 1.4);
        // Qt counts arc angles in sixteenths of a degree, anticlockwise from three o'clock, so
        // starting at 0 gives an upward arch and starting at 180 a drooping lid.
        p.drawArc(box, happy ? 0 : 180 * 16, 180 * 16);
    };
    // Leaves its pink brush set, so it comes last in each case.
    auto cheeks = [&](int alpha) {
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(255, 110, 130, alpha));
        p.drawEllipse(QPointF(c.x() - r * 0.55, c.y() + r * 0.18), r * 0.16, r * 0.1);
        p.drawEllipse(QPointF(c.x() + r * 0.55, c.y() + r * 0.18), r * 0.16, r * 0.1);
        p.setPen(pen);
    };
    const QRectF smile(c.x() - r * 0.35, c.y() - r * 0.05, r * 0.7, r * 0.5);
    // Expression 10 gives 2, the kiss; 7 and negative remainders fall to the default.
    switch (expression % 8) {
    case 0: // smile
        openEye(-eyeX), openEye(eyeX);
        p.drawArc(smile, 200 * 16, 140 * 16);
        cheeks(90);
        break;
    case 1: // wink
        openEye(-eyeX), closedEye(eyeX, true);
        p.drawArc(smile, 200 * 16, 140 * 16);
        Heart(p, QPointF(c.x() + r * 0.75, c.y() - r * 0.6), r * 0.3, accent);
        break;
    case 2: // kiss
        // The lids come before the hearts because Heart switches the pen off.
        closedEye(-eyeX, false), closedEye(eyeX, false);
        Heart(p, QPointF(c.x(), c.y() + r * 0.35), r * 0.22, accent);
        Heart(p, QPointF(c.x() + r * 0.6, c.y() + r * 0.1), r * 0.18, accent.lighter(130));
        break;
    case 3: // heart eyes
        Heart(p, QPointF(c.x() - eyeX, c.y() + eyeY), r * 0.32, accent);
        Heart(p, QPointF(c.x() + eyeX, c.y() + eyeY), r * 0.32, accent);
        p.setBrush(QColor(160, 40, 60));
        p.drawChord(smile.adjusted(0, -r * 0.05, 0, 0), 180 * 16, 180 * 16);
        break;
    case 4: // tears of longing
        closedEye(-eyeX, false), closedEye(eyeX, false);
        // The top part of the ellipse, moved down, makes a frown.
        p.drawArc(smile.translated(0, r * 0.3), 20 * 16, 140 * 16);
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(90, 170, 250));
        p.drawEllipse(QPointF(c.x() - eyeX, c.y() + r * 0.12), r * 0.07, r * 0.14);
        p.drawEllipse(QPointF(c.x() + eyeX, c.y() + r * 0.12), r * 0.07, r * 0.14);
        break;
    case 5: // laugh
        closedEye(-eyeX, true), closedEye(eyeX, true);
        p.setBrush(QColor(190, 50, 70));
        p.drawChord(smile.adjusted(-r * 0.05, -r * 0.1, r * 0.05, r * 0.05), 180 * 16, 180 * 16);
        cheeks(120);
        break;
    case 6: // surprise
        openEye(-eyeX), openEye(eyeX);
        p.setBrush(QColor(170, 60, 70));
        p.drawEllipse(QPointF(c.x(), c.y() + r * 0.35), r * 0.12, r * 0.16);
        break;
    default: // shy
        closedEye(-eyeX, true), closedEye(eyeX, true);
        p.drawArc(smile.adjusted(r * 0.1, 0, -r * 0.1, -r * 0.1), 220 * 16, 100 * 16);
        cheeks(170);
        break;
    }
}

void RoundFace(QPainter &p, QPointF c, qreal r, const QColor &skin)
{
    // The gradient's centre sits up and left of the face, which puts the darkest tone at the lower
    // right rim.
    QRadialGradient shade(c - QPointF(r * 0.3, r * 0.35), r * 1.4);
    shade.setColorAt(0, skin.lighter(115));
    shade.setColorAt(1, skin.darker(118));
    p.setPen(QPen(skin.darker(150), qMax(1.0, r * 0.04)));
    p.setBrush(shade);
    p.drawEllipse(c, r, r);
}

void Caption(QPainter &p, const QRectF &box, const QString &text, const QColor &colour, qreal pixelSize)
{
    QFont font = ChineseFont(pixelSize);
    const QFontMetricsF metrics(font);
    const qreal width = metrics.horizontalAdvance(text);
    // Text twice as wide as the box gets half the size, 40 becoming 20, but never under 6; beyond
    // that only word wrap can help.
    if (width > box.width())
        font.setPixelSize(qMax(6, int(pixelSize * box.width() / width)));
    p.setFont(font);
    p.setPen(colour.darker(140));
    // The darker copy, one unit down and right, goes first so that the real text covers it and
    // leaves a shadow edge.
    p.drawText(box.translated(1, 1), Qt::AlignCenter | Qt::TextWordWrap, text);
    p.setPen(colour);
    p.drawText(box, Qt::AlignCenter | Qt::TextWordWrap, text);
}
