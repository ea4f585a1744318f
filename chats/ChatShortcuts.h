#pragma once

// The shortcuts a pack's faces are typed by in a chat, which every chat export
// writes and the library window shows.

#include <QStringList>

#include "ChatPack.h"

// The shortcut of every face of pack for typing in a chat, in the pack's
// order, derived from the pack's own: leading "/" dropped (a chat takes a
// message starting with "/" as a command), spaces and control characters
// dropped, and the numbers of one stem zero-padded to one width ("/f1" and
// "/f13" become "f01" and "f13"). Chat programs replace the first shortcut
// they find, not the longest, so none of the result is a prefix of another;
// where the pack's own shortcuts cannot give that, every face is numbered
// after the first face's stem. The same pack always gives the same shortcuts.
QStringList ChatShortcuts(const TChatPack &pack);

// Whether no shortcut of shortcuts is empty, equal to or a prefix of another.
bool PrefixFree(QStringList shortcuts);
