/*
 * Checks the stored form of pictures: a 16-byte header followed by raw 32-bit pixels. The pictures
 * built into the resources are compared with their PNG files and shown to be used in place,
 * without a copy. A small picture made here goes through StoredForm and back through
 * FromStoredForm, and damaged variants of such bytes must come back as a null image.
 */
#include "StoredImage.h"

#include <QResource>
#include <QTest>

#include <cstring>

class TestStoredImage : public QObject {
    Q_OBJECT

private slots:
    void storedPicturesAreTheirPngsPixels_data();
    void storedPicturesAreTheirPngsPixels();
    void storedPictureIsNotCopied();
    void roundTrip();
    void damagedFormIsRefused_data();
    void damagedFormIsRefused();
};

void TestStoredImage::storedPicturesAreTheirPngsPixels_data()
{
    QTest::addColumn<QString>("png");
    for (char letter = 'a'; letter <= 'o'; ++letter) {
        const QString preview = QStringLiteral(":/previews/%1.png").arg(QLatin1Char(letter));
        QTest::newRow(qPrintable(preview)) << preview;
    }
    for (const int side : {16, 22, 24, 32, 48, 64, 128}) {
        const QString icon = QStringLiteral(":/icons/%1x%1/apps/tessmir.png").arg(side);
        QTest::newRow(qPrintable(icon)) << icon;
    }
}

// The windows show the stored pixels where they used to decode the PNG
// files: the two must be the same picture, format and all.
void TestStoredImage::storedPicturesAreTheirPngsPixels()
{
    QFETCH(QString, png);
    const QImage decoded(png);
    QVERIFY(!decoded.isNull());
    const QImage stored = StoredImage(QString(png).replace(QStringLiteral(".png"), QStringLiteral(".qimg")));
    // Format and size are compared on their own so that a failure prints both values; the pixel
    // comparison would just say false.
    QCOMPARE(stored.format(), decoded.format());
    QCOMPARE(stored.size(), decoded.size());
    QVERIFY(stored == decoded);
}

void TestStoredImage::storedPictureIsNotCopied()
{
    const QResource stored(QStringLiteral(":/previews/a.qimg"));
    // A compressed resource would hand out packed bytes, and the address check below would mean
    // nothing.
    QCOMPARE(stored.compressionAlgorithm(), QResource::NoCompression);
    const QImage image = StoredImage(stored.fileName());
    QCOMPARE(static_cast<const void *>(image.constBits()), static_cast<const void *>(stored.data() + 16));
}

void TestStoredImage::roundTrip()
{
    QImage image(5, 3, QImage::Format_ARGB32);
    // The factors keep every channel within 255 (at most 160 for red and green) and give each
    // pixel its own colour, so swapped rows or columns show.
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            image.setPixel(x, y, qRgba(x * 40, y * 80, 200, 100 + x));
    const QByteArray stored = StoredForm(image);
    QCOMPARE(stored.size(), 16 + 5 * 3 * 4);
    QVERIFY(FromStoredForm(stored) == image);
    QCOMPARE(FromStoredForm(stored).format(), QImage::Format_ARGB32);
    // Bytes at an odd address are copied, not read in place.
    const QByteArray odd = QByteArray(1, 0) + stored;
    const QImage fromOdd = FromStoredForm(QByteArrayView(odd).sliced(1));
    QVERIFY(fromOdd == image);
    QVERIFY(reinterpret_cast<quintptr>(fromOdd.constBits()) % 4 == 0);
    // Pictures of other depths have no stored form.
    QVERIFY(StoredForm(image.convertToFormat(QImage::Format_RGB888)).isEmpty());
}

void TestStoredImage::damagedFormIsRefused_data()
{
    QTest::addColumn<QByteArray>("stored");
    QImage image(4, 2, QImage::Format_RGB32);
    image.fill(Qt::red);
    const QByteArray good = StoredForm(image);
    QVERIFY(!FromStoredForm(good).isNull());
    // Overwrites one 32-bit header field in native byte order: width at 4, height at 8, format at
    // 12. The length stays at 16 + 4 * 2 * 4 = 48 bytes.
    const auto withField = [&](int offset, quint32 value) {
        QByteArray changed = good;
        std::memcpy(changed.data() + offset, &value, sizeof value);
        return changed;
    };
    QTest::newRow("empty") << QByteArray();
    QTest::newRow("header cut off") << good.left(15);
    QTest::newRow("last row cut off") << good.chopped(4);
    QTest::newRow("a pixel more") << good + QByteArray(4, 0);
    QTest::newRow("not the magic") << QByteArray(good).replace(0, 4, "PNG!");
    // Five by two pixels need 40 bytes, but 32 follow the header.
    QTest::newRow("width says more") << withField(4, 5);
    QTest::newRow("height says more") << withField(8, 3);
    QTest::newRow("no width") << withField(4, 0);
    QTest::newRow("format out of range") << withField(12, QImage::NImageFormats);
    // A valid format, but with 16 bits a pixel.
    QTest::newRow("format of another depth") << withField(12, QImage::Format_RGB16);
}

void TestStoredImage::damagedFormIsRefused()
{
    QFETCH(QByteArray, stored);
    QVERIFY(FromStoredForm(stored).isNull());
}

QTEST_GUILESS_MAIN(TestStoredImage)
#include "tst_storedimage.moc"
