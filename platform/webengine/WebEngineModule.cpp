// The web engine behind TWebBrowser, loaded the first time a page is shown.
// Every browser's view is a TEngineView on the engine's off-the-record default
// profile, so that nothing a page leaves behind (cookies, cache, history)
// outlives the run.

#include "BrowserEngine.h"
#include "Downloads.h"
#include "EngineView.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QLoggingCategory>
#include <QObject>
#include <QQuickWindow>
#include <QTranslator>
#include <QWebEngineProfile>

#include <unistd.h>

class TWebEngineBrowser : public QObject, public TBrowserEngine {
    Q_OBJECT
    Q_PLUGIN_METADATA(IID TBrowserEngine_iid)
    Q_INTERFACES(TBrowserEngine)

public:
    TBrowserView *CreateView(QWidget *parent, const TBrowserHost &host) override
    {
        if (!started_) {
            started_ = true;
            // Chromium will not start as root with its sandbox on; for anyone
            // else the sandbox stays on.
            if (::geteuid() == 0)
                qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
            // Qt Quick's software renderer draws the pages. With OpenGL, the
            // first view would make Qt destroy the main window's native
            // window and make a new one that can hold an OpenGL surface: the
            // window vanishes for a frame, loses its maximised state and is
            // placed anew. Software drawing needs neither that nor Mesa.
            QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
            // The engine's start-up report describes the shared OpenGL
            // context, which software drawing does not have.
            QLoggingCategory::setFilterRules(QStringLiteral("qt.webenginecontext.info=false"));
            // The engine's own texts (its menus, error pages and dialogs)
            // are Chinese like the program's, whatever the system's locale;
            // its locale follows the program's default, zh_CN, and pages are
            // asked for Chinese first.
            auto *translator = new QTranslator(QCoreApplication::instance());
            if (translator->load(QStringLiteral("qtwebengine_zh_CN"),
                                 QLibraryInfo::path(QLibraryInfo::TranslationsPath)))
                QCoreApplication::installTranslator(translator);
            else
                delete translator;
            QWebEngineProfile *profile = QWebEngineProfile::defaultProfile();
            profile->setHttpAcceptLanguage(QStringLiteral("zh-CN,zh;q=0.9"));
            connect(profile, &QWebEngineProfile::downloadRequested, this, &AcceptDownload, Qt::DirectConnection);
        }
        return new TEngineView(parent, host);
    }

private:
    bool started_ = false;
};

#include "WebEngineModule.moc"
