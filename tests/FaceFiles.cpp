/*
 * Reads a folder's files and a pack's faces into sorted lists of bytes, so that a plain comparison
 * ignores order and names but still notices duplicates.
 */
#include "FaceFiles.h"

#include "PackIndex.h"

#include <QDir>
#include <QFile>

#include <algorithm>

QList<QByteArray> FilesIn(const QString &folder)
{
    QList<QByteArray> files;
    for (const QString &name : QDir(folder).entryList(QDir::Files | QDir::Hidden)) {
        // The pack's index stands beside its faces.
        if (name == PackIndexFileName)
            continue;
        QFile file(folder + QLatin1Char('/') + name);
        // A file that cannot be opened counts as empty bytes, so the list still differs in
        // content.
        files << (file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray());
    }
    std::sort(files.begin(), files.end());
    return files;
}

QList<QByteArray> FacesOf(const TFacePack &pack)
{
    QList<QByteArray> faces;
    for (const TFace &face : pack.faces)
        faces << face.png;
    std::sort(faces.begin(), faces.end());
    return faces;
}
