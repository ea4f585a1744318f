#include "WebBrowser.h"

#include "Ulogin.h"

#include <QCoreApplication>
#include <QDesktopServices>
#include <QDir>
#include <QFileDialog>
#include <QPluginLoader>
#include <QStandardPaths>
#include <QVBoxLayout>

#include <stdexcept>

namespace {

TBrowserEngine *engine = nullptr;

// Loaded after the application object, the engine warns that it would have
// liked an OpenGL context shared from the start, and later that it found no
// OpenGL to draw with. Neither applies: its pages are drawn in software, so
// that starting the program never pays for OpenGL. Every other message goes on.
QtMessageHandler passOn = nullptr;

void DropEngineAdviceOnOpenGL(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    if (message.startsWith(QLatin1String("Qt WebEngine seems to be initialized from a plugin")) ||
        message.startsWith(QLatin1String("No suitable graphics backend found")))
        return;
    if (passOn)
        passOn(type, context, message);
}

// The module sits in the same place relative to the program in the build tree
// and once installed; the build tree's folder is the fallback for tests.
TBrowserEngine *LoadBrowserEngine()
{
    if (engine)
        return engine;
    if (!passOn)
        passOn = qInstallMessageHandler(DropEngineAdviceOnOpenGL);
    QString errors;
    const QStringList folders = {
        QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral(TESSMIR_MODULE_RELATIVE_DIR)),
        QStringLiteral(TESSMIR_BUILD_MODULE_DIR),
    };
    for (const QString &folder : folders) {
        auto *loader = new QPluginLoader(QDir(folder).filePath(QStringLiteral("libtessmir_webengine.so")),
                                         QCoreApplication::instance());
        engine = qobject_cast<TBrowserEngine *>(loader->instance());
        if (engine)
            return engine;
        errors += QLatin1Char('\n') + loader->errorString();
        delete loader;
    }
    throw std::runtime_error(QStringLiteral("无法加载网页浏览组件。%1").arg(errors).toStdString());
}

} // namespace

TBrowserHost DesktopBrowserHost()
{
    TBrowserHost host;
    host.AskSavePath = [](QWidget *parent, const QString &suggestedPath) {
        return QFileDialog::getSaveFileName(parent, QStringLiteral("保存文件"), suggestedPath);
    };
    host.OpenExternal = [](const QUrl &address) { QDesktopServices::openUrl(address); };
    host.AskLogin = &TFlogin::Ask;
    return host;
}

bool BrowserEngineLoaded()
{
    return engine != nullptr;
}

TWebBrowser::TWebBrowser(QWidget *parent)
    : QWidget(parent)
    , host_(DesktopBrowserHost())
{
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
}

void TWebBrowser::SetHost(TBrowserHost host)
{
    host_ = std::move(host);
}

void TWebBrowser::Navigate(const QString &address)
{
    if (!view_) {
        view_ = LoadBrowserEngine()->CreateView(this, host_);
        layout()->addWidget(view_->Widget());
    }
    view_->Navigate(QUrl(address));
}

void TWebBrowser::Discard()
{
    // The view goes with its page and the page's renderer; the next Navigate
    // makes a new one.
    delete view_;
    view_ = nullptr;
}
