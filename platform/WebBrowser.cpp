#include "WebBrowser.h"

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

// The module sits in the same place relative to the program in the build tree
// and once installed; the build tree's folder is the fallback for tests.
TBrowserEngine *LoadBrowserEngine()
{
    if (engine)
        return engine;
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
