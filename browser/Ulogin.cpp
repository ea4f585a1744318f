/*
 * Runs a modal login prompt: Ask keeps the dialog on its stack, waits in exec and reads the two
 * fields through Login only once the user has accepted.
 */
#include "Ulogin.h"
#include "ui_Ulogin.h"

#include "WindowSetup.h"

#include <QPushButton>

TFlogin::TFlogin(const QUrl &site, const QString &realm, QWidget *parent)
    : QDialog(parent)
    , ui(std::make_unique<Ui::Flogin>())
{
    ui->setupUi(this);
    ui->LSite->setText(realm.isEmpty()
                           ? QStringLiteral("网站 %1 要求登录。").arg(site.host())
                           : QStringLiteral("网站 %1 要求登录：“%2”").arg(site.host(), realm));
    connect(ui->Buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(ui->Buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    NameForScreenReaders(this);
}

// Defined here, where ui_Ulogin.h has made Ui::Flogin complete; unique_ptr could not delete the
// type the header only declares.
TFlogin::~TFlogin() = default;

TLogin TFlogin::Login() const
{
    return {ui->EUser->text(), ui->EPassword->text()};
}

std::optional<TLogin> TFlogin::Ask(QWidget *parent, const QUrl &site, const QString &realm)
{
    TFlogin dialog(site, realm, parent);
    if (dialog.exec() != QDialog::Accepted)
        return std::nullopt;
    return dialog.Login();
}
