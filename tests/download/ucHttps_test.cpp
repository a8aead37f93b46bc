/*
 * Runs HTTPSGetFile against a local HTTPS server and checks what a caller relies on: a success
 * replaces the target file, and a failure returns false with a telling error and keeps the old
 * file. A test registers routes on the fixture's s_server, fetches url() into target(), then looks
 * at the result, the error text, the folder and, in some tests, the requests the server recorded.
 * Download settings and proxy variables are shared by the whole process, so SetUp calls
 * useServer() before each test and main clears the proxy variables first.
 */
#include "download/ucHttps.h"

#include "download/DownloadSettings.h"
#include "download/HttpsServerFixture.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QUrl>

#include <gtest/gtest.h>

#include "common/TestFiles.h"

#include <memory>

using namespace download;

namespace {

// A missing file reads as "<missing>", so a failed comparison says what happened.
QByteArray readFile(const QString& path) { return testfiles::readFile(path, "<missing>"); }

using testfiles::writeFile;

// Byte i is 'a' + (i * 7) % 26, so the data starts "aho" and repeats after 26 bytes. A block that
// is lost or shifted by anything but a multiple of 26 therefore shows up in a comparison. The int
// product limits size to about 306 million bytes.
QByteArray pattern(int size) {
    QByteArray data(size, '\0');
    for (int i = 0; i < size; ++i) data[i] = static_cast<char>('a' + (i * 7) % 26);
    return data;
}

// GoogleTest builds a new fixture object for each test, so every test starts with an empty folder
// of its own.
class HttpsFetch : public HttpsServerFixture {
protected:
    // A failed assertion here leaves SetUp before useServer(), and GoogleTest then skips the test
    // body.
    void SetUp() override {
        ASSERT_TRUE(m_dir.isValid());
        useServer();
    }

    QString url(const QByteArray& path) const { return s_server->baseAddress() + QString::fromLatin1(path); }
    QString target() const { return m_dir.filePath(QStringLiteral("master.fdmem")); }
    // Hidden files are listed too, so a leftover partial file with a leading dot would also be
    // noticed. Subfolders are not listed.
    QStringList filesInDir() const { return QDir(m_dir.path()).entryList(QDir::Files | QDir::Hidden); }

    QTemporaryDir m_dir;
};

TEST_F(HttpsFetch, CompleteBodyReplacesTheTargetAndLeavesNoOtherFile) {
    const QByteArray body = pattern(200000);
    const struct {
        const char* name;
        TestRoute::Ending ending;
    } cases[] = {
        {"with Content-Length", TestRoute::Ending::Complete},
        {"chunked", TestRoute::Ending::Chunked},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        s_server->setRoute("/ok", TestRoute{200, "OK", body, {}, c.ending});
        // Written anew for each case; otherwise the chunked case would find the body of the first
        // one and could pass without storing anything.
        writeFile(target(), "old contents");
        // A success has to clear text left over from an earlier call, not just leave the error
        // alone.
        QString error = QStringLiteral("stale");
        EXPECT_TRUE(HTTPSGetFile(url("/ok"), target(), error));
        EXPECT_TRUE(error.isEmpty()) << error.toStdString();
        EXPECT_EQ(readFile(target()), body);
        EXPECT_EQ(filesInDir(), QStringList{QStringLiteral("master.fdmem")});
    }
}

// Each case must fail for its own reason, which is why a part of the message is compared and not
// only the return value.
TEST_F(HttpsFetch, FailuresKeepTheOldFileAndNameTheCause) {
    const QByteArray body = pattern(100000);
    s_server->setRoute("/missing", TestRoute{404, "Not Found", "<html>no such file</html>"});
    s_server->setRoute("/broken", TestRoute{500, "Internal Server Error", "<html>oops</html>"});
    // The cut comes halfway: the expected message speaks of 50000 of 100000 bytes.
    s_server->setRoute("/cut", TestRoute{200, "OK", body, {}, TestRoute::Ending::CutShort});
    s_server->setRoute("/stall", TestRoute{200, "OK", body, {}, TestRoute::Ending::Stall});
    s_server->setRoute("/empty", TestRoute{200, "OK", {}});
    // The error must name the refused redirect; a failed connection to that address would not
    // satisfy the test.
    s_server->setRoute("/to-http", TestRoute{302, "Found", "", {{"Location", "http://127.0.0.1:1/ok"}}});
    // The route redirects to itself, so only the limit of 10 redirects ends the fetch.
    s_server->setRoute("/loop", TestRoute{302, "Found", "", {{"Location", "/loop"}}});
    s_server->setRoute("/ok", TestRoute{200, "OK", "fine"});
    const struct {
        const char* name;
        QString url;
        const char* errorPart;
        // The default leaves this null, so only the row about the line break has to set it.
        QString userAgent = {};
    } cases[] = {
        {"404 with an error page", url("/missing"), "HTTP status 404 Not Found"},
        {"500", url("/broken"), "HTTP status 500 Internal Server Error"},
        {"connection closed mid-body", url("/cut"), "The connection closed after 50000 of 100000 bytes"},
        {"stalled transfer", url("/stall"), "No data received"},
        {"empty 200 body", url("/empty"), "empty"},
        {"redirect to http://", url("/to-http"), "Refused a redirect"},
        {"plain http address", QStringLiteral("http://127.0.0.1:1/ok"), "Only https://"},
        {"address without host", QStringLiteral("https:///ok"), "Only https://"},
        {"endless redirects", url("/loop"), "More than 10 redirects"},
        {"line break in the user agent", url("/ok"), "control character",
         QStringLiteral("agent\r\nX-Evil: 1")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        writeFile(target(), "old contents");
        QString error;
        EXPECT_FALSE(HTTPSGetFile(c.url, target(), error, c.userAgent, QString()));
        EXPECT_FALSE(error.isEmpty());
        EXPECT_TRUE(error.contains(QLatin1String(c.errorPart))) << error.toStdString();
        EXPECT_EQ(readFile(target()), "old contents");
        // Comparing the whole list also proves that no partial download stays beside the old file.
        EXPECT_EQ(filesInDir(), QStringList{QStringLiteral("master.fdmem")});
    }
}

// With no old file to keep, the folder must be empty afterwards: neither a target holding half a
// body nor a temporary file may remain.
TEST_F(HttpsFetch, FailureWithoutAnOldFileLeavesNothing) {
    s_server->setRoute("/cut", TestRoute{200, "OK", pattern(50000), {}, TestRoute::Ending::CutShort});
    QString error;
    EXPECT_FALSE(HTTPSGetFile(url("/cut"), target(), error));
    EXPECT_FALSE(error.isEmpty());
    EXPECT_TRUE(filesInDir().isEmpty()) << filesInDir().join(' ').toStdString();
}

// The Location is a bare path, so it has to be resolved against the address of the first request.
TEST_F(HttpsFetch, RedirectWithinHttpsIsFollowed) {
    s_server->setRoute("/moved", TestRoute{301, "Moved Permanently", "", {{"Location", "/ok2"}}});
    s_server->setRoute("/ok2", TestRoute{200, "OK", "final body"});
    QString error;
    EXPECT_TRUE(HTTPSGetFile(url("/moved"), target(), error)) << error.toStdString();
    EXPECT_EQ(readFile(target()), "final body");
}

// Each case starts its own server with a different certificate, and the fetch must fail over the
// certificate.
TEST_F(HttpsFetch, UntrustedCertificatesAreRefused) {
    const struct {
        const char* name;
        QString cert, key;
        bool caConfigured;
    } cases[] = {
        {"self-signed", s_pki.selfSignedCert, s_pki.selfSignedKey, true},
        {"issued for another host", s_pki.otherHostCert, s_pki.otherHostKey, true},
        {"issuer not configured", s_pki.serverCert, s_pki.serverKey, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        HttpsTestServer server(c.cert, c.key);
        ASSERT_TRUE(server.ok()) << server.error().toStdString();
        server.setRoute("/ok", TestRoute{200, "OK", "secret"});
        // Settings carry over from one pass to the next. The case that clears caFile has to stay
        // last, or the cases after it would run without a configured issuer too.
        DownloadSettings settings = currentDownloadSettings();
        if (!c.caConfigured) settings.caFile.clear();
        setDownloadSettings(settings);
        writeFile(target(), "old contents");
        QString error;
        EXPECT_FALSE(HTTPSGetFile(server.baseAddress() + QStringLiteral("/ok"), target(), error));
        EXPECT_TRUE(error.contains(QLatin1String("certificate"))) << error.toStdString();
        EXPECT_EQ(readFile(target()), "old contents");
        // The refusal must come before any HTTP request is sent, so the server has recorded none.
        EXPECT_TRUE(server.requests().isEmpty());
    }
}

// One file exists but holds no certificate, the other does not exist. Both must fail with the path
// in the message, although the server itself would answer.
TEST_F(HttpsFetch, UnreadableCaFileIsAnErrorNotASilentFallback) {
    s_server->setRoute("/ok", TestRoute{200, "OK", "body"});
    const QString notPem = m_dir.filePath(QStringLiteral("not-a-ca.pem"));
    writeFile(notPem, "just text");
    for (const QString& caFile : {notPem, m_dir.filePath(QStringLiteral("missing.pem"))}) {
        SCOPED_TRACE(caFile.toStdString());
        DownloadSettings settings = currentDownloadSettings();
        settings.caFile = caFile;
        setDownloadSettings(settings);
        QString error;
        EXPECT_FALSE(HTTPSGetFile(url("/ok"), target(), error));
        EXPECT_TRUE(error.contains(caFile)) << error.toStdString();
    }
    EXPECT_TRUE(s_server->requests().isEmpty());
}

// Leaving the arguments out and passing null strings must act alike: in both cases the header is
// absent, not sent empty.
TEST_F(HttpsFetch, UserAgentAndRefererAreSentOnlyWhenGiven) {
    s_server->setRoute("/ok", TestRoute{200, "OK", "body"});
    QString error;
    ASSERT_TRUE(HTTPSGetFile(url("/ok"), target(), error)) << error.toStdString();
    ASSERT_TRUE(HTTPSGetFile(url("/ok"), target(), error, QString(), QString())) << error.toStdString();
    ASSERT_TRUE(HTTPSGetFile(url("/ok"), target(), error, QStringLiteral("Zentrolab User Agent"),
                             QStringLiteral("https://verlox.example/start")))
        << error.toStdString();
    const QList<RecordedRequest> seen = s_server->requests();
    // Fatal on purpose, because the checks below index up to seen[2].
    ASSERT_EQ(seen.size(), 3);
    for (int i = 0; i < 2; ++i) {
        SCOPED_TRACE(i);
        EXPECT_FALSE(seen[i].headers.contains("user-agent"))
            << seen[i].headers.value("user-agent").toStdString();
        EXPECT_FALSE(seen[i].headers.contains("referer"));
    }
    EXPECT_EQ(seen[2].headers.value("user-agent"), "Zentrolab User Agent");
    EXPECT_EQ(seen[2].headers.value("referer"), "https://verlox.example/start");
}

// The 3 MiB body is 3145728 bytes, and the last report must carry that number both as received and
// as expected.
TEST_F(HttpsFetch, ProgressCountsUpToTheAnnouncedSize) {
    const QByteArray body = pattern(3 * 1024 * 1024);
    s_server->setRoute("/big", TestRoute{200, "OK", body});
    QList<QPair<qint64, qint64>> reports;
    QString error;
    ASSERT_TRUE(HTTPSGetFile(url("/big"), target(), error, QString(), QString(),
                             [&reports](qint64 received, qint64 expected) {
                                 reports.append({received, expected});
                             }))
        << error.toStdString();
    // Must stop the test when there are no reports, since last() needs a non-empty list.
    ASSERT_FALSE(reports.isEmpty());
    EXPECT_EQ(reports.last(), qMakePair(qint64(body.size()), qint64(body.size())));
    // Equal neighbours are allowed, so a repeated report passes; only a count that falls back
    // fails.
    for (qsizetype i = 1; i < reports.size(); ++i) EXPECT_LE(reports[i - 1].first, reports[i].first);
}

// Proxy settings come from the process environment; each case sets its own and clears them again.
struct ProxyEnvironment {
    ProxyEnvironment(const QString& proxy, const char* noProxy) {
        qputenv("https_proxy", proxy.toLatin1());
        qputenv("no_proxy", noProxy);
    }
    // Unsetting https_proxy restores the state main left, so later tests connect directly again.
    ~ProxyEnvironment() {
        qunsetenv("https_proxy");
        qunsetenv("no_proxy");
    }
};

TEST_F(HttpsFetch, ProxyFromTheEnvironmentTunnelsAndCertificatesAreStillChecked) {
    ConnectProxy proxy;
    ASSERT_TRUE(proxy.ok());
    s_server->setRoute("/ok", TestRoute{200, "OK", "through the tunnel"});
    // The address is rebuilt with the name localhost, so that the no_proxy entry used further down
    // matches its host.
    const QString viaName =
        QStringLiteral("https://localhost:%1/ok").arg(QUrl(s_server->baseAddress()).port());
    {
        ProxyEnvironment env(proxy.address(), "");
        QString error;
        EXPECT_TRUE(HTTPSGetFile(viaName, target(), error)) << error.toStdString();
        EXPECT_EQ(readFile(target()), "through the tunnel");
        // The proxy must have been asked for exactly one target, the host and port of the address.
        EXPECT_EQ(proxy.targets(), QStringList{QUrl(viaName).authority()});
    }
    {
        ProxyEnvironment env(proxy.address(), "localhost");
        QString error;
        EXPECT_TRUE(HTTPSGetFile(viaName, target(), error)) << error.toStdString();
        // The proxy object lives through the whole test, so the count still includes the first
        // fetch. It stays 1 when this one goes direct.
        EXPECT_EQ(proxy.targets().size(), 1) << "no_proxy host went through the proxy";
    }
    {
        // A tunnel does not weaken the check: the certificate must still match the host asked for.
        HttpsTestServer other(s_pki.otherHostCert, s_pki.otherHostKey);
        ASSERT_TRUE(other.ok());
        ProxyEnvironment env(proxy.address(), "");
        QString error;
        EXPECT_FALSE(HTTPSGetFile(other.baseAddress() + QStringLiteral("/ok"), target(), error));
        EXPECT_TRUE(error.contains(QLatin1String("certificate"))) << error.toStdString();
    }
}

// The folder is not created on demand; the fetch fails and the message has to contain the path.
TEST_F(HttpsFetch, MissingTargetFolderIsAnError) {
    s_server->setRoute("/ok", TestRoute{200, "OK", "body"});
    QString error;
    EXPECT_FALSE(HTTPSGetFile(url("/ok"), m_dir.filePath(QStringLiteral("no/such/folder/file")), error));
    EXPECT_TRUE(error.contains(QLatin1String("no/such/folder"))) << error.toStdString();
}

}  // namespace

// The variables are cleared in both spellings because environment names are case-sensitive on
// Unix. The exit status is that of RUN_ALL_TESTS, which is non-zero when a test fails.
int main(int argc, char** argv) {
    // The tests talk to loopback only; a proxy of the machine running them must not get in between.
    for (const char* name :
         {"https_proxy", "HTTPS_PROXY", "http_proxy", "HTTP_PROXY", "all_proxy", "ALL_PROXY"})
        qunsetenv(name);
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
