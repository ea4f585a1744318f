#pragma once

// Psi's (and Psi+'s) export of a pack, as an emoticon iconset.

#include <QByteArray>
#include <QString>
#include <QStringList>

#include "ChatPack.h"

// The iconset description Psi reads for a pack: one icon per face, its chat
// shortcut as the text, its file as the picture.
QByteArray PsiIconDefinition(const TChatPack &pack, const QStringList &shortcuts);

// A pack as a Psi emoticon iconset: an icondef.xml in the pack's folder and a
// link to the folder in <home>/.local/share/psi/iconsets/emoticons/, and in
// Psi+'s where Psi+ has a folder. Psi takes several iconsets at once; the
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
