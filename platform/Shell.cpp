#include "Shell.h"

#include <QDesktopServices>
#include <QUrl>

void ShellExecute(const QString &path)
{
    QDesktopServices::openUrl(QUrl::fromLocalFile(path));
}
