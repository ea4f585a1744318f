/*
 * Describes a QTabBar to assistive technology as a list with one accessible object for each tab,
 * followed by the bar's tool buttons. The factory at the end makes the list; the list makes tab
 * objects on demand, registers them with Qt and keeps their ids by index until it is destroyed.
 * Tab objects keep no copy of text or state but read the bar at each call. When the current tab
 * changes, a handler connected to the bar reports it for the old and the new tab.
 */
#include "AccessibleTabs.h"

#include <QAccessibleWidget>
#include <QPointer>
#include <QTabBar>
#include <QToolButton>

#include <map>

namespace {

// Stands for a position in the bar, not for a page: after tabs are moved, the same object
// describes whichever tab is now at index_.
class TAccessibleTab : public QAccessibleInterface, public QAccessibleActionInterface {
public:
    TAccessibleTab(QTabBar *bar, int index)
        : bar_(bar)
        , index_(index)
    {
    }

    // bar_ turns null when the bar is destroyed, and index_ can lie past the end once tabs are
    // removed, such as index 2 when two tabs remain. Methods that use index_ on the bar check this
    // first.
    bool isValid() const override { return bar_ && index_ < bar_->count(); }
    QObject *object() const override { return nullptr; }
    QWindow *window() const override { return bar_ ? bar_->window()->windowHandle() : nullptr; }
    QAccessibleInterface *parent() const override { return QAccessible::queryAccessibleInterface(bar_.data()); }
    QAccessibleInterface *child(int) const override { return nullptr; }
    QAccessibleInterface *childAt(int, int) const override { return nullptr; }
    int childCount() const override { return 0; }
    int indexOfChild(const QAccessibleInterface *) const override { return -1; }
    QAccessible::Role role() const override { return QAccessible::PageTab; }
    void setText(QAccessible::Text, const QString &) override {}
    void *interface_cast(QAccessible::InterfaceType type) override
    {
        // The action interface is a second base class with an address of its own, so the cast must
        // be made before the pointer becomes void.
        return type == QAccessible::ActionInterface ? static_cast<QAccessibleActionInterface *>(this) : nullptr;
    }

    QString text(QAccessible::Text kind) const override
    {
        if (!isValid())
            return {};
        switch (kind) {
        case QAccessible::Name:
            // An accessible name set for the tab wins; otherwise its text is used without the
            // shortcut mark, so &Faces reads as Faces.
            return bar_->accessibleTabName(index_).isEmpty() ? QString(bar_->tabText(index_)).remove(QLatin1Char('&'))
                                                               : bar_->accessibleTabName(index_);
        case QAccessible::Description:
            return bar_->tabToolTip(index_);
        default:
            return {};
        }
    }

    QAccessible::State state() const override
    {
        QAccessible::State state;
        if (!isValid()) {
            state.invalid = true;
            return state;
        }
        const bool current = bar_->currentIndex() == index_;
        state.focusable = true;
        state.selectable = true;
        state.selected = current;
        // The bar takes the keyboard focus as a whole, so its focus is reported on the current
        // tab.
        state.focused = current && bar_->hasFocus();
        state.invisible = !bar_->isVisible();
        state.disabled = !bar_->isTabEnabled(index_);
        return state;
    }

    QRect rect() const override
    {
        if (!isValid())
            return {};
        const QRect tab = bar_->tabRect(index_);
        // tabRect is in the bar's coordinates, while accessibility clients expect the screen's.
        return QRect(bar_->mapToGlobal(tab.topLeft()), tab.size());
    }

    QStringList actionNames() const override { return {pressAction()}; }
    QStringList keyBindingsForAction(const QString &) const override { return {}; }
    void doAction(const QString &name) override
    {
        if (isValid() && name == pressAction())
            bar_->setCurrentIndex(index_);
    }

private:
    QPointer<QTabBar> bar_;
    int index_;
};

class TAccessibleTabList : public QAccessibleWidget {
public:
    explicit TAccessibleTabList(QTabBar *bar)
        : QAccessibleWidget(bar, QAccessible::PageTabList)
    {
        // The signal carries only the new index, so the lambda keeps the previous one from call to
        // call. Going from tab 0 to tab 2 sends one event for each.
        QObject::connect(bar, &QTabBar::currentChanged, bar, [bar, previous = bar->currentIndex()](int now) mutable {
            // Looked up rather than captured, because the connection lives as long as the bar and
            // may outlast this object. The cast relies on the factory below being the one that
            // answers for the bar.
            auto *list = static_cast<TAccessibleTabList *>(QAccessible::queryAccessibleInterface(bar));
            QAccessible::State changed;
            changed.selected = true;
            for (const int index : {previous, now}) {
                // An index of -1 means no current tab, as in an empty bar, and gets no event.
                if (QAccessibleInterface *tab = index >= 0 ? list->child(index) : nullptr) {
                    QAccessibleStateChangeEvent event(tab, changed);
                    QAccessible::updateAccessibility(&event);
                }
            }
            previous = now;
        });
    }

    ~TAccessibleTabList() override
    {
        // child() registered these objects with Qt, so they are released through their ids.
        for (const auto &[index, id] : tabs_)
            QAccessible::deleteAccessibleInterface(id);
    }

    QTabBar *Bar() const { return static_cast<QTabBar *>(widget()); }

    // The tabs, then the strip's scroll buttons.
    int childCount() const override { return Bar()->count() + int(Buttons().size()); }

    QAccessibleInterface *child(int index) const override
    {
        if (index < 0)
            return nullptr;
        // A tab's object is made at the first request and handed out again later; indexOfChild
        // compares pointers and depends on that.
        if (index < Bar()->count()) {
            if (const auto known = tabs_.find(index); known != tabs_.end())
                return QAccessible::accessibleInterface(known->second);
            auto *tab = new TAccessibleTab(Bar(), index);
            tabs_[index] = QAccessible::registerAccessibleInterface(tab);
            return tab;
        }
        const QList<QToolButton *> buttons = Buttons();
        // With three tabs, child 3 is the first button: 3 - 3 = 0.
        index -= Bar()->count();
        return index < buttons.size() ? QAccessible::queryAccessibleInterface(buttons[index]) : nullptr;
    }

    int indexOfChild(const QAccessibleInterface *child) const override
    {
        for (const auto &[index, id] : tabs_)
            if (QAccessible::accessibleInterface(id) == child)
                return index;
        // A tab's object() is null, so a tab not found above matches no button either and gives
        // -1.
        const int button = int(Buttons().indexOf(qobject_cast<QToolButton *>(child->object())));
        return button < 0 ? -1 : Bar()->count() + button;
    }

    // The current tab has the focus when the strip has it, not the strip too.
    QAccessible::State state() const override
    {
        QAccessible::State state = QAccessibleWidget::state();
        state.focused = state.focused && Bar()->currentIndex() < 0;
        return state;
    }

    QString text(QAccessible::Text kind) const override
    {
        // The strip goes by its current tab's text; with no current tab, the base class names it.
        if (kind == QAccessible::Name && Bar()->currentIndex() >= 0)
            return QString(Bar()->tabText(Bar()->currentIndex())).remove(QLatin1Char('&'));
        return QAccessibleWidget::text(kind);
    }

private:
    // The order of this list numbers the buttons, so child and indexOfChild must both go by it.
    // Tool buttons nested deeper in the bar's children are left out.
    QList<QToolButton *> Buttons() const { return Bar()->findChildren<QToolButton *>(QString(), Qt::FindDirectChildrenOnly); }

    // Mutable because child(), which is const in Qt's interface, fills it.
    mutable std::map<int, QAccessible::Id> tabs_;
};

} // namespace

QAccessibleInterface *AccessibleTabBar(const QString &className, QObject *object)
{
    // Qt asks with each class name of the object's in turn, and may ask about
    // an object on its way out: the name alone says whether it is a tab bar.
    if (className != QLatin1String("QTabBar"))
        return nullptr;
    return new TAccessibleTabList(static_cast<QTabBar *>(object));
}
