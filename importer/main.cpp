// tessmir-import: the face library, and the desktop's handler for Tessmir's
// face packs. With a pack file it reads and checks the whole pack, saves its
// faces in the user's pictures folder and shows the library at them; a pack
// that cannot be imported is refused with a message. One library runs at a
// time: a later start hands its pack to it and ends.

#include "Application.h"
#include "MissingDisplay.h"
#include "FaceLibrary.h"
#include "LibraryInstance.h"
#include "LibraryModel.h"
#include "Ulibrary.h"

#include <QFile>
#include <QFileInfo>

int main(int argc, char **argv)
{
    // Qt is given no options: the one argument is a file name, whatever it
    // looks like ("-reverse" is a file here, not a switch).
    const QString pack = argc == 2 ? QFileInfo(QFile::decodeName(argv[1])).absoluteFilePath() : QString();
    TLibraryInstance instance(TLibraryInstance::RuntimeDirectory());
    if (argc <= 2 && instance.HandOver(pack))
        return 0;

    int qtArguments = 1;
    ExplainMissingDisplay();
    TApplication application(qtArguments, argv);
    QGuiApplication::setDesktopFileName(QStringLiteral("org.tessmir.Tessmir.Library"));
    QGuiApplication::setQuitOnLastWindowClosed(false);
    if (argc > 2) {
        TApplication::ShowException(QStringLiteral("请给出一个表情包文件：tessmir-import [文件]"));
        return 2;
    }
    TLibraryModel model(DefaultFaceLibrary(), LibraryDataFolder());
    TFlibrary window(model);
    QObject::connect(&window, &TFlibrary::Ended, &application, &QCoreApplication::quit);
    QObject::connect(&instance, &TLibraryInstance::Arrived, &window, &TFlibrary::Open);
    instance.Listen();
    if (!window.Open(pack))
        return 1;
    return application.exec();
}
