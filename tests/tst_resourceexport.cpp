/*
 * Runs TResourceExport against resources compiled into the test and checks what a caller can
 * observe: the returned code, the event with its sender and byte count, any exception, and the
 * file at the target. QTest calls init() before every test function and data row, so each works on
 * an unused path in its own temporary directory. A test then aims an exporter at that path,
 * usually attaches a TEventLog, exports, and compares the log and the disk with what it expects.
 * Refusals come back as codes with an event, while failures to create or write the file come as
 * exceptions with no event.
 */
#include "FileSystem.h"
#include "ModuleResources.h"
#include "ResourceExport.h"
#include "TestFiles.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QResource>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>
#include <sys/resource.h>
#include <sys/stat.h>

namespace {

// What the exporter told its handlers.
struct TEventLog {
    // Every event adds one entry here and one to senders, so the two lists run in step; sizes
    // grows on success only.
    QStringList events;
    QList<QObject *> senders;
    QList<int> sizes;

    // The handlers keep a pointer to this log, so it must neither move nor die while the exporter
    // can still raise events.
    void Attach(TResourceExport &exporter)
    {
        // Binds an event name to a handler. Only the pointer to the name is kept, so it has to be
        // a string literal or something else that outlives the exporter.
        auto notify = [this](const char *name) {
            return [this, name](QObject *sender) { events << QLatin1String(name), senders << sender; };
        };
        exporter.OnResourceNotFound = notify("ResourceNotFound");
        exporter.OnLoadResourceError = notify("LoadResourceError");
        exporter.OnWriteFileError = notify("WriteFileError");
        exporter.OnSuccess = [this](QObject *sender, std::int32_t bytes) {
            events << QStringLiteral("Success"), senders << sender, sizes << bytes;
        };
    }
};

// A module whose resources are all found but none can be loaded.
class TUnloadableModule : public TResourceModule {
public:
    // Even an empty name is found, so an exporter with nothing set still gets as far as loading.
    std::optional<QString> FindResource(const QString &, const QString &) const override
    {
        return QStringLiteral("anything");
    }
    std::optional<TLoadedResource> LoadResource(const QString &) const override { return std::nullopt; }
};

QByteArray Fixture(const char *name)
{
    // Qt unpacks the data here if rcc compressed it, so the expected bytes do not come from the
    // exporter under test.
    return QResource(QStringLiteral(":/fixtures/EXECUTABLE/") + QLatin1String(name)).uncompressedData();
}

// Limits the size of any file this process writes, for as long as it lives.
class TFileSizeLimit {
public:
    explicit TFileSizeLimit(rlim_t bytes)
    {
        getrlimit(RLIMIT_FSIZE, &saved_);
        // A write past the limit raises SIGXFSZ, which by default kills the process. Ignored, it
        // lets the write fail with an error instead, so this has to come before the limit is
        // lowered.
        previousHandler_ = std::signal(SIGXFSZ, SIG_IGN);
        rlimit limit = saved_;
        // Only the soft limit goes down. The hard one stays as it was, or an unprivileged process
        // could not raise the limit again in the destructor.
        limit.rlim_cur = bytes;
        setrlimit(RLIMIT_FSIZE, &limit);
    }
    ~TFileSizeLimit()
    {
        // The limit goes back before the handler does, so the low limit is never in force while
        // the signal could kill the test.
        setrlimit(RLIMIT_FSIZE, &saved_);
        std::signal(SIGXFSZ, previousHandler_);
    }

private:
    rlimit saved_{};
    void (*previousHandler_)(int) = nullptr;
};

} // namespace

class TestResourceExport : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void outcomes_data();
    void outcomes();
    void unloadableResource();
    void unassignedEventsOnlyChangeTheCode();
    void existingFileIsLeftAloneWithoutOverwrite();
    void uncreatableTargetRaisesCreateError();
    void shortWriteRaisesWriteErrorAndLeavesNoFile();
    void plantedLinkIsReplacedNotFollowed();

private:
    // Points the exporter at a resource and at this test's target file.
    void Aim(TResourceExport &exporter, const QString &name, const QString &type = QStringLiteral("EXECUTABLE"))
    {
        exporter.SetResourceName(name);
        exporter.SetResourceCategory(type);
        // Overwrite is not touched here: a test that says nothing about it runs with the
        // exporter's default, which is off.
        exporter.SetExportFileName(target_);
    }

    // The root above the types: type EXECUTABLE and name Payload stand for
    // :/fixtures/EXECUTABLE/Payload, the same path Fixture() reads.
    std::shared_ptr<const TResourceModule> fixtures_ = std::make_shared<TResourceModule>(":/fixtures");
    std::unique_ptr<QTemporaryDir> directory_;
    QString target_;
};

void TestResourceExport::initTestCase()
{
    // The unpacking case is only a case while rcc really compresses the fixture.
    QVERIFY(QResource(QStringLiteral(":/fixtures/EXECUTABLE/Repetitive")).compressionAlgorithm() !=
            QResource::NoCompression);
}

void TestResourceExport::init()
{
    // The assignment destroys the previous QTemporaryDir, which deletes its folder with whatever
    // the last test or row left there.
    directory_ = std::make_unique<QTemporaryDir>();
    QVERIFY(directory_->isValid());
    target_ = directory_->filePath(QStringLiteral("pack.cfc"));
}

void TestResourceExport::outcomes_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("type");
    QTest::addColumn<QByteArray>("oldFile"); // null: no file at the target beforehand
    QTest::addColumn<bool>("overwrite");
    // Plain numbers, so that a renumbered enum fails the rows: 0 is erOk, 1 erResourceNotFound and
    // 4 erWriteFileError.
    QTest::addColumn<int>("result");
    QTest::addColumn<QString>("event");
    QTest::addColumn<QByteArray>("fileAfter"); // null: no file afterwards

    const QByteArray payload = Fixture("Payload");
    const QByteArray none;
    QTest::newRow("written when the target is absent, overwrite off")
        << "Payload" << "EXECUTABLE" << none << false << 0 << "Success" << payload;
    QTest::newRow("name compares without case")
        << "pAYLOAD" << "EXECUTABLE" << none << false << 0 << "Success" << payload;
    // This row and the next three fix the order of the search: the exact spelling, then all upper
    // case, then the first match in name order. Thus "twin" gives TWIN although Twin exists too,
    // and "PAIr" gives Pair.
    QTest::newRow("an exact name wins over another case")
        << "Twin" << "EXECUTABLE" << none << false << 0 << "Success" << Fixture("Twin");
    QTest::newRow("the upper case is tried before other cases")
        << "twin" << "EXECUTABLE" << none << false << 0 << "Success" << Fixture("TWIN");
    QTest::newRow("among other cases the first in name order wins")
        << "pair" << "EXECUTABLE" << none << false << 0 << "Success" << Fixture("Pair");
    QTest::newRow("the first in name order wins whatever case is asked")
        << "PAIr" << "EXECUTABLE" << none << false << 0 << "Success" << Fixture("Pair");
    QTest::newRow("type compares without case")
        << "Payload" << "executable" << none << false << 0 << "Success" << payload;
    // For a payload of n bytes the old file has 3n, so writing over it without cutting it would
    // leave 2n bytes of 'x' at the end.
    QTest::newRow("longer old file is cut to the payload")
        << "Payload" << "EXECUTABLE" << QByteArray(3 * payload.size(), 'x') << true << 0 << "Success" << payload;
    // QByteArray("") is empty but not null, so this row expects a file of no bytes, where none
    // would expect no file.
    QTest::newRow("zero-length resource gives an empty file")
        << "Empty" << "EXECUTABLE" << none << false << 0 << "Success" << QByteArray("");
    QTest::newRow("compressed resource is unpacked")
        << "Repetitive" << "EXECUTABLE" << none << false << 0 << "Success" << Fixture("Repetitive");
    // In the rows that find nothing, overwrite is on and the target is free, so only the search
    // can stop the export; it must do so without creating a file.
    QTest::newRow("empty name finds nothing") << "" << "EXECUTABLE" << none << true << 1 << "ResourceNotFound" << none;
    QTest::newRow("empty type finds nothing") << "Payload" << "" << none << true << 1 << "ResourceNotFound" << none;
    QTest::newRow("unknown name finds nothing")
        << "Missing" << "EXECUTABLE" << none << true << 1 << "ResourceNotFound" << none;
    // Simply joined to the type's folder, this would resolve to :/fixtures/EXECUTABLE/Payload,
    // which exists.
    QTest::newRow("a name is never a path")
        << "../EXECUTABLE/Payload" << "EXECUTABLE" << none << true << 1 << "ResourceNotFound" << none;
    QTest::newRow("a type is never a resource path")
        << "Payload" << ":EXECUTABLE" << none << true << 1 << "ResourceNotFound" << none;
    QTest::newRow("a name is never a resource path")
        << ":Payload" << "EXECUTABLE" << none << true << 1 << "ResourceNotFound" << none;
    QTest::newRow("a type is never a path")
        << "Payload" << "./EXECUTABLE" << none << true << 1 << "ResourceNotFound" << none;
    // A name is the whole name: never a prefix of one, never one with a
    // separator before or after it.
    QTest::newRow("a name's beginning finds nothing")
        << "Pay" << "EXECUTABLE" << none << true << 1 << "ResourceNotFound" << none;
    QTest::newRow("a name with more after it finds nothing")
        << "Payloads" << "EXECUTABLE" << none << true << 1 << "ResourceNotFound" << none;
    QTest::newRow("a type's beginning finds nothing")
        << "Payload" << "EXEC" << none << true << 1 << "ResourceNotFound" << none;
    // Path cleaning drops doubled and trailing separators, so a joined path would reach the real
    // resource in this row and the three after it.
    QTest::newRow("an absolute name finds nothing")
        << "/Payload" << "EXECUTABLE" << none << true << 1 << "ResourceNotFound" << none;
    QTest::newRow("a name with a separator after it finds nothing")
        << "Payload/" << "EXECUTABLE" << none << true << 1 << "ResourceNotFound" << none;
    QTest::newRow("an absolute type finds nothing")
        << "Payload" << "/EXECUTABLE" << none << true << 1 << "ResourceNotFound" << none;
    QTest::newRow("a type with a separator after it finds nothing")
        << "Payload" << "EXECUTABLE/" << none << true << 1 << "ResourceNotFound" << none;
    QTest::newRow("existing file kept when overwrite is off")
        << "Payload" << "EXECUTABLE" << QByteArray("old pack") << false << 4 << "WriteFileError"
        << QByteArray("old pack");
}

void TestResourceExport::outcomes()
{
    QFETCH(QString, name);
    QFETCH(QString, type);
    QFETCH(QByteArray, oldFile);
    QFETCH(bool, overwrite);
    QFETCH(int, result);
    QFETCH(QString, event);
    QFETCH(QByteArray, fileAfter);

    if (!oldFile.isNull())
        WriteFile(target_, oldFile);
    TResourceExport exporter(nullptr, fixtures_);
    TEventLog log;
    log.Attach(exporter);
    Aim(exporter, name, type);
    // Called only to turn overwrite on, so the other rows test the default as well.
    if (overwrite)
        exporter.SetOverwrite(true);

    QCOMPARE(int(exporter.ExportResource()), result);
    QCOMPARE(log.events, QStringList{event});
    QCOMPARE(log.senders, QList<QObject *>{&exporter});
    if (event == QLatin1String("Success"))
        QCOMPARE(log.sizes, QList<int>{int(fileAfter.size())});
    // The comparison below cannot tell a missing file from an empty one, since a null and an empty
    // QByteArray compare equal.
    QCOMPARE(QFileInfo::exists(target_), !fileAfter.isNull());
    QCOMPARE(ReadFile(target_), fileAfter.isNull() ? QByteArray() : fileAfter);
}

void TestResourceExport::unloadableResource()
{
    TResourceExport exporter(nullptr, std::make_shared<TUnloadableModule>());
    TEventLog log;
    log.Attach(exporter);
    Aim(exporter, QStringLiteral("A"));

    QCOMPARE(exporter.ExportResource(), erLoadResourceError);
    QCOMPARE(log.events, QStringList{QStringLiteral("LoadResourceError")});
    QCOMPARE(log.senders, QList<QObject *>{&exporter});
    QVERIFY(!QFileInfo::exists(target_));
}

void TestResourceExport::unassignedEventsOnlyChangeTheCode()
{
    TResourceExport exporter(nullptr, fixtures_);
    exporter.SetResourceCategory(QStringLiteral("EXECUTABLE"));
    exporter.SetExportFileName(target_);

    exporter.SetResourceName(QStringLiteral("Missing"));
    QCOMPARE(exporter.ExportResource(), erResourceNotFound);
    exporter.SetResourceName(QStringLiteral("Payload"));
    QCOMPARE(exporter.ExportResource(), erOk);
    // The export just before created the file, and with overwrite off the second one is refused.
    QCOMPARE(exporter.ExportResource(), erWriteFileError);

    // No name, type or target is set: the load error comes before any of them matters.
    TResourceExport unloadable(nullptr, std::make_shared<TUnloadableModule>());
    QCOMPARE(unloadable.ExportResource(), erLoadResourceError);
}

void TestResourceExport::existingFileIsLeftAloneWithoutOverwrite()
{
    WriteFile(target_, "old pack");
    QFile file(target_);
    // Set well into the past, so that even a rewrite with the same bytes would show in the
    // modification time.
    const QDateTime past = QDateTime::currentDateTime().addDays(-3);
    // ReadWrite keeps the contents, where WriteOnly would empty the file; setFileTime() needs it
    // open.
    QVERIFY(file.open(QIODevice::ReadWrite));
    QVERIFY(file.setFileTime(past, QFileDevice::FileModificationTime));
    file.close();

    TResourceExport exporter(nullptr, fixtures_);
    Aim(exporter, QStringLiteral("Payload"));
    QCOMPARE(exporter.ExportResource(), erWriteFileError);

    QCOMPARE(ReadFile(target_), QByteArray("old pack"));
    QCOMPARE(QFileInfo(target_).lastModified().toSecsSinceEpoch(), past.toSecsSinceEpoch());
}

void TestResourceExport::uncreatableTargetRaisesCreateError()
{
    // A folder at the target cannot be opened as a file, so creation fails even with overwrite on.
    QVERIFY(QDir().mkdir(target_));
    TResourceExport exporter(nullptr, fixtures_);
    TEventLog log;
    log.Attach(exporter);
    Aim(exporter, QStringLiteral("Payload"));
    exporter.SetOverwrite(true);

    try {
        exporter.ExportResource();
        QFAIL("no error was raised");
    } catch (const EFCreateError &error) {
        QCOMPARE(QString::fromUtf8(error.what()), QStringLiteral("Cannot create file ") + target_);
    }
    QVERIFY(log.events.isEmpty());
    QVERIFY(QFileInfo(target_).isDir());
    // The exception must leave the exporter's settings as they were.
    QCOMPARE(exporter.ResourceName(), QStringLiteral("Payload"));
    QCOMPARE(exporter.ExportFileName(), target_);
    QVERIFY(exporter.Overwrite());
}

void TestResourceExport::shortWriteRaisesWriteErrorAndLeavesNoFile()
{
    TResourceExport exporter(nullptr, fixtures_);
    TEventLog log;
    log.Attach(exporter);
    Aim(exporter, QStringLiteral("Payload"));

    // Declared outside the block so that the checks run once the size limit is lifted.
    QString message;
    {
        // The payload has to be longer than 1000 bytes; a shorter one would be written whole, and
        // message would stay empty.
        const TFileSizeLimit limit(1000);
        try {
            exporter.ExportResource();
        } catch (const EWriteError &error) {
            message = QString::fromUtf8(error.what());
        }
    }
    QCOMPARE(message, QStringLiteral("Cannot write file ") + target_);
    QVERIFY(log.events.isEmpty());
    // The bytes that did fit must not stay behind as a cut-off pack.
    QVERIFY(!QFileInfo::exists(target_));
}

void TestResourceExport::plantedLinkIsReplacedNotFollowed()
{
    const QString elsewhere = directory_->filePath(QStringLiteral("elsewhere"));
    WriteFile(elsewhere, "not yours");
    QVERIFY(QFile::link(elsewhere, target_));

    TResourceExport exporter(nullptr, fixtures_);
    Aim(exporter, QStringLiteral("Payload"));
    exporter.SetOverwrite(true);
    QCOMPARE(exporter.ExportResource(), erOk);

    QVERIFY(!QFileInfo(target_).isSymLink());
    QCOMPARE(ReadFile(target_), Fixture("Payload"));
    // Had the link been followed, the payload would have landed in this file.
    QCOMPARE(ReadFile(elsewhere), QByteArray("not yours"));
    struct stat status;
    QCOMPARE(stat(QFile::encodeName(target_).constData(), &status), 0);
    // The mask drops the file type bits; what remains must be read and write for the owner and
    // nothing for anyone else.
    QCOMPARE(status.st_mode & 0777, mode_t(0600));
}

// Needs no display. The .moc file has to be included below because the Q_OBJECT class is declared
// in this source file, not in a header.
QTEST_GUILESS_MAIN(TestResourceExport)
#include "tst_resourceexport.moc"
