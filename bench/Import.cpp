// Importing a pack, measured in alternating pairs on the cores the caller
// pins it to:
// - pack A imported by tessmir-import's reader and library (read the file,
//   check every face, write them) against its floor: the file read with one
//   read(2), its faces (found in it beforehand) checked completely with
//   libdeflate on as many threads and written into a staging folder that is
//   renamed into place;
// - the slowest packs within the limits that can be built, against pack A.
//   tessmir-bench-import [PAIRS]

#include "FaceLibrary.h"
#include "PackBuilder.h"
#include "PackReader.h"
#include "Paired.h"
#include "PngCheck.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QResource>
#include <QTemporaryDir>
#include <QtEndian>

#include <libdeflate.h>
#include <zlib.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <functional>
#include <stdexcept>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace PackBuilder;

namespace {

// The floor checks faces on this many threads, counting the caller's own, so Floor starts three
// helpers.
constexpr unsigned Threads = 4;

// Times one call on the steady clock, which adjustments of the system time do not move. An
// exception from work passes through and no time is returned.
double Milliseconds(const std::function<void()> &work)
{
    const auto start = std::chrono::steady_clock::now();
    work();
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

// The floor's check: everything a decoder could fail on, and nothing more.
bool SoundPng(const QByteArray &png, std::vector<uint8_t> &rows, libdeflate_decompressor *decompressor)
{
    static const char signature[] = "\x89PNG\r\n\x1a\n";
    // The shortest start worth looking at: 8 bytes of signature and 25 of header chunk (4 length,
    // 4 type, 13 body, 4 CRC).
    if (png.size() < 8 + 25 || memcmp(png.constData(), signature, 8) != 0)
        return false;
    const char *p = png.constData();
    quint32 width = 0, height = 0;
    int depth = 0, colour = 0, interlace = 0;
    bool palette = false, ended = false, end = false;
    int idats = 0;
    // Stays empty while there is a single IDAT, whose bytes are then inflated where they lie in
    // png.
    QByteArray joined;
    const char *data = nullptr;
    size_t dataSize = 0;
    for (qsizetype at = 8, number = 0; at < png.size(); ++number) {
        // Twelve bytes are the length, type and CRC around an empty body. Once IEND was seen, a
        // single further byte refuses the face.
        if (end || png.size() - at < 12)
            return false;
        const quint32 length = qFromBigEndian<quint32>(p + at);
        const char *type = p + at + 4;
        for (int i = 0; i < 4; ++i)
            if (!((type[i] >= 'A' && type[i] <= 'Z') || (type[i] >= 'a' && type[i] <= 'z')))
                return false;
        // Must come before the CRC, which reads the body and the four bytes after it: a length
        // beyond the remaining bytes would run past the end of png.
        if (length > 0x7FFFFFFF || qint64(length) > png.size() - at - 12)
            return false;
        if (libdeflate_crc32(0, type, 4 + length) != qFromBigEndian<quint32>(type + 4 + length))
            return false;
        const char *body = type + 4;
        // Moved on before the chunk is interpreted, so that the continue of the IDAT branch also
        // lands on the next chunk.
        at += 12 + length;
        if (number == 0) {
            if (memcmp(type, "IHDR", 4) != 0 || length != 13)
                return false;
            width = qFromBigEndian<quint32>(body);
            height = qFromBigEndian<quint32>(body + 4);
            depth = quint8(body[8]);
            colour = quint8(body[9]);
            interlace = quint8(body[12]);
            const bool fits = colour == 0   ? depth == 1 || depth == 2 || depth == 4 || depth == 8 || depth == 16
                              : colour == 3 ? depth == 1 || depth == 2 || depth == 4 || depth == 8
                              : colour == 2 || colour == 4 || colour == 6 ? depth == 8 || depth == 16
                                                                          : false;
            if (!fits || width == 0 || height == 0 || width > 1024 || height > 1024 || body[10] || body[11] ||
                interlace > 1)
                return false;
        } else if (memcmp(type, "IDAT", 4) == 0) {
            // IDATs have to follow one another: ended is set by the first other chunk after them.
            // A palette picture needs its PLTE before them.
            if (ended || (colour == 3 && !palette))
                return false;
            if (idats++ == 0) {
                data = body;
                dataSize = length;
            } else {
                // The copy starts only at the second IDAT. With three, the first is pointed at,
                // the second copies the first and appends itself, the third only appends.
                if (idats == 2)
                    joined = QByteArray(data, qsizetype(dataSize));
                joined.append(body, length);
                // Taken anew after each append, because growing may have moved the buffer.
                data = joined.constData();
                dataSize = size_t(joined.size());
            }
            continue;
        } else if (memcmp(type, "PLTE", 4) == 0) {
            // At most one palette, before the picture data, of whole three-byte entries, and no
            // more entries than the depth can index: at depth 2 that is 3 << 2 = 12 bytes, four
            // colours.
            if (palette || idats || colour == 0 || colour == 4 || length == 0 || length % 3 || length > 768 ||
                (colour == 3 && length > 3u << depth))
                return false;
            palette = true;
        } else if (memcmp(type, "IEND", 4) == 0) {
            if (length)
                return false;
            // Only noted here; the loop's next turn, if bytes are left, is what refuses them.
            end = true;
        } else if ((type[0] >= 'A' && type[0] <= 'Z') || memcmp(type, "IHDR", 4) == 0) {
            // A capital first letter marks a chunk a decoder must understand, so an unknown one is
            // refused. A small one marks an optional chunk, which passes once its CRC has matched.
            return false;
        }
        if (idats)
            ended = true;
    }
    if (!end || !idats)
        return false;
    // The seven Adam7 passes, each as first column, first row, column step and row step. A picture
    // without interlace is one pass that takes every pixel.
    static const int passes[7][4] = {{0, 0, 8, 8}, {4, 0, 8, 8}, {0, 4, 4, 8}, {2, 0, 4, 4},
                                     {0, 2, 2, 4}, {1, 0, 2, 2}, {0, 1, 1, 2}};
    static const int whole[1][4] = {{0, 0, 1, 1}};
    const int(*pass)[4] = interlace ? passes : whole;
    const int count = interlace ? 7 : 1;
    const int channels = colour == 2 ? 3 : colour == 4 ? 2 : colour == 6 ? 4 : 1;
    size_t expected = 0;
    std::vector<std::pair<size_t, size_t>> shape;
    for (int i = 0; i < count; ++i) {
        // Rounded up: a width of 10 gives the first pass (10 + 7) / 8 = 2 columns, 0 and 8. The
        // comparison comes first because the subtraction is unsigned: a width of 3 has no column
        // in the second pass, which starts at 4, and would wrap around.
        const size_t w = width > quint32(pass[i][0]) ? (width - pass[i][0] + pass[i][2] - 1) / pass[i][2] : 0;
        const size_t h = height > quint32(pass[i][1]) ? (height - pass[i][1] + pass[i][3] - 1) / pass[i][3] : 0;
        if (w && h) {
            // Pixels are packed and each row is filled up to a whole byte: 5 pixels of 1 bit take
            // (5 + 7) / 8 = 1 byte. The filter byte in front is counted separately.
            const size_t rowBytes = (w * size_t(channels * depth) + 7) / 8;
            shape.emplace_back(h, rowBytes);
            expected += h * (1 + rowBytes);
        }
    }
    // Only ever grows, so a thread that passes the same buffer for each face soon stops
    // allocating.
    if (rows.size() < expected)
        rows.resize(expected);
    size_t used = 0, produced = 0;
    // The buffer is offered as exactly expected bytes, so a longer picture fails for want of room.
    // A shorter one, or bytes left after the zlib stream, counts as success for libdeflate, hence
    // the two comparisons.
    if (libdeflate_zlib_decompress_ex(decompressor, data, dataSize, rows.data(), expected, &used, &produced) !=
            LIBDEFLATE_SUCCESS ||
        produced != expected || used != dataSize)
        return false;
    const uint8_t *row = rows.data();
    // Walks the inflated rows pass by pass; row stands on the filter byte of each, and PNG defines
    // only the filters 0 to 4.
    for (const auto &[h, rowBytes] : shape)
        for (size_t y = 0; y < h; ++y, row += 1 + rowBytes)
            if (*row > 4)
                return false;
    return true;
}

// Reads the whole file with one read(2): no import can do without its bytes.
QByteArray ReadWhole(const QString &path)
{
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
    struct stat status;
    if (fd < 0 || ::fstat(fd, &status) != 0)
        throw std::runtime_error("cannot open the pack");
    // Left uncleared, as the read fills it; clearing it would add work to the floor that it does
    // not need.
    QByteArray bytes(qsizetype(status.st_size), Qt::Uninitialized);
    const ssize_t got = ::read(fd, bytes.data(), size_t(bytes.size()));
    ::close(fd);
    // A short read is an error too and is not continued, which keeps the floor at one call.
    if (got != bytes.size())
        throw std::runtime_error("cannot read the pack");
    return bytes;
}

// The pack's bytes are read as the importer reads them; its faces, already
// found in them, are checked and written.
void Floor(const QString &packFile, const TFacePack &pack, const QString &library)
{
    const QByteArray bytes = ReadWhole(packFile);
    // Threads draw face indexes from this counter, so each face is checked once and a thread with
    // quick faces simply takes more.
    std::atomic<size_t> next{0};
    std::atomic<bool> sound{true};
    const auto work = [&] {
        // A decompressor serves one thread at a time, so each worker has its own, and its own row
        // buffer.
        libdeflate_decompressor *decompressor = libdeflate_alloc_decompressor();
        std::vector<uint8_t> rows;
        for (size_t i = next++; i < pack.faces.size(); i = next++)
            if (!SoundPng(pack.faces[i].png, rows, decompressor))
                sound = false;
        libdeflate_free_decompressor(decompressor);
    };
    std::vector<std::thread> helpers;
    for (unsigned t = 1; t < Threads; ++t)
        helpers.emplace_back(work);
    // The calling thread works as well, as the last of the four.
    work();
    for (std::thread &helper : helpers)
        helper.join();
    if (!sound)
        throw std::runtime_error("the floor refused a face of pack A");

    // Made inside the library so that the rename below stays within one file system. mkdtemp
    // writes the chosen name over the X's in this buffer.
    QByteArray staging = QFile::encodeName(library + QStringLiteral("/.staging-XXXXXX"));
    if (!mkdtemp(staging.data()))
        throw std::runtime_error("mkdtemp");
    int index = 0;
    for (const TFace &face : pack.faces) {
        const QByteArray path = staging + '/' + QByteArray::number(++index) + ".png";
        const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        if (fd < 0 || ::write(fd, face.png.constData(), size_t(face.png.size())) != face.png.size() || ::close(fd) != 0)
            throw std::runtime_error("write");
    }
    // Fails if a folder of that name with files in it is already there, so each run needs a
    // library that was emptied before.
    if (::rename(staging.constData(), QFile::encodeName(library + QLatin1Char('/') + pack.name).constData()) != 0)
        throw std::runtime_error("rename");
}

// The rows deflated with a flush every flushEvery bytes: many small blocks,
// the most work per stored byte that zlib will write.
QByteArray Deflated(const QByteArray &raw, int flushEvery)
{
    z_stream stream{};
    deflateInit(&stream, 9);
    // The output space is handed over once and never refilled, so it has to hold the overhead of
    // the flushes besides the data.
    QByteArray out(raw.size() * 2 + 1024, '\0');
    stream.next_out = reinterpret_cast<Bytef *>(out.data());
    stream.avail_out = uInt(out.size());
    for (qsizetype at = 0; at < raw.size(); at += flushEvery) {
        stream.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(raw.constData() + at));
        stream.avail_in = uInt(qMin<qsizetype>(flushEvery, raw.size() - at));
        // Each sync flush ends a block at a byte boundary; the last piece finishes the stream
        // instead. With 40 bytes and a flush every 16, the pieces are 16, 16 and 8, and the third,
        // at 32, finishes.
        deflate(&stream, at + flushEvery >= raw.size() ? Z_FINISH : Z_SYNC_FLUSH);
    }
    out.truncate(qsizetype(stream.total_out));
    deflateEnd(&stream);
    return out;
}

// A 1024 x 1024 RGBA face of two byte values at random, deflated into as many
// blocks as fit in a face.
QByteArray BlockyFace()
{
    TPngPlan plan;
    plan.width = 1024;
    plan.height = 1024;
    QByteArray raw = Rows(plan);
    // A row is one filter byte and 1024 x 4 bytes of pixels, so each index divisible by 4097 is
    // left as Rows made it. The other values come from the index alone, which makes the face the
    // same in every run.
    for (qsizetype i = 0; i < raw.size(); ++i)
        if (i % (1 + 4096) != 0)
            raw[i] = char((i * 2654435761u >> 13) & 1);
    // Starts with the smallest pieces, which make the most blocks, and enlarges them until the
    // face fits: the first one that does is the one with the finest flushing.
    for (int flushEvery = 16;; flushEvery += 8) {
        QList<QByteArray> chunks = PngChunks(plan);
        chunks[1] = Chunk("IDAT", Deflated(raw, flushEvery));
        const QByteArray png = Png(chunks);
        if (png.size() <= 1'040'000)
            return png;
    }
}

QByteArray NoisyFace(quint32 width, quint32 height)
{
    TPngPlan plan;
    plan.width = width;
    plan.height = height;
    plan.noisy = true;
    plan.level = 0;
    return Png(plan);
}

// A pack is built only when its turn comes, so the large ones are not all in memory together.
struct THostile {
    const char *name;
    std::function<QByteArray()> make;
};

// Run measures them in this order. Labels that begin with "refused" name packs meant to break a
// limit; the outcome printed beside each tells what the import made of it.
const THostile Hostile[] = {
    {"4096 faces of 12 KB (cfc, 48 MiB)",
     [] {
         QList<TCfcFace> faces;
         // At 4 bytes a pixel, 46 x 64 is 11,776 bytes of picture, the 12 KB of the label.
         const QByteArray face = NoisyFace(46, 64);
         for (int i = 0; i < 4096; ++i)
             faces << TCfcFace("f" + QByteArray::number(i), face);
         return Cfc("多", faces);
     }},
    {"4096 faces, 16384 directory entries (eip)",
     [] {
         TEipPlan plan;
         plan.config = Config("多", 4096);
         const QByteArray face = NoisyFace(44, 64);
         for (int i = 1; i <= 4096; ++i)
             plan.files << TEipStream{QStringLiteral("F%1").arg(i, 4, 10, QLatin1Char('0')), face};
         // Fills the directory up to the limit: of the label's 16384 entries, 4099 are the 4096
         // face streams and three more, which leaves 12285 extras.
         plan.extraEntries = int(PackLimits::DirectoryEntries) - 4099;
         return BuildEip(plan).bytes;
     }},
    {"4096 faces of 1000 chunks each (cfc, 48 MiB)",
     [] {
         TPngPlan plan;
         // The cost is in walking chunks rather than in pixels: 4096 faces of 1000 pieces make
         // about four million of them.
         plan.idats = 1000;
         const QByteArray face = Png(plan);
         QList<TCfcFace> faces;
         for (int i = 0; i < 4096; ++i)
             faces << TCfcFace("f" + QByteArray::number(i), face);
         return Cfc("多", faces);
     }},
    {"54 faces of 0.9 MB, 216 MiB decoded, small blocks",
     [] {
         // One face is built and repeated. Each decodes to 1024 x 1024 x 4 bytes, 4 MiB, and 54 of
         // them to 216 MiB.
         return Eip("块", QList<QByteArray>(54, BlockyFace()));
     }},
    {"48 faces of 1 MB of empty deflate blocks",
     [] {
         return Eip("空", QList<QByteArray>(48, EmptyBlocksPng(1'000'000)));
     }},
    {"refused: 1024 faces naming one stream",
     [] {
         // The stream is stored once, at about 1 MB, while 1024 faces point to it: taken face by
         // face, a small file would stand for about 1 GB.
         TEipPlan plan;
         plan.files << TEipStream{QStringLiteral("F0001"), NoisyFace(500, 500)};
         plan.config = "<FacePackage version=\"1\" name=\"同\">";
         for (int i = 0; i < 1024; ++i)
             plan.config += "<Face name=\"f" + QByteArray::number(i) + "\" file=\"Files/F0001\"/>";
         plan.config += "</FacePackage>";
         return BuildEip(plan).bytes;
     }},
    {"refused: 60 faces with 64 MiB past the picture",
     [] {
         // The picture itself needs only 16 rows of 1 + 64 bytes, 1040 in all. The 64 MiB of zeros
         // behind it deflate to little, so the file stays small.
         TPngPlan plan;
         plan.width = 16;
         plan.height = 16;
         plan.extraInflated = QByteArray(64 << 20, '\0');
         plan.level = 9;
         QList<TCfcFace> faces;
         const QByteArray face = Png(plan);
         for (int i = 0; i < 60; ++i)
             faces << TCfcFace("f" + QByteArray::number(i), face);
         return Cfc("炸", faces);
     }},
    {"refused: 400,000 directory entries",
     [] {
         TEipPlan plan;
         plan.config = Config("深", 1);
         plan.files << TEipStream{QStringLiteral("F0001"), Png()};
         // About 24 times the 16384 entries of the pack above that fills the directory.
         plan.extraEntries = 400000;
         return BuildEip(plan).bytes;
     }},
};

// Holds what the runs share: one temporary directory with the packs and the library, pack A as a
// file, and its faces already read. The directory goes with the object.
class TBench {
public:
    TBench()
    {
        if (!directory_.isValid())
            throw std::runtime_error("cannot make a temporary directory");
        packA_ = Store(QStringLiteral("A.eip"), QResource(QStringLiteral(":/EXECUTABLE/A")).uncompressedData());
        // Read once here, so that the floor is not charged for finding the faces.
        faces_ = ReadPackFile(packA_);
    }

    // Writing under a name used before replaces that file; the hostile packs share one name, so
    // only one of them is on disk at a time.
    QString Store(const QString &name, const QByteArray &bytes)
    {
        const QString path = directory_.filePath(name);
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
            throw std::runtime_error("cannot write a pack");
        return path;
    }

    // An empty library, made outside the timing.
    QString Library()
    {
        const QString library = directory_.filePath(QStringLiteral("library"));
        // The previous run left its pack here, and the floor's rename needs the name free. The
        // sync below pushes out earlier writes before the clock starts.
        QDir(library).removeRecursively();
        QDir().mkpath(library);
        ::sync();
        return library;
    }

    // A refusal is a result like any other: it is caught inside the timed work, so a refused pack
    // gets its time too. Other exceptions end the benchmark.
    double Import(const QString &pack, QString *outcome = nullptr)
    {
        const QString library = Library();
        return Milliseconds([&] {
            try {
                const TImportedFile file = ImportPackFile(pack, library);
                if (outcome)
                    *outcome = QStringLiteral("imported %1 faces").arg(file.imported.added);
            } catch (const EImportError &error) {
                // Keeps what follows the first full-width colon of the message; a message without
                // one gives an empty outcome.
                if (outcome)
                    *outcome = QString::fromUtf8(error.what()).section(QStringLiteral("："), 1);
            }
        });
    }

    void Run(int pairs)
    {
        QList<double> program, floor, ratios;
        for (int i = 0; i < pairs; ++i) {
            // Which of the two goes first alternates, so that neither always
            // follows the other's writes.
            const auto floorRun = [&] {
                const QString library = Library();
                floor << Milliseconds([&] { Floor(packA_, faces_, library); });
            };
            // Even turns run the program first, odd ones the floor.
            if (i % 2)
                floorRun();
            program << Import(packA_);
            if (i % 2 == 0)
                floorRun();
            // Each ratio is taken within a pair, whose two runs lie close together, so slow drift
            // of the machine largely cancels out. The median printed below is that of these
            // ratios.
            ratios << program.last() / floor.last();
        }
        std::printf("import pack A (read, check, write)    %6.2f x floor (budget 1.25), pairs' ratios %.2f to %.2f;"
                    " Tessmir %.2f ms, floor %.2f ms, %d pairs\n",
                    Median(ratios), *std::min_element(ratios.begin(), ratios.end()),
                    *std::max_element(ratios.begin(), ratios.end()), Median(program), Median(floor), pairs);
        std::fflush(stdout);

        // A stop is seen between faces: it waits for the slowest face.
        const QByteArray blocky = EmptyBlocksPng(1'000'000);
        TPngChecker checker;
        QList<double> faceTimes;
        for (int i = 0; i < 10; ++i)
            faceTimes << Milliseconds([&] { checker.Check(blocky); });
        std::printf("checking the slowest face (%lld bytes of empty deflate blocks): %.1f ms\n",
                    qint64(blocky.size()), Median(faceTimes));
        std::fflush(stdout);

        for (const THostile &hostile : Hostile) {
            const QByteArray bytes = hostile.make();
            const QString path = Store(QStringLiteral("hostile"), bytes);
            QList<double> times, references;
            QString outcome;
            // A third of the pairs, but at least three: 15 pairs give 5 rounds, 6 give 3.
            for (int i = 0; i < qMax(3, pairs / 3); ++i) {
                // Pack A is imported again just before each hostile import, so that both medians
                // come from the same stretch of time.
                references << Import(packA_);
                times << Import(path, &outcome);
            }
            std::printf("%-48s %6.1f MB: %7.1f ms = %5.2f x pack A; %s\n", hostile.name, bytes.size() / 1e6,
                        Median(times), Median(times) / Median(references), qPrintable(outcome.left(60)));
            std::fflush(stdout);
        }
    }

private:
    // Declared first, so it exists before the constructor stores pack A in it.
    QTemporaryDir directory_;
    QString packA_;
    TFacePack faces_;
};

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication application(argc, argv);
    // Text that is not a number counts as 0 and is raised to 1: Run takes medians and extremes and
    // needs at least one pair.
    const int pairs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 15;
    try {
        TBench bench;
        bench.Run(pairs);
    } catch (const std::exception &error) {
        // By now the bench is gone, and its temporary directory with it, even if its constructor
        // was what threw.
        std::fprintf(stderr, "%s: %s\n", argv[0], error.what());
        return 1;
    }
    return 0;
}
