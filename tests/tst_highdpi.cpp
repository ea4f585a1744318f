#include "Uhelp.h"
#include "Umain.h"
#include "WindowTest.h"

#include <QLabel>
#include <QTest>
#include <QToolButton>

// Run with QT_SCALE_FACTOR=2: the windows keep their designed layout in
// logical pixels, and their pictures come from the sources drawn at twice the
// size rather than from the small ones scaled up.
class TestHighDpi : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void packButtonsShowTheSharpPreviews();
    void helpShowsTheSharpPicture();
    void windowKeepsItsLayout();
};

void TestHighDpi::initTestCase()
{
    QCOMPARE(qApp->devicePixelRatio(), 2.0);
}

void TestHighDpi::packButtonsShowTheSharpPreviews()
{
    TRecordingDesktop desktop;
    TFmain window(desktop.Desktop());
    for (char letter = 'a'; letter <= 'o'; ++letter) {
        const QString preview = QStringLiteral(":/previews/%1@2x.png").arg(QLatin1Char(letter));
        const QImage sharp(preview);
        QCOMPARE(sharp.size(), QSize(146, 142));
        bool found = false;
        for (const QToolButton *button : window.findChildren<QToolButton *>()) {
            const QImage shown = button->icon().pixmap(button->iconSize(), 2.0).toImage();
            found |= shown.convertToFormat(QImage::Format_RGB32) == sharp.convertToFormat(QImage::Format_RGB32);
        }
        QVERIFY2(found, qPrintable(preview));
    }
}

void TestHighDpi::helpShowsTheSharpPicture()
{
    TFhelp help;
    help.show();
    QVERIFY(QTest::qWaitForWindowExposed(&help));
    const QPixmap picture = help.findChild<QLabel *>(QStringLiteral("Image1"))->pixmap();
    QCOMPARE(picture.devicePixelRatio(), 2.0);
    QCOMPARE(picture.size(), QSize(1472, 1198));
    QCOMPARE(picture.deviceIndependentSize().toSize(), QSize(736, 599));
}

void TestHighDpi::windowKeepsItsLayout()
{
    TRecordingDesktop desktop;
    TFmain window(desktop.Desktop());
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QCOMPARE(window.size(), QSize(739, 585));
    QCOMPARE(window.grab().toImage().size(), QSize(1478, 1170));
    auto *help = window.findChild<QWidget *>(QStringLiteral("BHelp"));
    QCOMPARE(help->geometry(), QRect(100, 530, 75, 25));
}

QTEST_MAIN(TestHighDpi)
#include "tst_highdpi.moc"
