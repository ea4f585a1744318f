#include "PinyinIndex.h"

#include "FaceSearch.h"

#include <QtAlgorithms>

#include <algorithm>
#include <limits>

namespace {

// A record not yet matched against the typed text.
constexpr qint8 UnknownRank = -1;

// No Han character comes before the CJK radicals.
constexpr char16_t FirstHan = u'\x2e80';
// The CJK Unified Ideographs, where names' characters are.
constexpr char32_t CommonFirst = U'\x4e00';
constexpr char32_t CommonLast = U'\x9fff';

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

TPinyinIndex::TPinyinIndex(TPinyinReader &reader)
    : pinyin_(&reader)
    , spellings_(1)
{
}

void TPinyinIndex::Add(QStringView name, QStringView pack)
{
    TFace face;
    face.name = AddRecord(name);
    // A pack's faces are added one after another: its name is read once.
    if (faces_.empty() || pack != lastPack_) {
        lastPack_ = pack.toString();
        lastPackRecord_ = AddRecord(pack);
    }
    face.pack = lastPackRecord_;
    faces_.push_back(face);
}

qint32 TPinyinIndex::AddRecord(QStringView text)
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
        } else if (!(character = SearchFoldedUnit(char16_t(character)))) {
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

void TPinyinIndex::AddWordReading(quint32 firstUnit)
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

void TPinyinIndex::AddReading(quint32 firstUnit)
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

const TPinyinIndex::TCharacter &TPinyinIndex::Character(char32_t character)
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

const std::vector<TPinyinIndex::TSyllable> &TPinyinIndex::Word(const std::vector<char32_t> &run)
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

TPinyinIndex::TSyllable TPinyinIndex::Kept(QStringView letters)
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

void TPinyinIndex::Clear()
{
    faces_.clear();
    units_.clear();
    readings_.clear();
    records_.clear();
    lastPack_.clear();
    lastPackRecord_ = -1;
}

void TPinyinIndex::Squeeze()
{
    faces_.shrink_to_fit();
    units_.shrink_to_fit();
    readings_.shrink_to_fit();
    records_.shrink_to_fit();
    letters_.squeeze();
}

int TPinyinIndex::RecordRank(qint32 record, const char32_t *typed, int length) const
{
    const size_t end = size_t(record) + 1 < records_.size() ? records_[size_t(record) + 1] : readings_.size();
    int best = SearchRank::None;
    for (size_t reading = records_[size_t(record)]; reading < end; ++reading)
        best = std::min(best, ReadingRank(readings_[reading], typed, length));
    return best;
}

int TPinyinIndex::ReadingRank(const TReading &reading, const char32_t *typed, int length) const
{
    if (IsLetter(typed[0]) && !(reading.firstLetters & (1u << (typed[0] - U'a'))))
        return SearchRank::None;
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
            return SearchRank::Equal;
        begins = begins || ended;
        at = next;
    }
    if (begins)
        return SearchRank::Begins;
    // From any later one.
    at = 0;
    for (int unit = 1; unit < count; ++unit) {
        quint64 next = 0;
        if (step(unit, at | 1, next))
            return SearchRank::Holds;
        at = next;
    }
    return SearchRank::None;
}

void TPinyinIndex::Rank(const char32_t *typed, int length, std::vector<qint8> &best) const
{
    // Faces share their pack's record: each record is matched once.
    std::vector<qint8> records(records_.size(), UnknownRank);
    const auto rankOf = [&](qint32 record) {
        qint8 &rank = records[size_t(record)];
        if (rank == UnknownRank)
            rank = qint8(RecordRank(record, typed, length));
        return int(rank);
    };
    for (size_t number = 0; number < faces_.size() && number < best.size(); ++number) {
        const TFace &face = faces_[number];
        int rank = best[number];
        if (rank > SearchRank::Equal && face.name >= 0)
            rank = std::min(rank, rankOf(face.name));
        if (rank > SearchRank::Pack && face.pack >= 0 && rankOf(face.pack) != SearchRank::None)
            rank = SearchRank::Pack;
        best[number] = qint8(rank);
    }
}
