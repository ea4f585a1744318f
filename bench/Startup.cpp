// Times Tessmir from process start to the end of the first paint of its main
// window (every pixel of it at the X server), and its peak resident size
// until then, against the reference window; then the importer, given a pack,
// from its start to the end of the first paint of its window, and its peak
// resident size, against Tessmir's own start. All run with FirstPaint
// preloaded, which reports and ends them. Tessmir and the reference window
// run on the cores the harness was pinned to; the importer, which reads and
// checks its pack on threads of its own while it starts, and the Tessmir
// runs it is compared with both run on the CORES given for them. Each run
// has an empty home of its own, so that every importer run writes the
// whole pack.
//
// usage: tessmir-bench-startup PAIRS TESSMIR REFERENCE FIRSTPAINT_LIBRARY [CORES IMPORTER PACK...]

#include "FirstPaintRun.h"
#include "Paired.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QTemporaryDir>

#include <cstdio>
#include <stdexcept>

namespace {

TPaintedStart Start(const QString &program, const QString &preload, const QStringList &arguments = {},
                    const QString &cores = {})
{
    QTemporaryDir home;
    return PaintedStart(program, preload, home.path(), arguments, cores);
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication application(argc, argv);
    if (argc == 6 || argc == 7 || argc < 5) {
        std::fprintf(stderr, "usage: %s PAIRS TESSMIR REFERENCE FIRSTPAINT_LIBRARY [CORES IMPORTER PACK...]\n",
                     argv[0]);
        return 2;
    }
    const int pairs = QString::fromLocal8Bit(argv[1]).toInt();
    const QString tessmir = QString::fromLocal8Bit(argv[2]);
    const QString reference = QString::fromLocal8Bit(argv[3]);
    const QString preload = QString::fromLocal8Bit(argv[4]);
    try {
        // One start of each first, untimed, so that neither pays for a cold cache.
        Start(tessmir, preload);
        Start(reference, preload);
        // Each figure's runs: the program's on side 0, its floor's on side 1.
        struct TSides {
            QList<double> time[2], memory[2];
        };
        const auto measure = [&](TSides &sides, int side, const QString &program, const QStringList &arguments,
                                 const QString &cores = {}) {
            const TPaintedStart s = Start(program, preload, arguments, cores);
            sides.time[side] << s.milliseconds;
            sides.memory[side] << s.peakMegabytes;
        };
        TSides own;
        Alternate(pairs, [&] { measure(own, 0, tessmir, {}); }, [&] { measure(own, 1, reference, {}); });
        Report("start-up to first paint's end", own.time[0], own.time[1], "ms", 1.10);
        Report("peak resident size until then", own.memory[0], own.memory[1], "MiB", 1.10);
        for (int i = 7; i < argc; ++i) {
            const QString cores = QString::fromLocal8Bit(argv[5]);
            const QString importer = QString::fromLocal8Bit(argv[6]);
            const QStringList pack{QString::fromLocal8Bit(argv[i])};
            if (i == 7)
                std::printf("the importer and the Tessmir runs it is compared with on cores %s\n", qPrintable(cores));
            Start(importer, preload, pack, cores);
            TSides window;
            Alternate(pairs, [&] { measure(window, 0, importer, pack, cores); },
                      [&] { measure(window, 1, tessmir, {}, cores); });
            const std::string name = QFileInfo(pack.first()).fileName().toStdString();
            Report(("importer window, " + name).c_str(), window.time[0], window.time[1], "ms", 1.15);
            Report(("importer peak resident size, " + name).c_str(), window.memory[0], window.memory[1], "MiB", 1.25);
        }
    } catch (const std::exception &error) {
        std::fprintf(stderr, "tessmir-bench-startup: %s\n", error.what());
        return 1;
    }
    return 0;
}
