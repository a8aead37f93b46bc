// Memory tables: loading master files (with their keys), the cursor, filters, and the table as a source.
#include "dac/MemTable.h"

#include "dac/MasterFile.h"

#include "AllFieldTypes.h"

#include <QTemporaryDir>

#include <limits>

#include <gtest/gtest.h>

using namespace dac;

namespace {

// The layout the test files are written with. It differs from tableDefs() in two types, ftInteger
// against ftAutoInc and ftWideString against ftString, and a load accepts both differences. A file
// with ftDate where the table has ftInteger is refused.
FieldDefs fileDefs() {
    FieldDefs d;
    d.add("CategoryNo", FieldType::ftInteger, 0, true);
    d.add("CategoryIdxNo", FieldType::ftInteger, 0, true);
    d.add("C_Text", FieldType::ftWideString, 45);
    d.add("C_Lingvo", FieldType::ftString, 2);
    return d;
}

// The memory-table form: the key as auto-increment, the text narrow as for some servers.
FieldDefs tableDefs() {
    FieldDefs d;
    d.add("CategoryNo", FieldType::ftAutoInc, 0, true);
    d.add("CategoryIdxNo", FieldType::ftInteger, 0, true);
    d.add("C_Text", FieldType::ftString, 45);
    d.add("C_Lingvo", FieldType::ftString, 2);
    return d;
}

// Each row needs one value per field, in the order of defs. finish() runs before the path is
// handed back, so a caller opens a completed file. The file lasts only as long as dir, which
// deletes its folder when destroyed.
QString writeFile(const QTemporaryDir& dir, const QString& name, const FieldDefs& defs,
                  const std::vector<Row>& rows) {
    const QString path = dir.filePath(name);
    MasterFileWriter w(path, defs);
    for (const Row& r : rows) w.writeRow(r);
    w.finish();
    return path;
}

// The keys go up in tens so that stored keys cannot be mistaken for generated ones. The highest is
// 50, so the first generated key is 51. The two "en" rows are not adjacent, which lets a language
// filter skip rows in between.
const std::vector<Row> kRows = {
    {10, 1, "Desserts", "en"}, {20, 1, QString::fromUtf8("حلويات"), "ar"}, {30, 2, "Suppen", "de"},
    {40, 2, "Soups", "en"},    {50, 3, QString::fromUtf8("Супы"), "ru"},
};

// Walks the view with the table's own cursor and leaves it at the end, so a test must position the
// cursor again before it reads fields. The lower-case field name works because names are matched
// without regard to case.
std::vector<int> keysInView(MemTable& t) {
    std::vector<int> keys;
    for (t.first(); !t.eof(); t.next()) keys.push_back(t.fieldByName("categoryno").toInt());
    return keys;
}

}  // namespace

TEST(MemTable, LoadsKeysAsStoredAndBrowses) {
    QTemporaryDir dir;
    MemTable t;
    t.setFieldDefs(tableDefs());
    t.loadFromFile(writeFile(dir, "c.fdmem", fileDefs(), kRows));
    EXPECT_TRUE(t.isActive());
    EXPECT_EQ(t.recordCount(), 5);
    EXPECT_EQ(keysInView(t), (std::vector<int>{10, 20, 30, 40, 50}));  // stored keys, not 1..5

    t.first();
    EXPECT_TRUE(t.bof());
    EXPECT_EQ(t.fieldText("C_Lingvo"), "en");
    t.last();
    EXPECT_EQ(t.fieldText("c_lingvo"), "ru");
    EXPECT_EQ(t.fieldByName("C_Text").toString(), QString::fromUtf8("Супы"));
    EXPECT_EQ(t.recNo(), 5);
    t.next();  // past the end: stays on the last row
    EXPECT_TRUE(t.eof());
    EXPECT_EQ(t.recNo(), 5);
    // Being at the end does not count as a position of its own: the cursor is still on row 5, so
    // one step back gives row 4.
    t.prior();
    EXPECT_EQ(t.recNo(), 4);
    EXPECT_FALSE(t.eof());
    EXPECT_THROW(t.fieldByName("Nope"), std::invalid_argument);
    EXPECT_THROW(t.editFieldDefs(), std::logic_error);  // no changes while open

    // Appending fills only a missing key, above the highest one seen.
    t.append({QVariant(), 4, "Salads", "en"});
    // A given key is kept even when it is lower than those present, and it does not pull the
    // numbering back: the highest stays 51, so the next missing key becomes 52.
    t.append({7, 4, "Salate", "de"});
    t.append({QVariant(), 4, "Salatlar", "hu"});
    EXPECT_EQ(keysInView(t), (std::vector<int>{10, 20, 30, 40, 50, 51, 7, 52}));
}

// A file of the table's own layout is kept as its bytes; the rows must read back as the file gives them,
// nulls, extremes and every type included, and a missing auto-increment key is still filled.
TEST(MemTable, AFileOfTheTablesOwnLayoutReadsBackAsTheFileGivesIt) {
    QTemporaryDir dir;
    const FieldDefs d = vxtest::allFieldTypes();
    const std::vector<Row> rows = {
        {7, QString::fromUtf8("Zaječar \U0001F600"), "SRB", QString::fromUtf8("مرحبا\nПривет"), -0.0,
         QVariant::fromValue(std::numeric_limits<qlonglong>::min()), -32768, true, QDate(1, 1, 1),
         QDateTime(QDate(2024, 3, 31), QTime(2, 30, 0, 5), Qt::UTC), QTime(23, 59, 59, 999),
         QByteArray("\x00\x01\xFF", 3)},
        {QVariant(), "", QVariant(), QVariant(), QVariant(), QVariant(), QVariant(), QVariant(), QVariant(),
         QVariant(), QVariant(), QVariant()},
        {3, "x", "A", "", 0.1, 1, 32767, false, QDate(9999, 12, 31), QDateTime(QDate(1900, 1, 1), QTime(0, 0), Qt::UTC),
         QTime(0, 0), QByteArray()},
    };
    const QString path = writeFile(dir, "all.fdmem", d, rows);
    MemTable t;
    t.setFieldDefs(d);
    t.loadFromFile(path);
    // The expected rows come from a second reading of the file, not from the literals above, so
    // both sides hold values as the file format returns them.
    MasterFileReader r(path);
    r.open();
    Row want, got;
    for (int i = 0; i < int(rows.size()); ++i) {
        SCOPED_TRACE(i);
        ASSERT_TRUE(r.readRow(want));
        if (i == 1) want[0] = 8;  // the missing key: one above the highest before it
        // The same two Row objects serve every pass, so a value left over from the full first row
        // would show up against the nulls of the second.
        t.rowAt(i, got);
        EXPECT_EQ(got, want);
    }
    // Numbering goes on from the highest key, not from the last row's: the loaded keys are 7, 8
    // and 3, so this row gets 9.
    t.append({QVariant(), "y", "B", "", 0.0, 0, 0, false, QDate(), QDateTime(), QTime(), QByteArray()});
    t.last();
    EXPECT_EQ(t.fieldByName("Id").toInt(), 9);
}

// Row starts are kept in 4 bytes; a table past 4 GiB must still find each row where it begins.
TEST(MemTable, RowStartsPast4GiBAreFoundAgain) {
    const qsizetype g = qsizetype(1) << 32;
    // The starts ascend, as rows do in a table. 0, g and 5 * g share the same low four bytes, so
    // those alone cannot tell them apart. The steps from g + 3 to 3 * g + 7 and from 3 * g + 8 to
    // 5 * g each pass over a whole 4 GiB stretch in which no row begins.
    const std::vector<qsizetype> starts = {0, 5, g - 1, g, g + 3, 3 * g + 7, 3 * g + 8, 5 * g};
    RowStarts rows;
    for (const qsizetype at : starts) rows.push_back(at);
    ASSERT_EQ(rows.size(), starts.size());
    for (size_t i = 0; i < starts.size(); ++i) EXPECT_EQ(rows[i], starts[i]) << i;
}

TEST(MemTable, TakesTheFileDefinitionsWhenItHasNone) {
    QTemporaryDir dir;
    MemTable t;
    t.loadFromFile(writeFile(dir, "c.fdmem", fileDefs(), kRows));
    EXPECT_EQ(t.fieldDefs(), fileDefs());
    EXPECT_EQ(t.recordCount(), 5);
}

// A good file is loaded first, so that each refused load has five rows and a set of definitions it
// could damage.
TEST(MemTable, MismatchedOrBadFileKeepsWhatTheTableHeld) {
    QTemporaryDir dir;
    MemTable t;
    t.setFieldDefs(tableDefs());
    t.loadFromFile(writeFile(dir, "good.fdmem", fileDefs(), kRows));

    FieldDefs missing = fileDefs();
    missing = FieldDefs();
    for (int i = 0; i < 3; ++i) missing.add(fileDefs().at(i));
    FieldDefs extra = fileDefs();
    extra.add("C_Extra", FieldType::ftInteger);
    // Only CategoryIdxNo has a type the table refuses, so the message must name that field.
    FieldDefs wrongType;
    wrongType.add("CategoryNo", FieldType::ftInteger);
    wrongType.add("CategoryIdxNo", FieldType::ftDate);
    wrongType.add("C_Text", FieldType::ftWideString, 45);
    wrongType.add("C_Lingvo", FieldType::ftString, 2);

    const struct {
        const char* name;
        FieldDefs defs;
        std::vector<Row> rows;
        const char* expected;
    } cases[] = {
        {"missing field", missing, {{1, 1, "x"}}, "the file has no field \"C_Lingvo\""},
        {"extra field",
         extra,
         {{1, 1, "x", "en", 5}},
         "the file has a field \"C_Extra\" that the table does not define"},
        {"wrong type",
         wrongType,
         {{1, QDate(2020, 1, 1), "x", "en"}},
         "field \"CategoryIdxNo\" is ftDate in the file and ftInteger in the table"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QString path =
            writeFile(dir, QString::fromLatin1(c.name).replace(' ', '_') + ".fdmem", c.defs, c.rows);
        try {
            t.loadFromFile(path);
            // Records a failure without leaving the test, so the checks on the table's contents
            // still run for this case.
            ADD_FAILURE() << "no error";
        } catch (const MasterFileError& e) {
            EXPECT_NE(std::string(e.what()).find(path.toStdString()), std::string::npos) << e.what();
            EXPECT_NE(std::string(e.what()).find(c.expected), std::string::npos) << e.what();
        }
        EXPECT_EQ(t.recordCount(), 5);
        EXPECT_EQ(t.fieldDefs(), tableDefs());
    }
    EXPECT_THROW(t.loadFromFile(dir.filePath("absent.fdmem")), MasterFileError);
    EXPECT_EQ(t.recordCount(), 5);
}

TEST(MemTable, FilterNarrowsTheViewAndBadFilterChangesNothing) {
    QTemporaryDir dir;
    MemTable t;
    t.setFieldDefs(tableDefs());
    t.loadFromFile(writeFile(dir, "c.fdmem", fileDefs(), kRows));

    t.setFilter("CategoryNo<=30");
    EXPECT_EQ(t.recordCount(), 5);  // text alone does not filter
    t.setFiltered(true);
    EXPECT_EQ(t.recordCount(), 3);
    EXPECT_EQ(keysInView(t), (std::vector<int>{10, 20, 30}));
    t.last();
    EXPECT_EQ(t.fieldText("C_Lingvo"), "de");

    // With filtering on, a faulty text is refused at once, and both the old text and its view of
    // three rows stay in force.
    EXPECT_THROW(t.setFilter("CategoryNo<="), FilterError);
    EXPECT_EQ(t.filter(), "CategoryNo<=30");
    EXPECT_EQ(t.recordCount(), 3);

    t.setFilter("C_Lingvo = 'en'");
    EXPECT_EQ(keysInView(t), (std::vector<int>{10, 40}));
    // Both rows are stored, with keys 51 and 52, but only the "en" one enters the view. The total
    // is therefore 5 + 2 = 7 while three rows show.
    t.append({QVariant(), 9, "Bread", "en"});
    t.append({QVariant(), 9, "Brot", "de"});
    EXPECT_EQ(keysInView(t), (std::vector<int>{10, 40, 51}));
    EXPECT_EQ(t.totalCount(), 7);

    t.setFiltered(false);
    EXPECT_EQ(t.recordCount(), 7);

    MemTable u;
    u.setFieldDefs(tableDefs());
    // With filtering off, an unknown field name is accepted here and reported only when filtering
    // is switched on, which then stays off.
    u.setFilter("Nope = 1");
    EXPECT_THROW(u.setFiltered(true), FilterError);
    EXPECT_FALSE(u.filtered());
}

// With no current row, bof and eof hold together, the record number is 0, and reading a field
// gives null instead of throwing.
TEST(MemTable, EmptyViewHasNullValues) {
    MemTable t;
    t.setFieldDefs(tableDefs());
    t.open();
    t.first();
    EXPECT_TRUE(t.eof());
    EXPECT_TRUE(t.bof());
    EXPECT_EQ(t.recNo(), 0);
    EXPECT_TRUE(t.fieldByName("C_Text").isNull());
    EXPECT_EQ(t.fieldText("C_Text"), "");
}

TEST(MemTable, SourceGivesTheFilteredRowsAndSaveRoundTrips) {
    QTemporaryDir dir;
    MemTable t;
    t.setObjectName("FDMemTableCategory");
    t.setFieldDefs(tableDefs());
    t.loadFromFile(writeFile(dir, "c.fdmem", fileDefs(), kRows));
    t.setFilter("CategoryIdxNo IN (2, 3)");
    t.setFiltered(true);
    // Puts the cursor on the third of three rows, so that a source which moved it, or which began
    // reading at it, would be noticed below.
    t.last();

    MemTableSource src(t);
    src.open();
    // Counts the rows the filter lets through (30 and 40 with index 2, 50 with index 3), not the
    // five stored.
    EXPECT_EQ(src.expectedCount(), 3);
    EXPECT_EQ(src.sourceName(), "FDMemTableCategory");
    Row row;
    ReadError err;
    std::vector<int> keys;
    while (src.read(row, err) == RowSource::ReadStatus::Row) keys.push_back(row.at(0).toInt());
    EXPECT_EQ(keys, (std::vector<int>{30, 40, 50}));
    EXPECT_EQ(t.recNo(), 3);  // the table's cursor is untouched

    const QString saved = dir.filePath("saved.fdmem");
    // Saving ignores the filter: all five rows are written though three are in view. The new table
    // has no definitions of its own, so it takes those in the file, auto-increment key included.
    t.saveToFile(saved);
    MemTable u;
    u.loadFromFile(saved);
    EXPECT_EQ(u.recordCount(), 5);
    EXPECT_EQ(u.fieldDefs(), tableDefs());
}
