#pragma once

// The web engine's page and view behind every browser of the program, inside
// the module that only the seam (BrowserEngine.h) joins to the program.

#include "BrowserEngine.h"

#include <QHash>
#include <QPointer>
#include <QUrl>
#include <QWebEnginePage>
#include <QWebEngineView>

class QWebEngineCertificateError;
class QWebEngineFullScreenRequest;

// A page of one of the program's browsers: it answers what a page may ask for
// (every feature is denied, since nothing here needs a camera or a location;
// a login goes to the host), says in plain Chinese when a site's certificate
// is refused, and keeps the pages' console messages to itself.
class TEnginePage : public QWebEnginePage {
public:
    TEnginePage(QWidget *view, const TBrowserHost &host);

    QWidget *View() const { return view_; }
    const TBrowserHost &Host() const { return host_; }

protected:
    void javaScriptConsoleMessage(JavaScriptConsoleMessageLevel, const QString &, int, const QString &) override {}
    // The page's dialogs, titled in Chinese with the host that shows them
    // (the engine's own titles are English and untranslated); a page's
    // "leave this page?" comes as a confirmation with the engine's text.
    void javaScriptAlert(const QUrl &origin, const QString &message) override;
    bool javaScriptConfirm(const QUrl &origin, const QString &message) override;
    bool javaScriptPrompt(const QUrl &origin, const QString &message, const QString &defaultValue,
                          QString *result) override;
    // A page's file input asks the host, in its file dialog.
    QStringList chooseFiles(FileSelectionMode mode, const QStringList &oldFiles,
                            const QStringList &acceptedMimeTypes) override;

private:
    void CertificateRefused(const QWebEngineCertificateError &error);
    void ShowRefusal(bool loaded);

    QWidget *view_;
    const TBrowserHost &host_;
    // The certificate errors of the loads under way, by address.
    QHash<QUrl, QString> refused_;
};

// The view of one browser, on the engine's off-the-record default profile:
// pages that open windows go to the user's own browser, the context menu
// offers only what works here, the browser keys work (Alt+Left and Alt+Right,
// F5 and Ctrl+R), and a page may go fullscreen in a window of its own.
class TEngineView : public QWebEngineView, public TBrowserView {
public:
    TEngineView(QWidget *parent, TBrowserHost host);
    ~TEngineView() override;

    QWidget *Widget() override { return this; }
    void Navigate(const QUrl &address) override { load(address); }
    const TBrowserHost &Host() const { return host_; }

protected:
    void contextMenuEvent(QContextMenuEvent *event) override;
    void childEvent(QChildEvent *event) override;
    // The engine's widget asks to keep every key for the page; the browser's
    // own keys and the main window's are let through to their shortcuts.
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void FullScreen(QWebEngineFullScreenRequest request);

    TBrowserHost host_;
    TEnginePage *page_;
    QPointer<QWidget> fullScreen_;
};
