#include "SearchKeys.h"

#include "QtX11.h"

#include <QApplication>
#include <QInputMethodEvent>
#include <QInputMethodQueryEvent>
#include <QKeyEvent>
#include <QLineEdit>

#include <xcb/xcb.h>
#include <xkbcommon/xkbcommon.h>

#include <algorithm>
#include <cstdlib>
#include <memory>

namespace {

// The modifiers of an X key event that make it a shortcut: Control, Alt and
// the logo key, Qt's Control, Alt and Meta.
constexpr uint16_t ShortcutModifiers = XCB_MOD_MASK_CONTROL | XCB_MOD_MASK_1 | XCB_MOD_MASK_4;

// The character that key types on the X server's keyboard in the group and
// shift level of state, or 0. Asked of the server at each press, since a
// keyboard's map changes under a running program (a new layout, or a tool
// that types through spare keys).
char32_t KeyCharacter(xcb_connection_t *connection, xcb_keycode_t key, uint16_t state)
{
    const std::unique_ptr<xcb_get_keyboard_mapping_reply_t, decltype(&std::free)> reply(
        xcb_get_keyboard_mapping_reply(connection, xcb_get_keyboard_mapping(connection, key, 1), nullptr),
        &std::free);
    if (!reply)
        return 0;
    const xcb_keysym_t *symbols = xcb_get_keyboard_mapping_keysyms(reply.get());
    const int count = std::min<int>(reply->keysyms_per_keycode, xcb_get_keyboard_mapping_keysyms_length(reply.get()));
    // Two symbols a group, the second shifted (the core protocol's rule);
    // a key with fewer has its first for all.
    const int group = (state >> 13) & 3;
    const int level = (state & XCB_MOD_MASK_SHIFT) ? 1 : 0;
    for (const int index : {group * 2 + level, group * 2, level, 0}) {
        if (index < count && symbols[index] != 0)
            return xkb_keysym_to_utf32(symbols[index]);
    }
    return 0;
}

bool StartsSearch(char32_t character)
{
    return QChar::isPrint(character) && !QChar::isSpace(character);
}

} // namespace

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
    QCoreApplication::instance()->installNativeEventFilter(this);
}

TSearchKeys::~TSearchKeys() = default;

void TSearchKeys::Watch(QWidget *widget)
{
    widget->installEventFilter(this);
    watched_.push_back(widget);
    connect(widget, &QObject::destroyed, this,
            [this, widget] { watched_.erase(std::remove(watched_.begin(), watched_.end(), widget), watched_.end()); });
}

QWidget *TSearchKeys::WatchedFocus() const
{
    QWidget *focus = QApplication::focusWidget();
    return std::find(watched_.begin(), watched_.end(), focus) != watched_.end() ? focus : nullptr;
}

bool TSearchKeys::nativeEventFilter(const QByteArray &eventType, void *message, qintptr *)
{
    if (eventType != "xcb_generic_event_t")
        return false;
    const auto *event = static_cast<const xcb_generic_event_t *>(message);
    if ((event->response_type & 0x7f) != XCB_KEY_PRESS)
        return false;
    const auto *key = static_cast<const xcb_key_press_event_t *>(message);
    const QWidget *focus = WatchedFocus();
    // An open menu takes the keys, which are then not the window's.
    if (!focus || QApplication::activePopupWidget() || key->event != xcb_window_t(focus->window()->internalWinId()) ||
        (key->state & ShortcutModifiers))
        return false;
    xcb_connection_t *connection = QtX11Connection();
    if (!connection || !StartsSearch(KeyCharacter(connection, key->detail, key->state)))
        return false;
    // Qt goes on with the key as the field's: the input method, if one
    // runs, composes in the field from this key on, and no key went
    // anywhere else first.
    field_->setFocus(Qt::OtherFocusReason);
    return false;
}

bool TSearchKeys::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == field_) {
        if (event->type() != QEvent::KeyPress)
            return false;
        const auto *key = static_cast<QKeyEvent *>(event);
        if (key->key() != Qt::Key_Down && key->key() != Qt::Key_PageDown)
            return false;
        results_->setFocus(Qt::OtherFocusReason);
        return true;
    }
    auto *widget = static_cast<QWidget *>(watched);
    switch (event->type()) {
    case QEvent::InputMethodQuery: {
        auto *query = static_cast<QInputMethodQueryEvent *>(event);
        const QPoint fieldAt = widget->mapFrom(widget->window(), field_->mapTo(field_->window(), QPoint()));
        for (int bit = 0; bit < 32; ++bit) {
            const auto asked = Qt::InputMethodQuery(int(query->queries() & (1u << bit)));
            if (!asked)
                continue;
            QVariant answer = field_->inputMethodQuery(asked);
            if (asked == Qt::ImEnabled)
                answer = field_->isEnabled() && field_->testAttribute(Qt::WA_InputMethodEnabled);
            else if (asked == Qt::ImCursorRectangle || asked == Qt::ImAnchorRectangle ||
                     asked == Qt::ImInputItemClipRectangle)
                answer = answer.toRectF().translated(fieldAt);
            query->setValue(asked, answer);
        }
        query->accept();
        return true;
    }
    case QEvent::InputMethod: {
        // An input method's text for a watched widget is the field's. A
        // composition ends where it began: the keyboard moves to the field
        // once nothing is composed, as moving it would commit the
        // composition half typed.
        QCoreApplication::sendEvent(field_, event);
        if (static_cast<QInputMethodEvent *>(event)->preeditString().isEmpty())
            field_->setFocus(Qt::OtherFocusReason);
        return true;
    }
    case QEvent::KeyPress:
        // The key itself, not its text: the field edits, selects and tells
        // of the edit as it does with any key of its own.
        if (!StartsSearch(*static_cast<QKeyEvent *>(event)))
            return false;
        field_->setFocus(Qt::OtherFocusReason);
        QCoreApplication::sendEvent(field_, event);
        return true;
    default:
        return false;
    }
}
