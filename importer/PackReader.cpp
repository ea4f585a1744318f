/*
 * Turns the bytes of a face pack into a TFacePack, or throws at the first thing found wrong.
 * ReadPackFile loads a file and hands its bytes to ReadPack, which picks ReadCfc or ReadEip by the
 * leading bytes. Both parsers gather names, shortcuts and PNG data first and leave the pictures to
 * DecodeAll, so no pixel is decoded before the pack's structure has been accepted. The optional
 * stop flag travels the same path and is polled between faces.
 */
#include "PackReader.h"

#include "CompoundFile.h"

#include <QBuffer>
#include <QFile>
#include <QFileInfo>
#include <QImageReader>
#include <QStringDecoder>
#include <QXmlStreamReader>
#include <QtConcurrent/QtConcurrentMap>
#include <QtEndian>

#include <numeric>

namespace {

// The literals end in a NUL that no file carries, so the comparisons below pass the length, 4 or
// 8, themselves.
constexpr char CfcMagic[] = "TCFC";
constexpr quint16 CfcVersion = 2;
constexpr char OleMagic[] = "\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1";
constexpr char PngMagic[] = "\x89PNG\r\n\x1a\n";
constexpr int KeyBytes = 32;

[[noreturn]] void Fail(const QString &why)
{
    // The message is stored as UTF-8; whoever shows it must decode what() with fromUtf8.
    throw EPackError(why.toStdString());
}

// A null stop means the import cannot be stopped. Relaxed order is enough, since the flag
// publishes no other data.
void CheckStop(const std::atomic<bool> *stop)
{
    if (stop && stop->load(std::memory_order_relaxed))
        throw EImportStopped();
}

QString FaceWhat(size_t index)
{
    return QStringLiteral("第 %1 个表情").arg(index + 1);
}

// A name becomes a file or folder name: it may not lead anywhere else.
QString CheckedName(const QString &name, const QString &what)
{
    // Trimming serves the test alone: a name of blanks is refused, but other names come back with
    // their outer spaces.
    if (name.trimmed().isEmpty())
        Fail(QStringLiteral("%1没有名字").arg(what));
    if (name == QLatin1String(".") || name == QLatin1String(".."))
        Fail(QStringLiteral("%1的名字“%2”是路径").arg(what, name));
    for (const QChar c : name) {
        if (c == QLatin1Char('/') || c == QLatin1Char('\\') || c.category() == QChar::Other_Control)
            Fail(QStringLiteral("%1的名字里有路径字符或控制字符").arg(what));
    }
    return name;
}

QString Utf8(QByteArrayView bytes, const QString &what)
{
    // Stateless makes a sequence cut off at the end an error instead of something kept for a next
    // call. The decoding runs when the result becomes a QString, so hasError means something only
    // after that.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = decoder(bytes);
    if (decoder.hasError())
        Fail(QStringLiteral("%1不是有效的 UTF-8 文本").arg(what));
    return text;
}

// The size a PNG's header claims: its first chunk must be the 13-byte IHDR.
// Empty when there is none.
QSize PngSize(const QByteArray &png)
{
    // 33 bytes are the signature (8), the chunk's length (4) and type (4), its data (13) and its
    // checksum (4). That puts the length at 8, the type at 12, the width at 16 and the height at
    // 20.
    if (png.size() < 33 || qFromBigEndian<quint32>(png.constData() + 8) != 13 ||
        QByteArrayView(png.constData() + 12, 4) != QByteArrayView("IHDR"))
        return {};
    const quint32 width = qFromBigEndian<quint32>(png.constData() + 16);
    const quint32 height = qFromBigEndian<quint32>(png.constData() + 20);
    // PNG allows at most 2^31 - 1 in either direction.
    if (width == 0 || height == 0 || width > 0x7FFFFFFF || height > 0x7FFFFFFF)
        return {};
    return QSize(int(width), int(height));
}

// Checks that every face is a PNG whose header claims no more pixels than a
// face may have, within the pack's budget, before a single pixel is decoded;
// then decodes them all, on every core, since that is most of an import's
// work. The first face that fails, in the pack's order, is the one reported.
void DecodeAll(std::vector<TFace> &faces, const std::atomic<bool> *stop)
{
    // The budget is 2^26 pixels and a face of 1024×1024 takes 2^20, so 64 such faces use it up
    // exactly and a 65th fails.
    qint64 pixelsLeft = PackLimits::PackPixels;
    for (size_t i = 0; i < faces.size(); ++i) {
        const QString what = FaceWhat(i);
        const QByteArray &png = faces[i].png;
        if (png.size() > PackLimits::FaceBytes)
            Fail(QStringLiteral("%1的图片太大（%2 字节）").arg(what).arg(png.size()));
        if (!png.startsWith(QByteArrayView(PngMagic, 8)))
            Fail(QStringLiteral("%1不是 PNG 图片").arg(what));
        const QSize size = PngSize(png);
        if (size.isEmpty())
            Fail(QStringLiteral("%1的 PNG 图片头坏了").arg(what));
        if (size.width() > PackLimits::FaceSide || size.height() > PackLimits::FaceSide)
            Fail(QStringLiteral("%1的图片有 %2×%3 像素，超出了表情的上限，可能是解压炸弹")
                     .arg(what).arg(size.width()).arg(size.height()));
        pixelsLeft -= qint64(size.width()) * size.height();
        if (pixelsLeft < 0)
            Fail(QStringLiteral("表情包的图片加起来像素太多，可能是解压炸弹"));
    }

    // The map runs over indices so that each worker touches only its own faces[i] and errors[i],
    // which needs no lock as long as neither vector is resized meanwhile.
    std::vector<QString> errors(faces.size());
    std::vector<size_t> order(faces.size());
    std::iota(order.begin(), order.end(), size_t(0));
    QtConcurrent::blockingMap(order, [&faces, &errors, stop](size_t i) {
        if (stop && stop->load(std::memory_order_relaxed))
            return;
        QBuffer buffer;
        buffer.setData(faces[i].png);
        buffer.open(QIODevice::ReadOnly);
        QImageReader reader(&buffer, "png");
        // The limits above were checked against the header's claim, so the decoded picture must
        // have exactly that size.
        if (!reader.read(&faces[i].picture) || faces[i].picture.size() != PngSize(faces[i].png))
            errors[i] = QStringLiteral("%1的 PNG 图片无法解码：%2").arg(FaceWhat(i), reader.errorString());
    });
    // Faces skipped by a stop have no picture and no error either; without this check they would
    // pass as decoded.
    CheckStop(stop);
    for (const QString &error : errors)
        if (!error.isEmpty())
            Fail(error);
}

// A bounds-checked walk through a .cfc's bytes.
class TCursor {
public:
    explicit TCursor(QByteArrayView data)
        : data_(data)
    {
    }

    // Gives a view of the next count bytes and steps past them. The view borrows the caller's
    // data, which must outlive it.
    QByteArrayView Take(qint64 count, const QString &what)
    {
        // Comparing with what is left avoids a sum that could overflow. With 10 bytes and at_ at
        // 8, a count of 3 fails because only 2 remain.
        if (count < 0 || count > data_.size() - at_)
            Fail(QStringLiteral("%1超出了文件末尾（文件被截断了？）").arg(what));
        const QByteArrayView bytes = data_.sliced(at_, count);
        at_ += count;
        return bytes;
    }
    quint8 U8(const QString &what) { return quint8(Take(1, what)[0]); }
    // Fields follow names of any length, so they may lie at odd addresses; qFromLittleEndian reads
    // from a pointer without needing alignment.
    quint16 U16(const QString &what) { return qFromLittleEndian<quint16>(Take(2, what).data()); }
    quint32 U32(const QString &what) { return qFromLittleEndian<quint32>(Take(4, what).data()); }
    qint64 Left() const { return data_.size() - at_; }

private:
    QByteArrayView data_;
    qint64 at_ = 0;
};

TFacePack ReadCfc(QByteArrayView data, const std::atomic<bool> *stop)
{
    TCursor cursor(data);
    // ReadPack has already compared these four bytes, so they are only stepped over.
    cursor.Take(4, QStringLiteral("文件头"));
    const quint16 version = cursor.U16(QStringLiteral("文件头"));
    if (version != CfcVersion)
        Fail(QStringLiteral("不支持的表情包版本 %1（只认得版本 %2）").arg(version).arg(CfcVersion));
    cursor.U16(QStringLiteral("文件头"));
    const quint32 count = cursor.U32(QStringLiteral("文件头"));
    // Each record takes at least its key and three length fields.
    constexpr qint64 SmallestRecord = KeyBytes + 1 + 1 + 4;
    // A record takes at least 38 bytes, so a count of 100 needs 3800 bytes left. This bounds the
    // reserve below; Take still checks each field.
    if (count == 0 || count > PackLimits::Faces || qint64(count) * SmallestRecord > cursor.Left())
        Fail(QStringLiteral("表情数量 %1 与文件大小不符").arg(count));

    TFacePack pack;
    const QString packWhat = QStringLiteral("表情包");
    const quint8 nameLength = cursor.U8(QStringLiteral("表情包的名字"));
    pack.name = CheckedName(Utf8(cursor.Take(nameLength, QStringLiteral("表情包的名字")), packWhat), packWhat);

    pack.faces.reserve(count);
    for (size_t i = 0; i < count; ++i) {
        CheckStop(stop);
        const QString what = FaceWhat(i);
        TFace face;
        cursor.Take(KeyBytes, what);
        // The inner U8 reads the length byte before Take uses it, so a text has at most 255 bytes.
        // Unlike the name, the shortcut may be empty or hold a slash.
        face.shortcut = Utf8(cursor.Take(cursor.U8(what), what), what);
        face.name = CheckedName(Utf8(cursor.Take(cursor.U8(what), what), what), what);
        const quint32 pngLength = cursor.U32(what);
        if (pngLength > PackLimits::FaceBytes)
            Fail(QStringLiteral("%1的图片太大（%2 字节）").arg(what).arg(pngLength));
        // The copy lets the face outlive the data it was read from.
        face.png = cursor.Take(pngLength, what + QStringLiteral("的图片")).toByteArray();
        pack.faces.push_back(std::move(face));
    }
    if (cursor.Left() != 0)
        Fail(QStringLiteral("最后一个表情之后还有 %1 字节多余的数据").arg(cursor.Left()));
    DecodeAll(pack.faces, stop);
    return pack;
}

TFacePack ReadEip(QByteArrayView data, const std::atomic<bool> *stop)
{
    try {
        const TCompoundFile file(data);
        const QByteArray config = file.Stream(QStringLiteral("Config"));
        if (config.size() > PackLimits::ConfigBytes)
            Fail(QStringLiteral("表情包的说明太长"));

        TFacePack pack;
        QXmlStreamReader xml(config);
        if (!xml.readNextStartElement() || xml.name() != QLatin1String("FacePackage"))
            Fail(QStringLiteral("表情包的说明里没有 FacePackage"));
        // A missing version reads as empty and is refused as well.
        if (xml.attributes().value(QLatin1String("version")) != QLatin1String("1"))
            Fail(QStringLiteral("不支持的表情包版本 %1").arg(xml.attributes().value(QLatin1String("version"))));
        const QString packWhat = QStringLiteral("表情包");
        pack.name = CheckedName(xml.attributes().value(QLatin1String("name")).toString(), packWhat);
        while (xml.readNextStartElement()) {
            CheckStop(stop);
            if (xml.name() != QLatin1String("Face"))
                Fail(QStringLiteral("表情包的说明里有不认识的“%1”").arg(xml.name()));
            if (qint64(pack.faces.size()) >= PackLimits::Faces)
                Fail(QStringLiteral("表情包里的表情太多"));
            const QString what = FaceWhat(pack.faces.size());
            const QXmlStreamAttributes attributes = xml.attributes();
            TFace face;
            face.shortcut = attributes.value(QLatin1String("shortcut")).toString();
            face.name = CheckedName(attributes.value(QLatin1String("name")).toString(), what);
            // Faces live in the one storage "Files"; a file name that reaches
            // anywhere else is refused.
            const QString stream = attributes.value(QLatin1String("file")).toString();
            // "Files/F0001" passes; "Files/" alone, "Files/A/B" and "Other/F0001" do not.
            const QString storage = QStringLiteral("Files/");
            if (!stream.startsWith(storage) || stream.size() == storage.size() ||
                stream.indexOf(QLatin1Char('/'), storage.size()) >= 0)
                Fail(QStringLiteral("%1的文件名“%2”不对").arg(what, stream));
            face.png = file.Stream(stream);
            if (face.png.size() > PackLimits::FaceBytes)
                Fail(QStringLiteral("%1的图片太大（%2 字节）").arg(what).arg(face.png.size()));
            pack.faces.push_back(std::move(face));
            // Moves past the face's end tag. Without it the next readNextStartElement would meet
            // that tag, return false and end the loop after one face.
            xml.skipCurrentElement();
        }
        // The loop ends the same way at the closing tag and at broken XML; only hasError tells
        // them apart.
        if (xml.hasError())
            Fail(QStringLiteral("表情包的说明不是有效的 XML：%1").arg(xml.errorString()));
        if (pack.faces.empty())
            Fail(QStringLiteral("表情包里没有表情"));
        DecodeAll(pack.faces, stop);
        return pack;
    } catch (const ECompoundFile &error) {
        // Callers then need to know only EPackError; one thrown inside the try passes through
        // untouched.
        Fail(QString::fromUtf8(error.what()));
    }
}

} // namespace

TFacePack ReadPack(QByteArrayView data, const std::atomic<bool> *stop)
{
    CheckStop(stop);
    // Repeated here for callers that bring their own bytes, and for a file that grew after
    // ReadPackFile looked at its size.
    if (data.size() > PackLimits::PackBytes)
        Fail(QStringLiteral("文件太大（%1 字节）").arg(data.size()));
    if (data.startsWith(QByteArrayView(CfcMagic, 4)))
        return ReadCfc(data, stop);
    if (data.startsWith(QByteArrayView(OleMagic, 8)))
        return ReadEip(data, stop);
    Fail(QStringLiteral("不是 Tessmir 表情包（文件头不对）"));
}

TFacePack ReadPackFile(const QString &path, const std::atomic<bool> *stop)
{
    // Declared outside the block, whose end closes the file before parsing begins.
    QByteArray bytes;
    {
        QFile file(path);
        // isFile is asked first because opening something like a named pipe could wait for a
        // writer.
        if (!QFileInfo(path).isFile() || !file.open(QIODevice::ReadOnly))
            Fail(QStringLiteral("文件不存在或无法读取"));
        if (file.size() > PackLimits::PackBytes)
            Fail(QStringLiteral("文件太大（%1 字节）").arg(file.size()));
        bytes = file.readAll();
        // readAll reports no failure itself; a read broken off midway would otherwise look like a
        // short file.
        if (file.error() != QFileDevice::NoError)
            Fail(QStringLiteral("读取文件时出错：%1").arg(file.errorString()));
    }
    return ReadPack(bytes, stop);
}
