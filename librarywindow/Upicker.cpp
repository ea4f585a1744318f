#include "Upicker.h"
#include "ui_Upicker.h"

#include "AccessibleList.h"
#include "DesktopFonts.h"
#include "FaceGrid.h"
#include "Handlers.h"
#include "LibraryModel.h"
#include "SearchKeys.h"
#include "SkinData.h"
#include "WindowSetup.h"

#include <QGuiApplication>
#include <QScreen>
#include <QShortcut>

#include <algorithm>
#include <utility>

namespace {

// A face in the picker's grid: smaller than the library's, for a window
// that covers little of what the user was typing in.
constexpr int FaceSide = 48;
// The window's font in its definition, as the library window's.
constexpr int DesignedPointSize = 8;

} // namespace

QPoint PickerPosition(QPoint pointer, QSize size, QRect area)
{
    QPoint place = pointer;
    place.setX(std::max(area.left(), std::min(place.x(), area.right() + 1 - size.width())));
    place.setY(std::max(area.top(), std::min(place.y(), area.bottom() + 1 - size.height())));
    return place;
}

TFpicker::TFpicker(TLibraryModel &model, QWidget *parent)
    : QWidget(parent, Qt::Window | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint)
    , ui(std::make_unique<Ui::Fpicker>())
    , model_(model)
    , SkinData1(new TSkinData(this))
{
    UseAccessibleLists();
    {
        const TDesignedApplicationFont designed(DesignedPointSize);
        const TDesktopWindowFont desktopFont(this);
        ui->setupUi(this);
    }
    ui->Faces->setIconSize(QSize(FaceSide, FaceSide));
    // A drag would take the keyboard from the picker, which then closes.
    ui->Faces->setDragEnabled(false);
    searchKeys_ = new TSearchKeys(ui->Search, ui->Faces, this);
    setWindowIcon(ProgramIcon());
    UseDesktopFonts(this);

    connect(ui->Search, &QLineEdit::textEdited, this, Guarded(this, &TFpicker::SearchEdited));
    connect(ui->Search, &QLineEdit::returnPressed, this, Guarded(this, &TFpicker::SearchReturnPressed));
    connect(ui->Faces, &TFaceGrid::FaceChosen, this, Guarded(this, &TFpicker::FacesChosen));
    // Typing on the faces goes on in the search field, through the input
    // method, as in the library window.
    searchKeys_->Watch(ui->Faces);
    auto *escape = new QShortcut(QKeySequence(Qt::Key_Escape), this);
    connect(escape, &QShortcut::activated, this, Guarded(this, &TFpicker::EscapePressed));

    NameForScreenReaders(this);
    ShowAsFrame(staticMetaObject);
    UseProgramSkin(*SkinData1);
}

TFpicker::~TFpicker() = default;

void TFpicker::Pick(QPoint pointer)
{
    ui->Search->clear();
    ShowStart();
    const QScreen *screen = QGuiApplication::screenAt(pointer);
    if (!screen)
        screen = QGuiApplication::primaryScreen();
    if (screen)
        move(PickerPosition(pointer, size(), screen->availableGeometry()));
    ui->Search->setFocus(Qt::OtherFocusReason);
    open_ = true;
    show();
    raise();
    activateWindow();
    // Once it is up: typing pinyin first needs ICU, which takes a while to start.
    QMetaObject::invokeMethod(this, [this] { model_.ReadPinyinAhead(); }, Qt::QueuedConnection);
}

void TFpicker::Refresh()
{
    SearchEdited(ui->Search->text());
}

void TFpicker::ShowStart()
{
    // Recents first, then the favourites not among them: what the user
    // chose lately is what they most likely want again.
    std::vector<const TLibraryFace *> faces = model_.Recents();
    for (const TLibraryFace *favourite : model_.Favourites()) {
        if (std::find(faces.begin(), faces.end(), favourite) == faces.end())
            faces.push_back(favourite);
    }
    ShowFaces(faces);
    ui->LCount->setText(faces.empty() ? QStringLiteral("还没有复制过表情：输入名称即可搜索")
                                      : QStringLiteral("最近使用和收藏的表情"));
}

void TFpicker::ShowFaces(const std::vector<const TLibraryFace *> &faces)
{
    std::vector<TGridFace> shown;
    shown.reserve(faces.size());
    for (const TLibraryFace *face : faces)
        shown.push_back({face, model_.IsFavourite(*face), QString()});
    ui->Faces->SetFaces(std::move(shown));
}

void TFpicker::SearchEdited(const QString &text)
{
    if (text.trimmed().isEmpty()) {
        ShowStart();
        return;
    }
    const auto faces = model_.Search(text);
    ShowFaces(faces);
    ui->LCount->setText(faces.empty() ? QStringLiteral("没有找到表情") : QStringLiteral("找到 %1 个表情").arg(faces.size()));
}

void TFpicker::SearchReturnPressed()
{
    Choose(ui->Faces->CurrentFace());
}

void TFpicker::FacesChosen(int row)
{
    Choose(ui->Faces->Face(row));
}

void TFpicker::EscapePressed()
{
    if (Close())
        emit Dismissed();
}

void TFpicker::Choose(const TLibraryFace *face)
{
    if (face && Close())
        emit Chosen(*face);
}

bool TFpicker::Close()
{
    // Hiding the window deactivates it, which must not count as the user
    // going elsewhere.
    if (!std::exchange(open_, false))
        return false;
    hide();
    return true;
}

bool TFpicker::event(QEvent *event)
{
    // Another window took the keyboard: the picker is not wanted any more.
    if (event->type() == QEvent::WindowDeactivate && Close())
        emit Dismissed();
    return QWidget::event(event);
}
