// The row check against the servers themselves: for each case one row after a good one, checked and then
// moved into a table made from the same field definitions. The check must refuse exactly where the case
// says, and the server must refuse the move wherever the check does (and take it wherever the check does
// not), except where the check is knowingly stricter than the server.
#include "dac/BatchMove.h"
#include "dac/Connection.h"
#include "dac/MemTable.h"
#include "dac/RowCheck.h"
#include "dac/Table.h"
#include "dac/TestServers.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <set>

using namespace dac;

namespace {

using K = RdbmsKind;

FieldDefs defs() {
    FieldDefs d;
    d.add(QStringLiteral("Id"), FieldType::ftInteger, 0, true);
    d.add(QStringLiteral("Name"), FieldType::ftWideString, 5);
    d.add(QStringLiteral("Code"), FieldType::ftString, 3, true);
    d.add(QStringLiteral("Weight"), FieldType::ftFloat);
    d.add(QStringLiteral("Born"), FieldType::ftDate);
    d.add(QStringLiteral("Seen"), FieldType::ftDateTime);
    d.add(QStringLiteral("Notes"), FieldType::ftWideMemo);
    return d;
}

Row goodRow(int id) {
    return {id,
            QStringLiteral("abc"),
            QStringLiteral("SRB"),
            1.5,
            QDate(2020, 1, 2),
            QDateTime(QDate(2020, 1, 2), QTime(3, 4, 5), Qt::UTC),
            QStringLiteral("long text")};
}

struct Case {
    const char* name;
    int field;  // the value of this field of the second row
    QVariant value;
    std::set<K> refusedOn;  // where the check refuses the row
    QString rule;           // part of the fault's rule
    // Where the server takes the row all the same and the check is stricter on purpose: the server would
    // store another value (a date MySQL cannot hold, a key SQLite makes up, NaN as NULL) or the value lies
    // outside the server's documented range.
    std::set<K> serverTakesOn;
};

const QDateTime at(const QDate& d) { return QDateTime(d, QTime(12, 0), Qt::UTC); }

const std::vector<Case>& cases() {
    const std::set<K> servers{K::PostgreSQL, K::MySQL, K::Firebird};
    const std::set<K> all{K::SQLite, K::PostgreSQL, K::MySQL, K::Firebird};
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    static const std::vector<Case> list{
        {"a text of the column's size", 1, QStringLiteral("abcde"), {}, {}, {}},
        {"a text one character over",
         1,
         QStringLiteral("abcdef"),
         servers,
         QStringLiteral("at most 5 characters"),
         {}},
        {"five characters outside the BMP", 1, QStringLiteral("😀😀😀😀😀"), {}, {}, {}},
        {"six characters outside the BMP",
         1,
         QStringLiteral("😀😀😀😀😀😀"),
         servers,
         QStringLiteral("the value has 6"),
         {}},
        {"excess characters that are spaces", 1, QStringLiteral("abcde   "), {}, {}, {}},
        {"a narrow text over its size", 2, QStringLiteral("SRBX"), servers, QStringLiteral("VARCHAR(3)"), {}},
        {"a NUL character",
         1,
         QStringLiteral("a") + QChar(0) + QStringLiteral("b"),
         {K::PostgreSQL},
         QStringLiteral("U+0000"),
         {}},
        {"null in a required field",
         2,
         QVariant(QMetaType::fromType<QString>()),
         all,
         QStringLiteral("NOT NULL"),
         {}},
        {"NaN", 3, nan, {K::SQLite, K::MySQL}, QStringLiteral("NaN"), {K::SQLite}},  // SQLite: "stores NaN as
                                                                                     // NULL"
        {"an infinity", 3, inf, {K::MySQL}, QStringLiteral("infinity"), {}},
        {"a date in year 999",
         4,
         QDate(999, 12, 31),
         {K::MySQL},
         QStringLiteral("from 1000-01-01"),
         {K::MySQL}},
        {"a date in year 1", 4, QDate(1, 1, 1), {K::MySQL}, QStringLiteral("DATE"), {K::MySQL}},
        {"a date in 1 BC", 4, QDate(-1, 6, 1), {K::MySQL, K::Firebird}, QStringLiteral("DATE"), {K::MySQL}},
        {"a date before 4714-11-24 BC",
         4,
         QDate(-4714, 11, 23),
         servers,
         QStringLiteral("DATE holds dates from"),
         {K::MySQL}},
        {"a date after 9999",
         4,
         QDate(10000, 1, 1),
         {K::MySQL, K::Firebird},
         QStringLiteral("to 9999-12-31"),
         {K::MySQL}},
        {"a date-time after year 294276",
         5,
         at(QDate(294277, 1, 1)),
         servers,
         QStringLiteral("holds dates from"),
         {K::MySQL}},
        {"a date-time in year 999",
         5,
         at(QDate(999, 1, 1)),
         {K::MySQL},
         QStringLiteral("DATETIME"),
         {K::MySQL}},
        {"a long memo", 6, QString(100000, QLatin1Char('x')), {}, {}, {}},
        {"the key of the first row again", 0, 1, all, QStringLiteral("already in row 1"), {}},
        {"no key",
         0,
         QVariant(QMetaType::fromType<int>()),
         all,
         QStringLiteral("primary key needs a value"),
         {K::SQLite}},
    };
    return list;
}

class RowCheckOnServer : public ::testing::TestWithParam<K> {
protected:
    void SetUp() override {
        m_info = vxtest::serverInfo(GetParam());
        if (!m_info.missing.isEmpty()) GTEST_SKIP() << m_info.missing.toStdString();
        ASSERT_TRUE(m_dir.isValid());
        vxtest::openScratchDatabase(m_conn, m_info, m_dir.path(), QStringLiteral("check"));
        m_table = QStringLiteral("VxRowCheck") + QString::number(QCoreApplication::applicationPid());
    }
    void TearDown() override {
        if (!m_conn.isConnected()) return;
        Table t(&m_conn);
        t.setTableName(m_table);
        if (t.exists()) t.dropTable();
    }

    // Whether the server takes the rows: a fresh table, then the move with no error handler.
    bool serverTakes(const MemTable& rows, QString* message) {
        Table t(&m_conn);
        t.setTableName(m_table);
        t.fieldDefs() = defs();
        t.indexDefs().add(QStringLiteral("pk") + m_table, QStringLiteral("Id"), soPrimary);
        t.createTable(true);
        MemTableSource source(rows);
        BatchMove move;
        move.setReader(&source);
        move.setDestination(&m_conn, m_table);
        move.setOptions(poClearDestNoUndo | poSkipUnmatchedDestFields | poUseTransactions);
        try {
            move.execute();
            return true;
        } catch (const std::exception& e) {
            *message = QString::fromUtf8(e.what());
            return false;
        }
    }

    vxtest::ServerInfo m_info;
    QTemporaryDir m_dir;
    Connection m_conn;
    QString m_table;
};

TEST_P(RowCheckOnServer, RefusesWhatTheServerRefuses) {
    const K kind = GetParam();
    for (const Case& c : cases()) {
        SCOPED_TRACE(c.name);
        MemTable rows;
        rows.setFieldDefs(defs());
        rows.open();
        rows.append(goodRow(1));
        Row second = goodRow(2);
        second[c.field] = c.value;
        rows.append(second);

        RowCheck check(kind, m_table, defs(), {QStringLiteral("Id")});
        MemTableSource source(rows);
        const std::optional<RowFault> fault = check.check(source);
        const bool refused = c.refusedOn.count(kind) > 0;
        ASSERT_EQ(fault.has_value(), refused)
            << (fault ? fault->text().toStdString() : std::string("no fault"));
        if (fault) {
            EXPECT_EQ(fault->row, 2);
            EXPECT_EQ(fault->column, defs().at(c.field).name);
            EXPECT_TRUE(fault->rule.contains(c.rule)) << fault->text().toStdString();
            EXPECT_TRUE(fault->text().contains(QStringLiteral("table %1, row 2").arg(m_table)))
                << fault->text().toStdString();
        }

        QString message;
        const bool taken = serverTakes(rows, &message);
        const bool serverTakesAllTheSame = c.serverTakesOn.count(kind) > 0;
        EXPECT_EQ(taken, !refused || serverTakesAllTheSame) << message.toStdString();
    }
}

TEST(RowCheck, NamesTheRowTheKeyAndTheValueCutTo200Characters) {
    FieldDefs d = defs();
    MemTable rows;
    rows.setFieldDefs(d);
    rows.open();
    rows.append(goodRow(7));
    Row second = goodRow(9);
    second[1] = QString(300, QLatin1Char('y'));
    rows.append(second);
    RowCheck check(K::PostgreSQL, QStringLiteral("City"), d, {QStringLiteral("Id")});
    MemTableSource source(rows);
    const std::optional<RowFault> fault = check.check(source);
    ASSERT_TRUE(fault);
    EXPECT_EQ(fault->text(),
              QStringLiteral("PostgreSQL would refuse a row: table City, row 2 (Id 9), column Name, "
                             "value \"%1 ... (300 characters)\": VARCHAR(5) holds at most 5 "
                             "characters; the value has 300")
                  .arg(QString(200, QLatin1Char('y'))));
}

// Rows given with record numbers of their own, as a source that skips records it could not read gives them.
class NumberedRows : public RowSource {
public:
    NumberedRows(FieldDefs defs, std::vector<std::pair<qint64, int>> rows)
        : m_defs(std::move(defs)), m_rows(std::move(rows)) {}
    void open() override { m_next = 0; }
    void close() override {}
    const FieldDefs& fieldDefs() const override { return m_defs; }
    ReadStatus read(Row& row, ReadError&) override {
        if (m_next == m_rows.size()) return ReadStatus::End;
        m_number = m_rows[m_next].first;
        row = goodRow(m_rows[m_next++].second);
        return ReadStatus::Row;
    }
    qint64 recordNumber() const override { return m_number; }
    QString sourceName() const override { return QStringLiteral("numbered rows"); }

private:
    FieldDefs m_defs;
    std::vector<std::pair<qint64, int>> m_rows;
    size_t m_next = 0;
    qint64 m_number = 0;
};

// A repeated key names the row that held it first, whether the keys came in ascending order up to it or
// not, and whether the source's record numbers run one after the other or jump over records.
TEST(RowCheck, ARepeatedKeyNamesItsFirstRowInAnyOrder) {
    const struct {
        const char* name;
        std::vector<std::pair<qint64, int>> rows;  // (record number, key)
        qint64 faultRow;                           // 0: none
        qint64 firstRow;
    } cases[] = {
        {"ascending, all new", {{1, 1}, {2, 5}, {3, 9}}, 0, 0},
        {"the last key again", {{1, 5}, {2, 6}, {3, 6}}, 3, 2},
        {"an early key after the order broke", {{1, 5}, {2, 6}, {3, 2}, {4, 8}, {5, 6}}, 5, 2},
        {"out of order, all new", {{1, 5}, {2, 6}, {3, 2}, {4, 8}}, 0, 0},
        {"record numbers that jump", {{2, 10}, {3, 20}, {7, 30}, {8, 40}, {12, 5}, {13, 30}}, 13, 7},
        {"record numbers that jump, the last key again", {{1, 10}, {4, 20}, {9, 20}}, 9, 4},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        NumberedRows source(defs(), c.rows);
        RowCheck check(K::SQLite, QStringLiteral("T"), defs(), {QStringLiteral("Id")});
        const std::optional<RowFault> fault = check.check(source);
        if (c.faultRow == 0) {
            EXPECT_FALSE(fault) << (fault ? fault->text().toStdString() : "");
            continue;
        }
        ASSERT_TRUE(fault);
        EXPECT_EQ(fault->row, c.faultRow);
        EXPECT_EQ(fault->rule, QStringLiteral("the primary key value is already in row %1").arg(c.firstRow));
    }
    // the same through a memory table's stored rows
    MemTable rows;
    rows.setFieldDefs(defs());
    rows.open();
    for (const int id : {5, 6, 2, 8, 6}) rows.append(goodRow(id));
    RowCheck check(K::SQLite, QStringLiteral("T"), defs(), {QStringLiteral("Id")});
    MemTableSource source(rows);
    const std::optional<RowFault> fault = check.check(source);
    ASSERT_TRUE(fault);
    EXPECT_EQ(fault->row, 5);
    EXPECT_EQ(fault->rule, QStringLiteral("the primary key value is already in row 2"));
}

INSTANTIATE_TEST_SUITE_P(Servers, RowCheckOnServer,
                         ::testing::Values(K::SQLite, K::PostgreSQL, K::MySQL, K::Firebird),
                         [](const auto& info) { return rdbmsKindName(info.param).toStdString(); });

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
