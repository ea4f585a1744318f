#pragma once

// The program's own look, laid over the desktop's as a style sheet, for the
// main window and the library window.

#include <QFlags>
#include <QObject>
#include <QString>

#include <optional>

class QWidget;

// The skin: a style sheet that gives one window and the controls on it the
// program's own look. Only the kinds of control named in SkinControls are
// drawn by it, and a control whose "Tag" property equals DisableTag keeps the
// desktop's look. The window owns it; once it is Active, nothing needs to call
// it again.
class TSkinData : public QObject {
    Q_OBJECT

public:
    enum TSkinFormType { sfMainform };
    Q_ENUM(TSkinFormType)

    enum TSkinControl {
        xcMainMenu = 1 << 0,
        xcPopupMenu = 1 << 1,
        xcToolbar = 1 << 2,
        xcControlbar = 1 << 3,
        xcCombo = 1 << 4,
        xcCheckBox = 1 << 5,
        xcRadioButton = 1 << 6,
        xcProgress = 1 << 7,
        xcScrollbar = 1 << 8,
        xcEdit = 1 << 9,
        xcButton = 1 << 10,
        xcBitBtn = 1 << 11,
        xcSpeedButton = 1 << 12,
        xcSpin = 1 << 13,
        xcPanel = 1 << 14,
        xcGroupBox = 1 << 15,
        xcStatusBar = 1 << 16,
        xcTab = 1 << 17,
        xcTrackBar = 1 << 18,
        xcSystemMenu = 1 << 19,
    };
    Q_DECLARE_FLAGS(TSkinControls, TSkinControl)
    Q_FLAG(TSkinControls)

    enum TSkinOption { xoPreview = 1 << 0, xoToolbarBK = 1 << 1 };
    Q_DECLARE_FLAGS(TSkinOptions, TSkinOption)
    Q_FLAG(TSkinOptions)

    Q_PROPERTY(bool Active READ Active WRITE SetActive)
    Q_PROPERTY(TSkinFormType SkinFormtype MEMBER SkinFormtype)
    Q_PROPERTY(TSkinControls SkinControls READ SkinControls WRITE SetSkinControls)
    Q_PROPERTY(TSkinOptions Options READ Options WRITE SetOptions)
    Q_PROPERTY(int DisableTag READ DisableTag WRITE SetDisableTag)
    Q_PROPERTY(bool MenuUpdate MEMBER MenuUpdate)
    Q_PROPERTY(bool MenuMerge MEMBER MenuMerge)
    Q_PROPERTY(QString SkinStream READ SkinStream WRITE SetSkinStream)

    // The skin sits on window, which owns it.
    explicit TSkinData(QWidget *window);

    bool Active() const { return active_; }
    void SetActive(bool active);
    TSkinControls SkinControls() const { return controls_; }
    void SetSkinControls(TSkinControls controls);
    int DisableTag() const { return disableTag_; }
    void SetDisableTag(int tag);
    // The style sheet's resource path.
    QString SkinStream() const { return stream_; }
    void SetSkinStream(const QString &path);
    TSkinOptions Options() const { return options_; }
    void SetOptions(TSkinOptions options) { options_ = options; }

    // Settings the style sheet does not depend on, kept as the window set them.
    TSkinFormType SkinFormtype = sfMainform;
    bool MenuUpdate = false;
    bool MenuMerge = false;

    // The kind of control a widget counts as, if the skin knows it.
    static std::optional<TSkinControl> ControlKind(const QWidget *widget);
    // The name the style sheet's rules select a kind by: [skinPart="button"].
    static const char *PartName(TSkinControl kind);

private:
    // Marks every control the skin draws and sets the style sheet on the
    // window, or takes both away. A skin that cannot be read raises
    // std::runtime_error and changes nothing.
    void Apply(bool active);

    QWidget *window_;
    bool active_ = false;
    TSkinControls controls_;
    int disableTag_ = 0;
    QString stream_;
    TSkinOptions options_;
};

// Gives skin the settings every window of the program wears: its main form,
// every kind of control, the previews and tool bar backgrounds, tag 99 to opt
// out, and the program's style sheet; then switches it on. Call it once every
// control of the window exists.
void UseProgramSkin(TSkinData &skin);

Q_DECLARE_OPERATORS_FOR_FLAGS(TSkinData::TSkinControls)
Q_DECLARE_OPERATORS_FOR_FLAGS(TSkinData::TSkinOptions)
