// The text forms of the writers that send rows as text: tab-separated lines with backslash escapes
// (PostgreSQL's COPY, MySQL/MariaDB's LOAD DATA) and MySQL/MariaDB's VALUES tuples of literals. Internal
// to the data-access layer.
#pragma once

#include "dac/FieldDefs.h"
#include "dac/RowSource.h"

#include <QByteArray>
#include <QStringEncoder>
#include <QStringView>
#include <QVariant>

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

// Appends the values of `row`, one per column of `types`, with `separator` between them. The forms all
// text encodings share (numbers in their shortest exact form) are written here; `form` writes the rest:
//   form.null(out)                    a NULL
//   form.text(out, QStringView)       a text value
//   form.other(out, value, type)      any other value (booleans, bytes, dates and times) of a column of type
// This runs for every value of every row: texts and numbers go into `out` without a QString in between.
template <typename Form>
void appendRowValues(QByteArray& out, const Row& row, const QList<FieldType>& types, char separator,
                     Form& form) {
    for (qsizetype c = 0; c < types.size(); ++c) {
        if (c) out.append(separator);
        const QVariant& v = row.at(c);
        if (v.isNull()) {
            form.null(out);
            continue;
        }
        switch (v.typeId()) {
            case QMetaType::QString:
                form.text(out, *static_cast<const QString*>(v.constData()));
                break;
            case QMetaType::Int:
                appendNumber(out, *static_cast<const int*>(v.constData()));
                break;
            case QMetaType::LongLong:
                appendNumber(out, *static_cast<const qlonglong*>(v.constData()));
                break;
            case QMetaType::Double:
                appendNumber(out, *static_cast<const double*>(v.constData()));
                break;
            default:
                form.other(out, v, types.at(c));
        }
    }
}

// The tab-separated line form shared by COPY and LOAD DATA: "\N" for NULL, texts in UTF-8 with
// backslash escapes. A server's own form adds other() for the values it writes its own way.
class TabSeparatedText {
public:
    void null(QByteArray& out) const { out.append("\\N"); }
    void text(QByteArray& out, QStringView value) { appendEscapedText(out, value, m_utf8); }

private:
    QStringEncoder m_utf8{QStringConverter::Utf8, QStringConverter::Flag::Stateless};
};

// One tab-separated line of `row` in `Form` (a TabSeparatedText with its server's other()).
template <typename Form>
void appendTabSeparatedRow(QByteArray& out, const Row& row, const QList<FieldType>& types, Form& form) {
    appendRowValues(out, row, types, '\t', form);
    out.append('\n');
}

}  // namespace dac
