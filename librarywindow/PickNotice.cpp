#include "PickNotice.h"

#include "Upicker.h"

#include <QAccessible>
#include <QGuiApplication>
#include <QLabel>
#include <QScreen>
#include <QVBoxLayout>

namespace {

// Long enough to be read twice; a screen reader has read it by then.
constexpr int ShownFor = 4000;

} // namespace

TPickNotice::TPickNotice(QWidget *parent)
    : QWidget(parent, Qt::ToolTip | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint)
    , text_(new QLabel(this))
{
    setObjectName(QStringLiteral("PickNotice"));
    setAttribute(Qt::WA_ShowWithoutActivating);
    setFocusPolicy(Qt::NoFocus);
    text_->setObjectName(QStringLiteral("LNotice"));
    text_->setTextFormat(Qt::PlainText);
    text_->setMargin(8);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(text_);
    setStyleSheet(QStringLiteral("#PickNotice { border: 1px solid palette(dark); }"));
    timer_.setSingleShot(true);
    connect(&timer_, &QTimer::timeout, this, &QWidget::hide);
}

void TPickNotice::Show(const QString &text, QPoint at)
{
    text_->setText(text);
    text_->setAccessibleName(text);
    setWindowTitle(text);
    setAccessibleName(text);
    adjustSize();
    const QScreen *screen = QGuiApplication::screenAt(at);
    if (!screen)
        screen = QGuiApplication::primaryScreen();
    move(PickerPosition(at, size(), screen->availableGeometry()));
    show();
    raise();
    QAccessibleEvent alert(text_, QAccessible::Alert);
    QAccessible::updateAccessibility(&alert);
    timer_.start(ShownFor);
}

void TPickNotice::mousePressEvent(QMouseEvent *event)
{
    QWidget::mousePressEvent(event);
    hide();
}

void TPickNotice::keyPressEvent(QKeyEvent *event)
{
    QWidget::keyPressEvent(event);
    hide();
}

void TPickNotice::hideEvent(QHideEvent *event)
{
    QWidget::hideEvent(event);
    timer_.stop();
    emit Gone();
}
