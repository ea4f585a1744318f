// The web engine behind TWebBrowser: one QWebEngineView per browser, all on
// the engine's off-the-record default profile, so that nothing a page leaves
// behind (cookies, cache, history) outlives the run.

#include "BrowserEngine.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QLibraryInfo>
#include <QMessageBox>
#include <QObject>
#include <QProgressDialog>
#include <QStandardPaths>
#include <QTranslator>
#include <QWebEngineDownloadRequest>
#include <QWebEngineNewWindowRequest>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineView>
#include <QOpenGLContext>
#include <QQuickWindow>
#include <QtWebEngineQuick/qtwebenginequickglobal.h>

#include <limits>

#include <unistd.h>

namespace {

class TEngineView : public QWebEngineView, public TBrowserView {
public:
    TEngineView(QWidget *parent, TBrowserHost host)
        : QWebEngineView(parent)
        , host_(std::move(host))
    {
        // A page that opens a window (target=_blank, window.open) opens it in
        // the user's own browser; this program shows its fixed pages only.
        // Only web addresses leave: the desktop's opener would run what a
        // file: or other local address points at.
        connect(page(), &QWebEnginePage::newWindowRequested, this, [this](QWebEngineNewWindowRequest &request) {
            const QUrl address = request.requestedUrl();
            if (address.scheme() == QLatin1String("https") || address.scheme() == QLatin1String("http"))
                host_.OpenExternal(address);
        });
    }

    QWidget *Widget() override { return this; }
    void Navigate(const QUrl &address) override { load(address); }
    const TBrowserHost &Host() const { return host_; }

private:
    TBrowserHost host_;
};

// Shows one download's progress, lets the user cancel it and reports how it
// ended. What is downloaded is only saved, never opened or run.
void FollowDownload(QWebEngineDownloadRequest *download, QWidget *parent)
{
    auto *progress = new QProgressDialog(parent);
    progress->setObjectName(QStringLiteral("DownloadProgress"));
    progress->setAttribute(Qt::WA_DeleteOnClose);
    progress->setWindowTitle(QStringLiteral("下载"));
    progress->setLabelText(QStringLiteral("正在下载 %1").arg(download->downloadFileName()));
    progress->setAutoClose(false);
    progress->setAutoReset(false);
    progress->setMinimumDuration(0);
    progress->setRange(0, 0);
    progress->show();

    QObject::connect(progress, &QProgressDialog::canceled, download, &QWebEngineDownloadRequest::cancel);
    QObject::connect(download, &QWebEngineDownloadRequest::receivedBytesChanged, progress, [download, progress] {
        const qint64 total = download->totalBytes();
        if (total > 0) {
            // The dialog counts in ints; kibibytes keep large files in range.
            const bool large = total > std::numeric_limits<int>::max();
            progress->setRange(0, int(large ? total / 1024 : total));
            progress->setValue(int(large ? download->receivedBytes() / 1024 : download->receivedBytes()));
        }
    });
    QObject::connect(download, &QWebEngineDownloadRequest::isFinishedChanged, progress, [download, progress] {
        const QString path = QDir(download->downloadDirectory()).filePath(download->downloadFileName());
        switch (download->state()) {
        case QWebEngineDownloadRequest::DownloadCompleted:
            progress->setLabelText(QStringLiteral("已下载到 %1").arg(path));
            progress->setRange(0, 1);
            progress->setValue(1);
            progress->setCancelButtonText(QStringLiteral("关闭"));
            QObject::disconnect(progress, &QProgressDialog::canceled, download, nullptr);
            QObject::connect(progress, &QProgressDialog::canceled, progress, &QWidget::close);
            break;
        case QWebEngineDownloadRequest::DownloadCancelled:
            progress->close();
            break;
        default:
            progress->close();
            QMessageBox::warning(progress->parentWidget(), QStringLiteral("下载"),
                                 QStringLiteral("下载失败：%1\n%2").arg(download->interruptReasonString(), path));
            break;
        }
    });
}

// Must run inside downloadRequested: the request is settled (accepted or
// cancelled) before the handler returns, or the engine drops it.
void AcceptDownload(QWebEngineDownloadRequest *download)
{
    auto *view = dynamic_cast<TEngineView *>(QWebEngineView::forPage(download->page()));
    if (!view || download->isSavePageDownload()) {
        download->cancel();
        return;
    }
    const QString downloads = QStandardPaths::writableLocation(QStandardPaths::DownloadLocation);
    const QString suggested = QDir(downloads).filePath(download->suggestedFileName());
    const QString chosen = view->Host().AskSavePath(view, suggested);
    if (chosen.isEmpty()) {
        download->cancel();
        return;
    }
    const QFileInfo target(chosen);
    download->setDownloadDirectory(target.absolutePath());
    download->setDownloadFileName(target.fileName());
    download->accept();
    FollowDownload(download, view->window());
}

} // namespace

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
            // The engine's pictures reach the window through an OpenGL context
            // shared with Chromium's GPU thread. The program does not ask for
            // one at start-up, where it would load the whole OpenGL stack for
            // a window that may never show a web page; it is made here, before
            // the first view.
            if (!QOpenGLContext::globalShareContext()) {
                QQuickWindow::setGraphicsApi(QSGRendererInterface::OpenGLRhi);
                QtWebEngineQuick::initialize();
            }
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
