#pragma once

#include <QByteArray>
#include <QByteArrayView>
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
// makes the reader allocate more than the file itself holds.
class TCompoundFile {
public:
    // Reads the header, the allocation tables and the directory. Throws
    // ECompoundFile.
    explicit TCompoundFile(QByteArrayView data);

    // The bytes of the stream at path, storages separated by '/' ("Files/F0001").
    // Names compare without regard to case, as the format says. Throws
    // ECompoundFile when there is no such stream or it cannot be read.
    QByteArray Stream(const QString &path) const;

private:
    struct TEntry {
        QString name;
        int type = 0;
        quint32 left = 0, right = 0, child = 0;
        quint32 start = 0;
        quint64 size = 0;
    };

    QByteArrayView Sector(quint32 sector) const;
    std::vector<quint32> Chain(const std::vector<quint32> &table, quint32 start, size_t limit) const;
    QByteArray Gather(QByteArrayView area, quint64 first, quint32 unit, const std::vector<quint32> &table,
                      quint32 start, quint64 size) const;
    // The entry among the children of storage named name, or -1.
    qint64 Child(const TEntry &storage, const QString &name) const;

    QByteArrayView data_;
    quint32 sectorSize_ = 0;
    quint32 miniSectorSize_ = 0;
    quint32 miniCutoff_ = 0;
    quint32 sectorCount_ = 0;
    std::vector<quint32> fat_;
    std::vector<quint32> miniFat_;
    std::vector<TEntry> entries_;
    QByteArray miniStream_;
};
