/*
 * Holds the table of chat programs and runs the steps that go across it: finding who has a pack,
 * giving it at import, taking it out everywhere. Each step has a row's make build an export, uses
 * it for a single call and drops it, so no export lives from one step to the next. A program's
 * EChatError does not stop the giving or the taking out for the programs after it.
 */
#include "ChatPrograms.h"

#include "PidginSmileys.h"
#include "PidginTheme.h"
#include "PsiIconset.h"

#include <QFileInfo>

namespace {

template <typename Export>
std::unique_ptr<TChatExport> Make(const QString &home, TPidginControl &)
{
    return std::make_unique<Export>(home);
}

// This export also needs pidgin, which the general form ignores. The export keeps the reference,
// so pidgin must outlive it. The specialisation has to stand before the table below uses
// Make<TPidginSmileys>.
template <>
std::unique_ptr<TChatExport> Make<TPidginSmileys>(const QString &home, TPidginControl &pidgin)
{
    return std::make_unique<TPidginSmileys>(home, pidgin);
}

} // namespace

// Built at the first call and constant afterwards, so the row pointers that the functions below
// hand out stay valid until the program ends.
const std::vector<TChatProgram> &ChatPrograms()
{
    static const std::vector<TChatProgram> programs{
        {"pidgin-theme", "Pidgin 表情主题", "加入 Pidgin", "从 Pidgin 移除", ".purple", true, Make<TPidginTheme>},
        {"pidgin-smileys", "Pidgin 自定义表情", "加入 Pidgin 自定义表情（对方也能看到）", "从 Pidgin 自定义表情移除",
         ".purple", false, Make<TPidginSmileys>},
        {"psi", "Psi 表情图标集", "加入 Psi", "从 Psi 移除", ".local/share/psi", false, Make<TPsiIconset>},
    };
    return programs;
}

bool HasProgram(const TChatProgram &program, const QString &home)
{
    // A link to a folder counts as the folder.
    return QFileInfo(home + QLatin1Char('/') + QLatin1String(program.settings)).isDir();
}

std::vector<const TChatProgram *> ProgramsHolding(const TChatPack &pack, const QString &home, TPidginControl &pidgin)
{
    std::vector<const TChatProgram *> holding;
    for (const TChatProgram &program : ChatPrograms())
        if (program.make(home, pidgin)->Has(pack))
            holding.push_back(&program);
    return holding;
}

std::vector<TImportExport> AddAtImport(const TChatPack &pack, const QString &home, TPidginControl &pidgin)
{
    std::vector<TImportExport> done;
    for (const TChatProgram &program : ChatPrograms()) {
        if (!program.atImport || !HasProgram(program, home))
            continue;
        try {
            done.push_back({&program, program.make(home, pidgin)->Add(pack), {}});
        } catch (const EChatError &error) {
            done.push_back({&program, {}, QString::fromStdString(error.what())});
        }
    }
    return done;
}

void RemoveEverywhere(const TChatPack &pack, const QString &home, TPidginControl &pidgin)
{
    QString firstError;
    for (const TChatProgram &program : ChatPrograms()) {
        try {
            // Each takes out only what it finds of the pack, which costs
            // little; asked first, a program would miss what an earlier
            // version gave it without recording.
            program.make(home, pidgin)->Remove(pack);
        } catch (const EChatError &error) {
            if (firstError.isEmpty())
                firstError = QString::fromStdString(error.what());
        }
    }
    if (!firstError.isEmpty())
        throw EChatError(firstError.toStdString());
}
