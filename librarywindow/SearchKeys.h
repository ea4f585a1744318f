#pragma once

// How a search starts wherever the keyboard is in the library window: text
// typed on the faces, the packs or the buttons goes into the search field,
// through the desktop's input method as typing in the field itself would,
// and the arrows leave the field for the results.

#include <QAbstractNativeEventFilter>
#include <QObject>

#include <vector>

class QKeyEvent;
class QLineEdit;
class QWidget;

// Whether key types text that starts a search: a printable character other
// than a space (which selects, as in every list), with no shortcut modifier.
bool StartsSearch(const QKeyEvent &key);

// Routes typing into the search field from the widgets it watches, and Down
// or Page Down from the field to the results.
//
// An input method sees only the widget that has the keyboard, and keeps a
// composition for it: moving the keyboard in the middle of one commits it
// half-typed (Qt commits on every focus change from a widget that takes
// input methods; fcitx's own frontend commits and resets on every focus
// change). So the field takes the keyboard before the input method is shown
// the key that starts the search: on X11 as the key arrives from the X
// server, ahead of Qt's own handling, which hands it to the input method.
// Where that is not possible, a key that reaches a watched widget is sent on
// to the field as the key it is, and an input method's text to it is the
// field's.
//
// The watched widgets answer an input method as the field would, so that
// its own keys (fcitx's Ctrl+Space, which turns it on) work wherever the
// keyboard is, and its windows open at the field.
class TSearchKeys : public QObject, public QAbstractNativeEventFilter {
    Q_OBJECT

public:
    TSearchKeys(QLineEdit *field, QWidget *results, QObject *parent);
    ~TSearchKeys() override;

    // Typing in widget starts a search too. Not for widgets that take text
    // of their own.
    void Watch(QWidget *widget);

    bool nativeEventFilter(const QByteArray &eventType, void *message, qintptr *result) override;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    // The watched widget that has the keyboard, or nullptr.
    QWidget *WatchedFocus() const;

    QLineEdit *field_;
    QWidget *results_;
    std::vector<QWidget *> watched_;
};
