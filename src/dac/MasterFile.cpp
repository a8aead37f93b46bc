/*
 * Stores typed rows in a checksummed binary file and reads them back. The writer encodes rows into
 * a block, writes the block once it reaches a target size, and at the end adds an end marker and
 * puts the real row count into the header. The reader checks header and field list first, then
 * takes one block at a time into memory and decodes or merely checks its rows there. Both sides
 * share the row codec, the field list rules and the CRC-32. Failures of the file or its content
 * are thrown with the path in the message, and the writer's file takes its place only when
 * finishing succeeds.
 */
#include "dac/MasterFile.h"

#include <QDate>
#include <QDateTime>
#include <QFileInfo>
#include <QTime>

#include <array>
#include <bit>
#include <cstring>
#include <stdexcept>

#include <zlib.h>

namespace dac {

namespace {

// The first byte is not ASCII and the last two are CR LF, so text tools or transfers that change
// such bytes spoil the magic number and the file is refused at once.
constexpr char kMagic[8] = {'\x89', 'F', 'D', 'M', 'E', 'M', '\r', '\n'};
// 8 bytes magic, 2 version, 2 flags, 4 field count, 4 field list size, 8 row count and 4 checksum
// make 32.
constexpr qsizetype kFixedHeader = 32;
// Stands in the row count until finish() replaces it, so a file whose writer stopped early can be
// told from one with no rows.
constexpr quint64 kCountPending = ~quint64(0);
// The tags read as text in the file because put() writes the lowest byte first: 0x42 is "B", 0x4C
// "L", 0x4B "K", 0x31 "1".
constexpr quint32 kTagBlock = 0x314B4C42;  // "BLK1"
constexpr quint32 kTagEnd = 0x31444E45;    // "END1"
// Tag, row count, byte count and checksum, four bytes each. The end marker has the same length,
// with an 8-byte total in place of the two counts.
constexpr qsizetype kBlockHeader = 16;
constexpr quint32 kMaxBlockBytes = 256u * 1024 * 1024;
constexpr quint32 kMaxFields = 4096;
// An entry takes 8 fixed bytes and a name of at most 1024, so 1032 at most; 1100 for each of 4096
// fields leaves room above that.
constexpr quint32 kMaxFieldSection = 4096u * 1100;
constexpr int kMaxNameBytes = 1024;


// Appends an integer lowest byte first whatever the machine's own order, so files can move between
// platforms: put<quint16>(out, 0x0102) appends 02 01. The shift works on the unsigned type, so
// negative numbers keep their two's complement bits.
template <typename T>
void put(QByteArray& out, T v) {
    static_assert(std::is_integral_v<T>);
    char b[sizeof(T)];
    for (size_t i = 0; i < sizeof(T); ++i) b[i] = char((std::make_unsigned_t<T>(v) >> (8 * i)) & 0xFF);
    out.append(b, sizeof(T));
}

// Inverse of put(). The caller must have made sure that sizeof(T) bytes are there; `p` needs no
// alignment because single bytes are read.
template <typename T>
T get(const char* p) {
    std::make_unsigned_t<T> v = 0;
    // Without the cast to unsigned char, a byte of 0x80 or more could be sign-extended and set all
    // the higher bits of the result.
    for (size_t i = 0; i < sizeof(T); ++i)
        v |= std::make_unsigned_t<T>(static_cast<unsigned char>(p[i])) << (8 * i);
    return T(v);
}

QString typeText(FieldType t) { return QStringLiteral("%1 (%2)").arg(fieldTypeName(t)).arg(int(t)); }

}  // namespace

// zlib's CRC-32 is the same sum (polynomial 0xEDB88320, inverted in and out, chained the same way) and
// reads several bytes per step, where a byte-wise table made checking a master file a noticeable part of
// loading it.
quint32 crc32(const char* data, qsizetype size, quint32 crc) {
    // The leading "::" picks zlib's function instead of this one. Passing an earlier result as
    // `crc` continues that sum, which is how the header and the field list get one checksum
    // without being joined in memory.
    return quint32(::crc32_z(crc, reinterpret_cast<const Bytef*>(data), z_size_t(size)));
}

MasterFileError::MasterFileError(const QString& path, const QString& what)
    : RowSourceError(path + QStringLiteral(": ") + what) {}

// ---------------------------------------------------------------- RowCodec

void RowCodec::encode(const Row& row, QByteArray& out) const {
    // A row carries no field count or types of its own, so a row of the wrong length would shift
    // all that is read after it.
    if (row.size() != m_defs.count())
        throw std::invalid_argument(
            QStringLiteral("%1 values for %2 fields").arg(row.size()).arg(m_defs.count()).toStdString());
    for (int i = 0; i < m_defs.count(); ++i) {
        const FieldDef& f = m_defs.at(i);
        QVariant v;
        QString why;
        // Values are brought to the field's type before anything of the field is written, so the
        // conversions below work on the expected type. A throw here leaves the earlier fields of
        // the row in `out`; writeRow() cuts them off again.
        if (!coerceValue(row.at(i), f.type, &v, &why))
            throw std::invalid_argument(QStringLiteral("field \"%1\": %2").arg(f.name, why).toStdString());
        // A null is the marker 0 alone. An empty text is something else: marker 1 and a length of
        // 0, five bytes in all.
        if (v.isNull()) {
            out.append(char(0));
            continue;
        }
        out.append(char(1));
        switch (f.type) {
            case FieldType::ftString:
            case FieldType::ftWideString:
            case FieldType::ftMemo:
            case FieldType::ftWideMemo:
            case FieldType::ftBCD: {
                // The length counts UTF-8 bytes, not characters: "é" is stored with length 2.
                // Decimals travel as text too, so they don't pass through a binary floating-point
                // number.
                const QByteArray u = v.toString().toUtf8();
                put<quint32>(out, quint32(u.size()));
                out.append(u);
                break;
            }
            case FieldType::ftBytes:
            case FieldType::ftVarBytes:
            case FieldType::ftBlob: {
                const QByteArray b = v.toByteArray();
                put<quint32>(out, quint32(b.size()));
                out.append(b);
                break;
            }
            case FieldType::ftInteger:
            case FieldType::ftAutoInc:
            case FieldType::ftSmallint:
            case FieldType::ftWord:
                // The 16-bit types also take four bytes, so one signed format holds both -32768
                // and 65535; viewField() checks the narrower ranges when reading.
                put<qint32>(out, v.toInt());
                break;
            case FieldType::ftLargeint:
                put<qint64>(out, v.toLongLong());
                break;
            case FieldType::ftFloat:
            case FieldType::ftCurrency:
                // The bit pattern is stored, not a printed number, so the value comes back
                // exactly.
                put<quint64>(out, std::bit_cast<quint64>(v.toDouble()));
                break;
            case FieldType::ftBoolean:
                out.append(char(v.toBool() ? 1 : 0));
                break;
            case FieldType::ftDate:
                put<qint32>(out, qint32(v.toDate().toJulianDay()));
                break;
            case FieldType::ftTime:
                put<quint32>(out, quint32(v.toTime().msecsSinceStartOfDay()));
                break;
            case FieldType::ftDateTime: {
                const QDateTime dt = v.toDateTime();
                // Only the calendar date and the clock time are stored, no zone; valueOf() labels
                // what it rebuilds as UTC.
                put<qint32>(out, qint32(dt.date().toJulianDay()));
                put<quint32>(out, quint32(dt.time().msecsSinceStartOfDay()));
                break;
            }
            case FieldType::ftUnknown:
                throw std::invalid_argument(
                    QStringLiteral("field \"%1\": no type").arg(f.name).toStdString());
        }
    }
}

bool RowCodec::decode(const char* data, qsizetype size, qsizetype& pos, Row& row, QString* why,
                      bool checked) const {
    // The row is filled in place. When a field fails, the earlier ones are already overwritten and
    // `pos` is somewhere inside the row, so neither is usable after false.
    row.resize(m_defs.count());
    for (int i = 0; i < m_defs.count(); ++i)
        if (!decodeField(data, size, pos, m_defs.at(i), row[i], why, checked)) return false;
    return true;
}

namespace {

// One field of an encoded row, checked and located, not yet made a value: what decoding and checking share.
struct FieldView {
    bool null = true;
    // Not owned: the view is good only as long as the buffer it was read from.
    const char* bytes = nullptr;  // texts and bytes, where they lie in the row
    quint32 size = 0;
    qint64 integer = 0;  // integers and booleans; dates and date-times: the Julian day
    double real = 0;
    quint32 msecs = 0;   // times and date-times
};

// Reads field `f` at `pos` with every check of the format (see RowCodec::decode) and moves `pos` past it.
bool viewField(const char* data, qsizetype size, qsizetype& pos, const FieldDef& f, FieldView& v, QString* why,
               bool checked) {
    // Compares with what is left instead of adding to `pos`, so a huge stored length cannot
    // overflow the sum. With size 20 and pos 15, a 4-byte number passes and an 8-byte one fails.
    auto need = [&](qsizetype n) {
        if (size - pos >= n) return true;
        if (why) *why = QStringLiteral("row ends inside field \"%1\"").arg(f.name);
        return false;
    };
    auto bad = [&](const QString& what) {
        if (why) *why = QStringLiteral("field \"%1\": %2").arg(f.name, what);
        return false;
    };
    if (!need(1)) return false;
    const char marker = data[pos++];
    v.null = marker == 0;
    if (v.null) return true;
    // Any other marker means the position or the data is wrong, and going on would take unrelated
    // bytes for a value.
    if (marker != 1)
        return bad(QStringLiteral("bad null marker %1").arg(int(static_cast<unsigned char>(marker))));
    switch (f.type) {
        case FieldType::ftString:
        case FieldType::ftWideString:
        case FieldType::ftMemo:
        case FieldType::ftWideMemo:
        case FieldType::ftBCD:
        case FieldType::ftBytes:
        case FieldType::ftVarBytes:
        case FieldType::ftBlob: {
            if (!need(4)) return false;
            v.size = get<quint32>(data + pos);
            pos += 4;
            // The length came from the data, so it is tested against the rest of the buffer before
            // `bytes` is set and `pos` moves.
            if (!need(qsizetype(v.size))) return false;
            v.bytes = data + pos;
            pos += v.size;
            // `checked` skips only the costly tests of text content; lengths, markers and number
            // ranges are tested either way. Byte fields stop here because any content is valid for
            // them.
            if (checked || metaTypeFor(f.type).id() == QMetaType::QByteArray) return true;
            if (!isValidUtf8(v.bytes, v.size)) return bad(QStringLiteral("text is not valid UTF-8"));
            QVariant number;
            // The parsed number is thrown away: only whether the text can be parsed matters, and
            // valueOf() returns the text itself.
            if (f.type == FieldType::ftBCD &&
                !valueFromText(QString::fromUtf8(v.bytes, v.size), f.type, &number, nullptr))
                return bad(QStringLiteral("not a decimal number"));
            return true;
        }
        case FieldType::ftInteger:
        case FieldType::ftAutoInc:
        case FieldType::ftSmallint:
        case FieldType::ftWord: {
            if (!need(4)) return false;
            v.integer = get<qint32>(data + pos);
            pos += 4;
            // The stored 32 bits can hold more than the type allows: 40000 is accepted for ftWord
            // but refused for ftSmallint.
            if ((f.type == FieldType::ftSmallint && (v.integer < -32768 || v.integer > 32767)) ||
                (f.type == FieldType::ftWord && (v.integer < 0 || v.integer > 65535)))
                return bad(QStringLiteral("value %1 out of range").arg(v.integer));
            return true;
        }
        case FieldType::ftLargeint:
            if (!need(8)) return false;
            v.integer = get<qint64>(data + pos);
            pos += 8;
            return true;
        case FieldType::ftFloat:
        case FieldType::ftCurrency:
            if (!need(8)) return false;
            v.real = std::bit_cast<double>(get<quint64>(data + pos));
            pos += 8;
            return true;
        case FieldType::ftBoolean: {
            if (!need(1)) return false;
            const char b = data[pos++];
            if (b != 0 && b != 1) return bad(QStringLiteral("bad boolean %1").arg(int(b)));
            v.integer = b;
            return true;
        }
        case FieldType::ftDate:
            if (!need(4)) return false;
            v.integer = get<qint32>(data + pos);
            pos += 4;
            if (!QDate::fromJulianDay(v.integer).isValid()) return bad(QStringLiteral("impossible date"));
            return true;
        case FieldType::ftTime:
            if (!need(4)) return false;
            v.msecs = get<quint32>(data + pos);
            pos += 4;
            // A day has 24 * 60 * 60 * 1000 = 86400000 milliseconds, so 86399999, which is
            // 23:59:59.999, is the last one accepted.
            if (v.msecs >= 86400000u) return bad(QStringLiteral("impossible time"));
            return true;
        case FieldType::ftDateTime:
            if (!need(8)) return false;
            v.integer = get<qint32>(data + pos);
            v.msecs = get<quint32>(data + pos + 4);
            pos += 8;
            if (!QDate::fromJulianDay(v.integer).isValid() || v.msecs >= 86400000u)
                return bad(QStringLiteral("impossible date-time"));
            return true;
        case FieldType::ftUnknown:
            break;
    }
    return bad(QStringLiteral("no type"));
}

// The value of a field viewField() accepted.
QVariant valueOf(const FieldView& v, FieldType type) {
    // Nulls are made for the field's type, so this must come before the switch, where the other
    // members of the view would hold no value of this field.
    if (v.null) return nullValue(type);
    switch (type) {
        case FieldType::ftBytes:
        case FieldType::ftVarBytes:
        case FieldType::ftBlob:
            // Copies the bytes, as fromUtf8() does for texts below, so a decoded row stays usable
            // after the reader has moved on to another block.
            return QByteArray(v.bytes, v.size);
        case FieldType::ftString:
        case FieldType::ftWideString:
        case FieldType::ftMemo:
        case FieldType::ftWideMemo:
        case FieldType::ftBCD:
            return QString::fromUtf8(v.bytes, v.size);
        case FieldType::ftInteger:
        case FieldType::ftAutoInc:
        case FieldType::ftSmallint:
        case FieldType::ftWord:
            return int(v.integer);
        case FieldType::ftLargeint:
            return QVariant::fromValue(qlonglong(v.integer));
        case FieldType::ftFloat:
        case FieldType::ftCurrency:
            return v.real;
        case FieldType::ftBoolean:
            return v.integer == 1;
        case FieldType::ftDate:
            return QDate::fromJulianDay(v.integer);
        case FieldType::ftTime:
            return QTime::fromMSecsSinceStartOfDay(int(v.msecs));
        case FieldType::ftDateTime:
            return QDateTime(QDate::fromJulianDay(v.integer), QTime::fromMSecsSinceStartOfDay(int(v.msecs)),
                             Qt::UTC);
        case FieldType::ftUnknown:
            break;
    }
    return QVariant();
}

}  // namespace

bool RowCodec::decodeField(const char* data, qsizetype size, qsizetype& pos, const FieldDef& f,
                           QVariant& value, QString* why, bool checked) const {
    // `value` is assigned only after the field has passed, so a failure leaves it as it was.
    FieldView v;
    if (!viewField(data, size, pos, f, v, why, checked)) return false;
    value = valueOf(v, f.type);
    return true;
}

bool RowCodec::check(const char* data, qsizetype size, qsizetype& pos, QString* why) const {
    // Same tests as decode() without building values. `pos` ends just past the row, which is how
    // readEncodedRow() learns its length. One view serves for all fields because its content is
    // not used.
    FieldView v;
    for (int i = 0; i < m_defs.count(); ++i)
        if (!viewField(data, size, pos, m_defs.at(i), v, why, false)) return false;
    return true;
}

// The row's bytes are the process's own (encode() wrote them), so they are read without the checks of
// decode(); only the rare kinds go through it.
void RowCodec::readStored(const StoredRow& row, qsizetype& pos, int index, StoredValue& out) const {
    // Encoded rows hold no field offsets, so `pos` must already stand at the start of field
    // `index`: a caller begins at 0 and takes the fields in order, each call moving `pos` to the
    // next one.
    const FieldDef& f = m_defs.at(index);
    const char* p = row.data + pos;
    if (*p == 0) {
        ++pos;
        out.kind = StoredValue::Kind::Null;
        return;
    }
    // Skips the marker and the 4-byte length, then the content: for "abc" the data starts at p + 5
    // and `pos` moves by 8. The result points into the row, so it must not outlive the row's
    // bytes.
    auto span = [&](StoredValue::Kind kind) {
        out.kind = kind;
        out.size = qsizetype(get<quint32>(p + 1));
        out.data = p + 5;
        pos += 5 + out.size;
    };
    switch (f.type) {
        case FieldType::ftString:
        case FieldType::ftWideString:
        case FieldType::ftMemo:
        case FieldType::ftWideMemo:
        case FieldType::ftBCD:
            span(StoredValue::Kind::Text);
            return;
        case FieldType::ftBytes:
        case FieldType::ftVarBytes:
        case FieldType::ftBlob:
            span(StoredValue::Kind::Bytes);
            return;
        case FieldType::ftInteger:
        case FieldType::ftAutoInc:
        case FieldType::ftSmallint:
        case FieldType::ftWord:
            out.kind = StoredValue::Kind::Integer;
            out.integer = get<qint32>(p + 1);
            pos += 5;
            return;
        case FieldType::ftLargeint:
            out.kind = StoredValue::Kind::Integer;
            out.integer = get<qint64>(p + 1);
            pos += 9;
            return;
        case FieldType::ftFloat:
        case FieldType::ftCurrency:
            out.kind = StoredValue::Kind::Real;
            out.real = std::bit_cast<double>(get<quint64>(p + 1));
            pos += 9;
            return;
        case FieldType::ftBoolean:
            out.kind = StoredValue::Kind::Integer;
            out.integer = p[1] == 1 ? 1 : 0;
            pos += 2;
            return;
        default:
            break;
    }
    // Dates and times come here. `pos` has not moved yet, so decodeField() sees the marker again
    // and then moves past the whole field.
    out.kind = StoredValue::Kind::Other;
    QString why;
    if (!decodeField(row.data, row.size, pos, f, out.value, &why, true))
        throw std::logic_error(("RowCodec: stored row cannot be decoded: " + why).toStdString());
}

// ---------------------------------------------------------------- field section

namespace {

// Checks what both the writer and the reader require of a field list; empty when all is well.
QString checkDefs(const FieldDefs& defs) {
    if (defs.isEmpty()) return QStringLiteral("no fields");
    if (quint32(defs.count()) > kMaxFields)
        return QStringLiteral("%1 fields, at most %2 allowed").arg(defs.count()).arg(kMaxFields);
    for (int i = 0; i < defs.count(); ++i) {
        const FieldDef& f = defs.at(i);
        if (f.name.isEmpty()) return QStringLiteral("field %1 has no name").arg(i + 1);
        // The limit is on UTF-8 bytes, the unit of the stored length: 600 letters "é" make 1200
        // bytes and are refused. It also keeps the length within the 16 bits of its place in the
        // file.
        if (f.name.toUtf8().size() > kMaxNameBytes)
            return QStringLiteral("field %1: name too long").arg(i + 1);
        if (!isStorableType(f.type))
            return QStringLiteral("field \"%1\": type %2 cannot be stored").arg(f.name, typeText(f.type));
        // The size is written as an unsigned number, where -1 would turn into 4294967295.
        if (f.size < 0) return QStringLiteral("field \"%1\": negative size").arg(f.name);
        // A lookup by name that finds a position other than `i` means that another field answers
        // to this name.
        if (defs.indexOf(f.name) != i) return QStringLiteral("field name \"%1\" appears twice").arg(f.name);
    }
    return QString();
}

// Each entry is type, flags, size and name length, 8 bytes together, then the name: a field "Id"
// takes 10. finish() builds the section again only to renew the checksum, so the same definitions
// must give the same bytes both times.
QByteArray encodeFieldSection(const FieldDefs& defs) {
    QByteArray out;
    for (const FieldDef& f : defs) {
        out.append(char(f.type));
        out.append(char(f.required ? 1 : 0));
        put<quint32>(out, quint32(f.size));
        const QByteArray name = f.name.toUtf8();
        put<quint16>(out, quint16(name.size()));
        out.append(name);
    }
    return out;
}

// Returns the first 28 bytes. The caller computes the checksum over the 20 bytes after the magic
// number and over the field list, then appends it to reach the full 32.
QByteArray encodeFixedHeader(quint32 fieldCount, quint32 sectionBytes, quint64 rowCount) {
    QByteArray out(kMagic, 8);
    put<quint16>(out, quint16(MasterFileWriter::kVersion));
    put<quint16>(out, 0);
    put<quint32>(out, fieldCount);
    put<quint32>(out, sectionBytes);
    put<quint64>(out, rowCount);
    return out;  // the checksum follows
}

}  // namespace

// ---------------------------------------------------------------- reader

MasterFileReader::MasterFileReader(const QString& path) : m_path(path), m_file(path) {}

MasterFileReader::~MasterFileReader() = default;

void MasterFileReader::fail(const QString& what) const { throw MasterFileError(m_path, what); }

// Either fills `dst` completely or throws, so callers can use the buffer without looking at a
// count. `what` names the wanted part in the message.
void MasterFileReader::readExact(char* dst, qint64 n, const char* what) {
    const qint64 at = m_file.pos();
    const qint64 got = m_file.read(dst, n);
    if (got < 0) fail(QStringLiteral("read error at byte %1: %2").arg(at).arg(m_file.errorString()));
    if (got < n)
        fail(QStringLiteral("truncated: %1 at byte %2 needs %3 bytes, the file ends after %4")
                 .arg(QLatin1String(what))
                 .arg(at)
                 .arg(n)
                 .arg(got));
}

void MasterFileReader::open() {
    // Lets open() be called again to start over from the first row.
    close();
    if (!QFileInfo(m_path).isFile()) fail(QStringLiteral("file not found"));
    if (!m_file.open(QIODevice::ReadOnly)) fail(QStringLiteral("cannot open: %1").arg(m_file.errorString()));
    char fixed[kFixedHeader];
    readExact(fixed, kFixedHeader, "the header");
    if (std::memcmp(fixed, kMagic, 8) != 0) fail(QStringLiteral("not a master file (bad magic number)"));
    m_version = get<quint16>(fixed + 8);
    if (m_version != MasterFileWriter::kVersion)
        fail(QStringLiteral("format version %1, this program reads version %2")
                 .arg(m_version)
                 .arg(MasterFileWriter::kVersion));
    if (get<quint16>(fixed + 10) != 0)
        fail(QStringLiteral("unknown header flags %1").arg(get<quint16>(fixed + 10)));
    const quint32 fieldCount = get<quint32>(fixed + 12);
    const quint32 sectionBytes = get<quint32>(fixed + 16);
    m_rowCount = get<quint64>(fixed + 20);
    m_headerCrc = get<quint32>(fixed + 28);
    if (fieldCount == 0 || fieldCount > kMaxFields)
        fail(QStringLiteral("corrupt header: %1 fields").arg(fieldCount));
    // Each entry needs at least its 8 fixed bytes, so 3 fields cannot fit in fewer than 24. The
    // product cannot overflow because the field count was limited just above.
    if (sectionBytes > kMaxFieldSection || sectionBytes < fieldCount * 8)
        fail(QStringLiteral("corrupt header: field list of %1 bytes for %2 fields")
                 .arg(sectionBytes)
                 .arg(fieldCount));
    // Must precede the allocation, so that a damaged length is reported as such instead of first
    // claiming memory for bytes the file does not have.
    if (qint64(sectionBytes) > m_file.size() - m_file.pos())
        fail(QStringLiteral("truncated: the field list needs %1 bytes, the file ends after %2")
                 .arg(sectionBytes)
                 .arg(m_file.size() - m_file.pos()));
    QByteArray section(sectionBytes, Qt::Uninitialized);
    readExact(section.data(), sectionBytes, "the field list");
    quint32 crc = crc32(fixed + 8, 20);
    crc = crc32(section.constData(), section.size(), crc);
    if (crc != m_headerCrc)
        fail(QStringLiteral("header checksum mismatch (stored %1, computed %2)")
                 .arg(m_headerCrc, 8, 16, QLatin1Char('0'))
                 .arg(crc, 8, 16, QLatin1Char('0')));
    // The writer gives its provisional header a correct checksum, so the test above accepts such a
    // file and only this one tells that it was never finished.
    if (m_rowCount == kCountPending) fail(QStringLiteral("incomplete: the writer did not finish the file"));

    m_defs.clear();
    qsizetype p = 0;
    for (quint32 i = 0; i < fieldCount; ++i) {
        // The checksum shows that the bytes are as written, not that they make sense, so each
        // entry is still held against the end of the section before it is read.
        if (section.size() - p < 8) fail(QStringLiteral("corrupt field list at field %1").arg(i + 1));
        const auto type = FieldType(static_cast<unsigned char>(section[p]));
        const char flags = section[p + 1];
        const quint32 size = get<quint32>(section.constData() + p + 2);
        const quint16 nameLen = get<quint16>(section.constData() + p + 6);
        p += 8;
        if (section.size() - p < nameLen) fail(QStringLiteral("corrupt field list at field %1").arg(i + 1));
        if (!isValidUtf8(section.constData() + p, nameLen))
            fail(QStringLiteral("field %1: name is not valid UTF-8").arg(i + 1));
        const QString name = QString::fromUtf8(section.constData() + p, nameLen);
        p += nameLen;
        // Only bit 0, "required", has a meaning; a file that uses another bit is refused instead
        // of having it silently ignored.
        if ((flags & ~1) != 0) fail(QStringLiteral("field %1: unknown flags %2").arg(i + 1).arg(int(flags)));
        if (size > 0x7FFFFFFF) fail(QStringLiteral("field %1: size %2 too large").arg(i + 1).arg(size));
        m_defs.add(name, type, int(size), flags & 1);
    }
    if (p != section.size())
        fail(QStringLiteral("corrupt field list: %1 bytes left over").arg(section.size() - p));
    // The same rules as for writing. Type bytes that cannot be stored and repeated names are
    // caught here, before a codec is built on the list.
    const QString bad = checkDefs(m_defs);
    if (!bad.isEmpty()) fail(QStringLiteral("bad field list: ") + bad);
    m_codec = std::make_unique<RowCodec>(m_defs);
    m_rowsRead = 0;
    m_block.clear();
    m_blockPos = 0;
    m_blockRowsLeft = 0;
    m_blockIndex = 0;
    m_atEnd = false;
}

void MasterFileReader::close() {
    if (m_file.isOpen()) m_file.close();
    m_block = QByteArray();
    m_blockRowsLeft = 0;
    m_atEnd = false;
}

// Called when the current block is used up. True means a new block is in memory with its checksum
// verified; false means the end marker was reached and agrees with everything read.
bool MasterFileReader::loadBlock() {
    m_blockOffset = m_file.pos();
    char head[kBlockHeader];
    // Only the tag at first, because it decides how the other 12 bytes are to be read.
    readExact(head, 4, "a block header");
    const quint32 tag = get<quint32>(head);
    const QString where = QStringLiteral("block %1 at byte %2").arg(m_blockIndex + 1).arg(m_blockOffset);
    if (tag == kTagEnd) {
        readExact(head + 4, 12, "the end marker");
        const quint64 total = get<quint64>(head + 4);
        if (get<quint32>(head + 12) != crc32(head, 12))
            fail(QStringLiteral("end marker at byte %1: checksum mismatch").arg(m_blockOffset));
        // Three independent counts must agree: header, end marker and rows really delivered. A
        // block missing as a whole leaves every other checksum right and shows only here.
        if (total != m_rowCount || m_rowsRead != m_rowCount)
            fail(QStringLiteral(
                     "row count mismatch: the header states %1 rows, the end marker %2, the blocks hold %3")
                     .arg(m_rowCount)
                     .arg(total)
                     .arg(m_rowsRead));
        char extra;
        if (m_file.read(&extra, 1) > 0)
            fail(QStringLiteral("unexpected bytes after the end marker at byte %1").arg(m_file.pos() - 1));
        m_atEnd = true;
        return false;
    }
    if (tag != kTagBlock) fail(where + QStringLiteral(": not a block (corrupt or misplaced data)"));
    readExact(head + 4, 12, "a block header");
    const quint32 rows = get<quint32>(head + 4);
    const quint32 bytes = get<quint32>(head + 8);
    const quint32 crc = get<quint32>(head + 12);
    // A field takes at least its one-byte marker, so 10 rows of 3 fields need 30 bytes or more.
    // The product is taken in 64 bits because a damaged row count could overflow 32.
    if (rows == 0 || bytes > kMaxBlockBytes || quint64(rows) * quint64(m_defs.count()) > bytes)
        fail(where + QStringLiteral(": corrupt block header (%1 rows in %2 bytes)").arg(rows).arg(bytes));
    // Rows read never exceed the stated count, thanks to this test on each block, so the
    // subtraction cannot wrap. With 100 stated and 90 read, a block of 11 rows is refused.
    if (quint64(rows) > m_rowCount - m_rowsRead)
        fail(where + QStringLiteral(": more rows than the header states (%1)").arg(m_rowCount));
    // A damaged length must not make us allocate what the file cannot hold.
    if (qint64(bytes) > m_file.size() - m_file.pos())
        fail(QStringLiteral("truncated: the rows of block %1 need %2 bytes, the file ends after %3")
                 .arg(m_blockIndex + 1)
                 .arg(bytes)
                 .arg(m_file.size() - m_file.pos()));
    // Replaces the previous block's bytes, so rows handed out by readEncodedRow() from that block
    // are no longer valid.
    m_block.resize(bytes);
    readExact(m_block.data(), bytes,
              qPrintable(QStringLiteral("the rows of block %1").arg(m_blockIndex + 1)));
    const quint32 actual = crc32(m_block.constData(), m_block.size());
    if (actual != crc)
        fail(where + QStringLiteral(": checksum mismatch (stored %1, computed %2)")
                         .arg(crc, 8, 16, QLatin1Char('0'))
                         .arg(actual, 8, 16, QLatin1Char('0')));
    m_blockPos = 0;
    m_blockRowsLeft = rows;
    // The observer hears of a block only after its checksum has passed and before any of its rows
    // is delivered. Its index counts from 0; after the increment below, m_blockIndex is the number
    // from 1 that later messages show.
    if (m_observer) m_observer(MasterFileBlockInfo{m_blockIndex, m_blockOffset, rows, bytes, crc});
    ++m_blockIndex;
    return true;
}

bool MasterFileReader::atNextRow() {
    if (!m_file.isOpen()) fail(QStringLiteral("not open"));
    if (m_atEnd) return false;
    if (m_blockRowsLeft == 0) {
        // A block must be used up exactly. Before the first block both sides are 0, so the test
        // passes then too.
        if (m_blockPos != m_block.size())
            fail(QStringLiteral("block %1 at byte %2: %3 bytes after its last row")
                     .arg(m_blockIndex)
                     .arg(m_blockOffset)
                     .arg(m_block.size() - m_blockPos));
        if (!loadBlock()) return false;
    }
    return true;
}

void MasterFileReader::rowDone(bool valid, const QString& why) {
    // The failing row has not been counted yet, hence the + 1; the counters move only for a good
    // row.
    if (!valid)
        fail(QStringLiteral("row %1 (block %2 at byte %3): %4")
                 .arg(m_rowsRead + 1)
                 .arg(m_blockIndex)
                 .arg(m_blockOffset)
                 .arg(why));
    --m_blockRowsLeft;
    ++m_rowsRead;
}

bool MasterFileReader::readRow(Row& row) {
    if (!atNextRow()) return false;
    QString why;
    // `why` is passed by reference, so rowDone() sees the text that decode() stored in it,
    // whichever argument is evaluated first.
    rowDone(m_codec->decode(m_block.constData(), m_block.size(), m_blockPos, row, &why), why);
    return true;
}

// Gives the row's bytes without making values of them. They are checked but not copied: `row`
// points into the current block and is good until a later call loads the next one or the reader is
// closed or reopened.
bool MasterFileReader::readEncodedRow(StoredRow& row) {
    if (!atNextRow()) return false;
    const qsizetype start = m_blockPos;
    QString why;
    rowDone(m_codec->check(m_block.constData(), m_block.size(), m_blockPos, &why), why);
    row.data = m_block.constData() + start;
    row.size = m_blockPos - start;
    return true;
}

// ---------------------------------------------------------------- writer

MasterFileWriter::MasterFileWriter(const QString& path, const FieldDefs& defs)
    : m_path(path), m_defs(defs), m_codec(m_defs), m_file(path) {
    const QString bad = checkDefs(m_defs);
    if (!bad.isEmpty()) fail(QStringLiteral("cannot write: ") + bad);
    // Without this, a folder that allows no temporary file would make Qt write straight into the
    // target, and an interrupted run would destroy the old file.
    m_file.setDirectWriteFallback(false);
    if (!m_file.open(QIODevice::WriteOnly))
        fail(QStringLiteral("cannot create: %1").arg(m_file.errorString()));
    const QByteArray section = encodeFieldSection(m_defs);
    // The row count is not known yet. This header has its final length, so finish() can later
    // write over it without moving the data behind it.
    QByteArray head = encodeFixedHeader(quint32(m_defs.count()), quint32(section.size()), kCountPending);
    quint32 crc = crc32(head.constData() + 8, 20);
    crc = crc32(section.constData(), section.size(), crc);
    put<quint32>(head, crc);
    head.append(section);
    if (m_file.write(head) != head.size()) fail(QStringLiteral("write error: %1").arg(m_file.errorString()));
    // A block is written when it reaches the target, so the spare 4096 bytes let an ordinary last
    // row go past it without a new allocation.
    m_block.reserve(kBlockTarget + 4096);
}

MasterFileWriter::~MasterFileWriter() {
    // Drops what was written so far, also when an exception ends the writing, and leaves an
    // existing file at the path as it was.
    if (!m_finished) m_file.cancelWriting();
}

void MasterFileWriter::fail(const QString& what) const { throw MasterFileError(m_path, what); }

void MasterFileWriter::writeRow(const Row& row) {
    if (m_finished) fail(QStringLiteral("already finished"));
    // The row is encoded straight into the block. This length is where to cut it back when the row
    // is refused, so the rows before it stay intact and writing can go on.
    const qsizetype before = m_block.size();
    try {
        m_codec.encode(row, m_block);
    } catch (const std::invalid_argument& e) {
        m_block.truncate(before);
        fail(QStringLiteral("row %1: %2").arg(m_rows + 1).arg(QString::fromUtf8(e.what())));
    }
    // The reader refuses larger blocks, so such a row must fail now and not when the file is
    // loaded. Its bytes are removed before the error is thrown.
    if (quint64(m_block.size()) > kMaxBlockBytes) {
        m_block.truncate(before);
        fail(QStringLiteral("row %1: larger than a block may be").arg(m_rows + 1));
    }
    ++m_blockRows;
    ++m_rows;
    // Tested after the row is in, so a row is never split between blocks and a block may be
    // somewhat larger than the target.
    if (m_block.size() >= kBlockTarget) flushBlock();
}

void MasterFileWriter::flushBlock() {
    // The reader takes a block of 0 rows for corrupt, so none may be written. A file without rows
    // is just the header and the end marker.
    if (m_blockRows == 0) return;
    QByteArray head;
    put<quint32>(head, kTagBlock);
    put<quint32>(head, m_blockRows);
    put<quint32>(head, quint32(m_block.size()));
    put<quint32>(head, crc32(m_block.constData(), m_block.size()));
    if (m_file.write(head) != head.size() || m_file.write(m_block) != m_block.size())
        fail(QStringLiteral("write error: %1").arg(m_file.errorString()));
    // Reached only when both writes succeeded; row count and bytes are reset together because the
    // next block header is made from them.
    m_block.clear();
    m_blockRows = 0;
}

void MasterFileWriter::finish() {
    if (m_finished) return;
    // The last block is usually below the target and still in memory; it has to precede the end
    // marker, after which the reader allows no more bytes.
    flushBlock();
    QByteArray end;
    put<quint32>(end, kTagEnd);
    put<quint64>(end, m_rows);
    put<quint32>(end, crc32(end.constData(), end.size()));
    if (m_file.write(end) != end.size()) fail(QStringLiteral("write error: %1").arg(m_file.errorString()));
    // Now the row count is known: patch it into the header and renew the header checksum.
    const QByteArray section = encodeFieldSection(m_defs);
    // Only the 32 fixed bytes are written again. The field list stays as it is in the file but
    // enters the checksum, which changes with the row count.
    QByteArray head = encodeFixedHeader(quint32(m_defs.count()), quint32(section.size()), m_rows);
    quint32 crc = crc32(head.constData() + 8, 20);
    crc = crc32(section.constData(), section.size(), crc);
    put<quint32>(head, crc);
    if (!m_file.seek(0) || m_file.write(head) != head.size())
        fail(QStringLiteral("write error: %1").arg(m_file.errorString()));
    // Only now does the file appear under its path, so readers see the old one or the complete new
    // one.
    if (!m_file.commit()) fail(QStringLiteral("cannot save: %1").arg(m_file.errorString()));
    // Set last: when a step above throws, the destructor still cancels the writing.
    m_finished = true;
}

// ---------------------------------------------------------------- source

void MasterFileSource::open() { m_reader.open(); }

// The error parameter stays unused because a damaged row or block throws MasterFileError, which
// ends the reading instead of skipping the row.
RowSource::ReadStatus MasterFileSource::read(Row& row, ReadError&) {
    return m_reader.readRow(row) ? ReadStatus::Row : ReadStatus::End;
}

}  // namespace dac
