#pragma once

// The desktop's input methods as the input-method tests run them, each on a
// session bus and in folders of the test's own: fcitx5 with its pinyin
// engine, and ibus with libpinyin. Nothing of the machine's own settings is
// read, and every program started is ended by its pid.

#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

#include <memory>

// A program the test started, ended (asked, then killed) when this goes.
class TStarted {
public:
    // Whether what the program prints is kept, to be read.
    enum TOutput { Discarded, Kept };

    TStarted() = default;
    TStarted(const QString &program, const QStringList &arguments, const QProcessEnvironment &environment,
             TOutput output = Discarded);
    ~TStarted();
    TStarted(TStarted &&) = default;
    TStarted &operator=(TStarted &&other);

    bool Running() const;
    // The first line the program printed, waited for; empty if none came.
    QString FirstLine() const;

private:
    void End();

    std::unique_ptr<QProcess> process_;
};

// What program printed, run in environment; one that runs past twice the
// hang guard is killed.
QByteArray Output(const QString &program, const QStringList &arguments, const QProcessEnvironment &environment);

// A session bus of the test's own (dbus-daemon) with the accessibility bus
// on it, for the input method, the program and the screen reader's script.
class TPrivateSession {
public:
    // environment: the folders the session's programs live in.
    explicit TPrivateSession(QProcessEnvironment environment);

    // Whether the bus and the accessibility registry answer.
    bool Ready() const { return ready_; }
    // The environment with this session's bus.
    const QProcessEnvironment &Environment() const { return environment_; }

private:
    QProcessEnvironment environment_;
    // In the order they start, so that they end the other way.
    TStarted bus_;
    TStarted accessibility_;
    bool ready_ = false;
};

// One input method, running in a private session. Its settings are written
// into the session's XDG_CONFIG_HOME: English (US) keys and one Chinese
// engine, with nothing that asks the network or guesses ahead, so that a
// pinyin's first candidate is the same on every machine.
class TInputMethod {
public:
    enum TKind { Fcitx, Ibus };

    TInputMethod(TKind kind, const QProcessEnvironment &session);

    // Whether the input method's daemon answers; waited for, up to the hang
    // guard.
    bool Started();
    // The environment for a Qt program that types through this input
    // method: the session's, with the input method's module.
    QProcessEnvironment ProgramEnvironment() const;
    // Whether a program's input context has the keyboard, as the input
    // method itself says; waited for.
    bool Connected() const;
    // Turns composing on (the Chinese engine) or off (the keys' own
    // characters) for the input context that has the keyboard, by the input
    // method's own command line, and waits until the input method says so.
    bool SetComposing(bool on) const;
    // Whether the input method composes for the input context that has the
    // keyboard; for fcitx5, whose trigger key turns it on.
    bool Composing() const;

private:
    QString FcitxState() const;
    QString IbusEngine() const;
    QString IbusAddress() const;

    TKind kind_;
    QProcessEnvironment environment_;
    TStarted daemon_;
};
