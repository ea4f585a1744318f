#pragma once

// The login dialog, in Chinese, that the browser's default host shows when a
// site behind HTTP authentication asks for one.

#include "BrowserEngine.h"

#include <QDialog>

#include <memory>

namespace Ui {
class Flogin;
}

// Asks for the user name and password a site behind HTTP authentication
// wants, naming the site and what it calls itself (its realm).
class TFlogin : public QDialog {
    Q_OBJECT

public:
    TFlogin(const QUrl &site, const QString &realm, QWidget *parent = nullptr);
    ~TFlogin() override;

    TLogin Login() const;

    // Shows the dialog; the login, or nothing when the user cancels.
    static std::optional<TLogin> Ask(QWidget *parent, const QUrl &site, const QString &realm);

private:
    std::unique_ptr<Ui::Flogin> ui;
};
