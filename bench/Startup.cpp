// Times Tessmir from process start to the end of the first paint of its main
// window (every pixel of it at the X server), and its peak resident size
// until then, against the reference window; then the importer, given a pack,
// from its start to the end of the first paint of its window, against
// Tessmir's own start. All run with FirstPaint preloaded, which reports and
// ends them; the harness and what it starts share the cores it was pinned to. Each importer run has an empty pictures folder of
// its own, so that every run writes the whole pack.
//
// usage: tessmir-bench-startup PAIRS TESSMIR REFERENCE FIRSTPAINT_LIBRARY [IMPORTER PACK...]

#include "Clock.h"
#include "Paired.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>

#include <cstdio>
#include <stdexcept>

namespace {

struct TStart {
    double milliseconds;
    double peakMegabytes;
};

TStart Start(const QString &program, const QString &preload, const QStringList &arguments = {})
{
    QProcess process;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("LD_PRELOAD"), preload);
    QTemporaryDir home;
    environment.insert(QStringLiteral("HOME"), home.path());
    process.setProcessEnvironment(environment);
    const long long started = MonotonicNanoseconds();
    process.start(program, arguments);
    if (!process.waitForFinished(60000))
        throw std::runtime_error("no first paint from " + program.toStdString());
    const QList<QByteArray> report = process.readAllStandardOutput().trimmed().split(' ');
    if (report.size() != 2)
        throw std::runtime_error(program.toStdString() + " reported nothing");
    return {(report[0].toLongLong() - started) / 1e6, report[1].toDouble() / 1024};
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication application(argc, argv);
    if (argc == 6 || argc < 5) {
        std::fprintf(stderr, "usage: %s PAIRS TESSMIR REFERENCE FIRSTPAINT_LIBRARY [IMPORTER PACK...]\n", argv[0]);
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
        QList<double> time[2], memory[2];
        const auto measure = [&](const QString &program, int side) {
            const TStart s = Start(program, preload);
            time[side] << s.milliseconds;
            memory[side] << s.peakMegabytes;
        };
        Alternate(pairs, [&] { measure(tessmir, 0); }, [&] { measure(reference, 1); });
        Report("start-up to first paint's end", time[0], time[1], "ms", 1.10);
        Report("peak resident size until then", memory[0], memory[1], "MiB", 1.10);
        for (int i = 6; i < argc; ++i) {
            const QString importer = QString::fromLocal8Bit(argv[5]);
            const QStringList pack{QString::fromLocal8Bit(argv[i])};
            Start(importer, preload, pack);
            QList<double> imported, started;
            Alternate(
                pairs, [&] { imported << Start(importer, preload, pack).milliseconds; },
                [&] { started << Start(tessmir, preload).milliseconds; });
            const std::string figure = "importer window, " + QFileInfo(pack.first()).fileName().toStdString();
            Report(figure.c_str(), imported, started, "ms", 1.25);
        }
    } catch (const std::exception &error) {
        std::fprintf(stderr, "tessmir-bench-startup: %s\n", error.what());
        return 1;
    }
    return 0;
}
