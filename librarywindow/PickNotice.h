#pragma once

// The short notice that a face the quick picker copied waits to be pasted by
// hand.

#include <QTimer>
#include <QWidget>

#include <memory>

class QLabel;

// A small window near where the picker was, which never takes the keyboard
// (the user is about to paste into the window that has it). A screen reader
// hears its text as an alert. It goes after a few seconds, or at the user's
// next key or click anywhere on the desktop.
class TPickNotice : public QWidget {
    Q_OBJECT

public:
    explicit TPickNotice(QWidget *parent = nullptr);
    ~TPickNotice() override;

    // Shows text with its top left corner near at, kept on at's screen.
    void Show(const QString &text, QPoint at);

signals:
    // The notice went, by its time, a key or a click.
    void Gone();

protected:
    void mousePressEvent(QMouseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void hideEvent(QHideEvent *event) override;

private:
    class TDesktopInput;

    QLabel *text_;
    QTimer timer_;
    // While shown, on X11.
    std::unique_ptr<TDesktopInput> input_;
};
