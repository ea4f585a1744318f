#pragma once

// The seam between the program and the web engine module. The program sees
// only these classes; the engine itself lives in a module loaded the first
// time a page is shown, so that starting the program never pays for it.

#include <QString>
#include <QUrl>
#include <QtPlugin>

#include <functional>

class QWidget;

// What a browser asks of the desktop.
struct TBrowserHost {
    // Where to save a download the user started; an empty answer cancels it.
    std::function<QString(QWidget *parent, const QString &suggestedPath)> AskSavePath;
    // Shows an address in the user's own web browser: pages that open new windows go there.
    std::function<void(const QUrl &address)> OpenExternal;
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

#define TBrowserEngine_iid "org.tessmir.BrowserEngine/1"
Q_DECLARE_INTERFACE(TBrowserEngine, TBrowserEngine_iid)
