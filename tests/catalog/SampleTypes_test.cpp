/*
 * Checks the catalogue functions that translate between server types, sample projects and table
 * kinds on one side and names, captions, keys and file paths on the other. Most tests are tables
 * of cases with literal results, and several go both ways, so that a name or caption leads back to
 * the value it came from. Unresolved input ends in one of three ways, each pinned here: a quiet
 * fallback value, a fallback with a logged programmer error, or a CatalogError. Two pieces of
 * program-wide state are changed and put back, the sample root folder and the set of offered
 * servers. Log captures are scoped so that each check sees the records of its own calls.
 */
#include "catalog/SampleTypes.h"

#include "support/CSLog.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using dst = TDatabaseServerType;
using sdct = TvxSampleDatabaseContentType;
using dct = TDatabaseContentType;

namespace {

// Must match the catalogue's text character for character, because captions are resolved by exact
// comparison. It is shared by two checks: as a project caption it means the recipe project, as a
// table caption the recipe text table.
const QString kRecipeCaption =
    QStringLiteral("Recipe (multi-table; multi-lingvo: ar, de, en, es, hu, pt, ru)");

// Sets SampleDataRoot for one test.
class RootGuard {
public:
    // The old root is copied in the initialiser list, before the body overwrites the global.
    explicit RootGuard(const QString& root) : m_saved(SampleDataRoot) { SampleDataRoot = root; }
    // Runs however the test is left, also when an ASSERT returns early, so the tests that follow
    // find the root they started with.
    ~RootGuard() { SampleDataRoot = m_saved; }

private:
    QString m_saved;
};

// Picks the programmer errors out of everything captured, in the order they were logged, and cuts
// off their common prefix. Tests can then compare the whole list, which catches an extra error as
// well as a missing one, without being disturbed by ordinary entries such as logged results.
QStringList programmerErrors(const CSLogCapture& capture) {
    QStringList out;
    for (const CSLogRecord& r : capture.records()) {
        if (r.kind == CSMsgKind::Error && r.msg.startsWith(QStringLiteral("Programmer Error\u00B7"))) {
            // 17 is the length of the prefix: 16 characters for "Programmer Error" and one for the
            // middle dot, which is a single unit in a QString although it takes two bytes in
            // UTF-8.
            out << r.msg.mid(17);
        }
    }
    return out;
}

}  // namespace

// Text that does not start with "dst" gets it put in front, and the result is then matched without
// regard to case. So "pg_16" becomes "dstpg_16" and resolves, while "DSTSQLite_3" becomes
// "dstDSTSQLite_3" and does not. Nothing is trimmed or completed: "FB_3_0 " and "FB_3" both fail.
// As dstUnsupported is also the failure result, a caller cannot tell a bad name from the name
// "Unsupported".
TEST(SampleTypes, NameToServerType) {
    struct Case {
        const char* text;
        dst expected;
    } cases[] = {
        {"pg_16", dst::dstPG_16},
        {"SQLite_3", dst::dstSQLite_3},
        {"sqlite_3", dst::dstSQLite_3},
        {"dstSQLite_3", dst::dstSQLite_3},
        {"dstsqlite_3", dst::dstSQLite_3},
        {"DSTSQLite_3", dst::dstUnsupported},  // the prefix test is case-sensitive: gets a second prefix
        {"DBase", dst::dstDBase},
        {"FB_2_5", dst::dstFB_2_5},
        {"mssql_2022", dst::dstMSSQL_2022},
        {"Unsupported", dst::dstUnsupported},
        {"dstUnsupported", dst::dstUnsupported},
        {"", dst::dstUnsupported},
        {"dst", dst::dstUnsupported},
        {"FB_3_0 ", dst::dstUnsupported},
        {"FB_3", dst::dstUnsupported},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Name_to_ServerType(QString::fromLatin1(c.text)), c.expected) << c.text;
    }
}

// Follows the same prefix rule with "sdct". "World_x" is a content name and not a project name, so
// it gives sdctUnknown although the world project exists.
TEST(SampleTypes, NameToSampleContentType) {
    struct Case {
        const char* text;
        sdct expected;
    } cases[] = {
        {"recipe", sdct::sdctRecipe},       {"sdctRecipe", sdct::sdctRecipe},
        {"sdctWORLD", sdct::sdctWorld},     {"SDCTWorld", sdct::sdctUnknown},
        {"NScienceF", sdct::sdctNScienceF}, {"Foodb", sdct::sdctFoodb},  // known though not offered
        {"Unknown", sdct::sdctUnknown},     {"", sdct::sdctUnknown},
        {"World_x", sdct::sdctUnknown},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Name_to_SampleContentType(QString::fromLatin1(c.text)), c.expected) << c.text;
    }
}

TEST(SampleTypes, EveryNameResolvesBackToItsValue) {
    // Covers the values 0 to 22. A server type added to the enum needs this limit raised, and the
    // check of dst(24) below relies on that number still having no name.
    for (int i = 0; i < 23; ++i) {
        const dst t = dst(i);
        EXPECT_EQ(Name_to_ServerType(ServerTypeName(t)), t) << i;
        EXPECT_EQ(Name_to_ServerType(ServerTypeShortName(t)), t) << i;
        EXPECT_EQ(Name_to_ServerType(ServerTypeShortName(t).toLower()), t) << i;
        EXPECT_EQ(ServerTypeName(t).left(3), "dst");
    }
    for (int i = 0; i < 6; ++i) {
        const sdct p = sdct(i);
        // mid(4) takes off "sdct" before the upper-casing. Left on, it would turn into "SDCT",
        // which the case-sensitive prefix test does not recognise, and the lookup would fail.
        EXPECT_EQ(Name_to_SampleContentType(SampleContentTypeName(p).mid(4).toUpper()), p) << i;
    }
    EXPECT_EQ(ServerTypeName(dst(24)), "");
    EXPECT_EQ(TableContentTypeName(dct::dctCityW), "dctCityW");
    EXPECT_EQ(SampleContentTypeName(sdct::sdctRecipe), "sdctRecipe");
}

// The engine string is the short name, with the engine added in brackets for Firebird, InterBase,
// Access, Oracle and PostgreSQL; the other types here show the short name alone.
// RdbmsKind::Unknown stands for both dstDBase and dstUnsupported, so that kind alone does not
// identify the type.
TEST(SampleTypes, RdbmsKindsAndDisplayNames) {
    struct Case {
        dst type;
        RdbmsKind kind;
        const char* engine;
    } cases[] = {
        {dst::dstDBase, RdbmsKind::Unknown, "DBase"},
        {dst::dstFB_2_5, RdbmsKind::Firebird, "FB_2_5 (Firebird)"},
        {dst::dstIB_2017, RdbmsKind::InterBase, "IB_2017 (Interbase)"},
        {dst::dstMsAcc_2013, RdbmsKind::MSAccess, "MsAcc_2013 (MSAccess)"},
        {dst::dstMSSQL_2019, RdbmsKind::MSSQL, "MSSQL_2019"},
        {dst::dstMySQL_8, RdbmsKind::MySQL, "MySQL_8"},
        {dst::dstNX_4, RdbmsKind::NexusDB, "NX_4"},
        {dst::dstORA_21, RdbmsKind::Oracle, "ORA_21 (Oracle)"},
        {dst::dstPG_11, RdbmsKind::PostgreSQL, "PG_11 (PostgreSQL)"},
        {dst::dstSQLite_3, RdbmsKind::SQLite, "SQLite_3"},
        {dst::dstUnsupported, RdbmsKind::Unknown, "Unsupported"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.engine);
        EXPECT_EQ(ServerType_to_RDBMSKind(c.type), c.kind);
        EXPECT_EQ(EngineString(c.type), c.engine);
    }
}

// The offer is state shared by the whole program. The first check expects the default offer to be
// in force already, so a test that switches it has to switch back, as this one does before it
// ends.
TEST(SampleTypes, ServerOffers) {
    // Asks for the offer anew on each call and joins the names in enum order, so one text
    // comparison covers which servers are offered and which are not.
    auto offered = [] {
        QStringList names;
        for (int i = 0; i < kServerTypeCount; ++i) {
            if (ServerTypeAvailable(dst(i))) names << ServerTypeShortName(dst(i));
        }
        return names.join(' ');
    };
    EXPECT_EQ(offered(),
              "FB_2_5 FB_3_0 FB_4_0 IB_2020 MSSQL_2019 MySQL_5_7 NX_4 ORA_21 PG_12 PG_16 SQLite_3");
    // The reset tool's offer is not simply the default plus more: NX_4 is in the default list and
    // missing from this one.
    UseResetToolServerOffer();
    EXPECT_EQ(
        offered(),
        "FB_2_5 FB_3_0 FB_4_0 IB_2017 IB_2020 MsAcc_2013 MSSQL_2017 MSSQL_2019 MSSQL_2022 MySQL_5_7 MySQL_8 "
        "ORA_11 ORA_18 ORA_19 ORA_21 PG_11 PG_12 PG_14 PG_16 SQLite_3");
    // IB_2017 is offered only after the switch above, so its absence shows that the default is
    // back. The checks in between are EXPECTs, which do not leave the test, so this call is
    // reached even when one of them fails.
    UseDefaultServerOffer();
    EXPECT_FALSE(ServerTypeAvailable(dst::dstIB_2017));
    // A number far outside the enum must give false; it must not be used as an index unchecked.
    EXPECT_FALSE(ServerTypeAvailable(dst(200)));
}

// Goes from each project to its tables, folder and main table, and back from each table to its
// project. Foodb has all of these but is not offered, so being known and being offered are
// separate facts. The main table need not come first in the list: for recipes that is RecipeBase,
// listed after Category.
TEST(SampleTypes, ProjectsAndTheirTables) {
    struct Case {
        sdct project;
        TvxSampleTableList tables;
        bool offered;
        const char* folder;
        const char* mainTable;
        dct mainKind;
    } cases[] = {
        {sdct::sdctDBDemos, {dct::dctParts}, true, "EmbDBDemos", "Parts", dct::dctParts},
        {sdct::sdctRailAccident,
         {dct::dctRailAccident},
         true,
         "RailAccident",
         "RailAccident",
         dct::dctRailAccident},
        {sdct::sdctWorld, {dct::dctCityW}, true, "World", "City", dct::dctCityW},
        {sdct::sdctFoodb, {dct::dctContentsFoodb}, false, "Foodb", "Contents", dct::dctContentsFoodb},
        {sdct::sdctRecipe,
         {dct::dctCategory, dct::dctRecipeBase, dct::dctRecipeText, dct::dctIngredient},
         true,
         "Recipe",
         "RecipeBase",
         dct::dctRecipeBase},
        {sdct::sdctNScienceF,
         {dct::dctPublication},
         true,
         "NatlScienceFoundation",
         "Publication",
         dct::dctPublication},
    };
    CSLogCapture capture;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.folder);
        EXPECT_EQ(SampleTableLists(c.project), c.tables);
        EXPECT_EQ(SampleContentAvailable(c.project), c.offered);
        EXPECT_EQ(SampleContentFolderName(c.project), c.folder);
        EXPECT_EQ(SharedMainTableName(c.project), c.mainTable);
        EXPECT_EQ(SharedMainTableType_inDB(c.project), c.mainKind);
        EXPECT_EQ(IsMultiTableDB(c.project), c.project == sdct::sdctRecipe);
        for (dct kind : c.tables) {
            EXPECT_EQ(TableType_to_SampleContentType(kind), c.project);
            EXPECT_EQ(IsMultiTableType(kind), c.project == sdct::sdctRecipe);
        }
    }
    // None of the six real projects may log an error. The capture is not cleared afterwards, so
    // the later comparison relies on this list being empty.
    EXPECT_TRUE(programmerErrors(capture).isEmpty());

    // For sdctUnknown the functions return harmless fallbacks, but only IsMultiTableDB and
    // SharedMainTableType_inDB log an error. The expected list follows the order of those two
    // calls, so swapping the lines changes the outcome.
    EXPECT_TRUE(SampleTableLists(sdct::sdctUnknown).isEmpty());
    EXPECT_FALSE(SampleContentAvailable(sdct::sdctUnknown));
    EXPECT_EQ(SampleContentFolderName(sdct::sdctUnknown), "Unknown");
    EXPECT_EQ(TableType_to_SampleContentType(dct::dctAll), sdct::sdctUnknown);
    EXPECT_EQ(TableType_to_SampleContentType(dct::dctCustom), sdct::sdctUnknown);
    EXPECT_FALSE(IsMultiTableDB(sdct::sdctUnknown));
    EXPECT_EQ(SharedMainTableType_inDB(sdct::sdctUnknown), dct::dctCustom);
    EXPECT_EQ(programmerErrors(capture),
              (QStringList{"IsMultiTableDB: did not code for sdctUnknown",
                           "SharedMainTableType_inDB: did not code for sdctUnknown"}));
}

// Shows what the multi-table flag does. Without it, a kind yields its own table and that name plus
// "Words": Ingredient and IngredientWords. With it, the four recipe kinds share RecipeBase and
// RecipeTextWords, while single-table kinds keep their names. The project table takes no flag and
// is RecipeText for all four recipe kinds.
TEST(SampleTypes, TableNamesKeysAndWords) {
    struct Case {
        dct kind;
        const char* table;
        const char* multiTable;
        const char* key;
        const char* words;
        const char* multiWords;
        const char* projectTable;
    } cases[] = {
        {dct::dctParts, "Parts", "Parts", "PartNo", "PartsWords", "PartsWords", "Parts"},
        {dct::dctRailAccident, "RailAccident", "RailAccident", "AccidentID", "RailAccidentWords",
         "RailAccidentWords", "RailAccident"},
        {dct::dctCityW, "City", "City", "CityNo", "CityWords", "CityWords", "City"},
        {dct::dctContentsFoodb, "Contents", "Contents", "Id", "ContentsWords", "ContentsWords", "Contents"},
        {dct::dctRecipeBase, "RecipeBase", "RecipeBase", "RecipeBaseNo", "RecipeBaseWords", "RecipeTextWords",
         "RecipeText"},
        {dct::dctRecipeText, "RecipeText", "RecipeBase", "RecipeTextNo", "RecipeTextWords", "RecipeTextWords",
         "RecipeText"},
        {dct::dctCategory, "Category", "RecipeBase", "CategoryNo", "CategoryWords", "RecipeTextWords",
         "RecipeText"},
        {dct::dctIngredient, "Ingredient", "RecipeBase", "IngredientNo", "IngredientWords", "RecipeTextWords",
         "RecipeText"},
    };
    CSLogCapture capture;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.table);
        EXPECT_EQ(SharedTableName(c.kind, false), c.table);
        EXPECT_EQ(SharedTableName(c.kind, true), c.multiTable);
        EXPECT_EQ(SharedIndexFieldName(c.kind), c.key);
        EXPECT_EQ(SharedWordsTableName(c.kind, false), c.words);
        EXPECT_EQ(SharedWordsTableName(c.kind, true), c.multiWords);
        EXPECT_EQ(SharedProjectTableName(c.kind), c.projectTable);
    }
    EXPECT_TRUE(programmerErrors(capture).isEmpty());

    // Kinds without a table, and the publication project in multi-table mode.
    EXPECT_EQ(SharedTableName(dct::dctPublication, false), "Publication");
    // The publication kind has no multi-table name: the result is empty and an error is logged,
    // which is why it is not among the cases above. dctAll without the flag is empty as well but
    // logs nothing, so it has no entry in the list below.
    EXPECT_EQ(SharedTableName(dct::dctPublication, true), "");
    EXPECT_EQ(SharedTableName(dct::dctAll, false), "");
    EXPECT_EQ(SharedIndexFieldName(dct::dctCustom), "");
    EXPECT_EQ(SharedIndexFieldName(dct::dctAll), "");
    EXPECT_EQ(SharedProjectTableName(dct::dctAll), "");
    EXPECT_EQ(programmerErrors(capture),
              (QStringList{"SharedTableName: unsupported MultiTable db",
                           "SharedIndexFieldName: missing PK fieldname for + dctCustom",
                           "SharedIndexFieldName: missing PK fieldname for + dctAll"}));
}

// Content names differ from the folder names of the same projects: World_x against World, NSFPAR
// against NatlScienceFoundation. The database names tested further down are built from the content
// name, the master file paths from the folder name.
TEST(SampleTypes, ContentNames) {
    EXPECT_EQ(SharedContentName(dct::dctParts), "DBDemos");
    EXPECT_EQ(SharedContentName(dct::dctCityW), "World_x");
    EXPECT_EQ(SharedContentName(dct::dctIngredient), "Recipe");
    EXPECT_EQ(SharedContentName(dct::dctPublication), "NSFPAR");
    // These kinds have no content, and the function throws instead of returning an empty name. 99
    // lies outside the enum and must end the same way.
    for (dct kind : {dct::dctCustom, dct::dctAll, dct(99)}) {
        try {
            SharedContentName(kind);
            // Reached only if the call above returned. It records the failure without leaving the
            // test, so the remaining kinds are still tried.
            ADD_FAILURE() << "no exception for " << int(kind);
        } catch (const CatalogError& e) {
            EXPECT_STREQ(e.what(), "Unsupported ContentName");
        }
    }
}

TEST(SampleTypes, IndexedFieldNames) {
    CSLogCapture capture;
    EXPECT_EQ(SharedFieldNames(dct::dctCityW, ",", false), "CityName,CountryCode,District");
    // With "\r\n" the separator also follows the last name; with the comma, the semicolon and the
    // plain "\n" in the other checks it does not.
    EXPECT_EQ(SharedFieldNames(dct::dctParts, "\r\n", false), "Description\r\n");
    // In multi-table mode a recipe kind gives the indexed fields of all four recipe tables, seven
    // in total. C_Lingvo, which the category kind lists on its own, is not among them.
    EXPECT_EQ(SharedFieldNames(dct::dctCategory, ";", true),
              "C_Text;RB_Source;RB_Creator;RT_Title;RT_Description;RT_Instructions;I_Text");
    EXPECT_EQ(SharedFieldNames(dct::dctCategory, "\n", false), "C_Lingvo\nC_Text");
    EXPECT_EQ(SharedFieldNames(dct::dctCustom, "\r\n", false), "");  // no trailing line break when empty
    EXPECT_TRUE(programmerErrors(capture).isEmpty());
    // Multi-table mode is not available for the parts kind: the result is empty and one error is
    // logged. The check just before makes sure that the calls above added none.
    EXPECT_EQ(SharedFieldNames(dct::dctParts, ",", true), "");
    EXPECT_EQ(programmerErrors(capture), QStringList{"SharedFieldNames TO-DO"});

    struct Case {
        dct kind;
        bool multi;
        int count;
    } cases[] = {
        {dct::dctRailAccident, false, 15}, {dct::dctParts, false, 1},      {dct::dctIngredient, true, 7},
        {dct::dctContentsFoodb, false, 4}, {dct::dctRecipeText, false, 4}, {dct::dctPublication, false, 3},
        {dct::dctAll, false, 0},
    };
    // The flag changes the count as it changes the names: recipe text has 4 fields of its own, the
    // combined list 7. dctAll must give 0, where splitting an empty text in Qt would give one
    // empty part.
    for (const Case& c : cases) {
        EXPECT_EQ(SharedFieldCount(c.kind, c.multi), c.count) << TableContentTypeName(c.kind).toStdString();
    }
    // Sections count from zero, so 14 is the fifteenth name, in line with the count of 15 above.
    EXPECT_EQ(SharedFieldNames(dct::dctRailAccident, ",", false).section(',', 14), "NARR15");
}

TEST(SampleTypes, Captions) {
    EXPECT_EQ(SampleContentCaption(sdct::sdctRecipe), kRecipeCaption);
    EXPECT_EQ(SampleContentCaption(sdct::sdctUnknown), "Unknown");
    EXPECT_EQ(SampleContentCaption(sdct::sdctWorld), "World_x City");
    EXPECT_EQ(TableContentCaption(dct::dctAll), "");

    // Each of the six project captions must lead back to its own project, which also means that no
    // two projects may share a caption.
    for (int p = 0; p < 6; ++p) {
        EXPECT_EQ(Caption_to_SampleContentType(SampleContentCaption(sdct(p))), sdct(p)) << p;
    }
    EXPECT_EQ(Caption_to_SampleContentType("Unknown"), sdct::sdctUnknown);
    EXPECT_EQ(Caption_to_SampleContentType("world_x city"), sdct::sdctUnknown);
    // This is the caption of the RecipeBase table and not of a project, so the project lookup
    // rejects it, while the table lookup below accepts it.
    EXPECT_EQ(Caption_to_SampleContentType("Recipe database"), sdct::sdctUnknown);

    // Table captions must match exactly, including case. A caption that fails gives dctCustom, and
    // since that is also a real kind, the logged error is what tells a failed lookup from a valid
    // one.
    struct Case {
        QString caption;
        dct expected;
        bool error;
    } cases[] = {
        {"Recipe database", dct::dctRecipeBase, false},
        {kRecipeCaption, dct::dctRecipeText, false},
        {"World_x City", dct::dctCityW, false},
        {"Embarcadero DBDemos Parts database (smallest)", dct::dctParts, false},
        {"National Science Foundation Publications 2015-2024", dct::dctPublication, false},
        {"Foodb Contents database (large; 700,000 records)", dct::dctContentsFoodb, false},
        {"", dct::dctCustom, true},
        {"world_x city", dct::dctCustom, true},
        {"Unknown", dct::dctCustom, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.caption.toStdString());
        // Made anew for each case, so an error from one caption is not counted against the next.
        CSLogCapture capture;
        EXPECT_EQ(Caption_to_TableContentType(c.caption), c.expected);
        const QStringList errors = programmerErrors(capture);
        if (c.error) {
            EXPECT_EQ(errors, QStringList{"Caption_to_TableContentType: Did not resolve \"" + c.caption +
                                          "\" to content type"});
        } else {
            EXPECT_TRUE(errors.isEmpty());
        }
    }
}

// The path is the root, "FDMem", the project folder, then the project table with "_Master.fdmem".
// For dctCategory that is Recipe and RecipeText, so the recipe tables share one master file.
// dctAll does not fail: the folder becomes Unknown and the table part is empty, which leaves
// "_Master.fdmem". The logged result must equal the returned path.
TEST(SampleTypes, MasterFiles) {
    RootGuard root("/srv/samples/");
    struct Case {
        dct kind;
        const char* expected;
    } cases[] = {
        {dct::dctCityW, "/srv/samples/FDMem/World/City_Master.fdmem"},
        {dct::dctParts, "/srv/samples/FDMem/EmbDBDemos/Parts_Master.fdmem"},
        {dct::dctCategory, "/srv/samples/FDMem/Recipe/RecipeText_Master.fdmem"},
        {dct::dctIngredient, "/srv/samples/FDMem/Recipe/RecipeText_Master.fdmem"},
        {dct::dctPublication, "/srv/samples/FDMem/NatlScienceFoundation/Publication_Master.fdmem"},
        {dct::dctAll, "/srv/samples/FDMem/Unknown/_Master.fdmem"},
    };
    for (const Case& c : cases) {
        CSLogCapture capture;
        EXPECT_EQ(TableType_to_FDMem_Filespec(c.kind), c.expected);
        EXPECT_TRUE(capture.containsPair("TableType_to_FDMem_Filespec: Result", c.expected));
    }
}

// The form depends on the engine. PostgreSQL gets "Postgresql/" and the content name; MySQL,
// Oracle and SQL Server get the content name alone; the file-based engines get root, short server
// name, content name and an extension. So dstIB_2020 with dctIngredient gives "/srv/samples/",
// "IB_2020/", "Recipe" and ".gdb". Whether a server is offered plays no part: MySQL_5_5 is in
// neither offer and still has a name.
TEST(SampleTypes, DatabaseNamesPerServerKind) {
    RootGuard root("/srv/samples/");
    struct Case {
        dst type;
        dct kind;
        const char* expected;
    } cases[] = {
        {dst::dstPG_12, dct::dctCityW, "Postgresql/World_x"},
        {dst::dstPG_16, dct::dctPublication, "Postgresql/NSFPAR"},
        {dst::dstIB_2020, dct::dctIngredient, "/srv/samples/IB_2020/Recipe.gdb"},
        {dst::dstIB_2017, dct::dctParts, "/srv/samples/IB_2017/DBDemos.gdb"},
        {dst::dstFB_3_0, dct::dctRecipeBase, "/srv/samples/FB_3_0/Recipe.fdb"},
        {dst::dstFB_4_0, dct::dctContentsFoodb, "/srv/samples/FB_4_0/Foodb.fdb"},
        {dst::dstMsAcc_2013, dct::dctParts, "/srv/samples/MsAcc_2013/DBDemos.mdb"},
        {dst::dstSQLite_3, dct::dctRailAccident, "/srv/samples/SQLite_3/RailAccident.db3"},
        {dst::dstMySQL_5_5, dct::dctCityW, "World_x"},
        {dst::dstMySQL_8, dct::dctCategory, "Recipe"},
        {dst::dstNX_4, dct::dctParts, "/srv/samples/NX_4/DBDemos.nx1"},
        {dst::dstORA_11, dct::dctPublication, "NSFPAR"},
        {dst::dstMSSQL_2022, dct::dctRailAccident, "RailAccident"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.expected);
        CSLogCapture capture;
        EXPECT_EQ(SharedDatabaseName(c.type, c.kind), c.expected);
        EXPECT_TRUE(capture.containsPair("SharedDatabaseName: Result", c.expected));
    }
}

// Two causes lead to a CatalogError: a server type without a naming rule, whose message names both
// values, and a kind without a content name, whose message is the one SharedContentName throws.
// The texts are compared in full, so rewording them means changing them here.
TEST(SampleTypes, DatabaseNameErrors) {
    RootGuard root("/srv/samples/");
    struct Case {
        dst type;
        dct kind;
        const char* message;
    } cases[] = {
        {dst::dstDBase, dct::dctParts,
         "DatabaseName not programmed for TDatabaseContentType=dctPartsTDatabaseServerType=dstDBase"},
        {dst::dstUnsupported, dct::dctCityW,
         "DatabaseName not programmed for TDatabaseContentType=dctCityWTDatabaseServerType=dstUnsupported"},
        {dst::dstSQLite_3, dct::dctAll, "Unsupported ContentName"},
        {dst::dstPG_12, dct::dctCustom, "Unsupported ContentName"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        try {
            SharedDatabaseName(c.type, c.kind);
            ADD_FAILURE() << "no exception";
        } catch (const CatalogError& e) {
            EXPECT_STREQ(e.what(), c.message);
        }
    }
    try {
        // This function serves Firebird and InterBase only and throws for another engine, even
        // though dctParts is a valid kind.
        DefaultIbAndFbDatabase(dst::dstPG_12, "PG_12", dct::dctParts);
        ADD_FAILURE() << "no exception";
    } catch (const CatalogError& e) {
        EXPECT_STREQ(e.what(),
                     "dstPG_12 cannot be configured exactly the same as FirebirdSQL and Interbase.");
    }
    // Started after the throwing calls, so their log entries are not counted. Called directly, the
    // function does not throw for dctAll: it logs an error and returns a path ending in
    // "unknown.fdb".
    CSLogCapture capture;
    EXPECT_EQ(DefaultIbAndFbDatabase(dst::dstFB_2_5, "FB_2_5", dct::dctAll),
              "/srv/samples/FB_2_5/unknown.fdb");
    EXPECT_EQ(programmerErrors(capture),
              QStringList{"DefaultIbAndFbDatabase : not implemented for dstFB_2_5"});
}

TEST(SampleTypes, MissingDatabaseFileAdviceOutsideTheResetTool) {
    // This test program is not the reset tool, so a missing file is worth an advice.
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    // Declared after the temporary folder, so it is destroyed first: the old root is back before
    // the folder is deleted. The slash is added because path() returns the folder without one, and
    // the root set in the other tests ends in a slash too.
    RootGuard root(dir.path() + "/");
    // Opening a file for writing does not create its folder, so the server's subfolder has to be
    // there first.
    ASSERT_TRUE(QDir(dir.path()).mkpath("SQLite_3"));
    // Path and name have to equal what SharedDatabaseName builds for SQLite and the city kind, or
    // the first block would warn as well. The file stays empty, as its existence is enough.
    QFile present(dir.path() + "/SQLite_3/World_x.db3");
    ASSERT_TRUE(present.open(QIODevice::WriteOnly));
    present.close();

    // Keeps only the warnings, because SharedDatabaseName also logs its result on calls where
    // nothing is missing.
    auto warnings = [](const CSLogCapture& capture) {
        QStringList out;
        for (const CSLogRecord& r : capture.records()) {
            if (r.kind == CSMsgKind::Warning) out << r.msg;
        }
        return out;
    };
    {
        CSLogCapture capture;
        SharedDatabaseName(dst::dstSQLite_3, dct::dctCityW);
        EXPECT_TRUE(warnings(capture).isEmpty());
    }
    {
        CSLogCapture capture;
        // A missing file is not an error for the caller: the path is still returned, and the
        // advice goes to the log alone.
        const QString missing = SharedDatabaseName(dst::dstSQLite_3, dct::dctParts);
        const QStringList w = warnings(capture);
        ASSERT_EQ(w.size(), 1);
        // Only the start and the end of the advice are compared, so the wording in between can
        // change without breaking the test. The start must contain the very path that was
        // returned.
        EXPECT_TRUE(w[0].startsWith("File not found: " + missing +
                                    "\r\n\r\nRun verlox_setup/VxcResetSampleData\r\n"));
        EXPECT_TRUE(w[0].endsWith("/VXSampleData/"));
    }
    {
        CSLogCapture capture;  // server databases are not files
        SharedDatabaseName(dst::dstMySQL_8, dct::dctParts);
        EXPECT_TRUE(warnings(capture).isEmpty());
    }
}
