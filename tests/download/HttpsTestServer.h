// A small HTTPS/1.1 server on 127.0.0.1 for the download tests. It runs on a thread of its own so that the
// blocking fetch in the test thread can talk to it, answers each path from a table of routes, records the
// request headers it saw, and can misbehave on demand (cut a body short, stall).
#pragma once

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QMutex>
#include <QString>
#include <QThread>

#include <memory>

struct TestRoute {
    enum class Ending {
        Complete,  // the whole body
        CutShort,  // half the announced body, then the connection is closed
        Stall,     // half the announced body, then silence with the connection held open
        Chunked,   // the whole body in chunks of 1000 bytes, no Content-Length
    };
    using Headers = QList<QPair<QByteArray, QByteArray>>;
    TestRoute(int status = 200, QByteArray reason = "OK", QByteArray body = {}, Headers headers = {},
              Ending ending = Ending::Complete)
        : status(status),
          reason(std::move(reason)),
          body(std::move(body)),
          headers(std::move(headers)),
          ending(ending) {}
    int status;
    QByteArray reason;
    QByteArray body;
    Headers headers;  // extra response headers (Location, ...)
    Ending ending;
};

struct RecordedRequest {
    QByteArray path;
    QMap<QByteArray, QByteArray> headers;  // names in lower case
};

class HttpsTestServer {
public:
    // Listens on 127.0.0.1 with the given PEM certificate (chain) and EC or RSA key. ok() tells whether the
    // server came up; error() why not.
    HttpsTestServer(const QString& certFile, const QString& keyFile);
    ~HttpsTestServer();

    bool ok() const { return m_port != 0; }
    QString error() const { return m_error; }
    QString baseAddress() const;  // https://127.0.0.1:<port>

    // Unknown paths answer 404 with a small HTML page.
    void setRoute(const QByteArray& path, const TestRoute& route);
    QList<RecordedRequest> requests() const;
    void clearRequests();

    struct Shared {
        mutable QMutex mutex;
        QMap<QByteArray, TestRoute> routes;
        QList<RecordedRequest> requests;
    };

private:
    std::shared_ptr<Shared> m_shared = std::make_shared<Shared>();
    std::unique_ptr<QThread> m_thread;
    quint16 m_port = 0;
    QString m_error;
};

// A CONNECT proxy on 127.0.0.1: tunnels each connection to the host and port the client names and records
// those targets ("localhost:4433").
class ConnectProxy {
public:
    ConnectProxy();
    ~ConnectProxy();

    bool ok() const { return m_port != 0; }
    QString address() const;  // http://127.0.0.1:<port>
    QStringList targets() const;

    struct Shared {
        mutable QMutex mutex;
        QStringList targets;
    };

private:
    std::shared_ptr<Shared> m_shared = std::make_shared<Shared>();
    std::unique_ptr<QThread> m_thread;
    quint16 m_port = 0;
};

// A test PKI made with the openssl command line in a folder of the caller's: a CA, a server certificate
// for 127.0.0.1 and localhost signed by it, a self-signed one and one signed by the CA for another host.
struct TestPki {
    QString caCert;
    QString serverCert, serverKey;
    QString selfSignedCert, selfSignedKey;
    QString otherHostCert, otherHostKey;
};
bool makeTestPki(const QString& folder, TestPki& pki, QString& error);
