// The text form of the writers that send rows as tab-separated lines with backslash escapes (PostgreSQL's
// COPY, MySQL/MariaDB's LOAD DATA). Internal to the data-access layer.
#pragma once

#include <QByteArray>
#include <QStringEncoder>
#include <QStringView>

#include <charconv>

namespace dac {

// Shortest form that reads back to the same value (doubles keep every bit, "-0" its sign).
template <typename Number>
void appendNumber(QByteArray& out, Number value) {
    char digits[32];
    const auto [end, ec] = std::to_chars(digits, digits + sizeof digits, value);
    out.append(digits, ec == std::errc() ? end - digits : 0);
}

// Appends `text` as UTF-8 with backslash, tab, line feed, carriage return and NUL escaped. The text is
// encoded straight into `out` and escaped in place only when it holds such a byte, as most values do not.
inline void appendEscapedText(QByteArray& out, QStringView text, QStringEncoder& utf8) {
    const qsizetype from = out.size();
    out.resize(from + utf8.requiredSpace(text.size()));
    const char* end = utf8.appendToBuffer(out.data() + from, text);
    out.truncate(end - out.constData());
    auto special = [](char ch) { return ch == '\\' || ch == '\t' || ch == '\n' || ch == '\r' || ch == '\0'; };
    qsizetype first = from;
    while (first < out.size() && !special(out.constData()[first])) ++first;
    if (first == out.size()) return;
    const QByteArray rest = out.sliced(first);
    out.truncate(first);
    for (const char ch : rest) {
        switch (ch) {
            case '\\':
                out.append("\\\\");
                break;
            case '\t':
                out.append("\\t");
                break;
            case '\n':
                out.append("\\n");
                break;
            case '\r':
                out.append("\\r");
                break;
            case '\0':
                out.append("\\0");
                break;
            default:
                out.append(ch);
        }
    }
}

}  // namespace dac
