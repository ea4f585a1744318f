#include "DesktopFonts.h"

#include <QFontDatabase>
#include <QFontInfo>
#include <QWidget>

namespace {

constexpr char DesignedFamily[] = "MS Sans Serif";
constexpr char ChineseFamily[] = "Noto Sans CJK SC";
// The window definitions' coordinates and sizes are pixels at this density.
constexpr qreal DesignedDpi = 96;

// The families the designed face is replaced by. The desktop's font may name
// a generic family such as "Sans Serif"; only a face that exists takes the
// first place, ahead of the fallback. Resolving it means matching fonts, so
// it is done once per window, not once per control.
QStringList DesktopFamilies()
{
    return {QFontInfo(QFontDatabase::systemFont(QFontDatabase::GeneralFont)).family(), QLatin1String(ChineseFamily)};
}

QFont Mapped(const QFont &designed, const QStringList &families)
{
    QFont font = designed;
    font.setFamilies(families);
    font.setStyleHint(QFont::SansSerif);
    font.setPixelSize(qRound(designed.pointSizeF() * DesignedDpi / 72));
    return font;
}

} // namespace

QFont DesktopFont(const QFont &designed)
{
    return Mapped(designed, DesktopFamilies());
}

void UseDesktopFonts(QWidget *window)
{
    QList<QWidget *> widgets = window->findChildren<QWidget *>();
    // The window first: controls that only inherit its font follow it.
    widgets.prepend(window);
    const QStringList families = DesktopFamilies();
    for (QWidget *widget : widgets)
        if ((widget == window || widget->testAttribute(Qt::WA_SetFont)) && widget->font().family() == DesignedFamily)
            widget->setFont(Mapped(widget->font(), families));
}
