/*
 * Derives one chat shortcut per face from the pack's own shortcuts. Each is split into a stem and
 * a trailing number, the numbers are padded per stem, and the joined results are kept if they pass
 * the prefix test. Otherwise the faces are all renumbered under the first stem, which makes the
 * shortcuts equally long.
 */
#include "ChatShortcuts.h"

#include <algorithm>
#include <map>

namespace {

constexpr int LongestStem = 16;
constexpr int LongestNumber = 6;

struct TParts {
    QString stem;
    QString number;
};

bool IsAsciiDigit(QChar c)
{
    return c >= u'0' && c <= u'9';
}

// Cleaning comes before the slashes are stripped, so " /f013" loses its space first and gives stem
// "f" and number "13". One zero survives, so "f000" has the number "0".
TParts Split(const QString &own)
{
    QString cleaned;
    for (QChar c : own)
        if (c.isPrint() && !c.isSpace() && c != u'\\')
            cleaned += c;
    qsizetype start = 0;
    while (start < cleaned.size() && cleaned.at(start) == u'/')
        ++start;
    cleaned = cleaned.mid(start);
    qsizetype digits = cleaned.size();
    while (digits > 0 && IsAsciiDigit(cleaned.at(digits - 1)))
        --digits;
    QString number = cleaned.mid(digits);
    while (number.size() > 1 && number.startsWith(u'0'))
        number.remove(0, 1);
    // Cutting can make two faces alike; the prefix test then fails and the renumbering takes over.
    return {cleaned.left(std::min<qsizetype>(digits, LongestStem)), number.right(LongestNumber)};
}

} // namespace

bool PrefixFree(QStringList shortcuts)
{
    std::sort(shortcuts.begin(), shortcuts.end());
    // In sorted order a prefix of anything is a prefix of its successor.
    for (qsizetype i = 0; i < shortcuts.size(); ++i)
        if (shortcuts.at(i).isEmpty() || (i + 1 < shortcuts.size() && shortcuts.at(i + 1).startsWith(shortcuts.at(i))))
            return false;
    return true;
}

QStringList ChatShortcuts(const TChatPack &pack)
{
    std::vector<TParts> parts;
    std::map<QString, qsizetype> width;
    for (const TChatFace &face : pack.faces) {
        parts.push_back(Split(face.shortcut));
        qsizetype &stemWidth = width[parts.back().stem];
        stemWidth = std::max(stemWidth, parts.back().number.size());
    }
    QStringList shortcuts;
    for (const TParts &part : parts)
        shortcuts << (part.number.isEmpty() ? part.stem
                                            : part.stem + part.number.rightJustified(width[part.stem], u'0'));
    if (PrefixFree(shortcuts))
        return shortcuts;

    QString stem = parts.empty() ? QString() : parts.front().stem;
    if (stem.isEmpty())
        stem = QStringLiteral("t");
    // Different numbers of one width cannot be prefixes of each other: 12 faces with stem "f"
    // become "f01" to "f12".
    const qsizetype digits = QString::number(pack.faces.size()).size();
    shortcuts.clear();
    for (size_t index = 0; index < pack.faces.size(); ++index)
        shortcuts << stem + QString::number(index + 1).rightJustified(digits, u'0');
    return shortcuts;
}
