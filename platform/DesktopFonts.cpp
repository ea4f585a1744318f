#include "DesktopFonts.h"

#include <QFontDatabase>
#include <QFontInfo>
#include <QWidget>

namespace {

constexpr char DesignedFamily[] = "MS Sans Serif";
constexpr char ChineseFamily[] = "Noto Sans CJK SC";
// The window definitions' coordinates and sizes are pixels at this density.
constexpr qreal DesignedDpi = 96;

} // namespace

QFont DesktopFont(const QFont &designed)
{
    QFont font = designed;
    // The desktop's font may name a generic family such as "Sans Serif";
    // only a face that exists takes the first place, ahead of the fallback.
    const QString desktop = QFontInfo(QFontDatabase::systemFont(QFontDatabase::GeneralFont)).family();
    font.setFamilies({desktop, QLatin1String(ChineseFamily)});
    font.setStyleHint(QFont::SansSerif);
    font.setPixelSize(qRound(designed.pointSizeF() * DesignedDpi / 72));
    return font;
}

void UseDesktopFonts(QWidget *window)
{
    QList<QWidget *> widgets = window->findChildren<QWidget *>();
    // The window first: controls that only inherit its font follow it.
    widgets.prepend(window);
    for (QWidget *widget : widgets)
        if ((widget == window || widget->testAttribute(Qt::WA_SetFont)) && widget->font().family() == DesignedFamily)
            widget->setFont(DesktopFont(widget->font()));
}
