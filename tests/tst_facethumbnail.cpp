// A face's thumbnail against what Qt's own reader makes of the same file:
// pixel for pixel, for the pictures decoded here and for those left to Qt;
// pictures too big to be decoded at all; and the queue that decodes a
// view's faces on threads of its own.

#include "FaceThumbnail.h"
#include "LibraryModel.h"
#include "PackBuilder.h"
#include "TestFiles.h"
#include "ThumbnailFixtures.h"
#include "Waits.h"

#include <QDir>
#include <QFile>
#include <QImageReader>
#include <QPixmapCache>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <atomic>
#include <memory>
#include <optional>
#include <thread>

#include <sys/stat.h>

using namespace PackBuilder;

namespace {

// What Qt's reader shows of png at side: the whole picture scaled smoothly
// (how the thumbnails decoded here are scaled), or Qt's own scaled reading
// (what a picture left to it gets).
enum class TReference { Whole, QtScaled };

QImage Reference(const QString &file, int side, TReference reference)
{
    QImageReader reader(file, "png");
    const QSize size = reader.size();
    const bool smaller = size.isValid() && (size.width() > side || size.height() > side);
    // A face one pixel wide keeps its pixel.
    const QSize fitted = size.scaled(side, side, Qt::KeepAspectRatio).expandedTo(QSize(1, 1));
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

Q_DECLARE_METATYPE(std::optional<QSize>)

class TestFaceThumbnail : public QObject {
    Q_OBJECT

private slots:
    void init();
    void matchesQtsReader_data();
    void matchesQtsReader();
    void unreadableFilesShowNothing_data();
    void unreadableFilesShowNothing();
    void theSizeReadIsBoundedBeforeAnyDecoding_data();
    void theSizeReadIsBoundedBeforeAnyDecoding();
    void picturesBeyondTheBoundAreNeverDecoded_data();
    void picturesBeyondTheBoundAreNeverDecoded();
    void theQueueDecodesOffTheCallersThread();
    void aNewViewDropsTheFacesNotStarted();
    void theQueueEndsWithNothingRunning();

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
    for (quint8 filter = 0; filter <= 4; ++filter) {
        QTest::addRow("RGBA, %s", filters[filter]) << Png(Plan(120, 120, 6, filter)) << 64 << TReference::Whole;
        QTest::addRow("RGB, %s", filters[filter]) << Png(Plan(37, 23, 2, filter)) << 16 << TReference::Whole;
        QTest::addRow("grey, %s", filters[filter]) << Png(Plan(21, 30, 0, filter)) << 16 << TReference::Whole;
    }
    QTest::newRow("smaller than the square: not enlarged") << Png(Plan(40, 12, 6, 4)) << 64 << TReference::Whole;
    QTest::newRow("exactly the square") << Png(Plan(64, 64, 6, 3)) << 64 << TReference::Whole;
    QTest::newRow("one pixel") << Png(Plan(1, 1, 6, 4)) << 64 << TReference::Whole;
    QTest::newRow("one column, tall") << Png(Plan(1, 300, 2, 4)) << 64 << TReference::Whole;
    QTest::newRow("one row, as wide as a face may be") << Png(Plan(4096, 1, 6, 1)) << 64 << TReference::Whole;
    QTest::newRow("wide, keeps its shape") << Png(Plan(300, 50, 6, 1)) << 64 << TReference::Whole;
    TPngPlan split = Plan(90, 70, 6, 4);
    split.idats = 5;
    QTest::newRow("image data in five IDATs") << Png(split) << 64 << TReference::Whole;

    // Left to Qt's reader.
    TPngPlan grey = Plan(50, 50, 0, 0);
    grey.noisy = false;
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
    QTest::newRow("bigger than a megapixel") << Png(Plan(1100, 1000, 2, 0)) << 64 << TReference::QtScaled;
    QByteArray badCrc = Png(Plan(80, 80, 6, 4));
    badCrc[badCrc.size() - 20] = char(badCrc[badCrc.size() - 20] ^ 0x40);
    QTest::newRow("a chunk's CRC broken") << badCrc << 64 << TReference::QtScaled;
    QTest::newRow("bytes after IEND") << Png(Plan(80, 80, 6, 4)) + "trailing" << 64 << TReference::QtScaled;
    TPngPlan longer = Plan(80, 80, 6, 4);
    longer.extraInflated = QByteArray(100, '\x01');
    QTest::newRow("more image data than rows") << Png(longer) << 64 << TReference::QtScaled;
    QTest::newRow("truncated") << Png(Plan(80, 80, 6, 4)).chopped(300) << 64 << TReference::QtScaled;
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

void TestFaceThumbnail::theSizeReadIsBoundedBeforeAnyDecoding_data()
{
    QTest::addColumn<QSize>("stored");
    QTest::addColumn<std::optional<QSize>>("read");
    const int most = LibraryLimits::FaceSide;
    QTest::newRow("a pack's face, fitted") << QSize(1024, 1024) << std::optional(QSize(64, 64));
    QTest::newRow("smaller than the square: as it is") << QSize(40, 12) << std::optional(QSize(40, 12));
    QTest::newRow("wide, keeps its shape") << QSize(2000, 1000) << std::optional(QSize(64, 32));
    QTest::newRow("at the bound") << QSize(most, most) << std::optional(QSize(64, 64));
    QTest::newRow("one pixel wide, at the bound's height") << QSize(1, most) << std::optional(QSize(1, 64));
    QTest::newRow("a pixel too wide") << QSize(most + 1, 10) << std::optional<QSize>();
    QTest::newRow("a pixel too tall") << QSize(10, most + 1) << std::optional<QSize>();
    QTest::newRow("8000 x 8000") << QSize(8000, 8000) << std::optional<QSize>();
    QTest::newRow("the most a PNG may claim") << QSize(INT_MAX, INT_MAX) << std::optional<QSize>();
    QTest::newRow("no size: the header was not read") << QSize() << std::optional<QSize>();
    QTest::newRow("no rows") << QSize(10, 0) << std::optional<QSize>();
}

// The size Qt's reader is asked for: never more than the square, and nothing
// at all for a picture beyond the bound, whose every row Qt would inflate.
void TestFaceThumbnail::theSizeReadIsBoundedBeforeAnyDecoding()
{
    QFETCH(QSize, stored);
    QFETCH(std::optional<QSize>, read);
    QCOMPARE(ThumbnailReadSize(stored, 64), read);
}

void TestFaceThumbnail::picturesBeyondTheBoundAreNeverDecoded_data()
{
    QTest::addColumn<QByteArray>("png");
    QTest::addColumn<bool>("shown");
    const quint32 most = quint32(LibraryLimits::FaceSide);
    QTest::newRow("at the bound: decoded, scaled") << BlankPng(most, most) << true;
    QTest::newRow("a pixel too wide") << BlankPng(most + 1, 64) << false;
    QTest::newRow("a pixel too tall") << BlankPng(64, most + 1) << false;
    QTest::newRow("8000 x 8000") << BlankPng(8000, 8000) << false;
    // Of the usual kind, decoded here without Qt's reader.
    QTest::newRow("a pixel too wide, RGBA") << Png(Plan(most + 1, 200, 6, 1)) << false;
    QTest::newRow("a pixel too tall, grey") << Png(Plan(200, most + 1, 0, 2)) << false;
}

// Sound pictures, every row of which Qt's reader would inflate (an 8000 x
// 8000 one in over half a second): beyond the bound the thumbnail is none,
// as for a broken file, and nothing is decoded.
void TestFaceThumbnail::picturesBeyondTheBoundAreNeverDecoded()
{
    QFETCH(QByteArray, png);
    QFETCH(bool, shown);
    const QString file = folder_->filePath(QStringLiteral("巨图.png"));
    QVERIFY(WriteFile(file, png));
    QVERIFY(QImageReader(file).size().isValid());
    const QImage thumbnail = FaceThumbnail(file, 64);
    QCOMPARE(!thumbnail.isNull(), shown);
    if (shown) {
        QVERIFY(thumbnail.width() <= 64 && thumbnail.height() <= 64);
        QCOMPARE(thumbnail.size(), Reference(file, 64, TReference::QtScaled).size());
    }
}

// While a face is still being decoded the caller goes on: what it asks for
// is none until Decoded says it is in the cache, and the caller's thread
// answers its events meanwhile.
void TestFaceThumbnail::theQueueDecodesOffTheCallersThread()
{
    QPixmapCache::clear();
    const QString file = folder_->filePath(QStringLiteral("表情.png"));
    QVERIFY(WriteFile(file, Png(Plan(120, 90, 6, 4))));
    TThumbnailGate gate;
    TThumbnailQueue queue(gate.Decoder());
    QSignalSpy decoded(&queue, &TThumbnailQueue::Decoded);

    QVERIFY(!queue.Thumbnail(file, 64));
    QVERIFY(gate.WaitStarted(1));
    bool answered = false;
    QMetaObject::invokeMethod(&queue, [&] { answered = true; }, Qt::QueuedConnection);
    AWAIT(answered);
    // Asked again while it is decoded: once is enough.
    QVERIFY(!queue.Thumbnail(file, 64));
    QCOMPARE(gate.Finished(), 0);
    QCOMPARE(decoded.count(), 0);
    QVERIFY(!gate.AskedOnWindowThread());

    gate.Open();
    AWAIT(decoded.count() == 1);
    QCOMPARE(decoded.first(), (QVariantList{file, 64}));
    const std::optional<QPixmap> thumbnail = queue.Thumbnail(file, 64);
    QVERIFY(thumbnail);
    QCOMPARE(thumbnail->toImage(), QPixmap::fromImage(FaceThumbnail(file, 64)).toImage());
    QCOMPARE(gate.Started(), QStringList{file});
}

// The faces of a view left before they were decoded are not decoded for
// nothing: those running finish, the rest never start, and a later view
// that wants one asks again.
void TestFaceThumbnail::aNewViewDropsTheFacesNotStarted()
{
    QPixmapCache::clear();
    QStringList files;
    for (int i = 0; i < 10; ++i) {
        files << folder_->filePath(QStringLiteral("表情%1.png").arg(i));
        QVERIFY(WriteFile(files.last(), Png(Plan(40, 40, 6, 4))));
    }
    const QString next = folder_->filePath(QStringLiteral("下一个.png"));
    QVERIFY(WriteFile(next, Png(Plan(40, 40, 6, 4))));
    TThumbnailGate gate;
    TThumbnailQueue queue(gate.Decoder());
    for (const QString &file : files)
        QVERIFY(!queue.Thumbnail(file, 64));
    // Both of the queue's threads are held.
    QVERIFY(gate.WaitStarted(2));
    queue.Cancel();
    gate.Open();
    // Faces are started in the order asked: once the next view's face has
    // come, every face asked before it has started or never will.
    QVERIFY(!queue.Thumbnail(next, 64));
    AWAIT(queue.Thumbnail(next, 64).has_value());
    const QStringList started = gate.Started();
    const QString dropped = files.last();
    QVERIFY2(!started.contains(dropped) && started.size() < files.size(), qPrintable(started.join(u' ')));

    QVERIFY(!queue.Thumbnail(dropped, 64));
    AWAIT(queue.Thumbnail(dropped, 64).has_value());
    QCOMPARE(gate.Started().last(), dropped);
}

// The queue goes with its window: faces not started are dropped and those
// running are waited for, so that no thread decodes into a window gone.
void TestFaceThumbnail::theQueueEndsWithNothingRunning()
{
    QPixmapCache::clear();
    QStringList files;
    for (int i = 0; i < 20; ++i) {
        files << folder_->filePath(QStringLiteral("表情%1.png").arg(i));
        QVERIFY(WriteFile(files.last(), Png(Plan(40, 40, 6, 4))));
    }
    TThumbnailGate gate;
    auto queue = std::make_unique<TThumbnailQueue>(gate.Decoder());
    for (const QString &file : files)
        QVERIFY(!queue->Thumbnail(file, 64));
    QVERIFY(gate.WaitStarted(1));
    // Opened from elsewhere as the queue's end begins, which waits for the
    // faces running; the faces the gate lets on meanwhile are a few at most.
    std::atomic<bool> ending = false;
    std::thread opener([&] {
        while (!ending)
            std::this_thread::yield();
        gate.Open();
    });
    ending = true;
    queue.reset();
    opener.join();
    QCOMPARE(gate.Finished(), gate.Started().size());
    QVERIFY2(gate.Started().size() < files.size(), qPrintable(gate.Started().join(u' ')));
}

QTEST_MAIN(TestFaceThumbnail)
#include "tst_facethumbnail.moc"
