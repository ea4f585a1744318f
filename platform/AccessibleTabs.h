#pragma once

// What screen readers are told about the program's tab strips, one of the
// factories the application installs.

class QAccessibleInterface;
class QObject;
class QString;

// What a screen reader is told about a tab strip: a page tab list whose tabs
// say which one is selected (the current page) and which has the focus,
// and which announces the change when the current page changes. Qt's own
// tabs only repeat the strip's state. Install with QAccessible::installFactory.
QAccessibleInterface *AccessibleTabBar(const QString &className, QObject *object);
