#pragma once

// Comparing what an import left in a folder with the pack it came from, for
// the import tests.

#include "PackReader.h"

#include <QByteArray>
#include <QList>
#include <QString>

// The bytes of every file in folder, sorted, and of every face of the pack:
// the two are the same when the folder holds exactly the pack's faces (and
// its index, which is not counted).
QList<QByteArray> FilesIn(const QString &folder);
QList<QByteArray> FacesOf(const TFacePack &pack);
