#include "SystemDirectory.h"

#include <QDir>
#include <QStandardPaths>

QString GetSystemDirectory()
{
    QString directory = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    while (directory.size() > 1 && directory.endsWith(QDir::separator()))
        directory.chop(1);
    return directory;
}
