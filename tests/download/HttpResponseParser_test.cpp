#include "download/HttpResponseParser.h"

#include <gtest/gtest.h>

namespace {

using State = HttpResponseParser::State;

// Feeds the whole answer in pieces of `step` bytes (0: all at once), then optionally the connection's end.
HttpResponseParser parse(const QByteArray& answer, int step, bool close, QByteArray& body) {
    HttpResponseParser parser;
    if (step == 0) {
        parser.feed(answer, body);
    } else {
        for (qsizetype i = 0; i < answer.size(); i += step)
            parser.feed(QByteArrayView(answer).sliced(i, std::min<qsizetype>(step, answer.size() - i)), body);
    }
    if (close) parser.closed();
    return parser;
}

TEST(HttpResponseParser, WellFormedAnswersGiveTheirBodyWhateverTheSplit) {
    const struct {
        const char* name;
        QByteArray answer;
        bool close;
        int status;
        QByteArray body;
        qint64 expected;
    } cases[] = {
        {"content length", "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhello", false, 200, "hello", 5},
        {"bytes after the body are ignored", "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nhello", false, 200,
         "he", 2},
        {"chunked with extension and trailer",
         "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5;x=y\r\nhello\r\nA\r\n, world!!!\r\n0\r\n"
         "Trailer: 1\r\n\r\n",
         false, 200, "hello, world!!!", -1},
        {"until the connection closes", "HTTP/1.0 200 OK\r\n\r\nall of it", true, 200, "all of it", -1},
        {"bare line feeds", "HTTP/1.1 200 OK\nContent-Length: 3\n\nabc", false, 200, "abc", 3},
        {"interim answer skipped",
         "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 200 OK\r\nContent-Length: 1\r\n\r\nx", false, 200, "x", 1},
        {"error status stops after the head", "HTTP/1.1 404 Not Found\r\nContent-Length: 9\r\n\r\nerror pg",
         false, 404, "", -1},
        {"empty 204", "HTTP/1.1 204 No Content\r\nContent-Length: 0\r\n\r\n", false, 204, "", 0},
    };
    for (const auto& c : cases) {
        for (const int step : {0, 1, 3, 7}) {
            SCOPED_TRACE(std::string(c.name) + ", step " + std::to_string(step));
            QByteArray body;
            const HttpResponseParser parser = parse(c.answer, step, c.close, body);
            EXPECT_EQ(parser.state(), State::Done) << parser.error().toStdString();
            EXPECT_EQ(parser.status(), c.status);
            EXPECT_EQ(body, c.body);
            if (c.status == 200) {
                EXPECT_EQ(parser.expectedSize(), c.expected);
            }
        }
    }
}

TEST(HttpResponseParser, HeadFieldsAndReasonAreKept) {
    QByteArray body;
    const HttpResponseParser parser =
        parse("HTTP/1.1 302 Found It\r\nlocation: /next\r\nX-A:  b  \r\n\r\n", 0, false, body);
    EXPECT_EQ(parser.state(), State::Done);
    EXPECT_EQ(parser.reason(), "Found It");
    EXPECT_EQ(parser.header("Location"), "/next");
    EXPECT_EQ(parser.header("x-a"), "b");
    EXPECT_TRUE(parser.header("Missing").isEmpty());
}

TEST(HttpResponseParser, MalformedOrCutAnswersFailWithAReason) {
    const struct {
        const char* name;
        QByteArray answer;
        bool close;
        const char* errorPart;
    } cases[] = {
        {"not HTTP", "SSH-2.0-OpenSSH\r\n\r\n", false, "Not an HTTP answer"},
        {"status not a number", "HTTP/1.1 2x0 OK\r\n\r\n", false, "Not an HTTP answer"},
        {"header without colon", "HTTP/1.1 200 OK\r\nBroken header\r\n\r\n", false, "Malformed header line"},
        {"conflicting lengths", "HTTP/1.1 200 OK\r\nContent-Length: 3\r\nContent-Length: 4\r\n\r\nabc", false,
         "Invalid Content-Length"},
        {"negative length", "HTTP/1.1 200 OK\r\nContent-Length: -3\r\n\r\n", false, "Invalid Content-Length"},
        {"compressed body", "HTTP/1.1 200 OK\r\nContent-Encoding: gzip\r\nContent-Length: 1\r\n\r\nx", false,
         "Unsupported Content-Encoding"},
        {"unknown transfer coding", "HTTP/1.1 200 OK\r\nTransfer-Encoding: gzip, chunked\r\n\r\n", false,
         "Unsupported Transfer-Encoding"},
        {"bad chunk size", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n", false,
         "Malformed chunk size"},
        {"huge chunk size", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nFFFFFFFFFFFFFFFF\r\n",
         false, "Malformed chunk size"},
        {"chunk longer than announced", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n2\r\nabc\r\n",
         false, "longer than announced"},
        {"closed inside the body", "HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nabc", true,
         "closed after 3 of 10 bytes"},
        {"closed inside a chunk", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nab", true,
         "inside a chunk"},
        {"closed inside the head", "HTTP/1.1 200 OK\r\nContent-Le", true, "header was complete"},
        {"endless head", "HTTP/1.1 200 OK\r\nX: " + QByteArray(HttpResponseParser::kMaxHeadSize, 'a'), false,
         "longer than"},
    };
    for (const auto& c : cases) {
        for (const int step : {0, 1}) {
            SCOPED_TRACE(std::string(c.name) + ", step " + std::to_string(step));
            QByteArray body;
            const HttpResponseParser parser = parse(c.answer, step, c.close, body);
            EXPECT_EQ(parser.state(), State::Failed);
            EXPECT_TRUE(parser.error().contains(QLatin1String(c.errorPart))) << parser.error().toStdString();
        }
    }
}

}  // namespace
