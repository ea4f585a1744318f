#include "DesktopFonts.h"

#include <QApplication>
#include <QFontDatabase>
#include <QGlyphRun>
#include <QImage>
#include <QPainter>
#include <QLabel>
#include <QTabBar>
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

// The program's cut of the bold Chinese face (resources/CMakeLists.txt).
const QString CaptionFamily = QStringLiteral("Tessmir Captions");

// The families of each glyph run of text laid out in font.
QStringList RunFamilies(const QString &text, const QFont &font)
{
    QTextLayout layout(text, font);
    layout.beginLayout();
    layout.createLine();
    layout.endLayout();
    QStringList families;
    for (const QGlyphRun &run : layout.glyphRuns())
        families << run.rawFont().familyName();
    return families;
}

QImage Drawn(const QString &text, const QFont &font)
{
    QImage image(400, 24, QImage::Format_RGB32);
    image.fill(QColor(0xff, 0xfa, 0xfc));
    QPainter painter(&image);
    painter.setFont(font);
    painter.setPen(QColor(0x8a, 0x1a, 0x3e));
    painter.drawText(2, 17, text);
    return image;
}

} // namespace

class TestDesktopFonts : public QObject {
    Q_OBJECT

private slots:
    void designedFaceBecomesTheDesktopsAtElevenPixels();
    void windowAndItsControlsAreMapped();
    void applicationFontIsTheDesignedOneOnlyWhileAWindowIsMade();
    void windowsDesignedFontIsMappedAsItIsSetOnlyWhileTheWindowIsMade();
    void latinAndChineseShareSizeAndBaseline();
    void boldChineseComesFromTheProgramsCut();
    void captionsLookAsTheWholeFaceDrawsThem_data();
    void captionsLookAsTheWholeFaceDrawsThem();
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

void TestDesktopFonts::windowsDesignedFontIsMappedAsItIsSetOnlyWhileTheWindowIsMade()
{
    QWidget window;
    const QFont serif(QStringLiteral("Serif"), 14);
    {
        const TDesktopWindowFont desktopFont(&window);
        // As a window definition sets it, then makes its controls.
        window.setFont(Designed());
        QCOMPARE(window.font(), DesktopFont(Designed()));
        QTabBar tabs(&window);
        tabs.addTab(QStringLiteral("表情 Faces"));
        QCOMPARE(tabs.font(), DesktopFont(Designed()));
        // Only the window's own font, and only the designed face.
        QLabel ownBold(&window);
        ownBold.setFont(Designed(true));
        QCOMPARE(ownBold.font().family(), QStringLiteral("MS Sans Serif"));
        QCOMPARE(ownBold.font().pointSize(), 8);
        window.setFont(serif);
        QCOMPARE(window.font(), serif);
        window.setFont(Designed());
        QCOMPARE(window.font(), DesktopFont(Designed()));
    }
    window.setFont(Designed());
    QCOMPARE(window.font(), Designed());
}

void TestDesktopFonts::applicationFontIsTheDesignedOneOnlyWhileAWindowIsMade()
{
    const QFont before = QApplication::font();
    {
        const TDesignedApplicationFont designed(8);
        QCOMPARE(QApplication::font(), DesktopFont(Designed()));
        QCOMPARE(QWidget().font(), DesktopFont(Designed()));
    }
    // Tooltips, menus and message boxes keep the desktop's own font.
    QCOMPARE(QApplication::font(), before);
    QCOMPARE(QWidget().font(), before);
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

// The window's bold captions do not load the whole bold Chinese face: their
// Chinese characters come from the program's own cut of it.
void TestDesktopFonts::boldChineseComesFromTheProgramsCut()
{
    const QStringList families = RunFamilies(QStringLiteral("QQ爱情表情②"), DesktopFont(Designed(true)));
    QVERIFY2(families.contains(CaptionFamily), qPrintable(families.join(QLatin1Char(','))));
    QVERIFY(!RunFamilies(QStringLiteral("爱情表情"), DesktopFont(Designed(false))).contains(CaptionFamily));
}

// Every pixel as the whole face draws it: the cut keeps the outlines, their
// hints and the metrics; a character it lacks comes from the whole face.
void TestDesktopFonts::captionsLookAsTheWholeFaceDrawsThem_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("bold");
    QTest::newRow("Latin and a circled digit") << "QQ爱情表情②" << true;
    QTest::newRow("Chinese only") << "爱情可爱馒头" << true;
    QTest::newRow("digits before Chinese") << "10句经典爱情语句" << true;
    QTest::newRow("characters of no caption") << "帮助(H) 关于本软件" << true;
    QTest::newRow("regular text, a caption's characters") << "★彩铃下载 爱情表情" << false;
}

void TestDesktopFonts::captionsLookAsTheWholeFaceDrawsThem()
{
    QFETCH(QString, text);
    QFETCH(bool, bold);
    const QFont font = DesktopFont(Designed(bold));
    QFont whole = font;
    QStringList families = font.families();
    families.removeAll(CaptionFamily);
    whole.setFamilies(families);
    QCOMPARE(Drawn(text, font), Drawn(text, whole));
}

QTEST_MAIN(TestDesktopFonts)
#include "tst_desktopfonts.moc"
