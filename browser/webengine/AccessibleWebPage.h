#pragma once

class QAccessibleInterface;
class QObject;
class QString;

// What a screen reader is told about a browser's view: the page's document
// itself, named by the page's title, holding what the engine says the page
// holds. The engine's own document says it is focused whenever nothing in
// the page is, even while the keyboard is elsewhere in the window; the view
// is focused only while it holds the keyboard. Install with
// QAccessible::installFactory once the engine has installed its own.
QAccessibleInterface *AccessibleWebPage(const QString &className, QObject *object);
