#pragma once

// What the face library remembers between runs (recents, favourites, the
// copied size), and where it keeps it.

#include <QByteArray>
#include <QDateTime>
#include <QJsonObject>
#include <QString>

#include <functional>

// Where the library keeps its state: $XDG_DATA_HOME/tessmir when that is an
// absolute path, else $HOME/.local/share/tessmir when HOME is, else Qt's
// generic data location's tessmir folder; empty when none is absolute (then
// nothing is kept). One fixed folder name, so the importer and the main
// program share it whatever each calls itself.
QString LibraryDataFolder();

using TClock = std::function<QDateTime()>;

// A state file holds a few thousand names at most; anything bigger is not
// ours, and is set aside. What is written must stay within it.
inline constexpr qint64 StateFileBytes = 1 << 20;

// One state file of the data folder, a JSON object: read once, written
// atomically on every change. A file that cannot be read or parsed is set
// aside beside itself ("<name>.损坏-<time>"), never deleted, and a fresh one
// starts; when it cannot even be set aside, this run keeps its state in
// memory and writes nothing over it.
class TStateFile {
public:
    TStateFile(const QString &folder, const QString &name, TClock clock);

    // What the file held; empty for a new or set-aside file. A file that
    // sound does not accept is damaged too. message is set (Chinese) when the
    // file was damaged or unreadable.
    QJsonObject Load(const std::function<bool(const QJsonObject &)> &sound, QString &message);
    // Writes object; returns why it failed, in Chinese; empty on success.
    QString Save(const QJsonObject &object);

    QString Path() const { return path_; }

private:
    QString SetAside(const QString &why);

    QString folder_;
    QString path_;
    TClock clock_;
    bool writable_ = true;
};
