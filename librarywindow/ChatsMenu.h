#pragma once

// The face library's menu of chat programs for the pack it shows, and the
// line it says of what adding a pack to a program did.

#include "LibraryDesktop.h"

#include <QMenu>

#include <functional>

struct TChatProgram;
struct TChatResult;
struct TLibraryPack;

// What adding pack to program did, for the hint line.
QString AddedText(const TChatProgram &program, const QString &pack, const TChatResult &result);

// One action a chat program, each adding the pack shown or, where the
// program holds it already, taking it out. Built afresh each time it opens,
// from what the pack's record says was given to each program, checked
// against the programs' folders (the user may have taken it out meanwhile);
// no face and no list of the programs is read.
class TChatsMenu : public QMenu {
    Q_OBJECT

public:
    // shownPack: the pack the window shows when the menu opens, or none.
    TChatsMenu(const TLibraryDesktop &desktop, std::function<const TLibraryPack *()> shownPack, QWidget *parent);

    // Event handlers, connected in the constructor.
    void Showing();
    void ActionTriggered(QAction *action);

signals:
    // What was done, or why not, for the window's hint line.
    void Said(const QString &text);

private:
    TLibraryDesktop desktop_;
    std::function<const TLibraryPack *()> shownPack_;
};
