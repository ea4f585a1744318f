// Decodes each PNG file given with Qt's own decoder and writes its pixels in
// the stored form the program takes without decoding (platform/StoredImage.h).
//
// usage: tessmir-storeimage INPUT.png OUTPUT [INPUT.png OUTPUT ...]

#include "StoredImage.h"

#include <QFile>
#include <QImage>

#include <cstdio>

int main(int argc, char **argv)
{
    if (argc < 3 || argc % 2 == 0) {
        std::fprintf(stderr, "usage: %s INPUT.png OUTPUT [INPUT.png OUTPUT ...]\n", argv[0]);
        return 2;
    }
    for (int i = 1; i < argc; i += 2) {
        const QImage image(QString::fromLocal8Bit(argv[i]));
        const QByteArray stored = StoredForm(image);
        QFile out(QString::fromLocal8Bit(argv[i + 1]));
        if (stored.isEmpty() || !out.open(QIODevice::WriteOnly | QIODevice::Truncate) ||
            out.write(stored) != stored.size() || !out.flush()) {
            std::fprintf(stderr, "%s: cannot store %s as %s\n", argv[0], argv[i], argv[i + 1]);
            return 1;
        }
    }
    return 0;
}
