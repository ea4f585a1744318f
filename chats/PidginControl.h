#pragma once

// Talking to a running Pidgin about its custom smileys; tests stand in for
// Pidgin through the same interface.

#include <QDBusConnection>
#include <QString>

#include <vector>

// One of Pidgin's custom smileys.
struct TPidginSmiley {
    QString shortcut;
    // The SHA-1 of the picture, in lower-case hexadecimal.
    QString checksum;
    // Inside <settings>/custom_smiley/.
    QString file;
};

// The running Pidgin, as far as its custom smileys go. Pidgin keeps them in
// memory and writes smileys.xml itself, so a file written while it runs is
// overwritten; a running Pidgin is told through its D-Bus interface instead.
class TPidginControl {
public:
    enum class TState {
        // No Pidgin uses the settings folder.
        NotRunning,
        // A Pidgin uses it and answers on the bus.
        Reachable,
        // A Pidgin uses it but cannot be reached: it must be quit first.
        Unreachable,
    };
    virtual ~TPidginControl() = default;
    virtual TState State(const QString &settings) = 0;
    // Of the reachable Pidgin:
    virtual std::vector<TPidginSmiley> Smileys() = 0;
    // Pidgin reads file, keeps its own copy and saves it within seconds.
    virtual bool Store(const QString &shortcut, const QString &file) = 0;
    virtual bool Delete(const QString &shortcut) = 0;
};

// The real one: the processes of this user running pidgin, and Pidgin's
// interface on the session bus (im.pidgin.purple.PurpleService).
class TPidginBus : public TPidginControl {
public:
    explicit TPidginBus(QDBusConnection bus = QDBusConnection::sessionBus());

    TState State(const QString &settings) override;
    std::vector<TPidginSmiley> Smileys() override;
    bool Store(const QString &shortcut, const QString &file) override;
    bool Delete(const QString &shortcut) override;

private:
    QDBusConnection bus_;
};

// The settings folders (canonical) of this user's running Pidgins: each one's
// -c/--config folder, or the .purple folder of its HOME.
std::vector<QString> RunningPidginSettings();
