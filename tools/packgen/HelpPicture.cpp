/*
 * Paints the help window's picture from the strings in HelpText: a gradient strewn with pale
 * hearts, a title line, one numbered card per step and a closing line. The layout is fixed in
 * units of a 736 x 599 page, so longer texts or more steps need new positions here.
 */
#include "HelpPicture.h"

#include "Drawing.h"
#include "HelpText.h"

#include <QLinearGradient>
#include <QPainter>

#include <iterator>

QImage HelpPicture(int scale)
{
    QImage image(736 * scale, 599 * scale, QImage::Format_RGB888);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::TextAntialiasing);
    // From here on coordinates are in unscaled page units; a larger scale adds pixels without
    // moving anything.
    p.scale(scale, scale);
    QLinearGradient backdrop(0, 0, 0, 599);
    backdrop.setColorAt(0, QColor(255, 240, 245));
    backdrop.setColorAt(1, QColor(255, 226, 236));
    p.fillRect(QRectF(0, 0, 736, 599), backdrop);
    // The multipliers and remainders scatter the hearts in a fixed pattern: i = 8 gives x = 20 +
    // 776 % 700 = 96.
    for (int i = 0; i < 24; ++i)
        Heart(p, QPointF(20 + (i * 97) % 700, 30 + (i * 211) % 560), 14 + (i % 4) * 5, QColor(240, 120, 150, 50));

    const QColor ink(90, 30, 50), rose(214, 40, 90);
    Heart(p, QPointF(58, 52), 52, rose);
    p.setFont(ChineseFont(34));
    p.setPen(rose);
    p.drawText(QRectF(96, 22, 600, 60), Qt::AlignLeft | Qt::AlignVCenter, QString::fromUtf8(HelpText::Title));
    p.setPen(QPen(rose, 2));
    p.drawLine(QPointF(30, 92), QPointF(706, 92));

    qreal top = 112;
    // Cards are 104 high and 116 apart, leaving gaps of 12. A fourth card ends at 112 + 3 * 116 +
    // 104 = 564, just above the closing line at 572; a fifth would run over it.
    for (int i = 0; i < int(std::size(HelpText::Steps)); ++i) {
        const QRectF card(30, top, 676, 104);
        p.setPen(QPen(QColor(240, 150, 175), 1.5));
        p.setBrush(QColor(255, 255, 255, 225));
        p.drawRoundedRect(card, 14, 14);
        p.setPen(Qt::NoPen);
        p.setBrush(rose);
        p.drawEllipse(QPointF(card.left() + 40, card.top() + 52), 24, 24);
        p.setPen(Qt::white);
        p.setFont(ChineseFont(26));
        p.drawText(QRectF(card.left() + 16, card.top() + 28, 48, 48), Qt::AlignCenter, QString::number(i + 1));
        p.setPen(rose);
        p.setFont(ChineseFont(20));
        p.drawText(QRectF(card.left() + 80, card.top() + 10, 580, 30), Qt::AlignLeft | Qt::AlignVCenter,
                   QString::fromUtf8(HelpText::Steps[i].title));
        p.setPen(ink);
        p.setFont(ChineseFont(15, false));
        p.drawText(QRectF(card.left() + 80, card.top() + 42, 580, 58), Qt::AlignLeft | Qt::TextWordWrap,
                   QString::fromUtf8(HelpText::Steps[i].text));
        top += 116;
    }
    p.setPen(ink);
    p.setFont(ChineseFont(14, false));
    p.drawText(QRectF(30, 572, 676, 22), Qt::AlignCenter, QString::fromUtf8(HelpText::Closing));
    return image;
}
