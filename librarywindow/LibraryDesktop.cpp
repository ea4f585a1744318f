#include "LibraryDesktop.h"

#include "PidginControl.h"

#include <QDesktopServices>
#include <QDir>
#include <QFileDialog>
#include <QMessageBox>
#include <QPushButton>

#include <memory>

TLibraryDesktop DesktopLibraryDesktop()
{
    TLibraryDesktop desktop;
    desktop.OpenFolder = [](const QUrl &folder) { QDesktopServices::openUrl(folder); };
    desktop.ChoosePack = [](QWidget *window) {
        return QFileDialog::getOpenFileName(window, QStringLiteral("导入表情包"), QDir::homePath(),
                                            QStringLiteral("表情包 (*.eip *.cfc *.EIP *.CFC)"));
    };
    desktop.Confirm = [](QWidget *window, const QString &question, const QString &yes) {
        QMessageBox box(QMessageBox::Question, QStringLiteral("Tessmir 表情库"), question, QMessageBox::NoButton,
                        window);
        // The question names a pack, whose name is the pack's text, never markup.
        box.setTextFormat(Qt::PlainText);
        QPushButton *accept = box.addButton(yes, QMessageBox::AcceptRole);
        box.setDefaultButton(box.addButton(QStringLiteral("取消"), QMessageBox::RejectRole));
        box.exec();
        return box.clickedButton() == accept;
    };
    desktop.home = QDir::homePath();
    // Connected at first use: the bus is asked only when the user turns to
    // the chat programs, never at start, where none may run.
    auto bus = std::make_shared<std::unique_ptr<TPidginBus>>();
    desktop.Pidgin = [bus]() -> TPidginControl & {
        if (!*bus)
            *bus = std::make_unique<TPidginBus>();
        return **bus;
    };
    return desktop;
}
