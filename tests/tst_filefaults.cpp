// The installer (a pack button of the main window) and the importer (saving a
// pack's faces) when the file layer fails under them. A first run records
// every file operation each makes below its folder; then each of them, one
// at a time, fails with EIO, ENOSPC or EINTR (FaultInjection.c), in a process
// of its own. Whatever fails: no crash, no descriptor closed twice or left
// open, a message that says why in Chinese, and no partial file. So too when
// the pack itself cannot be opened, and when the memory or the threads that
// an import would use run out under it.

#include "Application.h"
#include "FaceLibrary.h"
#include "PackBuilder.h"
#include "PackReader.h"
#include "PrivateDesktop.h"
#include "Umain.h"
#include "Waits.h"
#include "WindowTest.h"

#include <QAbstractButton>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <cstdio>
#include <fcntl.h>
#include <iostream>
#include <pthread.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace {

const QString Installer = QStringLiteral("install");
const QString Importer = QStringLiteral("import");

// The pack each scenario installs or imports.
constexpr char InstallButton[] = "SpeedButton2";
constexpr char InstalledPack = 'B';
const QString SmallPack = QStringLiteral(TESSMIR_SOURCE_DIR "/tests/fuzz/pack/small.cfc");

// How long one run may take before it counts as hung: a loaded machine may
// keep the program waiting for long. Only a hang guard.
constexpr int RunWait = HangGuard;

struct TFault {
    QString call;
    int nth = 0;
    int error = 0;
};

struct TOutcome {
    bool crashed = false;
    int exitCode = 0;
    QString errors;
    // "opened <path>", "box <text> <informative>", "imported <count>", "error <message>"
    QStringList said;
};

// Lays out a scenario in a fresh folder; the folder the operations count in.
QString Prepare(const QString &program, const QString &scenario, const QTemporaryDir &root)
{
    if (program == Installer) {
        if (scenario == QLatin1String("over an earlier pack"))
            WriteFile(root.filePath(QStringLiteral("tessmir.cfc")), QByteArray(1 << 20, 'x'));
        return root.path();
    }
    const QString library = root.filePath(QStringLiteral("Tessmir"));
    const TFacePack pack = ReadPackFile(SmallPack);
    const QString folder = library + QLatin1Char('/') + SafeFileName(pack.name);
    if (scenario != QLatin1String("a new pack"))
        QDir().mkpath(folder);
    if (scenario == QLatin1String("one face there already"))
        WriteFile(folder + QLatin1Char('/') + SafeFileName(pack.faces[0].name) + QStringLiteral(".png"), pack.faces[0].png);
    return library;
}

// Runs this program as the installer or the importer on folder, with one
// fault, below folder or, where given, below under; more is added to its
// command line.
TOutcome Run(const QString &program, const QString &folder, const TFault &fault, const QString &log = {},
             const QStringList &more = {}, const QString &under = {})
{
    // A home and runtime folder of the test's own, for what the program
    // keeps beside its work (Qt's settings) while it runs.
    static QTemporaryDir home;
    static const bool made = QDir(home.path()).mkpath(QStringLiteral("runtime")) &&
                             QFile::setPermissions(home.filePath(QStringLiteral("runtime")),
                                                   QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    Q_UNUSED(made);
    // The desktop's handlers are the test's own; the program's folders are
    // the home's.
    static const TPrivateDesktop desktop(TPrivateDesktop::PacksToRecorder);
    QProcess child;
    QProcessEnvironment environment = desktop.Environment();
    environment.insert(QStringLiteral("HOME"), home.path());
    environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), home.filePath(QStringLiteral("runtime")));
    for (const char *variable : {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME"})
        environment.remove(QLatin1String(variable));
    environment.insert(QStringLiteral("LD_PRELOAD"), QStringLiteral(TESSMIR_FAULT_INJECTION));
    // Under the sanitizers, their runtime need not come first.
    environment.insert(QStringLiteral("ASAN_OPTIONS"),
                       environment.value(QStringLiteral("ASAN_OPTIONS")) + QStringLiteral(":verify_asan_link_order=0"));
    environment.insert(QStringLiteral("TESSMIR_FAULT_UNDER"), under.isEmpty() ? folder : under);
    if (!log.isEmpty())
        environment.insert(QStringLiteral("TESSMIR_FAULT_LOG"), log);
    if (fault.nth > 0) {
        environment.insert(QStringLiteral("TESSMIR_FAULT_CALL"), fault.call);
        environment.insert(QStringLiteral("TESSMIR_FAULT_NTH"), QString::number(fault.nth));
        environment.insert(QStringLiteral("TESSMIR_FAULT_ERRNO"), QString::number(fault.error));
    }
    child.setProcessEnvironment(environment);
    child.start(QCoreApplication::applicationFilePath(), QStringList{QStringLiteral("--") + program, folder} + more);
    TOutcome outcome;
    if (!child.waitForFinished(RunWait)) {
        child.kill();
        child.waitForFinished(RunWait);
        outcome.crashed = true;
        outcome.errors = QStringLiteral("hung");
        return outcome;
    }
    outcome.crashed = child.exitStatus() != QProcess::NormalExit;
    outcome.exitCode = child.exitCode();
    outcome.errors = QString::fromUtf8(child.readAllStandardError());
    for (const QByteArray &line : child.readAllStandardOutput().split('\0'))
        if (!line.isEmpty())
            outcome.said << QString::fromUtf8(line);
    return outcome;
}

// The importer's index of a pack's faces, which it keeps beside them.
const QString PackIndex = QStringLiteral(".tessmir-index.json");

// A path with the random part of temporary names made the same in every run.
QString Normalised(QString path)
{
    static const QRegularExpression random(QStringLiteral("(\\.tessmir-import-|\\.)[A-Za-z0-9]{6}(?=/|$)"));
    // The names a pack is handed over under hold the process and a count.
    static const QRegularExpression handedOver(QStringLiteral("tessmir-([a-o])-[0-9]+-[0-9]+\\."));
    return path.replace(random, QStringLiteral("\\1XXXXXX")).replace(handedOver, QStringLiteral("tessmir-\\1-N-N."));
}

struct TErrorCase {
    int error;
    const char *name;
    // What the user is told; empty: any Chinese reason.
    const char *reason;
};

const TErrorCase Errors[] = {
    {EIO, "EIO", "读写磁盘时出错"},
    {ENOSPC, "ENOSPC", "磁盘空间不足"},
    {EINTR, "EINTR", ""},
};

bool HasChinese(const QString &text)
{
    for (const QChar c : text)
        if (c.unicode() >= 0x4E00 && c.unicode() <= 0x9FFF)
            return true;
    return false;
}

// One row for every operation of the first, fault-free run, with each error.
void AddRows(const QString &program, const QStringList &scenarios)
{
    QTest::addColumn<QString>("scenario");
    QTest::addColumn<QString>("call");
    QTest::addColumn<int>("nth");
    QTest::addColumn<int>("error");
    QTest::addColumn<QString>("reason");
    QTest::addColumn<QString>("path"); // of the operation, relative to the folder
    QTest::addColumn<bool>("writing"); // on a descriptor open for writing
    for (const QString &scenario : scenarios) {
        QTemporaryDir root;
        const QString folder = Prepare(program, scenario, root);
        const QString log = root.filePath(QStringLiteral("operations.log"));
        const TOutcome clean = Run(program, folder, {}, log);
        QVERIFY2(!clean.crashed && clean.exitCode == 0, qPrintable(clean.errors));
        QMap<QString, int> seen;
        for (const QByteArray &line : ReadFile(log).split('\n')) {
            if (line.isEmpty())
                continue;
            const QList<QByteArray> words = line.split(' ');
            const QString call = QString::fromUtf8(words[0]);
            const char access = words[1][0];
            const QString path =
                Normalised(QDir(folder).relativeFilePath(QString::fromUtf8(line.mid(words[0].size() + 3))));
            const int nth = ++seen[call];
            for (const auto &error : Errors) {
                // Qt closes again when close reports EINTR, though Linux has
                // let go of the descriptor already; the program's own writes
                // do not.
                if (call == QLatin1String("close") && access == 'r' && error.error == EINTR)
                    continue;
                QTest::addRow("%s: %s #%d (%s%s), %s", qPrintable(scenario), qPrintable(call), nth, qPrintable(path),
                              access == 'r' ? ", reading" : "", error.name)
                    << scenario << call << nth << error.error << QString::fromUtf8(error.reason) << path
                    << (access == 'w');
            }
        }
        QVERIFY2(!seen.isEmpty(), "no file operation was seen");
    }
}

} // namespace

class TestFileFaults : public QObject {
    Q_OBJECT

private slots:
    void installerFailsWholeAndSaysWhy_data();
    void installerFailsWholeAndSaysWhy();
    void importerFailsWholeAndSaysWhy_data();
    void importerFailsWholeAndSaysWhy();
    void everyReasonReachesTheUser_data();
    void everyReasonReachesTheUser();
    void aPackThatCannotBeOpenedSaysWhy_data();
    void aPackThatCannotBeOpenedSaysWhy();
    void anImportSaysWhatRanOut_data();
    void anImportSaysWhatRanOut();
};

void TestFileFaults::installerFailsWholeAndSaysWhy_data()
{
    AddRows(Installer, {QStringLiteral("fresh"), QStringLiteral("over an earlier pack")});
}

void TestFileFaults::installerFailsWholeAndSaysWhy()
{
    QFETCH(QString, scenario);
    QFETCH(QString, call);
    QFETCH(int, nth);
    QFETCH(int, error);
    QFETCH(QString, reason);
    QFETCH(QString, path);
    QFETCH(bool, writing);
    QTemporaryDir root;
    const QString folder = Prepare(Installer, scenario, root);
    const QByteArray before = ReadFile(root.filePath(QStringLiteral("tessmir.cfc")));
    const TOutcome outcome = Run(Installer, folder, {call, nth, error});
    QVERIFY2(!outcome.crashed && outcome.exitCode == 0, qPrintable(outcome.errors));

    const QString target = root.filePath(QStringLiteral("tessmir.cfc"));
    const QStringList boxes = outcome.said.filter(QRegularExpression(QStringLiteral("^box ")));
    // The opener is handed a name of its own for the file written.
    const bool opened = !outcome.said.filter(QRegularExpression(QStringLiteral("^opened "))).isEmpty();
    if (opened) {
        // Installed: the whole pack, and nothing said.
        QVERIFY2(boxes.isEmpty(), qPrintable(boxes.join(QLatin1Char('\n'))));
        QVERIFY(outcome.said.contains(QStringLiteral("target whole")));
    } else {
        // One box, or two when the install folder itself failed: one as the
        // window opens, one at the click.
        QVERIFY2(boxes.size() == 1 || (boxes.size() == 2 && path == QLatin1String(".")),
                 qPrintable(boxes.join(QLatin1Char('|'))));
        const QString told = boxes.join(QLatin1Char('\n'));
        QVERIFY2(reason.isEmpty() ? HasChinese(told) : told.contains(reason), qPrintable(told));
        // Nothing cut off for the importing program: the earlier pack as it
        // was, the whole pack never handed over, or no file at all.
        QVERIFY2(outcome.said.contains(QStringLiteral("target absent")) ||
                     outcome.said.contains(QStringLiteral("target whole")) ||
                     (outcome.said.contains(QStringLiteral("target other")) && !before.isEmpty() &&
                      ReadFile(target) == before),
                 qPrintable(outcome.said.join(QLatin1Char('|'))));
    }
    // Data that may not be on the disk is never called installed.
    if (writing && error != EINTR)
        QVERIFY(!opened);
    // An interrupted write is written again.
    if (call == QLatin1String("write") && error == EINTR)
        QVERIFY(opened);
    // No temporary file stays, unless it was the one that could not be removed.
    QStringList expected = {QStringLiteral("tessmir.cfc")};
    if (call == QLatin1String("unlink"))
        expected << path;
    for (const QString &entry : EntriesBelow(root.path()))
        QVERIFY2(expected.contains(Normalised(entry)), qPrintable(entry));
}

void TestFileFaults::importerFailsWholeAndSaysWhy_data()
{
    AddRows(Importer, {QStringLiteral("a new pack"), QStringLiteral("its folder there already"),
                       QStringLiteral("one face there already")});
}

void TestFileFaults::importerFailsWholeAndSaysWhy()
{
    QFETCH(QString, scenario);
    QFETCH(QString, call);
    QFETCH(int, nth);
    QFETCH(int, error);
    QFETCH(QString, reason);
    QFETCH(QString, path);
    QFETCH(bool, writing);
    QTemporaryDir root;
    const QString library = Prepare(Importer, scenario, root);
    const TOutcome outcome = Run(Importer, library, {call, nth, error});

    // Everything that is wrong, so that a known fault can be told apart.
    QStringList faults;
    const auto expect = [&faults](bool holds, const QString &fault) {
        if (!holds)
            faults << fault;
    };
    expect(!outcome.crashed && outcome.exitCode == 0, QStringLiteral("ended badly: ") + outcome.errors);
    const QString said = outcome.said.value(0);
    expect(outcome.said.size() == 1, QStringLiteral("said: ") + outcome.said.join(QLatin1Char('|')));

    const TFacePack pack = ReadPackFile(SmallPack);
    QList<QByteArray> faces;
    for (const TFace &face : pack.faces)
        faces << face.png;
    const QString folder = library + QLatin1Char('/') + SafeFileName(pack.name);
    const bool imported = said.startsWith(QLatin1String("imported "));
    if (imported) {
        // Every face, once; a face whose file could not be read to compare
        // may be saved again beside it.
        QList<QByteArray> saved;
        for (const QString &file : QDir(folder).entryList(QDir::Files | QDir::Hidden))
            if (file != PackIndex)
                saved << ReadFile(folder + QLatin1Char('/') + file);
        for (const QByteArray &face : faces)
            expect(saved.contains(face), QStringLiteral("a face is missing"));
        for (const QByteArray &file : saved)
            expect(faces.contains(file), QStringLiteral("a file is no face"));
        if (call != QLatin1String("open") || writing)
            expect(saved.size() == faces.size(), QStringLiteral("%1 files for %2 faces").arg(saved.size()).arg(faces.size()));
    } else {
        expect(said.startsWith(QLatin1String("error ")), said);
        expect(reason.isEmpty() ? HasChinese(said) : said.contains(reason), QStringLiteral("not the reason: ") + said);
    }
    if (writing && error != EINTR)
        expect(!imported, QStringLiteral("a file that may not be on the disk was called saved"));
    if (call == QLatin1String("write") && error == EINTR)
        expect(imported, QStringLiteral("an interrupted write was not written again: ") + said);
    // Every file in the library is a whole face or a pack's index; nothing
    // half-written and no temporary file stays, unless it was what could not
    // be removed.
    for (const QString &entry : EntriesBelow(library)) {
        const QString full = library + QLatin1Char('/') + entry;
        const QString normalised = Normalised(entry);
        if (call == QLatin1String("unlink") &&
            (path == normalised || path.startsWith(normalised + QLatin1Char('/'))))
            continue;
        if (QFileInfo(full).fileName() == PackIndex)
            continue;
        expect(!entry.startsWith(QLatin1Char('.')) && !entry.contains(QLatin1String("/.")), QStringLiteral("left: ") + entry);
        if (QFileInfo(full).isFile())
            expect(faces.contains(ReadFile(full)), QStringLiteral("not a whole face: ") + entry);
    }

    QVERIFY2(faults.isEmpty(), qPrintable(faults.join(QStringLiteral("; "))));
}

void TestFileFaults::everyReasonReachesTheUser_data()
{
    QTest::addColumn<QString>("program");
    QTest::addColumn<int>("error");
    QTest::addColumn<QString>("reason");
    const TErrorCase reasons[] = {
        {ENOSPC, "ENOSPC", "磁盘空间不足"},
        {EDQUOT, "EDQUOT", "超出了磁盘配额"},
        {EACCES, "EACCES", "没有写入权限"},
        {EPERM, "EPERM", "没有写入权限"},
        {EROFS, "EROFS", "磁盘是只读的"},
        {EISDIR, "EISDIR", "目标位置是一个文件夹"},
        {EFBIG, "EFBIG", "文件太大"},
        {ENOENT, "ENOENT", "文件夹不存在"},
        {ENOTDIR, "ENOTDIR", "路径上有一个文件挡住了文件夹"},
        {ELOOP, "ELOOP", "目标位置是一个符号链接"},
        {ENAMETOOLONG, "ENAMETOOLONG", "文件名太长"},
        {EEXIST, "EEXIST", "文件已经存在"},
        {EMFILE, "EMFILE", "打开的文件太多"},
        {ENFILE, "ENFILE", "打开的文件太多"},
        {ENOMEM, "ENOMEM", "内存不足"},
        {EIO, "EIO", "读写磁盘时出错"},
        {EXDEV, "anything else (EXDEV)", "系统错误 18"},
    };
    for (const QString &program : {Installer, Importer})
        for (const auto &row : reasons)
            QTest::addRow("%s: %s", qPrintable(program), row.name) << program << row.error << QString::fromUtf8(row.reason);
}

// The first file the program creates cannot be created, for each reason the
// program tells apart; the user reads that reason.
void TestFileFaults::everyReasonReachesTheUser()
{
    QFETCH(QString, program);
    QFETCH(int, error);
    QFETCH(QString, reason);
    const QString scenario = program == Installer ? QStringLiteral("fresh") : QStringLiteral("a new pack");
    // The first file the program opens for writing, of all it opens there.
    int firstWrite = 0;
    {
        QTemporaryDir traced;
        const QString log = traced.filePath(QStringLiteral("operations.log"));
        Run(program, Prepare(program, scenario, traced), {}, log);
        int opened = 0;
        for (const QByteArray &line : ReadFile(log).split('\n')) {
            if (!line.startsWith("open "))
                continue;
            ++opened;
            if (line.startsWith("open w ")) {
                firstWrite = opened;
                break;
            }
        }
    }
    QVERIFY(firstWrite > 0);
    QTemporaryDir root;
    const QString folder = Prepare(program, scenario, root);
    const TOutcome outcome = Run(program, folder, {QStringLiteral("open"), firstWrite, error});
    QVERIFY2(!outcome.crashed && outcome.exitCode == 0, qPrintable(outcome.errors));
    const QStringList told = outcome.said.filter(QRegularExpression(QStringLiteral("^(box|error) ")));
    QCOMPARE(told.size(), 1);
    QVERIFY2(told.first().contains(reason), qPrintable(told.first()));
    // The user is told where the face was going, not of the hidden folder
    // it is written in first.
    QVERIFY2(!told.first().contains(QStringLiteral(".tessmir-import-")), qPrintable(told.first()));
}

void TestFileFaults::aPackThatCannotBeOpenedSaysWhy_data()
{
    QTest::addColumn<int>("error");
    QTest::addColumn<QString>("reason");
    const TErrorCase reasons[] = {
        {EMFILE, "EMFILE", "打开的文件太多"},
        {ENFILE, "ENFILE", "打开的文件太多"},
        {ENOMEM, "ENOMEM", "内存不足"},
        {ENOENT, "ENOENT", "文件不存在"},
        {EACCES, "EACCES", "没有读取权限"},
        {EPERM, "EPERM", "没有读取权限"},
        {ELOOP, "ELOOP", "符号链接"},
        {ENAMETOOLONG, "ENAMETOOLONG", "文件名太长"},
        {EIO, "EIO", "读写磁盘时出错"},
    };
    for (const auto &row : reasons)
        QTest::newRow(row.name) << row.error << QString::fromUtf8(row.reason);
}

// The pack file's own open fails: the user is told why, and a pack that is
// there is never called missing.
void TestFileFaults::aPackThatCannotBeOpenedSaysWhy()
{
    QFETCH(int, error);
    QFETCH(QString, reason);
    QTemporaryDir root;
    const QString library = Prepare(Importer, QStringLiteral("a new pack"), root);
    QTemporaryDir packs;
    const QString pack = packs.filePath(QStringLiteral("表情.cfc"));
    QVERIFY(QFile::copy(SmallPack, pack));
    const TOutcome outcome = Run(Importer, library, {QStringLiteral("open"), 1, error}, {}, {pack}, packs.path());
    QVERIFY2(!outcome.crashed && outcome.exitCode == 0, qPrintable(outcome.errors));
    QCOMPARE(outcome.said.size(), 1);
    const QString said = outcome.said.first();
    QVERIFY2(said.startsWith(QLatin1String("error ")) && said.contains(reason), qPrintable(said));
    if (error != ENOENT)
        QVERIFY2(!said.contains(QStringLiteral("不存在")), qPrintable(said));
    QVERIFY2(EntriesBelow(library).isEmpty(), qPrintable(EntriesBelow(library).join(QLatin1Char(' '))));
}

namespace {

enum TShortage { NoMemory, NoThread };

// A pack that is read whole into memory before anything else is done:
// 40 faces of 1 MiB each, stored as they are.
QByteArray LargePack()
{
    PackBuilder::TPngPlan plan;
    plan.width = 512;
    plan.height = 511;
    plan.noisy = true;
    plan.level = 0;
    const QByteArray png = PackBuilder::Png(plan);
    return PackBuilder::Cfc("大", QList<PackBuilder::TCfcFace>(40, PackBuilder::TCfcFace{"脸", png}));
}

} // namespace

void TestFileFaults::anImportSaysWhatRanOut_data()
{
    QTest::addColumn<int>("shortage");
    QTest::addColumn<QString>("said");
    QTest::newRow("memory for the pack") << int(NoMemory) << "error 无法导入表情包";
    QTest::newRow("no thread to be had") << int(NoThread) << "imported ";
}

// The import runs with less memory left than the pack takes, or where no
// thread can be made: it is refused for want of memory, in those words, or
// done on the one thread there is; never an abort or an exception's name.
void TestFileFaults::anImportSaysWhatRanOut()
{
#ifdef __SANITIZE_ADDRESS__
    QSKIP("The sanitizer's own shadow memory does not fit in these limits.");
#endif
    QFETCH(int, shortage);
    QFETCH(QString, said);
    QTemporaryDir root;
    const QString library = Prepare(Importer, QStringLiteral("a new pack"), root);
    QString pack = SmallPack;
    if (shortage == NoMemory) {
        pack = root.filePath(QStringLiteral("大.cfc"));
        QVERIFY(WriteFile(pack, LargePack()));
    }
    const TOutcome outcome =
        Run(Importer, library, {}, {}, {pack, shortage == NoMemory ? QStringLiteral("memory") : QStringLiteral("threads")});
    QVERIFY2(!outcome.crashed && outcome.exitCode == 0, qPrintable(outcome.errors));
    QCOMPARE(outcome.said.size(), 1);
    QVERIFY2(outcome.said.first().startsWith(said), qPrintable(outcome.said.first()));
    if (shortage == NoMemory) {
        QVERIFY2(outcome.said.first().endsWith(QStringLiteral("：内存不足。")), qPrintable(outcome.said.first()));
        QVERIFY2(EntriesBelow(library).isEmpty(), qPrintable(EntriesBelow(library).join(QLatin1Char(' '))));
    }
}

namespace {

QByteArray ReadPastTheShim(const QString &path)
{
    const long descriptor = ::syscall(SYS_openat, AT_FDCWD, QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
    if (descriptor < 0)
        return {};
    QByteArray bytes;
    char buffer[65536];
    for (long got; (got = ::syscall(SYS_read, descriptor, buffer, sizeof buffer)) > 0;)
        bytes.append(buffer, qsizetype(got));
    ::syscall(SYS_close, descriptor);
    return bytes;
}

// The two programs under test, each writing what it did to stdout.
int RunInstaller(int argc, char **argv)
{
    TApplication application(argc, argv);
    const QString folder = QString::fromLocal8Bit(argv[2]);
    QStringList said;
    TDesktop desktop;
    desktop.SystemDirectory = [folder] { return folder; };
    desktop.Open = [&said](const QString &path, const TOpenRefused &) { said << QStringLiteral("opened ") + path; };
    {
        // From the start: the window may have something to say as it opens.
        TMessageBoxCatcher boxes;
        TFmain window(desktop);
        window.findChild<QAbstractButton *>(QLatin1String(InstallButton))->click();
        for (const TMessageBoxCatcher::TShown &box : boxes.shown)
            said << QStringLiteral("box %1 %2").arg(box.text, box.informative);
    }
    // Looked at here: the program removes its files when it ends. Read
    // past the shim, which counts only the program's own operations.
    const QString target = folder + QStringLiteral("/tessmir.cfc");
    said << (!QFile::exists(target)                         ? QStringLiteral("target absent")
             : ReadPastTheShim(target) == Payload(InstalledPack) ? QStringLiteral("target whole")
                                                            : QStringLiteral("target other"));
    for (const QString &line : said)
        std::cout << line.toStdString() << '\0';
    return 0;
}

// The address space this process uses now, from /proc.
rlim_t AddressSpaceInUse()
{
    for (const QByteArray &line : ReadFile(QStringLiteral("/proc/self/status")).split('\n'))
        if (line.startsWith("VmSize:"))
            return rlim_t(line.mid(7).trimmed().split(' ').first().toULongLong()) << 10;
    return 0;
}

// What an import is to run short of: "memory", less than the pack's size
// left; "threads", every thread's stack larger than all the memory left.
void RunShortOf(const QByteArray &shortage)
{
    rlim_t left = rlim_t(16) << 20;
    if (shortage == "threads") {
        pthread_attr_t attributes;
        pthread_attr_init(&attributes);
        pthread_attr_setstacksize(&attributes, size_t(1) << 30);
        pthread_setattr_default_np(&attributes);
        pthread_attr_destroy(&attributes);
        left = rlim_t(256) << 20;
    }
    const rlimit limit{AddressSpaceInUse() + left, RLIM_INFINITY};
    ::setrlimit(RLIMIT_AS, &limit);
}

int RunImporter(int argc, char **argv)
{
    QCoreApplication application(argc, argv);
    const QString pack = argc > 3 ? QString::fromLocal8Bit(argv[3]) : SmallPack;
    if (argc > 4)
        RunShortOf(argv[4]);
    try {
        const TImportedFile file = ImportPackFile(pack, QString::fromLocal8Bit(argv[2]));
        std::cout << "imported " << file.imported.added << '\0';
    } catch (const EImportError &error) {
        std::cout << "error " << error.what() << '\0';
    }
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc == 3 && argv[1] == std::string("--install"))
        return RunInstaller(argc, argv);
    if (argc >= 3 && argv[1] == std::string("--import"))
        return RunImporter(argc, argv);
    QCoreApplication application(argc, argv);
    TestFileFaults test;
    return QTest::qExec(&test, argc, argv);
}
#include "tst_filefaults.moc"
