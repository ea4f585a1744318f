// Typing Chinese into the face library through the desktop's real input
// methods, fcitx5 and ibus, wherever the keyboard is in its window: on the
// faces, the packs, a button or the search field itself, with the input
// method composing or not when the typing starts. Whatever the place, the
// search field ends with what typing into the field itself would give, and
// has the keyboard. Each case has a session of its own (a session bus, the
// accessibility bus, the input method, the library) on the test's X server,
// and what the field holds is read as a screen reader reads it.

#include "InputMethods.h"
#include "Waits.h"

#include <QDir>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

namespace {

// Where the keyboard is when the typing starts: the keys that bring it
// there from anywhere in the window, and the line the screen reader's
// script prints for what then has the keyboard.
struct TPlace {
    QStringList keys;
    QString focused;
};

const QString SearchFocused = QStringLiteral("text\t搜索表情");

// Ctrl+F leads to the search field, Down from there to the faces, Tab on to
// the packs (whose current row has the keyboard) and then the first button
// that works with no pack shown, 导入.
const TPlace Field{{QStringLiteral("ctrl+f")}, SearchFocused};
const TPlace Faces{{QStringLiteral("ctrl+f"), QStringLiteral("Down")}, QStringLiteral("list\t表情")};
const TPlace Packs{{QStringLiteral("ctrl+f"), QStringLiteral("Down"), QStringLiteral("Tab")},
                   QStringLiteral("list item\t最近使用")};
const TPlace Button{{QStringLiteral("ctrl+f"), QStringLiteral("Down"), QStringLiteral("Tab"), QStringLiteral("Tab")},
                    QStringLiteral("push button\t导入表情包…")};

// What is typed, and what the field holds after it: pinyin and its first
// candidate, taken with Space, while the input method composes; the letters
// themselves while it does not.
const QString Pinyin = QStringLiteral("xiangni");
const QString FirstCandidate = QStringLiteral("向你");

QStringList Lines(const QByteArray &output)
{
    return QString::fromUtf8(output).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

QStringList Xdotool(const QStringList &arguments)
{
    return Lines(Output(QStringLiteral("xdotool"), arguments, QProcessEnvironment::systemEnvironment()));
}

bool Installed(const char *program)
{
    return !QStandardPaths::findExecutable(QLatin1String(program)).isEmpty();
}

// Why the input method cannot run here, or nullptr.
const char *Missing(TInputMethod::TKind kind)
{
    if (kind == TInputMethod::Fcitx && !(Installed("fcitx5") && Installed("fcitx5-remote")))
        return "fcitx5 is not installed (tools/setup.sh --tests installs it)";
    if (kind == TInputMethod::Ibus && !(Installed("ibus-daemon") && Installed("ibus")))
        return "ibus is not installed (tools/setup.sh --tests installs it)";
    return nullptr;
}

} // namespace

Q_DECLARE_METATYPE(TInputMethod::TKind)
Q_DECLARE_METATYPE(TPlace)

class TestInputMethods : public QObject {
    Q_OBJECT

private slots:
    void typingSearchesThroughTheInputMethod_data();
    void typingSearchesThroughTheInputMethod();
    void ctrlSpaceTurnsFcitxOnWhereverTheKeyboardIs_data();
    void ctrlSpaceTurnsFcitxOnWhereverTheKeyboardIs();

private:
    // Starts a session with the input method and the library in it, and
    // gives the library's window the keyboard; the case fails should any of
    // it not come.
    void StartLibrary(TInputMethod::TKind kind);
    // Brings the keyboard to place; the case fails if it does not come there.
    void Reach(const TPlace &place) const;
    // What the screen reader's script prints for command.
    QStringList Screen(const QString &command) const;
    QString Searched() const { return Screen(QStringLiteral("search")).value(0); }
    // Types pinyin (and, if composing, Space for its first candidate) and
    // checks that the field holds expected, whole, and has the keyboard.
    void TypeAndCheck(const QStringList &keys, const QString &expected) const;

    // One session a case, in the order they start, so that they end the
    // other way when the next case starts or the test ends.
    std::unique_ptr<QTemporaryDir> home_;
    std::unique_ptr<TPrivateSession> session_;
    std::unique_ptr<TInputMethod> method_;
    std::unique_ptr<TStarted> library_;
};

void TestInputMethods::StartLibrary(TInputMethod::TKind kind)
{
    library_.reset();
    method_.reset();
    session_.reset();
    // Inside the test's own home, which the session removes however the
    // test ends.
    home_ = std::make_unique<QTemporaryDir>(QDir::home().filePath(QStringLiteral("case-XXXXXX")));
    QVERIFY(home_->isValid());
    const QDir home(home_->path());
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    for (const char *machines : {"QT_IM_MODULE", "XMODIFIERS", "GTK_IM_MODULE", "IBUS_ADDRESS", "AT_SPI_BUS_ADDRESS",
                                 "DBUS_SESSION_BUS_ADDRESS", "GSETTINGS_BACKEND"})
        environment.remove(QLatin1String(machines));
    environment.insert(QStringLiteral("HOME"), home.path());
    for (const auto &[variable, folder] : {std::pair{"XDG_CONFIG_HOME", "config"}, std::pair{"XDG_DATA_HOME", "data"},
                                           std::pair{"XDG_CACHE_HOME", "cache"}, std::pair{"XDG_RUNTIME_DIR", "run"}}) {
        QVERIFY(home.mkpath(QLatin1String(folder)));
        environment.insert(QLatin1String(variable), home.filePath(QLatin1String(folder)));
    }
    QVERIFY(QFile::setPermissions(home.filePath(QStringLiteral("run")), QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                                                            QFileDevice::ExeOwner));
    session_ = std::make_unique<TPrivateSession>(environment);
    QVERIFY2(session_->Ready(), "the session bus or the accessibility bus did not start");
    method_ = std::make_unique<TInputMethod>(kind, session_->Environment());
    QVERIFY2(method_->Started(), "the input method's daemon never answered");
    QProcessEnvironment program = method_->ProgramEnvironment();
    // Qt asks the desktop's settings whether a screen reader runs; there is
    // no desktop here but the test's.
    program.insert(QStringLiteral("QT_LINUX_ACCESSIBILITY_ALWAYS_ON"), QStringLiteral("1"));
    library_ = std::make_unique<TStarted>(QStringLiteral(TESSMIR_IMPORTER), QStringList(), program);
    QVERIFY(library_->Running());
    const auto windows = [] {
        return Xdotool({QStringLiteral("search"), QStringLiteral("--onlyvisible"), QStringLiteral("--name"),
                        QStringLiteral("Tessmir 表情库$")});
    };
    AWAIT(windows().size() == 1);
    Xdotool({QStringLiteral("windowactivate"), QStringLiteral("--sync"), windows().value(0)});
    QCOMPARE(Screen(QStringLiteral("active")), QStringList{QStringLiteral("active")});
    QVERIFY2(method_->Connected(), "the input method never saw the library's window take the keyboard");
}

void TestInputMethods::Reach(const TPlace &place) const
{
    for (const QString &key : place.keys)
        Xdotool({QStringLiteral("key"), key});
    QStringList focused;
    QVERIFY2(QTest::qWaitFor([&] { return (focused = Screen(QStringLiteral("focused"))).contains(place.focused); },
                             HangGuard),
             qPrintable(QStringLiteral("the keyboard is at: ") + focused.join(QLatin1String(", "))));
}

QStringList TestInputMethods::Screen(const QString &command) const
{
    return Lines(Output(QStringLiteral(TESSMIR_SOURCE_DIR "/tests/library_atspi.py"), {command},
                        session_->Environment()));
}

void TestInputMethods::TypeAndCheck(const QStringList &keys, const QString &expected) const
{
    Xdotool({QStringLiteral("type"), Pinyin});
    // The field has the keyboard while the input method composes, as it
    // would had it been clicked first: the composition is the field's.
    QStringList focused;
    QVERIFY2(QTest::qWaitFor([&] { return (focused = Screen(QStringLiteral("focused"))).contains(SearchFocused); },
                             HangGuard),
             qPrintable(QStringLiteral("the keyboard is at: ") + focused.join(QLatin1String(", "))));
    for (const QString &key : keys)
        Xdotool({QStringLiteral("key"), key});
    // Once the field ends as the typing does, whatever went astray on the
    // way is in it too: a key typed twice or lost, a composition committed
    // half typed.
    QString searched;
    QVERIFY2(QTest::qWaitFor([&] { return (searched = Searched()).endsWith(expected.right(2)); }, HangGuard),
             qPrintable(QStringLiteral("the field holds \"%1\"").arg(searched)));
    QCOMPARE(searched, expected);
    QVERIFY2(Screen(QStringLiteral("focused")).contains(SearchFocused),
             qPrintable(Screen(QStringLiteral("focused")).join(QLatin1String(", "))));
}

void TestInputMethods::typingSearchesThroughTheInputMethod_data()
{
    QTest::addColumn<TInputMethod::TKind>("kind");
    QTest::addColumn<TPlace>("place");
    QTest::addColumn<bool>("composing");
    const struct {
        const char *name;
        TInputMethod::TKind kind;
    } methods[] = {{"fcitx5", TInputMethod::Fcitx}, {"ibus", TInputMethod::Ibus}};
    const struct {
        const char *name;
        TPlace place;
    } places[] = {{"faces", Faces}, {"packs", Packs}, {"button", Button}, {"search field", Field}};
    for (const auto &method : methods) {
        for (const auto &place : places) {
            for (const bool composing : {true, false}) {
                QTest::addRow("%s, %s, %s", method.name, place.name, composing ? "composing" : "not composing")
                    << method.kind << place.place << composing;
            }
        }
    }
}

void TestInputMethods::typingSearchesThroughTheInputMethod()
{
    QFETCH(TInputMethod::TKind, kind);
    QFETCH(TPlace, place);
    QFETCH(bool, composing);
    if (const char *missing = Missing(kind))
        QSKIP(missing);
    StartLibrary(kind);
    if (QTest::currentTestFailed())
        return;
    // Composing is set first, as a user does before reaching for the
    // window; ibus then has its engine before the keyboard gets there.
    QVERIFY(method_->SetComposing(composing));
    Reach(place);
    if (QTest::currentTestFailed())
        return;
    if (composing)
        TypeAndCheck({QStringLiteral("space")}, FirstCandidate);
    else
        TypeAndCheck({}, Pinyin);
}

void TestInputMethods::ctrlSpaceTurnsFcitxOnWhereverTheKeyboardIs_data()
{
    QTest::addColumn<TPlace>("place");
    QTest::newRow("faces") << Faces;
    QTest::newRow("packs") << Packs;
    QTest::newRow("button") << Button;
}

void TestInputMethods::ctrlSpaceTurnsFcitxOnWhereverTheKeyboardIs()
{
    QFETCH(TPlace, place);
    if (const char *missing = Missing(TInputMethod::Fcitx))
        QSKIP(missing);
    StartLibrary(TInputMethod::Fcitx);
    if (QTest::currentTestFailed())
        return;
    Reach(place);
    if (QTest::currentTestFailed())
        return;
    QVERIFY(method_->SetComposing(false));
    Xdotool({QStringLiteral("key"), QStringLiteral("ctrl+space")});
    AWAIT(method_->Composing());
    QVERIFY(Screen(QStringLiteral("focused")).contains(place.focused));
    TypeAndCheck({QStringLiteral("space")}, FirstCandidate);
}

QTEST_GUILESS_MAIN(TestInputMethods)
#include "tst_inputmethods.moc"
