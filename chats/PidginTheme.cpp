#include "PidginTheme.h"

#include "ChatFiles.h"
#include "ChatShortcuts.h"
#include "FileSystem.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <unistd.h>

namespace {

// The line that marks a theme file as Tessmir's, to be rewritten or removed.
const QByteArray ThemeSignature = "Author=Tessmir";

using namespace PidginThemeLimits;

bool ThemeSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\v' || c == '\f';
}

// A theme token for text, or empty when Pidgin would not read it back whole.
// At a line's start "#" makes a comment, "[" a section, "! " a hidden face,
// and "Name=" and the like a heading; an escaped first byte is none of them.
QByteArray Token(const QString &text, bool firstOnLine)
{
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
    return QStringLiteral("%1/%2.png").arg(QLatin1String(PidginAliasFolder)).arg(index + 1, 4, 10, QLatin1Char('0'));
}

void RemoveAliases(const QString &folder)
{
    const QString aliases = folder + QLatin1Char('/') + QLatin1String(PidginAliasFolder);
    const QFileInfo info(aliases);
    if (info.isSymLink() || (info.exists() && !info.isDir())) {
        if (::unlink(QFile::encodeName(aliases).constData()) != 0)
            throw EChatError(QStringLiteral("无法删除 %1：%2").arg(aliases, ErrorReason(errno)).toStdString());
        return;
    }
    if (!info.exists())
        return;
    QDir dir(aliases);
    // Only the links this program made; anything else the user put there stays.
    for (const QFileInfo &entry : dir.entryInfoList(QDir::AllEntries | QDir::System | QDir::Hidden | QDir::NoDotAndDotDot))
        if (entry.isSymLink())
            dir.remove(entry.fileName());
    dir.rmdir(aliases);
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
        QByteArray file = Token(face.file, true);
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
                 Heading("Description=", QStringLiteral("Tessmir 表情包“%1”，%2 个表情").arg(pack.name).arg(theme.faces)) +
                 ThemeSignature + '\n';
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
    const QDir smileys(purple_ + QStringLiteral("/smileys"));
    for (const QString &entry : smileys.entryList(QDir::AllEntries | QDir::System | QDir::Hidden | QDir::NoDotAndDotDot))
        if (LinksTo(smileys.filePath(entry), pack.folder))
            return true;
    return false;
}

TChatResult TPidginTheme::Add(const TChatPack &pack)
{
    // Pidgin reads a theme only under this name; one of the user's own
    // there is theirs to keep.
    const QString themeFile = pack.folder + QStringLiteral("/theme");
    RefuseUsersFile(themeFile, ThemeSignature, QStringLiteral("Pidgin"));
    const TPidginThemeFile theme = PidginThemeFile(pack, ChatShortcuts(pack));
    RemoveAliases(pack.folder);
    if (!theme.aliases.empty())
        MakeFolder(pack.folder + QLatin1Char('/') + QLatin1String(PidginAliasFolder));
    for (const auto &[alias, file] : theme.aliases) {
        const QString link = pack.folder + QLatin1Char('/') + alias;
        if (::symlink(QFile::encodeName(QStringLiteral("../") + file).constData(), QFile::encodeName(link).constData()) != 0)
            throw EChatError(QStringLiteral("无法建立链接 %1：%2").arg(link, ErrorReason(errno)).toStdString());
    }
    WriteReplacing(themeFile, theme.text);
    MakeFolder(purple_);
    MakeFolder(purple_ + QStringLiteral("/smileys"));
    TChatResult result;
    const bool linked = LinkInto(purple_ + QStringLiteral("/smileys"), QFileInfo(pack.folder).fileName(), pack.folder);
    (linked ? result.added : result.present) = theme.faces;
    result.skipped = theme.skipped;
    return result;
}

void TPidginTheme::Remove(const TChatPack &pack)
{
    UnlinkFrom(purple_ + QStringLiteral("/smileys"), QFileInfo(pack.folder).fileName(), pack.folder);
    if (QFileInfo(pack.folder).isDir()) {
        RemoveAliases(pack.folder);
        const QString theme = pack.folder + QStringLiteral("/theme");
        if (OwnerOf(theme, ThemeSignature) == TOwner::Tessmir && ::unlink(QFile::encodeName(theme).constData()) != 0 &&
            errno != ENOENT)
            throw EChatError(QStringLiteral("无法删除 %1：%2").arg(theme, ErrorReason(errno)).toStdString());
    }
}
