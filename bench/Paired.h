#pragma once

// Measuring Tessmir and its floor in turn, and the lines that report one
// against the other; every benchmark prints through them.

#include <QList>
#include <QString>

#include <algorithm>
#include <cstdio>
#include <functional>

// Measures a program and its floor alternately, as many pairs as asked, so
// that both see the same state of a noisy machine; each pair goes in the
// other order from the one before (A B, B A, A B ...), so that neither is
// always the one that runs after the other.
inline void Alternate(int pairs, const std::function<void()> &program, const std::function<void()> &floor)
{
    for (int i = 0; i < pairs; ++i) {
        if (i % 2) {
            floor();
            program();
        } else {
            program();
            floor();
        }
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

// The line for paired runs: the median of the pairs' own ratios, with their
// range, and the medians of each side for context.
inline void Report(const char *figure, const QList<double> &program, const QList<double> &floor, const char *unit,
                   double budget)
{
    QList<double> ratios;
    for (qsizetype i = 0; i < program.size() && i < floor.size(); ++i)
        ratios << program[i] / floor[i];
    if (ratios.isEmpty())
        return;
    const auto [lowest, highest] = std::minmax_element(ratios.cbegin(), ratios.cend());
    const QString limit = budget > 0 ? QStringLiteral("(budget %1)").arg(budget, 0, 'f', 2) : QString();
    std::printf("%-36s %6.2f x floor %-14s pairs %5.2f-%5.2f; Tessmir %9.2f %s, floor %9.2f %s, %lld pairs\n",
                figure, Median(ratios), qPrintable(limit), *lowest, *highest, Median(program), unit, Median(floor),
                unit, static_cast<long long>(ratios.size()));
    std::fflush(stdout);
}
