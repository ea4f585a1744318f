#pragma once

#include "FaceLibrary.h"
#include "PackReader.h"

#include <QUrl>
#include <QWidget>

#include <functional>
#include <memory>

namespace Ui {
class Fimport;
}
class QListWidgetItem;
class TSkinData;

// What the import window asks of the desktop; tests stand in for it.
struct TImportDesktop {
    // Shows a folder in the desktop's file manager.
    std::function<void(const QUrl &folder)> OpenFolder;
};

// The desktop's own file manager, through its opener.
TImportDesktop DesktopImportDesktop();

// The window that shows an imported pack: its name, how many faces it holds
// and the faces themselves. A click (or Enter) on a face copies it, picture
// and file, to the clipboard; a face can also be dragged out as a file.
class TFimport : public QWidget {
    Q_OBJECT

public:
    TFimport(const TFacePack &pack, const TImportedPack &imported, TImportDesktop desktop = DesktopImportDesktop(),
             QWidget *parent = nullptr);
    ~TFimport() override;

    // Event handlers, connected in the constructor.
    void FacesClick(QListWidgetItem *item);
    void BFolderClick();
    void BCloseClick();

private:
    std::unique_ptr<Ui::Fimport> ui;
    TImportDesktop desktop_;
    QString folder_;
    TSkinData *SkinData1;
};
