// Importing pack A with tessmir-import's reader and library, against its
// floor: the same faces written as files with plain open/write/close calls
// into an empty folder. A reporter prints the ratio of the medians.

#include "FaceLibrary.h"
#include "Medians.h"
#include "PackReader.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QResource>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <stdexcept>
#include <string>

namespace {

struct TFixture {
    TFixture()
    {
        if (!directory.isValid())
            throw std::runtime_error("cannot make a temporary directory");
        const QResource stored(QStringLiteral(":/EXECUTABLE/A"));
        packFile = directory.filePath(QStringLiteral("tessmir.eip"));
        QFile file(packFile);
        if (!file.open(QIODevice::WriteOnly) || file.write(stored.uncompressedData()) != stored.size())
            throw std::runtime_error("cannot write the pack");
        pack = ReadPackFile(packFile);
    }

    QTemporaryDir directory;
    QString packFile;
    TFacePack pack;
};

TFixture *TheFixture = nullptr;

// A library that is empty again before every iteration, outside the timing.
QString FreshLibrary(benchmark::State &state)
{
    state.PauseTiming();
    const QString library = TheFixture->directory.filePath(QStringLiteral("library"));
    QDir(library).removeRecursively();
    QDir().mkpath(library);
    state.ResumeTiming();
    return library;
}

void BM_ImportPackA(benchmark::State &state)
{
    for (auto _ : state) {
        const QString library = FreshLibrary(state);
        benchmark::DoNotOptimize(ImportPackFile(TheFixture->packFile, library));
    }
    state.counters["faces"] = double(TheFixture->pack.faces.size());
}

void BM_PlainWriteFacesA(benchmark::State &state)
{
    for (auto _ : state) {
        const std::string folder = FreshLibrary(state).toStdString() + "/faces";
        ::mkdir(folder.c_str(), 0777);
        int index = 0;
        for (const TFace &face : TheFixture->pack.faces) {
            const std::string path = folder + "/" + std::to_string(++index) + ".png";
            const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
            if (fd < 0 || ::write(fd, face.png.constData(), size_t(face.png.size())) != face.png.size() ||
                ::close(fd) != 0)
                state.SkipWithError("plain write failed");
        }
    }
}

BENCHMARK(BM_ImportPackA)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PlainWriteFacesA)->Unit(benchmark::kMillisecond);

class TRatioReporter : public TMedianReporter {
public:
    void Finalize() override
    {
        ConsoleReporter::Finalize();
        std::printf("\n");
        Line("import pack A (its faces as files)", "BM_ImportPackA", "BM_PlainWriteFacesA", "ms", 1.5);
    }
};

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication application(argc, argv);
    return RunBenchmarks<TFixture, TRatioReporter>(argc, argv, TheFixture);
}
