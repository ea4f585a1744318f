/*
 * Keeps a small JSON file in a pack's folder that says what each chat program was given. Under
 * "programs" it has one object per program key, with the arrays "links" and "smileys". Reading and
 * writing both start from ReadRecord: ChatGiven picks one program's entry from it, and
 * RecordChatGiven replaces that entry and writes the whole record back, so the other programs'
 * entries survive.
 */
#include "ChatRecord.h"

#include "ChatFiles.h"
#include "ChatPack.h"
#include "FileSystem.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <cerrno>
#include <unistd.h>

namespace {

// Both must match for a record to be read. After a change to either, existing records count as
// empty and the next write replaces them.
const QString Format = QStringLiteral("tessmir-chat-record");
constexpr int Version = 1;
// Enough for every face of the largest pack as custom smileys.
constexpr qint64 RecordBytes = 8 << 20;

QJsonObject ReadRecord(const QString &folder)
{
    QByteArray bytes;
    if (ReadPlainFile(folder + QLatin1Char('/') + ChatRecordFileName, RecordBytes, &bytes) != TRead::Read)
        return {};
    // Text that is not JSON gives an empty object here, whose missing "format" then fails the
    // check below, so no separate error test is needed.
    const QJsonDocument document = QJsonDocument::fromJson(bytes);
    const QJsonObject root = document.object();
    if (root.value(QLatin1String("format")).toString() != Format ||
        root.value(QLatin1String("version")).toInt(-1) != Version)
        return {};
    return root.value(QLatin1String("programs")).toObject();
}

} // namespace

TChatGiven ChatGiven(const QString &folder, const QString &program)
{
    TChatGiven given;
    const QJsonObject entry = ReadRecord(folder).value(program).toObject();
    for (const QJsonValue &link : entry.value(QLatin1String("links")).toArray())
        if (link.isString())
            given.links << link.toString();
    // An entry without both strings is dropped and the rest are kept.
    for (const QJsonValue &value : entry.value(QLatin1String("smileys")).toArray()) {
        const QJsonObject smiley = value.toObject();
        if (smiley.value(QLatin1String("shortcut")).isString() && smiley.value(QLatin1String("checksum")).isString())
            given.smileys.emplace_back(smiley.value(QLatin1String("shortcut")).toString(),
                                       smiley.value(QLatin1String("checksum")).toString());
    }
    return given;
}

void RecordChatGiven(const QString &folder, const QString &program, const TChatGiven &given)
{
    QJsonObject programs = ReadRecord(folder);
    // The key itself must go, not just its contents: the file is deleted below only when no key is
    // left.
    if (given.Empty()) {
        programs.remove(program);
    } else {
        QJsonObject entry;
        // Empty lists are left out, as a missing array reads back as an empty one.
        if (!given.links.isEmpty())
            entry.insert(QLatin1String("links"), QJsonArray::fromStringList(given.links));
        if (!given.smileys.empty()) {
            QJsonArray smileys;
            for (const auto &[shortcut, checksum] : given.smileys)
                smileys.append(QJsonObject{{QLatin1String("shortcut"), shortcut}, {QLatin1String("checksum"), checksum}});
            entry.insert(QLatin1String("smileys"), smileys);
        }
        programs.insert(program, entry);
    }
    const QString path = folder + QLatin1Char('/') + ChatRecordFileName;
    if (programs.isEmpty()) {
        // The name is ours: whatever stands there goes, never what a link
        // there leads to.
        if (::unlink(QFile::encodeName(path).constData()) != 0 && errno != ENOENT)
            throw EChatError(QStringLiteral("无法删除 %1：%2").arg(path, ErrorReason(errno)).toStdString());
        return;
    }
    const QJsonObject root{{QLatin1String("format"), Format}, {QLatin1String("version"), Version},
                           {QLatin1String("programs"), programs}};
    WriteReplacing(path, QJsonDocument(root).toJson(QJsonDocument::Compact));
}
