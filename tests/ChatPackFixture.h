#pragma once

// The chat tests' pack: one of Tessmir's own, as the importer saves it.

#include <QString>

#include "ChatPack.h"

// One of Tessmir's own packs (letter 'A' to 'O'), imported into library as
// tessmir-import saves it, described as the chat programs see it.
TChatPack ImportedChatPack(char letter, const QString &library);
