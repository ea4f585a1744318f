/*
 * Checks how a skin changes the look of real Qt widgets by grabbing them and comparing the colour
 * of one pixel. The drawing tests build a window of controls, read a face while it is unskinned,
 * switch the skin on and read again, so the desktop colours are measured rather than assumed. Two
 * other tests need no drawing: one maps widgets to their control kinds, the other parses the
 * skin's style sheet and computes the contrast of its text colours. Each test builds its own
 * widgets, so no skin state passes between them.
 */
#include "SkinData.h"

#include <QCheckBox>
#include <QColor>
#include <QFile>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QRegularExpression>
#include <QScrollBar>
#include <QSlider>
#include <QSpinBox>
#include <QTabBar>
#include <QTabWidget>
#include <QTest>
#include <QToolButton>

#include <cmath>
#include <stdexcept>

namespace {

const QString Skin = QStringLiteral(":/skin/tessmir.qss");
// The skin's button and pack-button faces.
const QColor ButtonFace(0xff, 0xe3, 0xeb);
const QColor SpeedButtonFace(0xff, 0xfa, 0xfc);
const QColor DisabledButtonFace(0xef, 0xea, 0xec);

// The colour inside a control's border, away from any text.
QColor Face(QWidget *control)
{
    // For the 60 by 24 controls below this reads pixel (6, 12). grab() renders the widget itself,
    // so the window need not be shown.
    return control->grab().toImage().pixelColor(6, control->height() / 2);
}

double Luminance(const QColor &colour)
{
    const auto channel = [](double c) { return c <= 0.03928 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4); };
    return 0.2126 * channel(colour.redF()) + 0.7152 * channel(colour.greenF()) + 0.0722 * channel(colour.blueF());
}

double Contrast(const QColor &a, const QColor &b)
{
    const double la = Luminance(a), lb = Luminance(b);
    // The larger luminance goes on top, so the argument order does not matter and the result is at
    // least 1. White on black gives (1 + 0.05) / (0 + 0.05) = 21; the added 0.05 also keeps black
    // from dividing by zero.
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

// A window with one control of each kind the tests look at; none has text,
// so that a control's face is one colour.
struct TWindow {
    TWindow()
    {
        for (QWidget *control : {static_cast<QWidget *>(&button), static_cast<QWidget *>(&tagged),
                                 static_cast<QWidget *>(&speedButton)})
            control->setFixedSize(60, 24);
        // Matches the tag that SwitchOn() excludes, so this button stays unskinned until a test
        // changes the disable tag.
        tagged.setProperty("Tag", 99);
    }

    // Take any desktop colour needed for comparison before calling this. Activation comes last,
    // once the skin's path, kinds and tag are set.
    void SwitchOn(TSkinData::TSkinControls controls)
    {
        skin.SetSkinStream(Skin);
        skin.SetSkinControls(controls);
        skin.SetDisableTag(99);
        skin.SetActive(true);
    }

    // Must stay the first member: members are destroyed in reverse order, so the controls leave
    // their parent before it goes. Otherwise the window would delete children that were never
    // allocated with new.
    QWidget window;
    QPushButton button{&window};
    QPushButton tagged{&window};
    QToolButton speedButton{&window};
    TSkinData skin{&window};
};

} // namespace

class TestSkinData : public QObject {
    Q_OBJECT

private slots:
    void drawsOnlyTheKindsItIsAskedTo();
    void taggedControlKeepsTheDesktopLook();
    void switchingOffRestoresTheDesktopLook();
    void unreadableSkinChangesNothing();
    void controlKinds_data();
    void controlKinds();
    void skinTextIsReadable();
    void disabledButtonsLookDisabled();
};

void TestSkinData::drawsOnlyTheKindsItIsAskedTo()
{
    TWindow w;
    const QColor desktopSpeedButton = Face(&w.speedButton);
    w.SwitchOn(TSkinData::xcButton);
    QCOMPARE(Face(&w.button), ButtonFace);
    QCOMPARE(Face(&w.speedButton), desktopSpeedButton);

    // Naming the kind later draws it at once.
    w.skin.SetSkinControls(TSkinData::xcButton | TSkinData::xcSpeedButton);
    QCOMPARE(Face(&w.speedButton), SpeedButtonFace);
}

void TestSkinData::taggedControlKeepsTheDesktopLook()
{
    TWindow w;
    const QColor desktop = Face(&w.tagged);
    // If the desktop already drew this colour, the later comparisons could not tell a skinned
    // button from an unskinned one.
    QVERIFY(desktop != ButtonFace);
    w.SwitchOn(TSkinData::xcButton);
    QCOMPARE(Face(&w.button), ButtonFace);
    QCOMPARE(Face(&w.tagged), desktop);

    w.skin.SetDisableTag(98);
    QCOMPARE(Face(&w.tagged), ButtonFace);
}

void TestSkinData::switchingOffRestoresTheDesktopLook()
{
    TWindow w;
    const QColor desktop = Face(&w.button);
    w.SwitchOn(TSkinData::xcButton);
    QCOMPARE(Face(&w.button), ButtonFace);
    w.skin.SetActive(false);
    QVERIFY(!w.skin.Active());
    QCOMPARE(Face(&w.button), desktop);
    QVERIFY(w.window.styleSheet().isEmpty());
}

void TestSkinData::unreadableSkinChangesNothing()
{
    TWindow w;
    const QColor desktop = Face(&w.button);
    // Naming a missing file is accepted here; the failure appears only when SetActive() is called.
    w.skin.SetSkinStream(QStringLiteral(":/skin/missing.qss"));
    w.skin.SetSkinControls(TSkinData::xcButton);
    QVERIFY_THROWS_EXCEPTION(std::runtime_error, w.skin.SetActive(true));
    QVERIFY(!w.skin.Active());
    QCOMPARE(Face(&w.button), desktop);
}

void TestSkinData::controlKinds_data()
{
    QTest::addColumn<QWidget *>("control");
    QTest::addColumn<int>("kind");
    const auto add = [](const char *name, QWidget *control, int kind) { QTest::newRow(name) << control << kind; };
    add("push button", new QPushButton, TSkinData::xcButton);
    // The same class as the row above; the icon alone changes the expected kind.
    add("push button with a picture", new QPushButton(QIcon(":/previews/a.png"), {}), TSkinData::xcBitBtn);
    add("check box is not a push button", new QCheckBox, TSkinData::xcCheckBox);
    add("tool button", new QToolButton, TSkinData::xcSpeedButton);
    add("tab widget", new QTabWidget, TSkinData::xcTab);
    add("tab bar", new QTabBar, TSkinData::xcTab);
    add("menu", new QMenu, TSkinData::xcPopupMenu);
    add("scroll bar is not a track bar", new QScrollBar, TSkinData::xcScrollbar);
    add("slider", new QSlider, TSkinData::xcTrackBar);
    add("spin box", new QSpinBox, TSkinData::xcSpin);
    add("plain frame", new QFrame, TSkinData::xcPanel);
    add("label is a frame but not a panel", new QLabel, 0);
    add("plain widget", new QWidget, 0);
}

void TestSkinData::controlKinds()
{
    QFETCH(QWidget *, control);
    QFETCH(int, kind);
    // The table holds bare pointers, so the row's widget is freed here, even when the comparison
    // fails and returns early.
    const std::unique_ptr<QWidget> owned(control);
    // A control without a kind yields no value, which becomes the 0 that the label and plain
    // widget rows expect.
    QCOMPARE(int(TSkinData::ControlKind(control).value_or(TSkinData::TSkinControl(0))), kind);
}

// Every rule of the skin that sets a text colour sets the background it is
// read on, and the two keep a contrast of at least 4.5 : 1.
void TestSkinData::skinTextIsReadable()
{
    QFile file(Skin);
    QVERIFY(file.open(QIODevice::ReadOnly));
    QString sheet = QString::fromUtf8(file.readAll());
    // The match is non-greedy, so it ends at the first comment close and keeps the rules between
    // two comments.
    sheet.remove(QRegularExpression(QStringLiteral("/\\*.*?\\*/"), QRegularExpression::DotMatchesEverythingOption));
    const QRegularExpression rule(QStringLiteral("([^{}]+)\\{([^}]*)\\}"));
    int pairs = 0;
    for (const QRegularExpressionMatch &match : rule.globalMatch(sheet)) {
        const QString selector = match.captured(1).simplified();
        QHash<QString, QString> declarations;
        for (const QString &declaration : match.captured(2).split(QLatin1Char(';'))) {
            const qsizetype colon = declaration.indexOf(QLatin1Char(':'));
            // Drops pieces without a colon, such as the blank after the last semicolon. Splitting
            // at the first colon keeps a value like url(:/a.png) whole.
            if (colon > 0)
                declarations.insert(declaration.left(colon).trimmed(), declaration.mid(colon + 1).trimmed());
        }
        for (const auto &[text, background] : {std::pair{"color", "background-color"},
                                               std::pair{"selection-color", "selection-background-color"}}) {
            if (!declarations.contains(QLatin1String(text)))
                continue;
            const QColor foreground(declarations.value(QLatin1String(text)));
            const QColor behind(declarations.value(QLatin1String(background)));
            // A missing background gives an invalid colour and fails here, as does "transparent",
            // whose alpha is 0.
            QVERIFY2(foreground.isValid() && behind.isValid() && behind.alpha() == 255,
                     qPrintable(selector + QStringLiteral(": ") + QLatin1String(text) +
                                QStringLiteral(" without a solid background")));
            QVERIFY2(Contrast(foreground, behind) >= 4.5,
                     qPrintable(selector + QStringLiteral(": contrast ") + QString::number(Contrast(foreground, behind))));
            ++pairs;
        }
    }
    // Without this, a sheet in which no rule matched would pass.
    QVERIFY(pairs > 0);
}

void TestSkinData::disabledButtonsLookDisabled()
{
    TWindow w;
    w.SwitchOn(TSkinData::xcButton);
    w.button.setEnabled(false);
    QCOMPARE(Face(&w.button), DisabledButtonFace);
    w.button.setEnabled(true);
    QCOMPARE(Face(&w.button), ButtonFace);
}

QTEST_MAIN(TestSkinData)
#include "tst_skindata.moc"
