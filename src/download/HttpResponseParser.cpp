/*
 * Turns the bytes of one HTTP answer, cut into pieces of any size, into a status, header fields
 * and body bytes. feed drives it: lines go through takeLine to parseHead until a blank line ends
 * the head, then startBody picks the framing and feedBody consumes the rest. The helpers take the
 * data view by reference and shorten it by what they use, so one buffer may hold the end of the
 * head and the start of the body. Everything unfinished lives in members between calls. closed
 * must be called at the connection's end, as a body without announced length can finish in no
 * other way.
 */
#include "download/HttpResponseParser.h"

#include <algorithm>

namespace {

constexpr qsizetype kMaxChunkLine = 4096;
// Far below the qint64 maximum, so adding a chunk size or a buffer size to m_bodyReceived cannot
// overflow before the comparison.
constexpr qint64 kMaxBodySize = qint64(1) << 50;

// Prepares server bytes for an error text: at most 80 of them, with control and non-ASCII bytes
// shown as "?".
QString printable(QByteArrayView text) {
    QString result = QString::fromLatin1(text.first(std::min<qsizetype>(text.size(), 80)));
    for (QChar& c : result)
        if (c.unicode() < 0x20 || c.unicode() > 0x7e) c = QLatin1Char('?');
    return result;
}

// Accepts digits only, so a sign, a blank or an empty text fails. Fifteen digits always fit a
// qint64, which makes an overflow check in the loop unnecessary. On failure value may already be
// changed.
bool parseDecimal(QByteArrayView text, qint64& value) {
    if (text.isEmpty() || text.size() > 15) return false;
    value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
        value = value * 10 + (c - '0');
    }
    return true;
}

// Twelve hex digits stay below 2^48, so no overflow is possible. "1aF" runs through 1, 26 and 431.
bool parseHex(QByteArrayView text, qint64& value) {
    if (text.isEmpty() || text.size() > 12) return false;
    value = 0;
    for (char c : text) {
        int digit;
        if (c >= '0' && c <= '9') {
            digit = c - '0';
        } else if (c >= 'a' && c <= 'f') {
            digit = c - 'a' + 10;
        } else if (c >= 'A' && c <= 'F') {
            digit = c - 'A' + 10;
        } else {
            return false;
        }
        value = value * 16 + digit;
    }
    return true;
}

}  // namespace

// Leaving Head and Body is what stops the loops in feed and feedChunked, so callers only have to
// return after this.
void HttpResponseParser::fail(const QString& error) {
    m_state = State::Failed;
    m_error = error;
}

QByteArray HttpResponseParser::header(QByteArrayView name) const {
    for (const auto& [field, value] : m_headers)
        if (field.compare(name, Qt::CaseInsensitive) == 0) return value;
    return {};
}

// Takes one line ending in LF (a CR before it is dropped) out of data; false when data ends first, in
// which case the start of the line waits in m_pending.
bool HttpResponseParser::takeLine(QByteArrayView& data, QByteArray& line) {
    const qsizetype limit = m_state == State::Head ? kMaxHeadSize : kMaxChunkLine;
    const qsizetype newline = data.indexOf('\n');
    const qsizetype take = newline < 0 ? data.size() : newline;
    // Checked before appending, so m_pending stays within the limit even when the peer never sends
    // a newline.
    if (m_pending.size() + take > limit) {
        fail(m_state == State::Head
                 ? QStringLiteral("The answer's header is longer than %1 bytes").arg(limit)
                 : QStringLiteral("A chunk line of the body is longer than %1 bytes").arg(limit));
        return false;
    }
    m_pending.append(data.first(take));
    if (newline < 0) {
        data = {};
        return false;
    }
    data = data.sliced(newline + 1);
    line = std::move(m_pending);
    m_pending.clear();
    // Done on the joined line, not on the new piece, so a CR and LF that arrive in separate calls
    // are still recognised.
    if (line.endsWith('\r')) line.chop(1);
    return true;
}

bool HttpResponseParser::parseHead(QByteArrayView line) {
    if (m_status == 0) {
        // "HTTP/1.1 200 OK": version, three digits, an optional reason after one blank.
        const qsizetype space = line.indexOf(' ');
        // In "HTTP/1.1 200 OK" the blank is at 8, the digits at 9 to 11 and the reason starts at
        // 13. The length test has to precede the slice. Codes below 100 are refused, which also
        // keeps 0 free to mean that no status line has been read.
        qint64 status = 0;
        if (!line.startsWith("HTTP/1.") || space < 0 || line.size() < space + 4 ||
            !parseDecimal(line.sliced(space + 1, 3), status) || status < 100 ||
            (line.size() > space + 4 && line[space + 4] != ' ')) {
            fail(QStringLiteral("Not an HTTP answer: \"%1\"").arg(printable(line)));
            return false;
        }
        m_status = static_cast<int>(status);
        m_reason = line.size() > space + 5 ? line.sliced(space + 5).trimmed().toByteArray() : QByteArray();
        return true;
    }
    const qsizetype colon = line.indexOf(':');
    // A blank before the colon also catches a continuation line, which starts with one. Only the
    // first colon separates, so a value may contain more.
    if (colon <= 0 || line.first(colon).contains(' ') || line.first(colon).contains('\t')) {
        fail(QStringLiteral("Malformed header line in the answer: \"%1\"").arg(printable(line)));
        return false;
    }
    m_headers.append({line.first(colon).toByteArray(), line.sliced(colon + 1).trimmed().toByteArray()});
    return true;
}

void HttpResponseParser::startBody() {
    // The body of such an answer is not read; status and header fields stay available to the
    // caller.
    if (m_status < 200 || m_status > 299) {
        m_state = State::Done;
        return;
    }
    // Body bytes are handed on as received, so a compressed body would end up undecoded in the
    // output.
    const QByteArray coding = header("Content-Encoding").trimmed().toLower();
    if (!coding.isEmpty() && coding != "identity") {
        fail(QStringLiteral("Unsupported Content-Encoding \"%1\"").arg(printable(coding)));
        return;
    }
    // Looked at before Content-Length: with chunked framing m_contentLength stays -1, and closed
    // relies on that to choose its message. A list such as "gzip, chunked" is refused.
    const QByteArray transfer = header("Transfer-Encoding").trimmed().toLower();
    if (!transfer.isEmpty()) {
        if (transfer != "chunked") {
            fail(QStringLiteral("Unsupported Transfer-Encoding \"%1\"").arg(printable(transfer)));
            return;
        }
        m_framing = Framing::Chunked;
        m_chunked = true;
        m_state = State::Body;
        return;
    }
    // Goes through all fields of that name instead of using header, which returns the first. Two
    // fields of 5 are accepted, 5 and 6 are refused, and so is the single value "5, 5".
    for (const auto& [field, value] : m_headers) {
        if (field.compare("Content-Length", Qt::CaseInsensitive) != 0) continue;
        qint64 length = 0;
        if (!parseDecimal(value, length) || length > kMaxBodySize ||
            (m_contentLength >= 0 && m_contentLength != length)) {
            fail(QStringLiteral("Invalid Content-Length \"%1\"").arg(printable(value)));
            return;
        }
        m_contentLength = length;
    }
    m_framing = m_contentLength >= 0 ? Framing::Length : Framing::UntilClose;
    // An empty body must finish here, because feedBody would run only when more bytes arrive.
    m_state = m_contentLength == 0 ? State::Done : State::Body;
}

void HttpResponseParser::feedChunked(QByteArrayView& data, QByteArray& body) {
    QByteArray line;
    while (!data.isEmpty() && m_state == State::Body) {
        // The bytes "4;x=1", "Wiki", an empty line, "0" and an empty line pass through Size (4
        // left), Data, DataEnd, Size (0) and Trailer to Done. The step and m_chunkLeft are
        // members, so a call may stop anywhere in between.
        switch (m_chunkStep) {
            case ChunkStep::Size: {
                if (!takeLine(data, line)) return;
                const qsizetype semicolon = line.indexOf(';');
                const QByteArray size = (semicolon < 0 ? line : line.left(semicolon)).trimmed();
                if (!parseHex(size, m_chunkLeft) || m_bodyReceived + m_chunkLeft > kMaxBodySize) {
                    fail(QStringLiteral("Malformed chunk size \"%1\" after %2 body bytes")
                             .arg(printable(line))
                             .arg(m_bodyReceived));
                    return;
                }
                m_chunkStep = m_chunkLeft == 0 ? ChunkStep::Trailer : ChunkStep::Data;
                break;
            }
            case ChunkStep::Data: {
                // A chunk may span calls: with 10 bytes left and 4 at hand, 6 remain and the step
                // stays Data.
                const qsizetype take = static_cast<qsizetype>(std::min<qint64>(m_chunkLeft, data.size()));
                body.append(data.first(take));
                data = data.sliced(take);
                m_chunkLeft -= take;
                m_bodyReceived += take;
                if (m_chunkLeft == 0) m_chunkStep = ChunkStep::DataEnd;
                break;
            }
            case ChunkStep::DataEnd:
                if (!takeLine(data, line)) return;
                if (!line.isEmpty()) {
                    fail(QStringLiteral("A chunk of the body is longer than announced, after %1 body bytes")
                             .arg(m_bodyReceived));
                    return;
                }
                m_chunkStep = ChunkStep::Size;
                break;
            case ChunkStep::Trailer:
                // Trailer fields are read and dropped; the empty line ends the body.
                if (!takeLine(data, line)) return;
                if (line.isEmpty()) m_state = State::Done;
                break;
        }
    }
}

void HttpResponseParser::feedBody(QByteArrayView& data, QByteArray& body) {
    switch (m_framing) {
        case Framing::Chunked:
            feedChunked(data, body);
            return;
        case Framing::Length: {
            // Never takes more than was announced: with 7 of 10 bytes received and 5 at hand it
            // takes 3, and the state Done makes feed ignore the other 2.
            const qsizetype take =
                static_cast<qsizetype>(std::min<qint64>(m_contentLength - m_bodyReceived, data.size()));
            body.append(data.first(take));
            data = data.sliced(take);
            m_bodyReceived += take;
            if (m_bodyReceived == m_contentLength) m_state = State::Done;
            return;
        }
        case Framing::UntilClose:
            if (m_bodyReceived + data.size() > kMaxBodySize) {
                fail(QStringLiteral("The body is too large"));
                return;
            }
            body.append(data);
            m_bodyReceived += data.size();
            data = {};
            return;
    }
}

void HttpResponseParser::feed(QByteArrayView data, QByteArray& body) {
    QByteArray line;
    while (!data.isEmpty() && (m_state == State::Head || m_state == State::Body)) {
        if (m_state == State::Body) {
            feedBody(data, body);
            continue;
        }
        // False means either that the line is incomplete or that it was too long; m_state tells
        // which.
        if (!takeLine(data, line)) return;
        if (!line.isEmpty()) {
            if (!parseHead(line)) return;
            continue;
        }
        if (m_status == 0) continue;  // blank lines before the status line are tolerated
        // 101 is kept as a final answer, since no further HTTP answer follows it; startBody then
        // ends at Done. After the reset below, the next non-empty line is parsed as a status line.
        if (m_status < 200 && m_status != 101) {
            // An interim answer (100 Continue, 103 Early Hints): the real one follows.
            m_status = 0;
            m_reason.clear();
            m_headers.clear();
            continue;
        }
        startBody();
    }
}

void HttpResponseParser::closed() {
    // Done and Failed match no branch, so closing after a complete answer changes nothing and a
    // first error text is kept.
    if (m_state == State::Body && m_framing == Framing::UntilClose) {
        m_state = State::Done;
    } else if (m_state == State::Head) {
        fail(QStringLiteral("The connection closed before the answer's header was complete"));
    } else if (m_state == State::Body) {
        fail(
            m_contentLength >= 0
                ? QStringLiteral("The connection closed after %1 of %2 bytes")
                      .arg(m_bodyReceived)
                      .arg(m_contentLength)
                : QStringLiteral("The connection closed after %1 bytes, inside a chunk").arg(m_bodyReceived));
    }
}
