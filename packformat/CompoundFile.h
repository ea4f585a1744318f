#pragma once

// Reading the OLE2 compound file that a .eip pack is stored in, for the pack
// reader.

#include <QByteArray>
#include <QByteArrayView>
#include <QHash>
#include <QString>

#include <stdexcept>
#include <vector>

// A compound file that cannot be read; the message says why, in Chinese.
class ECompoundFile : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A reader for OLE2 compound files (the container of a .eip face package),
// over bytes already in memory. Everything is checked against the data's
// size before it is read: sector numbers, chains (which must neither loop nor
// run past the end), directory entries and stream sizes. Nothing a file says
// makes the reader allocate more than the file itself holds, and the work
// is linear in the file's size: the directory, at most maxEntries entries, is
// indexed once, so that finding a stream does not walk it again.
class TCompoundFile {
public:
    // Reads the header, the allocation tables and the directory. Throws
    // ECompoundFile.
    TCompoundFile(QByteArrayView data, size_t maxEntries);

    // The directory entry of the stream at path, storages separated by '/'
    // ("Files/F0001"). Names compare without regard to case, as the format
    // says. Throws ECompoundFile when there is no such stream.
    size_t Find(const QString &path) const;
    // What the stream's entry says it holds, before it is read.
    quint64 Size(size_t entry) const;
    // The bytes of the stream. A stream whose sectors lie one after another
    // is not copied: the array shares the bytes the file was read from, which
    // must outlive it. Throws ECompoundFile when it cannot be read.
    QByteArray Stream(size_t entry) const;

private:
    struct TEntry {
        QString name;
        int type = 0;
        quint32 left = 0, right = 0, child = 0;
        quint32 start = 0;
        quint64 size = 0;
    };

    // The steps of reading a file, in this order.
    void ReadHeader();
    void ReadFat();
    void ReadDirectory(size_t maxEntries);
    TEntry Entry(QByteArrayView raw) const;
    void ReadMiniStream();
    // what names the structure that points at the sector, for the message.
    QByteArrayView Sector(quint32 sector, const QString &what) const;
    std::vector<quint32> Chain(const std::vector<quint32> &table, quint32 start, size_t limit,
                               const QString &what) const;
    QByteArray Gather(QByteArrayView area, quint64 first, quint32 unit, const std::vector<quint32> &table,
                      quint32 start, quint64 size, const QString &what) const;
    // Every storage's children, by their parent and their case-folded name.
    void Index();

    QByteArrayView data_;
    quint16 major_ = 0;
    quint32 sectorSize_ = 0;
    quint32 miniSectorSize_ = 0;
    quint32 miniCutoff_ = 0;
    quint32 sectorCount_ = 0;
    std::vector<quint32> fat_;
    std::vector<quint32> miniFat_;
    std::vector<TEntry> entries_;
    QByteArray miniStream_;
    QHash<std::pair<quint32, QString>, quint32> children_;
};
