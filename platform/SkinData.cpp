/*
 * Gives a window its look by marking widgets with a dynamic property that names their part, then
 * setting a style sheet whose rules select on that name. Apply does the work; the setters for
 * controls, tag and stream store their value and run it again only while the skin is active. For
 * each child widget it asks ControlKind for a kind, checks that against the chosen kinds and the
 * opt-out tag, and writes PartName's answer through Mark. Widgets added later stay unmarked until
 * Apply next runs.
 */
#include "SkinData.h"

#include <QAbstractButton>
#include <QAbstractSlider>
#include <QAbstractSpinBox>
#include <QCheckBox>
#include <QComboBox>
#include <QFile>
#include <QGroupBox>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollBar>
#include <QSlider>
#include <QStatusBar>
#include <QTabBar>
#include <QTabWidget>
#include <QToolBar>
#include <QToolButton>

#include <stdexcept>

namespace {

// The dynamic property that carries a marked control's part name.
constexpr char PartProperty[] = "skinPart";
// The dynamic property a control opts out by.
constexpr char TagProperty[] = "Tag";

struct TPart {
    TSkinData::TSkinControl kind;
    const char *name;
};

// A new kind needs a row here, or PartName returns null and its widgets stay unmarked. The names
// must match those the style sheet selects by.
const TPart Parts[] = {
    {TSkinData::xcMainMenu, "mainmenu"},       {TSkinData::xcPopupMenu, "popupmenu"},
    {TSkinData::xcToolbar, "toolbar"},         {TSkinData::xcControlbar, "controlbar"},
    {TSkinData::xcCombo, "combo"},             {TSkinData::xcCheckBox, "checkbox"},
    {TSkinData::xcRadioButton, "radiobutton"}, {TSkinData::xcProgress, "progress"},
    {TSkinData::xcScrollbar, "scrollbar"},     {TSkinData::xcEdit, "edit"},
    {TSkinData::xcButton, "button"},           {TSkinData::xcBitBtn, "bitbutton"},
    {TSkinData::xcSpeedButton, "speedbutton"}, {TSkinData::xcSpin, "spin"},
    {TSkinData::xcPanel, "panel"},             {TSkinData::xcGroupBox, "groupbox"},
    {TSkinData::xcStatusBar, "statusbar"},     {TSkinData::xcTab, "tab"},
    {TSkinData::xcTrackBar, "trackbar"},       {TSkinData::xcSystemMenu, "systemmenu"},
};

// Writes a control's mark only when it changes; no mark at all leaves the
// control to the desktop's style.
void Mark(QWidget *widget, const char *part)
{
    // An absent dynamic property reads as an invalid QVariant, so clearing an unmarked widget
    // compares equal and writes nothing. Setting an invalid value removes the property.
    const QVariant wanted = part ? QVariant(QByteArray(part)) : QVariant();
    if (widget->property(PartProperty) != wanted)
        widget->setProperty(PartProperty, wanted);
}

} // namespace

TSkinData::TSkinData(QWidget *window)
    : QObject(window)
    , window_(window)
{
}

void TSkinData::SetActive(bool active)
{
    // Runs even when the state does not change: passing true again rereads the sheet and marks
    // widgets added since.
    Apply(active);
}

void TSkinData::SetSkinControls(TSkinControls controls)
{
    controls_ = controls;
    if (active_)
        Apply(true);
}

void TSkinData::SetDisableTag(int tag)
{
    disableTag_ = tag;
    if (active_)
        Apply(true);
}

void TSkinData::SetSkinStream(const QString &path)
{
    stream_ = path;
    if (active_)
        Apply(true);
}

std::optional<TSkinData::TSkinControl> TSkinData::ControlKind(const QWidget *widget)
{
    // Most specific classes first: a check box is also a button.
    if (qobject_cast<const QMenuBar *>(widget))
        return xcMainMenu;
    if (qobject_cast<const QMenu *>(widget))
        return xcPopupMenu;
    if (qobject_cast<const QToolBar *>(widget))
        return xcToolbar;
    if (qobject_cast<const QComboBox *>(widget))
        return xcCombo;
    if (qobject_cast<const QCheckBox *>(widget))
        return xcCheckBox;
    if (qobject_cast<const QRadioButton *>(widget))
        return xcRadioButton;
    if (qobject_cast<const QProgressBar *>(widget))
        return xcProgress;
    if (qobject_cast<const QScrollBar *>(widget))
        return xcScrollbar;
    if (qobject_cast<const QSlider *>(widget))
        return xcTrackBar;
    if (qobject_cast<const QLineEdit *>(widget))
        return xcEdit;
    if (qobject_cast<const QAbstractSpinBox *>(widget))
        return xcSpin;
    // The icon is looked at now: a button given one later keeps its old mark until Apply runs
    // again.
    if (const auto *button = qobject_cast<const QPushButton *>(widget))
        return button->icon().isNull() ? xcButton : xcBitBtn;
    if (qobject_cast<const QToolButton *>(widget))
        return xcSpeedButton;
    if (qobject_cast<const QGroupBox *>(widget))
        return xcGroupBox;
    if (qobject_cast<const QStatusBar *>(widget))
        return xcStatusBar;
    if (qobject_cast<const QTabWidget *>(widget) || qobject_cast<const QTabBar *>(widget))
        return xcTab;
    // A plain frame is what a panel or a bevel is here; frames that scroll
    // or show text belong to other kinds.
    if (widget->metaObject() == &QFrame::staticMetaObject)
        return xcPanel;
    // A QLabel ends up here although it derives from QFrame, since the panel test compares the
    // exact class instead of casting.
    return std::nullopt;
}

const char *TSkinData::PartName(TSkinControl kind)
{
    for (const TPart &part : Parts)
        if (part.kind == kind)
            return part.name;
    return nullptr;
}

void TSkinData::Apply(bool active)
{
    QString sheet;
    if (active) {
        // Read before anything on the window is touched, so a throw leaves marks, sheet and
        // active_ agreeing with each other.
        QFile file(stream_);
        if (!file.open(QIODevice::ReadOnly))
            throw std::runtime_error("The skin " + stream_.toStdString() + " cannot be read");
        sheet = QString::fromUtf8(file.readAll());
    }
    // Marks go on before the sheet, so that setting it polishes every control
    // against its final mark.
    Mark(window_, active ? "form" : nullptr);
    // The search goes through all levels, so the line edit inside an editable combo box is judged
    // by its own kind.
    for (QWidget *widget : window_->findChildren<QWidget *>()) {
        const std::optional<TSkinControl> kind = ControlKind(widget);
        const QVariant tag = widget->property(TagProperty);
        // The validity test matters because a missing tag converts to 0: with disableTag_ at its
        // default of 0, every untagged control would opt out. With 99, only a tag that converts to
        // 99 does.
        const bool skinned = active && kind && controls_.testFlag(*kind) &&
                             !(tag.isValid() && tag.toInt() == disableTag_);
        Mark(widget, skinned ? PartName(*kind) : nullptr);
    }
    window_->setStyleSheet(sheet);
    active_ = active;
}

void UseProgramSkin(TSkinData &skin)
{
    skin.SkinFormtype = TSkinData::sfMainform;
    skin.SetSkinControls(
        TSkinData::xcMainMenu | TSkinData::xcPopupMenu | TSkinData::xcToolbar | TSkinData::xcControlbar |
        TSkinData::xcCombo | TSkinData::xcCheckBox | TSkinData::xcRadioButton | TSkinData::xcProgress |
        TSkinData::xcScrollbar | TSkinData::xcEdit | TSkinData::xcButton | TSkinData::xcBitBtn |
        TSkinData::xcSpeedButton | TSkinData::xcSpin | TSkinData::xcPanel | TSkinData::xcGroupBox |
        TSkinData::xcStatusBar | TSkinData::xcTab | TSkinData::xcTrackBar | TSkinData::xcSystemMenu);
    skin.SetOptions(TSkinData::xoPreview | TSkinData::xoToolbarBK);
    skin.SetDisableTag(99);
    skin.MenuUpdate = true;
    skin.MenuMerge = false;
    skin.SetSkinStream(QStringLiteral(":/skin/tessmir.qss"));
    // Switched on last: a new skin is inactive, so the setters above only store their values and
    // the sheet is read once, here.
    skin.SetActive(true);
}
