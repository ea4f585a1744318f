#include "LibraryState.h"

#include "LibraryFiles.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonDocument>
#include <QStandardPaths>

#include <cerrno>
#include <cstring>
#include <sys/stat.h>

namespace {

// Set-aside files of one name and second before giving up.
constexpr int SetAsideTries = 100;

QString AbsoluteOrEmpty(const QByteArray &variable)
{
    const QString path = QFile::decodeName(qgetenv(variable.constData()));
    if (path.isEmpty() || !QDir::isAbsolutePath(path))
        return QString();
    return QDir::cleanPath(path);
}

} // namespace

QString LibraryDataFolder()
{
    const QString tessmir = QStringLiteral("/tessmir");
    if (const QString data = AbsoluteOrEmpty("XDG_DATA_HOME"); !data.isEmpty())
        return data + tessmir;
    if (const QString home = AbsoluteOrEmpty("HOME"); !home.isEmpty())
        return home + QStringLiteral("/.local/share") + tessmir;
    const QString generic = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    if (!generic.isEmpty() && QDir::isAbsolutePath(generic))
        return QDir::cleanPath(generic) + tessmir;
    return QString();
}

TStateFile::TStateFile(const QString &folder, const QString &name, TClock clock)
    : folder_(folder)
    , path_(folder + QLatin1Char('/') + name)
    , clock_(std::move(clock))
{
    // What a write killed part way left beside the file goes at the next start.
    RemoveDeadWrites(path_);
}

QJsonObject TStateFile::Load(const std::function<bool(const QJsonObject &)> &sound, QString &message)
{
    message.clear();
    const TReadFile file = ReadBoundedFile(path_, StateFileBytes);
    if (!file.read && file.error.isEmpty())
        return QJsonObject();
    QString why = file.error;
    QJsonObject object;
    if (file.read) {
        QJsonParseError error;
        const QJsonDocument document = QJsonDocument::fromJson(file.bytes, &error);
        if (error.error == QJsonParseError::NoError && document.isObject() && sound(document.object()))
            return document.object();
        why = QStringLiteral("内容已损坏");
    }
    message = SetAside(why);
    return object;
}

QString TStateFile::SetAside(const QString &why)
{
    const QString stamp = clock_().toString(QStringLiteral("yyyyMMdd-HHmmss"));
    for (int number = 1; number <= SetAsideTries; ++number) {
        const QString aside = number == 1 ? QStringLiteral("%1.损坏-%2").arg(path_, stamp)
                                          : QStringLiteral("%1.损坏-%2-%3").arg(path_, stamp).arg(number);
        const int error = RenameWithoutReplacing(path_, aside);
        if (error == 0) {
            return QStringLiteral("表情库的记录文件 %1 无法读取（%2），已改名为 %3 保留，并重新开始记录。")
                .arg(path_, why, aside);
        }
        if (error != EEXIST && error != ENOTEMPTY)
            break;
    }
    writable_ = false;
    return QStringLiteral("表情库的记录文件 %1 无法读取（%2），也无法改名保留；这次运行中的改动不会保存。")
        .arg(path_, why);
}

QString TStateFile::Save(const QJsonObject &object)
{
    if (!writable_)
        return QString();
    // What the user copied is theirs alone: the folder is made private (a
    // folder or a link to one that the user made is taken as it is).
    if (!QFileInfo(folder_).isDir()) {
        QDir().mkpath(QFileInfo(folder_).path());
        if (::mkdir(QFile::encodeName(folder_).constData(), 0700) != 0 && !QFileInfo(folder_).isDir())
            return QStringLiteral("无法创建文件夹 %1，表情库的记录没有保存。").arg(folder_);
    }
    const QString error = WriteAtomically(path_, QJsonDocument(object).toJson(QJsonDocument::Compact));
    return error.isEmpty() ? QString() : QStringLiteral("%1。表情库的记录没有保存。").arg(error);
}
