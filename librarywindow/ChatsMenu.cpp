/*
 * Fills a menu with one action for each chat program and carries out the one picked. Showing
 * rebuilds the actions whenever the menu is about to open, storing in each the program's key and
 * whether it takes the pack out. ActionTriggered reads both back, calls the program's export and
 * emits Said with the outcome, be it success or an EChatError.
 */
#include "ChatsMenu.h"

#include "ChatPrograms.h"
#include "Handlers.h"
#include "LibraryModel.h"

#include <algorithm>
#include <memory>

// The first line takes the first case that fits: with 3 added and 2 already present, only the 3
// are reported. Skipped faces and the notices follow on lines of their own.
QString AddedText(const TChatProgram &program, const QString &pack, const TChatResult &result)
{
    QStringList lines;
    if (result.added > 0)
        lines << QStringLiteral("已把“%1”加入 %2：%3 个表情。").arg(pack, QString::fromUtf8(program.title), QString::number(result.added));
    else if (result.present > 0)
        lines << QStringLiteral("%1 里已经有“%2”了。").arg(QString::fromUtf8(program.title), pack);
    else
        lines << QStringLiteral("“%1”没有能加入 %2 的表情。").arg(pack, QString::fromUtf8(program.title));
    if (!result.skipped.isEmpty())
        lines << QStringLiteral("有 %1 个表情没有加入：%2").arg(result.skipped.size()).arg(result.skipped.join(QStringLiteral("；")));
    return (lines + result.notices).join(QLatin1Char('\n'));
}

TChatsMenu::TChatsMenu(const TLibraryDesktop &desktop, std::function<const TLibraryPack *()> shownPack, QWidget *parent)
    : QMenu(QStringLiteral("聊天程序(&T)"), parent)
    , desktop_(desktop)
    , shownPack_(std::move(shownPack))
{
    setObjectName(QStringLiteral("ChatsMenu"));
    connect(this, &QMenu::aboutToShow, this, Guarded(this, &TChatsMenu::Showing));
    connect(this, &QMenu::triggered, this, Guarded(this, &TChatsMenu::ActionTriggered));
}

void TChatsMenu::Showing()
{
    // Removes the actions of the last opening; with no pack shown the menu then stays empty.
    clear();
    const TLibraryPack *pack = shownPack_();
    if (!pack)
        return;
    const std::vector<const TChatProgram *> holding =
        ProgramsHolding(ChatPackOf(*pack), desktop_.home, desktop_.Pidgin());
    for (const TChatProgram &program : ChatPrograms()) {
        // Compared by address, so ProgramsHolding has to point into the very list that
        // ChatPrograms returns.
        const bool has = std::find(holding.begin(), holding.end(), &program) != holding.end();
        QAction *action = addAction(QString::fromUtf8(has ? program.removeAction : program.addAction));
        action->setObjectName(QLatin1String(program.key));
        // Whether the action takes the pack out again.
        action->setData(has);
    }
}

void TChatsMenu::ActionTriggered(QAction *action)
{
    // Asked for again, because Showing keeps no pointer to the pack it built the actions for.
    const TLibraryPack *pack = shownPack_();
    const auto &programs = ChatPrograms();
    const auto program = std::find_if(programs.begin(), programs.end(), [action](const TChatProgram &candidate) {
        return action->objectName() == QLatin1String(candidate.key);
    });
    if (!pack || program == programs.end())
        return;
    const QString title = QString::fromUtf8(program->title);
    const std::unique_ptr<TChatExport> chat = program->make(desktop_.home, desktop_.Pidgin());
    const TChatPack chatPack = ChatPackOf(*pack);
    // Settled when the menu opened, so the action does what its text said.
    const bool remove = action->data().toBool();
    try {
        if (remove) {
            chat->Remove(chatPack);
            emit Said(QStringLiteral("已把“%1”从 %2中移除。").arg(pack->name, title));
        } else
            emit Said(AddedText(*program, pack->name, chat->Add(chatPack)));
    } catch (const EChatError &error) {
        emit Said((remove ? QStringLiteral("没能把“%1”从 %2中移除：%3") : QStringLiteral("没能把“%1”加入 %2：%3"))
                      .arg(pack->name, title, QString::fromStdString(error.what())));
    }
}
