// Renders the README's pictures of Tessmir: the pack page, a web page, the
// page menu, the help window, the About box, the face library and its quick
// picker. Run it in an X server of its own (tools/screenshots.sh does); the
// scale comes from QT_SCALE_FACTOR.

#include "Application.h"
#include "FaceLibrary.h"
#include "PackReader.h"
#include "Uhelp.h"
#include "LibraryModel.h"
#include "Ulibrary.h"
#include "Upicker.h"
#include "Umain.h"

#include <QContextMenuEvent>
#include <QDir>
#include <QEventLoop>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QResource>
#include <QScreen>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTimer>
#include <QWebEngineView>

#include <cstdio>
#include <stdexcept>

namespace {

// The page shown on the search tab: the real portal is out of reach here.
constexpr char SearchPage[] = R"(<!DOCTYPE html>
<html lang="zh-CN"><head><meta charset="utf-8"><title>常用搜索</title>
<style>
body { font-family: sans-serif; background: #fff7f9; color: #4a1a2c; text-align: center; padding-top: 90px; }
h1 { color: #c2244f; font-size: 34px; margin-bottom: 24px; }
input { width: 360px; padding: 8px; border: 1px solid #d65a7e; border-radius: 4px; font-size: 16px; }
button { padding: 8px 18px; background: #c2244f; color: #fff; border: none; border-radius: 4px; font-size: 16px; }
p { margin-top: 28px; }
a { color: #8a1a3e; margin: 0 10px; }
</style></head>
<body><h1>♥ 常用搜索</h1>
<form><input value="情人节 表情"> <button type="button">搜索</button></form>
<p><a href="#">网页</a><a href="#">图片</a><a href="#">音乐</a><a href="#">新闻</a></p>
</body></html>)";

// Runs a nested event loop instead of sleeping, so windows go on painting and timers go on firing
// during the wait.
void Wait(int milliseconds)
{
    QEventLoop loop;
    QTimer::singleShot(milliseconds, &loop, &QEventLoop::quit);
    loop.exec();
}

class TCamera {
public:
    TCamera(QString directory, QString suffix)
        : directory_(std::move(directory))
        , suffix_(std::move(suffix))
    {
    }

    // Takes what the screen shows in area, popups and message boxes included.
    void Shoot(const QRect &area, const char *name) const
    {
        // Gives pending repaints time to reach the screen, since the picture is taken from there
        // and not from the widgets.
        Wait(400);
        const QString path = QDir(directory_).filePath(QLatin1String(name) + suffix_ + QStringLiteral(".png"));
        // Window 0 stands for the whole screen, so whatever lies over the area is captured with
        // it.
        if (!QGuiApplication::primaryScreen()->grabWindow(0, area.x(), area.y(), area.width(), area.height())
                 .save(path))
            throw std::runtime_error("cannot write " + path.toStdString());
        std::printf("%s\n", qPrintable(path));
    }

private:
    QString directory_;
    QString suffix_;
};

void Run(const TCamera &camera)
{
    QTemporaryDir site;
    QTemporaryDir install;
    if (!site.isValid() || !install.isValid())
        throw std::runtime_error("cannot make a temporary directory");
    QFile page(site.filePath(QStringLiteral("search.html")));
    if (!page.open(QIODevice::WriteOnly) || page.write(SearchPage) < 0)
        throw std::runtime_error("cannot write the search page");
    page.close();

    TDesktop desktop;
    desktop.SystemDirectory = [&install] { return install.path(); };
    desktop.Open = [](const QString &, const TOpenRefused &) {};
    TFmain window(desktop, {QUrl::fromLocalFile(site.path()).toString(),
                            QUrl::fromLocalFile(page.fileName()).toString()});
    TFhelp help;
    Fhelp = &help;
    window.show();
    Wait(500);
    const QRect frame = window.frameGeometry();
    camera.Shoot(frame, "main");

    auto *pages = window.findChild<QTabWidget *>(QStringLiteral("PageControl1"));
    QContextMenuEvent rightClick(QContextMenuEvent::Mouse, QPoint(430, 300), window.mapToGlobal(QPoint(430, 300)));
    QCoreApplication::sendEvent(pages, &rightClick);
    camera.Shoot(frame, "menu");
    window.findChild<QMenu *>(QStringLiteral("PopupMenu1"))->close();

    pages->setCurrentIndex(2);
    auto *view = window.findChild<QWebEngineView *>();
    if (!view)
        throw std::runtime_error("the search page has no browser");
    QEventLoop loaded;
    QObject::connect(view, &QWebEngineView::loadFinished, &loaded, &QEventLoop::quit);
    QTimer::singleShot(15000, &loaded, &QEventLoop::quit);
    loaded.exec();
    Wait(800);
    camera.Shoot(frame, "web");
    pages->setCurrentIndex(0);

    window.findChild<QPushButton *>(QStringLiteral("BHelp"))->click();
    Wait(300);
    camera.Shoot(help.frameGeometry(), "help");
    help.close();

    // The About box is modal: it is photographed and closed from inside its
    // own event loop.
    QTimer::singleShot(600, &window, [&camera] {
        QWidget *box = QApplication::activeModalWidget();
        if (box) {
            camera.Shoot(box->frameGeometry().adjusted(-12, -12, 12, 12), "about");
            box->close();
        }
    });
    window.findChild<QPushButton *>(QStringLiteral("BAbout"))->click();
    Fhelp = nullptr;

    // The face library, after "爱情男孩" was imported into a library of its own.
    QTemporaryDir library;
    const QResource stored(QStringLiteral(":/EXECUTABLE/F"));
    const TFacePack pack = ReadPack(QByteArrayView(reinterpret_cast<const char *>(stored.data()), stored.size()));
    ImportPack(pack, library.path());
    TLibraryModel model(library.path(), QString());
    TFlibrary faces(model);
    faces.Open(QString());
    Wait(500);
    camera.Shoot(faces.frameGeometry(), "import");

    // The quick picker over it, the pinyin initials of 想你 typed.
    TFpicker picker(model);
    picker.Pick(faces.frameGeometry().center());
    auto *search = picker.findChild<QLineEdit *>(QStringLiteral("Search"));
    search->setText(QStringLiteral("xn"));
    picker.SearchEdited(search->text());
    Wait(500);
    camera.Shoot(picker.frameGeometry(), "picker");
}

} // namespace

int main(int argc, char **argv)
{
    TApplication application(argc, argv);
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s DIRECTORY SUFFIX\n", argv[0]);
        return 2;
    }
    // Exit codes tell a script what happened: 2 for wrong arguments, 1 when a picture or its
    // preparation failed, 0 when Run completed.
    try {
        Run(TCamera(QString::fromLocal8Bit(argv[1]), QString::fromLocal8Bit(argv[2])));
    } catch (const std::exception &error) {
        std::fprintf(stderr, "tessmir-screenshots: %s\n", error.what());
        return 1;
    }
    return 0;
}
