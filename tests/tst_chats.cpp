// The packs as the chat programs read them, on temporary homes: the chat
// shortcuts, the Pidgin theme file as Pidgin's own parser reads it, Pidgin's
// custom smileys merged with the user's, the pictures fitted to Pidgin's
// limit, the Psi iconset, and the table of programs.
#include <QtTest>

#include <QCryptographicHash>
#include <QDir>
#include <QStringDecoder>
#include <QFile>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QXmlStreamReader>

#include <cctype>
#include <sys/stat.h>
#include <unistd.h>

#include "ChatPackFixture.h"
#include "ChatPrograms.h"
#include "ChatShortcuts.h"
#include "PidginControl.h"
#include "PidginSmileys.h"
#include "PidginTheme.h"
#include "PsiIconset.h"
#include "SmileyImage.h"
#include "TestFiles.h"
#include "Waits.h"

namespace {

// One letter for each pack that shortcutsOfEveryPack imports, fifteen from A to O. The loop there
// stops at the string's terminating zero, so a new pack joins the test by adding its letter here.
constexpr char Letters[] = "ABCDEFGHIJKLMNO";

// How long a process the test starts may take to start or end: a loaded
// machine may keep it waiting for long. Only a hang guard.
constexpr int ProcessWait = HangGuard;

QString Sha1(const QByteArray &bytes)
{
    return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha1).toHex());
}

// Builds a pack whose faces differ in their shortcuts alone. The folder does not exist and the
// file name repeats, so a result that varies between packs can only come from the shortcuts.
TChatPack PackWithShortcuts(const QStringList &shortcuts)
{
    TChatPack pack{QStringLiteral("包"), QStringLiteral("/nowhere"), {}};
    for (const QString &shortcut : shortcuts)
        pack.faces.push_back({QStringLiteral("x.png"), QStringLiteral("脸"), shortcut});
    return pack;
}

// A theme file as Pidgin 2.14 reads it (pidgin_themes_load_smiley_theme):
// fgets into 256 bytes, "#" in column 0 a comment, headings by prefix, and
// each face's tokens cut at 63 bytes with "\" escaping the next byte.
struct TThemeAsRead {
    // Each heading overwrites the one before, so a repeated heading leaves its last value, and one
    // that is absent leaves an empty string.
    QString name, description, author, icon;
    // Once set it stays set. The match is case-sensitive, unlike that of the headings.
    bool hasDefaultSection = false;
    // (file, shortcuts) of each face line.
    std::vector<std::pair<QString, QStringList>> faces;
};

// Walks the text in chunks as fgets would return them and sorts each chunk into comment, section,
// heading or face. The order of the tests matters: a face line that looks like a comment, section
// or heading is taken as one, which is what the theme writer has to avoid.
TThemeAsRead AsPidginReads(const QByteArray &text)
{
    // Face lines count only after the first section line; before it they are dropped.
    TThemeAsRead theme;
    bool inSection = false;
    qsizetype at = 0;
    while (at < text.size()) {
        qsizetype end = at;
        // A buffer of 256 bytes holds 255 and a terminating zero. A line of 300 bytes therefore
        // comes out as a chunk of 255 and then one of 45, and the second is parsed as if it were a
        // line of its own.
        while (end < text.size() && end - at < 255 && text.at(end) != '\n')
            ++end;
        // The line break joins the chunk only if there is room. After exactly 255 bytes of text it
        // is left for the next round, which then holds nothing but the break and is skipped as
        // empty.
        if (end < text.size() && end - at < 255 && text.at(end) == '\n')
            ++end;
        QByteArray buffer = text.mid(at, end - at);
        at = end;
        // Tested before leading spaces are skipped, so a # counts as a comment's mark only as the
        // very first byte of a chunk.
        if (buffer.isEmpty() || buffer.at(0) == '#')
            continue;
        while (!buffer.isEmpty() && (buffer.endsWith('\n') || buffer.endsWith('\r')))
            buffer.chop(1);
        if (buffer.isEmpty())
            continue;
        // Points into buffer, which must not change from here on. The loops below rely on the zero
        // that QByteArray keeps after its data to stop at the end.
        const char *i = buffer.constData();
        while (std::isspace(static_cast<unsigned char>(*i)))
            ++i;
        // A copy from the first byte that is not a space, so the fixed offsets cut off below count
        // from the heading itself and not from the indentation.
        const QByteArray line(i);
        // Both sides are lowered, so ICON=x.png is a heading just like Icon=x.png. A face whose
        // file name begins this way would be lost if it were written plainly.
        auto heading = [&](const char *key) { return line.toLower().startsWith(QByteArray(key).toLower()); };
        // The closing bracket may stand anywhere in the line, so a face line starting with
        // [default].png would be read as a section and not as a face.
        if (*i == '[' && line.contains(']')) {
            inSection = true;
            theme.hasDefaultSection = theme.hasDefaultSection || line.startsWith("[default]");
        } else if (heading("Name=")) {
            // The offset is the length of the heading with its equals sign: 5 for Name= and Icon=,
            // 12 for Description=, 7 for Author=. A changed heading needs a changed offset.
            theme.name = QString::fromUtf8(line.mid(5));
        } else if (heading("Description=")) {
            theme.description = QString::fromUtf8(line.mid(12));
        } else if (heading("Icon=")) {
            theme.icon = QString::fromUtf8(line.mid(5));
        } else if (heading("Author=")) {
            theme.author = QString::fromUtf8(line.mid(7));
        } else if (inSection) {
            // The mark of a hidden face counts only with a space right after it. It is dropped, so
            // a file really named "! x.png" must be written so that this test does not match.
            if (*i == '!' && *(i + 1) == ' ')
                i += 2;
            std::pair<QString, QStringList> face;
            bool first = true;
            // The first token is the file and those after it are shortcuts. A token that ends at
            // the byte limit, not at a space, leaves its rest to start the next one: 60 letters
            // and .png make 64 bytes, read as a 63-byte file and a shortcut "g".
            while (*i) {
                QByteArray token;
                while (*i && !std::isspace(static_cast<unsigned char>(*i)) && token.size() < 63) {
                    // The escaped byte is copied below without the test for a space, which is how
                    // a file name keeps its spaces. A backslash that ends the line has nothing to
                    // escape and stands for itself.
                    if (*i == '\\' && *(i + 1) != '\0')
                        ++i;
                    // The first byte of a UTF-8 character tells its length: 爱 begins with 0xE7,
                    // which gives 3. Whole characters are copied, so a cut never leaves half of
                    // one.
                    const unsigned char lead = static_cast<unsigned char>(*i);
                    const int length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
                    // A character that does not fit ends the token early. With 62 bytes taken, one
                    // of three bytes would need 65, so the token stays at 62.
                    if (length > 63 - token.size())
                        break;
                    // The test for zero guards against a character cut off by the end of the
                    // chunk, as happens when a long line is split inside it.
                    for (int k = 0; k < length && *i; ++k)
                        token += *i++;
                }
                (first ? face.first : face.second.emplace_back()) = QString::fromUtf8(token);
                first = false;
                while (std::isspace(static_cast<unsigned char>(*i)))
                    ++i;
            }
            // Whatever is left inside a section counts as a face, so the tail of an overlong line
            // shows up as an extra one and fails the tests that compare the number of faces.
            theme.faces.push_back(face);
        }
    }
    return theme;
}

// A Pidgin that is not running, or one that runs and answers on its bus,
// keeping each smiley's picture in custom_smiley as Pidgin does.
class TFakePidgin : public TPidginControl {
public:
    // Not running is the default, so a test that leaves it alone exercises the path that edits the
    // files in the settings folder. The tests set it to reach the other paths.
    TState state = TState::NotRunning;
    // Stands for the list a running Pidgin holds in memory, apart from the smileys.xml on disk.
    // The tests compare the two to see which one was changed.
    std::vector<TPidginSmiley> smileys;
    // The shortcuts in the order they were stored. Delete leaves this record alone, so it tells
    // what was sent and not what is still there.
    QStringList stored;

    TState State(const QString &purple) override
    {
        purple_ = purple;
        return state;
    }
    std::vector<TPidginSmiley> Smileys() override { return smileys; }
    bool Store(const QString &shortcut, const QString &file) override
    {
        stored << shortcut;
        const QByteArray png = ReadFile(file);
        smileys.push_back({shortcut, Sha1(png), Sha1(png) + QStringLiteral(".png")});
        QDir().mkpath(purple_ + QStringLiteral("/custom_smiley"));
        WriteFile(Picture(smileys.back()), png);
        return !png.isEmpty();
    }
    bool Delete(const QString &shortcut) override
    {
        const auto before = smileys.size();
        for (const TPidginSmiley &smiley : smileys)
            if (smiley.shortcut == shortcut)
                QFile::remove(Picture(smiley));
        smileys.erase(std::remove_if(smileys.begin(), smileys.end(),
                                     [&](const TPidginSmiley &smiley) { return smiley.shortcut == shortcut; }),
                      smileys.end());
        return smileys.size() < before;
    }

private:
    QString Picture(const TPidginSmiley &smiley) const { return purple_ + QStringLiteral("/custom_smiley/") + smiley.file; }

    QString purple_;
};

// A user's own custom smiley, with its picture in custom_smiley.
TPidginSmiley UserSmiley(const QString &purple, const QString &shortcut, QRgb colour)
{
    // One flat colour fills the picture, so different colours give different PNG bytes, and with
    // them different checksums and file names. Two smileys of the same colour would share one
    // file.
    QImage image(16, 16, QImage::Format_RGB32);
    image.fill(colour);
    QByteArray png;
    // The picture is encoded in memory first, because its file name is the hash of the encoded
    // bytes.
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    // Creates the settings folder on the way if need be, and succeeds if both are there already,
    // so it can be called once per smiley.
    QDir().mkpath(purple + QStringLiteral("/custom_smiley"));
    WriteFile(purple + QStringLiteral("/custom_smiley/") + Sha1(png) + QStringLiteral(".png"), png);
    return {shortcut, Sha1(png), Sha1(png) + QStringLiteral(".png")};
}


// A snapshot without Pidgin's list of custom smileys, which the first smiley
// added makes and a removal leaves, emptied.
QStringList WithoutSmileysList(QStringList lines)
{
    lines.removeIf([](const QString &line) { return line.startsWith(QLatin1String(".purple/smileys.xml ")); });
    return lines;
}

const TChatProgram &ProgramNamed(const QString &key)
{
    const auto &programs = ChatPrograms();
    const auto found = std::find_if(programs.begin(), programs.end(),
                                    [&](const TChatProgram &candidate) { return key == QLatin1String(candidate.key); });
    if (found == programs.end())
        qFatal("no chat program %s", qPrintable(key));
    return *found;
}

// Compares all three fields, so an entry that kept its shortcut but got another picture does not
// count as the same.
bool Contains(const std::vector<TPidginSmiley> &smileys, const TPidginSmiley &wanted)
{
    return std::any_of(smileys.begin(), smileys.end(), [&](const TPidginSmiley &smiley) {
        return smiley.shortcut == wanted.shortcut && smiley.checksum == wanted.checksum && smiley.file == wanted.file;
    });
}

} // namespace

class TestChats : public QObject {
    Q_OBJECT

private slots:
    // Qt Test calls this before each test function and before each row of a table, so every row
    // starts with an empty home.
    void init()
    {
        // Assigning the new folder destroys the old object, and that deletes the previous home
        // from disk. Paths kept from an earlier test are therefore dead.
        home_ = std::make_unique<QTemporaryDir>();
        QVERIFY(home_->isValid());
        // The path holds Chinese characters, so each test that imports a pack also covers folders
        // outside ASCII.
        library_ = home_->filePath(QStringLiteral("图片/Tessmir"));
        QVERIFY(QDir().mkpath(library_));
    }

    // Each row gives the faces' own shortcuts and, at the same places, the ones expected for the
    // chats.
    void shortcuts_data()
    {
        QTest::addColumn<QStringList>("own");
        QTest::addColumn<QStringList>("chat");
        // The highest number has two digits, so all of the stem get two. Unpadded, f1 would be the
        // start of f13 and typing the second would hit the first.
        QTest::newRow("one stem's numbers zero-padded")
            << QStringList{"/f1", "/f2", "/f13"} << QStringList{"f01", "f02", "f13"};
        // The width is reckoned for each stem: 10 widens the a's to two digits, while b1 stays as
        // it is.
        QTest::newRow("numbers padded per stem")
            << QStringList{"/a1", "/a10", "/b1"} << QStringList{"a01", "a10", "b1"};
        // No padding can part ab from abc, so the whole pack is numbered afresh under the first
        // stem, even /x, which clashed with nothing.
        QTest::newRow("a stem that is a prefix: numbered after the first stem")
            << QStringList{"/ab", "/abc", "/x"} << QStringList{"ab1", "ab2", "ab3"};
        QTest::newRow("the same shortcut twice") << QStringList{"/f1", "/f1"} << QStringList{"f1", "f2"};
        // Both read as f with the number 1, so padding would make them equal; they are numbered in
        // order instead.
        QTest::newRow("leading zeros are not a second face")
            << QStringList{"/f1", "/f01"} << QStringList{"f1", "f2"};
        // The second literal is written in two pieces because a hex escape takes in every hex
        // digit that follows: joined, the 2 would become part of the control character.
        QTest::newRow("slashes, spaces and controls dropped")
            << QStringList{"//h 1", "/\th\x01" "2"} << QStringList{"h1", "h2"};
        // Nothing is left of either once the slash is gone, so there is no stem to take from the
        // pack and t serves in its place.
        QTest::newRow("no shortcut at all") << QStringList{"", "/"} << QStringList{"t1", "t2"};
        QTest::newRow("a shortcut of one face") << QStringList{"/f1"} << QStringList{"f1"};
        QTest::newRow("Chinese stems stay") << QStringList{"/爱1", "/爱12"} << QStringList{"爱01", "爱12"};
    }

    void shortcuts()
    {
        QFETCH(QStringList, own);
        QFETCH(QStringList, chat);
        QCOMPARE(ChatShortcuts(PackWithShortcuts(own)), chat);
    }

    // Every pack of Tessmir's, as imported: no shortcut a prefix of another,
    // none a command, every one a token Pidgin reads whole, and the same each time.
    void shortcutsOfEveryPack()
    {
        // The pointer doubles as the failure message below: it prints the letters from the current
        // one on, so the first letter shown is the pack that failed.
        for (const char *letter = Letters; *letter; ++letter) {
            const TChatPack pack = ImportedChatPack(*letter, library_);
            const QStringList shortcuts = ChatShortcuts(pack);
            // One shortcut per face, at the face's own index. The theme and the Psi tests rely on
            // this pairing.
            QCOMPARE(shortcuts.size(), qsizetype(pack.faces.size()));
            QVERIFY2(PrefixFree(shortcuts), letter);
            for (const QString &shortcut : shortcuts) {
                QVERIFY2(!shortcut.startsWith(u'/'), qPrintable(shortcut));
                // The limit is in bytes of UTF-8, not in characters: one Chinese character of the
                // common range takes three.
                QVERIFY(shortcut.toUtf8().size() <= PidginThemeLimits::TokenBytes);
            }
            // The tests below call ChatShortcuts anew to get the values they expect, which works
            // only if the same pack gives the same list.
            QCOMPARE(ChatShortcuts(pack), shortcuts);
        }
        // The padded f01 beside f13 shows that a real pack takes the same path as the first row of
        // the shortcuts table.
        const TChatPack f = ImportedChatPack('F', library_);
        QCOMPARE(ChatShortcuts(f).first(), QStringLiteral("f01"));
        QCOMPARE(ChatShortcuts(f).at(12), QStringLiteral("f13"));
    }

    void prefixFree_data()
    {
        QTest::addColumn<QStringList>("shortcuts");
        QTest::addColumn<bool>("free");
        QTest::newRow("equal lengths") << QStringList{"f01", "f13", "f02"} << true;
        // Comparing neighbours in the given order would miss this one: f2 stands between f1 and
        // f13.
        QTest::newRow("a prefix, not next to it in order") << QStringList{"f1", "f2", "f13"} << false;
        // Sorted, the list is a, aa, ab, and a is the start of both that follow.
        QTest::newRow("a prefix sorted far from it") << QStringList{"a", "ab", "aa"} << false;
        // A string counts as a prefix of itself, so this also guards against duplicates.
        QTest::newRow("twice the same") << QStringList{"x", "x"} << false;
        // The empty string is the start of every other, so one empty shortcut spoils the list.
        QTest::newRow("an empty one") << QStringList{"x", ""} << false;
    }

    void prefixFree()
    {
        QFETCH(QStringList, shortcuts);
        QFETCH(bool, free);
        QCOMPARE(PrefixFree(shortcuts), free);
    }

    // Whatever a face's file is called, Pidgin's parser reads back that file
    // (or a short link to it) and the face's shortcut, and nothing else.
    void themeFileNames_data()
    {
        QTest::addColumn<QString>("file");
        QTest::addColumn<bool>("direct");
        QTest::newRow("plain") << QStringLiteral("永远.png") << true;
        QTest::newRow("spaces and a tab") << QStringLiteral("a b\tc.png") << true;
        QTest::newRow("a backslash") << QStringLiteral("a\\b.png") << true;
        QTest::newRow("a comment's mark in column 0") << QStringLiteral("#1.png") << true;
        QTest::newRow("a section's bracket") << QStringLiteral("[default].png") << true;
        QTest::newRow("a hidden face's mark") << QStringLiteral("! x.png") << true;
        QTest::newRow("a heading's prefix") << QStringLiteral("name=x.png") << true;
        QTest::newRow("a heading's prefix, upper-case") << QStringLiteral("ICON=x.png") << true;
        // Named from the theme's own folder, "../" and the name: 63 bytes at most.
        QTest::newRow("60 bytes") << QString(56, u'a') + QStringLiteral(".png") << true;
        QTest::newRow("61 bytes") << QString(57, u'a') + QStringLiteral(".png") << false;
        QTest::newRow("20 Chinese characters, 63 bytes after \"../\"") << QString(20, QChar(0x7231)) << true;
        QTest::newRow("21 Chinese characters") << QString(21, QChar(0x7231)) << false;
        QTest::newRow("64 Chinese characters") << QString(60, QChar(0x7231)) + QStringLiteral(".png") << false;
        QTest::newRow("a line break") << QStringLiteral("a\nb.png") << false;
        QTest::newRow("a carriage return") << QStringLiteral("a\rb.png") << false;
    }

    void themeFileNames()
    {
        QFETCH(QString, file);
        QFETCH(bool, direct);
        TChatPack pack{QStringLiteral("爱你"), home_->path(), {{QStringLiteral("first.png"), QStringLiteral("一"), "/p1"}}};
        pack.faces.push_back({file, QStringLiteral("二"), QStringLiteral("/p2")});
        const TPidginThemeFile theme = PidginThemeFile(pack, ChatShortcuts(pack));
        const TThemeAsRead read = AsPidginReads(theme.text);
        QVERIFY(read.hasDefaultSection);
        QCOMPARE(read.faces.size(), size_t(2));
        QCOMPARE(read.faces[0].first, QStringLiteral("../first.png"));
        QCOMPARE(read.faces[1].second, QStringList{QStringLiteral("p2")});
        if (direct) {
            QCOMPARE(read.faces[1].first, QStringLiteral("../") + file);
            QVERIFY(theme.aliases.empty());
        } else {
            QCOMPARE(theme.aliases.size(), size_t(1));
            QCOMPARE(read.faces[1].first, theme.aliases[0].first);
            QCOMPARE(theme.aliases[0].second, file);
        }
        QCOMPARE(read.name, QStringLiteral("爱你"));
        QVERIFY(!read.author.isEmpty());
        QVERIFY(!read.description.isEmpty());
        QCOMPARE(read.icon, QStringLiteral("../first.png"));
    }

    // Pidgin takes the rest of a line longer than 255 bytes as the next line.
    void themeLinesWithinLimit()
    {
        // One ASCII letter first, so that a cut one byte too late still ends on a character.
        const QString name = QStringLiteral("a") + QString(120, QChar(0x7231)) + QStringLiteral("\n[default]\nx.png /x");
        // The name is 361 bytes before its line breaks, too long for one line, and what follows
        // the breaks would add a section and a face if it were written as it is.
        TChatPack pack{name, home_->path(), {}};
        // Each file name takes 187 bytes and each shortcut 122, both far over the 63 of a token.
        // The shortcuts differ only in their last digit, so merely cutting them would make all
        // three equal.
        for (int index = 0; index < 3; ++index)
            pack.faces.push_back({QString(60, QChar(0x5fc3)) + QString::number(index) + QStringLiteral(" .png"),
                                  QStringLiteral("心"), QStringLiteral("/%1").arg(QString(40, u'长')) + QString::number(index)});
        const TPidginThemeFile theme = PidginThemeFile(pack, ChatShortcuts(pack));
        // split() drops the line break, so one is added back for it.
        for (const QByteArray &line : theme.text.split('\n'))
            QVERIFY2(line.size() + 1 <= PidginThemeLimits::LineBytes, line.constData());
        const TThemeAsRead read = AsPidginReads(theme.text);
        QCOMPARE(read.faces.size(), size_t(3));
        // The name may be cut, but not needlessly: with its heading, the part asked for here is
        // 186 bytes and fits well within a line.
        QVERIFY(read.name.startsWith(QStringLiteral("a") + QString(60, QChar(0x7231))));
        QVERIFY(!read.name.contains(u'\n'));
        for (size_t index = 0; index < 3; ++index)
            QCOMPARE(read.faces[index].second, QStringList{ChatShortcuts(pack).at(qsizetype(index))});
    }

    void themeHeadingsAreCutOnACharacter_data()
    {
        QTest::addColumn<QString>("name");
        // Every alignment of the 255-byte line against characters of three
        // and four bytes.
        for (const TWideCharacter &kind : WideCharacters()) {
            for (int lead = 0; lead < 4; ++lead)
                QTest::addRow("%s after %d letters", kind.what, lead) << QString(lead, u'a') + kind.text.repeated(120);
        }
        QTest::newRow("a short name with an emoji") << QStringLiteral("爱你") + QString::fromUcs4(U"\U0001F618");
    }

    // A pack's name reaches Pidgin's theme headings whole where it fits, and
    // otherwise as its longest beginning of whole characters.
    void themeHeadingsAreCutOnACharacter()
    {
        QFETCH(QString, name);
        const TChatPack pack{name, home_->path(), {{QStringLiteral("first.png"), QStringLiteral("一"), "/p1"}}};
        const TPidginThemeFile theme = PidginThemeFile(pack, ChatShortcuts(pack));
        for (const QByteArray &line : theme.text.split('\n')) {
            QVERIFY2(line.size() + 1 <= PidginThemeLimits::LineBytes, line.constData());
            QStringDecoder decoder(QStringDecoder::Utf8);
            const QString text = decoder(line);
            QVERIFY2(!decoder.hasError(), line.constData());
            Q_UNUSED(text);
        }
        const TThemeAsRead read = AsPidginReads(theme.text);
        QVERIFY2(name.startsWith(read.name), qPrintable(read.name));
        const qsizetype room = PidginThemeLimits::LineBytes - 1 - qsizetype(qstrlen("Name="));
        if (read.name.size() < name.size()) {
            // The next character would not have fitted.
            const qsizetype next = name.at(read.name.size()).isHighSurrogate() ? 2 : 1;
            QVERIFY(name.left(read.name.size() + next).toUtf8().size() > room);
        }
    }

    // Added, the pack's folder holds a theme of Tessmir's own that Pidgin
    // finds in its smileys folder; removed, the link and the theme's folder
    // are gone and nothing else is.
    void themeAddAndRemove()
    {
        const TChatPack pack = ImportedChatPack('F', library_);
        const QStringList packBefore = TreeBelow(pack.folder);
        const QString smileys = home_->filePath(QStringLiteral(".purple/smileys"));
        QVERIFY(QDir().mkpath(smileys + QStringLiteral("/") + QFileInfo(pack.folder).fileName()));
        QVERIFY(QFile::link(home_->path(), smileys + QStringLiteral("/user's own")));
        TPidginTheme theme(home_->path());
        QVERIFY(!theme.Has(pack));

        const TChatResult result = theme.Add(pack);
        QCOMPARE(result.added, int(pack.faces.size()));
        QVERIFY(result.skipped.isEmpty());
        QVERIFY(theme.Has(pack));
        const QString link = smileys + QStringLiteral("/") + QFileInfo(pack.folder).fileName() + QStringLiteral(" (2)");
        QCOMPARE(QFileInfo(link).symLinkTarget(), pack.folder + QStringLiteral("/.tessmir-pidgin"));
        const TThemeAsRead read = AsPidginReads(ReadFile(link + QStringLiteral("/theme")));
        QCOMPARE(read.faces.size(), pack.faces.size());
        for (size_t index = 0; index < read.faces.size(); ++index)
            QVERIFY(QFileInfo::exists(link + QStringLiteral("/") + read.faces[index].first));

        QCOMPARE(theme.Add(pack).present, int(pack.faces.size()));
        QCOMPARE(QDir(smileys).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System).size(), 3);

        theme.Remove(pack);
        QVERIFY(!theme.Has(pack));
        QVERIFY(!QFileInfo(link).isSymLink());
        QVERIFY(QFileInfo(smileys + QStringLiteral("/user's own")).isSymLink());
        QVERIFY(QFileInfo(smileys + QStringLiteral("/") + QFileInfo(pack.folder).fileName()).isDir());
        QCOMPARE(TreeBelow(pack.folder), packBefore);
    }

    // A face whose name Pidgin cannot read gets a short link beside it; the
    // links go with the theme.
    void themeAliases()
    {
        const QString folder = library_ + QStringLiteral("/长");
        QVERIFY(QDir().mkpath(folder));
        const QString file = QString(40, QChar(0x7231)) + QStringLiteral(".png");
        WriteFile(folder + QStringLiteral("/") + file, "png");
        const TChatPack pack{QStringLiteral("长"), folder, {{file, QStringLiteral("爱"), QStringLiteral("/c1")}}};
        TPidginTheme theme(home_->path());
        theme.Add(pack);
        const QString own = folder + QStringLiteral("/.tessmir-pidgin");
        const TThemeAsRead read = AsPidginReads(ReadFile(own + QStringLiteral("/theme")));
        QCOMPARE(read.faces.size(), size_t(1));
        QVERIFY(!read.faces[0].first.contains(u'/'));
        QCOMPARE(ReadFile(own + QStringLiteral("/") + read.faces[0].first), QByteArray("png"));
        theme.Remove(pack);
        QVERIFY(!QFileInfo::exists(own));
        QCOMPARE(ReadFile(folder + QStringLiteral("/") + file), QByteArray("png"));
    }

    // Pack A's faces are 8,765 to 11,051 bytes; Pidgin sends at most 8,192.
    void fittedPictures()
    {
        const TChatPack pack = ImportedChatPack('A', library_);
        int fitted = 0;
        for (const TChatFace &face : pack.faces) {
            const QByteArray png = ReadFile(pack.folder + QStringLiteral("/") + face.file);
            const QByteArray small = FittedPng(png, PidginSmileyLimits::SmileyBytes);
            QVERIFY2(!small.isEmpty() && small.size() <= PidginSmileyLimits::SmileyBytes, qPrintable(face.file));
            // A picture that fits already must come back byte for byte, not encoded again.
            if (png.size() <= PidginSmileyLimits::SmileyBytes) {
                QCOMPARE(small, png);
                continue;
            }
            ++fitted;
            // Both are brought to the same format with separate alpha, so that a picture stored
            // with a palette can be compared pixel by pixel with one in full colour.
            const QImage before = QImage::fromData(png).convertToFormat(QImage::Format_ARGB32);
            const QImage after = QImage::fromData(small).convertToFormat(QImage::Format_ARGB32);
            // The bytes must be saved by other means than shrinking the picture.
            QCOMPARE(after.size(), before.size());
            // As a chat shows it: on white. Clear stays clear, and soft edges stay soft.
            qint64 difference = 0;
            // Count the pixels that are neither clear nor solid, which make up the smooth edges.
            int softBefore = 0, softAfter = 0;
            for (int y = 0; y < before.height(); ++y)
                for (int x = 0; x < before.width(); ++x) {
                    const QRgb a = before.pixel(x, y), b = after.pixel(x, y);
                    if (qAlpha(a) == 0)
                        QCOMPARE(qAlpha(b), 0);
                    softBefore += qAlpha(a) > 0 && qAlpha(a) < 255;
                    softAfter += qAlpha(b) > 0 && qAlpha(b) < 255;
                    // Blends one channel over white: a value of 100 at alpha 128 gives (12800 +
                    // 32385) / 255, which is 177. A clear pixel gives 255 whatever colour lies
                    // hidden in it, so such colours do not count as a difference.
                    auto onWhite = [](int channel, int alpha) { return (channel * alpha + 255 * (255 - alpha)) / 255; };
                    difference += qAbs(onWhite(qRed(a), qAlpha(a)) - onWhite(qRed(b), qAlpha(b))) +
                                  qAbs(onWhite(qGreen(a), qAlpha(a)) - onWhite(qGreen(b), qAlpha(b))) +
                                  qAbs(onWhite(qBlue(a), qAlpha(a)) - onWhite(qBlue(b), qAlpha(b)));
                }
            // The mean difference per channel, out of 255. The division drops the fraction, so a
            // mean of up to just under 4 passes.
            QVERIFY2(difference / (3 * before.width() * before.height()) < 4, qPrintable(face.file));
            // Transparency cut down to on or off would leave no soft pixels at all and fail here.
            QVERIFY(softAfter >= softBefore / 2);
        }
        // Confirms that each face of this pack was over the limit, so that the comparisons above
        // ran for all of them.
        QCOMPARE(fitted, int(pack.faces.size()));
    }

    void unfittablePictures()
    {
        QImage noise(300, 300, QImage::Format_ARGB32);
        // A fixed seed gives the same noise on each run. The products wrap at 32 bits, which is
        // well defined for unsigned numbers.
        quint32 seed = 1;
        for (int y = 0; y < noise.height(); ++y)
            for (int x = 0; x < noise.width(); ++x)
                noise.setPixel(x, y, (seed = seed * 1664525u + 1013904223u));
        QByteArray png;
        QBuffer buffer(&png);
        buffer.open(QIODevice::WriteOnly);
        noise.save(&buffer, "PNG");
        // 8,192 bytes are 65,536 bits for 90,000 pixels, less than one bit each, so noise cannot
        // be kept recognisable at this size. An empty result is how FittedPng refuses.
        QVERIFY(FittedPng(png, PidginSmileyLimits::SmileyBytes).isEmpty());
        QVERIFY(FittedPng("not a picture", PidginSmileyLimits::SmileyBytes).isEmpty());
        // The right eight signature bytes with rubbish behind them look like a PNG at first and
        // fail only when decoded.
        QVERIFY(FittedPng(QByteArray("\x89PNG\r\n\x1a\n", 8) + "broken", PidginSmileyLimits::SmileyBytes).isEmpty());
    }

    // The user's own custom smileys stay, pictures and all; a face whose
    // shortcut clashes with one of theirs is left out and said so.
    void customSmileysKeepTheUsers()
    {
        const TChatPack pack = ImportedChatPack('F', library_);
        const QString purple = home_->filePath(QStringLiteral(".purple"));
        // The user's "love" is the pack's first face under a shortcut of their own.
        const QByteArray first = FittedPng(ReadFile(pack.folder + QStringLiteral("/") + pack.faces[0].file),
                                           PidginSmileyLimits::SmileyBytes);
        // This entry shares its picture file with the pack's first face, since files are named by
        // their contents. Removing the pack must therefore not delete a file that a smiley of the
        // user's still needs.
        const TPidginSmiley love{QStringLiteral("love"), Sha1(first), Sha1(first) + QStringLiteral(".png")};
        QVERIFY(QDir().mkpath(purple + QStringLiteral("/custom_smiley")));
        WriteFile(purple + QStringLiteral("/custom_smiley/") + love.file, first);
        // Three kinds of user's smiley beside the shared one: f02 equals a shortcut of the pack,
        // f1 is the start of some, and hi clashes with none.
        const std::vector<TPidginSmiley> users{UserSmiley(purple, QStringLiteral("f02"), 0xff0000ff),
                                               UserSmiley(purple, QStringLiteral("f1"), 0xff00ff00),
                                               UserSmiley(purple, QStringLiteral("hi"), 0xffff0000), love};
        WriteFile(purple + QStringLiteral("/smileys.xml"), SmileysListText(users));
        TFakePidgin pidgin;
        TPidginSmileys smileys(home_->path(), pidgin);
        QVERIFY(!smileys.Has(pack));

        const TChatResult result = smileys.Add(pack);
        // f02 is the user's; f10 to f19 clash with the user's f1.
        QCOMPARE(result.skipped.size(), 11);
        QCOMPARE(result.added, int(pack.faces.size()) - 11);
        QVERIFY(result.skipped.join(u'\n').contains(QStringLiteral("f02")));
        // The pack counts as added although eleven of its faces were left out.
        QVERIFY(smileys.Has(pack));
        const TSmileysList list = ReadSmileysList(ReadFile(purple + QStringLiteral("/smileys.xml")));
        QVERIFY(!list.damaged);
        QCOMPARE(list.smileys.size(), users.size() + size_t(result.added));
        for (const TPidginSmiley &user : users) {
            QVERIFY(Contains(list.smileys, user));
            QCOMPARE(Sha1(ReadFile(purple + QStringLiteral("/custom_smiley/") + user.file)), user.checksum);
        }
        // Goes over the pack's entries as well as the user's: each must have a picture on disk
        // whose bytes match its checksum.
        for (const TPidginSmiley &smiley : list.smileys)
            QCOMPARE(Sha1(ReadFile(purple + QStringLiteral("/custom_smiley/") + smiley.file)), smiley.checksum);

        // Only the faces that went in the first time count as present, and the list must not grow.
        QCOMPARE(smileys.Add(pack).present, result.added);
        QCOMPARE(ReadSmileysList(ReadFile(purple + QStringLiteral("/smileys.xml"))).smileys.size(), list.smileys.size());

        smileys.Remove(pack);
        QVERIFY(!smileys.Has(pack));
        const TSmileysList after = ReadSmileysList(ReadFile(purple + QStringLiteral("/smileys.xml")));
        QCOMPARE(after.smileys.size(), users.size());
        for (const TPidginSmiley &user : users) {
            QVERIFY(Contains(after.smileys, user));
            QVERIFY(QFileInfo::exists(purple + QStringLiteral("/custom_smiley/") + user.file));
        }
        // Four entries with four different pictures are left, so the pack's own files are gone
        // while the one shared with love is still there.
        QCOMPARE(QDir(purple + QStringLiteral("/custom_smiley")).entryList(QDir::Files).size(), qsizetype(users.size()));
    }

    // A damaged list is set aside as it was, and the smileys that can be
    // read of it are kept.
    void damagedSmileysList_data()
    {
        QTest::addColumn<QByteArray>("xml");
        QTest::addColumn<int>("readable");
        const QByteArray whole = SmileysListText({{"u1", "c1", "c1.png"}, {"u2", "c2", "c2.png"}});
        // The cut falls just after the second shortcut, inside its element, so only the first
        // smiley can be read.
        QTest::newRow("cut short") << whole.left(whole.indexOf("u2") + 4) << 1;
        // The length is given because the bytes begin with a zero, which would otherwise end the
        // string at once.
        QTest::newRow("not XML") << QByteArray("\x00\xff garbage", 10) << 0;
        QTest::newRow("another root") << QByteArray("<prefs><smiley shortcut='a' checksum='b' filename='c'/></prefs>") << 0;
        // Both smileys come before the point where the text stops being well-formed XML, so both
        // are kept.
        QTest::newRow("a second root after the first") << whole + "<smileys/>" << 2;
        // An empty file counts as damaged too, and is set aside with a notice like the others.
        QTest::newRow("empty") << QByteArray() << 0;
    }

    void damagedSmileysList()
    {
        QFETCH(QByteArray, xml);
        QFETCH(int, readable);
        const QString purple = home_->filePath(QStringLiteral(".purple"));
        QVERIFY(QDir().mkpath(purple));
        WriteFile(purple + QStringLiteral("/smileys.xml"), xml);
        // The usual name for the set-aside list is taken, so the new one must go to the next free
        // name and leave this one unchanged.
        WriteFile(purple + QStringLiteral("/smileys.xml.damaged"), "an older one");
        const TChatPack pack = ImportedChatPack('K', library_);
        TFakePidgin pidgin;
        const TChatResult result = TPidginSmileys(home_->path(), pidgin).Add(pack);
        QCOMPARE(result.notices.size(), 1);
        QCOMPARE(ReadFile(purple + QStringLiteral("/smileys.xml.damaged-2")), xml);
        QCOMPARE(ReadFile(purple + QStringLiteral("/smileys.xml.damaged")), QByteArray("an older one"));
        const TSmileysList list = ReadSmileysList(ReadFile(purple + QStringLiteral("/smileys.xml")));
        QVERIFY(!list.damaged);
        // What could be read of the damaged list and the whole pack end up in one new list.
        QCOMPARE(list.smileys.size(), size_t(readable) + pack.faces.size());
    }

    // A link in place of a face's picture is replaced, never written
    // through; the list itself, which dotfile managers keep elsewhere behind
    // a link, is read and written where the link leads, and the link stays.
    void linksInPidginsFolder()
    {
        const QString purple = home_->filePath(QStringLiteral(".purple"));
        QVERIFY(QDir().mkpath(purple + QStringLiteral("/custom_smiley")));
        const QString outside = home_->filePath(QStringLiteral("outside"));
        WriteFile(outside, "the user's file");
        const QString dotfiles = home_->filePath(QStringLiteral("dotfiles/pidgin-smileys.xml"));
        QVERIFY(QDir().mkpath(QFileInfo(dotfiles).path()));
        const std::vector<TPidginSmiley> users{UserSmiley(purple, QStringLiteral("hi"), 0xffff0000)};
        WriteFile(dotfiles, SmileysListText(users));
        QVERIFY(QFile::link(dotfiles, purple + QStringLiteral("/smileys.xml")));
        const TChatPack pack = ImportedChatPack('K', library_);
        TFakePidgin pidgin;
        TPidginSmileys smileys(home_->path(), pidgin);
        // The first face's picture file, as a link to the outside file.
        const QByteArray png = FittedPng(ReadFile(pack.folder + QStringLiteral("/") + pack.faces[0].file),
                                         PidginSmileyLimits::SmileyBytes);
        QVERIFY(QFile::link(outside, purple + QStringLiteral("/custom_smiley/") + Sha1(png) + QStringLiteral(".png")));
        const TChatResult result = smileys.Add(pack);
        QVERIFY(result.added > 0);
        QCOMPARE(ReadFile(outside), QByteArray("the user's file"));
        QCOMPARE(ReadFile(purple + QStringLiteral("/custom_smiley/") + Sha1(png) + QStringLiteral(".png")), png);
        QCOMPARE(QFileInfo(purple + QStringLiteral("/smileys.xml")).symLinkTarget(), dotfiles);
        const TSmileysList list = ReadSmileysList(ReadFile(dotfiles));
        QVERIFY(!list.damaged);
        QVERIFY(Contains(list.smileys, users[0]));
        QCOMPARE(list.smileys.size(), users.size() + size_t(result.added));
        QVERIFY(!QFileInfo::exists(purple + QStringLiteral("/smileys.xml.damaged")));
        smileys.Remove(pack);
        QCOMPARE(QFileInfo(purple + QStringLiteral("/smileys.xml")).symLinkTarget(), dotfiles);
        QCOMPARE(ReadSmileysList(ReadFile(dotfiles)).smileys.size(), users.size());
    }

    // A list past the old 16 MiB bound is a sound list all the same: read,
    // its smileys kept, nothing set aside.
    void largeSmileysList()
    {
        const QString purple = home_->filePath(QStringLiteral(".purple"));
        QVERIFY(QDir().mkpath(purple + QStringLiteral("/custom_smiley")));
        const std::vector<TPidginSmiley> users{UserSmiley(purple, QStringLiteral("hi"), 0xffff0000)};
        QByteArray xml = SmileysListText(users);
        // An XML comment where a comment may stand: after the declaration.
        const qsizetype declared = xml.indexOf("?>") + 2;
        QVERIFY(declared > 1);
        xml.insert(declared, "\n<!--" + QByteArray(17 << 20, 'x') + "-->");
        WriteFile(purple + QStringLiteral("/smileys.xml"), xml);
        QVERIFY(!ReadSmileysList(xml).damaged);
        const TChatPack pack = ImportedChatPack('K', library_);
        TFakePidgin pidgin;
        TPidginSmileys smileys(home_->path(), pidgin);
        const TChatResult result = smileys.Add(pack);
        QVERIFY(result.added > 0);
        QVERIFY(!QFileInfo::exists(purple + QStringLiteral("/smileys.xml.damaged")));
        const TSmileysList list = ReadSmileysList(ReadFile(purple + QStringLiteral("/smileys.xml")));
        QVERIFY(Contains(list.smileys, users[0]));
        QCOMPARE(list.smileys.size(), users.size() + size_t(result.added));
    }

    // The user's own file where Pidgin or Psi would read a pack's (theme,
    // icondef.xml) in the pack's folder is never written over or removed,
    // whatever it says, even Tessmir's author line: the pack is added all the
    // same, from a folder of Tessmir's own beside it, which the program's
    // link reaches. A link of the user's own to the pack stays too.
    void theUsersOwnChatFilesStay_data()
    {
        QTest::addColumn<QString>("program");
        QTest::addColumn<QString>("file");
        QTest::addColumn<QString>("links");
        QTest::addColumn<QByteArray>("mine");
        QTest::newRow("Pidgin's theme") << "pidgin-theme" << "theme" << ".purple/smileys"
                                        << QByteArray("Name=my own\nAuthor=me\n");
        QTest::newRow("Pidgin's theme, with Tessmir's author line")
            << "pidgin-theme" << "theme" << ".purple/smileys" << QByteArray("Name=edited\nAuthor=Tessmir\n");
        QTest::newRow("Psi's iconset") << "psi" << "icondef.xml" << ".local/share/psi/iconsets/emoticons"
                                       << QByteArray("<icondef><meta><name>my own</name></meta></icondef>\n");
        QTest::newRow("Psi's iconset, with Tessmir's author line")
            << "psi" << "icondef.xml" << ".local/share/psi/iconsets/emoticons"
            << QByteArray("<icondef><meta><author>Tessmir</author></meta></icondef>\n");
    }

    void theUsersOwnChatFilesStay()
    {
        QFETCH(QString, program);
        QFETCH(QString, file);
        QFETCH(QString, links);
        QFETCH(QByteArray, mine);
        const TChatPack pack = ImportedChatPack('F', library_);
        const QString users = pack.folder + QLatin1Char('/') + file;
        WriteFile(users, mine);
        const QStringList packBefore = TreeBelow(pack.folder);
        const auto &programs = ChatPrograms();
        const auto chosen = std::find_if(programs.begin(), programs.end(), [&](const TChatProgram &candidate) {
            return program == QLatin1String(candidate.key);
        });
        QVERIFY(chosen != programs.end());
        TFakePidgin pidgin;
        const std::unique_ptr<TChatExport> made = chosen->make(home_->path(), pidgin);
        QCOMPARE(made->Add(pack).added, int(pack.faces.size()));
        QCOMPARE(ReadFile(users), mine);
        QVERIFY(made->Has(pack));

        // The program's folder reaches Tessmir's file, and through it every face.
        const QString folder = home_->filePath(links);
        const QString link = folder + QLatin1Char('/') + QFileInfo(pack.folder).fileName();
        QCOMPARE(QFileInfo(link).symLinkTarget(), pack.folder + QStringLiteral("/.tessmir-") + program.section(u'-', 0, 0));
        const QByteArray ours = ReadFile(link + QLatin1Char('/') + file);
        QVERIFY(ours != mine);
        QStringList pictures;
        if (program == QLatin1String("psi")) {
            QXmlStreamReader reader(ours);
            while (!reader.atEnd())
                if (reader.readNext() == QXmlStreamReader::StartElement && reader.name() == u"object")
                    pictures << reader.readElementText();
            QVERIFY(!reader.hasError());
        } else {
            for (const auto &[picture, shortcuts] : AsPidginReads(ours).faces)
                pictures << picture;
        }
        QCOMPARE(pictures.size(), qsizetype(pack.faces.size()));
        for (qsizetype index = 0; index < pictures.size(); ++index)
            QCOMPARE(QFileInfo(link + QLatin1Char('/') + pictures[index]).canonicalFilePath(),
                     QFileInfo(pack.folder + QLatin1Char('/') + pack.faces[size_t(index)].file).canonicalFilePath());

        QVERIFY(QFile::link(pack.folder, folder + QStringLiteral("/我的链接")));
        made->Remove(pack);
        QVERIFY(!made->Has(pack));
        QCOMPARE(ReadFile(users), mine);
        QCOMPARE(TreeBelow(pack.folder), packBefore);
        QCOMPARE(QFileInfo(folder + QStringLiteral("/我的链接")).symLinkTarget(), pack.folder);
        QVERIFY(!QFileInfo(link).isSymLink());
    }

    // Which programs hold a pack is what was recorded when it was added,
    // checked against the programs' folders: neither a face nor Pidgin's
    // list is read, and what the user took out by hand, or a pack's folder
    // made anew, holds nothing.
    void menuStateComesFromTheRecord_data()
    {
        QTest::addColumn<QString>("program");
        QTest::addColumn<QString>("change");
        QTest::addColumn<bool>("holds");
        for (const TChatProgram &program : ChatPrograms()) {
            const QString key = QString::fromLatin1(program.key);
            QTest::addRow("%s, right after adding", program.key) << key << "none" << true;
            QTest::addRow("%s, its faces and Pidgin's list damaged since", program.key) << key << "damaged" << true;
            QTest::addRow("%s, taken out by hand", program.key) << key << "by hand" << false;
            QTest::addRow("%s, the pack's folder made anew", program.key) << key << "made anew" << false;
        }
    }

    void menuStateComesFromTheRecord()
    {
        QFETCH(QString, program);
        QFETCH(QString, change);
        QFETCH(bool, holds);
        TChatPack pack = ImportedChatPack('F', library_);
        for (const char *folder : {".purple", ".local/share/psi"})
            QVERIFY(QDir().mkpath(home_->filePath(QLatin1String(folder))));
        TFakePidgin pidgin;
        const std::unique_ptr<TChatExport> chat = ProgramNamed(program).make(home_->path(), pidgin);
        QVERIFY(chat->Add(pack).added > 0);
        const QString purple = home_->filePath(QStringLiteral(".purple"));
        const QString link = program == QLatin1String("psi")
                                 ? home_->filePath(QStringLiteral(".local/share/psi/iconsets/emoticons/")) +
                                       QFileInfo(pack.folder).fileName()
                                 : purple + QStringLiteral("/smileys/") + QFileInfo(pack.folder).fileName();
        if (change == QLatin1String("damaged")) {
            for (const TChatFace &face : pack.faces)
                WriteFile(pack.folder + QLatin1Char('/') + face.file, "no picture");
            WriteFile(purple + QStringLiteral("/smileys.xml"), "<smileys><profile");
        } else if (change == QLatin1String("by hand")) {
            // Pidgin takes a custom smiley's picture with it.
            if (program == QLatin1String("pidgin-smileys")) {
                QVERIFY(QDir(purple + QStringLiteral("/custom_smiley")).removeRecursively());
                WriteFile(purple + QStringLiteral("/smileys.xml"), SmileysListText({}));
            } else
                QVERIFY(QFile::remove(link));
        } else if (change == QLatin1String("made anew")) {
            QVERIFY(QDir().rename(pack.folder, home_->filePath(QStringLiteral("old pack"))));
            pack = ImportedChatPack('F', library_);
        }
        QCOMPARE(chat->Has(pack), holds);
        QCOMPARE(ProgramsHolding(pack, home_->path(), pidgin).size(), size_t(holds ? 1 : 0));
        // Added again, whatever the program still had of it, it holds the
        // pack, and removed, no longer.
        chat->Add(pack);
        QVERIFY(chat->Has(pack));
        chat->Remove(pack);
        QVERIFY(!chat->Has(pack));
    }

    // Removal takes out only what the record names and what still is ours:
    // a link the record names outside the program's folder, or one there
    // that leads elsewhere, stays, and so does what a link standing at
    // Tessmir's folder's name leads to.
    void removalTakesOnlyWhatIsOurs_data()
    {
        QTest::addColumn<QString>("program");
        QTest::addColumn<QString>("links");
        QTest::newRow("pidgin-theme") << "pidgin-theme" << ".purple/smileys";
        QTest::newRow("psi") << "psi" << ".local/share/psi/iconsets/emoticons";
    }

    void removalTakesOnlyWhatIsOurs()
    {
        QFETCH(QString, program);
        QFETCH(QString, links);
        const TChatPack pack = ImportedChatPack('F', library_);
        TFakePidgin pidgin;
        const std::unique_ptr<TChatExport> chat = ProgramNamed(program).make(home_->path(), pidgin);
        QVERIFY(chat->Add(pack).added > 0);
        const QString own = pack.folder + QStringLiteral("/.tessmir-") + program.section(u'-', 0, 0);
        // The user's links: one beside the home leading to Tessmir's folder,
        // one in the program's folder leading to a folder of theirs.
        const QString users = home_->filePath(QStringLiteral("mine"));
        QVERIFY(QDir().mkpath(users));
        WriteFile(users + QStringLiteral("/keep.png"), "mine");
        const QString outside = home_->filePath(QStringLiteral("a link of mine"));
        const QString inside = home_->filePath(links) + QStringLiteral("/mine");
        QVERIFY(QFile::link(own, outside));
        QVERIFY(QFile::link(users, inside));
        // Named in the record as though Tessmir had made them.
        const QString record = pack.folder + QStringLiteral("/.tessmir-chats.json");
        QJsonObject root = QJsonDocument::fromJson(ReadFile(record)).object();
        QJsonObject programs = root.value(QLatin1String("programs")).toObject();
        QJsonObject given = programs.value(program).toObject();
        QJsonArray named = given.value(QLatin1String("links")).toArray();
        QCOMPARE(named.size(), 1);
        named.append(outside);
        named.append(inside);
        given.insert(QLatin1String("links"), named);
        programs.insert(program, given);
        root.insert(QLatin1String("programs"), programs);
        WriteFile(record, QJsonDocument(root).toJson());
        // Tessmir's folder swapped for a link to the user's.
        QVERIFY(QDir(own).removeRecursively());
        QVERIFY(QFile::link(users, own));

        chat->Remove(pack);
        QCOMPARE(QFileInfo(outside).symLinkTarget(), own);
        QCOMPARE(QFileInfo(inside).symLinkTarget(), users);
        QCOMPARE(ReadFile(users + QStringLiteral("/keep.png")), QByteArray("mine"));
        QVERIFY(!QFileInfo(own).isSymLink() && !QFileInfo::exists(own));
        QVERIFY(!QFileInfo(home_->filePath(links) + QLatin1Char('/') + QFileInfo(pack.folder).fileName()).isSymLink());
    }

    // A pack an earlier version gave Pidgin or Psi, linking the pack's
    // folder itself and writing its file there, recording nothing: the menu
    // still says the program has it, adding again moves the link to
    // Tessmir's folder, and removal takes the link and leaves the file,
    // which no longer is one of Tessmir's names.
    void linksOfAnEarlierVersion_data()
    {
        QTest::addColumn<QString>("program");
        QTest::addColumn<QString>("links");
        QTest::addColumn<QString>("file");
        QTest::newRow("pidgin-theme") << "pidgin-theme" << ".purple/smileys" << "theme";
        QTest::newRow("psi") << "psi" << ".local/share/psi/iconsets/emoticons" << "icondef.xml";
    }

    void linksOfAnEarlierVersion()
    {
        QFETCH(QString, program);
        QFETCH(QString, links);
        QFETCH(QString, file);
        const TChatPack pack = ImportedChatPack('F', library_);
        const QString folder = home_->filePath(links);
        const QString link = folder + QLatin1Char('/') + QFileInfo(pack.folder).fileName();
        QVERIFY(QDir().mkpath(folder));
        QVERIFY(QFile::link(pack.folder, link));
        const QByteArray written = "Author=Tessmir\n<author>Tessmir</author>\n";
        WriteFile(pack.folder + QLatin1Char('/') + file, written);
        TFakePidgin pidgin;
        const std::unique_ptr<TChatExport> chat = ProgramNamed(program).make(home_->path(), pidgin);
        QVERIFY(chat->Has(pack));
        QCOMPARE(ProgramsHolding(pack, home_->path(), pidgin).size(), size_t(1));
        RemoveEverywhere(pack, home_->path(), pidgin);
        QVERIFY(!QFileInfo(link).isSymLink());
        QVERIFY(!chat->Has(pack));
        QCOMPARE(ReadFile(pack.folder + QLatin1Char('/') + file), written);

        QVERIFY(QFile::link(pack.folder, link));
        QCOMPARE(chat->Add(pack).added, int(pack.faces.size()));
        QCOMPARE(QFileInfo(link).symLinkTarget(), pack.folder + QStringLiteral("/.tessmir-") + program.section(u'-', 0, 0));
        QCOMPARE(QDir(folder).entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot).size(), 1);
        QCOMPARE(ReadFile(pack.folder + QLatin1Char('/') + file), written);
    }

    // While Pidgin runs it is told through its interface, and nothing is
    // written behind its back; one that cannot be reached must be quit first.
    void runningPidgin()
    {
        const TChatPack pack = ImportedChatPack('K', library_);
        const QString purple = home_->filePath(QStringLiteral(".purple"));
        QVERIFY(QDir().mkpath(purple));
        const QByteArray users = SmileysListText({UserSmiley(purple, QStringLiteral("hi"), 0xff0000ff)});
        WriteFile(purple + QStringLiteral("/smileys.xml"), users);
        TFakePidgin pidgin;
        pidgin.state = TPidginControl::TState::Unreachable;
        TPidginSmileys smileys(home_->path(), pidgin);
        try {
            smileys.Add(pack);
            QFAIL("added behind a running Pidgin's back");
        } catch (const EChatError &error) {
            QVERIFY(QString::fromUtf8(error.what()).contains(QStringLiteral("请先退出 Pidgin")));
        }
        // Nothing was added, so there is nothing to take out.
        smileys.Remove(pack);
        QCOMPARE(ReadFile(purple + QStringLiteral("/smileys.xml")), users);

        pidgin.state = TPidginControl::TState::Reachable;
        pidgin.smileys = ReadSmileysList(users).smileys;
        const TChatResult result = smileys.Add(pack);
        QCOMPARE(result.added, int(pack.faces.size()));
        QCOMPARE(pidgin.stored, ChatShortcuts(pack));
        QVERIFY(smileys.Has(pack));
        QCOMPARE(ReadFile(purple + QStringLiteral("/smileys.xml")), users);
        pidgin.state = TPidginControl::TState::Unreachable;
        QVERIFY_THROWS_EXCEPTION(EChatError, smileys.Remove(pack));
        QCOMPARE(pidgin.smileys.size(), size_t(1) + pack.faces.size());
        pidgin.state = TPidginControl::TState::Reachable;
        smileys.Remove(pack);
        QVERIFY(!smileys.Has(pack));
        QCOMPARE(pidgin.smileys.size(), size_t(1));
        QCOMPARE(pidgin.smileys[0].shortcut, QStringLiteral("hi"));
    }

    // A process of this user named pidgin, with its settings folder given as
    // Pidgin takes it, or its HOME's.
    void runningPidginFound_data()
    {
        // The folders are relative, so they have to be resolved against the working directory of
        // the process, which the test sets to the temporary home.
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QString>("settings");
        QTest::newRow("-c folder") << QStringList{"-c", "profile"} << QStringLiteral("profile");
        QTest::newRow("--config folder") << QStringList{"--config", "profile"} << QStringLiteral("profile");
        QTest::newRow("--config=folder") << QStringList{"--config=profile"} << QStringLiteral("profile");
        QTest::newRow("-cfolder") << QStringList{"-cprofile"} << QStringLiteral("profile");
        // Here -d names no folder, so the settings folder has to come from the HOME in the
        // environment of the process.
        QTest::newRow("HOME's .purple") << QStringList{"-d"} << QStringLiteral(".purple");
    }

    void runningPidginFound()
    {
        QFETCH(QStringList, arguments);
        QFETCH(QString, settings);
        QVERIFY(QDir().mkpath(home_->filePath(settings)));
        QVERIFY(QDir().mkpath(home_->filePath(QStringLiteral("other"))));
        const QString wanted = QFileInfo(home_->filePath(settings)).canonicalFilePath();
        auto found = [&] {
            const std::vector<QString> running = RunningPidginSettings();
            return std::count(running.begin(), running.end(), wanted);
        };
        QCOMPARE(found(), 0);
        // A shell under Pidgin's name, waiting on its input with a builtin,
        // so that the process stays the one named pidgin.
        const QString pidgin = home_->filePath(QStringLiteral("pidgin"));
        QVERIFY(QFile::copy(QStringLiteral("/bin/bash"), pidgin));
        QVERIFY(QFile::setPermissions(pidgin, QFileDevice::ExeOwner | QFileDevice::ReadOwner));
        WriteFile(home_->filePath(QStringLiteral("wait.sh")), "read line\n");
        QProcess process;
        process.setWorkingDirectory(home_->path());
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("HOME"), home_->path());
        process.setProcessEnvironment(environment);
        process.start(pidgin, QStringList{home_->filePath(QStringLiteral("wait.sh"))} + arguments);
        QVERIFY(process.waitForStarted(ProcessWait));
        QTRY_COMPARE_WITH_TIMEOUT(found(), 1, ProcessWait);
        process.closeWriteChannel();
        QVERIFY(process.waitForFinished(ProcessWait));
        QCOMPARE(found(), 0);
    }

    void psiIconset()
    {
        const TChatPack pack = ImportedChatPack('F', library_);
        TPsiIconset psi(home_->path());
        QCOMPARE(psi.Folders().size(), 1);
        QVERIFY(!psi.Has(pack));
        QCOMPARE(psi.Add(pack).added, int(pack.faces.size()));
        const QString set = home_->filePath(QStringLiteral(".local/share/psi/iconsets/emoticons/")) +
                            QFileInfo(pack.folder).fileName();
        QCOMPARE(QFileInfo(set).symLinkTarget(), pack.folder + QStringLiteral("/.tessmir-psi"));
        QXmlStreamReader reader(ReadFile(set + QStringLiteral("/icondef.xml")));
        QStringList texts, objects;
        QString name;
        while (!reader.atEnd()) {
            if (reader.readNext() != QXmlStreamReader::StartElement)
                continue;
            if (reader.name() == u"name")
                name = reader.readElementText();
            else if (reader.name() == u"text")
                texts << reader.readElementText();
            else if (reader.name() == u"object")
                objects << reader.readElementText();
        }
        QVERIFY(!reader.hasError());
        QCOMPARE(name, pack.name);
        QCOMPARE(texts, ChatShortcuts(pack));
        QCOMPARE(objects.size(), qsizetype(pack.faces.size()));
        for (const QString &object : objects)
            QVERIFY(QFileInfo(set + QStringLiteral("/") + object).isFile());

        // Psi+ gets it too once it has a folder.
        QVERIFY(QDir().mkpath(home_->filePath(QStringLiteral(".local/share/psi+"))));
        QCOMPARE(psi.Add(pack).added, int(pack.faces.size()));
        QVERIFY(QFileInfo(home_->filePath(QStringLiteral(".local/share/psi+/iconsets/emoticons/")) +
                          QFileInfo(pack.folder).fileName())
                    .isSymLink());
        psi.Remove(pack);
        QVERIFY(!psi.Has(pack));
        QVERIFY(!QFileInfo(set).isSymLink());
        QVERIFY(!QFileInfo::exists(pack.folder + QStringLiteral("/.tessmir-psi")));
        QVERIFY(!QFileInfo::exists(pack.folder + QStringLiteral("/icondef.xml")));
    }

    void removalLeavesNoTrace_data()
    {
        QTest::addColumn<QString>("program");
        for (const TChatProgram &program : ChatPrograms())
            QTest::newRow(program.key) << QString::fromLatin1(program.key);
    }

    // What a program was given and then had taken out again leaves nothing
    // behind that could later pass for the pack: the home is as it was, the
    // program no longer has it, and given it again it takes it as new.
    void removalLeavesNoTrace()
    {
        QFETCH(QString, program);
        const auto &programs = ChatPrograms();
        const TChatProgram &chosen = *std::find_if(programs.begin(), programs.end(), [&](const TChatProgram &candidate) {
            return program == QLatin1String(candidate.key);
        });
        TChatPack pack = ImportedChatPack('F', library_);
        // A face whose name the theme cannot hold, so that it needs a link.
        const QString longName = QString(40, QChar(0x7231)) + QStringLiteral(".png");
        QVERIFY(QFile::copy(pack.folder + QLatin1Char('/') + pack.faces[0].file, pack.folder + QLatin1Char('/') + longName));
        pack.faces.push_back({longName, QStringLiteral("长"), QStringLiteral("/long")});
        // The programs are installed and have run once: their folders are there.
        for (const char *folder : {".purple/smileys", ".purple/custom_smiley", ".local/share/psi/iconsets/emoticons",
                                   ".local/share/psi+/iconsets/emoticons"})
            QVERIFY(QDir().mkpath(home_->filePath(QLatin1String(folder))));
        TFakePidgin pidgin;
        const std::unique_ptr<TChatExport> chat = chosen.make(home_->path(), pidgin);
        const QStringList before = TreeBelow(home_->path());

        const int added = chat->Add(pack).added;
        QVERIFY(added > 0);
        QVERIFY(chat->Has(pack));
        chat->Remove(pack);
        QVERIFY(!chat->Has(pack));
        QCOMPARE(WithoutSmileysList(TreeBelow(home_->path())), before);
        // Pidgin's own list of custom smileys stays, with none of the pack's.
        QVERIFY(!ReadFile(home_->filePath(QStringLiteral(".purple/smileys.xml"))).contains("<smiley "));
        QVERIFY(pidgin.smileys.empty());

        const TChatResult again = chat->Add(pack);
        QCOMPARE(again.added, added);
        QCOMPARE(again.present, 0);
        chat->Remove(pack);
        QCOMPARE(WithoutSmileysList(TreeBelow(home_->path())), before);
    }

    // The library asks which programs have a pack and takes it out of all.
    void programsTable()
    {
        const TChatPack pack = ImportedChatPack('F', library_);
        TFakePidgin pidgin;
        // The home is still empty, so no chat program is found and the import adds the pack to
        // none.
        QVERIFY(AddAtImport(pack, home_->path(), pidgin).empty());
        QVERIFY(ProgramsHolding(pack, home_->path(), pidgin).empty());

        QVERIFY(QDir().mkpath(home_->filePath(QStringLiteral(".purple"))));
        const std::vector<TImportExport> imported = AddAtImport(pack, home_->path(), pidgin);
        // With a .purple folder the import adds the theme alone; the custom smileys use the same
        // folder but are not filled at import.
        QCOMPARE(imported.size(), size_t(1));
        QCOMPARE(QLatin1String(imported[0].program->key), QLatin1String("pidgin-theme"));
        QVERIFY(imported[0].error.isEmpty());
        QCOMPARE(ProgramsHolding(pack, home_->path(), pidgin).size(), size_t(1));

        // Goes through the whole table, so a program added to it is covered here without a change
        // to the test. The theme is in place already, and adding it again must do no harm.
        for (const TChatProgram &program : ChatPrograms())
            program.make(home_->path(), pidgin)->Add(pack);
        QCOMPARE(ProgramsHolding(pack, home_->path(), pidgin).size(), ChatPrograms().size());
        RemoveEverywhere(pack, home_->path(), pidgin);
        QVERIFY(ProgramsHolding(pack, home_->path(), pidgin).empty());
    }

private:
    // Owns the temporary home, which is deleted with it. It is a pointer so that init() can put a
    // new folder in its place.
    std::unique_ptr<QTemporaryDir> home_;
    // Lies inside home_, so it holds good only until the next init().
    QString library_;
};

// Runs without a display: the tests use QImage but no windows. The moc file has to be included
// after the class because the class is declared in this source and not in a header.
QTEST_GUILESS_MAIN(TestChats)
#include "tst_chats.moc"
