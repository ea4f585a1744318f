#pragma once

// The picker's key grabbed by the running library on X11 desktops that have
// no keybindings of their own for it, and remembered between its runs.

#include "PickerKey.h"

#include <QAbstractNativeEventFilter>
#include <QObject>

#include <vector>

class TStateFile;

// The state file of the library's data folder that keeps the grabbed key.
inline constexpr char PickerKeyStateFile[] = "picker-key.json";

// The key grabbed on the X server's root window for as long as this object
// lives, in every state of Num Lock and Caps Lock.
class TPickerKeyGrab : public QObject, public QAbstractNativeEventFilter {
    Q_OBJECT

public:
    explicit TPickerKeyGrab(QObject *parent = nullptr);
    ~TPickerKeyGrab() override;

    // Grabs key in place of the one grabbed before; empty on success, else
    // why not, in Chinese. A key another program holds is not grabbed at
    // all, and the one before stays.
    QString Grab(QKeyCombination key);
    void Release();
    std::optional<QKeyCombination> Grabbed() const { return grabbed_; }

    bool nativeEventFilter(const QByteArray &eventType, void *message, qintptr *result) override;

signals:
    void Pressed();

private:
    struct TGrab {
        quint8 keycode = 0;
        quint16 modifiers = 0;
    };
    std::optional<QKeyCombination> grabbed_;
    TGrab grab_;
    std::vector<quint16> variants_;
};

// Any other X11 session: the running library grabs the key, remembered in
// its state file and grabbed again on every start.
std::unique_ptr<TPickerKeyBinding> GrabKeyBinding(TPickerKeyGrab &grab, TStateFile &state);
// Grabs the key remembered in state, if any; the message is why it could
// not be, in Chinese, empty otherwise.
QString GrabRememberedKey(TPickerKeyGrab &grab, TStateFile &state);
