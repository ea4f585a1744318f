#include "PickNotice.h"

#include "Upicker.h"

#include <QAccessible>
#include <QGuiApplication>
#include <QLabel>
#include <QScreen>
#include <QSocketNotifier>
#include <QVBoxLayout>

// Xlib's own names, which clash with Qt's, come after Qt's headers.
#include <X11/Xlib.h>
#include <X11/extensions/XInput2.h>

namespace {

// Long enough to be read twice; a screen reader has read it by then.
constexpr int ShownFor = 4000;

} // namespace

// Every key pressed and button clicked on the desktop, whichever window has
// them: the notice never has the keyboard, and goes at the user's next key
// (their own Ctrl+V, say) wherever it is typed. XInput's raw events reach
// every client that asks, without taking anything from the window that has
// the keyboard.
class TPickNotice::TDesktopInput {
public:
    explicit TDesktopInput(QWidget *notice)
        : display_(XOpenDisplay(nullptr))
    {
        int event = 0, error = 0;
        int major = 2, minor = 1;
        if (!display_ || !XQueryExtension(display_, "XInputExtension", &opcode_, &event, &error) ||
            XIQueryVersion(display_, &major, &minor) != Success)
            return;
        unsigned char bits[XIMaskLen(XI_LASTEVENT)] = {};
        XISetMask(bits, XI_RawKeyPress);
        XISetMask(bits, XI_RawButtonPress);
        XIEventMask mask{XIAllMasterDevices, int(sizeof bits), bits};
        XISelectEvents(display_, DefaultRootWindow(display_), &mask, 1);
        XFlush(display_);
        notifier_ = std::make_unique<QSocketNotifier>(ConnectionNumber(display_), QSocketNotifier::Read);
        QObject::connect(notifier_.get(), &QSocketNotifier::activated, notice, [this, notice] {
            bool pressed = false;
            while (XPending(display_) > 0) {
                XEvent event;
                XNextEvent(display_, &event);
                pressed = pressed || (event.xcookie.type == GenericEvent && event.xcookie.extension == opcode_);
            }
            // Later: this object goes as the notice hides.
            if (pressed)
                QMetaObject::invokeMethod(notice, &QWidget::hide, Qt::QueuedConnection);
        });
    }
    ~TDesktopInput()
    {
        notifier_.reset();
        if (display_)
            XCloseDisplay(display_);
    }
    TDesktopInput(const TDesktopInput &) = delete;
    TDesktopInput &operator=(const TDesktopInput &) = delete;

private:
    Display *display_;
    int opcode_ = 0;
    std::unique_ptr<QSocketNotifier> notifier_;
};

TPickNotice::~TPickNotice() = default;

TPickNotice::TPickNotice(QWidget *parent)
    : QWidget(parent, Qt::ToolTip | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint)
    , text_(new QLabel(this))
{
    setObjectName(QStringLiteral("PickNotice"));
    setAttribute(Qt::WA_ShowWithoutActivating);
    setFocusPolicy(Qt::NoFocus);
    text_->setObjectName(QStringLiteral("LNotice"));
    text_->setTextFormat(Qt::PlainText);
    text_->setMargin(8);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(text_);
    setStyleSheet(QStringLiteral("#PickNotice { border: 1px solid palette(dark); }"));
    timer_.setSingleShot(true);
    connect(&timer_, &QTimer::timeout, this, &QWidget::hide);
}

void TPickNotice::Show(const QString &text, QPoint at)
{
    text_->setText(text);
    text_->setAccessibleName(text);
    setWindowTitle(text);
    setAccessibleName(text);
    adjustSize();
    const QScreen *screen = QGuiApplication::screenAt(at);
    if (!screen)
        screen = QGuiApplication::primaryScreen();
    move(PickerPosition(at, size(), screen->availableGeometry()));
    show();
    raise();
    if (QGuiApplication::platformName() == QLatin1String("xcb"))
        input_ = std::make_unique<TDesktopInput>(this);
    QAccessibleEvent alert(text_, QAccessible::Alert);
    QAccessible::updateAccessibility(&alert);
    timer_.start(ShownFor);
}

void TPickNotice::mousePressEvent(QMouseEvent *event)
{
    QWidget::mousePressEvent(event);
    hide();
}

void TPickNotice::keyPressEvent(QKeyEvent *event)
{
    QWidget::keyPressEvent(event);
    hide();
}

void TPickNotice::hideEvent(QHideEvent *event)
{
    QWidget::hideEvent(event);
    timer_.stop();
    input_.reset();
    emit Gone();
}
