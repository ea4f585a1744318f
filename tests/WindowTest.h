#pragma once

// What the tests of the main window share, so that none of them keeps a
// recording desktop or a message-box catcher of its own.

#include "TestFiles.h"
#include "Umain.h"

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <QTimer>

// A main window on a private install directory, with an opener that only
// records what it was handed.
class TRecordingDesktop {
public:
    TRecordingDesktop();

    TDesktop Desktop();
    QString Directory() const { return directory_.path(); }
    QString PathOf(const char *fileName) const;

    // What the opener was handed: for each click a name of its own beside
    // the pack file, which no later click rewrites.
    QStringList opened;

private:
    QTemporaryDir directory_;
};

// Closes every message box that opens while it lives and keeps what it showed.
class TMessageBoxCatcher {
public:
    struct TShown {
        QString title;
        QString text;
        QString informative;
        int icon;
        int buttons;
        QStringList buttonTexts;
    };

    TMessageBoxCatcher();

    QStringList Texts() const;

    QList<TShown> shown;

private:
    QTimer timer_;
};

// The text a tooltip (or any text Qt reads as it comes: markup when it looks
// like markup) shows for text, as a reader of the screen sees it.
QString ShownText(const QString &text);

// Whether handed is a name of a click's own for the file written (in the
// same folder, the same file): the way the main window hands a pack over.
bool IsHandOverOf(const QString &handed, const QString &written);

// Registers Tessmir's pack types and the importer's menu entry in the data
// folder data (what XDG_DATA_HOME will name), as the package installs them,
// so that the desktop's real opener hands packs to tessmir-import. false
// when a file or a database could not be made.
bool RegisterPackTypes(const QString &data, const QString &sourceDirectory);
