#include "Application.h"

#include <QMessageBox>
#include <QScreen>

TApplication::TApplication(int &argc, char **argv)
    : QApplication(argc, argv)
{
}

void TApplication::ShowException(const std::exception &error)
{
    ShowException(QString::fromUtf8(error.what()));
}

void TApplication::ShowException(const QString &message)
{
    QMessageBox box(QMessageBox::Critical, QApplication::applicationName(), message, QMessageBox::Ok,
                    QApplication::activeWindow());
    box.exec();
}

void CentreOnDesktop(QWidget *window)
{
    window->move(window->screen()->availableGeometry().center() - window->rect().center());
}
