/*
 * Pins the column layouts that SharedFieldDefs produces for nine table kinds, by comparing name,
 * type, size and required flag with literal expectations. Most tests build a fresh list through
 * the layout helper and vary one input at a time: the kind, the server type or the auto-increment
 * flag. Others cross-check a layout against the key name, indexed field names and table names that
 * the catalogue gives for the same kind, so both sides have to change together. The last two call
 * SharedFieldDefs directly or capture the log, to cover appending and the kinds that have no
 * layout.
 */
#include "catalog/SampleFieldDefs.h"

#include "support/CSLog.h"

#include <QSet>

#include <gtest/gtest.h>

using dac::FieldDef;
using dac::FieldType;
using dst = TDatabaseServerType;
using dct = TDatabaseContentType;

namespace {

// SharedFieldDefs appends, so each call starts from an empty list and the indexes in the tests
// count from the table's own first column. The defaults, SQLite with a plain integer key, are the
// baseline that the literal expectations below are written for.
dac::FieldDefs layout(dct kind, dst type = dst::dstSQLite_3, bool autoInc = false) {
    dac::FieldDefs defs;
    SharedFieldDefs(defs, type, kind, autoInc);
    return defs;
}

// The loops over whole layouts run on this list, so a new table kind is covered by them once it is
// added here. dctCustom and dctAll stay out: their layouts are empty, and the key lookup in
// KeyTypeFollowsTheFlag would fail on them.
constexpr dct kTableKinds[] = {dct::dctParts,         dct::dctRailAccident, dct::dctCityW,
                               dct::dctContentsFoodb, dct::dctRecipeBase,   dct::dctRecipeText,
                               dct::dctCategory,      dct::dctIngredient,   dct::dctPublication};

}  // namespace

// Pins the length and both ends of each layout. A column added or dropped in the middle shows up
// in the count, but two inner columns that change places do not; the spot checks in the next test
// cover some of those positions.
TEST(SampleFieldDefs, LayoutOfEachTable) {
    struct Case {
        dct kind;
        int count;
        // The braces in the cases fill name, type, size and required flag, in that order. Integer,
        // float and date-time columns carry size 0, while for {"District", ftWideString, 20,
        // false} the 20 is the text size.
        FieldDef first;
        FieldDef last;
    } cases[] = {
        {dct::dctParts,
         7,
         {"partno", FieldType::ftInteger, 0, true},
         {"listprice", FieldType::ftFloat, 0, false}},
        {dct::dctRailAccident,
         69,
         {"ACCIDENTID", FieldType::ftInteger, 0, true},
         {"LONGITUD", FieldType::ftFloat, 0, false}},
        {dct::dctCityW,
         4,
         {"CityNo", FieldType::ftInteger, 0, true},
         {"District", FieldType::ftWideString, 20, false}},
        {dct::dctContentsFoodb,
         23,
         {"id", FieldType::ftInteger, 0, true},
         {"standard_content", FieldType::ftFloat, 0, false}},
        {dct::dctRecipeBase,
         14,
         {"RecipeBaseNo", FieldType::ftInteger, 0, true},
         {"CreatedOnAt", FieldType::ftDateTime, 0, false}},
        {dct::dctRecipeText,
         6,
         {"RecipeTextNo", FieldType::ftInteger, 0, true},
         {"RT_Instructions", FieldType::ftWideMemo, 35, false}},
        {dct::dctCategory,
         4,
         {"CategoryNo", FieldType::ftInteger, 0, true},
         {"C_Lingvo", FieldType::ftString, 2, false}},
        {dct::dctIngredient,
         5,
         {"IngredientNo", FieldType::ftInteger, 0, true},
         {"I_Text", FieldType::ftWideString, 2048, false}},
        // The key comes last here and is not marked required; the title is.
        {dct::dctPublication,
         22,
         {"PUB_Title", FieldType::ftString, 1024, true},
         {"PublicationNo", FieldType::ftInteger, 0, false}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(TableContentTypeName(c.kind).toStdString());
        const dac::FieldDefs defs = layout(c.kind);
        // Has to be an ASSERT: with a shorter list, at(c.count - 1) would reach past its end. It
        // leaves the whole test, so the kinds after the failing one are not checked in that run.
        ASSERT_EQ(defs.count(), c.count);
        EXPECT_EQ(defs.at(0), c.first);
        EXPECT_EQ(defs.at(c.count - 1), c.last);
    }
}

// Indexes are zero-based positions in the SQLite layout. They also pin runs of columns: NARR1 at
// 52 and NARR15 at 66 leave 53 to 65, thirteen places, for the thirteen names between them.
// Inserting a column ahead of a checked one means raising its index here.
TEST(SampleFieldDefs, SpotChecksInsideTheLayouts) {
    struct Case {
        dct kind;
        int index;
        FieldDef def;
    } cases[] = {
        {dct::dctParts, 2, {"description", FieldType::ftString, 30, false}},
        {dct::dctRailAccident, 4, {"INCDTNO", FieldType::ftString, 10, false}},
        {dct::dctRailAccident, 8, {"TIMEHR", FieldType::ftFloat, 0, false}},
        {dct::dctRailAccident, 42, {"ACCMETHOD", FieldType::ftString, 20, false}},
        {dct::dctRailAccident, 52, {"NARR1", FieldType::ftString, 110, false}},
        {dct::dctRailAccident, 66, {"NARR15", FieldType::ftString, 110, false}},
        {dct::dctContentsFoodb, 3, {"food_id", FieldType::ftInteger, 0, true}},
        {dct::dctContentsFoodb, 14, {"citation", FieldType::ftMemo, 0, true}},
        {dct::dctContentsFoodb, 15, {"citation_type", FieldType::ftString, 255, true}},
        {dct::dctRecipeBase, 11, {"RB_DatePublished", FieldType::ftDateTime, 0, false}},
        {dct::dctRecipeText, 1, {"RT_RecipeBaseNo", FieldType::ftInteger, 0, true}},
        {dct::dctRecipeText, 3, {"RT_Title", FieldType::ftWideString, 65, false}},
        {dct::dctRecipeText, 4, {"RT_Description", FieldType::ftWideMemo, 35, false}},
        {dct::dctCategory, 1, {"CategoryIdxNo", FieldType::ftInteger, 0, true}},
        {dct::dctIngredient, 3, {"I_LineNo", FieldType::ftInteger, 0, true}},
        {dct::dctPublication, 1, {"PUB_Authors", FieldType::ftMemo, 35, false}},
        {dct::dctPublication, 6, {"PUB_PublicationDate", FieldType::ftDate, 0, false}},
        {dct::dctPublication, 13, {"PUB_NSF_PAR_ID", FieldType::ftInteger, 0, false}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.def.name.toStdString());
        const dac::FieldDefs defs = layout(c.kind);
        // The index must be below the count before at() is called; index 66 needs at least 67
        // columns.
        ASSERT_GT(defs.count(), c.index);
        EXPECT_EQ(defs.at(c.index), c.def);
    }
}

// Builds each layout twice on the same server, with the flag off and on, and expects the key's
// type to be the one difference: ftInteger becomes ftAutoInc. The other columns must match in all
// their parts.
TEST(SampleFieldDefs, KeyTypeFollowsTheFlag) {
    for (dct kind : kTableKinds) {
        SCOPED_TRACE(TableContentTypeName(kind).toStdString());
        const dac::FieldDefs plain = layout(kind, dst::dstPG_16, false);
        const dac::FieldDefs autoInc = layout(kind, dst::dstPG_16, true);
        // The loop below uses one index for both lists, so unequal lengths have to stop the test
        // first.
        ASSERT_EQ(plain.count(), autoInc.count());
        // The key is looked up by name because it is not always first: in the publication layout
        // it is the last of 22, at index 21. Letter case differs between the two sources, for
        // example AccidentID from the catalogue against ACCIDENTID in the layout.
        const int key = plain.indexOf(SharedIndexFieldName(kind));
        ASSERT_GE(key, 0);  // the catalogue's key name is in the layout (ASCII case aside)
        EXPECT_EQ(plain.at(key).type, FieldType::ftInteger);
        EXPECT_EQ(autoInc.at(key).type, FieldType::ftAutoInc);
        EXPECT_EQ(plain.at(key).size, 0);
        for (int i = 0; i < plain.count(); ++i) {
            if (i != key) {
                EXPECT_EQ(plain.at(i), autoInc.at(i)) << i;
            }
        }
    }
}

// Runs the multilingual tables against nine server types. Oracle 11 and 18 must get ftString or
// ftMemo where the others, Oracle 19 and 21 included, get the wide types. Columns that are narrow
// everywhere, such as CountryCode, must not react to the server.
TEST(SampleFieldDefs, NarrowTextOnlyForTheTwoOlderOracleVersions) {
    struct Case {
        dst type;
        bool narrow;
    } cases[] = {
        {dst::dstORA_11, true},  {dst::dstORA_18, true},    {dst::dstORA_19, false},
        {dst::dstORA_21, false}, {dst::dstPG_16, false},    {dst::dstMSSQL_2019, false},
        {dst::dstFB_3_0, false}, {dst::dstSQLite_3, false}, {dst::dstMySQL_8, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(ServerTypeName(c.type).toStdString());
        const dac::FieldDefs city = layout(dct::dctCityW, c.type);
        const FieldType text = c.narrow ? FieldType::ftString : FieldType::ftWideString;
        EXPECT_EQ(city.at(1), (FieldDef{"CityName", text, 35, false}));
        EXPECT_EQ(city.at(2), (FieldDef{"CountryCode", FieldType::ftString, 3, true}));
        EXPECT_EQ(city.at(3), (FieldDef{"District", text, 20, false}));

        const dac::FieldDefs recipe = layout(dct::dctRecipeText, c.type);
        // The title changes size as well as type: 80 as narrow text, 65 as wide text. Whole
        // definitions are compared for that reason; a check of the type alone would miss a size
        // left at the other variant's value.
        const FieldDef title = c.narrow ? FieldDef{"RT_Title", FieldType::ftString, 80, false}
                                        : FieldDef{"RT_Title", FieldType::ftWideString, 65, false};
        EXPECT_EQ(recipe.at(3), title);
        EXPECT_EQ(recipe.at(4).type, c.narrow ? FieldType::ftMemo : FieldType::ftWideMemo);
        const FieldDef instructions = c.narrow
                                          ? FieldDef{"RT_Instructions", FieldType::ftString, 35, false}
                                          : FieldDef{"RT_Instructions", FieldType::ftWideMemo, 35, false};
        EXPECT_EQ(recipe.at(5), instructions);
        // Only the type is compared in these two. Index 4 is the last of the five ingredient
        // columns, I_Text.
        EXPECT_EQ(layout(dct::dctCategory, c.type).at(2).type, text);
        EXPECT_EQ(layout(dct::dctIngredient, c.type).at(4).type, text);
        // Tables without multilingual text are the same everywhere.
        EXPECT_EQ(layout(dct::dctPublication, c.type), layout(dct::dctPublication));
    }
}

// Ties the catalogue's list of indexed fields to the layouts: each listed name must exist as a
// column and have one of four text types. Renaming a column on one side only, or turning it into a
// number, fails here.
TEST(SampleFieldDefs, EveryIndexedTextFieldIsATextColumn) {
    for (dct kind : kTableKinds) {
        const dac::FieldDefs defs = layout(kind);
        // A comma gives names with nothing after the last one. With "\r\n" the text ends in a
        // separator, and the split would yield an empty last name that matches no column. The
        // false asks for the kind's own fields instead of the combined recipe list.
        const QStringList names = SharedFieldNames(kind, ",", false).split(',');
        for (const QString& name : names) {
            SCOPED_TRACE(name.toStdString());
            const int i = defs.indexOf(name);
            ASSERT_GE(i, 0);
            const FieldType t = defs.at(i).type;
            EXPECT_TRUE(t == FieldType::ftString || t == FieldType::ftWideString || t == FieldType::ftMemo ||
                        t == FieldType::ftWideMemo);
        }
    }
}

// Names are compared in upper case, because unquoted identifiers ignore case in SQL. Entries of
// the reserved set must therefore be written in upper case, or they would never match.
TEST(SampleFieldDefs, NamesAreUniqueAndNotReservedWords) {
    // Names go unquoted into DDL on every server; a reserved word would fail there.
    static const QSet<QString> kReserved = {
        // SQL standard core and the servers' common ones
        "ADD",
        "ALL",
        "ALTER",
        "AND",
        "ANY",
        "AS",
        "ASC",
        "BETWEEN",
        "BY",
        "CASE",
        "CAST",
        "CHAR",
        "CHECK",
        "COLUMN",
        "COMMENT",
        "CONSTRAINT",
        "CREATE",
        "CROSS",
        "CURRENT",
        "DATE",
        "DAY",
        "DECIMAL",
        "DEFAULT",
        "DELETE",
        "DESC",
        "DISTINCT",
        "DOUBLE",
        "DROP",
        "ELSE",
        "END",
        "EXISTS",
        "FILE",
        "FLOAT",
        "FOR",
        "FOREIGN",
        "FROM",
        "FULL",
        "GRANT",
        "GROUP",
        "HAVING",
        "HOUR",
        "IN",
        "INDEX",
        "INNER",
        "INSERT",
        "INT",
        "INTEGER",
        "INTO",
        "IS",
        "JOIN",
        "KEY",
        "KEYS",
        "LEFT",
        "LEVEL",
        "LIKE",
        "LIMIT",
        "LOCK",
        "LONG",
        "MINUTE",
        "MODE",
        "MONTH",
        "NAME",
        "NOT",
        "NULL",
        "NUMBER",
        "OF",
        "ON",
        "OPTION",
        "OR",
        "ORDER",
        "OUTER",
        "PERCENT",
        "POSITION",
        "PRIMARY",
        "PUBLIC",
        "RANGE",
        "RAW",
        "READ",
        "REFERENCES",
        "RIGHT",
        "ROW",
        "ROWS",
        "SECOND",
        "SELECT",
        "SESSION",
        "SET",
        "SIZE",
        "SOURCE",
        "TABLE",
        "TEXT",
        "THEN",
        "TIME",
        "TIMESTAMP",
        "TO",
        "TYPE",
        "UNION",
        "UNIQUE",
        "UPDATE",
        "USER",
        "VALUE",
        "VALUES",
        "VARCHAR",
        "VIEW",
        "WHEN",
        "WHERE",
        "WITH",
        "YEAR",
        "ZONE",
        // Oracle
        "ACCESS",
        "AUDIT",
        "CLUSTER",
        "COMPRESS",
        "CONNECT",
        "EXCLUSIVE",
        "IDENTIFIED",
        "IMMEDIATE",
        "INCREMENT",
        "INITIAL",
        "INTERSECT",
        "MAXEXTENTS",
        "MINUS",
        "MLSLABEL",
        "MODIFY",
        "NOAUDIT",
        "NOCOMPRESS",
        "NOWAIT",
        "OFFLINE",
        "ONLINE",
        "PCTFREE",
        "PRIOR",
        "PRIVILEGES",
        "RENAME",
        "RESOURCE",
        "REVOKE",
        "ROWID",
        "ROWNUM",
        "SHARE",
        "SMALLINT",
        "START",
        "SUCCESSFUL",
        "SYNONYM",
        "SYSDATE",
        "TRIGGER",
        "UID",
        "VALIDATE",
        "VARCHAR2",
        "WHENEVER",
        // SQL Server, MySQL, Firebird, PostgreSQL, Access
        "BACKUP",
        "BROWSE",
        "DATABASE",
        "DUMP",
        "IDENTITY",
        "LINENO",
        "PLAN",
        "PROC",
        "RULE",
        "SCHEMA",
        "STATISTICS",
        "TOP",
        "TRAN",
        "USE",
        "DIV",
        "MOD",
        "RLIKE",
        "REGEXP",
        "ZEROFILL",
        "LINES",
        "LOAD",
        "CHARACTER",
        "COUNT",
        "SIMILAR",
        "SUM",
        "AVG",
        "MIN",
        "MAX",
        "VALUES",
        "OFFSET",
        "ANALYSE",
        "ANALYZE",
        "CURRENCY",
        "MEMO",
        "YESNO",
        "OWNERACCESS",
        "PIVOT",
        "TRANSFORM",
    };
    QStringList names;
    for (dct kind : kTableKinds) {
        const dac::FieldDefs defs = layout(kind);
        // Starts empty for each kind, since a column name has to be unique within its table but
        // may occur again in another.
        QSet<QString> seen;
        for (const FieldDef& d : defs) {
            EXPECT_FALSE(seen.contains(d.name.toUpper())) << d.name.toStdString();
            seen.insert(d.name.toUpper());
            names << d.name;
        }
        // Table names go into the same DDL, so they are checked too. With true instead of false,
        // the four recipe kinds would all give RecipeBase and the publication kind an empty name,
        // leaving real names unchecked.
        names << SharedTableName(kind, false) << SharedWordsTableName(kind, false);
    }
    // The whole name is matched, not a part of it: TIMEHR passes although TIME is reserved.
    for (const QString& name : names) EXPECT_FALSE(kReserved.contains(name.toUpper())) << name.toStdString();
}

// Callers may pass a list that already holds fields. One existing field plus the four of the city
// table makes 5, and CityNo moves from index 0 to 1. The layout helper cannot show this, as it
// starts empty.
TEST(SampleFieldDefs, AppendsWithoutClearing) {
    dac::FieldDefs defs;
    defs.add("Existing", FieldType::ftInteger);
    SharedFieldDefs(defs, dst::dstSQLite_3, dct::dctCityW, true);
    ASSERT_EQ(defs.count(), 5);
    EXPECT_EQ(defs.at(0).name, "Existing");
    EXPECT_EQ(defs.at(1), (FieldDef{"CityNo", FieldType::ftAutoInc, 0, true}));
}

// The two kinds without columns differ in the log: dctCustom is accepted silently, while dctAll
// leaves one error record. The capture has to exist before the first call, and it keeps collecting
// until it is cleared.
TEST(SampleFieldDefs, KindsWithoutLayoutAndTheirLog) {
    CSLogCapture capture;
    EXPECT_TRUE(layout(dct::dctCustom).isEmpty());
    EXPECT_TRUE(capture.records().isEmpty());

    EXPECT_TRUE(layout(dct::dctAll).isEmpty());
    ASSERT_EQ(capture.records().size(), 1);
    EXPECT_EQ(capture.records()[0].msg,
              QStringLiteral("Programmer Error\u00B7TO-DO: add FireDAC FieldDefs for dctAll"));

    // Drops the dctAll error, so the last check sees only what the call below logs. The logged
    // count is 1 existing field plus 69 rail accident columns, 70.
    capture.clear();
    dac::FieldDefs defs;
    defs.add("Existing", FieldType::ftInteger);
    SharedFieldDefs(defs, dst::dstSQLite_3, dct::dctRailAccident, false);
    EXPECT_TRUE(capture.containsPair("DS.FieldCount", "70"));  // the list's count, not the table's
}
