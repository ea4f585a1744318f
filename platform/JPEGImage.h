#pragma once

// The JPEG decoder behind the help window's picture, which refuses what would
// cost too much to decode.

#include <QByteArrayView>
#include <QImage>

#include <stdexcept>

// A JPEG picture that cannot be decoded; the message says why.
class EJPEG : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A JPEG picture, decoded by libjpeg into RGB pixels. Baseline and
// progressive pictures, with one (grey) or three colour components, decode;
// corrupt or cut-off data raises EJPEG and leaves the picture as it was, and
// so do pictures whose decoding would cost more than any picture the program
// shows: more than 2 million pixels, more than 16 scans, refinement from
// deeper than bit 3, arithmetic coding.
class TJPEGImage {
public:
    // Throws EJPEG.
    void LoadFromData(QByteArrayView data);

    int Width() const { return image_.width(); }
    int Height() const { return image_.height(); }
    const QImage &Image() const { return image_; }

private:
    QImage image_;
};
