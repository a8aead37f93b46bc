// The batch move into real SQLite files: exact rows and values (Unicode, dates, floats), a repeated move
// that replaces the rows, failed rows that abort or are skipped one by one (a stop request on every server,
// SQLite included, is in batchmove_servers_test).
#include "dac/BatchMove.h"
#include "dac/Connection.h"
#include "dac/MemTable.h"
#include "dac/Table.h"

#include <QDateTime>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <limits>

using namespace dac;

namespace {

// One list serves the memory table and both checksums, so the source rows and the rows read back
// are summed under the same field types. tableSum selects these five columns in this order, so a
// field added here must be added there too.
FieldDefs defs() {
    FieldDefs d;
    d.add(QStringLiteral("Id"), FieldType::ftInteger, 0, true);
    d.add(QStringLiteral("Name"), FieldType::ftWideString, 40);
    d.add(QStringLiteral("Born"), FieldType::ftDate);
    d.add(QStringLiteral("Seen"), FieldType::ftDateTime);
    d.add(QStringLiteral("Weight"), FieldType::ftFloat);
    return d;
}

// Row i has Id = i, a name from a cycle of five, a null Born on every 7th row and a Seen whose
// milliseconds are i % 1000. Weight at i = 1 is the double just above 0.1, which a value written
// with too few digits would lose; from i = 2 on the 1e-17 is too small to change the sum.
void fill(MemTable& t, int rows) {
    t.setFieldDefs(defs());
    t.open();
    const QStringList names = {QStringLiteral("Zaječar"), QStringLiteral("Кабул"), QStringLiteral("عربى"),
                               QStringLiteral("a\"b'c\td\ne"), QString()};
    for (int i = 1; i <= rows; ++i) {
        // Row 1 takes names[1], row 4 the null QString, and row 5 wraps round to names[0].
        const QString name = names[i % names.size()];
        // A null QString inside a QVariant need not count as a null value, so the null is built
        // explicitly with the field's type.
        t.append(Row{i, name.isNull() ? nullValue(FieldType::ftWideString) : QVariant(name),
                     i % 7 ? QVariant(QDate(1990, 1, 1).addDays(i)) : nullValue(FieldType::ftDate),
                     QVariant(QDateTime(QDate(2021, 3, 4), QTime(1, 2, 3, i % 1000), Qt::UTC)),
                     QVariant(0.1 * i + 1e-17)});
    }
}

// Reads the table back through a plain QSqlQuery rather than through the classes under test. There
// is no ORDER BY, so rows are added in the order SQLite returns them.
ContentChecksum tableSum(Connection& c, const QString& table) {
    ContentChecksum sum(defs());
    QSqlQuery q(c.database());
    // The ASSERT macros return without a value and cannot be used in a function with a result. A
    // failed query is recorded here, the loop then gets no row, and the sum stays empty.
    EXPECT_TRUE(q.exec(QStringLiteral("SELECT Id, Name, Born, Seen, Weight FROM ") + table));
    while (q.next()) {
        Row r;
        for (int i = 0; i < 5; ++i) r.append(q.value(i));
        sum.add(r);
    }
    return sum;
}

// GoogleTest builds a new fixture for each test, so each starts with an empty folder and its own
// database file, and table names cannot clash between tests.
class SqliteMove : public ::testing::Test {
protected:
    void SetUp() override {
        // A fatal failure in SetUp keeps the test body from running, so no test works with a
        // folder that was not created.
        ASSERT_TRUE(m_dir.isValid());
        m_conn.params().setValue(QStringLiteral("DriverID"), QStringLiteral("SQLite"));
        m_conn.params().setValue(QStringLiteral("Database"), m_dir.filePath(QStringLiteral("t.sqlite")));
        // The file does not exist yet, and a SQLite connection to a missing file is refused unless
        // creation is asked for.
        m_conn.params().setValue(QStringLiteral("CreateDatabase"), QStringLiteral("Yes"));
        m_conn.open();
    }
    // Declared before the connection, so it is destroyed after it: the database is closed before
    // its folder is deleted.
    QTemporaryDir m_dir;
    Connection m_conn;
};

TEST_F(SqliteMove, MovesExactRowsAndReplacesThemOnASecondRun) {
    MemTable t;
    fill(t, 2345);
    // The expected sum comes from the table's own rows, taken before any move, and both runs are
    // compared with it.
    ContentChecksum expected(defs());
    for (int i = 0; i < t.recordCount(); ++i) {
        Row r;
        t.rowAt(i, r);
        expected.add(r);
    }
    // The second run finds People already filled by the first. If the old rows were not cleared,
    // the table would hold 4690 rows and the row count of the checksum would differ.
    for (int run = 0; run < 2; ++run) {
        SCOPED_TRACE(run);
        MemTableSource src(t);
        BatchMove move;
        move.setReader(&src);
        move.setDestination(&m_conn, QStringLiteral("People"));
        // The test issues no CREATE TABLE for People, so the first run depends on poCreateDest.
        move.setOptions(poClearDestNoUndo | poCreateDest | poSkipUnmatchedDestFields | poUseTransactions);
        move.setStatisticsInterval(100);
        // The phase list and the counter belong to one pass of the loop, so the second run starts
        // from nothing and cannot pass on the first run's events.
        QStringList phases;
        int writes = 0;
        move.onProgress = [&](BatchMovePhase p) { phases.append(batchMovePhaseName(p)); };
        move.onWriteRecord = [&](qint64) { ++writes; };
        move.execute();
        EXPECT_EQ(move.readCount(), 2345);
        EXPECT_EQ(move.writeCount(), 2345);
        EXPECT_EQ(writes, 2345);
        // No commit count is set here; three commits fit batches of 1000, as 1000 + 1000 + 345.
        EXPECT_EQ(move.batchesCommitted(), 3);
        EXPECT_EQ(phases.first(), QStringLiteral("psPreparing"));
        // One progress event for each full 100 rows: 2345 / 100 gives 23, and the last 45 rows
        // bring no further event.
        EXPECT_EQ(phases.count(QStringLiteral("psProgress")), 23);
        EXPECT_EQ(phases.last(), QStringLiteral("psUnpreparing"));
        const ContentChecksum got = tableSum(m_conn, QStringLiteral("People"));
        EXPECT_EQ(got.rows(), expected.rows());
        EXPECT_EQ(got.text(), expected.text());
    }
}

TEST_F(SqliteMove, UnmatchedDestinationColumnStaysEmpty) {
    // ID and name differ from the source's Id and Name in letter case alone, so Note is the one
    // column without a source field.
    m_conn.execSQL(
        QStringLiteral("CREATE TABLE Extra (ID INTEGER, name TEXT, Born TEXT, Seen TEXT, Weight REAL, "
                       "Note TEXT)"));
    MemTable t;
    fill(t, 10);
    MemTableSource src(t);
    BatchMove move;
    move.setReader(&src);
    move.setDestination(&m_conn, QStringLiteral("Extra"));
    // Neither creating nor clearing is asked for, so the rows go into the table exactly as
    // declared above.
    move.setOptions(poSkipUnmatchedDestFields | poUseTransactions);
    move.execute();
    QSqlQuery q(m_conn.database());
    // COUNT(Note) counts non-null values only, so 10 and 0 together mean that all ten rows arrived
    // and each has a null Note.
    ASSERT_TRUE(q.exec(QStringLiteral("SELECT COUNT(*), COUNT(Note) FROM Extra")) && q.next());
    EXPECT_EQ(q.value(0).toInt(), 10);
    EXPECT_EQ(q.value(1).toInt(), 0);

    // The same table without poSkipUnmatchedDestFields is refused. Extra has no key, so the ten
    // rows already in it cannot be what makes this move throw.
    BatchMove strict;
    MemTableSource again(t);
    strict.setReader(&again);
    strict.setDestination(&m_conn, QStringLiteral("Extra"));
    strict.setOptions(poUseTransactions);
    EXPECT_THROW(strict.execute(), BatchMoveError);
}

TEST_F(SqliteMove, BadRowAbortsOrIsSkippedAlone) {
    struct Case {
        const char* name;
        bool skip;
        qint64 written;
        qint64 skipped;
    };
    // The first bad row is in the first batch. Without a handler the 900 good rows before it are
    // rolled back too, which is why nothing counts as written.
    const Case cases[] = {{"no handler aborts, open batch rolled back", false, 0, 0},
                          {"skip handler drops only the bad rows", true, 2343, 2}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Both cases run in one test on one connection, so the table of the case before has to go
        // first.
        m_conn.execSQL(QStringLiteral("DROP TABLE IF EXISTS Strict"));
        // Born NOT NULL is the only constraint, so a null Born is the only thing that can make a
        // row fail.
        m_conn.execSQL(
            QStringLiteral("CREATE TABLE Strict (Id INTEGER, Name TEXT, Born TEXT NOT NULL, Seen TEXT, "
                           "Weight REAL)"));
        MemTable t;
        fill(t, 2345);
        // Born is null on every 7th row; keep two such rows, source rows 901 and 1717 (first and second
        // batch).
        t.setFilter(QStringLiteral("Born IS NOT NULL OR Id = 1050 OR Id = 2002"));
        t.setFiltered(true);
        MemTableSource src(t);
        BatchMove move;
        move.setReader(&src);
        move.setDestination(&m_conn, QStringLiteral("Strict"));
        move.setOptions(poUseTransactions);
        QStringList errors;
        // The handler is installed for the skip case alone. Its messages and the message caught
        // below go into the same list, so the checks on the text serve both cases.
        if (c.skip) {
            move.onError = [&](const BatchMoveError& e) {
                errors.append(e.message());
                return BatchMoveErrorAction::eaSkip;
            };
        }
        // Taken with the filter on. Of 2345 rows 335 have a null Born and the filter lets two of
        // those through, so 2345 - 335 + 2 = 2012 rows are in view.
        const qint64 total = t.recordCount();
        try {
            move.execute();
            // Reaching this line without a handler would mean that the bad row did not stop the
            // move.
            EXPECT_TRUE(c.skip);
        } catch (const BatchMoveError& e) {
            EXPECT_FALSE(c.skip);
            errors.append(e.message());
            EXPECT_TRUE(e.rowError());
        }
        // Fatal, because first() on an empty list is not allowed.
        ASSERT_FALSE(errors.isEmpty());
        // The row number in the source (the view counts from 1), the table, the column, the server's text.
        EXPECT_TRUE(errors.first().startsWith(QStringLiteral("Strict: row ")))
            << errors.first().toStdString();
        // Columns are counted from 1 in the message: Born is the third column of Strict.
        EXPECT_TRUE(errors.first().contains(QStringLiteral("column 3 \"Born\"")))
            << errors.first().toStdString();
        EXPECT_TRUE(errors.first().contains(QStringLiteral("NOT NULL"))) << errors.first().toStdString();
        if (c.skip) {
            EXPECT_EQ(errors.size(), 2);
        }
        // With the handler 2012 - 2 = 2010 rows are written.
        EXPECT_EQ(move.writeCount(), c.skip ? total - 2 : c.written);
        EXPECT_EQ(move.skipCount(), c.skipped);
        QSqlQuery q(m_conn.database());
        ASSERT_TRUE(q.exec(QStringLiteral("SELECT COUNT(*) FROM Strict")) && q.next());
        // The reported count has to match what is really in the table, so rows that were written
        // and then rolled back must not be counted.
        EXPECT_EQ(q.value(0).toLongLong(), move.writeCount());
    }
}

// The same memory table, with its stored rows hidden: its rows then go through decoded values.
class DecodedRowsOnly : public MemTableSource {
public:
    using MemTableSource::MemTableSource;
    // Says no for a table that does store its rows, which leaves the move decoded values to bind.
    // Everything else is inherited, so a difference between the two sources points at the binding
    // and not at the data.
    bool hasStoredRows() const override { return false; }
};

}  // namespace

// A memory table's rows are bound from the bytes the table stores, and a batch's rows go several to a
// statement; what lands must be what decoded values bound one row at a time give, value for value and
// storage class for storage class, into columns in another order than the table's fields and without one
// of them.
TEST_F(SqliteMove, StoredRowsLandAsDecodedRowsDo) {
    using F = FieldType;
    // Most values sit where a conversion is likely to go wrong: the ends of the integer ranges,
    // the negative double nearest to zero, negative zero, the first and last dates. The texts
    // "NULL" and backslash-N are there because text-based loads can take them for nulls. Raw
    // passes its length, since its first byte is zero and would end a C string.
    const struct {
        const char* name;
        F type;
        int size;
        QVariant value;  // rows 1, 4, ...; rows 2, 5, ... hold empty texts and bytes, rows 3, 6, ... nulls
    } fields[] = {
        {"S", F::ftString, 20, QStringLiteral("a\"b'c\td\r\ne\\N")},
        {"W", F::ftWideString, 20, QStringLiteral("Zaječar 中文 😀𝄞")},
        {"M", F::ftMemo, 0, QString(3000, QChar(u'x'))},
        {"WM", F::ftWideMemo, 0, QStringLiteral("NULL")},
        {"Dec", F::ftBCD, 4, QStringLiteral("-12345678901234.5678")},
        {"Small", F::ftSmallint, 0, -32768},
        {"Word", F::ftWord, 0, 65535},
        {"Big", F::ftLargeint, 0, std::numeric_limits<qlonglong>::min()},
        {"Real", F::ftFloat, 0, -4.9406564584124654e-324},
        {"Zero", F::ftFloat, 0, -0.0},
        {"Money", F::ftCurrency, 0, 0.1 + 1e-17},
        {"Ok", F::ftBoolean, 0, true},
        {"Day", F::ftDate, 0, QDate(1, 1, 1)},
        {"At", F::ftTime, 0, QTime(23, 59, 59, 999)},
        {"Seen", F::ftDateTime, 0, QDateTime(QDate(9999, 12, 31), QTime(23, 59, 59, 1), Qt::UTC)},
        {"Raw", F::ftBytes, 4, QByteArray("\x00\xff\r\n", 4)},
        {"VarRaw", F::ftVarBytes, 8, QByteArray("\\N", 2)},
        {"Lob", F::ftBlob, 0, QByteArray(5000, '\0')},
        {"Left", F::ftInteger, 0, 7},  // no column of its own in the destination
    };
    FieldDefs source;
    source.add(QStringLiteral("Id"), F::ftInteger, 0, true);
    for (const auto& f : fields) source.add(QString::fromLatin1(f.name), f.type, f.size);
    MemTable t;
    t.setFieldDefs(source);
    t.open();
    // Of the 130 rows 44 hold values, 43 hold empty texts and bytes, and 43 hold nulls.
    const int total = 130;
    for (int id = 1; id <= total; ++id) {
        Row row{id};
        for (const auto& f : fields) {
            // Only text and byte fields have an empty form, so in rows 2, 5, ... the other fields
            // keep their ordinary value. The empties are built from "" because a
            // default-constructed QString or QByteArray would be null, and the test has to keep
            // the two apart.
            const bool empty = id % 3 == 2 && (isTextType(f.type) ||
                                               metaTypeFor(f.type) == QMetaType::fromType<QByteArray>());
            if (id % 3 == 0)
                row.append(nullValue(f.type));
            else if (empty)
                row.append(isTextType(f.type) ? QVariant(QString(QLatin1String("")))
                                              : QVariant(QByteArray("")));
            else
                row.append(f.value);
        }
        t.append(row);
    }

    QStringList columns;  // the destination's, last field first, without "Left"
    FieldDefs dest;
    // The source has 20 fields, with Left at index 19. Starting at 18 leaves it out, so the
    // destination runs from Lob down to Id and has 19 columns.
    for (int i = source.count() - 2; i >= 0; --i) {
        dest.add(source.at(i));
        columns.append(source.at(i).name);
    }
    // Batches of 1000 take the rows several to a statement and the rest one by one; batches of 3 one by one.
    struct Case {
        const char* table;
        bool stored;
        int commitCount;
    };
    // OneByOne is the yardstick for the other three. Together the cases pair each kind of source
    // with each batch size: 130 rows make a single batch at 1000, and 43 batches of three plus one
    // row at 3.
    const Case cases[] = {
        {"OneByOne", false, 3}, {"Stored", true, 1000}, {"StoredAlone", true, 3}, {"Decoded", false, 1000}};
    for (const Case& c : cases) {
        Table out(&m_conn);
        out.setTableName(QString::fromLatin1(c.table));
        // All four tables come from the same definitions, so SQLite applies the same column
        // affinities in each and a different storage class can only come from the way a value was
        // bound.
        out.fieldDefs() = dest;
        out.createTable(true);
        MemTableSource stored(t);
        DecodedRowsOnly decoded(t);
        BatchMove move;
        move.setReader(c.stored ? static_cast<RowSource*>(&stored) : &decoded);
        move.setDestination(&m_conn, QString::fromLatin1(c.table));
        // Left has no destination column, and no option is needed for that: only a destination
        // column without a source field is refused.
        move.setOptions(poUseTransactions | poSyncOnceAtEnd);
        move.setCommitCount(c.commitCount);
        move.execute();
        EXPECT_EQ(move.writeCount(), total);
    }

    // Gives each row as text, two strings for each column: the value as an SQL literal, then its
    // storage class. Column c is found at 2 * c and its class at 2 * c + 1. The literal form tells
    // NULL, '' and X'' apart, which a plain read as text would not.
    auto contents = [&](const QString& table) {
        QStringList parts;
        for (const QString& c : columns) parts.append(QStringLiteral("quote(%1), typeof(%1)").arg(c));
        QSqlQuery q(m_conn.database());
        // Ordering by Id lines up the rows of different tables, since they are compared by
        // position.
        EXPECT_TRUE(q.exec(QStringLiteral("SELECT %1 FROM %2 ORDER BY Id").arg(parts.join(", "), table)));
        QList<QStringList> rows;
        while (q.next()) {
            QStringList r;
            for (int i = 0; i < q.record().count(); ++i) r.append(q.value(i).toString());
            rows.append(r);
        }
        return rows;
    };
    const QList<QStringList> want = contents(QStringLiteral("OneByOne"));
    ASSERT_EQ(want.size(), total);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.table);
        const QList<QStringList> got = contents(QString::fromLatin1(c.table));
        // Fatal, since the loops below index got by the row numbers of the expected table.
        ASSERT_EQ(got.size(), total);
        for (int r = 0; r < total; ++r) {
            for (int v = 0; v < want[r].size(); ++v) {
                // Turns a position back into a name: v = 5 is odd, so it is the class of
                // columns[2], which is Raw.
                SCOPED_TRACE(QStringLiteral("row %1, %2 of %3")
                                 .arg(r + 1)
                                 .arg(v % 2 ? "class" : "value", columns[v / 2])
                                 .toStdString());
                EXPECT_EQ(got[r][v], want[r][v]);
            }
        }
    }
    // Empty is not null.
    EXPECT_EQ(want[1][2 * columns.indexOf(QStringLiteral("S"))], QStringLiteral("''"));
    // Index 1 is row 2, an empty one, and index 2 is row 3, a null one. Checking the yardstick
    // itself matters because the comparison above would also pass if all four tables had turned
    // empties into nulls.
    EXPECT_EQ(want[1][2 * columns.indexOf(QStringLiteral("Raw"))], QStringLiteral("X''"));
    EXPECT_EQ(want[2][2 * columns.indexOf(QStringLiteral("Raw"))], QStringLiteral("NULL"));
}
