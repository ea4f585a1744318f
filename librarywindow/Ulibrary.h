#pragma once

// The face library's window: the packs, recents, favourites and search
// results as a grid of faces, copied with a click or Enter.

#include "FaceClipboard.h"
#include "LibraryDesktop.h"
#include "PasteBack.h"

#include <QHash>
#include <QStringList>
#include <QUrl>
#include <QWidget>

#include <functional>
#include <memory>
#include <vector>

namespace Ui {
class Flibrary;
}
class QListWidgetItem;
class TChatsMenu;
class TThumbnailQueue;
class TDragFiles;
class TFpicker;
class TPickNotice;
class TSearchKeys;
class TLibraryModel;
class TPackImport;
struct TImportedFile;
class TSkinData;
class TPickerKeyGrab;
class TStateFile;
struct TLibraryFace;
struct TLibraryPack;

// The face library: every pack under the pictures folder's Tessmir folder,
// the recently copied faces and the favourites, and a search over all of
// them. A click or Enter copies a face as a picture; Ctrl+D stars it.
// Typing anywhere in the window searches; Esc clears the search, then
// closes. While the program holds a copied face, closing only hides the
// window, so that the face can still be pasted; the program ends once a
// clipboard manager says it keeps the face, or another program takes the
// clipboard.
class TFlibrary : public QWidget {
    Q_OBJECT

public:
    explicit TFlibrary(TLibraryModel &model, TLibraryDesktop desktop = DesktopLibraryDesktop(),
                       QWidget *parent = nullptr);
    ~TFlibrary() override;

    // Imports the pack file at path (none: nothing is imported) and shows
    // the window at it. A pack that cannot be imported is refused with a
    // message and the window is left as it was; then false. While the window
    // asks something (a question, a menu, a file dialog, an error box), what
    // arrives waits, in order, until the answer has been acted on: true then.
    // verdict, if given, is told what became of the pack as soon as that is
    // known (before any box about it; after the wait, for one that waited):
    // an empty refusal when it was imported. A pack whose import stopped
    // because the program ends is never told.
    using TVerdict = std::function<void(const QString &refusal)>;
    bool Open(const QString &path, const TVerdict &verdict = {});
    // The same for an import already under way, begun before the window.
    bool Open(TPackImport &import);
    // Given to an import to run on its thread once the faces are saved: the
    // pack's folder is scanned and the faces the window shows first are
    // decoded there, beside the window's own work.
    static void PrepareToShow(TImportedFile &file);
    // The same for the library's packs, on any thread once the application
    // object exists: every pack's picture, and the first pack's faces when
    // the window opens there.
    static void PrepareToShowLibrary(const std::vector<TLibraryPack> &packs, bool opensAtFirstPack);
    // Whether the window, shown with no pack to import, opens at the first
    // pack (nothing copied yet) rather than at the recents.
    static bool OpensAtFirstPack(const TLibraryModel &model);

    // Shows the quick picker at the pointer, for the window that has the
    // keyboard now: the face chosen there is copied as the window copies it,
    // the keyboard goes back to that window and, unless the user turned it
    // off, the face is pasted there. The library window itself stays as it is.
    void Pick();

    // Event handlers, connected in the constructor.
    void SearchEdited(const QString &text);
    void SearchReturnPressed();
    void PacksRowChanged(int row);
    void FacesChosen(int row);
    void FacesFavouriteRequested(int row);
    void FacesCurrentChanged();
    void FacesMenuRequested(const QPoint &position);
    void PacksMenuRequested(const QPoint &position);
    void BFavouriteClick();
    void BFolderClick();
    void BRemoveClick();
    void BImportClick();
    void BShortcutClick();
    void CopiedSizeChanged(int index);
    void AutoPasteToggled(bool checked);
    void PickerChosen(const TLibraryFace &face);
    void PickerDismissed();
    void PasteDone(TPasteResult result);
    void BCloseClick();
    void EscapePressed();
    void ClipboardReleased();
    void PackIconDecoded(const QString &file, int side);

signals:
    // The window was closed and nothing of the program is needed any more:
    // no copied face waits on the clipboard.
    void Ended();
    // The picker's key, grabbed by the library where the desktop has no
    // keybindings of its own, was pressed.
    void PickerKeyPressed();

protected:
    bool event(QEvent *event) override;
    void closeEvent(QCloseEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    enum class TView { Recents, Favourites, Pack, Search };
    class TAsking;

    // Sets up what the first frame does without, once it is painted.
    void FirstFramePainted();
    void FillPacks();
    void ShowView(TView view, const QString &folder = QString(), int row = 0);
    void ShowFaces(const std::vector<const TLibraryFace *> &faces, int row);
    void ShowTitle(const QString &title);
    void ShowCount(const QString &text);
    // Says done (what was just done), then what the model has to say since.
    void ShowMessages(const QString &done = QString());
    void Say(const QString &text);
    void Present();
    // Shows the window at a pack just imported.
    void PresentImported();
    bool Copy(const TLibraryFace &face);
    // Ends the program once nothing of it is shown or needed: no window, no
    // picker or its notice, no paste under way, no face held for pasting.
    void EndIfUnneeded();
    // Ends the program, or asks that the face copied be kept first.
    void LetGo();
    bool Unseen() const;
    bool PickerUnseen() const;
    void Notify(const QString &text);
    void ToggleFavourite(const TLibraryFace &face);
    void Reshow();
    bool Import(TPackImport &import, const TVerdict &verdict = {});
    void BeginAsking();
    void EndAsking();
    void OpenQueued();
    QString ChatShortcut(const TLibraryFace &face);

    std::unique_ptr<Ui::Flibrary> ui;
    TLibraryModel &model_;
    TLibraryDesktop desktop_;
    TFaceClipboard clipboard_;
    // The faces dragged at another size than their own.
    std::unique_ptr<TDragFiles> dragFiles_;
    TView view_ = TView::Recents;
    QString folder_;
    QString title_;
    // The text the count line says after an import, until the view changes.
    QString importNote_;
    bool filling_ = false;
    bool painted_ = false;
    // How many questions, menus and dialogs are open, and the packs handed
    // over and the picker asked for meanwhile.
    int asking_ = 0;
    struct TQueued {
        QString path;
        TVerdict verdict;
    };
    std::vector<TQueued> queued_;
    bool pickWaiting_ = false;
    // The chat programs' menu of the pack shown, on its button and in the
    // packs' context menu.
    TChatsMenu *chatsMenu_;
    // The packs' pictures, decoded off the window's thread.
    TThumbnailQueue *packIcons_;
    TSearchKeys *searchKeys_;
    // Each face's shortcut for chats by its id, for the packs asked so far;
    // emptied whenever the packs are scanned again.
    QHash<QString, QString> chatShortcuts_;
    TSkinData *SkinData1;
    // The picker's key where the library grabs it, and where it is kept.
    TPickerKeyGrab *pickerKeyGrab_;
    std::unique_ptr<TStateFile> pickerKeyState_;
    // The quick picker and its notice, made the first time they are wanted.
    std::unique_ptr<TFpicker> picker_;
    std::unique_ptr<TPickNotice> notice_;
    TPasteBack pasteBack_;
    // The window that had the keyboard when the picker opened (0: none).
    unsigned long returnTo_ = 0;
    QPoint pickedAt_;
    // The keyboard is on its way back to returnTo_; after a face was chosen.
    bool returning_ = false;
    bool chosen_ = false;
};
