// Statement texts of the words SQL link per server kind, built by the query link on a connection that is
// never opened (the server kind alone decides the texts), and the connection definitions the words
// bridge's letter reads.
#include "catalog/SampleDataConfig.h"
#include "common/TestFiles.h"
#include "dac/Connection.h"
#include "dac/DefinitionManager.h"
#include "engine/vxErrors.h"
#include "engine/words/vxWords.h"

#include <QBuffer>
#include <QSysInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>

namespace {

inline std::string s(const QString& q) { return q.toStdString(); }

// A link on an unopened connection of one server kind, with the engine's esMake adjustment applied the way
// BeforeState applies it (without creating a table).
struct KindLink {
    // Declaration order matters: the query takes the connection's address and the link is given
    // the query's, and destruction runs in reverse, so nothing outlives what it points to.
    dac::Connection connection;
    TvxQueryDataSet query{&connection};
    TvxCustomWordsFireDACLink link;

    explicit KindLink(int kind, const QString& table = QStringLiteral("CityWords")) {
        // The numbers used in these tests are 1 Oracle, 2 SQL Server, 3 Access, 4 MySQL, 8
        // InterBase, 9 Firebird, 10 SQLite, 11 PostgreSQL and 12 NexusDB.
        connection.setRdbmsKind(dac::rdbmsKindFromInt(kind));
        link.SetFDQuery(&query);
        link.SetTableName(table);
    }
    void autoConfig(TEngineState state = TEngineState::esMake) {
        // BeforeStateEx works on local copies; nothing reaches the link until the setters below
        // write them back. The quote character and the uppercase flag are not written back.
        QStringList params = link.Params();
        QChar quote = link.QuoteCh();
        bool upper = false;
        // Both start empty, so a value set earlier on the link isn't an input. The kind's own
        // choice replaces it, or an empty string where the kind has none.
        QString cs, coll;
        TvxWordsSQLLink::BeforeStateEx(state, link.VxcRDBMSKind(), params, quote, upper, cs, coll);
        link.SetParams(params);
        link.SetVXParam_CharacterSet(cs);
        link.SetVXParam_Collation(coll);
    }
    // Builds the statement from the link's present character set and collation, so autoConfig has
    // to run first where the adjusted text is wanted.
    QStringList create() {
        QStringList lines;
        link.qCreateTable(lines, link.VXParam_CharacterSet(), link.VXParam_Collation());
        return lines;
    }
};

// Returns the EVerlox code that fn throws, or 0 if it throws nothing; other exceptions pass
// through and fail the test.
int errorCode(const std::function<void()>& fn) {
    try {
        fn();
    } catch (const EVerlox& e) {
        return e.ErrorCode();
    }
    return 0;
}

TEST(WordsSQL, CreateTablePerServerKind) {
    struct Case {
        const char* name;
        int kind;
        // One list entry for each line the builder adds. The comparison is exact, so the space
        // before a comma in "INTEGER ," and the double space before COLLATE are part of the
        // expected text.
        QStringList lines;
    } cases[] = {
        {"MySQL",
         4,
         {"CREATE TABLE CityWords", " (vxWord VARCHAR(20) CHARACTER SET utf8mb4  COLLATE utf8mb4_bin,",
          "  vxCount INTEGER ,", "  vxLike VARCHAR(5) CHARACTER SET utf8mb4  COLLATE utf8mb4_bin,",
          "  vxSize INTEGER,", "  vxBlob BLOB)"}},
        {"Firebird",
         9,
         {"CREATE TABLE CityWords", " (vxWord VARCHAR(20),", "  vxCount INTEGER ,", "  vxLike VARCHAR(5),",
          "  vxSize INTEGER,", "  vxBlob BLOB)"}},
        {"InterBase",
         8,
         {"CREATE TABLE CityWords", " (vxWord VARCHAR(20),", "  vxCount INTEGER ,", "  vxLike VARCHAR(5),",
          "  vxSize INTEGER,", "  vxBlob BLOB)"}},
        {"SQLite",
         10,
         {"CREATE TABLE CityWords", " (vxWord NVARCHAR(20) UNIQUE ,", "  vxCount INTEGER ,",
          "  vxLike NVARCHAR(5),", "  vxSize INTEGER,", "  vxBlob BLOB)"}},
        {"SQL Server",
         2,
         {"CREATE TABLE CityWords", " (vxWord NVarChar(20),", "  vxCount INTEGER ,", "  vxLike NVarChar(5),",
          "  vxSize INTEGER,", "  vxBlob VARBINARY(MAX))"}},
        {"Oracle",
         1,
         {"CREATE TABLE CityWords", " (vxWord VARCHAR2(20),", "  vxCount INTEGER ,", "  vxLike VARCHAR2(5),",
          "  vxSize INTEGER,", "  vxBlob CLOB)"}},
        {"Access",
         3,
         {"CREATE TABLE CityWords", " (vxWord TEXT(20),", "  vxCount INTEGER ,", "  vxLike TEXT(5),",
          "  vxSize INTEGER,", "  vxBlob LONGBINARY)"}},
        {"PostgreSQL",
         11,
         {"CREATE TABLE CityWords", " (vxWord VARCHAR(20),", "  vxCount INTEGER ,", "  vxLike VARCHAR(5),",
          "  vxSize INTEGER,", "  vxBlob BYTEA)"}},
        {"NexusDB",
         12,
         {"CREATE TABLE CityWords", " (vxWord NVARCHAR(20),", "  vxCount INTEGER ,", "  vxLike NVARCHAR(5),",
          "  vxSize INTEGER,", "  vxBlob BLOB)"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        KindLink k(c.kind);
        // An application's character set is replaced by the server's own (or by none).
        k.link.SetVXParam_CharacterSet(QStringLiteral("WIN1252"));
        k.autoConfig();
        // Joined with a bar, so a mismatch prints the whole statement on one line.
        EXPECT_EQ(s(k.create().join('|')), s(c.lines.join('|')));
    }
}

TEST(WordsSQL, SegmentedTableStatements) {
    KindLink k(10);
    k.link.SetSegmented(true);
    k.autoConfig();
    const QStringList create = k.create();
    // A unique word column would refuse a word's second segment.
    EXPECT_EQ(s(create.at(1)), " (vxWord NVARCHAR(20),");
    EXPECT_EQ(s(create.at(2)), "  vxSegment INTEGER ,");
    // One list serves all the builders below: each replaces the earlier content instead of adding
    // to it, as the expectations show.
    QStringList lines;
    k.link.qAddWordIndex(lines);
    EXPECT_EQ(s(lines.join('|')), "CREATE UNIQUE INDEX vxWordCityWords|ON CityWords|(vxWord,vxSegment)");
    // The segment number only decides whether the condition is there. The 3 itself isn't in the
    // text and has to be bound as :vxSegment, and LastQuery tells which of the two forms was
    // built.
    k.link.qGotoWord(lines, 3);
    EXPECT_EQ(s(lines.join('|')),
              "SELECT * FROM CityWords|WHERE vxWord = :vxWord| AND vxSegment = :vxSegment");
    EXPECT_EQ(k.link.LastQuery(), TWordsQueries::wqGotoWord2);
    // A segment of -1 drops the condition, so the query finds every segment of the word.
    k.link.qGotoWord(lines, -1);
    EXPECT_EQ(s(lines.join('|')), "SELECT * FROM CityWords|WHERE vxWord = :vxWord");
    EXPECT_EQ(k.link.LastQuery(), TWordsQueries::wqGotoWord1);
    k.link.qUpdate(lines);
    EXPECT_EQ(
        s(lines.join('|')),
        "UPDATE CityWords|SET vxCount = :vxCount,| vxSize = :vxSize,| vxLike = :vxLike,| vxBlob = :vxBlob|"
        "WHERE vxWord = :vxWord| AND vxSegment = :vxSegment| AND vxLike = :vxLike");
    // Unlike qUpdate, this form neither sets vxLike nor looks for it: word and segment alone
    // identify the row.
    k.link.qEdit(lines);
    EXPECT_EQ(s(lines.join('|')),
              "UPDATE CityWords|SET vxCount = :vxCount,| vxSize = :vxSize,| vxBlob = :vxBlob|"
              "WHERE vxWord = :vxWord| AND vxSegment = :vxSegment");
    EXPECT_EQ(k.link.LastQuery(), TWordsQueries::wqEdit);
    k.link.qDelete(lines);
    EXPECT_EQ(s(lines.join('|')), "DELETE FROM CityWords|WHERE vxWord = :vxWord| AND vxSegment = :vxSegment");
    // No column names are given, so the values must stand in the order in which the create
    // statement lists the columns: word, segment, count, likeness, size, blob.
    k.link.qInsert(lines);
    EXPECT_EQ(
        s(lines.join('|')),
        "INSERT INTO CityWords VALUES (| :vxWord,| :vxSegment,| :vxCount,| :vxLike,| :vxSize,| :vxBlob)");
    // Names its columns because it fills only some of them; vxCount and vxLike get no value in
    // this row.
    k.link.qProperties(lines);
    EXPECT_EQ(s(lines.join('|')),
              "INSERT INTO CityWords|(vxWord, vxSegment, vxSize, vxBlob)|VALUES(:vxWord, :vxSegment, :vxSize "
              ",:vxBlob)");
    EXPECT_EQ(k.link.LastQuery(), TWordsQueries::wqProperties);
}

TEST(WordsSQL, UnsegmentedInsertUpdateAndProperties) {
    // No autoConfig here: these statements contain no column types, character set or collation.
    KindLink k(11);
    QStringList lines;
    k.link.qInsert(lines);
    EXPECT_EQ(s(lines.join('|')),
              "INSERT INTO CityWords VALUES (| :vxWord,| :vxCount,| :vxLike,| :vxSize,| :vxBlob)");
    EXPECT_EQ(k.link.LastQuery(), TWordsQueries::wqInsert);
    k.link.qProperties(lines);
    EXPECT_EQ(s(lines.join('|')),
              "INSERT INTO CityWords|(vxWord, vxSize, vxBlob)|VALUES(:vxWord, :vxSize ,:vxBlob)");
    k.link.qDropTable(lines);
    EXPECT_EQ(s(lines.join('|')), "DROP TABLE CityWords");
    // Not unique, since different words can share a likeness code. The word comes second in the
    // key, in line with the "ORDER BY vxLike,vxWord" of a likeness scan.
    k.link.qAddLikeIndex(lines);
    EXPECT_EQ(s(lines.join('|')), "CREATE INDEX vxLikeCityWords|ON CityWords|(vxLike,vxWord)");
    // The reverse index builder fills a string instead of a list, so each line, the last one
    // included, carries its own line end.
    QString reverse;
    k.link.qAddReverseIndex(reverse);
    EXPECT_EQ(s(reverse), "CREATE INDEX vxReverseCityWords\r\nON CityWords\r\n(vxReverse)\r\n");
}

TEST(WordsSQL, NullParameter) {
    KindLink sqlite(10);
    // Must be set before autoConfig, which works on the parameter list and can take the clause out
    // again.
    sqlite.link.SetParamValue(QStringLiteral("Null"), QStringLiteral("NOT NULL"));
    sqlite.autoConfig();
    QStringList lines = sqlite.create();
    // The clause follows UNIQUE and is put on the columns one by one, up to the closing blob
    // column.
    EXPECT_EQ(s(lines.at(1)), " (vxWord NVARCHAR(20) UNIQUE  NOT NULL,");
    EXPECT_EQ(s(lines.last()), "  vxBlob BLOB NOT NULL)");

    KindLink firebird(9);
    // The same parameter as above, but the Firebird adjustment removes it, so the blob column has
    // no clause.
    firebird.link.SetParamValue(QStringLiteral("Null"), QStringLiteral("NOT NULL"));
    firebird.autoConfig();
    EXPECT_EQ(s(firebird.create().last()), "  vxBlob BLOB)");
}

// The index name is a prefix plus the table name. InterBase cuts it to ten characters: the six of
// "vxWord" and the first four of "RecipeTextWords". Tables whose names share those four letters
// would therefore get the same index name there; Firebird keeps the full name.
TEST(WordsSQL, IndexNamesShortOnlyForInterBase) {
    struct Case {
        int kind;
        const char* wordIndex;
    } cases[] = {{8, "CREATE UNIQUE INDEX vxWordReci"}, {9, "CREATE UNIQUE INDEX vxWordRecipeTextWords"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.kind);
        KindLink k(c.kind, QStringLiteral("RecipeTextWords"));
        QStringList lines;
        k.link.qAddWordIndex(lines);
        EXPECT_EQ(s(lines.first()), c.wordIndex);
    }
}

// The pattern picks the condition: with a wildcard it becomes LIKE, with * turned into % and ?
// into _; without one it is a plain equality; a lone * needs no condition at all. The order picks
// the column that is searched and sorted.
TEST(WordsSQL, ScanStatements) {
    struct Case {
        const char* name;
        int kind;
        TOrder order;
        QString pattern;
        // Backslashes are doubled once more by C++ here: the MySQL text really holds two of them
        // followed by two quotes. PostgreSQL keeps a single backslash, because there it is an
        // ordinary character in a standard literal, and only the quote is doubled.
        const char* expected;
    } cases[] = {
        {"prefix", 10, TOrder::orWord, "AB*",
         "SELECT * FROM CityWords|WHERE vxWord LIKE 'AB%'|ORDER BY vxWord"},
        {"one char", 10, TOrder::orWord, "A?C",
         "SELECT * FROM CityWords|WHERE vxWord LIKE 'A_C'|ORDER BY vxWord"},
        {"all", 10, TOrder::orWord, "*", "SELECT * FROM CityWords|ORDER BY vxWord"},
        {"quote", 10, TOrder::orWord, "O'NEIL",
         "SELECT * FROM CityWords|WHERE vxWord = 'O''NEIL'|ORDER BY vxWord"},
        {"like", 10, TOrder::orLike, "RO163",
         "SELECT * FROM CityWords|WHERE vxLike = 'RO163'|ORDER BY vxLike,vxWord"},
        {"reverse", 10, TOrder::orReverse, "*ED",
         "SELECT * FROM CityWords|WHERE vxReverse LIKE '%ED'|ORDER BY vxReverse"},
        {"none", 10, TOrder::orNone, "AB*", "SELECT * FROM CityWords"},
        // A backslash escapes inside a MySQL literal: doubled, it cannot end the literal.
        {"mysql breakout", 4, TOrder::orWord, "X\\' OR 1=1 -- ",
         "SELECT * FROM CityWords|WHERE vxWord = 'X\\\\'' OR 1=1 -- '|ORDER BY vxWord"},
        {"postgres backslash", 11, TOrder::orWord, "X\\'",
         "SELECT * FROM CityWords|WHERE vxWord = 'X\\'''|ORDER BY vxWord"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        KindLink k(c.kind);
        // Has to come before the scan is built. With orNone the pattern is dropped along with the
        // sorting, and the whole table is selected.
        k.link.SetOrder(c.order);
        QStringList lines;
        // The wildcard characters are arguments, so the * and ? in the patterns are this call's
        // choice and not fixed by the builder.
        k.link.qPrepareScan(lines, c.pattern, QLatin1Char('*'), QLatin1Char('?'));
        EXPECT_EQ(s(lines.join('|')), c.expected);
        EXPECT_EQ(k.link.LastQuery(), TWordsQueries::wqPrepareScan);
    }
}

TEST(WordsSQL, InsertNamesColumnsWhenReverseAndSegmentMeet) {
    // The reverse column only exists once make mode fixed its size; a table that has one is read back.
    KindLink k(10);
    k.link.SetSegmented(true);
    k.link.SetReverseField(true);
    // Switches off the server adjustment and the table creation, so that the state change is used
    // only to fix the column sizes.
    k.link.SetParamValue(QStringLiteral("AutoConfig"), QStringLiteral("F"));
    k.link.SetParamValue(QStringLiteral("CreateDataSet"), QStringLiteral("F"));
    TvxWordsIndexer engine;
    engine.SetWordsLink(&k.link);
    engine.SetSegmentSize(1024);
    // Later steps of the state change may fail on a connection that isn't open. Only the reverse
    // size is needed here, and the assertion below checks that it was set.
    try {
        engine.SetState({TEngineState::esMake});
    } catch (...) {
    }
    // Equal to the default word size of 20, since a reversed word is as long as the word. Without
    // this size the insert would have no reverse column.
    ASSERT_EQ(k.link.ReverseFieldSize(), 20);
    QStringList lines;
    k.link.qInsert(lines);
    // With the columns named, each value reaches its column whatever order the table has them in.
    // The other insert texts depend on that order.
    EXPECT_EQ(
        s(lines.join('|')),
        "INSERT INTO CityWords (vxWord, vxSegment, vxReverse, vxCount, vxLike, vxSize, vxBlob) VALUES (|"
        " :vxWord,| :vxSegment,| :vxReverse,| :vxCount,| :vxLike,| :vxSize,| :vxBlob)");
    engine.SetWordsLink(nullptr);
}

TEST(WordsSQL, AfterSQLEditsEveryStatement) {
    KindLink k(10);
    // The hook gets the finished text by reference and changes it in place. Since the added words
    // stand at the very end, after the last line end, nothing is appended once it has run.
    k.link.AfterSQL = [](QObject*, QString& sb) { sb.append(QStringLiteral("-- edited")); };
    EXPECT_TRUE(k.link.DropTableSQL().endsWith(QStringLiteral("-- edited")));
    EXPECT_TRUE(k.link.InsertSQL().endsWith(QStringLiteral("-- edited")));
    EXPECT_TRUE(k.link.CreateTableSQL(QString(), QString()).endsWith(QStringLiteral("-- edited")));
}

TEST(WordsSQL, UppercaseFlagUppercasesLetters) {
    KindLink k(10);
    k.link.SetUppercase(true);
    // The flag works on the finished text, so the table name and the parameter :VXWORD change too.
    // Code that binds values has to find the parameter under that spelling or without regard to
    // case.
    EXPECT_EQ(s(k.link.GotoWordSQL(-1)), "SELECT * FROM CITYWORDS\r\nWHERE VXWORD = :VXWORD\r\n");
}

// Each row puts extra statement text into a single input and leaves the others plain, so the error
// can come only from that one. These parts are spliced into the statement and can't be bound as
// parameters.
TEST(WordsSQL, SplicedNamesAndClausesAreChecked) {
    struct Case {
        const char* name;
        QString table, param, value, cs, coll;
    } cases[] = {
        {"table name", "CityWords; DROP TABLE x", "", "", "", ""},
        {"character set", "CityWords", "", "", "utf8mb4 ) ; DROP", ""},
        {"collation", "CityWords", "", "", "", "bin'--"},
        {"type parameter", "CityWords", "vxftString", "VARCHAR(20)); DROP TABLE x; --", "", ""},
        {"null clause", "CityWords", "Null", "NOT NULL, evil INTEGER", "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        KindLink k(10, c.table);
        // Outside errorCode on purpose: setting a parameter must succeed, and the check comes when
        // the statement is built.
        if (!c.param.isEmpty()) k.link.SetParamValue(c.param, c.value);
        EXPECT_EQ(errorCode([&] { k.link.CreateTableSQL(c.cs, c.coll); }), kVxErrInvalidParameter);
    }
    KindLink ok(2);
    // Parentheses alone are no reason to refuse a type: VARBINARY(MAX) has to pass, as do plain
    // words for character set and collation.
    ok.link.SetParamValue(QStringLiteral("vxftVarBytes"), QStringLiteral("VARBINARY(MAX)"));
    EXPECT_EQ(errorCode([&] { ok.link.CreateTableSQL(QStringLiteral("Unused"), QStringLiteral("unused")); }),
              0);
}

TEST(WordsSQL, ServerAdjustmentInTheStateMachine) {
    // The application's character set and collation are replaced when esMake begins.
    struct Case {
        int kind;
        const char* cs;
        // Only MySQL gets values of its own. For the other three an empty string is expected,
        // which means that the application's WIN1252 and PXW_INTL are gone.
        const char* coll;
    } cases[] = {{4, "utf8mb4", "utf8mb4_bin"}, {9, "", ""}, {10, "", ""}, {11, "", ""}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.kind);
        KindLink k(c.kind);
        k.link.SetVXParam_CharacterSet(QStringLiteral("WIN1252"));
        k.link.SetVXParam_Collation(QStringLiteral("PXW_INTL"));
        k.link.SetParamValue(QStringLiteral("CreateDataSet"), QStringLiteral("F"));
        TvxWordsIndexer engine;
        engine.SetWordsLink(&k.link);
        // The table is not made, so the controls step meets the dataset; the adjustment happened before.
        try {
            engine.SetState({TEngineState::esMake});
        } catch (...) {
        }
        EXPECT_EQ(s(k.link.VXParam_CharacterSet()), c.cs);
        EXPECT_EQ(s(k.link.VXParam_Collation()), c.coll);
        engine.SetWordsLink(nullptr);
    }
    // Outside the state machine a create statement uses what it is given.
    KindLink direct(4);
    EXPECT_EQ(s(direct.link.CreateTableSQL(QStringLiteral("latin1"), QStringLiteral("latin1_bin"))
                    .split("\r\n")
                    .at(1)),
              " (vxWord NVARCHAR(20) CHARACTER SET latin1  COLLATE latin1_bin,");
    // AutoConfig off removes both parameters.
    KindLink off(4);
    // The adjustment is off, yet the character set isn't kept: MySQL gets an empty one instead of
    // latin1 or utf8mb4.
    off.link.SetParamValue(QStringLiteral("AutoConfig"), QStringLiteral("F"));
    off.link.SetParamValue(QStringLiteral("CreateDataSet"), QStringLiteral("F"));
    off.link.SetVXParam_CharacterSet(QStringLiteral("latin1"));
    TvxWordsIndexer engine;
    engine.SetWordsLink(&off.link);
    try {
        engine.SetState({TEngineState::esMake});
    } catch (...) {
    }
    EXPECT_TRUE(off.link.VXParam_CharacterSet().isEmpty());
    engine.SetWordsLink(nullptr);
}

TEST(WordsSQL, MissingTableName) {
    // The empty name is passed on purpose, because the default would be CityWords. Setting it is
    // allowed; the error comes only when make mode begins.
    KindLink k(10, QString());
    TvxWordsIndexer engine;
    engine.SetWordsLink(&k.link);
    EXPECT_EQ(errorCode([&] { engine.SetState({TEngineState::esMake}); }), kVxErrMissingTableName);
    engine.SetWordsLink(nullptr);
}

TEST(WordsSQL, StatementsFromSeveralThreads) {
    // One link is shared by all the threads, so building a statement must not leave partial text
    // where another thread can see it.
    KindLink k(10);
    std::vector<std::thread> threads;
    // Mismatches are counted atomically in the threads and checked once after they have ended.
    std::atomic<int> wrong{0};
    for (int t = 0; t < 4; ++t) {
        // t is captured by value because the loop changes it while the threads run. k and wrong
        // are captured by reference, which holds because all threads are joined before either goes
        // away.
        threads.emplace_back([&, t] {
            for (int i = 0; i < 200; ++i) {
                // Odd threads build the drop statement and even ones the search, 800 texts in all.
                // Since the two differ, lines mixed between threads would show as a mismatch.
                const QString text = t % 2 ? k.link.DropTableSQL() : k.link.GotoWordSQL(-1);
                const QString want =
                    t % 2 ? QStringLiteral("DROP TABLE CityWords\r\n")
                          : QStringLiteral("SELECT * FROM CityWords\r\nWHERE vxWord = :vxWord\r\n");
                if (text != want) ++wrong;
            }
        });
    }
    for (auto& th : threads) th.join();
    EXPECT_EQ(wrong.load(), 0);
}

// The bridge's letter is what the reset reads its connection definitions with: "K", under which a
// definition's Server is taken as written on every server kind. Only the "Z" bridge turns SQL Server's
// "localhost" into this machine's name; a reset through this bridge reaches the server the file names.
TEST(WordsBridge, LetterReadsConnectionDefinitionsAsWritten) {
    const QString letter = TvxCustomWordsFireDACLink::GetVerloxBridgeLetter();
    EXPECT_EQ(s(letter), "K");
    QTemporaryDir home;
    ASSERT_TRUE(home.isValid());
    // Kept so that the variable can be put back at the end.
    const QByteArray savedConfigHome = qgetenv("XDG_CONFIG_HOME");
    // Must come before the path of the definitions file is asked for, so that the file lands in
    // the temporary directory and the user's own isn't overwritten.
    qputenv("XDG_CONFIG_HOME", home.path().toUtf8());
    testfiles::writeFile(SharedFDConnectionDefsIni(),
                         "[MSSQL_2019.CityW]\nServer=localhost\nDatabase=World_x\n"
                         "[PG_16.CityW]\nServer=localhost\nDatabase=World_x\n"
                         "[MySQL_8.CityW]\nServer=db.example\nDatabase=World_x\n");
    // All cases read the same file. The first and the last differ only in the bridge letter, which
    // shows that the letter alone decides whether "localhost" is replaced.
    const struct {
        const char* name;
        TDatabaseServerType type;
        QString bridge;
        QString server;
    } cases[] = {
        {"SQL Server on localhost", TDatabaseServerType::dstMSSQL_2019, letter, QStringLiteral("localhost")},
        {"PostgreSQL on localhost", TDatabaseServerType::dstPG_16, letter, QStringLiteral("localhost")},
        {"MySQL on a named host", TDatabaseServerType::dstMySQL_8, letter, QStringLiteral("db.example")},
        {"SQL Server on localhost through the Z bridge", TDatabaseServerType::dstMSSQL_2019,
         QStringLiteral("Z"), QSysInfo::machineHostName()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QString server, database, user, password, charset;
        EXPECT_TRUE(INI_Connection_Defs_Info(c.type, c.bridge, TDatabaseContentType::dctCityW, false, server,
                                             database, user, password, charset));
        // The PostgreSQL and MySQL rows show that the K bridge leaves the host alone for other
        // servers too, be it "localhost" or a real name.
        EXPECT_EQ(server, c.server);
        EXPECT_EQ(database, QStringLiteral("World_x"));
    }
    // If the variable was unset before, this leaves it empty, which the XDG rules treat as unset.
    qputenv("XDG_CONFIG_HOME", savedConfigHome);
    // Drops what the shared instance holds from the temporary file, after the variable is back, so
    // that later tests don't see these definitions.
    dac::DefinitionManager::instance().reset();
}

TEST(WordsBridge, DriverCreateLines) {
    dac::FieldDefs defs;
    defs.add(QStringLiteral("vxWord"), dac::FieldType::ftString, 20);
    defs.add(QStringLiteral("vxCount"), dac::FieldType::ftInteger);
    defs.add(QStringLiteral("vxBlob"), dac::FieldType::ftBlob);
    // The field definitions become one line each, in the order they were added. All but the last
    // end with a comma, and the last closes the bracket.
    EXPECT_EQ(s(FDTableCreateLines(QStringLiteral("T"), defs).join('|')),
              "CREATE TABLE T(|vxWord VARCHAR(20),|vxCount INTEGER,|vxBlob BLOB)");
    // A bytes field has no column type in these create lines, so the whole list is refused instead
    // of being returned without that column.
    defs.add(QStringLiteral("vxBytes"), dac::FieldType::ftBytes, 24);
    EXPECT_EQ(errorCode([&] { FDTableCreateLines(QStringLiteral("T"), defs); }), kVxErrDataTypeNotSupported);
    EXPECT_EQ(s(FireDACTableDriver()->dName), "FireDAC TFDTable");
}

}  // namespace
