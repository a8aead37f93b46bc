// Master files: every value survives a write and a read exactly, and every kind of damage gives an error
// that names the file and what is wrong, never rows that were not verified.
#include "dac/MasterFile.h"

#include "AllFieldTypes.h"

#include "dac/MemTable.h"

#include <QDate>
#include <QDateTime>
#include <QFile>
#include <QTemporaryDir>
#include <QTime>

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstring>
#include <limits>

using namespace dac;

namespace {

// The rows in ValuesRoundTripExactly list twelve values in the order of these fields; a change to
// the shared list needs the same change there.
FieldDefs allTypes() { return vxtest::allFieldTypes(); }

// EXPECT is used because the ASSERT macros return without a value and so cannot stand in a
// function that returns one. If the file cannot be opened, the test is marked failed and goes on
// with empty bytes.
QByteArray readAll(const QString& path) {
    QFile f(path);
    EXPECT_TRUE(f.open(QIODevice::ReadOnly));
    return f.readAll();
}

// A failed ASSERT leaves only this helper, not the calling test. The file is closed when f goes
// out of scope, so a reader opened afterwards sees all the bytes.
void writeAll(const QString& path, const QByteArray& bytes) {
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(bytes);
}

// A MasterFileError from open() or readRow() passes through to the caller, and the rows read up to
// then are lost with it.
std::vector<Row> readRows(const QString& path) {
    MasterFileReader r(path);
    r.open();
    std::vector<Row> rows;
    Row row;
    while (r.readRow(row)) rows.push_back(row);
    return rows;
}

// The error a damaged file gives, or "" when it reads through.
std::string readError(const QString& path) {
    // Only MasterFileError is turned into text. An exception of another type escapes and fails the
    // test, so damage must be reported through this one type.
    try {
        readRows(path);
    } catch (const MasterFileError& e) {
        return e.what();
    }
    return {};
}

}  // namespace

TEST(MasterFile, ValuesRoundTripExactly) {
    QTemporaryDir dir;
    const QString path = dir.filePath("values.fdmem");
    // The values sit at the edges of their types: the double next above 1.0, the largest one, the
    // smallest above zero, the limits of 16-bit and 64-bit integers. 02:30 on 31 March 2024 does
    // not exist in the local time of much of Europe, where the clocks went forward, so a
    // conversion through local time could shift it. The byte array is given its length because it
    // starts with a zero byte.
    const std::vector<Row> rows = {
        {1, QString::fromUtf8("Zaječar"), "SRB", QString::fromUtf8("مرحبا\nПривет, \"мир\"\r\n"), 0.1,
         QVariant::fromValue(qlonglong(1) << 60), -32768, true, QDate(2021, 3, 4),
         QDateTime(QDate(2024, 3, 31), QTime(2, 30, 0, 5), Qt::UTC), QTime(23, 59, 59, 999),
         QByteArray("\x00\x01\xFF", 3)},
        // Nulls everywhere but the key; an empty text is not a null.
        {2, "", QVariant(), QVariant(), QVariant(), QVariant(), QVariant(), QVariant(), QVariant(),
         QVariant(), QVariant(), QVariant()},
        {3, "x", "A", "", std::nextafter(1.0, 2.0),
         QVariant::fromValue(std::numeric_limits<qlonglong>::min()), 32767, false, QDate(1, 1, 1),
         QDateTime(QDate(9999, 12, 31), QTime(23, 59, 59), Qt::UTC), QTime(0, 0), QByteArray()},
        {4, QString::fromUtf8("\U0001F600 emoji"), "B", "m", -0.0, 0, 0, true, QDate(1970, 1, 1),
         QDateTime(QDate(2000, 2, 29), QTime(12, 0), Qt::UTC), QTime(12, 0), QByteArray(1000, 'z')},
        {5, "d", "C", "m", DBL_MAX, 1, 1, false, QDate(2100, 12, 31),
         QDateTime(QDate(1900, 1, 1), QTime(0, 0), Qt::UTC), QTime(1, 2, 3), QByteArray("a")},
        {6, "d", "C", "m", 4.9e-324, 1, 1, false, QDate(2100, 12, 31),
         QDateTime(QDate(1900, 1, 1), QTime(0, 0), Qt::UTC), QTime(1, 2, 3), QByteArray("a")},
    };
    {
        // The block ends the writer's life before the reader opens the file. finish() must come
        // first, since a writer destroyed without it leaves nothing under the target's name.
        MasterFileWriter w(path, allTypes());
        for (const Row& r : rows) w.writeRow(r);
        w.finish();
    }
    MasterFileReader r(path);
    r.open();
    EXPECT_EQ(r.fieldDefs(), allTypes());
    EXPECT_EQ(r.rowCount(), rows.size());
    Row got;
    for (const Row& want : rows) {
        ASSERT_TRUE(r.readRow(got));
        SCOPED_TRACE(want.at(0).toInt());
        for (int i = 0; i < want.size(); ++i) {
            SCOPED_TRACE(allTypes().at(i).name.toStdString());
            EXPECT_EQ(got.at(i).isNull(), want.at(i).isNull());
            // Checked before nulls are skipped, so a null must also carry the type of its column
            // and not be a bare QVariant.
            EXPECT_EQ(got.at(i).metaType(), metaTypeFor(allTypes().at(i).type));
            if (want.at(i).isNull()) continue;
            if (allTypes().at(i).type == FieldType::ftFloat) {
                // The bytes are compared because == holds for -0.0 and 0.0, and a lost sign would
                // go unnoticed.
                const double a = got.at(i).toDouble(), b = want.at(i).toDouble();
                EXPECT_EQ(std::memcmp(&a, &b, sizeof a), 0) << a << " vs " << b;  // bit-exact, -0.0 included
            } else {
                EXPECT_EQ(got.at(i), want.at(i)) << got.at(i).toString().toStdString();
            }
        }
    }
    EXPECT_FALSE(r.readRow(got));
    EXPECT_FALSE(r.readRow(got));  // stays at the end
}

// Files already written carry this sum; it must stay the standard CRC-32, also when taken in pieces.
TEST(MasterFile, ChecksumIsTheStandardCrc32InOneGoOrInPieces) {
    const QByteArray check("123456789");
    EXPECT_EQ(crc32(check.constData(), check.size()), 0xCBF43926u);
    // The nine digits are split into 4 and 5, and the sum of "1234" is passed as the start for
    // "56789". The result must equal the sum taken in one go.
    EXPECT_EQ(crc32(check.constData() + 4, 5, crc32(check.constData(), 4)), 0xCBF43926u);
    // No bytes give 0, which is also the start value when none is passed.
    EXPECT_EQ(crc32(check.constData(), 0), 0u);
    // Zero bytes have to count: a sum that passed over them would return 0 here, as for no bytes.
    const QByteArray zeros(4096, '\0');
    EXPECT_EQ(crc32(zeros.constData(), zeros.size()), 0xC71C0011u);
}

TEST(MasterFile, ManyBlocksStreamWithVerifiedChecksums) {
    QTemporaryDir dir;
    const QString path = dir.filePath("many.fdmem");
    FieldDefs d;
    d.add("No", FieldType::ftInteger, 0, true);
    d.add("Text", FieldType::ftWideString, 200);
    const int n = 5000;
    {
        MasterFileWriter w(path, d);
        // Row 1 is filled with 'b', row 2 with 'c', and row 26 with 'a' again, so neighbouring
        // rows differ. The 5000 texts make 500000 bytes, enough to need several blocks.
        for (int i = 1; i <= n; ++i) w.writeRow({i, QString(100, QChar(u'a' + i % 26))});
        w.finish();
        EXPECT_EQ(w.rowsWritten(), quint64(n));
    }
    MasterFileReader r(path);
    std::vector<MasterFileBlockInfo> blocks;
    // Set before open() so that no block can be missed. The lambda fills blocks by reference, so
    // the vector must outlive the reading.
    r.setBlockObserver([&](const MasterFileBlockInfo& b) { blocks.push_back(b); });
    r.open();
    Row row;
    // Raised before each comparison, so the keys must run 1, 2, 3 without a gap. After the loop it
    // is also the number of rows read.
    int i = 0;
    while (r.readRow(row)) ASSERT_EQ(row.at(0).toInt(), ++i);
    EXPECT_EQ(i, n);
    ASSERT_GT(blocks.size(), 2u);
    quint64 rows = 0;
    for (const auto& b : blocks) {
        rows += b.rows;
        // A block may run somewhat over its target. One row takes 110 bytes here, 1 + 4 for No and
        // 1 + 4 + 100 for Text, so the allowance covers several rows.
        EXPECT_LE(b.bytes, quint32(MasterFileWriter::kBlockTarget + 1000));
    }
    EXPECT_EQ(rows, quint64(n));
}

TEST(MasterFile, DamagedFilesNameTheFileAndTheFault) {
    QTemporaryDir dir;
    const QString good = dir.filePath("good.fdmem");
    FieldDefs d;
    d.add("No", FieldType::ftInteger, 0, true);
    d.add("Text", FieldType::ftWideString, 20);
    {
        MasterFileWriter w(good, d);
        for (int i = 1; i <= 3000; ++i) w.writeRow({i, QStringLiteral("row %1 text text text").arg(i)});
        w.finish();
    }
    const QByteArray bytes = readAll(good);
    // The markers are found by searching the bytes, which works because no row text contains
    // "BLK1" or "END1".
    const qsizetype firstBlock = bytes.indexOf("BLK1");
    const qsizetype endMarker = bytes.lastIndexOf("END1");
    ASSERT_GT(firstBlock, 0);
    ASSERT_GT(endMarker, firstBlock);

    // Changes one bit of one byte in a copy, so the cases do not affect each other.
    auto flip = [&](qsizetype at) {
        QByteArray b = bytes;
        b[at] = char(b[at] ^ 0x40);
        return b;
    };
    QByteArray otherVersion = bytes;
    // Byte 8 is covered by the header checksum, which is not corrected here. The expected message
    // therefore requires the reader to look at the version before the checksum; in the other order
    // a file of another version would be reported as damaged.
    otherVersion[8] = 2;
    QByteArray extra = bytes + "x";
    QByteArray pending = bytes;
    // A writer that died before it could set the row count leaves the pending mark with a valid checksum.
    {
        QByteArray head = bytes.left(firstBlock);
        // Bytes 20 to 27 hold the row count, and all ones is the pending mark.
        for (int i = 20; i < 28; ++i) head[i] = char(0xFF);
        // The header checksum lies in bytes 28 to 31 and leaves itself out: it is taken over bytes
        // 8 to 27 and then continued from byte 32 to the end of the field list. It is stored low
        // byte first. Without this correction the reader would report a checksum mismatch and not
        // the unfinished writer.
        const quint32 crc = crc32(head.constData() + 8, 20);
        quint32 c = crc32(head.constData() + 32, head.size() - 32, crc);
        for (int i = 0; i < 4; ++i) head[28 + i] = char((c >> (8 * i)) & 0xFF);
        pending = head + bytes.mid(firstBlock);
    }

    const struct {
        const char* name;
        QByteArray content;
        // Part of the message. The offsets in the cases choose the fault: byte 40 lies in the
        // field list, firstBlock + 1 in the block's marker, and firstBlock + 40 past the 16-byte
        // block header, in the rows.
        const char* expected;
    } cases[] = {
        {"empty file", QByteArray(), "truncated: the header"},
        {"not a master file", QByteArray("id,name\n1,x\n"), "truncated"},
        {"bad magic", QByteArray("PK\x03\x04") + bytes.mid(4), "not a master file (bad magic number)"},
        {"other version", otherVersion, "format version 2, this program reads version 1"},
        {"header damaged", flip(40), "header checksum mismatch"},
        {"cut in the field list", bytes.left(40), "truncated: the field list"},
        {"cut in a block", bytes.left(firstBlock + 100), "truncated: the rows of block 1"},
        {"cut before the end marker", bytes.left(endMarker), "truncated: a block header"},
        {"row data damaged", flip(firstBlock + 40), "block 1 at byte"},
        {"block header damaged", flip(firstBlock + 1), "not a block"},
        {"trailing bytes", extra, "unexpected bytes after the end marker"},
        {"unfinished writer", pending, "incomplete: the writer did not finish the file"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The case name becomes the file name, so "row data damaged" is written to
        // row_data_damaged.fdmem. The last check of this test opens that file by name, and
        // renaming the case would break it.
        const QString path = dir.filePath(QString::fromLatin1(c.name).replace(' ', '_') + ".fdmem");
        writeAll(path, c.content);
        const std::string err = readError(path);
        EXPECT_NE(err.find(path.toStdString() + ": "), std::string::npos) << err;
        EXPECT_NE(err.find(c.expected), std::string::npos) << err;
    }
    // This file is never written, so the error comes from opening it and not from its content.
    EXPECT_NE(readError(dir.filePath("missing.fdmem")).find("file not found"), std::string::npos);
    EXPECT_NE(readError(dir.filePath("row_data_damaged.fdmem")).find("checksum mismatch"), std::string::npos);
}

// A value the format cannot hold, behind a block checksum that is right (a writer's fault, not the disk's):
// refused with the same reason whether the rows are read one by one, or loaded into a memory table of the
// file's own layout (whose rows are checked where they lie and kept as bytes) or of another.
TEST(MasterFile, ImpossibleValuesAreRefusedHoweverTheFileIsRead) {
    QTemporaryDir dir;
    FieldDefs d;
    d.add("No", FieldType::ftInteger, 0, true);
    d.add("Name", FieldType::ftWideString, 20);
    d.add("Clock", FieldType::ftTime);
    d.add("Small", FieldType::ftSmallint);
    d.add("Flag", FieldType::ftBoolean);
    const QString good = dir.filePath("good.fdmem");
    {
        MasterFileWriter w(good, d);
        w.writeRow({1, "QQQQ", QTime(1, 2, 3), 5, true});
        w.finish();
    }
    const QByteArray bytes = readAll(good);
    // the only row: No at 0 (marker) and 1, Name at 5, its length at 6 and text at 10, Clock at 14 and 15,
    // Small at 19 and 20, Flag at 24 and 25
    const qsizetype payload = bytes.indexOf("BLK1") + 16;
    // Overwrites as many bytes as it inserts, so the offsets and the stored length stay true. The
    // checksum is then renewed, so that the refusal comes from the check of the value and not from
    // the checksum.
    auto patched = [&](qsizetype at, QByteArray with) {
        QByteArray b = bytes;
        b.replace(payload + at, with.size(), with);
        // The two low bytes of the length are enough, as the only row is 26 bytes long: its last
        // value, Flag, is at 25.
        const quint32 length = quint32(bytes.at(payload - 8) & 0xFF) | quint32(bytes.at(payload - 7) & 0xFF) << 8;
        const quint32 c = crc32(b.constData() + payload, qsizetype(length));
        for (int i = 0; i < 4; ++i) b[payload - 4 + i] = char((c >> (8 * i)) & 0xFF);
        return b;
    };
    const struct {
        const char* name;
        QByteArray content;
        // The end of the full message, which is compared whole further down. Numbers are stored
        // low byte first: 40 9C 00 00 is 0x9C40, or 40000, above the 32767 a small integer can
        // hold. The length FF 00 00 00 is 255, while only 16 bytes of the row follow it.
        const char* expected;
    } cases[] = {
        {"bad null marker", patched(0, "\x07"), "field \"No\": bad null marker 7"},
        {"text not UTF-8", patched(10, "\xFF"), "field \"Name\": text is not valid UTF-8"},
        {"text longer than the row", patched(6, QByteArray("\xFF\x00\x00\x00", 4)), "row ends inside field \"Name\""},
        {"time past midnight", patched(15, QByteArray("\x00\x5C\x26\x05", 4)), "field \"Clock\": impossible time"},
        {"small integer out of range", patched(20, QByteArray("\x40\x9C\x00\x00", 4)),
         "field \"Small\": value 40000 out of range"},
        {"boolean neither 0 nor 1", patched(25, "\x02"), "field \"Flag\": bad boolean 2"},
    };
    FieldDefs otherLayout = d;
    otherLayout = FieldDefs();
    // The same fields in reverse order, Flag first and No last, so the columns of the file no
    // longer stand where the table has them.
    for (int i = d.count() - 1; i >= 0; --i) otherLayout.add(d.at(i));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QString path = dir.filePath(QString::fromLatin1(c.name).replace(' ', '_') + ".fdmem");
        writeAll(path, c.content);
        // The byte named in the message is where the block's marker starts, 16 before the rows.
        const std::string expected = path.toStdString() + ": row 1 (block 1 at byte " +
                                     std::to_string(payload - 16) + "): " + c.expected;
        EXPECT_EQ(readError(path), expected);
        // A new table for each layout, so nothing from one load can influence the next. Both must
        // give the very text that reading row by row gave.
        for (const FieldDefs& layout : {d, otherLayout}) {
            MemTable t;
            t.setFieldDefs(layout);
            try {
                t.loadFromFile(path);
                ADD_FAILURE() << "loaded";
            } catch (const MasterFileError& e) {
                EXPECT_EQ(std::string(e.what()), expected);
            }
        }
    }
}

TEST(MasterFile, NoRowOfADamagedBlockIsHandedOut) {
    QTemporaryDir dir;
    const QString path = dir.filePath("t.fdmem");
    FieldDefs d;
    d.add("No", FieldType::ftInteger);
    {
        MasterFileWriter w(path, d);
        for (int i = 1; i <= 10; ++i) w.writeRow({i});
        w.finish();
    }
    QByteArray b = readAll(path);
    b[b.size() - 20] = char(b[b.size() - 20] ^ 1);  // inside the only block's rows
    writeAll(path, b);
    MasterFileReader r(path);
    // Succeeds, because the header is intact; the rows are not checked until they are asked for.
    r.open();
    Row row;
    // The changed bit lies in a later row, yet already the first call throws. The checksum covers
    // the block as a whole, so no row may be handed out before all of it has been verified.
    EXPECT_THROW(r.readRow(row), MasterFileError);
    EXPECT_EQ(r.rowsRead(), 0u);
}

TEST(MasterFile, WriterRejectsBadInputAndLeavesNoHalfFile) {
    QTemporaryDir dir;
    const QString path = dir.filePath("w.fdmem");
    FieldDefs d;
    d.add("No", FieldType::ftInteger);
    d.add("Day", FieldType::ftDate);
    {
        MasterFileWriter w(path, d);
        // Text in the form yyyy-mm-dd is accepted for a date field. This row is good, so the next
        // one is numbered 2 in the error.
        w.writeRow({1, "2021-03-04"});
        try {
            w.writeRow({2, "04.03.2021"});
            FAIL() << "no error";
        } catch (const MasterFileError& e) {
            EXPECT_NE(std::string(e.what()).find("row 2: field \"Day\": not a date"), std::string::npos)
                << e.what();
        }
        // 2 to the power of 40 does not fit a 32-bit integer field and must be refused, not cut
        // down. The null Day is allowed, so No is the only fault in this row.
        EXPECT_THROW(w.writeRow({QVariant::fromValue(qlonglong(1) << 40), QVariant()}), MasterFileError);
        // One value for two fields: a short row is refused and not filled up with nulls.
        EXPECT_THROW(w.writeRow({1}), MasterFileError);
        // Destroyed without finish(): nothing under the target's name.
    }
    EXPECT_FALSE(QFile::exists(path));

    // Names that differ only in case count as repeated, as "A" and "a" do here.
    const struct {
        const char* name;
        FieldDefs defs;
    } badDefs[] = {
        {"no fields", FieldDefs()},
        {"repeated name",
         [] {
             FieldDefs x;
             x.add("A", FieldType::ftInteger);
             x.add("a", FieldType::ftString, 3);
             return x;
         }()},
        {"unknown type",
         [] {
             FieldDefs x;
             x.add("A", FieldType::ftUnknown);
             return x;
         }()},
    };
    for (const auto& c : badDefs) {
        SCOPED_TRACE(c.name);
        // The constructor itself must throw, before any row is written. All cases share one path,
        // so the check after each shows whether that case left a file behind.
        EXPECT_THROW(MasterFileWriter(dir.filePath("bad.fdmem"), c.defs), MasterFileError);
        EXPECT_FALSE(QFile::exists(dir.filePath("bad.fdmem")));
    }
}

TEST(MasterFile, SourceStreamsRowsWithNumbers) {
    QTemporaryDir dir;
    const QString path = dir.filePath("s.fdmem");
    FieldDefs d;
    d.add("No", FieldType::ftInteger);
    {
        MasterFileWriter w(path, d);
        for (int i = 1; i <= 3; ++i) w.writeRow({i * 10});
        w.finish();
    }
    MasterFileSource src(path);
    src.open();
    // Known right after open(), before a row has been read.
    EXPECT_EQ(src.expectedCount(), 3);
    Row row;
    ReadError err;
    for (int i = 1; i <= 3; ++i) {
        ASSERT_EQ(src.read(row, err), RowSource::ReadStatus::Row);
        // Record numbers count rows from 1 and do not depend on the content: record 2 holds the
        // value 20.
        EXPECT_EQ(src.recordNumber(), i);
        EXPECT_EQ(row.at(0).toInt(), i * 10);
    }
    EXPECT_EQ(src.read(row, err), RowSource::ReadStatus::End);
}

TEST(ContentChecksum, SameRowsInAnyOrderAndServerTypesMatchChangesDoNot) {
    FieldDefs d;
    d.add("No", FieldType::ftInteger);
    d.add("Name", FieldType::ftWideString, 20);
    d.add("Day", FieldType::ftDate);
    d.add("At", FieldType::ftDateTime);
    d.add("Amount", FieldType::ftFloat);
    const std::vector<Row> master = {
        {1, QString::fromUtf8("Zaječar"), QDate(2021, 3, 4),
         QDateTime(QDate(2021, 3, 4), QTime(10, 0), Qt::UTC), 0.1},
        {2, "", QVariant(), QVariant(), -2.5},
        {3, QVariant(), QDate(1999, 12, 31), QDateTime(QDate(2000, 1, 1), QTime(0, 0, 0, 5), Qt::UTC),
         1e-300},
    };
    // The same rows as a server might give them back: other order, 64-bit integers, dates as text,
    // date-times in local time.
    const std::vector<Row> fromServer = {
        {QVariant::fromValue(qlonglong(3)), QVariant(), "1999-12-31",
         QDateTime(QDate(2000, 1, 1), QTime(0, 0, 0, 5)), 1e-300},
        {QVariant::fromValue(qlonglong(1)), QString::fromUtf8("Zaječar"), "2021-03-04", "2021-03-04 10:00:00",
         0.1},
        {QVariant::fromValue(qlonglong(2)), "", QVariant(), QVariant(), -2.5},
    };
    // Both sums are built on the same field definitions, which give the types to which the
    // differing forms must be brought. Only then can a 64-bit 3 equal a 32-bit 3, and "1999-12-31"
    // the date it spells.
    ContentChecksum a(d), b(d);
    for (const Row& r : master) a.add(r);
    for (const Row& r : fromServer) b.add(r);
    EXPECT_EQ(a.rows(), 3);
    EXPECT_EQ(a.value(), b.value());
    EXPECT_EQ(a.text().size(), 16);

    // Each case replaces one cell of master, with row and field counted from 0: row 2, field 3 is
    // the date-time with 5 milliseconds, and the change drops them.
    const struct {
        const char* name;
        int row;
        int field;
        QVariant value;
    } changes[] = {
        {"empty text becomes null", 1, 1, QVariant()},
        {"null becomes empty text", 2, 1, QString("")},
        {"float off by one bit", 0, 4, std::nextafter(0.1, 1.0)},
        {"date a day later", 0, 2, QDate(2021, 3, 5)},
        {"millisecond lost", 2, 3, QDateTime(QDate(2000, 1, 1), QTime(0, 0), Qt::UTC)},
    };
    for (const auto& c : changes) {
        SCOPED_TRACE(c.name);
        // A fresh copy for each case, so that the changes do not add up and each is tested alone.
        std::vector<Row> rows = master;
        rows[size_t(c.row)][c.field] = c.value;
        ContentChecksum x(d);
        for (const Row& r : rows) x.add(r);
        EXPECT_NE(x.value(), a.value());
    }
    // A row duplicated or missing changes the sum too.
    ContentChecksum doubled(d);
    for (const Row& r : master) doubled.add(r);
    // The sum ignores the order of rows but not their number: the first row added a second time
    // must change it.
    doubled.add(master[0]);
    EXPECT_NE(doubled.value(), a.value());
}
