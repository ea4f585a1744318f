// Draws Tessmir's content: fifteen love-themed face packs, a preview of each,
// and the program icon. Run it with the resources/ folder as its argument:
//
//   QT_QPA_PLATFORM=offscreen tessmir-packgen resources
//
// The output is deterministic, so running it again changes nothing unless the
// drawing code changed. The pack formats are described in resources/FORMATS.md.

#include "Catalogue.h"
#include "Faces.h"
#include "HelpPicture.h"
#include "Icons.h"
#include "PackFiles.h"
#include "Previews.h"

#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>
#include <QImageWriter>

#include <gsf/gsf-utils.h>

#include <cstdio>
#include <stdexcept>
#include <string>
#include <utility>

namespace {

void SaveRgb(const QImage &image, const QString &path)
{
    if (!image.convertToFormat(QImage::Format_RGB888).save(path, "PNG"))
        throw std::runtime_error("cannot write " + path.toStdString());
}

void SaveRgba(const QImage &image, const QString &path)
{
    if (!image.convertToFormat(QImage::Format_ARGB32).save(path, "PNG"))
        throw std::runtime_error("cannot write " + path.toStdString());
}

} // namespace

int main(int argc, char **argv)
{
    QGuiApplication app(argc, argv);
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s RESOURCES_DIR\n", argv[0]);
        return 2;
    }
    const QDir out(QString::fromLocal8Bit(argv[1]));
    try {
        out.mkpath(QStringLiteral("packs"));
        out.mkpath(QStringLiteral("previews"));
        gsf_init();
        for (const TPackDesign &pack : PackDesigns) {
            const bool eip = pack.letter == 'A';
            const std::vector<TDrawnFace> faces = DrawFaces(pack, eip ? 120 : 96, pack.targetBytes);
            const QString name = QStringLiteral("packs/%1.%2").arg(QChar(pack.letter)).arg(eip ? "eip" : "cfc");
            if (eip)
                WriteEip(out.filePath(name), pack, faces);
            else
                WriteCfc(out.filePath(name), pack, faces);
            const QString preview = QStringLiteral("previews/") + QChar(pack.letter).toLower();
            SaveRgb(Preview(pack, 1), out.filePath(preview + QStringLiteral(".png")));
            SaveRgb(Preview(pack, 2), out.filePath(preview + QStringLiteral("@2x.png")));
            std::printf("%s: %zu faces, %lld bytes\n", qPrintable(name), faces.size(),
                        QFileInfo(out.filePath(name)).size());
        }
        out.mkpath(QStringLiteral("help"));
        for (const auto &[scale, name] : {std::pair{1, "help/help.jpg"}, std::pair{2, "help/help@2x.jpg"}}) {
            QImageWriter help(out.filePath(QLatin1String(name)), "jpeg");
            help.setQuality(92);
            if (!help.write(HelpPicture(scale)))
                throw std::runtime_error(std::string("cannot write ") + name);
        }
        // The desktop's icon theme wants square icons at its standard sizes,
        // each drawn at its own size so small ones stay sharp.
        for (const int side : {16, 22, 24, 32, 48, 64, 128, 256, 512}) {
            const QString dir = QStringLiteral("icons/%1x%1/apps").arg(side);
            out.mkpath(dir);
            SaveRgba(Icon(side), out.filePath(dir + QStringLiteral("/tessmir.png")));
            const QString types = QStringLiteral("icons/%1x%1/mimetypes").arg(side);
            out.mkpath(types);
            SaveRgba(PackTypeIcon(side, false),
                     out.filePath(types + QStringLiteral("/application-vnd.tessmir.face-package.png")));
            SaveRgba(PackTypeIcon(side, true),
                     out.filePath(types + QStringLiteral("/application-vnd.tessmir.face-collection.png")));
        }
        gsf_shutdown();
    } catch (const std::exception &error) {
        std::fprintf(stderr, "tessmir-packgen: %s\n", error.what());
        return 1;
    }
    return 0;
}
