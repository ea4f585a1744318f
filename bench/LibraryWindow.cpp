// The face library's window: from process start to its first paint, with
// every one of Tessmir's fifteen packs in the library, against Tessmir's own
// start-up (budget 1.25x); its peak resident size then, with a generated
// library of 10,000 faces against the fifteen packs' (budget 1.5x: the
// thumbnails are decoded only when shown); and in process, each keystroke's
// search and redrawn results in that generated library (median, budget
// 16 ms: one frame).
//
// usage: tessmir-bench-librarywindow PAIRS TESSMIR IMPORTER FIRSTPAINT_LIBRARY PACK...

#include "FaceLibrary.h"
#include "FirstPaintRun.h"
#include "LibraryModel.h"
#include "Paired.h"
#include "Ulibrary.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QKeyEvent>
#include <QLineEdit>
#include <QTemporaryDir>
#include <QTest>

#include <cstdio>
#include <stdexcept>
#include <utility>

namespace {

// A library of faces faces: the fifteen packs' pictures again and again, in
// packs of a hundred, each under a name of its own.
void Generate(const QString &from, const QString &to, int faces)
{
    QStringList pictures;
    for (const QString &pack : QDir(from).entryList(QDir::Dirs | QDir::NoDotAndDotDot))
        for (const QString &face : QDir(from + u'/' + pack).entryList({QStringLiteral("*.png")}, QDir::Files))
            pictures << from + u'/' + pack + u'/' + face;
    for (int face = 0; face < faces; ++face) {
        const QString folder = QStringLiteral("%1/生成的表情包%2").arg(to).arg(face / 100);
        QDir().mkpath(folder);
        QFile::copy(pictures[face % pictures.size()], QStringLiteral("%1/表情%2想你%3.png").arg(folder).arg(face).arg(face % 7));
    }
}

} // namespace

int main(int argc, char **argv)
{
    QApplication application(argc, argv);
    if (argc < 6) {
        std::fprintf(stderr, "usage: %s PAIRS TESSMIR IMPORTER FIRSTPAINT_LIBRARY PACK...\n", argv[0]);
        return 2;
    }
    const int pairs = QString::fromLocal8Bit(argv[1]).toInt();
    const QString tessmir = QString::fromLocal8Bit(argv[2]);
    const QString importer = QString::fromLocal8Bit(argv[3]);
    const QString preload = QString::fromLocal8Bit(argv[4]);
    try {
        QTemporaryDir fifteen, generated, empty;
        const QString library = fifteen.filePath(QStringLiteral("Pictures/Tessmir"));
        QDir().mkpath(library);
        for (int i = 5; i < argc; ++i)
            ImportPackFile(QString::fromLocal8Bit(argv[i]), library);
        Generate(library, generated.filePath(QStringLiteral("Pictures/Tessmir")), 10000);

        PaintedStart(importer, preload, fifteen.path());
        PaintedStart(tessmir, preload, empty.path());
        QList<double> window, start, small, large;
        Alternate(
            pairs,
            [&] {
                const TPaintedStart paint = PaintedStart(importer, preload, fifteen.path());
                window << paint.milliseconds;
                small << paint.peakMegabytes;
            },
            [&] { start << PaintedStart(tessmir, preload, empty.path()).milliseconds; });
        Report("library window, 15 packs", window, start, "ms", 1.25);
        Alternate(
            pairs, [&] { large << PaintedStart(importer, preload, generated.path()).peakMegabytes; },
            [&] { small << PaintedStart(importer, preload, fifteen.path()).peakMegabytes; });
        Report("library memory, 10,000 faces", large, small, "MiB", 1.5);

        TLibraryModel model(generated.filePath(QStringLiteral("Pictures/Tessmir")), QString());
        TFlibrary window10000(model);
        window10000.show();
        if (!QTest::qWaitForWindowExposed(&window10000))
            throw std::runtime_error("the library window of 10,000 faces never showed");
        auto *search = window10000.findChild<QLineEdit *>(QStringLiteral("Search"));
        // The pinyin is read on a thread of its own after the start: its
        // first search waits for it, once, before anything is timed.
        model.Search(QStringLiteral("x"));
        // Typed, each character a keystroke, and taken back, again and again:
        // Chinese as an input method commits it, and pinyin without one.
        for (const auto &[typed, name] : {std::pair{QStringLiteral("想你3"), "keystroke, 10,000 faces"},
                                          std::pair{QStringLiteral("xiangni"), "pinyin keystroke, 10,000 faces"}}) {
            QList<double> keystrokes;
            for (int round = 0; round < 20; ++round) {
                for (const QChar key : typed) {
                    QElapsedTimer timer;
                    timer.start();
                    QKeyEvent press(QEvent::KeyPress, 0, Qt::NoModifier, QString(key));
                    QApplication::sendEvent(search, &press);
                    window10000.repaint();
                    keystrokes << timer.nsecsElapsed() / 1e6;
                }
                for (int back = 0; back < typed.size(); ++back) {
                    QElapsedTimer timer;
                    timer.start();
                    QTest::keyClick(search, Qt::Key_Backspace);
                    window10000.repaint();
                    keystrokes << timer.nsecsElapsed() / 1e6;
                }
            }
            PrintRatio(name, Median(keystrokes), 16, "ms", 1,
                       QStringLiteral(" (floor: one frame), %1 keystrokes").arg(keystrokes.size()));
        }
    } catch (const std::exception &error) {
        std::fprintf(stderr, "tessmir-bench-librarywindow: %s\n", error.what());
        return 1;
    }
    return 0;
}
