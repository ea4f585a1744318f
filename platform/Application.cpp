#include "Application.h"

#include "AccessibleTabs.h"
#include "FileSystem.h"

#include <QAbstractButton>
#include <QAccessible>
#include <QAccessibleWidget>
#include <QLibraryInfo>
#include <QMessageBox>
#include <QRegularExpression>
#include <QScreen>
#include <QSettings>
#include <QTranslator>
#include <QWindow>

#include <optional>

namespace {

// The program's windows made straight from QWidget (the main window, the
// importer's) are frames to a screen reader, not fillers.
QAccessibleInterface *WindowAsFrame(const QString &, QObject *object)
{
    auto *widget = qobject_cast<QWidget *>(object);
    if (widget && widget->isWindow() && widget->metaObject()->superClass() == &QWidget::staticMetaObject)
        return new QAccessibleWidget(widget, QAccessible::Window);
    return nullptr;
}

// Before it is mapped, a window has no frame: it is placed as if its client
// area were all of it. Once the window manager has framed it, this places it
// again, frame and all, unless the user has moved it meanwhile; then it goes.
class TFrameCentring : public QObject {
public:
    explicit TFrameCentring(QWidget *window)
        : QObject(window)
        , window_(window)
    {
        window->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject *, QEvent *event) override
    {
        if (event->type() == QEvent::Show) {
            shown_ = window_->pos();
        } else if (shown_ && (event->type() == QEvent::Move || event->type() == QEvent::Resize) &&
                   window_->frameGeometry().size() != window_->size()) {
            window_->removeEventFilter(this);
            deleteLater();
            if (window_->pos() == *shown_)
                window_->move(
                    CentredPosition(window_->frameGeometry().size(), window_->screen()->availableGeometry()));
        }
        return false;
    }

private:
    QWidget *window_;
    std::optional<QPoint> shown_;
};

} // namespace

TApplication::TApplication(int &argc, char **argv)
    : QApplication(argc, argv)
{
    for (const QSettings::Format format : {QSettings::NativeFormat, QSettings::IniFormat})
        QSettings::setPath(format, QSettings::UserScope, settings_.path());
    QLocale::setDefault(QLocale(QLocale::Chinese, QLocale::SimplifiedChineseScript, QLocale::China));
    LoadQtTranslation(QStringLiteral("qtbase"));
    QAccessible::installFactory(WindowAsFrame);
    QAccessible::installFactory(AccessibleTabBar);
    // A screen reader learns that a control gained focus, but not that the
    // one before lost it; tell it, so that only one control says it is focused.
    connect(this, &QApplication::focusChanged, this, [](QWidget *old, QWidget *) {
        if (!old || !QAccessible::isActive())
            return;
        QAccessible::State changed;
        changed.focused = true;
        QAccessibleStateChangeEvent event(old, changed);
        QAccessible::updateAccessibility(&event);
    });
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

void TApplication::ShowException(const std::exception &error)
{
    const auto *fileError = dynamic_cast<const EFileError *>(&error);
    ShowException(QString::fromUtf8(error.what()), fileError ? ErrorReason(fileError->Error()) : QString());
}

void TApplication::ShowException(const QString &message, const QString &reason)
{
    QMessageBox box(QMessageBox::Critical, QApplication::applicationName(), message, QMessageBox::Ok,
                    QApplication::activeWindow());
    box.setTextFormat(Qt::PlainText);
    box.setInformativeText(reason);
    box.exec();
}

QPoint CentredPosition(const QSize &frame, const QRect &available)
{
    const QPoint centred = available.center() - QRect(QPoint(), frame).center();
    return {qMax(available.left(), centred.x()), qMax(available.top(), centred.y())};
}

void CentreOnDesktop(QWidget *window)
{
    window->move(CentredPosition(window->frameGeometry().size(), window->screen()->availableGeometry()));
    new TFrameCentring(window);
}

void NameForScreenReaders(QWidget *window)
{
    static const QRegularExpression accelerator(QStringLiteral("\\(&(.)\\)|&(?=[^&])"));
    for (QAbstractButton *button : window->findChildren<QAbstractButton *>()) {
        if (button->text().contains(QLatin1Char('&')) && button->accessibleName().isEmpty())
            button->setAccessibleName(QString(button->text()).remove(accelerator));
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
