#pragma once

// The keyboard on the main window's grid of pack buttons, a class of its own
// rather than part of the window's event handling.

#include <QObject>

#include <vector>

class QAbstractButton;
class QEvent;

// The keyboard model of the pack page's grid of buttons. The grid is one stop
// of the tab chain: only the pack that last had the focus (the first at
// start) takes it from the keyboard. Arrows, Home and End move between the
// packs in reading order, Enter presses the focused one (Space does, as on
// any button).
class TPackGrid : public QObject {
public:
    // buttons in the grid's reading order, columns of them to a row; the
    // grid belongs to parent.
    TPackGrid(std::vector<QAbstractButton *> buttons, int columns, QObject *parent);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void MakeCurrent(int index);
    int IndexOf(const QObject *button) const;

    std::vector<QAbstractButton *> buttons_;
    int columns_;
};
