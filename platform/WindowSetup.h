#pragma once

// What every window of the program does as it is made: its icon, its place on
// the screen, how a screen reader sees it, its pictures on a dense screen.
// A dialog includes this without pulling in the application object.

#include <QIcon>
#include <QPoint>
#include <QRect>
#include <QSize>
#include <QString>

#include <optional>

class QAccessibleInterface;
class QObject;
class QWidget;
struct QMetaObject;

// Installs Qt's zh_CN translation of catalogue ("qtbase", "qtwebengine")
// from Qt's translations folder; false when it is not there.
bool LoadQtTranslation(const QString &catalogue);

// The program's icon: square, at the icon theme's sizes from 16 to 128
// pixels, on a transparent ground, stored decoded (a window hands the window
// manager every size); larger ones would cost start-up more than a task
// switcher gains from them.
QIcon ProgramIcon();

// Places a window that is about to be shown in the middle of its screen. A
// window larger than the screen keeps its top-left corner, and with it its
// caption, on the screen. Once the window manager has framed the window, its
// frame is centred rather than its client area.
void CentreOnDesktop(QWidget *window);

// Where a window of frame size frame goes on a screen whose free area is
// available.
QPoint CentredPosition(const QSize &frame, const QRect &available);

// The X11 window role of Tessmir's window of packs, by which the face library
// finds it.
inline constexpr char PacksWindowRole[] = "tessmir-packs";

// Places a window that is about to be shown beside another window's frame,
// so that the other stays in sight: to its right, else its left, below or
// above, on the first side with room for the window at least at size least,
// narrowed (or lowered) to the room there. Where no side has that room, the
// window goes where it covers least of the other. Once the window manager
// has framed the window, it is placed again by its frame.
void PlaceBeside(QWidget *window, const QRect &other, const QSize &least);

// The frame a window of frame size frame, and at least least, gets beside
// other on the free area available, as PlaceBeside places it.
QRect BesideGeometry(const QRect &other, const QSize &frame, const QSize &least, const QRect &available);

// A window made straight from QWidget is a filler to a screen reader; the
// windows of this class are frames, as a main window is.
void ShowAsFrame(const QMetaObject &windowClass);

// Gives the buttons and labels of window, and the fields labels name,
// accessible names without their accelerator marks: "帮助(&H)" is read as
// "帮助", the field labelled "用户名(&U)：" as "用户名：".
void NameForScreenReaders(QWidget *window);

// On a screen of more than one device pixel to the pixel, the buttons of
// window show their pictures drawn at twice the size, scaled to fit: Qt would
// take the small picture at a fractional ratio such as 1.5 and enlarge it.
void UseSharpPictures(QWidget *window);

// A tooltip that shows text exactly as it stands. Qt takes a tooltip that
// looks like markup as markup, and one that does not as plain text, so no
// escaping alone is right for both: a name with "<b>" would be bold, an
// escaped "a & b" would show its "&amp;".
QString PlainToolTip(const QString &text);

// The accessibility factory that makes the classes given to ShowAsFrame
// frames; the application installs it before any other.
QAccessibleInterface *WindowAsFrame(const QString &className, QObject *object);
