// Incremental parser of one HTTP/1.1 response as it arrives from the connection: status line, header
// fields, and the body framed by Transfer-Encoding: chunked, Content-Length, or the end of the connection.
// It holds no socket and trusts nothing it is fed: sizes are bounded, malformed input stops it with an
// error text that says what was wrong and where.
#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QList>
#include <QString>

class HttpResponseParser {
public:
    enum class State {
        Head,    // reading the status line and header fields
        Body,    // reading the body of a 2xx answer
        Done,    // the head of a non-2xx answer, or a complete 2xx body, has been read
        Failed,  // error() says why
    };

    static constexpr qsizetype kMaxHeadSize = 64 * 1024;

    // Feeds the next bytes of the connection and appends the body bytes they complete to body. Bytes after
    // the end of the response are ignored. Informational (1xx) answers are skipped.
    void feed(QByteArrayView data, QByteArray& body);
    // The peer closed the connection: a body framed by the connection's end is complete; any other
    // unfinished response becomes Failed.
    void closed();

    State state() const { return m_state; }
    QString error() const { return m_error; }

    int status() const { return m_status; }
    QByteArray reason() const { return m_reason; }
    // The value of the first field of that name (compared without regard to ASCII case); empty if none.
    QByteArray header(QByteArrayView name) const;
    // The body size the server announced with Content-Length, -1 when it did not (chunked or until close).
    qint64 expectedSize() const { return m_chunked ? -1 : m_contentLength; }
    qint64 bodyReceived() const { return m_bodyReceived; }

private:
    enum class Framing { Length, Chunked, UntilClose };
    enum class ChunkStep { Size, Data, DataEnd, Trailer };

    void fail(const QString& error);
    bool parseHead(QByteArrayView head);
    void startBody();
    void feedBody(QByteArrayView& data, QByteArray& body);
    void feedChunked(QByteArrayView& data, QByteArray& body);
    bool takeLine(QByteArrayView& data, QByteArray& line);

    State m_state = State::Head;
    QString m_error;
    QByteArray m_pending;  // unfinished head or chunk line
    int m_status = 0;
    QByteArray m_reason;
    QList<QPair<QByteArray, QByteArray>> m_headers;
    Framing m_framing = Framing::UntilClose;
    bool m_chunked = false;
    qint64 m_contentLength = -1;
    qint64 m_bodyReceived = 0;
    ChunkStep m_chunkStep = ChunkStep::Size;
    qint64 m_chunkLeft = 0;
};
