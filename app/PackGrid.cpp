/*
 * Filters the events of a set of buttons so that they act as one tab stop with arrow-key movement.
 * A key press only moves the focus; the FocusIn that follows comes back through the same filter
 * and moves the tab stop, so focus gained any other way is tracked too.
 */
#include "PackGrid.h"

#include <QAbstractButton>
#include <QEvent>
#include <QKeyEvent>

#include <utility>

TPackGrid::TPackGrid(std::vector<QAbstractButton *> buttons, int columns, QObject *parent)
    : QObject(parent)
    , buttons_(std::move(buttons))
    , columns_(columns)
{
    for (QAbstractButton *button : buttons_)
        button->installEventFilter(this);
    MakeCurrent(0);
}

int TPackGrid::IndexOf(const QObject *button) const
{
    for (int i = 0; i < int(buttons_.size()); ++i)
        if (buttons_[std::size_t(i)] == button)
            return i;
    return -1;
}

void TPackGrid::MakeCurrent(int index)
{
    for (int i = 0; i < int(buttons_.size()); ++i)
        buttons_[std::size_t(i)]->setFocusPolicy(i == index ? Qt::TabFocus : Qt::NoFocus);
}

bool TPackGrid::eventFilter(QObject *watched, QEvent *event)
{
    const int index = IndexOf(watched);
    if (index < 0)
        return QObject::eventFilter(watched, event);
    if (event->type() == QEvent::FocusIn) {
        MakeCurrent(index);
    } else if (event->type() == QEvent::KeyPress) {
        const int last = int(buttons_.size()) - 1;
        const auto *key = static_cast<QKeyEvent *>(event);
        // Keypad arrows carry KeypadModifier and still count; with Ctrl, Shift or Alt held the key
        // goes on to the button and the window's shortcuts.
        if (key->modifiers() & ~Qt::KeypadModifier)
            return false;
        int next = index;
        switch (key->key()) {
        case Qt::Key_Left: next = qMax(0, index - 1); break;
        case Qt::Key_Right: next = qMin(last, index + 1); break;
        case Qt::Key_Up: next = index >= columns_ ? index - columns_ : index; break;
        // With 15 buttons in rows of 5, Down takes 7 to 12, but 12 stays, since 17 is past 14.
        case Qt::Key_Down: next = index + columns_ <= last ? index + columns_ : index; break;
        case Qt::Key_Home: next = 0; break;
        case Qt::Key_End: next = last; break;
        case Qt::Key_Return:
        case Qt::Key_Enter:
            buttons_[std::size_t(index)]->click();
            return true;
        default:
            return false;
        }
        // setFocus works despite the target's NoFocus policy, which bars only Tab and clicks.
        buttons_[std::size_t(next)]->setFocus(Qt::TabFocusReason);
        return true;
    }
    return QObject::eventFilter(watched, event);
}
