#include "JPEGImage.h"
#include "JpegSamples.h"

#include <QBuffer>
#include <QImageWriter>
#include <QPainter>
#include <QResource>
#include <QTest>

#include <utility>
#include <vector>

using namespace JpegSamples;

namespace {

QByteArray StoredHelpPicture()
{
    return QResource(QStringLiteral(":/help/help.jpg")).uncompressedData();
}

// A small picture written by Qt's own encoder, in the given pixel format.
QByteArray Encoded(QImage::Format format, bool progressive)
{
    QImage image(64, 48, format);
    image.fill(Qt::white);
    {
        QPainter painter(&image);
        painter.fillRect(8, 8, 32, 24, QColor(200, 30, 80));
    }
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, "jpeg");
    writer.setProgressiveScanWrite(progressive);
    writer.write(image);
    return bytes;
}

// A noisy 256 x 256 picture with the given scans (libjpeg's baseline when
// none), without chroma subsampling: the most blocks a scan can cover.
QByteArray Libjpeg(std::vector<jpeg_scan_info> scans = {}, TCoding coding = TCoding::Huffman)
{
    TPicture picture;
    picture.fullChroma = true;
    picture.scans = std::move(scans);
    picture.coding = coding;
    return Encode(picture);
}

// The first count scans of a script: every coefficient sent, the last ones
// not refined to their end, which is still a valid picture.
std::vector<jpeg_scan_info> FirstScans(std::vector<jpeg_scan_info> scans, int count)
{
    scans.resize(count);
    return scans;
}

// The entropy-coded data of a baseline picture: after its one scan header.
qsizetype ScanData(const QByteArray &jpeg)
{
    const qsizetype scan = jpeg.indexOf("\xFF\xDA");
    return scan + 2 + ((quint8(jpeg[scan + 2]) << 8) | quint8(jpeg[scan + 3]));
}

} // namespace

class TestJPEGImage : public QObject {
    Q_OBJECT

private slots:
    void storedHelpPicturesDecode_data();
    void storedHelpPicturesDecode();
    void otherKindsDecode_data();
    void otherKindsDecode();
    void costliestAcceptedDecode_data();
    void costliestAcceptedDecode();
    void badDataRaisesAndKeepsThePicture_data();
    void badDataRaisesAndKeepsThePicture();
};

void TestJPEGImage::storedHelpPicturesDecode_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QSize>("size");
    QTest::newRow("1x") << QStringLiteral(":/help/help.jpg") << QSize(736, 599);
    QTest::newRow("2x") << QStringLiteral(":/help/help@2x.jpg") << QSize(1472, 1198);
}

void TestJPEGImage::storedHelpPicturesDecode()
{
    QFETCH(QString, path);
    TJPEGImage picture;
    picture.LoadFromData(QResource(path).uncompressedData());
    QTEST(picture.Image().size(), "size");
    // The top-left corner of the picture is its light pink backdrop, which
    // the generator draws from #fff0f5: red, then blue, then green.
    const QColor corner = picture.Image().pixelColor(2, 2);
    QVERIFY2(qAbs(corner.red() - 0xff) <= 6 && qAbs(corner.green() - 0xf0) <= 6 && qAbs(corner.blue() - 0xf5) <= 6,
             qPrintable(corner.name()));
}

void TestJPEGImage::otherKindsDecode_data()
{
    QTest::addColumn<QByteArray>("data");
    QTest::addColumn<QColor>("red");
    QTest::newRow("baseline, three components") << Encoded(QImage::Format_RGB32, false) << QColor(200, 30, 80);
    QTest::newRow("progressive") << Encoded(QImage::Format_RGB32, true) << QColor(200, 30, 80);
    // Grey keeps the grey Qt drew: (11 R + 16 G + 5 B) / 32.
    QTest::newRow("one grey component") << Encoded(QImage::Format_Grayscale8, false) << QColor(96, 96, 96);
}

// The costliest pictures the decoder takes: its most scans, the deepest
// refinement it allows, no chroma subsampling.
void TestJPEGImage::costliestAcceptedDecode_data()
{
    QTest::addColumn<QByteArray>("data");
    QTest::newRow("16 scans") << Libjpeg(SpectralScans(16));
    QTest::newRow("16 scans refined from bit 3") << Libjpeg(RefiningScans(3, 1));
}

void TestJPEGImage::costliestAcceptedDecode()
{
    QFETCH(QByteArray, data);
    TJPEGImage picture;
    picture.LoadFromData(data);
    QCOMPARE(picture.Image().size(), QSize(256, 256));
}

void TestJPEGImage::otherKindsDecode()
{
    QFETCH(QByteArray, data);
    TJPEGImage picture;
    picture.LoadFromData(data);
    QCOMPARE(picture.Image().size(), QSize(64, 48));
    QFETCH(QColor, red);
    const QColor inside = picture.Image().pixelColor(20, 20);
    const QColor outside = picture.Image().pixelColor(60, 44);
    QVERIFY(outside.lightness() > 240);
    // The saturated area keeps its colour, channel by channel.
    QVERIFY2(qAbs(inside.red() - red.red()) <= 8 && qAbs(inside.green() - red.green()) <= 8 &&
                 qAbs(inside.blue() - red.blue()) <= 8,
             qPrintable(inside.name()));
}

void TestJPEGImage::badDataRaisesAndKeepsThePicture_data()
{
    QTest::addColumn<QByteArray>("data");
    const QByteArray good = StoredHelpPicture();
    QByteArray corrupted = good;
    // Overwrite the frame header's marker: the picture has no size any more.
    const qsizetype frame = corrupted.indexOf("\xFF\xC0");
    QVERIFY(frame > 0);
    corrupted[frame + 1] = char(0x57);
    QByteArray badTables = good;
    badTables.replace(badTables.indexOf("\xFF\xC4") + 4, 40, QByteArray(40, char(0xFF)));

    QTest::newRow("truncated") << good.left(good.size() / 2);
    QTest::newRow("frame header corrupted") << corrupted;
    QTest::newRow("Huffman tables corrupted") << badTables;
    QTest::newRow("not a JPEG") << QByteArray("GIF89a this is something else");
    QTest::newRow("empty") << QByteArray();
    const QByteArray noise = Libjpeg();
    const qsizetype scan = ScanData(noise);
    // Cut half-way through its scan, the end marker put back.
    QTest::newRow("cut off, end marker put back") << noise.left(scan + (noise.size() - scan) / 2) + "\xFF\xD9";
    // A stray restart marker a third of the way through the scan, in a
    // picture that has no restart intervals.
    QTest::newRow("scan corrupted") << QByteArray(noise).insert(scan + (noise.size() - scan) / 3, "\xFF\xD3");
    // Work without a picture to show for it: one scan more than allowed, far
    // more, refinement a bit deeper than allowed, arithmetic coding.
    QTest::newRow("17 scans") << Libjpeg(SpectralScans(17));
    QTest::newRow("193 scans") << Libjpeg(SpectralScans(193));
    QTest::newRow("refined from bit 4") << Libjpeg(FirstScans(RefiningScans(4, 1), 16));
    QTest::newRow("arithmetic coding, baseline") << Libjpeg({}, TCoding::Arithmetic);
    QTest::newRow("arithmetic coding, 16 scans") << Libjpeg(RefiningScans(3, 1), TCoding::Arithmetic);
    QTest::newRow("larger than any picture shown") << [&] {
        QByteArray large = good;
        large[frame + 5] = char(0x07), large[frame + 6] = char(0xD0); // height 2000
        large[frame + 7] = char(0x07), large[frame + 8] = char(0xD0); // width 2000
        return large;
    }();
    QTest::newRow("huge size claimed") << [&] {
        QByteArray huge = good;
        huge[frame + 5] = char(0xFF), huge[frame + 6] = char(0xFF); // height 65535
        huge[frame + 7] = char(0xFF), huge[frame + 8] = char(0xFF); // width 65535
        return huge;
    }();
}

void TestJPEGImage::badDataRaisesAndKeepsThePicture()
{
    QFETCH(QByteArray, data);
    TJPEGImage picture;
    picture.LoadFromData(Encoded(QImage::Format_RGB32, false));
    try {
        picture.LoadFromData(data);
        QFAIL("no error was raised");
    } catch (const EJPEG &error) {
        QVERIFY(QString::fromUtf8(error.what()).startsWith(QStringLiteral("JPEG 图片无法解码：")));
    }
    QCOMPARE(picture.Image().size(), QSize(64, 48));
}

QTEST_GUILESS_MAIN(TestJPEGImage)
#include "tst_jpegimage.moc"
