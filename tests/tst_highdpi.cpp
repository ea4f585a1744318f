#include "Uhelp.h"
#include "Umain.h"
#include "Waits.h"
#include "WindowTest.h"

#include <QLabel>
#include <QTest>
#include <QToolButton>

namespace {

// How long a window may take to be shown: only a hang guard.
constexpr int ShownWait = HangGuard;

} // namespace

// Run with QT_SCALE_FACTOR=2 and 1.5: the windows keep their designed layout
// in logical pixels, and their pictures come from the sources drawn at twice
// the size rather than from the small ones scaled up.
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
    QCOMPARE(qApp->devicePixelRatio(), qgetenv("QT_SCALE_FACTOR").toDouble());
    QVERIFY(qApp->devicePixelRatio() > 1);
}

void TestHighDpi::packButtonsShowTheSharpPreviews()
{
    TRecordingDesktop desktop;
    TFmain window(desktop.Desktop());
    for (char letter = 'a'; letter <= 'o'; ++letter) {
        const QString preview = QStringLiteral(":/previews/%1@2x.png").arg(QLatin1Char(letter));
        const QImage large(preview);
        QCOMPARE(large.size(), QSize(146, 142));
        // What the screen shows: the large picture, scaled down to fit where
        // the ratio is not 2.
        const qreal ratio = qApp->devicePixelRatio();
        // At 1.5 this is 109.5 x 106.5, rounded to 110 x 107; at 2 it is 146 x 142, the large
        // picture's own size.
        const QSize device = (QSizeF(73, 71) * ratio).toSize();
        const QImage sharp = large.scaled(device, Qt::IgnoreAspectRatio, Qt::SmoothTransformation)
                                 .convertToFormat(QImage::Format_RGB32);
        bool found = false;
        for (const QToolButton *button : window.findChildren<QToolButton *>()) {
            const QImage shown = button->icon().pixmap(button->iconSize(), ratio).toImage();
            // QImage's == also compares formats, so both sides are RGB32.
            found |= shown.size() == device && shown.convertToFormat(QImage::Format_RGB32) == sharp;
        }
        QVERIFY2(found, qPrintable(preview));
    }
}

void TestHighDpi::helpShowsTheSharpPicture()
{
    TFhelp help;
    help.show();
    QVERIFY(QTest::qWaitForWindowExposed(&help, ShownWait));
    const QPixmap picture = help.findChild<QLabel *>(QStringLiteral("Image1"))->pixmap();
    QCOMPARE(picture.devicePixelRatio(), qApp->devicePixelRatio());
    QCOMPARE(picture.size(), (QSizeF(736, 599) * qApp->devicePixelRatio()).toSize());
    QCOMPARE(picture.deviceIndependentSize().toSize(), QSize(736, 599));
}

void TestHighDpi::windowKeepsItsLayout()
{
    TRecordingDesktop desktop;
    TFmain window(desktop.Desktop());
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window, ShownWait));
    QCOMPARE(window.size(), QSize(739, 585));
    QCOMPARE(window.grab().toImage().size(), (QSizeF(739, 585) * qApp->devicePixelRatio()).toSize());
    auto *help = window.findChild<QWidget *>(QStringLiteral("BHelp"));
    QCOMPARE(help->geometry(), QRect(100, 530, 75, 25));
}

QTEST_MAIN(TestHighDpi)
#include "tst_highdpi.moc"
