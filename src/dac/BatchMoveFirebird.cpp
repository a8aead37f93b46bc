// Firebird: one INSERT prepared once through the client library on the Qt driver's own attachment, values
// written straight into the statement's parameter buffers and executed per row, in a transaction of this
// writer's own (the driver keeps its transaction handle to itself, and its prepared statements look up a
// status text after every execution).
//
// The parameters are declared in the types the rows carry rather than the columns' types, and the server
// converts and checks them as it would a literal: texts go as UTF-8 (decimals as their exact text, never
// through a double), whole numbers as 64-bit integers, bytes as OCTETS, and a value longer than its column
// reaches the server whole, so that it refuses it with its own message instead of the value being cut.
#include "dac/BatchMoveWriter.h"
#include "dac/DacError.h"
#include "support/CSLog.h"

#include <QDateTime>
#include <QSqlDriver>
#include <QStringEncoder>

#include <ibase.h>

#include <cstring>
#include <vector>

namespace dac {

namespace {

constexpr short kUtf8 = 4;
constexpr short kOctets = 1;
// The longest value a VARCHAR parameter carries.
constexpr int kMaxVarying = 32765;
// Days from the Julian day number to Firebird's day 0 (17 November 1858).
constexpr qint64 kFirebirdEpochJulianDay = 2400001;

// The driver's attachment, 0 when it gives none.
isc_db_handle firebirdHandle(const QSqlDatabase& db) {
    return driverHandle<isc_db_handle>(db);
}

bool connectionLost(const ISC_STATUS* status) {
    switch (status[1]) {
        case isc_network_error:
        case isc_lost_db_connection:
        case isc_att_shutdown:
        case isc_shutdown:
        case isc_bad_db_handle:
            return true;
        default:
            return false;
    }
}

// How a column's values are written into its parameter.
enum class Slot { Text, Bytes, Blob, Int64, Double, Boolean, Date, Time, Timestamp };

class FirebirdWriter : public BatchMoveWriter, public TransactionOwner {
public:
    FirebirdWriter(QSqlDatabase db, isc_db_handle handle, const QString& table, const QStringList& columns,
                   const QList<FieldType>& types)
        : BatchMoveWriter(db, RdbmsKind::Firebird, table, columns, types),
          m_handle(handle),
          m_in(static_cast<XSQLDA*>(::operator new(XSQLDA_LENGTH(columns.size())))),
          m_slots(size_t(columns.size())),
          m_data(size_t(columns.size())),
          m_nulls(size_t(columns.size())) {
        std::memset(m_in, 0, XSQLDA_LENGTH(columns.size()));
        m_in->version = SQLDA_VERSION1;
        m_in->sqln = short(columns.size());
    }

    ~FirebirdWriter() override {
        ISC_STATUS_ARRAY status{};
        if (m_db.isOpen()) {
            if (m_tr) isc_rollback_transaction(status, &m_tr);
            if (m_stmt) isc_dsql_free_statement(status, &m_stmt, DSQL_drop);
        }
        ::operator delete(m_in);
    }

    Capabilities capabilities() override { return {.transaction = this}; }

    void beginTransaction() override {
        if (m_tr) return;
        static const char tpb[] = {isc_tpb_version3, isc_tpb_write, isc_tpb_concurrency, isc_tpb_wait};
        if (isc_start_transaction(m_status, &m_tr, 1, &m_handle, short(sizeof tpb), tpb))
            throw EDacError(QStringLiteral("cannot start a transaction: ") + firebirdStatusText(m_status));
        // A statement outlives the transaction it was prepared in; preparing needs one.
        if (!m_stmt) prepare();
    }

    void commitTransaction() override {
        if (!m_tr) return;
        if (isc_commit_transaction(m_status, &m_tr)) {
            const QString why = firebirdStatusText(m_status);
            rollbackTransaction();
            throw EDacError(QStringLiteral("commit failed: ") + why);
        }
    }

    void rollbackTransaction() override {
        if (!m_tr) return;
        const bool failed = isc_rollback_transaction(m_status, &m_tr) != 0;
        m_tr = 0;  // a rollback that fails leaves nothing this writer could still end
        if (failed) throw EDacError(QStringLiteral("rollback failed: ") + firebirdStatusText(m_status));
    }

    void writeBatch(const std::vector<Row>& rows) override {
        for (size_t i = 0; i < rows.size(); ++i) insert(rows[i], int(i));
    }
    void writeOne(const Row& row) override { insert(row, 0); }

private:
    void prepare() {
        QStringList marks;
        for (int c = 0; c < m_columns.size(); ++c) marks.append(QStringLiteral("?"));
        const QByteArray sql =
            (insertPrefix() + QLatin1Char('(') + marks.join(QStringLiteral(", ")) + QLatin1Char(')'))
                .toUtf8();
        if (isc_dsql_allocate_statement(m_status, &m_handle, &m_stmt) ||
            isc_dsql_prepare(m_status, &m_tr, &m_stmt, 0, sql.constData(), SQL_DIALECT_V6, nullptr) ||
            isc_dsql_describe_bind(m_status, &m_stmt, SQL_DIALECT_V6, m_in)) {
            throw EDacError(QStringLiteral("cannot prepare the insert into %1: %2")
                                .arg(m_table, firebirdStatusText(m_status)));
        }
        if (m_in->sqld != m_columns.size())
            throw EDacError(QStringLiteral("the insert into %1 takes %2 values, not %3")
                                .arg(m_table)
                                .arg(m_in->sqld)
                                .arg(m_columns.size()));
        for (int c = 0; c < m_columns.size(); ++c) declare(c);
    }

    // The parameter's type as the rows carry the value; the server converts it to the column's.
    void declare(int c) {
        XSQLVAR& var = m_in->sqlvar[c];
        const short described = short(var.sqltype & ~1);
        Slot slot = Slot::Text;
        short type = SQL_VARYING;
        short length = 8;
        short subtype = 0;
        switch (m_types.at(c)) {
            case FieldType::ftSmallint:
            case FieldType::ftInteger:
            case FieldType::ftWord:
            case FieldType::ftAutoInc:
            case FieldType::ftLargeint:
                slot = Slot::Int64;
                type = SQL_INT64;
                break;
            case FieldType::ftFloat:
            case FieldType::ftCurrency:
                slot = Slot::Double;
                type = SQL_DOUBLE;
                break;
            case FieldType::ftBoolean:
                slot = described == SQL_BOOLEAN ? Slot::Boolean : Slot::Int64;
                type = described == SQL_BOOLEAN ? SQL_BOOLEAN : SQL_INT64;
                length = described == SQL_BOOLEAN ? 1 : 8;
                break;
            case FieldType::ftDate:
                slot = Slot::Date;
                type = SQL_TYPE_DATE;
                length = sizeof(ISC_DATE);
                break;
            case FieldType::ftTime:
                slot = Slot::Time;
                type = SQL_TYPE_TIME;
                length = sizeof(ISC_TIME);
                break;
            case FieldType::ftDateTime:
                slot = Slot::Timestamp;
                type = SQL_TIMESTAMP;
                length = sizeof(ISC_TIMESTAMP);
                break;
            case FieldType::ftBytes:
            case FieldType::ftVarBytes:
            case FieldType::ftBlob:
                slot = Slot::Bytes;
                subtype = kOctets;
                break;
            default:  // texts, decimals
                subtype = kUtf8;
                break;
        }
        if (described == SQL_BLOB) {
            // Written as a blob of its own, whatever the value's type; the column's sub-type stays.
            slot = Slot::Blob;
            type = SQL_BLOB;
            length = sizeof(ISC_QUAD);
            subtype = var.sqlsubtype;
        } else if (slot == Slot::Text || slot == Slot::Bytes) {
            // As long as the longest value so far: the whole parameter is copied for every row, and most
            // values are far shorter than their column.
            length = 32;
        }
        m_slots[size_t(c)] = slot;
        var.sqltype = short(type | 1);
        var.sqlscale = 0;
        var.sqlsubtype = subtype;
        var.sqllen = length;
        m_data[size_t(c)].assign(size_t(length) + (type == SQL_VARYING ? sizeof(short) : 0), '\0');
        var.sqldata = m_data[size_t(c)].data();
        var.sqlind = &m_nulls[size_t(c)];
    }

    void insert(const Row& row, int index) {
        for (int c = 0; c < m_columns.size(); ++c) {
            const QVariant& v = row.at(c);
            m_nulls[size_t(c)] = v.isNull() ? -1 : 0;
            if (!v.isNull()) fill(c, v, index);
        }
        if (isc_dsql_execute(m_status, &m_tr, &m_stmt, SQL_DIALECT_V6, m_in)) throw failure(index);
    }

    void fill(int c, const QVariant& v, int index) {
        char* data = m_data[size_t(c)].data();
        switch (m_slots[size_t(c)]) {
            case Slot::Int64: {
                const qlonglong n =
                    v.typeId() == QMetaType::Int ? *static_cast<const int*>(v.constData()) : v.toLongLong();
                std::memcpy(data, &n, sizeof n);
                return;
            }
            case Slot::Double: {
                const double d = v.toDouble();
                std::memcpy(data, &d, sizeof d);
                return;
            }
            case Slot::Boolean:
                *reinterpret_cast<unsigned char*>(data) = v.toBool() ? 1 : 0;
                return;
            case Slot::Date: {
                const ISC_DATE d = ISC_DATE(v.toDate().toJulianDay() - kFirebirdEpochJulianDay);
                std::memcpy(data, &d, sizeof d);
                return;
            }
            case Slot::Time: {
                const ISC_TIME t = ISC_TIME(v.toTime().msecsSinceStartOfDay()) * 10;
                std::memcpy(data, &t, sizeof t);
                return;
            }
            case Slot::Timestamp: {
                // the wall-clock date and time the value carries, never shifted
                const QDateTime dt = v.toDateTime();
                const ISC_TIMESTAMP ts{ISC_DATE(dt.date().toJulianDay() - kFirebirdEpochJulianDay),
                                       ISC_TIME(dt.time().msecsSinceStartOfDay()) * 10};
                std::memcpy(data, &ts, sizeof ts);
                return;
            }
            case Slot::Text:
            case Slot::Bytes:
                fillVarying(c, v, index);
                return;
            case Slot::Blob:
                fillBlob(c, v, index);
                return;
        }
    }

    // The value's bytes: UTF-8 for a text, as they are for bytes. Encoded into `out` from `from` on.
    void appendBytes(std::vector<char>& out, size_t from, const QVariant& v, int c) {
        if (v.typeId() == QMetaType::QByteArray) {
            const auto* bytes = static_cast<const QByteArray*>(v.constData());
            out.resize(std::max(out.size(), from + size_t(bytes->size())));
            std::memcpy(out.data() + from, bytes->constData(), size_t(bytes->size()));
            m_length = size_t(bytes->size());
            return;
        }
        QString converted;
        const QString* text = static_cast<const QString*>(v.constData());
        if (v.typeId() != QMetaType::QString) text = &(converted = valueToText(v, m_types.at(c)));
        out.resize(std::max(out.size(), from + size_t(m_utf8.requiredSpace(text->size()))));
        char* end = m_utf8.appendToBuffer(out.data() + from, *text);
        m_length = size_t(end - (out.data() + from));
    }

    void fillVarying(int c, const QVariant& v, int index) {
        std::vector<char>& buffer = m_data[size_t(c)];
        XSQLVAR& var = m_in->sqlvar[c];
        appendBytes(buffer, sizeof(short), v, c);
        if (m_length > size_t(kMaxVarying)) {
            BatchWriteFailure f;
            f.index = index;
            f.message = QStringLiteral("%1: the value is %2 bytes long, more than %3 bytes fit a VARCHAR")
                            .arg(m_columns.at(c))
                            .arg(m_length)
                            .arg(kMaxVarying);
            throw f;
        }
        // A value longer than the column goes whole too, so that the server refuses it by its own rule.
        if (short(m_length) > var.sqllen) {
            var.sqllen =
                short(std::min<size_t>(std::max<size_t>(m_length, size_t(var.sqllen) * 2), kMaxVarying));
            buffer.resize(std::max(buffer.size(), sizeof(short) + size_t(var.sqllen)));
        }
        const short length = short(m_length);
        std::memcpy(buffer.data(), &length, sizeof length);
        var.sqldata = buffer.data();
    }

    void fillBlob(int c, const QVariant& v, int index) {
        appendBytes(m_blobBytes, 0, v, c);
        ISC_QUAD id{};
        isc_blob_handle blob = 0;
        if (isc_create_blob2(m_status, &m_handle, &m_tr, &blob, &id, 0, nullptr)) throw failure(index);
        // A segment holds at most 65535 bytes.
        for (size_t done = 0; done < m_length;) {
            const auto piece = static_cast<unsigned short>(std::min<size_t>(m_length - done, 65535));
            if (isc_put_segment(m_status, &blob, piece, m_blobBytes.data() + done)) {
                const BatchWriteFailure f = failure(index);
                ISC_STATUS_ARRAY ignored{};
                isc_cancel_blob(ignored, &blob);
                throw f;
            }
            done += piece;
        }
        if (isc_close_blob(m_status, &blob)) throw failure(index);
        std::memcpy(m_data[size_t(c)].data(), &id, sizeof id);
    }

    BatchWriteFailure failure(int index) const {
        BatchWriteFailure f;
        f.index = index;
        f.message = firebirdStatusText(m_status);
        if (f.message.isEmpty()) f.message = QStringLiteral("the server refused the row");
        f.rowError = !connectionLost(m_status) && m_db.isOpen();
        return f;
    }

    isc_db_handle m_handle;  // the driver's: never detached here
    isc_tr_handle m_tr = 0;
    isc_stmt_handle m_stmt = 0;
    mutable ISC_STATUS_ARRAY m_status{};
    XSQLDA* m_in;
    std::vector<Slot> m_slots;
    std::vector<std::vector<char>> m_data;  // per parameter: its value (a VARCHAR's after its length)
    std::vector<short> m_nulls;
    std::vector<char> m_blobBytes;
    size_t m_length = 0;  // bytes of the last value appendBytes() wrote
    QStringEncoder m_utf8{QStringConverter::Utf8, QStringConverter::Flag::Stateless};
};

}  // namespace

std::unique_ptr<BatchMoveWriter> makeFirebirdWriter(QSqlDatabase db, const QString& table,
                                                    const QStringList& columns,
                                                    const QList<FieldType>& types) {
    const isc_db_handle handle = firebirdHandle(db);
    if (!handle) {
        tellNoDriverHandle(table, "Firebird", "attachment", "through its prepared INSERT");
        return makePreparedRowWriter(db, RdbmsKind::Firebird, table, columns, types);
    }
    return std::make_unique<FirebirdWriter>(db, handle, table, columns, types);
}

}  // namespace dac
