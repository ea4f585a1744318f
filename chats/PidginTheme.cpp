#include "PidginTheme.h"

#include "ChatFiles.h"
#include "ChatRecord.h"
#include "ChatShortcuts.h"
#include "FileSystem.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <unistd.h>

namespace {

const QByteArray ThemeAuthor = "Author=Tessmir";

using namespace PidginThemeLimits;

// Line breaks are absent because Token refuses text holding them.
bool ThemeSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\v' || c == '\f';
}

// A theme token for text, or empty when Pidgin would not read it back whole.
// At a line's start "#" makes a comment, "[" a section, "! " a hidden face,
// and "Name=" and the like a heading; an escaped first byte is none of them.
QByteArray Token(const QString &text, bool firstOnLine)
{
    // The limit applies to the bytes before escaping, so 63 bytes may be written as up to 126.
    // Comparing the decoded bytes with text refuses strings that UTF-8 cannot carry, such as a
    // lone surrogate.
    const QByteArray bytes = text.toUtf8();
    if (bytes.isEmpty() || bytes.size() > TokenBytes || bytes.contains('\n') || bytes.contains('\r') ||
        bytes.contains('\0') || QString::fromUtf8(bytes) != text)
        return {};
    static const QByteArray headings[] = {"name=", "description=", "icon=", "author="};
    bool escapeFirst = firstOnLine && QByteArrayView("#[!").contains(bytes.at(0));
    for (const QByteArray &heading : headings)
        escapeFirst = escapeFirst || (firstOnLine && bytes.toLower().startsWith(heading));
    QByteArray token;
    for (qsizetype i = 0; i < bytes.size(); ++i) {
        if ((i == 0 && escapeFirst) || ThemeSpace(bytes.at(i)) || bytes.at(i) == '\\')
            token += '\\';
        token += bytes.at(i);
    }
    return token;
}

QByteArray Heading(const char *key, const QString &value)
{
    // Judged by whole characters: each half of a pair of surrogates (an
    // emoji) is unprintable alone.
    QString cleaned;
    for (const char32_t c : value.toUcs4())
        if (QChar::isPrint(c))
            cleaned += QString::fromUcs4(&c, 1);
    const QByteArray start(key);
    return start + Utf8Prefix(cleaned.trimmed(), LineBytes - 1 - start.size()) + '\n';
}

QString AliasName(size_t index)
{
    return QStringLiteral("%1.png").arg(index + 1, 4, 10, QLatin1Char('0'));
}

const QString ThemeKey = QStringLiteral("pidgin-theme");
// What versions before PidginThemeFolder wrote into the pack's folder itself.
const QString OldAliasFolder = QStringLiteral(".pidgin");

void RemoveOldAliases(const QString &folder)
{
    RemoveOwnFolder(folder, OldAliasFolder, {});
}

QString ThemeFolderOf(const TChatPack &pack)
{
    return pack.folder + QLatin1Char('/') + QLatin1String(PidginThemeFolder);
}

} // namespace

TPidginThemeFile PidginThemeFile(const TChatPack &pack, const QStringList &shortcuts)
{
    TPidginThemeFile theme;
    QByteArray faces;
    QString icon;
    for (size_t index = 0; index < pack.faces.size(); ++index) {
        const TChatFace &face = pack.faces[index];
        const QByteArray shortcut = Token(shortcuts.value(qsizetype(index)), false);
        if (shortcut.isEmpty()) {
            theme.skipped << QStringLiteral("“%1”：快捷键过长").arg(face.name);
            continue;
        }
        QByteArray file = Token(QStringLiteral("../") + face.file, true);
        if (file.isEmpty()) {
            theme.aliases.emplace_back(AliasName(index), face.file);
            file = Token(theme.aliases.back().first, true);
        }
        const QByteArray line = file + '\t' + shortcut + '\n';
        if (line.size() > LineBytes) {
            theme.skipped << QStringLiteral("“%1”：文件名过长").arg(face.name);
            continue;
        }
        // Icon= is taken as it stands, unescaped.
        if (icon.isEmpty() && !file.contains('\\'))
            icon = QString::fromUtf8(file);
        faces += line;
        ++theme.faces;
    }
    theme.text = Heading("Name=", pack.name) +
                 Heading("Description=", QStringLiteral("Tessmir 表情包“%1”，%2 个表情").arg(pack.name, QString::number(theme.faces))) +
                 ThemeAuthor + '\n';
    if (!icon.isEmpty())
        theme.text += Heading("Icon=", icon);
    theme.text += "\n[default]\n" + faces;
    return theme;
}

TPidginTheme::TPidginTheme(const QString &home)
    : purple_(home + QStringLiteral("/.purple"))
{
}

bool TPidginTheme::Has(const TChatPack &pack) const
{
    const QString smileys = purple_ + QStringLiteral("/smileys");
    // An earlier version linked the pack's folder itself, and recorded nothing.
    if (!LinkFor(smileys, QFileInfo(pack.folder).fileName(), pack.folder).isEmpty())
        return true;
    const QString folder = ThemeFolderOf(pack);
    // Only whether it is a plain file: no more than that is read.
    QByteArray theme;
    const TRead read = ReadPlainFile(folder + QStringLiteral("/theme"), 0, &theme);
    if (read != TRead::Read && read != TRead::TooLarge)
        return false;
    for (const QString &link : ChatGiven(pack.folder, ThemeKey).links)
        if (QFileInfo(link).path() == smileys && LinksExactlyTo(link, folder))
            return true;
    return false;
}

TChatResult TPidginTheme::Add(const TChatPack &pack)
{
    const TPidginThemeFile theme = PidginThemeFile(pack, ChatShortcuts(pack));
    {
        const TOwnFolder folder(pack.folder, QLatin1String(PidginThemeFolder));
        folder.RemoveLinks();
        for (const auto &[alias, file] : theme.aliases)
            folder.Link(alias, QStringLiteral("../") + file);
        folder.Write(QStringLiteral("theme"), theme.text);
    }
    const QString smileys = purple_ + QStringLiteral("/smileys");
    MakeFolder(purple_);
    MakeFolder(smileys);
    // An earlier version's link to the pack's folder itself, and its links
    // for long names. The theme it wrote there stays: no name in the pack's
    // folder itself is ours to remove, whatever the file says.
    UnlinkFrom(smileys, QFileInfo(pack.folder).fileName(), pack.folder);
    RemoveOldAliases(pack.folder);
    bool linked = false;
    const QString link = LinkInto(smileys, QFileInfo(pack.folder).fileName(), ThemeFolderOf(pack), &linked);
    TChatGiven given = ChatGiven(pack.folder, ThemeKey);
    if (!given.links.contains(link))
        given.links << link;
    RecordChatGiven(pack.folder, ThemeKey, given);
    TChatResult result;
    (linked ? result.added : result.present) = theme.faces;
    result.skipped = theme.skipped;
    return result;
}

void TPidginTheme::Remove(const TChatPack &pack)
{
    const QString smileys = purple_ + QStringLiteral("/smileys");
    const QString folder = ThemeFolderOf(pack);
    // Only links recorded, still in Pidgin's folder and still leading to ours.
    for (const QString &link : ChatGiven(pack.folder, ThemeKey).links)
        if (QFileInfo(link).path() == smileys && LinksExactlyTo(link, folder) &&
            ::unlink(QFile::encodeName(link).constData()) != 0 && errno != ENOENT)
            throw EChatError(QStringLiteral("无法删除链接 %1：%2").arg(link, ErrorReason(errno)).toStdString());
    UnlinkFrom(smileys, QFileInfo(pack.folder).fileName(), pack.folder);
    if (QFileInfo(pack.folder).isDir()) {
        RemoveOwnFolder(pack.folder, QLatin1String(PidginThemeFolder), {QStringLiteral("theme")});
        RemoveOldAliases(pack.folder);
        RecordChatGiven(pack.folder, ThemeKey, {});
    }
}
