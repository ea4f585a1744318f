// The face library's search on faces made to measure: how typed text is
// folded (at the edges of every range it folds), which faces a search finds,
// by their characters or their pinyin, in which order, and that pinyin is read
// when faces are added, never while the user types.

#include "FaceSearch.h"

#include <QTest>

#include <vector>

namespace {

// ICU's reader, counting what it is asked.
class TCountingPinyin : public TPinyinReader {
public:
    QString Read(QStringView han) override
    {
        ++reads;
        return IcuPinyin().Read(han);
    }
    bool ReadsInContext(char32_t character) override { return IcuPinyin().ReadsInContext(character); }
    QString Edition() override { return IcuPinyin().Edition(); }

    int reads = 0;
};

} // namespace

class TestFaceSearch : public QObject {
    Q_OBJECT

private slots:
    void folding_data();
    void folding();
    void findsByFoldedText_data();
    void findsByFoldedText();
    void findsByPinyin_data();
    void findsByPinyin();
    void pinyinIsReadOnceWhenFacesAreAdded();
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

void TestFaceSearch::findsByPinyin_data()
{
    QTest::addColumn<QString>("typed");
    QTest::addColumn<std::vector<qsizetype>>("found");
    using Found = std::vector<qsizetype>;
    // Faces 0 to 11, below. The pack 想念 (xiǎng niàn) is found as a pack.
    QTest::newRow("full pinyin, ranked as the characters") << "xiangni" << Found{10, 1, 0, 3};
    QTest::newRow("one syllable: equal, beginning, holding, pack") << "xiang" << Found{2, 1, 10, 0, 11, 3};
    QTest::newRow("initials") << "xn" << Found{10, 1, 0, 3};
    QTest::newRow("pinyin, then a character") << "xiang你" << Found{10, 1, 0};
    QTest::newRow("a character, then an initial") << "想n" << Found{10, 1, 0, 3};
    QTest::newRow("a beginning of the last syllable") << "xiangn" << Found{10, 1, 0, 3};
    QTest::newRow("capitals") << "XiangNi" << Found{10, 1, 0, 3};
    QTest::newRow("full-width, as an input method types") << "\uFF58\uFF4E" << Found{10, 1, 0, 3};
    QTest::newRow("characters still") << "想你" << Found{10, 1, 0};
    // 重 reads zhòng alone and chóng in 重庆; 行 reads xíng alone.
    QTest::newRow("a word as ICU reads it") << "chongqing" << Found{4};
    QTest::newRow("a word by its characters alone") << "zhongqing" << Found{4};
    QTest::newRow("a word's initials as ICU reads it") << "cq" << Found{4};
    QTest::newRow("a word's initials by its characters") << "zq" << Found{4};
    QTest::newRow("a character alone, and in words") << "zhong" << Found{5, 4, 8};
    QTest::newRow("a character alone has one reading") << "chong" << Found{4};
    QTest::newRow("a single character's reading") << "xing" << Found{6};
    QTest::newRow("not another reading of it") << "hang" << Found{};
    QTest::newRow("\u00FC typed v") << "lv" << Found{7};
    QTest::newRow("\u00FC typed u") << "lu" << Found{7};
    QTest::newRow("zh by its first letter") << "zg" << Found{8};
    QTest::newRow("zh by both letters") << "zhg" << Found{8};
    QTest::newRow("a name without Chinese") << "love" << Found{9};
    QTest::newRow("no initials for a name without Chinese") << "ly" << Found{};
    QTest::newRow("a pack's pinyin") << "biaoqing" << Found{0, 1, 2};
    QTest::newRow("a pack's initials") << "cs" << Found{4, 5, 6, 7, 8};
    QTest::newRow("a pack's pinyin is less than a name's") << "kaixin" << Found{3};
    QTest::newRow("a pack without Chinese") << "happy" << Found{9, 10, 11};
    QTest::newRow("a shortcut") << "/k" << Found{10};
    QTest::newRow("not past the name's end") << "xnx" << Found{};
    QTest::newRow("not initials out of order") << "nx" << Found{};
    QTest::newRow("not a syllable in part before the next") << "xiann" << Found{};
    QTest::newRow("not from within a syllable") << "iang" << Found{};
    QTest::newRow("not a character past the name's end") << "xiangni了了" << Found{};
}

void TestFaceSearch::findsByPinyin()
{
    QFETCH(QString, typed);
    QFETCH(std::vector<qsizetype>, found);
    TFaceSearch search;
    search.Add(u"好想你", u"/a", u"表情");
    search.Add(u"想你了", u"/b", u"表情");
    search.Add(u"想", u"/c", u"表情");
    search.Add(u"开心", u"/d", u"想念");
    search.Add(u"重庆", u"/e", u"城市");
    search.Add(u"重", u"/f", u"城市");
    search.Add(u"行", u"/g", u"城市");
    search.Add(u"绿", u"/h", u"城市");
    search.Add(u"中国", u"/i", u"城市");
    search.Add(u"Love You", u"/j", u"Happy");
    search.Add(u"想你", u"/k", u"Happy");
    search.Add(u"不想", u"/l", u"Happy");
    QCOMPARE(search.Find(typed), found);
}

// A library repeats names and characters: each character is read once, a
// word ICU reads in context once more, and a search reads nothing. Pinyin is
// read on a thread of the search's own, waited for before counting.
void TestFaceSearch::pinyinIsReadOnceWhenFacesAreAdded()
{
    TCountingPinyin pinyin;
    TFaceSearch search(pinyin);
    search.Add(u"想你", u"/a", u"表情");
    search.WaitForPinyin();
    QCOMPARE(pinyin.reads, 4);
    search.Add(u"想你", u"/b", u"表情");
    search.Add(u"你想", u"/c", u"表情");
    search.WaitForPinyin();
    QCOMPARE(pinyin.reads, 4);
    search.Add(u"重庆", u"/d", u"表情");
    search.WaitForPinyin();
    QCOMPARE(pinyin.reads, 4 + 3);
    search.Add(u"重庆", u"/e", u"表情");
    search.WaitForPinyin();
    QCOMPARE(pinyin.reads, 4 + 3);
    // Faces whose pinyin was read apart are all found, in their order.
    QCOMPARE(search.Find(u"xn"), (std::vector<qsizetype>{0, 1}));
    QCOMPARE(search.Find(u"cq"), (std::vector<qsizetype>{3, 4}));
    // Built again after a change, the library reads only what is new.
    search.Clear();
    search.Add(u"重庆", u"/d", u"表情");
    search.Add(u"想你", u"/a", u"表情");
    search.Squeeze();
    search.WaitForPinyin();
    QCOMPARE(pinyin.reads, 4 + 3);

    for (const char16_t *typed : {u"x", u"xn", u"xiangni", u"chongqing", u"想n", u"biaoqing", u"想你"})
        QVERIFY(!search.Find(typed).empty());
    QCOMPARE(pinyin.reads, 4 + 3);
}

QTEST_GUILESS_MAIN(TestFaceSearch)
#include "tst_facesearch.moc"
