#include "EngineView.h"

#include <QAuthenticator>
#include <QCloseEvent>
#include <QContextMenuEvent>
#include <QCoreApplication>
#include <QDir>
#include <QInputDialog>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QShortcut>
#include <QVBoxLayout>
#include <QWebEngineCertificateError>
#include <QWebEngineFileSystemAccessRequest>
#include <QWebEngineFullScreenRequest>
#include <QWebEngineNewWindowRequest>
#include <QWebEngineRegisterProtocolHandlerRequest>
#include <QWebEngineSettings>

namespace {

// The keys that belong to the browser and the window around it rather than
// to the page: back and forward, reload, and the main window's pages.
bool BrowserKey(const QKeyEvent &key)
{
    const QKeyCombination combination = key.keyCombination();
    for (const QKeyCombination ours :
         {Qt::ALT | Qt::Key_Left, Qt::ALT | Qt::Key_Right, QKeyCombination(Qt::Key_F5), Qt::CTRL | Qt::Key_R,
          Qt::CTRL | Qt::Key_PageUp, Qt::CTRL | Qt::Key_PageDown})
        if (combination == ours)
            return true;
    return false;
}

QString CertificateReason(QWebEngineCertificateError::Type type)
{
    switch (type) {
    case QWebEngineCertificateError::CertificateAuthorityInvalid:
        return QStringLiteral("证书不是由受信任的机构签发的");
    case QWebEngineCertificateError::CertificateDateInvalid:
        return QStringLiteral("证书已过期或尚未生效");
    case QWebEngineCertificateError::CertificateCommonNameInvalid:
        return QStringLiteral("证书上的网站名与地址不符");
    case QWebEngineCertificateError::CertificateRevoked:
        return QStringLiteral("证书已被吊销");
    case QWebEngineCertificateError::CertificateWeakKey:
    case QWebEngineCertificateError::CertificateWeakSignatureAlgorithm:
        return QStringLiteral("证书的加密强度太弱");
    default:
        return QStringLiteral("证书无效");
    }
}

// What the browser shows instead of the engine's own "site cannot be
// reached" when it refused a site's certificate.
QString RefusalPage(const QUrl &address, const QString &why)
{
    return QStringLiteral(
               "<!DOCTYPE html><html lang=\"zh-CN\"><head><meta charset=\"utf-8\"><title>证书不受信任</title>"
               "<style>body{font-family:sans-serif;color:#4a1a2c;background:#fff7f9;margin:48px}"
               "h1{color:#a3123c;font-size:24px}p{font-size:15px;line-height:1.6}"
               ".detail{color:#6b4a55;font-size:13px}</style></head><body>"
               "<h1>此网站的安全证书不受信任</h1>"
               "<p>Tessmir 没有打开 <b>%1</b>：这个网站出示的证书无法证明它就是它所声称的网站，"
               "继续访问可能会泄露你的信息。</p><p>原因：%2</p></body></html>")
        .arg(address.host().toHtmlEscaped(), why);
}

// The title of a page's dialog: what it is, and which site asks.
QString DialogTitle(const QString &what, const QUrl &origin)
{
    return QStringLiteral("%1 - %2").arg(what, origin.host().isEmpty() ? QStringLiteral("此网页") : origin.host());
}

// A page's dialog shows its text as it is, never as markup.
class TPageMessageBox : public QMessageBox {
public:
    TPageMessageBox(QWidget *parent, Icon icon, const QString &title, const QString &text, StandardButtons buttons)
        : QMessageBox(icon, title, text, buttons, parent)
    {
        setObjectName(QStringLiteral("PageDialog"));
        setTextFormat(Qt::PlainText);
    }
};

// A page shown on the whole screen. The page stays its browser's: the window
// only lends it a view, and gives it back when fullscreen ends, by the page,
// by Esc or by closing the window.
class TFullScreenWindow : public QWidget {
public:
    explicit TFullScreenWindow(QWebEnginePage *page)
        : QWidget(nullptr, Qt::Window)
        , page_(page)
    {
        setObjectName(QStringLiteral("FullScreenWindow"));
        setWindowTitle(page->title());
        auto *layout = new QVBoxLayout(this);
        layout->setContentsMargins(0, 0, 0, 0);
        auto *view = new QWebEngineView(this);
        layout->addWidget(view);
        view->setPage(page);
        auto *escape = new QShortcut(QKeySequence(Qt::Key_Escape), this);
        connect(escape, &QShortcut::activated, this, [this] { page_->triggerAction(QWebEnginePage::ExitFullScreen); });
        showFullScreen();
        view->setFocus();
    }

protected:
    void closeEvent(QCloseEvent *event) override
    {
        event->ignore();
        page_->triggerAction(QWebEnginePage::ExitFullScreen);
    }

private:
    QWebEnginePage *page_;
};

} // namespace

TEnginePage::TEnginePage(QWidget *view, const TBrowserHost &host)
    : QWebEnginePage(view)
    , view_(view)
    , host_(host)
{
    settings()->setAttribute(QWebEngineSettings::FullScreenSupportEnabled, true);

    // A page that opens a window (target=_blank, window.open, the menu's
    // "open in new window") opens it in the user's own browser; this program
    // shows its fixed pages only. Only web addresses leave: the desktop's
    // opener would run what a file: or other local address points at.
    connect(this, &QWebEnginePage::newWindowRequested, this, [this](QWebEngineNewWindowRequest &request) {
        const QUrl address = request.requestedUrl();
        if (address.scheme() == QLatin1String("https") || address.scheme() == QLatin1String("http"))
            host_.OpenExternal(address);
    });

    // Nothing here needs a camera, a microphone, the screen, a location or
    // notifications; a page that asks gets its answer at once, and no page
    // waits for one for good.
    connect(this, &QWebEnginePage::featurePermissionRequested, this,
            [this](const QUrl &origin, QWebEnginePage::Feature feature) {
                setFeaturePermission(origin, feature, QWebEnginePage::PermissionDeniedByUser);
            });
    connect(this, &QWebEnginePage::registerProtocolHandlerRequested, this,
            [](QWebEngineRegisterProtocolHandlerRequest request) { request.reject(); });
    connect(this, &QWebEnginePage::fileSystemAccessRequested, this,
            [](QWebEngineFileSystemAccessRequest request) { request.reject(); });

    // A site behind a login: the host asks the user. Cancelling leaves the
    // authenticator empty, and the site's own refusal is shown.
    connect(this, &QWebEnginePage::authenticationRequired, this,
            [this](const QUrl &site, QAuthenticator *authenticator) {
                const std::optional<TLogin> login =
                    host_.AskLogin ? host_.AskLogin(view_, site, authenticator->realm()) : std::nullopt;
                if (!login) {
                    *authenticator = QAuthenticator();
                    return;
                }
                authenticator->setUser(login->user);
                authenticator->setPassword(login->password);
            });

    connect(this, &QWebEnginePage::certificateError, this, &TEnginePage::CertificateRefused);
    connect(this, &QWebEnginePage::loadStarted, this, [this] { refused_.clear(); });
    connect(this, &QWebEnginePage::loadFinished, this, &TEnginePage::ShowRefusal);
}

void TEnginePage::javaScriptAlert(const QUrl &origin, const QString &message)
{
    TPageMessageBox(view_, QMessageBox::Information, DialogTitle(QStringLiteral("来自网页的消息"), origin), message,
                    QMessageBox::Ok)
        .exec();
}

bool TEnginePage::javaScriptConfirm(const QUrl &origin, const QString &message)
{
    // The engine asks whether to leave a page that wants to stay through
    // javaScriptConfirm, with a text of its own.
    const QString leaving = QCoreApplication::translate(
        "QWebEnginePage", "Are you sure you want to leave this page? Changes that you made may not be saved.");
    if (message != leaving)
        return TPageMessageBox(view_, QMessageBox::Question, DialogTitle(QStringLiteral("此网页请求确认"), origin),
                               message, QMessageBox::Ok | QMessageBox::Cancel)
                   .exec() == QMessageBox::Ok;
    TPageMessageBox box(view_, QMessageBox::Question, DialogTitle(QStringLiteral("要离开此网页吗？"), origin),
                        QStringLiteral("您所做的更改可能不会保存。"), QMessageBox::Cancel);
    QPushButton *leave = box.addButton(QStringLiteral("离开"), QMessageBox::AcceptRole);
    box.setDefaultButton(leave);
    box.exec();
    return box.clickedButton() == leave;
}

bool TEnginePage::javaScriptPrompt(const QUrl &origin, const QString &message, const QString &defaultValue,
                                   QString *result)
{
    QInputDialog dialog(view_);
    dialog.setObjectName(QStringLiteral("PageDialog"));
    dialog.setWindowTitle(DialogTitle(QStringLiteral("此网页请求输入"), origin));
    dialog.setLabelText(message);
    if (auto *label = dialog.findChild<QLabel *>())
        label->setTextFormat(Qt::PlainText);
    dialog.setTextValue(defaultValue);
    if (dialog.exec() != QDialog::Accepted)
        return false;
    *result = dialog.textValue();
    return true;
}

QStringList TEnginePage::chooseFiles(FileSelectionMode mode, const QStringList &oldFiles, const QStringList &)
{
    if (!host_.AskOpenPaths)
        return {};
    const TOpenWhat what = mode == FileSelectOpenMultiple ? TOpenWhat::Files
                           : mode == FileSelectUploadFolder ? TOpenWhat::Folder
                                                            : TOpenWhat::File;
    // The dialog opens where the input's file was, or at home.
    return host_.AskOpenPaths(view_, what, oldFiles.isEmpty() ? QDir::homePath() : oldFiles.first());
}

void TEnginePage::CertificateRefused(const QWebEngineCertificateError &error)
{
    QWebEngineCertificateError refused = error;
    refused.rejectCertificate();
    refused_.insert(error.url(), QStringLiteral("%1。<br><span class=\"detail\">%2</span>")
                                     .arg(CertificateReason(error.type()), error.description().toHtmlEscaped()));
}

void TEnginePage::ShowRefusal(bool loaded)
{
    const auto refusal = refused_.constFind(requestedUrl());
    if (loaded || refusal == refused_.constEnd())
        return;
    const QString page = RefusalPage(requestedUrl(), *refusal);
    refused_.clear();
    setHtml(page);
}

TEngineView::TEngineView(QWidget *parent, TBrowserHost host)
    : QWebEngineView(parent)
    , host_(std::move(host))
    , page_(new TEnginePage(this, host_))
{
    setPage(page_);
    connect(page_, &QWebEnginePage::fullScreenRequested, this, &TEngineView::FullScreen);

    // The keys a browser's user expects, wherever the focus is in the page.
    const struct {
        QKeySequence keys;
        QWebEnginePage::WebAction action;
    } keys[] = {
        {QKeySequence(Qt::ALT | Qt::Key_Left), QWebEnginePage::Back},
        {QKeySequence(Qt::ALT | Qt::Key_Right), QWebEnginePage::Forward},
        {QKeySequence(Qt::Key_F5), QWebEnginePage::Reload},
        {QKeySequence(Qt::CTRL | Qt::Key_R), QWebEnginePage::Reload},
    };
    for (const auto &key : keys) {
        auto *shortcut = new QShortcut(key.keys, this);
        shortcut->setContext(Qt::WidgetWithChildrenShortcut);
        connect(shortcut, &QShortcut::activated, this, [this, action = key.action] { page_->triggerAction(action); });
    }
}

TEngineView::~TEngineView()
{
    delete fullScreen_;
}

void TEngineView::childEvent(QChildEvent *event)
{
    // The engine's own widget, which takes the keyboard, comes and goes with
    // the page's renderer.
    if (event->added() && event->child()->isWidgetType())
        event->child()->installEventFilter(this);
    QWebEngineView::childEvent(event);
}

bool TEngineView::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() == QEvent::ShortcutOverride && BrowserKey(*static_cast<QKeyEvent *>(event))) {
        event->ignore();
        return true;
    }
    return QWebEngineView::eventFilter(watched, event);
}

void TEngineView::contextMenuEvent(QContextMenuEvent *event)
{
    // Saving a page and its source have no place to go here.
    QMenu *menu = createStandardContextMenu();
    for (const QWebEnginePage::WebAction action :
         {QWebEnginePage::SavePage, QWebEnginePage::ViewSource, QWebEnginePage::InspectElement})
        menu->removeAction(page_->action(action));
    menu->setObjectName(QStringLiteral("PageMenu"));
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->popup(event->globalPos());
}

void TEngineView::FullScreen(QWebEngineFullScreenRequest request)
{
    if (request.toggleOn() == bool(fullScreen_)) {
        request.reject();
        return;
    }
    request.accept();
    if (request.toggleOn()) {
        fullScreen_ = new TFullScreenWindow(page_);
        return;
    }
    setPage(page_);
    delete fullScreen_;
}
