// Every dialog answered through its own buttons and keys, as a user answers
// it: the site login, the About box and the box that reports an error.

#include "Application.h"
#include "Ulogin.h"
#include "Umain.h"
#include "Waits.h"
#include "WindowTest.h"

#include <QAbstractButton>
#include <QDir>
#include <QApplication>
#include <QDialogButtonBox>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <functional>

namespace {

// The rows carry these values as int, since their columns are declared int, and the tests cast
// them back to TAnswer before handing them to Answer().
enum TAnswer { MouseOnOk, MouseOnCancel, EnterKey, EscapeKey, CloseBox };

// How long a dialog may take to be shown: only a hang guard.
constexpr int ShownWait = HangGuard;

// Once a modal dialog of type T is up, answers it with act (once). Every
// answer a user gives closes the dialog before its key or click has been
// handled; a dialog still up after the answer is closed at once, so that
// the test fails rather than hangs.
template <typename T>
class TWhenShown {
public:
    explicit TWhenShown(std::function<void(T *)> act)
    {
        timer_.setInterval(10);
        QObject::connect(&timer_, &QTimer::timeout, &timer_, [this, act] {
            auto *dialog = qobject_cast<T *>(QApplication::activeModalWidget());
            if (!dialog || !dialog->isVisible() || !QTest::qWaitForWindowExposed(dialog, ShownWait))
                return;
            timer_.stop();
            acted_ = true;
            const QPointer<T> answered = dialog;
            act(dialog);
            if (answered && answered->isVisible()) {
                stuck_ = true;
                answered->done(QDialog::Rejected);
            }
        });
        timer_.start();
    }
    // Whether the dialog came up and the answer closed it.
    bool Answered() const { return acted_ && !stuck_; }

private:
    QTimer timer_;
    bool acted_ = false;
    bool stuck_ = false;
};

// cancel may be null for a box with a single button, as long as no row uses MouseOnCancel. The
// buttons are not touched by the key answers or by CloseBox.
void Answer(QWidget *dialog, QAbstractButton *ok, QAbstractButton *cancel, TAnswer answer)
{
    switch (answer) {
    case MouseOnOk:
        QTest::mouseClick(ok, Qt::LeftButton);
        break;
    case MouseOnCancel:
        QTest::mouseClick(cancel, Qt::LeftButton);
        break;
    case EnterKey:
        // The key goes where a keyboard would send it, to the focused widget, and reaches the
        // dialog only if that widget passes it on. This way a field that swallows Enter makes the
        // test fail.
        QTest::keyClick(QApplication::focusWidget() ? QApplication::focusWidget() : dialog, Qt::Key_Return);
        break;
    case EscapeKey:
        QTest::keyClick(QApplication::focusWidget() ? QApplication::focusWidget() : dialog, Qt::Key_Escape);
        break;
    case CloseBox:
        dialog->close();
        break;
    }
}

} // namespace

// Qt Test runs each slot once per row of the _data slot that bears its name, so the two names of a
// pair must change together.
class TestDialogs : public QObject {
    Q_OBJECT

private slots:
    void loginDialogAnswersWithItsButtons_data();
    void loginDialogAnswersWithItsButtons();
    void aboutBoxClosesWithItsButton_data();
    void aboutBoxClosesWithItsButton();
    void errorBoxClosesWithItsButtonAndTheProgramRunsOn_data();
    void errorBoxClosesWithItsButtonAndTheProgramRunsOn();
};

void TestDialogs::loginDialogAnswersWithItsButtons_data()
{
    QTest::addColumn<int>("answer");
    QTest::addColumn<bool>("logsIn");
    QTest::newRow("OK") << int(MouseOnOk) << true;
    QTest::newRow("Enter in the password") << int(EnterKey) << true;
    QTest::newRow("Cancel") << int(MouseOnCancel) << false;
    QTest::newRow("Esc") << int(EscapeKey) << false;
    QTest::newRow("close box") << int(CloseBox) << false;
}

void TestDialogs::loginDialogAnswersWithItsButtons()
{
    QFETCH(int, answer);
    QFETCH(bool, logsIn);
    QWidget parent;
    parent.show();
    QString asked, okText, cancelText;
    // The lambda runs while Ask() is still blocking, so the locals it captures by reference are
    // alive. It only collects the texts; they are compared after Ask() returns, because a failing
    // QCOMPARE in here would leave just the lambda, with the dialog unanswered.
    TWhenShown<QDialog> user([&](QDialog *dialog) {
        asked = dialog->findChild<QLabel *>(QStringLiteral("LSite"))->text();
        auto *buttons = dialog->findChild<QDialogButtonBox *>();
        QAbstractButton *ok = buttons->button(QDialogButtonBox::Ok);
        QAbstractButton *cancel = buttons->button(QDialogButtonBox::Cancel);
        okText = ok->text();
        cancelText = cancel->text();
        // Typed as a user types: the name first, where the focus starts.
        QTest::keyClicks(QApplication::focusWidget(), QStringLiteral("mei"));
        // Tab moves the focus from the name to the password, so focusWidget() is asked again for
        // each step. The focus is still in the password when Answer() sends Enter or Esc.
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        QTest::keyClicks(QApplication::focusWidget(), QStringLiteral("520"));
        Answer(dialog, ok, cancel, TAnswer(answer));
    });
    const std::optional<TLogin> login =
        TFlogin::Ask(&parent, QUrl(QStringLiteral("https://www.tessmir.example/members.htm")), QStringLiteral("会员"));
    // Checked first: had no dialog come up, the texts below would be empty and their failures
    // misleading.
    QVERIFY(user.Answered());
    QCOMPARE(asked, QStringLiteral("网站 www.tessmir.example 要求登录：“会员”"));
    QCOMPARE(okText, QStringLiteral("确定"));
    QCOMPARE(cancelText, QStringLiteral("取消"));
    QCOMPARE(login.has_value(), logsIn);
    // The optional is read only in the rows that log in; the comparison above has already ended
    // the test if it were empty there.
    if (logsIn) {
        QCOMPARE(login->user, QStringLiteral("mei"));
        QCOMPARE(login->password, QStringLiteral("520"));
    }
}

void TestDialogs::aboutBoxClosesWithItsButton_data()
{
    QTest::addColumn<int>("answer");
    QTest::newRow("OK") << int(MouseOnOk);
    QTest::newRow("Enter") << int(EnterKey);
    QTest::newRow("Esc") << int(EscapeKey);
    QTest::newRow("close box") << int(CloseBox);
}

void TestDialogs::aboutBoxClosesWithItsButton()
{
    QFETCH(int, answer);
    TRecordingDesktop desktop;
    TFmain window(desktop.Desktop());
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window, ShownWait));
    QString text, buttonText;
    TWhenShown<QMessageBox> user([&](QMessageBox *box) {
        text = box->text();
        QAbstractButton *ok = box->button(QMessageBox::Ok);
        QVERIFY(ok);
        buttonText = ok->text();
        QCOMPARE(box->buttons().size(), 1);
        Answer(box, ok, nullptr, TAnswer(answer));
    });
    QTest::mouseClick(window.findChild<QPushButton *>(QStringLiteral("BAbout")), Qt::LeftButton);
    QVERIFY(user.Answered());
    QVERIFY2(text.contains(QStringLiteral("软件名称：Tessmir")), qPrintable(text));
    QVERIFY(text.contains(QStringLiteral("开 发 者：Brinmoor软件工作室")));
    QCOMPARE(buttonText, QStringLiteral("确定"));
    QCOMPARE(QApplication::activeModalWidget(), nullptr);
    QVERIFY(window.isVisible());
}

void TestDialogs::errorBoxClosesWithItsButtonAndTheProgramRunsOn_data()
{
    aboutBoxClosesWithItsButton_data();
}

void TestDialogs::errorBoxClosesWithItsButtonAndTheProgramRunsOn()
{
    QFETCH(int, answer);
    TRecordingDesktop desktop;
    TFmain window(desktop.Desktop());
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window, ShownWait));
    // A folder where the pack file goes: it cannot be created.
    QVERIFY(QDir().mkdir(desktop.PathOf("tessmir.cfc")));
    QString shown;
    TWhenShown<QMessageBox> user([&](QMessageBox *box) {
        shown = box->text() + QLatin1Char(' ') + box->informativeText();
        Answer(box, box->button(QMessageBox::Ok), nullptr, TAnswer(answer));
    });
    QTest::mouseClick(window.findChild<QAbstractButton *>(QStringLiteral("SpeedButton2")), Qt::LeftButton);
    QVERIFY(user.Answered());
    QVERIFY2(shown.contains(QStringLiteral("目标位置是一个文件夹")), qPrintable(shown));
    QCOMPARE(QApplication::activeModalWidget(), nullptr);
    QVERIFY(desktop.opened.isEmpty());

    // The program runs on: the next pack installs.
    QTest::mouseClick(window.findChild<QAbstractButton *>(QStringLiteral("SpeedButton1")), Qt::LeftButton);
    QCOMPARE(desktop.opened.size(), 1);
    QVERIFY(IsHandOverOf(desktop.opened.first(), desktop.PathOf("tessmir.eip")));
}

int main(int argc, char **argv)
{
    // The program's own application object, with its Chinese translation.
    TApplication application(argc, argv);
    TestDialogs test;
    return QTest::qExec(&test, argc, argv);
}
#include "tst_dialogs.moc"
