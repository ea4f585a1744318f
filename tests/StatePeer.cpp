// A face library without its window, for the tests of libraries that run at
// once on one data folder:
//   tessmir-statepeer LIBRARY DATA COPIED NAME...
// loads the library, prints "ready" and waits for a line on its input; then
// stars each face named NAME, copying the face named COPIED after each star.
// Exits 1 when a face is not found or the library had anything to say
// (printed on its error output).

#include "LibraryModel.h"
#include "NamedFace.h"

#include <cstdio>
#include <iostream>
#include <string>

int main(int argc, char **argv)
{
    if (argc < 4) {
        std::fprintf(stderr, "usage: tessmir-statepeer LIBRARY DATA COPIED NAME...\n");
        return 2;
    }
    TLibraryModel model(QString::fromLocal8Bit(argv[1]), QString::fromLocal8Bit(argv[2]));
    const TLibraryFace *copied = Named(model, QString::fromLocal8Bit(argv[3]));
    std::printf("ready\n");
    std::fflush(stdout);
    std::string go;
    std::getline(std::cin, go);
    bool said = !copied;
    for (int argument = 4; argument < argc && copied; ++argument) {
        const TLibraryFace *face = Named(model, QString::fromLocal8Bit(argv[argument]));
        if (!face || !model.ToggleFavourite(*face)) {
            said = true;
            break;
        }
        model.NoteCopied(*copied);
    }
    for (const QString &message : model.TakeMessages()) {
        std::fprintf(stderr, "%s\n", qPrintable(message));
        said = true;
    }
    return said ? 1 : 0;
}
