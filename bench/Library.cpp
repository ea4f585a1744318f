// The face library's model with Tessmir's fifteen packs and with a generated
// library of 10,000 faces in 15 packs: one keystroke's search against the
// floor of a plain scan over every face's three fields, one keystroke of
// pinyin, the scan that builds the model, the index alone over 10,000 and
// 25,000 faces, ICU's transliterator made, and the heap the model holds (it
// keeps no pictures).

#include "FaceLibrary.h"
#include "LibraryModel.h"
#include "Medians.h"
#include "PackReader.h"
#include "Pinyin.h"

#include <QCoreApplication>
#include <QDir>
#include <QRandomGenerator>
#include <QResource>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <malloc.h>

#include <chrono>
#include <functional>
#include <cstdio>
#include <stdexcept>
#include <thread>

namespace {

constexpr int GeneratedFaces = 10000;
constexpr int GeneratedPacks = 15;

// What a user types, one keystroke at a time: each prefix is one search.
const char *const Typed[] = {"想你", "love", "/f12", "爱你到永远", "开心", "zzz"};

// Pinyin a user types, each a keystroke of its own: a first letter finds the
// most.
const char *const TypedPinyin[] = {"x", "xn", "xiangni"};

// Common characters of face names, for names that look like the shipped ones.
const QString Characters = QStringLiteral("爱你想我好开心哭笑抱亲晚安早生气害羞永远等帅美乖宝贝么哒喜欢思念甜蜜快乐");

// Splits each typed word into its growing prefixes, so "love" gives "l", "lo", "lov" and "love".
// The six words make 2 + 4 + 4 + 5 + 2 + 3 = 20 searches.
QStringList Keystrokes()
{
    QStringList keystrokes;
    for (const char *word : Typed) {
        const QString text = QString::fromUtf8(word);
        for (qsizetype length = 1; length <= text.size(); ++length)
            keystrokes << text.left(length);
    }
    return keystrokes;
}

// Gives free memory back to the system, then reads the bytes in allocated blocks. The result is
// signed, so the difference of two readings may fall below zero without wrapping.
qint64 HeapInUse()
{
    malloc_trim(0);
    return qint64(mallinfo2().uordblks);
}

double MillisecondsOf(const std::function<void()> &work)
{
    const auto start = std::chrono::steady_clock::now();
    work();
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

struct TFixture {
    TFixture()
    {
        // ICU's rules are compiled once in a process, with its first
        // transliterator; each other thread then makes its own.
        firstTransliterator = MillisecondsOf(PreparePinyin);
        std::thread([this] { laterTransliterator = MillisecondsOf(PreparePinyin); }).join();
        if (!directory.isValid())
            throw std::runtime_error("cannot make a temporary directory");
        shipped = directory.filePath(QStringLiteral("shipped"));
        for (char letter = 'A'; letter <= 'O'; ++letter) {
            const QResource stored(QStringLiteral(":/EXECUTABLE/") + QLatin1Char(letter));
            ImportPack(ReadPack(stored.uncompressedData()), shipped);
        }
        // The faces share one picture: the model never reads them.
        const QByteArray png = ReadPack(QResource(QStringLiteral(":/EXECUTABLE/F")).uncompressedData()).faces[0].png;
        generated = directory.filePath(QStringLiteral("generated"));
        QRandomGenerator random(19);
        for (int p = 0; p < GeneratedPacks; ++p) {
            TFacePack pack;
            pack.name = QStringLiteral("生成的表情包%1").arg(p + 1);
            for (int f = p; f < GeneratedFaces; f += GeneratedPacks) {
                TFace face;
                for (int c = 0, length = 2 + int(random.bounded(3)); c < length; ++c)
                    face.name += Characters.at(random.bounded(int(Characters.size())));
                face.name += QString::number(f);
                face.shortcut = QStringLiteral("/f%1").arg(f);
                face.png = png;
                pack.faces.push_back(face);
            }
            ImportPack(pack, generated);
        }
        data = directory.filePath(QStringLiteral("data"));
        copiedData = directory.filePath(QStringLiteral("copied"));
    }

    double firstTransliterator = 0;
    double laterTransliterator = 0;
    QTemporaryDir directory;
    QString shipped;
    QString generated;
    QString data;
    // Where every hundredth generated face was copied once.
    QString copiedData;
};

// Set by RunBenchmarks while the fixture lives and null again after the run, so only running
// benchmarks may use it.
TFixture *TheFixture = nullptr;

// Argument 0 picks the shipped packs, 1 the generated library; the same digit ends the benchmark's
// name, as in "BM_OpenLibrary/1".
QString LibraryOf(const benchmark::State &state)
{
    return state.range(0) ? TheFixture->generated : TheFixture->shipped;
}

void BM_SearchKeystroke(benchmark::State &state)
{
    // Built before the loop, so opening the library is not part of the search time.
    const TLibraryModel model(LibraryOf(state), TheFixture->data);
    const QStringList keystrokes = Keystrokes();
    qsizetype next = 0;
    size_t found = 0;
    for (auto _ : state) {
        const std::vector<const TLibraryFace *> faces = model.Search(keystrokes[next]);
        found += faces.size();
        benchmark::DoNotOptimize(faces.data());
        next = (next + 1) % keystrokes.size();
    }
    qsizetype faces = 0;
    for (const TLibraryPack &pack : model.Packs())
        faces += pack.FaceCount();
    state.counters["faces"] = double(faces);
    // Divides the total by the iterations, giving the average number of faces found per keystroke.
    state.counters["found"] = benchmark::Counter(double(found), benchmark::Counter::kAvgIterations);
}

// One keystroke of pinyin over 10,000 faces, every hundredth of which the
// user copied: the search, the copied ones first.
void BM_PinyinKeystroke(benchmark::State &state)
{
    TLibraryModel model(TheFixture->generated, TheFixture->copiedData);
    if (model.Recents().empty()) {
        for (const TLibraryPack &pack : model.Packs()) {
            for (size_t face = 0; face < pack.faces.size(); face += 100)
                model.NoteCopied(pack.faces[face]);
        }
    }
    const QString typed = QString::fromUtf8(TypedPinyin[state.range(0)]);
    size_t found = 0;
    for (auto _ : state) {
        const std::vector<const TLibraryFace *> faces = model.Search(typed);
        found = faces.size();
        benchmark::DoNotOptimize(faces.data());
    }
    state.SetLabel(TypedPinyin[state.range(0)]);
    state.counters["found"] = double(found);
}

// The floor: every face's name, shortcut and pack looked at with
// QString::contains, case-insensitive, on the model's own faces.
void BM_PlainScanKeystroke(benchmark::State &state)
{
    const TLibraryModel model(LibraryOf(state), TheFixture->data);
    const QStringList keystrokes = Keystrokes();
    qsizetype next = 0;
    for (auto _ : state) {
        const QString &text = keystrokes[next];
        std::vector<const TLibraryFace *> faces;
        for (const TLibraryPack &pack : model.Packs()) {
            for (const TLibraryFace &face : pack.faces) {
                // A name that matches skips the other two tests; a face that matches nothing costs
                // all three.
                if (face.name.contains(text, Qt::CaseInsensitive) ||
                    face.shortcut.contains(text, Qt::CaseInsensitive) || face.pack.contains(text, Qt::CaseInsensitive))
                    faces.push_back(&face);
            }
        }
        benchmark::DoNotOptimize(faces.data());
        next = (next + 1) % keystrokes.size();
    }
}

// The names of faces as the generated library has them, for the index alone:
// count faces in 15 packs, each name two to four common characters and the
// face's number, so that no two are alike (the most a cache of names can be
// asked to read).
struct TGeneratedNames {
    explicit TGeneratedNames(int count)
    {
        QRandomGenerator random(23);
        for (int f = 0; f < count; ++f) {
            QString name;
            for (int c = 0, length = 2 + int(random.bounded(3)); c < length; ++c)
                name += Characters.at(random.bounded(int(Characters.size())));
            names << name + QString::number(f);
            shortcuts << QStringLiteral("/f%1").arg(f);
            packs << QStringLiteral("生成的表情包%1").arg(f % GeneratedPacks + 1);
        }
    }
    QStringList names;
    QStringList shortcuts;
    QStringList packs;
};

// Building the search from every face, as the library's start-up does: a new
// index each time, so that nothing read before is kept.
void BM_IndexFaces(benchmark::State &state)
{
    const TGeneratedNames generated(int(state.range(0)));
    for (auto _ : state) {
        TFaceSearch search;
        for (qsizetype f = 0; f < generated.names.size(); ++f)
            search.Add(generated.names[f], generated.shortcuts[f], generated.packs[f]);
        search.Squeeze();
        // The pinyin, read on a thread of its own, is part of the work.
        search.WaitForPinyin();
        benchmark::DoNotOptimize(&search);
    }
    state.counters["faces"] = double(state.range(0));
}

// Scanning the library folder: indexes read, faces listed, search built.
void BM_OpenLibrary(benchmark::State &state)
{
    qint64 heap = 0;
    for (auto _ : state) {
        const qint64 before = HeapInUse();
        const TLibraryModel model(LibraryOf(state), TheFixture->data);
        state.PauseTiming();
        // Read while the model is still alive, so the difference is what it holds. Each iteration
        // overwrites the last.
        heap = HeapInUse() - before;
        state.ResumeTiming();
        benchmark::DoNotOptimize(&model);
    }
    state.counters["heap_KiB"] = double(heap) / 1024;
}

BENCHMARK(BM_SearchKeystroke)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PlainScanKeystroke)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PinyinKeystroke)->DenseRange(0, 2)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_OpenLibrary)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_IndexFaces)->Arg(10000)->Arg(25000)->Unit(benchmark::kMillisecond);

class TLibraryReporter : public TMedianReporter {
public:
    void ReportRuns(const std::vector<Run> &runs) override
    {
        TMedianReporter::ReportRuns(runs);
        for (const Run &run : runs) {
            const auto heap = run.counters.find("heap_KiB");
            if (heap != run.counters.end() && (run.aggregate_name == "median" || run.run_type == Run::RT_Iteration))
                heaps_[run.run_name.str()] = heap->second;
            if (run.aggregate_name == "median" || run.run_type == Run::RT_Iteration)
                threadTimes_[run.run_name.str()] = run.GetAdjustedCPUTime();
        }
    }

    void Finalize() override
    {
        ConsoleReporter::Finalize();
        std::printf("\n");
        Line("search a keystroke, 15 packs", "BM_SearchKeystroke/0", "BM_PlainScanKeystroke/0", "us", 1.0);
        Line("search a keystroke, 10,000 faces", "BM_SearchKeystroke/1", "BM_PlainScanKeystroke/1", "us", 1.0);
        if (medians_.count("BM_SearchKeystroke/1"))
            std::printf("%-36s %9.3f ms a keystroke (budget 16 ms)\n", "search, 10,000 faces",
                        medians_["BM_SearchKeystroke/1"] / 1000);
        for (int typed = 0; typed < 3; ++typed) {
            const std::string run = "BM_PinyinKeystroke/" + std::to_string(typed);
            if (medians_.count(run))
                std::printf("%-36s %9.3f ms a keystroke (budget 16 ms)\n",
                            (std::string("pinyin ") + TypedPinyin[typed] + ", 10,000 faces").c_str(),
                            medians_[run] / 1000);
        }
        Line("open the library, 10,000 faces", "BM_OpenLibrary/1", "BM_OpenLibrary/0", "ms", 0);
        for (const char *faces : {"10000", "25000"}) {
            const std::string run = std::string("BM_IndexFaces/") + faces;
            if (medians_.count(run))
                std::printf("%-36s %9.3f ms, %.3f ms of it on the window's thread\n",
                            (std::string("index ") + faces + " faces (Add)").c_str(), medians_[run],
                            threadTimes_[run]);
        }
        if (TheFixture)
            std::printf("%-36s %9.3f ms the first in a process, %.3f ms on another thread\n",
                        "ICU's transliterator made", TheFixture->firstTransliterator,
                        TheFixture->laterTransliterator);
        if (heaps_.count("BM_OpenLibrary/0") && heaps_.count("BM_OpenLibrary/1"))
            std::printf("%-36s %9.0f KiB with 15 packs, %9.0f KiB with 10,000 faces\n", "model heap",
                        heaps_["BM_OpenLibrary/0"], heaps_["BM_OpenLibrary/1"]);
    }

private:
    std::map<std::string, double> heaps_;
    // The time of the benchmark's own thread, without the pinyin's.
    std::map<std::string, double> threadTimes_;
};

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication application(argc, argv);
    return RunBenchmarks<TFixture, TLibraryReporter>(argc, argv, TheFixture);
}
