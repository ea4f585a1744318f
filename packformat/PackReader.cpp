#include "PackReader.h"

#include "CompoundFile.h"
#include "FileError.h"
#include "PngCheck.h"

#include <QFile>
#include <QHash>
#include <QStringList>
#include <QStringDecoder>
#include <QXmlStreamReader>
#include <QtEndian>

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <exception>
#include <fcntl.h>
#include <map>
#include <mutex>
#include <system_error>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace {

constexpr char CfcMagic[] = "TCFC";
constexpr quint16 CfcVersion = 2;
constexpr char OleMagic[] = "\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1";
constexpr int KeyBytes = 32;
// Inflation is most of a read; more threads than this gain nothing on a pack.
constexpr unsigned CheckThreads = 4;

// The pack breaks its format.
[[noreturn]] void Fail(const QString &why)
{
    throw EPackError(why.toStdString());
}

// The pack is sound as a file but cannot be taken as it is, or the file
// cannot be read: told as it stands.
[[noreturn]] void Refuse(const QString &why)
{
    throw EPackError(why.toStdString(), false);
}

bool Stopped(const std::atomic<bool> *stop)
{
    return stop && stop->load(std::memory_order_relaxed);
}

void CheckStop(const std::atomic<bool> *stop)
{
    if (Stopped(stop))
        throw EImportStopped();
}

QString FaceWhat(size_t index)
{
    return QStringLiteral("第 %1 个表情").arg(index + 1);
}

// A limit that was passed is named, so that whoever made the pack knows
// what it must stay within.
[[noreturn]] void FailFaceTooLarge(size_t index, qint64 bytes)
{
    Refuse(QStringLiteral("%1的图片太大：有 %2 字节，每个表情最多只能有 %3 字节")
             .arg(FaceWhat(index)).arg(bytes).arg(PackLimits::FaceBytes));
}

[[noreturn]] void FailPackTooLarge(qint64 bytes)
{
    Refuse(QStringLiteral("文件太大：有 %1 字节，表情包最多只能有 %2 字节").arg(bytes).arg(PackLimits::PackBytes));
}

// What a message is about: a field of a face, or of the pack when face is
// negative. Put into words only when there is a message to write.
struct TWhere {
    qint64 face;
    const char16_t *field;

    QString Text() const
    {
        const QString text = QString::fromUtf16(field);
        return face < 0 ? text : FaceWhat(size_t(face)) + text;
    }
};

QString CodePoint(char32_t c)
{
    return QStringLiteral("U+%1").arg(uint(c), 4, 16, QLatin1Char('0')).toUpper();
}

bool IsMark(char32_t c)
{
    const QChar::Category category = QChar::category(c);
    return category == QChar::Mark_NonSpacing || category == QChar::Mark_SpacingCombining ||
           category == QChar::Mark_Enclosing;
}

// A name becomes a file or folder name and a caption: it may not lead
// anywhere else, and what it shows must be what it is. Names that would
// deceive are refused rather than changed, so that the user sees why.
QString CheckedName(const QString &name, const TWhere &where)
{
    if (name.trimmed().isEmpty())
        Refuse(QStringLiteral("%1没有名字").arg(where.Text()));
    if (name == QLatin1String(".") || name == QLatin1String(".."))
        Refuse(QStringLiteral("%1的名字“%2”是路径").arg(where.Text(), name));
    const QList<uint> codePoints = name.toUcs4();
    bool visible = false;
    for (const char32_t c : codePoints) {
        if (c == U'/' || c == U'\\' || QChar::category(c) == QChar::Other_Control)
            Refuse(QStringLiteral("%1的名字里有路径字符或控制字符").arg(where.Text()));
        if (ReordersText(c))
            Refuse(QStringLiteral("%1的名字里有改变文字方向的控制字符（%2）").arg(where.Text(), CodePoint(c)));
        if (QChar::category(c) != QChar::Other_Format && !QChar::isSpace(c))
            visible = true;
    }
    if (!visible)
        Refuse(QStringLiteral("%1的名字只有看不见的字符").arg(where.Text()));
    if (IsMark(char32_t(codePoints.front())))
        Refuse(QStringLiteral("%1的名字以组合符号（%2）开头").arg(where.Text(), CodePoint(char32_t(codePoints.front()))));
    return name;
}

// Checks a pack's faces completely on a few threads, beside the reading: the
// reader hands each face over as it finds it, in the pack's order. A face is
// inflated only while every face up to it is within the limits by its header,
// so a pack past them costs no more than they allow. What is wrong is said
// once the whole pack is read, as if nothing had been inflated before: a
// broken header or a limit first, then the first face that fails in the
// pack's order.
class TFaceChecks {
public:
    explicit TFaceChecks(const std::atomic<bool> *stop)
        : stop_(stop)
    {
    }
    ~TFaceChecks() { Close(true); }
    TFaceChecks(const TFaceChecks &) = delete;
    TFaceChecks &operator=(const TFaceChecks &) = delete;

    // The picture of face index, the next in the pack's order.
    void Add(size_t index, const QByteArray &png)
    {
        if (headerFailure_)
            return;
        try {
            CheckHeader(index, png);
        } catch (const EPackError &) {
            headerFailure_ = std::current_exception();
            return;
        }
        {
            const std::lock_guard lock(mutex_);
            queue_.push_back({index, png});
        }
        ready_.notify_one();
        if (helpers_.size() + 1 < CheckThreads) {
            try {
                helpers_.emplace_back([this] { Work(); });
            } catch (const std::system_error &) {
                // Fewer threads: the reader checks what is left in Finish.
            }
        }
    }

    // Waits for every face handed over to be checked, and raises the failure
    // that comes first, as said above.
    void Finish()
    {
        if (headerFailure_) {
            Close(true);
            std::rethrow_exception(headerFailure_);
        }
        Close(false);
        // Memory that ran out on a helper is the reader's failure too.
        if (helperFailure_)
            std::rethrow_exception(helperFailure_);
        CheckStop(stop_);
        if (failed_ != NoFailure)
            Fail(failure_);
    }

private:
    static constexpr size_t NoFailure = size_t(-1);
    struct TQueued {
        size_t index;
        QByteArray png;
    };

    // The face against the limits from its header alone, with the faces
    // before it.
    void CheckHeader(size_t index, const QByteArray &png)
    {
        if (png.size() > PackLimits::FaceBytes)
            FailFaceTooLarge(index, png.size());
        stored_ += png.size();
        if (stored_ > PackLimits::StoredBytes)
            Refuse(QStringLiteral("表情包的图片加起来超过了 %1 字节（到%2为止）").arg(PackLimits::StoredBytes).arg(FaceWhat(index)));
        TPngHeader header;
        try {
            header = PngHeader(png);
        } catch (const EPngError &error) {
            Fail(QStringLiteral("%1的 PNG 图片：%2").arg(FaceWhat(index), QString::fromUtf8(error.what())));
        }
        if (header.width > quint32(PackLimits::FaceSide) || header.height > quint32(PackLimits::FaceSide))
            Refuse(QStringLiteral("%1的图片有 %2×%3 像素，表情最大只能是 %4×%4 像素，可能是解压炸弹")
                     .arg(FaceWhat(index)).arg(header.width).arg(header.height).arg(PackLimits::FaceSide));
        display_ += header.DisplayBytes();
        if (display_ > PackLimits::DisplayBytes)
            Refuse(QStringLiteral("表情包的图片解码后超过了 %1 字节（到%2为止），可能是解压炸弹")
                     .arg(PackLimits::DisplayBytes).arg(FaceWhat(index)));
    }

    // A helper's thread ends here whatever happens: an error that left it
    // would end the program. What it could not do (memory that ran out) is
    // kept for Finish, and the checking ends.
    void Work() noexcept
    {
        try {
            CheckQueued();
        } catch (...) {
            const std::lock_guard lock(mutex_);
            if (!helperFailure_)
                helperFailure_ = std::current_exception();
            cancelled_ = true;
            ready_.notify_all();
        }
    }

    void CheckQueued()
    {
        TPngChecker checker;
        for (;;) {
            TQueued face;
            {
                std::unique_lock lock(mutex_);
                ready_.wait(lock, [this] { return !queue_.empty() || closed_; });
                if (queue_.empty() || cancelled_)
                    return;
                face = std::move(queue_.front());
                queue_.pop_front();
                // A face after one that failed cannot change what is said.
                if (face.index > failed_ || Stopped(stop_))
                    continue;
            }
            try {
                checker.Check(face.png);
            } catch (const EPngError &error) {
                const QString why = QStringLiteral("%1的 PNG 图片：%2").arg(FaceWhat(face.index), QString::fromUtf8(error.what()));
                const std::lock_guard lock(mutex_);
                if (face.index < failed_) {
                    failed_ = face.index;
                    failure_ = why;
                }
            }
        }
    }

    // Ends the checking: cancelled, the faces not yet checked are dropped;
    // otherwise this thread helps check them. Waits for the helpers.
    void Close(bool cancel)
    {
        {
            const std::lock_guard lock(mutex_);
            closed_ = true;
            cancelled_ = cancelled_ || cancel;
        }
        ready_.notify_all();
        if (!cancel)
            Work();
        for (std::thread &helper : helpers_)
            helper.join();
        helpers_.clear();
    }

    const std::atomic<bool> *stop_;
    qint64 stored_ = 0;
    qint64 display_ = 0;
    std::exception_ptr headerFailure_;
    std::exception_ptr helperFailure_;
    std::vector<std::thread> helpers_;
    std::mutex mutex_;
    std::condition_variable ready_;
    std::deque<TQueued> queue_;
    bool closed_ = false;
    bool cancelled_ = false;
    size_t failed_ = NoFailure;
    QString failure_;
};

// A bounds-checked walk through a .cfc's bytes.
class TCursor {
public:
    explicit TCursor(QByteArrayView data)
        : data_(data)
    {
    }

    QByteArrayView Take(qint64 count, const TWhere &where)
    {
        if (count < 0 || count > data_.size() - at_)
            Fail(QStringLiteral("%1超出了文件末尾（文件被截断了？）").arg(where.Text()));
        const QByteArrayView bytes = data_.sliced(at_, count);
        at_ += count;
        return bytes;
    }
    quint8 U8(const TWhere &where) { return quint8(Take(1, where)[0]); }
    quint16 U16(const TWhere &where) { return qFromLittleEndian<quint16>(Take(2, where).data()); }
    quint32 U32(const TWhere &where) { return qFromLittleEndian<quint32>(Take(4, where).data()); }
    qint64 Left() const { return data_.size() - at_; }
    qint64 Offset() const { return at_; }

    // A text after its length byte. Text that is not UTF-8 most often means
    // that the length before it is wrong, so the message names both.
    QString Text(const TWhere &where)
    {
        const qint64 lengthAt = at_;
        const quint8 length = U8(where);
        const QByteArrayView bytes = Take(length, where);
        QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
        QString text = decoder(bytes);
        if (decoder.hasError())
            Fail(QStringLiteral("%1不是有效的 UTF-8 文本：偏移 %2 处的长度字节说它有 %3 字节，这个长度可能错了")
                     .arg(where.Text()).arg(lengthAt).arg(length));
        return text;
    }

private:
    QByteArrayView data_;
    qint64 at_ = 0;
};

TFacePack ReadCfc(const QByteArray &data, const std::atomic<bool> *stop, const TFaceFound &found)
{
    TFaceChecks checks(stop);
    TCursor cursor(data);
    const TWhere header{-1, u"文件头"};
    cursor.Take(4, header);
    const quint16 version = cursor.U16(header);
    if (version != CfcVersion)
        Refuse(QStringLiteral("不支持的表情包版本 %1（只认得版本 %2）").arg(version).arg(CfcVersion));
    cursor.U16(header);
    const quint32 count = cursor.U32(header);
    // Each record takes at least its key and three length fields.
    constexpr qint64 SmallestRecord = KeyBytes + 1 + 1 + 4;
    if (count == 0)
        Refuse(QStringLiteral("表情包里没有表情"));
    if (count > PackLimits::Faces)
        Refuse(QStringLiteral("表情包有 %1 个表情，最多只能有 %2 个").arg(count).arg(PackLimits::Faces));
    if (qint64(count) * SmallestRecord > cursor.Left())
        Fail(QStringLiteral("表情数量 %1 与文件大小不符").arg(count));

    TFacePack pack;
    pack.name = CheckedName(cursor.Text({-1, u"表情包的名字"}), {-1, u"表情包"});

    pack.faces.reserve(count);
    for (size_t i = 0; i < count; ++i) {
        CheckStop(stop);
        const qint64 at = qint64(i);
        TFace face;
        cursor.Take(KeyBytes, {at, u"的键"});
        face.shortcut = cursor.Text({at, u"的快捷键"});
        face.name = CheckedName(cursor.Text({at, u"的名字"}), {at, u""});
        const quint32 pngLength = cursor.U32({at, u"的图片长度"});
        if (pngLength > PackLimits::FaceBytes)
            FailFaceTooLarge(i, pngLength);
        const QByteArrayView png = cursor.Take(pngLength, {at, u"的图片"});
        face.png = QByteArray::fromRawData(png.data(), png.size());
        checks.Add(i, face.png);
        pack.faces.push_back(std::move(face));
        if (found)
            found(i);
    }
    if (cursor.Left() != 0)
        Fail(QStringLiteral("最后一个表情之后还有 %1 字节多余的数据").arg(cursor.Left()));
    checks.Finish();
    return pack;
}

QString XmlWhere(const QXmlStreamReader &xml)
{
    return QStringLiteral("表情包的说明（Config）第 %1 行第 %2 列").arg(xml.lineNumber()).arg(xml.columnNumber());
}

[[noreturn]] void FailXml(const QXmlStreamReader &xml)
{
    Fail(QStringLiteral("%1不是有效的 XML：%2").arg(XmlWhere(xml), xml.errorString()));
}

TFacePack ReadEip(const QByteArray &data, const std::atomic<bool> *stop, const TFaceFound &found)
{
    const TCompoundFile file = [&data]() {
        try {
            return TCompoundFile(data, size_t(PackLimits::DirectoryEntries));
        } catch (const ECompoundFile &error) {
            Fail(QString::fromUtf8(error.what()));
        }
    }();
    QByteArray config;
    try {
        const size_t entry = file.Find(QStringLiteral("Config"));
        if (file.Size(entry) > quint64(PackLimits::ConfigBytes))
            Refuse(QStringLiteral("表情包的说明（Config）太长：有 %1 字节，最多只能有 %2 字节")
                     .arg(file.Size(entry)).arg(PackLimits::ConfigBytes));
        config = file.Stream(entry);
    } catch (const ECompoundFile &error) {
        Fail(QStringLiteral("表情包的说明（Config）：%1").arg(QString::fromUtf8(error.what())));
    }

    TFacePack pack;
    TFaceChecks checks(stop);
    QXmlStreamReader xml(config);
    // Entities could make a small description large; a pack needs none.
    while (!xml.atEnd() && xml.readNext() != QXmlStreamReader::StartElement) {
        if (xml.tokenType() == QXmlStreamReader::DTD)
            Fail(QStringLiteral("%1有文档类型定义（DTD）；表情包的说明不用实体").arg(XmlWhere(xml)));
    }
    if (xml.hasError())
        FailXml(xml);
    if (xml.tokenType() != QXmlStreamReader::StartElement || xml.name() != QLatin1String("FacePackage"))
        Fail(QStringLiteral("表情包的说明（Config）里没有 FacePackage"));
    if (xml.attributes().value(QLatin1String("version")) != QLatin1String("1"))
        Refuse(QStringLiteral("不支持的表情包版本 %1").arg(xml.attributes().value(QLatin1String("version"))));
    pack.name = CheckedName(xml.attributes().value(QLatin1String("name")).toString(), {-1, u"表情包"});

    // Each face's stream is found first; a pack within the limits is read.
    // Each stream is checked as soon as it is found, while the rest of the
    // description is read; what is wrong with the streams is said below, in
    // the faces' order, once the description is known to be sound.
    std::vector<size_t> streams;
    std::vector<QString> fileNames;
    QHash<size_t, size_t> faceOfStream;
    std::map<size_t, QString> streamFailures;
    while (xml.readNextStartElement()) {
        CheckStop(stop);
        if (xml.name() != QLatin1String("Face"))
            Fail(QStringLiteral("%1：说明里有不认识的“%2”").arg(XmlWhere(xml), xml.name()));
        if (qint64(pack.faces.size()) >= PackLimits::Faces)
            Refuse(QStringLiteral("表情包里的表情超过了 %1 个").arg(PackLimits::Faces));
        const size_t index = pack.faces.size();
        const QXmlStreamAttributes attributes = xml.attributes();
        TFace face;
        face.shortcut = attributes.value(QLatin1String("shortcut")).toString();
        face.name = CheckedName(attributes.value(QLatin1String("name")).toString(), {qint64(index), u""});
        // Faces live in the one storage "Files"; a file name that reaches
        // anywhere else is refused. Like every name in the container, the
        // storage's compares without regard to case.
        const QString stream = attributes.value(QLatin1String("file")).toString();
        const QStringList parts = stream.split(QLatin1Char('/'));
        if (parts.size() != 2 || parts[0].compare(QLatin1String("Files"), Qt::CaseInsensitive) != 0 ||
            parts[1].isEmpty())
            Fail(QStringLiteral("%1的文件名“%2”不对").arg(FaceWhat(index), stream));
        try {
            streams.push_back(file.Find(stream));
        } catch (const ECompoundFile &error) {
            Fail(QStringLiteral("%1的文件“%2”：%3").arg(FaceWhat(index), stream, QString::fromUtf8(error.what())));
        }
        const quint64 size = file.Size(streams.back());
        if (size > quint64(PackLimits::FaceBytes))
            FailFaceTooLarge(index, qint64(size));
        fileNames.push_back(stream);
        // A stream named twice is neither read nor checked again.
        if (!faceOfStream.contains(streams.back())) {
            faceOfStream.insert(streams.back(), index);
            try {
                face.png = file.Stream(streams.back());
                checks.Add(index, face.png);
            } catch (const ECompoundFile &error) {
                streamFailures[index] = QString::fromUtf8(error.what());
            }
        }
        pack.faces.push_back(std::move(face));
        if (found)
            found(index);
        xml.skipCurrentElement();
    }
    // Nothing but comments and blanks may follow the description; a reader
    // that stopped on an error is at its end already.
    while (!xml.atEnd())
        xml.readNext();
    if (xml.hasError())
        FailXml(xml);

    // A stream named by two faces would be saved twice from one copy in the
    // file; such a pack is refused. The faces share the file's bytes, so
    // nothing of what they claim is allocated.
    for (size_t i = 0; i < pack.faces.size(); ++i) {
        CheckStop(stop);
        const size_t first = faceOfStream.value(streams[i]);
        if (first != i)
            Fail(QStringLiteral("%1和%2是同一个文件“%3”").arg(FaceWhat(i), FaceWhat(first), fileNames[i]));
        if (const auto failed = streamFailures.find(i); failed != streamFailures.end())
            Fail(QStringLiteral("%1的文件“%2”：%3").arg(FaceWhat(i), fileNames[i], failed->second));
    }
    if (pack.faces.empty())
        Refuse(QStringLiteral("表情包里没有表情"));
    checks.Finish();
    return pack;
}

// The pack in data, whose bytes the faces share.
TFacePack Read(const QByteArray &data, const std::atomic<bool> *stop, const TFaceFound &found = {})
{
    CheckStop(stop);
    if (data.size() > PackLimits::PackBytes)
        FailPackTooLarge(data.size());
    TFacePack pack;
    if (data.startsWith(QByteArrayView(CfcMagic, 4)))
        pack = ReadCfc(data, stop, found);
    else if (data.startsWith(QByteArrayView(OleMagic, 8)))
        pack = ReadEip(data, stop, found);
    else
        Refuse(QStringLiteral("不是 Tessmir 表情包（文件头不对）"));
    pack.bytes = data;
    return pack;
}

} // namespace

TFacePack ReadPack(QByteArrayView data, const std::atomic<bool> *stop, const TFaceFound &found)
{
    if (data.size() > PackLimits::PackBytes)
        FailPackTooLarge(data.size());
    return Read(data.toByteArray(), stop, found);
}

TFacePack ReadPackFile(const QString &path, const std::atomic<bool> *stop)
{
    QByteArray bytes;
    {
        // Opened first and then asked what it is: a name checked first could
        // be swapped for a FIFO or a device before the open, which would
        // then wait for good. O_NONBLOCK keeps the open itself from waiting.
        const int descriptor =
            ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
        struct stat status;
        if (descriptor < 0)
            Refuse(QStringLiteral("无法打开文件：%1").arg(ErrorReason(errno, TFileOperation::Reading)));
        if (::fstat(descriptor, &status) != 0) {
            const int error = errno;
            ::close(descriptor);
            Refuse(QStringLiteral("无法读取文件：%1").arg(ErrorReason(error, TFileOperation::Reading)));
        }
        if (!S_ISREG(status.st_mode)) {
            ::close(descriptor);
            Refuse(S_ISDIR(status.st_mode) ? QStringLiteral("这是一个文件夹，不是表情包文件")
                                         : QStringLiteral("这不是普通文件，不能作为表情包读取"));
        }
        QFile file;
        if (!file.open(descriptor, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
            ::close(descriptor);
            Refuse(QStringLiteral("无法读取文件：%1").arg(file.errorString()));
        }
        const qint64 size = status.st_size;
        if (size > PackLimits::PackBytes)
            FailPackTooLarge(size);
        // In pieces, so that a stop is seen while a large file is read.
        constexpr qint64 Piece = 4 << 20;
        bytes = QByteArray(size, Qt::Uninitialized);
        qint64 at = 0;
        while (at < size) {
            CheckStop(stop);
            const qint64 got = file.read(bytes.data() + at, qMin(Piece, size - at));
            if (got < 0)
                Refuse(QStringLiteral("读取文件时出错：%1").arg(file.errorString()));
            if (got == 0)
                break;
            at += got;
        }
        char more;
        if (at != size || file.read(&more, 1) != 0)
            Refuse(QStringLiteral("文件在读取时被改动了"));
    }
    return Read(bytes, stop);
}

bool ReordersText(char32_t c)
{
    return (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069) || c == 0x200E || c == 0x200F || c == 0x061C;
}

QString WithoutReordering(const QString &text)
{
    // Every one of them is a single UTF-16 unit.
    QString shown = text;
    shown.removeIf([](QChar c) { return ReordersText(c.unicode()); });
    return shown;
}
