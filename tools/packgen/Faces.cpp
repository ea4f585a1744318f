/*
 * Turns a pack's design into finished face pictures. DrawFaces counts an index upwards; for each
 * one FacePng has DrawFace paint a transparent square image and encodes it as PNG, and the key,
 * shortcut and name are then built around those bytes. DrawFace works on whatever painter it is
 * given, so other pictures can reuse it. Everything random-looking derives from the pack's letter
 * and the index, so the same input paints the same face. The pack's word list must not be empty,
 * because the index is taken modulo its size.
 */
#include "Faces.h"

#include "Drawing.h"

#include <QBuffer>
#include <QCryptographicHash>
#include <QImage>

namespace {

QByteArray FacePng(const TPackDesign &pack, int index, int side)
{
    // Transparent rather than filled, so the chat's own background shows around the face.
    QImage image(side, side, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    {
        // The inner scope destroys the painter, which ends painting, before the image is encoded
        // below.
        QPainter painter(&image);
        DrawFace(painter, pack, index, side);
    }
    QByteArray bytes;
    // The buffer writes straight into bytes, so after save() the array holds the PNG with no
    // further copy.
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

} // namespace

void DrawFace(QPainter &p, const TPackDesign &pack, int index, qreal side)
{
    // Expression and word cycle independently, so a pairing returns only after the least common
    // multiple of 8 and the word count. With 12 words, index 13 gets expression 5 and word 1.
    const int expression = index % 8;
    const QString word = pack.words.at(index % pack.words.size());
    const qreal r = side * 0.3;
    // The centre sits a little above the middle to leave room for the caption: a full-size face
    // ends at 0.47 + 0.3 = 0.77 of the side, and the caption band starts at 0.8.
    QPointF c(side / 2, side * 0.47);
    p.setRenderHint(QPainter::Antialiasing);

    // A sprinkling of small hearts behind every face, different for each one.
    quint32 seed = 2166136261u ^ quint32(pack.letter) * 16777619u ^ quint32(index) * 2654435761u;
    // Each call advances the captured seed, wrapping modulo 2^32. Dropping the low 8 bits leaves
    // 24, and dividing by 2^24 gives a value from 0 up to but not including 1. Adding or removing
    // a call changes every later heart of the face.
    auto next = [&seed] { seed = seed * 1664525u + 1013904223u; return (seed >> 8) / double(1 << 24); };
    for (int i = 0; i < 6; ++i) {
        QColor sprinkle = pack.accent;
        // Alpha runs from 60 to 139, so the hearts stay a translucent background.
        sprinkle.setAlpha(60 + int(next() * 80));
        Heart(p, QPointF(next() * side, next() * side), side * (0.06 + next() * 0.08), sprinkle);
    }

    // Cases that break reach the shared caption after the switch. Quote returns instead, because
    // its word is already on the card, and the two bubble motifs are excluded there for the same
    // reason.
    switch (pack.motif) {
    case Motif::Heart: {
        QRadialGradient shade(c - QPointF(r * 0.4, r * 0.5), r * 1.8);
        shade.setColorAt(0, pack.accent.lighter(150));
        shade.setColorAt(1, pack.accent);
        p.setPen(QPen(pack.accent.darker(140), side * 0.015));
        p.setBrush(shade);
        p.drawPath(HeartPath(c + QPointF(0, r * 0.1), r * 2.6));
        Features(p, c, r * 0.8, expression, QColor(255, 240, 120));
        break;
    }
    case Motif::Lovers:
        RoundFace(p, c - QPointF(r * 0.55, 0), r * 0.7, pack.skin);
        Features(p, c - QPointF(r * 0.55, 0), r * 0.7, expression, pack.accent);
        // Drawn second, so this face overlaps the first one. Its expression number is three
        // further on, so the pair don't mirror each other.
        RoundFace(p, c + QPointF(r * 0.6, r * 0.1), r * 0.65, pack.skin.lighter(104));
        Features(p, c + QPointF(r * 0.6, r * 0.1), r * 0.65, expression + 3, pack.accent);
        Heart(p, c - QPointF(0, r * 1.0), r * 0.5, pack.accent);
        break;
    case Motif::Bubble:
    case Motif::Whisper: {
        // Moves the face to the lower left to free the upper right for the bubble. The two still
        // overlap slightly, and the bubble is drawn later so that it covers the face and not the
        // other way round.
        c = QPointF(side * 0.35, side * 0.6);
        RoundFace(p, c, r * 0.85, pack.skin);
        Features(p, c, r * 0.85, expression, pack.accent);
        const QRectF bubble(side * 0.45, side * 0.06, side * 0.5, side * 0.32);
        p.setPen(QPen(pack.accent, side * 0.015));
        p.setBrush(Qt::white);
        p.drawRoundedRect(bubble, side * 0.08, side * 0.08);
        Caption(p, bubble.adjusted(3, 2, -3, -2), word, pack.accent, side * 0.11);
        break;
    }
    case Motif::Blush:
    case Motif::Feeling:
        RoundFace(p, c, r, pack.skin);
        // Blush alternates between two expressions: an even one gives 7 - 0 = 7, an odd one 7 - 7
        // = 0. Feeling runs through all eight.
        Features(p, c, r, pack.motif == Motif::Blush ? 7 - (expression % 2) * 7 : expression, pack.accent);
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(255, 80, 120, 110));
        p.drawEllipse(QPointF(c.x() - r * 0.55, c.y() + r * 0.2), r * 0.22, r * 0.13);
        p.drawEllipse(QPointF(c.x() + r * 0.55, c.y() + r * 0.2), r * 0.22, r * 0.13);
        // Three hearts above the head at c.x - r, c.x and c.x + r; i % 2 lifts the middle one by
        // 0.2 r, and each is a little lighter than the one before.
        if (pack.motif == Motif::Feeling) {
            for (int i = 0; i < 3; ++i)
                Heart(p, QPointF(c.x() - r + i * r, c.y() - r * 1.25 - (i % 2) * r * 0.2), r * 0.35,
                      pack.accent.lighter(100 + i * 15));
        }
        break;
    case Motif::Words:
        RoundFace(p, c + QPointF(0, r * 0.2), r * 0.8, pack.skin);
        Features(p, c + QPointF(0, r * 0.2), r * 0.8, expression, pack.accent);
        break;
    case Motif::Boy:
        RoundFace(p, c, r, pack.skin);
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(60, 45, 40));
        // Qt measures these angles in sixteenths of a degree, so 0 to 180 * 16 is the upper half
        // of the ellipse. The hair's straight edge falls at its centre, 0.4 r above the face's
        // centre.
        p.drawChord(QRectF(c.x() - r * 1.02, c.y() - r * 1.05, r * 2.04, r * 1.3), 0, 180 * 16);
        p.setBrush(pack.accent);
        p.drawRect(QRectF(c.x() - r * 0.25, c.y() + r * 1.0, r * 0.5, r * 0.15));
        Features(p, c + QPointF(0, r * 0.1), r * 0.85, expression, QColor(230, 50, 90));
        break;
    case Motif::Girl:
    case Motif::Fierce:
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(90, 50, 40));
        // The hair goes down first as one large ellipse; the smaller face painted over it leaves
        // just a rim showing.
        p.drawEllipse(c + QPointF(0, r * 0.2), r * 1.2, r * 1.25);
        RoundFace(p, c, r * 0.92, pack.skin);
        Heart(p, c + QPointF(r * 0.7, -r * 0.85), r * 0.55, pack.accent);
        if (pack.motif == Motif::Girl) {
            Features(p, c, r * 0.92, expression, pack.accent);
        } else {
            // The brows' inner ends are lower than the outer ones (-0.3 r against -0.45 r, with y
            // growing downwards), which gives the frown.
            QPen brow(QColor(60, 30, 30), r * 0.09, Qt::SolidLine, Qt::RoundCap);
            p.setPen(brow);
            p.drawLine(c + QPointF(-r * 0.55, -r * 0.45), c + QPointF(-r * 0.15, -r * 0.3));
            p.drawLine(c + QPointF(r * 0.55, -r * 0.45), c + QPointF(r * 0.15, -r * 0.3));
            // The same alternation as for Blush, here between 6 for even expressions and 0 for odd
            // ones.
            Features(p, c + QPointF(0, r * 0.05), r * 0.85, 6 - (expression % 2) * 6, pack.accent);
            p.setPen(QPen(pack.accent, r * 0.08));
            p.drawLine(c + QPointF(r * 0.95, -r * 0.1), c + QPointF(r * 1.3, -r * 0.25));
            p.drawLine(c + QPointF(r * 0.95, 0), c + QPointF(r * 1.35, 0));
        }
        break;
    case Motif::Rose: {
        RoundFace(p, c - QPointF(r * 0.3, 0), r * 0.9, pack.skin);
        Features(p, c - QPointF(r * 0.3, 0), r * 0.9, expression, pack.accent);
        const QPointF bloom = c + QPointF(r * 0.95, -r * 0.2);
        p.setPen(QPen(QColor(40, 140, 60), r * 0.1));
        // The stem comes before the petals so that they cover its upper end.
        p.drawLine(bloom, bloom + QPointF(-r * 0.2, r * 1.2));
        p.setPen(Qt::NoPen);
        for (int petal = 0; petal < 5; ++petal) {
            // Petals stand 72 degrees apart, 0.18 r from the bloom's centre. With a radius of 0.22
            // r they overlap and leave no hole in the middle.
            const qreal angle = petal * 2 * M_PI / 5;
            p.setBrush(pack.accent.lighter(100 + petal * 8));
            p.drawEllipse(bloom + QPointF(std::cos(angle), std::sin(angle)) * r * 0.18, r * 0.22, r * 0.22);
        }
        break;
    }
    case Motif::Bun: {
        const QRectF bun(c.x() - r * 1.2, c.y() - r * 0.8, r * 2.4, r * 1.9);
        QRadialGradient shade(bun.center() - QPointF(r * 0.3, r * 0.4), r * 1.6);
        shade.setColorAt(0, Qt::white);
        shade.setColorAt(1, pack.skin.darker(108));
        p.setPen(QPen(QColor(220, 200, 180), r * 0.05));
        p.setBrush(shade);
        p.drawEllipse(bun);
        // Five pleats fan out from one point near the top, ending between 0.5 r left and 0.5 r
        // right of it.
        for (int pleat = -2; pleat <= 2; ++pleat)
            p.drawLine(QPointF(c.x(), bun.top() + r * 0.1), QPointF(c.x() + pleat * r * 0.25, bun.top() + r * 0.45));
        Features(p, c + QPointF(0, r * 0.3), r * 0.8, expression, pack.accent);
        break;
    }
    case Motif::Forever: {
        RoundFace(p, c + QPointF(0, r * 0.15), r * 0.85, pack.skin);
        Features(p, c + QPointF(0, r * 0.15), r * 0.85, expression, pack.accent);
        p.setPen(QPen(pack.accent, r * 0.12));
        p.setBrush(Qt::NoBrush);
        const QPointF top = c - QPointF(0, r * 1.15);
        // Each ellipse is centred 0.3 r to one side and is 0.3 r in half-width, so the two meet
        // exactly at top and form a lying figure eight.
        p.drawEllipse(top - QPointF(r * 0.3, 0), r * 0.3, r * 0.18);
        p.drawEllipse(top + QPointF(r * 0.3, 0), r * 0.3, r * 0.18);
        break;
    }
    case Motif::Ring: {
        RoundFace(p, c - QPointF(r * 0.25, 0), r * 0.9, pack.skin);
        Features(p, c - QPointF(r * 0.25, 0), r * 0.9, expression, QColor(230, 60, 90));
        const QPointF ring = c + QPointF(r * 0.95, r * 0.5);
        p.setPen(QPen(QColor(230, 180, 40), r * 0.09));
        p.setBrush(Qt::NoBrush);
        p.drawEllipse(ring, r * 0.25, r * 0.25);
        p.setPen(QPen(pack.accent.darker(120), r * 0.03));
        p.setBrush(pack.accent.lighter(160));
        // The ring's radius is 0.25 r and the gem's lower tip is 0.38 r - 0.12 r = 0.26 r above
        // the ring's centre, so the gem rests on the band.
        const QPointF gem = ring - QPointF(0, r * 0.38);
        p.drawPolygon(QPolygonF({gem + QPointF(-r * 0.15, 0), gem + QPointF(0, -r * 0.15),
                                 gem + QPointF(r * 0.15, 0), gem + QPointF(0, r * 0.12)}));
        break;
    }
    case Motif::Quote: {
        const QRectF card(side * 0.06, side * 0.08, side * 0.88, side * 0.84);
        p.setPen(QPen(pack.accent, side * 0.015));
        p.setBrush(Qt::white);
        p.drawRoundedRect(card, side * 0.08, side * 0.08);
        Heart(p, QPointF(card.left() + side * 0.12, card.top() + side * 0.12), side * 0.12, pack.accent);
        Caption(p, card.adjusted(side * 0.06, side * 0.16, -side * 0.06, -side * 0.06), word, pack.accent,
                side * 0.13);
        return;
    }
    }
    if (pack.motif != Motif::Bubble && pack.motif != Motif::Whisper) {
        const QRectF band(0, side * 0.8, side, side * 0.19);
        Caption(p, band, word, pack.accent, side * (pack.motif == Motif::Words ? 0.16 : 0.13));
    }
}

// Tests the budget before drawing, so the last face usually carries the total past it. A budget of
// zero or less yields no faces.
std::vector<TDrawnFace> DrawFaces(const TPackDesign &pack, int side, qint64 budget)
{
    std::vector<TDrawnFace> faces;
    qint64 size = 0;
    for (int index = 0; size < budget; ++index) {
        TDrawnFace face;
        face.image = FacePng(pack, index, side);
        face.key = QCryptographicHash::hash(face.image, QCryptographicHash::Md5).toHex().toUpper();
        // Numbers count from one: letter B gives /b1, /b2 and so on, unique within the pack.
        face.shortcut = QStringLiteral("/%1%2").arg(QChar(pack.letter).toLower()).arg(index + 1).toUtf8();
        face.name = pack.words.at(index % pack.words.size()).toUtf8();
        // Words repeat once they run out, so later rounds get a number. With 10 words, index 9 has
        // the bare word, index 10 the first word with 2, and index 20 the first word with 3.
        if (index >= pack.words.size())
            face.name += QByteArray::number(index / pack.words.size() + 1);
        // The 6 is what WriteCfc adds per face: one length byte each for shortcut and name, and
        // four for the image size. Keep the two in step; the file's header isn't counted.
        size += face.key.size() + face.shortcut.size() + face.name.size() + face.image.size() + 6;
        faces.push_back(std::move(face));
    }
    return faces;
}
