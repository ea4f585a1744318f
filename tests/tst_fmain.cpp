/*
 * Checks the main window from the outside: clicks on buttons found by object name, then a look at
 * the pack files, the paths handed over for opening and the message boxes that result. Further
 * tests cover its looks, the built-in resources and addresses, and the process's signal setting.
 * Qt Test calls init before a test function or data row and cleanup after it, so none starts with
 * the window or record of the one before. The _data functions fill the rows that their namesakes
 * fetch. main builds the application object first, since widgets cannot exist without it.
 */
#include "Application.h"
#include "Umain.h"
#include "Waits.h"
#include "WindowTest.h"

#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QPushButton>
#include <QResource>
#include <QTabWidget>
#include <QTest>
#include <QToolButton>
#include <QWindow>

#include <csignal>
#include <sys/resource.h>
#include <unistd.h>

namespace {

// How long a window may take to be shown: only a hang guard.
constexpr int ShownWait = HangGuard;

// Pack A alone goes to the .eip name. Packs B to O share the .cfc name, so installing one of them
// replaces the one before.
const QString Eip = QStringLiteral("tessmir.eip");
const QString Cfc = QStringLiteral("tessmir.cfc");

// The mouse events are delivered before mouseClick returns, which is why callers look at files and
// records on the very next line. A wrong name is reported as a failure, but QVERIFY2 returns from
// this helper alone and the calling test runs on.
void Click(TFmain &window, const char *button)
{
    auto *widget = window.findChild<QAbstractButton *>(QLatin1String(button));
    QVERIFY2(widget, button);
    QTest::mouseClick(widget, Qt::LeftButton);
}

} // namespace

class TestFmain : public QObject {
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void eachButtonInstallsItsOwnPack_data();
    void eachButtonInstallsItsOwnPack();
    void secondCfcPackReplacesTheFirst();
    void sameButtonTwiceRewritesAndOpensAgain();
    void closingDeletesBothPackFiles_data();
    void closingDeletesBothPackFiles();
    void closingWithoutInstallTouchesNothing();
    void fileLeftByAnEarlierRunIsReplacedThenDeleted();
    void uncreatableTargetShowsOneMessageAndOpensNothing();
    void windowFrameAndPages();
    void picturesAreThoseOfThePngFiles();
    void packsAreStoredUncompressed();
    void windowWearsTheSkinInTheDesktopsFont();
    void installDirectoryRemovedWhileRunning();
    void missingPayloadSaysSoAndOpensNoOlderFile();
    void packFilesAreTheOwnersAlone();
    void closingLeavesAnotherProgramsPackAlone();
    void builtInAddressesAreEncrypted();
    void fileSizeLimitIsAnErrorNotAKill();

private:
    // The window is built on what desktop_ supplies, so it has to go first. Members are destroyed
    // in reverse order of declaration, which keeps that true even without cleanup.
    std::unique_ptr<TRecordingDesktop> desktop_;
    std::unique_ptr<TFmain> window_;
};

void TestFmain::init()
{
    desktop_ = std::make_unique<TRecordingDesktop>();
    window_ = std::make_unique<TFmain>(desktop_->Desktop());
    window_->show();
    // If the window is not exposed in time, init fails and Qt Test skips the test function, so no
    // click goes to a window that is not there.
    QVERIFY(QTest::qWaitForWindowExposed(window_.get(), ShownWait));
}

void TestFmain::cleanup()
{
    window_.reset();
    desktop_.reset();
}

void TestFmain::eachButtonInstallsItsOwnPack_data()
{
    QTest::addColumn<QString>("button");
    QTest::addColumn<char>("payload");
    QTest::addColumn<QString>("file");

    // The letters run on from A to O but the button numbers do not: SpeedButton12 installs K and
    // SpeedButton11 installs L.
    const struct {
        const char *button;
        char payload;
    } rows[] = {
        {"SpeedButton1", 'A'},  {"SpeedButton2", 'B'},  {"SpeedButton3", 'C'},  {"SpeedButton4", 'D'},
        {"SpeedButton5", 'E'},  {"SpeedButton6", 'F'},  {"SpeedButton7", 'G'},  {"SpeedButton8", 'H'},
        {"SpeedButton9", 'I'},  {"SpeedButton10", 'J'}, {"SpeedButton12", 'K'}, {"SpeedButton11", 'L'},
        {"SpeedButton13", 'M'}, {"SpeedButton14", 'N'}, {"SpeedButton15", 'O'},
    };
    for (const auto &row : rows) {
        // The second row, for example, is named "SpeedButton2 installs B" and expects the .cfc
        // name.
        QTest::addRow("%s installs %c", row.button, row.payload)
            << QString::fromLatin1(row.button) << row.payload << (row.payload == 'A' ? Eip : Cfc);
    }
}

void TestFmain::eachButtonInstallsItsOwnPack()
{
    QFETCH(QString, button);
    QFETCH(char, payload);
    QFETCH(QString, file);

    // Makes sure the program installs into the test's directory before anything is clicked.
    QCOMPARE(SysDir, desktop_->Directory());
    Click(*window_, button.toLatin1().constData());
    const QString path = desktop_->Directory() + QLatin1Char('/') + file;
    // An empty payload would match an empty file and prove nothing.
    QVERIFY(!Payload(payload).isEmpty());
    QCOMPARE(ReadFile(path), Payload(payload));
    QCOMPARE(desktop_->opened.size(), 1);
    QVERIFY(IsHandOverOf(desktop_->opened[0], path));
    // Exactly two files may be there: the pack and the hand-over beside it. Were the opened path
    // the pack itself, this list would hold the name twice and the directory once, and the
    // comparison would fail.
    QStringList expected{file, QFileInfo(desktop_->opened[0]).fileName()};
    expected.sort();
    QCOMPARE(QDir(desktop_->Directory()).entryList(QDir::Files, QDir::Name), expected);
}

void TestFmain::secondCfcPackReplacesTheFirst()
{
    Click(*window_, "SpeedButton2");
    Click(*window_, "SpeedButton3");
    const QString path = desktop_->PathOf("tessmir.cfc");
    QCOMPARE(ReadFile(path), Payload('C'));
    // Each click handed over a name of its own: the first pack is still
    // there for an importer that reads it late.
    QCOMPARE(desktop_->opened.size(), 2);
    QVERIFY(desktop_->opened[0] != desktop_->opened[1]);
    QCOMPARE(ReadFile(desktop_->opened[0]), Payload('B'));
    QVERIFY(IsHandOverOf(desktop_->opened[1], path));
}

void TestFmain::sameButtonTwiceRewritesAndOpensAgain()
{
    const QString path = desktop_->PathOf("tessmir.cfc");
    Click(*window_, "SpeedButton6");
    // Without this change a second click that wrote nothing would go unnoticed, as the file would
    // still hold pack F.
    WriteFile(path, "changed by the importer");
    Click(*window_, "SpeedButton6");
    QCOMPARE(ReadFile(path), Payload('F'));
    QCOMPARE(desktop_->opened.size(), 2);
    QVERIFY(IsHandOverOf(desktop_->opened[1], path));
}

void TestFmain::closingDeletesBothPackFiles_data()
{
    QTest::addColumn<QString>("how");
    QTest::newRow("Exit button") << "exit";
    QTest::newRow("close box") << "close box";
}

void TestFmain::closingDeletesBothPackFiles()
{
    QFETCH(QString, how);
    Click(*window_, "SpeedButton1");
    // One pack of either kind, so that both file names exist before the window closes.
    Click(*window_, "SpeedButton15");
    QVERIFY(QFileInfo::exists(desktop_->PathOf("tessmir.eip")));
    QVERIFY(QFileInfo::exists(desktop_->PathOf("tessmir.cfc")));

    // Two ways into the same clean-up: the program's own button, and a close request on the native
    // window, as a window manager's close box makes it.
    if (how == QLatin1String("exit"))
        Click(*window_, "NExit");
    else
        window_->windowHandle()->close();

    QVERIFY(!window_->isVisible());
    // The whole directory must be empty, so the hand-over files have to go as well as the two
    // packs.
    QVERIFY(QDir(desktop_->Directory()).isEmpty());
}

void TestFmain::closingWithoutInstallTouchesNothing()
{
    // The suffix of a pack but another name: closing must not delete by pattern.
    const QString other = desktop_->PathOf("someone-elses.cfc");
    WriteFile(other, "keep me");
    TMessageBoxCatcher boxes;
    window_->close();
    QVERIFY(!window_->isVisible());
    QCOMPARE(ReadFile(other), QByteArray("keep me"));
    QCOMPARE(QDir(desktop_->Directory()).entryList(QDir::Files), QStringList{"someone-elses.cfc"});
    QVERIFY(boxes.shown.isEmpty());
    QVERIFY(desktop_->opened.isEmpty());
}

void TestFmain::fileLeftByAnEarlierRunIsReplacedThenDeleted()
{
    const QString path = desktop_->PathOf("tessmir.cfc");
    // 1 << 20 is 1,048,576 bytes. If a shorter pack were written over them without cutting the
    // file, the rest of the x bytes would trail it and the comparison would fail.
    WriteFile(path, QByteArray(1 << 20, 'x'));
    Click(*window_, "SpeedButton8");
    QCOMPARE(ReadFile(path), Payload('H'));
    window_->close();
    QVERIFY(!QFileInfo::exists(path));
}

void TestFmain::uncreatableTargetShowsOneMessageAndOpensNothing()
{
    const QString path = desktop_->PathOf("tessmir.cfc");
    // A folder in the file's place stops the creation for any user, root included, which missing
    // write permission would not.
    QVERIFY(QDir().mkdir(path));
    TMessageBoxCatcher boxes;
    Click(*window_, "SpeedButton2");
    QCOMPARE(boxes.Texts(), QStringList{QStringLiteral("Cannot create file ") + path});
    // The system's text stays; the box says why in Chinese.
    QCOMPARE(boxes.shown.first().informative, QStringLiteral("目标位置是一个文件夹"));
    QCOMPARE(boxes.shown.first().buttonTexts, QStringList{QStringLiteral("确定")});
    QVERIFY(desktop_->opened.isEmpty());

    // The program runs on: the .eip pack still installs.
    QVERIFY(window_->isVisible());
    Click(*window_, "SpeedButton1");
    // A count of one also shows that the failed click before it added nothing.
    QCOMPARE(desktop_->opened.size(), 1);
    QVERIFY(IsHandOverOf(desktop_->opened[0], desktop_->PathOf("tessmir.eip")));
}

void TestFmain::windowFrameAndPages()
{
    QCOMPARE(window_->windowTitle(), QStringLiteral("Tessmir(请直接点击下面的按钮进行安装)") +
                                         QString(21, QLatin1Char(' ')) +
                                         QStringLiteral("欢迎您访问：www.tessmir.example"));
    const Qt::WindowFlags flags = window_->windowFlags();
    QVERIFY(flags.testFlag(Qt::WindowMaximizeButtonHint));
    QVERIFY(flags.testFlag(Qt::WindowCloseButtonHint));
    QVERIFY(!flags.testFlag(Qt::WindowMinimizeButtonHint));
    QCOMPARE(window_->size(), QSize(739, 585));
    // Equal cache keys mean that the window uses the application's icon itself, not another that
    // looks the same.
    QCOMPARE(QApplication::windowIcon().cacheKey(), window_->windowIcon().cacheKey());
    // Square at every size of the icon theme, as panels and task lists want.
    QCOMPARE(window_->windowIcon().availableSizes(),
             QList<QSize>({{16, 16}, {22, 22}, {24, 24}, {32, 32}, {48, 48}, {64, 64}, {128, 128}}));
    QVERIFY(window_->windowIcon().pixmap(48).toImage().hasAlphaChannel());

    auto *pages = window_->findChild<QTabWidget *>(QStringLiteral("PageControl1"));
    QVERIFY(pages);
    QCOMPARE(pages->currentIndex(), 0);
    QStringList tabs;
    // Object name and caption go into one string, so a page that moved, was renamed or got
    // another's caption shows up in a single comparison. The sheet numbers do not follow the order
    // of the tabs.
    for (int i = 0; i < pages->count(); ++i)
        tabs << pages->widget(i)->objectName() + QLatin1Char(' ') + pages->tabText(i);
    QCOMPARE(tabs, QStringList({"TabSheet1 Tessmir", "TabSheet4 ★彩铃下载", "TabSheet7 常用搜索", "TabSheet3 网络电台",
                                "TabSheet6 网络电视", "TabSheet5 精品软件", "TabSheet2 金牌用户榜"}));

    // The pages take the full new width and leave 700 - 489 = 211 pixels below them.
    window_->resize(1000, 700);
    QCOMPARE(pages->geometry(), QRect(0, 0, 1000, 489));
}

// The previews and the icon are stored decoded; what the window shows must
// be, pixel for pixel, what it showed when it decoded the PNG files.
void TestFmain::picturesAreThoseOfThePngFiles()
{
    // QImage's comparison fails on differing pixel formats. The trip through QPixmap gives the
    // PNG's image the format that the icon's pixmap comes back in.
    const auto fromPng = [](const QString &path) { return QPixmap::fromImage(QImage(path)).toImage(); };
    // The order is that of the preview letters, not of the button numbers: index 10 is
    // SpeedButton12 and belongs to k.png.
    const char *buttons[] = {"SpeedButton1", "SpeedButton2",  "SpeedButton3",  "SpeedButton4",  "SpeedButton5",
                             "SpeedButton6", "SpeedButton7",  "SpeedButton8",  "SpeedButton9",  "SpeedButton10",
                             "SpeedButton12", "SpeedButton11", "SpeedButton13", "SpeedButton14", "SpeedButton15"};
    for (int i = 0; i < 15; ++i) {
        const auto *button = window_->findChild<QToolButton *>(QLatin1String(buttons[i]));
        QVERIFY2(button, buttons[i]);
        const QImage preview = fromPng(QStringLiteral(":/previews/%1.png").arg(QChar(u'a' + i)));
        QVERIFY2(button->icon().pixmap(button->iconSize()).toImage() == preview, buttons[i]);
    }
    for (const QSize &size : window_->windowIcon().availableSizes()) {
        // arg() fills both places, so size 16 is looked up in the folder 16x16.
        const QImage icon = fromPng(QStringLiteral(":/icons/%1x%1/apps/tessmir.png").arg(size.width()));
        QVERIFY2(window_->windowIcon().pixmap(size).toImage() == icon, qPrintable(QString::number(size.width())));
    }
}

void TestFmain::packsAreStoredUncompressed()
{
    // Installing writes straight from the program's mapped bytes, without a copy.
    for (char letter = 'A'; letter <= 'O'; ++letter) {
        const QResource pack(QStringLiteral(":/EXECUTABLE/") + QLatin1Char(letter));
        // A resource that does not exist is not compressed either, so it has to be ruled out
        // before the next check means anything.
        QVERIFY2(pack.isValid(), qPrintable(pack.fileName()));
        QCOMPARE(pack.compressionAlgorithm(), QResource::NoCompression);
    }
}

void TestFmain::windowWearsTheSkinInTheDesktopsFont()
{
    // Inside the border, beside the picture or the caption.
    const auto face = [this](const char *name) {
        auto *control = window_->findChild<QWidget *>(QLatin1String(name));
        return control->grab().toImage().pixelColor(4, control->height() / 2);
    };
    QCOMPARE(face("SpeedButton1"), QColor(0xff, 0xfa, 0xfc));
    QCOMPARE(face("NExit"), QColor(0xff, 0xe3, 0xeb));
    for (const char *name : {"SpeedButton15", "BHelp", "PageControl1"}) {
        const QFont font = window_->findChild<QWidget *>(QLatin1String(name))->font();
        // pixelSize() is -1 for a font sized in points, so this also holds the size to pixels,
        // whatever the screen's resolution.
        QCOMPARE(font.pixelSize(), 11);
        QVERIFY(font.family() != QStringLiteral("MS Sans Serif"));
    }
}

void TestFmain::installDirectoryRemovedWhileRunning()
{
    Click(*window_, "SpeedButton2");
    // Takes the first pack and its hand-over away too, so the window later closes with nothing
    // left to delete.
    QVERIFY(QDir(desktop_->Directory()).removeRecursively());
    TMessageBoxCatcher boxes;
    Click(*window_, "SpeedButton3");
    QCOMPARE(boxes.Texts(), QStringList{QStringLiteral("Cannot create file ") + desktop_->PathOf("tessmir.cfc")});
    // Still the one from the first click; the failed install opened nothing.
    QCOMPARE(desktop_->opened.size(), 1);
    QVERIFY(window_->close());
    QVERIFY(!window_->isVisible());
}

void TestFmain::missingPayloadSaysSoAndOpensNoOlderFile()
{
    // A .cfc of another pack, left from an earlier install.
    WriteFile(desktop_->PathOf("tessmir.cfc"), "an older pack");
    // Unregisters the packs while the window is running, so the click finds none for its button.
    Q_CLEANUP_RESOURCE(payloads);
    TMessageBoxCatcher boxes;
    Click(*window_, "SpeedButton2");
    // Registered again before the first check, because a failing check returns at once and would
    // leave the tests after this one without packs.
    Q_INIT_RESOURCE(payloads);
    QCOMPARE(boxes.Texts(), QStringList{QStringLiteral("这套表情不在程序中，无法安装。")});
    QVERIFY(desktop_->opened.isEmpty());
    QCOMPARE(ReadFile(desktop_->PathOf("tessmir.cfc")), QByteArray("an older pack"));

    // The same button works again once its pack is back, and now the older file is replaced.
    Click(*window_, "SpeedButton2");
    QCOMPARE(ReadFile(desktop_->PathOf("tessmir.cfc")), Payload('B'));
}

void TestFmain::packFilesAreTheOwnersAlone()
{
    Click(*window_, "SpeedButton1");
    Click(*window_, "SpeedButton5");
    for (const char *name : {"tessmir.eip", "tessmir.cfc"}) {
        const QFileInfo file(desktop_->PathOf(name));
        // Qt reports the current user's rights beside the owner's, so those bits are masked out.
        // Group and other bits stay in and must be zero, which makes the expected mode 0600.
        QCOMPARE(file.permissions() & ~(QFile::ReadUser | QFile::WriteUser),
                 QFile::ReadOwner | QFile::WriteOwner);
    }
    // The real install directory is the user's private runtime directory.
    const QFileInfo runtime(GetSystemDirectory());
    QCOMPARE(runtime.ownerId(), ::geteuid());
    QCOMPARE(runtime.permissions() & ~(QFile::ReadUser | QFile::WriteUser | QFile::ExeUser),
             QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}

void TestFmain::closingLeavesAnotherProgramsPackAlone()
{
    Click(*window_, "SpeedButton1");
    Click(*window_, "SpeedButton2");
    // A second Tessmir installs a .cfc of its own, under the same name.
    const QString cfc = desktop_->PathOf("tessmir.cfc");
    // Removed first, so that the name stands for a new file and not for this window's own file
    // with other contents.
    QVERIFY(QFile::remove(cfc));
    WriteFile(cfc, Payload('K'));
    QVERIFY(window_->close());
    QCOMPARE(ReadFile(cfc), Payload('K'));
    QVERIFY(!QFileInfo::exists(desktop_->PathOf("tessmir.eip")));
}

void TestFmain::builtInAddressesAreEncrypted()
{
    // The pages that offer software and ringtones to download, and the
    // search portal, never travel unencrypted.
    const TWebAddresses addresses = BuiltInWebAddresses();
    QCOMPARE(addresses.Publisher, QStringLiteral("https://www.tessmir.example"));
    QCOMPARE(QUrl(addresses.Publisher + QStringLiteral("/soft.htm")).scheme(), QStringLiteral("https"));
    // The scheme alone is fixed here; the portal's host may change without touching this test.
    QCOMPARE(QUrl(addresses.SearchPortal).scheme(), QStringLiteral("https"));
}

void TestFmain::fileSizeLimitIsAnErrorNotAKill()
{
    // The program, not the test, keeps a file-size limit from killing it.
    struct sigaction current;
    // With no new action given, sigaction just reports the present one. While SIGXFSZ is ignored,
    // a write past the limit fails with an error that the program can show, instead of ending the
    // process.
    QCOMPARE(::sigaction(SIGXFSZ, nullptr, &current), 0);
    QVERIFY(current.sa_handler == SIG_IGN);

    struct rlimit saved;
    QCOMPARE(::getrlimit(RLIMIT_FSIZE, &saved), 0);
    // A copy with just the soft limit lowered. The hard limit stays, so the old value can be set
    // again without privileges.
    struct rlimit small = saved;
    // 1,048,576 bytes. Pack A has to be larger than this, or the install would succeed and no box
    // would appear.
    small.rlim_cur = 1 << 20;
    QCOMPARE(::setrlimit(RLIMIT_FSIZE, &small), 0);
    TMessageBoxCatcher boxes;
    // The limit holds for this click and is lifted before the checks, which may return early and
    // would leave later tests unable to write larger files.
    Click(*window_, "SpeedButton1");
    ::setrlimit(RLIMIT_FSIZE, &saved);

    const QString eip = desktop_->PathOf("tessmir.eip");
    QCOMPARE(boxes.Texts(), QStringList{QStringLiteral("Cannot write file ") + eip});
    QCOMPARE(boxes.shown.first().informative, QStringLiteral("文件太大"));
    // The part written before the limit was reached must not stay behind as a broken pack.
    QVERIFY(!QFileInfo::exists(eip));
    QVERIFY(desktop_->opened.isEmpty());
    QVERIFY(window_->isVisible());
}

int main(int argc, char **argv)
{
    // The program's own application object, with its Chinese translation.
    TApplication application(argc, argv);
    TestFmain test;
    // The result is the number of failed tests, so the exit status is 0 when all pass.
    return QTest::qExec(&test, argc, argv);
}
#include "tst_fmain.moc"
