// Single-file HTTPS fetch for the master-file download.
//
// A small HTTP/1.1 GET over QSslSocket rather than QNetworkAccessManager: the latter always sends a
// User-Agent of its own, and an empty user agent here must send no such field.
//
// Certificate checks are always on: the system CA store plus the CA file of the download settings. Only
// https:// addresses are fetched, and redirects are followed only to https:// addresses. A transfer that
// receives nothing for the stall time-out of the settings is abandoned. A proxy named by the environment
// (https_proxy, else http_proxy; hosts in no_proxy excepted) is used as a tunnel; TLS still runs end to end.
//
// Needs a QCoreApplication (or QApplication). The call blocks in a local event loop of the calling thread
// until the body has arrived, so a window on that thread keeps repainting meanwhile.
#pragma once

#include <QString>
#include <QtGlobal>

#include <functional>

class QIODevice;

namespace download {

// Bytes received so far and bytes expected (-1 while the server has not said). Called at most every
// kProgressIntervalMs, and once more at the end of a complete transfer.
using TransferProgress = std::function<void(qint64 received, qint64 expected)>;
inline constexpr int kProgressIntervalMs = 500;

struct HttpsRequest {
    QString url;
    QString userAgent;  // empty: no User-Agent header at all
    QString referer;    // empty: no Referer header at all
    TransferProgress onProgress;
};

// Fetches request.url and writes the body to sink, which must be open for writing. True only for a complete
// body (every byte the server announced) of an HTTP 2xx answer that is not empty; otherwise false with
// errorText set: the status and reason, the network or TLS error, a refused redirect, the stall time-out,
// or a write failure of sink. On failure sink may hold part of a body: the caller discards it.
bool httpsFetch(const HttpsRequest& request, QIODevice& sink, QString& errorText);

// Fetches URL into FileName. ErrorText is empty on success. The body goes to a temporary file beside
// FileName, which replaces FileName only after a successful fetch; on failure an existing FileName is left
// as it was and the temporary file is removed. The folder of FileName must exist.
// The short form sends neither a User-Agent nor a Referer header.
bool HTTPSGetFile(const QString& URL, const QString& FileName, QString& ErrorText);
bool HTTPSGetFile(const QString& URL, const QString& FileName, QString& ErrorText, const QString& UserAgent,
                  const QString& Referer, const TransferProgress& onProgress = {});

}  // namespace download
