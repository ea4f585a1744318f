#pragma once

// Packs and PNG pictures made to measure, sound or broken in one chosen way,
// for the reader's tests and benchmarks: a .cfc as the generator writes it,
// an .eip as a version 3 compound file with its mini stream, allocation
// tables and, when it is large enough, its DIFAT chain.

#include <QByteArray>
#include <QList>
#include <QString>

namespace PackBuilder {

QByteArray Le32(quint32 value);
QByteArray Be32(quint32 value);
quint32 Crc32(QByteArrayView bytes);

// One chunk: its length, type, data and CRC.
QByteArray Chunk(QByteArrayView type, const QByteArray &data);

struct TPngPlan {
    quint32 width = 8;
    quint32 height = 8;
    quint8 depth = 8;
    quint8 colour = 6;
    bool interlaced = false;
    // The filter byte of every row.
    quint8 filter = 0;
    // Pixels that change from byte to byte (poorly compressible) instead of a gradient.
    bool noisy = false;
    // Inflated bytes past the picture's rows.
    QByteArray extraInflated;
    // Bytes after the zlib stream, inside the image data.
    QByteArray extraCompressed;
    // How many IDAT chunks the image data is cut into.
    int idats = 1;
    // 0 stores the rows uncompressed, 9 compresses them as well as zlib can.
    int level = 6;
};

// The rows of every pass, each after its filter byte.
QByteArray Rows(const TPngPlan &plan);
// The picture's chunks in order: IHDR, PLTE for palette pictures, the IDATs, IEND.
QList<QByteArray> PngChunks(const TPngPlan &plan);
QByteArray Png(const QList<QByteArray> &chunks);
QByteArray Png(const TPngPlan &plan = {});

// A 16 x 16 picture whose image data is about size bytes of empty deflate
// blocks, each with Huffman codes of its own, and then its rows in a stored
// block: sound, and the costliest data per byte for an inflater, which
// builds its tables again for every block.
QByteArray EmptyBlocksPng(qsizetype size);

struct TCfcFace {
    TCfcFace(const QByteArray &name, const QByteArray &png, const QByteArray &shortcut = {})
        : name(name)
        , png(png)
        , shortcut(shortcut)
    {
    }
    QByteArray name;
    QByteArray png;
    // Empty: "/t" and the face's number.
    QByteArray shortcut;
};

QByteArray Cfc(const QByteArray &packName, const QList<TCfcFace> &faces);

struct TEipStream {
    QString name;
    QByteArray bytes;
};

struct TEipPlan {
    QByteArray config;
    QList<TEipStream> files;
    QString configName = QStringLiteral("Config");
    QString filesName = QStringLiteral("Files");
    // Empty streams in the root, ahead of Config and Files.
    int extraEntries = 0;
};

struct TEip {
    QByteArray bytes;
    QList<quint32> difatSectors;
    quint32 directorySector = 0;
    quint32 entries = 0;
};

TEip BuildEip(const TEipPlan &plan);

// A face package's description of faces F0001, F0002, ... named name1, name2, ...
QByteArray Config(const QByteArray &packName, int faces);
// A package of the given faces, as Config describes them.
QByteArray Eip(const QByteArray &packName, const QList<QByteArray> &pngs);

} // namespace PackBuilder
