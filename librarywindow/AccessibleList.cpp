/*
 * Presents a list to screen readers as one object with a child for each row. Qt asks the installed
 * factory for an interface and gets a TAccessibleList, which makes a TAccessibleItem the first
 * time a row is asked for and hands out that same one afterwards. An item keeps only the list and
 * a row number, so its text, place and state are read afresh at each question. Its actions come
 * from the table ActionsOf picks and run later, from the event loop.
 */
#include "AccessibleList.h"

#include "FaceGrid.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QHash>
#include <QListView>
#include <QPointer>
#include <QWindow>

namespace {

// What an item of a list can be asked to do, in the order screen readers
// offer them; the first is the default.
struct TItemAction {
    // Doubles as the key: actionNames hands it out and doAction finds the action by it, so names
    // within one table must differ.
    QString name;
    QString description;
    void (*run)(QListView *list, int row);
};

void Copy(QListView *list, int row)
{
    if (auto *grid = qobject_cast<TFaceGrid *>(list))
        emit grid->FaceChosen(row);
}

void Star(QListView *list, int row)
{
    if (auto *grid = qobject_cast<TFaceGrid *>(list))
        emit grid->FavouriteRequested(row);
}

void Choose(QListView *list, int row)
{
    list->setCurrentIndex(list->model()->index(row, 0));
}

const TItemAction FaceActions[] = {
    {QStringLiteral("复制"), QStringLiteral("把表情复制到剪贴板，粘贴出来就是图片"), &Copy},
    {QStringLiteral("收藏"), QStringLiteral("加入收藏或取消收藏"), &Star},
};
const TItemAction ListActions[] = {
    {QStringLiteral("选择"), QStringLiteral("显示它的表情"), &Choose},
};

// Gives the table's first entry and its length. Whatever is not a TFaceGrid gets ListActions, a
// null list too, so callers may ask after the list has gone.
std::pair<const TItemAction *, int> ActionsOf(const QListView *list)
{
    if (qobject_cast<const TFaceGrid *>(list))
        return {FaceActions, int(std::size(FaceActions))};
    return {ListActions, int(std::size(ListActions))};
}

class TAccessibleItem : public QAccessibleInterface, public QAccessibleActionInterface {
public:
    TAccessibleItem(QListView *list, int row) : list_(list), row_(row) {}

    // Turns false when the list is destroyed or its model shrinks: with row_ 4, a model of 3 rows
    // fails 4 < 3. A negative row is not tested for, since child() makes items only from 0 up.
    bool isValid() const override { return list_ && list_->model() && row_ < list_->model()->rowCount(); }
    QObject *object() const override { return nullptr; }
    QWindow *window() const override { return list_ ? list_->window()->windowHandle() : nullptr; }
    QAccessibleInterface *parent() const override { return QAccessible::queryAccessibleInterface(list_.data()); }
    QAccessibleInterface *child(int) const override { return nullptr; }
    QAccessibleInterface *childAt(int, int) const override { return nullptr; }
    int childCount() const override { return 0; }
    int indexOfChild(const QAccessibleInterface *) const override { return -1; }
    QAccessible::Role role() const override { return QAccessible::ListItem; }
    void setText(QAccessible::Text, const QString &) override {}

    QString text(QAccessible::Text kind) const override
    {
        if (!isValid())
            return {};
        const QModelIndex index = Index();
        switch (kind) {
        case QAccessible::Name: {
            const QString name = index.data(Qt::AccessibleTextRole).toString();
            return name.isEmpty() ? index.data(Qt::DisplayRole).toString() : name;
        }
        case QAccessible::Description:
            return index.data(Qt::AccessibleDescriptionRole).toString();
        default:
            return {};
        }
    }

    QRect rect() const override
    {
        if (!isValid())
            return {};
        const QRect area = list_->visualRect(Index());
        // visualRect is in viewport coordinates, while the answer must be in the screen's. Moving
        // the corner is enough, as the size stays: an item at (10, 20) in a viewport at (100, 50)
        // on the screen is reported at (110, 70).
        return QRect(list_->viewport()->mapToGlobal(area.topLeft()), area.size());
    }

    QAccessible::State state() const override
    {
        QAccessible::State state;
        if (!isValid()) {
            state.invalid = true;
            return state;
        }
        state.selectable = true;
        state.focusable = true;
        state.selected = list_->selectionModel() && list_->selectionModel()->isSelected(Index());
        state.focused = list_->hasFocus() && list_->currentIndex() == Index();
        state.invisible = !list_->isVisible();
        state.offscreen = !list_->viewport()->rect().intersects(list_->visualRect(Index()));
        return state;
    }

    void *interface_cast(QAccessible::InterfaceType type) override
    {
        // The cast matters: the action interface is the second base, so its address differs from
        // this, and the caller turns the void pointer straight back into that base.
        return type == QAccessible::ActionInterface ? static_cast<QAccessibleActionInterface *>(this) : nullptr;
    }

    QStringList actionNames() const override
    {
        QStringList names;
        const auto [actions, count] = ActionsOf(list_);
        for (int i = 0; i < count; ++i)
            names << actions[i].name;
        return names;
    }

    QString localizedActionName(const QString &name) const override { return name; }

    QString localizedActionDescription(const QString &name) const override
    {
        const auto [actions, count] = ActionsOf(list_);
        for (int i = 0; i < count; ++i) {
            if (actions[i].name == name)
                return actions[i].description;
        }
        return {};
    }

    void doAction(const QString &name) override
    {
        if (!isValid())
            return;
        const auto [actions, count] = ActionsOf(list_);
        for (int i = 0; i < count; ++i) {
            if (actions[i].name != name)
                continue;
            // Run once the screen reader has its answer: the action may
            // redraw the list, and this item with it.
            QListView *list = list_;
            const int row = row_;
            const auto run = actions[i].run;
            // The list is the context object, so Qt drops the queued call if the list dies first.
            // The lambda takes copies of list, row and run rather than this, so it does not depend
            // on the item still being there.
            QMetaObject::invokeMethod(
                list,
                [list, row, run] {
                    list->setCurrentIndex(list->model()->index(row, 0));
                    run(list, row);
                },
                Qt::QueuedConnection);
            return;
        }
    }

    QStringList keyBindingsForAction(const QString &) const override { return {}; }

private:
    // Needs a live list and model, so callers check isValid first. Built anew each time, because a
    // QModelIndex is not meant to be kept across changes of the model.
    QModelIndex Index() const { return list_->model()->index(row_, 0); }

    QPointer<QListView> list_;
    int row_;
};

// A list whose children are its items, and nothing else.
class TAccessibleList : public QAccessibleWidget {
public:
    explicit TAccessibleList(QListView *list)
        : QAccessibleWidget(list, QAccessible::List)
    {
    }

    // An item stands for a row, whatever face the row shows now: a screen
    // reader may still hold an item while the list is redrawn (a copy
    // reorders the recents), so items live as long as the list.
    ~TAccessibleList() override
    {
        for (const QAccessible::Id id : std::as_const(items_))
            QAccessible::deleteAccessibleInterface(id);
    }

    int childCount() const override { return List()->model()->rowCount(); }

    QAccessibleInterface *child(int index) const override
    {
        // A row past the end is refused even if its item exists. When 5 rows shrink to 3, child(4)
        // gives null while its item stays in items_, invalid; once there are 5 rows again, the
        // same item serves.
        if (index < 0 || index >= childCount())
            return nullptr;
        if (const auto known = items_.constFind(index); known != items_.constEnd())
            return QAccessible::accessibleInterface(*known);
        auto *item = new TAccessibleItem(List(), index);
        // Registering hands the item to Qt's accessibility cache, which owns it from then on;
        // items_ keeps just the id, by which the destructor deletes it.
        items_.insert(index, QAccessible::registerAccessibleInterface(item));
        return item;
    }

    int indexOfChild(const QAccessibleInterface *child) const override
    {
        for (auto item = items_.constBegin(); item != items_.constEnd(); ++item) {
            if (QAccessible::accessibleInterface(item.value()) == child)
                return item.key();
        }
        return -1;
    }

    QAccessibleInterface *childAt(int x, int y) const override
    {
        const QPoint point = List()->viewport()->mapFromGlobal(QPoint(x, y));
        const QModelIndex index = List()->indexAt(point);
        return index.isValid() ? child(index.row()) : nullptr;
    }

    QAccessibleInterface *focusChild() const override
    {
        const QModelIndex current = List()->currentIndex();
        return List()->hasFocus() && current.isValid() ? child(current.row()) : nullptr;
    }

    QAccessible::State state() const override
    {
        QAccessible::State state = QAccessibleWidget::state();
        // With an item current, the item is what has the keyboard.
        if (List()->currentIndex().isValid())
            state.focused = false;
        return state;
    }

private:
    QListView *List() const { return static_cast<QListView *>(widget()); }

    mutable QHash<int, QAccessible::Id> items_;
};

// Qt tries the object's own class name and then those of its base classes, so null here passes the
// question on, in the end to Qt's own interface. The pack list is a plain QListWidget and is told
// apart by its object name.
QAccessibleInterface *LibraryListFactory(const QString &className, QObject *object)
{
    // Only the library's own lists; a combo box's popup keeps Qt's.
    if (className == QLatin1String("TFaceGrid") ||
        (className == QLatin1String("QListWidget") && object->objectName() == QLatin1String("Packs")))
        return new TAccessibleList(static_cast<QListView *>(object));
    return nullptr;
}

} // namespace

void UseAccessibleLists()
{
    // A static's initialiser runs once, so a second call does not install the factory again.
    static const bool installed = [] {
        QAccessible::installFactory(&LibraryListFactory);
        return true;
    }();
    Q_UNUSED(installed);
}
