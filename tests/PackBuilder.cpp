/*
 * Builds PNG pictures and two kinds of face pack in memory, byte by byte, so that a test can set
 * sizes, counts and contents a normal writer would not produce. Pictures go from Rows through
 * PngChunks to Png, with every chunk framed by Chunk. Cfc writes a flat list of faces, while
 * BuildEip lays out a compound file: it places the streams first, then the directory, and last the
 * tables that describe all sectors. Eip joins Config and BuildEip for the ordinary case.
 */
#include "PackBuilder.h"

#include <QRandomGenerator>
#include <QtEndian>

#include <vector>

namespace PackBuilder {

namespace {

constexpr quint32 EndOfChain = 0xFFFFFFFE;
// The same value as FreeSector, but used for absent links between directory entries rather than
// for sectors.
constexpr quint32 NoStream = 0xFFFFFFFF;
constexpr quint32 FreeSector = 0xFFFFFFFF;
constexpr quint32 FatSector = 0xFFFFFFFD;
constexpr quint32 DifatSector = 0xFFFFFFFC;
constexpr quint32 SectorSize = 512;
constexpr quint32 MiniSectorSize = 64;
constexpr quint32 MiniCutoff = 4096;

int Channels(quint8 colour)
{
    // Samples per pixel by PNG colour type: RGB 3, grey with alpha 2, RGBA 4; grey and palette
    // have one.
    return colour == 2 ? 3 : colour == 4 ? 2 : colour == 6 ? 4 : 1;
}

// Appends bytes as a chain of units to area and table; returns its first unit.
quint32 Allocate(QByteArray &area, std::vector<quint32> &table, const QByteArray &bytes, quint32 unit)
{
    // An empty stream takes no unit at all, and its start is the end mark itself.
    if (bytes.isEmpty())
        return EndOfChain;
    // Entry n of table describes unit n of area, so the two must grow together. With 3 units
    // present, 1000 bytes in units of 512 become units 3 and 4: entry 3 holds 4, entry 4 the end
    // mark, and 24 zeros fill the last unit.
    const quint32 first = quint32(table.size());
    const quint32 count = quint32((bytes.size() + unit - 1) / unit);
    for (quint32 i = 0; i < count; ++i)
        table.push_back(i + 1 < count ? first + i + 1 : EndOfChain);
    area += bytes;
    area += QByteArray(qsizetype(count) * unit - bytes.size(), '\0');
    return first;
}

QByteArray Table(const std::vector<quint32> &table, quint32 perSector)
{
    QByteArray bytes;
    for (const quint32 entry : table)
        bytes += Le32(entry);
    // Fills the last sector with free entries: 130 entries become 256, which is two sectors of 512
    // bytes.
    while (bytes.size() % (perSector * 4))
        bytes += Le32(FreeSector);
    return bytes;
}

// A directory entry before it is written. Type 5 is the root, 1 a storage, 2 a stream and 0 an
// unused slot; the links are indexes into the entry list.
struct TEntry {
    explicit TEntry(const QString &name = {}, int type = 0)
        : name(name)
        , type(type)
    {
    }
    QString name;
    int type = 0;
    quint32 left = NoStream, right = NoStream, child = NoStream;
    quint32 start = EndOfChain;
    quint64 size = 0;
    QByteArray bytes;
};

QByteArray EntryBytes(const TEntry &entry)
{
    QByteArray raw(128, '\0');
    if (entry.type != 0) {
        // The name field holds 32 UTF-16 units including the terminator, hence the cut at 31. The
        // length beside it is in bytes and counts the terminator: "Root Entry" gives 22.
        const QString name = entry.name.left(31);
        memcpy(raw.data(), name.utf16(), size_t(name.size()) * 2);
        qToLittleEndian<quint16>(quint16((name.size() + 1) * 2), raw.data() + 0x40);
        raw[0x42] = char(entry.type);
        raw[0x43] = 1;
    }
    qToLittleEndian<quint32>(entry.left, raw.data() + 0x44);
    qToLittleEndian<quint32>(entry.right, raw.data() + 0x48);
    qToLittleEndian<quint32>(entry.child, raw.data() + 0x4C);
    qToLittleEndian<quint32>(entry.start, raw.data() + 0x74);
    qToLittleEndian<quint64>(entry.size, raw.data() + 0x78);
    return raw;
}

// Links entries[first..] as right siblings: a tree in the shape of a list.
quint32 Siblings(std::vector<TEntry> &entries, const std::vector<quint32> &children)
{
    // Children 1, 2, 3 become 1 -> 2 -> 3 through their right links, and 1 is returned for the
    // parent's child field.
    for (size_t i = 0; i + 1 < children.size(); ++i)
        entries[children[i]].right = children[i + 1];
    return children.empty() ? NoStream : children.front();
}

// Deflate's bits, least significant first.
class TBits {
public:
    void Put(quint32 value, int count)
    {
        for (int i = 0; i < count; ++i, value >>= 1) {
            // bit_ is the next free position in the last byte; at 0 that byte is full, so a new
            // one is begun.
            if (bit_ == 0)
                bytes_ += '\0';
            bytes_[bytes_.size() - 1] = char(bytes_.back() | ((value & 1) << bit_));
            bit_ = (bit_ + 1) % 8;
        }
    }
    // Leaves the rest of the last byte zero. Bytes may be appended through Bytes() only after
    // this, or later bits would land in the wrong byte.
    void Align() { bit_ = 0; }
    QByteArray &Bytes() { return bytes_; }

private:
    QByteArray bytes_;
    int bit_ = 0;
};

} // namespace

QByteArray Le32(quint32 value)
{
    QByteArray bytes(4, '\0');
    qToLittleEndian(value, bytes.data());
    return bytes;
}

QByteArray Be32(quint32 value)
{
    QByteArray bytes(4, '\0');
    qToBigEndian(value, bytes.data());
    return bytes;
}

quint32 Crc32(QByteArrayView bytes)
{
    quint32 crc = 0xFFFFFFFF;
    for (const char byte : bytes) {
        crc ^= quint8(byte);
        // The mask is all ones when the lowest bit is set and zero otherwise, so the polynomial is
        // applied without a branch.
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc >> 1) ^ (0xEDB88320 & (0 - (crc & 1)));
    }
    return ~crc;
}

QByteArray Chunk(QByteArrayView type, const QByteArray &data)
{
    const QByteArray body = type.toByteArray() + data;
    // The length counts the data alone, while the checksum covers type and data. An IEND chunk
    // thus has length 0 and checksum 0xAE426082.
    return Be32(quint32(data.size())) + body + Be32(Crc32(body));
}

QByteArray Rows(const TPngPlan &plan)
{
    struct TPass {
        quint32 x, y, dx, dy;
    };
    static const TPass adam7[] = {{0, 0, 8, 8}, {4, 0, 8, 8}, {0, 4, 4, 8}, {2, 0, 4, 4},
                                  {0, 2, 2, 4}, {1, 0, 2, 2}, {0, 1, 1, 2}};
    static const TPass whole[] = {{0, 0, 1, 1}};
    const qint64 bits = qint64(Channels(plan.colour)) * plan.depth;
    // Seeded from the size alone, so the same plan gives the same noise on each run.
    QRandomGenerator random(plan.width * 7919 + plan.height);
    QByteArray rows;
    for (const TPass &pass : plan.interlaced ? QList<TPass>(adam7, adam7 + 7) : QList<TPass>(whole, whole + 1)) {
        // Rounds up the pixels a pass takes from a row: in a width of 5, the pass starting at x 4
        // has (5 - 4 + 7) / 8 = 1. A pass that starts outside the picture has none, and the test
        // keeps the subtraction from going below zero.
        const qint64 width = plan.width > pass.x ? (plan.width - pass.x + pass.dx - 1) / pass.dx : 0;
        const qint64 height = plan.height > pass.y ? (plan.height - pass.y + pass.dy - 1) / pass.dy : 0;
        // An empty pass adds nothing, not even filter bytes.
        if (width == 0 || height == 0)
            continue;
        const qint64 rowBytes = (width * bits + 7) / 8;
        for (qint64 y = 0; y < height; ++y) {
            // The filter is only declared here: the bytes after it are the raw pattern, not the
            // result of filtering.
            rows += char(plan.filter);
            QByteArray row(rowBytes, '\0');
            for (qint64 x = 0; x < rowBytes; ++x)
                row[x] = char(plan.noisy ? random.bounded(256) : (x * 3 + y * 5) & 0xFF);
            rows += row;
        }
    }
    return rows;
}

QList<QByteArray> PngChunks(const TPngPlan &plan)
{
    QByteArray header = Be32(plan.width) + Be32(plan.height);
    header += char(plan.depth);
    header += char(plan.colour);
    header += QByteArray(2, '\0');
    header += char(plan.interlaced ? 1 : 0);
    QList<QByteArray> chunks{Chunk("IHDR", header)};
    if (plan.colour == 3) {
        QByteArray palette;
        // One entry for each value a sample can take: depth 4 gives 16. Entry 10 is the colour 10,
        // 245, 5.
        for (int i = 0; i < (plan.depth == 8 ? 256 : 1 << plan.depth); ++i)
            palette += QByteArray(1, char(i)) + char(255 - i) + char(i / 2);
        chunks << Chunk("PLTE", palette);
    }
    // qCompress puts the inflated size ahead of the zlib stream.
    const QByteArray data = qCompress(Rows(plan) + plan.extraInflated, plan.level).mid(4) + plan.extraCompressed;
    // Rounded up so that the parts cover all the data: 10 bytes in 4 chunks are 3, 3, 3 and 1.
    // With more chunks than bytes the last ones are empty. idats must be at least 1.
    const qsizetype part = (data.size() + plan.idats - 1) / plan.idats;
    for (int i = 0; i < plan.idats; ++i)
        chunks << Chunk("IDAT", data.mid(i * part, part));
    chunks << Chunk("IEND", {});
    return chunks;
}

QByteArray Png(const QList<QByteArray> &chunks)
{
    // The chunks follow the signature as given, with no check of order or completeness, so a
    // caller can alter them first.
    QByteArray png("\x89PNG\r\n\x1a\n", 8);
    for (const QByteArray &chunk : chunks)
        png += chunk;
    return png;
}

QByteArray Png(const TPngPlan &plan)
{
    return Png(PngChunks(plan));
}

QByteArray EmptyBlocksPng(qsizetype size)
{
    // A small picture whose compressed data is mostly Huffman blocks that yield no bytes, each
    // with code tables to be read anew. The real rows come in one stored block at the end. size
    // bounds the run of empty blocks; the finished file is somewhat larger.
    const QByteArray rows = Rows([] {
        TPngPlan plan;
        plan.width = 16;
        plan.height = 16;
        return plan;
    }());
    TBits bits;
    // The zlib header: read as one big-endian number, 0x7801 is a multiple of 31, as the format
    // demands.
    bits.Put(0x78, 8);
    bits.Put(0x01, 8);
    // Each block is 92 bits long, so blocks do not start on byte boundaries.
    while (bits.Bytes().size() < size) {
        bits.Put(0, 1); // not the last block
        bits.Put(2, 2); // Huffman codes of its own
        bits.Put(0, 5); // 257 literal/length codes
        bits.Put(1, 5); // 2 distance codes
        bits.Put(14, 4); // 18 code length codes, in their order up to symbol 1
        for (int i = 0; i < 18; ++i)
            bits.Put(i == 2 || i == 17 ? 1 : 0, 3); // symbols 18 and 1, one bit each
        // Code lengths: literal 0 and end of block one bit each, nothing
        // between; both distances one bit. Symbol 1 is code 0, 18 is code 1.
        bits.Put(0, 1);
        // Symbol 18 repeats zero 11 times plus its seven-bit value: 127 gives 138 and 106 gives
        // 117, together the 255 literals from 1 to 255.
        bits.Put(1, 1), bits.Put(127, 7); // 138 zeros
        bits.Put(1, 1), bits.Put(106, 7); // 117 zeros
        bits.Put(0, 1), bits.Put(0, 1), bits.Put(0, 1);
        // Literal 0 has code 0 and end of block code 1, so this single bit ends the block before
        // it yields anything.
        bits.Put(1, 1); // end of block
    }
    bits.Put(1, 1); // the last block, stored
    bits.Put(0, 2);
    // A stored block's length starts on a byte boundary. It is written in two bytes, then again
    // inverted; the rows of a 16 by 16 picture fit easily.
    bits.Align();
    QByteArray &out = bits.Bytes();
    out += char(rows.size() & 0xFF);
    out += char(rows.size() >> 8);
    out += char(~rows.size() & 0xFF);
    out += char((~rows.size() >> 8) & 0xFF);
    out += rows;
    // Adler-32 of the inflated data, which is the rows alone because the empty blocks add nothing.
    quint32 low = 1, high = 0;
    for (const char byte : rows) {
        low = (low + quint8(byte)) % 65521;
        high = (high + low) % 65521;
    }
    out += Be32(high << 16 | low);
    TPngPlan plan;
    plan.width = 16;
    plan.height = 16;
    QList<QByteArray> chunks = PngChunks(plan);
    // Index 1 is the picture data only while the default plan has no palette, and this replaces
    // all of it only while that plan asks for a single IDAT.
    chunks[1] = Chunk("IDAT", out);
    return Png(chunks);
}

QByteArray Cfc(const QByteArray &packName, const QList<TCfcFace> &faces)
{
    QByteArray out("TCFC");
    out += QByteArray("\2\0\0\0", 4);
    out += Le32(quint32(faces.size()));
    // Lengths of texts are one byte here and below, so a text longer than 255 bytes would not
    // match its length.
    out += char(packName.size()) + packName;
    int index = 0;
    for (const TCfcFace &face : faces) {
        // Only faces without a shortcut advance the number: none, "/x", none become "/t1", "/x",
        // "/t2".
        const QByteArray shortcut = face.shortcut.isEmpty() ? "/t" + QByteArray::number(++index) : face.shortcut;
        out += QByteArray(32, 'A') + char(shortcut.size()) + shortcut + char(face.name.size()) + face.name;
        out += Le32(quint32(face.png.size()));
        out += face.png;
    }
    return out;
}

TEip BuildEip(const TEipPlan &plan)
{
    // Entries are referred to by index throughout, since the vector may move them as it grows. The
    // root has to be entry 0.
    std::vector<TEntry> entries(1);
    entries[0].name = QStringLiteral("Root Entry");
    entries[0].type = 5;
    std::vector<quint32> rootChildren;
    for (int i = 0; i < plan.extraEntries; ++i) {
        rootChildren.push_back(quint32(entries.size()));
        // These streams are empty: they lengthen the directory and the root's list ahead of the
        // config, but take up no sectors.
        entries.emplace_back(QStringLiteral("X%1").arg(i, 5, 10, QLatin1Char('0')), 2);
    }
    rootChildren.push_back(quint32(entries.size()));
    entries.emplace_back(plan.configName, 2);
    entries.back().bytes = plan.config;
    const quint32 files = quint32(entries.size());
    rootChildren.push_back(files);
    entries.emplace_back(plan.filesName, 1);
    std::vector<quint32> faceEntries;
    for (const TEipStream &stream : plan.files) {
        faceEntries.push_back(quint32(entries.size()));
        entries.emplace_back(stream.name, 2);
        entries.back().bytes = stream.bytes;
    }
    entries[0].child = Siblings(entries, rootChildren);
    entries[files].child = Siblings(entries, faceEntries);

    QByteArray body, mini;
    std::vector<quint32> fat, miniFat;
    for (TEntry &entry : entries) {
        if (entry.type != 2)
            continue;
        entry.size = quint64(entry.bytes.size());
        // A stream of 4095 bytes takes 64 mini sectors, one of 4096 takes 8 full sectors.
        entry.start = entry.size < MiniCutoff ? Allocate(mini, miniFat, entry.bytes, MiniSectorSize)
                                              : Allocate(body, fat, entry.bytes, SectorSize);
    }
    // The root's own chain holds the whole mini stream, so it can be placed only once all small
    // streams are in it.
    entries[0].start = Allocate(body, fat, mini, SectorSize);
    entries[0].size = quint64(mini.size());
    const quint32 miniFatStart = miniFat.empty() ? EndOfChain : Allocate(body, fat, Table(miniFat, 128), SectorSize);
    const quint32 miniFatSectors = quint32((miniFat.size() + 127) / 128);
    QByteArray directory;
    // Written only now, when every start and size is known.
    for (const TEntry &entry : entries)
        directory += EntryBytes(entry);
    // A sector holds four entries: 6 entries are filled up to 8 with unused ones, and eip.entries
    // counts those too.
    while (directory.size() % SectorSize)
        directory += EntryBytes(TEntry());
    TEip eip;
    eip.entries = quint32(directory.size() / 128);
    eip.directorySector = Allocate(body, fat, directory, SectorSize);

    // The tables' own sectors follow the data; how many depends on the total.
    const quint32 data = quint32(fat.size());
    quint32 fatSectors = 0, difatSectors = 0;
    // The FAT also describes its own sectors and the DIFAT's, so the counts are repeated until
    // they settle. With 128 data sectors one FAT sector seems enough, but it makes 129 in all, so
    // two are needed. The header has room for 109 FAT sector numbers; from the 110th on, DIFAT
    // sectors hold 127 each.
    for (;;) {
        const quint32 needFat = (data + fatSectors + difatSectors + 127) / 128;
        const quint32 needDifat = needFat > 109 ? (needFat - 109 + 126) / 127 : 0;
        if (needFat == fatSectors && needDifat == difatSectors)
            break;
        fatSectors = needFat;
        difatSectors = needDifat;
    }
    std::vector<quint32> fatNumbers;
    for (quint32 i = 0; i < fatSectors; ++i) {
        // The numbers assigned here fix the order in which the tables must be appended to body:
        // first the FAT, then the DIFAT.
        fatNumbers.push_back(data + i);
        fat.push_back(FatSector);
    }
    for (quint32 i = 0; i < difatSectors; ++i) {
        eip.difatSectors << data + fatSectors + i;
        fat.push_back(DifatSector);
    }
    body += Table(fat, 128);
    for (quint32 i = 0; i < difatSectors; ++i) {
        std::vector<quint32> difat;
        for (quint32 j = 0; j < 127; ++j) {
            // The first DIFAT sector carries on at FAT sector 109, the second at 236; the last of
            // the 128 values links to the next sector.
            const size_t n = 109 + size_t(i) * 127 + j;
            difat.push_back(n < fatNumbers.size() ? fatNumbers[n] : FreeSector);
        }
        difat.push_back(i + 1 < difatSectors ? eip.difatSectors[i + 1] : EndOfChain);
        body += Table(difat, 128);
    }

    // The header stands before sector 0 and is not counted, so sector n begins at byte (n + 1) *
    // 512.
    QByteArray header(512, '\0');
    memcpy(header.data(), "\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8);
    qToLittleEndian<quint16>(0x3E, header.data() + 0x18);
    qToLittleEndian<quint16>(3, header.data() + 0x1A);
    qToLittleEndian<quint16>(0xFFFE, header.data() + 0x1C);
    // Sector sizes are given as powers of two: 9 for 512 and, next, 6 for 64.
    qToLittleEndian<quint16>(9, header.data() + 0x1E);
    qToLittleEndian<quint16>(6, header.data() + 0x20);
    qToLittleEndian<quint32>(fatSectors, header.data() + 0x2C);
    qToLittleEndian<quint32>(eip.directorySector, header.data() + 0x30);
    qToLittleEndian<quint32>(MiniCutoff, header.data() + 0x38);
    qToLittleEndian<quint32>(miniFatStart, header.data() + 0x3C);
    qToLittleEndian<quint32>(miniFatSectors, header.data() + 0x40);
    qToLittleEndian<quint32>(difatSectors ? eip.difatSectors.front() : EndOfChain, header.data() + 0x44);
    qToLittleEndian<quint32>(difatSectors, header.data() + 0x48);
    // The 109 numbers fill the header exactly: 76 + 4 * 109 = 512.
    for (int i = 0; i < 109; ++i)
        qToLittleEndian<quint32>(size_t(i) < fatNumbers.size() ? fatNumbers[size_t(i)] : FreeSector,
                                 header.data() + 0x4C + 4 * i);
    eip.bytes = header + body;
    return eip;
}

QByteArray Config(const QByteArray &packName, int faces)
{
    // The name goes in as it stands, so any escaping XML needs is up to the caller.
    QByteArray config = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<FacePackage version=\"1\" name=\"" + packName + "\">\n";
    for (int i = 1; i <= faces; ++i) {
        // Face 1 gets key K0001, shortcut /e1, name name1 and file Files/F0001.
        const QByteArray number = QByteArray::number(i).rightJustified(4, '0');
        config += "<Face key=\"K" + number + "\" shortcut=\"/e" + QByteArray::number(i) + "\" name=\"name" +
                  QByteArray::number(i) + "\" file=\"Files/F" + number + "\"/>\n";
    }
    return config + "</FacePackage>\n";
}

QByteArray Eip(const QByteArray &packName, const QList<QByteArray> &pngs)
{
    TEipPlan plan;
    plan.config = Config(packName, int(pngs.size()));
    // The stream names must follow the same numbering as the file attributes Config writes, from
    // F0001 on, or a face would point to no stream.
    for (qsizetype i = 0; i < pngs.size(); ++i)
        plan.files << TEipStream{QStringLiteral("F%1").arg(i + 1, 4, 10, QLatin1Char('0')), pngs[i]};
    return BuildEip(plan).bytes;
}

} // namespace PackBuilder
