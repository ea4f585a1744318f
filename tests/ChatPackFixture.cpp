#include "ChatPackFixture.h"

#include "FaceLibrary.h"
#include "LibraryModel.h"
#include "PackReader.h"

#include <QResource>

TChatPack ImportedChatPack(char letter, const QString &library)
{
    const TFacePack pack =
        ReadPack(QResource(QStringLiteral(":/EXECUTABLE/") + QLatin1Char(letter)).uncompressedData());
    const TImportedPack imported = ImportPack(pack, library);
    // As the library shows it: from the index the import wrote beside the faces.
    const TLibraryModel model(library, QString());
    const TLibraryPack *shown = model.Pack(imported.folder);
    return shown ? ChatPackOf(*shown) : TChatPack{};
}
