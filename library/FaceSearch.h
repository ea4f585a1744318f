#pragma once

// The face library's search: what the user types matched against every face,
// fast enough for each keystroke.

#include <QString>
#include <QStringView>

#include <vector>

// Text as search compares it: ASCII letters in lower case, full-width ASCII
// (what a Chinese input method types) as ASCII, no control characters, no
// spaces at either end.
QString SearchFolded(QStringView text);

// Faces found by what the user types: a substring of a face's name, its
// shortcut or its pack's name. Built once from every face (and again after
// the library changes); a search then scans one folded text, without
// allocating per face.
class TFaceSearch {
public:
    // Appends a face; its number is the count of faces added before it.
    void Add(QStringView name, QStringView shortcut, QStringView pack);
    void Clear();
    // Gives back what appending kept in reserve, once every face is added.
    void Squeeze();
    qsizetype Count() const { return qsizetype(entries_.size()); }

    // The numbers of the faces that match text, best first: a name or
    // shortcut equal to text, then names that begin with it, then names and
    // shortcuts that hold it, then faces whose pack's name alone holds it;
    // within each, in the order added. Empty text matches nothing.
    std::vector<qsizetype> Find(QStringView text) const;

private:
    // Every face's folded name, shortcut and pack, each ended by a separator
    // that no folded search text holds.
    QString text_;
    struct TEntry {
        qsizetype start = 0;
        qsizetype nameLength = 0;
        qsizetype shortcutLength = 0;
    };
    std::vector<TEntry> entries_;
};
