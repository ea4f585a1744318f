#pragma once

// The report of the benchmarks that run under Google Benchmark (install,
// library, JPEG): each median printed against its floor.

#include "Paired.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <stdexcept>
#include <string>

// Keeps Google Benchmark's console table and remembers each median (and the
// fitted slopes), so that a benchmark program can print each figure against
// its floor once all have run.
class TMedianReporter : public benchmark::ConsoleReporter {
public:
    TMedianReporter()
        : ConsoleReporter(OO_None)
    {
    }

    void ReportRuns(const std::vector<Run> &runs) override
    {
        ConsoleReporter::ReportRuns(runs);
        // With repetitions the median is reported; a single run (--quick)
        // stands for itself.
        for (const Run &run : runs) {
            if (run.aggregate_name == "median" || run.run_type == Run::RT_Iteration)
                medians_[run.run_name.str()] = run.GetAdjustedRealTime();
            if (run.aggregate_name == "BigO")
                slopes_[run.run_name.function_name] = run.GetAdjustedRealTime();
        }
    }

protected:
    // The figure of program against floor, if both ran.
    void Line(const char *figure, const std::string &program, const std::string &floor, const char *unit,
              double budget)
    {
        if (medians_.count(program) && medians_.count(floor))
            PrintRatio(figure, medians_[program], medians_[floor], unit, budget);
    }

    std::map<std::string, double> medians_;
    std::map<std::string, double> slopes_;
};

// Runs every benchmark the command line asks for, with a fixture made for the
// run (reachable through fixture while it lives) and TReporter's figures; a
// fixture that cannot be made ends the run with its error.
template <typename TFixture, typename TReporter>
int RunBenchmarks(int &argc, char **argv, TFixture *&fixture)
{
    benchmark::Initialize(&argc, argv);
    try {
        TFixture made;
        fixture = &made;
        TReporter reporter;
        benchmark::RunSpecifiedBenchmarks(&reporter);
        fixture = nullptr;
    } catch (const std::exception &error) {
        std::fprintf(stderr, "%s: %s\n", argv[0], error.what());
        return 1;
    }
    benchmark::Shutdown();
    return 0;
}
