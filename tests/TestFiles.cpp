/*
 * Reads, writes and lists files for the tests, and supplies the payloads and wide characters they
 * share. TreeBelow turns a folder into comparable lines: it takes the sorted names from
 * EntriesBelow and digests each file through ReadFile. An unreadable file therefore gets the
 * digest of empty input there, while a failed WriteFile also fails the running test.
 */
#include "TestFiles.h"

#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QResource>
#include <QTest>

QByteArray ReadFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

bool WriteFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        QTest::qFail(qPrintable(QStringLiteral("cannot open %1: %2").arg(path, file.errorString())), __FILE__, __LINE__);
        return false;
    }
    // QFile buffers what is written, so a full disk may show only at the flush; checking the byte
    // count alone could miss it.
    if (file.write(bytes) != bytes.size() || !file.flush()) {
        QTest::qFail(qPrintable(QStringLiteral("cannot write %1: %2").arg(path, file.errorString())), __FILE__, __LINE__);
        return false;
    }
    return true;
}

QStringList EntriesBelow(const QString &folder)
{
    QStringList found;
    // Without FollowSymlinks a linked folder is listed but not entered, so a link cycle cannot
    // trap the walk.
    QDirIterator it(folder, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext())
        found << QDir(folder).relativeFilePath(it.next());
    found.sort();
    return found;
}

QStringList TreeBelow(const QString &folder)
{
    QStringList lines;
    for (const QString &name : EntriesBelow(folder)) {
        const QFileInfo entry(QDir(folder).filePath(name));
        // Links are tested first because isDir() follows them: a link to a folder would otherwise
        // be listed as a folder.
        if (entry.isSymLink())
            lines << name + QStringLiteral(" -> ") + entry.symLinkTarget();
        else if (entry.isDir())
            lines << name + QLatin1Char('/');
        else
            lines << name + QLatin1Char(' ') +
                         QString::fromLatin1(QCryptographicHash::hash(ReadFile(entry.filePath()), QCryptographicHash::Sha1).toHex());
    }
    return lines;
}

QByteArray Payload(char letter)
{
    return QResource(QStringLiteral(":/EXECUTABLE/") + QLatin1Char(letter)).uncompressedData();
}

const std::vector<TWideCharacter> &WideCharacters()
{
    static const std::vector<TWideCharacter> characters = {
        {"Chinese", QStringLiteral("爱")},
        {"emoji", QString::fromUcs4(U"\U0001F618")},
        {"a rare character", QString::fromUcs4(U"\U00020000")},
        {"Chinese and emoji", QStringLiteral("爱") + QString::fromUcs4(U"\U0001F618")},
    };
    return characters;
}
