#pragma once

// The face library's search: what the user types matched against every face,
// fast enough for each keystroke.

#include "Pinyin.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QHash>
#include <QString>
#include <QStringView>

#include <vector>

// Text as search compares it: ASCII letters in lower case, full-width ASCII
// (what a Chinese input method types) as ASCII, no control characters, no
// spaces at either end.
QString SearchFolded(QStringView text);

// Faces found by what the user types: a substring of a face's name, its
// shortcut or its pack's name, or the pinyin of the name or of the pack's
// name. Built once from every face (and again after the library changes); a
// search then scans one folded text and the pinyin read when the faces were
// added, without allocating per face.
//
// Pinyin is typed without tones, ASCII letters in either case, ü as u or v.
// Each Han character of a name may be typed as its whole syllable (xiangni for
// 想你), its initial (xn; zh, ch and sh also by both letters), or itself
// (xiang你, 想n); the last one typed also by any beginning of its syllable
// (xiangn). Not found: a syllable typed in part before the next one (xiann),
// initials out of order (nx) or past the name's end (xnx).
//
// The syllables are ICU's Han-Latin, which gives each character one reading.
// A polyphonic character alone is found only by that one: 行 by xing, never by
// hang. Beside others it is found by the same reading, and besides by the
// reading ICU gives the whole run of characters where ICU reads it as a word
// (重庆 by chongqing as well as by zhongqing, 藏文 by zangwen as well as by
// cangwen). ICU reads only a few words so (ICU 72: 藏文, 重庆, 沈阳, 秘鲁), so a
// word's usual reading is otherwise not found: 银行 is found by yinxing, not
// by yinhang.
class TFaceSearch {
public:
    // pinyin reads names' Han characters as they are added, and only then.
    explicit TFaceSearch(TPinyinReader &pinyin = IcuPinyin());

    // Appends a face; its number is the count of faces added before it.
    void Add(QStringView name, QStringView shortcut, QStringView pack);
    // Forgets every face. What the reader said is kept, so that a library
    // built again reads only the characters it has not seen.
    void Clear();
    // Gives back what appending kept in reserve, once every face is added.
    void Squeeze();
    qsizetype Count() const { return qsizetype(entries_.size()); }

    // The numbers of the faces that match text, best first: a name or
    // shortcut equal to text (or a name whose pinyin is the text), then names
    // that begin with it, then names and shortcuts that hold it, then faces
    // whose pack's name alone holds it; within each, in the order added.
    // Empty text matches nothing.
    std::vector<qsizetype> Find(QStringView text) const;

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
    struct TEntry {
        qsizetype start = 0;
        qsizetype nameLength = 0;
        qsizetype shortcutLength = 0;
        // Records of the name's and the pack's pinyin; -1 for a text without
        // Han characters.
        qint32 nameRecord = -1;
        qint32 packRecord = -1;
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
    // Every face's folded name, shortcut and pack, each ended by a separator
    // that no folded search text holds.
    QString text_;
    std::vector<TEntry> entries_;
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
