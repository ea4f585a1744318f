// The face library's model: the packs on disk and their indexes, search,
// recents, favourites, the copied size, and removal into the trash.

#include "FaceLibrary.h"
#include "LibraryModel.h"
#include "NamedFace.h"
#include "PackReader.h"
#include "TestFiles.h"
#include "Waits.h"

#include <QBuffer>
#include <QDirIterator>
#include <QFile>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QResource>
#include <QTemporaryDir>
#include <QTest>
#include <QUrl>

#include <atomic>
#include <map>
#include <optional>
#include <thread>

#include <csignal>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// A PNG of side x side pixels; seed makes each face's bytes its own.
QByteArray Png(int seed, int side = 24)
{
    QImage image(side, side, QImage::Format_ARGB32);
    // The seed becomes the colour: seed 1 gives 7919, or 0x1eef, hence the opaque colour
    // 0xff001eef. Seeds up to 2118 stay below 24 bits, so their colours all differ.
    image.fill(QColor::fromRgb(QRgb(0xff000000u | quint32(seed * 7919))));
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

// The texts are UTF-8 literals, which MakePack turns into QString.
struct TFacePlan {
    const char *name;
    const char *shortcut;
};

// The pack 许多: faces 脸0 to 脸39, each a picture of its own.
TFacePack ManyFaces()
{
    TFacePack pack;
    pack.name = QStringLiteral("许多");
    for (int i = 0; i < 40; ++i) {
        TFace face;
        face.name = QStringLiteral("脸%1").arg(i);
        face.png = Png(i);
        pack.faces.push_back(face);
    }
    return pack;
}

// The seed is raised before each face, so the first picture is Png(seed + 1): with seed 5 the
// faces get Png(6), Png(7) and so on. Two packs made from the same seed share their pictures,
// which matters wherever faces are told apart by their bytes; such tests pass seeds far enough
// apart.
TFacePack MakePack(const QString &name, std::initializer_list<TFacePlan> faces, int seed = 0)
{
    TFacePack pack;
    pack.name = name;
    for (const TFacePlan &plan : faces) {
        TFace face;
        face.name = QString::fromUtf8(plan.name);
        face.shortcut = QString::fromUtf8(plan.shortcut);
        face.png = Png(++seed);
        pack.faces.push_back(face);
    }
    return pack;
}

// Reads a pack built into the test as a Qt resource, so real pack data goes through the same
// import as the packs made up here.
TFacePack Shipped(char letter)
{
    return ReadPack(QResource(QStringLiteral(":/EXECUTABLE/") + QLatin1Char(letter)).uncompressedData());
}

// Gives "pack:face" strings, so that a result list shows in one comparison which faces were found,
// in which packs and in what order.
QStringList Names(const std::vector<const TLibraryFace *> &faces)
{
    QStringList names;
    for (const TLibraryFace *face : faces)
        names << face->pack + QLatin1Char(':') + face->name;
    return names;
}

QStringList Names(const TLibraryPack &pack)
{
    QStringList names;
    for (const TLibraryFace &face : pack.faces)
        names << face.name;
    return names;
}

// Everything the model keeps of a pack, a line per face.
QStringList Described(const TLibraryPack &pack)
{
    // The first line holds the pack's own fields with the index state as a number. Two scans of a
    // folder can then be compared as plain string lists, and a failure shows the line that
    // differs.
    QStringList lines{pack.name + QLatin1Char('|') + pack.folder + QLatin1Char('|') + QString::number(int(pack.index))};
    for (const TLibraryFace &face : pack.faces)
        lines << QStringList{face.file, face.name, face.shortcut, face.key, face.pack, face.id}.join(QLatin1Char('|'));
    return lines;
}

// Handed to each model in place of the real clock, so that names and dates made from the time can
// be written out in full: 20261220-153000 in the name of a file set aside, 2026-12-20T15:30:00 in
// a trash record.
QDateTime FixedClock()
{
    return QDateTime(QDate(2026, 12, 20), QTime(15, 30, 0));
}

QString Index(const QString &folder)
{
    return folder + QLatin1Char('/') + PackIndexFileName;
}

// Copies of the face named name, made days after FixedClock().
struct TCopyPlan {
    QString name;
    int day = 0;
    int times = 1;
};
using TCopyPlans = std::vector<TCopyPlan>;

// A recents file's copies of each face: count, last time.
QJsonObject Copies(const QStringList &ids, const QDateTime &last)
{
    QJsonObject copies;
    for (qsizetype i = 0; i < ids.size(); ++i) {
        copies.insert(ids[i], QJsonObject{{QStringLiteral("count"), 1},
                                          {QStringLiteral("last"), double(last.toMSecsSinceEpoch() - i * 60000)}});
    }
    return copies;
}

// ICU's reader under an edition of the test's choosing, counting what it is
// asked: any question would make ICU load its rules.
class TCountingPinyin : public TPinyinReader {
public:
    QString Read(QStringView han) override
    {
        ++asked;
        return IcuPinyin().Read(han);
    }
    bool ReadsInContext(char32_t character) override
    {
        ++asked;
        return IcuPinyin().ReadsInContext(character);
    }
    QString Edition() override { return edition; }

    // Asked on the pinyin's own thread, read on the test's.
    std::atomic<int> asked = 0;
    QString edition = IcuPinyin().Edition();
};

// A recents file of no recents and those copies.
QByteArray RecentsWithCopies(const QJsonObject &copies)
{
    return QJsonDocument(QJsonObject{{QStringLiteral("version"), 1},
                                     {QStringLiteral("faces"), QJsonArray()},
                                     {QStringLiteral("copies"), copies}})
        .toJson(QJsonDocument::Compact);
}

// Sharing that waits for another library's lock that long, at the end too.
TStateSharing Waiting(std::chrono::milliseconds wait)
{
    return TStateSharing{wait, wait, {}, {}};
}

// Sharing that never waits for another library's lock.
TStateSharing Impatient(std::function<void(const QString &)> merging = {})
{
    return TStateSharing{std::chrono::milliseconds(0), std::chrono::milliseconds(0), std::move(merging), {}};
}

// Another process that holds a state file's lock until the test lets it go,
// as a library stopped part way through its save would.
class TLockHolder {
public:
    explicit TLockHolder(const QString &stateFile)
    {
        int ready[2];
        QVERIFY(::pipe(ready) == 0);
        const QByteArray lock = QFile::encodeName(stateFile + QStringLiteral(".lock"));
        const pid_t test = ::getpid();
        process_ = ::fork();
        if (process_ == 0) {
            // Ends with the test, even one that is killed.
            if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || ::getppid() != test)
                ::_exit(1);
            const int file = ::open(lock.constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
            const char byte = file >= 0 && ::flock(file, LOCK_EX) == 0;
            [[maybe_unused]] const ssize_t written = ::write(ready[1], &byte, 1);
            ::pause();
            ::_exit(0);
        }
        ::close(ready[1]);
        char byte = 0;
        QCOMPARE(::read(ready[0], &byte, 1), ssize_t(1));
        ::close(ready[0]);
        QCOMPARE(byte, char(1));
    }
    ~TLockHolder() { Release(); }
    TLockHolder(const TLockHolder &) = delete;
    TLockHolder &operator=(const TLockHolder &) = delete;

    void Release()
    {
        if (process_ <= 0)
            return;
        ::kill(process_, SIGKILL);
        ::waitpid(process_, nullptr, 0);
        process_ = -1;
    }

private:
    pid_t process_ = -1;
};

// The faces the recents file counts, by name, with their counts.
QStringList CountedOnDisk(const TLibraryModel &model, const QString &path)
{
    const QJsonObject copies =
        QJsonDocument::fromJson(ReadFile(path)).object().value(QLatin1String("copies")).toObject();
    QStringList counted;
    for (auto face = copies.begin(); face != copies.end(); ++face) {
        const TLibraryFace *named = model.Face(face.key());
        counted << (named ? named->name : face.key()) + QLatin1Char(':') +
                       QString::number(face.value().toObject().value(QLatin1String("count")).toInt());
    }
    counted.sort();
    return counted;
}

QStringList Sorted(QStringList names)
{
    names.sort();
    return names;
}

// The faces' names alone, in their order.
QStringList FaceNames(const std::vector<const TLibraryFace *> &faces)
{
    QStringList names;
    for (const TLibraryFace *face : faces)
        names << face->name;
    return names;
}

// What a case does to one of the lists a state file keeps: favourites.json
// is starred into, recent.json copied into.
struct TListUse {
    bool stars;

    explicit TListUse(const QString &file)
        : stars(file == QLatin1String("favourites.json"))
    {
    }
    // Stars or copies the face of that name.
    void Add(TLibraryModel &library, const char *name) const
    {
        const TLibraryFace *face = Named(library, QString::fromUtf8(name));
        QVERIFY(face);
        if (stars)
            QVERIFY(library.ToggleFavourite(*face));
        else
            library.NoteCopied(*face);
    }
    QStringList Sorted(const TLibraryModel &library) const
    {
        return ::Sorted(FaceNames(stars ? library.Favourites() : library.Recents()));
    }
    QStringList InOrder(const TLibraryModel &library) const
    {
        return FaceNames(stars ? library.Favourites() : library.Recents());
    }
};

} // namespace

Q_DECLARE_METATYPE(TCopyPlans)

class TestFaceLibrary : public QObject {
    Q_OBJECT

private slots:
    // Qt Test calls initTestCase() once before everything and init() before each test, and again
    // before each data row, so rows never see each other's files.
    void initTestCase();
    void init();

    void indexIsWrittenWithTheFacesAndReadBack();
    void secondImportMergesIntoTheIndex();
    void aNewEditionCountsItsNewFaces_data();
    void aNewEditionCountsItsNewFaces();
    void indexKeepsWhatItCanReadBack();
    void folderWithoutASoundIndexIsShownFromItsFiles_data();
    void folderWithoutASoundIndexIsShownFromItsFiles();
    void onlyPlainFilesAndFoldersAreShown();
    void aLibraryOfTooManyFoldersIsBounded();
    void anImportThatCannotPlaceItsIndexFails();
    void refreshSeesAnImport();
    void refreshTakesAScanMadeAhead();

    void search_data();
    void search();
    void searchIsRebuiltAfterAChange();
    void pinyinIsKeptAcrossRuns();
    void pinyinWaitsUntilAskedFor();
    void searchLeadsWithWhatIsCopiedMostAndLatest_data();
    void searchLeadsWithWhatIsCopiedMostAndLatest();
    void recentsWithoutCopiesAreRead();
    void copyCountsAreBounded();
    void copyCountsStayReadableWithLongNames();

    void recentsAreNewestFirstBoundedAndKept();
    void stateListsAreReadWholeToTheirLimits_data();
    void stateListsAreReadWholeToTheirLimits();
    void favouritesFillToTheirLimitExactly();
    void favouritesAreToggledAndKept();
    void copiedSizeIsKeptAndApplied_data();
    void copiedSizeIsKeptAndApplied();
    void damagedStateIsSetAsideWithAMessage_data();
    void damagedStateIsSetAsideWithAMessage();
    void aKilledWriteLeavesNothingAfterTheNextStart();
    void setAsideNeverReplacesAnEarlierOne();
    void stateThatCannotBeWrittenSaysSo();
    void missingFacesLeaveTheListsQuietly();

    void librariesAtOnceKeepEachOthersChanges_data();
    void librariesAtOnceKeepEachOthersChanges();
    void aSaveBetweenAnothersReadAndWriteIsKept_data();
    void aSaveBetweenAnothersReadAndWriteIsKept();
    void aLockHeldTooLongKeepsTheChangeForLater_data();
    void aLockHeldTooLongKeepsTheChangeForLater();
    void theLastSaveWaitsLongerForTheLock();
    void aFileDamagedMeanwhileIsSetAsideNotMergedInto_data();
    void aFileDamagedMeanwhileIsSetAsideNotMergedInto();
    void aFileFoundDamagedUnderAnothersLockWaitsForTheNextSave();
    void eachSettingIsKeptAsItsLibrarySetIt();
    void pinyinReadByEitherLibraryIsKept();
    void anotherLibrarysChangesAreTakenUp();
    void libraryProcessesAtOnceLoseNothing();

    void removedPackGoesToTheTrash();
    void aPackRemovedBeforeAnyStateLeavesNone();
    void trashThatIsNotItsOwnIsRefused_data();
    void trashThatIsNotItsOwnIsRefused();

    void dataFolderTakesOnlyAbsolutePaths_data();
    void dataFolderTakesOnlyAbsolutePaths();

private:
    QString LibraryPath() const { return root_->filePath(QStringLiteral("图片/Tessmir")); }
    QString DataPath() const { return root_->filePath(QStringLiteral("data/tessmir")); }
    TImportedPack Import(const TFacePack &pack) { return ImportPack(pack, LibraryPath()); }
    std::unique_ptr<TLibraryModel> Model() const
    {
        return std::make_unique<TLibraryModel>(LibraryPath(), DataPath(), &FixedClock);
    }
    void ImportSearchLibrary();
    void ImportTwoPacks();
    QString StatePath(const QString &name) const { return DataPath() + QLatin1Char('/') + name; }
    std::unique_ptr<TLibraryModel> SharingModel(const TStateSharing &sharing) const
    {
        return std::make_unique<TLibraryModel>(LibraryPath(), DataPath(), &FixedClock, DesktopTrashFolder(),
                                               IcuPinyin(), sharing);
    }

    QTemporaryDir home_;
    // A pointer because init() replaces the folder; assigning the new one destroys the old
    // QTemporaryDir, which removes its files.
    std::unique_ptr<QTemporaryDir> root_;
};

void TestFaceLibrary::initTestCase()
{
    QVERIFY(home_.isValid());
    // Nothing of the user's: the trash and every data folder are the test's own.
    qputenv("HOME", QFile::encodeName(home_.path()));
    // The trash of a model made by Model() is found through this variable, which is why
    // removedPackGoesToTheTrash looks under share/Trash in home_.
    qputenv("XDG_DATA_HOME", QFile::encodeName(home_.filePath(QStringLiteral("share"))));
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(home_.filePath(QStringLiteral("config"))));
    qputenv("XDG_CACHE_HOME", QFile::encodeName(home_.filePath(QStringLiteral("cache"))));
}

void TestFaceLibrary::init()
{
    root_ = std::make_unique<QTemporaryDir>();
    QVERIFY(root_->isValid());
}

void TestFaceLibrary::indexIsWrittenWithTheFacesAndReadBack()
{
    // Two shipped packs go through import and back, first by reading each index directly and then
    // through a model, so a fault in the one is not taken for a fault in the other.
    for (const char letter : {'A', 'F'}) {
        const TFacePack pack = Shipped(letter);
        const TImportedPack imported = Import(pack);
        const TReadIndex read = ReadPackIndex(imported.folder);
        QCOMPARE(read.state, TIndexState::Sound);
        QCOMPARE(read.index.name, pack.name);
        QCOMPARE(read.index.faces.size(), pack.faces.size());
    }
    // Nothing of the staging is left beside the packs.
    QCOMPARE(QDir(LibraryPath()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot).size(), 2);

    const auto model = Model();
    QCOMPARE(model->Packs().size(), size_t(2));
    for (const char letter : {'A', 'F'}) {
        const TFacePack pack = Shipped(letter);
        // A pack is looked up by its folder, and the folder is named after the pack in the form
        // SafeFileName gives it, which need not equal the pack's own name.
        const TLibraryPack *shown = model->Pack(LibraryPath() + QLatin1Char('/') + SafeFileName(pack.name));
        QVERIFY(shown);
        QCOMPARE(shown->name, pack.name);
        QCOMPARE(shown->index, TIndexState::Sound);
        QCOMPARE(shown->FaceCount(), qsizetype(pack.faces.size()));
        // The counts were compared above, so index i is valid in both lists. Faces must also come
        // back in the pack's order for this to hold.
        for (size_t i = 0; i < pack.faces.size(); ++i) {
            const TLibraryFace &face = shown->faces[i];
            QCOMPARE(face.name, pack.faces[i].name);
            QCOMPARE(face.shortcut, pack.faces[i].shortcut);
            QCOMPARE(face.pack, pack.name);
            QCOMPARE(ReadFile(face.file), pack.faces[i].png);
            QCOMPARE(face.key, FaceKey(pack.faces[i].png));
            // The key is the hash of the picture in hexadecimal, 32 characters long.
            QCOMPARE(face.key.size(), 32);
            // Compares addresses: Face() must return the model's own entry, not an equal copy.
            QCOMPARE(model->Face(face.id), &face);
        }
        QCOMPARE(shown->FirstFace(), shown->faces.front().file);
    }
}

void TestFaceLibrary::secondImportMergesIntoTheIndex()
{
    const TFacePack first = MakePack(QStringLiteral("想你"), {{"早安", "/za"}, {"晚安", "/wa"}, {"再见", "/zj"}});
    const TImportedPack imported = Import(first);
    // The user threw one face away; it leaves the index with the next import.
    QVERIFY(QFile::remove(imported.files[2]));

    // The pack's next edition: a face it shares, one of the same name with
    // another picture, and one new face.
    TFacePack second = MakePack(QStringLiteral("想你"), {{"晚安", "/night"}, {"早安", "/za"}, {"抱抱", "/bb"}}, 10);
    second.faces[0].png = first.faces[1].png;
    Import(second);

    const TReadIndex read = ReadPackIndex(imported.folder);
    QCOMPARE(read.state, TIndexState::Sound);
    QStringList files, shortcuts;
    for (const TIndexedFace &face : read.index.faces)
        files << face.file, shortcuts << face.shortcut;
    QCOMPARE(files, QStringList({"早安.png", "晚安.png", "早安 (2).png", "抱抱.png"}));
    QCOMPARE(shortcuts, QStringList({"/za", "/night", "/za", "/bb"}));
    QCOMPARE(EntriesBelow(imported.folder),
             QStringList({".tessmir-index.json", "抱抱.png", "早安 (2).png", "早安.png", "晚安.png"}));

    // A third import of the same edition changes nothing, the index included.
    // The index is dated long ago first: written again, however soon after,
    // it would bear the present time.
    const QDateTime longAgo(QDate(2001, 1, 1), QTime(0, 0), Qt::UTC);
    {
        QFile index(Index(imported.folder));
        QVERIFY(index.open(QIODevice::ReadOnly));
        QVERIFY(index.setFileTime(longAgo, QFileDevice::FileModificationTime));
    }
    const QByteArray before = ReadFile(Index(imported.folder));
    QCOMPARE(Import(second).added, 0);
    QCOMPARE(ReadFile(Index(imported.folder)), before);
    QCOMPARE(QFileInfo(Index(imported.folder)).lastModified(), longAgo);

    // A folder that lost its index (or was imported before there were any)
    // gets it back from the next import, though no face is new.
    QVERIFY(QFile::remove(Index(imported.folder)));
    QCOMPARE(Import(second).added, 0);
    const TReadIndex back = ReadPackIndex(imported.folder);
    QCOMPARE(back.state, TIndexState::Sound);
    files.clear();
    for (const TIndexedFace &face : back.index.faces)
        files << face.file;
    QCOMPARE(files, QStringList({"晚安.png", "早安 (2).png", "抱抱.png"}));

    // Nothing new, but the index still names a face the user threw away:
    // the import writes it again without that face.
    QVERIFY(QFile::remove(imported.folder + QStringLiteral("/抱抱.png")));
    TFacePack older = second;
    older.faces.pop_back();
    QCOMPARE(Import(older).added, 0);
    QCOMPARE(ReadPackIndex(imported.folder).index.faces.size(), size_t(2));
}

void TestFaceLibrary::aNewEditionCountsItsNewFaces_data()
{
    QTest::addColumn<QStringList>("names");
    QTest::addColumn<QList<int>>("seeds");
    QTest::addColumn<int>("added");
    QTest::addColumn<int>("files");
    // The first edition: 甲, 乙, 丙 from seeds 1, 2, 3.
    QTest::newRow("the same edition") << QStringList{"甲", "乙", "丙"} << QList<int>{1, 2, 3} << 0 << 3;
    QTest::newRow("one face more at the end") << QStringList{"甲", "乙", "丙", "丁"} << QList<int>{1, 2, 3, 4} << 1 << 4;
    QTest::newRow("one face more at the front") << QStringList{"丁", "甲", "乙", "丙"} << QList<int>{4, 1, 2, 3} << 1 << 4;
    QTest::newRow("two faces more") << QStringList{"甲", "乙", "丙", "丁", "戊"} << QList<int>{1, 2, 3, 4, 5} << 2 << 5;
    QTest::newRow("one face fewer") << QStringList{"甲", "乙"} << QList<int>{1, 2} << 0 << 2;
    QTest::newRow("a new picture under an old name") << QStringList{"甲", "乙", "丙"} << QList<int>{1, 2, 9} << 1 << 3;
    QTest::newRow("one fewer and one more") << QStringList{"甲", "乙", "丁"} << QList<int>{1, 2, 4} << 1 << 3;
}

// What an import says it added is what it wrote: the faces the folder did
// not have, not the pack's faces nor the files it lists.
void TestFaceLibrary::aNewEditionCountsItsNewFaces()
{
    QFETCH(QStringList, names);
    QFETCH(QList<int>, seeds);
    QFETCH(int, added);
    QFETCH(int, files);
    const TImportedPack first = Import(MakePack(QStringLiteral("版本"), {{"甲", "/a"}, {"乙", "/b"}, {"丙", "/c"}}));
    QCOMPARE(first.added, 3);
    const QStringList before = EntriesBelow(first.folder);

    TFacePack edition;
    edition.name = QStringLiteral("版本");
    for (qsizetype i = 0; i < names.size(); ++i)
        edition.faces.push_back({QStringLiteral("/s%1").arg(i), names[i], Png(seeds[i])});
    const TImportedPack next = Import(edition);
    QCOMPARE(next.added, added);
    QCOMPARE(int(next.files.size()), files);
    // Every face written is a file the folder did not have before.
    const QStringList after = EntriesBelow(first.folder);
    int newFiles = 0;
    for (const QString &entry : after)
        newFiles += before.contains(entry) ? 0 : 1;
    QCOMPARE(newFiles, added);
}

void TestFaceLibrary::indexKeepsWhatItCanReadBack()
{
    // A pack may carry long names and shortcuts with control characters, or
    // with what JSON must escape; the index it leaves must still read back
    // as sound.
    TFacePack pack = MakePack(QStringLiteral("长名字\uFFFD"), {{"甲", "/a"}, {"乙", "/b"}});
    // 300 characters, more than an index takes; the name must come back cut to
    // IndexLimits::TextLength instead of making the whole index unsound.
    pack.faces[0].name = QString(300, QChar(0x60F3));
    pack.faces[0].shortcut = QStringLiteral("\"/引\\号\\\"");
    // Tab, newline, 0x7f and U+0085 are control characters and must be dropped. What remains is
    // "/bx", 255 letters b and an emoji; the cut at 256 characters leaves "/bx" and 253 letters b,
    // since 3 + 253 = 256.
    pack.faces[1].shortcut =
        QStringLiteral("/b\t\n\x7f\u0085x") + QString(255, QLatin1Char('b')) + QStringLiteral("\U0001F600");
    const TImportedPack imported = Import(pack);
    const auto model = Model();
    const TLibraryPack *shown = model->Pack(imported.folder);
    QVERIFY(shown);
    QCOMPARE(shown->index, TIndexState::Sound);
    QCOMPARE(shown->name, pack.name);
    QCOMPARE(shown->faces[0].name, QString(IndexLimits::TextLength, QChar(0x60F3)));
    // Quotes and backslashes are legal text, so this shortcut must return unchanged after being
    // escaped and read again.
    QCOMPARE(shown->faces[0].shortcut, pack.faces[0].shortcut);
    QCOMPARE(shown->faces[1].shortcut, QStringLiteral("/bx") + QString(253, QLatin1Char('b')));
}

void TestFaceLibrary::folderWithoutASoundIndexIsShownFromItsFiles_data()
{
    QTest::addColumn<QByteArray>("index");
    QTest::addColumn<int>("state");
    // The one sound index that the rows below are made from. Most rows change a single thing in
    // it, so that only the rule named by the row can be what rejects it.
    const QByteArray sound =
        PackIndexBytes({QStringLiteral("爱你"),
                        {{QStringLiteral("第一.png"), QStringLiteral("甲"), QStringLiteral("/a"), QString()}}});
    // If the text to replace does not occur, the bytes stay sound and the row fails, so a change
    // of the index format cannot quietly empty these rows of meaning. The lambda returns a copy,
    // not a reference to its local bytes.
    const auto edited = [&](const char *from, const char *to) {
        QByteArray bytes = sound;
        return bytes.replace(from, to);
    };
    QTest::newRow("no index") << QByteArray() << int(TIndexState::Missing);
    QTest::newRow("not json") << QByteArray("{\"format\": \"tessmir-pack-index\", \"ver") << int(TIndexState::Damaged);
    // Has the same empty bytes as the row without an index; only the state column tells the test
    // to write the file here. An empty file is damage, an absent one is not.
    QTest::newRow("empty file") << QByteArray("") << int(TIndexState::Damaged);
    QTest::newRow("another format") << edited("tessmir-pack-index", "something-else") << int(TIndexState::Damaged);
    QTest::newRow("another version") << edited("\"version\": 1", "\"version\": 2") << int(TIndexState::Damaged);
    QTest::newRow("file climbs out") << edited("\"第一.png\"", "\"../第一.png\"") << int(TIndexState::Damaged);
    QTest::newRow("file is hidden") << edited("\"第一.png\"", "\".第一.png\"") << int(TIndexState::Damaged);
    QTest::newRow("file is no png") << edited("\"第一.png\"", "\"第一.txt\"") << int(TIndexState::Damaged);
    QTest::newRow("name is a number") << edited("\"甲\"", "7") << int(TIndexState::Damaged);
    // The doubled backslash puts a JSON escape into the file, so the control character appears
    // only once the text has been parsed.
    QTest::newRow("name holds a control") << edited("\"甲\"", "\"甲\\u0007\"") << int(TIndexState::Damaged);
    // One character more than the 256 that are allowed.
    QTest::newRow("name too long") << edited("\"甲\"", '"' + QByteArray(257, 'x') + '"') << int(TIndexState::Damaged);
    QTest::newRow("key no md5") << edited("\"key\": \"\"", "\"key\": \"xyz\"") << int(TIndexState::Damaged);
    QTest::newRow("pack name empty") << edited("\"爱你\"", "\"  \"") << int(TIndexState::Damaged);
    QTest::newRow("faces no list")
        << QByteArray("{\"format\": \"tessmir-pack-index\", \"version\": 1, \"name\": \"爱你\", \"faces\": \"a.png\"}")
        << int(TIndexState::Damaged);
    // Adds a second entry for a file that is already listed; each entry would be valid by itself.
    QByteArray twice = sound;
    twice.replace("\"faces\": [",
                  "\"faces\": [{\"file\": \"第一.png\", \"name\": \"乙\", \"shortcut\": \"\", \"key\": \"\"},");
    QTest::newRow("one file twice") << twice << int(TIndexState::Damaged);
    QByteArray huge = sound;
    // Spaces after the closing brace are valid JSON, so nothing but the size limit can reject this
    // file.
    huge.append(QByteArray(IndexLimits::IndexBytes, ' '));
    QTest::newRow("huge") << huge << int(TIndexState::Damaged);
}

void TestFaceLibrary::folderWithoutASoundIndexIsShownFromItsFiles()
{
    QFETCH(QByteArray, index);
    QFETCH(int, state);
    const QString folder = LibraryPath() + QStringLiteral("/我的表情");
    QVERIFY(QDir().mkpath(folder));
    // The three names test the order and the filter: numbers are compared by value, so 第2个 comes
    // before 第10个, and the ending .PNG counts as much as .png.
    WriteFile(folder + QStringLiteral("/第一.png"), Png(1));
    WriteFile(folder + QStringLiteral("/第10个.png"), Png(2));
    WriteFile(folder + QStringLiteral("/第2个.PNG"), Png(3));
    if (state != int(TIndexState::Missing))
        WriteFile(Index(folder), index);

    const auto model = Model();
    QCOMPARE(model->Packs().size(), size_t(1));
    const TLibraryPack &pack = model->Packs().front();
    QCOMPARE(int(pack.index), state);
    // The name is the folder's, not the 爱你 that the damaged index holds: nothing is taken from an
    // index that is not sound.
    QCOMPARE(pack.name, QStringLiteral("我的表情"));
    QCOMPARE(Names(pack), QStringList({"第2个", "第10个", "第一"}));
    // Files alone tell neither shortcut nor key. The key is left empty by the scan, and FileKey()
    // works it out from the file when it is asked for.
    for (const TLibraryFace &face : pack.faces) {
        QVERIFY(face.shortcut.isEmpty());
        QVERIFY(face.key.isEmpty());
        QCOMPARE(FileKey(face), FaceKey(ReadFile(face.file)));
    }
    QCOMPARE(model->Search(QStringLiteral("个")).size(), size_t(2));
}

void TestFaceLibrary::onlyPlainFilesAndFoldersAreShown()
{
    const TImportedPack imported = Import(MakePack(QStringLiteral("爱你"), {{"甲", "/a"}, {"乙", "/b"}}));
    QTemporaryDir elsewhere;
    WriteFile(elsewhere.filePath(QStringLiteral("外面.png")), Png(5));
    // A sound index, with a name and no faces. Were the link to it followed, the pack would show
    // up as 别处 with the state Sound and the test would notice.
    WriteFile(elsewhere.filePath(PackIndexFileName), PackIndexBytes({QStringLiteral("别处"), {}}));
    // A link to a picture, a link to a whole folder, a hidden folder, a file
    // whose name is no UTF-8, a FIFO, a folder named like a face, and a plain
    // file where a pack would be: none of them is a face or a pack.
    QVERIFY(QFile::link(elsewhere.filePath(QStringLiteral("外面.png")), imported.folder + QStringLiteral("/链接.png")));
    QVERIFY(QFile::link(elsewhere.path(), LibraryPath() + QStringLiteral("/链接的包")));
    QVERIFY(QDir().mkpath(LibraryPath() + QStringLiteral("/.tessmir-import-abc")));
    WriteFile(LibraryPath() + QStringLiteral("/.tessmir-import-abc/藏.png"), Png(6));
    // Built as raw bytes and created with open(), because a QString cannot carry bytes that are no
    // UTF-8.
    const QByteArray badName = QFile::encodeName(imported.folder) + "/\xff\xfe.png";
    const int descriptor = ::open(badName.constData(), O_CREAT | O_WRONLY, 0644);
    QVERIFY(descriptor >= 0);
    ::close(descriptor);
    // Opening a FIFO for reading blocks until a writer comes, so a scan that took it for a picture
    // would hang.
    QCOMPARE(::mkfifo(QFile::encodeName(imported.folder + QStringLiteral("/管道.png")).constData(), 0644), 0);
    QVERIFY(QDir().mkpath(imported.folder + QStringLiteral("/文件夹.png")));
    WriteFile(LibraryPath() + QStringLiteral("/散落.png"), Png(7));
    // An index linked from elsewhere is not read through the link.
    QVERIFY(QFile::remove(Index(imported.folder)));
    QVERIFY(QFile::link(elsewhere.filePath(PackIndexFileName), Index(imported.folder)));

    const auto model = Model();
    QCOMPARE(model->Packs().size(), size_t(1));
    const TLibraryPack &pack = model->Packs().front();
    // A link in the index's place counts as damaged, not as missing, and the pack falls back to
    // its folder name and its files.
    QCOMPARE(pack.index, TIndexState::Damaged);
    QCOMPARE(pack.name, QStringLiteral("爱你"));
    QCOMPARE(Names(pack), QStringList({"甲", "乙"}));
    QVERIFY(model->Search(QStringLiteral("外面")).empty());
    QVERIFY(model->Search(QStringLiteral("藏")).empty());
    QVERIFY(model->Search(QStringLiteral("管道")).empty());
    // QTemporaryDir cannot remove a name it cannot decode.
    QCOMPARE(::unlink(badName.constData()), 0);

    // The next import puts an index of its own in the link's place and
    // leaves what the link pointed at alone.
    const QByteArray pointedAt = ReadFile(elsewhere.filePath(PackIndexFileName));
    Import(MakePack(QStringLiteral("爱你"), {{"甲", "/a"}, {"乙", "/b"}}));
    // isSymLink() looks at the entry itself, so this fails if the import wrote through the link
    // instead of replacing it.
    QVERIFY(!QFileInfo(Index(imported.folder)).isSymLink());
    QCOMPARE(ReadPackIndex(imported.folder).state, TIndexState::Sound);
    QCOMPARE(ReadFile(elsewhere.filePath(PackIndexFileName)), pointedAt);
}

void TestFaceLibrary::aLibraryOfTooManyFoldersIsBounded()
{
    // Counts up to and including the limit, which makes one folder more than a library shows.
    for (qsizetype i = 0; i <= LibraryLimits::Packs; ++i)
        QVERIFY(QDir().mkpath(LibraryPath() + QStringLiteral("/包%1").arg(i)));
    const auto model = Model();
    QCOMPARE(qsizetype(model->Packs().size()), LibraryLimits::Packs);
    // A new pack still finds no room, rather than pushing one out.
    const TImportedPack imported = Import(MakePack(QStringLiteral("新的"), {{"甲", "/a"}}));
    // The import itself succeeds on disk; it is the model that refuses the extra pack when told to
    // look at its folder.
    model->RefreshPack(imported.folder);
    QCOMPARE(qsizetype(model->Packs().size()), LibraryLimits::Packs);
}

void TestFaceLibrary::anImportThatCannotPlaceItsIndexFails()
{
    const TFacePack pack = MakePack(QStringLiteral("爱你"), {{"甲", "/a"}});
    const TImportedPack imported = Import(pack);
    QVERIFY(QFile::remove(Index(imported.folder)));
    // A folder under the index's name cannot be replaced by a file, which makes the last step of
    // the import fail after the faces have been placed.
    QVERIFY(QDir().mkpath(Index(imported.folder)));
    try {
        Import(MakePack(QStringLiteral("爱你"), {{"乙", "/b"}}));
        // Reached only if no exception came; QFAIL records the failure and leaves the test.
        QFAIL("the import went on without its index");
    } catch (const EImportError &error) {
        QVERIFY2(QString::fromUtf8(error.what()).contains(QStringLiteral("索引")), error.what());
    }
    // The faces are in place all the same, and nothing of the staging is left.
    QCOMPARE(EntriesBelow(LibraryPath()), QStringList({"爱你", "爱你/.tessmir-index.json", "爱你/乙.png", "爱你/甲.png"}));
}

void TestFaceLibrary::refreshSeesAnImport()
{
    Import(MakePack(QStringLiteral("早安"), {{"甲", "/a"}}));
    const auto model = Model();
    QCOMPARE(model->Packs().size(), size_t(1));

    // A new pack, and a grown one, each shown once its folder is scanned again.
    const TImportedPack added = Import(MakePack(QStringLiteral("晚安"), {{"乙", "/b"}}));
    // The model does not watch the disk: it learns of an import through this call or through
    // Refresh().
    model->RefreshPack(added.folder);
    QCOMPARE(model->Packs().size(), size_t(2));
    // The new pack stands first, since packs are ordered by the pinyin of their names and wǎn
    // comes before zǎo.
    QCOMPARE(model->Packs()[1].name, QStringLiteral("早安"));
    const TImportedPack grown = Import(MakePack(QStringLiteral("早安"), {{"甲", "/a"}, {"丙", "/c"}}));
    model->RefreshPack(grown.folder);
    QCOMPARE(Names(*model->Pack(grown.folder)), QStringList({"甲", "丙"}));
    // Searching for the new face shows that the refresh also reached the search, not just the
    // pack's own list.
    QCOMPARE(Names(model->Search(QStringLiteral("/c"))), QStringList{"早安:丙"});

    // A folder outside the library is no pack of it.
    QTemporaryDir elsewhere;
    model->RefreshPack(elsewhere.path());
    // Cleaned, this path is the library folder itself: "早安/.." leads back to Tessmir. It must not
    // become a pack, though it begins with the library's path.
    model->RefreshPack(LibraryPath() + QStringLiteral("/../Tessmir/早安/.."));
    QCOMPARE(model->Packs().size(), size_t(2));

    QVERIFY(QDir(added.folder).removeRecursively());
    // Refresh() looks at the whole library again, so it drops the pack whose folder has just been
    // removed without being told which one.
    model->Refresh();
    QCOMPARE(model->Packs().size(), size_t(1));
}

void TestFaceLibrary::refreshTakesAScanMadeAhead()
{
    const TImportedPack morning = Import(MakePack(QStringLiteral("早安"), {{"甲", "/a"}}));
    const auto model = Model();
    const TImportedPack evening = Import(MakePack(QStringLiteral("晚安"), {{"乙", "/b"}, {"丙", "/c"}}));
    // A picture beside the indexed ones that no index entry names, so that the scan made ahead has
    // to treat such files just as the model's own scan does.
    QVERIFY(QFile::copy(evening.folder + QStringLiteral("/乙.png"), evening.folder + QStringLiteral("/自己的.png")));
    // The expectation comes from a fresh model that scanned the folder itself. That model lives
    // only to the end of this statement, which is enough because Described() returns copies.
    const QStringList expected = Described(*Model()->Pack(evening.folder));

    // Scanned on a thread of its own, as an import scans what it wrote.
    std::optional<TLibraryPack> scanned;
    // The trailing slash must not keep the result from being matched with evening.folder below.
    // join() comes before scanned is read, so the two threads never use it at the same time.
    std::thread([&] { scanned = ScanPackFolder(evening.folder + QStringLiteral("/")); }).join();
    QVERIFY(scanned);
    model->RefreshPack(evening.folder, std::move(scanned));
    QCOMPARE(model->Packs().size(), size_t(2));
    QCOMPARE(Described(*model->Pack(evening.folder)), expected);
    QCOMPARE(Names(model->Search(QStringLiteral("/c"))), QStringList{"晚安:丙"});

    // Another folder's scan is not taken for this one.
    model->RefreshPack(evening.folder, ScanPackFolder(morning.folder));
    // The scan of 早安 was offered for the folder of 晚安. Taking it would either show 早安 twice or put
    // its faces into 晚安; both packs must stay as they were.
    QCOMPARE(model->Packs().size(), size_t(2));
    QCOMPARE(Described(*model->Pack(evening.folder)), expected);
    QCOMPARE(Names(*model->Pack(morning.folder)), QStringList{"甲"});

    // A folder that is gone is no pack.
    QVERIFY(QDir(evening.folder).removeRecursively());
    QVERIFY(!ScanPackFolder(evening.folder));
    // An empty scan for a folder that no longer exists removes the pack from the model.
    model->RefreshPack(evening.folder, std::nullopt);
    QCOMPARE(model->Packs().size(), size_t(1));
}

// Three packs whose names and faces overlap on purpose: 想你 is in one pack's name and in faces of
// two packs, and /xn and /hxn share letters. The seeds 0, 10 and 20 keep all the pictures
// different. The expected lists of search_data() depend on these names, so change both together.
void TestFaceLibrary::ImportSearchLibrary()
{
    Import(MakePack(QStringLiteral("想你的时候"), {{"想你了", "/xn"}, {"晚安", "/wa"}}));
    Import(MakePack(QStringLiteral("爱你到永远"), {{"好想你", "/hxn"}, {"Love You", "/LY"}, {"永远", "/f12"}}, 10));
    Import(MakePack(QStringLiteral("Happy Days"), {{"开心", "/kx"}, {"大笑", "/dx"}}, 20));
}

void TestFaceLibrary::search_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QStringList>("found");
    QTest::newRow("chinese substring in two packs")
        << "想你" << QStringList({"想你的时候:想你了", "爱你到永远:好想你", "想你的时候:晚安"});
    QTest::newRow("name inside") << "永远"
                                 << QStringList({"爱你到永远:永远", "爱你到永远:好想你", "爱你到永远:Love You"});
    QTest::newRow("ascii lower for upper") << "love" << QStringList({"爱你到永远:Love You"});
    QTest::newRow("ascii upper for lower") << "YOU" << QStringList({"爱你到永远:Love You"});
    QTest::newRow("full-width letters") << "ＬＯＶＥ" << QStringList({"爱你到永远:Love You"});
    QTest::newRow("shortcut") << "/f12" << QStringList({"爱你到永远:永远"});
    QTest::newRow("shortcut in either case") << "/ly" << QStringList({"爱你到永远:Love You"});
    QTest::newRow("exact shortcut") << "/xn" << QStringList({"想你的时候:想你了"});
    QTest::newRow("shortcut inside") << "ly" << QStringList({"爱你到永远:Love You"});
    // Pinyin, ranked as the characters are: xn begins 想你了 (its shortcut
    // only holds it), is inside 好想你, and is the start of a pack's name.
    QTest::newRow("initials") << "xn"
                              << QStringList({"想你的时候:想你了", "爱你到永远:好想你", "想你的时候:晚安"});
    QTest::newRow("full pinyin") << "xiangni"
                                 << QStringList({"想你的时候:想你了", "爱你到永远:好想你", "想你的时候:晚安"});
    QTest::newRow("pinyin of a pack") << "aini"
                                      << QStringList({"爱你到永远:好想你", "爱你到永远:Love You", "爱你到永远:永远"});
    // Packs by their names' pinyin: ài before xiǎng.
    QTest::newRow("pinyin in two packs") << "ni" << QStringList({"爱你到永远:好想你", "想你的时候:想你了",
                                                                 "爱你到永远:Love You", "爱你到永远:永远",
                                                                 "想你的时候:晚安"});
    QTest::newRow("exact shortcut before names") << "/wa" << QStringList({"想你的时候:晚安"});
    QTest::newRow("pack name") << "happy" << QStringList({"Happy Days:开心", "Happy Days:大笑"});
    QTest::newRow("face names before pack names")
        << "你" << QStringList({"爱你到永远:好想你", "想你的时候:想你了", "爱你到永远:Love You", "爱你到永远:永远",
                               "想你的时候:晚安"});
    QTest::newRow("spaces around") << "  大笑 " << QStringList({"Happy Days:大笑"});
    QTest::newRow("no match") << "再见" << QStringList();
    QTest::newRow("not across fields") << "晚安/wa" << QStringList();
    QTest::newRow("empty") << "" << QStringList();
    QTest::newRow("only a control") << "\x1f" << QStringList();
}

void TestFaceLibrary::search()
{
    QFETCH(QString, text);
    QFETCH(QStringList, found);
    ImportSearchLibrary();
    const auto model = Model();
    QCOMPARE(Names(model->Search(text)), found);
}

void TestFaceLibrary::searchIsRebuiltAfterAChange()
{
    ImportSearchLibrary();
    const auto model = Model();
    // Searching before the change matters: whatever the model prepares for searching exists by now
    // and has to be renewed by RefreshPack() and again by RemovePack().
    QCOMPARE(model->Search(QStringLiteral("抱抱")).size(), size_t(0));
    const TImportedPack grown = Import(MakePack(QStringLiteral("想你的时候"), {{"抱抱", "/bb"}}, 30));
    model->RefreshPack(grown.folder);
    QCOMPARE(Names(model->Search(QStringLiteral("抱抱"))), QStringList{"想你的时候:抱抱"});
    // RemovePack() returns the pack's new place in the trash; an empty string would mean that it
    // failed.
    QVERIFY(!model->RemovePack(grown.folder).isEmpty());
    QVERIFY(model->Search(QStringLiteral("抱抱")).empty());
    QVERIFY(model->Search(QStringLiteral("想你了")).empty());
    // Only 好想你 of the other pack is left; the other matches went with the removed pack.
    QCOMPARE(model->Search(QStringLiteral("想你")).size(), size_t(1));
}

// What ICU said is kept in the data folder with the recents: a later start
// asks it only about what is new, and everything again when it is another
// ICU or the file is damaged (which the user is not told about: nothing is
// lost). A library only looked at keeps nothing.
// ICU's start costs tens of milliseconds and megabytes: nothing of it comes
// while the library is read and its window made, only once the window asks
// (drawn) or a search needs it, and from then on after every change too.
void TestFaceLibrary::pinyinWaitsUntilAskedFor()
{
    ImportSearchLibrary();
    TCountingPinyin pinyin;
    TLibraryModel model(LibraryPath(), QString(), &FixedClock, DesktopTrashFolder(), pinyin);
    QVERIFY(!model.Search(QStringLiteral("想你")).empty());
    // Only a "nothing happened": a reading begun too early may not have
    // asked yet. The start's memory until the first paint (bench/) shows it.
    QCOMPARE(pinyin.asked, 0);
    model.ReadPinyinAhead();
    AWAIT(pinyin.asked > 0);
    QVERIFY(!model.Search(QStringLiteral("xn")).empty());
    // A pack added later is read ahead too, before any search.
    const int before = pinyin.asked;
    Import(MakePack(QStringLiteral("龘龘"), {{"鬱", "/yu"}}));
    model.Refresh();
    AWAIT(pinyin.asked > before);
}

void TestFaceLibrary::pinyinIsKeptAcrossRuns()
{
    ImportSearchLibrary();
    TCountingPinyin pinyin;
    const auto model = [&] {
        return std::make_unique<TLibraryModel>(LibraryPath(), DataPath(), &FixedClock, DesktopTrashFolder(), pinyin);
    };
    // 开心 is not among what the searches below find.
    const auto copyOne = [](TLibraryModel &copying) { copying.NoteCopied(*Named(copying, QStringLiteral("开心"))); };
    const QStringList found{"想你的时候:想你了", "爱你到永远:好想你", "想你的时候:晚安"};
    const QString kept = DataPath() + QStringLiteral("/pinyin.json");
    {
        // Pinyin is read on a thread of its own: a search waits for it.
        const auto looked = model();
        QCOMPARE(Names(looked->Search(QStringLiteral("xn"))), found);
        QVERIFY(pinyin.asked > 0);
    }
    QVERIFY(!QFileInfo::exists(DataPath()));
    {
        const auto first = model();
        copyOne(*first);
    }
    QVERIFY(QFileInfo(kept).isFile());
    pinyin.asked = 0;
    {
        const auto again = model();
        QCOMPARE(Names(again->Search(QStringLiteral("xn"))), found);
        QCOMPARE(pinyin.asked, 0);
        // A pack of new characters: only they are read.
        const TImportedPack cats = Import(MakePack(QStringLiteral("猫"), {{"猫咪", "/mm"}, {"重庆猫", "/cq"}}, 40));
        again->RefreshPack(cats.folder);
        QCOMPARE(Names(again->Search(QStringLiteral("maomi"))), QStringList{"猫:猫咪"});
        // 猫, 咪, 重 and 庆, each read and asked about, and 重庆 read as a word.
        QCOMPARE(pinyin.asked, 4 * 2 + 1);
        QCOMPARE(Names(again->Search(QStringLiteral("chongqing"))), QStringList{"猫:重庆猫"});
        copyOne(*again);
        QCOMPARE(again->TakeMessages(), QStringList());
    }
    pinyin.asked = 0;
    {
        const auto third = model();
        QCOMPARE(Names(third->Search(QStringLiteral("chongqing"))), QStringList{"猫:重庆猫"});
        QCOMPARE(pinyin.asked, 0);
    }

    QVERIFY(WriteFile(kept, "{\"version\": 1, \"edition\": 3}"));
    {
        const auto damaged = model();
        QCOMPARE(damaged->TakeMessages(), QStringList());
        QCOMPARE(Names(damaged->Search(QStringLiteral("xn"))), found);
        QVERIFY(pinyin.asked > 0);
        QCOMPARE(ReadFile(kept + QStringLiteral(".损坏-20261220-153000")), QByteArray("{\"version\": 1, \"edition\": 3}"));
        copyOne(*damaged);
    }
    pinyin.asked = 0;
    model();
    QCOMPARE(pinyin.asked, 0);
    pinyin.edition = QStringLiteral("ICU 1000.1");
    {
        const auto otherEdition = model();
        QCOMPARE(Names(otherEdition->Search(QStringLiteral("xn"))), found);
        QVERIFY(pinyin.asked > 0);
        copyOne(*otherEdition);
    }
    pinyin.asked = 0;
    model();
    QCOMPARE(pinyin.asked, 0);
}

void TestFaceLibrary::searchLeadsWithWhatIsCopiedMostAndLatest_data()
{
    QTest::addColumn<TCopyPlans>("copies");
    QTest::addColumn<int>("day");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QStringList>("found");
    const QString xn = QStringLiteral("xn");
    // Uncopied, xn finds 想你了 (begins), 好想你 (inside), 晚安 (its pack).
    QTest::newRow("nothing copied") << TCopyPlans{} << 0 << xn
                                    << QStringList({"想你的时候:想你了", "爱你到永远:好想你", "想你的时候:晚安"});
    QTest::newRow("the rest keep their ranks")
        << TCopyPlans{{"晚安", 0, 1}} << 0 << xn
        << QStringList({"想你的时候:晚安", "想你的时候:想你了", "爱你到永远:好想你"});
    // 3 copies a week ago weigh 1.5, one copy now 1.
    QTest::newRow("copied most leads") << TCopyPlans{{"好想你", -7, 3}, {"晚安", 0, 1}} << 0 << xn
                                       << QStringList({"爱你到永远:好想你", "想你的时候:晚安", "想你的时候:想你了"});
    // 3 copies two weeks ago weigh 0.75.
    QTest::newRow("copied latest leads")
        << TCopyPlans{{"好想你", -14, 3}, {"晚安", 0, 1}} << 0 << xn
        << QStringList({"想你的时候:晚安", "爱你到永远:好想你", "想你的时候:想你了"});
    QTest::newRow("a week later, both halved")
        << TCopyPlans{{"好想你", -14, 3}, {"晚安", 0, 1}} << 7 << xn
        << QStringList({"想你的时候:晚安", "爱你到永远:好想你", "想你的时候:想你了"});
    // A single copy leads for three weeks, three copies for a little longer.
    QTest::newRow("old copies no longer lead")
        << TCopyPlans{{"好想你", -14, 3}, {"晚安", 0, 1}} << 22 << xn
        << QStringList({"想你的时候:想你了", "爱你到永远:好想你", "想你的时候:晚安"});
    // Copies the clock now puts in the future count as made now: 2 against 3.
    QTest::newRow("a clock set back")
        << TCopyPlans{{"好想你", 14, 2}, {"晚安", 0, 3}} << 0 << xn
        << QStringList({"想你的时候:晚安", "爱你到永远:好想你", "想你的时候:想你了"});
    QTest::newRow("a name equal to the text comes next")
        << TCopyPlans{{"Love You", -1, 1}} << 0 << QStringLiteral("永远")
        << QStringList({"爱你到永远:Love You", "爱你到永远:永远", "爱你到永远:好想你"});
    QTest::newRow("only what the text finds")
        << TCopyPlans{{"开心", 0, 5}} << 0 << xn
        << QStringList({"想你的时候:想你了", "爱你到永远:好想你", "想你的时候:晚安"});
}

// What the user copies leads the search, in the run that copied and after a
// restart, by the model's clock.
void TestFaceLibrary::searchLeadsWithWhatIsCopiedMostAndLatest()
{
    QFETCH(TCopyPlans, copies);
    QFETCH(int, day);
    QFETCH(QString, text);
    QFETCH(QStringList, found);
    ImportSearchLibrary();
    QDateTime now = FixedClock();
    const TClock clock = [&now] { return now; };
    {
        TLibraryModel model(LibraryPath(), DataPath(), clock);
        for (const TCopyPlan &plan : copies) {
            now = FixedClock().addDays(plan.day);
            const TLibraryFace *face = Named(model, plan.name);
            QVERIFY(face);
            for (int time = 0; time < plan.times; ++time)
                model.NoteCopied(*face);
        }
        now = FixedClock().addDays(day);
        QCOMPARE(Names(model.Search(text)), found);
    }
    TLibraryModel again(LibraryPath(), DataPath(), clock);
    QCOMPARE(again.TakeMessages(), QStringList());
    QCOMPARE(Names(again.Search(text)), found);
}

// A recents file from before copies were counted is read, and then counts them.
void TestFaceLibrary::recentsWithoutCopiesAreRead()
{
    ImportSearchLibrary();
    QStringList ids;
    {
        const auto model = Model();
        ids = QStringList{Named(*model, QStringLiteral("晚安"))->id, Named(*model, QStringLiteral("开心"))->id};
    }
    QVERIFY(QDir().mkpath(DataPath()));
    const QString path = DataPath() + QStringLiteral("/recent.json");
    QVERIFY(WriteFile(path, QJsonDocument(QJsonObject{{QStringLiteral("version"), 1},
                                                      {QStringLiteral("faces"), QJsonArray::fromStringList(ids)}})
                                .toJson()));
    {
        const auto model = Model();
        QCOMPARE(model->TakeMessages(), QStringList());
        QCOMPARE(Names(model->Recents()), QStringList({"想你的时候:晚安", "Happy Days:开心"}));
        // Recent, but never counted: no lead.
        QCOMPARE(model->Frecency(*Named(*model, QStringLiteral("晚安"))), 0.0);
        QCOMPARE(Names(model->Search(QStringLiteral("xn"))).front(), QStringLiteral("想你的时候:想你了"));
        model->NoteCopied(*Named(*model, QStringLiteral("晚安")));
    }
    const auto model = Model();
    QCOMPARE(model->TakeMessages(), QStringList());
    QCOMPARE(Names(model->Recents()), QStringList({"想你的时候:晚安", "Happy Days:开心"}));
    QCOMPARE(model->Frecency(*Named(*model, QStringLiteral("晚安"))), 1.0);
    QCOMPARE(Names(model->Search(QStringLiteral("xn"))).front(), QStringLiteral("想你的时候:晚安"));
    const QJsonObject written = QJsonDocument::fromJson(ReadFile(path)).object();
    QCOMPARE(written.value(QLatin1String("copies")).toObject().keys(), QStringList{ids.front()});
}

// At most CopyCounts faces are counted: a copy beyond forgets the one that
// leads least, and what is written is read again.
void TestFaceLibrary::copyCountsAreBounded()
{
    Import(ManyFaces());
    QString folder;
    {
        const auto model = Model();
        folder = model->Packs().front().faces.front().id.section(QLatin1Char('/'), 0, 0);
    }
    // Faces gone from the library, each copied once, a minute apart.
    QStringList gone;
    for (int i = 0; i < LibraryLimits::CopyCounts; ++i)
        gone << QStringLiteral("%1/gone %2.png").arg(folder).arg(i);
    QVERIFY(QDir().mkpath(DataPath()));
    const QString path = DataPath() + QStringLiteral("/recent.json");
    QVERIFY(WriteFile(path, RecentsWithCopies(Copies(gone, FixedClock()))));
    {
        const auto model = Model();
        QCOMPARE(model->TakeMessages(), QStringList());
        model->NoteCopied(model->Packs().front().faces[3]);
        QCOMPARE(model->TakeMessages(), QStringList());
    }
    const QJsonObject copies =
        QJsonDocument::fromJson(ReadFile(path)).object().value(QLatin1String("copies")).toObject();
    QCOMPARE(copies.size(), LibraryLimits::CopyCounts);
    QVERIFY(!copies.contains(gone.back()));
    QVERIFY(copies.contains(gone[gone.size() - 2]));
    const auto model = Model();
    QCOMPARE(model->TakeMessages(), QStringList());
    QCOMPARE(model->Frecency(model->Packs().front().faces[3]), 1.0);
}

// Names as long as a folder allows: the file of copies is kept short enough
// to be read again, by forgetting the faces that lead least.
void TestFaceLibrary::copyCountsStayReadableWithLongNames()
{
    Import(ManyFaces());
    QString folder;
    {
        const auto model = Model();
        folder = model->Packs().front().faces.front().id.section(QLatin1Char('/'), 0, 0);
    }
    // 80 characters of three bytes: about 300 bytes a face, so that all the
    // faces that may be counted would not fit.
    const QString longName = QString(80, QChar(u'长'));
    QStringList gone;
    for (int i = 0; i < LibraryLimits::CopyCounts; ++i)
        gone << QStringLiteral("%1/%2 %3.png").arg(folder, longName).arg(i);
    // As many as fit, with room left for a few more.
    const QByteArray whole = QJsonDocument(Copies(gone, FixedClock())).toJson(QJsonDocument::Compact);
    QVERIFY(whole.size() > StateFileBytes);
    const qsizetype fit = gone.size() * (StateFileBytes - 100) / whole.size();
    QVERIFY(QDir().mkpath(DataPath()));
    const QString path = DataPath() + QStringLiteral("/recent.json");
    QVERIFY(WriteFile(path, RecentsWithCopies(Copies(gone.mid(0, fit), FixedClock()))));
    QVERIFY(QFileInfo(path).size() <= StateFileBytes);
    constexpr int Copied = 10;
    {
        const auto model = Model();
        QCOMPARE(model->TakeMessages(), QStringList());
        for (int i = 0; i < Copied; ++i)
            model->NoteCopied(model->Packs().front().faces[size_t(i)]);
        QCOMPARE(model->TakeMessages(), QStringList());
    }
    QVERIFY(QFileInfo(path).size() <= StateFileBytes);
    const QJsonObject copies =
        QJsonDocument::fromJson(ReadFile(path)).object().value(QLatin1String("copies")).toObject();
    // The oldest went, the newest stayed.
    QVERIFY(copies.size() < fit);
    QVERIFY(copies.contains(gone.front()));
    QVERIFY(!copies.contains(gone[fit - 1]));
    const auto model = Model();
    QCOMPARE(model->TakeMessages(), QStringList());
    for (int i = 0; i < Copied; ++i)
        QCOMPARE(model->Frecency(model->Packs().front().faces[size_t(i)]), 1.0);
}

void TestFaceLibrary::recentsAreNewestFirstBoundedAndKept()
{
    Import(ManyFaces());
    {
        const auto model = Model();
        const TLibraryPack &shown = model->Packs().front();
        for (int i = 0; i < 40; ++i)
            model->NoteCopied(shown.faces[size_t(i)]);
        // Copied again, a face moves to the front rather than standing twice.
        model->NoteCopied(shown.faces[20]);
        QCOMPARE(model->TakeMessages(), QStringList());
    }
    QCOMPARE(QFileInfo(DataPath()).permissions() & (QFile::ReadGroup | QFile::ReadOther), QFile::Permissions());
    const auto model = Model();
    const std::vector<const TLibraryFace *> recents = model->Recents();
    QCOMPARE(recents.size(), size_t(LibraryLimits::Recents));
    QCOMPARE(recents[0]->name, QStringLiteral("脸20"));
    QCOMPARE(recents[1]->name, QStringLiteral("脸39"));
    QCOMPARE(recents[2]->name, QStringLiteral("脸38"));
    QCOMPARE(recents.back()->name, QStringLiteral("脸8"));
    QCOMPARE(std::count(recents.begin(), recents.end(), recents[0]), 1);
    QCOMPARE(model->TakeMessages(), QStringList());
}

void TestFaceLibrary::stateListsAreReadWholeToTheirLimits_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<int>("count");
    QTest::addColumn<bool>("read");
    QTest::newRow("32 recents") << "recent.json" << int(LibraryLimits::Recents) << true;
    QTest::newRow("33 recents") << "recent.json" << int(LibraryLimits::Recents + 1) << false;
    QTest::newRow("4096 favourites") << "favourites.json" << int(LibraryLimits::Favourites) << true;
    QTest::newRow("4097 favourites") << "favourites.json" << int(LibraryLimits::Favourites + 1) << false;
}

// A list as long as it may be is read whole; one longer is no list of ours,
// and is set aside.
void TestFaceLibrary::stateListsAreReadWholeToTheirLimits()
{
    QFETCH(QString, file);
    QFETCH(int, count);
    QFETCH(bool, read);
    Import(ManyFaces());
    QStringList ids;
    {
        const auto model = Model();
        for (const TLibraryFace &face : model->Packs().front().faces)
            ids << face.id;
    }
    // Faces the library no longer has count towards the list's length too.
    const QString folder = ids.front().section(QLatin1Char('/'), 0, 0);
    for (int i = int(ids.size()); i < count; ++i)
        ids << QStringLiteral("%1/gone %2.png").arg(folder).arg(i);
    ids = ids.mid(ids.size() - count);
    QJsonObject list{{QStringLiteral("version"), 1}, {QStringLiteral("faces"), QJsonArray::fromStringList(ids)}};
    QVERIFY(QDir().mkpath(DataPath()));
    QVERIFY(WriteFile(DataPath() + QLatin1Char('/') + file, QJsonDocument(list).toJson()));

    const auto model = Model();
    QCOMPARE(model->TakeMessages().size(), read ? 0 : 1);
    const std::vector<const TLibraryFace *> shown =
        file == QLatin1String("recent.json") ? model->Recents() : model->Favourites();
    const qsizetype existing = std::min<qsizetype>(count, 40);
    QCOMPARE(qsizetype(shown.size()), read ? existing : 0);
    if (read)
        QCOMPARE(shown.back()->name, QStringLiteral("脸39"));
}

// The last favourite that fits is taken, and kept; the one after it is
// refused with a message, and the list on disk still reads.
void TestFaceLibrary::favouritesFillToTheirLimitExactly()
{
    constexpr int PerPack = 2049;
    for (int first = 0; first <= int(LibraryLimits::Favourites); first += PerPack) {
        TFacePack pack;
        pack.name = QStringLiteral("满%1").arg(first);
        for (int i = first; i < std::min(first + PerPack, int(LibraryLimits::Favourites) + 1); ++i) {
            TFace face;
            face.name = QStringLiteral("脸%1").arg(i);
            face.png = Png(i, 2);
            pack.faces.push_back(face);
        }
        Import(pack);
    }
    {
        const auto model = Model();
        std::vector<const TLibraryFace *> faces;
        for (const TLibraryPack &pack : model->Packs())
            for (const TLibraryFace &face : pack.faces)
                faces.push_back(&face);
        QCOMPARE(qsizetype(faces.size()), LibraryLimits::Favourites + 1);
        for (qsizetype i = 0; i < LibraryLimits::Favourites; ++i)
            QVERIFY(model->ToggleFavourite(*faces[size_t(i)]));
        QCOMPARE(model->TakeMessages(), QStringList());
        QVERIFY(!model->ToggleFavourite(*faces.back()));
        QCOMPARE(model->TakeMessages().size(), 1);
        QVERIFY(!model->IsFavourite(*faces.back()));
    }
    const auto model = Model();
    QCOMPARE(model->TakeMessages(), QStringList());
    QCOMPARE(qsizetype(model->Favourites().size()), LibraryLimits::Favourites);
}

void TestFaceLibrary::favouritesAreToggledAndKept()
{
    Import(MakePack(QStringLiteral("爱你"), {{"甲", "/a"}, {"乙", "/b"}, {"丙", "/c"}}));
    {
        const auto model = Model();
        const TLibraryPack &pack = model->Packs().front();
        // The return value is the new state: true once the face is a favourite, false when the
        // call took it off, as the second call for the same face does.
        QVERIFY(model->ToggleFavourite(pack.faces[2]));
        QVERIFY(model->ToggleFavourite(pack.faces[0]));
        QVERIFY(model->ToggleFavourite(pack.faces[1]));
        QVERIFY(!model->ToggleFavourite(pack.faces[1]));
        QVERIFY(!model->IsFavourite(pack.faces[1]));
        QVERIFY(model->IsFavourite(pack.faces[0]));
    }
    const auto model = Model();
    // Favourites stand in the order they were marked, 丙 before 甲, not in the order of the pack.
    QCOMPARE(Names(model->Favourites()), QStringList({"爱你:丙", "爱你:甲"}));
    QVERIFY(model->Recents().empty());
    QCOMPARE(model->TakeMessages(), QStringList());
}

void TestFaceLibrary::copiedSizeIsKeptAndApplied_data()
{
    QTest::addColumn<int>("size");
    QTest::addColumn<int>("stored");
    QTest::addColumn<int>("copied");
    QTest::newRow("as stored") << int(TCopiedSize::AsStored) << 120 << 120;
    QTest::newRow("64 px") << int(TCopiedSize::Pixels64) << 120 << 64;
    QTest::newRow("32 px") << int(TCopiedSize::Pixels32) << 120 << 32;
    // The chosen size is an upper bound: a face of 24 pixels stays at 24 instead of being blown up
    // to 32.
    QTest::newRow("32 px never enlarges") << int(TCopiedSize::Pixels32) << 24 << 24;
}

void TestFaceLibrary::copiedSizeIsKeptAndApplied()
{
    QFETCH(int, size);
    QFETCH(int, stored);
    QFETCH(int, copied);
    TFacePack pack = MakePack(QStringLiteral("大小"), {{"甲", "/a"}});
    pack.faces[0].png = Png(3, stored);
    Import(pack);
    // This model is gone at the end of the line, so the size read below can only have come from
    // disk.
    Model()->SetCopiedSize(TCopiedSize(size));

    const auto model = Model();
    QCOMPARE(model->CopiedSize(), TCopiedSize(size));
    const TCopiedFace face = CopiedFace(model->Packs().front().faces.front(), model->CopiedSize());
    QVERIFY(face.error.isEmpty());
    QCOMPARE(face.picture.size(), QSize(copied, copied));
    const QImage decoded = QImage::fromData(face.png, "PNG");
    QCOMPARE(decoded.size(), QSize(copied, copied));
    // A face that needs no scaling is handed on with the bytes of its file; encoding it again
    // could change them even if the picture stayed the same.
    if (copied == stored)
        QCOMPARE(face.png, pack.faces[0].png);
    // Smooth scaling keeps the colour of a plain face.
    QCOMPARE(decoded.pixel(copied / 2, copied / 2), QImage::fromData(pack.faces[0].png).pixel(1, 1));
}

void TestFaceLibrary::damagedStateIsSetAsideWithAMessage_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<QByteArray>("bytes");
    QTest::newRow("recents not json") << "recent.json" << QByteArray("{\"version\": 1, \"fa");
    QTest::newRow("recents a list") << "recent.json" << QByteArray("[]");
    QTest::newRow("recents another version") << "recent.json" << QByteArray("{\"version\": 2, \"faces\": []}");
    QTest::newRow("recents an id that climbs out")
        << "recent.json" << QByteArray("{\"version\": 1, \"faces\": [\"../../etc/passwd.png\"]}");
    QTest::newRow("recents too many") << "recent.json"
                                      << "{\"version\": 1, \"faces\": [" + QByteArray("\"爱你/甲.png\",").repeated(33) +
                                             "\"爱你/甲.png\"]}";
    QTest::newRow("recents copies not an object")
        << "recent.json" << QByteArray("{\"version\": 1, \"faces\": [], \"copies\": []}");
    QTest::newRow("recents copies of an id that climbs out")
        << "recent.json"
        << QByteArray("{\"version\": 1, \"faces\": [], \"copies\": {\"../x/甲.png\": {\"count\": 1, \"last\": 0}}}");
    QTest::newRow("recents copies counted none")
        << "recent.json"
        << QByteArray("{\"version\": 1, \"faces\": [], \"copies\": {\"爱你/甲.png\": {\"count\": 0, \"last\": 0}}}");
    QTest::newRow("recents copies counted in part")
        << "recent.json"
        << QByteArray("{\"version\": 1, \"faces\": [], \"copies\": {\"爱你/甲.png\": {\"count\": 1.5, \"last\": 0}}}");
    QTest::newRow("recents copies without a time")
        << "recent.json" << QByteArray("{\"version\": 1, \"faces\": [], \"copies\": {\"爱你/甲.png\": {\"count\": 1}}}");
    QTest::newRow("recents copies of too many faces")
        << "recent.json"
        << "{\"version\": 1, \"faces\": [], \"copies\": {" +
               [] {
                   QByteArrayList faces;
                   for (int i = 0; i <= LibraryLimits::CopyCounts; ++i)
                       faces << "\"爱你/" + QByteArray::number(i) + ".png\": {\"count\": 1, \"last\": 0}";
                   return faces.join(',');
               }() +
               "}}";
    QTest::newRow("favourites not json") << "favourites.json" << QByteArray("\x89PNG");
    QTest::newRow("favourites a number") << "favourites.json" << QByteArray("{\"version\": 1, \"faces\": [3]}");
    QTest::newRow("settings unknown size")
        << "settings.json" << QByteArray("{\"version\": 1, \"copiedSize\": \"128\"}");
    QTest::newRow("settings too big") << "settings.json"
                                      << "{\"version\": 1, \"copiedSize\": \"32\"}" + QByteArray(1 << 20, ' ');
    QTest::newRow("a folder in its place") << "recent.json" << QByteArray();
}

void TestFaceLibrary::aKilledWriteLeavesNothingAfterTheNextStart()
{
    // A library killed while it wrote its state: its new files, unlocked
    // since its end, beside each state file.
    Import(MakePack(QStringLiteral("爱你"), {{"甲", "/a"}}));
    {
        const auto model = Model();
        model->NoteCopied(model->Packs().front().faces[0]);
    }
    const QStringList before = QDir(DataPath()).entryList(QDir::Files | QDir::Hidden);
    for (const char *name : {"recent.json", "favourites.json", "settings.json"})
        WriteFile(DataPath() + QLatin1Char('/') + QLatin1String(name) + QStringLiteral(".5eed1e55.new"), "half");
    const auto model = Model();
    QCOMPARE(QDir(DataPath()).entryList(QDir::Files | QDir::Hidden), before);
    QCOMPARE(model->Recents().size(), size_t(1));
}

void TestFaceLibrary::damagedStateIsSetAsideWithAMessage()
{
    QFETCH(QString, file);
    QFETCH(QByteArray, bytes);
    Import(MakePack(QStringLiteral("爱你"), {{"甲", "/a"}, {"乙", "/b"}}));
    {
        const auto model = Model();
        // One change of each kind makes the model write all three state files, so every row finds
        // its file to damage and the two others hold something that must survive.
        model->NoteCopied(model->Packs().front().faces[0]);
        model->ToggleFavourite(model->Packs().front().faces[1]);
        model->SetCopiedSize(TCopiedSize::Pixels64);
    }
    const QString path = DataPath() + QLatin1Char('/') + file;
    // The removal must succeed, which also proves that the file was really written under this
    // name.
    QVERIFY(QFile::remove(path));
    if (bytes.isEmpty())
        QVERIFY(QDir().mkpath(path + QStringLiteral("/inside")));
    else
        WriteFile(path, bytes);

    const auto model = Model();
    const QStringList messages = model->TakeMessages();
    QCOMPARE(messages.size(), 1);
    // The time in the name is that of FixedClock.
    const QString aside = path + QStringLiteral(".损坏-20261220-153000");
    QVERIFY2(messages[0].contains(path) && messages[0].contains(aside), qPrintable(messages[0]));
    if (bytes.isEmpty())
        QVERIFY(QFileInfo(aside + QStringLiteral("/inside")).isDir());
    else
        QCOMPARE(ReadFile(aside), bytes);
    // The other lists came through; the damaged one starts afresh and is kept again.
    QCOMPARE(model->Recents().size(), size_t(file == QLatin1String("recent.json") ? 0 : 1));
    // A damaged file costs only its own contents: the list kept in it is empty, while the others
    // still have the entry made above.
    QCOMPARE(model->Favourites().size(), size_t(file == QLatin1String("favourites.json") ? 0 : 1));
    QCOMPARE(model->CopiedSize(),
             file == QLatin1String("settings.json") ? TCopiedSize::AsStored : TCopiedSize::Pixels64);
    model->NoteCopied(model->Packs().front().faces[1]);
    model->ToggleFavourite(model->Packs().front().faces[0]);
    model->SetCopiedSize(TCopiedSize::Pixels32);
    QCOMPARE(model->TakeMessages(), QStringList());
    // A third model proves that the lists were written anew after the damage and read back without
    // another message.
    const auto again = Model();
    QCOMPARE(again->TakeMessages(), QStringList());
    QCOMPARE(again->Recents().front()->name, QStringLiteral("乙"));
    QVERIFY(again->IsFavourite(again->Packs().front().faces[0]));
    QCOMPARE(again->CopiedSize(), TCopiedSize::Pixels32);
}

void TestFaceLibrary::setAsideNeverReplacesAnEarlierOne()
{
    QVERIFY(QDir().mkpath(DataPath()));
    const QString path = DataPath() + QStringLiteral("/favourites.json");
    // The very name the model will want for the damaged file, taken beforehand, so it has to go on
    // to the same name with -2.
    const QString first = path + QStringLiteral(".损坏-20261220-153000");
    WriteFile(first, "set aside before");
    // A link counts as damage too, and it is the link that is set aside.
    QTemporaryDir elsewhere;
    const QString target = elsewhere.filePath(QStringLiteral("favourites.json"));
    WriteFile(target, "{\"version\": 1, \"faces\": []}");
    QVERIFY(QFile::link(target, path));

    const auto model = Model();
    const QStringList messages = model->TakeMessages();
    QCOMPARE(messages.size(), 1);
    QVERIFY2(messages[0].contains(first + QStringLiteral("-2")), qPrintable(messages[0]));
    QCOMPARE(ReadFile(first), QByteArray("set aside before"));
    // The link itself was moved, still pointing at its target, and the comparison after this shows
    // the target's contents untouched.
    QCOMPARE(QFileInfo(first + QStringLiteral("-2")).symLinkTarget(), target);
    QCOMPARE(ReadFile(target), QByteArray("{\"version\": 1, \"faces\": []}"));
}

void TestFaceLibrary::stateThatCannotBeWrittenSaysSo()
{
    Import(MakePack(QStringLiteral("爱你"), {{"甲", "/a"}}));
    // A file where the data folder should be: nothing can be kept there.
    WriteFile(root_->filePath(QStringLiteral("data")), "not a folder");
    const auto model = Model();
    // Merely starting without a usable data folder gives no message; the first change that cannot
    // be saved does.
    QCOMPARE(model->TakeMessages(), QStringList());
    model->NoteCopied(model->Packs().front().faces[0]);
    const QStringList messages = model->TakeMessages();
    QCOMPARE(messages.size(), 1);
    QVERIFY2(messages[0].contains(QStringLiteral("没有保存")), qPrintable(messages[0]));
    // This run still remembers it.
    QCOMPARE(model->Recents().size(), size_t(1));
    QCOMPARE(ReadFile(root_->filePath(QStringLiteral("data"))), QByteArray("not a folder"));
}

void TestFaceLibrary::missingFacesLeaveTheListsQuietly()
{
    const TImportedPack imported = Import(MakePack(QStringLiteral("爱你"), {{"甲", "/a"}, {"乙", "/b"}, {"丙", "/c"}}));
    {
        const auto model = Model();
        // Copied and marked in pack order. The recents therefore come back reversed, 丙 before 甲,
        // and the favourites in the order of the pack.
        for (const TLibraryFace &face : model->Packs().front().faces) {
            model->NoteCopied(face);
            model->ToggleFavourite(face);
        }
    }
    QVERIFY(QFile::remove(imported.files[1]));
    const auto model = Model();
    QCOMPARE(Names(model->Recents()), QStringList({"爱你:丙", "爱你:甲"}));
    QCOMPARE(Names(model->Favourites()), QStringList({"爱你:甲", "爱你:丙"}));
    QCOMPARE(model->TakeMessages(), QStringList());

    // Gone while the library runs: the next scan drops it too.
    QVERIFY(QFile::remove(imported.files[2]));
    // The model still lists the deleted face until this scan, after which both lists leave it out.
    model->Refresh();
    QCOMPARE(Names(model->Recents()), QStringList({"爱你:甲"}));
    QCOMPARE(Names(model->Favourites()), QStringList({"爱你:甲"}));
    const TCopiedFace copied = CopiedFace(model->Packs().front().faces.front(), TCopiedSize::AsStored);
    QVERIFY(copied.error.isEmpty());
    QVERIFY(QFile::remove(imported.files[0]));
    // The file vanished after the last scan, so the model still has the face. The failure is
    // reported in the result of CopiedFace(), and the model's own messages stay empty.
    QVERIFY(!CopiedFace(model->Packs().front().faces.front(), TCopiedSize::AsStored).error.isEmpty());
    QCOMPARE(model->TakeMessages(), QStringList());
}

// 一 holds 甲, 乙 and 丙; 二 holds 丁 and 戊.
void TestFaceLibrary::ImportTwoPacks()
{
    Import(MakePack(QStringLiteral("一"), {{"甲", "/a"}, {"乙", "/b"}, {"丙", "/c"}}));
    Import(MakePack(QStringLiteral("二"), {{"丁", "/d"}, {"戊", "/e"}}, 10));
}

void TestFaceLibrary::librariesAtOnceKeepEachOthersChanges_data()
{
    // Libraries a, b and c all start before the first step. A step is the
    // library, what it does, and the face (or pack): + stars, - unstars,
    // * copies, × removes the pack, ↓ imports the pack 三 (of 己).
    QTest::addColumn<QStringList>("starredBefore");
    QTest::addColumn<QStringList>("steps");
    QTest::addColumn<QStringList>("favourites");
    QTest::addColumn<QStringList>("recents");
    QTest::addColumn<QStringList>("counted");
    QTest::newRow("a star in each of three")
        << QStringList() << QStringList{"a+甲", "b+乙", "c+丙"} << QStringList{"甲", "乙", "丙"} << QStringList()
        << QStringList();
    QTest::newRow("a star after another's")
        << QStringList() << QStringList{"a+甲", "b+乙", "a+丙"} << QStringList{"甲", "乙", "丙"} << QStringList()
        << QStringList();
    QTest::newRow("a star removed in one stays removed")
        << QStringList{"甲", "丁"} << QStringList{"b-甲", "a+乙"} << QStringList{"丁", "乙"} << QStringList()
        << QStringList();
    QTest::newRow("a star removed by both")
        << QStringList{"甲"} << QStringList{"b-甲", "a-甲", "c+乙"} << QStringList{"乙"} << QStringList()
        << QStringList();
    QTest::newRow("the same star in two") << QStringList() << QStringList{"a+甲", "b+甲"} << QStringList{"甲"}
                                          << QStringList() << QStringList();
    QTest::newRow("copies add up") << QStringList() << QStringList{"a*甲", "a*甲", "b*甲", "b*乙"} << QStringList()
                                   << QStringList{"乙", "甲"} << QStringList{"乙:1", "甲:3"};
    QTest::newRow("recents of both, newest first")
        << QStringList() << QStringList{"a*甲", "b*乙", "a*丙", "b*甲"} << QStringList()
        << QStringList{"甲", "丙", "乙"} << QStringList{"丙:1", "乙:1", "甲:2"};
    QTest::newRow("a star of a pack another imported since stays")
        << QStringList() << QStringList{"b↓三", "b+己", "a+甲", "a*甲", "b+乙", "b*己"} << QStringList{"己", "甲", "乙"}
        << QStringList{"己", "甲"} << QStringList{"己:1", "甲:1"};
    QTest::newRow("a pack removed in one stays removed")
        << QStringList() << QStringList{"a*丁", "a+丁", "a*甲", "b×二", "a*乙", "a+丙"} << QStringList{"丙"}
        << QStringList{"乙", "甲"} << QStringList{"乙:1", "甲:1"};
}

// Libraries that run at once on one data folder: each change is kept with
// the others', the last library to save shows them all, and so does the
// next start.
void TestFaceLibrary::librariesAtOnceKeepEachOthersChanges()
{
    QFETCH(QStringList, starredBefore);
    QFETCH(QStringList, steps);
    QFETCH(QStringList, favourites);
    QFETCH(QStringList, recents);
    QFETCH(QStringList, counted);
    ImportTwoPacks();
    {
        const auto first = Model();
        for (const QString &name : starredBefore)
            QVERIFY(first->ToggleFavourite(*Named(*first, name)));
    }
    std::map<QChar, std::unique_ptr<TLibraryModel>> libraries;
    for (const QChar name : QStringLiteral("abc"))
        libraries[name] = Model();
    TLibraryModel *last = nullptr;
    for (const QString &step : steps) {
        last = libraries.at(step[0]).get();
        const QString name = step.mid(2);
        const QChar what = step[1];
        if (what == u'↓') {
            last->RefreshPack(Import(MakePack(name, {{"己", "/f"}}, 20)).folder);
            continue;
        }
        if (what == u'×') {
            const auto pack = std::find_if(last->Packs().begin(), last->Packs().end(),
                                           [&](const TLibraryPack &shown) { return shown.name == name; });
            QVERIFY(pack != last->Packs().end());
            QVERIFY(!last->RemovePack(pack->folder).isEmpty());
            continue;
        }
        const TLibraryFace *face = Named(*last, name);
        QVERIFY(face);
        if (what == u'*')
            last->NoteCopied(*face);
        else
            QCOMPARE(last->ToggleFavourite(*face), what == u'+');
    }
    // The library that saved last holds what all of them did.
    QCOMPARE(FaceNames(last->Favourites()), favourites);
    QCOMPARE(FaceNames(last->Recents()), recents);
    for (const auto &library : libraries)
        QCOMPARE(library.second->TakeMessages(), QStringList());
    libraries.clear();
    const auto next = Model();
    QCOMPARE(next->TakeMessages(), QStringList());
    QCOMPARE(FaceNames(next->Favourites()), favourites);
    QCOMPARE(FaceNames(next->Recents()), recents);
    QCOMPARE(CountedOnDisk(*next, StatePath(QStringLiteral("recent.json"))), counted);
    for (const QString &face : counted)
        QCOMPARE(next->Frecency(*Named(*next, face.section(QLatin1Char(':'), 0, 0))),
                 face.section(QLatin1Char(':'), 1).toDouble());
}

void TestFaceLibrary::aSaveBetweenAnothersReadAndWriteIsKept_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<bool>("atTheEnd");
    QTest::newRow("a star, kept at the next save") << "favourites.json" << false;
    QTest::newRow("a star, kept at the end") << "favourites.json" << true;
    QTest::newRow("a copy, kept at the next save") << "recent.json" << false;
    QTest::newRow("a copy, kept at the end") << "recent.json" << true;
}

// The second library saves while the first has read the file and not yet
// written it: the first's write must not be made from what it read before.
void TestFaceLibrary::aSaveBetweenAnothersReadAndWriteIsKept()
{
    QFETCH(QString, file);
    QFETCH(bool, atTheEnd);
    ImportTwoPacks();
    const TListUse list(file);
    auto second = SharingModel(Impatient());
    bool interleaved = false;
    const auto first = SharingModel(Impatient([&](const QString &path) {
        if (path == StatePath(file) && !std::exchange(interleaved, true))
            list.Add(*second, "乙");
    }));
    list.Add(*first, "甲");
    QVERIFY(interleaved);
    QCOMPARE(first->TakeMessages(), QStringList());
    QCOMPARE(second->TakeMessages(), QStringList());
    // What the second did waits in its memory.
    QCOMPARE(list.Sorted(*second), QStringList{"乙"});
    if (atTheEnd) {
        second.reset();
    } else {
        list.Add(*second, "丙");
        QCOMPARE(list.Sorted(*second), QStringList({"丙", "乙", "甲"}));
    }
    const auto next = Model();
    QCOMPARE(next->TakeMessages(), QStringList());
    QCOMPARE(list.Sorted(*next), atTheEnd ? QStringList({"乙", "甲"}) : QStringList({"丙", "乙", "甲"}));
}

void TestFaceLibrary::aLockHeldTooLongKeepsTheChangeForLater_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<bool>("atTheEnd");
    QTest::newRow("stars, kept at the next save") << "favourites.json" << false;
    QTest::newRow("stars, kept at the end") << "favourites.json" << true;
    QTest::newRow("copies, kept at the next save") << "recent.json" << false;
    QTest::newRow("copies, kept at the end") << "recent.json" << true;
}

// Another library stopped with the lock held: the window goes on, and what
// the user did is kept once the lock is free.
void TestFaceLibrary::aLockHeldTooLongKeepsTheChangeForLater()
{
    QFETCH(QString, file);
    QFETCH(bool, atTheEnd);
    ImportTwoPacks();
    const TListUse list(file);
    QVERIFY(QDir().mkpath(DataPath()));
    {
        // A wait only long enough for the lock to be seen held.
        auto library = SharingModel(Waiting(std::chrono::milliseconds(50)));
        TLockHolder holder(StatePath(file));
        list.Add(*library, "甲");
        list.Add(*library, "乙");
        QCOMPARE(list.Sorted(*library), QStringList({"乙", "甲"}));
        QVERIFY(!QFileInfo::exists(StatePath(file)));
        holder.Release();
        if (!atTheEnd) {
            list.Add(*library, "丙");
            QCOMPARE(list.Sorted(*library), QStringList({"丙", "乙", "甲"}));
        }
        QCOMPARE(library->TakeMessages(), QStringList());
    }
    const auto next = Model();
    QCOMPARE(next->TakeMessages(), QStringList());
    QCOMPARE(list.Sorted(*next), atTheEnd ? QStringList({"乙", "甲"}) : QStringList({"丙", "乙", "甲"}));
    if (!list.stars)
        QCOMPARE(CountedOnDisk(*next, StatePath(file)),
                 atTheEnd ? QStringList({"乙:1", "甲:1"}) : QStringList({"丙:1", "乙:1", "甲:1"}));
}

// At the end of a run there is no next save: it waits for the lock as long
// as it takes another library to let it go.
void TestFaceLibrary::theLastSaveWaitsLongerForTheLock()
{
    ImportTwoPacks();
    QVERIFY(QDir().mkpath(DataPath()));
    TLockHolder holder(StatePath(QStringLiteral("favourites.json")));
    // Let go once a save has found the lock held and waits on: only a wait
    // that goes on past the first try gets there.
    bool released = false;
    auto library = SharingModel(TStateSharing{std::chrono::milliseconds(0), std::chrono::milliseconds(HangGuard), {},
                                              [&](const QString &) {
                                                  holder.Release();
                                                  released = true;
                                              }});
    QVERIFY(library->ToggleFavourite(*Named(*library, QStringLiteral("甲"))));
    // The save while the window runs gives up at once.
    QVERIFY(!released);
    QVERIFY(!QFileInfo::exists(StatePath(QStringLiteral("favourites.json"))));
    library.reset();
    QVERIFY(released);
    const auto next = Model();
    QCOMPARE(FaceNames(next->Favourites()), QStringList{"甲"});
}

void TestFaceLibrary::aFileDamagedMeanwhileIsSetAsideNotMergedInto_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<QByteArray>("bytes");
    QTest::newRow("favourites cut short") << "favourites.json" << QByteArray("{\"version\": 1, \"faces\": [\"一/");
    QTest::newRow("favourites with an id that climbs out")
        << "favourites.json" << QByteArray("{\"version\": 1, \"faces\": [\"../../etc/passwd.png\"]}");
    QTest::newRow("recents cut short") << "recent.json" << QByteArray("{\"version\": 1, \"fa");
    QTest::newRow("recents counted in part")
        << "recent.json"
        << QByteArray("{\"version\": 1, \"faces\": [], \"copies\": {\"二/戊.png\": {\"count\": 0.5, \"last\": 0}}}");
}

// A file damaged while the library runs: it is set aside at the next save,
// and what this library holds, with its change, starts it again.
void TestFaceLibrary::aFileDamagedMeanwhileIsSetAsideNotMergedInto()
{
    QFETCH(QString, file);
    QFETCH(QByteArray, bytes);
    ImportTwoPacks();
    const TListUse list(file);
    const auto library = Model();
    list.Add(*library, "甲");
    QVERIFY(WriteFile(StatePath(file), bytes));
    list.Add(*library, "乙");
    const QStringList messages = library->TakeMessages();
    QCOMPARE(messages.size(), 1);
    const QString aside = StatePath(file) + QStringLiteral(".损坏-20261220-153000");
    QVERIFY2(messages[0].contains(aside), qPrintable(messages[0]));
    QCOMPARE(ReadFile(aside), bytes);
    const QStringList kept = list.stars ? QStringList{"甲", "乙"} : QStringList{"乙", "甲"};
    QCOMPARE(list.InOrder(*library), kept);
    const auto next = Model();
    QCOMPARE(next->TakeMessages(), QStringList());
    QCOMPARE(list.InOrder(*next), kept);
    if (!list.stars)
        QCOMPARE(CountedOnDisk(*next, StatePath(file)), QStringList({"乙:1", "甲:1"}));
}

// A file that reads as damaged at the start is set aside only under its
// lock: while another library holds it, that library may be putting a whole
// file in its place, and the start leaves it to the next save.
void TestFaceLibrary::aFileFoundDamagedUnderAnothersLockWaitsForTheNextSave()
{
    ImportTwoPacks();
    QVERIFY(QDir().mkpath(DataPath()));
    const QString path = StatePath(QStringLiteral("favourites.json"));
    const QByteArray damaged("{\"version\": 1, \"fa");
    QVERIFY(WriteFile(path, damaged));
    TLockHolder holder(path);
    const auto library = SharingModel(Waiting(std::chrono::milliseconds(50)));
    QCOMPARE(library->TakeMessages(), QStringList());
    QCOMPARE(ReadFile(path), damaged);
    holder.Release();
    QVERIFY(library->ToggleFavourite(*Named(*library, QStringLiteral("甲"))));
    const QStringList messages = library->TakeMessages();
    QCOMPARE(messages.size(), 1);
    const QString aside = path + QStringLiteral(".损坏-20261220-153000");
    QVERIFY2(messages[0].contains(aside), qPrintable(messages[0]));
    QCOMPARE(ReadFile(aside), damaged);
    const auto next = Model();
    QCOMPARE(next->TakeMessages(), QStringList());
    QCOMPARE(FaceNames(next->Favourites()), QStringList{"甲"});
}

// Each library's window shows its own settings; what one sets leaves what
// the other set alone.
void TestFaceLibrary::eachSettingIsKeptAsItsLibrarySetIt()
{
    ImportTwoPacks();
    const auto sizing = Model();
    const auto pasting = Model();
    const auto kept = [this](TCopiedSize size, bool paste) {
        const auto next = Model();
        QCOMPARE(next->TakeMessages(), QStringList());
        QCOMPARE(next->CopiedSize(), size);
        QCOMPARE(next->AutoPaste(), paste);
    };
    sizing->SetCopiedSize(TCopiedSize::Pixels64);
    kept(TCopiedSize::Pixels64, true);
    pasting->SetAutoPaste(false);
    kept(TCopiedSize::Pixels64, false);
    sizing->SetCopiedSize(TCopiedSize::Pixels32);
    kept(TCopiedSize::Pixels32, false);
    QCOMPARE(pasting->CopiedSize(), TCopiedSize::AsStored);
    QVERIFY(sizing->AutoPaste());
    QCOMPARE(sizing->TakeMessages(), QStringList());
    QCOMPARE(pasting->TakeMessages(), QStringList());
}

// What another library kept is taken up when asked (the window asks when it
// is activated), with this library's own changes not yet on disk on top.
void TestFaceLibrary::anotherLibrarysChangesAreTakenUp()
{
    ImportTwoPacks();
    auto taking = SharingModel(Waiting(std::chrono::milliseconds(50)));
    const auto other = Model();
    QVERIFY(!taking->TakeUpOthersChanges());
    other->ToggleFavourite(*Named(*other, QStringLiteral("乙")));
    other->NoteCopied(*Named(*other, QStringLiteral("甲")));
    QVERIFY(taking->TakeUpOthersChanges());
    QCOMPARE(FaceNames(taking->Favourites()), QStringList{"乙"});
    QCOMPARE(FaceNames(taking->Recents()), QStringList{"甲"});
    QCOMPARE(taking->Frecency(*Named(*taking, QStringLiteral("甲"))), 1.0);
    QVERIFY(!taking->TakeUpOthersChanges());
    // Its own saves are nothing new to it.
    taking->NoteCopied(*Named(*taking, QStringLiteral("丙")));
    QVERIFY(!taking->TakeUpOthersChanges());
    {
        TLockHolder holder(StatePath(QStringLiteral("favourites.json")));
        QVERIFY(taking->ToggleFavourite(*Named(*taking, QStringLiteral("丙"))));
    }
    other->ToggleFavourite(*Named(*other, QStringLiteral("丁")));
    QVERIFY(taking->TakeUpOthersChanges());
    QCOMPARE(FaceNames(taking->Favourites()), QStringList({"乙", "丁", "丙"}));
    // A file damaged meanwhile is not taken up: the next save sets it aside.
    QVERIFY(WriteFile(StatePath(QStringLiteral("recent.json")), "{\"version\": 1, \"fa"));
    QVERIFY(!taking->TakeUpOthersChanges());
    QCOMPARE(FaceNames(taking->Recents()), QStringList({"丙", "甲"}));
    QCOMPARE(taking->TakeMessages(), QStringList());
    taking.reset();
    const auto next = Model();
    QCOMPARE(FaceNames(next->Favourites()), QStringList({"乙", "丁", "丙"}));
}

// The library that started before a pack came, saving last, keeps what the
// other read of that pack's names too.
void TestFaceLibrary::pinyinReadByEitherLibraryIsKept()
{
    ImportSearchLibrary();
    TCountingPinyin pinyin;
    const auto model = [&] {
        return std::make_unique<TLibraryModel>(LibraryPath(), DataPath(), &FixedClock, DesktopTrashFolder(), pinyin);
    };
    const auto earlier = model();
    QCOMPARE(Names(earlier->Search(QStringLiteral("xn"))).size(), 3);
    Import(MakePack(QStringLiteral("猫"), {{"猫咪", "/mm"}}, 40));
    const auto later = model();
    QCOMPARE(Names(later->Search(QStringLiteral("maomi"))), QStringList{"猫:猫咪"});
    later->NoteCopied(*Named(*later, QStringLiteral("猫咪")));
    earlier->NoteCopied(*Named(*earlier, QStringLiteral("晚安")));
    QCOMPARE(earlier->TakeMessages(), QStringList());
    QCOMPARE(later->TakeMessages(), QStringList());
    pinyin.asked = 0;
    const auto next = model();
    QCOMPARE(Names(next->Search(QStringLiteral("maomi"))), QStringList{"猫:猫咪"});
    QCOMPARE(Names(next->Search(QStringLiteral("xn"))).size(), 3);
    QCOMPARE(pinyin.asked, 0);
}

// Three libraries in processes of their own, started at once, each starring
// faces of its own and copying one face they share.
void TestFaceLibrary::libraryProcessesAtOnceLoseNothing()
{
    Import(ManyFaces());
    constexpr int Processes = 3;
    constexpr int StarsEach = 12;
    std::vector<std::unique_ptr<QProcess>> peers;
    QStringList starred;
    for (int peer = 0; peer < Processes; ++peer) {
        QStringList arguments{LibraryPath(), DataPath(), QStringLiteral("脸39")};
        for (int i = 0; i < StarsEach; ++i)
            arguments << QStringLiteral("脸%1").arg(peer * StarsEach + i);
        starred << arguments.mid(3);
        peers.push_back(std::make_unique<QProcess>());
        peers.back()->setProcessChannelMode(QProcess::ForwardedErrorChannel);
        peers.back()->start(QStringLiteral(TESSMIR_STATE_PEER), arguments);
    }
    // Each has loaded the library before any of them saves.
    for (const auto &peer : peers)
        AWAIT(peer->canReadLine() || peer->state() == QProcess::NotRunning);
    for (const auto &peer : peers) {
        QCOMPARE(peer->readLine(), QByteArray("ready\n"));
        peer->write("go\n");
    }
    for (const auto &peer : peers) {
        QVERIFY(peer->waitForFinished(HangGuard));
        QCOMPARE(peer->exitStatus(), QProcess::NormalExit);
        QCOMPARE(peer->exitCode(), 0);
    }
    const auto next = Model();
    QCOMPARE(next->TakeMessages(), QStringList());
    QStringList favourites;
    for (const TLibraryFace *face : next->Favourites())
        favourites << face->name;
    QCOMPARE(Sorted(favourites), Sorted(starred));
    QCOMPARE(next->Frecency(*Named(*next, QStringLiteral("脸39"))), double(Processes * StarsEach));
}

void TestFaceLibrary::removedPackGoesToTheTrash()
{
    const TImportedPack kept = Import(MakePack(QStringLiteral("留下"), {{"甲", "/a"}}));
    // Seed 5 gives 乙 the picture Png(6), which is looked for in the trash below.
    const TImportedPack removed = Import(MakePack(QStringLiteral("删掉"), {{"乙", "/b"}, {"丙", "/c"}}, 5));
    const QString trash = home_.filePath(QStringLiteral("share/Trash"));
    {
        const auto model = Model();
        for (const TLibraryPack &pack : model->Packs()) {
            model->NoteCopied(pack.faces.front());
            model->ToggleFavourite(pack.faces.front());
        }
        // The whole folder is moved, index included, and the returned path is where it now lies
        // under files in the trash.
        const QString inTrash = model->RemovePack(removed.folder);
        QVERIFY2(inTrash.startsWith(trash + QStringLiteral("/files/")), qPrintable(inTrash));
        QCOMPARE(model->TakeMessages(), QStringList());
        QVERIFY(!QFileInfo::exists(removed.folder));
        QCOMPARE(ReadFile(inTrash + QStringLiteral("/乙.png")), Png(6));
        QVERIFY(QFileInfo(inTrash + QLatin1Char('/') + PackIndexFileName).isFile());
        const QByteArray info =
            ReadFile(trash + QStringLiteral("/info/") + QFileInfo(inTrash).fileName() + QStringLiteral(".trashinfo"));
        // The record follows the desktop's trash format: the original path percent-encoded with
        // its slashes kept, and the local time of deletion without a zone.
        QCOMPARE(info, "[Trash Info]\nPath=" + QUrl::toPercentEncoding(removed.folder, "/") +
                           "\nDeletionDate=2026-12-20T15:30:00\n");
        QCOMPARE(model->Packs().size(), size_t(1));
        QCOMPARE(Names(model->Recents()), QStringList{"留下:甲"});
        // A pack that is no longer there cannot be removed twice.
        QVERIFY(model->RemovePack(removed.folder).isEmpty());
    }
    const auto model = Model();
    QCOMPARE(Names(model->Recents()), QStringList{"留下:甲"});
    QCOMPARE(Names(model->Favourites()), QStringList{"留下:甲"});
    // The same pack removed again takes a name of its own in the trash.
    const TImportedPack again = Import(MakePack(QStringLiteral("删掉"), {{"乙", "/b"}}, 5));
    model->Refresh();
    // The name 删掉 is taken by the first removal, so the second becomes 删掉.2. The trash in home_ is
    // shared by the whole run, so another test that removed a pack of this name into it would
    // shift the number.
    QCOMPARE(model->RemovePack(again.folder), trash + QStringLiteral("/files/删掉.2"));
    QVERIFY(QFileInfo(trash + QStringLiteral("/files/删掉/乙.png")).isFile());
    QVERIFY(QFileInfo(trash + QStringLiteral("/info/删掉.trashinfo")).isFile());
    QVERIFY(QFileInfo(trash + QStringLiteral("/info/删掉.2.trashinfo")).isFile());
    // Reads the saved file directly: the removed pack's entry must be gone from the file too, not
    // just hidden because its face is missing.
    const QJsonObject recents = QJsonDocument::fromJson(ReadFile(DataPath() + QStringLiteral("/recent.json"))).object();
    QCOMPARE(recents.value(QLatin1String("faces")).toArray().size(), 1);

    // A pack whose folder went away meanwhile says so.
    QVERIFY(QDir(kept.folder).removeRecursively());
    QVERIFY(model->RemovePack(kept.folder).isEmpty());
    // Exactly one message, and the pack leaves the model although nothing could be moved.
    QCOMPARE(model->TakeMessages().size(), 1);
    QVERIFY(model->Packs().empty());
}

// A library that only imported and removed keeps nothing: there is no list
// of another library's to take the pack from.
void TestFaceLibrary::aPackRemovedBeforeAnyStateLeavesNone()
{
    ImportTwoPacks();
    const auto model = Model();
    QVERIFY(!model->RemovePack(model->Packs().back().folder).isEmpty());
    QCOMPARE(model->TakeMessages(), QStringList());
    QVERIFY(!QFileInfo::exists(DataPath()));
}

void TestFaceLibrary::trashThatIsNotItsOwnIsRefused_data()
{
    QTest::addColumn<QString>("planted");
    QTest::newRow("info a link") << "info";
    QTest::newRow("files a link") << "files";
    // An empty name stands for the trash folder itself.
    QTest::newRow("trash a link") << "";
}

void TestFaceLibrary::trashThatIsNotItsOwnIsRefused()
{
    QFETCH(QString, planted);
    const TImportedPack imported = Import(MakePack(QStringLiteral("删掉"), {{"乙", "/b"}}));
    // Under root_ rather than home_, so each row plants its link in a trash of its own and the
    // shared one stays usable for other tests.
    const QString trash = root_->filePath(QStringLiteral("share/Trash"));
    QVERIFY(QDir().mkpath(trash + QStringLiteral("/files")));
    QVERIFY(QDir().mkpath(trash + QStringLiteral("/info")));
    QTemporaryDir elsewhere;
    const QString link = planted.isEmpty() ? trash : trash + QLatin1Char('/') + planted;
    // The real folder has to go first, as a link cannot be made where something already exists.
    QVERIFY(QDir(link).removeRecursively());
    QVERIFY(QFile::link(elsewhere.path(), link));

    // Names the trash folder outright, where Model() leaves it to be found through the
    // environment.
    TLibraryModel model(LibraryPath(), DataPath(), &FixedClock, trash);
    QVERIFY(model.RemovePack(imported.folder).isEmpty());
    const QStringList messages = model.TakeMessages();
    QCOMPARE(messages.size(), 1);
    QVERIFY2(messages[0].startsWith(QStringLiteral("无法把表情包“删掉”移到回收站")), qPrintable(messages[0]));
    QVERIFY(QFileInfo(imported.files[0]).isFile());
    QCOMPARE(model.Packs().size(), size_t(1));
    // Nothing was written through the link, not even a record for a move that was then given up.
    QCOMPARE(EntriesBelow(elsewhere.path()), QStringList());
}

void TestFaceLibrary::dataFolderTakesOnlyAbsolutePaths_data()
{
    QTest::addColumn<QByteArray>("dataHome");
    QTest::addColumn<QByteArray>("home");
    QTest::addColumn<QString>("folder");
    QTest::newRow("data home") << QByteArray("/data/u") << QByteArray("/home/u") << "/data/u/tessmir";
    // The path is cleaned before use: the double slash and "u/.." vanish, which leaves /data/v.
    QTest::newRow("data home cleaned") << QByteArray("/data//u/../v/") << QByteArray("/home/u") << "/data/v/tessmir";
    QTest::newRow("relative data home") << QByteArray("data") << QByteArray("/home/u")
                                        << "/home/u/.local/share/tessmir";
    // qputenv() with empty bytes leaves the variable set but empty, and that must count as not
    // set.
    QTest::newRow("no data home") << QByteArray() << QByteArray("/home/u") << "/home/u/.local/share/tessmir";
}

void TestFaceLibrary::dataFolderTakesOnlyAbsolutePaths()
{
    QFETCH(QByteArray, dataHome);
    QFETCH(QByteArray, home);
    QFETCH(QString, folder);
    // Both variables are put back before the comparison, because a failing QCOMPARE returns at
    // once and would leave the later tests with the wrong folders.
    const QByteArray savedData = qgetenv("XDG_DATA_HOME");
    const QByteArray savedHome = qgetenv("HOME");
    qputenv("XDG_DATA_HOME", dataHome);
    qputenv("HOME", home);
    const QString found = LibraryDataFolder();
    qputenv("XDG_DATA_HOME", savedData);
    qputenv("HOME", savedHome);
    QCOMPARE(found, folder);
}

// A core application is enough: nothing here opens a window, and QImage works without a GUI
// application.
QTEST_GUILESS_MAIN(TestFaceLibrary)
#include "tst_facelibrary.moc"
