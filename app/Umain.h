#pragma once

#include "Shell.h"
#include "SystemDirectory.h"

#include <QString>
#include <QWidget>

#include <functional>
#include <memory>

namespace Ui {
class Fmain;
}
class TResourceExport;
struct TPackRow;

// The install directory: where pack files are written and opened from. Set
// once, when the main window is created.
extern QString SysDir;

// What the main window asks of the desktop; tests stand in for both.
struct TDesktop {
    std::function<QString()> SystemDirectory = GetSystemDirectory;
    TShellOpen Open = ShellExecute;
};

// The main window: the fifteen pack buttons, the web pages and the buttons
// below them. A pack button writes its pack into SysDir and hands the file to
// the desktop's opener; closing the window removes the pack files again.
class TFmain : public QWidget {
    Q_OBJECT

public:
    explicit TFmain(TDesktop desktop = {}, QWidget *parent = nullptr);
    ~TFmain() override;

    // Writes the row's pack to SysDir + its suffix and, if the file is then
    // there, hands it to the opener. Throws EFCreateError or EWriteError when
    // the file cannot be written.
    void InstallPack(const TPackRow &row);
    // Deletes both pack files if present; a failed deletion is ignored.
    void CleanUpPackFiles();

    // Event handlers, connected in the constructor.
    void FormCreate();
    void NExitClick();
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

protected:
    void closeEvent(QCloseEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    std::unique_ptr<Ui::Fmain> ui;
    TDesktop desktop_;
    TResourceExport *RE;
};
