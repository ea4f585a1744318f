#pragma once

// Pinyin for the face library's search: Han characters read by ICU's Han-Latin
// transliteration, as plain ASCII a user types.

#include "LibraryState.h"

#include <QHash>
#include <QSet>
#include <QString>
#include <QStringView>

#include <memory>

// Reads Han text as pinyin. The search asks it once for each distinct
// character, and once for each run of characters that ICU may read as a word,
// and keeps what it was told; a test stands in a reader of its own to count
// the questions.
class TPinyinReader {
public:
    virtual ~TPinyinReader() = default;

    // The syllables of han (Han characters only), one for each character, in
    // lower-case ASCII without tones (ü as "v", as pinyin input methods type
    // it), separated by single spaces. A character ICU has no reading for
    // comes back as it was.
    virtual QString Read(QStringView han) = 0;
    // Whether ICU may read character otherwise beside others than alone (重 in
    // 重庆): only runs holding such a character are read whole.
    virtual bool ReadsInContext(char32_t character) = 0;
    // Names what reads: another edition may read otherwise.
    virtual QString Edition() = 0;
};

// ICU's reader. Transliterators are costly to make (the first in a process
// compiles ICU's rules, tens of milliseconds): each thread makes one on its
// first question and keeps it.
TPinyinReader &IcuPinyin();

// What a reader said, kept in a file of the data folder across runs: a
// start-up reads the file instead of making a transliterator (ICU's rules
// take tens of milliseconds and some megabytes), and asks the reader only
// what the file does not hold, or everything when the reader's edition is
// not the file's. A file that is damaged is set aside without a word: what it
// held is read again.
class TKeptPinyin final : public TPinyinReader {
public:
    // folder empty: nothing is kept.
    TKeptPinyin(const QString &folder, TClock clock, TPinyinReader &reader = IcuPinyin(),
                const TStateSharing &sharing = {});
    ~TKeptPinyin() override;

    QString Read(QStringView han) override;
    bool ReadsInContext(char32_t character) override;
    QString Edition() override;

    // Writes the file if the reader was asked anything since it was read or
    // written (and it stays within a state file's size), with what another
    // library wrote there meanwhile.
    void Save();

private:
    TPinyinReader &reader_;
    std::unique_ptr<TStateFile> file_;
    QString edition_;
    QHash<QString, QString> read_;
    QSet<char32_t> inContext_;
    QSet<char32_t> alone_;
    bool changed_ = false;
};

// Makes the calling thread's transliterator ahead of its first question (and,
// the first time in a process, compiles ICU's rules), so that its cost can be
// taken, or measured, apart.
void PreparePinyin();
