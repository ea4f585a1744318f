#pragma once

// Psi's (and Psi+'s) export of a pack, as an emoticon iconset.

#include <QByteArray>
#include <QString>
#include <QStringList>

#include "ChatPack.h"

// The iconset description Psi reads for a pack from its PsiIconsetFolder:
// one icon per face, its chat shortcut as the text, "../<file>" as the
// picture (Psi reads a picture as the iconset's folder joined with that).
QByteArray PsiIconDefinition(const TChatPack &pack, const QStringList &shortcuts);

// Tessmir's folder for Psi inside a pack's folder, holding the iconset's
// icondef.xml; an icondef.xml the user keeps in the pack's folder itself is
// theirs, and stays.
inline constexpr char PsiIconsetFolder[] = ".tessmir-psi";

// A pack as a Psi emoticon iconset: an icondef.xml in the pack's
// PsiIconsetFolder and a link to that folder in
// <home>/.local/share/psi/iconsets/emoticons/, and in Psi+'s where Psi+ has
// a folder, recorded in the pack's ChatRecord. Psi takes several iconsets at once; the
// user ticks the pack among its emoticon iconsets.
class TPsiIconset : public TChatExport {
public:
    explicit TPsiIconset(const QString &home);

    bool Has(const TChatPack &pack) const override;
    TChatResult Add(const TChatPack &pack) override;
    void Remove(const TChatPack &pack) override;

    // The emoticon folders of the Psi programs that take packs.
    QStringList Folders() const;

private:
    QString data_;
};
