/*
 * Parses an OLE2 compound file held in memory and serves its streams by path. Construction runs
 * every parsing step once: the header fixes the sector sizes that the tables are read with, the
 * allocation table gives the chains of the directory and the mini stream, and the directory tree
 * becomes a hash of children. Find then walks that hash to an entry number, which Size and Stream
 * take. Chain follows links within a table, Sector turns a number into bytes and Gather joins the
 * two into a stream's contents. Whatever does not fit the data ends in ECompoundFile.
 */
#include "CompoundFile.h"

#include <QStringList>
#include <QtEndian>

namespace {

// Chain stops at this value alone. Other special marks in a table lie past its end, so a chain
// that reaches one is refused as broken.
constexpr quint32 EndOfChain = 0xFFFFFFFE;
constexpr quint32 NoStream = 0xFFFFFFFF;
constexpr int HeaderDifatEntries = 109;
constexpr int EntrySize = 128;
constexpr int StorageEntry = 1;
constexpr int StreamEntry = 2;
constexpr int RootEntry = 5;

[[noreturn]] void Fail(const char *why)
{
    throw ECompoundFile(why);
}

// These three readers check no bounds: the caller must already know that the bytes at the offset
// exist.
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

// The order matters: ReadFat needs the sector size, ReadDirectory follows its chain through fat_,
// and both Index and ReadMiniStream rely on entries_[0] being the root.
TCompoundFile::TCompoundFile(QByteArrayView data, size_t maxEntries)
    : data_(data)
{
    ReadHeader();
    ReadFat();
    ReadDirectory(maxEntries);
    Index();
    ReadMiniStream();
}

void TCompoundFile::ReadHeader()
{
    // The length 8 is given when comparing, because the array also holds a terminating zero.
    static const char signature[] = "\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1";
    if (data_.size() < 512 || QByteArrayView(data_.data(), 8) != QByteArrayView(signature, 8))
        Fail("不是复合文档（文件头不对）");
    major_ = U16(data_, 0x1A);
    const quint16 sectorShift = U16(data_, 0x1E);
    // Version 3 goes only with 512-byte sectors (shift 9) and version 4 only with 4096-byte ones
    // (shift 12). The mini sector shift must be 6, which is why 64 can be set below without
    // reading it.
    if (U16(data_, 0x1C) != 0xFFFE || !((major_ == 3 && sectorShift == 9) || (major_ == 4 && sectorShift == 12)) ||
        U16(data_, 0x20) != 6)
        Fail("复合文档的版本或扇区大小不受支持");
    sectorSize_ = 1u << sectorShift;
    miniSectorSize_ = 64;
    miniCutoff_ = U32(data_, 0x38);
    if (miniCutoff_ != 4096)
        Fail("复合文档的小流界限不对");
    // The check for 512 bytes above does not cover a version 4 header, which fills 4096. Without
    // this one the subtraction below would wrap around.
    if (quint64(data_.size()) < sectorSize_)
        Fail("复合文档被截断了");
    // Only whole sectors count; a cut-off last sector is not there.
    sectorCount_ = quint32((quint64(data_.size()) - sectorSize_) / sectorSize_);
}

void TCompoundFile::ReadFat()
{
    // The allocation table's sectors: 109 named in the header, the rest in a
    // chain of DIFAT sectors, each ending in the number of the next. No more
    // of them than the file's sectors need.
    const quint32 perSector = sectorSize_ / 4;
    const quint32 fatSectors = U32(data_, 0x2C);
    quint32 difatSector = U32(data_, 0x44);
    const quint32 difatSectors = U32(data_, 0x48);
    // With 512-byte sectors a table sector describes 128 sectors, so a file of 1000 may name at
    // most (1000 + 127) / 128 = 8. This also bounds the reserve below.
    if (fatSectors > (sectorCount_ + perSector - 1) / perSector)
        throw ECompoundFile(QStringLiteral("复合文档的分配表有 %1 个扇区，比文件需要的多").arg(fatSectors).toStdString());
    if (difatSectors > sectorCount_)
        throw ECompoundFile(QStringLiteral("复合文档的 DIFAT 链有 %1 个扇区，超出了文件").arg(difatSectors).toStdString());
    std::vector<quint32> fatSectorList;
    // The last of the 109 entries ends at 0x4C + 4 * 109 = 512, just within the size ReadHeader
    // has checked.
    for (int i = 0; i < HeaderDifatEntries && fatSectorList.size() < fatSectors; ++i)
        fatSectorList.push_back(U32(data_, 0x4C + 4 * i));
    const quint32 perDifat = perSector - 1;
    std::vector<bool> seenDifat(sectorCount_);
    for (quint32 i = 0; i < difatSectors && fatSectorList.size() < fatSectors; ++i) {
        // Sector comes first because it refuses numbers past the file's end; only then may the
        // number index seenDifat.
        const QByteArrayView sector = Sector(difatSector, QStringLiteral("DIFAT 链"));
        if (seenDifat[difatSector])
            throw ECompoundFile(QStringLiteral("复合文档的 DIFAT 链成环（第 %1 个扇区又出现了）").arg(difatSector).toStdString());
        seenDifat[difatSector] = true;
        for (quint32 j = 0; j < perDifat && fatSectorList.size() < fatSectors; ++j)
            fatSectorList.push_back(U32(sector, 4 * j));
        // With 512-byte sectors, 127 numbers come first and the link to the next sector is at
        // offset 508.
        difatSector = U32(sector, 4 * perDifat);
    }
    if (fatSectorList.size() != fatSectors)
        Fail("复合文档的分配表不完整（DIFAT 链太短）");
    fat_.reserve(size_t(fatSectors) * perSector);
    for (const quint32 sector : fatSectorList) {
        const QByteArrayView bytes = Sector(sector, QStringLiteral("分配表"));
        for (quint32 j = 0; j < perSector; ++j)
            fat_.push_back(U32(bytes, 4 * j));
    }
    // Entries for sectors past the end of the file describe nothing.
    if (fat_.size() > sectorCount_)
        fat_.resize(sectorCount_);
}

void TCompoundFile::ReadDirectory(size_t maxEntries)
{
    // 128-byte entries in a chain of their own.
    const size_t directorySectors = (maxEntries * EntrySize + sectorSize_ - 1) / sectorSize_;
    // One sector more than allowed is asked for, since Chain stops silently at its limit; a longer
    // result shows that the directory is too big. For example, 10 entries take 1280 bytes, so 3
    // sectors of 512 are allowed and a fourth is refused.
    const std::vector<quint32> directory = Chain(fat_, U32(data_, 0x30), directorySectors + 1, QStringLiteral("目录"));
    if (directory.size() > directorySectors)
        throw ECompoundFile(QStringLiteral("复合文档的目录项超过了 %1 个").arg(maxEntries).toStdString());
    // Unused entries are kept too, because siblings and children are named by their position in
    // entries_.
    for (const quint32 sector : directory) {
        const QByteArrayView bytes = Sector(sector, QStringLiteral("目录"));
        for (qsizetype at = 0; at + EntrySize <= bytes.size(); at += EntrySize)
            entries_.push_back(Entry(bytes.sliced(at, EntrySize)));
    }
    if (entries_.empty() || entries_[0].type != RootEntry)
        Fail("复合文档没有根目录");
}

// Decodes one 128-byte entry. It is called before the entry is appended, so entries_.size() in the
// message is this entry's own number.
TCompoundFile::TEntry TCompoundFile::Entry(QByteArrayView raw) const
{
    TEntry entry;
    const quint16 nameBytes = U16(raw, 0x40);
    entry.type = quint8(raw[0x42]);
    if (entry.type != 0) {
        if (nameBytes < 2 || nameBytes > 64 || nameBytes % 2)
            throw ECompoundFile(QStringLiteral("复合文档第 %1 个目录项的名字长度 %2 不对")
                                    .arg(entries_.size()).arg(nameBytes).toStdString());
        // The length counts bytes and includes the terminating zero: "Config" is stored as 14, and
        // 14 / 2 - 1 gives its 6 characters.
        entry.name = QString::fromUtf16(reinterpret_cast<const char16_t *>(raw.data()), nameBytes / 2 - 1);
    }
    entry.left = U32(raw, 0x44);
    entry.right = U32(raw, 0x48);
    entry.child = U32(raw, 0x4C);
    entry.start = U32(raw, 0x74);
    entry.size = U64(raw, 0x78);
    // Version 3 files may leave garbage in the size's upper half.
    if (major_ == 3)
        entry.size &= 0xFFFFFFFFu;
    return entry;
}

void TCompoundFile::ReadMiniStream()
{
    // Small streams live in the mini stream, 64-byte sectors with a table of their own.
    const quint32 miniFatSectors = U32(data_, 0x40);
    if (miniFatSectors > sectorCount_)
        Fail("复合文档的小分配表大小超出了文件");
    if (miniFatSectors > 0) {
        for (const quint32 sector : Chain(fat_, U32(data_, 0x3C), miniFatSectors, QStringLiteral("小分配表"))) {
            const QByteArrayView bytes = Sector(sector, QStringLiteral("小分配表"));
            for (quint32 j = 0; j < sectorSize_ / 4; ++j)
                miniFat_.push_back(U32(bytes, 4 * j));
        }
    }
    // The root entry's start and size describe the mini stream itself. It is gathered from
    // ordinary sectors whatever its size, so Stream, which picks the table by size, cannot be used
    // here. If it is empty, any small stream that claims bytes is refused in Gather.
    if (entries_[0].size > 0)
        miniStream_ = Gather(data_, sectorSize_, sectorSize_, fat_, entries_[0].start, entries_[0].size,
                             QStringLiteral("小流的容器"));
}

void TCompoundFile::Index()
{
    // Each storage's children form a tree through their siblings. Every
    // entry belongs to one tree and is visited once, whatever the links say.
    std::vector<bool> seen(entries_.size());
    // Marking the root as seen makes any link back to it an error.
    seen[0] = true;
    // Two explicit stacks replace recursion, so a deep tree cannot exhaust the call stack:
    // storages holds those still to be opened, pending the siblings within the current one.
    std::vector<quint32> storages{0};
    while (!storages.empty()) {
        const quint32 parent = storages.back();
        storages.pop_back();
        std::vector<quint32> pending{entries_[parent].child};
        while (!pending.empty()) {
            const quint32 index = pending.back();
            pending.pop_back();
            if (index == NoStream)
                continue;
            // The range is tested before seen is indexed. An entry reached twice means a loop or
            // two parents, and either is refused.
            if (index >= entries_.size() || seen[index])
                throw ECompoundFile(QStringLiteral("复合文档的目录树不对：“%1”的子项指向第 %2 个目录项")
                                        .arg(entries_[parent].name).arg(index).toStdString());
            seen[index] = true;
            const TEntry &entry = entries_[index];
            if (entry.type != StorageEntry && entry.type != StreamEntry)
                throw ECompoundFile(QStringLiteral("复合文档第 %1 个目录项的类型 %2 不对")
                                        .arg(index).arg(entry.type).toStdString());
            const auto key = std::make_pair(parent, entry.name.toCaseFolded());
            // Inserting a second time would silently replace the first entry, so names that differ
            // only in case are refused here.
            if (children_.contains(key))
                throw ECompoundFile(QStringLiteral("复合文档的“%1”里有两个叫“%2”的项")
                                        .arg(entries_[parent].name, entry.name).toStdString());
            children_.insert(key, index);
            if (entry.type == StorageEntry)
                storages.push_back(index);
            pending.push_back(entry.left);
            pending.push_back(entry.right);
        }
    }
}

QByteArrayView TCompoundFile::Sector(quint32 sector, const QString &what) const
{
    if (sector >= sectorCount_)
        throw ECompoundFile(QStringLiteral("复合文档的%1指向扇区 %2，超出了文件（只有 %3 个扇区）")
                                .arg(what).arg(sector).arg(sectorCount_).toStdString());
    // The header takes up the first sector's space, so sector 0 starts one sector in: with
    // 512-byte sectors, sector 3 is at 2048.
    const quint64 at = quint64(sector + 1) * sectorSize_;
    return data_.sliced(qsizetype(at), sectorSize_);
}

// The sectors of the chain from start, at most limit of them. A chain that
// loops or names a sector the table does not have is refused.
std::vector<quint32> TCompoundFile::Chain(const std::vector<quint32> &table, quint32 start, size_t limit,
                                          const QString &what) const
{
    std::vector<quint32> chain;
    std::vector<bool> seen(table.size());
    // Reaching limit is no error here and the next link is not looked at; callers compare the
    // length they get with what they need. The step reads table[sector] only after the body has
    // checked sector.
    for (quint32 sector = start; sector != EndOfChain && chain.size() < limit; sector = table[sector]) {
        if (sector >= table.size())
            throw ECompoundFile(QStringLiteral("复合文档中%1的扇区链断了（指向 %2）").arg(what).arg(sector).toStdString());
        if (seen[sector])
            throw ECompoundFile(QStringLiteral("复合文档中%1的扇区链成环（扇区 %2）").arg(what).arg(sector).toStdString());
        seen[sector] = true;
        chain.push_back(sector);
    }
    return chain;
}

// The bytes of a stream whose chain of units runs through table; unit n lies
// at first + n * unit in area (the file's sectors, or the mini stream's).
QByteArray TCompoundFile::Gather(QByteArrayView area, quint64 first, quint32 unit, const std::vector<quint32> &table,
                                 quint32 start, quint64 size, const QString &what) const
{
    // Bounding size first keeps the rounding below from overflowing and the reserve within the
    // area's size.
    if (size > quint64(area.size()))
        throw ECompoundFile(QStringLiteral("复合文档中%1的长度 %2 超出了文件").arg(what).arg(size).toStdString());
    // Rounded up to whole units: 1000 bytes in units of 64 need 16. A size of zero needs none, so
    // start is not looked at and the result is empty.
    const size_t needed = size_t((size + unit - 1) / unit);
    const std::vector<quint32> chain = Chain(table, start, needed, what);
    if (chain.size() < needed)
        throw ECompoundFile(QStringLiteral("复合文档中%1被截断了").arg(what).toStdString());
    // Most writers lay a stream out in one run of sectors.
    bool run = !chain.empty() && area.data() == data_.data();
    for (size_t i = 1; run && i < chain.size(); ++i)
        run = chain[i] == chain[i - 1] + 1;
    // Only runs in data_ are shared. The mini stream may be this object's own copy, so an array
    // pointing into it could be left dangling once the reader is gone.
    if (run) {
        const quint64 at = first + quint64(chain.front()) * unit;
        // The first comparison keeps the subtraction in the second from wrapping.
        if (at > quint64(area.size()) || size > quint64(area.size()) - at)
            throw ECompoundFile(QStringLiteral("复合文档中%1被截断了").arg(what).toStdString());
        return QByteArray::fromRawData(area.data() + at, qsizetype(size));
    }
    QByteArray bytes;
    bytes.reserve(qsizetype(size));
    for (const quint32 number : chain) {
        const quint64 at = first + quint64(number) * unit;
        if (at >= quint64(area.size()))
            throw ECompoundFile(QStringLiteral("复合文档中%1指向扇区 %2，超出了文件").arg(what).arg(number).toStdString());
        // The area may end inside its last unit, as a mini stream need not be a multiple of 64
        // bytes long; then only what remains is taken.
        bytes += area.sliced(qsizetype(at), qsizetype(qMin<quint64>(unit, quint64(area.size()) - at)));
    }
    if (quint64(bytes.size()) < size)
        throw ECompoundFile(QStringLiteral("复合文档中%1被截断了").arg(what).toStdString());
    bytes.truncate(qsizetype(size));
    return bytes;
}

// Starts at the root, entry 0, and looks up one part at a time: "Files/F0001" looks for "files"
// under 0, then "f0001" under the entry found.
size_t TCompoundFile::Find(const QString &path) const
{
    quint32 index = 0;
    for (const QString &part : path.split(QLatin1Char('/'))) {
        if (entries_[index].type == StreamEntry)
            throw ECompoundFile(QStringLiteral("复合文档中的“%1”不是存储").arg(entries_[index].name).toStdString());
        const auto child = children_.constFind(std::make_pair(index, part.toCaseFolded()));
        if (child == children_.cend())
            throw ECompoundFile(QStringLiteral("复合文档中没有“%1”").arg(path).toStdString());
        index = *child;
    }
    if (entries_[index].type != StreamEntry)
        throw ECompoundFile(QStringLiteral("复合文档中的“%1”不是流").arg(path).toStdString());
    return index;
}

// The entry must be a number that Find returned; neither this nor Stream checks it.
quint64 TCompoundFile::Size(size_t entry) const
{
    return entries_[entry].size;
}

QByteArray TCompoundFile::Stream(size_t entry) const
{
    const TEntry &stream = entries_[entry];
    const QString what = QStringLiteral("流“%1”").arg(stream.name);
    // A stream of 4095 bytes lies in the mini stream, one of 4096 in ordinary sectors. Mini
    // sectors count from offset 0, having no header before them.
    if (stream.size < miniCutoff_)
        return Gather(miniStream_, 0, miniSectorSize_, miniFat_, stream.start, stream.size, what);
    return Gather(data_, sectorSize_, sectorSize_, fat_, stream.start, stream.size, what);
}
