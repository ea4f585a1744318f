// The web engine costs nothing until a web page is shown: before that its
// module is not loaded, its libraries are not mapped and no engine process
// runs. This program links no engine library of its own.

#include "Umain.h"
#include "Waits.h"
#include "WindowTest.h"

#include <QAbstractButton>
#include <QAction>
#include <QDir>
#include <QFile>
#include <QTabWidget>
#include <QTest>

#include <unistd.h>

namespace {

// How long the engine's process may take to start: a loaded machine may keep
// it waiting for long. Only a hang guard.
constexpr int EngineWait = HangGuard;

bool EngineProcessRunning()
{
    const QByteArray me = QByteArray::number(getpid());
    for (const QString &pid : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
        QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
        if (!stat.open(QIODevice::ReadOnly))
            continue;
        const QByteArray line = stat.readAll();
        const QList<QByteArray> fields = line.mid(line.lastIndexOf(')') + 2).split(' ');
        if (fields.value(1) == me && line.contains("QtWebEngine"))
            return true;
    }
    return false;
}

bool EngineLibraryMapped()
{
    QFile maps(QStringLiteral("/proc/self/maps"));
    return maps.open(QIODevice::ReadOnly) && maps.readAll().contains("libQt6WebEngine");
}

} // namespace

class TestLazyEngine : public QObject {
    Q_OBJECT

private slots:
    void engineLoadsWithTheFirstWebPage();
};

void TestLazyEngine::engineLoadsWithTheFirstWebPage()
{
    TRecordingDesktop desktop;
    // Nothing listens here: the page shows the engine's own error page.
    TFmain window(desktop.Desktop(), {QStringLiteral("http://127.0.0.1:9"), QStringLiteral("http://127.0.0.1:9/")});
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window, EngineWait));
    QTest::mouseClick(window.findChild<QAbstractButton *>(QStringLiteral("SpeedButton3")), Qt::LeftButton);
    window.findChild<QAction *>(QStringLiteral("QQ1"))->trigger();
    QCOMPARE(desktop.opened.size(), 1);

    QVERIFY(!BrowserEngineLoaded());
    QVERIFY(!EngineLibraryMapped());
    QVERIFY(!EngineProcessRunning());

    window.findChild<QAction *>(QStringLiteral("N3"))->trigger();
    QVERIFY(BrowserEngineLoaded());
    QVERIFY(EngineLibraryMapped());
    QTRY_VERIFY_WITH_TIMEOUT(EngineProcessRunning(), EngineWait);
}

int main(int argc, char **argv)
{
    QApplication application(argc, argv);
    TestLazyEngine test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_lazyengine.moc"
