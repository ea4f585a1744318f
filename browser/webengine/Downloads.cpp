/*
 * Each download passes through two stages: AcceptDownload settles where it goes while the engine
 * waits, then FollowDownload ties a progress dialog to the accepted request and returns. From
 * there signals drive everything: received bytes move the bar, the dialog's button cancels the
 * request, and the request's end picks the closing message. The page supplies the view and host
 * that the first stage needs, so the request must come from a TEnginePage.
 */
#include "Downloads.h"

#include "EngineView.h"

#include <QDir>
#include <QFileInfo>
#include <QLabel>
#include <QMessageBox>
#include <QProgressDialog>
#include <QStandardPaths>
#include <QWebEngineDownloadRequest>

#include <limits>

namespace {

// Shows one download's progress, lets the user cancel it and reports how it
// ended. What is downloaded is only saved, never opened or run.
void FollowDownload(QWebEngineDownloadRequest *download, QWidget *parent)
{
    auto *progress = new QProgressDialog(parent);
    progress->setObjectName(QStringLiteral("DownloadProgress"));
    progress->setAttribute(Qt::WA_DeleteOnClose);
    progress->setWindowTitle(QStringLiteral("下载"));
    // The file's name is the site's to choose: shown as it stands, never as markup.
    auto *label = new QLabel(progress);
    label->setTextFormat(Qt::PlainText);
    progress->setLabel(label);
    progress->setLabelText(QStringLiteral("正在下载 %1").arg(download->downloadFileName()));
    // Without these two, the bar reaching its maximum would reset and hide the dialog before the
    // finished handler could show the path.
    progress->setAutoClose(false);
    progress->setAutoReset(false);
    progress->setMinimumDuration(0);
    // An empty range shows a busy bar, which stays for as long as the total size is unknown.
    progress->setRange(0, 0);
    progress->show();

    QObject::connect(progress, &QProgressDialog::canceled, download, &QWebEngineDownloadRequest::cancel);
    QObject::connect(download, &QWebEngineDownloadRequest::receivedBytesChanged, progress, [download, progress] {
        const qint64 total = download->totalBytes();
        if (total > 0) {
            // The dialog counts in ints; kibibytes keep large files in range.
            const bool large = total > std::numeric_limits<int>::max();
            // A total of 3 GiB, 3221225472 bytes, is above the int limit of 2147483647 and becomes
            // 3145728. Both calls must use the same unit.
            progress->setRange(0, int(large ? total / 1024 : total));
            progress->setValue(int(large ? download->receivedBytes() / 1024 : download->receivedBytes()));
        }
    });
    QObject::connect(download, &QWebEngineDownloadRequest::isFinishedChanged, progress, [download, progress] {
        const QString path = QDir(download->downloadDirectory()).filePath(download->downloadFileName());
        switch (download->state()) {
        case QWebEngineDownloadRequest::DownloadCompleted:
            progress->setLabelText(QStringLiteral("已下载到 %1").arg(path));
            // Fills the bar even when no total was ever known.
            progress->setRange(0, 1);
            progress->setValue(1);
            progress->setCancelButtonText(QStringLiteral("关闭"));
            // The button now only closes, so it must no longer reach the request. Closing, unlike
            // hiding, also deletes the dialog.
            QObject::disconnect(progress, &QProgressDialog::canceled, download, nullptr);
            QObject::connect(progress, &QProgressDialog::canceled, progress, &QWidget::close);
            break;
        case QWebEngineDownloadRequest::DownloadCancelled:
            progress->close();
            break;
        default:
            // Deletion on close is deferred, so the dialog can still be asked for its parent
            // below.
            progress->close();
            QMessageBox failed(QMessageBox::Warning, QStringLiteral("下载"),
                               QStringLiteral("下载失败：%1\n%2").arg(download->interruptReasonString(), path),
                               QMessageBox::Ok, progress->parentWidget());
            failed.setObjectName(QStringLiteral("DownloadFailed"));
            failed.setTextFormat(Qt::PlainText);
            failed.exec();
            break;
        }
    });
}

} // namespace

void AcceptDownload(QWebEngineDownloadRequest *download)
{
    auto *page = dynamic_cast<TEnginePage *>(download->page());
    if (!page || download->isSavePageDownload()) {
        download->cancel();
        return;
    }
    // The dialog opens in the Downloads folder, or at home when there is none.
    QString folder = QStandardPaths::writableLocation(QStandardPaths::DownloadLocation);
    if (!QFileInfo(folder).isDir())
        folder = QDir::homePath();
    const QString suggested = QDir(folder).filePath(download->suggestedFileName());
    QWidget *view = page->View();
    const QString chosen = page->Host().AskSavePath(view, suggested);
    if (chosen.isEmpty()) {
        download->cancel();
        return;
    }
    const QFileInfo target(chosen);
    // Folder and name must be set before accept: /tmp/a.zip gives /tmp and a.zip.
    download->setDownloadDirectory(target.absolutePath());
    download->setDownloadFileName(target.fileName());
    download->accept();
    // Parented to the window, the dialog outlives a discarded view.
    FollowDownload(download, view->window());
}

