#include "AccessibleContainers.h"

#include <QAccessibleWidget>
#include <QApplication>
#include <QFrame>

namespace {

class TAccessibleContainer : public QAccessibleWidget {
public:
    using QAccessibleWidget::QAccessibleWidget;

    QAccessible::State state() const override
    {
        QAccessible::State state = QAccessibleWidget::state();
        // QWidget::hasFocus() is true for a widget whose focus proxy has the
        // focus; only the proxy is focused.
        state.focused = QApplication::focusWidget() == widget();
        return state;
    }
};

} // namespace

QAccessibleInterface *AccessibleContainer(const QString &className, QObject *object)
{
    // Qt asks with each class name of the object's in turn, most derived
    // first: a window or control of a class of its own is answered before
    // its base class's name comes up.
    static const QStringList containers = {QStringLiteral("QWidget"), QStringLiteral("QTabWidget"),
                                           QStringLiteral("QDialogButtonBox"), QStringLiteral("TWebBrowser")};
    if (className == QLatin1String("QFrame")) {
        auto *frame = static_cast<QFrame *>(object);
        const bool line = frame->frameShape() == QFrame::HLine || frame->frameShape() == QFrame::VLine;
        return new TAccessibleContainer(frame, line ? QAccessible::Separator : QAccessible::Grouping);
    }
    if (!containers.contains(className) || !object->isWidgetType())
        return nullptr;
    auto *widget = static_cast<QWidget *>(object);
    // A window made straight from one of these classes stays a window.
    if (widget->isWindow())
        return nullptr;
    return new TAccessibleContainer(widget, QAccessible::Grouping);
}
