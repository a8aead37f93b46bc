#include "download/HttpsTestServer.h"

#include <QFile>
#include <QProcess>
#include <QSemaphore>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslKey>
#include <QSslServer>
#include <QSslSocket>
#include <QTcpServer>

namespace {

QByteArray notFoundPage() { return "<html><body><h1>404 Not Found</h1></body></html>\n"; }

QByteArray responseHead(const TestRoute& route) {
    QByteArray head = "HTTP/1.1 " + QByteArray::number(route.status) + ' ' + route.reason + "\r\n";
    if (route.ending == TestRoute::Ending::Chunked) {
        head += "Transfer-Encoding: chunked\r\n";
    } else {
        head += "Content-Length: " + QByteArray::number(route.body.size()) + "\r\n";
    }
    head += "Content-Type: application/octet-stream\r\n";
    for (const auto& [name, value] : route.headers) head += name + ": " + value + "\r\n";
    head += "Connection: close\r\n\r\n";
    return head;
}

// Serves one connection: waits for a full request head, records it, answers from the route table.
class Connection : public QObject {
public:
    Connection(QTcpSocket* socket, std::shared_ptr<HttpsTestServer::Shared> shared)
        : QObject(socket), m_socket(socket), m_shared(std::move(shared)) {
        connect(socket, &QTcpSocket::readyRead, this, &Connection::onReadyRead);
        connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
        onReadyRead();
    }

private:
    void onReadyRead() {
        if (m_answered) {
            m_socket->readAll();
            return;
        }
        m_buffer += m_socket->readAll();
        const qsizetype end = m_buffer.indexOf("\r\n\r\n");
        if (end < 0) return;
        m_answered = true;
        const QList<QByteArray> lines = m_buffer.left(end).split('\n');
        RecordedRequest request;
        const QList<QByteArray> requestLine = lines.value(0).trimmed().split(' ');
        request.path = requestLine.value(1);
        for (qsizetype i = 1; i < lines.size(); ++i) {
            const qsizetype colon = lines[i].indexOf(':');
            if (colon > 0)
                request.headers.insert(lines[i].left(colon).trimmed().toLower(),
                                       lines[i].mid(colon + 1).trimmed());
        }
        TestRoute route;
        {
            QMutexLocker lock(&m_shared->mutex);
            m_shared->requests << request;
            route = m_shared->routes.value(
                request.path, TestRoute{404, "Not Found", notFoundPage(), {}, TestRoute::Ending::Complete});
        }
        answer(route);
    }

    void answer(const TestRoute& route) {
        m_socket->write(responseHead(route));
        switch (route.ending) {
            case TestRoute::Ending::Complete:
                m_socket->write(route.body);
                m_socket->disconnectFromHost();
                break;
            case TestRoute::Ending::CutShort:
                m_socket->write(route.body.left(route.body.size() / 2));
                m_socket->disconnectFromHost();
                break;
            case TestRoute::Ending::Chunked:
                for (qsizetype at = 0; at < route.body.size(); at += 1000) {
                    const QByteArray chunk = route.body.mid(at, 1000);
                    m_socket->write(QByteArray::number(chunk.size(), 16) + "\r\n" + chunk + "\r\n");
                }
                m_socket->write("0\r\n\r\n");
                m_socket->disconnectFromHost();
                break;
            case TestRoute::Ending::Stall:
                m_socket->write(route.body.left(route.body.size() / 2));
                m_socket->flush();
                break;
        }
    }

    QTcpSocket* m_socket;
    std::shared_ptr<HttpsTestServer::Shared> m_shared;
    QByteArray m_buffer;
    bool m_answered = false;
};

class ServerThread : public QThread {
public:
    ServerThread(QSslConfiguration config, std::shared_ptr<HttpsTestServer::Shared> shared)
        : m_config(std::move(config)), m_shared(std::move(shared)) {}

    quint16 startAndWait(QString& error) {
        start();
        m_ready.acquire();
        error = m_error;
        return m_port;
    }

protected:
    void run() override {
        QSslServer server;
        server.setSslConfiguration(m_config);
        QObject::connect(&server, &QTcpServer::pendingConnectionAvailable, &server, [&server, this] {
            while (QTcpSocket* socket = server.nextPendingConnection()) new Connection(socket, m_shared);
        });
        if (server.listen(QHostAddress::LocalHost, 0)) {
            m_port = server.serverPort();
        } else {
            m_error = server.errorString();
        }
        m_ready.release();
        if (m_port != 0) exec();
    }

private:
    QSslConfiguration m_config;
    std::shared_ptr<HttpsTestServer::Shared> m_shared;
    QSemaphore m_ready;
    quint16 m_port = 0;
    QString m_error;
};

QByteArray readAll(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

}  // namespace

HttpsTestServer::HttpsTestServer(const QString& certFile, const QString& keyFile) {
    const QList<QSslCertificate> chain = QSslCertificate::fromPath(certFile, QSsl::Pem);
    const QByteArray keyPem = readAll(keyFile);
    QSslKey key(keyPem, QSsl::Ec, QSsl::Pem);
    if (key.isNull()) key = QSslKey(keyPem, QSsl::Rsa, QSsl::Pem);
    if (chain.isEmpty() || key.isNull()) {
        m_error = QStringLiteral("cannot load %1 / %2").arg(certFile, keyFile);
        return;
    }
    QSslConfiguration config = QSslConfiguration::defaultConfiguration();
    config.setLocalCertificateChain(chain);
    config.setPrivateKey(key);
    config.setPeerVerifyMode(QSslSocket::VerifyNone);
    auto thread = std::make_unique<ServerThread>(config, m_shared);
    m_port = thread->startAndWait(m_error);
    m_thread = std::move(thread);
}

HttpsTestServer::~HttpsTestServer() {
    if (m_thread) {
        m_thread->quit();
        m_thread->wait();
    }
}

QString HttpsTestServer::baseAddress() const { return QStringLiteral("https://127.0.0.1:%1").arg(m_port); }

void HttpsTestServer::setRoute(const QByteArray& path, const TestRoute& route) {
    QMutexLocker lock(&m_shared->mutex);
    m_shared->routes.insert(path, route);
}

QList<RecordedRequest> HttpsTestServer::requests() const {
    QMutexLocker lock(&m_shared->mutex);
    return m_shared->requests;
}

void HttpsTestServer::clearRequests() {
    QMutexLocker lock(&m_shared->mutex);
    m_shared->requests.clear();
}

namespace {

// One tunnel: the CONNECT head from the client, then bytes both ways until either side closes.
class Tunnel : public QObject {
public:
    Tunnel(QTcpSocket* client, std::shared_ptr<ConnectProxy::Shared> shared)
        : QObject(client), m_client(client), m_shared(std::move(shared)) {
        connect(client, &QTcpSocket::readyRead, this, &Tunnel::fromClient);
        connect(client, &QTcpSocket::disconnected, this, [this] { m_upstream.disconnectFromHost(); });
        connect(client, &QTcpSocket::disconnected, client, &QObject::deleteLater);
        connect(&m_upstream, &QTcpSocket::connected, this, [this] {
            m_client->write("HTTP/1.1 200 Connection established\r\n\r\n");
            m_upstream.write(m_early);
        });
        connect(&m_upstream, &QTcpSocket::readyRead, this, [this] { m_client->write(m_upstream.readAll()); });
        connect(&m_upstream, &QTcpSocket::disconnected, this, [this] { m_client->disconnectFromHost(); });
        connect(&m_upstream, &QTcpSocket::errorOccurred, this, [this] {
            if (m_upstream.state() != QAbstractSocket::ConnectedState) m_client->disconnectFromHost();
        });
    }

private:
    void fromClient() {
        if (m_tunnelled) {
            const QByteArray data = m_client->readAll();
            if (m_upstream.state() == QAbstractSocket::ConnectedState) {
                m_upstream.write(data);
            } else {
                m_early += data;
            }
            return;
        }
        m_head += m_client->readAll();
        const qsizetype end = m_head.indexOf("\r\n\r\n");
        if (end < 0) return;
        m_tunnelled = true;
        m_early = m_head.mid(end + 4);
        const QList<QByteArray> words = m_head.left(m_head.indexOf("\r\n")).split(' ');
        const QByteArray target = words.value(1);
        const qsizetype colon = target.lastIndexOf(':');
        if (words.value(0) != "CONNECT" || colon < 0) {
            m_client->write("HTTP/1.1 405 Method Not Allowed\r\nContent-Length: 0\r\n\r\n");
            m_client->disconnectFromHost();
            return;
        }
        {
            QMutexLocker lock(&m_shared->mutex);
            m_shared->targets << QString::fromLatin1(target);
        }
        m_upstream.connectToHost(QString::fromLatin1(target.left(colon)), target.mid(colon + 1).toUShort());
    }

    QTcpSocket* m_client;
    QTcpSocket m_upstream;
    std::shared_ptr<ConnectProxy::Shared> m_shared;
    QByteArray m_head, m_early;
    bool m_tunnelled = false;
};

class ProxyThread : public QThread {
public:
    explicit ProxyThread(std::shared_ptr<ConnectProxy::Shared> shared) : m_shared(std::move(shared)) {}

    quint16 startAndWait() {
        start();
        m_ready.acquire();
        return m_port;
    }

protected:
    void run() override {
        QTcpServer server;
        QObject::connect(&server, &QTcpServer::pendingConnectionAvailable, &server, [&server, this] {
            while (QTcpSocket* socket = server.nextPendingConnection()) new Tunnel(socket, m_shared);
        });
        if (server.listen(QHostAddress::LocalHost, 0)) m_port = server.serverPort();
        m_ready.release();
        if (m_port != 0) exec();
    }

private:
    std::shared_ptr<ConnectProxy::Shared> m_shared;
    QSemaphore m_ready;
    quint16 m_port = 0;
};

}  // namespace

ConnectProxy::ConnectProxy() {
    auto thread = std::make_unique<ProxyThread>(m_shared);
    m_port = thread->startAndWait();
    m_thread = std::move(thread);
}

ConnectProxy::~ConnectProxy() {
    m_thread->quit();
    m_thread->wait();
}

QString ConnectProxy::address() const { return QStringLiteral("http://127.0.0.1:%1").arg(m_port); }

QStringList ConnectProxy::targets() const {
    QMutexLocker lock(&m_shared->mutex);
    return m_shared->targets;
}

namespace {

bool openssl(const QString& folder, const QStringList& arguments, QString& error) {
    QProcess process;
    process.setWorkingDirectory(folder);
    process.start(QStringLiteral("openssl"), arguments);
    if (!process.waitForFinished(60000) || process.exitStatus() != QProcess::NormalExit ||
        process.exitCode() != 0) {
        error = QStringLiteral("openssl %1 failed: %2")
                    .arg(arguments.join(QLatin1Char(' ')),
                         QString::fromLocal8Bit(process.readAllStandardError()));
        return false;
    }
    return true;
}

bool writeText(const QString& path, const QByteArray& text) {
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(text) == text.size();
}

QStringList newKey(const QString& keyFile) {
    return {QStringLiteral("genpkey"),
            QStringLiteral("-algorithm"),
            QStringLiteral("EC"),
            QStringLiteral("-pkeyopt"),
            QStringLiteral("ec_paramgen_curve:prime256v1"),
            QStringLiteral("-out"),
            keyFile};
}

// A leaf certificate for the given subjectAltName, signed by the CA.
bool signedLeaf(const QString& folder, const QString& name, const QByteArray& altNames, QString& error) {
    const QByteArray ext =
        "basicConstraints=CA:FALSE\nkeyUsage=digitalSignature,keyEncipherment\n"
        "extendedKeyUsage=serverAuth\nsubjectAltName=" +
        altNames + "\n";
    if (!writeText(folder + QLatin1Char('/') + name + QStringLiteral(".ext"), ext)) {
        error = QStringLiteral("cannot write %1.ext").arg(name);
        return false;
    }
    return openssl(folder, newKey(name + QStringLiteral(".key")), error) &&
           openssl(folder,
                   {QStringLiteral("req"), QStringLiteral("-new"), QStringLiteral("-key"), name + ".key",
                    QStringLiteral("-subj"), QStringLiteral("/CN=") + name, QStringLiteral("-out"),
                    name + ".csr"},
                   error) &&
           openssl(folder,
                   {QStringLiteral("x509"), QStringLiteral("-req"), QStringLiteral("-in"), name + ".csr",
                    QStringLiteral("-CA"), QStringLiteral("ca.pem"), QStringLiteral("-CAkey"),
                    QStringLiteral("ca.key"), QStringLiteral("-CAcreateserial"), QStringLiteral("-days"),
                    QStringLiteral("2"), QStringLiteral("-extfile"), name + ".ext", QStringLiteral("-out"),
                    name + ".pem"},
                   error);
}

}  // namespace

bool makeTestPki(const QString& folder, TestPki& pki, QString& error) {
    const auto in = [&folder](const QString& name) { return folder + QLatin1Char('/') + name; };
    const bool made =
        openssl(folder, newKey(QStringLiteral("ca.key")), error) &&
        openssl(folder,
                {QStringLiteral("req"), QStringLiteral("-x509"), QStringLiteral("-new"),
                 QStringLiteral("-key"), QStringLiteral("ca.key"), QStringLiteral("-subj"),
                 QStringLiteral("/CN=Verlox Download Test CA"), QStringLiteral("-days"), QStringLiteral("2"),
                 QStringLiteral("-addext"), QStringLiteral("basicConstraints=critical,CA:TRUE"),
                 QStringLiteral("-addext"), QStringLiteral("keyUsage=critical,keyCertSign,cRLSign"),
                 QStringLiteral("-out"), QStringLiteral("ca.pem")},
                error) &&
        signedLeaf(folder, QStringLiteral("server"), "IP:127.0.0.1,DNS:localhost", error) &&
        signedLeaf(folder, QStringLiteral("otherhost"), "DNS:mirror.verlox.example", error) &&
        openssl(folder, newKey(QStringLiteral("selfsigned.key")), error) &&
        openssl(folder,
                {QStringLiteral("req"), QStringLiteral("-x509"), QStringLiteral("-new"),
                 QStringLiteral("-key"), QStringLiteral("selfsigned.key"), QStringLiteral("-subj"),
                 QStringLiteral("/CN=127.0.0.1"), QStringLiteral("-days"), QStringLiteral("2"),
                 QStringLiteral("-addext"), QStringLiteral("subjectAltName=IP:127.0.0.1,DNS:localhost"),
                 QStringLiteral("-out"), QStringLiteral("selfsigned.pem")},
                error);
    if (!made) return false;
    pki.caCert = in(QStringLiteral("ca.pem"));
    pki.serverCert = in(QStringLiteral("server.pem"));
    pki.serverKey = in(QStringLiteral("server.key"));
    pki.selfSignedCert = in(QStringLiteral("selfsigned.pem"));
    pki.selfSignedKey = in(QStringLiteral("selfsigned.key"));
    pki.otherHostCert = in(QStringLiteral("otherhost.pem"));
    pki.otherHostKey = in(QStringLiteral("otherhost.key"));
    return true;
}
