#include "Uhelp.h"
#include "ui_Uhelp.h"

#include "DesktopFonts.h"
#include "Handlers.h"
#include "HelpText.h"
#include "JPEGImage.h"
#include "WindowSetup.h"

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
    // A screen reader reads the instructions the picture shows.
    ui->Image1->setAccessibleName(QString::fromUtf8(HelpText::Title));
    QStringList instructions;
    for (const HelpText::TStep &step : HelpText::Steps)
        instructions << QString::fromUtf8(step.title) + QStringLiteral("：") + QString::fromUtf8(step.text);
    instructions << QString::fromUtf8(HelpText::Closing);
    ui->Image1->setAccessibleDescription(instructions.join(QLatin1Char('\n')));
    NameForScreenReaders(this);
}

TFhelp::~TFhelp() = default;

void TFhelp::LoadPicture()
{
    // On a screen of more than one device pixel to the pixel, the picture
    // drawn at twice the size keeps the text in it sharp; at a ratio other
    // than 2 it is scaled smoothly to the screen's pixels first.
    const qreal ratio = devicePixelRatioF();
    const bool sharp = ratio > 1;
    const QResource stored(sharp ? QStringLiteral(":/help/help@2x.jpg") : QStringLiteral(":/help/help.jpg"));
    TJPEGImage picture;
    picture.LoadFromData(QByteArrayView(reinterpret_cast<const char *>(stored.data()), stored.size()));
    QImage image = picture.Image();
    qreal pictureRatio = sharp ? 2 : 1;
    if (sharp && ratio != 2) {
        image = image.scaled((QSizeF(image.size()) * ratio / 2).toSize(), Qt::IgnoreAspectRatio,
                             Qt::SmoothTransformation);
        pictureRatio = ratio;
    }
    QPixmap pixmap = QPixmap::fromImage(image);
    pixmap.setDevicePixelRatio(pictureRatio);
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
