#include "FileSystem.h"
#include "SystemDirectory.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

class TestPlatform : public QObject {
    Q_OBJECT

private slots:
    void systemDirectoryHasNoTrailingSeparator_data();
    void systemDirectoryHasNoTrailingSeparator();
    void fileExists();
    void deleteFileRemovesALinkNotItsTarget();
};

void TestPlatform::systemDirectoryHasNoTrailingSeparator_data()
{
    QTest::addColumn<QString>("suffix");
    QTest::newRow("as set") << "";
    QTest::newRow("with a trailing separator") << "/";
    QTest::newRow("with two trailing separators") << "//";
}

void TestPlatform::systemDirectoryHasNoTrailingSeparator()
{
    QFETCH(QString, suffix);
    QTemporaryDir runtime;
    QVERIFY(runtime.isValid());
    const QByteArray saved = qgetenv("XDG_RUNTIME_DIR");
    qputenv("XDG_RUNTIME_DIR", QFile::encodeName(runtime.path() + suffix));
    const QString directory = GetSystemDirectory();
    qputenv("XDG_RUNTIME_DIR", saved);
    QCOMPARE(directory, runtime.path());
}

void TestPlatform::fileExists()
{
    QTemporaryDir directory;
    const QString file = directory.filePath("file");
    const QString folder = directory.filePath("folder");
    const QString dangling = directory.filePath("dangling");
    QFile(file).open(QIODevice::WriteOnly);
    QVERIFY(QDir().mkdir(folder));
    QVERIFY(QFile::link(directory.filePath("nowhere"), dangling));

    QVERIFY(FileExists(file));
    QVERIFY(FileExists(dangling));
    QVERIFY(!FileExists(folder));
    QVERIFY(!FileExists(directory.filePath("missing")));
}

void TestPlatform::deleteFileRemovesALinkNotItsTarget()
{
    QTemporaryDir directory;
    const QString target = directory.filePath("target");
    const QString link = directory.filePath("link");
    QFile(target).open(QIODevice::WriteOnly);
    QVERIFY(QFile::link(target, link));

    QVERIFY(DeleteFile(link));
    QVERIFY(!FileExists(link));
    QVERIFY(FileExists(target));
    QVERIFY(!DeleteFile(link));
}

QTEST_GUILESS_MAIN(TestPlatform)
#include "tst_platform.moc"
