#include "Umain.h"
#include "ui_Umain.h"

#include "BuildConstants.h"
#include "DesktopFonts.h"
#include "FileSystem.h"
#include "PackGrid.h"
#include "Handlers.h"
#include "ResourceExport.h"
#include "SkinData.h"
#include "StoredImage.h"
#include "Uhelp.h"
#include "WindowSetup.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QFile>
#include <QMenu>
#include <QMessageBox>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <iterator>
#include <utility>
#include <vector>
#include <stdexcept>

#include <fcntl.h>
#include <unistd.h>

QString SysDir;

namespace {

constexpr char EipSuffix[] = "/tessmir.eip";
constexpr char CfcSuffix[] = "/tessmir.cfc";

} // namespace

// One pack: the button that installs it, the stored payload it writes and the
// file name it writes it under in SysDir.
struct TPackRow {
    QToolButton *Ui::Fmain::*button;
    void (TFmain::*click)();
    const char *resourceName;
    const char *suffix;
};

namespace {

// The catalogue, in reading order of the grid on the pack page. The resource
// letters follow that order; the button names do not (rows 11 and 12).
const TPackRow PackCatalogue[] = {
    {&Ui::Fmain::SpeedButton1, &TFmain::SpeedButton1Click, "a", EipSuffix},
    {&Ui::Fmain::SpeedButton2, &TFmain::SpeedButton2Click, "b", CfcSuffix},
    {&Ui::Fmain::SpeedButton3, &TFmain::SpeedButton3Click, "c", CfcSuffix},
    {&Ui::Fmain::SpeedButton4, &TFmain::SpeedButton4Click, "d", CfcSuffix},
    {&Ui::Fmain::SpeedButton5, &TFmain::SpeedButton5Click, "e", CfcSuffix},
    {&Ui::Fmain::SpeedButton6, &TFmain::SpeedButton6Click, "f", CfcSuffix},
    {&Ui::Fmain::SpeedButton7, &TFmain::SpeedButton7Click, "g", CfcSuffix},
    {&Ui::Fmain::SpeedButton8, &TFmain::SpeedButton8Click, "h", CfcSuffix},
    {&Ui::Fmain::SpeedButton9, &TFmain::SpeedButton9Click, "i", CfcSuffix},
    {&Ui::Fmain::SpeedButton10, &TFmain::SpeedButton10Click, "j", CfcSuffix},
    {&Ui::Fmain::SpeedButton12, &TFmain::SpeedButton12Click, "k", CfcSuffix},
    {&Ui::Fmain::SpeedButton11, &TFmain::SpeedButton11Click, "l", CfcSuffix},
    {&Ui::Fmain::SpeedButton13, &TFmain::SpeedButton13Click, "m", CfcSuffix},
    {&Ui::Fmain::SpeedButton14, &TFmain::SpeedButton14Click, "n", CfcSuffix},
    {&Ui::Fmain::SpeedButton15, &TFmain::SpeedButton15Click, "o", CfcSuffix},
};

// The row of the pack that button installs: the catalogue alone says which
// row that is.
const TPackRow &PackRow(QToolButton *Ui::Fmain::*button)
{
    return *std::find_if(std::begin(PackCatalogue), std::end(PackCatalogue),
                         [button](const TPackRow &row) { return row.button == button; });
}

enum class TSite { Publisher, SearchPortal };

} // namespace

// A web page: its tab, its browser, its show handler and what it loads.
struct TWebPage {
    QWidget *Ui::Fmain::*page;
    TWebBrowser *Ui::Fmain::*browser;
    void (TFmain::*show)();
    TSite site;
    const char *path;
};

// An item of the page menu and the page it makes visible.
struct TPageMenuItem {
    QAction *Ui::Fmain::*item;
    void (TFmain::*click)();
    QWidget *Ui::Fmain::*page;
};

namespace {

// In tab order; the browsers are not numbered in that order.
const TWebPage WebPages[] = {
    {&Ui::Fmain::TabSheet4, &Ui::Fmain::WebBrowser3, &TFmain::TabSheet4Show, TSite::Publisher, "/cailing.htm"},
    {&Ui::Fmain::TabSheet7, &Ui::Fmain::WebBrowser6, &TFmain::TabSheet7Show, TSite::SearchPortal, ""},
    {&Ui::Fmain::TabSheet3, &Ui::Fmain::WebBrowser2, &TFmain::TabSheet3Show, TSite::Publisher, "/radio.htm"},
    {&Ui::Fmain::TabSheet6, &Ui::Fmain::WebBrowser5, &TFmain::TabSheet6Show, TSite::Publisher, "/tv.htm"},
    {&Ui::Fmain::TabSheet5, &Ui::Fmain::WebBrowser4, &TFmain::TabSheet5Show, TSite::Publisher, "/soft.htm"},
    {&Ui::Fmain::TabSheet2, &Ui::Fmain::WebBrowser1, &TFmain::TabSheet2Show, TSite::Publisher, "/gooduser.htm"},
};

// In menu order, which is not the tab order.
const TPageMenuItem PageMenu[] = {
    {&Ui::Fmain::QQ1, &TFmain::QQ1Click, &Ui::Fmain::TabSheet1},
    {&Ui::Fmain::N1, &TFmain::N1Click, &Ui::Fmain::TabSheet7},
    {&Ui::Fmain::N2, &TFmain::N2Click, &Ui::Fmain::TabSheet4},
    {&Ui::Fmain::N3, &TFmain::N3Click, &Ui::Fmain::TabSheet3},
    {&Ui::Fmain::N4, &TFmain::N4Click, &Ui::Fmain::TabSheet6},
    {&Ui::Fmain::N5, &TFmain::N5Click, &Ui::Fmain::TabSheet5},
    {&Ui::Fmain::N6, &TFmain::N6Click, &Ui::Fmain::TabSheet2},
};

// Seven lines with an empty line between each two. (Qt's message box breaks
// lines at line feeds, not at carriage returns.)
constexpr char AboutText[] = "        ★ 关于本软件 ★\n\n"
                             "------------------------------------\n\n"
                             "软件名称：Tessmir\n\n"
                             "开 发 者：Brinmoor软件工作室\n\n"
                             "电子邮箱：" TESSMIR_CONTACT_EMAIL "\n\n"
                             "作品主页：" TESSMIR_PUBLISHER_SITE "/soft.htm\n\n"
                             "------------------------------------";

// A pack's preview, named by its resource letter: stored decoded, so that
// the page shows without decoding fifteen pictures first. A screen of more
// than one device pixel to the pixel takes the one drawn at twice the size,
// decoded then.
QIcon PreviewIcon(const char *letter)
{
    const QString preview = QStringLiteral(":/previews/") + QLatin1String(letter);
    QIcon icon(QPixmap::fromImage(StoredImage(preview + QStringLiteral(".qimg"))));
    if (qApp->devicePixelRatio() > 1)
        icon.addFile(preview + QStringLiteral("@2x.png"));
    return icon;
}

QString Caption()
{
    return QStringLiteral("Tessmir(请直接点击下面的按钮进行安装)") + QString(21, QLatin1Char(' ')) +
           QStringLiteral("欢迎您访问：") + QLatin1String(BuildConstants::PublisherSite);
}

} // namespace

TWebAddresses BuiltInWebAddresses()
{
    // Pages that offer software and ringtones to download never travel unencrypted.
    return {QStringLiteral("https://") + QLatin1String(BuildConstants::PublisherSite),
            QLatin1String(BuildConstants::SearchPortalUrl)};
}

TFmain::TFmain(TDesktop desktop, TWebAddresses addresses, QWidget *parent)
    : QWidget(parent, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                          Qt::WindowMaximizeButtonHint | Qt::WindowCloseButtonHint)
    , ui(std::make_unique<Ui::Fmain>())
    , desktop_(std::move(desktop))
    , addresses_(std::move(addresses))
    , RE(new TResourceExport(this))
    , PopupMenu1(new QMenu(this))
    , SkinData1(new TSkinData(this))
{
    {
        const TDesktopWindowFont desktopFont(this);
        ui->setupUi(this);
    }
    ShowPictures();
    PlaceWindow();
    ConnectButtons();
    ConnectPages();
    ConnectPageMenu();
    // Last, once every control it draws is on the window.
    UseProgramSkin(*SkinData1);

    Guarded(this, &TFmain::FormCreate)();
}

void TFmain::ShowPictures()
{
    for (const TPackRow &row : PackCatalogue)
        (ui.get()->*row.button)->setIcon(PreviewIcon(row.resourceName));
    setWindowIcon(ProgramIcon());
    UseDesktopFonts(this);
    UseSharpPictures(this);
}

void TFmain::PlaceWindow()
{
    setWindowTitle(Caption());
    // How the face library finds this window among the desktop's, to open
    // beside it rather than over the pack buttons.
    setWindowRole(QString::fromLatin1(PacksWindowRole));
    CentreOnDesktop(this);
}

void TFmain::ConnectButtons()
{
    connect(ui->NExit, &QPushButton::clicked, this, Guarded(this, &TFmain::NExitClick));
    connect(ui->BHelp, &QPushButton::clicked, this, Guarded(this, &TFmain::BHelpClick));
    connect(ui->BAbout, &QPushButton::clicked, this, Guarded(this, &TFmain::BAboutClick));
    std::vector<QAbstractButton *> packButtons;
    for (const TPackRow &row : PackCatalogue) {
        QToolButton *button = ui.get()->*row.button;
        connect(button, &QToolButton::clicked, this, Guarded(this, row.click));
        button->setAccessibleDescription(button->toolTip());
        packButtons.push_back(button);
    }
    // The grid's reading order: five packs to a row.
    new TPackGrid(std::move(packButtons), 5, this);
    NameForScreenReaders(this);
    ShowAsFrame(staticMetaObject);
}

void TFmain::ConnectPages()
{
    for (const TWebPage &page : WebPages)
        (ui.get()->*page.browser)->SetHost(desktop_.Browser);
    connect(ui->PageControl1, &QTabWidget::currentChanged, this, Guarded(this, &TFmain::PageChanged));
    shownPage_ = ui->PageControl1->currentWidget();
    // Ctrl+PgUp and Ctrl+PgDn step through the pages, also from inside a web page.
    for (const auto &[keys, step] : {std::pair{Qt::CTRL | Qt::Key_PageUp, -1}, std::pair{Qt::CTRL | Qt::Key_PageDown, 1}}) {
        auto *action = new QAction(this);
        action->setShortcut(QKeySequence(keys));
        action->setShortcutContext(Qt::WindowShortcut);
        addAction(action);
        connect(action, &QAction::triggered, this, [this, step = step] { StepPage(step); });
    }
}

void TFmain::ConnectPageMenu()
{
    // The page menu belongs to the window and to the tab strip; a web page
    // keeps its own context menu.
    PopupMenu1->setObjectName(QStringLiteral("PopupMenu1"));
    for (const TPageMenuItem &item : PageMenu) {
        PopupMenu1->addAction(ui.get()->*item.item);
        connect(ui.get()->*item.item, &QAction::triggered, this, Guarded(this, item.click));
    }
    connect(this, &QWidget::customContextMenuRequested, this,
            [this](const QPoint &at) { PopupMenu1->popup(mapToGlobal(at)); });
    connect(ui->PageControl1, &QWidget::customContextMenuRequested, this,
            [this](const QPoint &at) { PopupMenu1->popup(ui->PageControl1->mapToGlobal(at)); });
}

TFmain::~TFmain() = default;

void TFmain::FormCreate()
{
    SysDir = desktop_.SystemDirectory();
    installFolder_ = std::make_shared<const TFolder>(TFolder::Open(SysDir));
    QApplication::setWindowIcon(windowIcon());
}

void TFmain::NExitClick()
{
    close();
}

void TFmain::BHelpClick()
{
    if (!Fhelp)
        return;
    Fhelp->show();
    Fhelp->raise();
    Fhelp->activateWindow();
}

void TFmain::BAboutClick()
{
    QMessageBox box(QMessageBox::NoIcon, QApplication::applicationName(), QString::fromUtf8(AboutText),
                    QMessageBox::Ok, this);
    box.setTextFormat(Qt::PlainText);
    box.exec();
}

void TFmain::PageChanged(int index)
{
    const QWidget *shown = ui->PageControl1->widget(index);
    for (const TWebPage &page : WebPages) {
        // A hidden page keeps no renderer: showing it again reloads it anyway.
        if (ui.get()->*page.page == shownPage_)
            (ui.get()->*page.browser)->Discard();
        if (ui.get()->*page.page == shown)
            (this->*page.show)();
    }
    shownPage_ = ui->PageControl1->widget(index);
}

void TFmain::StepPage(int step)
{
    const int count = ui->PageControl1->count();
    ui->PageControl1->setCurrentIndex((ui->PageControl1->currentIndex() + step + count) % count);
}

void TFmain::ShowWebPage(const TWebPage &page)
{
    const QString address =
        page.site == TSite::Publisher ? addresses_.Publisher + QLatin1String(page.path) : addresses_.SearchPortal;
    (ui.get()->*page.browser)->Navigate(address);
}

void TFmain::ShowPage(const TPageMenuItem &item)
{
    ui->PageControl1->setCurrentWidget(ui.get()->*item.page);
}

void TFmain::InstallPack(const TPackRow &row)
{
    if (!installFolder_)
        throw std::runtime_error("没有可以写入表情包的私有文件夹，无法安装。");
    const QString target = SysDir + QLatin1String(row.suffix);
    RE->SetExportFileName(target);
    RE->SetOverwrite(true);
    RE->SetResourceCategory(QStringLiteral("EXECUTABLE"));
    RE->SetResourceName(QLatin1String(row.resourceName));
    // A pack that is not in the program must not open whatever file an
    // earlier install left at the target: that may be another pack.
    const TExportResult result = RE->ExportResource();
    if (result == erResourceNotFound || result == erLoadResourceError)
        throw std::runtime_error("这套表情不在程序中，无法安装。");
    // This process wrote it, and removes it again: this file, as the
    // exporter's descriptor saw it, not another program's under the name.
    const QString written = QLatin1String(row.suffix + 1);
    ClaimFile(installFolder_, written, RE->Written());
    if (FileExists(target))
        desktop_.Open(HandOverName(row, written), [this](const QString &path) { OpenerRefused(path); });
}

QString TFmain::HandOverName(const TPackRow &row, const QString &written)
{
    const QString type = written.mid(written.lastIndexOf(QLatin1Char('.')));
    const QByteArray from = QFile::encodeName(written);
    // An importer reads its pack within seconds of the click; a name a
    // minute old, or beyond the last 16, has been read or never will be.
    const auto now = std::chrono::steady_clock::now();
    while (!handedOver_.empty() &&
           (handedOver_.size() >= 16 || now - handedOver_.front().when > std::chrono::minutes(1))) {
        DeleteOwnFile(handedOver_.front().path);
        handedOver_.pop_front();
    }
    for (;;) {
        const QString name = QStringLiteral("tessmir-%1-%2-%3%4")
                                 .arg(QLatin1String(row.resourceName))
                                 .arg(::getpid())
                                 .arg(++handedOverCount_)
                                 .arg(type);
        const QByteArray to = QFile::encodeName(name);
        if (::linkat(installFolder_->Descriptor(), from.constData(), installFolder_->Descriptor(), to.constData(), 0) != 0) {
            if (errno == EEXIST)
                continue;
            throw EFCreateError(installFolder_->FilePath(name), errno);
        }
        // The name reaches the file the exporter wrote, or it goes again.
        TFileIdentity linked;
        if (!installFolder_->IdentityOf(name, linked) || !(linked == RE->Written())) {
            ::unlinkat(installFolder_->Descriptor(), to.constData(), 0);
            throw EFCreateError(installFolder_->FilePath(name), EEXIST);
        }
        ClaimFile(installFolder_, name, linked);
        handedOver_.push_back({installFolder_->FilePath(name), now});
        return handedOver_.back().path;
    }
}

void TFmain::OpenerRefused(const QString &path)
{
    const QString text = QStringLiteral("表情包已经保存在 %1，但没有程序接收它。").arg(path);
    // As a shell reads it, whatever the path holds.
    const QString quoted = QLatin1Char('\'') + QString(path).replace(QLatin1Char('\''), QStringLiteral("'\\''")) +
                           QLatin1Char('\'');
    const QString how = QStringLiteral("可以在终端里手动导入：\ntessmir-import %1\n退出 Tessmir 后这个文件就会被删除。").arg(quoted);
    std::fprintf(stderr, "tessmir: %s\n%s\n", text.toLocal8Bit().constData(), how.toLocal8Bit().constData());
    // Not modal: the window runs on beside it, and the next click works.
    auto *box = new QMessageBox(QMessageBox::Warning, QApplication::applicationName(), text, QMessageBox::Ok, this);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowModality(Qt::NonModal);
    box->setTextFormat(Qt::PlainText);
    box->setInformativeText(how);
    box->show();
}

void TFmain::CleanUpPackFiles()
{
    // Another Tessmir may have written the same names since; its files stay.
    for (const char *suffix : {CfcSuffix, EipSuffix})
        DeleteOwnFile(SysDir + QLatin1String(suffix));
    for (const THandedOver &handed : std::exchange(handedOver_, {}))
        DeleteOwnFile(handed.path);
}

void TFmain::ose(QCloseEvent *)
{
    CleanUpPackFiles();
}

void TFmain::closeEvent(QCloseEvent *event)
{
    Guarded(this, &TFmain::ose)(event);
    QWidget::closeEvent(event);
}

void TFmain::resizeEvent(QResizeEvent *event)
{
    // The page control is aligned to the top edge: it spans the client width.
    ui->PageControl1->resize(width(), ui->PageControl1->height());
    QWidget::resizeEvent(event);
}

void TFmain::SpeedButton1Click() { InstallPack(PackRow(&Ui::Fmain::SpeedButton1)); }
void TFmain::SpeedButton2Click() { InstallPack(PackRow(&Ui::Fmain::SpeedButton2)); }
void TFmain::SpeedButton3Click() { InstallPack(PackRow(&Ui::Fmain::SpeedButton3)); }
void TFmain::SpeedButton4Click() { InstallPack(PackRow(&Ui::Fmain::SpeedButton4)); }
void TFmain::SpeedButton5Click() { InstallPack(PackRow(&Ui::Fmain::SpeedButton5)); }
void TFmain::SpeedButton6Click() { InstallPack(PackRow(&Ui::Fmain::SpeedButton6)); }
void TFmain::SpeedButton7Click() { InstallPack(PackRow(&Ui::Fmain::SpeedButton7)); }
void TFmain::SpeedButton8Click() { InstallPack(PackRow(&Ui::Fmain::SpeedButton8)); }
void TFmain::SpeedButton9Click() { InstallPack(PackRow(&Ui::Fmain::SpeedButton9)); }
void TFmain::SpeedButton10Click() { InstallPack(PackRow(&Ui::Fmain::SpeedButton10)); }
void TFmain::SpeedButton12Click() { InstallPack(PackRow(&Ui::Fmain::SpeedButton12)); }
void TFmain::SpeedButton11Click() { InstallPack(PackRow(&Ui::Fmain::SpeedButton11)); }
void TFmain::SpeedButton13Click() { InstallPack(PackRow(&Ui::Fmain::SpeedButton13)); }
void TFmain::SpeedButton14Click() { InstallPack(PackRow(&Ui::Fmain::SpeedButton14)); }
void TFmain::SpeedButton15Click() { InstallPack(PackRow(&Ui::Fmain::SpeedButton15)); }
void TFmain::TabSheet4Show() { ShowWebPage(WebPages[0]); }
void TFmain::TabSheet7Show() { ShowWebPage(WebPages[1]); }
void TFmain::TabSheet3Show() { ShowWebPage(WebPages[2]); }
void TFmain::TabSheet6Show() { ShowWebPage(WebPages[3]); }
void TFmain::TabSheet5Show() { ShowWebPage(WebPages[4]); }
void TFmain::TabSheet2Show() { ShowWebPage(WebPages[5]); }

void TFmain::QQ1Click() { ShowPage(PageMenu[0]); }
void TFmain::N1Click() { ShowPage(PageMenu[1]); }
void TFmain::N2Click() { ShowPage(PageMenu[2]); }
void TFmain::N3Click() { ShowPage(PageMenu[3]); }
void TFmain::N4Click() { ShowPage(PageMenu[4]); }
void TFmain::N5Click() { ShowPage(PageMenu[5]); }
void TFmain::N6Click() { ShowPage(PageMenu[6]); }
