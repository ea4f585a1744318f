// The importer: reading and checking packs, saving their faces, and its window.

#include "FaceLibrary.h"
#include "PackReader.h"

#include <QApplication>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QResource>
#include <QTemporaryDir>
#include <QTest>
#include <QtEndian>

#include <csignal>
#include <sys/resource.h>

namespace {

QByteArray Payload(char letter)
{
    return QResource(QStringLiteral(":/EXECUTABLE/") + QLatin1Char(letter)).uncompressedData();
}

QByteArray Read(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

void Write(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    QCOMPARE(file.write(bytes), bytes.size());
}

// Every file under folder, hidden ones included, by path relative to it.
QStringList Tree(const QString &folder)
{
    QStringList found;
    QDirIterator it(folder, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext())
        found << QDir(folder).relativeFilePath(it.next());
    found.sort();
    return found;
}

quint32 Crc32(QByteArrayView bytes)
{
    quint32 crc = 0xFFFFFFFF;
    for (const char byte : bytes) {
        crc ^= quint8(byte);
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc >> 1) ^ (0xEDB88320 & (0 - (crc & 1)));
    }
    return ~crc;
}

QByteArray Chunk(const char *type, const QByteArray &data)
{
    QByteArray chunk(4, '\0');
    qToBigEndian<quint32>(quint32(data.size()), chunk.data());
    const QByteArray body = QByteArray(type) + data;
    QByteArray crc(4, '\0');
    qToBigEndian<quint32>(Crc32(body), crc.data());
    return chunk + body + crc;
}

// A well-formed PNG header claiming width x height pixels, with a few bytes
// of compressed zeros behind it: what a decompression bomb looks like.
QByteArray PngClaiming(quint32 width, quint32 height)
{
    QByteArray header(13, '\0');
    qToBigEndian<quint32>(width, header.data());
    qToBigEndian<quint32>(height, header.data() + 4);
    header[8] = 8; // bits per sample
    header[9] = 6; // RGBA
    const QByteArray zeros = qCompress(QByteArray(4096, '\0')).mid(4);
    return QByteArray("\x89PNG\r\n\x1a\n", 8) + Chunk("IHDR", header) + Chunk("IDAT", zeros) + Chunk("IEND", {});
}

struct TFaceSpec {
    QByteArray name;
    QByteArray png;
};

// A .cfc as the generator writes it (version 2).
QByteArray Cfc(const QByteArray &packName, const QList<TFaceSpec> &faces)
{
    QByteArray out("TCFC");
    char word[4];
    qToLittleEndian<quint16>(2, word);
    out.append(word, 2);
    out.append("\0\0", 2);
    qToLittleEndian<quint32>(quint32(faces.size()), word);
    out.append(word, 4);
    out += char(packName.size()) + packName;
    int index = 0;
    for (const TFaceSpec &face : faces) {
        const QByteArray shortcut = "/t" + QByteArray::number(++index);
        out += QByteArray(32, 'A') + char(shortcut.size()) + shortcut + char(face.name.size()) + face.name;
        qToLittleEndian<quint32>(quint32(face.png.size()), word);
        out.append(word, 4);
        out += face.png;
    }
    return out;
}

// The offset of each face's picture-length field in a .cfc.
QList<qsizetype> PictureLengthFields(const QByteArray &cfc)
{
    QList<qsizetype> fields;
    qsizetype at = 12;
    at += 1 + quint8(cfc[at]);
    const quint32 count = qFromLittleEndian<quint32>(cfc.constData() + 8);
    for (quint32 i = 0; i < count; ++i) {
        at += 32;
        at += 1 + quint8(cfc[at]);
        at += 1 + quint8(cfc[at]);
        fields << at;
        at += 4 + qFromLittleEndian<quint32>(cfc.constData() + at);
    }
    return fields;
}

QByteArray Patched(QByteArray bytes, qsizetype at, const QByteArray &with)
{
    bytes.replace(at, with.size(), with);
    return bytes;
}

QByteArray Replaced(QByteArray bytes, const QByteArray &what, const QByteArray &with)
{
    Q_ASSERT(what.size() == with.size());
    const qsizetype at = bytes.indexOf(what);
    Q_ASSERT(at >= 0);
    return Patched(bytes, at, with);
}

QByteArray Le32(quint32 value)
{
    QByteArray bytes(4, '\0');
    qToLittleEndian(value, bytes.data());
    return bytes;
}

// Pack A with the allocation-table entry of its directory's first sector
// pointing back at that sector, so that the directory's chain loops.
QByteArray EipWithLoopingDirectory()
{
    QByteArray eip = Payload('A');
    const quint32 directory = qFromLittleEndian<quint32>(eip.constData() + 0x30);
    const quint32 fatSector = qFromLittleEndian<quint32>(eip.constData() + 0x4C + 4 * (directory / 128));
    return Patched(eip, qsizetype(fatSector + 1) * 512 + 4 * (directory % 128), Le32(directory));
}

TFacePack PackOf(char letter)
{
    return ReadPack(Payload(letter));
}

} // namespace

class TestImporter : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();

    void readsEveryShippedPack_data();
    void readsEveryShippedPack();
    void readsPacksOfOtherSizes_data();
    void readsPacksOfOtherSizes();
    void refusesADamagedPackAndWritesNothing_data();
    void refusesADamagedPackAndWritesNothing();
    void readingKeepsNothingOpen();

    void savesEveryFaceByteForByte();
    void importingTwiceChangesNothing();
    void usersOwnFilesAreNeverOverwritten();
    void sameNamesAreNumbered();
    void safeFileNames_data();
    void safeFileNames();
    void interruptedImportLeavesNothingBehind();

private:
    QTemporaryDir library_;
};

void TestImporter::initTestCase()
{
    QVERIFY(library_.isValid());
}

void TestImporter::readsEveryShippedPack_data()
{
    QTest::addColumn<char>("letter");
    QTest::addColumn<QString>("name");
    const struct {
        char letter;
        const char *name;
    } packs[] = {
        {'A', "QQ爱情"},     {'B', "QQ爱情表情②"}, {'C', "QQ爱情表情③"},  {'D', "爱情表情④"},  {'E', "I LOVE YOU"},
        {'F', "爱情男孩"},   {'G', "爱情女孩"},    {'H', "浪漫情话"},     {'I', "情人节图片"}, {'J', "爱情可爱馒头"},
        {'K', "爱你到永远"}, {'L', "爱的感觉"},    {'M', "求爱表情"},     {'N', "野蛮女友"},   {'O', "10句经典爱情语句"},
    };
    for (const auto &pack : packs)
        QTest::addRow("%c", pack.letter) << pack.letter << QString::fromUtf8(pack.name);
}

void TestImporter::readsEveryShippedPack()
{
    QFETCH(char, letter);
    QFETCH(QString, name);
    const TFacePack pack = PackOf(letter);
    QCOMPARE(pack.name, name);
    QVERIFY(pack.faces.size() >= 5);
    for (const TFace &face : pack.faces) {
        QVERIFY(!face.name.isEmpty());
        QVERIFY(face.shortcut.startsWith(QLatin1Char('/')));
        QVERIFY(face.png.startsWith("\x89PNG"));
        QVERIFY(!face.picture.isNull());
    }
}

void TestImporter::readsPacksOfOtherSizes_data()
{
    QTest::addColumn<QString>("file");
    // Small enough for every stream of the package to sit in its mini stream.
    QTest::newRow("package of small streams") << "small.eip";
    QTest::newRow("collection") << "small.cfc";
}

void TestImporter::readsPacksOfOtherSizes()
{
    QFETCH(QString, file);
    const TFacePack pack = ReadPack(Read(QStringLiteral(TESSMIR_SOURCE_DIR "/tests/fuzz/pack/") + file));
    QCOMPARE(pack.name, QStringLiteral("小包"));
    QCOMPARE(pack.faces.size(), size_t(2));
    QCOMPARE(pack.faces[0].name, QStringLiteral("爱你"));
    QCOMPARE(pack.faces[0].picture.size(), QSize(8, 8));
    QCOMPARE(pack.faces[0].picture.pixelColor(3, 3), QColor(230, 40, 80));
    QCOMPARE(pack.faces[1].shortcut, QStringLiteral("/t2"));
    QCOMPARE(pack.faces[1].picture.size(), QSize(6, 4));
}

void TestImporter::refusesADamagedPackAndWritesNothing_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("message");

    const QByteArray cfc = Payload('F');
    const QByteArray eip = Payload('A');
    const QList<qsizetype> lengths = PictureLengthFields(cfc);
    const qsizetype firstPicture = lengths.first() + 4;
    const QByteArray face = PackOf('F').faces.front().png;

    QTest::newRow("cut in the header") << cfc.left(10) << "文件头超出了文件末尾";
    QTest::newRow("cut in the pack's name") << cfc.left(15) << "表情数量 31 与文件大小不符";
    QTest::newRow("cut half-way") << cfc.left(cfc.size() / 2) << "超出了文件末尾";
    QTest::newRow("last byte missing") << cfc.chopped(1) << "第 31 个表情的图片超出了文件末尾";
    QTest::newRow("bytes after the last face") << cfc + "x" << "最后一个表情之后还有 1 字节多余的数据";
    QTest::newRow("wrong magic") << Patched(cfc, 0, "XCFC") << "不是 Tessmir 表情包";
    QTest::newRow("version 1") << Patched(cfc, 4, QByteArray("\1\0", 2)) << "不支持的表情包版本 1";
    QTest::newRow("count past the end") << Patched(cfc, 8, Le32(100000)) << "表情数量 100000 与文件大小不符";
    QTest::newRow("no faces") << Patched(cfc, 8, Le32(0)) << "表情数量 0";
    QTest::newRow("picture longer than the file")
        << Patched(cfc, lengths.last(), Le32(quint32(cfc.size()))) << "第 31 个表情的图片超出了文件末尾";
    QTest::newRow("picture larger than any face") << Patched(cfc, lengths.first(), Le32(0x7FFFFFFF))
                                                   << "第 1 个表情的图片太大";
    QTest::newRow("flipped byte in a picture")
        << Patched(cfc, firstPicture + 200, QByteArray(1, char(cfc[firstPicture + 200] ^ 0x5A)))
        << "第 1 个表情的 PNG 图片无法解码";
    QTest::newRow("not a PNG") << Cfc("坏", {{"gif", "GIF89a" + QByteArray(100, '\0')}}) << "第 1 个表情不是 PNG 图片";
    QTest::newRow("decompression bomb") << Cfc("炸弹", {{"bomb", PngClaiming(30000, 30000)}})
                                        << "第 1 个表情的图片有 30000×30000 像素";
    QTest::newRow("face name climbs out") << Cfc("包", {{"../../.bashrc", face}}) << "第 1 个表情的名字里有路径字符";
    QTest::newRow("face name is a path") << Cfc("包", {{"..", face}}) << "第 1 个表情的名字“..”是路径";
    QTest::newRow("face name with a backslash") << Cfc("包", {{"a\\b", face}}) << "路径字符";
    QTest::newRow("face name with a control character") << Cfc("包", {{"a\nb", face}}) << "控制字符";
    QTest::newRow("pack name is a path") << Cfc("..", {{"ok", face}}) << "表情包的名字“..”是路径";
    QTest::newRow("pack name with a slash") << Cfc("a/b", {{"ok", face}}) << "表情包的名字里有路径字符";
    QTest::newRow("name not UTF-8") << Cfc("\xff\xfe", {{"ok", face}}) << "不是有效的 UTF-8 文本";

    QTest::newRow("package cut in half") << eip.left(eip.size() / 2) << "复合文档";
    QTest::newRow("package header only") << eip.left(512) << "复合文档";
    QTest::newRow("package with another sector size") << Patched(eip, 0x1E, QByteArray("\x0A\0", 2))
                                                       << "复合文档的版本或扇区大小不受支持";
    QTest::newRow("package directory loops") << EipWithLoopingDirectory() << "复合文档的扇区链成环";
    QTest::newRow("package face file outside its storage")
        << Replaced(eip, "file=\"Files/F0001\"", "file=\"Files/../01\"") << "第 1 个表情的文件名“Files/../01”不对";
    QTest::newRow("package face name climbs out")
        << Replaced(eip, "name=\"爱你\" file=\"Files/F0001\"", "name=\"../../\" file=\"Files/F0001\"")
        << "第 1 个表情的名字里有路径字符";
    QTest::newRow("package name missing") << Replaced(eip, "name=\"QQ爱情\"", "nome=\"QQ爱情\"") << "表情包没有名字";
}

void TestImporter::refusesADamagedPackAndWritesNothing()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QString, message);
    QTemporaryDir home;
    const QString path = home.filePath(QStringLiteral("tessmir.cfc"));
    Write(path, bytes);
    const QString library = home.filePath(QStringLiteral("Tessmir"));
    try {
        ImportPackFile(path, library);
        QFAIL("the damaged pack was imported");
    } catch (const EImportError &error) {
        const QString said = QString::fromUtf8(error.what());
        QVERIFY2(said.startsWith(QStringLiteral("无法导入表情包“%1”：").arg(path)), qPrintable(said));
        QVERIFY2(said.contains(message), qPrintable(said));
    }
    QCOMPARE(Tree(home.path()), QStringList{QStringLiteral("tessmir.cfc")});
}

void TestImporter::readingKeepsNothingOpen()
{
    QTemporaryDir home;
    const QString path = home.filePath(QStringLiteral("tessmir.eip"));
    Write(path, Payload('A'));
    ReadPackFile(path);
    for (const QFileInfo &descriptor : QDir(QStringLiteral("/proc/self/fd")).entryInfoList(QDir::System))
        QVERIFY(descriptor.symLinkTarget() != path);
}

void TestImporter::savesEveryFaceByteForByte()
{
    for (const char letter : {'A', 'F'}) {
        const TFacePack pack = PackOf(letter);
        const TImportedPack imported = ImportPack(pack, library_.path());
        QCOMPARE(imported.folder, library_.filePath(pack.name));
        QCOMPARE(imported.added, int(pack.faces.size()));
        QCOMPARE(QDir(imported.folder).entryList(QDir::Files).size(), qsizetype(pack.faces.size()));
        for (size_t i = 0; i < pack.faces.size(); ++i)
            QCOMPARE(Read(imported.files[qsizetype(i)]), pack.faces[i].png);
        QCOMPARE(QFileInfo(imported.files.front()).fileName(), pack.faces.front().name + QStringLiteral(".png"));
    }
    // The temporary folders went, and the packs' folders are readable like any other.
    QCOMPARE(QDir(library_.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot).size(), 2);
    QVERIFY(QFileInfo(library_.filePath(QStringLiteral("爱情男孩"))).permissions().testFlag(QFile::ExeOther));
}

void TestImporter::importingTwiceChangesNothing()
{
    QTemporaryDir home;
    const TFacePack pack = PackOf('K');
    const TImportedPack first = ImportPack(pack, home.path());
    const QStringList before = Tree(home.path());
    const QDateTime written = QFileInfo(first.files.front()).lastModified();
    const TImportedPack second = ImportPack(pack, home.path());
    QCOMPARE(second.added, 0);
    QCOMPARE(second.files, first.files);
    QCOMPARE(Tree(home.path()), before);
    QCOMPARE(QFileInfo(first.files.front()).lastModified(), written);
}

void TestImporter::usersOwnFilesAreNeverOverwritten()
{
    QTemporaryDir home;
    const TFacePack pack = PackOf('K');
    const QString folder = home.filePath(pack.name);
    QVERIFY(QDir().mkpath(folder));
    const QString mine = folder + QLatin1Char('/') + pack.faces[0].name + QStringLiteral(".png");
    Write(mine, "my own picture");
    const QString elsewhere = home.filePath(QStringLiteral("elsewhere.png"));
    Write(elsewhere, "not to be touched");
    const QString link = folder + QLatin1Char('/') + pack.faces[1].name + QStringLiteral(".png");
    QVERIFY(QFile::link(elsewhere, link));

    const TImportedPack imported = ImportPack(pack, home.path());
    QCOMPARE(Read(mine), QByteArray("my own picture"));
    QCOMPARE(Read(elsewhere), QByteArray("not to be touched"));
    QCOMPARE(imported.files[0], folder + QLatin1Char('/') + pack.faces[0].name + QStringLiteral(" (2).png"));
    QCOMPARE(imported.files[1], folder + QLatin1Char('/') + pack.faces[1].name + QStringLiteral(" (2).png"));
    QCOMPARE(Read(imported.files[0]), pack.faces[0].png);
    QCOMPARE(imported.added, int(pack.faces.size()));

    const QStringList before = Tree(home.path());
    QCOMPARE(ImportPack(pack, home.path()).added, 0);
    QCOMPARE(Tree(home.path()), before);
}

void TestImporter::sameNamesAreNumbered()
{
    QTemporaryDir home;
    const TFacePack shipped = PackOf('F');
    TFacePack pack;
    pack.name = QStringLiteral("重名");
    for (int i = 0; i < 3; ++i) {
        pack.faces.push_back(shipped.faces[size_t(i)]);
        pack.faces.back().name = QStringLiteral("爱你");
    }
    const TImportedPack imported = ImportPack(pack, home.path());
    QStringList names;
    for (const QString &file : imported.files)
        names << QFileInfo(file).fileName();
    QCOMPARE(names, QStringList({"爱你.png", "爱你 (2).png", "爱你 (3).png"}));
}

void TestImporter::safeFileNames_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("safe");
    QTest::newRow("plain") << "帅气" << "帅气";
    QTest::newRow("separators") << "a/b\\c" << "a_b_c";
    QTest::newRow("hidden") << "..bashrc" << "bashrc";
    QTest::newRow("control characters") << "a\tb\x7f" << "ab";
    QTest::newRow("blanks around") << "  爱你  " << "爱你";
    QTest::newRow("nothing left") << " . " << "表情";
    QTest::newRow("long") << QString(100, QLatin1Char('x')) << QString(64, QLatin1Char('x'));
    QTest::newRow("pair not split") << QString(63, QLatin1Char('x')) + QStringLiteral("😀z")
                                    << QString(63, QLatin1Char('x'));
}

void TestImporter::safeFileNames()
{
    QFETCH(QString, name);
    QFETCH(QString, safe);
    QCOMPARE(SafeFileName(name), safe);
}

void TestImporter::interruptedImportLeavesNothingBehind()
{
    // A file-size limit below a face's size makes the first write fail.
    QTemporaryDir home;
    const TFacePack pack = PackOf('F');
    struct rlimit saved;
    QCOMPARE(getrlimit(RLIMIT_FSIZE, &saved), 0);
    const auto previous = std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit small = saved;
    small.rlim_cur = 1024;
    QCOMPARE(setrlimit(RLIMIT_FSIZE, &small), 0);
    QString message;
    try {
        ImportPack(pack, home.path());
    } catch (const EImportError &error) {
        message = QString::fromUtf8(error.what());
    }
    setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, previous);
    QVERIFY2(message.contains(QStringLiteral("文件太大")), qPrintable(message));
    QCOMPARE(Tree(home.path()), QStringList());
}

QTEST_MAIN(TestImporter)
#include "tst_importer.moc"
