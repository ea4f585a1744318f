#pragma once

// The windows' fonts, designed for a desktop that Linux does not have, mapped
// onto the Linux desktop's own.

#include <QFont>
#include <QObject>

class QWidget;

// The windows were laid out for "MS Sans Serif" at 8 pt on a 96-dpi screen,
// which is 11 pixels. That font is not on a Linux desktop: these put the
// desktop's sans-serif in its place at the same pixel size, with a Chinese
// face behind it for the characters it lacks, so that both kinds of text in a
// caption are one size on one baseline. A bold font draws its Chinese
// characters from the program's own cut of the same bold face first, where
// the program carries one: loading the whole face would cost more memory at
// start than the rest of the window's text.
QFont DesktopFont(const QFont &designed);
// Reads the desktop's font configuration: fontconfig's files and caches, a
// good part of the work before a window's first text. It needs no display,
// so a program may run it on a thread of its own while it connects to one;
// it is read once for the whole process.
void ReadFontConfiguration();
// Maps the font of window and of every control on it that names the designed
// face itself.
void UseDesktopFonts(QWidget *window);

// For as long as it lives, the designed face set on window itself is put in
// the desktop's place the moment it is set, as UseDesktopFonts would put it.
// Controls that measure their text as they are made (a tab bar lays out its
// first tab) then measure it in the font it is drawn in, not in a face the
// desktop lacks, looked for through every fallback and never drawn.
class TDesktopWindowFont : public QObject {
public:
    // Qt takes the filter off the window when this goes.
    explicit TDesktopWindowFont(QWidget *window);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    QWidget *window_;
    bool mapping_ = false;
};

// For as long as it lives, the application's font is the designed face at
// pointSize as the desktop draws it; then the one before again. A line edit
// lays its text out once as it is made, in the application's font, before it
// takes its window's: made while one lives, it loads no face at a size the
// window never draws.
class TDesignedApplicationFont {
public:
    explicit TDesignedApplicationFont(int pointSize);
    ~TDesignedApplicationFont();
    TDesignedApplicationFont(const TDesignedApplicationFont &) = delete;
    TDesignedApplicationFont &operator=(const TDesignedApplicationFont &) = delete;

private:
    QFont before_;
};
