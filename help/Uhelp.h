#pragma once

// The help window, made once at start and shown from the main window's help
// button.

#include <QDialog>

#include <memory>

namespace Ui {
class Fhelp;
}

// The help window: one picture with the instructions and a close button.
// It is created hidden when the program starts and kept for the whole run;
// closing it only hides it. Enter presses the close button; Esc does nothing,
// as the window has no cancel button.
class TFhelp : public QDialog {
    Q_OBJECT

public:
    explicit TFhelp(QWidget *parent = nullptr);
    ~TFhelp() override;

    void BcloseClick();

protected:
    void keyPressEvent(QKeyEvent *event) override;
    void showEvent(QShowEvent *event) override;

private:
    // Throws EJPEG when the stored picture cannot be decoded.
    void LoadPicture();

    std::unique_ptr<Ui::Fhelp> ui;
    bool pictureLoaded_ = false;
};

// The program's one help window, once the program entry has created it.
extern TFhelp *Fhelp;
