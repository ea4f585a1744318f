#pragma once

// The pinyin half of the face library's search: every name's and pack's name's
// Han characters as the syllables a user may type, and the matching of typed
// pinyin against them. TFaceSearch builds one on a thread of its own.

#include "Pinyin.h"

#include <QByteArray>
#include <QHash>
#include <QString>
#include <QStringView>

#include <vector>

// The ranks of the search, best first.
namespace SearchRank {
inline constexpr int Equal = 0;
inline constexpr int Begins = 1;
inline constexpr int Holds = 2;
inline constexpr int Pack = 3;
inline constexpr int None = 4;
} // namespace SearchRank

class TPinyinIndex {
public:
    // Typed text longer than this is not matched as pinyin: nobody types that
    // much.
    static constexpr int MostTyped = 63;

    // reader is asked about names' Han characters as faces are added, and only
    // then.
    explicit TPinyinIndex(TPinyinReader &reader);

    // Appends a face's name and pack's name; its number is the count of faces
    // added before it.
    void Add(QStringView name, QStringView pack);
    // Forgets every face. What the reader said is kept, so that a library
    // built again reads only the characters it has not seen.
    void Clear();
    void Squeeze();
    // Whether no face's name or pack's name holds a Han character.
    bool Empty() const { return records_.empty(); }

    // Ranks every face by typed (length characters, folded as search folds
    // them) into best, where that is better than what best holds: a name whose
    // pinyin is typed, then one that begins with it, then one that holds it,
    // then a face whose pack's name alone does.
    void Rank(const char32_t *typed, int length, std::vector<qint8> &best) const;

private:
    // A syllable's letters in letters_. Each syllable is kept once and
    // named by its number in spellings_; 0 is no syllable, for a character
    // that has none.
    struct TSpelling {
        quint32 start = 0;
        quint8 length = 0;
    };
    using TSyllable = quint16;
    // A name's character (folded) and, for a Han character, its syllable.
    struct TUnit {
        char32_t character = 0;
        TSyllable syllable = 0;
    };
    // One way of reading a name: its units in units_.
    struct TReading {
        quint32 firstUnit = 0;
        quint32 unitCount = 0;
        // Bit n: a unit can take an 'a' + n as the first typed letter.
        quint32 firstLetters = 0;
    };
    // Records of a face's name's and pack's name's pinyin; -1 for a text
    // without Han characters.
    struct TFace {
        qint32 name = -1;
        qint32 pack = -1;
    };

    qint32 AddRecord(QStringView text);
    // Adds the reading of the units from firstUnit to the last.
    void AddReading(quint32 firstUnit);
    void AddWordReading(quint32 firstUnit);
    // What the reader said of a character from U+2E80 on: whether it is Han,
    // its syllable, and whether ICU may read it otherwise beside others.
    struct TCharacter {
        TSyllable syllable = 0;
        bool han = false;
        bool inContext = false;
    };
    const TCharacter &Character(char32_t character);
    const std::vector<TSyllable> &Word(const std::vector<char32_t> &run);
    TSyllable Kept(QStringView letters);
    int RecordRank(qint32 record, const char32_t *typed, int length) const;
    int ReadingRank(const TReading &reading, const char32_t *typed, int length) const;

    TPinyinReader *pinyin_;
    std::vector<TFace> faces_;
    // The pinyin of every name and pack's name that holds Han characters: a
    // record is one reading, or two where ICU reads a word in it otherwise
    // than its characters alone. Record r's readings start at records_[r] and
    // end where the next record's start. A pack's faces share its record.
    std::vector<TUnit> units_;
    std::vector<TReading> readings_;
    std::vector<quint32> records_;
    QString lastPack_;
    qint32 lastPackRecord_ = -1;
    // What the reader said, by character and by run read as a word.
    QByteArray letters_;
    std::vector<TSpelling> spellings_;
    QHash<QByteArray, TSyllable> syllableOf_;
    // Characters from U+4E00 to U+9FFF: their number in common_, plus one.
    std::vector<quint16> commonIndex_;
    std::vector<TCharacter> common_;
    QHash<char32_t, TCharacter> characters_;
    QHash<QString, std::vector<TSyllable>> words_;
};
