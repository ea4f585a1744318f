#include "FaceSearch.h"

#include "LibraryFiles.h"

#include <algorithm>

namespace {

// Ends each folded field in the search text; SearchFolded never keeps it.
constexpr char16_t Separator = u'\x1f';

// Full-width forms of ASCII '!' to '~'.
constexpr char16_t FullWidthFirst = u'\xff01';
constexpr char16_t FullWidthLast = u'\xff5e';
constexpr char16_t IdeographicSpace = u'\x3000';

void AppendFolded(QString &into, QStringView text)
{
    for (const QChar c : text) {
        char16_t unit = c.unicode();
        if (unit >= FullWidthFirst && unit <= FullWidthLast)
            unit = char16_t(unit - FullWidthFirst + u'!');
        else if (unit == IdeographicSpace)
            unit = u' ';
        if (unit >= u'A' && unit <= u'Z')
            unit = char16_t(unit - u'A' + u'a');
        if (IsControl(QChar(unit)))
            continue;
        into += QChar(unit);
    }
}

} // namespace

QString SearchFolded(QStringView text)
{
    QString folded;
    folded.reserve(text.size());
    AppendFolded(folded, text);
    return folded.trimmed();
}

void TFaceSearch::Add(QStringView name, QStringView shortcut, QStringView pack)
{
    TEntry entry;
    entry.start = text_.size();
    AppendFolded(text_, name);
    entry.nameLength = text_.size() - entry.start;
    text_ += QChar(Separator);
    const qsizetype shortcutStart = text_.size();
    AppendFolded(text_, shortcut);
    entry.shortcutLength = text_.size() - shortcutStart;
    text_ += QChar(Separator);
    AppendFolded(text_, pack);
    text_ += QChar(Separator);
    entries_.push_back(entry);
}

void TFaceSearch::Clear()
{
    text_.clear();
    entries_.clear();
}

void TFaceSearch::Squeeze()
{
    text_.squeeze();
    entries_.shrink_to_fit();
}

std::vector<qsizetype> TFaceSearch::Find(QStringView text) const
{
    const QString wanted = SearchFolded(text);
    std::vector<qsizetype> found;
    if (wanted.isEmpty())
        return found;
    // Ranks: 0 a name or shortcut that is the text, 1 a name that begins with
    // it, 2 a name or shortcut that holds it, 3 only the pack's name; the
    // stable sort keeps the order within each.
    std::vector<std::pair<int, qsizetype>> ranked;
    const QStringView all(text_);
    qsizetype from = 0;
    for (;;) {
        const qsizetype at = all.indexOf(wanted, from);
        if (at < 0)
            break;
        // The face whose fields hold at: the last one that starts at or before it.
        const auto next =
            std::upper_bound(entries_.begin(), entries_.end(), at,
                             [](qsizetype position, const TEntry &entry) { return position < entry.start; });
        const qsizetype number = qsizetype(next - entries_.begin()) - 1;
        const TEntry &entry = entries_[size_t(number)];
        const QStringView name = all.mid(entry.start, entry.nameLength);
        const QStringView shortcut = all.mid(entry.start + entry.nameLength + 1, entry.shortcutLength);
        // The first hit in a face is in its earliest field that holds the text.
        const bool inPack = at > entry.start + entry.nameLength + entry.shortcutLength + 1;
        const int rank = name == wanted || shortcut == wanted ? 0
                         : name.startsWith(wanted)            ? 1
                         : inPack                             ? 3
                                                              : 2;
        ranked.emplace_back(rank, number);
        from = next == entries_.end() ? all.size() : next->start;
    }
    std::stable_sort(ranked.begin(), ranked.end(),
                     [](const auto &left, const auto &right) { return left.first < right.first; });
    found.reserve(ranked.size());
    for (const auto &[rank, number] : ranked)
        found.push_back(number);
    return found;
}
