/*
 * Writes a pack's names, shortcuts and face keys to a JSON file in the pack's folder, and reads
 * them back under strict limits. A read passes from the size-bounded file to the parser, which
 * yields either a wholly valid index or an empty one marked damaged. TPackIndexUpdate reads the
 * folder's old index once, when constructed, and collects the import's faces through Add. Current
 * and Stage each merge the two afresh, so every Add must come before them. Commit only renames
 * what Stage wrote, so Stage must have succeeded first.
 */
#include "PackIndex.h"

#include "FileSystem.h"
#include "LibraryFiles.h"

#include <QCryptographicHash>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <set>

namespace {

const QString Format = QStringLiteral("tessmir-pack-index");
constexpr int Version = 1;
constexpr int KeyDigits = 32;

bool IsKey(const QString &key)
{
    // A face may stand without a key; any other length than 0 or 32 is refused.
    if (key.isEmpty())
        return true;
    if (key.size() != KeyDigits)
        return false;
    // Lower-case digits are refused: FaceKey writes upper case, so equal keys are equal strings.
    for (const QChar c : key) {
        if (!(c >= QLatin1Char('0') && c <= QLatin1Char('9')) && !(c >= QLatin1Char('A') && c <= QLatin1Char('F')))
            return false;
    }
    return true;
}

bool IsText(const QString &text)
{
    // Counts UTF-16 units, as Fitted does, so text cut there passes here.
    if (text.size() > IndexLimits::TextLength)
        return false;
    for (const QChar c : text) {
        if (IsControl(c))
            return false;
    }
    return true;
}

// The string member key of object; false when it is missing or no string.
bool TakeString(const QJsonObject &object, QLatin1String key, QString &into)
{
    const QJsonValue value = object.value(key);
    if (!value.isString())
        return false;
    into = value.toString();
    return IsText(into);
}

// text as an index may hold it: no control characters, at most TextLength
// characters (a pair of surrogates is not cut apart).
QString Fitted(const QString &text)
{
    // Control characters go before the length is measured: 300 characters with 50 controls among
    // them become 250 and are not cut.
    QString fitted;
    for (const QChar c : text) {
        if (!IsControl(c))
            fitted += c;
    }
    // With the limit at 256, a high surrogate at position 255 has its partner at 256, so the cut
    // falls at 255 and drops the whole pair.
    if (fitted.size() > IndexLimits::TextLength)
        fitted.truncate(fitted.at(IndexLimits::TextLength - 1).isHighSurrogate() ? IndexLimits::TextLength - 1
                                                                                 : IndexLimits::TextLength);
    return fitted;
}

} // namespace

bool TIndexedFace::operator==(const TIndexedFace &other) const
{
    return file == other.file && name == other.name && shortcut == other.shortcut && key == other.key;
}

bool TPackIndex::operator==(const TPackIndex &other) const
{
    // The order of the faces counts too; MergedIndex keeps old faces in their places, so an import
    // that changes nothing compares equal.
    return name == other.name && faces == other.faces;
}

QString FaceKey(QByteArrayView png)
{
    return QString::fromLatin1(QCryptographicHash::hash(png, QCryptographicHash::Md5).toHex().toUpper());
}

bool IsFaceFileName(const QString &name)
{
    return IsPlainName(name) && !name.startsWith(QLatin1Char('.')) && name.size() <= IndexLimits::TextLength &&
           name.endsWith(QLatin1String(".png"), Qt::CaseInsensitive) && name.size() > 4;
}

namespace {

// text as a JSON string, quotes and all.
void AppendJson(QByteArray &out, const QString &text)
{
    out += '"';
    // Working on UTF-8 bytes is enough: every byte of a multi-byte character is 0x80 or above and
    // cannot be mistaken for a quote or backslash.
    for (const char c : text.toUtf8()) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (quint8(c) < 0x20) {
            out += QByteArrayLiteral("\\u00") + QByteArray::number(quint8(c), 16).rightJustified(2, '0');
        } else {
            out += c;
        }
    }
    out += '"';
}

} // namespace

// Written by hand, one face to a line: building the document through
// QJsonObject took a tenth of an import's writing.
QByteArray PackIndexBytes(const TPackIndex &index)
{
    QByteArray out;
    out.reserve(128 + qsizetype(index.faces.size()) * 160);
    out += "{\n    \"format\": ";
    AppendJson(out, Format);
    out += ",\n    \"version\": " + QByteArray::number(Version) + ",\n    \"name\": ";
    AppendJson(out, index.name);
    out += ",\n    \"faces\": [";
    for (size_t i = 0; i < index.faces.size(); ++i) {
        const TIndexedFace &face = index.faces[i];
        // The comma leads every face but the first, since JSON allows none after the last.
        out += i ? ",\n        { \"file\": " : "\n        { \"file\": ";
        AppendJson(out, face.file);
        out += ", \"name\": ";
        AppendJson(out, face.name);
        out += ", \"shortcut\": ";
        AppendJson(out, face.shortcut);
        out += ", \"key\": ";
        AppendJson(out, face.key);
        out += " }";
    }
    out += index.faces.empty() ? "]\n}\n" : "\n    ]\n}\n";
    return out;
}

TReadIndex ParsePackIndex(QByteArrayView bytes)
{
    TReadIndex damaged;
    damaged.state = TIndexState::Damaged;
    if (bytes.size() > IndexLimits::IndexBytes)
        return damaged;
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(bytes.toByteArray(), &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return damaged;
    const QJsonObject root = document.object();
    // A missing version, or one that is no number, reads as -1 and so never matches.
    if (root.value(QLatin1String("format")).toString() != Format ||
        root.value(QLatin1String("version")).toInt(-1) != Version)
        return damaged;

    // Filled apart from damaged, so that a bad face late in the list does not hand back the ones
    // before it.
    TReadIndex read;
    read.state = TIndexState::Sound;
    if (!TakeString(root, QLatin1String("name"), read.index.name) || read.index.name.trimmed().isEmpty())
        return damaged;
    const QJsonValue faces = root.value(QLatin1String("faces"));
    if (!faces.isArray() || faces.toArray().size() > IndexLimits::Faces)
        return damaged;
    std::set<QString> files;
    for (const QJsonValue &value : faces.toArray()) {
        if (!value.isObject())
            return damaged;
        const QJsonObject object = value.toObject();
        TIndexedFace face;
        // The file name is checked before it enters the set; a repeated one fails the insert and
        // damages the index, because MergedIndex matches faces by file name alone.
        if (!TakeString(object, QLatin1String("file"), face.file) || !IsFaceFileName(face.file) ||
            !files.insert(face.file).second || !TakeString(object, QLatin1String("name"), face.name) ||
            !TakeString(object, QLatin1String("shortcut"), face.shortcut) ||
            !TakeString(object, QLatin1String("key"), face.key) || !IsKey(face.key))
            return damaged;
        read.index.faces.push_back(std::move(face));
    }
    return read;
}

TReadIndex ReadPackIndex(const QString &folder)
{
    const TReadFile file = ReadBoundedFile(folder + QLatin1Char('/') + PackIndexFileName, IndexLimits::IndexBytes);
    if (!file.read) {
        TReadIndex read;
        read.state = file.error.isEmpty() ? TIndexState::Missing : TIndexState::Damaged;
        return read;
    }
    return ParsePackIndex(file.bytes);
}

// Old faces a, b with added b, c give a, b, c, where b is the added one in its old place.
TPackIndex MergedIndex(const TPackIndex &old, const TPackIndex &added)
{
    TPackIndex merged;
    merged.name = added.name.isEmpty() ? old.name : added.name;
    std::set<QString> addedFiles;
    for (const TIndexedFace &face : added.faces)
        addedFiles.insert(face.file);
    std::set<QString> taken;
    for (const TIndexedFace &face : old.faces) {
        // The set spares faces the import does not touch the search through added.
        if (addedFiles.count(face.file)) {
            for (const TIndexedFace &newer : added.faces) {
                if (newer.file == face.file) {
                    merged.faces.push_back(newer);
                    break;
                }
            }
        } else {
            merged.faces.push_back(face);
        }
        taken.insert(face.file);
    }
    for (const TIndexedFace &face : added.faces) {
        // A file that added names twice is kept once, the first winning, so the result can be
        // parsed again.
        if (taken.insert(face.file).second)
            merged.faces.push_back(face);
    }
    return merged;
}

TPackIndexUpdate::TPackIndexUpdate(const QString &folder, const QString &packName)
    : folder_(folder)
{
    added_.name = Fitted(packName);
    const TReadIndex read = ReadPackIndex(folder);
    // Set before the early return: a folder whose index is missing or damaged still counts as
    // existing.
    replacing_ = EntryKind(folder) == TEntryKind::Folder;
    // old_ stays empty and stale_ true, so the staged index is built from the import alone.
    if (read.state != TIndexState::Sound)
        return;
    old_.name = read.index.name;
    // Faces the user deleted since leave the index with this import.
    for (const TIndexedFace &face : read.index.faces) {
        if (EntryKind(folder + QLatin1Char('/') + face.file) == TEntryKind::File)
            old_.faces.push_back(face);
    }
    // Faces dropped above leave stale_ true, which makes the import rewrite the index.
    if (old_.faces.size() == read.index.faces.size())
        stale_ = false;
}

// file and key are stored unchecked: file must satisfy IsFaceFileName and key be empty or come
// from FaceKey, or ParsePackIndex refuses the whole index later.
void TPackIndexUpdate::Add(const QString &file, const QString &name, const QString &shortcut, const QString &key)
{
    // A pack's names and shortcuts are as long as it likes, and a shortcut
    // may hold anything; the index keeps what it can read back.
    added_.faces.push_back({file, Fitted(name), Fitted(shortcut), key});
}

bool TPackIndexUpdate::Current() const
{
    // The stale_ test is needed because old_ has already lost the vanished faces: the merge could
    // equal it while the file on disk still names them.
    return added_.faces.empty() || (!stale_ && MergedIndex(old_, added_) == old_);
}

QString TPackIndexUpdate::Stage(const QString &staging) const
{
    const QString path = staging + QLatin1Char('/') + PackIndexFileName;
    try {
        TFileStream file(path, TFileAccess::Shared);
        file.Write(PackIndexBytes(MergedIndex(old_, added_)));
        // Renamed over the folder's index, it must be on the disk first, or
        // a crash could put an empty file where a sound index stood. A new
        // folder has no index to lose, and its faces are not synced either.
        if (replacing_)
            file.Sync();
        file.Close();
    } catch (const EFileError &error) {
        return QStringLiteral("无法写入表情包的索引 %1：%2").arg(path, ErrorReason(error.Error()));
    }
    return QString();
}

bool TPackIndexUpdate::OfAnotherPack() const
{
    // Without a sound index the old name is empty and the answer is no. The new name was fitted
    // like the stored one, so a pack whose long name was cut still matches itself.
    return !old_.name.isEmpty() && old_.name != added_.name;
}

QString TPackIndexUpdate::Commit(int staging, int folder) const
{
    // Both folders must lie on one file system, as rename(2) does not move files between two; it
    // fails then, and the reason is returned.
    const QByteArray name = QFile::encodeName(PackIndexFileName);
    // rename(2) replaces whatever file or link stands there in one step.
    if (::renameat(staging, name.constData(), folder, name.constData()) == 0)
        return QString();
    return QStringLiteral("无法更新表情包的索引 %1：%2")
        .arg(folder_ + QLatin1Char('/') + PackIndexFileName, ErrorReason(errno));
}
