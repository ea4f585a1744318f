/*
 * Scans a folder of face packs into memory and answers lookups, searches, recents, favourites and
 * settings over it. A scan yields packs sorted by name; Rebuild then points the search, the flat
 * face list and the id table at the faces inside packs_, so a change to packs_ has to be followed
 * by Rebuild. What the user does is applied to the lists in memory first, queued as a change when
 * there is a data folder, and then merged into a JSON state file. If another library wrote that
 * file meanwhile, its lists are read and the queued changes replayed over them. Problems gather as
 * messages until TakeMessages fetches them.
 */
#include "LibraryModel.h"

#include "LibraryFiles.h"
#include "PackReader.h"

#include <QBuffer>
#include <QCollator>
#include <QDir>
#include <QFile>
#include <QImageReader>
#include <QImageWriter>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <algorithm>
#include <cmath>
#include <dirent.h>
#include <memory>
#include <set>

namespace {

const QString RecentsName = QStringLiteral("recent.json");
const QString FavouritesName = QStringLiteral("favourites.json");
const QString SettingsName = QStringLiteral("settings.json");
// IsIdList and IsSettings refuse a file with any other version, so raising this number makes the
// files already written unreadable unless the checks learn to take both.
constexpr int StateVersion = 1;
// A face's copies as the recents file counts them; more is not ours.
constexpr qint64 MostCopies = 1000000000;
// Times as the recents file keeps them, exactly as JSON numbers.
constexpr qint64 LatestTime = qint64(1) << 53;

// Ties a size to the word that stands for it in the settings file and to the longest side in
// pixels it allows; a side of 0 means no scaling.
struct TSizeName {
    TCopiedSize size;
    QLatin1String name;
    int side;
};
// The names are what settings files hold: IsSettings refuses a file whose size is not in this
// table, so a renamed row would turn away settings already saved. The stored size has to stay
// first, because SizeEntry falls back to the first row.
const TSizeName SizeNames[] = {
    {TCopiedSize::AsStored, QLatin1String("stored"), 0},
    {TCopiedSize::Pixels64, QLatin1String("64"), 64},
    {TCopiedSize::Pixels32, QLatin1String("32"), 32},
};

// The table's row of size; a value outside the enumeration is as stored.
const TSizeName &SizeEntry(TCopiedSize size)
{
    const auto found = std::find_if(std::begin(SizeNames), std::end(SizeNames),
                                    [&](const TSizeName &entry) { return entry.size == size; });
    return found == std::end(SizeNames) ? SizeNames[0] : *found;
}

// The names of the plain entries of one kind in folder, at most
// EntriesPerFolder looked at; hidden ones and links are left out.
std::vector<QString> Entries(const QString &folder, TEntryKind kind)
{
    // Gathers names in the directory's own order, which means nothing; callers sort them. A folder
    // that cannot be opened gives the same empty list as an empty one.
    std::vector<QString> names;
    const std::unique_ptr<DIR, int (*)(DIR *)> directory(::opendir(QFile::encodeName(folder).constData()), &::closedir);
    if (!directory)
        return names;
    // Counts each entry read, including hidden ones and those of the wrong kind, so that a folder
    // stuffed with other things cannot keep the scan busy.
    qsizetype looked = 0;
    while (const dirent *entry = ::readdir(directory.get())) {
        if (++looked > LibraryLimits::EntriesPerFolder)
            break;
        // Leaves out "." and ".." as well as hidden entries, before any work is spent on decoding
        // the name.
        if (entry->d_name[0] == '.')
            continue;
        // A name that is not UTF-8 comes back empty, and IsPlainName below then refuses it.
        const QString name = DecodedName(entry->d_name);
        // The type the directory itself reports spares an lstat for each entry. A symbolic link is
        // DT_LNK and so falls to Other.
        TEntryKind found = entry->d_type == DT_REG   ? TEntryKind::File
                           : entry->d_type == DT_DIR ? TEntryKind::Folder
                                                     : TEntryKind::Other;
        // Some file systems report no types. EntryKind asks with lstat, so a link still counts as
        // Other here.
        if (entry->d_type == DT_UNKNOWN)
            found = EntryKind(folder + QLatin1Char('/') + name);
        if (found == kind && IsPlainName(name))
            names.push_back(name);
    }
    return names;
}

QCollator Collator()
{
    // Numeric mode compares runs of digits as numbers, so "表情2" comes before "表情10". The full scan
    // and RefreshPack both order packs with this collator; if they differed, RefreshPack's binary
    // search would put a pack in the wrong place.
    QCollator collator(QLocale(QLocale::Chinese, QLocale::China));
    collator.setNumericMode(true);
    return collator;
}

TLibraryPack ScanPack(const QString &library, const QString &folderName, const QCollator &collator)
{
    // Faces the index lists come first, in the index's order, and the folder's other face files
    // follow in collated order. The folder decides what exists: an index entry without its file
    // adds nothing.
    TLibraryPack pack;
    pack.folder = library + QLatin1Char('/') + folderName;
    const TReadIndex read = ReadPackIndex(pack.folder);
    pack.index = read.state;
    // Nothing here went through the reader's checks of names: what would
    // reorder the text is dropped, as the reader refuses it.
    pack.name = WithoutReordering(read.state == TIndexState::Sound ? read.index.name : folderName);

    std::vector<QString> files;
    for (QString &name : Entries(pack.folder, TEntryKind::File)) {
        if (IsFaceFileName(name))
            files.push_back(std::move(name));
    }
    // The files not yet taken. Erasing one as the index names it makes each file a face at most
    // once: with a.png and b.png in the folder and an index of a.png, gone.png, a.png, the first
    // entry is added, the next two find nothing to erase, and b.png is left for the second pass.
    std::set<QString> left(files.begin(), files.end());
    const auto add = [&](const QString &file, const QString &name, const QString &shortcut, const QString &key) {
        // Both passes add through here, so the limit holds for their sum, and indexed faces get
        // the places first.
        if (pack.FaceCount() >= LibraryLimits::FacesPerPack)
            return;
        TLibraryFace face;
        face.file = pack.folder + QLatin1Char('/') + file;
        // A face without a name takes its file's name less the last four characters, the dot and
        // extension: "smile.png" becomes "smile".
        face.name = WithoutReordering(name.isEmpty() ? file.chopped(4) : name);
        face.shortcut = WithoutReordering(shortcut);
        face.key = key;
        face.pack = pack.name;
        // The folder's name and the file's, joined by a slash, identify the face in the state
        // files. IsId checks this shape, Gone turns it back into a path, and removing a pack
        // matches its ids by the part up to the slash.
        face.id = folderName + QLatin1Char('/') + file;
        pack.faces.push_back(std::move(face));
    };
    for (const TIndexedFace &face : read.index.faces) {
        if (left.erase(face.file))
            add(face.file, face.name, face.shortcut, face.key);
    }
    // Faces the index does not know (the user's own, or a folder without an
    // index) are named after their files.
    std::vector<QString> rest(left.begin(), left.end());
    std::sort(rest.begin(), rest.end(), collator);
    for (const QString &file : rest)
        add(file, QString(), QString(), QString());
    // The faces stay in memory as long as the pack does, so the room the vector grew in reserve is
    // given back.
    pack.faces.shrink_to_fit();
    return pack;
}

bool IsId(const QString &id)
{
    // The slash must have a folder name before it: "cats/1.png" can pass, while "/1.png" and
    // "1.png" cannot. Since both parts are checked as names, an id read from a state file cannot
    // lead Gone out of the library folder.
    const qsizetype slash = id.indexOf(QLatin1Char('/'));
    return slash > 0 && IsPlainName(id.left(slash)) && IsFaceFileName(id.mid(slash + 1));
}

// A list of ids under "faces", at most limit of them.
bool IsIdList(const QJsonObject &object, qsizetype limit)
{
    // A version that is missing or no number reads as -1, which never equals StateVersion.
    if (object.value(QLatin1String("version")).toInt(-1) != StateVersion)
        return false;
    const QJsonValue faces = object.value(QLatin1String("faces"));
    if (!faces.isArray() || faces.toArray().size() > limit)
        return false;
    for (const QJsonValue &id : faces.toArray()) {
        if (!id.isString() || !IsId(id.toString()))
            return false;
    }
    return true;
}

QStringList Ids(const QJsonObject &object)
{
    // Keeps the first of repeated ids and the order of the rest: a, b, a becomes a, b. For recents
    // that is the more recent place.
    const QJsonArray faces = object.value(QLatin1String("faces")).toArray();
    QStringList ids;
    ids.reserve(faces.size());
    // Read again at every save: a list of thousands is not searched for each.
    QSet<QString> seen;
    seen.reserve(faces.size());
    for (const QJsonValue &face : faces) {
        QString id = face.toString();
        if (!seen.contains(id)) {
            // The set takes its copy before the id is moved into the list; after the move the
            // string could no longer be relied on.
            seen.insert(id);
            ids << std::move(id);
        }
    }
    return ids;
}

QJsonObject IdList(const QStringList &ids)
{
    return QJsonObject{{QLatin1String("version"), StateVersion},
                       {QLatin1String("faces"), QJsonArray::fromStringList(ids)}};
}

bool IsWhole(const QJsonValue &value, qint64 least, qint64 most)
{
    // Fractions fail the comparison with floor, so 2.5 is refused, and isDouble turns away text
    // and missing values. The callers' upper bounds are at most 2^53, up to which a double holds
    // each whole number exactly, so ReadRecents can cast to qint64 without loss.
    const double number = value.toDouble(-1);
    return value.isDouble() && std::floor(number) == number && number >= double(least) && number <= double(most);
}

// The copies of each face, by id, at most CopyCounts faces; a recents file
// from before copies were counted has none.
bool IsCopies(const QJsonValue &value)
{
    if (value.isUndefined())
        return true;
    if (!value.isObject() || value.toObject().size() > LibraryLimits::CopyCounts)
        return false;
    const QJsonObject copies = value.toObject();
    for (auto face = copies.begin(); face != copies.end(); ++face) {
        // A value that is no object reads as an empty one, whose missing count then fails IsWhole.
        const QJsonObject counted = face.value().toObject();
        if (!IsId(face.key()) || !IsWhole(counted.value(QLatin1String("count")), 1, MostCopies) ||
            !IsWhole(counted.value(QLatin1String("last")), 0, LatestTime))
            return false;
    }
    return true;
}

bool IsRecents(const QJsonObject &object)
{
    return IsIdList(object, LibraryLimits::Recents) && IsCopies(object.value(QLatin1String("copies")));
}

bool IsFavourites(const QJsonObject &object)
{
    return IsIdList(object, LibraryLimits::Favourites);
}

QString FavouritesFull()
{
    return QStringLiteral("收藏已满（最多 %1 个表情）。").arg(LibraryLimits::Favourites);
}

bool IsSettings(const QJsonObject &object)
{
    if (object.value(QLatin1String("version")).toInt(-1) != StateVersion)
        return false;
    // Settings written before the picker had no autoPaste; any other kind of
    // value is not ours.
    const QJsonValue paste = object.value(QLatin1String("autoPaste"));
    if (!paste.isUndefined() && !paste.isBool())
        return false;
    // A size that is missing or no text reads as an empty string, which is no row's name, so
    // unlike autoPaste the size is required.
    const QString size = object.value(QLatin1String("copiedSize")).toString();
    return std::any_of(std::begin(SizeNames), std::end(SizeNames),
                       [&](const TSizeName &entry) { return entry.name == size; });
}

} // namespace

TCopiedFace CopiedFace(const TLibraryFace &face, TCopiedSize size)
{
    // On failure only error is filled. On success picture and png show the same image, either as
    // the file holds it or both scaled down.
    TCopiedFace copied;
    const TReadFile file = ReadBoundedFile(face.file, LibraryLimits::FaceBytes);
    if (!file.read) {
        copied.error = QStringLiteral("无法读取表情“%1”：%2")
                           .arg(face.name, file.error.isEmpty() ? QStringLiteral("文件不见了") : file.error);
        return copied;
    }
    QBuffer buffer;
    buffer.setData(file.bytes);
    QImageReader reader(&buffer, "png");
    // The size is asked for before the picture is decoded, so a small file that claims enormous
    // dimensions is refused without allocating its pixels.
    const QSize stored = reader.size();
    if (!stored.isValid() || stored.width() > LibraryLimits::FaceSide || stored.height() > LibraryLimits::FaceSide ||
        !reader.read(&copied.picture)) {
        copied.error = QStringLiteral("表情“%1”的图片已损坏").arg(face.name);
        // A read that failed midway may have left part of a picture; the caller gets a null one
        // with the error.
        copied.picture = QImage();
        return copied;
    }
    const int side = SizeEntry(size).side;
    // A face is made smaller to fit, never bigger: enlarged, it only blurs.
    if (side == 0 || (stored.width() <= side && stored.height() <= side)) {
        // The file's own bytes are passed on rather than encoded again, so whatever the PNG
        // carries besides its pixels is kept.
        copied.png = file.bytes;
        return copied;
    }
    // The longer side becomes side and the other follows in proportion: at 64, a picture of 128 by
    // 96 becomes 64 by 48.
    copied.picture = copied.picture.scaled(side, side, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    // The buffer writes straight into copied.png, so no copy is needed afterwards.
    QBuffer scaled(&copied.png);
    scaled.open(QIODevice::WriteOnly);
    QImageWriter(&scaled, "png").write(copied.picture);
    return copied;
}

QString FileKey(const TLibraryFace &face)
{
    // A key from the pack's index spares reading the file. Without one it is computed from the
    // bytes, and is empty when the file cannot be read.
    if (!face.key.isEmpty())
        return face.key;
    const TReadFile file = ReadBoundedFile(face.file, LibraryLimits::FaceBytes);
    return file.read ? FaceKey(file.bytes) : QString();
}

TLibraryScan ScanLibrary(const QString &library)
{
    // The same cleaning as the constructor gives library_, so that each pack's folder compares
    // equal to the paths Pack and RefreshPack look for.
    const QString folder = QDir::cleanPath(QDir(library).absolutePath());
    const QCollator collator = Collator();
    const std::vector<QString> names = Entries(folder, TEntryKind::Folder);
    TLibraryScan scan;
    // Counts the folders found, not the packs shown; RefreshPack needs it to tell whether some
    // were left out.
    scan.folders = qsizetype(names.size());
    // The directory's own order changes as folders come and go: of too many,
    // the ones shown are the first by name, the same at every start. Sorted
    // by their collation keys, made once each: comparing the names
    // themselves would collate each of them a dozen times. Names the
    // collator finds equal ("表情01", "表情1") are told apart as written, so
    // that no order is left to the directory.
    std::vector<const QString *> shown;
    if (scan.folders <= LibraryLimits::Packs) {
        // Packs of one name keep their folders' order.
        for (const QString &name : names)
            shown.push_back(&name);
        // Plain comparison of the strings is enough here: it gives the stable sort below a fixed
        // order to keep among packs with equal names, whatever order the directory had.
        std::sort(shown.begin(), shown.end(), [](const QString *left, const QString *right) { return *left < *right; });
    } else {
        std::vector<std::pair<QCollatorSortKey, const QString *>> keys;
        keys.reserve(names.size());
        for (const QString &name : names)
            keys.emplace_back(collator.sortKey(name), &name);
        // Only the first Packs places need sorting. There are more keys than that in this branch,
        // so the middle iterator and the loop below stay within the vector.
        std::partial_sort(keys.begin(), keys.begin() + LibraryLimits::Packs, keys.end(),
                          [](const auto &left, const auto &right) {
                              const int order = left.first.compare(right.first);
                              return order != 0 ? order < 0 : *left.second < *right.second;
                          });
        for (qsizetype i = 0; i < LibraryLimits::Packs; ++i)
            shown.push_back(keys[size_t(i)].second);
    }
    scan.packs.reserve(shown.size());
    for (const QString *name : shown)
        scan.packs.push_back(ScanPack(folder, *name, collator));
    // Sorts by the pack's shown name, which its index may set and which can differ from the folder
    // name used to choose it. Being stable, the sort keeps the order of folders made above among
    // equal names.
    std::stable_sort(scan.packs.begin(), scan.packs.end(),
                     [&](const TLibraryPack &left, const TLibraryPack &right) { return collator(left.name, right.name); });
    return scan;
}

std::optional<TLibraryPack> ScanPackFolder(const QString &folder)
{
    // The last part of the cleaned path is the folder name and the rest the library:
    // "/data/faces/cats" gives "/data/faces" and "cats". The pack's path and ids thus come out as
    // in a full scan. A link or a missing folder gives nullopt.
    const QString clean = QDir::cleanPath(QDir(folder).absolutePath());
    if (EntryKind(clean) != TEntryKind::Folder)
        return std::nullopt;
    return ScanPack(clean.section(QLatin1Char('/'), 0, -2), clean.section(QLatin1Char('/'), -1), Collator());
}

TLibraryModel::TLibraryModel(const QString &library, const QString &dataFolder, TClock clock, const QString &trash,
                             TPinyinReader &pinyin, const TStateSharing &sharing)
    : TLibraryModel(library, ScanLibrary(library), dataFolder, std::move(clock), trash, pinyin, sharing)
{
}

TLibraryModel::TLibraryModel(const QString &library, TLibraryScan scan, const QString &dataFolder, TClock clock,
                             const QString &trash, TPinyinReader &pinyin, const TStateSharing &sharing)
    : library_(QDir::cleanPath(QDir(library).absolutePath()))
    , dataFolder_(dataFolder.isEmpty() ? QString() : QDir::cleanPath(dataFolder))
    , clock_(std::move(clock))
    , trash_(trash)
    , packs_(std::move(scan.packs))
    , folders_(scan.folders)
    , pinyin_(dataFolder_, clock_, pinyin, sharing)
    , search_(pinyin_)
{
    // Comes before the return below, so that a model without a data folder can still be searched.
    Rebuild();
    // Without a data folder the three state files stay null and the lists live in memory only.
    // Code that saves tests for this, or relies on changes being queued only when the files exist.
    if (dataFolder_.isEmpty())
        return;
    recentsFile_ = std::make_unique<TStateFile>(dataFolder_, RecentsName, clock_, sharing);
    favouritesFile_ = std::make_unique<TStateFile>(dataFolder_, FavouritesName, clock_, sharing);
    settingsFile_ = std::make_unique<TStateFile>(dataFolder_, SettingsName, clock_, sharing);
    QString message;
    ReadRecents(recentsFile_->Load(IsRecents, message), recents_, copies_);
    Note(message);
    favourites_ = Ids(favouritesFile_->Load(IsFavourites, message));
    Note(message);
    // The set mirrors favourites_ and has to be made again after each change to the list, or
    // IsFavourite would answer from the old one.
    KeepFavouriteIds();
    const QJsonObject settings = settingsFile_->Load(IsSettings, message);
    Note(message);
    // If no name matches, copiedSize_ keeps its initial value.
    for (const TSizeName &entry : SizeNames) {
        if (entry.name == settings.value(QLatin1String("copiedSize")).toString())
            copiedSize_ = entry.size;
    }
    // Settings without autoPaste count as having it switched on.
    autoPaste_ = settings.value(QLatin1String("autoPaste")).toBool(true);
}

TLibraryModel::~TLibraryModel()
{
    // The last chance for what another library kept from the file until now.
    if (!recentsChanges_.empty())
        SaveRecents(TLockWait::Last);
    if (!favouritesChanges_.empty())
        SaveFavourites(TLockWait::Last);
    if (copiedSizeChanged_ || autoPasteChanged_)
        SaveSettings(TLockWait::Last);
}

void TLibraryModel::ReadRecents(const QJsonObject &object, QStringList &recents, TCopiesById &copies)
{
    // Replaces both lists rather than adding to them; a file without copies leaves the counts
    // empty. The object has to have passed IsRecents, since values are converted here without
    // further checks.
    recents = Ids(object);
    const QJsonObject counted = object.value(QLatin1String("copies")).toObject();
    copies.clear();
    copies.reserve(counted.size());
    for (auto face = counted.begin(); face != counted.end(); ++face) {
        const QJsonObject copied = face.value().toObject();
        copies.insert(face.key(), TCopies{qint64(copied.value(QLatin1String("count")).toDouble()),
                                          qint64(copied.value(QLatin1String("last")).toDouble())});
    }
}

void TLibraryModel::Refresh()
{
    // The old packs are destroyed here, so pointers to packs and faces handed out earlier are dead
    // afterwards; ids are what lasts.
    TLibraryScan scan = ScanLibrary(library_);
    packs_ = std::move(scan.packs);
    folders_ = scan.folders;
    Rebuild();
}

void TLibraryModel::RefreshPack(const QString &folder)
{
    RefreshPack(folder, ScanPackFolder(folder));
}

void TLibraryModel::RefreshPack(const QString &folder, std::optional<TLibraryPack> scanned)
{
    // Brings one folder up to date without scanning the others: its old pack is taken out, and the
    // new scan, if there is one, put in at its sorted place. A scan of nullopt means that the
    // folder is gone. Folders not directly inside the library, and hidden ones, are ignored.
    const QString clean = QDir::cleanPath(folder);
    const QString name = clean.section(QLatin1Char('/'), -1);
    if (clean.section(QLatin1Char('/'), 0, -2) != library_ || !IsPlainName(name) || name.startsWith(QLatin1Char('.')))
        return;
    // With every folder shown, a folder not among them is a new one; beyond
    // that, which are shown depends on every folder's name.
    if (folders_ >= LibraryLimits::Packs) {
        Refresh();
        return;
    }
    const auto old =
        std::find_if(packs_.begin(), packs_.end(), [&](const TLibraryPack &pack) { return pack.folder == clean; });
    // Noted before the erase, which makes the iterator useless for the count below.
    const bool known = old != packs_.end();
    if (known)
        packs_.erase(old);
    // A scan of another folder is not this pack's.
    if (scanned && scanned->folder != clean)
        scanned = ScanPackFolder(clean);
    // A new folder adds 1, one scanned again 1 - 1 = 0, one that went -1, and one neither known
    // nor found 0.
    folders_ += (scanned ? 1 : 0) - (known ? 1 : 0);
    if (scanned) {
        const QCollator collator = Collator();
        // Binary search needs packs_ sorted by this same comparison. The pack goes after others of
        // equal name.
        const auto at = std::upper_bound(
            packs_.begin(), packs_.end(), *scanned,
            [&](const TLibraryPack &left, const TLibraryPack &right) { return collator(left.name, right.name); });
        packs_.insert(at, std::move(*scanned));
    }
    // Needed even when a pack was only removed: the search's numbers and the face pointers still
    // describe the packs as they were.
    Rebuild();
}

void TLibraryModel::Rebuild()
{
    // The search knows faces by number alone, the count of those added before. Each face must
    // therefore go into search_ and faces_ in the same step, so that number n is faces_[n];
    // skipping a face in one of them would shift all later results.
    search_.Clear();
    faces_.clear();
    byId_.clear();
    size_t count = 0;
    for (const TLibraryPack &pack : packs_)
        count += pack.faces.size();
    faces_.reserve(count);
    byId_.reserve(qsizetype(count));
    for (const TLibraryPack &pack : packs_) {
        for (const TLibraryFace &face : pack.faces) {
            search_.Add(face.name, face.shortcut, face.pack);
            faces_.push_back(&face);
            byId_.insert(face.id, &face);
        }
    }
    search_.Squeeze();
    // Clear took the faces away from the search, so a reading asked for once is started again for
    // the new ones.
    if (pinyinAhead_)
        search_.ReadPinyinAhead();
}

void TLibraryModel::ReadPinyinAhead()
{
    // Remembered so that each later Rebuild starts the reading too.
    pinyinAhead_ = true;
    search_.ReadPinyinAhead();
}

const TLibraryPack *TLibraryModel::Pack(const QString &folder) const
{
    // The path is cleaned but not made absolute, so a relative one finds nothing. The pointer
    // holds until packs_ next changes.
    const QString clean = QDir::cleanPath(folder);
    for (const TLibraryPack &pack : packs_) {
        if (pack.folder == clean)
            return &pack;
    }
    return nullptr;
}

const TLibraryFace *TLibraryModel::Face(const QString &id) const
{
    return byId_.value(id, nullptr);
}

std::vector<const TLibraryFace *> TLibraryModel::Search(const QString &text) const
{
    // The numbers come best match first. Faces copied often and lately enough are then moved to
    // the front, by frecency, even past better matches of the text; the rest keep the search's
    // order.
    const std::vector<qsizetype> numbers = search_.Find(text);
    std::vector<const TLibraryFace *> found;
    found.reserve(numbers.size());
    if (copies_.isEmpty()) {
        for (const qsizetype number : numbers)
            found.push_back(faces_[size_t(number)]);
        return found;
    }
    // Read once, so that all faces are weighed at the same moment.
    const qint64 now = clock_().toMSecsSinceEpoch();
    std::vector<std::pair<double, const TLibraryFace *>> leading;
    std::vector<const TLibraryFace *> rest;
    rest.reserve(numbers.size());
    for (const qsizetype number : numbers) {
        const TLibraryFace *face = faces_[size_t(number)];
        const auto copies = copies_.constFind(face->id);
        const double frecency = copies == copies_.constEnd() ? 0 : Frecency(*copies, now);
        if (frecency >= LeadingFrecency)
            leading.emplace_back(frecency, face);
        else
            rest.push_back(face);
    }
    // Stable, so faces of equal frecency stay in order of how well they match.
    std::stable_sort(leading.begin(), leading.end(),
                     [](const auto &left, const auto &right) { return left.first > right.first; });
    for (const auto &[frecency, face] : leading)
        found.push_back(face);
    found.insert(found.end(), rest.begin(), rest.end());
    return found;
}

double TLibraryModel::Frecency(const TLibraryFace &face) const
{
    const auto copies = copies_.constFind(face.id);
    return copies == copies_.constEnd() ? 0 : Frecency(*copies, clock_().toMSecsSinceEpoch());
}

double TLibraryModel::Frecency(const TCopies &copies, qint64 now)
{
    // A clock set back counts the last copy as made now.
    const qint64 age = std::max<qint64>(0, now - copies.last);
    // The count halves with each half-life since the last copy: 8 copies, the last one two
    // half-lives ago, weigh 8 * 2^-2 = 2. A new copy sets the age to zero, so the whole count
    // weighs in full again.
    return double(copies.count) * std::exp2(-double(age) / double(FrecencyHalfLife));
}

std::vector<const TLibraryFace *> TLibraryModel::Existing(const QStringList &ids) const
{
    // Ids without a face in this scan are passed over but stay in the list, since another library
    // may have imported them or a later scan may find them.
    std::vector<const TLibraryFace *> faces;
    for (const QString &id : ids) {
        if (const TLibraryFace *face = Face(id))
            faces.push_back(face);
    }
    return faces;
}

std::vector<const TLibraryFace *> TLibraryModel::Recents() const
{
    return Existing(recents_);
}

// Whether id's face is gone: not in this library's scan, nor on disk, where
// another library may have imported it since.
bool TLibraryModel::Gone(const QString &id) const
{
    if (Face(id))
        return false;
    // A hidden pack counts as gone because scans leave hidden folders out. The pack is checked
    // apart from the file, since lstat on the full path would follow a link standing in the pack's
    // place.
    const QString pack = id.section(QLatin1Char('/'), 0, 0);
    return pack.startsWith(QLatin1Char('.')) || EntryKind(library_ + QLatin1Char('/') + pack) != TEntryKind::Folder ||
           EntryKind(library_ + QLatin1Char('/') + id) != TEntryKind::File;
}

void TLibraryModel::Apply(const TChange &change, QStringList &recents, TCopiesById &copies) const
{
    if (change.kind == TChange::TKind::PackRemoved) {
        // For a removed pack the change's id is the folder name with its slash, so "cats/" takes
        // "cats/1.png" but leaves "cats2/1.png".
        const auto ofPack = [&](const QString &id) { return id.startsWith(change.id); };
        recents.erase(std::remove_if(recents.begin(), recents.end(), ofPack), recents.end());
        copies.removeIf([&](const auto &face) { return ofPack(face.key()); });
        return;
    }
    // Taking the id out before putting it in front moves a face already listed instead of listing
    // it twice.
    recents.removeAll(change.id);
    recents.prepend(change.id);
    // Faces gone from the library leave the list before anything else does.
    recents.erase(std::remove_if(recents.begin(), recents.end(), [this](const QString &id) { return Gone(id); }),
                  recents.end());
    // The newest stand in front, so the oldest drop off the end.
    while (recents.size() > LibraryLimits::Recents)
        recents.removeLast();
    TCopies &counted = copies[change.id];
    // Held at the most IsCopies accepts; a higher count would make the whole file fail the check
    // when it is next read.
    counted.count = std::min(counted.count + 1, MostCopies);
    counted.last = change.time;
    // A copy adds at most one entry, so forgetting one is enough. The face just copied is spared,
    // or a new face with its single copy could be dropped at once.
    if (copies.size() > LibraryLimits::CopyCounts)
        ForgetLeastCopied(copies, change.id);
}

void TLibraryModel::NoteCopied(const TLibraryFace &face)
{
    // The time is held to the range IsCopies accepts, even when the clock is set before 1970.
    const TChange change{TChange::TKind::Copied, face.id,
                         std::clamp<qint64>(clock_().toMSecsSinceEpoch(), 0, LatestTime)};
    Apply(change, recents_, copies_);
    if (!recentsFile_)
        return;
    // The pinyin read is kept with what the user did: a library only looked
    // at, or only imported into, leaves nothing in the data folder. The
    // search's thread reads through pinyin_ until it is done.
    search_.WaitForPinyin();
    // Waiting first matters: until the search's thread is done it may still be using pinyin_.
    pinyin_.Save();
    // Queued before saving, because the merge replays the queue when the file has changed.
    recentsChanges_.push_back(change);
    SaveRecents();
}

// Forgets the face that leads least (of two alike, the one copied longest
// ago), never kept.
void TLibraryModel::ForgetLeastCopied(TCopiesById &copies, const QString &kept) const
{
    // Looks through all the counts, weighed at one moment. If the kept face is the only one,
    // nothing is erased.
    const qint64 now = clock_().toMSecsSinceEpoch();
    auto least = copies.end();
    double leastFrecency = 0;
    for (auto face = copies.begin(); face != copies.end(); ++face) {
        if (face.key() == kept)
            continue;
        const double frecency = Frecency(face.value(), now);
        if (least == copies.end() || frecency < leastFrecency ||
            (frecency == leastFrecency && face.value().last < least.value().last)) {
            least = face;
            leastFrecency = frecency;
        }
    }
    if (least != copies.end())
        copies.erase(least);
}

std::vector<const TLibraryFace *> TLibraryModel::Favourites() const
{
    return Existing(favourites_);
}

bool TLibraryModel::IsFavourite(const TLibraryFace &face) const
{
    return favouriteIds_.contains(face.id);
}

void TLibraryModel::KeepFavouriteIds()
{
    favouriteIds_ = QSet<QString>(favourites_.begin(), favourites_.end());
}

// Returns false when a star does not fit.
bool TLibraryModel::Apply(const TChange &change, QStringList &favourites) const
{
    // Here too the id of a removed pack ends in a slash and is matched as a prefix.
    if (change.kind == TChange::TKind::PackRemoved) {
        favourites.erase(std::remove_if(favourites.begin(), favourites.end(),
                                        [&](const QString &id) { return id.startsWith(change.id); }),
                         favourites.end());
        return true;
    }
    // Faces gone from the library make room before the limit is reached.
    favourites.erase(
        std::remove_if(favourites.begin(), favourites.end(),
                       [&](const QString &id) { return id != change.id && Gone(id); }),
        favourites.end());
    if (change.kind == TChange::TKind::Unstarred) {
        favourites.removeAll(change.id);
        return true;
    }
    // Already starred, perhaps by another library: it keeps its place, and this counts as fitting
    // even in a full list.
    if (favourites.contains(change.id))
        return true;
    if (favourites.size() >= LibraryLimits::Favourites)
        return false;
    favourites << change.id;
    return true;
}

bool TLibraryModel::ToggleFavourite(const TLibraryFace &face)
{
    // The present state decides which change is queued. A replay then stars or unstars outright
    // rather than toggling, so it cannot undo the same choice made by another library.
    const TChange change{IsFavourite(face) ? TChange::TKind::Unstarred : TChange::TKind::Starred, face.id};
    const bool fits = Apply(change, favourites_);
    // Comes before the test of fits because Apply may have dropped faces that are gone even when
    // the star found no room.
    KeepFavouriteIds();
    if (!fits) {
        Note(FavouritesFull());
        return false;
    }
    if (favouritesFile_) {
        favouritesChanges_.push_back(change);
        SaveFavourites();
    }
    // Asked again after the save, whose merge may have replaced the list: if another library
    // filled it meanwhile, the star did not fit and the answer is false.
    return IsFavourite(face);
}

void TLibraryModel::SetCopiedSize(TCopiedSize size)
{
    copiedSize_ = size;
    // Marks the setting as chosen here, so that the merge writes it over the file's value. The
    // mark stays until a save is no longer deferred.
    copiedSizeChanged_ = true;
    SaveSettings();
}

void TLibraryModel::SetAutoPaste(bool paste)
{
    autoPaste_ = paste;
    autoPasteChanged_ = true;
    SaveSettings();
}

QString TLibraryModel::WhyNoTrash(const QString &folder) const
{
    const TLibraryPack *pack = Pack(folder);
    // The leading :: calls the free function, not this method. A folder that is no pack here gives
    // an empty string.
    return pack ? ::WhyNoTrash(pack->folder, trash_) : QString();
}

QString TLibraryModel::RemovePack(const QString &folder, TRemoval removal)
{
    // Returns where the pack went: its place in the trash, or its old path when deleted for good.
    // An empty string means it was not removed, with a message unless the folder is no pack here.
    const TLibraryPack *pack = Pack(folder);
    if (!pack)
        return QString();
    // Copied because the pack itself is destroyed by RefreshPack, while both strings are needed
    // around and after that.
    const QString name = pack->name;
    const QString path = pack->folder;
    if (EntryKind(path) != TEntryKind::Folder) {
        Note(QStringLiteral("无法删除表情包“%1”：文件夹 %2 已经不在了。").arg(name, path));
        RefreshPack(path);
        return QString();
    }
    TTrashed trashed;
    if (removal == TRemoval::ForGood) {
        trashed.error = DeleteForGood(path);
        if (!trashed.error.isEmpty()) {
            Note(QStringLiteral("没能把表情包“%1”全部删除：%2。").arg(name, trashed.error));
            // A deletion that failed partway may have taken some files, so the folder is scanned
            // again to show what is left.
            RefreshPack(path);
            return QString();
        }
        // Marks success for the test below, which both ways of removing share.
        trashed.path = path;
    } else {
        trashed = MoveToTrash(path, trash_, clock_());
    }
    if (trashed.path.isEmpty()) {
        Note(QStringLiteral("无法把表情包“%1”移到回收站：%2。").arg(name, trashed.error));
        return QString();
    }
    // Merged even when this library's lists hold none of the pack's faces,
    // as another library's may; a data folder without the file is left as
    // it is.
    const TChange removed{TChange::TKind::PackRemoved, path.section(QLatin1Char('/'), -1) + QLatin1Char('/')};
    const auto ofPack = [&](const QString &id) { return id.startsWith(removed.id); };
    // Has to be found out before Apply takes the pack's ids away. Counts are looked at as well as
    // recents, since a face can have dropped off the short list and still be counted.
    const bool recents = std::any_of(recents_.begin(), recents_.end(), ofPack) ||
                         std::any_of(copies_.keyBegin(), copies_.keyEnd(), ofPack);
    const bool favourites = std::any_of(favourites_.begin(), favourites_.end(), ofPack);
    Apply(removed, recents_, copies_);
    Apply(removed, favourites_);
    KeepFavouriteIds();
    if (recentsFile_ && (recents || EntryKind(recentsFile_->Path()) != TEntryKind::None)) {
        recentsChanges_.push_back(removed);
        SaveRecents();
    }
    if (favouritesFile_ && (favourites || EntryKind(favouritesFile_->Path()) != TEntryKind::None)) {
        favouritesChanges_.push_back(removed);
        SaveFavourites();
    }
    RefreshPack(path);
    return trashed.path;
}

QStringList TLibraryModel::TakeMessages()
{
    // Hands the messages over and leaves the list empty, so each is delivered once.
    return std::exchange(messages_, QStringList());
}

void TLibraryModel::Note(const QString &message)
{
    if (!message.isEmpty())
        messages_ << message;
}

void TLibraryModel::Note(const QStringList &messages)
{
    messages_ << messages;
}

bool TLibraryModel::TakeUpOthersChanges()
{
    // The state files are made together, so testing one of them covers the favourites too.
    // Settings are not taken up here.
    if (!recentsFile_)
        return false;
    bool changed = false;
    if (const std::optional<QJsonObject> onDisk = recentsFile_->ReadIfChanged(IsRecents)) {
        ReadRecents(*onDisk, recents_, copies_);
        // Changes still waiting to be saved are not in the file just read; replaying them keeps
        // what the user did here from vanishing.
        for (const TChange &change : recentsChanges_)
            Apply(change, recents_, copies_);
        changed = true;
    }
    if (const std::optional<QJsonObject> onDisk = favouritesFile_->ReadIfChanged(IsFavourites)) {
        favourites_ = Ids(*onDisk);
        for (const TChange &change : favouritesChanges_)
            Apply(change, favourites_);
        KeepFavouriteIds();
        changed = true;
    }
    return changed;
}

// Each save merges this library's changes into what the file holds then, and
// the lists become what was written: what other libraries kept meanwhile is
// shown from then on. Changes stay until they are on disk: a lock another
// library held too long, or a write that failed, leaves them for the next
// save. When the file was damaged (and set aside) or is not there, this
// library's own lists, with its changes, start it again.
void TLibraryModel::SaveRecents(TLockWait wait)
{
    const auto written = [](const QStringList &recents, const TCopiesById &copies) {
        QJsonObject object = IdList(recents);
        // Without counts the key is left out, which IsCopies accepts.
        if (copies.isEmpty())
            return object;
        QJsonObject counted;
        for (auto face = copies.cbegin(); face != copies.cend(); ++face) {
            counted.insert(face.key(), QJsonObject{{QLatin1String("count"), double(face.value().count)},
                                                   {QLatin1String("last"), double(face.value().last)}});
        }
        object.insert(QLatin1String("copies"), counted);
        return object;
    };
    // The merge works on copies of the lists, so that if it never gets to run, the members stay as
    // they are.
    QStringList recents = recents_;
    TCopiesById copies = copies_;
    bool merged = false;
    QStringList messages;
    const TMerged done = recentsFile_->Merge(
        IsRecents,
        [&](const TOnDisk &onDisk) -> std::optional<QJsonObject> {
            // When the file is unchanged since this library last knew it, the copies already hold
            // the queued changes; replaying them would count each copy twice. Otherwise the file's
            // lists replace them and the changes are applied once.
            if (onDisk.object && !onDisk.unchanged) {
                ReadRecents(*onDisk.object, recents, copies);
                for (const TChange &change : recentsChanges_)
                    Apply(change, recents, copies);
            }
            merged = true;
            QJsonObject object = written(recents, copies);
            // Nothing is written when the file already says the same, or when there is no file and
            // nothing to put in one.
            if (onDisk.object ? object == *onDisk.object : recents.isEmpty() && copies.isEmpty())
                return std::nullopt;
            // Long names could make the file too long to be read back: the
            // faces that lead least are forgotten first.
            while (copies.size() > 1 && QJsonDocument(object).toJson(QJsonDocument::Compact).size() > StateFileBytes) {
                // Drops about an eighth of the counts before measuring again, as turning the
                // object into JSON for each one dropped would be slow: of 4000, the first round
                // forgets 4000 / 8 + 1 = 501. At least one count is kept.
                for (qsizetype dropped = copies.size() / 8 + 1; dropped > 0 && copies.size() > 1; --dropped)
                    ForgetLeastCopied(copies, QString());
                object = written(recents, copies);
            }
            return object;
        },
        messages, wait);
    Note(messages);
    if (merged) {
        recents_ = std::move(recents);
        copies_ = std::move(copies);
    }
    // A deferred merge keeps the queue, so the next save or the destructor can try again.
    if (done != TMerged::Deferred)
        recentsChanges_.clear();
}

void TLibraryModel::SaveFavourites(TLockWait wait)
{
    QStringList favourites = favourites_;
    bool merged = false;
    bool full = false;
    QStringList messages;
    const TMerged done = favouritesFile_->Merge(
        IsFavourites,
        [&](const TOnDisk &onDisk) -> std::optional<QJsonObject> {
            if (onDisk.object && !onDisk.unchanged) {
                favourites = Ids(*onDisk.object);
                // Apply stands left of the || so that it runs for each change; the other way
                // round, the changes after the first star that did not fit would be skipped.
                for (const TChange &change : favouritesChanges_)
                    full = !Apply(change, favourites) || full;
            }
            merged = true;
            const QJsonObject object = IdList(favourites);
            if (onDisk.object ? object == *onDisk.object : favourites.isEmpty())
                return std::nullopt;
            return object;
        },
        messages, wait);
    Note(messages);
    // Another library filled the list since this one starred.
    if (full)
        Note(FavouritesFull());
    if (merged) {
        // Taken over even when a star did not fit, so the list shown agrees with the one merged.
        favourites_ = std::move(favourites);
        KeepFavouriteIds();
    }
    if (done != TMerged::Deferred)
        favouritesChanges_.clear();
}

void TLibraryModel::SaveSettings(TLockWait wait)
{
    if (!settingsFile_)
        return;
    QStringList messages;
    const TMerged done = settingsFile_->Merge(
        IsSettings,
        [&](const TOnDisk &onDisk) -> std::optional<QJsonObject> {
            // Only what this library set is its to write: another library's
            // choice of the other setting stays.
            QJsonObject settings = onDisk.object.value_or(QJsonObject());
            settings.insert(QLatin1String("version"), StateVersion);
            // With no file to start from, both settings are written, since IsSettings refuses a
            // file without a size.
            if (!onDisk.object || copiedSizeChanged_)
                settings.insert(QLatin1String("copiedSize"), SizeEntry(copiedSize_).name);
            if (!onDisk.object || autoPasteChanged_)
                settings.insert(QLatin1String("autoPaste"), autoPaste_);
            return settings;
        },
        messages, wait);
    Note(messages);
    if (done != TMerged::Deferred) {
        // The values are settled now. Left set, the marks would make a later save of one setting
        // overwrite another library's newer choice of the other.
        copiedSizeChanged_ = false;
        autoPasteChanged_ = false;
    }
}
