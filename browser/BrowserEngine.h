#pragma once

// The seam between the program and the web engine module. The program sees
// only these classes; the engine itself lives in a module loaded the first
// time a page is shown, so that starting the program never pays for it.

#include <QString>
#include <QStringList>
#include <QUrl>
#include <QtPlugin>

#include <functional>
#include <optional>

class QWidget;

// A user name and password a site asked for.
struct TLogin {
    QString user;
    QString password;
};

// What a page's file input asks for.
enum class TOpenWhat { File, Files, Folder };

// What a browser asks of the desktop.
struct TBrowserHost {
    // Where to save a download the user started; an empty answer cancels it.
    std::function<QString(QWidget *parent, const QString &suggestedPath)> AskSavePath;
    // The files (or the one folder) a page's file input is given; none cancels.
    std::function<QStringList(QWidget *parent, TOpenWhat what, const QString &startPath)> AskOpenPaths;
    // Shows an address in the user's own web browser: pages that open new windows go there.
    std::function<void(const QUrl &address)> OpenExternal;
    // The login a site behind HTTP authentication asks for; nothing when the
    // user cancels, and the site's own refusal is shown.
    std::function<std::optional<TLogin>(QWidget *parent, const QUrl &site, const QString &realm)> AskLogin;
};

// One browser view, a widget owned by the parent it was created for.
class TBrowserView {
public:
    virtual ~TBrowserView() = default;
    virtual QWidget *Widget() = 0;
    // Starts loading address and returns at once.
    virtual void Navigate(const QUrl &address) = 0;
};

class TBrowserEngine {
public:
    virtual ~TBrowserEngine() = default;
    virtual TBrowserView *CreateView(QWidget *parent, const TBrowserHost &host) = 0;
};

#define TBrowserEngine_iid "org.tessmir.BrowserEngine/3"
Q_DECLARE_INTERFACE(TBrowserEngine, TBrowserEngine_iid)
