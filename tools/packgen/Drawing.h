#pragma once

// Drawing shared by the generator's faces, previews, icons and help picture.

#include <QColor>
#include <QFont>
#include <QPainter>
#include <QPainterPath>
#include <QPointF>
#include <QRectF>
#include <QString>

// What every picture of Tessmir's is drawn from: the captions' font, hearts
// and the faces' features.
QFont ChineseFont(qreal pixelSize, bool bold = true);
QPainterPath HeartPath(QPointF centre, qreal size);
void Heart(QPainter &p, QPointF centre, qreal size, const QColor &colour);
// The eyes and mouth, one of eight expressions, on a face of radius r.
void Features(QPainter &p, QPointF c, qreal r, int expression, const QColor &accent);
void RoundFace(QPainter &p, QPointF c, qreal r, const QColor &skin);
void Caption(QPainter &p, const QRectF &box, const QString &text, const QColor &colour, qreal pixelSize);
