#include "ChatFiles.h"

#include "ChatPack.h"
#include "FileSystem.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryFile>

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr int HighestNumber = 99;

[[noreturn]] void Fail(const QString &why)
{
    throw EChatError(why.toStdString());
}

QByteArray Encoded(const QString &path)
{
    return QFile::encodeName(path);
}

bool Taken(const QString &path)
{
    struct stat status;
    return ::lstat(Encoded(path).constData(), &status) == 0;
}

} // namespace

void WriteReplacing(const QString &path, const QByteArray &bytes)
{
    const QFileInfo target(path);
    QTemporaryFile file(target.absolutePath() + QStringLiteral("/.") + target.fileName() + QStringLiteral(".XXXXXX"));
    if (!file.open())
        Fail(QStringLiteral("无法在 %1 中创建文件：%2").arg(target.absolutePath(), file.errorString()));
    if (file.write(bytes) != bytes.size() || !file.flush() || ::fsync(file.handle()) != 0)
        Fail(QStringLiteral("无法写入文件 %1：%2").arg(path, ErrorReason(errno)));
    if (::rename(Encoded(file.fileName()).constData(), Encoded(path).constData()) != 0)
        Fail(QStringLiteral("无法写入文件 %1：%2").arg(path, ErrorReason(errno)));
    file.setAutoRemove(false);
}

void MakeFolder(const QString &folder)
{
    if (QFileInfo(folder).isDir())
        return;
    if (::mkdir(Encoded(folder).constData(), S_IRWXU) != 0)
        Fail(QStringLiteral("无法创建文件夹 %1：%2").arg(folder, ErrorReason(errno)));
}

QString SetAside(const QString &path)
{
    for (int number = 1; number <= HighestNumber; ++number) {
        const QString aside = number == 1 ? path + QStringLiteral(".damaged")
                                          : path + QStringLiteral(".damaged-%1").arg(number);
        if (::renameat2(AT_FDCWD, Encoded(path).constData(), AT_FDCWD, Encoded(aside).constData(),
                        RENAME_NOREPLACE) == 0)
            return aside;
        if (errno != EEXIST)
            Fail(QStringLiteral("无法把损坏的文件 %1 另存：%2").arg(path, ErrorReason(errno)));
    }
    Fail(QStringLiteral("无法把损坏的文件 %1 另存：另存的文件已太多").arg(path));
}

TRead ReadPlainFile(const QString &path, qint64 limit, QByteArray *bytes)
{
    const int descriptor = ::open(Encoded(path).constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (descriptor < 0)
        return errno == ENOENT ? TRead::Missing : errno == ELOOP ? TRead::NotPlain : TRead::Failed;
    QFile file;
    if (!file.open(descriptor, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        ::close(descriptor);
        return TRead::Failed;
    }
    struct stat status;
    if (::fstat(descriptor, &status) != 0)
        return TRead::Failed;
    if (!S_ISREG(status.st_mode))
        return TRead::NotPlain;
    if (status.st_size > limit)
        return TRead::TooLarge;
    *bytes = file.read(limit + 1);
    return bytes->size() > limit ? TRead::TooLarge : TRead::Read;
}

bool LinksTo(const QString &path, const QString &target)
{
    const QFileInfo link(path);
    if (!link.isSymLink())
        return false;
    // A link to a folder that has gone still leads to it.
    if (link.symLinkTarget() == QDir::cleanPath(QFileInfo(target).absoluteFilePath()))
        return true;
    const QString canonical = QFileInfo(target).canonicalFilePath();
    return !canonical.isEmpty() && link.canonicalFilePath() == canonical;
}

bool LinkInto(const QString &folder, const QString &name, const QString &target)
{
    const QDir dir(folder);
    for (const QString &entry : dir.entryList(QDir::AllEntries | QDir::System | QDir::Hidden | QDir::NoDotAndDotDot))
        if (LinksTo(dir.filePath(entry), target))
            return false;
    for (int number = 1; number <= HighestNumber; ++number) {
        const QString link = dir.filePath(number == 1 ? name : QStringLiteral("%1 (%2)").arg(name).arg(number));
        if (Taken(link))
            continue;
        if (::symlink(Encoded(target).constData(), Encoded(link).constData()) == 0)
            return true;
        if (errno != EEXIST)
            Fail(QStringLiteral("无法在 %1 中建立链接：%2").arg(folder, ErrorReason(errno)));
    }
    Fail(QStringLiteral("无法在 %1 中建立链接：同名的文件已太多").arg(folder));
}

void UnlinkFrom(const QString &folder, const QString &name, const QString &target)
{
    const QDir dir(folder);
    for (int number = 1; number <= HighestNumber; ++number) {
        const QString path = dir.filePath(number == 1 ? name : QStringLiteral("%1 (%2)").arg(name).arg(number));
        if (LinksTo(path, target) && ::unlink(Encoded(path).constData()) != 0)
            Fail(QStringLiteral("无法删除链接 %1：%2").arg(path, ErrorReason(errno)));
    }
}

TOwner OwnerOf(const QString &path, const QByteArray &signature)
{
    // Far more than any file of ours: a pack's theme or iconset, every face.
    constexpr qint64 Largest = 64 << 20;
    QByteArray bytes;
    switch (ReadPlainFile(path, Largest, &bytes)) {
    case TRead::Missing:
        return TOwner::Nobody;
    case TRead::Read:
        for (const QByteArray &line : bytes.split('\n'))
            if (line.trimmed() == signature)
                return TOwner::Tessmir;
        return TOwner::User;
    default:
        return TOwner::User;
    }
}

void RefuseUsersFile(const QString &path, const QByteArray &signature, const QString &program)
{
    if (OwnerOf(path, signature) == TOwner::User)
        Fail(QStringLiteral("文件夹 %1 里已经有一个不是 Tessmir 写的 %2 文件。Tessmir 没有改动它，"
                            "所以没能把这个表情包加入 %3；把那个文件改名或移走后再试一次。")
                 .arg(QFileInfo(path).path(), QFileInfo(path).fileName(), program));
}

QString WrittenThroughLinks(const QString &path)
{
    const QFileInfo info(path);
    if (!info.isSymLink())
        return path;
    // A chain of links ends at the last one's target, which may not be there yet.
    QString target = info.symLinkTarget();
    for (int hop = 0; hop < 40 && QFileInfo(target).isSymLink(); ++hop)
        target = QFileInfo(target).symLinkTarget();
    return target;
}

QByteArray Utf8Prefix(const QString &text, qsizetype bytes)
{
    QByteArray utf8 = text.toUtf8();
    if (utf8.size() <= bytes)
        return utf8;
    qsizetype end = bytes;
    // Continuation bytes are 10xxxxxx; stop before a character's first byte.
    while (end > 0 && (static_cast<unsigned char>(utf8.at(end)) & 0xC0) == 0x80)
        --end;
    return utf8.left(end);
}
