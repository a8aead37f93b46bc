/*
 * Picks a binary codec for a pair of server column type and row type, and encodes row values in it
 * as the elements of a PostgreSQL binary array. pgBinaryCodec() makes the choice once from the
 * types; appendPgBinaryValue() then takes each value, writes a null as a bare length, and passes
 * the rest to the helper for its codec. Each helper appends a big-endian length followed by the
 * value's bytes. The checks that can refuse a value run before the first append, so a refusal
 * leaves the buffer as it was. The array's own header is written separately, at a place the caller
 * provides.
 */
#include "dac/BatchMovePgBinary.h"

#include "dac/RowSource.h"

#include <QDate>
#include <QDateTime>
#include <QTime>
#include <QtEndian>

#include <cstring>
#include <limits>

namespace dac {

namespace {

// Type OIDs of the built-in types (the server's catalog fixes them; libpq's headers do not name them).
enum : unsigned {
    kBool = 16,
    kBytea = 17,
    kInt8 = 20,
    kInt2 = 21,
    kInt4 = 23,
    kText = 25,
    kFloat8 = 701,
    kBpchar = 1042,
    kVarchar = 1043,
    kDate = 1082,
    kTime = 1083,
    kTimestamp = 1114,
    kNumeric = 1700,
};

// The server counts days and microseconds from 2000-01-01.
constexpr qint64 kEpochJulianDay = 2451545;
constexpr qint64 kMicrosPerDay = 86400LL * 1000 * 1000;

// The row's integer types count as one family here, whatever their width, because appendInteger()
// checks each value against the width of the column.
bool isIntegerType(FieldType t) {
    return t == FieldType::ftInteger || t == FieldType::ftAutoInc || t == FieldType::ftSmallint ||
           t == FieldType::ftWord || t == FieldType::ftLargeint;
}

bool isBytesType(FieldType t) {
    return t == FieldType::ftBytes || t == FieldType::ftVarBytes || t == FieldType::ftBlob;
}

// The template argument alone decides how many bytes go out, so callers name it wherever the
// expression's own type could differ from the width on the wire.
template <typename Int>
void appendBig(QByteArray& out, Int value) {
    const Int big = qToBigEndian(value);
    out.append(reinterpret_cast<const char*>(&big), sizeof big);
}

// A field of a fixed size: its length, then the value.
template <typename Int>
void appendField(QByteArray& out, Int value) {
    appendBig<qint32>(out, qint32(sizeof(Int)));
    appendBig(out, value);
}

// Reads the variant's storage directly, with no conversion: a number held as a string or a double
// is refused, and `*out` is then left alone.
bool integerOf(const QVariant& v, qint64* out) {
    switch (v.typeId()) {
        case QMetaType::Int:
            *out = *static_cast<const int*>(v.constData());
            return true;
        case QMetaType::LongLong:
            *out = *static_cast<const qlonglong*>(v.constData());
            return true;
        default:
            return false;
    }
}

// `Int` is the column's width, not the value's. For example, 40000 for a qint16 column exceeds
// 32767 and gives false with nothing appended, while 7 gives a length of 2 and then the bytes 00
// 07.
template <typename Int>
bool appendInteger(QByteArray& out, const QVariant& v) {
    qint64 n = 0;
    if (!integerOf(v, &n) || n < std::numeric_limits<Int>::min() || n > std::numeric_limits<Int>::max())
        return false;
    appendField(out, Int(n));
    return true;
}

// The encoded length is known only after encoding, so the buffer first grows to the encoder's
// upper bound, the text is encoded behind a 4-byte gap, the gap gets the real length, and the
// unused tail is cut off. A text of one "é" ends up as length 2 and two bytes.
void appendText(QByteArray& out, QStringView text, QStringEncoder& utf8) {
    const qsizetype lengthAt = out.size();
    out.resize(lengthAt + 4 + utf8.requiredSpace(text.size()));
    // Taken only after the resize, which may move the buffer.
    char* const start = out.data() + lengthAt + 4;
    const char* end = utf8.appendToBuffer(start, text);
    const qint32 length = qint32(end - start);
    qToBigEndian(length, out.data() + lengthAt);
    out.truncate(lengthAt + 4 + length);
}

// Days are signed: 2000-01-02 is 1 and 1999-12-31 is -1.
bool appendDays(QByteArray& out, const QDate& date) {
    if (!date.isValid()) return false;
    const qint64 days = date.toJulianDay() - kEpochJulianDay;
    if (days < std::numeric_limits<qint32>::min() || days > std::numeric_limits<qint32>::max()) return false;
    appendField(out, qint32(days));
    return true;
}

bool appendTimestamp(QByteArray& out, const QDateTime& dt) {
    if (!dt.isValid()) return false;
    // Beyond about 290,000 years the microseconds overflow; the server's range ends before that.
    const qint64 days = dt.date().toJulianDay() - kEpochJulianDay;
    // At the limit the product is 100,000,000 * 86,400,000,000 = 8.64e18, which with a day's
    // microseconds added still fits below the qint64 maximum of about 9.22e18.
    if (days < -100'000'000 || days > 100'000'000) return false;
    // The time of day is added forwards for dates before 2000 too: 1999-12-31 23:00 is
    // -86,400,000,000 + 82,800,000,000 = -3,600,000,000, one hour before the epoch.
    appendField(out, days * kMicrosPerDay + qint64(dt.time().msecsSinceStartOfDay()) * 1000);
    return true;
}

// A decimal text ([+-]digits[.digits]) as the server's numeric: base-10000 digits, the weight of the first
// one, the sign and the number of decimals shown.
bool appendNumeric(QByteArray& out, QStringView text) {
    qsizetype pos = 0;
    bool negative = false;
    if (pos < text.size() && (text[pos] == u'-' || text[pos] == u'+')) negative = text[pos++] == u'-';
    const qsizetype intStart = pos;
    while (pos < text.size() && text[pos].isDigit() && text[pos].unicode() < 128) ++pos;
    QStringView intPart = text.sliced(intStart, pos - intStart);
    QStringView fracPart;
    // Digits may be missing on one side of the point, so "5." and ".5" both pass; the check below
    // refuses a lone ".".
    if (pos < text.size() && text[pos] == u'.') {
        const qsizetype fracStart = ++pos;
        while (pos < text.size() && text[pos].isDigit() && text[pos].unicode() < 128) ++pos;
        fracPart = text.sliced(fracStart, pos - fracStart);
    }
    // Anything else (exponents, spaces, NaN) is the server's to read.
    if (pos != text.size() || (intPart.isEmpty() && fracPart.isEmpty())) return false;
    // These limits keep the 16-bit fields in range: at most 25,000 + 250 groups, and at most 1000
    // decimals.
    if (fracPart.size() > 1000 || intPart.size() > 100'000) return false;
    while (!intPart.isEmpty() && intPart.front() == u'0') intPart = intPart.sliced(1);

    // Digits grouped by four from the decimal point both ways; the integer part's first group is short.
    const qsizetype intGroups = (intPart.size() + 3) / 4;
    // "12345.678" has two integer groups and one fraction group: 0001 2345 6780.
    const qsizetype fracGroups = (fracPart.size() + 3) / 4;
    auto digit = [&](qsizetype i) -> int {  // i-th decimal digit of the padded integer + fraction
        // Zeros missing in front of the first integer group, 0 to 3: "12345" needs 3.
        const qsizetype lead = intGroups * 4 - intPart.size();
        if (i < lead) return 0;
        i -= lead;
        if (i < intPart.size()) return intPart[i].unicode() - u'0';
        i -= intPart.size();
        return i < fracPart.size() ? fracPart[i].unicode() - u'0' : 0;
    };
    auto group = [&](qsizetype g) {
        return quint16(digit(4 * g) * 1000 + digit(4 * g + 1) * 100 + digit(4 * g + 2) * 10 +
                       digit(4 * g + 3));
    };
    // Zero groups at either end are not sent; the weight makes up for those in front and implies
    // those behind. "10000" is the groups 0001 0000 and goes as the single group 1 with weight 1.
    qsizetype first = 0, last = intGroups + fracGroups;  // the groups sent: [first, last)
    while (first < last && group(first) == 0) ++first;
    while (last > first && group(last - 1) == 0) --last;
    const qint16 count = qint16(last - first);
    // The power of 10000 of the first group sent, negative for small fractions: "0.00001234" has
    // groups 0000 1234 and no integer group, so first is 1 and the weight is 0 - 1 - 1 = -2.
    const qint16 weight = count ? qint16(intGroups - 1 - first) : 0;

    // The four 16-bit fields below take 8 bytes and each group 2, so "12345.678" has a length of
    // 14.
    appendBig<qint32>(out, qint32(8 + 2 * count));
    appendBig<qint16>(out, count);
    appendBig<qint16>(out, weight);
    // A zero has no groups left and goes without a sign, so "-0.00" is sent as 0.00.
    appendBig<quint16>(out, negative && count ? 0x4000 : 0x0000);
    // Counted from the text, not from the groups sent, so the trailing zero of "1.50" still shows
    // as 2 decimals.
    appendBig<qint16>(out, qint16(fracPart.size()));
    for (qsizetype g = first; g < last; ++g) appendBig<quint16>(out, group(g));
    return true;
}

}  // namespace

std::optional<PgBinaryCodec> pgBinaryCodec(unsigned typeOid, FieldType type) {
    using C = PgBinaryCodec;
    switch (typeOid) {
        case kInt2:
            if (isIntegerType(type)) return C::Int2;
            break;
        case kInt4:
            if (isIntegerType(type)) return C::Int4;
            break;
        case kInt8:
            if (isIntegerType(type)) return C::Int8;
            break;
        case kFloat8:
            if (type == FieldType::ftFloat) return C::Float8;
            break;
        case kBool:
            if (type == FieldType::ftBoolean) return C::Bool;
            break;
        case kText:
        case kVarchar:
        case kBpchar:
            // the server applies a varchar's or char's length as it does to text input
            if (isTextType(type)) return C::Text;
            break;
        case kBytea:
            if (isBytesType(type)) return C::Bytea;
            break;
        case kDate:
            if (type == FieldType::ftDate) return C::Date;
            break;
        case kTime:
            if (type == FieldType::ftTime) return C::Time;
            break;
        case kTimestamp:
            if (type == FieldType::ftDateTime) return C::Timestamp;
            break;
        case kNumeric:
            if (type == FieldType::ftBCD) return C::Numeric;
            break;
        default:
            break;
    }
    return std::nullopt;
}

// Covers the same types that pgBinaryCodec() accepts; 0 means there is no array type for the
// element.
unsigned pgArrayType(unsigned elementType) {
    switch (elementType) {
        case kBool:
            return 1000;
        case kBytea:
            return 1001;
        case kInt8:
            return 1016;
        case kInt2:
            return 1005;
        case kInt4:
            return 1007;
        case kText:
            return 1009;
        case kFloat8:
            return 1022;
        case kBpchar:
            return 1014;
        case kVarchar:
            return 1015;
        case kDate:
            return 1182;
        case kTime:
            return 1183;
        case kTimestamp:
            return 1115;
        case kNumeric:
            return 1231;
        default:
            return 0;
    }
}

// Fills exactly five 4-byte integers, the 20 bytes of kPgArrayHeaderSize, which must already exist
// at `out`.
void writePgArrayHeader(char* out, unsigned elementType, int count) {
    const qint32 header[] = {1, 0, qint32(elementType), count,
                             1};  // dimensions, flags, type, length, lower bound
    for (const qint32 v : header) {
        qToBigEndian(v, out);
        out += sizeof v;
    }
}

bool appendPgBinaryValue(QByteArray& out, const QVariant& v, PgBinaryCodec codec, QStringEncoder& utf8) {
    if (v.isNull()) {
        appendBig<qint32>(out, -1);
        return true;
    }
    // The cases below read constData() through a cast that checks nothing, so each compares the
    // stored type first.
    const int id = v.typeId();
    switch (codec) {
        case PgBinaryCodec::Int2:
            return appendInteger<qint16>(out, v);
        case PgBinaryCodec::Int4:
            return appendInteger<qint32>(out, v);
        case PgBinaryCodec::Int8:
            return appendInteger<qint64>(out, v);
        case PgBinaryCodec::Float8: {
            if (id != QMetaType::Double) return false;
            // The double's bits go into an integer of the same size, so the byte swap works on
            // plain bits.
            quint64 bits;
            std::memcpy(&bits, v.constData(), sizeof bits);  // every bit: -0, subnormals, NaN, infinities
            appendField(out, bits);
            return true;
        }
        case PgBinaryCodec::Bool:
            if (id != QMetaType::Bool) return false;
            appendField(out, quint8(*static_cast<const bool*>(v.constData()) ? 1 : 0));
            return true;
        case PgBinaryCodec::Text:
            if (id != QMetaType::QString) return false;
            appendText(out, *static_cast<const QString*>(v.constData()), utf8);
            return true;
        case PgBinaryCodec::Bytea: {
            if (id != QMetaType::QByteArray) return false;
            const QByteArray& b = *static_cast<const QByteArray*>(v.constData());
            // The bytes follow unchanged; the length alone marks their end.
            appendBig<qint32>(out, qint32(b.size()));
            out.append(b);
            return true;
        }
        case PgBinaryCodec::Date:
            return id == QMetaType::QDate && appendDays(out, *static_cast<const QDate*>(v.constData()));
        case PgBinaryCodec::Time: {
            if (id != QMetaType::QTime) return false;
            const QTime& t = *static_cast<const QTime*>(v.constData());
            if (!t.isValid()) return false;
            // Widened before multiplying, since a day's microseconds exceed 32 bits: 01:00 is
            // 3,600,000 ms and goes as 3,600,000,000.
            appendField(out, qint64(t.msecsSinceStartOfDay()) * 1000);
            return true;
        }
        case PgBinaryCodec::Timestamp:
            // the wall-clock date and time the value carries (RowSource.h), never shifted
            return id == QMetaType::QDateTime &&
                   appendTimestamp(out, *static_cast<const QDateTime*>(v.constData()));
        // Decimals are taken as text only, so no digit is lost through a double.
        case PgBinaryCodec::Numeric:
            return id == QMetaType::QString &&
                   appendNumeric(out, *static_cast<const QString*>(v.constData()));
    }
    // Every case above returns, so only a codec value outside the enumerators gets here.
    return false;
}

}  // namespace dac
