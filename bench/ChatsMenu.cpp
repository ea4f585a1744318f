// The face library's chat menu opening: which chat programs hold a pack of
// 4,096 faces, once that pack is in Pidgin's custom smileys (and its theme),
// and for a second pack of 4,096 faces under the same shortcuts that is in
// none of them. The floor is what any check of the programs' folders costs:
// one lstat(2) for each program.

#include "ChatPack.h"
#include "ChatPrograms.h"
#include "Medians.h"
#include "PidginControl.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QRandomGenerator>
#include <QTemporaryDir>

#include <stdexcept>
#include <sys/stat.h>

namespace {

constexpr int Faces = 4096;
// Noise of this size makes a PNG larger than Pidgin sends, so that a face is
// fitted before it can be compared, as most packs' faces are.
constexpr int Side = 56;

// A Pidgin that is not running: the pack is added through its files.
class TQuietPidgin : public TPidginControl {
public:
    TState State(const QString &) override { return TState::NotRunning; }
    std::vector<TPidginSmiley> Smileys() override { return {}; }
    bool Store(const QString &, const QString &) override { return false; }
    bool Delete(const QString &) override { return false; }
};

TChatPack MakePack(const QString &folder, const QString &name, quint32 seed)
{
    if (!QDir().mkpath(folder))
        throw std::runtime_error("cannot make the pack's folder");
    QRandomGenerator random(seed);
    TChatPack pack{name, folder, {}};
    for (int index = 1; index <= Faces; ++index) {
        QImage image(Side, Side, QImage::Format_ARGB32);
        for (int y = 0; y < Side; ++y)
            for (int x = 0; x < Side; ++x)
                image.setPixel(x, y, random.generate() | 0xff000000u);
        const QString file = QStringLiteral("%1.png").arg(index);
        if (!image.save(folder + QLatin1Char('/') + file, "PNG"))
            throw std::runtime_error("cannot write a face");
        pack.faces.push_back({file, QStringLiteral("脸%1").arg(index), QStringLiteral("/f%1").arg(index)});
    }
    return pack;
}

struct THome {
    QTemporaryDir home;
    QString library = home.filePath(QStringLiteral("Pictures/Tessmir"));
    TQuietPidgin pidgin;
    TChatPack added = MakePack(library + QStringLiteral("/added"), QStringLiteral("加入的"), 1);
    TChatPack other = MakePack(library + QStringLiteral("/other"), QStringLiteral("没加入的"), 2);

    THome()
    {
        if (!QDir().mkpath(home.filePath(QStringLiteral(".purple"))))
            throw std::runtime_error("cannot make Pidgin's folder");
        for (const TChatProgram &program : ChatPrograms())
            if (QLatin1String(program.key).startsWith(QLatin1String("pidgin")))
                program.make(home.path(), pidgin)->Add(added);
        if (ProgramsHolding(added, home.path(), pidgin).size() != 2)
            throw std::runtime_error("the pack is not in Pidgin");
    }
};

THome *fixture = nullptr;

void Holding(benchmark::State &state, const TChatPack &pack)
{
    for (auto _ : state)
        benchmark::DoNotOptimize(ProgramsHolding(pack, fixture->home.path(), fixture->pidgin).size());
}

void BM_MenuOpensAtTheAddedPack(benchmark::State &state)
{
    Holding(state, fixture->added);
}
BENCHMARK(BM_MenuOpensAtTheAddedPack)->Unit(benchmark::kMicrosecond);

void BM_MenuOpensAtAnotherPack(benchmark::State &state)
{
    Holding(state, fixture->other);
}
BENCHMARK(BM_MenuOpensAtAnotherPack)->Unit(benchmark::kMicrosecond);

void BM_Floor(benchmark::State &state)
{
    const QByteArray paths[] = {QFile::encodeName(fixture->home.filePath(QStringLiteral(".purple/smileys"))),
                                QFile::encodeName(fixture->home.filePath(QStringLiteral(".purple/custom_smiley"))),
                                QFile::encodeName(fixture->home.filePath(QStringLiteral(".local/share/psi")))};
    for (auto _ : state)
        for (const QByteArray &path : paths) {
            struct stat status;
            benchmark::DoNotOptimize(::lstat(path.constData(), &status));
        }
}
BENCHMARK(BM_Floor)->Unit(benchmark::kMicrosecond);

class TChatsMenuReporter : public TMedianReporter {
public:
    void Finalize() override
    {
        TMedianReporter::Finalize();
        Line("chat menu, the added 4,096 faces", "BM_MenuOpensAtTheAddedPack", "BM_Floor", "µs", 0);
        Line("chat menu, another 4,096 faces", "BM_MenuOpensAtAnotherPack", "BM_Floor", "µs", 0);
    }
};

} // namespace

int main(int argc, char **argv)
{
    return RunBenchmarks<THome, TChatsMenuReporter>(argc, argv, fixture);
}
