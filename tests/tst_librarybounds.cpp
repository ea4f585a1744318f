// The face library's window over more than it can show at once: a pack of
// huge pictures, whose decoding never holds the window up, and more pack
// folders than the library shows, of which the same ones are shown at every
// start, by name, and the window says that there are more.

#include "FaceGrid.h"
#include "FaceThumbnail.h"
#include "LibraryModel.h"
#include "PackBuilder.h"
#include "TestFiles.h"
#include "ThumbnailFixtures.h"
#include "Ulibrary.h"
#include "Waits.h"

#include <QDir>
#include <QKeyEvent>
#include <QLabel>
#include <QListWidget>
#include <QPixmapCache>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <memory>
#include <numeric>
#include <vector>

namespace {

// Folders named 包0 to 包<count - 1>, made in an order shuffled by seed.
void MakePackFolders(const QString &library, int count, quint32 seed)
{
    std::vector<int> numbers(static_cast<size_t>(count));
    std::iota(numbers.begin(), numbers.end(), 0);
    QRandomGenerator random(seed);
    std::shuffle(numbers.begin(), numbers.end(), random);
    for (const int number : numbers)
        QVERIFY(QDir(library).mkdir(QStringLiteral("包%1").arg(number)));
}

// The first count packs in the packs list's order: 包10 after 包9.
QStringList FirstByName(int count)
{
    QStringList names;
    for (int number = 0; number < count; ++number)
        names << QStringLiteral("包%1").arg(number);
    return names;
}

} // namespace

class TestLibraryBounds : public QObject {
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void aPackOfHugeFacesLeavesTheWindowAnswering();
    void tooManyPacksShowTheFirstByNameAndSaySo_data();
    void tooManyPacksShowTheFirstByNameAndSaySo();
    void aPackAddedToAFullLibraryTakesItsPlaceByName();
    void packPicturesComeFromTheDecodersThreads();

private:
    QString Library() const { return home_->filePath(QStringLiteral("Pictures/Tessmir")); }
    void OpenWindow();
    TFaceGrid *Grid() const { return window_->findChild<TFaceGrid *>(QStringLiteral("Faces")); }
    QListWidget *Packs() const { return window_->findChild<QListWidget *>(QStringLiteral("Packs")); }
    QString Count() const { return window_->findChild<QLabel *>(QStringLiteral("LCount"))->text(); }
    QStringList ShownPacks() const;
    QImage Icon(int row) const;
    bool InView(int row) const;

    std::unique_ptr<QTemporaryDir> home_;
    // Outlives the window, whose grid decodes through it.
    std::unique_ptr<TThumbnailGate> gate_;
    std::unique_ptr<TLibraryModel> model_;
    std::unique_ptr<TFlibrary> window_;
};

void TestLibraryBounds::init()
{
    home_ = std::make_unique<QTemporaryDir>();
    QVERIFY(home_->isValid());
    qputenv("XDG_DATA_HOME", QFile::encodeName(home_->filePath(QStringLiteral("data"))));
    qputenv("HOME", QFile::encodeName(home_->path()));
    QVERIFY(QDir(home_->path()).mkpath(QStringLiteral("Pictures/Tessmir")));
    QVERIFY(QDir(home_->path()).mkpath(QStringLiteral("data")));
    gate_ = std::make_unique<TThumbnailGate>();
    QPixmapCache::clear();
}

void TestLibraryBounds::cleanup()
{
    // A case that failed while the gate was shut leaves faces held in it.
    gate_->Open();
    window_.reset();
    model_.reset();
    gate_.reset();
    home_.reset();
}

void TestLibraryBounds::OpenWindow()
{
    model_ = std::make_unique<TLibraryModel>(Library(), home_->filePath(QStringLiteral("data/tessmir")));
    TLibraryDesktop desktop;
    desktop.OpenFolder = [](const QUrl &) {};
    desktop.ChoosePack = [](QWidget *) { return QString(); };
    desktop.Confirm = [](QWidget *, const QString &, const QString &) { return false; };
    desktop.home = home_->path();
    desktop.ThumbnailDecoder = gate_->Decoder();
    window_ = std::make_unique<TFlibrary>(*model_, desktop);
    QVERIFY(window_->Open(QString()));
    QVERIFY(QTest::qWaitForWindowExposed(window_.get(), HangGuard));
}

// The packs' pictures as the faces': a window whose packs were not decoded
// ahead shows placeholders while the decoder holds them, then the pictures.
void TestLibraryBounds::packPicturesComeFromTheDecodersThreads()
{
    QStringList firsts;
    for (const QString &name : {QStringLiteral("甲"), QStringLiteral("乙"), QStringLiteral("丙")}) {
        QVERIFY(QDir().mkpath(Library() + QLatin1Char('/') + name));
        PackBuilder::TPngPlan plan;
        plan.width = plan.height = 60;
        plan.noisy = true;
        firsts << Library() + QLatin1Char('/') + name + QStringLiteral("/a.png");
        QVERIFY(WriteFile(firsts.last(), PackBuilder::Png(plan)));
    }
    OpenWindow();
    QCOMPARE(Packs()->count(), 2 + firsts.size());
    // The queue's threads take the first of them and wait in the decoder.
    AWAIT(std::any_of(firsts.begin(), firsts.end(), [this](const QString &first) {
        return gate_->Started().contains(first);
    }));
    QCOMPARE(gate_->Finished(), 0);
    const QSize side = Packs()->iconSize();
    const QImage placeholder = FacePlaceholder(side.width()).toImage();
    const auto picture = [this, side](int row) { return Packs()->item(row)->icon().pixmap(side).toImage(); };
    for (int row = 2; row < Packs()->count(); ++row)
        QCOMPARE(picture(row), placeholder);
    QVERIFY(!gate_->AskedOnWindowThread());

    gate_->Open();
    for (int row = 2; row < Packs()->count(); ++row) {
        const QString first = model_->Pack(Packs()->item(row)->data(Qt::UserRole).toString())->FirstFace();
        const QImage own = QPixmap::fromImage(FaceThumbnail(first, side.width())).toImage();
        QVERIFY(!own.isNull() && own != placeholder);
        AWAIT(picture(row) == own);
    }
}

QStringList TestLibraryBounds::ShownPacks() const
{
    QStringList names;
    for (int row = 2; row < Packs()->count(); ++row)
        names << Packs()->item(row)->data(Qt::AccessibleTextRole).toString();
    return names;
}

QImage TestLibraryBounds::Icon(int row) const
{
    const QIcon icon = Grid()->model()->data(Grid()->model()->index(row, 0), Qt::DecorationRole).value<QIcon>();
    return icon.pixmap(Grid()->iconSize()).toImage();
}

bool TestLibraryBounds::InView(int row) const
{
    return Grid()->visualRect(Grid()->model()->index(row, 0)).intersects(Grid()->viewport()->rect());
}

// The testers' pack: 48 sound pictures of 8000 x 8000, after four faces of
// the usual size. While the grid's faces are held in the decoder, the window
// has painted and takes keys and queued calls; once they come, the faces
// show their pictures and the huge ones a placeholder, never decoded.
void TestLibraryBounds::aPackOfHugeFacesLeavesTheWindowAnswering()
{
    const QString pack = Library() + QStringLiteral("/巨图");
    QVERIFY(QDir().mkpath(pack));
    QStringList usual, huge;
    for (int i = 0; i < 4; ++i) {
        PackBuilder::TPngPlan plan;
        plan.width = 60 + i;
        plan.height = 60;
        plan.noisy = true;
        usual << pack + QStringLiteral("/a%1.png").arg(i);
        QVERIFY(WriteFile(usual.last(), PackBuilder::Png(plan)));
    }
    const QByteArray blank = BlankPng(8000, 8000);
    for (int i = 0; i < 48; ++i) {
        huge << pack + QStringLiteral("/b%1.png").arg(i, 2, 10, QLatin1Char('0'));
        QVERIFY(WriteFile(huge.last(), blank));
    }
    OpenWindow();
    QCOMPARE(Grid()->Count(), 52);
    QCOMPARE(Grid()->Face(0)->file, usual.first());
    // Asked as the grid paints, which the event loop brings.
    AWAIT(!gate_->Started().isEmpty());

    // Held: the window answers all the same.
    bool queued = false;
    QMetaObject::invokeMethod(window_.get(), [&] { queued = true; }, Qt::QueuedConnection);
    QCoreApplication::postEvent(Grid(), new QKeyEvent(QEvent::KeyPress, Qt::Key_Right, Qt::NoModifier));
    AWAIT(queued && Grid()->CurrentRow() == 1);
    QCOMPARE(gate_->Finished(), 0);
    QVERIFY(!gate_->AskedOnWindowThread());
    const int side = Grid()->iconSize().width();
    const QImage placeholder = FacePlaceholder(side).toImage();
    QCOMPARE(Icon(0), placeholder);
    QCOMPARE(Grid()->Face(1)->name, QStringLiteral("a1"));

    gate_->Open();
    std::vector<int> shown;
    for (int row = 0; row < Grid()->Count(); ++row) {
        if (InView(row))
            shown.push_back(row);
    }
    QVERIFY(shown.size() > size_t(usual.size()));
    for (const int row : shown) {
        const QString file = Grid()->Face(row)->file;
        if (usual.contains(file)) {
            const QImage picture = QPixmap::fromImage(FaceThumbnail(file, side)).toImage();
            QVERIFY(!picture.isNull());
            AWAIT(Icon(row) == picture);
        } else {
            // Arrived, with nothing to show.
            AWAIT(QPixmapCache::find(QStringLiteral("face:%1:%2").arg(side).arg(file), nullptr));
            QCOMPARE(Icon(row), placeholder);
        }
    }
    QVERIFY(!gate_->AskedOnWindowThread());
}

void TestLibraryBounds::tooManyPacksShowTheFirstByNameAndSaySo_data()
{
    QTest::addColumn<quint32>("seed");
    // Two runs over folders made in two orders: whatever the directory
    // lists first, the packs shown are the same.
    QTest::newRow("folders made in one order") << quint32(1);
    QTest::newRow("the same folders made in another") << quint32(2);
}

void TestLibraryBounds::tooManyPacksShowTheFirstByNameAndSaySo()
{
    QFETCH(quint32, seed);
    const int folders = int(LibraryLimits::Packs) + 6;
    MakePackFolders(Library(), folders, seed);
    const QStringList expected = FirstByName(int(LibraryLimits::Packs));
    // The directory lists them otherwise, or the case would show nothing.
    QVERIFY(QDir(Library()).entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Unsorted).mid(0, expected.size()) !=
            expected);

    OpenWindow();
    QCOMPARE(model_->PackFolders(), qsizetype(folders));
    QCOMPARE(ShownPacks(), expected);
    const QString note = QStringLiteral("只显示了前 1024 个表情包（共 %1 个）").arg(folders);
    QCOMPARE(Count(), QStringLiteral("0 个表情；") + note);
    // Said in every view, not only the pack's.
    Packs()->setCurrentRow(0);
    QCOMPARE(Count(), QStringLiteral("还没有复制过表情；") + note);
    // Scanned again, the same.
    model_->Refresh();
    QCOMPARE(model_->Packs().size(), size_t(LibraryLimits::Packs));
    QCOMPARE(model_->Packs().back().name, expected.last());
}

// A pack that comes first by name, imported into a library beyond the
// limit, is shown, and the last by name makes room for it; the count follows.
void TestLibraryBounds::aPackAddedToAFullLibraryTakesItsPlaceByName()
{
    const int folders = int(LibraryLimits::Packs) + 1;
    MakePackFolders(Library(), folders, 3);
    model_ = std::make_unique<TLibraryModel>(Library(), QString());
    QCOMPARE(model_->Packs().back().name, FirstByName(int(LibraryLimits::Packs)).last());
    const QString first = Library() + QStringLiteral("/啊");
    QVERIFY(QDir().mkdir(first));
    model_->RefreshPack(first);
    QCOMPARE(model_->PackFolders(), qsizetype(folders + 1));
    QCOMPARE(model_->Packs().size(), size_t(LibraryLimits::Packs));
    QCOMPARE(model_->Packs().front().name, QStringLiteral("啊"));
    QCOMPARE(model_->Packs().back().name, FirstByName(int(LibraryLimits::Packs) - 1).last());
    // And gone again, the pack it pushed out is back.
    QVERIFY(QDir(first).removeRecursively());
    model_->RefreshPack(first);
    QCOMPARE(model_->PackFolders(), qsizetype(folders));
    QCOMPARE(model_->Packs().back().name, FirstByName(int(LibraryLimits::Packs)).last());
}

QTEST_MAIN(TestLibraryBounds)
#include "tst_librarybounds.moc"
