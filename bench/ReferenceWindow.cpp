// The floor for Tessmir's start-up: a bare Qt Widgets window of the same size
// with the same tab widget and the same fifteen pictures, and nothing else.

#include <QApplication>
#include <QTabWidget>
#include <QToolButton>

int main(int argc, char **argv)
{
    QApplication application(argc, argv);
    QWidget window;
    window.resize(739, 585);
    auto *pages = new QTabWidget(&window);
    pages->setGeometry(0, 0, 739, 489);
    auto *packs = new QWidget;
    pages->addTab(packs, QStringLiteral("Tessmir"));
    for (const char *tab : {"★彩铃下载", "常用搜索", "网络电台", "网络电视", "精品软件", "金牌用户榜"})
        pages->addTab(new QWidget, QString::fromUtf8(tab));
    for (int i = 0; i < 15; ++i) {
        auto *button = new QToolButton(packs);
        button->setGeometry(32 + (i % 5) * 144, 24 + (i / 5) * 150, 105, 121);
        button->setIcon(QIcon(QStringLiteral(":/previews/%1.png").arg(QChar('a' + i))));
        button->setIconSize(QSize(73, 71));
        button->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
        button->setText(QStringLiteral("表情 %1").arg(i + 1));
    }
    window.show();
    return application.exec();
}
