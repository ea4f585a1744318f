// Both programs without a display they can open: a Chinese message first,
// then Qt's own text, and exit status 1 rather than an abort; the importer,
// given a pack, saves none of it.

#include "Waits.h"

#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

namespace {

// How long a program may take to give up: only a hang guard.
constexpr int ProcessWait = HangGuard;

} // namespace

class TestNoDisplay : public QObject {
    Q_OBJECT

private slots:
    void saysSoInChineseAndEndsWithStatusOne_data();
    void saysSoInChineseAndEndsWithStatusOne();
};

void TestNoDisplay::saysSoInChineseAndEndsWithStatusOne_data()
{
    QTest::addColumn<QString>("program");
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("platform");
    QTest::addColumn<QString>("display");
    QTest::addColumn<QString>("qtSays");

    const struct {
        const char *name;
        QString program;
        QStringList arguments;
    } programs[] = {
        {"tessmir", QStringLiteral(TESSMIR_PROGRAM), {}},
        // A sound pack: it is read while the program starts, and must not
        // be saved by a program that could not.
        {"tessmir-import", QStringLiteral(TESSMIR_IMPORTER), {QStringLiteral(TESSMIR_SOURCE_DIR "/tests/fuzz/pack/small.cfc")}},
    };
    for (const auto &program : programs) {
        QTest::addRow("%s, no DISPLAY", program.name)
            << program.program << program.arguments << QString() << QString() << "could not connect to display";
        QTest::addRow("%s, a DISPLAY nobody serves", program.name)
            << program.program << program.arguments << QString() << ":1999" << "could not connect to display :1999";
        QTest::addRow("%s, a platform that is not there", program.name)
            << program.program << program.arguments << "nowhere" << ":1999" << "Could not find the Qt platform plugin";
    }
}

void TestNoDisplay::saysSoInChineseAndEndsWithStatusOne()
{
    QFETCH(QString, program);
    QFETCH(QStringList, arguments);
    QFETCH(QString, platform);
    QFETCH(QString, display);
    QFETCH(QString, qtSays);

    QTemporaryDir home;
    // The desktop's applications and choices are out of sight, and its web
    // browser of last resort declines: nothing the machine has installed is
    // reached, whatever the program does.
    QTemporaryDir nothing;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    for (const char *name : {"XDG_DATA_DIRS", "XDG_CONFIG_DIRS"})
        environment.insert(QString::fromLatin1(name), nothing.path());
    environment.insert(QStringLiteral("BROWSER"), QStringLiteral("/bin/false"));
    for (const char *name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM", "XDG_SESSION_TYPE"})
        environment.remove(QString::fromLatin1(name));
    environment.insert(QStringLiteral("HOME"), home.path());
    environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), home.path());
    if (!platform.isEmpty())
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), platform);
    if (!display.isEmpty())
        environment.insert(QStringLiteral("DISPLAY"), display);

    QProcess process;
    process.setProcessEnvironment(environment);
    process.start(program, arguments);
    QVERIFY(process.waitForFinished(ProcessWait));
    QCOMPARE(process.exitStatus(), QProcess::NormalExit);
    QCOMPARE(process.exitCode(), 1);

    const QString said = QString::fromUtf8(process.readAllStandardError());
    const QString name = QFileInfo(program).fileName();
    QVERIFY2(said.startsWith(name + QStringLiteral("：无法打开图形显示")), qPrintable(said));
    QVERIFY2(said.contains(display.isEmpty() ? QStringLiteral("DISPLAY=未设置") : QStringLiteral("DISPLAY=") + display),
             qPrintable(said));
    // Qt's own text follows, whole.
    QVERIFY2(said.indexOf(qtSays) > said.indexOf(QStringLiteral("程序无法启动")), qPrintable(said));
    QVERIFY2(said.contains(QStringLiteral("no Qt platform plugin could be initialized")), qPrintable(said));
    QCOMPARE(process.readAllStandardOutput(), QByteArray());
    QVERIFY2(!QFileInfo::exists(home.filePath(QStringLiteral("Pictures"))), "faces were saved without a window");
    // Nothing else stays behind either, in the home or the runtime folder.
    QCOMPARE(QDir(home.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot),
             QStringList());
}

QTEST_GUILESS_MAIN(TestNoDisplay)
#include "tst_nodisplay.moc"
