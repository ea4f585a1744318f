// The pack readers: every check they make, each broken by a pack of its own,
// beside the sound packs at each limit that must still read; the hostile
// packs' cost in memory, measured in a process of their own; the stop flag.

#include "FaceLibrary.h"
#include "PackBuilder.h"
#include "PackReader.h"
#include "PngCheck.h"
#include "TestFiles.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QImage>
#include <QResource>
#include <QTemporaryDir>
#include <QTest>
#include <QtEndian>

#include <atomic>
#include <cstdlib>
#include <fcntl.h>
#include <functional>
#include <new>
#include <numeric>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

using namespace PackBuilder;

// Builds sound packs in memory, breaks one thing in each, and holds what the readers say against
// the expected message. The helpers patch bytes at offsets known from the two formats, the _data
// slots turn the results into rows, and the slot of the same name then runs once for each row.
// Reading is tried from bytes, from a file, through an import at once, through one on a thread of
// its own, and in a spawned probe whose peak memory is its own. The replaced array operators share
// three globals with the one test that makes an allocation fail on a checker's thread.
extern char **environ;

namespace {

// An array of exactly this many bytes, asked for on any thread but the
// test's own, cannot be had while it is set: a face checker's scratch space
// for a picture of a size nothing else asks for.
std::atomic<size_t> failingArray{0};
// Set on the thread that was refused and polled by the test's thread while the reading is still
// under way, hence atomic.
std::atomic<bool> arrayRefused{false};
// Not atomic: it is written before failingArray gets its size, and operator new[] looks at it only
// after a size has matched.
std::thread::id testThread;

} // namespace

// Replaces the array form for the whole program, libraries that resolve to it included. Single
// objects go through plain operator new, which is left alone, so only arrays can be made to fail
// here.
void *operator new[](std::size_t size)
{
    // The size is compared first, so that the thread is asked for only on a match. The test's own
    // thread is let through because the reading may also allocate such an array there, and the
    // shortage is meant for a checker.
    if (size == failingArray.load() && std::this_thread::get_id() != testThread) {
        // Raised before the throw, so the waiting test sees the refusal even while the exception
        // is still on its way through the checker.
        arrayRefused = true;
        throw std::bad_alloc();
    }
    // malloc may answer a request for zero bytes with null, which would look like a shortage;
    // asking for one byte avoids that.
    if (void *memory = std::malloc(size ? size : 1))
        return memory;
    throw std::bad_alloc();
}

// Has to be replaced together with operator new[]: the memory came from malloc, so free is the
// only right way to give it back.
void operator delete[](void *memory) noexcept
{
    std::free(memory);
}

// The compiler may call this sized form instead of the plain one, so both must lead to free.
void operator delete[](void *memory, std::size_t) noexcept
{
    std::free(memory);
}

namespace {

// Overwrites as many bytes as with holds, so nothing after the patch moves and every offset in the
// pack stays good, provided the patch lies inside bytes. The pack comes by value, so the caller's
// own copy is untouched.
QByteArray Patched(QByteArray bytes, qsizetype at, const QByteArray &with)
{
    bytes.replace(at, with.size(), with);
    return bytes;
}

// Changes the first occurrence only and may change the length. That is harmless in a Config still
// to be built into a package, but text replaced in a finished package must keep its length.
QByteArray Replaced(QByteArray bytes, const QByteArray &what, const QByteArray &with)
{
    // The text must occur: a row whose text was not found would test an unbroken pack.
    const qsizetype at = bytes.indexOf(what);
    Q_ASSERT(at >= 0);
    bytes.replace(at, what.size(), with);
    return bytes;
}

// The offset of each face's picture-length field in a .cfc.
QList<qsizetype> PictureLengthFields(const QByteArray &cfc)
{
    // Walks the collection as a reader would, but trusts every length it meets, so it is only for
    // a sound pack. Rows use its offsets to falsify one length field and leave all else alone.
    QList<qsizetype> fields;
    // The fixed header is 12 bytes, with the face count in its last four; the pack's name follows,
    // led by one byte that gives its length.
    qsizetype at = 12;
    // char may be signed, so without the cast a length above 127 would move the offset backwards.
    at += 1 + quint8(cfc[at]);
    const quint32 count = qFromLittleEndian<quint32>(cfc.constData() + 8);
    for (quint32 i = 0; i < count; ++i) {
        // Each face starts with 32 bytes that are stepped over here, then two texts with a length
        // byte each, then the picture's length and the picture.
        at += 32;
        at += 1 + quint8(cfc[at]);
        at += 1 + quint8(cfc[at]);
        fields << at;
        // Four bytes for the field itself and then the picture, which brings at to the next face.
        // The field can lie at any offset; qFromLittleEndian reads it from an unaligned address.
        at += 4 + qFromLittleEndian<quint32>(cfc.constData() + at);
    }
    return fields;
}

// Pack A with the allocation-table entry of its directory's first sector
// pointing back at that sector, so that the directory's chain loops.
QByteArray EipWithLoopingDirectory()
{
    QByteArray eip = Payload('A');
    // The compound file's header holds the number of the directory's first sector at 0x30.
    const quint32 directory = qFromLittleEndian<quint32>(eip.constData() + 0x30);
    // The header lists the table's first sectors from 0x4C on, four bytes each. A table sector of
    // 512 bytes has 128 entries, so the entry of sector 130 would be entry 2 of the second table
    // sector.
    const quint32 fatSector = qFromLittleEndian<quint32>(eip.constData() + 0x4C + 4 * (directory / 128));
    // Sector n starts at (n + 1) * 512, because the header takes up the first 512 bytes of the
    // file. The entry names the sector that comes next, so writing the sector's own number makes
    // the chain return to it for ever.
    return Patched(eip, qsizetype(fatSector + 1) * 512 + 4 * (directory % 128), Le32(directory));
}

TPngPlan Sized(quint32 width, quint32 height)
{
    // Everything but the size keeps the plan's defaults: 8-bit RGBA, as the 264 bytes expected for
    // 8 x 8 pixels show.
    TPngPlan plan;
    plan.width = width;
    plan.height = height;
    return plan;
}

// A PNG of exactly size bytes: plan's picture with a comment filling it up.
QByteArray PngOfSize(qsizetype size, const TPngPlan &plan = {})
{
    QList<QByteArray> chunks = PngChunks(plan);
    // A chunk costs 12 bytes beside its data (length, type and CRC), and the keyword with its zero
    // byte takes 8. The smallest size that can be asked for is therefore the plain picture's plus
    // 20.
    const qsizetype filler = size - Png(chunks).size() - 12 - 8;
    Q_ASSERT(filler >= 0);
    // Put between IHDR and the chunks after it, where a text chunk may stand. The length 8 is
    // given because a QByteArray made from the bare literal would end before the zero byte.
    chunks.insert(1, Chunk("tEXt", QByteArray("Comment\0", 8) + QByteArray(filler, 'x')));
    return Png(chunks);
}

// plan's picture with its chunk at index changed by change.
QByteArray PngWith(const std::function<void(QList<QByteArray> &)> &change, const TPngPlan &plan = {})
{
    // change gets the whole list, so it can also add, drop or reorder chunks. Each chunk carries
    // its own length and CRC, and Png() joins them as they are; data that is changed must go
    // through Chunk() again, unless the CRC is what should be wrong.
    QList<QByteArray> chunks = PngChunks(plan);
    change(chunks);
    return Png(chunks);
}

// A chunk whose CRC no longer matches.
QByteArray Garbled(QByteArray chunk)
{
    // A chunk's last four bytes are its CRC. One flipped bit there leaves length, type and data
    // sound, so no other check can be the one that fires.
    chunk[chunk.size() - 1] = char(chunk[chunk.size() - 1] ^ 1);
    return chunk;
}

QByteArray OneFace(const QByteArray &png)
{
    // Everything around the picture is sound, so a refusal can only come from the picture.
    return Cfc("包", {{"脸", png}});
}

QByteArray Named(const QString &name)
{
    // The picture is sound, so only the face's name can be refused.
    return Cfc("包", {{name.toUtf8(), Png()}});
}

QByteArray PackNamed(const QString &name)
{
    // The counterpart of Named: the face is sound and only the pack's name can be refused.
    return Cfc(name.toUtf8(), {{"脸", Png()}});
}

// Noisy faces stored without compression, each just under the face limit:
// enough of them make a package that needs the DIFAT chain.
QList<QByteArray> LargeFaces(int count)
{
    // 500 rows of 1 + 500 * 4 bytes make 1000500 bytes, which level 0 stores without shrinking
    // them; the face limit is 1048576. The header can list 109 table sectors, enough for 109 * 128
    // sectors or 7143424 bytes, and eight such faces are more than that.
    TPngPlan plan;
    plan.width = 500;
    plan.height = 500;
    plan.noisy = true;
    plan.level = 0;
    const QByteArray face = Png(plan);
    Q_ASSERT(face.size() <= PackLimits::FaceBytes);
    return QList<QByteArray>(count, face);
}

TEipPlan EipPlan(int faces, const QByteArray &png = Png())
{
    TEipPlan plan;
    // The description and the streams are made from the same count. They meet in the names:
    // Config() refers to Files/F0001 and onwards, so the streams must be numbered from 1 with four
    // digits.
    plan.config = Config("包", faces);
    for (int i = 1; i <= faces; ++i)
        plan.files << TEipStream{QStringLiteral("F%1").arg(i, 4, 10, QLatin1Char('0')), png};
    return plan;
}

// The file offset of directory entry index of eip.
qsizetype EntryAt(const TEip &eip, quint32 index)
{
    // Counts on the directory lying in consecutive sectors. A sector holds four entries of 128
    // bytes, so entry 4 is already the first one of the next sector.
    return qsizetype(eip.directorySector + 1) * 512 + qsizetype(index) * 128;
}

// Faces of 16-bit RGBA, 1024 x 1024: decoded, eight bytes a pixel.
QList<TCfcFace> DeepFaces(int count)
{
    // One such picture decodes to 1024 * 1024 * 8 bytes, or 8 MiB, so 32 of them come to exactly
    // the 268435456 bytes a pack may decode to.
    TPngPlan plan;
    plan.width = 1024;
    plan.height = 1024;
    plan.depth = 16;
    plan.level = 1;
    // Made once and shared by all the faces, which differ in name only.
    const QByteArray png = Png(plan);
    QList<TCfcFace> faces;
    for (int i = 0; i < count; ++i)
        faces << TCfcFace{"深" + QByteArray::number(i), png};
    return faces;
}

// Every face of pack decodes in Qt to the size its header claims.
void CheckDecodes(const TFacePack &pack)
{
    // A check that fails here leaves only this function, not the test that called it, so the
    // callers make it their last step.
    for (const TFace &face : pack.faces) {
        // The header is read by the project's own code and the picture by Qt, so the two have to
        // agree about the size.
        const TPngHeader header = PngHeader(face.png);
        const QImage image = QImage::fromData(face.png, "png");
        QVERIFY2(!image.isNull(), qPrintable(face.name));
        QCOMPARE(image.size(), QSize(int(header.width), int(header.height)));
    }
}

} // namespace

// Qt Test runs the private slots in this order and calls each _data slot before its namesake, once
// for each row it added. A test without a _data slot runs once.
class TestPackReader : public QObject {
    Q_OBJECT

private slots:
    void readsEveryShippedPack_data();
    void readsEveryShippedPack();
    void readsPacksOfOtherSizes_data();
    void readsPacksOfOtherSizes();
    void readsSoundPacksAtEveryLimit_data();
    void readsSoundPacksAtEveryLimit();
    void refusesADamagedPackAndWritesNothing_data();
    void refusesADamagedPackAndWritesNothing();
    void hostilePacksCostBoundedMemory_data();
    void hostilePacksCostBoundedMemory();
    void readingKeepsNothingOpen();
    void refusesWhatIsNoPlainFile_data();
    void refusesWhatIsNoPlainFile();
    void aStopEndsTheReading_data();
    void aStopEndsTheReading();
    void aCheckerOutOfMemoryEndsTheReadingNotTheProgram();
    void anImportBegunEarlyWritesOnlyOnceSaved();
};

void TestPackReader::readsEveryShippedPack_data()
{
    QTest::addColumn<char>("letter");
    QTest::addColumn<QString>("name");
    // The names are written out here rather than taken from the packs, so a reader that garbles a
    // name cannot agree with itself.
    const struct {
        char letter;
        const char *name;
    } packs[] = {
        {'A', "QQ爱情"},     {'B', "QQ爱情表情②"}, {'C', "QQ爱情表情③"},  {'D', "爱情表情④"},  {'E', "I LOVE YOU"},
        {'F', "爱情男孩"},   {'G', "爱情女孩"},    {'H', "浪漫情话"},     {'I', "情人节图片"}, {'J', "爱情可爱馒头"},
        {'K', "爱你到永远"}, {'L', "爱的感觉"},    {'M', "求爱表情"},     {'N', "野蛮女友"},   {'O', "10句经典爱情语句"},
    };
    // The letter serves as the row's tag and also picks the payload.
    for (const auto &pack : packs)
        QTest::addRow("%c", pack.letter) << pack.letter << QString::fromUtf8(pack.name);
}

void TestPackReader::readsEveryShippedPack()
{
    QFETCH(char, letter);
    QFETCH(QString, name);
    const TFacePack pack = ReadPack(Payload(letter));
    QCOMPARE(pack.name, name);
    // A floor rather than the exact count, which differs from pack to pack.
    QVERIFY(pack.faces.size() >= 5);
    for (const TFace &face : pack.faces) {
        QVERIFY(!face.name.isEmpty());
        QVERIFY(face.shortcut.startsWith(QLatin1Char('/')));
    }
    CheckDecodes(pack);
}

void TestPackReader::readsPacksOfOtherSizes_data()
{
    QTest::addColumn<QString>("file");
    // Small enough for every stream of the package to sit in its mini stream.
    QTest::newRow("package of small streams") << "small.eip";
    QTest::newRow("collection") << "small.cfc";
}

void TestPackReader::readsPacksOfOtherSizes()
{
    QFETCH(QString, file);
    // The two small packs are shared with the fuzzing folder. They hold the same name and faces in
    // two containers, so one set of expectations does for both.
    const TFacePack pack = ReadPack(ReadFile(QStringLiteral(TESSMIR_SOURCE_DIR "/tests/fuzz/pack/") + file));
    QCOMPARE(pack.name, QStringLiteral("小包"));
    QCOMPARE(pack.faces.size(), size_t(2));
    QCOMPARE(pack.faces[0].name, QStringLiteral("爱你"));
    const QImage first = QImage::fromData(pack.faces[0].png);
    QCOMPARE(first.size(), QSize(8, 8));
    // A pixel from inside the picture shows that the right bytes were taken, not merely a picture
    // of the right size.
    QCOMPARE(first.pixelColor(3, 3), QColor(230, 40, 80));
    QCOMPARE(pack.faces[1].shortcut, QStringLiteral("/t2"));
    QCOMPARE(QImage::fromData(pack.faces[1].png).size(), QSize(6, 4));
}

void TestPackReader::readsSoundPacksAtEveryLimit_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<int>("faces");

    // Each variation starts from a fresh default plan, so a row differs from a plain picture in
    // just what its lambda sets.
    const auto png = [](auto change) {
        TPngPlan plan;
        change(plan);
        return Png(plan);
    };
    QTest::newRow("16-bit RGBA") << OneFace(png([](TPngPlan &s) { s.depth = 16; })) << 1;
    QTest::newRow("RGB") << OneFace(png([](TPngPlan &s) { s.colour = 2; })) << 1;
    // 13 pixels of one bit fill 2 bytes with 3 bits left over, so a row is 3 bytes with its filter
    // byte. A reader that rounded down would expect too little data.
    QTest::newRow("1-bit grey, odd width") << OneFace(png([](TPngPlan &s) { s.colour = 0, s.depth = 1, s.width = 13; }))
                                         << 1;
    QTest::newRow("16-bit grey") << OneFace(png([](TPngPlan &s) { s.colour = 0, s.depth = 16; })) << 1;
    QTest::newRow("grey and alpha") << OneFace(png([](TPngPlan &s) { s.colour = 4; })) << 1;
    // 7 pixels of two bits are 14 bits, again a row that does not end on a byte.
    QTest::newRow("2-bit palette") << OneFace(png([](TPngPlan &s) { s.colour = 3, s.depth = 2, s.width = 7; })) << 1;
    QTest::newRow("8-bit palette") << OneFace(png([](TPngPlan &s) { s.colour = 3; })) << 1;
    // PNG knows the filter types 0 to 4; each gets a face to itself, so a failure names the one
    // that broke.
    QTest::newRow("every filter") << Cfc("包", {{"0", png([](TPngPlan &s) { s.filter = 0; })},
                                                {"1", png([](TPngPlan &s) { s.filter = 1; })},
                                                {"2", png([](TPngPlan &s) { s.filter = 2; })},
                                                {"3", png([](TPngPlan &s) { s.filter = 3; })},
                                                {"4", png([](TPngPlan &s) { s.filter = 4; })}})
                                  << 5;
    // Neither side is a multiple of 8, so the seven passes differ in size and some end in a
    // partial block.
    QTest::newRow("interlaced") << OneFace(png([](TPngPlan &s) { s.interlaced = true, s.width = 13, s.height = 11; }))
                                << 1;
    // Passes 2, 4 and 6 are empty for a one-pixel-wide picture.
    QTest::newRow("interlaced, empty passes")
        << OneFace(png([](TPngPlan &s) { s.interlaced = true, s.width = 1, s.height = 3, s.depth = 16; })) << 1;
    // The compressed stream is cut at places that mean nothing to it, so the reader must carry it
    // on from chunk to chunk.
    QTest::newRow("image data in many IDATs") << OneFace(png([](TPngPlan &s) { s.idats = 7; })) << 1;
    // Index 2 lies between the picture's IDAT and IEND, so the IDATs stay together and the empty
    // one adds nothing to the stream.
    QTest::newRow("an empty IDAT among them") << OneFace(PngWith([](QList<QByteArray> &c) {
        c.insert(2, Chunk("IDAT", {}));
    })) << 1;
    // One chunk goes in front of the image data and one just before IEND, so that both places are
    // tried.
    QTest::newRow("ancillary chunks") << OneFace(PngWith([](QList<QByteArray> &c) {
        c.insert(1, Chunk("gAMA", Be32(45455)));
        c.insert(c.size() - 1, Chunk("tEXt", QByteArray("Title\0x", 7)));
    })) << 1;
    QTest::newRow("image data of empty blocks with codes of their own") << OneFace(EmptyBlocksPng(20000)) << 1;
    QTest::newRow("1024 x 1024") << OneFace(png([](TPngPlan &s) { s.width = 1024, s.height = 1024; })) << 1;
    QTest::newRow("a face of exactly 1 MiB") << OneFace(PngOfSize(PackLimits::FaceBytes)) << 1;
    // The count is worked out from the limit: 268435456 bytes at 8 MiB a face give 32. The row
    // after it does the same with the stored bytes, 50331648 at 1 MiB a face, which gives 48.
    QTest::newRow("16-bit faces at the decoded limit")
        << Cfc("深", DeepFaces(int(PackLimits::DisplayBytes / (1024 * 1024 * 8)))) << 32;
    QTest::newRow("faces of 1 MiB up to the stored limit")
        << Cfc("满", QList<TCfcFace>(PackLimits::StoredBytes / PackLimits::FaceBytes, TCfcFace("f", PngOfSize(PackLimits::FaceBytes))))
        << 48;
    QList<TCfcFace> many;
    for (int i = 0; i < PackLimits::Faces; ++i)
        many << TCfcFace{"f" + QByteArray::number(i), Png()};
    QTest::newRow("4096 faces") << Cfc("多", many) << 4096;

    // The near neighbours of names that are refused: joiners between visible characters, an accent
    // after its letter, a space inside, and right-to-left letters without a control character.
    QTest::newRow("names that only look unusual")
        << Cfc("العربية 表情", {{"👨\u200D👩\u200D👧", Png()}, {"e\u0301", Png()}, {"a b", Png()}}) << 3;

    QTest::newRow("package") << Eip("包", {Png(), Png(Sized(16, 16))}) << 2;
    // Streams shorter than 4096 bytes lie in the mini stream, in sectors of 64 bytes; from 4096 on
    // they lie in ordinary sectors. This row and the next stand on either side of that line.
    QTest::newRow("package, a face one byte under the mini-stream cut-off") << Eip("包", {PngOfSize(4095)}) << 1;
    QTest::newRow("package, a face of exactly the mini-stream cut-off") << Eip("包", {PngOfSize(4096)}) << 1;
    QTest::newRow("package large enough to need the DIFAT chain") << Eip("大", LargeFaces(8)) << 8;
    // The description still says Files/F0001 while the streams are in lower case, so the reader
    // has to look names up without regard to case.
    TEipPlan lower = EipPlan(2);
    lower.configName = QStringLiteral("config");
    lower.filesName = QStringLiteral("files");
    lower.files[0].name = QStringLiteral("f0001");
    QTest::newRow("package with lower-case stream names") << BuildEip(lower).bytes << 2;
    TEipPlan upper = EipPlan(1);
    // The other way round: the description differs in case and the streams are as usual.
    upper.config.replace("Files/F0001", "FILES/f0001");
    QTest::newRow("package naming its files in capitals") << BuildEip(upper).bytes << 1;
    TEipPlan longest = EipPlan(1);
    // Spaces after the root element are still well-formed XML, so they bring Config to exactly the
    // limit without changing what it says.
    longest.config += QByteArray(PackLimits::ConfigBytes - longest.config.size(), ' ');
    QTest::newRow("package whose Config is as long as allowed") << BuildEip(longest).bytes << 1;
    TEipPlan crowded = EipPlan(1);
    // Root, Config, Files and the face, with the rest up to the limit ahead of them.
    crowded.extraEntries = int(PackLimits::DirectoryEntries) - 4;
    QTest::newRow("package with as many directory entries as allowed") << BuildEip(crowded).bytes << 1;
}

void TestPackReader::readsSoundPacksAtEveryLimit()
{
    QFETCH(QByteArray, bytes);
    QFETCH(int, faces);
    TFacePack pack;
    // Caught so that the row fails with the reader's own reason instead of a bare unexpected
    // exception.
    try {
        pack = ReadPack(bytes);
    } catch (const EPackError &error) {
        QFAIL(error.what());
    }
    QCOMPARE(int(pack.faces.size()), faces);
    CheckDecodes(pack);
}

// Each row breaks one thing in a pack that would otherwise read, and gives a piece of the message
// that must come of it. The piece is specific enough to show which check fired. Where a pack
// breaks two rules, the row also settles which of them is told.
void TestPackReader::refusesADamagedPackAndWritesNothing_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("message");

    const QByteArray cfc = Payload('F');
    const QByteArray eip = Payload('A');
    const QList<qsizetype> lengths = PictureLengthFields(cfc);
    // Past the four bytes of the length field, so this is the first byte of the first picture.
    const qsizetype firstPicture = lengths.first() + 4;

    // The collection's fields.
    QTest::newRow("cut in the header") << cfc.left(10) << "文件头超出了文件末尾";
    // 15 bytes hold the whole header and the start of the name, yet the count is what is
    // complained of: it is held against the file's size before the name is read.
    QTest::newRow("cut in the pack's name") << cfc.left(15) << "表情数量 31 与文件大小不符";
    QTest::newRow("cut half-way") << cfc.left(cfc.size() / 2) << "超出了文件末尾";
    QTest::newRow("last byte missing") << cfc.chopped(1) << "第 31 个表情的图片超出了文件末尾";
    QTest::newRow("bytes after the last face") << cfc + "x" << "最后一个表情之后还有 1 字节多余的数据";
    QTest::newRow("wrong magic") << Patched(cfc, 0, "XCFC") << "不是 Tessmir 表情包";
    QTest::newRow("version 1") << Patched(cfc, 4, QByteArray("\1\0", 2)) << "不支持的表情包版本 1";
    // 4000 faces are within the limit of 4096, so only the size can refuse them. A face takes at
    // least 32 + 1 + 1 + 4 = 38 bytes, and 4000 of those do not fit into 1000.
    QTest::newRow("count past the end") << Patched(cfc.left(1000), 8, Le32(4000)) << "表情数量 4000 与文件大小不符";
    QTest::newRow("count past any pack") << Patched(cfc, 8, Le32(100000)) << "表情包有 100000 个表情，最多只能有 4096 个";
    QTest::newRow("no faces") << Patched(cfc, 8, Le32(0)) << "表情包里没有表情";
    // Here all 4097 faces are really in the file, so nothing but the limit stands against them.
    QTest::newRow("more faces than a pack may have")
        << Cfc("多", QList<TCfcFace>(PackLimits::Faces + 1, TCfcFace{"f", Png()}))
        << "表情包有 4097 个表情，最多只能有 4096 个";
    QTest::newRow("picture longer than the file")
        << Patched(cfc, lengths.last(), Le32(quint32(cfc.size()))) << "第 31 个表情的图片超出了文件末尾";
    // This length also runs past the end of the file, but the limit for one face is what must be
    // told.
    QTest::newRow("picture larger than any face") << Patched(cfc, lengths.first(), Le32(0x7FFFFFFF))
                                                   << "第 1 个表情的图片太大";
    QTest::newRow("a face one byte over 1 MiB") << OneFace(PngOfSize(PackLimits::FaceBytes + 1))
                                               << "第 1 个表情的图片太大：有 1048577 字节，每个表情最多只能有 1048576 字节";
    // Inverting the length byte of this pack's 12-byte name turns 12 into 243, so the name takes
    // in the raw bytes of the first face, which are no UTF-8.
    QTest::newRow("flipped pack-name length") << Patched(cfc, 12, QByteArray(1, char(~cfc[12])))
                                              << "表情包的名字不是有效的 UTF-8 文本：偏移 12 处的长度字节";
    // 0xC3 opens a two-byte character, but the bracket after it cannot be its second byte.
    QTest::newRow("shortcut not UTF-8") << Cfc("包", {{"脸", Png(), "\xC3("}})
                                        << "第 1 个表情的快捷键不是有效的 UTF-8 文本";
    QTest::newRow("face name not UTF-8") << Cfc("包", {{"ok", Png()}, {"\xff", Png()}})
                                         << "第 2 个表情的名字不是有效的 UTF-8 文本";

    // Names.
    QTest::newRow("face name climbs out") << Named("../../.bashrc") << "第 1 个表情的名字里有路径字符";
    // A name is used to make a file's name, so one that means a folder is refused even though it
    // has no slash in it.
    QTest::newRow("face name is a path") << Named("..") << "第 1 个表情的名字“..”是路径";
    QTest::newRow("face name with a backslash") << Named("a\\b") << "路径字符";
    QTest::newRow("face name with a control character") << Named("a\nb") << "控制字符";
    QTest::newRow("face name empty") << Named("") << "第 1 个表情没有名字";
    QTest::newRow("pack name is a path") << PackNamed("..") << "表情包的名字“..”是路径";
    QTest::newRow("pack name with a slash") << PackNamed("a/b") << "表情包的名字里有路径字符";
    // The embeddings, overrides and isolates with the characters that end them, and the three
    // invisible direction marks.
    const char16_t bidi[] = {0x202A, 0x202B, 0x202C, 0x202D, 0x202E, 0x2066, 0x2067, 0x2068, 0x2069, 0x200E, 0x200F, 0x061C};
    for (const char16_t c : bidi) {
        // Four digits in capitals, as the message writes them: 0x061C becomes U+061C.
        const QString code = QStringLiteral("U+%1").arg(uint(c), 4, 16, QLatin1Char('0')).toUpper();
        // With U+202E the name abc, the override and gnp.exe would be shown as abcexe.png, so a
        // program would pass for a picture.
        QTest::addRow("face name with %s", qPrintable(code))
            << Named(QStringLiteral("abc") + QChar(c) + QStringLiteral("gnp.exe"))
            << QStringLiteral("第 1 个表情的名字里有改变文字方向的控制字符（%1）").arg(code);
    }
    QTest::newRow("pack name reversed") << PackNamed(QStringLiteral("爱\u202E情")) << "表情包的名字里有改变文字方向的控制字符（U+202E）";
    // Each is made up of zero-width characters or blanks only, alone and mixed; the row is tagged
    // with the first character.
    for (const QString &invisible : {QStringLiteral("\u200B"), QStringLiteral("\u200C\u200D"), QStringLiteral("\uFEFF \u2060"),
                                     QStringLiteral("\u3000\u200B")})
        QTest::addRow("face name of U+%04X", invisible[0].unicode()) << Named(invisible) << "第 1 个表情的名字只有看不见的字符";
    QTest::newRow("pack name of zero-width characters") << PackNamed(QStringLiteral("\u200B\u200B")) << "表情包的名字只有看不见的字符";
    // One mark from each of Unicode's three kinds: non-spacing, enclosing and spacing. At the
    // start of a name there is no letter for them to join.
    for (const char16_t mark : {char16_t(0x0301), char16_t(0x20DD), char16_t(0x0903)})
        QTest::addRow("face name beginning with U+%04X", mark)
            << Named(QString(QChar(mark)) + QStringLiteral("a"))
            << QStringLiteral("第 1 个表情的名字以组合符号（U+%1）开头").arg(uint(mark), 4, 16, QLatin1Char('0')).toUpper();
    // The mark is the whole name here, and it is still told as a leading mark, not as an invisible
    // name.
    QTest::newRow("face name of one accent") << Named(QStringLiteral("\u0301")) << "以组合符号（U+0301）开头";

    // The PNG pictures, one check each.
    const auto plan = [](auto change) {
        TPngPlan s;
        change(s);
        return s;
    };
    // Changes one byte of IHDR's 13 and builds the chunk anew, so that its CRC is right and the
    // value itself is what gets refused. The bytes count from the start of the data: 3 is the low
    // byte of the width, 8 the depth, 9 the colour type, then compression, filter and interlace.
    const auto header = [](int at, char value) {
        return [at, value](QList<QByteArray> &c) {
            QByteArray data = c[0].mid(8, 13);
            data[at] = value;
            c[0] = Chunk("IHDR", data);
        };
    };
    QTest::newRow("not a PNG") << OneFace("GIF89a" + QByteArray(100, '\0')) << "第 1 个表情的 PNG 图片：不是 PNG 图片";
    // Swaps IHDR and IDAT; both are sound in themselves.
    QTest::newRow("first chunk not IHDR") << OneFace(PngWith([](QList<QByteArray> &c) { c.move(0, 1); }))
                                          << "第一个数据块不是 13 字节的 IHDR";
    QTest::newRow("IHDR too long") << OneFace(PngWith([](QList<QByteArray> &c) {
        c[0] = Chunk("IHDR", c[0].mid(8, 13) + "x");
    })) << "第一个数据块不是 13 字节的 IHDR";
    // The width 8 is stored big-endian as 0, 0, 0, 8, so clearing byte 3 makes it zero.
    QTest::newRow("zero width") << OneFace(PngWith(header(3, 0)))
                                << "IHDR 的宽度或高度不对（0×8）";
    // mid(16, 5) keeps the last five bytes of IHDR's data: past the chunk's length and type, and
    // past the width and height.
    QTest::newRow("height past 2^31") << OneFace(PngWith([](QList<QByteArray> &c) {
        c[0] = Chunk("IHDR", Be32(8) + Be32(0x80000000) + c[0].mid(16, 5));
    })) << "IHDR 的宽度或高度不对";
    // Truly a picture of this size with matching rows, so only the limit on its sides can refuse
    // it.
    QTest::newRow("1025 pixels wide") << OneFace(Png(Sized(1025, 1))) << "第 1 个表情的图片有 1025×1 像素，表情最大只能是 1024×1024 像素";
    // At four bytes a pixel this claims 3600000000 bytes. The expected message is about the size,
    // so the header alone must be enough to refuse it, before anything is inflated.
    QTest::newRow("decompression bomb") << OneFace(PngWith([](QList<QByteArray> &c) {
        c[0] = Chunk("IHDR", Be32(30000) + Be32(30000) + c[0].mid(16, 5));
    })) << "第 1 个表情的图片有 30000×30000 像素";
    QTest::newRow("colour type 5") << OneFace(PngWith(header(9, 5))) << "IHDR 的颜色类型 5 不对";
    // The depths 16 and 4 are allowed for other colour types, so this row and the next need depth
    // and colour type to be judged together. The 3 of the row after them fits no type.
    QTest::newRow("16-bit palette") << OneFace(PngWith(header(8, 16), plan([](TPngPlan &s) { s.colour = 3; })))
                                    << "IHDR 的位深 16 不适合颜色类型 3";
    QTest::newRow("4-bit RGB") << OneFace(PngWith(header(8, 4), plan([](TPngPlan &s) { s.colour = 2; })))
                               << "IHDR 的位深 4 不适合颜色类型 2";
    QTest::newRow("3-bit grey") << OneFace(PngWith(header(8, 3), plan([](TPngPlan &s) { s.colour = 0; })))
                                << "IHDR 的位深 3 不适合颜色类型 0";
    QTest::newRow("compression method 1") << OneFace(PngWith(header(10, 1))) << "IHDR 的压缩方法 1 不对";
    QTest::newRow("filter method 1") << OneFace(PngWith(header(11, 1))) << "IHDR 的过滤方法 1 不对";
    QTest::newRow("interlace method 2") << OneFace(PngWith(header(12, 2))) << "IHDR 的隔行方式 2 不对";
    QTest::newRow("IHDR's CRC") << OneFace(PngWith([](QList<QByteArray> &c) { c[0] = Garbled(c[0]); }))
                                << "第 1 个数据块（IHDR）的校验和（CRC）不对";
    // Messages count chunks from 1, so index 1 of the list is the second chunk.
    QTest::newRow("IDAT's CRC") << OneFace(PngWith([](QList<QByteArray> &c) { c[1] = Garbled(c[1]); }))
                                << "第 2 个数据块（IDAT）的校验和（CRC）不对";
    QTest::newRow("IEND's CRC") << OneFace(PngWith([](QList<QByteArray> &c) { c[2] = Garbled(c[2]); }))
                                << "第 3 个数据块（IEND）的校验和（CRC）不对";
    QTest::newRow("chunk type with a digit") << OneFace(PngWith([](QList<QByteArray> &c) {
        c.insert(1, Chunk("tE1t", "x"));
    })) << "第 2 个数据块的类型不对";
    // Only IEND's 12 bytes follow this chunk, so a length 100 above the chunk's whole size ends
    // past the picture. The CRC does not cover the length field, so it needs no renewing.
    QTest::newRow("chunk longer than the picture") << OneFace(PngWith([](QList<QByteArray> &c) {
        c[1] = Patched(c[1], 0, Be32(quint32(c[1].size() + 100)));
    })) << "第 2 个数据块（IDAT）的长度";
    QTest::newRow("chunk length past 2^31") << OneFace(PngWith([](QList<QByteArray> &c) {
        c[1] = Patched(c[1], 0, Be32(0x80000000));
    })) << "第 2 个数据块（IDAT）的长度 2147483648";
    // Takes three of the four bytes of IEND's CRC, so the last chunk begins but cannot end.
    QTest::newRow("chunk cut off") << OneFace(Png().chopped(3)) << "第 3 个数据块被截断了";
    QTest::newRow("second IHDR") << OneFace(PngWith([](QList<QByteArray> &c) { c.insert(1, c[0]); }))
                                 << "第 2 个数据块又是一个 IHDR";
    // A palette picture's chunks are IHDR, PLTE, IDAT and IEND, so index 1 is the palette.
    QTest::newRow("palette picture without PLTE")
        << OneFace(PngWith([](QList<QByteArray> &c) { c.removeAt(1); }, plan([](TPngPlan &s) { s.colour = 3; })))
        << "调色板图片在图片数据之前缺少 PLTE";
    QTest::newRow("grey picture with PLTE")
        << OneFace(PngWith([](QList<QByteArray> &c) { c.insert(1, Chunk("PLTE", QByteArray(6, 'p'))); },
                           plan([](TPngPlan &s) { s.colour = 0; })))
        << "灰度图片不能有 PLTE";
    // An RGBA picture may carry a palette, so what is wrong here is its place after IDAT.
    QTest::newRow("PLTE after the image data")
        << OneFace(PngWith([](QList<QByteArray> &c) { c.insert(2, Chunk("PLTE", QByteArray(6, 'p'))); }))
        << "PLTE 的位置不对（第 3 个数据块）";
    QTest::newRow("two PLTEs") << OneFace(PngWith([](QList<QByteArray> &c) { c.insert(1, c[1]); },
                                                  plan([](TPngPlan &s) { s.colour = 3; })))
                               << "PLTE 的位置不对（第 3 个数据块）";
    // A palette entry is three bytes, and 7 is no multiple of 3.
    QTest::newRow("PLTE not of whole colours") << OneFace(PngWith([](QList<QByteArray> &c) {
        c.insert(1, Chunk("PLTE", QByteArray(7, 'p')));
    })) << "PLTE 的长度 7 不对";
    // 9 bytes are three whole colours, but a 1-bit index can only reach two.
    QTest::newRow("PLTE longer than 1-bit indices need")
        << OneFace(PngWith([](QList<QByteArray> &c) { c[1] = Chunk("PLTE", QByteArray(9, 'p')); },
                           plan([](TPngPlan &s) { s.colour = 3, s.depth = 1; })))
        << "PLTE 的长度 9 不对";
    // The text chunk lands between the two IDATs, so the chunk that breaks the run is the fourth
    // one.
    QTest::newRow("IDATs apart") << OneFace(PngWith([](QList<QByteArray> &c) {
        c.insert(2, Chunk("tEXt", QByteArray("a\0b", 3)));
    }, plan([](TPngPlan &s) { s.idats = 2; }))) << "IDAT 数据块不是连续的（第 4 个数据块）";
    // The capital first letter marks a chunk as critical: a reader that does not know it may not
    // skip it, as it may the lower-case text chunks.
    QTest::newRow("unknown critical chunk") << OneFace(PngWith([](QList<QByteArray> &c) {
        c.insert(1, Chunk("CgBI", "x"));
    })) << "有不认识的关键数据块“CgBI”";
    QTest::newRow("IEND with data") << OneFace(PngWith([](QList<QByteArray> &c) { c[2] = Chunk("IEND", "x"); }))
                                    << "IEND 的长度不是 0";
    QTest::newRow("bytes after IEND") << OneFace(Png() + "x") << "IEND 之后还有 1 字节";
    // 12 bytes of chunk around 3 bytes of data make the 15 in the message.
    QTest::newRow("chunk after IEND") << OneFace(Png() + Chunk("tEXt", QByteArray("a\0b", 3))) << "IEND 之后还有 15 字节";
    QTest::newRow("no IEND") << OneFace(PngWith([](QList<QByteArray> &c) { c.removeLast(); })) << "缺少结尾的 IEND";
    QTest::newRow("no IDAT") << OneFace(PngWith([](QList<QByteArray> &c) { c.removeAt(1); })) << "没有图片数据（IDAT）";
    // A row is a filter byte and 8 * 4 bytes of pixels, so eight rows are 8 * 33 = 264 bytes, and
    // the extra one is the 265th.
    QTest::newRow("one inflated byte too many") << OneFace(Png(plan([](TPngPlan &s) { s.extraInflated = "x"; })))
                                                << "图片数据解压后超过了 8×8 像素所需的 264 字节";
    // The seven passes of an 8 x 8 picture come to 5 + 5 + 9 + 18 + 34 + 68 + 132 = 271 bytes, so
    // 300 more are over a whole further picture.
    QTest::newRow("a picture's worth too many, interlaced")
        << OneFace(Png(plan([](TPngPlan &s) { s.interlaced = true, s.extraInflated = QByteArray(300, '\0'); })))
        << "解压后超过了";
    // qCompress puts a length of four bytes in front of its zlib stream; mid(4) removes it. What
    // follows the picture's stream is thus a sound stream of its own, which a reader that stops at
    // the first end might overlook.
    QTest::newRow("compressed data after the stream")
        << OneFace(Png(plan([](TPngPlan &s) { s.extraCompressed = qCompress(QByteArray(10, 'x')).mid(4); })))
        << "图片数据之后还有";
    QTest::newRow("a byte after the stream") << OneFace(Png(plan([](TPngPlan &s) { s.extraCompressed = "x"; })))
                                             << "图片数据之后还有 1 字节多余的压缩数据";
    // Rows for a height of 7 under a header that says 8: 7 * 33 = 231 bytes. The stream itself is
    // whole, so only the count can show it.
    QTest::newRow("one row short") << OneFace(PngWith([](QList<QByteArray> &c) {
        c[1] = Chunk("IDAT", qCompress(Rows(Sized(8, 7))).mid(4));
    })) << "图片数据解压后只有 231 字节，8×8 像素需要 264 字节";
    // The last four bytes of a zlib stream are its Adler-32. The data is taken out without the
    // chunk's 8 bytes in front and 4 behind, changed, and wrapped again with a right CRC, so that
    // the damage is left for the inflater to find.
    QTest::newRow("Adler-32 wrong") << OneFace(PngWith([](QList<QByteArray> &c) {
        QByteArray data = c[1].mid(8, c[1].size() - 12);
        data[data.size() - 1] = char(data[data.size() - 1] ^ 1);
        c[1] = Chunk("IDAT", data);
    })) << "图片数据无法解压";
    // The first two bytes are a proper zlib header, so the failure comes in the data after it.
    QTest::newRow("not zlib") << OneFace(PngWith([](QList<QByteArray> &c) { c[1] = Chunk("IDAT", "\x78\x9C garbage"); }))
                              << "图片数据无法解压";
    QTest::newRow("filter 5") << OneFace(Png(plan([](TPngPlan &s) { s.filter = 5; }))) << "第 1 行的过滤方式 5 不对";
    // 33 bytes from the end is where the last row starts, with its filter byte. A check of the
    // first row alone would miss it.
    QTest::newRow("filter 5 in the last row") << OneFace(PngWith([](QList<QByteArray> &c) {
        QByteArray rows = Rows(Sized(8, 8));
        rows[rows.size() - 33] = 5;
        c[1] = Chunk("IDAT", qCompress(rows).mid(4));
    })) << "第 8 行的过滤方式 5 不对";
    // Rows are counted afresh in each pass, so the message has to name the pass as well as the
    // row.
    QTest::newRow("filter 255 in the seventh pass") << OneFace(PngWith([](QList<QByteArray> &c) {
        TPngPlan interlaced;
        interlaced.interlaced = true;
        QByteArray rows = Rows(interlaced);
        // The last pass: four rows of 8 pixels, 33 bytes each.
        rows[rows.size() - 4 * 33] = char(255);
        c[1] = Chunk("IDAT", qCompress(rows).mid(4));
    }, plan([](TPngPlan &s) { s.interlaced = true; }))) << "第 7 遍第 1 行的过滤方式 255 不对";
    QTest::newRow("the second face broken") << Cfc("包", {{"a", Png()}, {"b", Png() + "x"}, {"c", Png()}})
                                            << "第 2 个表情的 PNG 图片：IEND 之后还有 1 字节";
    // Checked at once on several threads: the later faces take longest and
    // fail last, and still the first broken face is the one named.
    const auto brokenInTheLastRow = [](quint32 side, quint8 depth) {
        // The last row's filter byte lies one row before the end: side * 4 * depth / 8 bytes of
        // pixels and the filter byte itself. For a side of 256 at 8 bits that is 1025 bytes back.
        TPngPlan plan = Sized(side, side);
        plan.depth = depth;
        return PngWith([plan, side, depth](QList<QByteArray> &c) {
            QByteArray rows = Rows(plan);
            rows[rows.size() - 1 - qsizetype(side) * 4 * depth / 8] = 5;
            c[1] = Chunk("IDAT", qCompress(rows, 1).mid(4));
        }, plan);
    };
    // The first face inflates to 256 * 1025 = 262400 bytes, each of the others to 1024 * 8193 =
    // 8389632.
    QList<TCfcFace> broken{{"a", brokenInTheLastRow(256, 8)}};
    for (int i = 0; i < 6; ++i)
        broken << TCfcFace("b" + QByteArray::number(i), brokenInTheLastRow(1024, 16));
    QTest::newRow("the first of several broken faces") << Cfc("包", broken)
                                                       << "第 1 个表情的 PNG 图片：第 256 行的过滤方式 5 不对";
    // Which check notices the changed byte depends on what lies there, so only the start of the
    // message is asked for.
    QTest::newRow("flipped byte in a shipped picture")
        << Patched(cfc, firstPicture + 200, QByteArray(1, char(cfc[firstPicture + 200] ^ 0x5A)))
        << "第 1 个表情的 PNG 图片";
    // 48 faces of 1 MiB fill the limit exactly, so the 49th passes it however small it is.
    QTest::newRow("faces of 1 MiB and one more face past the stored limit")
        << Cfc("满", QList<TCfcFace>(PackLimits::StoredBytes / PackLimits::FaceBytes, TCfcFace("f", PngOfSize(PackLimits::FaceBytes)))
                        << TCfcFace("g", Png()))
        << "表情包的图片加起来超过了 50331648 字节（到第 49 个表情为止）";
    // The 32 deep faces fill the decoded limit to the byte, and a single further pixel goes over
    // it.
    QList<TCfcFace> deep = DeepFaces(32);
    deep << TCfcFace{"再一个", Png(Sized(1, 1))};
    QTest::newRow("16-bit faces one pixel past the decoded limit") << Cfc("深", deep)
                                                                    << "表情包的图片解码后超过了 268435456 字节（到第 33 个表情为止）";

    // The package's container.
    QTest::newRow("package cut in half") << eip.left(eip.size() / 2) << "复合文档";
    QTest::newRow("package header only") << eip.left(512) << "复合文档";
    // The header keeps the sector size as a power of two at 0x1E, and 0x0A would mean sectors of
    // 1024 bytes.
    QTest::newRow("package with another sector size") << Patched(eip, 0x1E, QByteArray("\x0A\0", 2))
                                                       << "复合文档的版本或扇区大小不受支持";
    QTest::newRow("package with another mini-stream cut-off") << Patched(eip, 0x38, Le32(4097)) << "复合文档的小流界限不对";
    // 0x2C is the count of table sectors. One of them covers 128 sectors of the file, so the
    // quotient plus 2 is more than a file of this size has use for.
    QTest::newRow("package claiming more table sectors than it has")
        << Patched(eip, 0x2C, Le32(quint32(eip.size() / 512 / 128 + 2))) << "复合文档的分配表有";
    // 0x48 is the count of DIFAT sectors; here it is set to the number of bytes in the file, far
    // more sectors than there are.
    QTest::newRow("package claiming a DIFAT chain past the file") << Patched(eip, 0x48, Le32(quint32(eip.size())))
                                                                  << "复合文档的 DIFAT 链有";
    QTest::newRow("package directory loops") << EipWithLoopingDirectory() << "复合文档中目录的扇区链成环";
    // A number that no table of this file reaches. It is not one of the values that mark the end
    // of a chain, so it has to be told as a broken one.
    QTest::newRow("package directory beyond the table") << Patched(eip, 0x30, Le32(0x00FFFFFF))
                                                        << "复合文档中目录的扇区链断了（指向 16777215）";
    QTest::newRow("package table sector past the file") << Patched(eip, 0x4C, Le32(0x7FFFFF00))
                                                        << "复合文档的分配表指向扇区 2147483392，超出了文件";
    // The header does not count as a sector, hence the minus one. Sectors are numbered from 0, so
    // the count itself is the first number outside the file, and a check that is off by one would
    // let it through.
    const quint32 sectors = quint32(eip.size() / 512 - 1);
    QTest::newRow("package table sector just past the file") << Patched(eip, 0x4C, Le32(sectors))
                                                             << QStringLiteral("复合文档的分配表指向扇区 %1，超出了文件（只有 %1 个扇区）").arg(sectors);
    // 0x40 is the count of mini-table sectors. Multiplied by 512 it no longer fits 32 bits, so the
    // sum has to be made in a wider type.
    QTest::newRow("package mini table past the file") << Patched(eip, 0x40, Le32(0x7FFFFFFF))
                                                      << "复合文档的小分配表大小超出了文件";

    // Sixteen large faces need some 31500 sectors and so about 247 table sectors. The header lists
    // 109 of them, and a DIFAT sector lists 127 more and a link, so two DIFAT sectors are needed.
    const TEip large = BuildEip([] {
        TEipPlan s = EipPlan(0);
        s.config = Config("大", 16);
        int i = 0;
        for (const QByteArray &png : LargeFaces(16))
            s.files << TEipStream{QStringLiteral("F%1").arg(++i, 4, 10, QLatin1Char('0')), png};
        return s;
    }());
    // The rows below change the link from the first DIFAT sector to the second, which only means
    // something while there are two.
    QCOMPARE(large.difatSectors.size(), 2);
    // The last four bytes of a DIFAT sector, at 508, name the next one; here it names itself.
    QTest::newRow("package whose DIFAT chain loops")
        << Patched(large.bytes, qsizetype(large.difatSectors[0] + 1) * 512 + 508, Le32(large.difatSectors[0]))
        << "复合文档的 DIFAT 链成环";
    // The same link led out of the file, where the row above led it back.
    QTest::newRow("package whose DIFAT chain leaves the file")
        << Patched(large.bytes, qsizetype(large.difatSectors[0] + 1) * 512 + 508, Le32(0x7FFFFFF0))
        << "复合文档的DIFAT 链指向扇区 2147483632，超出了文件";
    const quint32 largeSectors = quint32(large.bytes.size() / 512 - 1);
    // 0x44 names the first DIFAT sector, so this chain is wrong before its first step.
    QTest::newRow("package whose DIFAT chain starts just past the file")
        << Patched(large.bytes, 0x44, Le32(largeSectors))
        << QStringLiteral("复合文档的DIFAT 链指向扇区 %1，超出了文件").arg(largeSectors);
    // The chain has two sectors and the header now admits to one, so part of the table is never
    // listed.
    QTest::newRow("package whose DIFAT chain ends early")
        << Patched(large.bytes, 0x48, Le32(1)) << "复合文档的分配表不完整（DIFAT 链太短）";

    // Inside an entry of 128 bytes the rows below use these places: the name at 0, its length at
    // 0x40, the type at 0x42, the left and right neighbours at 0x44 and 0x48, the first sector at
    // 0x74 and the size at 0x78.
    const TEip small = BuildEip(EipPlan(2));
    // Entries: root, Config, Files, F0001, F0002.
    QTest::newRow("package directory tree loops")
        << Patched(small.bytes, EntryAt(small, 4) + 0x44, Le32(3)) << "复合文档的目录树不对：“Files”的子项指向第 3 个目录项";
    // Entry 1 is Config, which hangs from the root. Reached from within Files as well, it would
    // have two parents.
    QTest::newRow("package directory tree climbs to the root's children")
        << Patched(small.bytes, EntryAt(small, 4) + 0x48, Le32(1)) << "复合文档的目录树不对";
    QTest::newRow("package directory tree past its entries")
        << Patched(small.bytes, EntryAt(small, 3) + 0x44, Le32(small.entries)) << "复合文档的目录树不对";
    QTest::newRow("package entry of an unknown type")
        << Patched(small.bytes, EntryAt(small, 4) + 0x42, QByteArray(1, '\3')) << "复合文档第 4 个目录项的类型 3 不对";
    // 0x43 is 67. The name field is 64 bytes of UTF-16, so a length must be even and no more than
    // 64.
    QTest::newRow("package entry with a bad name length")
        << Patched(small.bytes, EntryAt(small, 4) + 0x40, QByteArray("\x43\0", 2)) << "复合文档第 4 个目录项的名字长度 67 不对";
    // Five UTF-16 units are 10 bytes, written over F0002 with its length left as it is. The new
    // name differs from F0001 in case only, which counts as the same name.
    QTest::newRow("package with two streams of one name")
        << Patched(small.bytes, EntryAt(small, 4), QByteArray(reinterpret_cast<const char *>(u"f0001"), 10))
        << "复合文档的“Files”里有两个叫“f0001”的项";
    QTest::newRow("package without a root")
        << Patched(small.bytes, EntryAt(small, 0) + 0x42, QByteArray(1, '\1')) << "复合文档没有根目录";
    // 64 bytes are one mini sector, so the stream claims exactly one sector more than its chain
    // has.
    QTest::newRow("package stream longer than its chain")
        << Patched(small.bytes, EntryAt(small, 3) + 0x78, Le32(quint32(Png().size() + 64)))
        << "第 1 个表情的文件“Files/F0001”：复合文档中流“F0001”被截断了";
    // 0x00F00000 is 15728640. The size is refused for being over the limit of a face, not for
    // being more than the file holds.
    QTest::newRow("package stream longer than the file")
        << Patched(small.bytes, EntryAt(small, 3) + 0x78, Le32(0x00F00000)) << "第 1 个表情的图片太大：有 15728640 字节，每个表情最多只能有 1048576 字节";
    // 5000 bytes are over the mini-stream cut-off, so this face's chain is in the main table and
    // can be bent there. Its entry is number 3, after the root, Config and Files.
    const TEip regular = BuildEip(EipPlan(1, PngOfSize(5000)));
    const quint32 start = qFromLittleEndian<quint32>(regular.bytes.constData() + EntryAt(regular, 3) + 0x74);
    // Taking the first table sector is enough while the face starts below sector 128, which a
    // package this small keeps to.
    const quint32 fatSector = qFromLittleEndian<quint32>(regular.bytes.constData() + 0x4C);
    QTest::newRow("package stream chain loops")
        << Patched(regular.bytes, qsizetype(fatSector + 1) * 512 + 4 * start, Le32(start))
        << QStringLiteral("第 1 个表情的文件“Files/F0001”：复合文档中流“F0001”的扇区链成环（扇区 %1）").arg(start);
    TEipPlan crowded = EipPlan(1);
    // Root, Config, Files and the face are four entries, so the limit less 3 makes one too many;
    // the largest sound package above uses the limit less 4.
    crowded.extraEntries = int(PackLimits::DirectoryEntries) - 3;
    QTest::newRow("package with one directory entry too many") << BuildEip(crowded).bytes << "复合文档的目录项超过了 16384 个";

    // The package's description and its faces.
    const auto described = [](const QByteArray &config, int faces = 1) {
        // Puts any description over a package whose streams are sound. faces must cover what the
        // description refers to, or the row would fail for a missing stream.
        TEipPlan s = EipPlan(faces);
        s.config = config;
        return BuildEip(s).bytes;
    };
    // Two faces, so the rows built on it pass 2 for the streams.
    const QByteArray config = Config("包", 2);
    TEipPlan noConfig = EipPlan(1);
    noConfig.configName = QStringLiteral("Konfig");
    QTest::newRow("package without Config") << BuildEip(noConfig).bytes << "表情包的说明（Config）：复合文档中没有“Config”";
    // The 1048801 in the message is the 225 bytes of this config and 1048576 spaces, so a change
    // to what Config() writes changes the number expected here.
    QTest::newRow("package Config too long") << described(config + QByteArray(PackLimits::ConfigBytes, ' '))
                                            << "表情包的说明（Config）太长：有 1048801 字节，最多只能有 1048576 字节";
    QTest::newRow("package Config not XML") << described("not XML") << "表情包的说明（Config）第 1 行";
    // Looks for the second face by searching on from just after the first, then keeps 20 bytes of
    // it, which leaves its tag open. The line number in the message is that of the cut.
    QTest::newRow("package Config cut inside its second face") << described(config.left(config.indexOf("<Face key", config.indexOf("<Face key") + 1) + 20), 2)
                                                               << "表情包的说明（Config）第 4 行";
    // The entity b would grow to only twelve letters, so it is no limit that is passed here: a
    // document type definition is refused as such.
    QTest::newRow("package Config with nested entities")
        << described("<?xml version=\"1.0\"?><!DOCTYPE x [<!ENTITY a \"aaaa\"><!ENTITY b \"&a;&a;&a;\">]>"
                     "<FacePackage version=\"1\" name=\"&b;\"/>")
        << "有文档类型定义（DTD）";
    QTest::newRow("package Config of another root") << described("<Faces version=\"1\" name=\"x\"/>")
                                                    << "表情包的说明（Config）里没有 FacePackage";
    QTest::newRow("package Config of version 2") << described(Replaced(config, "version=\"1\" name", "version=\"2\" name"))
                                                 << "不支持的表情包版本 2";
    QTest::newRow("package Config with an unknown element")
        << described(Replaced(config, "<Face key=\"K0002\"", "<Fake key=\"K0002\""), 2) << "说明里有不认识的“Fake”";
    QTest::newRow("package Config with a second root") << described(config + "<FacePackage/>", 2)
                                                       << "不是有效的 XML";
    QTest::newRow("package without faces") << described("<FacePackage version=\"1\" name=\"空\"/>", 0)
                                           << "表情包里没有表情";
    // Changed directly in the finished package, where Config lies as plain UTF-8. Here and in the
    // other rows that replace text in eip, the new text has as many bytes as the old, or every
    // sector after it would shift.
    QTest::newRow("package name missing") << Replaced(eip, "name=\"QQ爱情\"", "nome=\"QQ爱情\"") << "表情包没有名字";
    // Written as a character reference, so the control character exists only once the XML is read;
    // names have to be checked after that.
    QTest::newRow("package name reversed") << described(Replaced(config, "name=\"包\"", "name=\"&#x202E;包\""), 2)
                                           << "表情包的名字里有改变文字方向的控制字符（U+202E）";
    QTest::newRow("package face name climbs out")
        << Replaced(eip, "name=\"爱你\" file=\"Files/F0001\"", "name=\"../../\" file=\"Files/F0001\"")
        << "第 1 个表情的名字里有路径字符";
    QTest::newRow("package face name of zero-width spaces")
        << described(Replaced(config, "name=\"name2\"", "name=\"&#x200B;&#x200D;\""), 2) << "第 2 个表情的名字只有看不见的字符";
    QTest::newRow("package face file outside its storage")
        << Replaced(eip, "file=\"Files/F0001\"", "file=\"Files/../01\"") << "第 1 个表情的文件名“Files/../01”不对";
    // The stream Config does exist, but a face may only name one inside Files.
    QTest::newRow("package face file in the root") << described(Replaced(config, "Files/F0002", "Config"), 2)
                                                   << "第 2 个表情的文件名“Config”不对";
    QTest::newRow("package face file missing") << described(Replaced(config, "Files/F0002", "Files/F0009"), 2)
                                               << "第 2 个表情的文件“Files/F0009”：复合文档中没有“Files/F0009”";
    // The second name differs from the first in case and still leads to the same stream, so the
    // comparison has to ignore case too.
    QTest::newRow("package faces naming one stream") << described(Replaced(config, "Files/F0002", "files/f0001"), 2)
                                                     << "第 2 个表情和第 1 个表情是同一个文件“files/f0001”";
    // The loop runs up to and including the limit, which makes 4097 faces, each with a stream of
    // its own, so that no stream is named twice.
    QByteArray many = "<FacePackage version=\"1\" name=\"多\">";
    for (int i = 0; i <= PackLimits::Faces; ++i)
        many += "<Face name=\"f" + QByteArray::number(i) + "\" file=\"Files/F" + QByteArray::number(i + 1).rightJustified(4, '0') + "\"/>";
    QTest::newRow("package of 4097 faces") << described(many + "</FacePackage>", PackLimits::Faces + 1)
                                           << "表情包里的表情超过了 4096 个";

    // A package's faces are checked while its description is read; what is
    // said is the same as if they were checked after it: the description
    // first, then the streams, the limits, and the first damaged picture.
    const QByteArray damaged = PngWith([](QList<QByteArray> &c) { c[1] = Garbled(c[1]); });
    // Swaps the pictures in a sound plan, and the description too if one is given. The description
    // otherwise fits the number of pictures.
    const auto faces = [](QList<QByteArray> pictures, const QByteArray &config = {}) {
        TEipPlan s = EipPlan(int(pictures.size()));
        for (qsizetype i = 0; i < pictures.size(); ++i)
            s.files[i].bytes = pictures[i];
        if (!config.isEmpty())
            s.config = config;
        return BuildEip(s).bytes;
    };
    QTest::newRow("package face with a damaged picture") << faces({Png(), damaged, Png()})
                                                         << "第 2 个表情的 PNG 图片：第 2 个数据块（IDAT）的校验和（CRC）不对";
    // Eight damaged pictures may be found in any order when they are checked at once; the lowest
    // one has to be named.
    QTest::newRow("package faces damaged, the first named")
        << faces({Png(), damaged, damaged, damaged, damaged, damaged, damaged, damaged, damaged})
        << "第 2 个表情的 PNG 图片";
    // The description breaks off inside the second face, after the first face and its damaged
    // picture could already have been looked at. The description still comes first.
    QTest::newRow("package face damaged before its Config breaks")
        << faces({damaged, Png()}, config.left(config.indexOf("<Face key", config.indexOf("<Face key") + 1) + 20))
        << "表情包的说明（Config）第 4 行";
    // A size past the limits is told ahead of an earlier face's bad CRC.
    QTest::newRow("package face damaged before a face past the limits") << faces({damaged, Png(Sized(1025, 1))})
                                                                        << "第 2 个表情的图片有 1025×1 像素";
    // The same holds for two faces that share a stream.
    QTest::newRow("package face damaged before two faces naming one stream")
        << faces({damaged, Png(), Png()}, Replaced(Config("包", 3), "Files/F0003", "files/f0002"))
        << "第 3 个表情和第 2 个表情是同一个文件“files/f0002”";
}

void TestPackReader::refusesADamagedPackAndWritesNothing()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QString, message);
    QTemporaryDir home;
    const QString path = home.filePath(QStringLiteral("tessmir.cfc"));
    QVERIFY(WriteFile(path, bytes));
    // This folder does not exist yet. Its appearing at all would show that something was written.
    const QString library = home.filePath(QStringLiteral("Tessmir"));
    // At once, and as the importer does at its start: read on a thread of
    // its own, saved once the program is up.
    const std::function<TImportedFile()> imports[] = {
        [&] { return ImportPackFile(path, library); },
        [&] {
            // Result() hands the failure of the import's thread on to this one, so both ways can
            // be judged by the same catch.
            TPackImport import(path, library);
            import.Save();
            return import.Result();
        },
    };
    for (const auto &import : imports) {
        try {
            import();
            // Reached only if the import returned, that is, if the damaged pack was taken.
            QFAIL("the damaged pack was imported");
        } catch (const EImportError &error) {
            const QString said = QString::fromUtf8(error.what());
            // What the user is told starts with the file's path, so a failed import can be told
            // from others.
            QVERIFY2(said.startsWith(QStringLiteral("无法导入表情包“%1”：").arg(path)), qPrintable(said));
            // Text() is searched rather than what(), because what() leaves the particulars of a
            // damaged format to Detail().
            QVERIFY2(error.Text().contains(message), qPrintable(error.Text()));
            // A pack that breaks its format is told as damaged, and how it
            // breaks it only as the detail.
            QVERIFY2(error.Detail().isEmpty() || (said.contains(QStringLiteral("文件已损坏或不完整")) &&
                                                  !said.contains(message) && error.Detail().contains(message)),
                     qPrintable(error.Text()));
        }
        // Looked at after each of the two ways, so the second starts from a clean folder and
        // leftovers of either are noticed.
        QCOMPARE(EntriesBelow(home.path()), QStringList{QStringLiteral("tessmir.cfc")});
    }
}

// In added, -1 stands for a pack that must be refused with the message; any other number is how
// many faces must be saved.
void TestPackReader::hostilePacksCostBoundedMemory_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<int>("added");
    QTest::addColumn<QString>("message");

    // One 1 MiB stream named by 1024 faces: 1 GiB to save from a file of 1 MiB.
    TEipPlan aliasing;
    aliasing.files << TEipStream{QStringLiteral("F0001"), PngOfSize(PackLimits::FaceBytes)};
    aliasing.config = "<FacePackage version=\"1\" name=\"同一个\">";
    for (int i = 0; i < 1024; ++i)
        aliasing.config += "<Face name=\"f" + QByteArray::number(i) + "\" file=\"Files/F0001\"/>";
    aliasing.config += "</FacePackage>";
    QTest::newRow("aliasing package") << BuildEip(aliasing).bytes << -1 << "第 2 个表情和第 1 个表情是同一个文件“Files/F0001”";

    TEipPlan deep = EipPlan(4);
    // At 128 bytes an entry the directory alone comes to 51200000 bytes, so it has to be refused
    // before it is kept whole.
    deep.extraEntries = 400000;
    QTest::newRow("deep directory") << BuildEip(deep).bytes << -1 << "复合文档的目录项超过了 16384 个";

    // 64 MiB of zeros after a 16 x 16 picture's rows, in 60 faces.
    TPngPlan bomb;
    bomb.width = 16;
    bomb.height = 16;
    // The zeros are almost nothing once compressed. Inflated in full, the 60 faces would come to
    // 3840 MiB; the 1040 bytes in the message are 16 rows of 1 + 16 * 4.
    bomb.extraInflated = QByteArray(64 << 20, '\0');
    bomb.level = 9;
    const QByteArray bombPng = Png(bomb);
    QList<TCfcFace> bombs;
    for (int i = 0; i < 60; ++i)
        bombs << TCfcFace{"炸" + QByteArray::number(i), bombPng};
    QTest::newRow("extra image data") << Cfc("炸弹", bombs) << -1 << "图片数据解压后超过了 16×16 像素所需的 1040 字节";

    // The one sound pack of the table. It is at the limit, with 256 MiB of pictures when decoded,
    // and must be saved within the same kind of bound.
    QTest::newRow("16-bit faces at the decoded limit") << Cfc("深", DeepFaces(32)) << 32 << QString();
    QTest::newRow("reversed names") << Cfc("包", {{"a", Png()}, {"abc\u202Egnp.exe", Png()}}) << -1
                                    << "第 2 个表情的名字里有改变文字方向的控制字符（U+202E）";
}

void TestPackReader::hostilePacksCostBoundedMemory()
{
    QFETCH(QByteArray, bytes);
    QFETCH(int, added);
    QFETCH(QString, message);
    QTemporaryDir home;
    const QString path = home.filePath(QStringLiteral("hostile.pack"));
    QVERIFY(WriteFile(path, bytes));
    const QString library = home.filePath(QStringLiteral("Tessmir"));
    // The probe's output lies next to the pack, so it must be gone before the folder is looked at.
    const QString output = home.filePath(QStringLiteral("output"));

    // The probe runs alone, so that its peak is its own.
    const QByteArray probe = QFile::encodeName(QStringLiteral(TESSMIR_PACKPROBE));
    const QByteArray pathName = QFile::encodeName(path), libraryName = QFile::encodeName(library),
                     outputName = QFile::encodeName(output);
    // posix_spawn wants pointers to char that are not const, hence the casts. The named byte
    // arrays keep the texts alive until the call is over, and the null ends the list.
    char *arguments[] = {const_cast<char *>(probe.constData()), const_cast<char *>(pathName.constData()),
                         const_cast<char *>(libraryName.constData()), nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The actions run in the order they are added: standard output is opened on the file first,
    // and then standard error is made a copy of it. The other way round, errors would go wherever
    // this test's output goes.
    posix_spawn_file_actions_addopen(&actions, 1, outputName.constData(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    pid_t child = 0;
    // Gives back the error number itself and does not set errno, so 0 is the only success. environ
    // hands this process's environment on to the probe.
    const int spawned = posix_spawn(&child, probe.constData(), &actions, nullptr, arguments, environ);
    // Released before the check, since a failed check returns at once.
    posix_spawn_file_actions_destroy(&actions);
    QCOMPARE(spawned, 0);
    int status = 0;
    // Waits for the probe to end, so its output is complete when it is read.
    QCOMPARE(waitpid(child, &status, 0), child);
    // A probe that crashed or was killed by a signal fails here, before its output is taken for an
    // answer.
    QVERIFY(WIFEXITED(status));
    QStringList lines = QString::fromUtf8(ReadFile(output)).trimmed().split(QLatin1Char('\n'));
    QFile::remove(output);
    // The probe's last line is its peak; a process started from this one
    // would inherit this one's peak in ru_maxrss.
    const qint64 peak = lines.takeLast().toLongLong() * 1024;
    const QString said = lines.join(QLatin1Char('\n'));

    // The probe ends with 1 and the message when it refuses a pack, and with 0 and the number of
    // faces when it has saved one.
    if (added < 0) {
        QVERIFY2(WEXITSTATUS(status) == 1, qPrintable(said));
        QVERIFY2(said.contains(message), qPrintable(said));
        QCOMPARE(EntriesBelow(home.path()), QStringList{QStringLiteral("hostile.pack")});
    } else {
        QVERIFY2(WEXITSTATUS(status) == 0, qPrintable(said));
        QCOMPARE(said.toInt(), added);
        // The faces are saved in a folder with the pack's name, and the number of files there has
        // to bear out the number the probe reported.
        QCOMPARE(QDir(library + QStringLiteral("/深")).entryList(QDir::Files).size(), added);
    }
    // The file, a copy of each face's bytes, the inflation buffers of a few
    // threads and the program itself (about 10 MiB); nothing that grows with
    // what the pack claims. Under the address sanitizer every allocation
    // costs more and freed memory is held back for a while.
#ifdef __SANITIZE_ADDRESS__
    const qint64 bound = 4 * bytes.size() + (320 << 20);
#else
    // The factor 2 pays for the file and a copy of its pictures. For a pack of 1 MiB the bound is
    // 66 MiB, whatever its header claims.
    const qint64 bound = 2 * bytes.size() + (64 << 20);
#endif
    QVERIFY2(peak < bound, qPrintable(QStringLiteral("peak %1 MiB, bound %2 MiB").arg(peak >> 20).arg(bound >> 20)));
}

void TestPackReader::readingKeepsNothingOpen()
{
    QTemporaryDir home;
    const QString path = home.filePath(QStringLiteral("tessmir.eip"));
    QVERIFY(WriteFile(path, Payload('A')));
    // The pack is dropped at the end of this statement, so what is looked for next is a descriptor
    // that outlives both the call and its result.
    ReadPackFile(path);
    // Under Linux this folder has a link for each open descriptor, leading to the file behind it.
    for (const QFileInfo &descriptor : QDir(QStringLiteral("/proc/self/fd")).entryInfoList(QDir::System))
        QVERIFY(descriptor.symLinkTarget() != path);
}

void TestPackReader::refusesWhatIsNoPlainFile_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("message");
    QTest::newRow("missing") << "missing" << "无法打开文件：文件不存在";
    QTest::newRow("a folder") << "folder" << "这是一个文件夹，不是表情包文件";
    QTest::newRow("a FIFO no one writes") << "fifo" << "这不是普通文件，不能作为表情包读取";
    QTest::newRow("a link to a FIFO") << "link to fifo" << "这不是普通文件，不能作为表情包读取";
    QTest::newRow("an endless device") << "device" << "这不是普通文件，不能作为表情包读取";
}

void TestPackReader::refusesWhatIsNoPlainFile()
{
    // What is at the name is asked of the open file, not of the name: a FIFO
    // would keep a reader waiting for good, a device never ends.
    QFETCH(QString, kind);
    QFETCH(QString, message);
    QTemporaryDir home;
    QString path = home.filePath(QStringLiteral("表情.eip"));
    // The system's own calls need the path in the file system's encoding. It is taken from the
    // first path, where the folder or FIFO is to be made.
    const QByteArray name = QFile::encodeName(path);
    if (kind == QLatin1String("folder")) {
        QVERIFY(QDir().mkpath(path));
    } else if (kind == QLatin1String("fifo")) {
        QCOMPARE(::mkfifo(name.constData(), 0600), 0);
    } else if (kind == QLatin1String("link to fifo")) {
        const QString fifo = home.filePath(QStringLiteral("管道"));
        QCOMPARE(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
        // The name is that of an ordinary link and only its target is the FIFO, so looking at the
        // name without following it would not do.
        QVERIFY(QFile::link(fifo, path));
    } else if (kind == QLatin1String("device")) {
        path = QStringLiteral("/dev/zero");
    }
    // Stays empty if nothing is thrown, which then fails the comparison. The whole text is
    // compared: the reader alone does not add the words about the failed import and its path.
    QString said;
    try {
        ReadPackFile(path);
    } catch (const std::exception &error) {
        said = QString::fromUtf8(error.what());
    }
    QCOMPARE(said, message);
}

void TestPackReader::aStopEndsTheReading_data()
{
    QTest::addColumn<QByteArray>("pack");
    QTest::addColumn<int>("stopAt");
    const QByteArray collection = Cfc("深", DeepFaces(32));
    QList<QByteArray> pngs;
    for (const TCfcFace &face : DeepFaces(32))
        pngs << face.png;
    // The same 32 pictures in both containers, so a stop is tried in each reader with the same
    // work still to be done.
    const QByteArray package = Eip("深", pngs);
    // At the last face the reading itself is over, and only the checks of
    // the pictures still to be done can see the stop.
    for (const int at : {0, 15, 31}) {
        QTest::addRow("collection, at face %d", at) << collection << at;
        QTest::addRow("package, at face %d", at) << package << at;
    }
}

void TestPackReader::aStopEndsTheReading()
{
    QFETCH(QByteArray, pack);
    QFETCH(int, stopAt);

    // Told before the reading starts.
    {
        // A flag that is already up must end the reading from bytes and from a file alike.
        std::atomic<bool> stop{true};
        QVERIFY_THROWS_EXCEPTION(EImportStopped, ReadPack(pack, &stop));
        QTemporaryDir home;
        const QString path = home.filePath(QStringLiteral("tessmir.eip"));
        QVERIFY(WriteFile(path, pack));
        QVERIFY_THROWS_EXCEPTION(EImportStopped, ReadPackFile(path, &stop));
    }

    // Told while a face is read: no face after it is taken.
    std::atomic<bool> stop{false};
    std::vector<size_t> found;
    const auto stopThere = [&](size_t face) {
        // Noted before the flag goes up, so the face at which the stop is told is itself in the
        // list.
        found.push_back(face);
        if (face == size_t(stopAt))
            stop = true;
    };
    QVERIFY_THROWS_EXCEPTION(EImportStopped, ReadPack(pack, &stop, stopThere));
    // For a stop at face 15 this is 0 to 15, sixteen numbers. The comparison thus shows that faces
    // come in order, that none comes twice, and that none follows the stop.
    std::vector<size_t> upToTheStop(size_t(stopAt) + 1);
    std::iota(upToTheStop.begin(), upToTheStop.end(), size_t(0));
    QCOMPARE(found, upToTheStop);

    // Not told: the same pack reads.
    stop = false;
    // The flag is passed here too, now lowered, so it is its value and not its presence that ends
    // a reading.
    QCOMPARE(ReadPack(pack, &stop).faces.size(), size_t(32));
}

void TestPackReader::anImportBegunEarlyWritesOnlyOnceSaved()
{
    QTemporaryDir home;
    const QString path = home.filePath(QStringLiteral("tessmir.eip"));
    QVERIFY(WriteFile(path, Payload('A')));
    const QString library = home.filePath(QStringLiteral("Tessmir"));
    const QStringList onlyThePack{QStringLiteral("tessmir.eip")};

    // Never saved (the program could not start): read and checked whole,
    // and nothing written, nothing run after.
    std::atomic<int> thens{0};
    // The count is atomic because what is to follow runs on the import's thread, not on this one.
    const auto count = [&thens](const TImportedFile &) { ++thens; };
    {
        // Goes out of scope unsaved at the end of the block, so the folder is looked at only after
        // the import is gone.
        TPackImport import(path, library, nullptr, count);
    }
    QCOMPARE(EntriesBelow(home.path()), onlyThePack);
    QCOMPARE(thens.load(), 0);

    // Told to stop before it was saved: nothing is written either.
    {
        // Declared before the import that holds its address, so it is destroyed after it.
        std::atomic<bool> stop{false};
        TPackImport import(path, library, &stop, count);
        stop = true;
        // Save() was never called, so Result() must not wait for it for good: the stop has to end
        // that wait as well.
        QVERIFY_THROWS_EXCEPTION(EImportStopped, import.Result());
    }
    QCOMPARE(EntriesBelow(home.path()), onlyThePack);
    QCOMPARE(thens.load(), 0);

    // Saved: the same faces as an import at once, and what was to follow ran
    // once on the import's own thread, with them, before the result came.
    std::thread::id ranOn;
    QStringList seen;
    // ranOn and seen are written on the import's thread without a lock. That is sound only because
    // this thread does not read them until Result() has returned.
    TPackImport import(path, library, nullptr, [&](const TImportedFile &file) {
        ranOn = std::this_thread::get_id();
        seen = file.imported.files;
        ++thens;
    });
    import.Save();
    const TImportedFile file = import.Result();
    QCOMPARE(thens.load(), 1);
    // A thread id that was never set equals the default one, so the first half shows that the
    // function ran, and the second that it ran on another thread.
    QVERIFY(ranOn != std::thread::id() && ranOn != std::this_thread::get_id());
    QCOMPARE(seen, file.imported.files);
    QCOMPARE(file.imported.added, int(ReadPack(Payload('A')).faces.size()));
    // The files and the faces are in the same order, and the bytes saved are the picture's own,
    // not a picture encoded anew.
    for (qsizetype i = 0; i < file.imported.files.size(); ++i)
        QCOMPARE(ReadFile(file.imported.files[i]), file.pack.faces[size_t(i)].png);
    // Importing the same pack again ends with the same list of files, with no second set under
    // other names.
    QCOMPARE(ImportPackFile(path, library).imported.files, file.imported.files);
}

// The thread that checks a face's picture beside the reading cannot have the
// memory to inflate it: the reading ends with the shortage, for the importer
// to say so, instead of the program ending with it.
void TestPackReader::aCheckerOutOfMemoryEndsTheReadingNotTheProgram()
{
    // The odd size is chosen for its inflated length, 23 * (1 + 37 * 4) = 3427 bytes, which other
    // arrays are unlikely to share. Eight faces leave work over while the first is waited on.
    const QByteArray pack = Cfc("满", QList<TCfcFace>(8, TCfcFace{"f", Png(Sized(37, 23))}));
    testThread = std::this_thread::get_id();
    arrayRefused = false;
    // Its rows, RGBA, each after its filter byte.
    failingArray = 23 * (1 + 37 * 4);
    bool ranOut = false;
    try {
        // Runs on the test's thread as each face is read. Holding it at the first face keeps this
        // thread from checking that face itself, where the allocation would succeed.
        ReadPack(pack, nullptr, [](size_t face) {
            // The first face is waited on, so that a checker, and not this
            // thread, takes it.
            // Whether it came is checked once the reading has ended.
            if (face == 0) {
                // Waits up to a minute for the refusal. A check that failed in here would only
                // leave the lambda, so the outcome is judged after the reading.
                [[maybe_unused]] const bool refused = QTest::qWaitFor([] { return arrayRefused.load(); }, 60000);
            }
        });
    } catch (const std::bad_alloc &) {
        // Only bad_alloc counts: the shortage must arrive as itself, carried from the checker's
        // thread to this one, and not as a damaged picture.
        ranOut = true;
    }
    failingArray = 0;
    // Asked first, because without a refusal the second check would say nothing about how a
    // shortage is handled.
    QVERIFY(arrayRefused);
    QVERIFY(ranOut);
}

// Makes a main without a window system, which decoding with QImage does not need. The moc output
// is included after it because the class with Q_OBJECT is defined in this source and not in a
// header.
QTEST_GUILESS_MAIN(TestPackReader)
#include "tst_packreader.moc"
