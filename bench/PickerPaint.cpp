// Preloaded into a running face library whose quick picker is timed (under
// X11): each time the picker is shown and its window has reached the X
// server whole, every pixel of it, it prints the monotonic clock on a line of
// its own, then closes the picker, as Esc would, for the next start.
//
// The end of the paint is seen from the server's side, as FirstPaint sees
// it: at the first paint after the window is shown, a connection of its own
// asks the damage extension for every rectangle drawn into the window, and
// the rectangles are awaited until they cover it.

#include "Clock.h"
#include "DamageConnection.h"

#include <QCoreApplication>
#include <QEvent>
#include <QGuiApplication>
#include <QRegion>
#include <QSocketNotifier>
#include <QWidget>

#include <xcb/damage.h>
#include <xcb/xcb.h>

#include <cstdio>
#include <cstdlib>
#include <unistd.h>

namespace {

[[noreturn]] void Fail(const char *why)
{
    std::fprintf(stderr, "PickerPaint: %s\n", why);
    _exit(1);
}

// The picker's window as the server draws it, once per showing.
class TPickerWatch : public QObject {
public:
    TPickerWatch()
    {
        connection_ = DamageConnection(notifyEvent_, Fail);
        auto *events = new QSocketNotifier(xcb_get_file_descriptor(connection_), QSocketNotifier::Read, this);
        connect(events, &QSocketNotifier::activated, this, &TPickerWatch::Drain);
    }

    bool eventFilter(QObject *watched, QEvent *event) override
    {
        auto *widget = qobject_cast<QWidget *>(watched);
        if (!widget || !widget->isWindow() || widget->objectName() != QLatin1String("Fpicker"))
            return false;
        if (event->type() == QEvent::Show)
            awaiting_ = true;
        if (event->type() == QEvent::Paint && awaiting_) {
            awaiting_ = false;
            Watch(widget);
        }
        return false;
    }

private:
    void Watch(QWidget *picker)
    {
        picker_ = picker;
        const auto window = xcb_window_t(picker->winId());
        xcb_get_geometry_reply_t *geometry =
            xcb_get_geometry_reply(connection_, xcb_get_geometry(connection_, window), nullptr);
        if (!geometry)
            Fail("the picker's window is gone");
        whole_ = QRegion(0, 0, geometry->width, geometry->height);
        drawn_ = QRegion();
        std::free(geometry);
        if (damage_)
            xcb_damage_destroy(connection_, damage_);
        damage_ = xcb_generate_id(connection_);
        xcb_damage_create(connection_, damage_, window, XCB_DAMAGE_REPORT_LEVEL_RAW_RECTANGLES);
        // A round trip: the damage object is in place before the program
        // sends any of its frame.
        std::free(xcb_get_input_focus_reply(connection_, xcb_get_input_focus(connection_), nullptr));
        watching_ = true;
    }

    void Drain()
    {
        while (xcb_generic_event_t *event = xcb_poll_for_event(connection_)) {
            if ((event->response_type & 0x7f) == notifyEvent_ && watching_) {
                const auto *notify = reinterpret_cast<const xcb_damage_notify_event_t *>(event);
                drawn_ += QRect(notify->area.x, notify->area.y, notify->area.width, notify->area.height);
            }
            std::free(event);
        }
        if (xcb_connection_has_error(connection_))
            Fail("the X server closed the connection");
        if (watching_ && (whole_ - drawn_).isEmpty()) {
            watching_ = false;
            std::printf("%lld\n", MonotonicNanoseconds());
            std::fflush(stdout);
            // Hidden as the picker hides itself, which counts as Esc.
            picker_->hide();
        }
    }

    xcb_connection_t *connection_;
    uint8_t notifyEvent_ = 0;
    xcb_damage_damage_t damage_ = 0;
    QWidget *picker_ = nullptr;
    QRegion whole_;
    QRegion drawn_;
    bool awaiting_ = false;
    bool watching_ = false;
};

void Install()
{
    if (qobject_cast<QGuiApplication *>(QCoreApplication::instance()))
        QCoreApplication::instance()->installEventFilter(new TPickerWatch);
}

} // namespace

Q_COREAPP_STARTUP_FUNCTION(Install)
