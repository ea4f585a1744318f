/*
 * Reads named streams out of a compound file held in memory. The constructor checks the header,
 * then builds the tables in the order they depend on each other: the allocation table, the
 * directory found through it, the small-stream table and the mini stream. Stream then follows a
 * path through the directory with Child and collects the bytes with Gather, which gets its unit
 * numbers from Chain. Structural damage that these steps detect raises ECompoundFile.
 */
#include "CompoundFile.h"

#include <QStringList>
#include <QtEndian>

namespace {

// Ends a sector chain; NoStream below marks an absent sibling or child in the directory.
constexpr quint32 EndOfChain = 0xFFFFFFFE;
constexpr quint32 NoStream = 0xFFFFFFFF;
// These four-byte numbers start at 0x4C and fill the 512-byte header exactly: 76 + 4 * 109 = 512.
constexpr int HeaderDifatEntries = 109;
constexpr int EntrySize = 128;
constexpr int StorageEntry = 1;
constexpr int StreamEntry = 2;
constexpr int RootEntry = 5;

[[noreturn]] void Fail(const char *why)
{
    throw ECompoundFile(why);
}

// U16, U32 and U64 read little-endian values at any alignment and do not check bounds: the caller
// must know that the bytes are there.
quint16 U16(QByteArrayView bytes, qsizetype at)
{
    return qFromLittleEndian<quint16>(bytes.data() + at);
}

quint32 U32(QByteArrayView bytes, qsizetype at)
{
    return qFromLittleEndian<quint32>(bytes.data() + at);
}

quint64 U64(QByteArrayView bytes, qsizetype at)
{
    return qFromLittleEndian<quint64>(bytes.data() + at);
}

} // namespace

TCompoundFile::TCompoundFile(QByteArrayView data)
    : data_(data)
{
    static const char signature[] = "\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1";
    // The size test comes first because the header fields below are read at fixed offsets within
    // these 512 bytes.
    if (data.size() < 512 || QByteArrayView(data.data(), 8) != QByteArrayView(signature, 8))
        Fail("不是复合文档（文件头不对）");
    const quint16 major = U16(data, 0x1A);
    const quint16 sectorShift = U16(data, 0x1E);
    // Version 3 goes with 512-byte sectors (1 << 9) and version 4 with 4096-byte ones (1 << 12);
    // the 6 at 0x20 is the shift for 64-byte small sectors.
    if (U16(data, 0x1C) != 0xFFFE || !((major == 3 && sectorShift == 9) || (major == 4 && sectorShift == 12)) ||
        U16(data, 0x20) != 6)
        Fail("复合文档的版本或扇区大小不受支持");
    sectorSize_ = 1u << sectorShift;
    miniSectorSize_ = 64;
    miniCutoff_ = U32(data, 0x38);
    if (miniCutoff_ != 4096)
        Fail("复合文档的小流界限不对");
    // The header occupies a whole sector, so version 4 needs 4096 bytes here. Without this test
    // the unsigned subtraction below would wrap. A 1300-byte version 3 file has (1300 - 512) / 512
    // = 1 sector.
    if (quint64(data.size()) < sectorSize_)
        Fail("复合文档被截断了");
    // Only whole sectors count; a cut-off last sector is not there.
    sectorCount_ = quint32((quint64(data.size()) - sectorSize_) / sectorSize_);

    // The allocation table's sectors: 109 named in the header, the rest in a
    // chain of DIFAT sectors, each ending in the number of the next.
    const quint32 fatSectors = U32(data, 0x2C);
    quint32 difatSector = U32(data, 0x44);
    const quint32 difatSectors = U32(data, 0x48);
    // Bounding both counts by the file's sectors keeps a damaged header from driving the loops and
    // the reserve below to huge sizes.
    if (fatSectors > sectorCount_ || difatSectors > sectorCount_)
        Fail("复合文档的分配表大小超出了文件");
    std::vector<quint32> fatSectorList;
    for (int i = 0; i < HeaderDifatEntries && fatSectorList.size() < fatSectors; ++i)
        fatSectorList.push_back(U32(data, 0x4C + 4 * i));
    // The last four bytes of a DIFAT sector hold the link, leaving 127 entries in 512 bytes. The
    // count in the loop below also ends a chain that runs in a circle.
    const quint32 perDifat = sectorSize_ / 4 - 1;
    for (quint32 i = 0; i < difatSectors && fatSectorList.size() < fatSectors; ++i) {
        const QByteArrayView sector = Sector(difatSector);
        for (quint32 j = 0; j < perDifat && fatSectorList.size() < fatSectors; ++j)
            fatSectorList.push_back(U32(sector, 4 * j));
        difatSector = U32(sector, 4 * perDifat);
    }
    if (fatSectorList.size() != fatSectors)
        Fail("复合文档的分配表不完整");
    // The table's sectors are joined into one array, in which fat_[n] is the sector that follows
    // sector n.
    fat_.reserve(size_t(fatSectors) * (sectorSize_ / 4));
    for (const quint32 sector : fatSectorList) {
        const QByteArrayView bytes = Sector(sector);
        for (quint32 j = 0; j < sectorSize_ / 4; ++j)
            fat_.push_back(U32(bytes, 4 * j));
    }

    // The directory: 128-byte entries in a chain of its own.
    for (const quint32 sector : Chain(fat_, U32(data, 0x30), fat_.size())) {
        const QByteArrayView bytes = Sector(sector);
        for (qsizetype at = 0; at + EntrySize <= bytes.size(); at += EntrySize) {
            const QByteArrayView raw = bytes.sliced(at, EntrySize);
            TEntry entry;
            const quint16 nameBytes = U16(raw, 0x40);
            entry.type = quint8(raw[0x42]);
            if (entry.type != 0) {
                // The length is in bytes and includes the closing zero: "Root Entry" has 22 bytes,
                // and 22 / 2 - 1 gives its 10 characters.
                if (nameBytes < 2 || nameBytes > 64 || nameBytes % 2)
                    Fail("复合文档的目录项名字不对");
                entry.name = QString::fromUtf16(reinterpret_cast<const char16_t *>(raw.data()), nameBytes / 2 - 1);
            }
            entry.left = U32(raw, 0x44);
            entry.right = U32(raw, 0x48);
            entry.child = U32(raw, 0x4C);
            entry.start = U32(raw, 0x74);
            entry.size = U64(raw, 0x78);
            // Version 3 files may leave garbage in the size's upper half.
            if (major == 3)
                entry.size &= 0xFFFFFFFFu;
            // Unused entries are kept too, since left, right and child are positions in this list.
            entries_.push_back(entry);
        }
    }
    // Stream starts its search at entry 0, and the same entry gives the start and size of the mini
    // stream.
    if (entries_.empty() || entries_[0].type != RootEntry)
        Fail("复合文档没有根目录");

    // Small streams live in the mini stream, 64-byte sectors with a table of their own.
    const quint32 miniFatSectors = U32(data, 0x40);
    if (miniFatSectors > sectorCount_)
        Fail("复合文档的小分配表大小超出了文件");
    if (miniFatSectors > 0) {
        for (const quint32 sector : Chain(fat_, U32(data, 0x3C), miniFatSectors)) {
            const QByteArrayView bytes = Sector(sector);
            for (quint32 j = 0; j < sectorSize_ / 4; ++j)
                miniFat_.push_back(U32(bytes, 4 * j));
        }
    }
    // The mini stream itself lies in ordinary sectors, so it is gathered once here and small
    // streams are later cut from it.
    if (entries_[0].size > 0)
        miniStream_ = Gather(data_, sectorSize_, sectorSize_, fat_, entries_[0].start, entries_[0].size);
}

QByteArrayView TCompoundFile::Sector(quint32 sector) const
{
    if (sector >= sectorCount_)
        Fail("复合文档的扇区号超出了文件");
    // Sector 0 follows the header, hence the + 1: with 512-byte sectors, sector 2 starts at 1536.
    const quint64 at = quint64(sector + 1) * sectorSize_;
    return data_.sliced(qsizetype(at), sectorSize_);
}

// The sectors of the chain from start, at most limit of them. A chain that
// loops or names a sector the table does not have is refused.
std::vector<quint32> TCompoundFile::Chain(const std::vector<quint32> &table, quint32 start, size_t limit) const
{
    std::vector<quint32> chain;
    std::vector<bool> seen(table.size());
    // Reaching limit ends the walk without an error, as does an early EndOfChain, so a caller that
    // needs an exact length must check it. The range test in the body runs before table[sector] is
    // read.
    for (quint32 sector = start; sector != EndOfChain && chain.size() < limit; sector = table[sector]) {
        if (sector >= table.size())
            Fail("复合文档的扇区链断了");
        if (seen[sector])
            Fail("复合文档的扇区链成环");
        seen[sector] = true;
        chain.push_back(sector);
    }
    return chain;
}

// The bytes of a stream whose chain of units runs through table; unit n lies
// at first + n * unit in area (the file's sectors, or the mini stream's).
QByteArray TCompoundFile::Gather(QByteArrayView area, quint64 first, quint32 unit, const std::vector<quint32> &table,
                                 quint32 start, quint64 size) const
{
    // Testing size first keeps the rounding below from overflowing and bounds the memory reserved.
    if (size > quint64(area.size()))
        Fail("复合文档的流比文件还长");
    // Rounds up: 1000 bytes in 512-byte units need 2. A size of 0 needs none, so start is not
    // looked at and the result is empty.
    const size_t needed = size_t((size + unit - 1) / unit);
    const std::vector<quint32> chain = Chain(table, start, needed);
    if (chain.size() < needed)
        Fail("复合文档的流被截断了");
    QByteArray bytes;
    bytes.reserve(qsizetype(size));
    for (const quint32 number : chain) {
        const quint64 at = first + quint64(number) * unit;
        if (at >= quint64(area.size()))
            Fail("复合文档的扇区号超出了文件");
        // A last unit cut off by the end of area gives the bytes it has; the check after the loop
        // refuses the stream if they are too few.
        bytes += area.sliced(qsizetype(at), qsizetype(qMin<quint64>(unit, quint64(area.size()) - at)));
    }
    if (quint64(bytes.size()) < size)
        Fail("复合文档的流被截断了");
    bytes.truncate(qsizetype(size));
    return bytes;
}

// Returns the position in entries_, or -1 when no child has the name. Only sibling links are
// followed, so the search stays on one level, and it covers the whole tree without relying on its
// sort order. Case is ignored.
qint64 TCompoundFile::Child(const TEntry &storage, const QString &name) const
{
    // The children form a tree through their siblings; every node is visited
    // at most once, whatever the links say.
    std::vector<bool> seen(entries_.size());
    std::vector<quint32> pending{storage.child};
    while (!pending.empty()) {
        const quint32 index = pending.back();
        pending.pop_back();
        if (index == NoStream)
            continue;
        // Meeting a node a second time means that the links loop or join, which is refused as
        // damage.
        if (index >= entries_.size() || seen[index])
            Fail("复合文档的目录树不对");
        seen[index] = true;
        const TEntry &entry = entries_[index];
        if (entry.type != 0 && entry.name.compare(name, Qt::CaseInsensitive) == 0)
            return index;
        pending.push_back(entry.left);
        pending.push_back(entry.right);
    }
    return -1;
}

QByteArray TCompoundFile::Stream(const QString &path) const
{
    const QStringList parts = path.split(QLatin1Char('/'));
    const TEntry *entry = &entries_[0];
    for (qsizetype i = 0; i < parts.size(); ++i) {
        // Each part of the path is looked up inside the entry found before it, so that entry must
        // be able to hold children; a stream in the middle of a path fails here.
        if (entry->type != StorageEntry && entry->type != RootEntry)
            Fail("复合文档中没有这个流");
        const qint64 index = Child(*entry, parts[i]);
        if (index < 0)
            throw ECompoundFile(QStringLiteral("复合文档中没有“%1”").arg(path).toStdString());
        entry = &entries_[size_t(index)];
    }
    if (entry->type != StreamEntry)
        Fail("复合文档中没有这个流");
    // The size alone decides where the bytes lie: 4095 bytes are in the mini stream, 4096 in the
    // file's own sectors. There, unit 0 starts one sector in, after the header.
    if (entry->size < miniCutoff_)
        return Gather(miniStream_, 0, miniSectorSize_, miniFat_, entry->start, entry->size);
    return Gather(data_, sectorSize_, sectorSize_, fat_, entry->start, entry->size);
}
