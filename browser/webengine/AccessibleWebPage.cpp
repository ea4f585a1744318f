/*
 * Answers a screen reader's questions about a web view from the engine's live document beneath it.
 * Document searches for that document afresh on each call and keeps no pointer, so a page change
 * needs no notice here. Children, name and busy state come from what it finds, with a plain
 * fallback when there is none; focus also depends on where Qt's keyboard focus is.
 */
#include "AccessibleWebPage.h"

#include <QAccessibleWidget>
#include <QApplication>
#include <QWebEngineView>

namespace {

class TAccessibleWebPage : public QAccessibleWidget {
public:
    explicit TAccessibleWebPage(QWebEngineView *view)
        : QAccessibleWidget(view, QAccessible::WebDocument)
    {
    }

    QWebEngineView *View() const { return static_cast<QWebEngineView *>(widget()); }

    // The engine's document of the page shown. The engine gives each of its
    // documents a plain object of the view's to stand for it; the newest
    // one that still answers is the page's.
    QAccessibleInterface *Document() const
    {
        const QObjectList objects = View()->children();
        // New children are appended to the list, so walking it backwards meets the newest document
        // first.
        for (auto object = objects.crbegin(); object != objects.crend(); ++object) {
            if ((*object)->isWidgetType())
                continue;
            QAccessibleInterface *document = QAccessible::queryAccessibleInterface(*object);
            if (document && document->isValid() && document->role() == QAccessible::WebDocument)
                return document;
        }
        return nullptr;
    }

    bool HoldsKeyboard() const
    {
        const QWidget *focus = QApplication::focusWidget();
        return focus && (focus == View() || View()->isAncestorOf(focus));
    }

    int childCount() const override
    {
        const QAccessibleInterface *document = Document();
        return document ? document->childCount() : 0;
    }

    QAccessibleInterface *child(int index) const override
    {
        const QAccessibleInterface *document = Document();
        return document ? document->child(index) : nullptr;
    }

    int indexOfChild(const QAccessibleInterface *child) const override
    {
        for (int index = 0; index < childCount(); ++index)
            if (this->child(index) == child)
                return index;
        return -1;
    }

    QAccessibleInterface *focusChild() const override
    {
        if (!HoldsKeyboard())
            return nullptr;
        QAccessibleInterface *document = Document();
        QAccessibleInterface *inside = document ? document->focusChild() : nullptr;
        // A document that names itself has nothing focused inside it; this interface then answers
        // in its place.
        return inside && inside != document ? inside : const_cast<TAccessibleWebPage *>(this);
    }

    QString text(QAccessible::Text kind) const override
    {
        if (kind != QAccessible::Name)
            return QAccessibleWidget::text(kind);
        const QAccessibleInterface *document = Document();
        // Until a document answers, the view's title serves as the name.
        return document ? document->text(kind) : View()->title();
    }

    QAccessible::State state() const override
    {
        QAccessible::State state = QAccessibleWidget::state();
        const QAccessibleInterface *document = Document();
        // Focused while the view holds the keyboard and nothing in the page
        // has taken it.
        state.focused = HoldsKeyboard() && (!document || document->state().focused);
        state.busy = document && document->state().busy;
        return state;
    }
};

} // namespace

QAccessibleInterface *AccessibleWebPage(const QString &className, QObject *object)
{
    // Qt tries an object's class name and then its base classes' names, so a subclass of
    // QWebEngineView arrives here too. Null leaves the object to other factories, and the widget
    // check protects the cast below.
    if (className != QLatin1String("QWebEngineView") || !object->isWidgetType())
        return nullptr;
    return new TAccessibleWebPage(static_cast<QWebEngineView *>(object));
}
