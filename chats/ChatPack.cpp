/*
 * Turns a library pack into the exports' form, reducing each face's path to its file name.
 */
#include "ChatPack.h"

#include "LibraryModel.h"

#include <QFileInfo>

TChatPack ChatPackOf(const TLibraryPack &pack)
{
    TChatPack chat{pack.name, pack.folder, {}};
    for (const TLibraryFace &face : pack.faces)
        chat.faces.push_back({QFileInfo(face.file).fileName(), face.name, face.shortcut});
    return chat;
}
