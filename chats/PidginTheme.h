#pragma once

// Pidgin's export of a pack as a smiley theme, and the limits of Pidgin's
// theme reader that the theme file keeps to.

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <utility>
#include <vector>

#include "ChatPack.h"

// What Pidgin reads of a smiley theme: lines of at most 255 bytes (fgets
// into 256), tokens of at most 63 bytes (cut there, the rest taken as the
// next token), "\" escaping the next byte.
namespace PidginThemeLimits {
inline constexpr qsizetype LineBytes = 255;
inline constexpr qsizetype TokenBytes = 63;
} // namespace PidginThemeLimits

// The theme file for a pack, as it lies in the pack's PidginThemeFolder: its
// text, naming each face "../<file>", and the short names it gives faces
// whose own file name Pidgin could not read so (too long, or holding a line
// break), each a link beside the theme to be made before Pidgin reads it.
struct TPidginThemeFile {
    QByteArray text;
    // (link's name in the theme's folder, face file it leads to).
    std::vector<std::pair<QString, QString>> aliases;
    // One line per face left out, in Chinese.
    QStringList skipped;
    int faces = 0;
};

// Tessmir's folder for Pidgin inside a pack's folder, holding the theme
// and its links; hidden, so that nothing lists it among the faces. A
// "theme" the user keeps in the pack's folder itself is theirs, and stays.
inline constexpr char PidginThemeFolder[] = ".tessmir-pidgin";

TPidginThemeFile PidginThemeFile(const TChatPack &pack, const QStringList &shortcuts);

// A pack as a Pidgin smiley theme: a "theme" file in the pack's
// PidginThemeFolder and a link to that folder in <home>/.purple/smileys/,
// recorded in the pack's ChatRecord. Pidgin shows every face of
// the current theme in its picker with the face's chat shortcut, and shows
// the picture for the shortcut in messages of partners who have the theme too.
class TPidginTheme : public TChatExport {
public:
    explicit TPidginTheme(const QString &home);

    bool Has(const TChatPack &pack) const override;
    TChatResult Add(const TChatPack &pack) override;
    void Remove(const TChatPack &pack) override;

private:
    QString purple_;
};
