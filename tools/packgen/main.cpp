// Draws Tessmir's content: fifteen love-themed face packs, a preview of each,
// and the program icon. Run it with the resources/ folder as its argument:
//
//   QT_QPA_PLATFORM=offscreen tessmir-packgen resources
//
// The output is deterministic, so running it again changes nothing unless the
// drawing code changed. The pack formats are described in resources/FORMATS.md.

#include <QBuffer>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFont>
#include <QGuiApplication>
#include <QImage>
#include <QImageWriter>
#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>
#include <QtEndian>

#include "HelpText.h"

#include <gsf/gsf-infile.h>
#include <gsf/gsf-outfile-msole.h>
#include <gsf/gsf-outfile.h>
#include <gsf/gsf-output-stdio.h>
#include <gsf/gsf-utils.h>

#include <cmath>
#include <cstdio>
#include <iterator>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace {

enum class Motif { Heart, Lovers, Bubble, Blush, Words, Boy, Girl, Whisper, Rose, Bun, Forever, Feeling, Ring, Fierce, Quote };

struct Pack {
    char letter;
    const char *caption;
    Motif motif;
    QColor skin;
    QColor accent;
    QColor backdrop;
    qint64 targetBytes;  // the pack grows face by face until it reaches this size
    QStringList words;   // the faces' names, in turn
};

const QStringList kQuotes = {
    "你是我今生最美的相遇", "执子之手，与子偕老", "愿得一心人，白首不相离", "我爱你，不是因为你是谁",
    "有你的地方就是天堂", "一生一世一双人", "山无棱，天地合，乃敢与君绝", "你若不离，我必不弃",
    "爱你，是我做过最好的事", "世界再大，我只要你",
};

const std::vector<Pack> kPacks = {
    {'A', "QQ爱情", Motif::Heart, QColor(255, 214, 170), QColor(230, 40, 80), QColor(255, 228, 236), 1910784,
     {"爱你", "想你", "亲亲", "抱抱", "心动", "甜蜜", "害羞", "思念", "么么哒", "晚安"}},
    {'B', "QQ爱情表情②", Motif::Lovers, QColor(255, 220, 180), QColor(240, 90, 120), QColor(255, 236, 240), 336466,
     {"一起走", "牵手", "靠着你", "陪伴", "约会"}},
    {'C', "QQ爱情表情③", Motif::Bubble, QColor(255, 224, 160), QColor(255, 120, 150), QColor(255, 244, 226), 413624,
     {"爱你", "想你了", "在吗", "好喜欢", "嘿嘿"}},
    {'D', "爱情表情④", Motif::Blush, QColor(255, 210, 190), QColor(255, 80, 140), QColor(253, 232, 246), 303849,
     {"脸红", "偷看", "娇羞", "开心", "偷笑"}},
    {'E', "I LOVE YOU", Motif::Words, QColor(255, 230, 200), QColor(210, 20, 60), QColor(255, 240, 240), 260983,
     {"I LOVE YOU", "LOVE", "XOXO", "KISS", "HUG"}},
    {'F', "爱情男孩", Motif::Boy, QColor(250, 212, 170), QColor(60, 110, 210), QColor(228, 238, 255), 166435,
     {"帅气", "等你", "送花", "加油", "想你"}},
    {'G', "爱情女孩", Motif::Girl, QColor(255, 222, 196), QColor(236, 70, 150), QColor(255, 232, 244), 206237,
     {"可爱", "撒娇", "等你", "眨眼", "开心"}},
    {'H', "浪漫情话", Motif::Whisper, QColor(255, 226, 190), QColor(170, 80, 200), QColor(244, 234, 255), 213011,
     {"悄悄话", "晚安", "想你", "甜言蜜语", "只对你说"}},
    {'I', "情人节图片", Motif::Rose, QColor(255, 218, 186), QColor(200, 20, 50), QColor(255, 236, 236), 230227,
     {"玫瑰", "巧克力", "情人节快乐", "礼物", "约会"}},
    {'J', "爱情可爱馒头", Motif::Bun, QColor(252, 248, 238), QColor(240, 120, 120), QColor(255, 244, 232), 202191,
     {"馒头", "蹭蹭", "揉揉", "开心", "委屈"}},
    {'K', "爱你到永远", Motif::Forever, QColor(255, 220, 186), QColor(220, 50, 110), QColor(255, 238, 246), 31043,
     {"永远", "一辈子", "不分离"}},
    {'L', "爱的感觉", Motif::Feeling, QColor(255, 216, 194), QColor(255, 110, 90), QColor(255, 240, 230), 139799,
     {"心跳", "幸福", "温暖", "陶醉", "心动"}},
    {'M', "求爱表情", Motif::Ring, QColor(250, 214, 176), QColor(90, 150, 230), QColor(236, 244, 255), 224887,
     {"嫁给我", "求爱", "答应我", "戒指", "表白"}},
    {'N', "野蛮女友", Motif::Fierce, QColor(255, 214, 190), QColor(220, 40, 40), QColor(255, 234, 228), 265010,
     {"哼", "生气", "打你", "不理你", "凶"}},
    {'O', "10句经典爱情语句", Motif::Quote, QColor(255, 228, 200), QColor(200, 60, 100), QColor(255, 246, 236), 284081,
     kQuotes},
};

QFont ChineseFont(qreal pixelSize, bool bold = true)
{
    QFont font(QStringLiteral("Noto Sans CJK SC"));
    font.setPixelSize(qMax(1, qRound(pixelSize)));
    font.setBold(bold);
    return font;
}

QPainterPath HeartPath(QPointF centre, qreal size)
{
    QPainterPath path;
    const qreal s = size / 2;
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

// The eyes and mouth, one of eight expressions, on a face of radius r.
void Features(QPainter &p, QPointF c, qreal r, int expression, const QColor &accent)
{
    const QColor ink(70, 40, 40);
    const qreal eyeX = r * 0.36, eyeY = -r * 0.12, eye = r * 0.12;
    QPen pen(ink, qMax(1.5, r * 0.07), Qt::SolidLine, Qt::RoundCap);
    p.setPen(pen);
    p.setBrush(Qt::NoBrush);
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
        p.drawArc(box, happy ? 0 : 180 * 16, 180 * 16);
    };
    auto cheeks = [&](int alpha) {
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(255, 110, 130, alpha));
        p.drawEllipse(QPointF(c.x() - r * 0.55, c.y() + r * 0.18), r * 0.16, r * 0.1);
        p.drawEllipse(QPointF(c.x() + r * 0.55, c.y() + r * 0.18), r * 0.16, r * 0.1);
        p.setPen(pen);
    };
    const QRectF smile(c.x() - r * 0.35, c.y() - r * 0.05, r * 0.7, r * 0.5);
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
    if (width > box.width())
        font.setPixelSize(qMax(6, int(pixelSize * box.width() / width)));
    p.setFont(font);
    p.setPen(colour.darker(140));
    p.drawText(box.translated(1, 1), Qt::AlignCenter | Qt::TextWordWrap, text);
    p.setPen(colour);
    p.drawText(box, Qt::AlignCenter | Qt::TextWordWrap, text);
}

// One face of a pack: its motif, one of eight expressions and a word.
void DrawFace(QPainter &p, const Pack &pack, int index, qreal side)
{
    const int expression = index % 8;
    const QString word = pack.words.at(index % pack.words.size());
    const qreal r = side * 0.3;
    QPointF c(side / 2, side * 0.47);
    p.setRenderHint(QPainter::Antialiasing);

    // A sprinkling of small hearts behind every face, different for each one.
    quint32 seed = 2166136261u ^ quint32(pack.letter) * 16777619u ^ quint32(index) * 2654435761u;
    auto next = [&seed] { seed = seed * 1664525u + 1013904223u; return (seed >> 8) / double(1 << 24); };
    for (int i = 0; i < 6; ++i) {
        QColor sprinkle = pack.accent;
        sprinkle.setAlpha(60 + int(next() * 80));
        Heart(p, QPointF(next() * side, next() * side), side * (0.06 + next() * 0.08), sprinkle);
    }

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
        RoundFace(p, c + QPointF(r * 0.6, r * 0.1), r * 0.65, pack.skin.lighter(104));
        Features(p, c + QPointF(r * 0.6, r * 0.1), r * 0.65, expression + 3, pack.accent);
        Heart(p, c - QPointF(0, r * 1.0), r * 0.5, pack.accent);
        break;
    case Motif::Bubble:
    case Motif::Whisper: {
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
        Features(p, c, r, pack.motif == Motif::Blush ? 7 - (expression % 2) * 7 : expression, pack.accent);
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(255, 80, 120, 110));
        p.drawEllipse(QPointF(c.x() - r * 0.55, c.y() + r * 0.2), r * 0.22, r * 0.13);
        p.drawEllipse(QPointF(c.x() + r * 0.55, c.y() + r * 0.2), r * 0.22, r * 0.13);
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
        p.drawChord(QRectF(c.x() - r * 1.02, c.y() - r * 1.05, r * 2.04, r * 1.3), 0, 180 * 16);
        p.setBrush(pack.accent);
        p.drawRect(QRectF(c.x() - r * 0.25, c.y() + r * 1.0, r * 0.5, r * 0.15));
        Features(p, c + QPointF(0, r * 0.1), r * 0.85, expression, QColor(230, 50, 90));
        break;
    case Motif::Girl:
    case Motif::Fierce:
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(90, 50, 40));
        p.drawEllipse(c + QPointF(0, r * 0.2), r * 1.2, r * 1.25);
        RoundFace(p, c, r * 0.92, pack.skin);
        Heart(p, c + QPointF(r * 0.7, -r * 0.85), r * 0.55, pack.accent);
        if (pack.motif == Motif::Girl) {
            Features(p, c, r * 0.92, expression, pack.accent);
        } else {
            QPen brow(QColor(60, 30, 30), r * 0.09, Qt::SolidLine, Qt::RoundCap);
            p.setPen(brow);
            p.drawLine(c + QPointF(-r * 0.55, -r * 0.45), c + QPointF(-r * 0.15, -r * 0.3));
            p.drawLine(c + QPointF(r * 0.55, -r * 0.45), c + QPointF(r * 0.15, -r * 0.3));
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
        p.drawLine(bloom, bloom + QPointF(-r * 0.2, r * 1.2));
        p.setPen(Qt::NoPen);
        for (int petal = 0; petal < 5; ++petal) {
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

QByteArray FacePng(const Pack &pack, int index, int side)
{
    QImage image(side, side, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    {
        QPainter painter(&image);
        DrawFace(painter, pack, index, side);
    }
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

struct Face {
    QByteArray key;      // 32 upper-case hex digits: the MD5 of the image
    QByteArray shortcut; // what the user types in the chat client, UTF-8
    QByteArray name;     // UTF-8
    QByteArray image;    // PNG
};

std::vector<Face> DrawFaces(const Pack &pack, int side, qint64 budget)
{
    std::vector<Face> faces;
    qint64 size = 0;
    for (int index = 0; size < budget; ++index) {
        Face face;
        face.image = FacePng(pack, index, side);
        face.key = QCryptographicHash::hash(face.image, QCryptographicHash::Md5).toHex().toUpper();
        face.shortcut = QStringLiteral("/%1%2").arg(QChar(pack.letter).toLower()).arg(index + 1).toUtf8();
        face.name = pack.words.at(index % pack.words.size()).toUtf8();
        if (index >= pack.words.size())
            face.name += QByteArray::number(index / pack.words.size() + 1);
        size += face.key.size() + face.shortcut.size() + face.name.size() + face.image.size() + 6;
        faces.push_back(std::move(face));
    }
    return faces;
}

void Append16(QByteArray &out, quint16 value)
{
    char bytes[2];
    qToLittleEndian(value, bytes);
    out.append(bytes, 2);
}

void Append32(QByteArray &out, quint32 value)
{
    char bytes[4];
    qToLittleEndian(value, bytes);
    out.append(bytes, 4);
}

void WriteFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(bytes) != bytes.size())
        throw std::runtime_error("cannot write " + path.toStdString());
}

void WriteCfc(const QString &path, const Pack &pack, const std::vector<Face> &faces)
{
    const QByteArray name(pack.caption);
    QByteArray out("TCFC");
    Append16(out, 2);
    Append16(out, 0);
    Append32(out, quint32(faces.size()));
    out += char(name.size());
    out += name;
    for (const Face &face : faces) {
        out += face.key;
        out += char(face.shortcut.size());
        out += face.shortcut;
        out += char(face.name.size());
        out += face.name;
        Append32(out, quint32(face.image.size()));
        out += face.image;
    }
    WriteFile(path, out);
}

void WriteStream(GsfOutfile *parent, const char *name, const QByteArray &bytes)
{
    GsfOutput *stream = gsf_outfile_new_child(parent, name, FALSE);
    gsf_output_write(stream, size_t(bytes.size()), reinterpret_cast<const guint8 *>(bytes.constData()));
    gsf_output_close(stream);
    g_object_unref(stream);
}

QByteArray XmlEscaped(const QByteArray &text)
{
    return QString::fromUtf8(text).toHtmlEscaped().toUtf8();
}

void WriteEip(const QString &path, const Pack &pack, const std::vector<Face> &faces)
{
    GError *error = nullptr;
    GsfOutput *output = gsf_output_stdio_new(QFile::encodeName(path).constData(), &error);
    if (!output)
        throw std::runtime_error("cannot create " + path.toStdString());
    GsfOutfile *root = gsf_outfile_msole_new(output);

    QByteArray config = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<FacePackage version=\"1\" name=\"" +
                        XmlEscaped(QByteArray(pack.caption)) + "\">\n";
    GsfOutfile *files = GSF_OUTFILE(gsf_outfile_new_child(root, "Files", TRUE));
    for (size_t i = 0; i < faces.size(); ++i) {
        const QByteArray stream = "F" + QByteArray::number(qulonglong(i + 1)).rightJustified(4, '0');
        WriteStream(files, stream.constData(), faces[i].image);
        config += "  <Face key=\"" + faces[i].key + "\" shortcut=\"" + XmlEscaped(faces[i].shortcut) +
                  "\" name=\"" + XmlEscaped(faces[i].name) + "\" file=\"Files/" + stream + "\"/>\n";
    }
    config += "</FacePackage>\n";
    gsf_output_close(GSF_OUTPUT(files));
    g_object_unref(files);
    WriteStream(root, "Config", config);

    gsf_output_close(GSF_OUTPUT(root));
    g_object_unref(root);
    g_object_unref(output);
}

void SaveRgb(const QImage &image, const QString &path)
{
    if (!image.convertToFormat(QImage::Format_RGB888).save(path, "PNG"))
        throw std::runtime_error("cannot write " + path.toStdString());
}

// A pack button's picture: 73 x 71 at scale 1, drawn afresh (not scaled up)
// for 2x screens.
QImage Preview(const Pack &pack, int scale)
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
    p.translate(4.5, 2);
    DrawFace(p, pack, 0, 66);
    return image;
}

// The program's icon: a heart with a face, on a transparent ground so that it
// sits on a panel of any colour.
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

// A pack file's icon, for file managers: a card with a heart face on a
// transparent ground; a collection is a stack of two cards.
QImage PackTypeIcon(int side, bool collection)
{
    QImage image(side, side, QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    const qreal pen = qMax(1.0, side / 24.0);
    const QRectF card(side * 0.16 + pen / 2, side * 0.06 + pen / 2, side * 0.68 - pen, side * 0.88 - pen);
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
    if (side >= 22)
        Features(p, c - QPointF(0, side * 0.035), side * 0.15, 0, QColor(255, 230, 120));
    return image;
}

void SaveRgba(const QImage &image, const QString &path)
{
    if (!image.convertToFormat(QImage::Format_ARGB32).save(path, "PNG"))
        throw std::runtime_error("cannot write " + path.toStdString());
}

// The help window's picture: how to use Tessmir, drawn in the program's look,
// 736 x 599 at scale 1.
QImage HelpPicture(int scale)
{
    QImage image(736 * scale, 599 * scale, QImage::Format_RGB888);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::TextAntialiasing);
    p.scale(scale, scale);
    QLinearGradient backdrop(0, 0, 0, 599);
    backdrop.setColorAt(0, QColor(255, 240, 245));
    backdrop.setColorAt(1, QColor(255, 226, 236));
    p.fillRect(QRectF(0, 0, 736, 599), backdrop);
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

} // namespace

int main(int argc, char **argv)
{
    QGuiApplication app(argc, argv);
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s RESOURCES_DIR\n", argv[0]);
        return 2;
    }
    const QDir out(QString::fromLocal8Bit(argv[1]));
    try {
        out.mkpath(QStringLiteral("packs"));
        out.mkpath(QStringLiteral("previews"));
        gsf_init();
        for (const Pack &pack : kPacks) {
            const bool eip = pack.letter == 'A';
            const std::vector<Face> faces = DrawFaces(pack, eip ? 120 : 96, pack.targetBytes);
            const QString name = QStringLiteral("packs/%1.%2").arg(QChar(pack.letter)).arg(eip ? "eip" : "cfc");
            if (eip)
                WriteEip(out.filePath(name), pack, faces);
            else
                WriteCfc(out.filePath(name), pack, faces);
            const QString preview = QStringLiteral("previews/") + QChar(pack.letter).toLower();
            SaveRgb(Preview(pack, 1), out.filePath(preview + QStringLiteral(".png")));
            SaveRgb(Preview(pack, 2), out.filePath(preview + QStringLiteral("@2x.png")));
            std::printf("%s: %zu faces, %lld bytes\n", qPrintable(name), faces.size(),
                        QFileInfo(out.filePath(name)).size());
        }
        out.mkpath(QStringLiteral("help"));
        for (const auto &[scale, name] : {std::pair{1, "help/help.jpg"}, std::pair{2, "help/help@2x.jpg"}}) {
            QImageWriter help(out.filePath(QLatin1String(name)), "jpeg");
            help.setQuality(92);
            if (!help.write(HelpPicture(scale)))
                throw std::runtime_error(std::string("cannot write ") + name);
        }
        // The desktop's icon theme wants square icons at its standard sizes,
        // each drawn at its own size so small ones stay sharp.
        for (const int side : {16, 22, 24, 32, 48, 64, 128, 256, 512}) {
            const QString dir = QStringLiteral("icons/%1x%1/apps").arg(side);
            out.mkpath(dir);
            SaveRgba(Icon(side), out.filePath(dir + QStringLiteral("/tessmir.png")));
            const QString types = QStringLiteral("icons/%1x%1/mimetypes").arg(side);
            out.mkpath(types);
            SaveRgba(PackTypeIcon(side, false),
                     out.filePath(types + QStringLiteral("/application-vnd.tessmir.face-package.png")));
            SaveRgba(PackTypeIcon(side, true),
                     out.filePath(types + QStringLiteral("/application-vnd.tessmir.face-collection.png")));
        }
        gsf_shutdown();
    } catch (const std::exception &error) {
        std::fprintf(stderr, "tessmir-packgen: %s\n", error.what());
        return 1;
    }
    return 0;
}
