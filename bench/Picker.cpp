// The quick picker: from the key's start of tessmir-import --pick to the
// picker drawn whole at the X server. With a library running (the start
// hands the request over and the library shows its picker), the median
// against a budget of 50 ms; with none (the start becomes the library and
// shows only the picker), paired with Tessmir's own start-up, budget 1.15x.
//
// usage: tessmir-bench-picker PAIRS TESSMIR IMPORTER FIRSTPAINT_LIBRARY PICKERPAINT_LIBRARY PACK...

#include "Clock.h"
#include "FaceLibrary.h"
#include "FirstPaintRun.h"
#include "LibraryInstance.h"
#include "Paired.h"

#include <QCoreApplication>
#include <QDir>
#include <QProcess>
#include <QTemporaryDir>

#include <cstddef>
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

// Whether a library listens at the abstract socket name.
bool Listening(const QByteArray &name)
{
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, name.constData(), size_t(name.size()));
    const int peer = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const bool connected =
        ::connect(peer, reinterpret_cast<const sockaddr *>(&address),
                  socklen_t(offsetof(sockaddr_un, sun_path) + size_t(name.size()))) == 0;
    ::close(peer);
    return connected;
}

// A running library with PickerPaint preloaded, which says when each picker
// it shows is drawn.
class TRunningLibrary {
public:
    TRunningLibrary(const QString &importer, const QString &preload, const QString &home)
        : importer_(importer)
    {
        if (!runtime_.isValid())
            throw std::runtime_error("no runtime folder for the library");
        environment_ = QProcessEnvironment::systemEnvironment();
        environment_.insert(QStringLiteral("HOME"), home);
        environment_.insert(QStringLiteral("XDG_DATA_HOME"), home + QStringLiteral("/data"));
        environment_.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime_.path());
        QProcessEnvironment library = environment_;
        library.insert(QStringLiteral("LD_PRELOAD"), preload);
        library_.setProcessEnvironment(library);
        library_.start(importer_, {});
        // Listening once its socket takes a connection.
        const QByteArray name = TLibraryInstance::AddressOf(home + QStringLiteral("/Pictures/Tessmir"));
        for (int wait = 0; !Listening(name); ++wait) {
            if (wait > 600 || !library_.waitForStarted(0) || library_.waitForFinished(100)) {
                // No destructor runs for an object whose making failed.
                library_.kill();
                library_.waitForFinished();
                throw std::runtime_error("the library never listened");
            }
        }
    }
    ~TRunningLibrary()
    {
        library_.terminate();
        if (!library_.waitForFinished(10000))
            library_.kill();
        library_.waitForFinished();
    }

    // Milliseconds from the start of tessmir-import --pick to its picker drawn.
    double Pick()
    {
        QProcess pick;
        pick.setProcessEnvironment(environment_);
        const long long started = MonotonicNanoseconds();
        pick.start(importer_, {QStringLiteral("--pick")});
        while (!library_.canReadLine()) {
            if (!library_.waitForReadyRead(60000))
                throw std::runtime_error("the running library never drew its picker");
        }
        const long long drawn = library_.readLine().trimmed().toLongLong();
        if (!pick.waitForFinished(60000) || pick.exitCode() != 0)
            throw std::runtime_error("the start did not hand its request over");
        return (drawn - started) / 1e6;
    }

private:
    QString importer_;
    QTemporaryDir runtime_;
    QProcessEnvironment environment_;
    QProcess library_;
};

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication application(argc, argv);
    if (argc < 7) {
        std::fprintf(stderr, "usage: %s PAIRS TESSMIR IMPORTER FIRSTPAINT_LIBRARY PICKERPAINT_LIBRARY PACK...\n", argv[0]);
        return 2;
    }
    const int pairs = QString::fromLocal8Bit(argv[1]).toInt();
    const QString tessmir = QString::fromLocal8Bit(argv[2]);
    const QString importer = QString::fromLocal8Bit(argv[3]);
    const QString firstPaint = QString::fromLocal8Bit(argv[4]);
    const QString pickerPaint = QString::fromLocal8Bit(argv[5]);
    try {
        QTemporaryDir home, empty;
        const QString library = home.filePath(QStringLiteral("Pictures/Tessmir"));
        QDir().mkpath(library);
        for (int i = 6; i < argc; ++i)
            ImportPackFile(QString::fromLocal8Bit(argv[i]), library);

        {
            TRunningLibrary running(importer, pickerPaint, home.path());
            running.Pick();
            QList<double> picks;
            for (int i = 0; i < pairs * 2; ++i)
                picks << running.Pick();
            PrintRatio("picker, library running", Median(picks), 50, "ms", 1,
                       QStringLiteral(" (budget: 50 ms), %1 picks").arg(picks.size()));
        }

        PaintedStart(importer, firstPaint, home.path(), {QStringLiteral("--pick")});
        PaintedStart(tessmir, firstPaint, empty.path());
        QList<double> alone, start;
        Alternate(
            pairs,
            [&] { alone << PaintedStart(importer, firstPaint, home.path(), {QStringLiteral("--pick")}).milliseconds; },
            [&] { start << PaintedStart(tessmir, firstPaint, empty.path()).milliseconds; });
        Report("picker, no library running", alone, start, "ms", 1.15);
    } catch (const std::exception &error) {
        std::fprintf(stderr, "tessmir-bench-picker: %s\n", error.what());
        return 1;
    }
    return 0;
}
