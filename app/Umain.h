#pragma once

// Tessmir's main window, with what it asks of the desktop and the web passed
// in, so that tests can stand in for both.

#include "BrowserEngine.h"
#include "Shell.h"
#include "SystemDirectory.h"
#include "WebBrowser.h"

#include <QString>
#include <QStringList>
#include <QWidget>

#include <chrono>
#include <deque>
#include <functional>
#include <memory>

namespace Ui {
class Fmain;
}
class QMenu;
class TResourceExport;
class TFolder;
class TSkinData;
struct TPackRow;
struct TPageMenuItem;
struct TWebPage;

// The install directory: where pack files are written and opened from. Set
// once, when the main window is created.
extern QString SysDir;

// What the main window asks of the desktop; tests stand in for all of it.
struct TDesktop {
    std::function<QString()> SystemDirectory = GetSystemDirectory;
    TShellOpen Open = ShellExecute;
    TBrowserHost Browser = DesktopBrowserHost();
};

// Where the web pages come from: the publisher's site (scheme and host; the
// pages are paths below it) and the search portal's start page.
struct TWebAddresses {
    QString Publisher;
    QString SearchPortal;
};

// The addresses fixed when the program was built, all over https.
TWebAddresses BuiltInWebAddresses();

// The main window: the fifteen pack buttons, six web pages and the buttons
// below them. A pack button writes its pack into SysDir and hands the file to
// the desktop's opener; closing the window removes the pack files again. A
// web page loads its address afresh each time it becomes the visible page.
class TFmain : public QWidget {
    Q_OBJECT

public:
    explicit TFmain(TDesktop desktop = {}, TWebAddresses addresses = BuiltInWebAddresses(),
                    QWidget *parent = nullptr);
    ~TFmain() override;

    // Writes the row's pack to SysDir + its suffix and, if the file is then
    // there, hands the opener a name of this click's own for it (a hard link
    // beside it that no later click rewrites, for an importer that reads it
    // late). Throws EFCreateError or EWriteError when the file cannot be
    // written, and std::runtime_error when the pack is not among the
    // program's resources.
    void InstallPack(const TPackRow &row);
    // Deletes both pack files and the names handed to the opener, if present
    // and still the ones this process wrote; a failed deletion is ignored.
    void CleanUpPackFiles();

    // Event handlers, connected in the constructor.
    void FormCreate();
    void NExitClick();
    void BHelpClick();
    void BAboutClick();
    void ose(QCloseEvent *event);
    void SpeedButton1Click();
    void SpeedButton2Click();
    void SpeedButton3Click();
    void SpeedButton4Click();
    void SpeedButton5Click();
    void SpeedButton6Click();
    void SpeedButton7Click();
    void SpeedButton8Click();
    void SpeedButton9Click();
    void SpeedButton10Click();
    void SpeedButton11Click();
    void SpeedButton12Click();
    void SpeedButton13Click();
    void SpeedButton14Click();
    void SpeedButton15Click();
    void TabSheet2Show();
    void TabSheet3Show();
    void TabSheet4Show();
    void TabSheet5Show();
    void TabSheet6Show();
    void TabSheet7Show();
    void QQ1Click();
    void N1Click();
    void N2Click();
    void N3Click();
    void N4Click();
    void N5Click();
    void N6Click();

protected:
    void closeEvent(QCloseEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    // The constructor's steps, in its order. The previews, the icon and the
    // fonts every caption is drawn with.
    void ShowPictures();
    // The title, and the window in the middle of the screen.
    void PlaceWindow();
    // Help, About, Exit and the fifteen packs, with the grid's keyboard.
    void ConnectButtons();
    // Each web page's browser, and the page control's keys.
    void ConnectPages();
    void ConnectPageMenu();

    // A name of its own for the pack file just written, in SysDir.
    QString HandOverName(const TPackRow &row, const QString &written);
    // The opener took the pack nowhere: says where it is and how to import it.
    void OpenerRefused(const QString &path);

    void ShowWebPage(const TWebPage &page);
    void ShowPage(const TPageMenuItem &item);
    void PageChanged(int index);
    // Ctrl+PgUp and Ctrl+PgDn: the page before or after the current one.
    void StepPage(int step);

    std::unique_ptr<Ui::Fmain> ui;
    TDesktop desktop_;
    // SysDir, held open from the moment it was set: every file is written,
    // linked and removed there, whatever its path names later.
    std::shared_ptr<const TFolder> installFolder_;
    // The names handed to the opener, oldest first, removed with the pack
    // files; and, to keep what they hold bounded, once they are old or many.
    struct THandedOver {
        QString path;
        std::chrono::steady_clock::time_point when;
    };
    std::deque<THandedOver> handedOver_;
    int handedOverCount_ = 0;
    TWebAddresses addresses_;
    TResourceExport *RE;
    QMenu *PopupMenu1;
    TSkinData *SkinData1;
    // The page that was visible before the current one.
    QWidget *shownPage_ = nullptr;
};
