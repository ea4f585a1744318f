#pragma once

// How a search starts wherever the keyboard is in the library window: text
// typed on the faces or the packs goes into the search field, and the arrows
// leave the field for the results.

#include <QObject>

class QKeyEvent;
class QLineEdit;
class QWidget;

// Whether key types text that starts a search: a printable character other
// than a space (which selects, as in every list), with no shortcut modifier.
bool StartsSearch(const QKeyEvent &key);

// Routes typing into the search field from the widgets it watches, and Down
// or Page Down from the field to the results.
class TSearchKeys : public QObject {
    Q_OBJECT

public:
    TSearchKeys(QLineEdit *field, QWidget *results, QObject *parent);

    // Typing in widget starts a search too.
    void Watch(QWidget *widget);
    // Puts text typed elsewhere into the field, which takes the keyboard.
    void Type(const QString &text);

signals:
    // The field's text after typing that began elsewhere.
    void Typed(const QString &text);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    QLineEdit *field_;
    QWidget *results_;
};
