/*
 * Holds a global key through the X server and raises a signal when it is pressed. Setting a key
 * runs from the binding's Set to Grab, which turns the key into a keycode and modifier mask and
 * asks the server for it; only then is it written to the state file. At a later start
 * GrabRememberedKey reads that text back and goes through the same Grab. Key presses arrive
 * through Qt's native event filter, which compares them with the keycode and mask Grab stored.
 */
#include "PickerKeyGrab.h"

#include "LibraryState.h"
#include "QtX11.h"

#include <QGuiApplication>
#include <QJsonObject>
#include <QKeySequence>

#include <xcb/xcb.h>

namespace {

// Keeps no key of its own: the grab object holds it, so destroying the binding does not release
// the key. Both references must outlive it.
class TGrabKeyBinding : public TPickerKeyBinding {
public:
    TGrabKeyBinding(TPickerKeyGrab &grab, TStateFile &state)
        : grab_(grab)
        , state_(state)
    {
    }

    QString Where() const override { return QStringLiteral("Tessmir 表情库（表情库运行时有效）"); }

    std::optional<QKeyCombination> Current() override { return grab_.Grabbed(); }

    TPickerKeyResult Set(QKeyCombination key) override
    {
        if (!DesktopKey(key))
            return {false, NotBindable()};
        // Grabbing comes before saving, so a key that was refused never replaces the remembered
        // one.
        if (const QString error = grab_.Grab(key); !error.isEmpty())
            return {false, error};
        QJsonObject state;
        // PortableText does not depend on the user's language, and GrabRememberedKey parses the
        // same format.
        state[QStringLiteral("key")] = QKeySequence(key).toString(QKeySequence::PortableText);
        // The grab already works at this point, so a failed save still counts as set; the message
        // only warns that the key will not survive a restart.
        if (const QString error = state_.Save(state); !error.isEmpty())
            return {true, QStringLiteral("已把 %1 设为打开快速选表情的快捷键，但没能记下来（%2），下次启动表情库时要重新设置。")
                              .arg(KeyText(key), error)};
        return {true, QStringLiteral("已把 %1 设为打开快速选表情的快捷键，表情库运行时有效，每次启动都会记得。要改，"
                                     "在表情库里再点“设置快捷键…”。")
                          .arg(KeyText(key))};
    }

private:
    TPickerKeyGrab &grab_;
    TStateFile &state_;
};

// The root of the first screen. Grab and Release must name the same window, or the ungrab would
// not match.
xcb_window_t RootWindow(xcb_connection_t *connection)
{
    return xcb_setup_roots_iterator(xcb_get_setup(connection)).data->root;
}

// The keycode that types keysym, unshifted or shifted; 0 for none.
quint8 KeycodeOf(xcb_connection_t *connection, quint32 keysym)
{
    const xcb_setup_t *setup = xcb_get_setup(connection);
    const int count = setup->max_keycode - setup->min_keycode + 1;
    xcb_get_keyboard_mapping_reply_t *reply = xcb_get_keyboard_mapping_reply(
        connection, xcb_get_keyboard_mapping(connection, setup->min_keycode, quint8(count)), nullptr);
    if (!reply)
        return 0;
    const xcb_keysym_t *keysyms = xcb_get_keyboard_mapping_keysyms(reply);
    const int perKeycode = reply->keysyms_per_keycode;
    quint8 found = 0;
    // Columns form the outer loop, so a key that types the keysym unshifted wins over one that
    // needs Shift, wherever the two sit in the map.
    for (int column = 0; column < std::min(perKeycode, 2) && !found; ++column)
        for (int i = 0; i < count && !found; ++i)
            if (keysyms[i * perKeycode + column] == keysym)
                found = quint8(setup->min_keycode + i);
    free(reply);
    return found;
}

// The modifier bit Num Lock sets: Mod2 on nearly every keyboard map.
quint16 NumLockMask(xcb_connection_t *connection)
{
    constexpr xcb_keysym_t NumLock = 0xff7f;
    const quint8 numLock = KeycodeOf(connection, NumLock);
    xcb_get_modifier_mapping_reply_t *reply =
        xcb_get_modifier_mapping_reply(connection, xcb_get_modifier_mapping(connection), nullptr);
    quint16 mask = XCB_MOD_MASK_2;
    // Without a reply or a Num Lock key the mask stays at Mod2.
    if (reply && numLock) {
        const xcb_keycode_t *codes = xcb_get_modifier_mapping_keycodes(reply);
        // The reply is eight rows of keycodes_per_modifier codes, in the order Shift, Lock,
        // Control, Mod1 to Mod5. Num Lock found in row 4 gives 1 << 4 = 16, which is Mod2.
        for (int modifier = 0; modifier < 8; ++modifier)
            for (int i = 0; i < reply->keycodes_per_modifier; ++i)
                if (codes[modifier * reply->keycodes_per_modifier + i] == numLock)
                    mask = quint16(1 << modifier);
    }
    free(reply);
    return mask;
}

} // namespace

std::unique_ptr<TPickerKeyBinding> GrabKeyBinding(TPickerKeyGrab &grab, TStateFile &state)
{
    return std::make_unique<TGrabKeyBinding>(grab, state);
}

TPickerKeyGrab::TPickerKeyGrab(QObject *parent)
    : QObject(parent)
{
    if (qGuiApp)
        qGuiApp->installNativeEventFilter(this);
}

TPickerKeyGrab::~TPickerKeyGrab()
{
    Release();
    if (qGuiApp)
        qGuiApp->removeNativeEventFilter(this);
}

QString TPickerKeyGrab::Grab(QKeyCombination key)
{
    xcb_connection_t *connection = QtX11Connection();
    const std::optional<TDesktopKey> desktopKey = DesktopKey(key);
    if (!desktopKey)
        return NotBindable();
    if (!connection)
        return QStringLiteral("这里没有 X11 桌面，表情库无法占用快捷键。");
    const quint8 keycode = KeycodeOf(connection, KeysymValue(desktopKey->keysym));
    if (!keycode)
        return QStringLiteral("这个键盘上没有 %1 这个键。").arg(KeyText(key));
    // Qt's Alt becomes Mod1 and Meta becomes Mod4, so Ctrl+Alt gives 4 | 8 = 12.
    quint16 modifiers = 0;
    if (key.keyboardModifiers() & Qt::ShiftModifier)
        modifiers |= XCB_MOD_MASK_SHIFT;
    if (key.keyboardModifiers() & Qt::ControlModifier)
        modifiers |= XCB_MOD_MASK_CONTROL;
    if (key.keyboardModifiers() & Qt::AltModifier)
        modifiers |= XCB_MOD_MASK_1;
    if (key.keyboardModifiers() & Qt::MetaModifier)
        modifiers |= XCB_MOD_MASK_4;
    // The server matches a grab's modifiers exactly: Num Lock and Caps Lock
    // on are other keys to it.
    const quint16 numLock = NumLockMask(connection);
    // With Num Lock on Mod2 these are 0, 2, 16 and 18, so Ctrl+Alt is grabbed as 12, 14, 28 and
    // 30.
    const std::vector<quint16> variants{0, XCB_MOD_MASK_LOCK, numLock, quint16(numLock | XCB_MOD_MASK_LOCK)};
    const xcb_window_t root = RootWindow(connection);
    std::vector<quint16> grabbed;
    bool refused = false;
    for (const quint16 variant : variants) {
        // The checked request waits for the server's answer, so a refusal is known here and not as
        // a later asynchronous error.
        xcb_generic_error_t *error = xcb_request_check(
            connection, xcb_grab_key_checked(connection, 1, root, quint16(modifiers | variant), keycode,
                                             XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC));
        if (error) {
            refused = true;
            free(error);
            break;
        }
        grabbed.push_back(variant);
    }
    // All variants or none: those already granted are given back, otherwise the key would work
    // only in some lock states.
    if (refused) {
        for (const quint16 variant : grabbed)
            xcb_ungrab_key(connection, keycode, root, quint16(modifiers | variant));
        xcb_flush(connection);
        return QStringLiteral("%1 已被另一个程序占用，没有设置。请换一个键，或者先在那个程序里改掉它。").arg(KeyText(key));
    }
    // The old key is given up only once the new one is held. For the same keycode and modifiers
    // Release is skipped, since it would undo the grabs just made.
    const bool same = grabbed_ && grab_.keycode == keycode && grab_.modifiers == modifiers;
    if (!same)
        Release();
    // Stored after Release, which needs the old keycode, modifiers and variants to ungrab them.
    grabbed_ = key;
    grab_ = {keycode, modifiers};
    variants_ = variants;
    return {};
}

void TPickerKeyGrab::Release()
{
    xcb_connection_t *connection = QtX11Connection();
    if (!grabbed_ || !connection)
        return;
    for (const quint16 variant : variants_)
        xcb_ungrab_key(connection, grab_.keycode, RootWindow(connection), quint16(grab_.modifiers | variant));
    // The ungrab requests are only queued until the connection is flushed.
    xcb_flush(connection);
    grabbed_.reset();
    variants_.clear();
}

bool TPickerKeyGrab::nativeEventFilter(const QByteArray &eventType, void *message, qintptr *)
{
    if (!grabbed_ || eventType != "xcb_generic_event_t")
        return false;
    const auto *event = static_cast<const xcb_generic_event_t *>(message);
    // The top bit marks events sent by another client; masking it off leaves the event type.
    if ((event->response_type & 0x7f) != XCB_KEY_PRESS)
        return false;
    const auto *press = reinterpret_cast<const xcb_key_press_event_t *>(event);
    // Lock, Num Lock and mouse button bits are left out of the comparison: Ctrl+Alt with Num Lock
    // on Mod2 arrives as 28, and 28 & 77 = 12 matches the stored mask.
    constexpr quint16 Modifiers = XCB_MOD_MASK_SHIFT | XCB_MOD_MASK_CONTROL | XCB_MOD_MASK_1 | XCB_MOD_MASK_4;
    if (press->detail != grab_.keycode || (press->state & Modifiers) != grab_.modifiers)
        return false;
    emit Pressed();
    // True ends the event here, so Qt does not also handle it as ordinary key input.
    return true;
}

QString GrabRememberedKey(TPickerKeyGrab &grab, TStateFile &state)
{
    QString message;
    const QJsonObject remembered = state.Load([](const QJsonObject &object) { return object.value(QStringLiteral("key")).isString(); },
                                              message);
    if (remembered.isEmpty())
        return message;
    const QKeySequence key = QKeySequence::fromString(remembered.value(QStringLiteral("key")).toString(), QKeySequence::PortableText);
    // A sequence can hold several keys or none: "Ctrl+K, Ctrl+C" counts 2 and unusable text may
    // count 0. The count is tested first so that key[0] exists.
    if (key.count() != 1 || !DesktopKey(key[0]))
        return QStringLiteral("记下的快捷键读不懂，没有占用它；请在表情库里点“设置快捷键…”重新设置。");
    return grab.Grab(key[0]);
}
