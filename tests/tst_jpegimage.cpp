#include "JPEGImage.h"

#include <QBuffer>
#include <QImageWriter>
#include <QPainter>
#include <QResource>
#include <QTest>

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

} // namespace

class TestJPEGImage : public QObject {
    Q_OBJECT

private slots:
    void storedHelpPictureDecodes();
    void otherKindsDecode_data();
    void otherKindsDecode();
    void badDataRaisesAndKeepsThePicture_data();
    void badDataRaisesAndKeepsThePicture();
};

void TestJPEGImage::storedHelpPictureDecodes()
{
    TJPEGImage picture;
    picture.LoadFromData(StoredHelpPicture());
    QCOMPARE(picture.Width(), 736);
    QCOMPARE(picture.Height(), 599);
    // The top-left corner of the picture is its light pink backdrop.
    const QColor corner = picture.Image().pixelColor(2, 2);
    QVERIFY2(corner.red() > 230 && corner.green() > 200, qPrintable(corner.name()));
}

void TestJPEGImage::otherKindsDecode_data()
{
    QTest::addColumn<QByteArray>("data");
    QTest::newRow("baseline, three components") << Encoded(QImage::Format_RGB32, false);
    QTest::newRow("progressive") << Encoded(QImage::Format_RGB32, true);
    QTest::newRow("one grey component") << Encoded(QImage::Format_Grayscale8, false);
}

void TestJPEGImage::otherKindsDecode()
{
    QFETCH(QByteArray, data);
    TJPEGImage picture;
    picture.LoadFromData(data);
    QCOMPARE(picture.Image().size(), QSize(64, 48));
    const QColor inside = picture.Image().pixelColor(20, 20);
    const QColor outside = picture.Image().pixelColor(60, 44);
    QVERIFY(outside.lightness() > 240);
    QVERIFY(inside.lightness() < 200);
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
