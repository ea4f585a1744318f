#include "SystemDirectory.h"

#include <QDir>
#include <QFile>
#include <QStandardPaths>

#include <cerrno>
#include <cstdlib>
#include <stdexcept>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// A private directory made for this run, and removed with what is in it
// when the program ends.
class TMadeDirectory {
public:
    TMadeDirectory()
    {
        QString temporary = QDir::tempPath();
        if (!QDir::isAbsolutePath(temporary))
            temporary = QStringLiteral("/tmp");
        QByteArray name = QFile::encodeName(temporary + QStringLiteral("/tessmir-XXXXXX"));
        if (!::mkdtemp(name.data()))
            throw std::runtime_error("无法创建存放表情包的私有文件夹");
        path_ = QFile::decodeName(name);
    }
    ~TMadeDirectory() { QDir(path_).removeRecursively(); }
    TMadeDirectory(const TMadeDirectory &) = delete;
    TMadeDirectory &operator=(const TMadeDirectory &) = delete;

    const QString &Path() const { return path_; }

private:
    QString path_;
};

} // namespace

bool IsPrivateDirectory(const QString &path)
{
    struct stat status;
    return QDir::isAbsolutePath(path) && ::stat(QFile::encodeName(path).constData(), &status) == 0 &&
           S_ISDIR(status.st_mode) && status.st_uid == ::geteuid() && (status.st_mode & 07777) == 0700;
}

QString GetSystemDirectory()
{
    QString directory = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    while (directory.size() > 1 && directory.endsWith(QDir::separator()))
        directory.chop(1);
    if (IsPrivateDirectory(directory))
        return directory;
    // Made once, the first time it is needed.
    static const TMadeDirectory made;
    return made.Path();
}
