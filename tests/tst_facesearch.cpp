// The face library's search on faces made to measure: how typed text is
// folded (at the edges of every range it folds), and which faces a search
// finds, in which order.

#include "FaceSearch.h"

#include <QTest>

#include <vector>

class TestFaceSearch : public QObject {
    Q_OBJECT

private slots:
    void folding_data();
    void folding();
    void findsByFoldedText_data();
    void findsByFoldedText();
};

void TestFaceSearch::folding_data()
{
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("folded");
    // ASCII capitals and the characters just outside them.
    QTest::newRow("A") << "A" << "a";
    QTest::newRow("Z") << "Z" << "z";
    QTest::newRow("@, before A") << "@" << "@";
    QTest::newRow("[, after Z") << "[" << "[";
    QTest::newRow("a and z stay") << "az" << "az";
    // Full-width ASCII, as a Chinese input method types it: the range's
    // first and last, its capitals' edges (folded to lower case too), and
    // the characters just outside the range.
    QTest::newRow("full-width !, the first") << "\uFF01" << "!";
    QTest::newRow("full-width ~, the last") << "\uFF5E" << "~";
    QTest::newRow("full-width A") << "\uFF21" << "a";
    QTest::newRow("full-width Z") << "\uFF3A" << "z";
    QTest::newRow("full-width a") << "\uFF41" << "a";
    QTest::newRow("full-width z") << "\uFF5A" << "z";
    QTest::newRow("full-width @, before A") << "\uFF20" << "@";
    QTest::newRow("full-width [, after Z") << "\uFF3B" << "[";
    QTest::newRow("U+FF00, before the range") << "\uFF00" << "\uFF00";
    QTest::newRow("U+FF5F, after the range") << "\uFF5F" << "\uFF5F";
    QTest::newRow("ideographic space inside") << "a\u3000b" << "a b";
    QTest::newRow("ideographic space at the ends") << "\u3000a\u3000" << "a";
    // Control characters go, on both edges of both ranges; the characters
    // next to them stay.
    QTest::newRow("controls") << "a\u0001\u001Fb\u007F\u009Fc" << "abc";
    QTest::newRow("space and ~ stay") << " ~ " << "~";
    QTest::newRow("U+00A0, after the controls") << "a\u00A0b" << "a\u00A0b";
    QTest::newRow("Chinese stays") << "想你" << "想你";
}

void TestFaceSearch::folding()
{
    QFETCH(QString, typed);
    QFETCH(QString, folded);
    QCOMPARE(SearchFolded(typed), folded);
}

void TestFaceSearch::findsByFoldedText_data()
{
    QTest::addColumn<QString>("typed");
    QTest::addColumn<std::vector<qsizetype>>("found");
    // Faces 0 to 4, below: equal first, then names that begin with the text,
    // then names and shortcuts that hold it, then the pack's name alone.
    QTest::newRow("full-width capitals find ASCII") << "\uFF3A\uFF2F\uFF2F" << std::vector<qsizetype>{1};
    QTest::newRow("ASCII finds full-width") << "kiss" << std::vector<qsizetype>{2};
    QTest::newRow("a shortcut, whole") << "/zoo" << std::vector<qsizetype>{1};
    QTest::newRow("best first") << "爱" << std::vector<qsizetype>{3, 0, 4, 1, 2};
    QTest::newRow("only in the pack's name") << "情" << std::vector<qsizetype>{0, 1, 2, 3, 4};
    QTest::newRow("nothing") << "狗" << std::vector<qsizetype>{};
    QTest::newRow("blanks find nothing") << "\u3000 " << std::vector<qsizetype>{};
}

void TestFaceSearch::findsByFoldedText()
{
    QFETCH(QString, typed);
    QFETCH(std::vector<qsizetype>, found);
    TFaceSearch search;
    search.Add(u"爱你", u"/ani", u"爱情");
    search.Add(u"Zoo", u"/zoo", u"爱情");
    search.Add(u"\uFF2B\uFF49\uFF53\uFF53", u"/kiss", u"爱情");
    search.Add(u"爱", u"/ai", u"爱情");
    search.Add(u"我爱你", u"/wan", u"爱情");
    QCOMPARE(search.Find(typed), found);
}

QTEST_GUILESS_MAIN(TestFaceSearch)
#include "tst_facesearch.moc"
