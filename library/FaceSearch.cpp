#include "FaceSearch.h"

#include "Concurrency.h"
#include "LibraryFiles.h"
#include "PinyinIndex.h"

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
        if (const char16_t unit = SearchFoldedUnit(c.unicode()))
            into += QChar(unit);
    }
}

} // namespace

char16_t SearchFoldedUnit(char16_t unit)
{
    if (unit >= FullWidthFirst && unit <= FullWidthLast)
        unit = char16_t(unit - FullWidthFirst + u'!');
    else if (unit == IdeographicSpace)
        unit = u' ';
    if (unit >= u'A' && unit <= u'Z')
        unit = char16_t(unit - u'A' + u'a');
    return IsControl(QChar(unit)) ? 0 : unit;
}

QString SearchFolded(QStringView text)
{
    QString folded;
    folded.reserve(text.size());
    AppendFolded(folded, text);
    return folded.trimmed();
}

TFaceSearch::TFaceSearch(TPinyinReader &pinyin)
    : pinyin_(std::make_unique<TPinyinIndex>(pinyin))
{
}

// A reading still under way is waited for: it holds the reader.
TFaceSearch::~TFaceSearch() = default;

void TFaceSearch::Add(QStringView name, QStringView shortcut, QStringView pack)
{
    Add(name.toString(), shortcut.toString(), pack.toString());
}

void TFaceSearch::Add(const QString &name, const QString &shortcut, const QString &pack)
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
    // A pack's faces come one after another: they share its name.
    named_.push_back(TNamed{name, pack});
}

void TFaceSearch::Clear()
{
    text_.clear();
    entries_.clear();
    named_.clear();
    Pinyin();
    pinyin_->Clear();
}

void TFaceSearch::Squeeze()
{
    text_.squeeze();
    entries_.shrink_to_fit();
}

void TFaceSearch::StartPinyin() const
{
    if (named_.empty())
        return;
    // One reading at a time, each after the one before, in the faces' order.
    if (reading_.valid())
        pinyin_ = reading_.get();
    reading_ = StartBeside([index = std::move(pinyin_), named = std::exchange(named_, {})]() mutable {
        for (const TNamed &face : named)
            index->Add(face.name, face.pack);
        index->Squeeze();
        return std::move(index);
    });
}

const TPinyinIndex &TFaceSearch::Pinyin() const
{
    StartPinyin();
    if (reading_.valid())
        pinyin_ = reading_.get();
    return *pinyin_;
}

std::vector<qsizetype> TFaceSearch::Find(QStringView text) const
{
    const QString wanted = SearchFolded(text);
    std::vector<qsizetype> found;
    if (wanted.isEmpty())
        return found;
    // Ranks (SearchRank): a name or shortcut that is the text, a name that
    // begins with it, a name or shortcut that holds it, only the pack's name;
    // the stable sort keeps the order within each.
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
            const int rank = name == wanted || shortcut == wanted ? SearchRank::Equal
                         : name.startsWith(wanted)            ? SearchRank::Begins
                         : inPack                             ? SearchRank::Pack
                                                              : SearchRank::Holds;
        ranked.emplace_back(rank, number);
        from = next == entries_.end() ? all.size() : next->start;
    }

    // Pinyin is typed in letters: text without any finds nothing more than
    // the characters themselves found.
    char32_t typed[TPinyinIndex::MostTyped];
    int length = 0;
    bool letters = false;
    for (const char32_t character : wanted.toUcs4()) {
        if (length == TPinyinIndex::MostTyped) {
            letters = false;
            break;
        }
        letters = letters || (character >= U'a' && character <= U'z');
        typed[length++] = character;
    }
    if (letters && !Pinyin().Empty()) {
        std::vector<qint8> best(entries_.size(), qint8(SearchRank::None));
        for (const auto &[rank, number] : ranked)
            best[size_t(number)] = qint8(rank);
        Pinyin().Rank(typed, length, best);
        ranked.clear();
        for (size_t number = 0; number < best.size(); ++number) {
            if (best[number] != SearchRank::None)
                ranked.emplace_back(best[number], qsizetype(number));
        }
    }
    std::stable_sort(ranked.begin(), ranked.end(),
                     [](const auto &left, const auto &right) { return left.first < right.first; });
    found.reserve(ranked.size());
    for (const auto &[rank, number] : ranked)
        found.push_back(number);
    return found;
}
