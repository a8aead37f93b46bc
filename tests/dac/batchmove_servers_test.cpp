// The batch move on every server (SQLite and Firebird embedded in a temporary folder, PostgreSQL and MariaDB
// from scripts/test-servers.sh, skipped with a message when not running): values that each server's bulk
// path must encode or escape come back exactly, and a row the server refuses in the middle of a batch is
// named (table, row, column, message) while the batches before it stay committed.
#include "dac/BatchMove.h"
#include "dac/Connection.h"
#include "dac/MemTable.h"
#include "dac/MySqlOptionFile.h"
#include "dac/Table.h"
#include "dac/TestServers.h"
#include "support/CSLog.h"
#include "support/Interrupt.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QFile>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <cmath>
#include <csignal>
#include <functional>
#include <future>
#include <limits>
#include <thread>

using namespace dac;

namespace {

const QString kTable = QStringLiteral("VxMoveValues");

FieldDefs defs() {
    FieldDefs d;
    d.add(QStringLiteral("Id"), FieldType::ftInteger, 0, true);
    d.add(QStringLiteral("Name"), FieldType::ftWideString, 2000);
    d.add(QStringLiteral("Notes"), FieldType::ftWideMemo, 0, true);  // required: a NULL here is refused
    d.add(QStringLiteral("Big"), FieldType::ftLargeint);
    d.add(QStringLiteral("Weight"), FieldType::ftFloat);
    d.add(QStringLiteral("Price"), FieldType::ftBCD, 4);
    d.add(QStringLiteral("Ok"), FieldType::ftBoolean);
    d.add(QStringLiteral("Born"), FieldType::ftDate);
    d.add(QStringLiteral("AtTime"), FieldType::ftTime);
    d.add(QStringLiteral("Seen"), FieldType::ftDateTime);
    d.add(QStringLiteral("Raw"), FieldType::ftBlob);
    return d;
}

QVariant nul(FieldType type) { return nullValue(type); }

// Values that a text or binary bulk format treats specially (delimiters, escapes, quotes, its null marker,
// bytes that are not text), or that lose their exact value when printed carelessly. Times carry whole
// seconds: MariaDB's TIME and DATETIME columns keep none of a second's fraction.
QList<Row> awkwardRows() {
    using F = FieldType;
    const QDateTime seen(QDate(2021, 3, 4), QTime(23, 59, 58), Qt::UTC);
    return {
        {1, QStringLiteral("tab\there"), QStringLiteral("line\nbreak\r\nand CR\ronly"), qlonglong(0), 0.0,
         QStringLiteral("0.0000"), true, QDate(2000, 2, 29), QTime(0, 0), seen, QByteArray("\x00\x01\\\t\n", 5)},
        {2, QStringLiteral("back\\slash \\N \\t \\\\ \\0"), QStringLiteral("\\N"), qlonglong(-1), -0.0,
         QStringLiteral("-12345678901234.5678"), false, QDate(1, 1, 1), QTime(12, 34, 56),
         QDateTime(QDate(1970, 1, 1), QTime(0, 0), Qt::UTC), QByteArray()},
        // empty texts are not nulls
        {3, QString(QLatin1String("")), QString(QLatin1String("")), std::numeric_limits<qlonglong>::min(),
         0.1 + 1e-17, QStringLiteral("0.0001"), true, QDate(9999, 12, 31), QTime(23, 59, 59),
         QDateTime(QDate(1899, 12, 30), QTime(1, 2, 3), Qt::UTC), QByteArray("\xff\xfe\x00", 3)},
        {4, nul(F::ftWideString), QStringLiteral("x"), nul(F::ftLargeint), nul(F::ftFloat), nul(F::ftBCD),
         nul(F::ftBoolean), nul(F::ftDate), nul(F::ftTime), nul(F::ftDateTime), nul(F::ftBlob)},
        {5, QStringLiteral("Zaječar Кабул عربى 中文 😀𝄞"), QStringLiteral("\\"),
         std::numeric_limits<qlonglong>::max(), 1.7976931348623157e308, QStringLiteral("1.0000"), false,
         QDate(2024, 1, 31), QTime(1, 0), seen, QByteArray(1000, '\\')},
        {6, QStringLiteral("\""), QStringLiteral("'quoted' \"twice\", comma; `tick`"), qlonglong(42),
         -4.9406564584124654e-324, QStringLiteral("-0.5000"), true, QDate(1600, 3, 1), QTime(6, 7, 8),
         seen.addDays(-40000), QByteArray("\\x00", 4)},
        {7, QString(1500, QChar(u'\t')), QString(5000, QChar(u'\\')), qlonglong(1), 2.2250738585072014e-308,
         QStringLiteral("99999999999999.9999"), false, QDate(2038, 1, 19), QTime(3, 14, 7), seen.addSecs(1),
         QByteArray("\r\n\\N", 4)},
        {8, QStringLiteral("\\N"), QStringLiteral("NULL"), qlonglong(-9007199254740993LL), 1e-300,
         QStringLiteral("-99999999999999.9999"), true, QDate(1970, 1, 1), QTime(0, 0, 1),
         QDateTime(QDate(9999, 12, 31), QTime(23, 59, 59), Qt::UTC), QByteArray(3, '\0')},
    };
}

// A table of `total` awkward rows numbered from 1, each passed to `change` (when given) before it is added.
void fillNumbered(MemTable& t, int total, const std::function<void(int, Row&)>& change = {}) {
    const QList<Row> rows = awkwardRows();
    t.setFieldDefs(defs());
    t.open();
    for (int i = 1; i <= total; ++i) {
        Row r = rows[i % rows.size()];
        r[0] = i;
        if (change) change(i, r);
        t.append(r);
    }
}

// A server by its name in the test's name: one of the kinds' test servers, or the user-like MariaDB.
vxtest::ServerInfo serverNamed(const std::string& name) {
    if (name == "MariaDBAsUsersRunIt") return vxtest::userLikeMySqlInfo();
    for (const RdbmsKind kind : {RdbmsKind::SQLite, RdbmsKind::Firebird, RdbmsKind::PostgreSQL, RdbmsKind::MySQL})
        if (vxtest::serverInfo(kind).name.toStdString() == name) return vxtest::serverInfo(kind);
    return {};
}

class ServerMove : public ::testing::TestWithParam<std::string> {
protected:
    // PostgreSQL's own values (NaN, infinities, dates before year 1 and after 9999, fractions) come back exactly.
    void expectValuesOnlyPostgreSqlHolds();

    void SetUp() override {
        m_info = serverNamed(GetParam());
        if (!m_info.missing.isEmpty()) GTEST_SKIP() << m_info.missing.toStdString();
        if (!m_info.home.isEmpty()) {
            m_home = qgetenv("HOME");
            qputenv("HOME", m_info.home.toUtf8());
        }
        ASSERT_TRUE(m_dir.isValid());
        if (m_info.kind == RdbmsKind::MySQL && !m_info.home.isEmpty()) {
            // The account may create the sample databases and their suffixed copies only.
            ASSERT_TRUE(createUserLikeDatabase(QStringLiteral("Recipe_vxmove")));
            vxtest::setServerParams(m_conn.params(), m_info);
            m_conn.params().setValue(QStringLiteral("Database"), QStringLiteral("Recipe_vxmove"));
            m_conn.open();
        } else {
            vxtest::openScratchDatabase(m_conn, m_info, m_dir.path(), QStringLiteral("move"));
        }
        // A table of the test's own on the shared servers, so parallel runs never meet.
        m_table = kTable + QString::number(QCoreApplication::applicationPid());
        Table t(&m_conn);
        t.setTableName(m_table);
        t.fieldDefs() = defs();
        t.indexDefs().add(QStringLiteral("pk") + m_table, QStringLiteral("Id"), soPrimary);
        t.createTable(true);
    }
    // Creates `name` as the account of the user-like server's ~/.my.cnf, over its socket.
    static bool createUserLikeDatabase(const QString& name) {
        const MySqlClientOptions client = readMySqlClientOptions(mySqlUserOptionFile());
        bool ok = false;
        {
            QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QMYSQL"), QStringLiteral("create"));
            db.setUserName(client.user);
            db.setPassword(client.password);
            db.setConnectOptions(QStringLiteral("UNIX_SOCKET=") + client.socket);
            ok = db.open() && QSqlQuery(db).exec(
                                  QStringLiteral("CREATE DATABASE IF NOT EXISTS %1 CHARACTER SET utf8mb4").arg(name));
            if (!ok) ADD_FAILURE() << db.lastError().text().toStdString();
            db.close();
        }
        QSqlDatabase::removeDatabase(QStringLiteral("create"));
        return ok;
    }

    void TearDown() override {
        if (m_conn.isConnected()) {
            Table t(&m_conn);
            t.setTableName(m_table);
            if (t.exists()) t.dropTable();
        }
        if (!m_info.home.isEmpty()) qputenv("HOME", m_home);
    }

    void move(const MemTable& table, BatchMove& mv) {
        MemTableSource src(table);
        mv.setReader(&src);
        mv.setDestination(&m_conn, m_table);
        mv.setOptions(poClearDestNoUndo | poSkipUnmatchedDestFields | poUseTransactions | poSyncOnceAtEnd);
        mv.execute();
    }

    void move(const QList<Row>& rows, BatchMove& mv) {
        MemTable t;
        t.setFieldDefs(defs());
        t.open();
        for (const Row& r : rows) t.append(r);
        move(t, mv);
    }

    // The table's rows by Id, each value coerced to its field type as the tool reads them back.
    QMap<int, Row> readBack() {
        const FieldDefs d = defs();
        QStringList names;
        for (const FieldDef& f : d) {
            // The Firebird driver reads a NUMERIC through a double, whatever the precision policy says.
            if (f.type == FieldType::ftBCD && m_info.kind == RdbmsKind::Firebird)
                names.append(QStringLiteral("CAST(%1 AS VARCHAR(40))").arg(f.name));
            else
                names.append(f.name);
        }
        QSqlQuery q(m_conn.database());
        q.setForwardOnly(true);
        q.setNumericalPrecisionPolicy(QSql::HighPrecision);  // decimals as their text
        EXPECT_TRUE(q.exec(QStringLiteral("SELECT %1 FROM %2").arg(names.join(QStringLiteral(", ")), m_table)));
        QMap<int, Row> rows;
        while (q.next()) {
            Row r;
            for (int i = 0; i < d.count(); ++i) {
                QVariant v;
                QString why;
                EXPECT_TRUE(coerceValue(q.value(i), d.at(i).type, &v, &why)) << why.toStdString();
                r.append(v);
            }
            rows.insert(r.at(0).toInt(), r);
        }
        return rows;
    }

    // Every row of `rows`, and no other, is in the table with the same values.
    void expectRowsBack(const QList<Row>& rows) {
        const QMap<int, Row> got = readBack();
        ASSERT_EQ(got.size(), rows.size());
        const FieldDefs d = defs();
        for (const Row& want : rows) {
            const int id = want.at(0).toInt();
            ASSERT_TRUE(got.contains(id)) << id;
            for (int c = 0; c < d.count(); ++c) {
                SCOPED_TRACE(QStringLiteral("row %1, %2").arg(id).arg(d.at(c).name).toStdString());
                const QVariant& g = got[id].at(c);
                EXPECT_EQ(g.isNull(), want.at(c).isNull());
                const FieldType type = d.at(c).type;
                // SQLite stores a whole REAL as an integer and MariaDB prints a zero without its sign, so
                // only the other servers can show that the sign of a zero arrived.
                const bool signShown = m_info.kind != RdbmsKind::SQLite && m_info.kind != RdbmsKind::MySQL;
                if (type == FieldType::ftBCD && m_info.kind == RdbmsKind::SQLite) {
                    // SQLite's NUMERIC affinity keeps a decimal as a REAL: the nearest double is all it holds.
                    EXPECT_EQ(g.toString().toDouble(), want.at(c).toString().toDouble());
                } else if (type == FieldType::ftFloat && !signShown) {
                    EXPECT_EQ(g.toDouble(), want.at(c).toDouble());
                } else {
                    EXPECT_EQ(valueToText(g, type), valueToText(want.at(c), type));
                }
                if (type == FieldType::ftFloat && !g.isNull() && signShown) {
                    EXPECT_EQ(std::signbit(g.toDouble()), std::signbit(want.at(c).toDouble()));
                }
            }
        }
    }

    vxtest::ServerInfo m_info;
    QByteArray m_home;  // HOME before the test pointed it at the server's ~/.my.cnf
    QTemporaryDir m_dir;
    Connection m_conn;
    QString m_table;
};

TEST_P(ServerMove, AwkwardValuesComeBackExactly) {
    const QList<Row> rows = awkwardRows();
    BatchMove mv;
    mv.setCommitCount(3);  // several batches, the last one short
    move(rows, mv);
    EXPECT_EQ(mv.writeCount(), rows.size());
    EXPECT_EQ(mv.skipCount(), 0);
    EXPECT_EQ(mv.batchesCommitted(), 3);

    expectRowsBack(rows);
}

TEST_P(ServerMove, RefusedRowInTheMiddleOfABatchIsNamedAndEarlierBatchesStay) {
    struct Case {
        const char* name;
        bool sqliteRefuses;  // SQLite does not hold texts to their declared length
        QString column;      // the column the error must name where the server's message names one
        bool columnNamedEverywhere;
        std::function<void(Row&)> spoil;
    };
    const Case cases[] = {
        {"NULL in a required column", true, QStringLiteral("Notes"), true,
         [](Row& r) { r[2] = nullValue(FieldType::ftWideMemo); }},
        // MariaDB would cut the text with a warning inside a bulk load; strict mode must refuse it instead
        {"text longer than its column", false, QStringLiteral("Name"), false,
         [](Row& r) { r[1] = QString(2001, QChar(u'x')); }},
        {"duplicate primary key", true, QString(), false, [](Row& r) { r[0] = 7; }},
        // one character too many, though no more bytes than the column's longest text of 4-byte characters
        {"text one 4-byte character longer than its column", false, QStringLiteral("Name"), false,
         [](Row& r) { r[1] = QStringLiteral("😀").repeated(2001); }},
        {"text longer than any VARCHAR holds", false, QStringLiteral("Name"), false,
         [](Row& r) { r[1] = QStringLiteral("😀").repeated(9000); }},
    };
    const int total = 2345, failAt = 1500;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (m_info.kind == RdbmsKind::SQLite && !c.sqliteRefuses) continue;
        MemTable t;
        fillNumbered(t, total, [&](int i, Row& r) {
            if (i == failAt) c.spoil(r);
        });
        BatchMove mv;
        try {
            move(t, mv);
            ADD_FAILURE() << "the move did not fail";
        } catch (const BatchMoveError& e) {
            EXPECT_TRUE(e.message().startsWith(m_table + QStringLiteral(": row 1500"))) << e.what();
            EXPECT_EQ(e.table(), m_table);
            EXPECT_EQ(e.row(), failAt);
            EXPECT_TRUE(e.rowError());
            EXPECT_FALSE(e.serverMessage().isEmpty());
            if (!c.column.isEmpty() && (c.columnNamedEverywhere || m_info.kind == RdbmsKind::MySQL)) {
                EXPECT_EQ(e.columnName().compare(c.column, Qt::CaseInsensitive), 0) << e.what();
            }
        }
        EXPECT_EQ(mv.writeCount(), 1000);
        EXPECT_EQ(mv.batchesCommitted(), 1);
        const QMap<int, Row> got = readBack();
        EXPECT_EQ(got.size(), 1000);
        EXPECT_EQ(got.firstKey(), 1);
        EXPECT_EQ(got.lastKey(), 1000);
    }
}

// A stop request ends the move between rows: a batch already sent with its commit (PostgreSQL's writer does
// not wait for it before reading the next rows) stays and is counted, the open one is rolled back, and the
// connection is left as it was.
TEST_P(ServerMove, StopRequestKeepsTheBatchesSentAndRollsBackTheOpenOne) {
    struct Case {
        const char* name;
        qint64 stopAtRow;
        int committed;
    };
    const Case cases[] = {
        {"in the first batch", 10, 0},
        {"mid second batch, the first just sent", 1500, 1},
        {"on a batch's last row, that batch in flight", 2000, 2},
        {"mid third batch", 2500, 2},
    };
    MemTable t;
    fillNumbered(t, 3500);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        BatchMove mv;
        mv.onWriteRecord = [&](qint64 record) {
            if (record == c.stopAtRow) RequestInterrupt(SIGINT);
        };
        try {
            move(t, mv);
            ADD_FAILURE() << "the move ran to its end";
        } catch (const BatchMoveError& e) {
            EXPECT_EQ(e.serverMessage(), kInterruptedText);
            EXPECT_EQ(e.row(), c.stopAtRow);
            EXPECT_FALSE(e.rowError());
        }
        ClearInterrupt();
        EXPECT_EQ(mv.batchesCommitted(), c.committed);
        EXPECT_EQ(mv.writeCount(), 1000 * c.committed);
        const QMap<int, Row> got = readBack();
        ASSERT_EQ(got.size(), 1000 * c.committed);
        if (c.committed > 0) {
            EXPECT_EQ(got.lastKey(), 1000 * c.committed);
        }
        EXPECT_FALSE(m_conn.inTransaction());
        // The connection is usable afterwards, and sees exactly the rows kept.
        EXPECT_EQ(m_conn.execSQL(QStringLiteral("DELETE FROM %1 WHERE Id > 0").arg(m_table)),
                  1000 * c.committed);
        if (m_info.kind == RdbmsKind::PostgreSQL) {
            // the move's session settings are undone
            QSqlQuery q(m_conn.database());
            ASSERT_TRUE(q.exec(QStringLiteral("SHOW synchronous_commit")) && q.next());
            EXPECT_EQ(q.value(0).toString(), QStringLiteral("on"));
        }
    }
}

// A batch the server refuses only at its COMMIT (a deferred constraint): the batches after it must not be
// committed either, though the next one was read while it was in flight.
TEST_P(ServerMove, BatchRefusedAtItsCommitStopsTheMoveThere) {
    if (m_info.kind != RdbmsKind::PostgreSQL) GTEST_SKIP() << "a deferred constraint, as PostgreSQL has it";
    m_conn.execSQL(QStringLiteral("ALTER TABLE %1 ADD CONSTRAINT %1_big UNIQUE (Big) DEFERRABLE INITIALLY DEFERRED")
                       .arg(m_table));
    MemTable t;
    t.setFieldDefs(defs());
    t.open();
    for (int i = 1; i <= 3500; ++i) {
        Row r = awkwardRows().at(3);
        r[0] = i;
        r[3] = qlonglong(i == 1500 ? 1400 : i);
        t.append(r);
    }
    BatchMove mv;
    try {
        move(t, mv);
        ADD_FAILURE() << "the move did not fail";
    } catch (const BatchMoveError& e) {
        EXPECT_TRUE(e.serverMessage().contains(m_table + QStringLiteral("_big"), Qt::CaseInsensitive))
            << e.what();
    }
    EXPECT_EQ(mv.batchesCommitted(), 1);
    EXPECT_EQ(mv.writeCount(), 1000);
    const QMap<int, Row> got = readBack();
    ASSERT_EQ(got.size(), 1000);
    EXPECT_EQ(got.lastKey(), 1000);
}

// PostgreSQL's binary COPY sends values in the column type's own form: doubles that are not numbers, decimals
// whose base-10000 groups hold zeros, dates before year 1 and after 9999, fractions of a second.
// The same values through the text format, which a table takes when one of its columns has no binary codec.
TEST_P(ServerMove, ValuesOnlyPostgreSqlHoldsComeBackExactlyAsText) {
    if (m_info.kind != RdbmsKind::PostgreSQL) GTEST_SKIP() << "these values are PostgreSQL's alone";
    m_conn.execSQL(QStringLiteral("ALTER TABLE %1 ALTER COLUMN Big TYPE NUMERIC(20, 0)").arg(m_table));
    expectValuesOnlyPostgreSqlHolds();
}

TEST_P(ServerMove, ValuesOnlyPostgreSqlHoldsComeBackExactly) {
    if (m_info.kind != RdbmsKind::PostgreSQL) GTEST_SKIP() << "these values are PostgreSQL's alone";
    expectValuesOnlyPostgreSqlHolds();
}

void ServerMove::expectValuesOnlyPostgreSqlHolds() {
    const double inf = std::numeric_limits<double>::infinity();
    struct Case {
        double weight;
        const char* price;
        QDate born;
        QTime atTime;
        QDateTime seen;
        QStringList text;  // the server's text of Weight, Price, Born, AtTime, Seen
    };
    const Case cases[] = {
        {std::numeric_limits<double>::quiet_NaN(), "0.0001", QDate(-44, 3, 15), QTime(23, 59, 59, 999),
         QDateTime(QDate(2021, 3, 4), QTime(5, 6, 7, 890), Qt::UTC),
         {"NaN", "0.0001", "0044-03-15 BC", "23:59:59.999", "2021-03-04 05:06:07.89"}},
        {inf, "100000000.0001", QDate(10000, 1, 1), QTime(0, 0, 0, 1),
         QDateTime(QDate(1000, 1, 1), QTime(0, 0, 0, 500), Qt::UTC),
         {"Infinity", "100000000.0001", "10000-01-01", "00:00:00.001", "1000-01-01 00:00:00.5"}},
        {-inf, "-10000", QDate(1582, 10, 4), QTime(12, 0, 0, 10),
         QDateTime(QDate(20000, 12, 31), QTime(23, 59, 59, 999), Qt::UTC),
         {"-Infinity", "-10000.0000", "1582-10-04", "12:00:00.01", "20000-12-31 23:59:59.999"}},
        {1.5, "-0.5", QDate(1999, 12, 31), QTime(0, 0),
         QDateTime(QDate(1999, 12, 31), QTime(23, 59, 59, 1), Qt::UTC),
         {"1.5", "-0.5000", "1999-12-31", "00:00:00", "1999-12-31 23:59:59.001"}},
        {-2.5, "12345678901234.5678", QDate(2000, 1, 1), QTime(0, 0),
         QDateTime(QDate(1, 1, 1), QTime(0, 0), Qt::UTC),
         {"-2.5", "12345678901234.5678", "2000-01-01", "00:00:00", "0001-01-01 00:00:00"}},
    };
    MemTable t;
    t.setFieldDefs(defs());
    t.open();
    int id = 0;
    for (const Case& c : cases) {
        Row r = awkwardRows().at(0);
        r[0] = ++id;
        r[4] = c.weight;
        r[5] = QString::fromLatin1(c.price);
        r[7] = c.born;
        r[8] = c.atTime;
        r[9] = c.seen;
        t.append(r);
    }
    BatchMove mv;
    move(t, mv);
    EXPECT_EQ(mv.writeCount(), id);

    QSqlQuery q(m_conn.database());
    ASSERT_TRUE(q.exec(QStringLiteral("SELECT Weight::text, Price::text, Born::text, AtTime::text, Seen::text "
                                      "FROM %1 ORDER BY Id")
                           .arg(m_table)))
        << q.lastError().text().toStdString();
    for (const Case& c : cases) {
        ASSERT_TRUE(q.next());
        QStringList got;
        for (int i = 0; i < 5; ++i) got << q.value(i).toString();
        EXPECT_EQ(got, c.text);
    }
}

// A column type the binary format is not used for sends the table as text, with the same values.
TEST_P(ServerMove, ColumnWithoutABinaryCodecGoesAsText) {
    if (m_info.kind != RdbmsKind::PostgreSQL) GTEST_SKIP() << "the binary format is PostgreSQL's";
    m_conn.execSQL(QStringLiteral("ALTER TABLE %1 ALTER COLUMN Big TYPE NUMERIC(20, 0)").arg(m_table));
    MemTable t;
    t.setFieldDefs(defs());
    t.open();
    for (const Row& r : awkwardRows()) t.append(r);
    BatchMove mv;
    move(t, mv);
    expectRowsBack(awkwardRows());
}

// A value outside its column type's range has no binary form (PostgreSQL), or goes as a 64-bit parameter the
// server narrows (Firebird): the server must still refuse it by name. With a handler that skips it, its
// batch's other rows are written once, and the move goes on.
TEST_P(ServerMove, ValueOutsideItsColumnsRangeIsNamed) {
    if (m_info.kind == RdbmsKind::PostgreSQL) {
        m_conn.execSQL(QStringLiteral("ALTER TABLE %1 ALTER COLUMN Big TYPE INTEGER").arg(m_table));
    } else if (m_info.kind == RdbmsKind::Firebird) {
        // Firebird narrows no column's type: the column is made again
        m_conn.execSQL(QStringLiteral("ALTER TABLE %1 DROP Big").arg(m_table));
        m_conn.execSQL(QStringLiteral("ALTER TABLE %1 ADD Big INTEGER").arg(m_table));
    } else {
        GTEST_SKIP() << "PostgreSQL's binary format and Firebird's typed parameters";
    }
    MemTable t;
    t.setFieldDefs(defs());
    t.open();
    for (int i = 1; i <= 3200; ++i) {
        Row r = awkwardRows().at(3);
        r[0] = i;
        r[3] = i == 1100 ? qlonglong(1) << 31 : qlonglong(i == 1 ? std::numeric_limits<qint32>::min() : i);
        t.append(r);
    }
    for (const bool skip : {false, true}) {
        SCOPED_TRACE(skip ? "the handler skips the row" : "no error handler");
        BatchMove mv;
        QList<qint64> refused;
        if (skip) {
            mv.onError = [&](const BatchMoveError& e) {
                EXPECT_TRUE(e.rowError()) << e.what();
                refused << e.row();
                return BatchMoveErrorAction::eaSkip;
            };
        }
        try {
            move(t, mv);
            EXPECT_TRUE(skip) << "the move did not fail";
        } catch (const BatchMoveError& e) {
            EXPECT_FALSE(skip) << e.what();
            EXPECT_EQ(e.row(), 1100) << e.what();
            EXPECT_TRUE(e.rowError());
            EXPECT_FALSE(e.serverMessage().isEmpty());
        }
        EXPECT_EQ(mv.batchesCommitted(), skip ? 4 : 1);
        EXPECT_EQ(mv.writeCount(), skip ? 3199 : 1000);
        EXPECT_EQ(readBack().size(), skip ? 3199 : 1000);
        if (skip) {
            EXPECT_EQ(refused, QList<qint64>{1100});
        }
    }
}

TEST_P(ServerMove, ValuesAtTheirLimitsComeBackWhole) {
    // A text exactly as long as its column in 4-byte characters, and memos and bytes far beyond what one
    // piece of a blob or one parameter of a statement holds.
    const QString atLength = QStringLiteral("😀").repeated(1999) + QStringLiteral("𝄞");
    QByteArray bytes(300000, '\0');
    for (qsizetype i = 0; i < bytes.size(); ++i) bytes[i] = char(i * 7 % 251);
    Row base = awkwardRows().first();
    QList<Row> rows;
    for (int id = 1; id <= 3; ++id) {
        Row r = base;
        r[0] = id;
        r[1] = id == 1 ? atLength : QStringLiteral("x%1").arg(id);
        r[2] = QStringLiteral("𝄞é\t").repeated(id * 20000);  // 140 KB and more of UTF-8
        r[10] = bytes.left(bytes.size() / id);
        rows.append(r);
    }
    BatchMove mv;
    move(rows, mv);
    EXPECT_EQ(mv.writeCount(), rows.size());
    const QMap<int, Row> got = readBack();
    ASSERT_EQ(got.size(), rows.size());
    for (const Row& want : rows) {
        const Row& g = got[want.at(0).toInt()];
        EXPECT_EQ(g.at(1).toString(), want.at(1).toString());
        EXPECT_EQ(g.at(2).toString(), want.at(2).toString());
        EXPECT_EQ(g.at(10).toByteArray(), want.at(10).toByteArray());
    }
}

TEST_P(ServerMove, SkippedRowsLeaveEveryOtherRowOfTheBatch) {
    // With a handler that skips, a batch that failed as a whole keeps all its other rows.
    MemTable t;
    fillNumbered(t, 250, [](int i, Row& r) {
        if (i == 17 || i == 120) r[2] = nullValue(FieldType::ftWideMemo);
    });
    BatchMove mv;
    mv.setCommitCount(100);
    QList<qint64> refused;
    mv.onError = [&](const BatchMoveError& e) {
        refused << e.row();
        return BatchMoveErrorAction::eaSkip;
    };
    move(t, mv);
    EXPECT_EQ(refused, (QList<qint64>{17, 120}));
    EXPECT_EQ(mv.writeCount(), 248);
    EXPECT_EQ(mv.skipCount(), 2);
    const QMap<int, Row> got = readBack();
    EXPECT_EQ(got.size(), 248);
    EXPECT_FALSE(got.contains(17));
    EXPECT_FALSE(got.contains(120));
}

TEST_P(ServerMove, MoveEndingInsideABatchKeepsCommittedBatches) {
    // The move ends while a batch is on its way to the server: the caller's event handler throws, or the
    // server ends the session. The batches before stay committed, nothing of the open one is kept, and the
    // connection (opened again where the server closed it) takes the next move. A writer that keeps a
    // batch in flight may lose the one before the open one with the session; the counts then say so.
    struct Case {
        const char* name;
        int stopAt;
        bool killSession;  // MariaDB only: KILL of the move's own session from a second one
    };
    const Case cases[] = {{"event handler throws inside a batch", 1500, false},
                          {"session killed inside a batch", 2200, true},
                          {"session killed between batches", 2001, true}};
    const QList<Row> rows = awkwardRows();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.killSession && m_info.kind != RdbmsKind::MySQL) continue;
        if (!m_conn.isConnected()) m_conn.open();
        m_conn.execSQL(QStringLiteral("DELETE FROM %1").arg(m_table));
        MemTable t;
        fillNumbered(t, 2345);
        QString sessionId;
        Connection admin;
        if (c.killSession) {
            QSqlQuery q(m_conn.database());
            ASSERT_TRUE(q.exec(QStringLiteral("SELECT CONNECTION_ID()")) && q.next());
            sessionId = q.value(0).toString();
            admin.params() = m_conn.params();
            admin.open();
        }
        BatchMove mv;
        mv.onWriteRecord = [&](qint64 record) {
            if (record != c.stopAt) return;
            if (!c.killSession) throw std::runtime_error("stopped by the caller");
            admin.execSQL(QStringLiteral("KILL ") + sessionId);
        };
        try {
            move(t, mv);
            ADD_FAILURE() << "the move did not fail";
        } catch (const BatchMoveError& e) {
            EXPECT_TRUE(c.killSession) << e.what();
            EXPECT_TRUE(e.message().startsWith(m_table + QStringLiteral(": "))) << e.what();
            EXPECT_FALSE(e.rowError()) << e.what();
        } catch (const std::runtime_error& e) {
            EXPECT_FALSE(c.killSession) << e.what();
        }
        // The rows of the batches before the open one; the last of them may be in flight when the session
        // ends, but one the caller stops is settled first.
        const qint64 before = (c.stopAt - 1) / 1000 * 1000;
        const qint64 written = mv.writeCount();
        EXPECT_TRUE(written == before || (c.killSession && written == before - 1000)) << written;
        EXPECT_EQ(mv.batchesCommitted(), written / 1000);
        if (c.killSession) {
            m_conn.close();
            m_conn.open();
        }
        const QMap<int, Row> got = readBack();
        EXPECT_EQ(got.size(), written);
        EXPECT_EQ(got.isEmpty() ? 0 : got.lastKey(), written);

        BatchMove again;
        move(rows, again);
        expectRowsBack(rows);
    }
}

TEST_P(ServerMove, ServerRefusingLocalLoadsTakesMultiRowInsertsInCommittedBatches) {
    // A server that refuses LOAD DATA LOCAL (MySQL 8.0's default) is told once, and every batch goes as
    // multi-row INSERTs in its own committed transaction: nothing replayed row by row, nothing lost. The
    // load's thread once freed a batch the move was still filling when the server refused it at once.
    if (m_info.home.isEmpty()) GTEST_SKIP() << "the user-like server refuses LOAD DATA LOCAL";
    MemTable t;
    fillNumbered(t, 5432);
    CSLogCapture log;
    BatchMove mv;
    move(t, mv);
    EXPECT_EQ(mv.writeCount(), 5432);
    EXPECT_EQ(mv.batchesCommitted(), 6);
    QList<Row> want;
    for (int i = 1; i <= 5432; ++i) {
        want.append(awkwardRows()[i % awkwardRows().size()]);
        want.last()[0] = i;
    }
    expectRowsBack(want);
    // Told to the log once per server in a process: here, or by an earlier test.
    EXPECT_LE(log.lines().filter(QStringLiteral("local_infile=OFF")).size(), 1)
        << log.lines().join(QLatin1Char('\n')).toStdString();
    EXPECT_TRUE(log.lines().filter(QStringLiteral("warnings")).isEmpty())
        << log.lines().join(QLatin1Char('\n')).toStdString();
}

TEST_P(ServerMove, BatchGivenUpForAnotherTransactionIsSentAgain) {
    // MariaDB gives up a deadlock's lighter transaction with the error a Galera node gives a transaction
    // that lost certification to another node's write; either is worth sending again.
    if (m_info.kind != RdbmsKind::MySQL) GTEST_SKIP() << "the deadlock error sent again is MariaDB's";
    if (m_info.server.isEmpty()) GTEST_SKIP() << "the rival session logs in over TCP to the shared server";
    const QList<Row> rows = awkwardRows();
    MemTable t;
    t.setFieldDefs(defs());
    t.open();
    for (int i = 1; i <= 3; ++i) {
        Row r = rows[i];
        r[0] = i;
        t.append(r);
    }

    // A rival session, heavier than the batch, holds row 3: the batch writes rows 1 and 2 and waits for it.
    // The rival then asks for row 1, and the server ends the deadlock by giving up the batch. The rival
    // rolls back, so the batch sent again finds every row free.
    std::promise<QString> holding;
    QString problem;
    bool batchWaited = false;
    std::thread rival([&, info = m_info, table = m_table] {
        {
            QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QMYSQL"), QStringLiteral("rival"));
            db.setHostName(info.server);
            db.setPort(info.port.toInt());
            db.setUserName(info.user);
            db.setPassword(info.password);
            db.setDatabaseName(QStringLiteral("vxmove_test"));
            QSqlQuery q(db);
            auto run = [&](const QString& sql) {
                if (problem.isEmpty() && !q.exec(sql)) problem = sql + QStringLiteral(": ") + q.lastError().text();
            };
            if (!db.open()) problem = db.lastError().text();
            run(QStringLiteral("START TRANSACTION"));
            for (int id = 1001; id <= 1100; ++id)
                run(QStringLiteral("INSERT INTO %1 (Id, Notes) VALUES (%2, 'x')").arg(table).arg(id));
            run(QStringLiteral("INSERT INTO %1 (Id, Notes) VALUES (3, 'rival')").arg(table));
            holding.set_value(problem);
            // Until the batch waits for row 3 (a hang guard of a minute, not a measure).
            for (int i = 0; problem.isEmpty() && i < 600; ++i) {
                run(QStringLiteral("SELECT COUNT(*) FROM information_schema.INNODB_TRX "
                                   "WHERE trx_state = 'LOCK WAIT'"));
                if (q.next() && q.value(0).toInt() > 0) {
                    batchWaited = true;
                    break;
                }
                QThread::msleep(100);
            }
            run(QStringLiteral("INSERT INTO %1 (Id, Notes) VALUES (1, 'rival')").arg(table));
            if (problem.isEmpty()) q.exec(QStringLiteral("ROLLBACK"));
            db.close();
        }
        QSqlDatabase::removeDatabase(QStringLiteral("rival"));
    });
    const QString rivalSetUp = holding.get_future().get();
    if (!rivalSetUp.isEmpty()) {
        rival.join();
        FAIL() << rivalSetUp.toStdString();
    }

    BatchMove mv;
    mv.setCommitCount(3);
    MemTableSource src(t);
    mv.setReader(&src);
    mv.setDestination(&m_conn, m_table);
    // The table is empty already: emptying it would wait for the rival's table lock, not its row.
    mv.setOptions(poSkipUnmatchedDestFields | poUseTransactions);
    try {
        mv.execute();
    } catch (const BatchMoveError& e) {
        ADD_FAILURE() << e.what();
    }
    rival.join();
    ASSERT_TRUE(problem.isEmpty()) << problem.toStdString();
    ASSERT_TRUE(batchWaited) << "the batch never waited for the rival's row";
    EXPECT_EQ(mv.writeCount(), 3);
    EXPECT_EQ(mv.batchesCommitted(), 1);
    const QMap<int, Row> got = readBack();
    EXPECT_EQ(got.keys(), (QList<int>{1, 2, 3}));
    EXPECT_EQ(got.value(3).value(2).toString(), rows[3].at(2).toString());
}

INSTANTIATE_TEST_SUITE_P(Servers, ServerMove,
                         ::testing::Values("SQLite", "Firebird", "PostgreSQL", "MariaDB", "MariaDBAsUsersRunIt"),
                         [](const auto& info) { return info.param; });

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
