#pragma once

// What screen readers are told about the program's container widgets, one of
// the factories the application installs.

class QAccessibleInterface;
class QObject;
class QString;

// What a screen reader is told about the widgets that only hold others (a
// page, a tab widget, a panel's bevel, a browser and its view): panels, with
// no name of their own, so that a reader passes through them to what they
// hold; a line drawn across a window is a separator. Qt would call them
// fillers and frames, and every one of them focused while the control it
// hands the focus to has it: here a container is focused only when it holds
// the focus itself. Install with QAccessible::installFactory.
QAccessibleInterface *AccessibleContainer(const QString &className, QObject *object);
