#pragma once

// What the face library's window asks of the desktop (the file manager, the
// file dialog, a question, the chat programs' settings), as one seam that
// tests fill with stand-ins.

#include "FaceThumbnail.h"

#include <QRect>
#include <QString>
#include <QUrl>

#include <functional>
#include <optional>

class QWidget;
class TPidginControl;

// What the library window asks of the desktop; tests stand in for it.
struct TLibraryDesktop {
    // Shows a folder in the desktop's file manager.
    std::function<void(const QUrl &folder)> OpenFolder;
    // Asks for a pack file to import; empty when the user cancelled.
    std::function<QString(QWidget *window)> ChoosePack;
    // Asks the user a yes-or-no question; true for yes (the first answer).
    std::function<bool(QWidget *window, const QString &question, const QString &yes)> Confirm;
    // The user's home folder, where the chat programs keep their settings.
    QString home;
    // The user's running Pidgin, as far as its custom smileys go.
    std::function<TPidginControl &()> Pidgin;
    // Where Tessmir's window of packs is on the screen, frame and all, while
    // it is shown; none where it is not, or cannot be told.
    std::function<std::optional<QRect>()> PacksWindow;
    // What decodes the faces' and packs' pictures, on threads of the
    // window's; empty: FaceThumbnail.
    TThumbnailDecoder ThumbnailDecoder;
};

// The desktop's file manager, the file dialog, a message box, the home
// folder, Pidgin's interface on the session bus and, on X11, Tessmir's
// window as the X server knows it.
TLibraryDesktop DesktopLibraryDesktop();
