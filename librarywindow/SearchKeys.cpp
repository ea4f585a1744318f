#include "SearchKeys.h"

#include <QKeyEvent>
#include <QLineEdit>

bool StartsSearch(const QKeyEvent &key)
{
    const QString text = key.text();
    return !text.isEmpty() && text.at(0).isPrint() && !text.at(0).isSpace() &&
           !(key.modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier));
}

TSearchKeys::TSearchKeys(QLineEdit *field, QWidget *results, QObject *parent)
    : QObject(parent)
    , field_(field)
    , results_(results)
{
    field_->installEventFilter(this);
}

void TSearchKeys::Watch(QWidget *widget)
{
    widget->installEventFilter(this);
}

void TSearchKeys::Type(const QString &text)
{
    field_->setFocus(Qt::OtherFocusReason);
    field_->insert(text);
    emit Typed(field_->text());
}

bool TSearchKeys::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() != QEvent::KeyPress)
        return false;
    const auto *key = static_cast<QKeyEvent *>(event);
    if (watched == field_) {
        if (key->key() != Qt::Key_Down && key->key() != Qt::Key_PageDown)
            return false;
        results_->setFocus(Qt::OtherFocusReason);
        return true;
    }
    if (!StartsSearch(*key))
        return false;
    Type(key->text());
    return true;
}
