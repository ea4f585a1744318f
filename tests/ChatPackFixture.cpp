#include "ChatPackFixture.h"

#include "FaceLibrary.h"
#include "PackReader.h"

#include <QFileInfo>
#include <QResource>

TChatPack ImportedChatPack(char letter, const QString &library)
{
    const TFacePack pack =
        ReadPack(QResource(QStringLiteral(":/EXECUTABLE/") + QLatin1Char(letter)).uncompressedData());
    const TImportedPack imported = ImportPack(pack, library);
    TChatPack chat{pack.name, imported.folder, {}};
    for (size_t index = 0; index < pack.faces.size(); ++index)
        chat.faces.push_back({QFileInfo(imported.files.at(qsizetype(index))).fileName(), pack.faces[index].name,
                              pack.faces[index].shortcut});
    return chat;
}
