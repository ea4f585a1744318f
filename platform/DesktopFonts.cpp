#include "DesktopFonts.h"

#include <QApplication>
#include <QEvent>
#include <QFontDatabase>
#include <QResource>
#include <QWidget>

#include <memory>

#include <fontconfig/fontconfig.h>

namespace {

constexpr char DesignedFamily[] = "MS Sans Serif";
constexpr char ChineseFamily[] = "Noto Sans CJK SC";
// The bold captions' own cut of the Chinese face, where the program carries
// one (resources/CMakeLists.txt); its family name is the one given there.
constexpr char CaptionFacePath[] = ":/fonts/captions.otf";
// The window definitions' coordinates and sizes are pixels at this density.
constexpr qreal DesignedDpi = 96;

// The face fontconfig draws family with: family itself if it is a face, the
// face it stands for if it is generic, such as "Sans Serif". It is what Qt's
// own matching finds, without loading the face at a size no window draws.
QString MatchedFamily(const QString &family)
{
    const std::unique_ptr<FcPattern, decltype(&FcPatternDestroy)> pattern(FcPatternCreate(), FcPatternDestroy);
    if (!pattern || !FcPatternAddString(pattern.get(), FC_FAMILY,
                                        reinterpret_cast<const FcChar8 *>(family.toUtf8().constData())))
        return family;
    FcConfigSubstitute(nullptr, pattern.get(), FcMatchPattern);
    FcDefaultSubstitute(pattern.get());
    FcResult result = FcResultNoMatch;
    const std::unique_ptr<FcPattern, decltype(&FcPatternDestroy)> match(
        FcFontMatch(nullptr, pattern.get(), &result), FcPatternDestroy);
    FcChar8 *matched = nullptr;
    if (!match || FcPatternGetString(match.get(), FC_FAMILY, 0, &matched) != FcResultMatch)
        return family;
    return QString::fromUtf8(reinterpret_cast<const char *>(matched));
}

// The families the designed face is replaced by. The desktop's font may name
// a generic family; only a face that exists takes the first place, ahead of
// the fallback. The desktop's font is read once, when the application
// starts, and so is this.
const QStringList &DesktopFamilies()
{
    static const QStringList families{MatchedFamily(QFontDatabase::systemFont(QFontDatabase::GeneralFont).family()),
                                      QLatin1String(ChineseFamily)};
    return families;
}

// The family of the captions' face, registered from the program's own bytes
// on first use; empty when the program carries none. Characters it lacks
// fall through to the whole Chinese face, which has the same outlines.
const QString &CaptionFamily()
{
    static const QString family = [] {
        const QResource face{QLatin1String(CaptionFacePath)};
        if (!face.isValid() || face.compressionAlgorithm() != QResource::NoCompression)
            return QString();
        const int id = QFontDatabase::addApplicationFontFromData(
            QByteArray::fromRawData(reinterpret_cast<const char *>(face.data()), face.size()));
        return QFontDatabase::applicationFontFamilies(id).value(0);
    }();
    return family;
}

QFont Mapped(const QFont &designed, QStringList families)
{
    QFont font = designed;
    // Just ahead of the whole face: only the characters the desktop's face
    // lacks come from the cut. Other weights have faces of their own.
    if (designed.weight() == QFont::Bold && !CaptionFamily().isEmpty())
        families.insert(families.lastIndexOf(QLatin1String(ChineseFamily)), CaptionFamily());
    font.setFamilies(families);
    font.setStyleHint(QFont::SansSerif);
    font.setPixelSize(qRound(designed.pointSizeF() * DesignedDpi / 72));
    return font;
}

} // namespace

void ReadFontConfiguration()
{
    FcInit();
}

QFont DesktopFont(const QFont &designed)
{
    return Mapped(designed, DesktopFamilies());
}

void UseDesktopFonts(QWidget *window)
{
    QList<QWidget *> widgets = window->findChildren<QWidget *>();
    // The window first: controls that only inherit its font follow it.
    widgets.prepend(window);
    const QStringList &families = DesktopFamilies();
    for (QWidget *widget : widgets)
        if ((widget == window || widget->testAttribute(Qt::WA_SetFont)) && widget->font().family() == DesignedFamily)
            widget->setFont(Mapped(widget->font(), families));
}

TDesktopWindowFont::TDesktopWindowFont(QWidget *window)
    : window_(window)
{
    window_->installEventFilter(this);
}

bool TDesktopWindowFont::eventFilter(QObject *watched, QEvent *event)
{
    // The desktop's own face may carry the designed name: it is mapped once.
    if (watched == window_ && event->type() == QEvent::FontChange && !mapping_ &&
        window_->font().family() == DesignedFamily) {
        mapping_ = true;
        window_->setFont(DesktopFont(window_->font()));
        mapping_ = false;
    }
    return false;
}

TDesignedApplicationFont::TDesignedApplicationFont(int pointSize)
    : before_(QApplication::font())
{
    QApplication::setFont(DesktopFont(QFont(QLatin1String(DesignedFamily), pointSize)));
}

TDesignedApplicationFont::~TDesignedApplicationFont()
{
    QApplication::setFont(before_);
}
