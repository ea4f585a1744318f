#pragma once

// The browser widget the main window's web pages are made of, which keeps the
// web engine out of the program until a page is first shown.

#include "BrowserEngine.h"

#include <QWidget>

// An embedded web browser. It is an empty widget until it is first told to
// navigate; only then is the web engine module loaded and a view created.
class TWebBrowser : public QWidget {
    Q_OBJECT

public:
    explicit TWebBrowser(QWidget *parent = nullptr);

    // The desktop services the browser may call on; by default the desktop's
    // own file dialog and web browser.
    void SetHost(TBrowserHost host);

    // Starts a fresh load of address. Throws std::runtime_error when the web
    // engine module cannot be loaded.
    void Navigate(const QString &address);
    // Lets go of what the browser shows while it is hidden, view, page and
    // renderer. The next Navigate loads afresh, as it would anyway.
    void Discard();

private:
    TBrowserHost host_;
    TBrowserView *view_ = nullptr;
};

// The default host: the desktop's save dialog, a login dialog in Chinese,
// and the desktop's opener for web addresses.
TBrowserHost DesktopBrowserHost();

// True once the web engine module has been loaded into this process.
bool BrowserEngineLoaded();
