// The face library's window and its one-at-a-time hand-over, in process:
// the real window on a real model over temporary folders, with the desktop's
// file manager, file dialog and question box stood in for.

#include "DragFiles.h"
#include "FaceGrid.h"
#include "FaceLibrary.h"
#include "FaceThumbnail.h"
#include "LibraryInstance.h"
#include "LibraryModel.h"
#include "PackIndex.h"
#include "PackReader.h"
#include "PidginControl.h"
#include "PrivateFolder.h"
#include "Trash.h"
#include "Ulibrary.h"
#include "Waits.h"
#include "WindowSetup.h"
#include "WindowTest.h"

#include <QApplication>
#include <QBuffer>
#include <QClipboard>
#include <QComboBox>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QImage>
#include <QInputMethodEvent>
#include <QLabel>
#include <QMessageBox>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QMimeData>
#include <QPixmapCache>
#include <QPushButton>
#include <QRegularExpression>
#include <QScreen>
#include <QSignalSpy>
#include <QSocketNotifier>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <linux/sockios.h>
#include <functional>
#include <optional>
#include <set>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>

namespace {

// A Pidgin that is not running: its files are the whole truth. A case may
// make it one that runs but cannot be reached, which must be quit first.
class TStoppedPidgin : public TPidginControl {
public:
    TState State(const QString &) override { return state; }
    TState state = TState::NotRunning;
    std::vector<TPidginSmiley> Smileys() override { return {}; }
    bool Store(const QString &, const QString &) override { return false; }
    bool Delete(const QString &) override { return false; }
};

} // namespace

class TestLibrary : public QObject {
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void importShowsThePackAndASecondSaysNothingNew();
    void questionsShowNamesAsText_data();
    void questionsShowNamesAsText();
    void handOversDuringAQuestionWaitForTheAnswer_data();
    void handOversDuringAQuestionWaitForTheAnswer();
    void handOversDuringTheChatMenuWaitForIt();
    void refusalsAreShownOneAtATime();
    void namesFromAFolderShowAsTyped_data();
    void namesFromAFolderShowAsTyped();
    void textThatReordersIsDropped_data();
    void textThatReordersIsDropped();
    void aPackOpensBesideTessmirsWindow();
    void dragFilesOfKilledRunsAreRemoved();
    void trashedNamesKeepTheirPercentSigns();
    void longPackNameIsElidedAndWholeInTheTooltip();
    void theFirstFrameDecodesOnlyTheFacesInView();
    void picturesDecodedAheadAreTheFacesOwn_data();
    void picturesDecodedAheadAreTheFacesOwn();
    void typingAnywhereSearchesEveryPack();
    void escapeClearsTheSearchThenCloses();
    void copyIsAPictureAndNeverAPath_data();
    void copyIsAPictureAndNeverAPath();
    void copiedFacesLeadTheRecents();
    void aCopyIsSaidBeforeItsRecordCouldNotBeSaved_data();
    void aCopyIsSaidBeforeItsRecordCouldNotBeSaved();
    void ctrlDStarsTheCurrentFace();
    void removingAPackAsksFirst();
    void importButtonTakesTheChosenFile();
    void chatMenuAddsAndRemovesEachProgram();
    void removingAPackTakesItOutOfTheChatPrograms();
    void importGivesPidginTheThemeOnlyWhereItIs_data();
    void importGivesPidginTheThemeOnlyWhereItIs();
    void facesShowTheirShortcutForChats();
    void aSecondStartHandsItsPackOver_data();
    void aSecondStartHandsItsPackOver();
    void theStartLearnsTheVerdict_data();
    void theStartLearnsTheVerdict();
    void anOlderStartReadsOnlyTheFirstAnswer();
    void anEndedLibrarysNameIsTakenByTheNext();
    void anEndlessMessageIsCutOff();
    void handOversArriveWholeHoweverTheyAreSent();
    void silentStartsTakeFewDescriptors();
    void startsWaitingForVerdictsAreBounded();
    void aStartWhileOutOfDescriptorsIsTakenLater();

private:
    QString PackFile(char letter);
    std::unique_ptr<TFlibrary> Window();
    TFaceGrid *Grid() const { return window_->findChild<TFaceGrid *>(QStringLiteral("Faces")); }
    QString Text(const char *label) const { return window_->findChild<QLabel *>(QLatin1String(label))->text(); }
    std::set<QString> ShownPacks() const;
    QStringList ChatMenu(const QString &choose = QString(), const std::function<void()> &meanwhile = {});
    QString Purple(const QString &path = QString()) const
    {
        return home_->filePath(QStringLiteral(".purple") + (path.isEmpty() ? QString() : QLatin1Char('/') + path));
    }

    std::unique_ptr<QTemporaryDir> home_;
    std::unique_ptr<TLibraryModel> model_;
    std::unique_ptr<TFlibrary> window_;
    QList<QUrl> opened_;
    QStringList questions_;
    bool answer_ = false;
    // Runs while the next question is asked, as a hand-over would arrive.
    std::function<void()> duringQuestion_;
    QString chosen_;
    TStoppedPidgin pidgin_;
    std::optional<QRect> packsWindow_;
};

void TestLibrary::init()
{
    pidgin_.state = TPidginControl::TState::NotRunning;
    home_ = std::make_unique<QTemporaryDir>();
    QVERIFY(home_->isValid());
    // The trash the model moves removed packs into.
    qputenv("XDG_DATA_HOME", QFile::encodeName(home_->filePath(QStringLiteral("data"))));
    qputenv("HOME", QFile::encodeName(home_->path()));
    QDir(home_->path()).mkpath(QStringLiteral("Pictures/Tessmir"));
    QDir(home_->path()).mkpath(QStringLiteral("data"));
    model_ = std::make_unique<TLibraryModel>(home_->filePath(QStringLiteral("Pictures/Tessmir")),
                                             home_->filePath(QStringLiteral("data/tessmir")));
    opened_.clear();
    questions_.clear();
    answer_ = false;
    duringQuestion_ = {};
    chosen_.clear();
    packsWindow_.reset();
    window_ = Window();
}

void TestLibrary::cleanup()
{
    // The window refers to the model, so it goes first. The temporary folder goes last, because
    // its destructor deletes the files the other two work on.
    window_.reset();
    model_.reset();
    home_.reset();
}

std::unique_ptr<TFlibrary> TestLibrary::Window()
{
    TLibraryDesktop desktop;
    desktop.OpenFolder = [this](const QUrl &folder) { opened_ << folder; };
    desktop.ChoosePack = [this](QWidget *) { return chosen_; };
    desktop.Confirm = [this](QWidget *, const QString &question, const QString &) {
        questions_ << question;
        if (duringQuestion_)
            std::exchange(duringQuestion_, {})();
        return answer_;
    };
    desktop.home = home_->path();
    desktop.Pidgin = [this]() -> TPidginControl & { return pidgin_; };
    desktop.PacksWindow = [this] { return packsWindow_; };
    return std::make_unique<TFlibrary>(*model_, desktop);
}

// The file is named pack-F or the like, without an extension, so its format can be told only from
// its contents.
QString TestLibrary::PackFile(char letter)
{
    const QString path = home_->filePath(QStringLiteral("pack-%1").arg(QLatin1Char(letter)));
    WriteFile(path, Payload(letter));
    return path;
}

// Collects the pack names of the faces in the grid. Being a set, it counts distinct packs however
// many faces each one shows.
std::set<QString> TestLibrary::ShownPacks() const
{
    std::set<QString> packs;
    for (int row = 0; row < Grid()->Count(); ++row)
        packs.insert(Grid()->Face(row)->pack);
    return packs;
}

void TestLibrary::questionsShowNamesAsText_data()
{
    QTest::addColumn<QString>("name");
    // A picture the box would read, were the name markup: none that is there.
    QTest::newRow("a picture") << "<img src=\"&#47;nonexistent&#47;face.png\">";
    QTest::newRow("a span") << "<span style=\"font-size:1px\">藏</span>";
    QTest::newRow("a link") << "<a href=\"https://127.0.0.1/\">点这里</a>";
    QTest::newRow("an entity") << "&lt;b&gt;&amp;";
    QTest::newRow("bold") << "<b>粗</b>";
}

// A pack's name in the desktop's question is the name as it stands, never
// markup the box would render (a picture it would read, text it would hide,
// a link).
void TestLibrary::questionsShowNamesAsText()
{
    QFETCH(QString, name);
    const QString question = QStringLiteral("要删除表情包“%1”吗？").arg(name);
    QWidget parent;
    QString shown;
    Qt::TextFormat format = Qt::AutoText;
    // Looks for the box from inside its own loop until it is up.
    QTimer answer;
    answer.setInterval(10);
    QObject::connect(&answer, &QTimer::timeout, &parent, [&] {
        auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
        if (!box)
            return;
        answer.stop();
        format = box->textFormat();
        for (const QLabel *label : box->findChildren<QLabel *>())
            if (label->text() == question)
                shown = label->text(), format = label->textFormat();
        box->reject();
    });
    answer.start();
    QVERIFY(!DesktopLibraryDesktop().Confirm(&parent, question, QStringLiteral("移到回收站")));
    QCOMPARE(shown, question);
    QCOMPARE(format, Qt::PlainText);
}

void TestLibrary::handOversDuringAQuestionWaitForTheAnswer_data()
{
    QTest::addColumn<char>("handed");
    QTest::newRow("a new pack") << 'K';
    QTest::newRow("a pack the library has") << 'A';
}

void TestLibrary::handOversDuringAQuestionWaitForTheAnswer()
{
    // A pack handed over while the removal question is open is imported
    // once the answer has been acted on: the pack asked about is the one
    // removed, and named.
    QFETCH(char, handed);
    QVERIFY(window_->Open(PackFile('A')));
    QVERIFY(window_->Open(PackFile('F')));
    const QString asked = home_->filePath(QStringLiteral("Pictures/Tessmir/爱情男孩"));
    QVERIFY(model_->Pack(asked));
    const QString handedFile = PackFile(handed);
    const QString handedName = ReadPack(Payload(handed)).name;
    const QString handedFolder = home_->filePath(QStringLiteral("Pictures/Tessmir/") + handedName);
    const auto packsBefore = model_->Packs().size();
    bool unchangedMeanwhile = false;
    duringQuestion_ = [&] {
        window_->Open(handedFile);
        unchangedMeanwhile = model_->Packs().size() == packsBefore && Text("LTitle") == QStringLiteral("爱情男孩");
    };
    answer_ = true;
    window_->findChild<QPushButton *>(QStringLiteral("BRemove"))->click();
    QVERIFY(unchangedMeanwhile);
    QVERIFY(!QFileInfo::exists(asked));
    QVERIFY(QFileInfo(home_->filePath(QStringLiteral("data/Trash/files/爱情男孩"))).isDir());
    QVERIFY2(Text("LHint").contains(QStringLiteral("爱情男孩")), qPrintable(Text("LHint")));
    // Then the handed pack is imported and shown.
    AWAIT(Text("LTitle") == handedName);
    QVERIFY(QFileInfo(handedFolder).isDir());
    QVERIFY(model_->Pack(handedFolder));
}

void TestLibrary::handOversDuringTheChatMenuWaitForIt()
{
    QVERIFY(window_->Open(PackFile('F')));
    QVERIFY(QTest::qWaitForWindowExposed(window_.get(), HangGuard));
    const QString handedName = ReadPack(Payload('K')).name;
    const QString handed = PackFile('K');
    ChatMenu(QStringLiteral("psi"), [&] { window_->Open(handed); });
    // Psi was given the pack the menu was opened on.
    const QString iconsets = home_->filePath(QStringLiteral(".local/share/psi/iconsets/emoticons"));
    QCOMPARE(QDir(iconsets).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System),
             QStringList{QStringLiteral("爱情男孩")});
    AWAIT(Text("LTitle") == handedName);
}

void TestLibrary::refusalsAreShownOneAtATime()
{
    // A refusal handed over while another's box is open waits for it: the
    // boxes come one after another, never one inside another.
    QVERIFY(window_->Open(PackFile('F')));
    const QString first = home_->filePath(QStringLiteral("damaged-1.cfc"));
    const QString second = home_->filePath(QStringLiteral("damaged-2.cfc"));
    WriteFile(first, Payload('F').left(300));
    WriteFile(second, Payload('F').left(301));
    QStringList shown;
    int mostAtOnce = 0;
    bool handed = false;
    QTimer watch;
    watch.setInterval(0);
    connect(&watch, &QTimer::timeout, this, [&] {
        QList<QMessageBox *> boxes;
        for (QWidget *widget : QApplication::topLevelWidgets())
            if (auto *box = qobject_cast<QMessageBox *>(widget); box && box->isVisible())
                boxes << box;
        mostAtOnce = std::max(mostAtOnce, int(boxes.size()));
        if (boxes.isEmpty())
            return;
        if (!std::exchange(handed, true)) {
            // Arrives inside the first box's loop, as from the socket; posted,
            // so that this watch goes on meanwhile, whatever the box does.
            QMetaObject::invokeMethod(this, [&] { window_->Open(second); }, Qt::QueuedConnection);
            return;
        }
        shown << boxes.last()->text();
        boxes.last()->done(QMessageBox::Ok);
    });
    watch.start();
    QVERIFY(!window_->Open(first));
    AWAIT(shown.size() == 2);
    QCOMPARE(mostAtOnce, 1);
    QVERIFY2(shown[0].contains(QStringLiteral("damaged-1")) && shown[1].contains(QStringLiteral("damaged-2")),
             qPrintable(shown.join(QLatin1Char('\n'))));
}

void TestLibrary::importShowsThePackAndASecondSaysNothingNew()
{
    QVERIFY(window_->Open(PackFile('F')));
    QVERIFY(QTest::qWaitForWindowExposed(window_.get(), HangGuard));
    QCOMPARE(Text("LTitle"), QStringLiteral("爱情男孩"));
    QCOMPARE(window_->windowTitle(), QStringLiteral("爱情男孩 - Tessmir 表情库"));
    QCOMPARE(Text("LCount"), QStringLiteral("已导入 31 个新表情"));
    QCOMPARE(Grid()->Count(), 31);
    QCOMPARE(Grid()->Face(0)->name, ReadPack(Payload('F')).faces[0].name);
    auto *packs = window_->findChild<QListWidget *>(QStringLiteral("Packs"));
    QCOMPARE(packs->currentItem()->data(Qt::AccessibleTextRole).toString(), QStringLiteral("爱情男孩"));
    // The faces take the keyboard first.
    QVERIFY(QTest::qWaitForWindowActive(window_.get(), HangGuard));
    QVERIFY(Grid()->hasFocus());

    QVERIFY(window_->Open(PackFile('F')));
    QVERIFY2(Text("LCount").startsWith(QStringLiteral("这些表情已经在图片文件夹里了")), qPrintable(Text("LCount")));
    QCOMPARE(Grid()->Count(), 31);

    // A pack that cannot be read is refused and changes nothing shown.
    TMessageBoxCatcher boxes;
    const QString damaged = home_->filePath(QStringLiteral("damaged.cfc"));
    WriteFile(damaged, Payload('F').left(300));
    QVERIFY(!window_->Open(damaged));
    QCOMPARE(boxes.shown.size(), 1);
    QCOMPARE(boxes.shown[0].title, QStringLiteral("Tessmir 表情库"));
    // What happened in the user's words; how the file breaks its format after it.
    QVERIFY2(boxes.shown[0].text.endsWith(QStringLiteral("：文件已损坏或不完整，不能作为表情包读取。")),
             qPrintable(boxes.shown[0].text));
    QCOMPARE(boxes.shown[0].informative, QStringLiteral("详细信息：表情数量 31 与文件大小不符"));
    QCOMPARE(Text("LTitle"), QStringLiteral("爱情男孩"));
}

void TestLibrary::namesFromAFolderShowAsTyped_data()
{
    QTest::addColumn<QString>("name");
    // An index is anyone's to write: its names may hold what no pack file may.
    QTest::newRow("a picture") << "<img src=\"/nonexistent/face.png\">爱";
    QTest::newRow("a span") << "<span style=\"font-size:1px\">藏</span>问";
    QTest::newRow("a link") << "<a href=\"https://127.0.0.1/\">点这里</a>";
    QTest::newRow("an entity") << "&lt;b&gt;&#47;";
    QTest::newRow("an ampersand") << "爱 & 你";
    QTest::newRow("two blanks") << "爱  你";
    QTest::newRow("a line of its own") << "<br>爱<p>你";
    QTest::newRow("a percent") << "爱%1%2你";
}

// Names, shortcuts and pack names are the folder's text: every place the
// window shows them, it shows them as they stand, never as markup.
void TestLibrary::namesFromAFolderShowAsTyped()
{
    QFETCH(QString, name);
    const QString folder = home_->filePath(QStringLiteral("Pictures/Tessmir/标记"));
    QVERIFY(QDir().mkpath(folder));
    QImage picture(24, 24, QImage::Format_ARGB32);
    picture.fill(Qt::red);
    QVERIFY(picture.save(folder + QStringLiteral("/a.png")));
    const QString faceName = name + QStringLiteral("脸");
    const QString shortcut = QStringLiteral("/") + name;
    WriteFile(folder + QLatin1Char('/') + PackIndexFileName,
              PackIndexBytes(TPackIndex{name, {TIndexedFace{QStringLiteral("a.png"), faceName, shortcut, {}}}}));
    model_->Refresh();
    window_ = Window();
    window_->resize(300, 400);
    window_->show();
    QVERIFY(QTest::qWaitForWindowExposed(window_.get(), HangGuard));
    auto *packs = window_->findChild<QListWidget *>(QStringLiteral("Packs"));
    QList<QListWidgetItem *> items;
    for (int row = 0; row < packs->count(); ++row) {
        if (packs->item(row)->data(Qt::AccessibleTextRole).toString() == name)
            items << packs->item(row);
    }
    QCOMPARE(items.size(), 1);
    QCOMPARE(items[0]->text(), name + QStringLiteral("\n1 个表情"));
    QCOMPARE(ShownText(items[0]->toolTip()), name);
    packs->setCurrentItem(items[0]);

    QCOMPARE(window_->windowTitle(), name + QStringLiteral(" - Tessmir 表情库"));
    auto *title = window_->findChild<QLabel *>(QStringLiteral("LTitle"));
    QCOMPARE(title->textFormat(), Qt::PlainText);
    QCOMPARE(title->accessibleName(), name);
    // Elided or whole, the title shows the name's own characters.
    QVERIFY2(title->text() == name || (title->text().endsWith(QStringLiteral("…")) &&
                                       name.startsWith(title->text().chopped(1)) &&
                                       ShownText(title->toolTip()) == name),
             qPrintable(title->text()));

    QCOMPARE(Grid()->Count(), 1);
    const QString tip = ShownText(Grid()->model()->index(0, 0).data(Qt::ToolTipRole).toString());
    QVERIFY2(tip.startsWith(faceName + QStringLiteral("\n快捷键：") + shortcut + QLatin1Char('\n')), qPrintable(tip));
    QVERIFY2(tip.endsWith(QStringLiteral("表情包：") + name), qPrintable(tip));

    Grid()->setFocus();
    Grid()->setCurrentIndex(Grid()->model()->index(0, 0));
    QTest::keyClick(Grid(), Qt::Key_Return);
    auto *hint = window_->findChild<QLabel *>(QStringLiteral("LHint"));
    QCOMPARE(hint->textFormat(), Qt::PlainText);
    QVERIFY2(hint->text().contains(QStringLiteral("“%1”").arg(faceName)), qPrintable(hint->text()));
}

void TestLibrary::textThatReordersIsDropped_data()
{
    QTest::addColumn<QString>("where");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("shown");
    const QString override = QStringLiteral("爱\u202Egnp.exe");
    const QString shown = QStringLiteral("爱gnp.exe");
    QTest::newRow("the index's pack name") << "pack" << override << shown;
    QTest::newRow("the index's face name") << "face" << override << shown;
    QTest::newRow("the index's shortcut") << "shortcut" << override << shown;
    QTest::newRow("a folder's name") << "folder" << override << shown;
    QTest::newRow("a file's name") << "file" << override << shown;
    QTest::newRow("an isolate and a mark") << "face" << QStringLiteral("\u2067爱\u200F你\u2069") << "爱你";
}

// What the reader refuses in a pack file, so that a name cannot show itself
// as another, no folder brings in unchecked: it is dropped from what is shown.
void TestLibrary::textThatReordersIsDropped()
{
    QFETCH(QString, where);
    QFETCH(QString, text);
    QFETCH(QString, shown);
    const QString folder =
        home_->filePath(QStringLiteral("Pictures/Tessmir/") + (where == QLatin1String("folder") ? text : QStringLiteral("包")));
    QVERIFY(QDir().mkpath(folder));
    const QString file = (where == QLatin1String("file") ? text : QStringLiteral("a")) + QStringLiteral(".png");
    QImage picture(24, 24, QImage::Format_ARGB32);
    picture.fill(Qt::red);
    QVERIFY(picture.save(folder + QLatin1Char('/') + file, "PNG"));
    if (where == QLatin1String("pack") || where == QLatin1String("face") || where == QLatin1String("shortcut"))
        WriteFile(folder + QLatin1Char('/') + PackIndexFileName,
                  PackIndexBytes(TPackIndex{where == QLatin1String("pack") ? text : QStringLiteral("包"),
                                            {TIndexedFace{file, where == QLatin1String("face") ? text : QStringLiteral("脸"),
                                                          where == QLatin1String("shortcut") ? text : QStringLiteral("/l"),
                                                          {}}}}));
    model_->Refresh();
    const std::vector<TLibraryPack> &packs = model_->Packs();
    QCOMPARE(packs.size(), size_t(1));
    QCOMPARE(packs[0].faces.size(), size_t(1));
    const TLibraryFace &face = packs[0].faces[0];
    const QString seen = where == QLatin1String("pack") || where == QLatin1String("folder") ? packs[0].name
                         : where == QLatin1String("shortcut")                              ? face.shortcut
                                                                                            : face.name;
    QCOMPARE(seen, shown);
    QCOMPARE(face.pack, packs[0].name);
    // The files themselves are the user's, and still reached.
    QVERIFY(QFileInfo::exists(face.file));
}

// Opened by a click in Tessmir's window, the library leaves that window's
// buttons free for the next click; once shown, it stays where it is.
void TestLibrary::aPackOpensBesideTessmirsWindow()
{
    const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
    QVERIFY(screen.width() > 600);
    packsWindow_ = QRect(screen.topLeft(), QSize(screen.width() - 600, screen.height()));
    QVERIFY(window_->Open(PackFile('A')));
    QVERIFY(QTest::qWaitForWindowExposed(window_.get(), HangGuard));
    // To its right, narrowed to the room there, as tall as the window was made.
    const int frameHeight = window_->frameGeometry().height() - window_->height();
    QCOMPARE(window_->frameGeometry(),
             QRect(packsWindow_->right() + 1, screen.top(), 600, qMin(520 + frameHeight, screen.height())));

    window_->move(screen.topLeft() + QPoint(5, 5));
    const QRect moved = window_->frameGeometry();
    packsWindow_ = QRect(screen.topLeft(), QSize(100, 100));
    QVERIFY(window_->Open(PackFile('B')));
    QCOMPARE(window_->frameGeometry(), moved);

    // Where Tessmir's window cannot be found, centred as any window.
    packsWindow_.reset();
    window_ = Window();
    QVERIFY(window_->Open(PackFile('C')));
    QCOMPARE(window_->pos(), CentredPosition(window_->frameGeometry().size(), screen));
}

// A run killed after a drag leaves its folder of drag files; the next run's
// first drag removes it, and nothing of a live run's or the user's.
void TestLibrary::dragFilesOfKilledRunsAreRemoved()
{
    const QString data = home_->filePath(QStringLiteral("data/drags"));
    QVERIFY(QDir().mkpath(data + QStringLiteral("/drag-Dead01")));
    WriteFile(data + QStringLiteral("/drag-Dead01/爱你.png"), "old");
    const TFolder live = TFolder::MakeUnique(data, QStringLiteral("drag-"));
    QVERIFY(QDir().mkpath(home_->filePath(QStringLiteral("mine"))));
    WriteFile(home_->filePath(QStringLiteral("mine/爱你.png")), "mine");
    QVERIFY(QFile::link(home_->filePath(QStringLiteral("mine")), data + QStringLiteral("/drag-Link01")));
    {
        TDragFiles drags(data);
        const QString written = drags.Write(QStringLiteral("爱你.png"), "png");
        QCOMPARE(ReadFile(written), QByteArray("png"));
        QVERIFY(!QFileInfo::exists(data + QStringLiteral("/drag-Dead01")));
        QVERIFY(QFileInfo(live.Path()).isDir());
        QCOMPARE(ReadFile(home_->filePath(QStringLiteral("mine/爱你.png"))), QByteArray("mine"));
        // Written again, whole: a drop still reading the first has it as it was.
        QCOMPARE(drags.Write(QStringLiteral("爱你.png"), "again"), written);
        QCOMPARE(ReadFile(written), QByteArray("again"));
    }
    const QStringList left = QDir(data).entryList({QStringLiteral("drag-*")}, QDir::AllEntries | QDir::System);
    QCOMPARE(std::set<QString>(left.begin(), left.end()),
             (std::set<QString>{QStringLiteral("drag-Link01"), QFileInfo(live.Path()).fileName()}));
}

// Two packs of one name in the trash: the second is numbered, and the name's
// own percent signs stay as they are.
void TestLibrary::trashedNamesKeepTheirPercentSigns()
{
    const QString name = QStringLiteral("爱%1%2");
    const QString trash = home_->filePath(QStringLiteral("trash"));
    for (const QString &expected : {name, name + QStringLiteral(".2")}) {
        const QString pack = home_->filePath(name);
        QVERIFY(QDir().mkpath(pack));
        const TTrashed trashed = MoveToTrash(pack, trash, QDateTime(QDate(2027, 1, 3), QTime(1, 0)));
        QVERIFY2(trashed.error.isEmpty(), qPrintable(trashed.error));
        QCOMPARE(QFileInfo(trashed.path).fileName(), expected);
        QVERIFY(QFileInfo(trash + QStringLiteral("/info/") + expected + QStringLiteral(".trashinfo")).isFile());
    }
}

void TestLibrary::longPackNameIsElidedAndWholeInTheTooltip()
{
    const QString name = QStringLiteral("一个名字很长很长的表情包").repeated(5);
    const QString folder = home_->filePath(QStringLiteral("Pictures/Tessmir/") + name);
    QVERIFY(QDir().mkpath(folder));
    QImage face(24, 24, QImage::Format_ARGB32);
    face.fill(Qt::red);
    QVERIFY(face.save(folder + QStringLiteral("/红.png")));
    model_->Refresh();
    window_ = Window();
    window_->resize(500, 400);
    window_->show();
    QVERIFY(QTest::qWaitForWindowExposed(window_.get(), HangGuard));
    auto *packs = window_->findChild<QListWidget *>(QStringLiteral("Packs"));
    packs->setCurrentRow(2);
    auto *title = window_->findChild<QLabel *>(QStringLiteral("LTitle"));
    QVERIFY2(title->text().endsWith(QStringLiteral("…")), qPrintable(title->text()));
    QVERIFY(title->fontMetrics().horizontalAdvance(title->text()) <= title->width());
    QCOMPARE(ShownText(title->toolTip()), name);
    QCOMPARE(title->accessibleName(), name);
    // Wide enough, the whole name shows and the tooltip has nothing to add.
    window_->resize(4000, 400);
    QTRY_COMPARE_WITH_TIMEOUT(title->text(), name, HangGuard);
    QCOMPARE(title->toolTip(), QString());
}

void TestLibrary::theFirstFrameDecodesOnlyTheFacesInView()
{
    QPixmapCache::clear();
    QVERIFY(window_->Open(PackFile('A')));
    QVERIFY(QTest::qWaitForWindowExposed(window_.get(), HangGuard));
    auto *search = window_->findChild<QLineEdit *>(QStringLiteral("Search"));
    // Set up once the first frame is painted: it shows only over typed text.
    QTRY_VERIFY_WITH_TIMEOUT(search->isClearButtonEnabled(), HangGuard);
    QCOMPARE(Grid()->Count(), 195);
    const int side = Grid()->iconSize().width();
    int inView = 0, decoded = 0;
    for (int row = 0; row < Grid()->Count(); ++row) {
        // Qt measures every face by the last (the faces are of one size).
        const bool shown = Grid()->visualRect(Grid()->model()->index(row, 0)).intersects(Grid()->viewport()->rect()) ||
                           row == Grid()->Count() - 1;
        QPixmap thumbnail;
        const bool cached =
            QPixmapCache::find(QStringLiteral("face:%1:%2").arg(side).arg(Grid()->Face(row)->file), &thumbnail);
        QVERIFY2(cached == shown, qPrintable(QStringLiteral("row %1").arg(row)));
        if (cached) {
            QVERIFY(thumbnail.width() <= side && thumbnail.height() <= side);
            QVERIFY(!thumbnail.isNull());
            // Whether decoded by the import, ahead, or as it came into view:
            // the face's own picture.
            QCOMPARE(thumbnail.toImage(), QPixmap::fromImage(FaceThumbnail(Grid()->Face(row)->file, side)).toImage());
        }
        inView += shown;
        decoded += cached;
    }
    QVERIFY2(inView > 1 && inView < 60, qPrintable(QString::number(inView)));
    QCOMPARE(decoded, inView);
}

void TestLibrary::picturesDecodedAheadAreTheFacesOwn_data()
{
    QTest::addColumn<bool>("copiedBefore");
    // The two rows cover both places where the window can open, as the pictures to decode ahead
    // depend on which one it is.
    QTest::newRow("nothing copied yet: opens at the first pack") << false;
    QTest::newRow("opens at the recents") << true;
}

void TestLibrary::picturesDecodedAheadAreTheFacesOwn()
{
    QFETCH(bool, copiedBefore);
    for (const char letter : {'K', 'F', 'B'})
        ImportPackFile(PackFile(letter), model_->Library());
    if (copiedBefore) {
        model_->Refresh();
        model_->NoteCopied(model_->Packs().back().faces.back());
    }
    // As the importer starts: the library read before the window, and its
    // first pictures decoded on a thread of their own while the window is made.
    window_.reset();
    model_ = std::make_unique<TLibraryModel>(model_->Library(), ScanLibrary(model_->Library()), model_->DataFolder());
    QPixmapCache::clear();
    std::thread ahead(TFlibrary::PrepareToShowLibrary, model_->Packs(), TFlibrary::OpensAtFirstPack(*model_));
    window_ = Window();
    QVERIFY(window_->Open(QString()));
    ahead.join();
    QVERIFY(QTest::qWaitForWindowExposed(window_.get(), HangGuard));
    const auto own = [](const QString &file, int side) {
        return QPixmap::fromImage(FaceThumbnail(file, side)).toImage();
    };
    auto *packs = window_->findChild<QListWidget *>(QStringLiteral("Packs"));
    QCOMPARE(packs->count(), 2 + 3);
    for (int row = 2; row < packs->count(); ++row) {
        const TLibraryPack *pack = model_->Pack(packs->item(row)->data(Qt::UserRole).toString());
        QVERIFY(pack);
        const QSize side = packs->iconSize();
        // A picture not decoded ahead by the time the window was made comes
        // from the queue's threads.
        AWAIT(packs->item(row)->icon().pixmap(side).toImage() == own(pack->FirstFace(), side.width()));
    }
    QCOMPARE(Text("LTitle"), copiedBefore ? QStringLiteral("最近使用") : model_->Packs().front().name);
    QVERIFY(Grid()->Count() > 0);
    for (int row = 0; row < Grid()->Count(); ++row) {
        if (!Grid()->visualRect(Grid()->model()->index(row, 0)).intersects(Grid()->viewport()->rect()))
            continue;
        const int side = Grid()->iconSize().width();
        QPixmap thumbnail;
        // A face not decoded ahead comes from the grid's own threads.
        AWAIT(QPixmapCache::find(QStringLiteral("face:%1:%2").arg(side).arg(Grid()->Face(row)->file), &thumbnail));
        QCOMPARE(thumbnail.toImage(), own(Grid()->Face(row)->file, side));
    }
}

void TestLibrary::typingAnywhereSearchesEveryPack()
{
    for (const char letter : {'A', 'B', 'C'})
        QVERIFY(window_->Open(PackFile(letter)));
    QVERIFY(QTest::qWaitForWindowActive(window_.get(), HangGuard));
    auto *search = window_->findChild<QLineEdit *>(QStringLiteral("Search"));
    // A Chinese input method commits its text to whatever has the keyboard.
    Grid()->setFocus();
    QInputMethodEvent typed;
    typed.setCommitString(QStringLiteral("想你"));
    QApplication::sendEvent(Grid(), &typed);
    QCOMPARE(search->text(), QStringLiteral("想你"));
    QVERIFY(search->hasFocus());
    QCOMPARE(ShownPacks(), (std::set<QString>{QStringLiteral("QQ爱情"), QStringLiteral("QQ爱情表情③")}));
    for (int row = 0; row < Grid()->Count(); ++row)
        QVERIFY(Grid()->Face(row)->name.contains(QStringLiteral("想你")));
    QCOMPARE(Text("LCount"), QStringLiteral("找到 %1 个表情").arg(Grid()->Count()));

    // Down goes back to the results; letters typed in the packs list search too.
    QTest::keyClick(search, Qt::Key_Down);
    QVERIFY(Grid()->hasFocus());
    search->clear();
    auto *packs = window_->findChild<QListWidget *>(QStringLiteral("Packs"));
    packs->setFocus();
    QTest::keyClicks(packs, "QQ");
    QCOMPARE(search->text(), QStringLiteral("QQ"));
    QCOMPARE(ShownPacks().size(), size_t(3));
    QTest::keyClicks(search, "xyz");
    QCOMPARE(Grid()->Count(), 0);
    QCOMPARE(Text("LCount"), QStringLiteral("没有找到表情"));
}

void TestLibrary::escapeClearsTheSearchThenCloses()
{
    QVERIFY(window_->Open(PackFile('B')));
    QVERIFY(QTest::qWaitForWindowActive(window_.get(), HangGuard));
    QSignalSpy ended(window_.get(), &TFlibrary::Ended);
    QTest::keyClicks(Grid(), "qq");
    auto *search = window_->findChild<QLineEdit *>(QStringLiteral("Search"));
    QCOMPARE(search->text(), QStringLiteral("qq"));
    QTest::keyClick(search, Qt::Key_Escape);
    QCOMPARE(search->text(), QString());
    QVERIFY(window_->isVisible());
    QVERIFY(Grid()->hasFocus());
    QCOMPARE(Text("LTitle"), QStringLiteral("最近使用"));
    QTest::keyClick(Grid(), Qt::Key_Escape);
    QVERIFY(!window_->isVisible());
    QCOMPARE(ended.size(), 1);
}

// sizeRow is the row in the size box and also the number of the stored setting, as the end of the
// test checks. A side of 0 stands for the picture as it is in the file.
void TestLibrary::copyIsAPictureAndNeverAPath_data()
{
    QTest::addColumn<int>("sizeRow");
    QTest::addColumn<int>("side");
    QTest::newRow("as stored") << 0 << 0;
    QTest::newRow("64 px") << 1 << 64;
    QTest::newRow("32 px") << 2 << 32;
}

void TestLibrary::copyIsAPictureAndNeverAPath()
{
    QFETCH(int, sizeRow);
    QFETCH(int, side);
    QVERIFY(window_->Open(PackFile('F')));
    auto *size = window_->findChild<QComboBox *>(QStringLiteral("CopiedSize"));
    size->setCurrentIndex(sizeRow);
    // Setting the index in code does not emit activated, which Qt keeps for a choice made by the
    // user, so the test emits it itself.
    emit size->activated(sizeRow);
    // Emptied first, so that what is found afterwards can only come from the copy made below.
    QApplication::clipboard()->clear();

    Grid()->SetCurrentRow(4);
    QTest::keyClick(Grid(), Qt::Key_Return);
    const TLibraryFace &face = *Grid()->Face(4);
    const QMimeData *copied = QApplication::clipboard()->mimeData();
    QVERIFY(copied);
    // The order counts as well as the contents: the picture comes first, and neither plain text
    // nor a list of links is offered.
    QCOMPARE(copied->formats(), (QStringList{QStringLiteral("image/png"), QStringLiteral("x-special/gnome-copied-files"),
                                             QStringLiteral("text/html")}));
    const QByteArray png = copied->data(QStringLiteral("image/png"));
    const QImage picture = QImage::fromData(png, "PNG");
    if (side == 0) {
        // Stored size means the file's own bytes, not a picture decoded and encoded again, which
        // could look the same and still differ.
        QCOMPARE(png, ReadFile(face.file));
    } else {
        // The longer side gets the chosen size, so a picture that is not square keeps its other
        // side at or below it.
        QCOMPARE(qMax(picture.width(), picture.height()), side);
    }
    // The format GNOME's file manager uses: the operation on the first line, then the file's URL.
    // Here the path is wanted; the checks below keep it out of the formats a chat would paste.
    QCOMPARE(copied->data(QStringLiteral("x-special/gnome-copied-files")),
             "copy\n" + QUrl::fromLocalFile(face.file).toEncoded());
    // The HTML carries the same PNG bytes inside itself, so the receiving program needs no access
    // to the user's files.
    QVERIFY(copied->html().contains(QStringLiteral("data:image/png;base64,") + QString::fromLatin1(png.toBase64())));
    QVERIFY(!copied->html().contains(home_->path()));
    QVERIFY(!copied->hasText() && !copied->hasUrls());
    QVERIFY2(Text("LHint").startsWith(QStringLiteral("已复制“%1”").arg(face.name)), qPrintable(Text("LHint")));
    QCOMPARE(window_->findChild<QLabel *>(QStringLiteral("LHint"))->accessibleName(), Text("LHint"));

    // The size is remembered.
    QCOMPARE(TLibraryModel(model_->Library(), model_->DataFolder()).CopiedSize(), model_->CopiedSize());
    QCOMPARE(int(model_->CopiedSize()), sizeRow);
}

void TestLibrary::copiedFacesLeadTheRecents()
{
    QVERIFY(window_->Open(PackFile('F')));
    QVERIFY(QTest::qWaitForWindowExposed(window_.get(), HangGuard));
    const QRect third = Grid()->visualRect(Grid()->model()->index(2, 0));
    QTest::mouseClick(Grid()->viewport(), Qt::LeftButton, {}, third.center());
    Grid()->SetCurrentRow(5);
    QTest::keyClick(Grid(), Qt::Key_Return);
    const QString second = Grid()->Face(5)->id;
    const QString first = Grid()->Face(2)->id;
    window_->findChild<QListWidget *>(QStringLiteral("Packs"))->setCurrentRow(0);
    QCOMPARE(Text("LTitle"), QStringLiteral("最近使用"));
    QCOMPARE(Grid()->Count(), 2);
    QCOMPARE(Grid()->Face(0)->id, second);
    QCOMPARE(Grid()->Face(1)->id, first);
}

void TestLibrary::aCopyIsSaidBeforeItsRecordCouldNotBeSaved_data()
{
    QTest::addColumn<int>("key");
    QTest::addColumn<QString>("done");
    QTest::newRow("a copy") << int(Qt::Key_Return) << "已复制“%1”";
    QTest::newRow("a star") << int(Qt::Key_D) << "已收藏“%1”";
}

// The data folder is a file, so that no record can be written (root, whom
// no folder's mode stops, included): the face is copied or starred all the
// same, and the user is told so first, then that it was not recorded.
void TestLibrary::aCopyIsSaidBeforeItsRecordCouldNotBeSaved()
{
    QFETCH(int, key);
    QFETCH(QString, done);
    QVERIFY(window_->Open(PackFile('F')));
    QVERIFY(QTest::qWaitForWindowActive(window_.get(), HangGuard));
    QVERIFY(WriteFile(model_->DataFolder(), "not a folder"));
    QApplication::clipboard()->clear();
    Grid()->SetCurrentRow(4);
    const QString name = Grid()->Face(4)->name;
    QTest::keyClick(Grid(), Qt::Key(key), key == Qt::Key_D ? Qt::ControlModifier : Qt::NoModifier);
    const QStringList lines = Text("LHint").split(QLatin1Char('\n'));
    QVERIFY2(lines.size() >= 2, qPrintable(Text("LHint")));
    QVERIFY2(lines.first().startsWith(done.arg(name)), qPrintable(Text("LHint")));
    QVERIFY2(lines.last().contains(QStringLiteral("没有保存")), qPrintable(Text("LHint")));
    if (key == Qt::Key_Return)
        QVERIFY(QApplication::clipboard()->mimeData()->hasFormat(QStringLiteral("image/png")));
}

void TestLibrary::ctrlDStarsTheCurrentFace()
{
    QVERIFY(window_->Open(PackFile('F')));
    QVERIFY(QTest::qWaitForWindowActive(window_.get(), HangGuard));
    Grid()->SetCurrentRow(3);
    const QString id = Grid()->Face(3)->id;
    QTest::keyClick(Grid(), Qt::Key_D, Qt::ControlModifier);
    QVERIFY(model_->IsFavourite(*model_->Face(id)));
    QCOMPARE(Grid()->CurrentRow(), 3);
    QVERIFY(Grid()->model()->index(3, 0).data().toString().startsWith(QStringLiteral("★")));
    QCOMPARE(window_->findChild<QPushButton *>(QStringLiteral("BFavourite"))->accessibleName(), QStringLiteral("取消收藏"));
    window_->findChild<QListWidget *>(QStringLiteral("Packs"))->setCurrentRow(1);
    QCOMPARE(Grid()->Count(), 1);
    QCOMPARE(Grid()->Face(0)->id, id);
    // The button does the same: the favourite goes again.
    window_->findChild<QPushButton *>(QStringLiteral("BFavourite"))->click();
    QVERIFY(!model_->IsFavourite(*model_->Face(id)));
    QCOMPARE(Grid()->Count(), 0);
}

void TestLibrary::removingAPackAsksFirst()
{
    // Two packs, so that one remains after the removal. The one opened last is current and is the
    // one the buttons act on.
    QVERIFY(window_->Open(PackFile('K')));
    QVERIFY(window_->Open(PackFile('F')));
    // The model finds a pack by the full path of its folder.
    const QString folder = model_->Pack(home_->filePath(QStringLiteral("Pictures/Tessmir/爱情男孩")))->folder;
    auto *remove = window_->findChild<QPushButton *>(QStringLiteral("BRemove"));
    window_->findChild<QPushButton *>(QStringLiteral("BFolder"))->click();
    QCOMPARE(opened_, QList<QUrl>{QUrl::fromLocalFile(folder)});

    // First the user declines: the question is asked, naming the pack and the trash, and the
    // folder stays where it is.
    answer_ = false;
    remove->click();
    QCOMPARE(questions_.size(), 1);
    QVERIFY2(questions_[0].contains(QStringLiteral("爱情男孩")) && questions_[0].contains(QStringLiteral("回收站")),
             qPrintable(questions_[0]));
    QVERIFY(QFileInfo(folder).isDir());

    answer_ = true;
    remove->click();
    QVERIFY(!QFileInfo::exists(folder));
    // The desktop's trash keeps removed items in Trash/files below XDG_DATA_HOME, which init
    // pointed into the temporary home.
    QVERIFY(QFileInfo(home_->filePath(QStringLiteral("data/Trash/files/爱情男孩"))).isDir());
    QVERIFY(!model_->Pack(folder));
    // The two fixed rows and the pack that was not removed.
    QCOMPARE(window_->findChild<QListWidget *>(QStringLiteral("Packs"))->count(), 3);
    QVERIFY2(Text("LHint").contains(QStringLiteral("回收站")), qPrintable(Text("LHint")));
    // Nothing is shown that could still be removed.
    QVERIFY(!remove->isEnabled());
}

void TestLibrary::importButtonTakesTheChosenFile()
{
    // The dialog is cancelled first, and the library has to stay empty.
    chosen_.clear();
    window_->findChild<QPushButton *>(QStringLiteral("BImport"))->click();
    QVERIFY(model_->Packs().empty());
    chosen_ = PackFile('A');
    window_->findChild<QPushButton *>(QStringLiteral("BImport"))->click();
    QCOMPARE(model_->Packs().size(), size_t(1));
    QCOMPARE(Text("LTitle"), QStringLiteral("QQ爱情"));
}

namespace {

// A later start's socket, connected to the library's; -1 when it cannot be.
int ConnectedTo(const QByteArray &name)
{
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    memcpy(address.sun_path, name.constData(), size_t(name.size()));
    const int peer = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (peer >= 0 && ::connect(peer, reinterpret_cast<const sockaddr *>(&address),
                               socklen_t(offsetof(sockaddr_un, sun_path) + size_t(name.size()))) != 0) {
        ::close(peer);
        return -1;
    }
    return peer;
}

// How much of a start's message sent on peer the library has not read yet:
// a Unix socket counts what it sent until the other end has read it.
int Unread(int peer)
{
    int unread = -1;
    return ::ioctl(peer, SIOCOUTQ, &unread) == 0 ? unread : -1;
}

// The descriptors this process holds.
int OpenDescriptors()
{
    return int(QDir(QStringLiteral("/proc/self/fd")).entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot).size());
}

// A library of the faces folder in home, what arrives there, and its socket's name.
struct TListening {
    explicit TListening(const QTemporaryDir &home)
        : library(home.filePath(QStringLiteral("Pictures/Tessmir")))
        , address(TLibraryInstance::AddressOf(home.filePath(QStringLiteral("Pictures/Tessmir"))))
    {
        library.Listen();
    }

    TLibraryInstance library;
    QSignalSpy arrived{&library, &TLibraryInstance::Arrived};
    const QByteArray address;
};

// The library's answer to the start on peer, once it comes; 0 if none does.
char AnswerTo(int peer)
{
    char answer = 0;
    return QTest::qWaitFor([&] { return ::recv(peer, &answer, 1, MSG_DONTWAIT) == 1; }, HangGuard) ? answer : 0;
}

// What a start sends for pack.
QByteArray HandOverOf(const QString &pack)
{
    return QFile::encodeName(pack) + '\0';
}

// A start handing over on a thread of its own, as another process would.
// One that waits for a verdict ends once its library does, so a case
// declares it before the library.
struct TStart {
    TStart(const QString &library, const QString &pack)
        : instance(library)
        , thread([this, pack] {
            result = instance.HandOver(pack);
            done = true;
        })
    {
    }
    ~TStart() { thread.join(); }

    TLibraryInstance instance;
    TLibraryInstance::THandOver result;
    std::atomic<bool> done{false};
    std::thread thread;
};

} // namespace

// Paths that a careless message format would damage: one with a space and Chinese letters, an
// empty one, and one holding the newline that might have served as the end mark.
void TestLibrary::aSecondStartHandsItsPackOver_data()
{
    QTest::addColumn<QString>("pack");
    QTest::newRow("a pack") << QStringLiteral("/tmp/某个 表情包.cfc");
    QTest::newRow("only show") << QString();
    QTest::newRow("a newline in the name") << QStringLiteral("/tmp/a\nb.eip");
}

void TestLibrary::aSecondStartHandsItsPackOver()
{
    QFETCH(QString, pack);
    // No runtime folder, nor anything else of the environment's but the
    // faces folder, decides which library a start finds.
    const QByteArray savedRuntime = qgetenv("XDG_RUNTIME_DIR");
    qunsetenv("XDG_RUNTIME_DIR");
    const QString library = home_->filePath(QStringLiteral("Pictures/Tessmir"));
    std::optional<TStart> second;
    TLibraryInstance first(library);
    qputenv("XDG_RUNTIME_DIR", savedRuntime);
    QVERIFY(first.First());
    first.Listen();
    QSignalSpy arrived(&first, &TLibraryInstance::Arrived);
    // A library of another faces folder is another library.
    TLibraryInstance elsewhere(home_->filePath(QStringLiteral("elsewhere")));
    QVERIFY(elsewhere.First());
    second.emplace(library, pack);
    QVERIFY(!second->instance.First());
    AWAIT(arrived.size() == 1);
    QCOMPARE(arrived[0][0].toString(), pack);
    // A pack's start waits for the verdict; one that only asked to be shown does not.
    QCOMPARE(arrived[0][1].toULongLong() != 0, !pack.isEmpty());
    if (!pack.isEmpty()) {
        QVERIFY(!second->done);
        first.Imported(arrived[0][1].toULongLong());
    }
    AWAIT(second->done);
    QCOMPARE(second->result.result, TLibraryInstance::THandOver::Done);
}

void TestLibrary::theStartLearnsTheVerdict_data()
{
    QTest::addColumn<QString>("verdict");
    QTest::addColumn<int>("result");
    QTest::addColumn<QString>("message");
    QTest::newRow("imported") << "imported" << int(TLibraryInstance::THandOver::Done) << QString();
    QTest::newRow("refused") << "refused" << int(TLibraryInstance::THandOver::Refused)
                             << QStringLiteral("无法导入表情包 /tmp/坏.cfc：文件已损坏。\n第二行");
    QTest::newRow("the library ends first") << "ended" << int(TLibraryInstance::THandOver::LibraryEnded)
                                            << QStringLiteral("还没有说出表情包是否已导入就结束了");
}

void TestLibrary::theStartLearnsTheVerdict()
{
    QFETCH(QString, verdict);
    QFETCH(int, result);
    QFETCH(QString, message);
    const QString library = home_->filePath(QStringLiteral("Pictures/Tessmir"));
    std::optional<TStart> second;
    auto first = std::make_unique<TListening>(*home_);
    second.emplace(library, QStringLiteral("/tmp/坏.cfc"));
    AWAIT(first->arrived.size() == 1);
    const quint64 handOver = first->arrived[0][1].toULongLong();
    if (verdict == QLatin1String("imported"))
        first->library.Imported(handOver);
    else if (verdict == QLatin1String("refused"))
        first->library.Refused(handOver, message);
    else
        first.reset();
    AWAIT(second->done);
    QCOMPARE(int(second->result.result), result);
    if (verdict == QLatin1String("ended"))
        QVERIFY2(second->result.message.contains(message), qPrintable(second->result.message));
    else
        QCOMPARE(second->result.message, message);
}

void TestLibrary::anOlderStartReadsOnlyTheFirstAnswer()
{
    TListening first(*home_);
    const int peer = ConnectedTo(first.address);
    QVERIFY(peer >= 0);
    const QByteArray message = HandOverOf(QStringLiteral("/tmp/p.eip"));
    QCOMPARE(::send(peer, message.constData(), size_t(message.size()), MSG_NOSIGNAL), ssize_t(message.size()));
    QCOMPARE(AnswerTo(peer), 'k');
    // It ends there; the verdict that comes later goes nowhere, harmlessly.
    ::close(peer);
    AWAIT(first.arrived.size() == 1);
    first.library.Refused(first.arrived[0][1].toULongLong(), QStringLiteral("损坏"));
    first.library.Imported(first.arrived[0][1].toULongLong());
    TStart next(home_->filePath(QStringLiteral("Pictures/Tessmir")), QString());
    AWAIT(next.done);
    QCOMPARE(next.result.result, TLibraryInstance::THandOver::Done);
}

void TestLibrary::anEndedLibrarysNameIsTakenByTheNext()
{
    const QString library = home_->filePath(QStringLiteral("Pictures/Tessmir"));
    const auto entries = [this] {
        QStringList all;
        QDirIterator found(home_->path(), QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                           QDirIterator::Subdirectories);
        while (found.hasNext())
            all << found.next();
        return all;
    };
    const QStringList before = entries();
    auto first = std::make_unique<TLibraryInstance>(library);
    QVERIFY(first->First());
    QVERIFY(!TLibraryInstance(library).First());
    first.reset();
    // Whatever the ending, nothing stays that the next library must remove.
    TLibraryInstance next(library);
    QVERIFY(next.First());
    QCOMPARE(entries(), before);
}

void TestLibrary::anEndlessMessageIsCutOff()
{
    TListening first(*home_);
    const int peer = ConnectedTo(first.address);
    QVERIFY(peer >= 0);
    const QByteArray endless(20000, 'a');
    std::thread writer([&] { ::send(peer, endless.constData(), size_t(endless.size()), MSG_NOSIGNAL); });
    // The library hangs up on it, and takes nothing from it.
    char byte;
    QTRY_COMPARE_WITH_TIMEOUT(::recv(peer, &byte, 1, MSG_DONTWAIT), ssize_t(0), HangGuard);
    writer.join();
    ::close(peer);
    QCoreApplication::processEvents();
    QCOMPARE(first.arrived.size(), 0);
}

void TestLibrary::handOversArriveWholeHoweverTheyAreSent()
{
    TListening first(*home_);
    // One start says nothing, one hangs up halfway through its message, and
    // one sends its message a byte at a time: only the last is taken, whole,
    // and the first two hold nothing up.
    const int silent = ConnectedTo(first.address);
    const int quitter = ConnectedTo(first.address);
    const int slow = ConnectedTo(first.address);
    QVERIFY(silent >= 0 && quitter >= 0 && slow >= 0);
    QCOMPARE(::send(quitter, "/tmp/half", 9, MSG_NOSIGNAL), ssize_t(9));
    ::close(quitter);
    const QString pack = QStringLiteral("/tmp/某个 表情包.cfc");
    const QByteArray message = HandOverOf(pack);
    for (const char byte : message) {
        QCOMPARE(::send(slow, &byte, 1, MSG_NOSIGNAL), ssize_t(1));
        // Each byte is read before the next is sent, so that every read the
        // library makes holds one byte of the message.
        QVERIFY(QTest::qWaitFor([slow] { return Unread(slow) == 0; }, HangGuard));
    }
    QCOMPARE(AnswerTo(slow), 'k');
    ::close(slow);
    AWAIT(first.arrived.size() == 1);
    QCOMPARE(first.arrived[0][0].toString(), pack);
    // The silent one is hung up on after a few seconds.
    char byte;
    QTRY_COMPARE_WITH_TIMEOUT(::recv(silent, &byte, 1, MSG_DONTWAIT), ssize_t(0), HangGuard);
    ::close(silent);
    QCoreApplication::processEvents();
    QCOMPARE(first.arrived.size(), 1);
}

void TestLibrary::silentStartsTakeFewDescriptors()
{
    TListening first(*home_);
    const int before = OpenDescriptors();
    // A peer that holds 200 connections and never says a word.
    std::vector<int> silent;
    for (int i = 0; i < 200; ++i) {
        silent.push_back(ConnectedTo(first.address));
        QVERIFY(silent.back() >= 0);
    }
    // A start that speaks still gets through; the library takes starts in
    // the order they came, so it has taken every silent one by now.
    {
        TStart start(home_->filePath(QStringLiteral("Pictures/Tessmir")), QString());
        AWAIT(start.done);
        QCOMPARE(start.result.result, TLibraryInstance::THandOver::Done);
    }
    // The library's ends of them (the test holds its own 200): the oldest
    // were hung up on as newer ones came, long before their time was up.
    const int held = OpenDescriptors() - before - 200;
    QVERIFY2(held <= 32 + 4, qPrintable(QStringLiteral("%1 held").arg(held)));
    const auto hungUp = [&] {
        int count = 0;
        for (const int peer : silent) {
            char byte;
            count += ::recv(peer, &byte, 1, MSG_DONTWAIT) == 0;
        }
        return count;
    };
    AWAIT(hungUp() >= 200 - 32);
    for (const int peer : silent)
        ::close(peer);
}

void TestLibrary::startsWaitingForVerdictsAreBounded()
{
    TListening first(*home_);
    // Each start waits for its verdict on a descriptor of the library's;
    // beyond a bound, the next waits in the listening queue until one has
    // its verdict, and takes no descriptor meanwhile.
    std::vector<int> waiting;
    for (int i = 0; i < 64; ++i) {
        waiting.push_back(ConnectedTo(first.address));
        const QByteArray message = HandOverOf(QStringLiteral("/tmp/%1.cfc").arg(i));
        QCOMPARE(::send(waiting.back(), message.constData(), size_t(message.size()), MSG_NOSIGNAL),
                 ssize_t(message.size()));
        QCOMPARE(AnswerTo(waiting.back()), 'k');
    }
    const int queued = ConnectedTo(first.address);
    const QByteArray message = HandOverOf(QStringLiteral("/tmp/queued.cfc"));
    QCOMPARE(::send(queued, message.constData(), size_t(message.size()), MSG_NOSIGNAL), ssize_t(message.size()));
    AWAIT(first.arrived.size() == 64);
    // Were it taken, it would have its answer within milliseconds; the
    // wait only gives a library that takes it the time to show it.
    QTest::qWait(300);
    char byte;
    QCOMPARE(::recv(queued, &byte, 1, MSG_DONTWAIT), ssize_t(-1));
    QCOMPARE(first.arrived.size(), 64);
    first.library.Imported(first.arrived[0][1].toULongLong());
    QCOMPARE(AnswerTo(waiting[0]), 'y');
    QCOMPARE(AnswerTo(queued), 'k');
    AWAIT(first.arrived.size() == 65);
    QCOMPARE(first.arrived[64][0].toString(), QStringLiteral("/tmp/queued.cfc"));
    for (const int peer : waiting)
        ::close(peer);
    ::close(queued);
}

void TestLibrary::aStartWhileOutOfDescriptorsIsTakenLater()
{
    TListening first(*home_);
    const int peer = ConnectedTo(first.address);
    QVERIFY(peer >= 0);

    // No descriptor to spare: the lowest free one is the limit.
    rlimit saved;
    QCOMPARE(::getrlimit(RLIMIT_NOFILE, &saved), 0);
    const int lowest = ::dup(peer);
    QVERIFY(lowest >= 0);
    ::close(lowest);
    rlimit none = saved;
    none.rlim_cur = rlim_t(lowest);
    QCOMPARE(::setrlimit(RLIMIT_NOFILE, &none), 0);
    const QByteArray message = HandOverOf(QStringLiteral("/tmp/p.eip"));
    QCOMPARE(::send(peer, message.constData(), size_t(message.size()), MSG_NOSIGNAL), ssize_t(message.size()));
    // Asking the listening socket again and again while the start cannot be
    // taken would take the whole of a core; paused, the library's thread
    // uses next to nothing while this one does nothing either. A busy
    // machine can only make a spinning thread look idler, never the reverse.
    rusage start;
    QCOMPARE(::getrusage(RUSAGE_SELF, &start), 0);
    QElapsedTimer passed;
    passed.start();
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    rusage end;
    QCOMPARE(::getrusage(RUSAGE_SELF, &end), 0);
    const qint64 took = passed.elapsed();
    QCOMPARE(::setrlimit(RLIMIT_NOFILE, &saved), 0);
    const auto microseconds = [](const timeval &time) { return qint64(time.tv_sec) * 1000000 + time.tv_usec; };
    const qint64 used = (microseconds(end.ru_utime) + microseconds(end.ru_stime)) -
                        (microseconds(start.ru_utime) + microseconds(start.ru_stime));
    QVERIFY2(used < took * 1000 / 4, qPrintable(QStringLiteral("%1 µs of processor in %2 ms").arg(used).arg(took)));
    // It takes the start once it can.
    QCOMPARE(AnswerTo(peer), 'k');
    ::close(peer);
    AWAIT(first.arrived.size() == 1);
    QCOMPARE(first.arrived[0][0].toString(), QStringLiteral("/tmp/p.eip"));
}


// Opens the chat programs' menu from its button with the keyboard, as a user
// would, and returns its actions' texts; with choose, picks the action of that
// program (its key) with the keyboard, else closes the menu again.
QStringList TestLibrary::ChatMenu(const QString &choose, const std::function<void()> &meanwhile)
{
    auto *button = window_->findChild<QPushButton *>(QStringLiteral("BChats"));
    if (!button->isEnabled())
        return {};
    QStringList texts;
    bool seen = false;
    QTimer poll;
    connect(&poll, &QTimer::timeout, this, [&] {
        auto *menu = qobject_cast<QMenu *>(QApplication::activePopupWidget());
        if (!menu || seen)
            return;
        seen = true;
        if (meanwhile)
            meanwhile();
        QAction *chosen = nullptr;
        for (QAction *action : menu->actions()) {
            texts << action->text();
            if (action->objectName() == choose)
                chosen = action;
        }
        if (chosen) {
            menu->setActiveAction(chosen);
            QTest::keyClick(menu, Qt::Key_Return);
        } else
            QTest::keyClick(menu, Qt::Key_Escape);
    });
    poll.start(10);
    QTest::keyClick(button, Qt::Key_Space);
    // A menu that never showed leaves texts empty, which the caller's comparison reports.
    if (!QTest::qWaitFor([&seen] { return seen; }, HangGuard))
        return {};
    return texts;
}

void TestLibrary::chatMenuAddsAndRemovesEachProgram()
{
    QVERIFY(window_->Open(PackFile('F')));
    QVERIFY(QTest::qWaitForWindowExposed(window_.get(), HangGuard));
    const QString folder = model_->Packs().front().folder;
    const QStringList adding{QStringLiteral("加入 Pidgin"), QStringLiteral("加入 Pidgin 自定义表情（对方也能看到）"),
                             QStringLiteral("加入 Psi")};
    QCOMPARE(ChatMenu(), adding);
    auto *button = window_->findChild<QPushButton *>(QStringLiteral("BChats"));
    QCOMPARE(button->accessibleName(), QStringLiteral("聊天程序"));

    ChatMenu(QStringLiteral("pidgin-theme"));
    QCOMPARE(QFileInfo(Purple(QStringLiteral("smileys/爱情男孩"))).symLinkTarget(), folder + QStringLiteral("/.tessmir-pidgin"));
    QVERIFY(QFileInfo(folder + QStringLiteral("/.tessmir-pidgin/theme")).isFile());
    QCOMPARE(Text("LHint"), QStringLiteral("已把“爱情男孩”加入 Pidgin 表情主题：31 个表情。"));
    QCOMPARE(ChatMenu(), (QStringList{QStringLiteral("从 Pidgin 移除"), adding[1], adding[2]}));
    // Once more from the packs' own context menu, which holds the same menu.
    auto *packs = window_->findChild<QListWidget *>(QStringLiteral("Packs"));
    QStringList contextTexts;
    QTimer::singleShot(0, this, [&] {
        auto *menu = qobject_cast<QMenu *>(QApplication::activePopupWidget());
        QVERIFY(menu);
        for (QAction *action : menu->actions())
            contextTexts << action->text();
        menu->close();
    });
    emit packs->customContextMenuRequested(packs->visualItemRect(packs->item(2)).center());
    QVERIFY2(contextTexts.contains(QStringLiteral("聊天程序(&T)")), qPrintable(contextTexts.join(u'|')));

    ChatMenu(QStringLiteral("psi"));
    QVERIFY(QFileInfo(home_->filePath(QStringLiteral(".local/share/psi/iconsets/emoticons"))).isDir());
    QVERIFY2(Text("LHint").contains(QStringLiteral("Psi")), qPrintable(Text("LHint")));
    QCOMPARE(ChatMenu(), (QStringList{QStringLiteral("从 Pidgin 移除"), adding[1], QStringLiteral("从 Psi 移除")}));

    ChatMenu(QStringLiteral("pidgin-theme"));
    QVERIFY(!QFileInfo(Purple(QStringLiteral("smileys/爱情男孩"))).isSymLink());
    QCOMPARE(Text("LHint"), QStringLiteral("已把“爱情男孩”从 Pidgin 表情主题中移除。"));
    QCOMPARE(ChatMenu(), (QStringList{adding[0], adding[1], QStringLiteral("从 Psi 移除")}));

    // An error is said in Chinese and changes nothing else.
    QVERIFY(QDir(Purple(QStringLiteral("smileys"))).removeRecursively());
    WriteFile(Purple(QStringLiteral("smileys")), "not a folder");
    ChatMenu(QStringLiteral("pidgin-theme"));
    QVERIFY2(Text("LHint").startsWith(QStringLiteral("没能把“爱情男孩”加入 Pidgin 表情主题：")), qPrintable(Text("LHint")));
    QCOMPARE(ChatMenu(), (QStringList{adding[0], adding[1], QStringLiteral("从 Psi 移除")}));
}

void TestLibrary::removingAPackTakesItOutOfTheChatPrograms()
{
    QVERIFY(window_->Open(PackFile('K')));
    QVERIFY(window_->Open(PackFile('F')));
    ChatMenu(QStringLiteral("pidgin-theme"));
    ChatMenu(QStringLiteral("pidgin-smileys"));
    QVERIFY2(Text("LHint").startsWith(QStringLiteral("已把“爱情男孩”加入 Pidgin 自定义表情")), qPrintable(Text("LHint")));
    const QStringList pictures = QDir(Purple(QStringLiteral("custom_smiley"))).entryList(QDir::Files);
    QCOMPARE(pictures.size(), 31);
    QVERIFY(QFileInfo(Purple(QStringLiteral("smileys/爱情男孩"))).isSymLink());

    answer_ = true;
    window_->findChild<QPushButton *>(QStringLiteral("BRemove"))->click();
    QVERIFY(!model_->Pack(home_->filePath(QStringLiteral("Pictures/Tessmir/爱情男孩"))));
    QVERIFY(!QFileInfo(Purple(QStringLiteral("smileys/爱情男孩"))).isSymLink());
    QCOMPARE(QDir(Purple(QStringLiteral("custom_smiley"))).entryList(QDir::Files), QStringList());
    QVERIFY(!ReadFile(Purple(QStringLiteral("smileys.xml"))).contains("f13"));
    QCOMPARE(Text("LHint"), QStringLiteral("表情包“爱情男孩”已移到回收站。"));

    // A program that cannot be cleaned is named; the pack still goes.
    auto *packs = window_->findChild<QListWidget *>(QStringLiteral("Packs"));
    packs->setCurrentRow(2);
    ChatMenu(QStringLiteral("pidgin-smileys"));
    QVERIFY2(Text("LHint").startsWith(QStringLiteral("已把“爱你到永远”加入 Pidgin 自定义表情")), qPrintable(Text("LHint")));
    // Pidgin runs now, and does not answer on the bus.
    pidgin_.state = TPidginControl::TState::Unreachable;
    window_->findChild<QPushButton *>(QStringLiteral("BRemove"))->click();
    QVERIFY(model_->Packs().empty());
    QVERIFY2(Text("LHint").contains(QStringLiteral("没能把它从聊天程序中全部移除")), qPrintable(Text("LHint")));
}

void TestLibrary::importGivesPidginTheThemeOnlyWhereItIs_data()
{
    QTest::addColumn<bool>("hasPidgin");
    QTest::newRow("no Pidgin") << false;
    QTest::newRow("Pidgin's settings") << true;
}

void TestLibrary::importGivesPidginTheThemeOnlyWhereItIs()
{
    QFETCH(bool, hasPidgin);
    if (hasPidgin)
        QVERIFY(QDir().mkpath(Purple()));
    // The other programs are given packs only when the user asks.
    QVERIFY(QDir().mkpath(home_->filePath(QStringLiteral(".local/share/psi"))));
    QVERIFY(window_->Open(PackFile('F')));
    const QString folder = model_->Packs().front().folder;
    QCOMPARE(QFileInfo::exists(Purple()), hasPidgin);
    QCOMPARE(QFileInfo(Purple(QStringLiteral("smileys/爱情男孩"))).symLinkTarget(),
             hasPidgin ? folder + QStringLiteral("/.tessmir-pidgin") : QString());
    QVERIFY(!QFileInfo::exists(Purple(QStringLiteral("smileys.xml"))));
    QVERIFY(!QFileInfo::exists(home_->filePath(QStringLiteral(".local/share/psi/iconsets"))));
    QCOMPARE(Text("LCount"), QStringLiteral("已导入 31 个新表情"));
    if (hasPidgin)
        QCOMPARE(Text("LHint"), QStringLiteral("已把“爱情男孩”加入 Pidgin 表情主题：31 个表情。"));
    else
        QVERIFY2(!Text("LHint").contains(QStringLiteral("Pidgin")), qPrintable(Text("LHint")));
}

void TestLibrary::facesShowTheirShortcutForChats()
{
    QVERIFY(window_->Open(PackFile('F')));
    QStringList own;
    QStringList chat;
    for (int row = 0; row < Grid()->Count(); ++row) {
        const QModelIndex index = Grid()->model()->index(row, 0);
        own << Grid()->Face(row)->shortcut;
        chat << index.data(Qt::AccessibleDescriptionRole).toString();
    }
    const qsizetype f13 = own.indexOf(QStringLiteral("/f13"));
    const qsizetype f1 = own.indexOf(QStringLiteral("/f1"));
    QVERIFY(f13 >= 0 && f1 >= 0);
    QVERIFY2(chat[f13].startsWith(QStringLiteral("快捷键 /f13，聊天中输入 f13，")), qPrintable(chat[f13]));
    QVERIFY2(chat[f1].startsWith(QStringLiteral("快捷键 /f1，聊天中输入 f01，")), qPrintable(chat[f1]));
    const QString tooltip = ShownText(Grid()->model()->index(int(f13), 0).data(Qt::ToolTipRole).toString());
    QVERIFY2(tooltip.contains(QStringLiteral("快捷键：/f13\n聊天中输入：f13\n")), qPrintable(tooltip));
    // The same in a search, where faces of several packs meet.
    QVERIFY(window_->Open(PackFile('K')));
    QTest::keyClicks(Grid(), QStringLiteral("f13"));
    bool found = false;
    for (int row = 0; row < Grid()->Count(); ++row)
        if (Grid()->Face(row)->shortcut == QStringLiteral("/f13"))
            found = Grid()->model()->index(row, 0).data(Qt::AccessibleDescriptionRole).toString().contains(
                QStringLiteral("聊天中输入 f13，"));
    QVERIFY(found);
}

QTEST_MAIN(TestLibrary)
#include "tst_library.moc"
