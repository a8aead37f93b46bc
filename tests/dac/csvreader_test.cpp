// CSV reader: the shapes real exports take, typed values, and bad records that name file, record and
// column while the rest of the file is still read.
#include "dac/CsvReader.h"

#include <QBuffer>
#include <QDate>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace dac;

namespace {

// The reader finds these types by column name, so the order here need not be the file's, and a
// file may lack some of the columns or have others.
FieldDefs contentTypes() {
    FieldDefs d;
    d.add("id", FieldType::ftInteger, 0, true);
    d.add("food_id", FieldType::ftInteger, 0, true);
    d.add("orig_content", FieldType::ftFloat);
    d.add("citation", FieldType::ftMemo, 0, true);
    d.add("created_at", FieldType::ftDate);
    return d;
}

// The file is opened without the Text flag, so CR LF and invalid bytes reach the disk as given. It
// is closed when f goes out of scope, before the caller hands the path to a reader.
QString writeFile(const QTemporaryDir& dir, const char* name, const QByteArray& content) {
    const QString path = dir.filePath(QString::fromLatin1(name));
    QFile f(path);
    EXPECT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(content);
    return path;
}

// Good and bad records are kept apart, so their relative order is lost; each error carries its own
// record number.
struct Outcome {
    std::vector<Row> rows;
    std::vector<ReadError> errors;
};

// Opens the reader and reads to the end. A bad record does not end the loop, which is how the
// tests see that reading goes on after it. An exception from open() is passed on to the test.
Outcome readAll(CsvReader& r) {
    Outcome o;
    r.open();
    Row row;
    ReadError err;
    // The reader fills the same row and err on each call, so both are copied into the outcome
    // before the next read.
    for (;;) {
        const auto s = r.read(row, err);
        if (s == RowSource::ReadStatus::End) break;
        if (s == RowSource::ReadStatus::Row)
            o.rows.push_back(row);
        else
            o.errors.push_back(err);
    }
    return o;
}

}  // namespace

TEST(CsvReader, ReadsHeaderQuotesLineBreaksDatesAndNulls) {
    QTemporaryDir dir;
    // The BOM stands directly before ID: were it kept as part of the name, the column would not
    // get its integer type. Line ends are mixed on purpose, one line break is inside quotes, and
    // the blank line must not count as a record.
    const QByteArray csv =
        "\xEF\xBB\xBF"
        "ID,food_id,orig_content,citation,created_at,extra\r\n"
        "1,10,0.1,\"Smith, J. \"\"Apples\"\"\",2021-03-04,x\r\n"
        "2,11,,\"line one\nline two\",,\"\"\r\n"
        "\r\n"
        "3,12,-1.5e-3,\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82,2024-02-29,\n"
        "4,13,1e308,plain,2000-01-01,last";  // no line end after the last record
    const QString path = writeFile(dir, "Contents_Master.csv", csv);
    CsvReader r(path, contentTypes());
    const Outcome o = readAll(r);
    EXPECT_TRUE(o.errors.empty());
    ASSERT_EQ(o.rows.size(), 4u);
    // The names keep the file's spelling, although the types were given for "id" in lower case.
    EXPECT_EQ(r.headerNames(),
              (QStringList{"ID", "food_id", "orig_content", "citation", "created_at", "extra"}));
    EXPECT_EQ(r.fieldDefs().at(0).type, FieldType::ftInteger);   // typed by name without regard to case
    EXPECT_EQ(r.fieldDefs().at(5).type, FieldType::ftWideMemo);  // unknown columns are texts

    EXPECT_EQ(o.rows[0].at(0), QVariant(1));
    // An exact comparison: the text has to become the same double as the literal in C++.
    EXPECT_EQ(o.rows[0].at(2).toDouble(), 0.1);
    EXPECT_EQ(o.rows[0].at(3).toString(), "Smith, J. \"Apples\"");
    EXPECT_EQ(o.rows[0].at(4).toDate(), QDate(2021, 3, 4));
    // Nothing between two commas is a null, even in a number column.
    EXPECT_TRUE(o.rows[1].at(2).isNull());
    EXPECT_EQ(o.rows[1].at(3).toString(), "line one\nline two");
    EXPECT_TRUE(o.rows[1].at(4).isNull());
    EXPECT_FALSE(o.rows[1].at(5).isNull());  // "" is an empty text, not a null
    EXPECT_EQ(o.rows[1].at(5).toString(), "");
    EXPECT_EQ(o.rows[2].at(2).toDouble(), -1.5e-3);
    EXPECT_EQ(o.rows[2].at(3).toString(), QString::fromUtf8("Привет"));
    // The record ends right after a comma. That still makes a sixth field, unquoted and empty, and
    // therefore null.
    EXPECT_TRUE(o.rows[2].at(5).isNull());
    EXPECT_EQ(o.rows[3].at(2).toDouble(), 1e308);
    EXPECT_EQ(o.rows[3].at(5).toString(), "last");
}

TEST(CsvReader, BadRecordsNameFileRecordAndColumnAndReadingGoesOn) {
    QTemporaryDir dir;
    // Records 1 and 10 are good, the others bad. In record 6 the byte C3 announces a two-byte
    // character, but 28 cannot continue one. Record 8 exceeds 2147483647, the largest 32-bit
    // integer. Record 9 takes two lines, so record 10 shows that records are counted and not
    // lines.
    const QByteArray csv =
        "id,food_id,orig_content,citation,created_at\n"
        "1,10,0.5,ok,2021-03-04\n"
        "2,11,0.5,ok,2021-03-04,surplus\n"
        "3,12,0.5,ok\n"
        "4,x12,0.5,ok,2021-03-04\n"
        "5,14,0.5,ok,04.03.2021\n"
        "6,15,0.5,bad \xC3\x28 utf8,2021-03-04\n"
        "7,16,zero,ok,2021-03-04\n"
        "8,3000000000,0.5,ok,2021-03-04\n"
        "9,\"multi\nline\",0.5,ok,2021-02-30\n"
        "10,19,0.5,ok,2021-03-04\n"
        "11,20,0.5,\"never closed,2021-03-04\n";
    const QString path = writeFile(dir, "bad.csv", csv);
    CsvReader r(path, contentTypes());
    const Outcome o = readAll(r);
    ASSERT_EQ(o.rows.size(), 2u);
    EXPECT_EQ(o.rows[0].at(0).toInt(), 1);
    EXPECT_EQ(o.rows[1].at(0).toInt(), 10);

    // The header is not counted, so the first line of data is record 1. A surplus is reported at
    // the first extra column (6) and a shortage at the first missing one (5). Record 9 also has an
    // impossible date, but the earlier column is the one reported. Column 0 means that no single
    // column is to blame.
    const struct {
        qint64 record;
        int column;
        const char* text;
    } expected[] = {
        {2, 6, ": record 2, column 6: too many columns: 6, the header has 5"},
        {3, 5, ": record 3, column 5 \"created_at\": too few columns: 4, the header has 5"},
        {4, 2, ": record 4, column 2 \"food_id\": not an integer: \"x12\""},
        {5, 5, ": record 5, column 5 \"created_at\": not a date in the form yyyy-mm-dd: \"04.03.2021\""},
        {6, 4, ": record 6, column 4 \"citation\": not valid UTF-8"},
        {7, 3, ": record 7, column 3 \"orig_content\": not a number: \"zero\""},
        {8, 2, ": record 8, column 2 \"food_id\": integer out of range"},
        {9, 2, ": record 9, column 2 \"food_id\": not an integer"},
        {11, 0, ": record 11: a quote is not closed before the end of the file"},
    };
    // Fatal, because the loop indexes the errors by the expected list.
    ASSERT_EQ(o.errors.size(), std::size(expected));
    for (size_t i = 0; i < std::size(expected); ++i) {
        SCOPED_TRACE(expected[i].text);
        EXPECT_EQ(o.errors[i].record, expected[i].record);
        EXPECT_EQ(o.errors[i].column, expected[i].column);
        const std::string text = o.errors[i].text().toStdString();
        // rfind with start 0 is a test for a prefix: the message has to begin with the path. The
        // expected text may stand anywhere after it, so a row can give just a part, as record 9
        // does.
        EXPECT_EQ(text.rfind(path.toStdString(), 0), 0u) << text;
        EXPECT_NE(text.find(expected[i].text), std::string::npos) << text;
    }
}

TEST(CsvReader, UnreadableFilesAreFatal) {
    QTemporaryDir dir;
    // Faults in the header are fatal because no record can be assigned to columns without it. A
    // file with nothing but a BOM counts as empty. Name and NAME clash because column names are
    // matched without regard to case.
    const struct {
        const char* name;
        QByteArray content;
        const char* expected;
    } cases[] = {
        {"empty.csv", "", "empty file: no header line"},
        {"bom_only.csv", "\xEF\xBB\xBF", "empty file"},
        {"blank_name.csv", "id,,x\n1,2,3\n", "header line, column 2: empty field name"},
        {"repeated.csv", "id,Name,NAME\n", "header line, column 3: field name \"NAME\" repeats column 2"},
        {"bad_header.csv", "id,\xFF\n", "header line, column 2: name is not valid UTF-8"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QString path = writeFile(dir, c.name, c.content);
        CsvReader r(path);
        try {
            r.open();
            // Reached only when open() accepts the file; each case has to fail there, before any
            // record is read.
            ADD_FAILURE() << "no error";
        } catch (const RowSourceError& e) {
            EXPECT_NE(std::string(e.what()).find(path.toStdString() + ": " + c.expected), std::string::npos)
                << e.what();
        }
    }
    // Constructing the reader stays outside the check, so the missing file has to be reported by
    // open().
    CsvReader missing(dir.filePath("missing.csv"));
    EXPECT_THROW(missing.open(), RowSourceError);
}

TEST(CsvReader, RecordsSpanningReadChunksAreWhole) {
    // Records larger than one read chunk and a quote split across chunks.
    QByteArray csv = "id,citation\n";
    // The quoted field holds this twice, so it is longer than two chunks and cannot fit in one
    // read.
    const QByteArray big(CsvReader::kChunkBytes + 123, 'q');
    csv += "1,\"" + big + "\"\"" + big + "\"\n2,x\n";
    // The buffer works on csv itself and not on a copy, so csv has to outlive the buffer and the
    // reader. There is no path here; the name passed along stands in for it.
    QBuffer buf(&csv);
    buf.open(QIODevice::ReadOnly);
    CsvReader r(&buf, "memory", contentTypes());
    const Outcome o = readAll(r);
    ASSERT_EQ(o.rows.size(), 2u);
    // The doubled quote between the two halves counts as one character, hence the + 1.
    EXPECT_EQ(o.rows[0].at(1).toString().size(), 2 * big.size() + 1);
    EXPECT_EQ(o.rows[1].at(1).toString(), "x");
    // The number stays at the last record after the end has been reached.
    EXPECT_EQ(r.recordNumber(), 2);
}
