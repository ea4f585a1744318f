#include "Umain.h"
#include "ui_Umain.h"

#include "BuildConstants.h"
#include "FileSystem.h"
#include "Handlers.h"
#include "ResourceExport.h"

#include <QApplication>
#include <QCloseEvent>
#include <QScreen>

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

QString Caption()
{
    return QStringLiteral("Tessmir(请直接点击下面的按钮进行安装)") + QString(21, QLatin1Char(' ')) +
           QStringLiteral("欢迎您访问：") + QLatin1String(BuildConstants::PublisherSite);
}

} // namespace

TFmain::TFmain(TDesktop desktop, QWidget *parent)
    : QWidget(parent, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                          Qt::WindowMaximizeButtonHint | Qt::WindowCloseButtonHint)
    , ui(std::make_unique<Ui::Fmain>())
    , desktop_(std::move(desktop))
    , RE(new TResourceExport(this))
{
    ui->setupUi(this);
    setWindowTitle(Caption());
    move(screen()->availableGeometry().center() - rect().center());

    connect(ui->NExit, &QPushButton::clicked, this, Guarded(this, &TFmain::NExitClick));
    for (const TPackRow &row : PackCatalogue)
        connect(ui.get()->*row.button, &QToolButton::clicked, this, Guarded(this, row.click));

    Guarded(this, &TFmain::FormCreate)();
}

TFmain::~TFmain() = default;

void TFmain::FormCreate()
{
    SysDir = desktop_.SystemDirectory();
    QApplication::setWindowIcon(windowIcon());
}

void TFmain::NExitClick()
{
    close();
}

void TFmain::InstallPack(const TPackRow &row)
{
    const QString target = SysDir + QLatin1String(row.suffix);
    RE->SetExportFileName(target);
    RE->SetOverwrite(true);
    RE->SetResourceCategory(QStringLiteral("EXECUTABLE"));
    RE->SetResourceName(QLatin1String(row.resourceName));
    RE->ExportResource();
    if (FileExists(target))
        desktop_.Open(target);
}

void TFmain::CleanUpPackFiles()
{
    for (const char *suffix : {CfcSuffix, EipSuffix}) {
        const QString path = SysDir + QLatin1String(suffix);
        if (FileExists(path))
            DeleteFile(path);
    }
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

void TFmain::SpeedButton1Click() { InstallPack(PackCatalogue[0]); }
void TFmain::SpeedButton2Click() { InstallPack(PackCatalogue[1]); }
void TFmain::SpeedButton3Click() { InstallPack(PackCatalogue[2]); }
void TFmain::SpeedButton4Click() { InstallPack(PackCatalogue[3]); }
void TFmain::SpeedButton5Click() { InstallPack(PackCatalogue[4]); }
void TFmain::SpeedButton6Click() { InstallPack(PackCatalogue[5]); }
void TFmain::SpeedButton7Click() { InstallPack(PackCatalogue[6]); }
void TFmain::SpeedButton8Click() { InstallPack(PackCatalogue[7]); }
void TFmain::SpeedButton9Click() { InstallPack(PackCatalogue[8]); }
void TFmain::SpeedButton10Click() { InstallPack(PackCatalogue[9]); }
void TFmain::SpeedButton12Click() { InstallPack(PackCatalogue[10]); }
void TFmain::SpeedButton11Click() { InstallPack(PackCatalogue[11]); }
void TFmain::SpeedButton13Click() { InstallPack(PackCatalogue[12]); }
void TFmain::SpeedButton14Click() { InstallPack(PackCatalogue[13]); }
void TFmain::SpeedButton15Click() { InstallPack(PackCatalogue[14]); }
