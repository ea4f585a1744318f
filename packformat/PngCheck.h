#pragma once

// Checking a face's PNG completely before it is saved or shown, so that no
// decoder later meets a broken one.

#include <QByteArrayView>
#include <QString>

#include <cstdint>
#include <memory>
#include <stdexcept>

struct libdeflate_decompressor;

// A PNG that is not sound; the message says what is wrong and where, in Chinese.
class EPngError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// What a PNG's IHDR says.
struct TPngHeader {
    quint32 width = 0;
    quint32 height = 0;
    quint8 depth = 0;
    quint8 colour = 0;
    bool interlaced = false;

    // The bytes of the picture decoded for display: four per pixel, eight
    // when the samples have 16 bits.
    qint64 DisplayBytes() const;
    // The bytes the image data inflates to: every pass's rows, each with its
    // filter byte.
    qint64 InflatedBytes() const;
};

// The header of png, from its signature and first chunk only, with every
// field checked against what PNG allows. Throws EPngError.
TPngHeader PngHeader(QByteArrayView png);

// Checks png completely, so that a decoder cannot fail on it: the signature;
// every chunk's length, type and CRC; IHDR first; a PLTE where the colour
// type needs one and none where it may not; the IDATs one after another; no
// critical chunk this program does not know; IEND last, with nothing after
// it. The image data must inflate to exactly the picture's rows (adler32
// checked) with nothing left over on either side, and every row's filter
// byte must be one PNG has. Inflation stops once the picture's bytes are
// complete, so a face costs at most its own size in work and memory. One
// checker serves one thread; its buffers are kept for the next face.
class TPngChecker {
public:
    TPngChecker();
    ~TPngChecker();
    TPngChecker(const TPngChecker &) = delete;
    TPngChecker &operator=(const TPngChecker &) = delete;

    // Throws EPngError.
    void Check(QByteArrayView png);
    // The image data of the PNG last checked, as it inflated: every pass's
    // rows, each after its filter byte. Valid until the next Check.
    QByteArrayView Inflated() const;

private:
    struct TFree {
        void operator()(libdeflate_decompressor *decompressor) const;
    };
    std::unique_ptr<libdeflate_decompressor, TFree> decompressor_;
    std::unique_ptr<uint8_t[]> scratch_;
    qint64 scratchSize_ = 0;
    qint64 inflated_ = 0;
    std::unique_ptr<uint8_t[]> joined_;
    qint64 joinedSize_ = 0;
};
