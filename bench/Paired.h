#pragma once

#include <QList>
#include <QString>

#include <algorithm>
#include <cstdio>
#include <functional>

// Measures a program and its floor alternately (A B A B ...), as many pairs
// as asked, so that both see the same state of a noisy machine.
inline void Alternate(int pairs, const std::function<void()> &program, const std::function<void()> &floor)
{
    for (int i = 0; i < pairs; ++i) {
        program();
        floor();
    }
}

inline double Median(QList<double> values)
{
    std::sort(values.begin(), values.end());
    const qsizetype n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// One line of the report: the ratio against the floor and, for context, the
// medians it comes from. A budget of 0 means the figure has none.
inline void PrintRatio(const char *figure, double program, double floor, const char *unit, double budget,
                       const QString &note = QString())
{
    const QString limit = budget > 0 ? QStringLiteral("(budget %1)").arg(budget, 0, 'f', 2) : QString();
    std::printf("%-36s %6.2f x floor %-14s Tessmir %9.2f %s, floor %9.2f %s%s\n", figure, program / floor,
                qPrintable(limit), program, unit, floor, unit, qPrintable(note));
    std::fflush(stdout);
}

// The line for paired runs, from their medians.
inline void Report(const char *figure, const QList<double> &program, const QList<double> &floor, const char *unit,
                   double budget)
{
    PrintRatio(figure, Median(program), Median(floor), unit, budget, QStringLiteral(", %1 pairs").arg(program.size()));
}
