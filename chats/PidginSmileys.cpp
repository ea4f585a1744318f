/*
 * Gives a pack to Pidgin as custom smileys and takes it out again. Faces() turns the pack into
 * fitted pictures with shortcuts and checksums, Add() compares them with the smileys Pidgin has,
 * and what was given is recorded for Has() and Remove() to work from. A reachable Pidgin is
 * changed through pidgin_; when none is running, the files in its settings folder are edited
 * instead. There the order matters: pictures are written before the list that names them and
 * unlinked only after the list has dropped them, and the record is changed last.
 */
#include "PidginSmileys.h"

#include "ChatFiles.h"
#include "ChatRecord.h"
#include "ChatShortcuts.h"
#include "FileSystem.h"
#include "SmileyImage.h"

#include <QCryptographicHash>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QXmlStreamReader>
#include <QXmlStreamWriter>

#include <algorithm>
#include <cerrno>
#include <set>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using namespace PidginSmileyLimits;

// The most that is read of one picture, be it a pack's face or a file already in custom_smiley/. A
// face above 1 MiB is left out, even if it could have been shrunk.
constexpr qint64 FaceBytes = 1 << 20;

[[noreturn]] void Fail(const QString &why)
{
    throw EChatError(why.toStdString());
}

QString MustQuit()
{
    return QStringLiteral("Pidgin 正在运行，且无法通过它的接口加入表情。请先退出 Pidgin（“好友”菜单 → “退出”），再试一次。");
}

// The same key as this export's row in ChatPrograms(). Records already in pack folders are filed
// under it, so with another key those smileys would no longer be found or removed.
const QString SmileysKey = QStringLiteral("pidgin-smileys");

// A SHA-1 in lower-case hexadecimal, as Pidgin names its pictures.
bool IsChecksum(const QString &text)
{
    // Checksums from the record and the list become file names under custom_smiley/. With exactly
    // these 40 characters a name can hold no slash or dot that would lead out of that folder.
    return text.size() == 40 && std::all_of(text.begin(), text.end(), [](QChar c) {
               return (c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f');
           });
}

// True in either order and for equal shortcuts: "f1" and "f13" clash, "f01" and "f13" do not.
bool Clash(const QString &a, const QString &b)
{
    return a.startsWith(b) || b.startsWith(a);
}

} // namespace

// Walks down smileys, profile and smiley_set by moving place one step at each expected start tag.
// Any other element is passed over with all it contains, so a smiley nested in an unknown element
// is not taken.
TSmileysList ReadSmileysList(const QByteArray &xml)
{
    TSmileysList list;
    QXmlStreamReader reader(xml);
    enum { Outside, Root, Profile, Set, Done } place = Outside;
    bool seenRoot = false;
    // How many open elements are being passed over. For <other><smiley/></other> inside a profile
    // it goes 1, 2, 1, 0, and place is still Profile afterwards.
    int skippedDepth = 0;
    while (!reader.atEnd()) {
        const QXmlStreamReader::TokenType token = reader.readNext();
        if (token == QXmlStreamReader::StartElement) {
            const QStringView name = reader.name();
            if (skippedDepth > 0) {
                ++skippedDepth;
            } else if (place == Outside && !seenRoot && name == u"smileys") {
                place = Root;
                seenRoot = true;
            } else if (place == Root && name == u"profile") {
                place = Profile;
            } else if (place == Profile && name == u"smiley_set") {
                place = Set;
            } else if (place == Set && name == u"smiley") {
                const QXmlStreamAttributes attributes = reader.attributes();
                if (attributes.hasAttribute(QLatin1String("shortcut")) && attributes.hasAttribute(QLatin1String("checksum")) &&
                    attributes.hasAttribute(QLatin1String("filename")))
                    list.smileys.push_back({attributes.value(QLatin1String("shortcut")).toString(),
                                            attributes.value(QLatin1String("checksum")).toString(),
                                            attributes.value(QLatin1String("filename")).toString()});
                // The smiley's own end tag must only bring this back to 0; otherwise it would be
                // taken for the end of the set and the reading would stop after one smiley.
                skippedDepth = 1;
            } else {
                skippedDepth = 1;
            }
        } else if (token == QXmlStreamReader::EndElement) {
            if (skippedDepth > 0)
                --skippedDepth;
            // Pidgin reads only the first profile's first set.
            else if (place == Set || place == Profile)
                place = Done;
        }
    }
    // An XML error ends the loop with the smileys read so far still in the list. An empty file
    // counts as damaged, and so does a well-formed one with another root element.
    list.damaged = reader.hasError() || !seenRoot;
    return list;
}

QByteArray SmileysListText(const std::vector<TPidginSmiley> &smileys)
{
    QByteArray text;
    QXmlStreamWriter writer(&text);
    writer.setAutoFormatting(true);
    writer.writeStartDocument();
    writer.writeStartElement(QStringLiteral("smileys"));
    writer.writeAttribute(QStringLiteral("version"), QStringLiteral("1.0"));
    writer.writeStartElement(QStringLiteral("profile"));
    writer.writeAttribute(QStringLiteral("name"), QStringLiteral("Default"));
    writer.writeStartElement(QStringLiteral("smiley_set"));
    for (const TPidginSmiley &smiley : smileys) {
        writer.writeEmptyElement(QStringLiteral("smiley"));
        writer.writeAttribute(QStringLiteral("shortcut"), smiley.shortcut);
        writer.writeAttribute(QStringLiteral("checksum"), smiley.checksum);
        writer.writeAttribute(QStringLiteral("filename"), smiley.file);
    }
    // Also closes the three elements still open.
    writer.writeEndDocument();
    return text;
}

TPidginSmileys::TPidginSmileys(const QString &home, TPidginControl &pidgin)
    : purple_(home + QStringLiteral("/.purple"))
    , pidgin_(pidgin)
{
}

std::vector<TPidginSmileys::TFace> TPidginSmileys::Faces(const TChatPack &pack, QStringList *skipped) const
{
    const QStringList shortcuts = ChatShortcuts(pack);
    std::vector<TFace> faces;
    // The index counts the faces left out too, because shortcuts has one entry per face of the
    // pack; counting only the good ones would give later faces the wrong shortcut.
    for (size_t index = 0; index < pack.faces.size(); ++index) {
        const TChatFace &face = pack.faces[index];
        QByteArray png;
        if (ReadPlainFile(pack.folder + QLatin1Char('/') + face.file, FaceBytes, &png) != TRead::Read) {
            *skipped << QStringLiteral("“%1”：读不到它的文件 %2").arg(face.name, face.file);
            continue;
        }
        png = FittedPng(png, SmileyBytes);
        if (png.isEmpty()) {
            *skipped << QStringLiteral("“%1”：不是 PNG 图片，或无法缩小到 %2 字节以内").arg(face.name, QString::number(SmileyBytes));
            continue;
        }
        // Taken from the fitted bytes, not the pack's file, since these are what Pidgin stores
        // under this name. If the fitting ever gave other bytes for a face, the next Add() would
        // see a different picture.
        const QString checksum = QString::fromLatin1(QCryptographicHash::hash(png, QCryptographicHash::Sha1).toHex());
        faces.push_back({face.name, shortcuts.at(qsizetype(index)), png, checksum});
    }
    return faces;
}

TSmileysList TPidginSmileys::ReadList(QStringList *notices) const
{
    // A list the user keeps elsewhere, behind a link, is read there.
    const QString path = WrittenThroughLinks(purple_ + QStringLiteral("/smileys.xml"));
    QByteArray xml;
    const TRead read = ReadPlainFile(path, ListBytes, &xml);
    // No list yet is an empty, undamaged one.
    if (read == TRead::Missing)
        return {};
    if (read == TRead::Failed)
        Fail(QStringLiteral("无法读取 %1：%2").arg(path, ErrorReason(errno, TFileOperation::Reading)));
    // Never set aside for its size alone: the user's smileys would go with it.
    if (read == TRead::TooLarge)
        Fail(QStringLiteral("Pidgin 的自定义表情列表 %1 超过了 %2 MiB，Tessmir 没有改动它。")
                 .arg(path)
                 .arg(ListBytes >> 20));
    // Any result not handled above counts as a damaged list from which nothing could be read.
    TSmileysList list = read == TRead::Read ? ReadSmileysList(xml) : TSmileysList{{}, true};
    if (list.damaged) {
        if (!notices)
            return list;
        // From here on the caller has to write a new list even if it changes no smiley. Add() and
        // Remove() both tell this by notices not being empty.
        const QString aside = SetAside(path);
        *notices << QStringLiteral("Pidgin 的自定义表情列表 %1 已损坏，已另存为 %2；从中读出的 %3 个自定义表情已保留。")
                        .arg(path, aside)
                        .arg(list.smileys.size());
    }
    return list;
}

void TPidginSmileys::WriteList(const std::vector<TPidginSmiley> &smileys) const
{
    // Resolved as in ReadList(), so the file replaced is the one that was read.
    WriteReplacing(WrittenThroughLinks(purple_ + QStringLiteral("/smileys.xml")), SmileysListText(smileys));
}

void TPidginSmileys::WriteFace(const TFace &face) const
{
    const QString path = purple_ + QStringLiteral("/custom_smiley/") + face.checksum + QStringLiteral(".png");
    QByteArray there;
    const TRead read = ReadPlainFile(path, FaceBytes, &there);
    // Smileys with the same picture share one file, so it may well be there already.
    if (read == TRead::Read && there == face.png)
        return;
    // The file's name is the SHA-1 of what it should hold: whatever else is
    // there is damaged, and replacing it loses nothing.
    WriteReplacing(path, face.png);
}

bool TPidginSmileys::Has(const TChatPack &pack) const
{
    // What was recorded at adding, checked by the pictures Pidgin keeps
    // (it removes a smiley's picture with the smiley): neither the list nor
    // a face is read, however large the pack or the list.
    for (const auto &[shortcut, checksum] : ChatGiven(pack.folder, SmileysKey).smileys) {
        struct stat status;
        // One recorded picture still there is enough. lstat does not follow links, so a link under
        // that name does not count.
        if (IsChecksum(checksum) &&
            ::lstat(QFile::encodeName(purple_ + QStringLiteral("/custom_smiley/") + checksum + QStringLiteral(".png")).constData(),
                    &status) == 0 &&
            S_ISREG(status.st_mode))
            return true;
    }
    return false;
}

TChatResult TPidginSmileys::Add(const TChatPack &pack)
{
    TChatResult result;
    const std::vector<TFace> faces = Faces(pack, &result.skipped);
    const TPidginControl::TState state = pidgin_.State(purple_);
    if (state == TPidginControl::TState::Unreachable)
        Fail(MustQuit());
    // This one answer decides both where the list comes from and where the faces go; the two must
    // not be mixed, as a running Pidgin overwrites smileys.xml from its memory.
    const bool running = state == TPidginControl::TState::Reachable;
    if (!running) {
        MakeFolder(purple_);
        MakeFolder(purple_ + QStringLiteral("/custom_smiley"));
    }
    TSmileysList list = running ? TSmileysList{pidgin_.Smileys(), false} : ReadList(&result.notices);
    // A copy, because list grows below. Faces are compared only with what was there before; among
    // themselves they cannot clash, as ChatShortcuts() gives shortcuts of which none is a prefix
    // of another.
    const std::vector<TPidginSmiley> before = list.smileys;

    std::vector<const TFace *> adding;
    for (const TFace &face : faces) {
        // Looked for before the clash test, which equal shortcuts would also meet. With "f01" in
        // the list, a face "f01" is present if the checksums agree and skipped if not; with "f0"
        // in the list it gets past this test and is skipped as a clash.
        const auto same = std::find_if(before.begin(), before.end(),
                                       [&](const TPidginSmiley &smiley) { return smiley.shortcut == face.shortcut; });
        if (same != before.end()) {
            if (same->checksum == face.checksum)
                ++result.present;
            else
                result.skipped << QStringLiteral("“%1”：快捷键 %2 已是另一个自定义表情的").arg(face.name, face.shortcut);
            continue;
        }
        const auto clash = std::find_if(before.begin(), before.end(),
                                        [&](const TPidginSmiley &smiley) { return Clash(smiley.shortcut, face.shortcut); });
        if (clash != before.end()) {
            result.skipped << QStringLiteral("“%1”：快捷键 %2 与已有的自定义表情 %3 相互包含，Pidgin 会认错")
                                  .arg(face.name, face.shortcut, clash->shortcut);
            continue;
        }
        adding.push_back(&face);
    }

    // Starts from the earlier record, so adding again extends it; recorded only keeps a pair from
    // being entered twice.
    TChatGiven given = ChatGiven(pack.folder, SmileysKey);
    std::set<std::pair<QString, QString>> recorded(given.smileys.begin(), given.smileys.end());
    const auto record = [&](const TFace &face) {
        if (recorded.emplace(face.shortcut, face.checksum).second)
            given.smileys.emplace_back(face.shortcut, face.checksum);
    };
    // Faces Pidgin has already, picture and shortcut, are the pack's: given
    // before a record was kept, or before the pack's folder was made anew.
    std::set<std::pair<QString, QString>> had;
    for (const TPidginSmiley &smiley : before)
        had.emplace(smiley.shortcut, smiley.checksum);
    for (const TFace &face : faces)
        if (had.count({face.shortcut, face.checksum}))
            record(face);
    if (running) {
        // Pidgin reads each picture from a file, and this folder goes with its contents on return,
        // after the last Store().
        QTemporaryDir folder;
        if (!folder.isValid())
            Fail(QStringLiteral("无法创建临时文件夹：%1").arg(folder.errorString()));
        for (const TFace *face : adding) {
            const QString file = folder.filePath(face->checksum + QStringLiteral(".png"));
            WriteReplacing(file, face->png);
            if (pidgin_.Store(face->shortcut, file)) {
                ++result.added;
                record(*face);
            } else {
                result.skipped << QStringLiteral("“%1”：Pidgin 没有接受它").arg(face->name);
            }
        }
        // Written even when nothing was added but some faces were present, which restores a record
        // that had been lost.
        if (result.added + result.present > 0)
            RecordChatGiven(pack.folder, SmileysKey, given);
        return result;
    }
    for (const TFace *face : adding) {
        WriteFace(*face);
        list.smileys.push_back({face->shortcut, face->checksum, face->checksum + QStringLiteral(".png")});
        ++result.added;
        record(*face);
    }
    // A damaged list was set aside, so what was read of it must be written back even if no face
    // was added. Otherwise an unchanged list is left alone.
    if (result.added > 0 || !result.notices.isEmpty())
        WriteList(list.smileys);
    // Recorded once Pidgin's list says them: a record never claims more.
    if (result.added + result.present > 0)
        RecordChatGiven(pack.folder, SmileysKey, given);
    return result;
}

void TPidginSmileys::Remove(const TChatPack &pack)
{
    const TChatGiven given = ChatGiven(pack.folder, SmileysKey);
    // Returns before Pidgin is asked, so a pack that was never recorded here can be removed even
    // while Pidgin is unreachable.
    if (given.smileys.empty())
        return;
    const TPidginControl::TState state = pidgin_.State(purple_);
    if (state == TPidginControl::TState::Unreachable)
        Fail(MustQuit());
    const bool running = state == TPidginControl::TState::Reachable;
    QStringList notices;
    TSmileysList list = running ? TSmileysList{pidgin_.Smileys(), false} : ReadList(&notices);
    // Only what was recorded as added: a smiley of the user's own with the
    // same picture and shortcut was theirs before and stays theirs.
    const std::set<std::pair<QString, QString>> ours(given.smileys.begin(), given.smileys.end());
    // Both must match: if the user has since given the shortcut another picture, the checksum
    // differs and the smiley stays.
    auto isOurs = [&](const TPidginSmiley &smiley) { return ours.count({smiley.shortcut, smiley.checksum}) > 0; };
    if (running) {
        // Goes through Pidgin's smileys, not the record, so one the user has already deleted
        // causes no failure. If a Delete() fails, the record stays whole and a second try meets
        // only those that are left.
        for (const TPidginSmiley &smiley : list.smileys)
            if (isOurs(smiley) && !pidgin_.Delete(smiley.shortcut))
                Fail(QStringLiteral("Pidgin 没有删除表情 %1。").arg(smiley.shortcut));
        RecordChatGiven(pack.folder, SmileysKey, {});
        return;
    }
    std::vector<TPidginSmiley> kept;
    std::vector<TPidginSmiley> removed;
    for (const TPidginSmiley &smiley : list.smileys)
        (isOurs(smiley) ? removed : kept).push_back(smiley);
    if (!removed.empty() || !notices.isEmpty())
        WriteList(kept);
    // A kept smiley may use the same picture under another shortcut. If "f01" is removed and the
    // user's "hi" has the same checksum, the file must stay for "hi".
    std::set<QString> stillUsed;
    for (const TPidginSmiley &smiley : kept)
        stillUsed.insert(smiley.file);
    for (const TPidginSmiley &smiley : removed) {
        const QString file = smiley.checksum + QStringLiteral(".png");
        if (stillUsed.count(file) || !IsChecksum(smiley.checksum))
            continue;
        const QString path = purple_ + QStringLiteral("/custom_smiley/") + file;
        // A picture that is already gone is no failure.
        if (::unlink(QFile::encodeName(path).constData()) != 0 && errno != ENOENT)
            Fail(QStringLiteral("无法删除 %1：%2").arg(path, ErrorReason(errno)));
    }
    // Cleared last, so that after a failure above the pack still counts as given.
    RecordChatGiven(pack.folder, SmileysKey, {});
}
