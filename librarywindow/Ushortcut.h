#pragma once

// The dialog that sets the global key opening the quick picker.

#include <QDialog>
#include <QKeyCombination>

#include <memory>

namespace Ui {
class Fshortcut;
}
class TPickerKeyBinding;

// "设置快捷键": the key the picker opens with, offered as set before or
// as the default, changed by pressing another; "设置" sets it through
// binding and says where it was set and how to change it, or who holds it.
// Without a binding (a desktop where none can be set) the dialog says what
// to set by hand, unsupported.
class TFshortcut : public QDialog {
    Q_OBJECT

public:
    TFshortcut(TPickerKeyBinding *binding, const QString &unsupported, QWidget *parent = nullptr);
    ~TFshortcut() override;

    void BSetClick();
    void KeyEdited();

private:
    std::unique_ptr<Ui::Fshortcut> ui;
    TPickerKeyBinding *binding_;
};
