#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QImage>
#include <QString>

#include <atomic>
#include <exception>
#include <stdexcept>
#include <vector>

// A pack that cannot be imported; the message says what is wrong, in Chinese.
class EPackError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// An import that was told to stop before it was done; nothing of it is kept.
class EImportStopped : public std::exception {};

// One face of a pack, read and checked: its PNG bytes as the pack carries
// them and the picture they decode to.
struct TFace {
    QString shortcut;
    QString name;
    QByteArray png;
    QImage picture;
};

struct TFacePack {
    QString name;
    std::vector<TFace> faces;
};

// What a pack may claim. Tessmir's own packs stay far below every one of
// these; they bound what a damaged or hostile file can cost.
namespace PackLimits {
inline constexpr qint64 PackBytes = 64 << 20;
inline constexpr qint64 Faces = 4096;
inline constexpr qint64 FaceBytes = 1 << 20;
inline constexpr int FaceSide = 1024;
inline constexpr qint64 PackPixels = 1 << 26;
inline constexpr qint64 ConfigBytes = 1 << 20;
} // namespace PackLimits

// Reads and checks a whole pack, .cfc or .eip (told apart by their first
// bytes): its header and version, every count and length against the data's
// size, every name (no path characters), and every face, which must be a PNG
// that decodes within the limits. Throws EPackError; nothing is kept of a
// pack that fails. When *stop becomes true (a signal handler sets it), the
// reading ends soon after with EImportStopped.
TFacePack ReadPack(QByteArrayView data, const std::atomic<bool> *stop = nullptr);

// Reads the file at path at once, closes it and reads the pack from its
// bytes. Throws EPackError or EImportStopped.
TFacePack ReadPackFile(const QString &path, const std::atomic<bool> *stop = nullptr);
