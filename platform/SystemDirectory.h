#pragma once

#include <QString>

// The directory pack files are written into and opened from: the user's
// private runtime directory (owned by the user, mode 0700), without a trailing
// separator. A shared directory such as /tmp would let another user plant or
// read the fixed file names.
QString GetSystemDirectory();
