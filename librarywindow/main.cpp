// tessmir-import: the face library, and the desktop's handler for Tessmir's
// face packs. With a pack file it reads and checks the whole pack, saves its
// faces in the user's pictures folder and shows the library at them; a pack
// that cannot be imported is refused with a message. One library runs at a
// time: a later start hands its pack to it and ends with its verdict, so
// that a script learns whether the pack was imported.

#include "Application.h"
#include "Concurrency.h"
#include "DesktopFonts.h"
#include "MissingDisplay.h"
#include "FaceLibrary.h"
#include "LibraryInstance.h"
#include "LibraryModel.h"
#include "LibraryState.h"
#include "Ulibrary.h"

#include <QFile>
#include <QFileInfo>

#include <cstdio>
#include <cstring>
#include <exception>
#include <future>
#include <optional>
#include <vector>

namespace {

int Run(int argc, char **argv)
{
    // Qt is given no options: the one argument is a file name, whatever it
    // looks like ("-reverse" is a file here, not a switch), but for --pick.
    const bool pick = argc == 2 && std::strcmp(argv[1], "--pick") == 0;
    const QString pack = argc == 2 && !pick ? QFileInfo(QFile::decodeName(argv[1])).absoluteFilePath() : QString();
    const QString library = DefaultFaceLibrary();
    TLibraryInstance instance(library);
    if (argc <= 2) {
        if (const TLibraryInstance::THandOver handed = pick ? instance.HandOverPick() : instance.HandOver(pack)) {
            // As the library's own refusal says it, for a script's log.
            if (!handed.message.isEmpty())
                std::fprintf(stderr, "tessmir: %s\n", handed.message.toLocal8Bit().constData());
            switch (handed.result) {
            case TLibraryInstance::THandOver::Done:
                return 0;
            case TLibraryInstance::THandOver::Refused:
                return 1;
            default:
                // Not known whether the pack was imported.
                return 3;
            }
        }
    }

    // The library is read, and the pack read and checked, on threads of
    // their own while the program connects to the display. The pack's faces
    // are written once the library has been read, and only if the program
    // could start.
    std::future<TLibraryScan> packs = StartBeside([library] { return ScanLibrary(library); });
    std::optional<TPackImport> import;
    if (!pack.isEmpty())
        import.emplace(pack, library, &TApplication::EndRequested(), TFlibrary::PrepareToShow);

    // So is the desktop's font configuration, while the program connects.
    std::future<void> fonts = StartBeside(ReadFontConfiguration);
    int qtArguments = 1;
    ExplainMissingDisplay();
    TApplication application(qtArguments, argv);
    QGuiApplication::setDesktopFileName(QStringLiteral("org.tessmir.Tessmir.Library"));
    QGuiApplication::setQuitOnLastWindowClosed(false);
    TApplication::SetMessageTitle(QStringLiteral("Tessmir 表情库"));
    if (argc > 2) {
        TApplication::ShowException(QStringLiteral("请给出一个表情包文件：tessmir-import [文件]"));
        return 2;
    }
    TLibraryModel model(library, packs.get(), LibraryDataFolder());
    if (import)
        import->Save();
    // Pictures are scaled with the application's help: only now are the
    // first ones decoded ahead, beside the window's making.
    const std::future<void> prepared =
        StartBeside([packs = model.Packs(), first = !import && !pick && TFlibrary::OpensAtFirstPack(model)] {
            TFlibrary::PrepareToShowLibrary(packs, first);
        });
    // The window's first text would otherwise read it a second time.
    fonts.wait();
    TFlibrary window(model);
    QObject::connect(&window, &TFlibrary::Ended, &application, &QCoreApplication::quit);
    QObject::connect(&instance, &TLibraryInstance::Arrived, &window, [&](const QString &handed, quint64 handOver) {
        if (handOver == 0) {
            window.Open(handed);
            return;
        }
        window.Open(handed, [&instance, handOver](const QString &refusal) {
            if (refusal.isEmpty())
                instance.Imported(handOver);
            else
                instance.Refused(handOver, refusal);
        });
    });
    QObject::connect(&instance, &TLibraryInstance::PickRequested, &window, &TFlibrary::Pick);
    instance.Listen();
    if (pick)
        window.Pick();
    else if (!(import ? window.Open(*import) : window.Open(QString())))
        return 1;
    return application.exec();
}

} // namespace

int main(int argc, char **argv)
{
    if (!HasRoomToRun(QStringLiteral("启动表情库")))
        return 1;
    // What no handler caught ends the library with its reason in Chinese;
    // the objects that hold its lock, socket and staging folders let go of
    // them on the way out, and the handler at exit removes the rest.
    try {
        return Run(argc, argv);
    } catch (const std::exception &error) {
        return TApplication::EndedBy(error, QStringLiteral("表情库"));
    }
}
