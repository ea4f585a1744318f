#include "DesktopFonts.h"

#include <QFontDatabase>
#include <QGlyphRun>
#include <QLabel>
#include <QRawFont>
#include <QTest>
#include <QTextLayout>
#include <QWidget>

namespace {

QFont Designed(bool bold = false)
{
    QFont font(QStringLiteral("MS Sans Serif"), 8);
    font.setBold(bold);
    return font;
}

} // namespace

class TestDesktopFonts : public QObject {
    Q_OBJECT

private slots:
    void designedFaceBecomesTheDesktopsAtElevenPixels();
    void windowAndItsControlsAreMapped();
    void latinAndChineseShareSizeAndBaseline();
};

void TestDesktopFonts::designedFaceBecomesTheDesktopsAtElevenPixels()
{
    const QFont font = DesktopFont(Designed(true));
    QCOMPARE(font.pixelSize(), 11);
    QVERIFY(font.bold());
    QCOMPARE(font.families().value(0), QFontInfo(QFontDatabase::systemFont(QFontDatabase::GeneralFont)).family());
    QVERIFY(font.families().contains(QStringLiteral("Noto Sans CJK SC")));
    QCOMPARE(QFontInfo(font).pixelSize(), 11);
}

void TestDesktopFonts::windowAndItsControlsAreMapped()
{
    QWidget window;
    window.setFont(Designed());
    QLabel inherits(&window);
    QLabel ownBold(&window);
    ownBold.setFont(Designed(true));
    QLabel otherFace(&window);
    const QFont serif(QStringLiteral("Serif"), 14);
    otherFace.setFont(serif);

    UseDesktopFonts(&window);
    for (const QWidget *widget : {static_cast<QWidget *>(&window), static_cast<QWidget *>(&inherits),
                                  static_cast<QWidget *>(&ownBold)}) {
        QCOMPARE(widget->font().pixelSize(), 11);
        QVERIFY(widget->font().family() != QStringLiteral("MS Sans Serif"));
    }
    QVERIFY(ownBold.font().bold());
    QVERIFY(!inherits.font().bold());
    QCOMPARE(otherFace.font().family(), serif.family());
    QCOMPARE(otherFace.font().pointSize(), 14);
}

// A caption in both scripts is laid out as Latin glyphs from the desktop's
// face and Chinese ones from the Chinese face, both at 11 pixels and on the
// same line.
void TestDesktopFonts::latinAndChineseShareSizeAndBaseline()
{
    QTextLayout layout(QStringLiteral("Tessmir帮助(H)"), DesktopFont(Designed()));
    layout.beginLayout();
    layout.createLine();
    layout.endLayout();
    const QList<QGlyphRun> runs = layout.glyphRuns();
    QVERIFY(runs.size() >= 2);
    bool chinese = false, latin = false;
    const qreal baseline = runs.first().positions().first().y();
    for (const QGlyphRun &run : runs) {
        QCOMPARE(run.rawFont().pixelSize(), 11.0);
        const bool cjk = run.rawFont().familyName().contains(QStringLiteral("CJK"));
        chinese |= cjk;
        latin |= !cjk;
        for (const QPointF &position : run.positions())
            QCOMPARE(position.y(), baseline);
    }
    QVERIFY2(chinese && latin, "Latin from the desktop's face, Chinese from the Chinese face");
}

QTEST_MAIN(TestDesktopFonts)
#include "tst_desktopfonts.moc"
