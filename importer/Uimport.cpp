/*
 * Builds the window for one imported pack, filling it completely in the constructor from the
 * parsed pack and the files imported for it. Each grid item carries its file path and its image in
 * roles of its own, so a later copy needs nothing but the item. Clicks and keys end in the
 * handlers below, and opening a folder goes through the TImportDesktop handed in, so the real
 * desktop can be replaced.
 */
#include "Uimport.h"
#include "ui_Uimport.h"

#include "Application.h"
#include "DesktopFonts.h"
#include "FaceGrid.h"
#include "Handlers.h"
#include "SkinData.h"

#include <QClipboard>
#include <QDesktopServices>
#include <QGuiApplication>
#include <QListWidgetItem>
#include <QShortcut>

TImportDesktop DesktopImportDesktop()
{
    return {[](const QUrl &folder) { QDesktopServices::openUrl(folder); }};
}

TFimport::TFimport(const TFacePack &pack, const TImportedPack &imported, TImportDesktop desktop, QWidget *parent)
    : QWidget(parent, Qt::Window)
    , ui(std::make_unique<Ui::Fimport>())
    , desktop_(std::move(desktop))
    , folder_(imported.folder)
    , SkinData1(new TSkinData(this))
{
    ui->setupUi(this);
    setWindowIcon(ProgramIcon());
    UseDesktopFonts(this);
    setWindowTitle(QStringLiteral("%1 - Tessmir 表情导入").arg(pack.name));
    ui->LPackName->setText(pack.name);
    ui->LCount->setText(QStringLiteral("已导入 %1 个表情").arg(pack.faces.size()));
    for (size_t i = 0; i < pack.faces.size(); ++i) {
        // pack.faces and imported.files are paired by index. value() gives an empty path past the
        // end of the list, so a missing file leaves its face without a picture instead of reading
        // out of range.
        const TFace &face = pack.faces[i];
        // The chosen face keeps its colours; the selection frame marks it.
        const QImage image(imported.files.value(qsizetype(i)));
        const QPixmap picture = QPixmap::fromImage(image);
        QIcon icon(picture);
        icon.addPixmap(picture, QIcon::Selected);
        auto *item = new QListWidgetItem(icon, face.name, ui->Faces);
        // Shortcuts are the pack's text; escaped, a tooltip shows them as typed.
        item->setToolTip(face.shortcut.toHtmlEscaped());
        item->setData(Qt::AccessibleDescriptionRole, QStringLiteral("快捷键 %1，按回车键复制").arg(face.shortcut));
        item->setData(TFaceGrid::PathRole, imported.files.value(qsizetype(i)));
        item->setData(TFaceGrid::PictureRole, image);
    }
    // A new list has no current row; with one set, Enter has a face to copy as soon as the list
    // has the keyboard.
    if (ui->Faces->count() > 0)
        ui->Faces->setCurrentRow(0);

    connect(ui->Faces, &QListWidget::itemClicked, this, Guarded(this, &TFimport::FacesClick));
    // A double click arrives here after its itemClicked as well; the second call copies the same
    // face again, with the same hint.
    connect(ui->Faces, &QListWidget::itemActivated, this, Guarded(this, &TFimport::FacesClick));
    connect(ui->BFolder, &QPushButton::clicked, this, Guarded(this, &TFimport::BFolderClick));
    connect(ui->BClose, &QPushButton::clicked, this, Guarded(this, &TFimport::BCloseClick));
    auto *escape = new QShortcut(QKeySequence(Qt::Key_Escape), this);
    connect(escape, &QShortcut::activated, this, Guarded(this, &TFimport::BCloseClick));

    NameForScreenReaders(this);
    ShowAsFrame(staticMetaObject);
    UseProgramSkin(*SkinData1);
    CentreOnDesktop(this);
}

TFimport::~TFimport() = default;

void TFimport::FacesClick(QListWidgetItem *item)
{
    if (!item)
        return;
    QGuiApplication::clipboard()->setMimeData(TFaceGrid::FaceData(*item));
    ui->LHint->setText(QStringLiteral("已复制“%1”，可以粘贴到聊天窗口里了。").arg(item->text()));
}

void TFimport::BFolderClick()
{
    desktop_.OpenFolder(QUrl::fromLocalFile(folder_));
}

void TFimport::BCloseClick()
{
    close();
}
