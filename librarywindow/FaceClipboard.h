#pragma once

// A face leaving the library window by copy or drag: what it carries, and the
// program's hold on the clipboard.

#include <QAbstractNativeEventFilter>
#include <QByteArray>
#include <QObject>
#include <QString>

class QMimeData;

// What a copied or dragged face hands over, and nothing more: its picture as
// PNG, its file for file managers (gnome-copied-files, "copy"), and an HTML
// picture for rich editors. No target carries the face's local path as text:
// pasted into a text field or a chat line, a face gives nothing rather than
// a link into the sender's home folder. With no file, the picture alone.
QMimeData *FaceMimeData(const QByteArray &png, const QString &file, const QString &name);

// What a dragged face carries: the same, and its file as a URL list, the
// only form in which file managers (and chat programs sending a file) take
// a drop. A drop lands where the user aims it; a paste lands wherever the
// cursor happens to be, so only the paste goes without the path. With no
// file, no URL either.
QMimeData *FaceDragData(const QByteArray &png, const QString &file, const QString &name);

// The program's hold on the clipboard. A copy is checked: the X server may
// refuse the selection (a stale timestamp), and then the user is told.
// While the program holds a copied face it keeps running, windowless if need
// be, so that the face can still be pasted; it lets go once another program
// takes the clipboard, or hands the face to a clipboard manager where one
// runs.
class TFaceClipboard : public QObject, private QAbstractNativeEventFilter {
    Q_OBJECT

public:
    explicit TFaceClipboard(QObject *parent = nullptr);
    ~TFaceClipboard() override;

    // Puts the face on the clipboard; false when the program does not hold
    // the clipboard afterwards.
    bool Copy(const QByteArray &png, const QString &file, const QString &name);

    // Whether the program still holds a face it copied.
    bool Holding() const;

    // Whether a clipboard manager runs: a program owns the X clipboard
    // manager's selection (CLIPBOARD_MANAGER). Under XWayland, the X window
    // manager of a wlroots compositor owns it and answers every request to
    // keep with success, yet keeps nothing: there the window manager's
    // owning it counts for no manager.
    static bool ManagerRuns();

    // Asks the clipboard manager to keep the face (SAVE_TARGETS, as the
    // freedesktop clipboard manager protocol has it); Kept follows once it
    // says it has. A manager that refuses or never answers leaves the face
    // with the program, which must then stay until Released.
    void AskManagerToKeep();

signals:
    // Another program took the clipboard: nothing of ours remains to paste.
    void Released();
    // The clipboard manager said it keeps the face: the program may end.
    void Kept();

private:
    void ClipboardChanged();
    bool nativeEventFilter(const QByteArray &eventType, void *message, qintptr *result) override;

    bool holding_ = false;
    // The window the manager's answer comes to, and the selection it is
    // about, once a request was sent.
    quint32 requestor_ = 0;
    quint32 manager_ = 0;
};
