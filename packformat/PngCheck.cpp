/*
 * Decides whether a PNG is sound without decoding its pixels. Check first has PngHeader read the
 * dimensions and format, then walks the chunks, gathering the image data, inflates that data in
 * one call and looks at the filter byte in front of each row. ForEachPass is the one source of row
 * geometry: the size expected of the inflated data and the later walk over its rows both come from
 * it, so they must keep agreeing. A failed test leaves by throwing EPngError through Fail.
 */
#include "PngCheck.h"

#include <QtEndian>

#include <libdeflate.h>

#include <cstring>

namespace {

// The literal also holds a closing NUL, so comparisons must name eight bytes and not take the
// array's size.
constexpr char Signature[] = "\x89PNG\r\n\x1a\n";
constexpr int ChunkFrame = 12; // length, type and CRC

[[noreturn]] void Fail(const QString &why)
{
    throw EPngError(why.toStdString());
}

// Reads four bytes at any alignment; the caller must have made sure that they are there.
quint32 Be32(const char *at)
{
    return qFromBigEndian<quint32>(at);
}

// Samples per pixel, a palette index counting as one. The default stands for colour type 6, which
// holds because PngHeader refuses types PNG does not have.
int Channels(quint8 colour)
{
    switch (colour) {
    case 0:
    case 3:
        return 1;
    case 2:
        return 3;
    case 4:
        return 2;
    default:
        return 4;
    }
}

// The seven passes of Adam7, or the one pass of a picture without interlace.
struct TPass {
    // First column and row of the pass, then the steps between its columns and rows.
    quint32 x, y, dx, dy;
};
constexpr TPass Adam7[] = {{0, 0, 8, 8}, {4, 0, 8, 8}, {0, 4, 4, 8}, {2, 0, 4, 4},
                           {0, 2, 2, 4}, {1, 0, 2, 2}, {0, 1, 1, 2}};
constexpr TPass Whole[] = {{0, 0, 1, 1}};

// Calls visit with the pass's number counted from 1, its rows, and the bytes of one row without
// the filter byte.
template <typename TVisit>
void ForEachPass(const TPngHeader &header, TVisit visit)
{
    const qint64 bitsPerPixel = qint64(Channels(header.colour)) * header.depth;
    const TPass *passes = header.interlaced ? Adam7 : Whole;
    const int count = header.interlaced ? int(std::size(Adam7)) : 1;
    for (int number = 1; number <= count; ++number) {
        const TPass &pass = passes[number - 1];
        // Rounds up: a width of 5 gives pass 2, which starts at column 4, (5 - 4 + 7) / 8 = 1
        // column. The comparison comes first because the subtraction is unsigned and would wrap
        // for a picture that ends before the pass starts.
        const qint64 width = header.width > pass.x ? (header.width - pass.x + pass.dx - 1) / pass.dx : 0;
        const qint64 height = header.height > pass.y ? (header.height - pass.y + pass.dy - 1) / pass.dy : 0;
        // An empty pass has no rows and so no filter bytes.
        if (width > 0 && height > 0)
            visit(number, height, (width * bitsPerPixel + 7) / 8);
    }
}

QString ChunkName(QByteArrayView type)
{
    return QString::fromLatin1(type.data(), type.size());
}

} // namespace

qint64 TPngHeader::DisplayBytes() const
{
    return qint64(width) * height * (depth == 16 ? 8 : 4);
}

// For example, 10×3 pixels of 1-bit grey take 2 bytes a row, so 3 * (1 + 2) = 9 bytes.
qint64 TPngHeader::InflatedBytes() const
{
    qint64 bytes = 0;
    ForEachPass(*this, [&bytes](int, qint64 rows, qint64 rowBytes) { bytes += rows * (1 + rowBytes); });
    return bytes;
}

TPngHeader PngHeader(QByteArrayView png)
{
    if (!png.startsWith(QByteArrayView(Signature, 8)))
        Fail(QStringLiteral("不是 PNG 图片（文件头不对）"));
    // The size is tested first, so that the reads here and of the 13 field bytes below stay inside
    // png. The CRC is left to Check.
    if (png.size() < 8 + ChunkFrame + 13 || Be32(png.data() + 8) != 13 ||
        QByteArrayView(png.data() + 12, 4) != QByteArrayView("IHDR"))
        Fail(QStringLiteral("第一个数据块不是 13 字节的 IHDR"));
    const char *field = png.data() + 16;
    TPngHeader header;
    header.width = Be32(field);
    header.height = Be32(field + 4);
    header.depth = quint8(field[8]);
    header.colour = quint8(field[9]);
    if (header.width == 0 || header.height == 0 || header.width > 0x7FFFFFFF || header.height > 0x7FFFFFFF)
        Fail(QStringLiteral("IHDR 的宽度或高度不对（%1×%2）").arg(header.width).arg(header.height));
    const quint8 depth = header.depth;
    bool depthFits = false;
    switch (header.colour) {
    case 0:
        depthFits = depth == 1 || depth == 2 || depth == 4 || depth == 8 || depth == 16;
        break;
    case 3:
        depthFits = depth == 1 || depth == 2 || depth == 4 || depth == 8;
        break;
    case 2:
    case 4:
    case 6:
        depthFits = depth == 8 || depth == 16;
        break;
    default:
        Fail(QStringLiteral("IHDR 的颜色类型 %1 不对").arg(header.colour));
    }
    if (!depthFits)
        Fail(QStringLiteral("IHDR 的位深 %1 不适合颜色类型 %2").arg(depth).arg(header.colour));
    if (field[10] != 0)
        Fail(QStringLiteral("IHDR 的压缩方法 %1 不对").arg(quint8(field[10])));
    if (field[11] != 0)
        Fail(QStringLiteral("IHDR 的过滤方法 %1 不对").arg(quint8(field[11])));
    // A plain char may be signed: without the cast, 0xFF would be -1 and pass this test.
    if (quint8(field[12]) > 1)
        Fail(QStringLiteral("IHDR 的隔行方式 %1 不对").arg(quint8(field[12])));
    header.interlaced = field[12] == 1;
    return header;
}

void TPngChecker::TFree::operator()(libdeflate_decompressor *decompressor) const
{
    libdeflate_free_decompressor(decompressor);
}

TPngChecker::TPngChecker()
    : decompressor_(libdeflate_alloc_decompressor())
{
    if (!decompressor_)
        throw std::bad_alloc();
}

TPngChecker::~TPngChecker() = default;

void TPngChecker::Check(QByteArrayView png)
{
    const TPngHeader header = PngHeader(png);

    // The chunks, each checked before its contents count. The image data
    // stays where it is when it is one IDAT, and is joined otherwise.
    QByteArrayView imageData;
    qint64 joined = 0;
    int idats = 0;
    bool palette = false, idatsEnded = false, end = false;
    int number = 0;
    // Starts at IHDR again, so that its CRC is checked too and it counts as chunk 1.
    for (qsizetype at = 8; at < png.size();) {
        ++number;
        if (end)
            Fail(QStringLiteral("IEND 之后还有 %1 字节").arg(png.size() - at));
        if (png.size() - at < ChunkFrame)
            Fail(QStringLiteral("第 %1 个数据块被截断了").arg(number));
        const quint32 length = Be32(png.data() + at);
        const QByteArrayView type = png.sliced(at + 4, 4);
        for (const char letter : type)
            if (!((letter >= 'A' && letter <= 'Z') || (letter >= 'a' && letter <= 'z')))
                Fail(QStringLiteral("第 %1 个数据块的类型不对").arg(number));
        // Compares with what is left after the frame, which the test above keeps from being
        // negative: with 20 bytes left, a chunk may hold up to 8.
        if (length > 0x7FFFFFFF || qint64(length) > png.size() - at - ChunkFrame)
            Fail(QStringLiteral("第 %1 个数据块（%2）的长度 %3 超出了图片").arg(number).arg(ChunkName(type)).arg(length));
        const QByteArrayView data = png.sliced(at + 8, length);
        // The CRC covers type and data but not the length; the two lie side by side in png, so one
        // call takes both.
        const quint32 crc = libdeflate_crc32(0, type.data(), size_t(4 + length));
        if (crc != Be32(png.data() + at + 8 + length))
            Fail(QStringLiteral("第 %1 个数据块（%2）的校验和（CRC）不对").arg(number).arg(ChunkName(type)));
        at += ChunkFrame + length;

        if (type == QByteArrayView("IDAT")) {
            if (idatsEnded)
                Fail(QStringLiteral("IDAT 数据块不是连续的（第 %1 个数据块）").arg(number));
            if (header.colour == 3 && !palette)
                Fail(QStringLiteral("调色板图片在图片数据之前缺少 PLTE"));
            if (idats++ == 0) {
                imageData = data;
            } else {
                // The second IDAT starts the joining. imageData still points into png here, so
                // replacing joined_ does not disturb it. A buffer of png's size holds all the
                // IDATs together, so it need not grow midway: parts of 8192, 8192 and 100 bytes
                // end at 16484.
                if (idats == 2) {
                    joined = 0;
                    if (joinedSize_ < png.size()) {
                        joined_ = std::make_unique<uint8_t[]>(size_t(png.size()));
                        joinedSize_ = png.size();
                    }
                    memcpy(joined_.get(), imageData.data(), size_t(imageData.size()));
                    joined = imageData.size();
                }
                memcpy(joined_.get() + joined, data.data(), length);
                joined += length;
                imageData = QByteArrayView(reinterpret_cast<const char *>(joined_.get()), joined);
            }
            continue;
        }
        // Any other chunk after an IDAT closes the run; a later IDAT is then refused.
        if (idats > 0)
            idatsEnded = true;
        if (type == QByteArrayView("IHDR")) {
            if (number != 1)
                Fail(QStringLiteral("第 %1 个数据块又是一个 IHDR").arg(number));
        } else if (type == QByteArrayView("PLTE")) {
            if (palette || idats > 0)
                Fail(QStringLiteral("PLTE 的位置不对（第 %1 个数据块）").arg(number));
            if (header.colour == 0 || header.colour == 4)
                Fail(QStringLiteral("灰度图片不能有 PLTE"));
            // A palette may not have more colours than the depth can index: at depth 2, 3 << 2 =
            // 12 bytes, four colours.
            if (length == 0 || length % 3 || length > 3 * 256 ||
                (header.colour == 3 && length > 3u << header.depth))
                Fail(QStringLiteral("PLTE 的长度 %1 不对").arg(length));
            palette = true;
        } else if (type == QByteArrayView("IEND")) {
            if (length != 0)
                Fail(QStringLiteral("IEND 的长度不是 0"));
            end = true;
        } else if (type[0] >= 'A' && type[0] <= 'Z') {
            // A capital first letter marks a chunk a decoder must understand. Others are passed
            // over once their frame and CRC are right.
            Fail(QStringLiteral("有不认识的关键数据块“%1”").arg(ChunkName(type)));
        }
    }
    if (idats == 0)
        Fail(QStringLiteral("没有图片数据（IDAT）"));
    // A file cut exactly between two chunks ends the loop without an error and is caught here.
    if (!end)
        Fail(QStringLiteral("缺少结尾的 IEND"));

    // Cleared before scratch_ is overwritten, so that a failure from here on leaves Inflated()
    // empty instead of showing half-checked rows.
    inflated_ = 0;
    const qint64 expected = header.InflatedBytes();
    if (scratchSize_ < expected) {
        scratch_ = std::make_unique<uint8_t[]>(size_t(expected));
        scratchSize_ = expected;
    }
    size_t used = 0, produced = 0;
    // Because produced is passed, libdeflate reports success for output that is too short, and
    // because used is passed, input left over can be seen. Both are therefore compared below.
    const libdeflate_result result =
        libdeflate_zlib_decompress_ex(decompressor_.get(), imageData.data(), size_t(imageData.size()), scratch_.get(),
                                      size_t(expected), &used, &produced);
    if (result == LIBDEFLATE_INSUFFICIENT_SPACE)
        Fail(QStringLiteral("图片数据解压后超过了 %1×%2 像素所需的 %3 字节").arg(header.width).arg(header.height).arg(expected));
    if (result != LIBDEFLATE_SUCCESS)
        Fail(QStringLiteral("图片数据无法解压（压缩数据或 Adler-32 校验和坏了）"));
    if (qint64(produced) != expected)
        Fail(QStringLiteral("图片数据解压后只有 %1 字节，%2×%3 像素需要 %4 字节")
                 .arg(produced).arg(header.width).arg(header.height).arg(expected));
    if (qint64(used) != imageData.size())
        Fail(QStringLiteral("图片数据之后还有 %1 字节多余的压缩数据").arg(imageData.size() - qint64(used)));

    const uint8_t *row = scratch_.get();
    // Steps over 1 + rowBytes at a time. The walk ends exactly at the buffer's expected size,
    // which was summed from the same passes.
    ForEachPass(header, [&row, &header](int pass, qint64 rows, qint64 rowBytes) {
        for (qint64 y = 0; y < rows; ++y, row += 1 + rowBytes) {
            if (*row > 4)
                Fail(header.interlaced
                         ? QStringLiteral("第 %1 遍第 %2 行的过滤方式 %3 不对").arg(pass).arg(y + 1).arg(*row)
                         : QStringLiteral("第 %1 行的过滤方式 %2 不对").arg(y + 1).arg(*row));
        }
    });
    inflated_ = expected;
}

// Empty until a Check has succeeded; the view borrows scratch_, so it must not outlive the
// checker.
QByteArrayView TPngChecker::Inflated() const
{
    return QByteArrayView(reinterpret_cast<const char *>(scratch_.get()), inflated_);
}
