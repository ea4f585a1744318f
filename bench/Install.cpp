// Install, clean-up and growth, each against its floor: plain POSIX calls on
// the same bytes in the same directory. A reporter of our own prints the
// ratios of the medians after Google Benchmark's own table.

#include "ModuleResources.h"
#include "Medians.h"
#include "ResourceExport.h"
#include "Shell.h"
#include "Umain.h"

#include <QAbstractButton>
#include <QApplication>
#include <QFile>
#include <QResource>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <time.h>
#include <malloc.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>

// Every allocation of the process is seen here, to show that installing a
// pack of 2 MB never allocates anything near its size: the bytes go from the
// program's mapped resources straight to write().
extern "C" void *__libc_malloc(size_t size);
extern char **environ;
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

// The recording opener, under the desktop's opener's name first on PATH;
// it notes when it runs on the write end of stamps.
struct TRecordingOpener {
    TRecordingOpener()
    {
        const QString program = QCoreApplication::applicationDirPath() + QStringLiteral("/tessmir-bench-opener");
        if (!folder.isValid() || !QFile::link(program, folder.filePath(QStringLiteral("xdg-open"))) ||
            ::pipe(stamps) != 0 || ::dup2(stamps[1], 9) != 9)
            throw std::runtime_error("cannot set up the recording opener");
        ::fcntl(stamps[0], F_SETFD, FD_CLOEXEC);
        path = QFile::encodeName(program).toStdString();
        qputenv("PATH", QFile::encodeName(folder.path()) + ':' + qgetenv("PATH"));
    }

    // When the opener ran, in nanoseconds of CLOCK_MONOTONIC.
    std::int64_t Ran() const
    {
        std::int64_t stamp = 0;
        if (::read(stamps[0], &stamp, sizeof stamp) != sizeof stamp)
            throw std::runtime_error("the recording opener did not run");
        return stamp;
    }

    QTemporaryDir folder;
    int stamps[2] = {-1, -1};
    std::string path;
};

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
        // The real path: the desktop's opener, spawned and watched.
        TDesktop real = desktop;
        real.Open = ShellExecute;
        realWindow = std::make_unique<TFmain>(real);
        realPackA = realWindow->findChild<QAbstractButton *>(QStringLiteral("SpeedButton1"));
    }

    QTemporaryDir directory;
    TDesktop desktop;
    int opened = 0;
    std::unique_ptr<TFmain> window;
    QAbstractButton *packA = nullptr;
    QAbstractButton *packB = nullptr;
    TRecordingOpener opener;
    std::unique_ptr<TFmain> realWindow;
    QAbstractButton *realPackA = nullptr;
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

std::int64_t Now()
{
    timespec now;
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    return std::int64_t(now.tv_sec) * 1000000000 + now.tv_nsec;
}

// From the click to the moment the opener runs, through the real path: the
// exporter, the name handed over, the opener spawned and watched.
void BM_ClickToOpener(benchmark::State &state)
{
    TFixture &f = Fixture();
    for (auto _ : state) {
        const std::int64_t clicked = Now();
        f.realPackA->click();
        state.SetIterationTime(double(f.opener.Ran() - clicked) * 1e-9);
        // The opener is reaped by the event loop, as in the program.
        QCoreApplication::processEvents(QEventLoop::AllEvents, 2);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
}

// Its floor: the same bytes written with unlink/open/write/close, and the
// same opener started with one posix_spawn.
void BM_PlainWriteAndSpawn(benchmark::State &state)
{
    TFixture &f = Fixture();
    const QResource payload(QStringLiteral(":/EXECUTABLE/A"));
    const std::string target = Target("tessmir.eip");
    char *arguments[] = {const_cast<char *>(f.opener.path.c_str()), const_cast<char *>(target.c_str()), nullptr};
    for (auto _ : state) {
        const std::int64_t clicked = Now();
        PlainWrite(target, payload.data(), payload.size());
        pid_t child = 0;
        if (::posix_spawn(&child, arguments[0], nullptr, nullptr, arguments, environ) != 0)
            state.SkipWithError("cannot spawn the opener");
        state.SetIterationTime(double(f.opener.Ran() - clicked) * 1e-9);
        ::waitpid(child, nullptr, 0);
    }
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
BENCHMARK(BM_ClickToOpener)->UseManualTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PlainWriteAndSpawn)->UseManualTime()->Unit(benchmark::kMicrosecond);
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
        Line("click to the opener's exec (pack A)", "BM_ClickToOpener/manual_time", "BM_PlainWriteAndSpawn/manual_time",
             "us", 1.5);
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
