#include "LibraryDesktop.h"

#include "PidginControl.h"
#include "QtX11.h"
#include "WindowSetup.h"

#include <QByteArray>
#include <QDesktopServices>
#include <QGuiApplication>
#include <QDir>
#include <QFileDialog>
#include <QMessageBox>
#include <QPushButton>

#include <cstdlib>
#include <memory>

namespace {

// A reply of xcb's, freed with it.
template <typename TReply>
using TX11Reply = std::unique_ptr<TReply, decltype(&std::free)>;

template <typename TReply>
TX11Reply<TReply> Owned(TReply *reply)
{
    return TX11Reply<TReply>(reply, &std::free);
}

// Tessmir's window of packs, the topmost if the user runs more than one:
// the client windows the window manager lists, top first, whose role is
// Tessmir's. (At worst another program's window of that role is the one the
// library opens beside.) The frame is the window and the extents the window
// manager says its frame adds.
std::optional<QRect> X11PacksWindow()
{
    xcb_connection_t *x11 = QtX11Connection();
    if (!x11)
        return std::nullopt;
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(x11)).data->root;
    const QByteArray stacking = X11Property(x11, root, X11Atom(x11, "_NET_CLIENT_LIST_STACKING", true), XCB_ATOM_WINDOW, 4096);
    const xcb_atom_t role = X11Atom(x11, "WM_WINDOW_ROLE", true);
    const xcb_atom_t extents = X11Atom(x11, "_NET_FRAME_EXTENTS", true);
    const auto *windows = reinterpret_cast<const xcb_window_t *>(stacking.constData());
    for (qsizetype i = stacking.size() / qsizetype(sizeof(xcb_window_t)) - 1; i >= 0; --i) {
        const xcb_window_t window = windows[i];
        QByteArray windowRole = X11Property(x11, window, role, XCB_ATOM_STRING, 16);
        if (windowRole.endsWith('\0'))
            windowRole.chop(1);
        if (windowRole != QByteArray(PacksWindowRole))
            continue;
        const auto attributes = Owned(xcb_get_window_attributes_reply(x11, xcb_get_window_attributes(x11, window), nullptr));
        const auto geometry = Owned(xcb_get_geometry_reply(x11, xcb_get_geometry(x11, window), nullptr));
        const auto origin = Owned(
            xcb_translate_coordinates_reply(x11, xcb_translate_coordinates(x11, window, root, 0, 0), nullptr));
        if (!attributes || attributes->map_state != XCB_MAP_STATE_VIEWABLE || !geometry || !origin)
            continue;
        QRect frame(origin->dst_x, origin->dst_y, geometry->width, geometry->height);
        const QByteArray sides = X11Property(x11, window, extents, XCB_ATOM_CARDINAL, 4);
        if (sides.size() == 4 * qsizetype(sizeof(uint32_t))) {
            const auto *side = reinterpret_cast<const uint32_t *>(sides.constData());
            // Left, right, top, bottom; a window manager's, so bounded.
            const auto width = [](uint32_t extent) { return int(qMin<uint32_t>(extent, 1024)); };
            frame.adjust(-width(side[0]), -width(side[2]), width(side[1]), width(side[3]));
        }
        // The X server counts device pixels; windows are placed in Qt's.
        const qreal ratio = qGuiApp->devicePixelRatio();
        return QRect((QPointF(frame.topLeft()) / ratio).toPoint(), (QSizeF(frame.size()) / ratio).toSize());
    }
    return std::nullopt;
}

} // namespace

TLibraryDesktop DesktopLibraryDesktop()
{
    TLibraryDesktop desktop;
    desktop.OpenFolder = [](const QUrl &folder) { QDesktopServices::openUrl(folder); };
    desktop.ChoosePack = [](QWidget *window) {
        return QFileDialog::getOpenFileName(window, QStringLiteral("导入表情包"), QDir::homePath(),
                                            QStringLiteral("表情包 (*.eip *.cfc *.EIP *.CFC)"));
    };
    desktop.Confirm = [](QWidget *window, const QString &question, const QString &yes) {
        QMessageBox box(QMessageBox::Question, QStringLiteral("Tessmir 表情库"), question, QMessageBox::NoButton,
                        window);
        // The question names a pack, whose name is the pack's text, never markup.
        box.setTextFormat(Qt::PlainText);
        QPushButton *accept = box.addButton(yes, QMessageBox::AcceptRole);
        box.setDefaultButton(box.addButton(QStringLiteral("取消"), QMessageBox::RejectRole));
        box.exec();
        return box.clickedButton() == accept;
    };
    desktop.home = QDir::homePath();
    desktop.PacksWindow = X11PacksWindow;
    // Connected at first use: the bus is asked only when the user turns to
    // the chat programs, never at start, where none may run.
    auto bus = std::make_shared<std::unique_ptr<TPidginBus>>();
    desktop.Pidgin = [bus]() -> TPidginControl & {
        if (!*bus)
            *bus = std::make_unique<TPidginBus>();
        return **bus;
    };
    return desktop;
}
