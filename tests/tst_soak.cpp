#include "Umain.h"
#include "WindowTest.h"

#include <QAbstractButton>
#include <QDir>
#include <QFile>
#include <QResource>
#include <QTest>

#include <cstring>
#include <vector>

namespace {

// How long a window may take to be shown: only a hang guard.
constexpr int ShownWait = 60000;

long ResidentKilobytes()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : status.readAll().split('\n'))
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').value(0).toLong();
    return -1;
}

qsizetype OpenDescriptors()
{
    return QDir(QStringLiteral("/proc/self/fd")).entryList(QDir::AllEntries | QDir::NoDotAndDotDot).size();
}

#if defined(__SANITIZE_ADDRESS__)
constexpr bool UnderAddressSanitizer = true;
#else
constexpr bool UnderAddressSanitizer = false;
#endif

} // namespace

// Long use of the window through its own handlers: every pack written byte
// for byte, memory and descriptors flat, and nothing left after close.
class TestSoak : public QObject {
    Q_OBJECT

private slots:
    void tenThousandInstalls();
};

void TestSoak::tenThousandInstalls()
{
    TRecordingDesktop desktop;
    TFmain window(desktop.Desktop());
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window, ShownWait));

    struct TPack {
        QAbstractButton *button;
        QByteArrayView payload; // the program's own stored bytes
        QString file;
    };
    // In the grid's reading order; rows 11 and 12 swap their buttons.
    const char *const buttons[] = {"SpeedButton1", "SpeedButton2",  "SpeedButton3",  "SpeedButton4",  "SpeedButton5",
                                   "SpeedButton6", "SpeedButton7",  "SpeedButton8",  "SpeedButton9",  "SpeedButton10",
                                   "SpeedButton12", "SpeedButton11", "SpeedButton13", "SpeedButton14", "SpeedButton15"};
    std::vector<TPack> packs;
    for (int i = 0; i < 15; ++i) {
        auto *button = window.findChild<QAbstractButton *>(QLatin1String(buttons[i]));
        QVERIFY(button);
        const QResource stored(QStringLiteral(":/EXECUTABLE/") + QChar('A' + i));
        packs.push_back({button, QByteArrayView(reinterpret_cast<const char *>(stored.data()), stored.size()),
                         desktop.PathOf(i == 0 ? "tessmir.eip" : "tessmir.cfc")});
    }

    const auto install = [&](int n) {
        const TPack &pack = packs[n % packs.size()];
        pack.button->click();
        QFile file(pack.file);
        QVERIFY(file.open(QIODevice::ReadOnly));
        const uchar *written = file.map(0, file.size());
        QVERIFY2(written && file.size() == pack.payload.size() &&
                     std::memcmp(written, pack.payload.data(), file.size()) == 0,
                 qPrintable(QStringLiteral("install %1 of %2").arg(n).arg(pack.file)));
    };

    // One round first, so that every lazily made object exists before the
    // start is measured.
    for (int n = 0; n < 15; ++n)
        install(n);
    const long residentAtStart = ResidentKilobytes();
    const qsizetype descriptorsAtStart = OpenDescriptors();
    constexpr int Installs = 10000;
    for (int n = 0; n < Installs; ++n) {
        install(n);
        if (QTest::currentTestFailed())
            return;
    }
    const long residentAtEnd = ResidentKilobytes();
    qInfo("%d installs: resident %ld KiB at the start, %ld KiB at the end", Installs, residentAtStart, residentAtEnd);
    QCOMPARE(desktop.opened.size(), Installs + 15);
    QCOMPARE(OpenDescriptors(), descriptorsAtStart);
    // The address sanitizer keeps freed memory in quarantine, so resident
    // size says nothing under it.
    if (!UnderAddressSanitizer)
        QVERIFY2(residentAtEnd - residentAtStart < 8 * 1024, "resident size grew by 8 MiB or more");

    QVERIFY(window.close());
    QVERIFY(!QFile::exists(desktop.PathOf("tessmir.eip")));
    QVERIFY(!QFile::exists(desktop.PathOf("tessmir.cfc")));
}

QTEST_MAIN(TestSoak)
#include "tst_soak.moc"
