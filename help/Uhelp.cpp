#include "Uhelp.h"
#include "ui_Uhelp.h"

#include "DesktopFonts.h"
#include "Handlers.h"
#include "JPEGImage.h"

#include <QKeyEvent>
#include <QShowEvent>
#include <QPixmap>
#include <QResource>

TFhelp *Fhelp = nullptr;

TFhelp::TFhelp(QWidget *parent)
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                          Qt::WindowCloseButtonHint | Qt::MSWindowsFixedSizeDialogHint)
    , ui(std::make_unique<Ui::Fhelp>())
{
    ui->setupUi(this);
    UseDesktopFonts(this);
    // Closing the main window ends the program, whether help is shown or not.
    setAttribute(Qt::WA_QuitOnClose, false);
    CentreOnDesktop(this);
    connect(ui->Bclose, &QPushButton::clicked, this, Guarded(this, &TFhelp::BcloseClick));
}

TFhelp::~TFhelp() = default;

void TFhelp::LoadPicture()
{
    // On a screen of two or more device pixels to the pixel, a picture drawn
    // at twice the size keeps the text in it sharp.
    const bool sharp = devicePixelRatioF() > 1;
    const QResource stored(sharp ? QStringLiteral(":/help/help@2x.jpg") : QStringLiteral(":/help/help.jpg"));
    TJPEGImage picture;
    picture.LoadFromData(QByteArrayView(reinterpret_cast<const char *>(stored.data()), stored.size()));
    QPixmap pixmap = QPixmap::fromImage(picture.Image());
    pixmap.setDevicePixelRatio(sharp ? 2 : 1);
    ui->Image1->setPixmap(pixmap);
}

void TFhelp::BcloseClick()
{
    close();
}

// The picture is decoded when the window is first shown, not when the program
// starts: it is a sixth of the start-up's work, for a window many users never
// open, and by then the screen the window is on is known.
void TFhelp::showEvent(QShowEvent *event)
{
    if (!pictureLoaded_) {
        pictureLoaded_ = true;
        Guarded(this, &TFhelp::LoadPicture)();
    }
    QDialog::showEvent(event);
}

void TFhelp::keyPressEvent(QKeyEvent *event)
{
    if (event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier) {
        event->accept();
        return;
    }
    QDialog::keyPressEvent(event);
}
