// Each reason the browser tells apart for refusing a site's certificate,
// from a real TLS server (openssl s_server) and the real web engine. The
// test has a certificate authority of its own, trusted in the engine's
// certificate store of the test's home, so that a certificate can be wrong
// in one way only: expired, for another name, weakly signed or keyed, or of
// an authority nobody trusts.

#include "Application.h"
#include "Umain.h"
#include "Waits.h"
#include "WindowTest.h"

#include <QDir>
#include <QProcess>
#include <QRandomGenerator>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QWebEnginePage>
#include <QWebEngineView>

namespace {

// How long a wait for openssl, certutil or the web engine may last: each is
// a process of its own, which a loaded machine may keep waiting for long.
// Only a hang guard; every wait ends as soon as what it waits for is there.
constexpr int ProcessWait = HangGuard;

// The home the engine finds its certificate store in; set before it starts.
QTemporaryDir *home = nullptr;

bool Execute(const QString &program, const QStringList &arguments, const QString &in = {})
{
    QProcess process;
    process.setWorkingDirectory(in);
    process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process.start(program, arguments);
    return process.waitForFinished(ProcessWait) && process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
}

} // namespace

// The authorities and the certificate store are made once in initTestCase. Then each row of
// refusalNamesTheReason_data has a certificate issued, served by a fresh openssl server and opened
// in a fresh main window, whose page text must name the reason.
class TestCertificates : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void refusalNamesTheReason_data();
    void refusalNamesTheReason();

private:
    // Issues a certificate for 127.0.0.1 by the test's authority (or by a
    // fresh one nobody trusts), with the given options of openssl ca.
    QString Issue(const QString &name, const QStringList &options, int keyBits, const QString &extensions,
                  bool trustedAuthority);

    // Holds the keys, the certificates and the working files of openssl ca; it is deleted with the
    // test object.
    QTemporaryDir folder_;
};

void TestCertificates::initTestCase()
{
    QVERIFY(folder_.isValid());
    const QDir here(folder_.path());
    // openssl ca puts a copy of each certificate it issues here and does not make the folder
    // itself.
    QVERIFY(here.mkpath(QStringLiteral("issued")));
    // The least openssl ca accepts: its paths are relative to the test's folder, and the policy
    // asks for a common name only. The sha256 named here is a default, which the SHA-1 row
    // overrides with -md.
    WriteFile(here.filePath(QStringLiteral("ca.cnf")),
              "[ca]\ndefault_ca = test\n[test]\ndatabase = index.txt\nnew_certs_dir = issued\nserial = serial\n"
              "default_md = sha256\npolicy = any\nunique_subject = no\n[any]\ncommonName = supplied\n");
    // Both authorities are made in the same way. They differ in that only trusted.pem enters the
    // store below, so a certificate by the stranger fails for want of trust and nothing else.
    for (const QString &authority : {QStringLiteral("trusted"), QStringLiteral("stranger")}) {
        QVERIFY(Execute(QStringLiteral("openssl"),
                        {QStringLiteral("req"), QStringLiteral("-x509"), QStringLiteral("-newkey"), QStringLiteral("rsa:2048"),
                         QStringLiteral("-nodes"), QStringLiteral("-keyout"), authority + QStringLiteral(".key"),
                         QStringLiteral("-out"), authority + QStringLiteral(".pem"), QStringLiteral("-days"),
                         QStringLiteral("30"), QStringLiteral("-subj"), QStringLiteral("/CN=Tessmir test ") + authority,
                         QStringLiteral("-addext"), QStringLiteral("basicConstraints=critical,CA:true"),
                         QStringLiteral("-addext"), QStringLiteral("keyUsage=critical,keyCertSign,cRLSign")},
                        folder_.path()));
    }
    // The engine's certificate store, trusting the one authority for sites.
    const QString store = QStringLiteral("sql:") + home->filePath(QStringLiteral(".pki/nssdb"));
    // certutil makes the database files but needs their folder to exist.
    QVERIFY(QDir().mkpath(home->filePath(QStringLiteral(".pki/nssdb"))));
    // Without the empty password certutil would stop and ask for one.
    QVERIFY(Execute(QStringLiteral("certutil"), {QStringLiteral("-N"), QStringLiteral("-d"), store,
                                                 QStringLiteral("--empty-password")}));
    // The first of the three trust fields is the one for TLS; C there makes the authority valid
    // for issuing server certificates. The other two stay empty.
    QVERIFY(Execute(QStringLiteral("certutil"),
                    {QStringLiteral("-A"), QStringLiteral("-d"), store, QStringLiteral("-n"), QStringLiteral("tessmir-test"),
                     QStringLiteral("-t"), QStringLiteral("C,,"), QStringLiteral("-i"), here.filePath(QStringLiteral("trusted.pem"))}));
}

// Returns the common path of the new files without an ending; the caller adds .pem or .key. An
// empty string means that one of the two openssl commands failed.
QString TestCertificates::Issue(const QString &name, const QStringList &options, int keyBits, const QString &extensions,
                                bool trustedAuthority)
{
    const QDir here(folder_.path());
    // Every certificate starts with an empty database, so openssl ca finds no record of an earlier
    // one.
    WriteFile(here.filePath(QStringLiteral("index.txt")), "");
    // The serial is written in hexadecimal and padded to eight digits, as openssl wants an even
    // number of them: 1000 becomes 3e8 and then 000003e8. The upper bound still fits, at 3fffffff.
    // As the number is random, certificates of one authority are unlikely to share it.
    WriteFile(here.filePath(QStringLiteral("serial")), QByteArray::number(QRandomGenerator::global()->bounded(1000, 1 << 30), 16).rightJustified(8, '0') + "\n");
    // The row's own extension lines come last, so a row can add more of them with a line break in
    // its string.
    WriteFile(here.filePath(name + QStringLiteral(".ext")),
              "basicConstraints = CA:false\nextendedKeyUsage = serverAuth\n" + extensions.toUtf8() + "\n");
    const QString authority = trustedAuthority ? QStringLiteral("trusted") : QStringLiteral("stranger");
    // First a key and a request, then the authority's signature; the second command is not run
    // when the first fails. The row's options go to the signing step, since validity and digest
    // are settled there, while the key size belongs to the request.
    if (!Execute(QStringLiteral("openssl"),
                 {QStringLiteral("req"), QStringLiteral("-new"), QStringLiteral("-newkey"),
                  QStringLiteral("rsa:%1").arg(keyBits), QStringLiteral("-nodes"), QStringLiteral("-keyout"),
                  name + QStringLiteral(".key"), QStringLiteral("-out"), name + QStringLiteral(".csr"),
                  QStringLiteral("-subj"), QStringLiteral("/CN=127.0.0.1")},
                 folder_.path()) ||
        !Execute(QStringLiteral("openssl"),
                 QStringList{QStringLiteral("ca"), QStringLiteral("-batch"), QStringLiteral("-notext"),
                             QStringLiteral("-config"), QStringLiteral("ca.cnf"), QStringLiteral("-cert"),
                             authority + QStringLiteral(".pem"), QStringLiteral("-keyfile"),
                             authority + QStringLiteral(".key"), QStringLiteral("-in"), name + QStringLiteral(".csr"),
                             QStringLiteral("-out"), name + QStringLiteral(".pem"), QStringLiteral("-extfile"),
                             name + QStringLiteral(".ext")} +
                     options,
                 folder_.path()))
        return {};
    return here.filePath(name);
}

void TestCertificates::refusalNamesTheReason_data()
{
    QTest::addColumn<QStringList>("options");
    QTest::addColumn<int>("keyBits");
    QTest::addColumn<QString>("extensions");
    QTest::addColumn<bool>("trusted");
    QTest::addColumn<QString>("reason");
    // The name the engine is to find for the address it opens. Rows about another fault use it
    // unchanged.
    const QString rightName = QStringLiteral("subjectAltName = IP:127.0.0.1");
    const QStringList current = {QStringLiteral("-days"), QStringLiteral("30")};
    QTest::newRow("an authority nobody trusts") << current << 2048 << rightName << false << "证书不是由受信任的机构签发的";
    // One month of 2020, wholly past. This row and the next expect the same text, as the page does
    // not tell the two cases apart.
    QTest::newRow("expired") << QStringList{"-startdate", "20200101000000Z", "-enddate", "20200201000000Z"} << 2048
                             << rightName << true << "证书已过期或尚未生效";
    QTest::newRow("not yet valid") << QStringList{"-startdate", "20400101000000Z", "-enddate", "20400201000000Z"}
                                   << 2048 << rightName << true << "证书已过期或尚未生效";
    QTest::newRow("another site's name") << current << 2048 << "subjectAltName = DNS:elsewhere.tessmir.example" << true
                                         << "证书上的网站名与地址不符";
    QTest::newRow("signed with SHA-1") << current + QStringList{"-md", "sha1"} << 2048 << rightName << true
                                       << "证书的加密强度太弱";
    // Only the key is short here; the signature is SHA-256 by the trusted authority's 2048-bit
    // key.
    QTest::newRow("a short key") << current << 768 << rightName << true << "证书的加密强度太弱";
    // A verifier has to refuse a certificate with a critical extension it does not know, whatever
    // its value, so an empty one will do. It stands for the faults without a text of their own.
    QTest::newRow("any other fault: an unknown critical extension")
        << current << 2048 << rightName + "\n1.3.6.1.4.1.55555.1 = critical,ASN1:NULL" << true << "证书无效";
}

void TestCertificates::refusalNamesTheReason()
{
    QFETCH(QStringList, options);
    QFETCH(int, keyBits);
    QFETCH(QString, extensions);
    QFETCH(bool, trusted);
    QFETCH(QString, reason);
    const QString certificate = Issue(QString::fromLatin1(QTest::currentDataTag()).replace(QLatin1Char(' '), QLatin1Char('-')).remove(QLatin1Char(':')), options, keyBits, extensions, trusted);
    QVERIFY(!certificate.isEmpty());

    // Weak keys and signatures are what is refused, so the server may use them.
    QProcess server;
    server.setProcessChannelMode(QProcess::MergedChannels);
    server.start(QStringLiteral("openssl"),
                 {QStringLiteral("s_server"), QStringLiteral("-accept"), QStringLiteral("127.0.0.1:0"),
                  QStringLiteral("-www"), QStringLiteral("-cert"), certificate + QStringLiteral(".pem"),
                  QStringLiteral("-key"), certificate + QStringLiteral(".key"), QStringLiteral("-cipher"),
                  QStringLiteral("DEFAULT@SECLEVEL=0")});
    // It says where it listens once it does, on a line of its own.
    QByteArray said;
    while (!(said.contains("ACCEPT") && said.endsWith('\n')) && server.waitForReadyRead(ProcessWait))
        said += server.readAll();
    const int port = said.mid(said.lastIndexOf(':') + 1).trimmed().toInt();
    QVERIFY2(port > 0, said.constData());
    const QString site = QStringLiteral("https://127.0.0.1:%1").arg(port);

    TRecordingDesktop desktop;
    TFmain window(desktop.Desktop(), TWebAddresses{site, site});
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window, ProcessWait));
    auto *pages = window.findChild<QTabWidget *>(QStringLiteral("PageControl1"));
    pages->setCurrentWidget(window.findChild<QWidget *>(QStringLiteral("TabSheet3")));
    auto *view = window.findChild<QWebEngineView *>();
    QVERIFY(view);
    const auto shown = std::make_shared<QString>();
    QTRY_VERIFY_WITH_TIMEOUT((view->page()->toPlainText([shown](const QString &text) { *shown = text; }),
                              shown->contains(QStringLiteral("此网站的安全证书不受信任"))),
                             ProcessWait);
    QVERIFY2(shown->contains(QStringLiteral("原因：") + reason), qPrintable(*shown));
    server.kill();
    server.waitForFinished(ProcessWait);
}

int main(int argc, char **argv)
{
    // Before the engine starts: it reads its certificate store from the home.
    QTemporaryDir testHome;
    // initTestCase builds the certificate store under this folder. It is declared before the
    // application and so outlives it.
    home = &testHome;
    qputenv("HOME", QFile::encodeName(testHome.path()));
    TApplication application(argc, argv);
    TestCertificates test;
    return QTest::qExec(&test, argc, argv);
}
#include "tst_certificates.moc"
