// Reads a pack file and saves its faces into a library, as tessmir-import does
// without its window, so that a test can watch what one import costs:
//   tessmir-packprobe PACK LIBRARY
// prints the number of faces written, or the reason the pack was refused
// (exit status 1), and then its peak resident size in KiB. The peak is read
// from /proc: ru_maxrss would include the parent's at the time of the exec.

#include "FaceLibrary.h"

#include <QFile>
#include <QRegularExpression>

#include <cstdio>

namespace {

void PrintPeak()
{
    QFile status(QStringLiteral("/proc/self/status"));
    status.open(QIODevice::ReadOnly);
    const QRegularExpressionMatch peak =
        QRegularExpression(QStringLiteral("VmHWM:\\s*(\\d+) kB")).match(QString::fromLatin1(status.readAll()));
    std::printf("%s\n", qPrintable(peak.captured(1)));
}

} // namespace

int main(int argc, char **argv)
{
    if (argc != 3)
        return 2;
    int status = 0;
    try {
        const TImportedFile file = ImportPackFile(QFile::decodeName(argv[1]), QFile::decodeName(argv[2]));
        std::printf("%d\n", file.imported.added);
    } catch (const EImportError &error) {
        std::printf("%s\n", error.Text().toUtf8().constData());
        status = 1;
    }
    PrintPeak();
    return status;
}
