// tessmir-import: the desktop's handler for Tessmir's face packs. It reads
// and checks the whole pack, saves its faces in the user's pictures folder
// and shows them; a pack that cannot be imported is refused with a message.

#include "Application.h"
#include "MissingDisplay.h"
#include "FaceLibrary.h"
#include "Uimport.h"

#include <QFile>

int main(int argc, char **argv)
{
    // Qt is given no options: the one argument is a file name, whatever it
    // looks like ("-reverse" is a file here, not a switch).
    int qtArguments = 1;
    ExplainMissingDisplay();
    TApplication application(qtArguments, argv);
    QGuiApplication::setDesktopFileName(QStringLiteral("org.tessmir.Tessmir.Import"));
    if (argc != 2) {
        TApplication::ShowException(QStringLiteral("请给出一个表情包文件：tessmir-import 文件"));
        return 2;
    }
    TImportedFile file;
    try {
        file = ImportPackFile(QFile::decodeName(argv[1]), DefaultFaceLibrary(), &TApplication::EndRequested());
    } catch (const EImportStopped &) {
        return 1;
    } catch (const EImportError &error) {
        TApplication::ShowException(error);
        return 1;
    }
    TFimport window(file.pack, file.imported);
    window.show();
    return application.exec();
}
