// Feeds arbitrary bytes, in pieces of a size taken from the first byte, to the HTTP answer parser and
// checks that what it reports about the body agrees with what it handed out.
#include "download/HttpResponseParser.h"

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const qsizetype step = 1 + data[0] % 64;
    const QByteArrayView input(reinterpret_cast<const char*>(data) + 1, static_cast<qsizetype>(size - 1));
    HttpResponseParser parser;
    QByteArray body;
    for (qsizetype at = 0; at < input.size(); at += step)
        parser.feed(input.sliced(at, std::min(step, input.size() - at)), body);
    const bool closeAtEnd = data[0] & 0x80;
    if (closeAtEnd) parser.closed();
    if (parser.bodyReceived() != body.size()) std::abort();
    if (parser.state() == HttpResponseParser::State::Done && parser.status() >= 200 &&
        parser.status() <= 299 && parser.expectedSize() >= 0 && parser.expectedSize() != body.size())
        std::abort();
    if (parser.state() == HttpResponseParser::State::Failed && parser.error().isEmpty()) std::abort();
    return 0;
}
