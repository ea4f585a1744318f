// Install, clean-up and growth, each against its floor: plain POSIX calls on
// the same bytes in the same directory. A reporter of our own prints the
// ratios of the medians after Google Benchmark's own table.

#include "ModuleResources.h"
#include "Medians.h"
#include "ResourceExport.h"
#include "Umain.h"

#include <QAbstractButton>
#include <QApplication>
#include <QResource>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <malloc.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>

// Every allocation of the process is seen here, to show that installing a
// pack of 2 MB never allocates anything near its size: the bytes go from the
// program's mapped resources straight to write().
extern "C" void *__libc_malloc(size_t size);
namespace {
std::atomic<size_t> LargestAllocation{0};
void Note(size_t size)
{
    size_t seen = LargestAllocation.load(std::memory_order_relaxed);
    while (size > seen && !LargestAllocation.compare_exchange_weak(seen, size, std::memory_order_relaxed)) {
    }
}
} // namespace
extern "C" void *malloc(size_t size)
{
    Note(size);
    return __libc_malloc(size);
}

namespace {

struct TFixture {
    TFixture()
    {
        if (!directory.isValid())
            throw std::runtime_error("cannot make a temporary directory");
        desktop.SystemDirectory = [this] { return directory.path(); };
        desktop.Open = [this](const QString &, const TOpenRefused &) { ++opened; };
        window = std::make_unique<TFmain>(desktop);
        packA = window->findChild<QAbstractButton *>(QStringLiteral("SpeedButton1"));
        packB = window->findChild<QAbstractButton *>(QStringLiteral("SpeedButton2"));
    }

    QTemporaryDir directory;
    TDesktop desktop;
    int opened = 0;
    std::unique_ptr<TFmain> window;
    QAbstractButton *packA = nullptr;
    QAbstractButton *packB = nullptr;
};

// Lives from just after the application object to just before it ends.
TFixture *TheFixture = nullptr;

TFixture &Fixture()
{
    return *TheFixture;
}

// The floor of an install: the same file's life in the fewest calls. Like the
// exporter it removes the old file rather than truncating it in place.
void PlainWrite(const std::string &path, const uchar *data, qint64 size)
{
    ::unlink(path.c_str());
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0 || ::write(fd, data, size) != size || ::close(fd) != 0)
        throw std::runtime_error("plain write of " + path + " failed");
}

std::string Target(const char *name)
{
    return Fixture().directory.filePath(QLatin1String(name)).toStdString();
}

void BM_InstallPackA(benchmark::State &state)
{
    TFixture &f = Fixture();
    LargestAllocation = 0;
    for (auto _ : state)
        f.packA->click();
    state.counters["largest_allocation_bytes"] = static_cast<double>(LargestAllocation.load());
    state.SetBytesProcessed(state.iterations() * QResource(QStringLiteral(":/EXECUTABLE/A")).size());
}

void BM_PlainWriteA(benchmark::State &state)
{
    const QResource payload(QStringLiteral(":/EXECUTABLE/A"));
    const std::string target = Target("tessmir.eip");
    for (auto _ : state)
        PlainWrite(target, payload.data(), payload.size());
    state.SetBytesProcessed(state.iterations() * payload.size());
}

void BM_CloseCleanUp(benchmark::State &state)
{
    TFixture &f = Fixture();
    for (auto _ : state) {
        state.PauseTiming();
        f.packA->click();
        f.packB->click();
        state.ResumeTiming();
        f.window->CleanUpPackFiles();
    }
}

void BM_PlainUnlinkTwo(benchmark::State &state)
{
    const QResource a(QStringLiteral(":/EXECUTABLE/A")), b(QStringLiteral(":/EXECUTABLE/B"));
    const std::string eip = Target("tessmir.eip"), cfc = Target("tessmir.cfc");
    for (auto _ : state) {
        state.PauseTiming();
        PlainWrite(eip, a.data(), a.size());
        PlainWrite(cfc, b.data(), b.size());
        state.ResumeTiming();
        ::unlink(eip.c_str());
        ::unlink(cfc.c_str());
    }
}

// Synthetic payloads of 16 KB to 16 MB, in a resource file of their own
// mapped at start (growth.rcc, built beside this program).
QString GrowthName(int64_t size)
{
    return QStringLiteral("S%1").arg(size);
}

void BM_ExportGrowth(benchmark::State &state)
{
    TResourceExport exporter(nullptr, std::make_shared<TResourceModule>(QStringLiteral(":/growth/")));
    exporter.SetResourceCategory(QStringLiteral("EXECUTABLE"));
    exporter.SetResourceName(GrowthName(state.range(0)));
    exporter.SetExportFileName(QString::fromStdString(Target("growth.bin")));
    exporter.SetOverwrite(true);
    for (auto _ : state)
        if (exporter.ExportResource() != erOk)
            state.SkipWithError("export failed");
    state.SetComplexityN(state.range(0));
    state.SetBytesProcessed(state.iterations() * state.range(0));
}

void BM_PlainWriteGrowth(benchmark::State &state)
{
    const QResource payload(QStringLiteral(":/growth/EXECUTABLE/") + GrowthName(state.range(0)));
    const std::string target = Target("growth.bin");
    for (auto _ : state)
        PlainWrite(target, payload.data(), payload.size());
    state.SetComplexityN(state.range(0));
    state.SetBytesProcessed(state.iterations() * state.range(0));
}

BENCHMARK(BM_InstallPackA)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PlainWriteA)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_CloseCleanUp)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PlainUnlinkTwo)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ExportGrowth)->RangeMultiplier(4)->Range(16 << 10, 16 << 20)->Complexity(benchmark::oN)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PlainWriteGrowth)->RangeMultiplier(4)->Range(16 << 10, 16 << 20)->Complexity(benchmark::oN)->Unit(benchmark::kMicrosecond);

class TRatioReporter : public TMedianReporter {
public:
    void Finalize() override
    {
        ConsoleReporter::Finalize();
        std::printf("\n");
        Line("install pack A (2 MB)", "BM_InstallPackA", "BM_PlainWriteA", "us", 1.2);
        Line("close: clean-up of both files", "BM_CloseCleanUp", "BM_PlainUnlinkTwo", "us", 0);
        for (int64_t size = 16 << 10; size <= 16 << 20; size *= 4) {
            const std::string label = "export of " + std::to_string(size >> 10) + " KiB";
            Line(label.c_str(), "BM_ExportGrowth/" + std::to_string(size), "BM_PlainWriteGrowth/" + std::to_string(size), "us", 0);
        }
        if (slopes_.count("BM_ExportGrowth") && slopes_.count("BM_PlainWriteGrowth"))
            std::printf("%-36s %6.2f x floor (fitted slopes: exporter %.3g, plain write %.3g)\n",
                        "growth: slope against plain write", slopes_["BM_ExportGrowth"] / slopes_["BM_PlainWriteGrowth"],
                        slopes_["BM_ExportGrowth"], slopes_["BM_PlainWriteGrowth"]);
    }
};

} // namespace

int main(int argc, char **argv)
{
    QApplication application(argc, argv);
    const QString growth = QCoreApplication::applicationDirPath() + QStringLiteral("/growth.rcc");
    if (!QResource::registerResource(growth, QStringLiteral("/growth"))) {
        std::fprintf(stderr, "cannot map %s\n", qPrintable(growth));
        return 1;
    }
    return RunBenchmarks<TFixture, TRatioReporter>(argc, argv, TheFixture);
}
