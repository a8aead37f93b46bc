// The batch move into the PostgreSQL test server (skipped with a message when it is not running): values
// that the COPY text stream must escape come back exactly, a move of several batches sends its rows as
// COPY streams rather than one statement per row, and a move that ends inside a streamed batch keeps the
// committed batches and leaves the connection usable.
#include "dac/BatchMove.h"
#include "dac/Connection.h"
#include "dac/MemTable.h"
#include "dac/TestServers.h"

#include <QDateTime>
#include <QRandomGenerator>
#include <QSqlQuery>
#include <QThread>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace dac;

namespace {

FieldDefs defs() {
    FieldDefs d;
    d.add(QStringLiteral("Id"), FieldType::ftInteger, 0, true);
    d.add(QStringLiteral("Name"), FieldType::ftWideString, 2000);
    d.add(QStringLiteral("Notes"), FieldType::ftWideMemo);
    d.add(QStringLiteral("Big"), FieldType::ftLargeint);
    d.add(QStringLiteral("Weight"), FieldType::ftFloat);
    d.add(QStringLiteral("Price"), FieldType::ftBCD, 4);  // four decimals, as the server prints them
    d.add(QStringLiteral("Ok"), FieldType::ftBoolean);
    d.add(QStringLiteral("Born"), FieldType::ftDate);
    d.add(QStringLiteral("AtTime"), FieldType::ftTime);
    d.add(QStringLiteral("Seen"), FieldType::ftDateTime);
    d.add(QStringLiteral("Raw"), FieldType::ftBlob);
    return d;
}

QVariant nul(FieldType type) { return nullValue(type); }

// Rows whose values the COPY text format treats specially (its delimiters, escapes and null marker), or
// that lose their exact value when printed carelessly.
QList<Row> trickyRows() {
    using F = FieldType;
    const QDateTime seen(QDate(2021, 3, 4), QTime(23, 59, 58, 7), Qt::UTC);
    return {
        {1, QStringLiteral("tab\there"), QStringLiteral("line\nbreak\r\nand CR\ronly"), qlonglong(0), 0.0,
         QStringLiteral("0.0000"), true, QDate(2000, 2, 29), QTime(0, 0), seen,
         QByteArray("\x00\x01\\\t\n", 5)},
        {2, QStringLiteral("back\\slash \\N \\t \\\\"), QStringLiteral("\\"), qlonglong(-1), -0.0,
         QStringLiteral("-12345678901234.5678"), false, QDate(1, 1, 1), QTime(12, 34, 56, 789),
         QDateTime(QDate(1970, 1, 1), QTime(0, 0), Qt::UTC), QByteArray()},
        // empty texts are not nulls
        {3, QString(QLatin1String("")), QString(QLatin1String("")), std::numeric_limits<qlonglong>::min(),
         0.1 + 1e-17, QStringLiteral("0.0001"), true, QDate(9999, 12, 31), QTime(23, 59, 59, 999),
         QDateTime(QDate(1899, 12, 30), QTime(1, 2, 3), Qt::UTC), QByteArray("\xff\xfe", 2)},
        {4, nul(F::ftWideString), nul(F::ftWideMemo), nul(F::ftLargeint), nul(F::ftFloat), nul(F::ftBCD),
         nul(F::ftBoolean), nul(F::ftDate), nul(F::ftTime), nul(F::ftDateTime), nul(F::ftBlob)},
        {5, QStringLiteral("Zaječar Кабул عربى 中文 😀"), QStringLiteral("\\N"),
         std::numeric_limits<qlonglong>::max(), 1.7976931348623157e308, QStringLiteral("1.0000"), false,
         QDate(2024, 1, 31), QTime(1, 0), seen, QByteArray(1000, '\\')},
        {6, QStringLiteral("\""), QStringLiteral("'quoted' \"twice\", comma;"), qlonglong(42),
         -4.9406564584124654e-324, QStringLiteral("-0.5000"), true, QDate(1600, 3, 1), QTime(6, 7, 8),
         seen.addDays(-40000), QByteArray("\\x00", 4)},
        {7, QString(1500, QChar(u'\t')), QString(5000, QChar(u'\\')), qlonglong(1), 1e-300,
         QStringLiteral("99999999999999.9999"), false, QDate(2038, 1, 19), QTime(3, 14, 7), seen.addMSecs(1),
         QByteArray("\r\n\\N", 4)},
    };
}

class PgMove : public ::testing::Test {
protected:
    void SetUp() override {
        const vxtest::ServerInfo info = vxtest::serverInfo(RdbmsKind::PostgreSQL);
        if (!info.missing.isEmpty()) GTEST_SKIP() << info.missing.toStdString();
        ConnectionParams& p = m_conn.params();
        vxtest::setServerParams(p, info);
        p.setValue(QStringLiteral("Database"), QStringLiteral("postgres"));
        m_conn.open();
        m_table = QStringLiteral("vx_move_%1").arg(QRandomGenerator::global()->bounded(1000000));
    }
    void TearDown() override {
        if (!m_conn.isConnected()) return;
        m_conn.execSQL(QStringLiteral("DROP TABLE IF EXISTS %1, %1_statements").arg(m_table));
        m_conn.execSQL(QStringLiteral("DROP FUNCTION IF EXISTS %1_count()").arg(m_table));
    }

    // From now on every INSERT or COPY statement into m_table (not every row) adds a row to
    // m_table_statements.
    void countStatements() {
        m_conn.execSQL(QStringLiteral("CREATE TABLE %1_statements (n INTEGER)").arg(m_table));
        m_conn.execSQL(QStringLiteral("CREATE FUNCTION %1_count() RETURNS trigger LANGUAGE plpgsql AS "
                                      "$$ BEGIN INSERT INTO %1_statements VALUES (1); RETURN NULL; END $$")
                           .arg(m_table));
        m_conn.execSQL(QStringLiteral("CREATE TRIGGER %1_count AFTER INSERT ON %1 "
                                      "FOR EACH STATEMENT EXECUTE FUNCTION %1_count()")
                           .arg(m_table));
    }
    int statementsCounted() {
        QSqlQuery q(m_conn.database());
        EXPECT_TRUE(q.exec(QStringLiteral("SELECT COUNT(*) FROM %1_statements").arg(m_table)) && q.next());
        return q.value(0).toInt();
    }

    // Moves `table` (all its rows) into m_table, creating it from the field definitions.
    void move(const MemTable& table, BatchMove& mv) {
        MemTableSource src(table);
        mv.setReader(&src);
        mv.setDestination(&m_conn, m_table);
        mv.setOptions(poClearDestNoUndo | poCreateDest | poSkipUnmatchedDestFields | poUseTransactions);
        mv.execute();
    }

    // The table's rows by Id, each value coerced to its field type as the tool reads them back.
    QMap<int, Row> readBack() {
        const FieldDefs d = defs();
        QStringList names;
        for (const FieldDef& f : d) names.append(f.name);
        QSqlQuery q(m_conn.database());
        q.setNumericalPrecisionPolicy(QSql::HighPrecision);  // NUMERIC as its decimal text
        EXPECT_TRUE(
            q.exec(QStringLiteral("SELECT %1 FROM %2").arg(names.join(QStringLiteral(", ")), m_table)));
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

    // The rows of m_table that another session sees.
    int committedRows(Connection& other) {
        QSqlQuery q(other.database());
        return q.exec(QStringLiteral("SELECT COUNT(*) FROM %1").arg(m_table)) && q.next() ? q.value(0).toInt() : 0;
    }

    Connection m_conn;
    QString m_table;
};

TEST_F(PgMove, EscapedAndEdgeValuesComeBackExactly) {
    MemTable t;
    t.setFieldDefs(defs());
    t.open();
    const QList<Row> rows = trickyRows();
    for (const Row& r : rows) t.append(r);
    BatchMove mv;
    move(t, mv);
    EXPECT_EQ(mv.writeCount(), rows.size());
    EXPECT_EQ(mv.skipCount(), 0);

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
            EXPECT_EQ(valueToText(g, d.at(c).type), valueToText(want.at(c), d.at(c).type));
            if (d.at(c).type == FieldType::ftFloat && !g.isNull()) {
                EXPECT_EQ(std::signbit(g.toDouble()), std::signbit(want.at(c).toDouble()));
            }
        }
    }
}

TEST_F(PgMove, BatchesGoAsCopyStreamsWithTheSameEventsAndCounts) {
    MemTable t;
    t.setFieldDefs(defs());
    t.open();
    const QList<Row> tricky = trickyRows();
    const int total = 2345;
    for (int i = 1; i <= total; ++i) {
        Row r = tricky[i % tricky.size()];
        r[0] = i;
        t.append(r);
    }
    for (int run = 0; run < 2; ++run) {
        SCOPED_TRACE(run);
        BatchMove mv;
        mv.setStatisticsInterval(100);
        QStringList phases;
        int writes = 0;
        mv.onProgress = [&](BatchMovePhase p) { phases.append(batchMovePhaseName(p)); };
        mv.onWriteRecord = [&](qint64) { ++writes; };
        move(t, mv);
        EXPECT_EQ(mv.readCount(), total);
        EXPECT_EQ(mv.writeCount(), total);
        EXPECT_EQ(writes, total);
        EXPECT_EQ(mv.batchesCommitted(), 3);
        EXPECT_EQ(phases.count(QStringLiteral("psProgress")), 23);
        EXPECT_EQ(readBack().size(), total);
        if (run == 0) countStatements();
    }
    // One COPY per committed batch, not an INSERT per row (a server round trip each).
    EXPECT_EQ(statementsCounted(), 3);
}

TEST_F(PgMove, MoveEndingInsideAStreamedBatchKeepsCommittedBatches) {
    struct Case {
        const char* name;
        bool refusedRow;  // else the caller's event handler throws
    };
    const Case cases[] = {{"row refused by the server, no error handler", true},
                          {"event handler throws while the batch streams", false}};
    const QList<Row> tricky = trickyRows();
    const int total = 2345, failAt = 1500;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MemTable t;
        t.setFieldDefs(defs());
        t.open();
        for (int i = 1; i <= total; ++i) {
            Row r = tricky[i % tricky.size()];
            r[0] = i;
            if (c.refusedRow && i == failAt) r[1] = QString(2001, QChar(u'x'));  // longer than the column
            t.append(r);
        }
        BatchMove mv;
        if (!c.refusedRow) {
            mv.onWriteRecord = [&](qint64 record) {
                if (record == failAt) throw std::runtime_error("stopped by the caller");
            };
        }
        try {
            move(t, mv);
            ADD_FAILURE() << "the move did not fail";
        } catch (const BatchMoveError& e) {
            EXPECT_TRUE(c.refusedRow);
            EXPECT_TRUE(e.message().startsWith(m_table + QStringLiteral(": row 1500"))) << e.what();
        } catch (const std::runtime_error& e) {
            EXPECT_FALSE(c.refusedRow) << e.what();
        }
        EXPECT_EQ(mv.writeCount(), 1000);
        EXPECT_EQ(readBack().size(), 1000);

        // The connection is out of the COPY and its transaction: the next move runs on it.
        MemTable good;
        good.setFieldDefs(defs());
        good.open();
        for (const Row& r : tricky) good.append(r);
        BatchMove again;
        move(good, again);
        EXPECT_EQ(readBack().size(), tricky.size());
    }
}

TEST_F(PgMove, LostConnectionEndsTheMoveWithItsOwnErrorAndKeepsCommittedBatches) {
    // The server ends the move's session while the move runs: between two batches (its next BEGIN fails),
    // in the middle of a streamed batch (its COPY fails), and while the batch before may still be in
    // flight (the writer reads the next rows before it waits for that batch). The error must be the move's,
    // naming the table, not that of the rollback that cannot reach the server either, and the counts must
    // be those of the rows the server kept.
    const struct {
        const char* name;
        int killAt;
        bool firstBatchCommitted;  // the kill waits until the first batch is seen committed
    } cases[] = {{"between batches", 1001, true},
                 {"inside a streamed batch", 1500, true},
                 {"the first batch perhaps in flight", 1001, false}};
    const QList<Row> tricky = trickyRows();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (!m_conn.isConnected()) m_conn.open();
        QSqlQuery pidQuery(m_conn.database());
        ASSERT_TRUE(pidQuery.exec(QStringLiteral("SELECT pg_backend_pid()")) && pidQuery.next());
        const int pid = pidQuery.value(0).toInt();
        Connection admin;
        admin.params() = m_conn.params();
        admin.open();

        MemTable t;
        t.setFieldDefs(defs());
        t.open();
        for (int i = 1; i <= 2345; ++i) {
            Row r = tricky[i % tricky.size()];
            r[0] = i;
            t.append(r);
        }
        BatchMove mv;
        mv.onWriteRecord = [&](qint64 record) {
            if (record != c.killAt) return;
            // (a hang guard of a minute, not a measure)
            for (int i = 0; c.firstBatchCommitted && i < 6000 && committedRows(admin) < 1000; ++i)
                QThread::msleep(10);
            admin.execSQL(QStringLiteral("SELECT pg_terminate_backend(%1)").arg(pid));
        };
        try {
            move(t, mv);
            ADD_FAILURE() << "the move did not fail";
        } catch (const BatchMoveError& e) {
            EXPECT_TRUE(e.message().startsWith(m_table + QStringLiteral(": "))) << e.what();
            EXPECT_FALSE(e.message().contains(QStringLiteral("rollback failed"))) << e.what();
        }
        m_conn.close();
        m_conn.open();
        const int kept = readBack().size();
        if (c.firstBatchCommitted) {
            EXPECT_EQ(kept, 1000) << "the committed batch stays";
        } else {
            EXPECT_TRUE(kept == 0 || kept == 1000) << kept;
        }
        EXPECT_EQ(mv.writeCount(), kept);
        EXPECT_EQ(mv.batchesCommitted(), kept / 1000);
    }
}

}  // namespace
