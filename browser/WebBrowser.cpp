#include "WebBrowser.h"

#include "Ulogin.h"

#include <QApplication>
#include <QCoreApplication>
#include <QDesktopServices>
#include <QDir>
#include <QFileDialog>
#include <QFileSystemModel>
#include <QIdentityProxyModel>
#include <QLocale>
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

// Qt's own file dialog names a folder's type from a catalogue entry that
// Qt's Chinese translation lacks (its context was renamed in Qt 6), so it
// reads "Folder", and writes the dates in the system's locale (English under
// C.UTF-8) rather than the program's. The dialog's view of its files puts
// both in Chinese; a desktop's own dialog, where there is one, is its own.
class TChineseFileColumns : public QIdentityProxyModel {
public:
    using QIdentityProxyModel::QIdentityProxyModel;

    QVariant data(const QModelIndex &index, int role) const override
    {
        const auto *files = qobject_cast<const QFileSystemModel *>(sourceModel());
        if (!files || role != Qt::DisplayRole)
            return QIdentityProxyModel::data(index, role);
        const QModelIndex file = mapToSource(index);
        switch (index.column()) {
        case 2:
            if (!files->isDir(file))
                break;
            return QDir(files->filePath(file)).isRoot() ? QStringLiteral("驱动器") : QStringLiteral("文件夹");
        case 3:
            return QLocale().toString(files->lastModified(file), QLocale::ShortFormat);
        default:
            break;
        }
        return QIdentityProxyModel::data(index, role);
    }
};

// Asks in Qt's file dialog, or the desktop's own where it has one.
QStringList AskPaths(QWidget *parent, const QString &title, QFileDialog::FileMode mode, const QString &startPath,
                     QFileDialog::AcceptMode accept = QFileDialog::AcceptOpen)
{
    QFileDialog dialog(parent, title);
    dialog.setObjectName(QStringLiteral("FileDialog"));
    dialog.setProxyModel(new TChineseFileColumns(&dialog));
    dialog.setFileMode(mode);
    dialog.setAcceptMode(accept);
    const QFileInfo start(startPath);
    if (start.isDir()) {
        dialog.setDirectory(startPath);
    } else {
        dialog.setDirectory(start.absolutePath());
        dialog.selectFile(start.fileName());
    }
    if (dialog.exec() != QDialog::Accepted)
        return {};
    return dialog.selectedFiles();
}

} // namespace

TBrowserHost DesktopBrowserHost()
{
    TBrowserHost host;
    host.AskSavePath = [](QWidget *parent, const QString &suggestedPath) {
        const QStringList chosen = AskPaths(parent, QStringLiteral("保存文件"), QFileDialog::AnyFile, suggestedPath,
                                            QFileDialog::AcceptSave);
        return chosen.value(0);
    };
    host.AskOpenPaths = [](QWidget *parent, TOpenWhat what, const QString &startPath) {
        switch (what) {
        case TOpenWhat::Files:
            return AskPaths(parent, QStringLiteral("选择要上传的文件"), QFileDialog::ExistingFiles, startPath);
        case TOpenWhat::Folder:
            return AskPaths(parent, QStringLiteral("选择要上传的文件夹"), QFileDialog::Directory, startPath);
        case TOpenWhat::File:
            break;
        }
        return AskPaths(parent, QStringLiteral("选择要上传的文件"), QFileDialog::ExistingFile, startPath);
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
        QWidget *view = view_->Widget();
        // A screen reader meets the view as what holds the page, whose
        // document carries the page's title.
        view->setAccessibleName(QStringLiteral("网页"));
        layout()->addWidget(view);
        // A page change from inside the page before leaves the keyboard on
        // this browser or a bare panel of the page around it; it goes on
        // into the page.
        if (QWidget *focus = QApplication::focusWidget();
            focus && (focus == this || (focus->isAncestorOf(this) && !focus->isWindow())))
            view->setFocus();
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
