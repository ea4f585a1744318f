// The main window on pages served on 127.0.0.1, for the screen-reader checks
// (tst_screenreader.py): every web page has a title of its own, and the
// gold-member list asks for a login, in the program's own dialog.

#include "Application.h"
#include "HttpFixture.h"
#include "Umain.h"
#include "WindowTest.h"

int main(int, char **argv)
{
    int qtArguments = 1;
    TApplication application(qtArguments, argv);
    THttpFixture server;
    const auto page = [](const QByteArray &title) {
        return THttpFixture::TReply{"text/html; charset=utf-8",
                                    "<html><head><title>" + title + "</title></head><body><p>Tessmir</p></body></html>",
                                    ""};
    };
    for (const char *name : {"cailing", "radio", "tv", "soft"})
        server.Serve(QByteArray("/") + name + ".htm", page(name));
    server.Serve("/search/", page("search"));
    THttpFixture::TReply members = page("members");
    members.authorization = "Basic " + QByteArray("mei:520").toBase64();
    server.Serve("/gooduser.htm", members);
    TRecordingDesktop desktop;
    TFmain window(desktop.Desktop(), TWebAddresses{server.Base(), server.Base() + QStringLiteral("/search/")});
    window.show();
    return application.exec();
}
