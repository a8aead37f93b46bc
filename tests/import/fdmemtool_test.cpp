// The master-file tool: typed headers, a CSV packed and unpacked to the same rows, and a bad CSV that is
// refused whole unless bad records may be skipped.
#include "FdMemTool.h"

#include "dac/MasterFile.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace dac;

namespace {

// Returning destroys the QFile, which flushes and closes it, so the content is on disk before the
// caller hands the path to the tool. EXPECT_ is used because ASSERT_ cannot be used in a function
// that returns a value.
QString write(const QTemporaryDir& dir, const char* name, const QByteArray& content) {
    const QString path = dir.filePath(QString::fromLatin1(name));
    QFile f(path);
    EXPECT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(content);
    return path;
}

QByteArray readAll(const QString& path) {
    QFile f(path);
    EXPECT_TRUE(f.open(QIODevice::ReadOnly));
    return f.readAll();
}

}  // namespace

TEST(FdMemTool, TypedNames) {
    // The name ends at the last colon, so "a:b:ftMemo" is a field named "a:b". The ft prefix, the
    // case of the type and a space after the colon are all optional, as "Day: date" shows, and "!"
    // sets the last member of the definition.
    const struct {
        const char* text;
        bool ok;
        FieldDef def;
    } cases[] = {
        {"CityNo:ftInteger!", true, {"CityNo", FieldType::ftInteger, 0, true}},
        {"CityName:WideString(35)", true, {"CityName", FieldType::ftWideString, 35, false}},
        {"Day: date", true, {"Day", FieldType::ftDate, 0, false}},
        {"a:b:ftMemo", true, {"a:b", FieldType::ftMemo, 0, false}},
        {"NoType", false, {}},
        {"X:ftNumber", false, {}},
        {"X:ftString(3", false, {}},
        {"X:ftString(-3)", false, {}},
        {":ftInteger", false, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        FieldDef d;
        QString why;
        EXPECT_EQ(fdmem::parseTypedName(QString::fromUtf8(c.text), &d, &why), c.ok) << why.toStdString();
        if (c.ok) {
            EXPECT_EQ(d, c.def);
            // The definition is turned into text and parsed again. Definitions are compared rather
            // than texts, since an accepted spelling such as "WideString(35)" need not come back
            // letter for letter.
            FieldDef back;
            EXPECT_TRUE(fdmem::parseTypedName(fdmem::typedName(d), &back, &why));
            EXPECT_EQ(back, d);
        }
    }
}

TEST(FdMemTool, PackUnpackRoundTripsValuesAndNulls) {
    QTemporaryDir dir;
    // The result is compared byte for byte, so each value is already in the form unpack writes.
    // Row 2 has a quoted empty string where row 3 has nothing, which keeps empty text apart from
    // null. Row 4 holds a comma, doubled quotes, a line break inside quotes and a negative zero.
    const QByteArray csv =
        "CityNo:ftInteger!,CityName:ftWideString(35),Founded:ftDate,Area:ftFloat\n"
        "1,\"Kabul\",1504-01-01,1028.24\n"
        "2,\"\",,0.1\n"
        "3,,2000-02-29,\n"
        "4,\"Zaječar, \"\"SRB\"\"\nline 2\",1900-12-31,-0\n";
    const QString in = write(dir, "in.csv", csv);
    QString o, e;
    QTextStream out(&o), err(&e);
    ASSERT_EQ(fdmem::pack(in, dir.filePath("a.fdmem"), {}, out, err), 0) << e.toStdString();
    ASSERT_EQ(fdmem::unpack(dir.filePath("a.fdmem"), dir.filePath("back.csv"), true, out, err), 0)
        << e.toStdString();
    EXPECT_EQ(readAll(dir.filePath("back.csv")).toStdString(), csv.toStdString());

    // By a table kind of the catalogue: columns matched by name, key stored as a plain integer.
    const QString city =
        write(dir, "city.csv", "cityname,CountryCode,District,CityNo\n\"Kabul\",\"AFG\",\"Kabol\",1\n");
    fdmem::PackOptions byKind;
    QString why;
    // The kind is named without its dct prefix. Its definitions replace the typed header, so the
    // plain CSV header above needs names only.
    ASSERT_TRUE(fdmem::fieldDefsOfKind("CityW", QString(), &byKind.defs, &why)) << why.toStdString();
    ASSERT_EQ(fdmem::pack(city, dir.filePath("city.fdmem"), byKind, out, err), 0) << e.toStdString();
    MasterFileReader r(dir.filePath("city.fdmem"));
    r.open();
    EXPECT_EQ(r.fieldDefs().at(0).name, "CityNo");
    EXPECT_EQ(r.fieldDefs().at(0).type, FieldType::ftInteger);
    Row row;
    ASSERT_TRUE(r.readRow(row));
    // The CSV has its columns in another order and writes "cityname" in lower case, yet the row
    // comes back in catalogue order, with the key first.
    EXPECT_EQ(row, (Row{1, "Kabul", "AFG", "Kabol"}));
    EXPECT_FALSE(fdmem::fieldDefsOfKind("Nope", QString(), &byKind.defs, &why));

    ASSERT_EQ(fdmem::info(dir.filePath("city.fdmem"), out, err), 0);
    EXPECT_TRUE(o.contains("all checksums match, 1 rows read")) << o.toStdString();
}

TEST(FdMemTool, BadCsvIsRefusedWholeUnlessSkipping) {
    QTemporaryDir dir;
    // Record 2 has month 13 and record 3 has a third value, while record 4 has an empty day, which
    // is accepted as null. The header is not counted as a record.
    const QString in = write(dir, "bad.csv",
                             "No:ftInteger,Day:ftDate\n1,2021-03-04\n2,2021-13-01\n3,2021-03-05,extra\n4,\n");
    const QString target = dir.filePath("bad.fdmem");
    QString o, e;
    QTextStream out(&o), err(&e);
    // Both bad records must be reported by this single run, so pack has to read on after the first
    // error, and no target file may remain.
    EXPECT_EQ(fdmem::pack(in, target, {}, out, err), 1);
    EXPECT_FALSE(QFile::exists(target));
    EXPECT_TRUE(e.contains(in + ": record 2, column 2 \"Day:ftDate\": not a date")) << e.toStdString();
    EXPECT_TRUE(e.contains(in + ": record 3, column 3: too many columns")) << e.toStdString();

    fdmem::PackOptions skip;
    skip.skipBad = true;
    EXPECT_EQ(fdmem::pack(in, target, skip, out, err), 0);
    MasterFileReader r(target);
    r.open();
    // Records 1 and 4 are left once 2 and 3 are skipped.
    EXPECT_EQ(r.rowCount(), 2u);

    const QString corrupt =
        write(dir, "corrupt.fdmem", "not a master file at all, but long enough for a header");
    EXPECT_EQ(fdmem::unpack(corrupt, dir.filePath("x.csv"), false, out, err), 1);
    // The error text has gathered messages since the first pack, so the check includes the path of
    // this file to tell its message from the earlier ones.
    EXPECT_TRUE(e.contains(corrupt + ": not a master file")) << e.toStdString();
    EXPECT_FALSE(QFile::exists(dir.filePath("x.csv")));
}
