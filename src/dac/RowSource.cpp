/*
 * Converts field values between text, QVariant and the one Qt type each field type has in a Row,
 * and holds the small non-virtual parts of the reader interface. metaTypeFor() is the table the
 * rest leans on: coerceValue() aims at its type and hands strings to valueFromText(), while
 * valueToText() goes the other way. ContentChecksum::add() chains the two, coercing and then
 * formatting each value, so a change to a text form also changes the sums. The converters answer
 * bad input with false, an optional reason and an untouched *out; the checksum turns that into an
 * exception.
 */
#include "dac/RowSource.h"

#include <QDate>
#include <QDateTime>
#include <QLocale>
#include <QTime>

#include <cmath>
#include <cstring>
#include <limits>

namespace dac {

// The name is looked at only when a column number is known, so a columnName set with column 0 does
// not appear in the message.
QString ReadError::text() const {
    QString s = source + QStringLiteral(": record ") + QString::number(record);
    if (column > 0) {
        s += QStringLiteral(", column ") + QString::number(column);
        if (!columnName.isEmpty()) s += QStringLiteral(" \"") + columnName + QLatin1Char('"');
    }
    return s + QStringLiteral(": ") + message;
}

// toStdString() encodes as UTF-8 and message() decodes what() as UTF-8, so names outside ASCII
// survive the trip through std::runtime_error.
RowSourceError::RowSourceError(const QString& message) : std::runtime_error(message.toStdString()) {}

RowSource::~RowSource() = default;

// Reached only when a caller skips the hasStoredRows() test or a source claims stored rows without
// overriding this. It is a logic_error, not a RowSourceError, so handlers for unreadable sources
// do not take it for one.
RowSource::ReadStatus RowSource::readStored(StoredRow&) {
    throw std::logic_error("RowSource: this source has no stored rows");
}

// valueFromText() and coerceValue() must produce exactly these types, since code that takes a
// value out of a Row relies on them. Adding a field type means extending this switch and theirs
// together.
QMetaType metaTypeFor(FieldType type) {
    switch (type) {
        case FieldType::ftString:
        case FieldType::ftWideString:
        case FieldType::ftMemo:
        case FieldType::ftWideMemo:
        case FieldType::ftBCD:
            return QMetaType::fromType<QString>();
        case FieldType::ftInteger:
        case FieldType::ftAutoInc:
        case FieldType::ftSmallint:
        case FieldType::ftWord:
            return QMetaType::fromType<int>();
        case FieldType::ftLargeint:
            return QMetaType::fromType<qlonglong>();
        case FieldType::ftFloat:
        case FieldType::ftCurrency:
            return QMetaType::fromType<double>();
        case FieldType::ftBoolean:
            return QMetaType::fromType<bool>();
        case FieldType::ftDate:
            return QMetaType::fromType<QDate>();
        case FieldType::ftTime:
            return QMetaType::fromType<QTime>();
        case FieldType::ftDateTime:
            return QMetaType::fromType<QDateTime>();
        case FieldType::ftBytes:
        case FieldType::ftVarBytes:
        case FieldType::ftBlob:
            return QMetaType::fromType<QByteArray>();
        // Ends in an invalid QMetaType, which is how isStorableType() and coerceValue() recognise
        // a type without values.
        case FieldType::ftUnknown:
            break;
    }
    return QMetaType();
}

QVariant nullValue(FieldType type) { return QVariant(metaTypeFor(type)); }

// ftBCD is left out although its values are QStrings too: its text is a number, not free text.
bool isTextType(FieldType type) {
    return type == FieldType::ftString || type == FieldType::ftWideString || type == FieldType::ftMemo ||
           type == FieldType::ftWideMemo;
}

bool isStorableType(FieldType type) { return metaTypeFor(type).isValid(); }

namespace {

// Lets a converter write "return fail(...)" in one step; why may be null when the caller does not
// need the reason.
bool fail(QString* why, const QString& text) {
    if (why) *why = text;
    return false;
}

// Must run before a value is narrowed to int. Both callers deal with ftLargeint beforehand,
// because the default branch would hold it to the int range.
bool integerInRange(qlonglong v, FieldType type) {
    switch (type) {
        case FieldType::ftSmallint:
            return v >= -32768 && v <= 32767;
        case FieldType::ftWord:
            return v >= 0 && v <= 65535;
        default:
            return v >= std::numeric_limits<int>::min() && v <= std::numeric_limits<int>::max();
    }
}

bool parseDate(QStringView t, QDate* out) {
    // Exactly yyyy-mm-dd: QDate::fromString would also take other widths.
    if (t.size() != 10 || t[4] != u'-' || t[7] != u'-') return false;
    // isDigit() also accepts digits of other scripts, hence the second test that keeps to ASCII 0
    // to 9.
    for (int i : {0, 1, 2, 3, 5, 6, 8, 9})
        if (!t[i].isDigit() || t[i].unicode() > '9') return false;
    const QDate d(t.mid(0, 4).toInt(), t.mid(5, 2).toInt(), t.mid(8, 2).toInt());
    // Catches well-formed texts that name no real day, such as 2023-02-29.
    if (!d.isValid()) return false;
    *out = d;
    return true;
}

bool parseTime(QStringView t, QTime* out) {
    // hh:mm[:ss[.zzz]]
    if (t.size() < 5 || t[2] != u':') return false;
    // Checks the bounds as well as the characters, so a text that stops early, such as "12:30:5",
    // is refused instead of being read past its end.
    auto digits = [&](qsizetype from, qsizetype n) {
        for (qsizetype i = from; i < from + n; ++i)
            if (i >= t.size() || t[i] < u'0' || t[i] > u'9') return false;
        return true;
    };
    if (!digits(0, 2) || !digits(3, 2)) return false;
    int h = t.mid(0, 2).toInt(), m = t.mid(3, 2).toInt(), s = 0, ms = 0;
    qsizetype pos = 5;
    if (pos < t.size()) {
        if (t[pos] != u':' || !digits(pos + 1, 2)) return false;
        s = t.mid(pos + 1, 2).toInt();
        pos += 3;
        if (pos < t.size()) {
            if (t[pos] != u'.') return false;
            const qsizetype n = t.size() - pos - 1;
            // More than three decimals are refused rather than rounded, since QTime holds whole
            // milliseconds.
            if (n < 1 || n > 3 || !digits(pos + 1, n)) return false;
            ms = t.mid(pos + 1).toInt();
            // Scales a short fraction to milliseconds: "12:30:05.5" has n = 1, so 5 becomes 50 and
            // then 500.
            for (qsizetype k = n; k < 3; ++k) ms *= 10;
            pos = t.size();
        }
    }
    const QTime tm(h, m, s, ms);
    // The digit tests let 24:00 or 12:60 through; this is where they are refused.
    if (!tm.isValid()) return false;
    *out = tm;
    return true;
}

QString hexOf(const QByteArray& b) { return QString::fromLatin1(b.toHex()); }

}  // namespace

// Apart from the text types, which keep their spaces, and the byte types, which refuse them, the
// input is trimmed first. An empty text never becomes a null here: it is an empty string or empty
// bytes for those types and an error for the others.
bool valueFromText(QStringView text, FieldType type, QVariant* out, QString* why) {
    switch (type) {
        case FieldType::ftString:
        case FieldType::ftWideString:
        case FieldType::ftMemo:
        case FieldType::ftWideMemo:
            *out = text.toString();
            return true;
        case FieldType::ftBCD: {
            bool ok = false;
            QStringView t = text.trimmed();
            // The double serves only to test the syntax and is thrown away. The trimmed text
            // itself is the value, so " 1.50 " is kept as "1.50" with its trailing zero and every
            // digit a double could not hold.
            QLocale::c().toDouble(t, &ok);
            if (!ok) return fail(why, QStringLiteral("not a number: \"%1\"").arg(text));
            *out = t.toString();
            return true;
        }
        case FieldType::ftInteger:
        case FieldType::ftAutoInc:
        case FieldType::ftSmallint:
        case FieldType::ftWord:
        case FieldType::ftLargeint: {
            bool ok = false;
            const qlonglong v = text.trimmed().toLongLong(&ok);
            if (!ok) return fail(why, QStringLiteral("not an integer: \"%1\"").arg(text));
            if (type == FieldType::ftLargeint) {
                *out = QVariant::fromValue(v);
                return true;
            }
            if (!integerInRange(v, type))
                return fail(
                    why, QStringLiteral("integer out of range for %1: %2").arg(fieldTypeName(type)).arg(v));
            *out = QVariant::fromValue(int(v));
            return true;
        }
        case FieldType::ftFloat:
        case FieldType::ftCurrency: {
            bool ok = false;
            const double v = QLocale::c().toDouble(text.trimmed(), &ok);
            // Refuses overflowing texts such as 1e999 as well as spelled-out infinities and NaN.
            if (!ok || !std::isfinite(v)) return fail(why, QStringLiteral("not a number: \"%1\"").arg(text));
            *out = v;
            return true;
        }
        case FieldType::ftBoolean: {
            const QStringView t = text.trimmed();
            if (t.compare(u"true", Qt::CaseInsensitive) == 0 || t == u"1")
                *out = true;
            else if (t.compare(u"false", Qt::CaseInsensitive) == 0 || t == u"0")
                *out = false;
            else
                return fail(why, QStringLiteral("not a boolean: \"%1\"").arg(text));
            return true;
        }
        case FieldType::ftDate: {
            QDate d;
            if (!parseDate(text.trimmed(), &d))
                return fail(why, QStringLiteral("not a date in the form yyyy-mm-dd: \"%1\"").arg(text));
            *out = d;
            return true;
        }
        case FieldType::ftTime: {
            QTime t;
            if (!parseTime(text.trimmed(), &t))
                return fail(why, QStringLiteral("not a time in the form hh:mm:ss: \"%1\"").arg(text));
            *out = t;
            return true;
        }
        case FieldType::ftDateTime: {
            const QStringView t = text.trimmed();
            QDate d;
            QTime tm(0, 0);
            // The order of the tests guards the indexing: t[10] is read only when there are more
            // than 11 characters. A bare date of 10 characters keeps the midnight set in tm, while
            // "2024-01-05T" with nothing after the separator is refused.
            const bool ok = parseDate(t.left(10), &d) &&
                            (t.size() == 10 || (t.size() > 11 && (t[10] == u' ' || t[10] == u'T') &&
                                                parseTime(t.mid(11), &tm)));
            if (!ok)
                return fail(
                    why, QStringLiteral("not a date-time in the form yyyy-mm-dd hh:mm:ss: \"%1\"").arg(text));
            *out = QDateTime(d, tm, Qt::UTC);
            return true;
        }
        case FieldType::ftBytes:
        case FieldType::ftVarBytes:
        case FieldType::ftBlob: {
            const QByteArray latin = text.toLatin1();
            if (latin.size() % 2 != 0) return fail(why, QStringLiteral("not hexadecimal bytes"));
            // QByteArray::fromHex() passes over characters that are not hex digits, so without
            // this loop a damaged text would give shorter bytes instead of an error.
            for (char c : latin)
                if (!std::isxdigit(static_cast<unsigned char>(c)))
                    return fail(why, QStringLiteral("not hexadecimal bytes"));
            *out = QByteArray::fromHex(latin);
            return true;
        }
        case FieldType::ftUnknown:
            break;
    }
    return fail(why, QStringLiteral("unsupported field type %1").arg(int(type)));
}

namespace {

// Digits of `value` into `out`, `width` of them with leading zeros.
void putDigits(char16_t* out, int value, int width) {
    // Fills from the right, so 7 with width 2 gives "07". Digits beyond the width are dropped,
    // which means callers must pass values that fit and are not negative.
    for (int i = width - 1; i >= 0; --i, value /= 10) out[i] = char16_t(u'0' + value % 10);
}

// A date as QDate::toString(u"yyyy-MM-dd") gives it; years 1 to 9999 without parsing that format for every
// value (a move writes a million dates and times).
QString dateText(QDate date) {
    int year = 0, month = 0, day = 0;
    date.getDate(&year, &month, &day);
    // The buffer below has room for exactly four year digits; other years and invalid dates go
    // through Qt's formatter.
    if (!date.isValid() || year < 1 || year > 9999) return date.toString(u"yyyy-MM-dd");
    char16_t text[10] = {0, 0, 0, 0, u'-', 0, 0, u'-', 0, 0};
    putDigits(text, year, 4);
    putDigits(text + 5, month, 2);
    putDigits(text + 8, day, 2);
    return QString(reinterpret_cast<const QChar*>(text), 10);
}

// A time as QTime::toString(u"HH:mm:ss"), with ".zzz" when it has milliseconds.
QString timeText(QTime time) {
    if (!time.isValid()) return time.toString(u"HH:mm:ss");
    char16_t text[12] = {0, 0, u':', 0, 0, u':', 0, 0, u'.', 0, 0, 0};
    putDigits(text, time.hour(), 2);
    putDigits(text + 3, time.minute(), 2);
    putDigits(text + 6, time.second(), 2);
    // Takes only the first 8 characters, leaving the point and the empty millisecond places out of
    // the text.
    if (time.msec() == 0) return QString(reinterpret_cast<const QChar*>(text), 8);
    putDigits(text + 9, time.msec(), 3);
    return QString(reinterpret_cast<const QChar*>(text), 12);
}

}  // namespace

// Expects a value already in the Row type of its field, as coerceValue() gives it. What it writes
// is meant to be read back by valueFromText(), which ignores case in booleans and hex digits.
QString valueToText(const QVariant& value, FieldType type) {
    if (value.isNull()) return QString();
    switch (type) {
        case FieldType::ftFloat:
        case FieldType::ftCurrency: {
            const double d = value.toDouble();
            // QLocale drops the sign of a negative zero; keep it so that the text reads back bit for bit.
            if (d == 0 && std::signbit(d)) return QStringLiteral("-0");
            return QLocale::c().toString(d, 'g', QLocale::FloatingPointShortest);
        }
        case FieldType::ftBoolean:
            return value.toBool() ? QStringLiteral("True") : QStringLiteral("False");
        case FieldType::ftDate:
            return dateText(value.toDate());
        case FieldType::ftTime:
            return timeText(value.toTime());
        case FieldType::ftDateTime: {
            const QDateTime dt = value.toDateTime();
            return dateText(dt.date()) + QLatin1Char(' ') + timeText(dt.time());
        }
        case FieldType::ftBytes:
        case FieldType::ftVarBytes:
        case FieldType::ftBlob:
            return hexOf(value.toByteArray());
        // Text, BCD and integer types need no special form; BCD comes out exactly as it was
        // stored.
        default:
            return value.toString();
    }
}

bool coerceValue(const QVariant& value, FieldType type, QVariant* out, QString* why) {
    // The result is a null of the field's own type, whatever type the incoming null had.
    if (!value.isValid() || value.isNull()) {
        *out = nullValue(type);
        return true;
    }
    const QMetaType want = metaTypeFor(type);
    if (!want.isValid()) return fail(why, QStringLiteral("unsupported field type %1").arg(int(type)));
    const int have = value.metaType().id();
    // Strings leave here, so the cases below see only values that are not text.
    if (have == QMetaType::QString) return valueFromText(value.toString(), type, out, why);
    switch (type) {
        case FieldType::ftInteger:
        case FieldType::ftAutoInc:
        case FieldType::ftSmallint:
        case FieldType::ftWord:
        case FieldType::ftLargeint: {
            bool ok = false;
            qlonglong v = 0;
            // Floating-point input is tested by hand because toLongLong() would round a fraction:
            // 3.0 becomes 3, 2.5 is refused. The limit stays just below 2^63, so the cast to
            // qlonglong cannot overflow.
            if (have == QMetaType::Double || have == QMetaType::Float) {
                const double d = value.toDouble();
                ok = std::isfinite(d) && d == std::trunc(d) && std::fabs(d) < 9.2e18;
                v = ok ? qlonglong(d) : 0;
            } else {
                v = value.toLongLong(&ok);
            }
            if (!ok) return fail(why, QStringLiteral("not an integer"));
            if (type == FieldType::ftLargeint) {
                *out = QVariant::fromValue(v);
                return true;
            }
            if (!integerInRange(v, type))
                return fail(
                    why, QStringLiteral("integer out of range for %1: %2").arg(fieldTypeName(type)).arg(v));
            *out = QVariant::fromValue(int(v));
            return true;
        }
        case FieldType::ftFloat:
        case FieldType::ftCurrency: {
            bool ok = false;
            // A NaN or infinity that arrives as a double passes, unlike one written as text, which
            // valueFromText() refuses.
            const double d = value.toDouble(&ok);
            if (!ok) return fail(why, QStringLiteral("not a number"));
            *out = d;
            return true;
        }
        case FieldType::ftDateTime:
            if (have == QMetaType::QDateTime) {
                const QDateTime dt = value.toDateTime();
                // Keep the wall-clock reading whatever zone the caller used.
                *out = QDateTime(dt.date(), dt.time(), Qt::UTC);
                return true;
            }
            // A plain date becomes midnight of that day.
            if (have == QMetaType::QDate) {
                *out = QDateTime(value.toDate(), QTime(0, 0), Qt::UTC);
                return true;
            }
            break;
        case FieldType::ftDate:
            // The time of day is dropped and the date is taken as it reads, without a zone shift.
            if (have == QMetaType::QDateTime) {
                *out = value.toDateTime().date();
                return true;
            }
            break;
        default:
            break;
    }
    if (have == want.id()) {
        *out = value;
        return true;
    }
    QVariant v = value;
    // convert() changes its object in place and can clear it on failure, so it works on a copy and
    // *out is set only on success.
    if (!v.convert(want))
        return fail(why, QStringLiteral("cannot convert %1 to %2")
                             .arg(QString::fromLatin1(value.typeName()), fieldTypeName(type)));
    *out = v;
    return true;
}

bool isValidUtf8(const char* data, qsizetype size) {
    const auto* p = reinterpret_cast<const unsigned char*>(data);
    const auto* end = p + size;
    while (p < end) {
        // Most text is ASCII: eight bytes at a time while none has its high bit set.
        while (end - p >= 8) {
            // memcpy allows a read from any alignment, and the mask tests the top bit of every
            // byte, so byte order does not matter.
            quint64 word;
            std::memcpy(&word, p, 8);
            if (word & 0x8080808080808080ull) break;
            p += 8;
        }
        if (p == end) break;
        const unsigned char c = *p;
        if (c < 0x80) {
            ++p;
            continue;
        }
        // n is the number of continuation bytes, cp collects the code point, and min is the
        // smallest code point that needs a sequence of this length.
        int n = 0;
        char32_t cp = 0, min = 0;
        if ((c & 0xE0) == 0xC0)
            n = 1, cp = c & 0x1F, min = 0x80;
        else if ((c & 0xF0) == 0xE0)
            n = 2, cp = c & 0x0F, min = 0x800;
        else if ((c & 0xF8) == 0xF0)
            n = 3, cp = c & 0x07, min = 0x10000;
        else
            return false;
        // The sequence needs n + 1 bytes; this refuses text cut off inside a character before the
        // loop would read past the end.
        if (end - p <= n) return false;
        for (int i = 1; i <= n; ++i) {
            if ((p[i] & 0xC0) != 0x80) return false;
            cp = (cp << 6) | (p[i] & 0x3F);
        }
        // Below min is an overlong form: C0 80 decodes to 0, under 0x80. ED A0 80 decodes to
        // 0xD800, a surrogate, and F4 90 80 80 to 0x110000, above the last code point.
        if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
        p += n + 1;
    }
    return true;
}

// The totals change only after the whole row has been hashed, so a row that throws leaves m_sum
// and m_rows as they were.
void ContentChecksum::add(const Row& row) {
    if (row.size() != m_defs.count())
        throw std::invalid_argument(
            QStringLiteral("%1 values for %2 fields").arg(row.size()).arg(m_defs.count()).toStdString());
    // FNV-1a over the row's canonical text, then a finaliser so that the sum of many rows stays well mixed.
    quint64 h = 0xcbf29ce484222325ull;
    auto feed = [&h](const char* p, qsizetype n) {
        for (qsizetype i = 0; i < n; ++i) h = (h ^ static_cast<unsigned char>(p[i])) * 0x100000001b3ull;
    };
    for (int i = 0; i < m_defs.count(); ++i) {
        QVariant v;
        QString why;
        // Coercing first makes equal content hash alike whatever type it arrives in: for an
        // integer field, the text "5" and the number 5 both end as "5".
        if (!coerceValue(row.at(i), m_defs.at(i).type, &v, &why))
            throw std::invalid_argument(
                QStringLiteral("field \"%1\": %2").arg(m_defs.at(i).name, why).toStdString());
        // A null feeds one 0 byte, a value feeds 1, its text and a closing 0x1f. An empty text
        // therefore differs from a null, and "AB" followed by "C" differs from "A" followed by
        // "BC".
        if (v.isNull()) {
            feed("\0", 1);
            continue;
        }
        const QByteArray t = valueToText(v, m_defs.at(i).type).toUtf8();
        feed("\1", 1);
        feed(t.constData(), t.size());
        feed("\x1f", 1);
    }
    h ^= h >> 30;
    h *= 0xbf58476d1ce4e5b9ull;
    h ^= h >> 27;
    h *= 0x94d049bb133111ebull;
    h ^= h >> 31;
    // Addition modulo 2^64 gives the same sum in any row order, and duplicate rows still count
    // each time, where an exclusive-or would cancel them in pairs.
    m_sum += h;
    ++m_rows;
}

// Pads with zeros to a fixed width: a sum of 255 reads 00000000000000ff.
QString ContentChecksum::text() const { return QStringLiteral("%1").arg(m_sum, 16, 16, QLatin1Char('0')); }

}  // namespace dac
