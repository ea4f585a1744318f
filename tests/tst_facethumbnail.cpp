// A face's thumbnail against what Qt's own reader makes of the same file:
// pixel for pixel, for the pictures decoded here and for those left to Qt.

#include "FaceThumbnail.h"
#include "LibraryModel.h"
#include "PackBuilder.h"
#include "TestFiles.h"

#include <QDir>
#include <QFile>
#include <QImageReader>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>

using namespace PackBuilder;

namespace {

// What Qt's reader shows of png at side: the whole picture scaled smoothly
// (how the thumbnails decoded here are scaled), or Qt's own scaled reading
// (what a picture left to it gets).
enum class TReference { Whole, QtScaled };

// Gives the expected picture for file. TReference::Whole reads at full size and then scales
// smoothly, while QtScaled hands the target size to the reader before it decodes. The two can give
// different pixels, so each row must name the way that fits its picture. An unreadable file gives
// a null image.
QImage Reference(const QString &file, int side, TReference reference)
{
    QImageReader reader(file, "png");
    const QSize size = reader.size();
    // Pictures are only ever shrunk: a side equal to the square's doesn't count as larger, and a
    // size the reader can't tell leaves the picture unscaled.
    const bool smaller = size.isValid() && (size.width() > side || size.height() > side);
    // Fits the longer side and rounds the other down: 37x23 in 16 becomes 16x9, since 16 * 23 / 37
    // is 9.9.
    const QSize fitted = size.scaled(side, side, Qt::KeepAspectRatio);
    if (reference == TReference::QtScaled) {
        if (smaller)
            reader.setScaledSize(fitted);
        return reader.read();
    }
    const QImage whole = reader.read();
    return smaller ? whole.scaled(fitted, Qt::IgnoreAspectRatio, Qt::SmoothTransformation) : whole;
}

// Puts chunk second, behind the plan's first one. PNG wants IHDR first and tRNS ahead of the image
// data, so this place suits both.
QByteArray WithChunk(const TPngPlan &plan, const QByteArray &chunk)
{
    QList<QByteArray> chunks = PngChunks(plan);
    chunks.insert(1, chunk);
    return Png(chunks);
}

// colour is PNG's colour type: 0 grey, 2 RGB, 3 palette, 4 grey with alpha, 6 RGBA. Noise is on
// unless the caller clears it afterwards.
TPngPlan Plan(quint32 width, quint32 height, quint8 colour, quint8 filter, quint8 depth = 8, bool interlaced = false)
{
    TPngPlan plan;
    plan.width = width;
    plan.height = height;
    plan.colour = colour;
    plan.filter = filter;
    plan.depth = depth;
    plan.interlaced = interlaced;
    plan.noisy = true;
    return plan;
}

} // namespace

class TestFaceThumbnail : public QObject {
    Q_OBJECT

private slots:
    void init();
    void matchesQtsReader_data();
    void matchesQtsReader();
    void unreadableFilesShowNothing_data();
    void unreadableFilesShowNothing();

private:
    // Replaced before every data row, which also deletes the previous folder. The rows reuse the
    // same file names, so a leftover would make mkdir, link or mkfifo fail.
    std::unique_ptr<QTemporaryDir> folder_;
};

void TestFaceThumbnail::init()
{
    folder_ = std::make_unique<QTemporaryDir>();
    QVERIFY(folder_->isValid());
}

void TestFaceThumbnail::matchesQtsReader_data()
{
    QTest::addColumn<QByteArray>("png");
    QTest::addColumn<int>("side");
    QTest::addColumn<TReference>("reference");

    // Every filter, on noise, where a wrong predictor shows on every pixel
    // after it; a face of the packs' own shape and size.
    const char *filters[] = {"none", "sub", "up", "average", "paeth"};
    // The three colour types take 4, 3 and 1 bytes a pixel, which is how far back sub, average and
    // paeth look for the left neighbour.
    for (quint8 filter = 0; filter <= 4; ++filter) {
        QTest::addRow("RGBA, %s", filters[filter]) << Png(Plan(120, 120, 6, filter)) << 64 << TReference::Whole;
        QTest::addRow("RGB, %s", filters[filter]) << Png(Plan(37, 23, 2, filter)) << 16 << TReference::Whole;
        QTest::addRow("grey, %s", filters[filter]) << Png(Plan(21, 30, 0, filter)) << 16 << TReference::Whole;
    }
    QTest::newRow("smaller than the square: not enlarged") << Png(Plan(40, 12, 6, 4)) << 64 << TReference::Whole;
    QTest::newRow("exactly the square") << Png(Plan(64, 64, 6, 3)) << 64 << TReference::Whole;
    QTest::newRow("one pixel") << Png(Plan(1, 1, 6, 4)) << 64 << TReference::Whole;
    // Fitting 1x300 into 64 gives a width of 64 * 1 / 300, rounded down to 0; QImage::scaled
    // raises that to 1, so 1x64 is expected.
    QTest::newRow("one column, tall") << Png(Plan(1, 300, 2, 4)) << 64 << TReference::Whole;
    QTest::newRow("wide, keeps its shape") << Png(Plan(300, 50, 6, 1)) << 64 << TReference::Whole;
    // The IDATs carry one zlib stream between them, so inflating must go on across chunk borders.
    TPngPlan split = Plan(90, 70, 6, 4);
    split.idats = 5;
    QTest::newRow("image data in five IDATs") << Png(split) << 64 << TReference::Whole;

    // Left to Qt's reader.
    TPngPlan grey = Plan(50, 50, 0, 0);
    grey.noisy = false;
    // tRNS holds 16-bit big-endian samples, here grey 5. The length is passed because the first
    // byte is zero, where a plain C string would end.
    QTest::newRow("grey with a transparent grey")
        << WithChunk(grey, Chunk("tRNS", QByteArray("\x00\x05", 2))) << 32 << TReference::QtScaled;
    TPngPlan rgb = Plan(50, 50, 2, 0);
    rgb.noisy = false;
    QTest::newRow("RGB with a transparent colour")
        << WithChunk(rgb, Chunk("tRNS", QByteArray("\x00\x00\x00\x03\x00\x06", 6))) << 32 << TReference::QtScaled;
    QTest::newRow("interlaced") << Png(Plan(120, 120, 6, 4, 8, true)) << 64 << TReference::QtScaled;
    QTest::newRow("palette") << Png(Plan(70, 70, 3, 1)) << 64 << TReference::QtScaled;
    QTest::newRow("16 bits") << Png(Plan(70, 70, 6, 2, 16)) << 64 << TReference::QtScaled;
    QTest::newRow("grey and alpha") << Png(Plan(70, 70, 4, 3)) << 64 << TReference::QtScaled;
    QTest::newRow("1-bit grey") << Png(Plan(70, 70, 0, 0, 1)) << 64 << TReference::QtScaled;
    // 1,100,000 pixels in plain unfiltered RGB, so only the size sets this row apart from those
    // decoded here.
    QTest::newRow("bigger than a megapixel") << Png(Plan(1100, 1000, 2, 0)) << 64 << TReference::QtScaled;
    QByteArray badCrc = Png(Plan(80, 80, 6, 4));
    // IEND takes the last 12 bytes and the CRC before it 4, so this flips a bit in the data of the
    // chunk ahead of IEND. Its stored CRC stays as it was and no longer matches.
    badCrc[badCrc.size() - 20] = char(badCrc[badCrc.size() - 20] ^ 0x40);
    QTest::newRow("a chunk's CRC broken") << badCrc << 64 << TReference::QtScaled;
    QTest::newRow("bytes after IEND") << Png(Plan(80, 80, 6, 4)) + "trailing" << 64 << TReference::QtScaled;
    TPngPlan longer = Plan(80, 80, 6, 4);
    // The rows need 80 * (1 + 80 * 4) = 25680 bytes inflated; these 100 are beyond that.
    longer.extraInflated = QByteArray(100, '\x01');
    QTest::newRow("more image data than rows") << Png(longer) << 64 << TReference::QtScaled;
    QTest::newRow("truncated") << Png(Plan(80, 80, 6, 4)).chopped(300) << 64 << TReference::QtScaled;
    // PNG's filter types run from 0 to 4, so 5 is the first invalid one.
    QByteArray badFilter = Png([] {
        TPngPlan plan = Plan(80, 80, 6, 4);
        plan.filter = 5;
        return plan;
    }());
    QTest::newRow("a filter PNG does not have") << badFilter << 64 << TReference::QtScaled;
}

void TestFaceThumbnail::matchesQtsReader()
{
    QFETCH(QByteArray, png);
    QFETCH(int, side);
    QFETCH(TReference, reference);
    // The name isn't ASCII, so the path's encoding is tried on every row too.
    const QString file = folder_->filePath(QStringLiteral("表情.png"));
    QVERIFY(WriteFile(file, png));

    const QImage expected = Reference(file, side, reference);
    const QImage thumbnail = FaceThumbnail(file, side);
    // For damaged files Qt's reader decides: where it gives nothing the thumbnail must be null,
    // and where it still gives a picture the thumbnail must show the same.
    QCOMPARE(thumbnail.isNull(), expected.isNull());
    if (expected.isNull())
        return;
    QVERIFY(thumbnail.width() <= side && thumbnail.height() <= side);
    QCOMPARE(thumbnail.size(), expected.size());
    // The two images may be stored in different formats; converting both to one makes this a
    // comparison of pixels.
    QCOMPARE(thumbnail.convertToFormat(QImage::Format_ARGB32), expected.convertToFormat(QImage::Format_ARGB32));
}

void TestFaceThumbnail::unreadableFilesShowNothing_data()
{
    QTest::addColumn<QString>("kind");
    QTest::newRow("no file") << QStringLiteral("none");
    QTest::newRow("a link to a sound face") << QStringLiteral("link");
    QTest::newRow("a folder") << QStringLiteral("folder");
    // Opening a FIFO for reading normally waits for a writer, so a plain open would hang the test
    // here.
    QTest::newRow("a FIFO, which no one writes") << QStringLiteral("fifo");
    // A sound PNG followed by FaceBytes zeros, so the file passes the limit by the PNG's own
    // length. Trailing bytes alone don't spoil a picture, as the row for bytes after IEND shows.
    QTest::newRow("bigger than a face may be") << QStringLiteral("huge");
    QTest::newRow("not a picture") << QStringLiteral("text");
    QTest::newRow("empty") << QStringLiteral("empty");
}

void TestFaceThumbnail::unreadableFilesShowNothing()
{
    QFETCH(QString, kind);
    const QString sound = folder_->filePath(QStringLiteral("sound.png"));
    QVERIFY(WriteFile(sound, Png(Plan(40, 40, 6, 4))));
    // Shows that the link's target does give a thumbnail, so a null result for the link comes from
    // its being a link.
    QVERIFY(!FaceThumbnail(sound, 64).isNull());
    const QString file = folder_->filePath(QStringLiteral("face.png"));
    if (kind == QLatin1String("link"))
        QVERIFY(QFile::link(sound, file));
    else if (kind == QLatin1String("folder"))
        QVERIFY(QDir().mkdir(file));
    else if (kind == QLatin1String("fifo"))
        QCOMPARE(::mkfifo(QFile::encodeName(file).constData(), 0600), 0);
    else if (kind == QLatin1String("huge"))
        QVERIFY(WriteFile(file, Png(Plan(40, 40, 6, 4)) + QByteArray(LibraryLimits::FaceBytes, '\0')));
    else if (kind == QLatin1String("text"))
        QVERIFY(WriteFile(file, "这不是图片"));
    else if (kind == QLatin1String("empty"))
        QVERIFY(WriteFile(file, {}));
    // Kind "none" matches no branch above and arrives here with no file at that path.
    QVERIFY(FaceThumbnail(file, 64).isNull());
}

QTEST_GUILESS_MAIN(TestFaceThumbnail)
#include "tst_facethumbnail.moc"
