// Throughput of the download path: the answer parser alone, and a whole fetch from a loopback HTTPS server
// into a replaced file, next to Qt's own QNetworkAccessManager fetching the same body as a yardstick.
#include "download/DownloadSettings.h"
#include "download/HttpResponseParser.h"
#include "download/HttpsTestServer.h"
#include "download/ucHttps.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QSslConfiguration>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <memory>

namespace {

// Answers reach the parser in slices of this size, so it has to carry its state from one call to
// the next. The 8 MiB answer with its 44 header bytes takes 513 calls, the last with 44 bytes.
constexpr qsizetype kPiece = 16 * 1024;

QByteArray lengthAnswer(qsizetype size) {
    return "HTTP/1.1 200 OK\r\nContent-Length: " + QByteArray::number(size) + "\r\n\r\n" +
           QByteArray(size, 'x');
}

QByteArray chunkedAnswer(qsizetype size, qsizetype chunk) {
    QByteArray answer = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n";
    // chunk must be above zero, or done never moves. The last chunk takes what is left; 8 MiB in
    // chunks of 1024 makes 8192 of them, each framed as 400 (hex), CRLF, data, CRLF: 1031 bytes
    // for 1024 of body.
    for (qsizetype done = 0; done < size; done += chunk) {
        const qsizetype n = std::min(chunk, size - done);
        answer += QByteArray::number(n, 16) + "\r\n" + QByteArray(n, 'x') + "\r\n";
    }
    return answer + "0\r\n\r\n";
}

void parseInPieces(benchmark::State& state, const QByteArray& answer, qsizetype bodySize) {
    for (auto _ : state) {
        HttpResponseParser parser;
        QByteArray body;
        body.reserve(bodySize);
        for (qsizetype at = 0; at < answer.size(); at += kPiece)
            parser.feed(QByteArrayView(answer).sliced(at, std::min(kPiece, answer.size() - at)), body);
        if (parser.state() != HttpResponseParser::State::Done) state.SkipWithError("parse failed");
        benchmark::DoNotOptimize(body.data());
    }
    // Body bytes only: headers and chunk framing are left out, so the rates of both answer forms
    // compare directly.
    state.SetBytesProcessed(state.iterations() * bodySize);
}

void BM_ParseContentLength(benchmark::State& state) {
    const qsizetype size = state.range(0) << 20;
    parseInPieces(state, lengthAnswer(size), size);
}
BENCHMARK(BM_ParseContentLength)->Arg(8);

void BM_ParseChunked(benchmark::State& state) {
    // The body stays at 8 MiB here; the argument is the chunk size, so a smaller one means more
    // framing for the same body.
    const qsizetype size = 8 << 20;
    parseInPieces(state, chunkedAnswer(size, state.range(0)), size);
}
BENCHMARK(BM_ParseChunked)->Arg(1024)->Arg(8192);

// Members are destroyed from the last to the first, so the server is gone before the temporary
// directory is removed.
struct Loopback {
    QTemporaryDir dir;
    TestPki pki;
    std::unique_ptr<HttpsTestServer> server;
    QByteArray path;
    qsizetype size = 0;
};
// Points at a local of main, which sets it before the benchmarks run; they use it without a null
// test.
Loopback* g_loopback = nullptr;

void BM_FetchToFile(benchmark::State& state) {
    const QString target = g_loopback->dir.filePath(QStringLiteral("master.fdmem"));
    const QString url = g_loopback->server->baseAddress() + QString::fromLatin1(g_loopback->path);
    for (auto _ : state) {
        QString error;
        if (!download::HTTPSGetFile(url, target, error)) state.SkipWithError(error.toStdString().c_str());
    }
    state.SetBytesProcessed(state.iterations() * g_loopback->size);
}
// Rates come from wall-clock time, as CPU time would leave out the waiting on the socket.
BENCHMARK(BM_FetchToFile)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_QNetworkAccessManagerToMemory(benchmark::State& state) {
    QSslConfiguration ssl = QSslConfiguration::defaultConfiguration();
    ssl.addCaCertificates(QSslCertificate::fromPath(g_loopback->pki.caCert));
    QNetworkRequest request(QUrl(g_loopback->server->baseAddress() + QString::fromLatin1(g_loopback->path)));
    request.setSslConfiguration(ssl);
    for (auto _ : state) {
        // A new manager each pass has no open connection to reuse, so the connect and the TLS
        // handshake are timed too.
        QNetworkAccessManager manager;
        QNetworkReply* reply = manager.get(request);
        QEventLoop loop;
        QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
        loop.exec();
        if (reply->readAll().size() != g_loopback->size) state.SkipWithError("short body");
        // The reply goes while its manager, which is its parent, still lives; the other way round,
        // the manager would already have freed it.
        delete reply;
    }
    state.SetBytesProcessed(state.iterations() * g_loopback->size);
}
BENCHMARK(BM_QNetworkAccessManagerToMemory)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    Loopback loopback;
    QString error;
    if (!makeTestPki(loopback.dir.path(), loopback.pki, error)) {
        fprintf(stderr, "%s\n", qPrintable(error));
        return 1;
    }
    loopback.server = std::make_unique<HttpsTestServer>(loopback.pki.serverCert, loopback.pki.serverKey);
    loopback.path = "/VXSampleData/FDMem/World/City_Master.fdmem";
    loopback.size = 32 << 20;
    loopback.server->setRoute(loopback.path, TestRoute(200, "OK", QByteArray(loopback.size, 'c')));
    download::DownloadSettings settings;
    settings.caFile = loopback.pki.caCert;
    download::setDownloadSettings(settings);
    g_loopback = &loopback;

    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
