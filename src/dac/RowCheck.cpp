/*
 * Looks for the first row of a source that a target table's columns would refuse, before the
 * server sees it. The constructor turns each target field into a Rule holding the limits of that
 * server kind. check opens the source, ties the rules to its fields by name and turns each value
 * into a Cell, which passes through the null test, the value test and, for a single-field key, the
 * uniqueness test. The first failure comes back as a RowFault, and an empty result means that no
 * row was refused. Rules are referred to by pointer, so their list must not change once it is
 * built.
 */
#include "dac/RowCheck.h"

#include "dac/DacError.h"
#include "dac/Ddl.h"
#include "dac/MasterFile.h"
#include "support/Interrupt.h"
#include "support/Utilities.h"

#include <QDate>
#include <QDateTime>
#include <QHash>
#include <QRegularExpression>

#include <cmath>
#include <cstring>
#include <unordered_map>
#include <vector>

namespace dac {

namespace {

// What a length limit counts. A character outside the BMP, such as U+1F600, is one code point but
// two UTF-16 units.
enum class Unit { CodePoints, Utf16Units };

// The limits of one target column. The defaults stand for no limit, and ruleFor switches on what
// the server enforces. Only source changes later, when bind ties the rule to a source.
struct Rule {
    FieldDef field;
    QString columnType;
    int source = -1;  // the field's index in the source, -1: the source lacks it
    bool notNull = false;
    bool key = false;
    qsizetype maxLength = -1;  // -1: no size
    Unit unit = Unit::CodePoints;
    bool spacesCut = false;  // excess characters that are all spaces are cut, not refused
    bool noNul = false;
    bool intRange = false;
    qint64 intMin = 0;
    qint64 intMax = 0;
    int integerDigits = -1;   // decimals: digits before the point, -1: no limit
    double maxMagnitude = 0;  // currency: 0, no limit
    bool refuseNaN = false;
    bool nanBecomesNull = false;
    bool refuseInfinity = false;
    QDate minDate;  // invalid: no range
    QDate maxDate;
};

// One value as the rules see it, from a stored row or from a decoded one.
struct Cell {
    enum class Kind { Null, Utf8, Text, Integer, Real, Other } kind = Kind::Null;
    // Copied as a bare pointer from the stored value: the Cell does not own these bytes and is
    // usable only while they are.
    const char* utf8 = nullptr;
    qsizetype size = 0;
    QString text;
    qint64 integer = 0;
    double real = 0;
    QVariant other;
};

// Bytes after the first in a multi-byte UTF-8 sequence have the bit pattern 10xxxxxx.
bool isUtf8Continuation(char c) { return (uchar(c) & 0xC0) == 0x80; }

// Counts first bytes and skips the continuation bytes, so the text needs no decoding. The two
// bytes C3 A9 count as one; the four bytes F0 9F 98 80 count as one code point or as two UTF-16
// units.
qsizetype unitsOfUtf8(const char* p, qsizetype n, Unit unit) {
    qsizetype units = 0;
    for (qsizetype i = 0; i < n; ++i) {
        if (isUtf8Continuation(p[i])) continue;
        // A four-byte sequence is a character outside the BMP: two UTF-16 code units.
        units += unit == Unit::Utf16Units && uchar(p[i]) >= 0xF0 ? 2 : 1;
    }
    return units;
}

// QString's size is already in UTF-16 units. For code points one is taken off per high surrogate,
// so that a pair counts once.
qsizetype unitsOfText(const QString& s, Unit unit) {
    if (unit == Unit::Utf16Units) return s.size();
    qsizetype units = s.size();
    for (const QChar c : s)
        if (c.isHighSurrogate()) --units;
    return units;
}

// Works on UTF-8 bytes as well as on QChars: the space byte does not occur inside a multi-byte
// sequence, so the number of bytes found is also the number of characters.
template <typename Char>
qsizetype trailingSpaces(const Char* p, qsizetype n) {
    qsizetype spaces = 0;
    while (spaces < n && p[n - 1 - spaces] == Char(' ')) ++spaces;
    return spaces;
}

// ISO form for every year the servers know (Qt's own gives none past 9999), "BC" before year 1.
QString dateText(const QDate& d) {
    // QDate has no year 0 and gives 1 BC as -1, so dropping the sign yields the right BC year
    // without a shift: year -4714 prints as "4714-11-24 BC" for Julian day 0.
    return QStringLiteral("%1-%2-%3%4")
        .arg(std::abs(d.year()), 4, 10, QLatin1Char('0'))
        .arg(d.month(), 2, 10, QLatin1Char('0'))
        .arg(d.day(), 2, 10, QLatin1Char('0'))
        .arg(d.year() < 0 ? QStringLiteral(" BC") : QString());
}

// First and last day the column takes, both included. Kinds without a range here give two invalid
// dates, which valuePasses reads as nothing to check.
std::pair<QDate, QDate> dateRange(RdbmsKind kind, FieldType type) {
    const QDate last(9999, 12, 31);
    switch (kind) {
        case RdbmsKind::PostgreSQL:
            // Julian day 0 is 4714-11-24 BC; dates reach further into the future than timestamps.
            return {QDate::fromJulianDay(0),
                    type == FieldType::ftDate ? QDate(5874897, 12, 31) : QDate(294276, 12, 31)};
        case RdbmsKind::MySQL:
            return {QDate(1000, 1, 1), last};
        case RdbmsKind::Firebird:
        case RdbmsKind::InterBase:
        case RdbmsKind::MSSQL:
            return {QDate(1, 1, 1), last};
        case RdbmsKind::Oracle:
            return {QDate(-4712, 1, 1), last};
        case RdbmsKind::MSAccess:
            return {QDate(100, 1, 1), last};
        default:
            return {};
    }
}

// Reads the limit out of the column type's SQL, so columnType must be set before the call.
// "NVARCHAR2(50)" on Oracle gives 50 UTF-16 units, "VARCHAR(50)" on PostgreSQL 50 code points. A
// type that does not match the pattern stays without a limit.
void setTextRules(Rule& r, RdbmsKind kind) {
    // Set ahead of the early returns because it also applies to PostgreSQL texts without a
    // declared size.
    r.noNul = kind == RdbmsKind::PostgreSQL;
    if (kind == RdbmsKind::SQLite) return;
    static const QRegularExpression sized(QStringLiteral("^(N?)VARCHAR2?\\((\\d+)( CHAR)?\\)$"));
    const QRegularExpressionMatch m = sized.match(r.columnType);
    if (!m.hasMatch()) return;
    r.maxLength = m.captured(2).toLongLong();
    // The N prefix changes the unit only on these two servers; elsewhere a matching type is
    // counted in code points.
    const bool national = !m.captured(1).isEmpty() && (kind == RdbmsKind::MSSQL || kind == RdbmsKind::Oracle);
    r.unit = national ? Unit::Utf16Units : Unit::CodePoints;
    r.spacesCut = kind == RdbmsKind::PostgreSQL || kind == RdbmsKind::MySQL || kind == RdbmsKind::Firebird ||
                  kind == RdbmsKind::InterBase;
}

// Translates a field definition into the limits its server enforces. SQLite gets hardly any, as it
// does not hold values to the declared size or range. A key column needs a value even when the
// field itself is not marked as required.
Rule ruleFor(RdbmsKind kind, const FieldDef& f, bool key) {
    Rule r;
    r.field = f;
    r.columnType = columnTypeSql(kind, f);
    r.key = key;
    r.notNull = key || f.required;
    const bool sqlite = kind == RdbmsKind::SQLite;
    switch (f.type) {
        case FieldType::ftString:
        case FieldType::ftWideString:
        case FieldType::ftMemo:
        case FieldType::ftWideMemo:
            setTextRules(r, kind);
            break;
        case FieldType::ftSmallint:
            if (sqlite) break;
            r.intRange = true;
            // On Oracle the limit is five decimal digits, so 40000 passes there and is refused by
            // the other kinds checked here.
            r.intMin = kind == RdbmsKind::Oracle ? -99999 : -32768;
            r.intMax = kind == RdbmsKind::Oracle ? 99999 : 32767;
            break;
        // What the scale leaves of 18 digits stands before the point: size 2 leaves 16, and a size
        // of 0 counts as scale 4 and leaves 14.
        case FieldType::ftBCD:
            // NUMERIC(18, s); Firebird and InterBase keep it in a 64-bit integer and check only that.
            if (!sqlite && kind != RdbmsKind::Firebird && kind != RdbmsKind::InterBase)
                r.integerDigits = 18 - (f.size > 0 ? f.size : 4);
            break;
        // Currency gets a bound on magnitude and then falls through, so the rules for NaN and
        // infinity apply to it as well as to floats.
        case FieldType::ftCurrency:
            if (!sqlite)
                r.maxMagnitude =
                    kind == RdbmsKind::PostgreSQL || kind == RdbmsKind::MySQL || kind == RdbmsKind::Oracle
                        ? 1e15
                        : 922337203685477.5807;
            [[fallthrough]];
        case FieldType::ftFloat:
            // SQLite is included although it raises no error: it would turn the NaN into NULL, so
            // the value would be lost. nanBecomesNull only selects the message for that case.
            r.refuseNaN = kind == RdbmsKind::MySQL || kind == RdbmsKind::MSSQL || sqlite;
            r.nanBecomesNull = sqlite;
            r.refuseInfinity = kind == RdbmsKind::MySQL || kind == RdbmsKind::MSSQL;
            break;
        case FieldType::ftDate:
        case FieldType::ftDateTime:
            std::tie(r.minDate, r.maxDate) = dateRange(kind, f.type);
            break;
        default:
            break;
    }
    return r;
}

// Keeps text as a view of its UTF-8 bytes, which saves building a QString for each value that
// passes. A null leaves the Cell in its default Null kind.
Cell cellOf(const StoredValue& v) {
    Cell c;
    switch (v.kind) {
        case StoredValue::Kind::Null:
            break;
        case StoredValue::Kind::Text:
            c.kind = Cell::Kind::Utf8;
            c.utf8 = v.data;
            c.size = v.size;
            break;
        case StoredValue::Kind::Integer:
            c.kind = Cell::Kind::Integer;
            c.integer = v.integer;
            break;
        case StoredValue::Kind::Real:
            c.kind = Cell::Kind::Real;
            c.real = v.real;
            break;
        case StoredValue::Kind::Bytes:
        case StoredValue::Kind::Other:
            c.kind = Cell::Kind::Other;
            c.other = v.value;
            break;
    }
    return c;
}

// The counterpart for decoded rows, where the field type and not the variant's own type picks the
// kind. ftBCD goes in as text so that valuePasses can count its digits.
Cell cellOf(const QVariant& v, FieldType type) {
    Cell c;
    if (!v.isValid() || v.isNull()) return c;
    if (isTextType(type) || type == FieldType::ftBCD) {
        c.kind = Cell::Kind::Text;
        c.text = v.toString();
    } else if (type == FieldType::ftFloat || type == FieldType::ftCurrency) {
        c.kind = Cell::Kind::Real;
        c.real = v.toDouble();
    } else if (metaTypeFor(type) == QMetaType::fromType<int>() || type == FieldType::ftLargeint) {
        c.kind = Cell::Kind::Integer;
        c.integer = v.toLongLong();
    } else {
        c.kind = Cell::Kind::Other;
        c.other = v;
    }
    return c;
}

// Tests for U+0000 first, as that is refused whatever the length, then for the size. Accepts
// either text form of a Cell.
bool textPasses(const Rule& r, const Cell& c, QString* why) {
    if (r.noNul) {
        const bool nul = c.kind == Cell::Kind::Utf8 ? std::memchr(c.utf8, 0, size_t(c.size)) != nullptr
                                                    : c.text.contains(QChar(0));
        if (nul) {
            *why = QStringLiteral("%1 cannot store the character U+0000 in a text")
                       .arg(rdbmsKindName(RdbmsKind::PostgreSQL));
            return false;
        }
    }
    if (r.maxLength < 0) return true;
    // Characters and UTF-16 code units never outnumber UTF-8 bytes.
    if (c.kind == Cell::Kind::Utf8 && c.size <= r.maxLength) return true;
    const qsizetype length =
        c.kind == Cell::Kind::Utf8 ? unitsOfUtf8(c.utf8, c.size, r.unit) : unitsOfText(c.text, r.unit);
    if (length <= r.maxLength) return true;
    // With VARCHAR(3), "abc" followed by two spaces has length 5, and 5 - 2 = 3 fits. "ab d"
    // followed by one space also has length 5, but 5 - 1 = 4 is still too long. A space counts as
    // one in both units, so the subtraction holds for either.
    if (r.spacesCut) {
        const qsizetype spaces = c.kind == Cell::Kind::Utf8
                                     ? trailingSpaces(c.utf8, c.size)
                                     : trailingSpaces(c.text.constData(), c.text.size());
        if (length - spaces <= r.maxLength) return true;
    }
    *why = QStringLiteral("%1 holds at most %2 %3; the value has %4")
               .arg(r.columnType)
               .arg(r.maxLength)
               .arg(r.unit == Unit::Utf16Units ? QStringLiteral("UTF-16 code units")
                                               : QStringLiteral("characters"))
               .arg(length);
    return false;
}

// Counts the digits before the point in plain decimal notation, without sign or leading zeros:
// "-0012.50" gives 2 and "0.5" gives 0.
int integerDigitsOf(const QString& decimal) {
    int digits = 0;
    bool leading = true;
    for (const QChar ch : decimal) {
        if (ch == QLatin1Char('.')) break;
        if (!ch.isDigit()) continue;
        if (leading && ch == QLatin1Char('0')) continue;
        leading = false;
        ++digits;
    }
    return digits;
}

bool realPasses(const Rule& r, double v, QString* why) {
    if (std::isnan(v) && r.refuseNaN) {
        *why = r.nanBecomesNull ? QStringLiteral("SQLite stores NaN as NULL")
                                : r.columnType + QStringLiteral(" cannot hold NaN");
        return false;
    }
    if (std::isinf(v) && r.refuseInfinity) {
        *why = r.columnType + QStringLiteral(" cannot hold an infinity");
        return false;
    }
    // The bound itself is already too large: with a limit of 1e15, 999999999999999 passes and 1e15
    // does not. NaN and infinities are left to the two tests above.
    if (r.maxMagnitude > 0 && std::isfinite(v) && std::fabs(v) >= r.maxMagnitude) {
        *why = QStringLiteral("%1 holds values below %2 in magnitude")
                   .arg(r.columnType)
                   .arg(r.maxMagnitude, 0, 'f', 4);
        return false;
    }
    return true;
}

bool datePasses(const Rule& r, const QVariant& v, QString* why) {
    // Only the calendar day is compared; the time of a QDateTime plays no part.
    const QDate d = v.metaType() == QMetaType::fromType<QDateTime>() ? v.toDateTime().date() : v.toDate();
    // A value that yields no valid date passes, since there is no day to hold against the range.
    // Both ends of the range are allowed.
    if (!d.isValid() || (d >= r.minDate && d <= r.maxDate)) return true;
    *why = QStringLiteral("%1 holds dates from %2 to %3")
               .arg(r.columnType, dateText(r.minDate), dateText(r.maxDate));
    return false;
}

// Whether a non-null value fits its column; `why` is set only when it does not.
bool valuePasses(const Rule& r, const Cell& c, QString* why) {
    switch (c.kind) {
        case Cell::Kind::Null:
            return true;
        case Cell::Kind::Utf8:
        case Cell::Kind::Text:
            // integerDigits is set for ftBCD fields only, so other texts go on to the length
            // rules.
            if (r.integerDigits >= 0) {
                const QString text = c.kind == Cell::Kind::Text ? c.text : QString::fromUtf8(c.utf8, c.size);
                if (integerDigitsOf(text) <= r.integerDigits) return true;
                *why = QStringLiteral("%1 holds at most %2 digits before the decimal point")
                           .arg(r.columnType)
                           .arg(r.integerDigits);
                return false;
            }
            return textPasses(r, c, why);
        case Cell::Kind::Integer:
            // Without intRange any integer passes; ruleFor sets a range for ftSmallint alone.
            if (!r.intRange || (c.integer >= r.intMin && c.integer <= r.intMax)) return true;
            *why = QStringLiteral("%1 holds %2 to %3").arg(r.columnType).arg(r.intMin).arg(r.intMax);
            return false;
        case Cell::Kind::Real:
            return realPasses(r, c.real, why);
        case Cell::Kind::Other:
            // Dates arrive as Other together with bytes and the remaining types. A valid minDate
            // marks a date column, so the rest pass untested.
            return !r.minDate.isValid() || datePasses(r, c.other, why);
    }
    return true;
}

// The keys seen so far. Sample keys mostly come in ascending order: they are kept in a plain list, 8 bytes a
// key, whose rows are told by where the row numbers jump (a source's rows come one after the other), and a
// key that is not above the last one can only repeat the last one. The first key out of order moves them
// all into a map.
class KeyTracker {
public:
    // Caps the advance allocation at 2^26 keys, 512 MiB at 8 bytes each, whatever count the source
    // expects. It is no limit on the keys themselves, as the list can still grow.
    void reserve(qint64 keys) {
        if (keys > 0) m_keys.reserve(size_t(std::min<qint64>(keys, qint64(1) << 26)));
    }
    // The earlier row holding `key`, 0 when it is new.
    qint64 add(qint64 key, qint64 row) {
        if (m_ascending) {
            if (m_keys.empty() || key > m_keys.back()) {
                // Records a jump for the first key and wherever the row number does not follow on.
                // Keys 10, 20, 30 in rows 1, 2, 5 give the jumps (0, 1) and (2, 5).
                if (m_jumps.empty() || row != m_lastRow + 1) m_jumps.emplace_back(m_keys.size(), row);
                m_lastRow = row;
                m_keys.push_back(key);
                return 0;
            }
            // Repeating the last key is answered without leaving the list. A lower key could equal
            // any earlier one, which the list cannot tell quickly, so from there on the map is
            // used for the rest of the run.
            if (key == m_keys.back()) return m_lastRow;
            m_ascending = false;
            m_seen.reserve(m_keys.size() * 2);
            // rowOf reads m_jumps, so the jumps may be cleared only after each key has been given
            // its row.
            for (size_t i = 0; i < m_keys.size(); ++i) m_seen.emplace(m_keys[i], rowOf(i));
            m_keys = {};
            m_jumps = {};
        }
        // emplace leaves an existing entry alone, so the result is the row that held the key
        // first. Since 0 means new, row numbers passed in must not be 0.
        const auto [it, inserted] = m_seen.emplace(key, row);
        return inserted ? 0 : it->second;
    }
    // Text keys have their own table and do not touch the ascending list. They are compared
    // exactly, so keys that differ only in case count as different.
    qint64 add(const QString& key, qint64 row) {
        const auto it = m_textSeen.constFind(key);
        if (it != m_textSeen.constEnd()) return it.value();
        m_textSeen.insert(key, row);
        return 0;
    }

private:
    // The row of the `index`-th key of the ascending list.
    qint64 rowOf(size_t index) const {
        // Finds the last jump at or before the index and counts on from it. With the jumps (0, 1)
        // and (2, 5), index 1 gives row 1 + (1 - 0) = 2 and index 2 gives row 5. The first key
        // makes a jump at index 0, so there is one to step back to.
        const auto jump = std::prev(std::upper_bound(m_jumps.begin(), m_jumps.end(), index,
                                                     [](size_t i, const auto& j) { return i < j.first; }));
        return jump->second + qint64(index - jump->first);
    }

    bool m_ascending = true;
    std::vector<qint64> m_keys;
    std::vector<std::pair<size_t, qint64>> m_jumps;  // (list index, its row) where a row is not the last + 1
    qint64 m_lastRow = 0;
    std::unordered_map<qint64, qint64> m_seen;
    QHash<QString, qint64> m_textSeen;
};

// NULL is written without quotes, which tells a missing value from a text that reads "NULL".
QString quotedValue(const QVariant& v, FieldType type) {
    if (!v.isValid() || v.isNull()) return QStringLiteral("NULL");
    return QLatin1Char('"') + QuotedUserValue(valueToText(v, type)) + QLatin1Char('"');
}

}  // namespace

// The key appears in brackets behind the row number, as in "row 7 (Id 3)", and is left out with
// its brackets when it is empty.
QString RowFault::text() const {
    const QString keyPart = key.isEmpty() ? QString() : QStringLiteral(" (%1)").arg(key);
    return QStringLiteral("%1 would refuse a row: table %2, row %3%4, column %5, value %6: %7")
        .arg(rdbmsKindName(kind), table)
        .arg(row)
        .arg(keyPart, column, value, rule);
}

// bySource, missing and keyRule point into rules, so that vector must not grow or move after the
// constructor has filled it.
struct RowCheck::Impl {
    RdbmsKind kind;
    QString table;
    std::vector<Rule> rules;
    std::vector<const Rule*> bySource;  // per source field, null when the table has no such field
    std::vector<const Rule*> missing;   // table fields the source lacks that need a value
    const Rule* keyRule = nullptr;      // a single-field key, else null
    KeyTracker keys;

    // Ties the rules to one source and starts a fresh run. A target column the source lacks
    // matters only when it needs a value, as a nullable one can stay empty.
    void bind(const FieldDefs& source) {
        bySource.assign(size_t(source.count()), nullptr);
        missing.clear();
        for (Rule& r : rules) {
            r.source = source.indexOf(r.field.name);
            if (r.source >= 0)
                bySource[size_t(r.source)] = &r;
            else if (r.notNull)
                missing.push_back(&r);
        }
        // Keys left from an earlier check would make the same rows look like duplicates.
        keys = KeyTracker();
    }

    // Whether the row's value for `r` passes, the key's uniqueness included.
    bool passes(const Rule& r, const Cell& c, qint64 row, QString* why) {
        // Nulls are settled here, before the value and key tests. Key columns are notNull as well,
        // so a null key ends here and does not reach the tracker.
        if (c.kind == Cell::Kind::Null) {
            if (!r.notNull) return true;
            *why = r.key ? QStringLiteral("the primary key needs a value")
                         : QStringLiteral("NOT NULL: the column needs a value");
            return false;
        }
        if (!valuePasses(r, c, why)) return false;
        // Compares addresses: only the one rule that keyRule points to is tested for uniqueness.
        // With a key of several fields keyRule is null, and the fields are only required to have
        // values.
        if (&r != keyRule) return true;
        qint64 earlier = 0;
        if (c.kind == Cell::Kind::Integer)
            earlier = keys.add(c.integer, row);
        else
            earlier = keys.add(c.kind == Cell::Kind::Utf8 ? QString::fromUtf8(c.utf8, c.size) : c.text, row);
        if (earlier == 0) return true;
        *why = QStringLiteral("the primary key value is already in row %1").arg(earlier);
        return false;
    }

    // Builds the report from a decoded row. A column that the source lacks is shown as NULL, and
    // the key is added only when it is a single field that the source has and that is not null in
    // this row.
    RowFault fault(const Rule& r, const Row& values, qint64 row, const QString& why) const {
        RowFault f;
        f.kind = kind;
        f.table = table;
        f.row = row;
        f.column = r.field.name;
        f.value = r.source >= 0 ? quotedValue(values.value(r.source), r.field.type) : QStringLiteral("NULL");
        f.rule = why;
        if (keyRule && keyRule->source >= 0) {
            const QVariant key = values.value(keyRule->source);
            if (!key.isNull())
                f.key = keyRule->field.name + QLatin1Char(' ') + valueToText(key, keyRule->field.type);
        }
        return f;
    }

    // Columns missing from the source fail for each row alike, so the first one is enough. check
    // asks only after a row's own values have passed, so a bad value is reported first, and a
    // source without rows gives no fault.
    std::optional<RowFault> missingFault(const Row& values, qint64 row) const {
        if (missing.empty()) return std::nullopt;
        return fault(*missing.front(), values, row,
                     missing.front()->key ? QStringLiteral("the primary key needs a value")
                                          : QStringLiteral("NOT NULL: the column needs a value"));
    }
};

RowCheck::RowCheck(RdbmsKind kind, const QString& table, const FieldDefs& target,
                   const QStringList& keyFields)
    : d(std::make_unique<Impl>()) {
    d->kind = kind;
    d->table = table;
    // Key names are matched without regard to case. keyRule is set only after the loop, when the
    // rules have reached their final place in memory.
    d->rules.reserve(size_t(target.count()));
    for (const FieldDef& f : target) {
        bool key = false;
        for (const QString& k : keyFields) key = key || k.compare(f.name, Qt::CaseInsensitive) == 0;
        d->rules.push_back(ruleFor(kind, f, key));
    }
    if (keyFields.size() == 1)
        for (const Rule& r : d->rules)
            if (r.key) d->keyRule = &r;
}

// Defined here because destroying the unique_ptr needs the complete Impl.
RowCheck::~RowCheck() = default;

std::optional<RowFault> RowCheck::check(RowSource& source) {
    source.open();
    // Closes the source on each way out, including a fault found midway and the exception for a
    // stop request. It is built after open, so a failing open does not lead to a close.
    struct Closer {
        RowSource& s;
        ~Closer() { s.close(); }
    } closer{source};
    const FieldDefs& defs = source.fieldDefs();
    d->bind(defs);
    // Must come after bind, which replaces the tracker and would throw the reserved space away.
    if (d->keyRule) d->keys.reserve(source.expectedCount());
    QString why;
    qint64 rowNumber = 0;
    Row row;
    // A big table takes seconds to check; a stop request should not wait for its end.
    qint64 rowsSeen = 0;
    const auto stopIfRequested = [&rowsSeen] {
        // Counts first and asks once per 4096 rows, which keeps the cost per row low. The
        // exception ends the check without a result.
        if (++rowsSeen % 4096 == 0 && InterruptRequested()) throw EDacError(kInterruptedText);
    };
    // Stored rows are tested in their encoded form, without decoding each row into variants first;
    // other sources take the loop further down. Both apply the same rules through passes.
    if (source.hasStoredRows()) {
        const RowCodec codec(defs);
        StoredRow stored;
        StoredValue value;
        while (source.readStored(stored) == RowSource::ReadStatus::Row) {
            stopIfRequested();
            rowNumber = source.recordNumber();
            qsizetype pos = 0;
            for (int i = 0; i < defs.count(); ++i) {
                // Runs for each field in order, also those without a rule, because pos carries the
                // place in the row from one field to the next.
                codec.readStored(stored, pos, i, value);
                const Rule* r = d->bySource[size_t(i)];
                if (!r || d->passes(*r, cellOf(value), rowNumber, &why)) continue;
                // Only a refused row is decoded whole, for the message.
                qsizetype start = 0;
                QString ignored;
                codec.decode(stored.data, stored.size, start, row, &ignored, true);
                return d->fault(*r, row, rowNumber, why);
            }
            // An empty Row is enough here, as the column at fault has no value in the source and
            // the row has not been decoded.
            if (auto f = d->missingFault(Row(), rowNumber)) return f;
        }
        return std::nullopt;
    }
    ReadError error;
    RowSource::ReadStatus status;
    while ((status = source.read(row, error)) != RowSource::ReadStatus::End) {
        // A record that cannot be read has no values to test, so it is passed over and not
        // reported as a fault.
        if (status == RowSource::ReadStatus::BadRecord) continue;
        stopIfRequested();
        rowNumber = source.recordNumber();
        // A row may be shorter than the field list; fields beyond its end are not tested.
        for (int i = 0; i < defs.count() && i < row.size(); ++i) {
            const Rule* r = d->bySource[size_t(i)];
            if (r && !d->passes(*r, cellOf(row.at(i), defs.at(i).type), rowNumber, &why))
                return d->fault(*r, row, rowNumber, why);
        }
        if (auto f = d->missingFault(row, rowNumber)) return f;
    }
    return std::nullopt;
}

}  // namespace dac
