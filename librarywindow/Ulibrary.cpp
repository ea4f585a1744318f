#include "Ulibrary.h"
#include "ui_Ulibrary.h"

#include "AccessibleList.h"
#include "ChatsMenu.h"
#include "DragFiles.h"
#include "Application.h"
#include "ChatPrograms.h"
#include "ChatShortcuts.h"
#include "DesktopFonts.h"
#include "FaceGrid.h"
#include "FaceLibrary.h"
#include "FaceThumbnail.h"
#include "Handlers.h"
#include "LibraryModel.h"
#include "LibraryState.h"
#include "PickNotice.h"
#include "PickerKey.h"
#include "PickerKeyGrab.h"
#include "SearchKeys.h"
#include "SkinData.h"
#include "Upicker.h"
#include "Ushortcut.h"
#include "WindowSetup.h"

#include <QAccessible>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QCursor>
#include <QFileInfo>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMenu>
#include <QPushButton>
#include <QShortcut>

namespace {

// The window's least size beside Tessmir's: the packs and three columns of
// faces. Narrower, it rather covers part of Tessmir's window.
constexpr QSize LeastBeside(500, 400);

// The packs list's first two rows; the packs follow.
constexpr int RecentsRow = 0;
constexpr int FavouritesRow = 1;
constexpr int FirstPackRow = 2;
constexpr int FolderRole = Qt::UserRole;
// The file of the pack's picture: its first face.
constexpr int PictureRole = Qt::UserRole + 1;
// The sides of a pack's picture in the packs list and of a face in the grid.
constexpr int PackSide = 32;
constexpr int FaceSide = 64;
// The faces a newly imported pack shows at first, and some more.
constexpr qsizetype FacesDecodedAhead = 32;

// The window's font in its definition: "MS Sans Serif" at this size.
constexpr int DesignedPointSize = 8;
// The sizes the size box offers, in its order.
constexpr TCopiedSize CopiedSizes[] = {TCopiedSize::AsStored, TCopiedSize::Pixels64, TCopiedSize::Pixels32};

// Which of a pack's count faces are decoded ahead for its grid: the first,
// and the last, by which the grid measures every face.
std::vector<qsizetype> FacesShownFirst(qsizetype count)
{
    std::vector<qsizetype> shown;
    for (qsizetype i = 0; i < std::min(count, FacesDecodedAhead); ++i)
        shown.push_back(i);
    if (count > FacesDecodedAhead)
        shown.push_back(count - 1);
    return shown;
}


} // namespace

// While it lives the window is asking something, whose answer acts on what
// was shown when it asked: packs handed over meanwhile wait for its end.
class TFlibrary::TAsking {
public:
    explicit TAsking(TFlibrary &window)
        : window_(window)
    {
        window_.BeginAsking();
    }
    ~TAsking() { window_.EndAsking(); }
    TAsking(const TAsking &) = delete;
    TAsking &operator=(const TAsking &) = delete;

private:
    TFlibrary &window_;
};

TFlibrary::TFlibrary(TLibraryModel &model, TLibraryDesktop desktop, QWidget *parent)
    : QWidget(parent, Qt::Window)
    , ui(std::make_unique<Ui::Flibrary>())
    , model_(model)
    , desktop_(std::move(desktop))
    , chatsMenu_(new TChatsMenu(desktop_, [this] { return view_ == TView::Pack ? model_.Pack(folder_) : nullptr; }, this))
    , SkinData1(new TSkinData(this))
    , pickerKeyGrab_(new TPickerKeyGrab(this))
    , pickerKeyState_(std::make_unique<TStateFile>(LibraryDataFolder(), QLatin1String(PickerKeyStateFile),
                                                   [] { return QDateTime::currentDateTime(); }))
{
    UseAccessibleLists();
    {
        // The search field would otherwise load the desktop's face at a
        // second size just to be made: a few milliseconds of the start.
        const TDesignedApplicationFont designed(DesignedPointSize);
        const TDesktopWindowFont desktopFont(this);
        ui->setupUi(this);
    }
    ui->Packs->setIconSize(QSize(PackSide, PackSide));
    ui->Faces->setIconSize(QSize(FaceSide, FaceSide));
    searchKeys_ = new TSearchKeys(ui->Search, ui->Faces, this);
    setWindowIcon(ProgramIcon());
    // Its program's error boxes are the library's, titled as it is.
    TApplication::SetMessageTitle(QStringLiteral("Tessmir 表情库"));
    UseDesktopFonts(this);
    ui->CopiedSize->setCurrentIndex(int(std::find(std::begin(CopiedSizes), std::end(CopiedSizes),
                                                  model_.CopiedSize()) - std::begin(CopiedSizes)));
    ui->Faces->SetThumbnailDecoder(desktop_.ThumbnailDecoder);
    packIcons_ = new TThumbnailQueue(desktop_.ThumbnailDecoder, this);
    connect(packIcons_, &TThumbnailQueue::Decoded, this, &TFlibrary::PackIconDecoded);
    ui->Faces->SetCopiedSize(model_.CopiedSize());
    dragFiles_ = std::make_unique<TDragFiles>(model_.DataFolder());
    ui->Faces->SetDragFiles(dragFiles_.get());
    ui->AutoPaste->setChecked(model_.AutoPaste());
    ui->BChats->setMenu(chatsMenu_);
    // The menu acts on the pack shown when it opened.
    connect(chatsMenu_, &QMenu::aboutToShow, this, &TFlibrary::BeginAsking);
    connect(chatsMenu_, &QMenu::aboutToHide, this, &TFlibrary::EndAsking);
    ui->Packs->installEventFilter(this);
    // Typing anywhere searches, but in the copy size's box, whose own
    // keyboard search picks a size by its first characters.
    for (QWidget *typedOn : std::initializer_list<QWidget *>{ui->Faces, ui->Packs, ui->BFavourite, ui->BFolder,
                                                             ui->BRemove, ui->BChats, ui->BImport, ui->BClose})
        searchKeys_->Watch(typedOn);

    connect(ui->Search, &QLineEdit::textEdited, this, Guarded(this, &TFlibrary::SearchEdited));
    connect(ui->Search, &QLineEdit::returnPressed, this, Guarded(this, &TFlibrary::SearchReturnPressed));
    connect(ui->Packs, &QListWidget::currentRowChanged, this, Guarded(this, &TFlibrary::PacksRowChanged));
    connect(ui->Packs, &QWidget::customContextMenuRequested, this, Guarded(this, &TFlibrary::PacksMenuRequested));
    connect(ui->Faces, &TFaceGrid::FaceChosen, this, Guarded(this, &TFlibrary::FacesChosen));
    connect(ui->Faces, &TFaceGrid::FavouriteRequested, this, Guarded(this, &TFlibrary::FacesFavouriteRequested));
    connect(ui->Faces->selectionModel(), &QItemSelectionModel::currentChanged, this,
            Guarded(this, &TFlibrary::FacesCurrentChanged));
    connect(ui->Faces, &QWidget::customContextMenuRequested, this, Guarded(this, &TFlibrary::FacesMenuRequested));
    connect(ui->BFavourite, &QPushButton::clicked, this, Guarded(this, &TFlibrary::BFavouriteClick));
    connect(ui->BFolder, &QPushButton::clicked, this, Guarded(this, &TFlibrary::BFolderClick));
    connect(ui->BRemove, &QPushButton::clicked, this, Guarded(this, &TFlibrary::BRemoveClick));
    connect(chatsMenu_, &TChatsMenu::Said, this, &TFlibrary::Say);
    connect(ui->BImport, &QPushButton::clicked, this, Guarded(this, &TFlibrary::BImportClick));
    connect(ui->BShortcut, &QPushButton::clicked, this, Guarded(this, &TFlibrary::BShortcutClick));
    connect(pickerKeyGrab_, &TPickerKeyGrab::Pressed, this, &TFlibrary::PickerKeyPressed);
    connect(this, &TFlibrary::PickerKeyPressed, this, Guarded(this, &TFlibrary::Pick));
    if (DesktopOf(qgetenv("XDG_CURRENT_DESKTOP"), QGuiApplication::platformName()) == TDesktop::OtherX11 &&
        !LibraryDataFolder().isEmpty())
        if (const QString message = GrabRememberedKey(*pickerKeyGrab_, *pickerKeyState_); !message.isEmpty())
            Say(message);
    connect(ui->CopiedSize, &QComboBox::activated, this, Guarded(this, &TFlibrary::CopiedSizeChanged));
    connect(ui->AutoPaste, &QCheckBox::toggled, this, Guarded(this, &TFlibrary::AutoPasteToggled));
    connect(&pasteBack_, &TPasteBack::Done, this, Guarded(this, &TFlibrary::PasteDone));
    connect(ui->BClose, &QPushButton::clicked, this, Guarded(this, &TFlibrary::BCloseClick));
    connect(&clipboard_, &TFaceClipboard::Released, this, Guarded(this, &TFlibrary::ClipboardReleased));
    connect(&clipboard_, &TFaceClipboard::Kept, this, Guarded(this, &TFlibrary::ClipboardReleased));
    auto *escape = new QShortcut(QKeySequence(Qt::Key_Escape), this);
    connect(escape, &QShortcut::activated, this, Guarded(this, &TFlibrary::EscapePressed));
    auto *favourite = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_D), this);
    connect(favourite, &QShortcut::activated, this, Guarded(this, &TFlibrary::BFavouriteClick));
    auto *find = new QShortcut(QKeySequence::Find, this);
    connect(find, &QShortcut::activated, ui->Search, [this] { ui->Search->setFocus(Qt::ShortcutFocusReason); });

    FillPacks();
    ui->Faces->setFocus();
    NameForScreenReaders(this);
    ShowAsFrame(staticMetaObject);
    UseProgramSkin(*SkinData1);
    CentreOnDesktop(this);
}

TFlibrary::~TFlibrary() = default;

bool TFlibrary::Open(const QString &path, const TVerdict &verdict)
{
    if (asking_ > 0) {
        queued_.push_back({path, verdict});
        return true;
    }
    if (!path.isEmpty()) {
        TPackImport import(path, model_.Library(), &TApplication::EndRequested(), PrepareToShow);
        if (!Import(import, verdict))
            return false;
        PresentImported();
        return true;
    }
    if (view_ == TView::Pack && !model_.Pack(folder_))
        ShowView(TView::Recents);
    else if (ui->Packs->currentRow() < 0)
        ShowView(OpensAtFirstPack(model_) ? TView::Pack : TView::Recents,
                 model_.Packs().empty() ? QString() : model_.Packs().front().folder);
    Present();
    ShowMessages();
    return true;
}

bool TFlibrary::OpensAtFirstPack(const TLibraryModel &model)
{
    return model.Recents().empty() && !model.Packs().empty();
}

void TFlibrary::PrepareToShowLibrary(const std::vector<TLibraryPack> &packs, bool opensAtFirstPack)
{
    std::vector<TThumbnailToCome> faces;
    for (const TLibraryPack &pack : packs)
        faces.push_back({pack.FirstFace(), {}, PackSide});
    if (opensAtFirstPack && !packs.empty()) {
        const auto &first = packs.front().faces;
        for (const qsizetype i : FacesShownFirst(qsizetype(first.size())))
            faces.push_back({first[size_t(i)].file, {}, FaceSide});
    }
    PrepareFaceThumbnails(faces);
}

void TFlibrary::PrepareToShow(TImportedFile &file)
{
    file.scanned = ScanPackFolder(file.imported.folder);
    std::vector<TThumbnailToCome> faces;
    for (const qsizetype i : FacesShownFirst(file.imported.files.size()))
        faces.push_back({file.imported.files[i], file.pack.faces[size_t(i)].png, FaceSide});
    if (!file.imported.files.isEmpty())
        faces.push_back({file.imported.files[0], file.pack.faces[0].png, PackSide});
    PrepareFaceThumbnails(faces);
}

bool TFlibrary::Open(TPackImport &import)
{
    if (!Import(import))
        return false;
    PresentImported();
    return true;
}

void TFlibrary::PresentImported()
{
    // A pack comes from a click in Tessmir's window, most often: the library
    // opens beside it, so that the next click finds the next pack's button
    // rather than a face.
    if (isHidden() && desktop_.PacksWindow) {
        if (const std::optional<QRect> packs = desktop_.PacksWindow())
            PlaceBeside(this, *packs, LeastBeside);
    }
    Present();
    ShowMessages();
}

void TFlibrary::BeginAsking()
{
    ++asking_;
}

void TFlibrary::EndAsking()
{
    // Queued: the answer is acted on first, in the caller.
    if (--asking_ == 0 && (!queued_.empty() || pickWaiting_))
        QMetaObject::invokeMethod(this, &TFlibrary::OpenQueued, Qt::QueuedConnection);
}

void TFlibrary::OpenQueued()
{
    while (asking_ == 0 && !queued_.empty()) {
        const TQueued next = std::move(queued_.front());
        queued_.erase(queued_.begin());
        Open(next.path, next.verdict);
    }
    if (asking_ == 0 && std::exchange(pickWaiting_, false))
        Pick();
}

bool TFlibrary::Import(TPackImport &import, const TVerdict &verdict)
{
    TImportedFile file;
    try {
        file = import.Result();
    } catch (const EImportStopped &) {
        // The program is ending; nothing was written.
        return false;
    } catch (const EImportError &error) {
        // Whoever waits for the verdict has it before the box, which may
        // stay on the screen for as long as nobody is at the desktop.
        if (verdict)
            verdict(error.Text());
        // One box at a time: later refusals wait for this one's end.
        const TAsking asking(*this);
        TApplication::ShowException(QString::fromUtf8(error.what()),
                                    error.Detail().isEmpty() ? QString() : QStringLiteral("详细信息：") + error.Detail());
        return false;
    }
    if (verdict)
        verdict(QString());
    if (file.scanned)
        model_.RefreshPack(file.imported.folder, std::move(file.scanned));
    else
        model_.RefreshPack(file.imported.folder);
    FillPacks();
    ShowView(TView::Pack, file.imported.folder);
    importNote_ = file.imported.added == 0
                      ? QStringLiteral("这些表情已经在图片文件夹里了，没有新增表情")
                      : QStringLiteral("已导入 %1 个新表情").arg(file.imported.added);
    ShowCount(importNote_);
    if (const TLibraryPack *pack = model_.Pack(file.imported.folder)) {
        QStringList said;
        for (const TImportExport &done : AddAtImport(ChatPackOf(*pack), desktop_.home, desktop_.Pidgin()))
            said << (done.error.isEmpty() ? AddedText(*done.program, pack->name, done.result)
                                          : QStringLiteral("没能把“%1”加入 %2：%3")
                                                .arg(pack->name, QString::fromUtf8(done.program->title), done.error));
        if (!said.isEmpty())
            Say(said.join(QLatin1Char('\n')));
    }
    return true;
}

void TFlibrary::Present()
{
    show();
    setWindowState(windowState() & ~Qt::WindowMinimized);
    raise();
    activateWindow();
}

void TFlibrary::FillPacks()
{
    packIcons_->Cancel();
    chatShortcuts_.clear();
    filling_ = true;
    ui->Packs->clear();
    auto *recents = new QListWidgetItem(QStringLiteral("最近使用"), ui->Packs);
    recents->setData(Qt::AccessibleDescriptionRole, QStringLiteral("最近复制的 32 个表情"));
    auto *favourites = new QListWidgetItem(QStringLiteral("收藏"), ui->Packs);
    favourites->setData(Qt::AccessibleDescriptionRole, QStringLiteral("收藏的表情"));
    for (const TLibraryPack &pack : model_.Packs()) {
        // Decoded ahead, most often; otherwise on the queue's threads, never here.
        const std::optional<QPixmap> picture = packIcons_->Thumbnail(pack.FirstFace(), PackSide);
        auto *item = new QListWidgetItem(QIcon(picture && !picture->isNull() ? *picture : FacePlaceholder(PackSide)),
                                         QStringLiteral("%1\n%2 个表情").arg(pack.name, QString::number(pack.FaceCount())),
                                         ui->Packs);
        item->setData(FolderRole, pack.folder);
        item->setData(PictureRole, pack.FirstFace());
        item->setData(Qt::AccessibleTextRole, pack.name);
        item->setData(Qt::AccessibleDescriptionRole, QStringLiteral("%1 个表情").arg(pack.FaceCount()));
        item->setToolTip(PlainToolTip(pack.name));
    }
    filling_ = false;
    // The packs were scanned again: the faces an open picker shows are gone.
    if (picker_)
        picker_->Refresh();
}

void TFlibrary::PackIconDecoded(const QString &file, int side)
{
    if (side != PackSide)
        return;
    const std::optional<QPixmap> picture = packIcons_->Thumbnail(file, side);
    if (!picture || picture->isNull())
        return;
    for (int row = 0; row < ui->Packs->count(); ++row) {
        if (ui->Packs->item(row)->data(PictureRole).toString() == file)
            ui->Packs->item(row)->setIcon(QIcon(*picture));
    }
}

void TFlibrary::ShowView(TView view, const QString &folder, int row)
{
    view_ = view;
    folder_ = view == TView::Pack ? folder : QString();
    importNote_.clear();
    int listRow = -1;
    switch (view) {
    case TView::Recents: {
        listRow = RecentsRow;
        const auto faces = model_.Recents();
        ShowTitle(QStringLiteral("最近使用"));
        ShowCount(faces.empty() ? QStringLiteral("还没有复制过表情") : QStringLiteral("最近复制的 %1 个表情").arg(faces.size()));
        ShowFaces(faces, row);
        break;
    }
    case TView::Favourites: {
        listRow = FavouritesRow;
        const auto faces = model_.Favourites();
        ShowTitle(QStringLiteral("收藏"));
        ShowCount(faces.empty() ? QStringLiteral("还没有收藏表情：选中表情后按 Ctrl+D 收藏")
                                : QStringLiteral("收藏了 %1 个表情").arg(faces.size()));
        ShowFaces(faces, row);
        break;
    }
    case TView::Pack: {
        const TLibraryPack *pack = model_.Pack(folder);
        if (!pack) {
            ShowView(TView::Recents);
            return;
        }
        for (int i = FirstPackRow; i < ui->Packs->count(); ++i) {
            if (ui->Packs->item(i)->data(FolderRole).toString() == folder)
                listRow = i;
        }
        std::vector<const TLibraryFace *> faces;
        faces.reserve(pack->faces.size());
        for (const TLibraryFace &face : pack->faces)
            faces.push_back(&face);
        ShowTitle(pack->name);
        ShowCount(QStringLiteral("%1 个表情").arg(pack->FaceCount()));
        ShowFaces(faces, row);
        break;
    }
    case TView::Search: {
        const auto faces = model_.Search(ui->Search->text());
        ShowTitle(QStringLiteral("搜索“%1”").arg(ui->Search->text()));
        ShowCount(faces.empty() ? QStringLiteral("没有找到表情") : QStringLiteral("找到 %1 个表情").arg(faces.size()));
        ShowFaces(faces, row);
        break;
    }
    }
    filling_ = true;
    ui->Packs->setCurrentRow(listRow);
    filling_ = false;
    const bool packShown = view == TView::Pack;
    ui->BFolder->setEnabled(packShown);
    ui->BRemove->setEnabled(packShown);
    ui->BChats->setEnabled(packShown);
    setWindowTitle(packShown ? QStringLiteral("%1 - Tessmir 表情库").arg(title_) : QStringLiteral("Tessmir 表情库"));
}

void TFlibrary::ShowFaces(const std::vector<const TLibraryFace *> &faces, int row)
{
    std::vector<TGridFace> shown;
    shown.reserve(faces.size());
    for (const TLibraryFace *face : faces)
        shown.push_back({face, model_.IsFavourite(*face), ChatShortcut(*face)});
    ui->Faces->SetFaces(std::move(shown));
    if (ui->Faces->Count() > 0)
        ui->Faces->SetCurrentRow(qBound(0, row, ui->Faces->Count() - 1));
    FacesCurrentChanged();
}

QString TFlibrary::ChatShortcut(const TLibraryFace &face)
{
    const auto known = chatShortcuts_.constFind(face.id);
    if (known != chatShortcuts_.cend())
        return *known;
    // A face's shortcut for chats depends on its whole pack's.
    const TLibraryPack *pack = model_.Pack(QFileInfo(face.file).absolutePath());
    if (!pack)
        return {};
    const QStringList shortcuts = ChatShortcuts(ChatPackOf(*pack));
    for (qsizetype i = 0; i < shortcuts.size() && i < pack->FaceCount(); ++i)
        chatShortcuts_.insert(pack->faces[size_t(i)].id, shortcuts.at(i));
    return chatShortcuts_.value(face.id);
}

// The title is set a size larger in the regular face, not bold: the bold
// Chinese face, for a name that may hold any character, costs 3 MiB and its
// own search for fallbacks, for this one line.
void TFlibrary::ShowTitle(const QString &title)
{
    title_ = title;
    // A long pack name is cut with "…"; the tooltip shows all of it.
    const QString shown = ui->LTitle->fontMetrics().elidedText(title, Qt::ElideRight, qMax(ui->LTitle->width(), 40));
    ui->LTitle->setText(shown);
    ui->LTitle->setToolTip(shown == title ? QString() : PlainToolTip(title));
    ui->LTitle->setAccessibleName(title);
}

void TFlibrary::ShowCount(const QString &text)
{
    // Which packs are left out is decided by their names (ScanLibrary);
    // that some are is said in every view, as the packs list just ends.
    const qsizetype shown = qsizetype(model_.Packs().size());
    ui->LCount->setText(model_.PackFolders() <= shown
                            ? text
                            : QStringLiteral("%1；只显示了前 %2 个表情包（共 %3 个）").arg(text, QString::number(shown), QString::number(model_.PackFolders())));
}

void TFlibrary::ShowMessages(const QString &done)
{
    // What was done comes first: a record that could not be saved does not
    // undo a copy the user can paste.
    QStringList messages = model_.TakeMessages();
    if (!done.isEmpty())
        messages.prepend(done);
    if (!messages.isEmpty())
        Say(messages.join(QLatin1Char('\n')));
}

void TFlibrary::Say(const QString &text)
{
    ui->LHint->setText(text);
    // A screen reader hears the hint as it changes: its name is the text,
    // and a new name is sent to it as an event.
    ui->LHint->setAccessibleName(text);
}

void TFlibrary::Reshow()
{
    ShowView(view_, folder_, ui->Faces->CurrentRow());
}

bool TFlibrary::Copy(const TLibraryFace &face)
{
    const TCopiedFace copied = CopiedFace(face, model_.CopiedSize());
    if (!copied.error.isEmpty()) {
        Say(copied.error);
        return false;
    }
    if (!clipboard_.Copy(copied.png, face.file, face.name)) {
        Say(QStringLiteral("没能复制“%1”：剪贴板被别的程序占用了，请再试一次。").arg(face.name));
        return false;
    }
    const QString name = face.name;
    model_.NoteCopied(face);
    // The recents list changed order; what is shown there follows it.
    if (view_ == TView::Recents)
        ShowView(TView::Recents, QString(), 0);
    else if (view_ == TView::Search)
        Reshow();
    ShowMessages(QStringLiteral("已复制“%1”，粘贴到聊天窗口或文档里就是这张图片。").arg(name));
    return true;
}

void TFlibrary::Pick()
{
    // A question or box of the window's own holds the keyboard: the picker
    // comes once it is answered.
    if (asking_ > 0) {
        pickWaiting_ = true;
        return;
    }
    if (!picker_) {
        picker_ = std::make_unique<TFpicker>(model_);
        connect(picker_.get(), &TFpicker::Chosen, this, Guarded(this, &TFlibrary::PickerChosen));
        connect(picker_.get(), &TFpicker::Dismissed, this, Guarded(this, &TFlibrary::PickerDismissed));
    }
    if (!picker_->isVisible()) {
        // Asked before the picker is shown, which then has the keyboard. One
        // of this program's own windows is no window to paste into.
        returnTo_ = ActiveWindow();
        if (returnTo_ != 0 && isVisible() && returnTo_ == winId())
            returnTo_ = 0;
    }
    pickedAt_ = QCursor::pos();
    ActOnUserRequestNow();
    picker_->Pick(pickedAt_);
}

void TFlibrary::PickerChosen(const TLibraryFace &face)
{
    if (!Copy(face)) {
        // Copy said why in the library window, which may be hidden.
        Notify(ui->LHint->text());
        PickerDismissed();
        return;
    }
    const bool paste = model_.AutoPaste();
    returning_ = true;
    chosen_ = true;
    pasteBack_.Return(std::exchange(returnTo_, 0),
                      paste ? TPasteBack::TAction::ReturnFocusAndPaste : TPasteBack::TAction::ReturnFocus);
}

void TFlibrary::PickerDismissed()
{
    if (returnTo_ == 0) {
        EndIfUnneeded();
        return;
    }
    returning_ = true;
    pasteBack_.Return(std::exchange(returnTo_, 0), TPasteBack::TAction::ReturnFocus);
}

void TFlibrary::PasteDone(TPasteResult result)
{
    returning_ = false;
    // A face copied but not pasted waits for the user's own Ctrl+V.
    if (std::exchange(chosen_, false) && result != TPasteResult::Pasted)
        Notify(QStringLiteral("已复制，按 Ctrl+V 粘贴"));
    EndIfUnneeded();
}

void TFlibrary::Notify(const QString &text)
{
    if (!notice_) {
        notice_ = std::make_unique<TPickNotice>();
        connect(notice_.get(), &TPickNotice::Gone, this, Guarded(this, &TFlibrary::EndIfUnneeded));
    }
    notice_->Show(text, pickedAt_);
}

bool TFlibrary::PickerUnseen() const
{
    return !(picker_ && picker_->isVisible()) && !(notice_ && notice_->isVisible()) && !returning_;
}

bool TFlibrary::Unseen() const
{
    return !isVisible() && PickerUnseen();
}

void TFlibrary::EndIfUnneeded()
{
    if (Unseen())
        LetGo();
}

void TFlibrary::LetGo()
{
    // With a face copied, the program stays, windowless, until a clipboard
    // manager says it keeps the face or another program takes the clipboard.
    if (!clipboard_.Holding())
        emit Ended();
    else if (TFaceClipboard::ManagerRuns())
        clipboard_.AskManagerToKeep();
}

void TFlibrary::ToggleFavourite(const TLibraryFace &face)
{
    const QString name = face.name;
    const bool now = model_.ToggleFavourite(face);
    Reshow();
    ShowMessages(now ? QStringLiteral("已收藏“%1”").arg(name) : QStringLiteral("已取消收藏“%1”").arg(name));
}

void TFlibrary::SearchEdited(const QString &text)
{
    if (text.trimmed().isEmpty()) {
        ShowView(TView::Recents);
        return;
    }
    ShowView(TView::Search);
}

void TFlibrary::SearchReturnPressed()
{
    if (const TLibraryFace *face = ui->Faces->CurrentFace())
        Copy(*face);
}

void TFlibrary::PacksRowChanged(int row)
{
    if (filling_ || row < 0)
        return;
    ui->Search->clear();
    if (row == RecentsRow)
        ShowView(TView::Recents);
    else if (row == FavouritesRow)
        ShowView(TView::Favourites);
    else
        ShowView(TView::Pack, ui->Packs->item(row)->data(FolderRole).toString());
}

void TFlibrary::FacesChosen(int row)
{
    if (const TLibraryFace *face = ui->Faces->Face(row))
        Copy(*face);
}

void TFlibrary::FacesFavouriteRequested(int row)
{
    if (const TLibraryFace *face = ui->Faces->Face(row))
        ToggleFavourite(*face);
}

void TFlibrary::FacesCurrentChanged()
{
    const TLibraryFace *face = ui->Faces->CurrentFace();
    const bool favourite = face && model_.IsFavourite(*face);
    ui->BFavourite->setText(favourite ? QStringLiteral("★ 取消收藏(&F)") : QStringLiteral("☆ 收藏(&F)"));
    ui->BFavourite->setAccessibleName(favourite ? QStringLiteral("取消收藏") : QStringLiteral("收藏"));
    ui->BFavourite->setEnabled(face != nullptr);
}

void TFlibrary::FacesMenuRequested(const QPoint &position)
{
    const QModelIndex index = ui->Faces->indexAt(position);
    const TLibraryFace *face = ui->Faces->Face(index.row());
    if (!face)
        return;
    ui->Faces->SetCurrentRow(index.row());
    QMenu menu(this);
    QAction *copy = menu.addAction(QStringLiteral("复制"));
    QAction *favourite = menu.addAction(model_.IsFavourite(*face) ? QStringLiteral("取消收藏") : QStringLiteral("收藏"));
    favourite->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_D));
    QAction *folder = menu.addAction(QStringLiteral("打开所在文件夹"));
    QAction *chosen = nullptr;
    {
        const TAsking asking(*this);
        chosen = menu.exec(ui->Faces->viewport()->mapToGlobal(position));
    }
    face = ui->Faces->Face(index.row());
    if (!chosen || !face)
        return;
    if (chosen == copy)
        Copy(*face);
    else if (chosen == favourite)
        ToggleFavourite(*face);
    else if (chosen == folder)
        desktop_.OpenFolder(QUrl::fromLocalFile(QFileInfo(face->file).absolutePath()));
}

void TFlibrary::PacksMenuRequested(const QPoint &position)
{
    QListWidgetItem *item = ui->Packs->itemAt(position);
    if (!item || ui->Packs->row(item) < FirstPackRow)
        return;
    ui->Packs->setCurrentItem(item);
    QMenu menu(this);
    QAction *folder = menu.addAction(QStringLiteral("打开文件夹"));
    // Its actions are handled where the menu is the button's.
    menu.addMenu(chatsMenu_);
    QAction *remove = menu.addAction(QStringLiteral("删除表情包…"));
    QAction *chosen = nullptr;
    {
        const TAsking asking(*this);
        chosen = menu.exec(ui->Packs->viewport()->mapToGlobal(position));
    }
    if (chosen == folder)
        BFolderClick();
    else if (chosen == remove)
        BRemoveClick();
}

void TFlibrary::BFavouriteClick()
{
    if (const TLibraryFace *face = ui->Faces->CurrentFace())
        ToggleFavourite(*face);
}

void TFlibrary::BFolderClick()
{
    if (view_ == TView::Pack)
        desktop_.OpenFolder(QUrl::fromLocalFile(folder_));
}

void TFlibrary::BRemoveClick()
{
    const TLibraryPack *pack = view_ == TView::Pack ? model_.Pack(folder_) : nullptr;
    if (!pack)
        return;
    // Where no trash can be had the user is told so and asked whether the
    // pack may go for good, rather than only told afterwards that it failed.
    const QString noTrash = model_.WhyNoTrash(folder_);
    const bool forGood = !noTrash.isEmpty();
    const QString question =
        forGood ? QStringLiteral("这个磁盘上没有可用的回收站（%1）。要永久删除表情包“%2”吗？它的 %3 个表情将无法恢复。")
                      .arg(noTrash, pack->name, QString::number(pack->FaceCount()))
                : QStringLiteral("要删除表情包“%1”吗？\n它的文件夹和其中的 %2 个表情会被移到回收站，需要时可以从回收站还原。")
                      .arg(pack->name, QString::number(pack->FaceCount()));
    const QString folder = folder_;
    {
        const TAsking asking(*this);
        if (!desktop_.Confirm(this, question, forGood ? QStringLiteral("永久删除") : QStringLiteral("移到回收站")))
            return;
    }
    // Looked up again: nothing that arrived during the question has run, but
    // the pointer is not trusted across a loop of events.
    pack = model_.Pack(folder);
    if (!pack || view_ != TView::Pack || folder_ != folder)
        return;
    const QString name = pack->name;
    // What the chat programs were given is recorded in the pack's folder:
    // they are cleaned while it is still there.
    QString uncleaned;
    try {
        RemoveEverywhere(ChatPackOf(*pack), desktop_.home, desktop_.Pidgin());
    } catch (const EChatError &error) {
        uncleaned = QStringLiteral("没能把它从聊天程序中全部移除：%1").arg(QString::fromStdString(error.what()));
    }
    const QString removed =
        model_.RemovePack(folder_, forGood ? TLibraryModel::TRemoval::ForGood : TLibraryModel::TRemoval::ToTrash);
    FillPacks();
    if (removed.isEmpty()) {
        ShowView(model_.Pack(folder_) ? TView::Pack : TView::Recents, folder_);
        ShowMessages(uncleaned);
        return;
    }
    ShowView(TView::Recents);
    const QString moved = (forGood ? QStringLiteral("表情包“%1”已永久删除。") : QStringLiteral("表情包“%1”已移到回收站。")).arg(name);
    ShowMessages(uncleaned.isEmpty() ? moved : moved + QLatin1Char('\n') + uncleaned);
}

void TFlibrary::BImportClick()
{
    QString path;
    {
        const TAsking asking(*this);
        path = desktop_.ChoosePack(this);
    }
    if (path.isEmpty())
        return;
    TPackImport import(path, model_.Library(), &TApplication::EndRequested(), PrepareToShow);
    Import(import);
}

void TFlibrary::BShortcutClick()
{
    const TPickerCommand command{QCoreApplication::applicationFilePath(), {QStringLiteral("--pick")}};
    const std::unique_ptr<TPickerKeyBinding> binding =
        SessionKeyBinding(DesktopOf(qgetenv("XDG_CURRENT_DESKTOP"), QGuiApplication::platformName()), command,
                          *pickerKeyGrab_, *pickerKeyState_);
    TFshortcut dialog(binding.get(), UnsupportedDesktopMessage(command), this);
    const TAsking asking(*this);
    dialog.exec();
}

void TFlibrary::CopiedSizeChanged(int index)
{
    if (index < 0 || index >= int(std::size(CopiedSizes)))
        return;
    model_.SetCopiedSize(CopiedSizes[index]);
    ui->Faces->SetCopiedSize(CopiedSizes[index]);
    ShowMessages();
}

void TFlibrary::BCloseClick()
{
    close();
}

void TFlibrary::EscapePressed()
{
    if (!ui->Search->text().isEmpty()) {
        ui->Search->clear();
        ShowView(TView::Recents);
        ui->Faces->setFocus();
        return;
    }
    close();
}

void TFlibrary::ClipboardReleased()
{
    if (Unseen())
        emit Ended();
}

void TFlibrary::AutoPasteToggled(bool checked)
{
    model_.SetAutoPaste(checked);
    ShowMessages();
}

void TFlibrary::FirstFramePainted()
{
    // The button shows only over a search typed, never in the first frame;
    // its icon is looked up through the desktop's icon theme, which costs
    // nearly half as much as the rest of the window's building.
    ui->Search->setClearButtonEnabled(true);
    // So does the pinyin, ICU's start above all (80 ms and 5 MiB).
    model_.ReadPinyinAhead();
}

bool TFlibrary::event(QEvent *event)
{
    // Queued, so that it runs once this paint's frame is on its way.
    if (event->type() == QEvent::Paint && !std::exchange(painted_, true))
        QMetaObject::invokeMethod(this, &TFlibrary::FirstFramePainted, Qt::QueuedConnection);
    // What another library that runs at once starred or copied shows when the
    // user comes back to this window (never before the first frame).
    if (event->type() == QEvent::WindowActivate && painted_ && model_.TakeUpOthersChanges())
        Reshow();
    return QWidget::event(event);
}

void TFlibrary::closeEvent(QCloseEvent *event)
{
    event->accept();
    // The picker may still be open, or its paste under way; the window
    // itself is still visible here.
    if (PickerUnseen())
        LetGo();
}

void TFlibrary::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    ShowTitle(title_);
}

bool TFlibrary::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == ui->Packs && event->type() == QEvent::FocusOut && ui->Packs->currentRow() >= 0) {
        // The current pack no longer has the keyboard; a screen reader hears so.
        QAccessible::State changed;
        changed.focused = true;
        QAccessibleStateChangeEvent lost(ui->Packs, changed);
        lost.setChild(ui->Packs->currentRow());
        QAccessible::updateAccessibility(&lost);
    }
    return QWidget::eventFilter(watched, event);
}
