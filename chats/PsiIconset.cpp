/*
 * Turns a pack into a Psi iconset and makes it visible to Psi. PsiIconDefinition builds the XML
 * text, Add writes it into a subfolder of the pack and links that subfolder into the folders that
 * Folders names. The links are recorded in the pack's folder under PsiKey, and Has and Remove
 * start from that record but check each link on disk before relying on it. Both also look for a
 * direct link to the pack's folder, which needs no record.
 */
#include "PsiIconset.h"

#include "ChatFiles.h"
#include "ChatRecord.h"
#include "ChatShortcuts.h"
#include "FileSystem.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QXmlStreamWriter>

#include <cerrno>
#include <unistd.h>

namespace {

const QString IconsetFolder = QStringLiteral("/iconsets/emoticons");
const QString PsiKey = QStringLiteral("psi");

QString IconsetFolderOf(const TChatPack &pack)
{
    return pack.folder + QLatin1Char('/') + QLatin1String(PsiIconsetFolder);
}

} // namespace

QByteArray PsiIconDefinition(const TChatPack &pack, const QStringList &shortcuts)
{
    QByteArray text;
    QXmlStreamWriter writer(&text);
    writer.setAutoFormatting(true);
    writer.writeStartDocument();
    writer.writeStartElement(QStringLiteral("icondef"));
    writer.writeStartElement(QStringLiteral("meta"));
    writer.writeTextElement(QStringLiteral("name"), pack.name);
    writer.writeTextElement(QStringLiteral("version"), QStringLiteral("1.0"));
    writer.writeTextElement(QStringLiteral("description"),
                            QStringLiteral("Tessmir 表情包“%1”，%2 个表情").arg(pack.name, QString::number(pack.faces.size())));
    writer.writeTextElement(QStringLiteral("author"), QStringLiteral("Tessmir"));
    writer.writeEndElement();
    for (size_t index = 0; index < pack.faces.size(); ++index) {
        writer.writeStartElement(QStringLiteral("icon"));
        // Shortcuts match faces by position; value() gives an empty text where the list is shorter
        // than the faces, instead of reading past its end.
        writer.writeTextElement(QStringLiteral("text"), shortcuts.value(qsizetype(index)));
        writer.writeStartElement(QStringLiteral("object"));
        writer.writeAttribute(QStringLiteral("mime"), QStringLiteral("image/png"));
        // The faces lie one level above icondef.xml. The attribute has to be written before this
        // text, which closes the start tag, and writeCharacters escapes characters such as & in a
        // file name.
        writer.writeCharacters(QStringLiteral("../") + pack.faces[index].file);
        writer.writeEndElement();
        writer.writeEndElement();
    }
    writer.writeEndDocument();
    return text;
}

TPsiIconset::TPsiIconset(const QString &home)
    : data_(home + QStringLiteral("/.local/share"))
{
}

QStringList TPsiIconset::Folders() const
{
    // Psi's folder is listed even if it does not exist yet, and Add then creates it; Psi+'s is
    // listed only where psi+ is already a directory, so Add does not create one.
    QStringList folders{data_ + QStringLiteral("/psi") + IconsetFolder};
    if (QFileInfo(data_ + QStringLiteral("/psi+")).isDir())
        folders << data_ + QStringLiteral("/psi+") + IconsetFolder;
    return folders;
}

bool TPsiIconset::Has(const TChatPack &pack) const
{
    const QStringList folders = Folders();
    // An earlier version linked the pack's folder itself, and recorded nothing.
    for (const QString &folder : folders)
        if (!LinkFor(folder, QFileInfo(pack.folder).fileName(), pack.folder).isEmpty())
            return true;
    const QString folder = IconsetFolderOf(pack);
    // Only whether it is a plain file: no more than that is read.
    QByteArray definition;
    const TRead read = ReadPlainFile(folder + QStringLiteral("/icondef.xml"), 0, &definition);
    // TooLarge passes as well: with a limit of 0 it still shows that the file is there.
    if (read != TRead::Read && read != TRead::TooLarge)
        return false;
    // A record alone is not enough: the link must sit directly in a current emoticon folder and
    // still lead to this iconset. One such link suffices.
    for (const QString &link : ChatGiven(pack.folder, PsiKey).links)
        if (folders.contains(QFileInfo(link).path()) && LinksExactlyTo(link, folder))
            return true;
    return false;
}

TChatResult TPsiIconset::Add(const TChatPack &pack)
{
    // The definition is written before the links are made, so a new link leads to a folder that
    // already has its icondef.xml.
    TOwnFolder(pack.folder, QLatin1String(PsiIconsetFolder))
        .Write(QStringLiteral("icondef.xml"), PsiIconDefinition(pack, ChatShortcuts(pack)));
    MakeFolder(QFileInfo(data_).path());
    MakeFolder(data_);
    bool linked = false;
    // Starting from the existing record keeps links noted earlier; the contains check below stops
    // a repeated Add from listing one twice.
    TChatGiven given = ChatGiven(pack.folder, PsiKey);
    for (const QString &folder : Folders()) {
        // Each level may be missing: .local, share, psi, iconsets, emoticons.
        QString path;
        for (const QString &part : QString(folder).remove(0, data_.size()).split(u'/', Qt::SkipEmptyParts)) {
            path += QLatin1Char('/') + part;
            MakeFolder(data_ + path);
        }
        // An earlier version's link to the pack's folder itself.
        UnlinkFrom(folder, QFileInfo(pack.folder).fileName(), pack.folder);
        bool made = false;
        const QString link = LinkInto(folder, QFileInfo(pack.folder).fileName(), IconsetFolderOf(pack), &made);
        linked = linked || made;
        if (!given.links.contains(link))
            given.links << link;
    }
    RecordChatGiven(pack.folder, PsiKey, given);
    // The result counts the pack as a whole: one new link reports all its faces as added, and no
    // new link reports them all as present.
    TChatResult result;
    (linked ? result.added : result.present) = int(pack.faces.size());
    return result;
}

// Links go first, then the iconset folder, then the record. A link that cannot be deleted throws
// before the record is cleared, so a later Remove still finds it there; one that has already
// vanished (ENOENT) counts as deleted.
void TPsiIconset::Remove(const TChatPack &pack)
{
    const QString iconset = IconsetFolderOf(pack);
    // Psi+'s too, should its folder have gone since.
    const QStringList folders{data_ + QStringLiteral("/psi") + IconsetFolder, data_ + QStringLiteral("/psi+") + IconsetFolder};
    // Only links recorded, still in Psi's folders and still leading to ours.
    for (const QString &link : ChatGiven(pack.folder, PsiKey).links)
        if (folders.contains(QFileInfo(link).path()) && LinksExactlyTo(link, iconset) &&
            ::unlink(QFile::encodeName(link).constData()) != 0 && errno != ENOENT)
            throw EChatError(QStringLiteral("无法删除链接 %1：%2").arg(link, ErrorReason(errno)).toStdString());
    for (const QString &folder : folders)
        UnlinkFrom(folder, QFileInfo(pack.folder).fileName(), pack.folder);
    if (QFileInfo(pack.folder).isDir()) {
        RemoveOwnFolder(pack.folder, QLatin1String(PsiIconsetFolder), {QStringLiteral("icondef.xml")});
        RecordChatGiven(pack.folder, PsiKey, {});
    }
}
