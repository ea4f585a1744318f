#include "WindowSetup.h"

#include "StoredImage.h"

#include <QAbstractButton>
#include <QAccessible>
#include <QAccessibleWidget>
#include <QApplication>
#include <QCoreApplication>
#include <QEvent>
#include <QGuiApplication>
#include <QLabel>
#include <QLibraryInfo>
#include <QScreen>
#include <QSet>
#include <QTextDocument>
#include <QTranslator>
#include <QWidget>

#include <algorithm>
#include <functional>
#include <optional>

namespace {

// The classes of the windows a screen reader is to see as frames.
QSet<QString> frameClasses;

// Where a window of frame size frame goes on the free area available.
using TPlacing = std::function<QPoint(const QSize &frame, const QRect &available)>;

// Before it is mapped, a window has no frame: it is placed as if its client
// area were all of it. Once the window manager has framed it, this places it
// again, frame and all, unless the user has moved it meanwhile; then it goes.
class TFramePlacing : public QObject {
public:
    TFramePlacing(QWidget *window, TPlacing placing)
        : QObject(window)
        , window_(window)
        , placing_(std::move(placing))
    {
        // A window placed again before it was framed keeps one placing.
        for (QObject *child : window->children()) {
            if (auto *earlier = dynamic_cast<TFramePlacing *>(child); earlier && earlier != this) {
                window->removeEventFilter(earlier);
                earlier->deleteLater();
            }
        }
        window->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject *, QEvent *event) override
    {
        if (event->type() == QEvent::Show)
            shown_ = window_->pos();
        // Where the frame is known as the window is shown, it is placed at once.
        if (shown_ && (event->type() == QEvent::Show || event->type() == QEvent::Move || event->type() == QEvent::Resize) &&
            window_->frameGeometry().size() != window_->size()) {
            window_->removeEventFilter(this);
            deleteLater();
            // A maximised or fullscreen window is where the window manager put it.
            const bool placedByTheDesktop = window_->windowState() & (Qt::WindowMaximized | Qt::WindowFullScreen);
            if (window_->pos() == *shown_ && !placedByTheDesktop)
                window_->move(placing_(window_->frameGeometry().size(), window_->screen()->availableGeometry()));
        }
        return false;
    }

private:
    QWidget *window_;
    TPlacing placing_;
    std::optional<QPoint> shown_;
};

} // namespace

// Qt asks with the object's class name first, and may ask about an object
// on its way out; the name alone says whether the object is one of ours.
QAccessibleInterface *WindowAsFrame(const QString &className, QObject *object)
{
    if (!frameClasses.contains(className))
        return nullptr;
    return new QAccessibleWidget(static_cast<QWidget *>(object), QAccessible::Window);
}

bool LoadQtTranslation(const QString &catalogue)
{
    auto *translator = new QTranslator(QCoreApplication::instance());
    if (!translator->load(catalogue + QStringLiteral("_zh_CN"), QLibraryInfo::path(QLibraryInfo::TranslationsPath)) ||
        !QCoreApplication::installTranslator(translator)) {
        delete translator;
        return false;
    }
    return true;
}

QIcon ProgramIcon()
{
    QIcon icon;
    for (const int side : {16, 22, 24, 32, 48, 64, 128})
        icon.addPixmap(QPixmap::fromImage(StoredImage(QStringLiteral(":/icons/%1x%1/apps/tessmir.qimg").arg(side))));
    return icon;
}

QString PlainToolTip(const QString &text)
{
    // Always markup, so always read as markup: the text escaped, its line
    // breaks and runs of blanks kept.
    return text.isEmpty() ? QString() : Qt::convertFromPlainText(text, Qt::WhiteSpacePre);
}

QPoint CentredPosition(const QSize &frame, const QRect &available)
{
    const QPoint centred = available.center() - QRect(QPoint(), frame).center();
    return {qMax(available.left(), centred.x()), qMax(available.top(), centred.y())};
}

void CentreOnDesktop(QWidget *window)
{
    window->move(CentredPosition(window->frameGeometry().size(), window->screen()->availableGeometry()));
    new TFramePlacing(window, CentredPosition);
}

QRect BesideGeometry(const QRect &other, const QSize &frame, const QSize &least, const QRect &available)
{
    // Across the side, level with the other window's top (or left) edge as
    // far as the screen allows; a window larger than the screen keeps its
    // top-left corner on it.
    const auto level = [](int edge, int length, int from, int to) {
        return std::clamp(edge, from, qMax(from, to + 1 - length));
    };
    const int top = level(other.top(), frame.height(), available.top(), available.bottom());
    const int left = level(other.left(), frame.width(), available.left(), available.right());
    const int right = available.right() - other.right();
    const int leftRoom = other.left() - available.left();
    const int below = available.bottom() - other.bottom();
    const int above = other.top() - available.top();
    const QRect sides[] = {
        QRect(other.right() + 1, top, qMin(frame.width(), right), frame.height()),
        QRect(other.left() - qMin(frame.width(), leftRoom), top, qMin(frame.width(), leftRoom), frame.height()),
        QRect(left, other.bottom() + 1, frame.width(), qMin(frame.height(), below)),
        QRect(left, other.top() - qMin(frame.height(), above), frame.width(), qMin(frame.height(), above)),
    };
    for (const QRect &side : sides) {
        if (side.width() >= least.width() && side.height() >= least.height() && available.contains(side))
            return side;
    }
    // No room: the window at its size, pushed onto the screen from each side
    // in turn, where it hides least of the other.
    QRect best;
    qint64 hidden = -1;
    for (const QRect &side : sides) {
        const QRect placed(level(side.left(), frame.width(), available.left(), available.right()),
                           level(side.top(), frame.height(), available.top(), available.bottom()), frame.width(),
                           frame.height());
        const QRect covered = placed.intersected(other);
        const qint64 area = covered.isEmpty() ? 0 : qint64(covered.width()) * covered.height();
        if (hidden < 0 || area < hidden) {
            best = placed;
            hidden = area;
        }
    }
    return best;
}

void PlaceBeside(QWidget *window, const QRect &other, const QSize &least)
{
    if (QScreen *screen = QGuiApplication::screenAt(other.center()))
        window->setScreen(screen);
    // What the frame adds is known only once the window manager has framed
    // the window: until then, nothing.
    const QSize wanted = window->size();
    const TPlacing placing = [window, other, least, wanted](const QSize &frame, const QRect &available) {
        const QSize decoration = frame - window->size();
        const QRect placed = BesideGeometry(other, wanted + decoration, least + decoration, available);
        window->resize(placed.size() - decoration);
        return placed.topLeft();
    };
    window->move(placing(window->frameGeometry().size(), window->screen()->availableGeometry()));
    new TFramePlacing(window, placing);
}

void ShowAsFrame(const QMetaObject &windowClass)
{
    frameClasses.insert(QLatin1String(windowClass.className()));
}

namespace {

// text without its accelerator marks: "(&H)" goes whole, and so does an "&"
// before any character but another "&".
QString WithoutAccelerators(const QString &text)
{
    QString plain;
    plain.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text[i] == QLatin1Char('(') && i + 3 < text.size() && text[i + 1] == QLatin1Char('&') &&
            text[i + 3] == QLatin1Char(')') && text[i + 2] != QLatin1Char('\n')) {
            i += 3;
            continue;
        }
        if (text[i] == QLatin1Char('&') && i + 1 < text.size() && text[i + 1] != QLatin1Char('&'))
            continue;
        plain += text[i];
    }
    return plain;
}

} // namespace

// Without a regular expression: compiling one at start costs the program
// half a megabyte of resident memory.
void NameForScreenReaders(QWidget *window)
{
    for (QAbstractButton *button : window->findChildren<QAbstractButton *>()) {
        if (button->text().contains(QLatin1Char('&')) && button->accessibleName().isEmpty())
            button->setAccessibleName(WithoutAccelerators(button->text()));
    }
    // A field is named after its label ("用户名(&U)：" names it "用户名：").
    for (QLabel *label : window->findChildren<QLabel *>()) {
        if (!label->text().contains(QLatin1Char('&')) || !label->accessibleName().isEmpty())
            continue;
        const QString name = WithoutAccelerators(label->text());
        label->setAccessibleName(name);
        if (QWidget *field = label->buddy(); field && field->accessibleName().isEmpty())
            field->setAccessibleName(name);
    }
}

void UseSharpPictures(QWidget *window)
{
    if (qApp->devicePixelRatio() <= 1)
        return;
    for (QAbstractButton *button : window->findChildren<QAbstractButton *>()) {
        const QPixmap sharp = button->icon().pixmap(button->iconSize(), 2.0);
        if (!sharp.isNull() && sharp.devicePixelRatio() >= 2)
            button->setIcon(QIcon(sharp));
    }
}
