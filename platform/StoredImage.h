#pragma once

// Pictures stored as the pixels a decoder made of them, so that the program
// takes them without decoding: a 16-byte header ("QIMG", then width, height
// and QImage::Format as 32-bit numbers of the building machine's order)
// followed by rows of exactly width x 4 bytes. The build makes them from the
// PNG files with Qt's own decoder (tools/storeimage), so they are the very
// pixels the PNG files would decode to.

#include <QByteArray>
#include <QByteArrayView>
#include <QImage>
#include <QString>

// The stored form of image, which must have 4 bytes to the pixel.
QByteArray StoredForm(const QImage &image);

// The picture that stored holds, sharing its bytes (which must outlive it);
// a null image when they are not a stored picture.
QImage FromStoredForm(QByteArrayView stored);

// The picture stored at resourcePath among the program's resources, which
// are mapped and uncompressed: nothing is copied or decoded.
QImage StoredImage(const QString &resourcePath);
