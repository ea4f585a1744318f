#pragma once

// Screen readers' view of the library's lists (the faces and the packs).
// Qt's own item views report a list and its current item as focused at once,
// and keep the item focused after the keyboard has moved on; a face's only
// action is "Toggle", which copies nothing. Here exactly one object is
// focused (the current item while the list has the keyboard, else the list
// when it is empty), and an item's actions are the list's own: a face's
// first action, 复制, does what Enter does.
//
// Installs the factory that gives the lists of the library window these
// interfaces; call once before the window is shown.
void UseAccessibleLists();
