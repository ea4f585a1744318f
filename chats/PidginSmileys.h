#pragma once

// Pidgin's export of a pack as custom smileys, the way that reaches chat
// partners who do not have the pack.

#include <QByteArray>
#include <QString>

#include <vector>

#include "ChatPack.h"
#include "PidginControl.h"


namespace PidginSmileyLimits {
// Pidgin sends a custom smiley to an XMPP partner (Bits of Binary) only up
// to this size; a larger one arrives as its shortcut's text.
inline constexpr qsizetype SmileyBytes = 8192;
// A list this large is refused, not set aside; past a few MiB Pidgin itself
// takes seconds to load it, but a user with that many smileys keeps them.
inline constexpr qint64 ListBytes = 128 << 20;
} // namespace PidginSmileyLimits

// What can be read of a smileys.xml: the smileys Pidgin itself would load
// (those of the first profile's first set), and whether the file is damaged;
// of a damaged file, the smileys before the damage.
struct TSmileysList {
    std::vector<TPidginSmiley> smileys;
    bool damaged = false;
};
TSmileysList ReadSmileysList(const QByteArray &xml);
QByteArray SmileysListText(const std::vector<TPidginSmiley> &smileys);

// A pack as Pidgin's custom smileys (<home>/.purple/smileys.xml and
// <home>/.purple/custom_smiley/<SHA-1>.png), which Pidgin sends to XMPP
// partners with the message, so the partner sees the face without having the
// pack. Every face is re-encoded to fit Pidgin's limit where it must. The
// user's own custom smileys are kept, and a face whose shortcut would clash
// with one of them (the same, or one a prefix of the other) is left out. A
// damaged smileys.xml is set aside and what could be read of it kept. What
// was added is recorded in the pack's ChatRecord, and only that is removed.
class TPidginSmileys : public TChatExport {
public:
    TPidginSmileys(const QString &home, TPidginControl &pidgin);

    bool Has(const TChatPack &pack) const override;
    TChatResult Add(const TChatPack &pack) override;
    void Remove(const TChatPack &pack) override;

private:
    struct TFace {
        QString name;
        QString shortcut;
        QByteArray png;
        QString checksum;
    };
    // The faces as Pidgin is given them, each fitted to its limit.
    std::vector<TFace> Faces(const TChatPack &pack, QStringList *skipped) const;
    TSmileysList ReadList(QStringList *notices) const;
    void WriteList(const std::vector<TPidginSmiley> &smileys) const;
    void WriteFace(const TFace &face) const;

    QString purple_;
    TPidginControl &pidgin_;
};
