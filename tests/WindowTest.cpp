/*
 * Stands in for the desktop and the user in window tests: what the program would open is recorded,
 * and message boxes are noted and closed as they appear. The remaining helpers compare shown text
 * without its markup, recognise a pack handed over under a second name, and install the pack types
 * in a data folder. The recorder and the catcher work through callbacks, so they see something
 * only while they exist and, for the catcher, while events are processed.
 */
#include "WindowTest.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QProcess>
#include <QMessageBox>
#include <QTest>
#include <QTextDocument>

#include <sys/stat.h>

TRecordingDesktop::TRecordingDesktop()
{
    QVERIFY(directory_.isValid());
}

TDesktop TRecordingDesktop::Desktop()
{
    // The callbacks hold this object's address, so it must outlive every copy of the returned
    // desktop that is still used.
    TDesktop desktop;
    desktop.SystemDirectory = [this] { return directory_.path(); };
    desktop.Open = [this](const QString &path, const TOpenRefused &) { opened << path; };
    // A page that opens a window hands its address to the desktop's opener
    // too; here it is only recorded, so that no test reaches the machine's
    // own web browser, and one that did not expect it sees it in opened.
    desktop.Browser.OpenExternal = [this](const QUrl &address) { opened << address.toString(); };
    return desktop;
}

QString TRecordingDesktop::PathOf(const char *fileName) const
{
    return directory_.filePath(QLatin1String(fileName));
}

TMessageBoxCatcher::TMessageBoxCatcher()
{
    // A zero interval fires on each pass of the event loop, including the nested loop of a modal
    // box, which would otherwise block the test in exec().
    timer_.setInterval(0);
    QObject::connect(&timer_, &QTimer::timeout, &timer_, [this] {
        for (QWidget *widget : QApplication::topLevelWidgets()) {
            auto *box = qobject_cast<QMessageBox *>(widget);
            if (box && box->isVisible()) {
                QStringList buttonTexts;
                for (const QAbstractButton *button : box->buttons())
                    buttonTexts << button->text();
                shown << TShown{box->windowTitle(), box->text(),  box->informativeText(),
                                box->icon(),        int(box->standardButtons()), buttonTexts};
                // The box is recorded before it is closed, and it closes with the code of Ok
                // whatever buttons it offers.
                box->done(QMessageBox::Ok);
            }
        }
    });
    timer_.start();
}

QStringList TMessageBoxCatcher::Texts() const
{
    QStringList texts;
    for (const TShown &box : shown)
        texts << box.text;
    return texts;
}

QString ShownText(const QString &text)
{
    // Plain text goes back untouched, since reading it as HTML would collapse its line breaks and
    // runs of spaces.
    if (!Qt::mightBeRichText(text))
        return text;
    QTextDocument document;
    document.setHtml(text);
    return document.toPlainText().replace(QChar::Nbsp, QLatin1Char(' '));
}

// True when handed is a hard link to written in the same folder: the inode and device must both
// match, so a copy with equal bytes fails. A name such as tessmir-a-12-3.eip fits the pattern,
// provided written ends in eip too. lstat does not follow links, so a symbolic link to the pack
// fails as well.
bool IsHandOverOf(const QString &handed, const QString &written)
{
    static const QRegularExpression name(QStringLiteral("^tessmir-[a-o]-[0-9]+-[0-9]+\\.(eip|cfc)$"));
    const QFileInfo handedFile(handed), writtenFile(written);
    struct stat one, other;
    return handedFile.absolutePath() == writtenFile.absolutePath() && name.match(handedFile.fileName()).hasMatch() &&
           handedFile.suffix() == writtenFile.suffix() &&
           ::lstat(QFile::encodeName(handed).constData(), &one) == 0 &&
           ::lstat(QFile::encodeName(written).constData(), &other) == 0 && one.st_ino == other.st_ino &&
           one.st_dev == other.st_dev;
}

bool RegisterPackTypes(const QString &data, const QString &sourceDirectory)
{
    const QDir folder(data);
    // The chain stops at the first failure, and its order matters: the folders must exist before
    // the copies, and the copies before the databases are built from them. QFile::copy never
    // overwrites, so a second call on the same data folder returns false.
    return folder.mkpath(QStringLiteral("mime/packages")) && folder.mkpath(QStringLiteral("applications")) &&
           QFile::copy(sourceDirectory + QStringLiteral("/resources/mime/org.tessmir.Tessmir.xml"),
                       folder.filePath(QStringLiteral("mime/packages/org.tessmir.Tessmir.xml"))) &&
           QFile::copy(sourceDirectory + QStringLiteral("/resources/desktop/org.tessmir.Tessmir.Import.desktop"),
                       folder.filePath(QStringLiteral("applications/org.tessmir.Tessmir.Import.desktop"))) &&
           QProcess::execute(QStringLiteral("update-mime-database"), {folder.filePath(QStringLiteral("mime"))}) == 0 &&
           QProcess::execute(QStringLiteral("update-desktop-database"),
                             {folder.filePath(QStringLiteral("applications"))}) == 0;
}
