/*
 * Fetches an address with a hand-written HTTP/1.1 GET over QSslSocket and, on request, saves it as
 * a file. httpsFetch() checks address, settings and header values before it connects, then runs
 * one Exchange per address until a body arrives, something fails or the redirects run out. An
 * Exchange blocks in a local event loop while socket signals feed the HttpResponseParser, whose
 * body bytes go to the sink as they come. A failed fetch can therefore leave part of a body in the
 * sink; HTTPSGetFile() writes to a QSaveFile and commits only after success.
 */
#include "download/ucHttps.h"

#include "download/DownloadSettings.h"
#include "download/HttpResponseParser.h"
#include "support/CSLog.h"
#include "support/Interrupt.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QIODevice>
#include <QNetworkProxy>
#include <QSaveFile>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslError>
#include <QSslSocket>
#include <QTimer>
#include <QUrl>

#include <algorithm>
#include <exception>
#include <memory>

namespace download {

namespace {

bool isHttps(const QUrl& url) {
    return url.isValid() && url.scheme() == QLatin1String("https") && !url.host().isEmpty();
}

// The system store stays in place: a private mirror's CA is added to it, never swapped in for it.
bool sslConfiguration(const DownloadSettings& settings, QSslConfiguration& config, QString& errorText) {
    // Works on a copy; the process-wide default configuration is not changed.
    config = QSslConfiguration::defaultConfiguration();
    config.setPeerVerifyMode(QSslSocket::VerifyPeer);
    if (settings.caFile.isEmpty()) return true;
    // The list is also empty when the path does not exist, so one error text covers a missing file
    // and one without certificates. Failing here beats going on without the CA, which would show
    // up later as a refused certificate.
    const QList<QSslCertificate> extra = QSslCertificate::fromPath(settings.caFile, QSsl::Pem);
    if (extra.isEmpty()) {
        errorText = QStringLiteral("The CA file \"%1\" of the download settings holds no PEM certificate")
                        .arg(settings.caFile);
        return false;
    }
    config.addCaCertificates(extra);
    return true;
}

// A header value must stay one header: control characters would let a caller's text add fields.
bool isHeaderSafe(const QString& value) {
    return std::none_of(value.begin(), value.end(),
                        [](QChar c) { return c.unicode() < 0x20 || c.unicode() == 0x7f; });
}

QByteArray requestHead(const QUrl& url, const HttpsRequest& request) {
    QByteArray target = url.path(QUrl::FullyEncoded).toLatin1();
    if (target.isEmpty()) target = "/";
    if (url.hasQuery()) target += '?' + url.query(QUrl::FullyEncoded).toLatin1();
    QByteArray host = url.host(QUrl::FullyEncoded).toLatin1();
    // QUrl returns an IPv6 host without its brackets; without them the colons could not be told
    // from the one before the port.
    if (host.contains(':')) host = '[' + host + ']';
    // port() is -1 when the URL names none. The default port 443 is left out of the Host field.
    if (url.port() != -1 && url.port() != 443) host += ':' + QByteArray::number(url.port());
    // "Connection: close" asks the server to close after the response, which suits one request per
    // socket and also ends a body sent without a length.
    QByteArray head =
        "GET " + target + " HTTP/1.1\r\nHost: " + host + "\r\nAccept: */*\r\nConnection: close\r\n";
    // Only what the caller asked for: an empty user agent or referer sends no such field at all.
    if (!request.userAgent.isEmpty()) head += "User-Agent: " + request.userAgent.toUtf8() + "\r\n";
    if (!request.referer.isEmpty()) head += "Referer: " + request.referer.toUtf8() + "\r\n";
    // The empty line ends the header block; without it the server would keep waiting for more
    // fields.
    return head + "\r\n";
}

// The proxy the environment names for this address (https_proxy, else http_proxy; hosts in no_proxy
// excepted), as a browser on this machine would use it; none when the environment names none.
QNetworkProxy environmentProxy(const QUrl& url) {
    // The list is in order of preference, so the first entry of a kind that can carry this TLS
    // connection wins; entries of other types are passed over.
    for (const QNetworkProxy& proxy : QNetworkProxyFactory::systemProxyForQuery(QNetworkProxyQuery(url))) {
        if (proxy.type() == QNetworkProxy::HttpProxy || proxy.type() == QNetworkProxy::Socks5Proxy)
            return proxy;
    }
    return QNetworkProxy(QNetworkProxy::NoProxy);
}

bool isRedirect(int status) {
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// One GET over one TLS connection, driven to its end in a local event loop. Everything that can go wrong
// on the way is recorded so that the outcome names the real cause.
class Exchange {
public:
    enum class Outcome { Body, Redirect, Failed };

    // Keeps references to request, sink and ssl, which must outlive run(). An object serves one
    // run: the flags and the parser are not reset.
    Exchange(const QUrl& url, const HttpsRequest& request, QIODevice& sink, const QSslConfiguration& ssl,
             int stallTimeoutMs)
        : m_url(url), m_request(request), m_sink(sink), m_ssl(ssl), m_stallTimeoutMs(stallTimeoutMs) {}

    Outcome run(QString& errorText, QUrl& redirectTo) {
        QSslSocket socket;
        socket.setSslConfiguration(m_ssl);
        socket.setPeerVerifyMode(QSslSocket::VerifyPeer);
        // The certificate is matched against the host of the URL, also when a proxy carries the
        // connection.
        socket.setPeerVerifyName(m_url.host());
        m_proxy = environmentProxy(m_url);
        socket.setProxy(m_proxy);
        // The loop is the context object of the connections below. It is declared after the socket
        // and so destroyed before it, which cuts the connections before the socket goes away.
        QEventLoop loop;
        QTimer stall;
        stall.setSingleShot(true);
        stall.setInterval(m_stallTimeoutMs);
        const auto finish = [this, &loop] {
            m_finished = true;
            loop.quit();
        };
        // Limits silence, not total time: the timer restarts on incoming data, so a slow but
        // steady transfer is not cut off.
        QObject::connect(&stall, &QTimer::timeout, &loop, [this, finish] {
            if (m_finished) return;
            m_timedOut = true;
            finish();
        });
        // The request is written only after the TLS handshake succeeded. Until then the timer has
        // not been restarted, so connecting and handshake together must fit into one timeout.
        QObject::connect(&socket, &QSslSocket::encrypted, &loop, [this, &socket, &stall] {
            stall.start();
            socket.write(requestHead(m_url, m_request));
        });
        // Only collects the texts. As ignoreSslErrors() is not called, Qt drops the connection,
        // and outcome() can name the certificate instead of a general handshake failure.
        QObject::connect(&socket, &QSslSocket::sslErrors, &loop, [this](const QList<QSslError>& errors) {
            for (const QSslError& error : errors) m_sslErrors << error.errorString();
        });
        QObject::connect(&socket, &QIODevice::readyRead, &loop, [this, &socket, &stall, finish] {
            if (m_finished) return;
            stall.start();
            receive(socket.readAll());
            // A complete response ends the exchange at once, without waiting for the server to
            // close the connection.
            if (m_writeFailed || m_parser.state() == HttpResponseParser::State::Done ||
                m_parser.state() == HttpResponseParser::State::Failed)
                finish();
        });
        const auto onClosed = [this, &socket, finish] {
            if (m_finished) return;
            // Bytes still buffered when the connection closes must reach the parser before
            // closed() tells it that no more will come; otherwise the end of a body could be lost.
            receive(socket.readAll());
            m_parser.closed();
            finish();
        };
        QObject::connect(&socket, &QAbstractSocket::disconnected, &loop, onClosed);
        // An interrupt ends the loop like a timeout does, so run() returns through its normal
        // path. The watcher lives only as long as this run.
        const TInterruptWatcher interrupts([this, finish](int) {
            if (m_finished) return;
            m_interrupted = true;
            finish();
        });
        QObject::connect(&socket, &QAbstractSocket::errorOccurred, &loop,
                         [this, &socket, onClosed, finish](QAbstractSocket::SocketError error) {
                             // A close by the server is the normal end of a response under
                             // "Connection: close", so the parser judges whether the body was
                             // complete. Other errors are kept as text.
                             if (error == QAbstractSocket::RemoteHostClosedError) return onClosed();
                             if (m_finished) return;
                             m_socketError = socket.errorString();
                             finish();
                         });
        m_clock.start();
        stall.start();
        socket.connectToHostEncrypted(m_url.host(), static_cast<quint16>(m_url.port(443)));
        // The connection can fail inside the call above. finish() has then already called quit(),
        // which has no effect on a loop not yet running, and exec() would wait for an end that has
        // passed.
        if (!m_finished) loop.exec();
        // Set before abort(), which can emit disconnected(); the handler then returns without
        // touching the parser.
        m_finished = true;
        socket.abort();
        return outcome(errorText, redirectTo);
    }

private:
    void receive(const QByteArray& data) {
        if (data.isEmpty() || m_writeFailed) return;
        QByteArray body;
        // Headers and any transfer framing stay in the parser; body receives just the content
        // bytes this piece yields, possibly none.
        m_parser.feed(data, body);
        // Catches both an error (-1) and a short write. The flag stops further feeding, and the
        // readyRead handler then ends the loop.
        if (!body.isEmpty() && m_sink.write(body) != body.size()) {
            m_writeFailed = true;
            return;
        }
        if (!body.isEmpty()) progress(false);
    }

    void progress(bool final) {
        if (!m_request.onProgress) return;
        const qint64 received = m_parser.bodyReceived();
        // m_reported is -1 until the first report, so that one goes out at once; later ones wait
        // until kProgressIntervalMs has passed since the last.
        if (!final && m_reported >= 0 && m_clock.elapsed() - m_lastReportMs < kProgressIntervalMs) return;
        // The closing report is skipped when the last piece already reported this count.
        if (final && m_reported == received) return;
        m_lastReportMs = m_clock.elapsed();
        m_reported = received;
        // At the end the received size also stands as the expected one, so the listener sees a
        // full count even if the server named no size.
        m_request.onProgress(received, final ? received : m_parser.expectedSize());
    }

    // The order of the tests decides which cause is named. Interrupt, timeout and write failure
    // also leave the parser short of Done, so they come before its state; otherwise they would
    // read as a connection that ended early. The status is judged last, once a complete response
    // is there.
    Outcome outcome(QString& errorText, QUrl& redirectTo) {
        const QString url = m_url.toString();
        const int status = m_parser.status();
        if (m_interrupted) {
            errorText = QStringLiteral("The download of %1 was interrupted").arg(url);
        } else if (m_timedOut) {
            errorText = QStringLiteral("No data received from %1 for %2 s; the transfer was abandoned")
                            .arg(url)
                            .arg(m_stallTimeoutMs / 1000.0);
        } else if (m_writeFailed) {
            errorText =
                QStringLiteral("Could not write the download of %1: %2").arg(url, m_sink.errorString());
        } else if (!m_sslErrors.isEmpty()) {
            errorText = QStringLiteral(
                            "The certificate of %1 was refused: %2. A private mirror's CA can be "
                            "added with CAFile in the [Download] settings")
                            .arg(m_url.host(), m_sslErrors.join(QStringLiteral("; ")));
        } else if (m_parser.state() == HttpResponseParser::State::Failed) {
            errorText = QStringLiteral("Download of %1 failed: %2").arg(url, m_parser.error());
        } else if (m_parser.state() != HttpResponseParser::State::Done) {
            errorText = QStringLiteral("Download of %1 failed: %2")
                            .arg(url, m_socketError.isEmpty() ? QStringLiteral("the connection ended early")
                                                              : m_socketError);
            if (m_proxy.type() != QNetworkProxy::NoProxy)
                errorText += QStringLiteral(" (through the proxy %1:%2 named by the environment)")
                                 .arg(m_proxy.hostName())
                                 .arg(m_proxy.port());
        } else if (isRedirect(status) && !m_parser.header("Location").isEmpty()) {
            redirectTo = m_url.resolved(QUrl::fromEncoded(m_parser.header("Location")));
            return Outcome::Redirect;
        } else if (status < 200 || status > 299) {
            const QString reason = QString::fromLatin1(m_parser.reason());
            errorText = QStringLiteral("HTTP status %1%2 from %3")
                            .arg(status)
                            .arg(reason.isEmpty() ? QString() : QLatin1Char(' ') + reason, url);
        } else if (m_parser.bodyReceived() == 0) {
            // A success status without content, such as 204, counts as a failure, since an empty
            // file is of no use as a download.
            errorText = QStringLiteral("The server sent an empty file for %1").arg(url);
        } else {
            errorText.clear();
            progress(true);
            return Outcome::Body;
        }
        return Outcome::Failed;
    }

    const QUrl m_url;
    const HttpsRequest& m_request;
    QIODevice& m_sink;
    const QSslConfiguration& m_ssl;
    const int m_stallTimeoutMs;
    HttpResponseParser m_parser;
    QElapsedTimer m_clock;
    qint64 m_lastReportMs = 0;
    qint64 m_reported = -1;
    // Set once and never cleared; handlers that run after the end test it and leave the recorded
    // cause alone.
    bool m_finished = false;
    bool m_timedOut = false;
    bool m_interrupted = false;
    bool m_writeFailed = false;
    QString m_socketError;
    QStringList m_sslErrors;
    QNetworkProxy m_proxy;
};

}  // namespace

bool httpsFetch(const HttpsRequest& request, QIODevice& sink, QString& errorText) {
    errorText.clear();
    if (!QCoreApplication::instance()) {
        errorText = QStringLiteral("HTTPS downloads need the application object");
        return false;
    }
    // Strict mode makes a malformed address invalid instead of repairing it, so isHttps() refuses
    // it.
    const QUrl url(request.url, QUrl::StrictMode);
    if (!isHttps(url)) {
        errorText = QStringLiteral("Only https:// addresses are downloaded: \"%1\"").arg(request.url);
        return false;
    }
    // Read once per fetch, so timeout, CA file and redirect limit stay the same across the
    // redirects.
    const DownloadSettings settings = currentDownloadSettings();
    if (!settings.errorText.isEmpty()) {
        errorText = settings.errorText;
        return false;
    }
    QSslConfiguration ssl;
    if (!sslConfiguration(settings, ssl, errorText)) return false;

    if (!isHeaderSafe(request.userAgent) || !isHeaderSafe(request.referer)) {
        errorText = QStringLiteral("The user agent or referer holds a control character");
        return false;
    }
    QUrl current = url;
    for (int hops = 0;; ++hops) {
        QUrl next;
        // A new Exchange, and with it a new connection and parser, for each address.
        const Exchange::Outcome outcome =
            Exchange(current, request, sink, ssl, settings.stallTimeoutMs).run(errorText, next);
        if (outcome != Exchange::Outcome::Redirect) return outcome == Exchange::Outcome::Body;
        // Tested before the limit, so a redirect to plain http is refused under its own message
        // even on the last permitted hop.
        if (!isHttps(next)) {
            errorText =
                QStringLiteral("Refused a redirect from %1 to %2: only https:// addresses are followed")
                    .arg(current.toString(), next.toString());
            return false;
        }
        // hops counts the redirects already followed. With maxRedirects 2 the first two are
        // followed at 0 and 1, and the third ends here.
        if (hops >= settings.maxRedirects) {
            errorText =
                QStringLiteral("More than %1 redirects from %2").arg(settings.maxRedirects).arg(request.url);
            return false;
        }
        current = next;
    }
}

namespace {

// The body is staged beside the target so that the rename that replaces it stays on one file system.
bool fetchToFile(const HttpsRequest& request, const QString& fileName, QString& errorText) {
    QSaveFile file(fileName);
    if (!file.open(QIODevice::WriteOnly)) {
        errorText =
            QStringLiteral("Cannot create a file beside \"%1\": %2").arg(fileName, file.errorString());
        return false;
    }
    if (!httpsFetch(request, file, errorText)) {
        // Discards the temporary file, so a file already stored under this name stays as it was.
        file.cancelWriting();
        return false;
    }
    // Until this rename the target keeps its old content; a write error that surfaced late makes
    // the commit fail as well.
    if (!file.commit()) {
        errorText = QStringLiteral("Cannot replace \"%1\": %2").arg(fileName, file.errorString());
        return false;
    }
    return true;
}

}  // namespace

// Five arguments select the overload below; the empty texts mean that neither a User-Agent nor a
// Referer field is sent.
bool HTTPSGetFile(const QString& URL, const QString& FileName, QString& ErrorText) {
    return HTTPSGetFile(URL, FileName, ErrorText, QString(), QString());
}

// Returns false with ErrorText for an ordinary failure and for an exception alike. The exception
// is logged with its details, the ordinary failure as a plain error line.
bool HTTPSGetFile(const QString& URL, const QString& FileName, QString& ErrorText, const QString& UserAgent,
                  const QString& Referer, const TransferProgress& onProgress) {
    static const QString kMethod = QStringLiteral("HTTPSGetFile");
    CSMethodScope scope(nullptr, kMethod);
    ErrorText.clear();
    bool ok = false;
    try {
        ok = fetchToFile(HttpsRequest{URL, UserAgent, Referer, onProgress}, FileName, ErrorText);
    } catch (...) {
        CSLogException(nullptr, kMethod, std::current_exception());
        try {
            std::rethrow_exception(std::current_exception());
        } catch (const std::exception& e) {
            ErrorText = QString::fromUtf8(e.what());
        } catch (...) {
            ErrorText = QStringLiteral("Unknown exception");
        }
        return false;
    }
    if (!ok) CSSendError(kMethod + QStringLiteral(": ") + ErrorText);
    return ok;
}

}  // namespace download
