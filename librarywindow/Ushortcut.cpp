#include "Ushortcut.h"
#include "ui_Ushortcut.h"

#include "Handlers.h"
#include "PickerKey.h"

#include <QKeySequenceEdit>
#include <QPushButton>

TFshortcut::TFshortcut(TPickerKeyBinding *binding, const QString &unsupported, QWidget *parent)
    : QDialog(parent)
    , ui(std::make_unique<Ui::Fshortcut>())
    , binding_(binding)
{
    ui->setupUi(this);
    if (!binding_) {
        ui->Where->setText(unsupported);
        ui->Key->setEnabled(false);
        ui->BSet->setEnabled(false);
        ui->BClose->setFocus();
    } else {
        ui->Where->setText(QStringLiteral("快捷键将设在：%1").arg(binding_->Where()));
        ui->Key->setKeySequence(QKeySequence(binding_->Current().value_or(DefaultPickerKey())));
        // Not on the key's box: it would take Tab as the key, and the key
        // shown can be set with Enter as it is.
        ui->BSet->setFocus();
    }
    connect(ui->BSet, &QPushButton::clicked, this, Guarded(this, &TFshortcut::BSetClick));
    connect(ui->BClose, &QPushButton::clicked, this, &QDialog::accept);
    connect(ui->Key, &QKeySequenceEdit::editingFinished, this, Guarded(this, &TFshortcut::KeyEdited));
}

TFshortcut::~TFshortcut() = default;

void TFshortcut::KeyEdited()
{
    // Only one key is taken: the edit would go on to a second one.
    const QKeySequence sequence = ui->Key->keySequence();
    if (sequence.count() > 1)
        ui->Key->setKeySequence(QKeySequence(sequence[0]));
    ui->BSet->setFocus();
}

void TFshortcut::BSetClick()
{
    const QKeySequence sequence = ui->Key->keySequence();
    if (sequence.isEmpty()) {
        ui->Result->setText(QStringLiteral("请先按下想用的快捷键。"));
        ui->Key->setFocus();
        return;
    }
    const TPickerKeyResult result = binding_->Set(sequence[0]);
    ui->Result->setText(result.message);
    // The message takes as many lines as it needs.
    adjustSize();
}
