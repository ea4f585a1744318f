#include "PsiIconset.h"

#include "ChatFiles.h"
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
// The line that marks an icon definition as Tessmir's, to be rewritten or removed.
const QByteArray DefinitionSignature = "<author>Tessmir</author>";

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
                            QStringLiteral("Tessmir 表情包“%1”，%2 个表情").arg(pack.name).arg(pack.faces.size()));
    writer.writeTextElement(QStringLiteral("author"), QStringLiteral("Tessmir"));
    writer.writeEndElement();
    for (size_t index = 0; index < pack.faces.size(); ++index) {
        writer.writeStartElement(QStringLiteral("icon"));
        writer.writeTextElement(QStringLiteral("text"), shortcuts.value(qsizetype(index)));
        writer.writeStartElement(QStringLiteral("object"));
        writer.writeAttribute(QStringLiteral("mime"), QStringLiteral("image/png"));
        writer.writeCharacters(pack.faces[index].file);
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
    QStringList folders{data_ + QStringLiteral("/psi") + IconsetFolder};
    if (QFileInfo(data_ + QStringLiteral("/psi+")).isDir())
        folders << data_ + QStringLiteral("/psi+") + IconsetFolder;
    return folders;
}

bool TPsiIconset::Has(const TChatPack &pack) const
{
    for (const QString &folder : Folders()) {
        const QDir dir(folder);
        for (const QString &entry : dir.entryList(QDir::AllEntries | QDir::System | QDir::Hidden | QDir::NoDotAndDotDot))
            if (LinksTo(dir.filePath(entry), pack.folder))
                return true;
    }
    return false;
}

TChatResult TPsiIconset::Add(const TChatPack &pack)
{
    // Psi reads an iconset only under this name; one of the user's own
    // there is theirs to keep.
    const QString definition = pack.folder + QStringLiteral("/icondef.xml");
    RefuseUsersFile(definition, DefinitionSignature, QStringLiteral("Psi"));
    WriteReplacing(definition, PsiIconDefinition(pack, ChatShortcuts(pack)));
    MakeFolder(QFileInfo(data_).path());
    MakeFolder(data_);
    bool linked = false;
    for (const QString &folder : Folders()) {
        // Each level may be missing: .local, share, psi, iconsets, emoticons.
        QString path;
        for (const QString &part : QString(folder).remove(0, data_.size()).split(u'/', Qt::SkipEmptyParts)) {
            path += QLatin1Char('/') + part;
            MakeFolder(data_ + path);
        }
        linked = LinkInto(folder, QFileInfo(pack.folder).fileName(), pack.folder) || linked;
    }
    TChatResult result;
    (linked ? result.added : result.present) = int(pack.faces.size());
    return result;
}

void TPsiIconset::Remove(const TChatPack &pack)
{
    for (const QString &folder : Folders())
        UnlinkFrom(folder, QFileInfo(pack.folder).fileName(), pack.folder);
    const QString definition = pack.folder + QStringLiteral("/icondef.xml");
    if (OwnerOf(definition, DefinitionSignature) == TOwner::Tessmir && ::unlink(QFile::encodeName(definition).constData()) != 0 && errno != ENOENT && errno != ENOTDIR)
        throw EChatError(QStringLiteral("无法删除 %1：%2").arg(definition, ErrorReason(errno)).toStdString());
}
