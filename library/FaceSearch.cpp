#include "FaceSearch.h"

#include "LibraryFiles.h"

#include <QtAlgorithms>

#include <algorithm>
#include <limits>

namespace {

// Ends each folded field in the search text; SearchFolded never keeps it.
constexpr char16_t Separator = u'\x1f';

// Full-width forms of ASCII '!' to '~'.
constexpr char16_t FullWidthFirst = u'\xff01';
constexpr char16_t FullWidthLast = u'\xff5e';
constexpr char16_t IdeographicSpace = u'\x3000';
// No Han character comes before the CJK radicals.
constexpr char16_t FirstHan = u'\x2e80';
// The CJK Unified Ideographs, where names' characters are.
constexpr char32_t CommonFirst = U'\x4e00';
constexpr char32_t CommonLast = U'\x9fff';

// Ranks of Find, best first.
constexpr int EqualRank = 0;
constexpr int BeginsRank = 1;
constexpr int HoldsRank = 2;
constexpr int PackRank = 3;
constexpr int NoRank = 4;
constexpr qint8 UnknownRank = -1;

// A match of typed pinyin is a set of positions in the text, one bit each.
constexpr int MostTyped = 63;

// unit folded as search compares it; 0 for a control character, which goes.
char16_t Folded(char16_t unit)
{
    if (unit >= FullWidthFirst && unit <= FullWidthLast)
        unit = char16_t(unit - FullWidthFirst + u'!');
    else if (unit == IdeographicSpace)
        unit = u' ';
    if (unit >= u'A' && unit <= u'Z')
        unit = char16_t(unit - u'A' + u'a');
    return IsControl(QChar(unit)) ? 0 : unit;
}

void AppendFolded(QString &into, QStringView text)
{
    for (const QChar c : text) {
        if (const char16_t unit = Folded(c.unicode()))
            into += QChar(unit);
    }
}

bool IsHan(uint character)
{
    return QChar::script(character) == QChar::Script_Han;
}

bool IsLetter(char32_t character)
{
    return character >= U'a' && character <= U'z';
}

// A syllable as the reader gives one: lower-case ASCII letters only.
bool IsSyllable(QStringView text)
{
    return !text.isEmpty() && text.size() <= 255 &&
           std::all_of(text.begin(), text.end(), [](QChar c) { return IsLetter(c.unicode()); });
}

// Whether typed is letter: ü is kept as v, and typed as u or v.
bool Same(char32_t typed, char letter)
{
    return typed == char32_t(letter) || (letter == 'v' && typed == U'u');
}

bool IsDoubleInitial(const char *syllable, int length)
{
    return length > 2 && syllable[1] == 'h' && (syllable[0] == 'z' || syllable[0] == 'c' || syllable[0] == 's');
}

// What Step says of the typed text's end.
enum : unsigned {
    // The text ends within the unit.
    Ended = 1,
    // It ends with the unit typed whole: itself, its syllable or its initial.
    EndedWhole = 2,
};

// Advances a match of typed over one unit: from holds the positions in typed
// where the unit may begin, to gets those where the next one may.
unsigned Step(char32_t character, const char *syllable, int size, const char32_t *typed, int length, quint64 from,
              quint64 &to)
{
    unsigned ended = 0;
    const auto reach = [&](int position) {
        if (position == length)
            ended |= Ended | EndedWhole;
        else
            to |= quint64(1) << position;
    };
    for (quint64 left = from; left; left &= left - 1) {
        const int at = int(qCountTrailingZeroBits(left));
        if (typed[at] == character)
            reach(at + 1);
        int same = 0;
        while (same < size && at + same < length && Same(typed[at + same], syllable[same]))
            ++same;
        if (same == 0)
            continue;
        reach(at + 1);
        if (same >= 2 && IsDoubleInitial(syllable, size))
            reach(at + 2);
        if (same == size)
            reach(at + size);
        else if (at + same == length)
            ended |= Ended;
    }
    return ended;
}

} // namespace

QString SearchFolded(QStringView text)
{
    QString folded;
    folded.reserve(text.size());
    AppendFolded(folded, text);
    return folded.trimmed();
}

TFaceSearch::TFaceSearch(TPinyinReader &pinyin)
    : pinyin_(&pinyin)
    , spellings_(1)
{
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
    entry.nameRecord = AddRecord(name);
    // A pack's faces are added one after another: its name is read once.
    if (entries_.empty() || pack != lastPack_) {
        lastPack_ = pack.toString();
        lastPackRecord_ = AddRecord(pack);
    }
    entry.packRecord = lastPackRecord_;
    entries_.push_back(entry);
}

qint32 TFaceSearch::AddRecord(QStringView text)
{
    // Many names are ASCII: no Han character there.
    if (std::none_of(text.begin(), text.end(), [](QChar c) { return c.unicode() >= FirstHan; }))
        return -1;
    // Each character by itself.
    const quint32 firstUnit = quint32(units_.size());
    bool han = false;
    bool inContext = false;
    for (qsizetype at = 0; at < text.size(); ++at) {
        char32_t character = text[at].unicode();
        if (text[at].isHighSurrogate() && at + 1 < text.size() && text[at + 1].isLowSurrogate()) {
            character = QChar::surrogateToUcs4(text[at], text[at + 1]);
            ++at;
        } else if (!(character = Folded(char16_t(character)))) {
            continue;
        }
        TUnit unit;
        unit.character = character;
        if (character >= FirstHan) {
            const TCharacter &known = Character(character);
            unit.syllable = known.syllable;
            han = han || known.han;
            inContext = inContext || known.inContext;
        }
        units_.push_back(unit);
    }
    if (!han) {
        units_.resize(firstUnit);
        return -1;
    }
    const qint32 record = qint32(records_.size());
    records_.push_back(quint32(readings_.size()));
    AddReading(firstUnit);
    if (inContext)
        AddWordReading(firstUnit);
    return record;
}

void TFaceSearch::AddWordReading(quint32 firstUnit)
{
    // The runs ICU may read as words, as it reads them, where that differs.
    std::vector<TUnit> word(units_.begin() + firstUnit, units_.end());
    const auto isHan = [this](char32_t character) { return character >= FirstHan && Character(character).han; };
    bool differs = false;
    for (size_t first = 0; first < word.size();) {
        size_t end = first;
        bool inContext = false;
        std::vector<char32_t> run;
        while (end < word.size() && isHan(word[end].character)) {
            inContext = inContext || Character(word[end].character).inContext;
            run.push_back(word[end].character);
            ++end;
        }
        if (run.size() >= 2 && inContext) {
            const std::vector<TSyllable> &read = Word(run);
            for (size_t at = first; read.size() == run.size() && at < end; ++at) {
                differs = differs || read[at - first] != word[at].syllable;
                word[at].syllable = read[at - first];
            }
        }
        first = std::max(end, first + 1);
    }
    if (differs) {
        const quint32 wordUnit = quint32(units_.size());
        units_.insert(units_.end(), word.begin(), word.end());
        AddReading(wordUnit);
    }
}

void TFaceSearch::AddReading(quint32 firstUnit)
{
    TReading reading;
    reading.firstUnit = firstUnit;
    reading.unitCount = quint32(units_.size()) - firstUnit;
    for (size_t unit = firstUnit; unit < units_.size(); ++unit) {
        const TUnit &added = units_[unit];
        const char32_t first =
            added.syllable ? char32_t(letters_[spellings_[added.syllable].start]) : added.character;
        if (IsLetter(first))
            reading.firstLetters |= 1u << (first - U'a');
    }
    readings_.push_back(reading);
}

const TFaceSearch::TCharacter &TFaceSearch::Character(char32_t character)
{
    // Nearly every name's characters are common ones: those are found by
    // their place, without hashing.
    const bool common = character >= CommonFirst && character <= CommonLast;
    if (common) {
        if (commonIndex_.empty())
            commonIndex_.resize(CommonLast - CommonFirst + 1);
        if (const quint16 index = commonIndex_[character - CommonFirst])
            return common_[index - 1];
    } else if (const auto known = characters_.constFind(character); known != characters_.constEnd()) {
        return *known;
    }
    TCharacter read;
    read.han = IsHan(character);
    if (read.han) {
        const QString syllable = pinyin_->Read(QStringView(QString::fromUcs4(&character, 1)));
        if (IsSyllable(syllable))
            read.syllable = Kept(syllable);
        read.inContext = pinyin_->ReadsInContext(character);
    }
    if (!common)
        return *characters_.insert(character, read);
    common_.push_back(read);
    commonIndex_[character - CommonFirst] = quint16(common_.size());
    return common_.back();
}

const std::vector<TFaceSearch::TSyllable> &TFaceSearch::Word(const std::vector<char32_t> &run)
{
    const QString key = QString::fromUcs4(run.data(), qsizetype(run.size()));
    const auto known = words_.constFind(key);
    if (known != words_.constEnd())
        return *known;
    std::vector<TSyllable> syllables;
    const QString read = pinyin_->Read(key);
    const QList<QStringView> parts = QStringView(read).split(u' ');
    // A run ICU did not read one syllable to a character is not a word's reading.
    if (qsizetype(parts.size()) == qsizetype(run.size()) && std::all_of(parts.begin(), parts.end(), IsSyllable)) {
        for (const QStringView part : parts)
            syllables.push_back(Kept(part));
    }
    return *words_.insert(key, std::move(syllables));
}

TFaceSearch::TSyllable TFaceSearch::Kept(QStringView letters)
{
    const QByteArray spelled = letters.toLatin1();
    if (const auto known = syllableOf_.constFind(spelled); known != syllableOf_.constEnd())
        return *known;
    // Pinyin has some four hundred syllables; a reader that makes up more is
    // not heard beyond what a number holds.
    if (spellings_.size() > std::numeric_limits<TSyllable>::max())
        return 0;
    TSpelling spelling;
    spelling.start = quint32(letters_.size());
    spelling.length = quint8(spelled.size());
    letters_ += spelled;
    spellings_.push_back(spelling);
    const TSyllable syllable = TSyllable(spellings_.size() - 1);
    syllableOf_.insert(spelled, syllable);
    return syllable;
}

void TFaceSearch::Clear()
{
    text_.clear();
    entries_.clear();
    units_.clear();
    readings_.clear();
    records_.clear();
    lastPack_.clear();
    lastPackRecord_ = -1;
}

void TFaceSearch::Squeeze()
{
    text_.squeeze();
    entries_.shrink_to_fit();
    units_.shrink_to_fit();
    readings_.shrink_to_fit();
    records_.shrink_to_fit();
    letters_.squeeze();
}

int TFaceSearch::RecordRank(qint32 record, const char32_t *typed, int length) const
{
    const size_t end = size_t(record) + 1 < records_.size() ? records_[size_t(record) + 1] : readings_.size();
    int best = NoRank;
    for (size_t reading = records_[size_t(record)]; reading < end; ++reading)
        best = std::min(best, ReadingRank(readings_[reading], typed, length));
    return best;
}

int TFaceSearch::ReadingRank(const TReading &reading, const char32_t *typed, int length) const
{
    if (IsLetter(typed[0]) && !(reading.firstLetters & (1u << (typed[0] - U'a'))))
        return NoRank;
    const TUnit *units = units_.data() + reading.firstUnit;
    const int count = int(reading.unitCount);
    const char *letters = letters_.constData();
    const TSpelling *spellings = spellings_.data();
    const auto step = [&](int unit, quint64 from, quint64 &to) {
        const TSpelling &spelling = spellings[units[unit].syllable];
        return Step(units[unit].character, letters + spelling.start, spelling.length, typed, length, from, to);
    };
    // From the name's first character.
    bool begins = false;
    quint64 at = 1;
    for (int unit = 0; unit < count && at; ++unit) {
        quint64 next = 0;
        const unsigned ended = step(unit, at, next);
        if ((ended & EndedWhole) && unit == count - 1)
            return EqualRank;
        begins = begins || ended;
        at = next;
    }
    if (begins)
        return BeginsRank;
    // From any later one.
    at = 0;
    for (int unit = 1; unit < count; ++unit) {
        quint64 next = 0;
        if (step(unit, at | 1, next))
            return HoldsRank;
        at = next;
    }
    return NoRank;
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
        const int rank = name == wanted || shortcut == wanted ? EqualRank
                         : name.startsWith(wanted)            ? BeginsRank
                         : inPack                             ? PackRank
                                                              : HoldsRank;
        ranked.emplace_back(rank, number);
        from = next == entries_.end() ? all.size() : next->start;
    }

    // Pinyin is typed in letters: text without any finds nothing more than
    // the characters themselves found.
    char32_t typed[MostTyped];
    int length = 0;
    bool letters = false;
    for (const char32_t character : wanted.toUcs4()) {
        // Nobody types that much pinyin.
        if (length == MostTyped) {
            letters = false;
            break;
        }
        letters = letters || IsLetter(character);
        typed[length++] = character;
    }
    if (letters && !records_.empty()) {
        std::vector<qint8> best(entries_.size(), qint8(NoRank));
        for (const auto &[rank, number] : ranked)
            best[size_t(number)] = qint8(rank);
        // Faces share their pack's record: each record is matched once.
        std::vector<qint8> records(records_.size(), UnknownRank);
        const auto rankOf = [&](qint32 record) {
            qint8 &rank = records[size_t(record)];
            if (rank == UnknownRank)
                rank = qint8(RecordRank(record, typed, length));
            return int(rank);
        };
        ranked.clear();
        for (size_t number = 0; number < entries_.size(); ++number) {
            const TEntry &entry = entries_[number];
            int rank = best[number];
            if (rank > EqualRank && entry.nameRecord >= 0)
                rank = std::min(rank, rankOf(entry.nameRecord));
            if (rank > PackRank && entry.packRecord >= 0 && rankOf(entry.packRecord) != NoRank)
                rank = PackRank;
            if (rank != NoRank)
                ranked.emplace_back(rank, qsizetype(number));
        }
    }
    std::stable_sort(ranked.begin(), ranked.end(),
                     [](const auto &left, const auto &right) { return left.first < right.first; });
    found.reserve(ranked.size());
    for (const auto &[rank, number] : ranked)
        found.push_back(number);
    return found;
}
