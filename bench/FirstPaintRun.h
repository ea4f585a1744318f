#pragma once

// Starting a program and timing it to its first paint, for the start-up
// benchmarks of Tessmir and of the face library's window.

#include "Clock.h"

#include <QList>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <sched.h>
#include <stdexcept>

// One start of a program with FirstPaint preloaded, which reports and ends
// it once its first window is drawn whole at the X server: the time from the
// start to then, and the peak resident size until then.
struct TPaintedStart {
    double milliseconds;
    double peakMegabytes;
};

// Runs program with arguments, home as its home and its data folder below
// it, and a runtime folder of the run's own: an importer hands its pack to no
// library running elsewhere on this machine, and no start pays for clearing
// away what an earlier one, ended by FirstPaint, left there. Throws when no
// report comes.
//
// cores, when given ("4-7" or "4,5,6,7"), are the only ones the program may
// run on; otherwise it runs where the caller does.
inline TPaintedStart PaintedStart(const QString &program, const QString &preload, const QString &home,
                                  const QStringList &arguments = {}, const QString &cores = {})
{
    const QTemporaryDir runtime;
    if (!runtime.isValid())
        throw std::runtime_error("no runtime folder for " + program.toStdString());
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("LD_PRELOAD"), preload);
    environment.insert(QStringLiteral("HOME"), home);
    environment.insert(QStringLiteral("XDG_DATA_HOME"), home + QStringLiteral("/data"));
    environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime.path());
    QProcess process;
    process.setProcessEnvironment(environment);
    if (!cores.isEmpty()) {
        cpu_set_t set;
        CPU_ZERO(&set);
        for (const QString &range : cores.split(QLatin1Char(','))) {
            const QStringList ends = range.split(QLatin1Char('-'));
            for (int core = ends.first().toInt(); core <= ends.last().toInt(); ++core)
                CPU_SET(core, &set);
        }
        process.setChildProcessModifier([set] { ::sched_setaffinity(0, sizeof set, &set); });
    }
    const long long started = MonotonicNanoseconds();
    process.start(program, arguments);
    if (!process.waitForFinished(60000))
        throw std::runtime_error("no first paint from " + program.toStdString());
    const QList<QByteArray> report = process.readAllStandardOutput().trimmed().split(' ');
    if (report.size() != 2)
        throw std::runtime_error(program.toStdString() + " reported nothing");
    return {(report[0].toLongLong() - started) / 1e6, report[1].toDouble() / 1024};
}
