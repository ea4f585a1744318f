#pragma once

// The face library's search: what the user types matched against every face,
// fast enough for each keystroke.

#include "Pinyin.h"

#include <QString>
#include <QStringView>

#include <future>
#include <memory>
#include <vector>

class TPinyinIndex;

// Text as search compares it: ASCII letters in lower case, full-width ASCII
// (what a Chinese input method types) as ASCII, no control characters, no
// spaces at either end.
QString SearchFolded(QStringView text);
// One UTF-16 unit of text folded so; 0 for a control character, which goes.
char16_t SearchFoldedUnit(char16_t unit);

// Faces found by what the user types: a substring of a face's name, its
// shortcut or its pack's name, or the pinyin of the name or of the pack's
// name. Built once from every face (and again after the library changes); a
// search then scans one folded text and the pinyin read when the faces were
// added, without allocating per face. The pinyin is read on a thread of its
// own (ICU may take tens of milliseconds to start), from the first search or
// ReadPinyinAhead on, and a search that could be pinyin waits for it.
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
    // pinyin reads names' Han characters as they are added, and only then,
    // on the search's own thread: it must answer on any thread.
    explicit TFaceSearch(TPinyinReader &pinyin = IcuPinyin());
    ~TFaceSearch();
    TFaceSearch(const TFaceSearch &) = delete;
    TFaceSearch &operator=(const TFaceSearch &) = delete;

    // Appends a face; its number is the count of faces added before it.
    void Add(QStringView name, QStringView shortcut, QStringView pack);
    // The same, sharing name and pack with the pinyin's thread rather than
    // copying them.
    void Add(const QString &name, const QString &shortcut, const QString &pack);
    // Forgets every face. What the reader said is kept, so that a library
    // built again reads only the characters it has not seen.
    void Clear();
    // Gives back what appending kept in reserve, once every face is added.
    void Squeeze();
    // Starts reading the pinyin of the faces added, on its own thread,
    // ahead of the first search that needs it (which would start it itself).
    // ICU's start costs tens of milliseconds and megabytes: a window asks
    // once it has been drawn, not while it is being made.
    void ReadPinyinAhead() const { StartPinyin(); }
    qsizetype Count() const { return qsizetype(entries_.size()); }
    // Waits until the pinyin of every face added is read.
    void WaitForPinyin() const { Pinyin(); }

    // The numbers of the faces that match text, best first: a name or
    // shortcut equal to text (or a name whose pinyin is the text), then names
    // that begin with it, then names and shortcuts that hold it, then faces
    // whose pack's name alone holds it; within each, in the order added.
    // Empty text matches nothing.
    std::vector<qsizetype> Find(QStringView text) const;

private:
    struct TEntry {
        qsizetype start = 0;
        qsizetype nameLength = 0;
        qsizetype shortcutLength = 0;
    };
    struct TNamed {
        QString name;
        QString pack;
    };

    // Starts reading the pinyin of the faces added since it last did.
    void StartPinyin() const;
    // The pinyin, once every face added is read.
    const TPinyinIndex &Pinyin() const;

    // Every face's folded name, shortcut and pack, each ended by a separator
    // that no folded search text holds.
    QString text_;
    std::vector<TEntry> entries_;
    // The pinyin is read on a thread of its own, which holds the index until
    // it is done, and taken back when a search first needs it.
    mutable std::vector<TNamed> named_;
    mutable std::unique_ptr<TPinyinIndex> pinyin_;
    mutable std::future<std::unique_ptr<TPinyinIndex>> reading_;
};
