// The reset pipeline without a window: questions per server kind, erasing on real files, the secondary
// index statements on a real SQLite database, the run's checks and outcome, the command line, the console
// form and its summary file.
#include "dac/Connection.h"
#include "import/ImportSampleProject.h"
#include "shell/ConsoleReset.h"
#include "shell/ResetCommandLine.h"
#include "shell/ResetPipeline.h"

#include "dac/DefinitionManager.h"
#include "shell/RunSummary.h"
#include "support/CSLog.h"
#include "support/Dialogs.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QTextStream>

#include <gtest/gtest.h>

namespace {

using dst = TDatabaseServerType;
using sdct = TvxSampleDatabaseContentType;

// Writes a one-byte file and makes its missing parent folders first, so a test can list paths in
// any order. The ASSERT leaves only this helper when it fails: the calling test records the
// failure and carries on.
void touch(const QString& path) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly)) << path.toStdString();
    f.write("x");
}

// A temporary sample-data root for one test; restores the process-wide root afterwards.
class RootFixture : public ::testing::Test {
protected:
    // Runs before each test of the suites that alias this class. The ASSERT comes first because an
    // invalid temporary folder has an empty path, and the root built from it would then be "/". A
    // fatal failure here also keeps the test body from running.
    void SetUp() override {
        ASSERT_TRUE(m_dir.isValid());
        m_saved = SampleDataRoot;
        // The trailing slash is part of the root. Paths are made by plain concatenation, and a
        // test gets a relative name back by cutting off exactly SampleDataRoot.size() characters.
        SampleDataRoot = m_dir.path() + QStringLiteral("/");
        // The connection definitions of the machine's own user (left by a run of the tool) must not decide
        // which file a test erases.
        m_savedConfig = qgetenv("XDG_CONFIG_HOME");
        // The folder named here is not created. It lies inside the temporary root, so anything
        // written to it goes away with the test.
        qputenv("XDG_CONFIG_HOME", m_dir.filePath(QStringLiteral("config")).toUtf8());
        dac::DefinitionManager::instance().reset();
        UseResetToolServerOffer();
    }
    // Puts the globals back in the order SetUp changed them. A null saved value means the variable
    // was not set at all, which is different from set but empty, so it is removed again rather
    // than set to an empty string.
    void TearDown() override {
        SampleDataRoot = m_saved;
        if (m_savedConfig.isNull())
            qunsetenv("XDG_CONFIG_HOME");
        else
            qputenv("XDG_CONFIG_HOME", m_savedConfig);
        // Done after the variable has its old value back, so the shared manager does not carry
        // this test's state into the next one.
        dac::DefinitionManager::instance().reset();
    }
    // Gives the absolute path of a name below the temporary folder. It goes by m_dir and not by
    // SampleDataRoot, so it still points at the test's files while a test has the root set to
    // something else.
    QString path(const QString& relative) const { return m_dir.filePath(relative); }

    // Owns the folder on disk: its destructor removes the folder with all its content, after
    // TearDown has run.
    QTemporaryDir m_dir;
    QString m_saved;
    QByteArray m_savedConfig;
};

// Collects the progress reports of a pipeline as text lines such as "Import=Finished", so a test
// can compare the whole sequence or just the last line.
struct Lines {
    QStringList lines;
    // The returned handler holds a pointer to this object, so the object must stay where it is for
    // as long as the pipeline can still report.
    TProgressInfoEvent handler() {
        return [this](const QString& a, const QString& b) { lines << ProgressInfoLine(a, b); };
    }
};

}  // namespace

// The root is passed in as an argument, so no fixture or real folder is needed. The file-based
// kinds put root and folder name together: "/data/" and "MsAcc_2013" give "/data/MsAcc_2013". The
// others ask about a running server, and dstDBase has no question at all, shown by an empty
// string.
TEST(ResetQuestion, ByServerKind) {
    const QString root = QStringLiteral("/data/");
    struct Case {
        dst type;
        QString question;
    };
    // The texts are compared whole, including the CR LF pairs, so a change of wording or line
    // break in a question needs the same change here.
    const Case cases[] = {
        {dst::dstORA_19, "Is your Oracle v19.x server running?"},
        {dst::dstORA_11, "Is your Oracle v11.x server running?"},
        {dst::dstMSSQL_2019, "Is Microsoft SQL server running?"},
        {dst::dstMsAcc_2013, "Import into MS Access using this folder:\r\n/data/MsAcc_2013\r\n?"},
        {dst::dstMySQL_5_5, "Is MySQL v5.5 server running?"},
        {dst::dstMySQL_5_7, "Is MySQL v5.7 server running?"},
        {dst::dstMySQL_8, "Is MySQL v8 server running?"},
        {dst::dstIB_2017, "Is Interbase server 2017 running?"},
        {dst::dstIB_2020, "Is Interbase server 2020 running?"},
        {dst::dstFB_2_5, "Is FirebirdSQL v2.5.x server running?\r\n\r\nWith the demos, use Firebird v2.5.x."},
        {dst::dstFB_3_0, "Is FirebirdSQL v3.0.x server running?\r\n\r\nWith the demos, use Firebird v3.0.x."},
        {dst::dstFB_4_0, "Is FirebirdSQL v4.0.x server running?\r\n\r\nWith the demos, use Firebird v4.0.x."},
        {dst::dstSQLite_3, "Import into SQLite3 using this folder:\r\n/data/SQLite_3\r\n?"},
        {dst::dstPG_16, "Is your PostgreSQL server running?"},
        {dst::dstNX_4, "Import into NexusDB using this folder:\r\n/data/NX_4\r\n?"},
        {dst::dstDBase, ""},
    };
    for (const Case& c : cases) {
        // Adds the server's name to a failure message, since the expectation in the loop has the
        // same source line for every case.
        SCOPED_TRACE(ServerTypeName(c.type).toStdString());
        EXPECT_EQ(ResetQuestion(c.type, root), c.question);
    }
}

TEST(SecondaryIndices, StatementsPerServerKind) {
    // A fatal check, because the next statement takes the element at index 1 and has to know that
    // it exists. The number is also what the SQLite test below counts in the database.
    ASSERT_EQ(RecipeSecondaryIndices().size(), 8);
    const TSecondaryIndex& second = RecipeSecondaryIndices().at(1);
    // Checked on an index with two columns, so the comma-separated column list is covered as well.
    EXPECT_EQ(AddSecondaryIndexSql(second.table, second.index, second.columns),
              "CREATE INDEX IDX_CATEGORYIDXNO_Lingvo ON Category(CATEGORYIDXNO, C_LINGVO)");
    struct Case {
        RdbmsKind kind;
        QString sql;
    };
    // The same drop has to be phrased per server. SQLite and PostgreSQL find an index by its name
    // alone, while MySQL and SQL Server also name the table. Oracle runs the drop inside a block
    // that passes over two error codes and raises all others again. Firebird looks the index up in
    // RDB$INDICES first and drops it only if it is there. Both blocks run the drop as dynamic SQL,
    // since neither language takes DDL directly in a block.
    const Case cases[] = {
        {RdbmsKind::SQLite, "DROP INDEX IF EXISTS IDX_CATEGORY"},
        {RdbmsKind::PostgreSQL, "DROP INDEX IF EXISTS IDX_CATEGORY"},
        {RdbmsKind::MySQL, "DROP INDEX IDX_CATEGORY ON RecipeBase"},
        {RdbmsKind::MSSQL, "DROP INDEX IF EXISTS IDX_CATEGORY ON RecipeBase"},
        {RdbmsKind::Oracle,
         "BEGIN EXECUTE IMMEDIATE 'DROP INDEX IDX_CATEGORY'; EXCEPTION WHEN OTHERS THEN IF SQLCODE NOT IN "
         "(-1418, "
         "-942) THEN RAISE; END IF; END;"},
        {RdbmsKind::Firebird,
         "EXECUTE BLOCK AS BEGIN IF (EXISTS(SELECT 1 FROM RDB$INDICES WHERE RDB$INDEX_NAME = "
         "'IDX_CATEGORY')) THEN "
         "EXECUTE STATEMENT 'DROP INDEX IDX_CATEGORY'; END"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(dac::rdbmsKindName(c.kind).toStdString());
        EXPECT_EQ(DropSecondaryIndexSql(c.kind, "RecipeBase", "IDX_CATEGORY"), c.sql);
    }
}

TEST(SecondaryIndices, DropIsTolerantAndCreateWorksOnSqlite) {
    // Declared before the connection, so it is destroyed after it: the database file is no longer
    // held by the connection when the folder is removed.
    QTemporaryDir dir;
    dac::Connection c;
    c.params().setValue("DriverID", "SQLite");
    c.params().setValue("Database", dir.filePath("recipe.db3"));
    // The file does not exist yet in the fresh folder, so opening has to create it.
    c.params().setValue("CreateDatabase", "Yes");
    c.open();
    // The four tables are cut down to a few columns. Each column that an index names must be among
    // them, or SQLite rejects its CREATE INDEX; a new entry in RecipeSecondaryIndices() may
    // therefore need a column here.
    c.execSQL("CREATE TABLE Category (CATEGORYIDXNO INTEGER, C_LINGVO VARCHAR(2))");
    c.execSQL("CREATE TABLE RecipeBase (RB_CATEGORYIDXNO INTEGER)");
    c.execSQL("CREATE TABLE RecipeText (RT_RECIPEBASENO INTEGER, RT_LINGVO VARCHAR(2))");
    c.execSQL("CREATE TABLE Ingredient (I_RECIPEBASENO INTEGER, I_LINGVO VARCHAR(2))");
    // Counts what the database itself has recorded in sqlite_master. The name pattern leaves out
    // indices that SQLite makes on its own, whose names start with "sqlite_".
    auto indexCount = [&c] {
        QSqlQuery q(c.database());
        q.exec("SELECT COUNT(*) FROM sqlite_master WHERE type = 'index' AND name LIKE 'IDX%'");
        q.next();
        return q.value(0).toInt();
    };
    // A first reset: nothing to drop, and dropping must not fail.
    for (const TSecondaryIndex& idx : RecipeSecondaryIndices())
        EXPECT_NO_THROW(c.execSQL(DropSecondaryIndexSql(RdbmsKind::SQLite, idx.table, idx.index)))
            << idx.index.toStdString();
    // Not wrapped in an expectation: a statement that throws ends the test as failed, and the
    // counts below would mean nothing after it.
    for (const TSecondaryIndex& idx : RecipeSecondaryIndices())
        c.execSQL(AddSecondaryIndexSql(idx.table, idx.index, idx.columns));
    // Has to equal the size of the list checked in the test above, which shows that no two entries
    // share a name.
    EXPECT_EQ(indexCount(), 8);
    // Creating them again is what the server rejects; dropping removes every one.
    EXPECT_THROW(c.execSQL(AddSecondaryIndexSql("Category", "IDX_CATEGORYIDXNO", "(CATEGORYIDXNO)")),
                 std::exception);
    // The same statements that found nothing to drop at the start now meet existing indices, so
    // both sides of IF EXISTS are run.
    for (const TSecondaryIndex& idx : RecipeSecondaryIndices())
        c.execSQL(DropSecondaryIndexSql(RdbmsKind::SQLite, idx.table, idx.index));
    // Also shows that the rejected second CREATE left nothing behind.
    EXPECT_EQ(indexCount(), 0);
}

TEST(SqliteEraseFiles, OddJournalNameOnlyInTheFileName) {
    // The first four names are the database path as it is and with a suffix added. The last is
    // made by putting "-journla" after ".db" within the file name: Recipe.db3 becomes
    // Recipe.db-journla3. The folder "/x.db" contains ".db" too and has to stay unchanged, since a
    // replacement over the whole path would point to another folder.
    EXPECT_EQ(SqliteEraseFiles("/x.db/SQLite_3/Recipe.db3"),
              (QStringList{"/x.db/SQLite_3/Recipe.db3", "/x.db/SQLite_3/Recipe.db3-journal",
                           "/x.db/SQLite_3/Recipe.db3-wal", "/x.db/SQLite_3/Recipe.db3-shm",
                           "/x.db/SQLite_3/Recipe.db-journla3"}));
}

using ErasePrior = RootFixture;

TEST_F(ErasePrior, DeletesWhatEachServerKindLeaves) {
    // Firebird's database file as the catalogue names it, below the sample-data root.
    const QString firebirdWorld =
        SharedDatabaseName(dst::dstFB_4_0, SharedMainTableType_inDB(sdct::sdctWorld));
    // The relative name on the next line is cut out by length, so it is only right if the
    // catalogue's name really begins with the root.
    ASSERT_TRUE(firebirdWorld.startsWith(SampleDataRoot)) << firebirdWorld.toStdString();
    // The case table holds names relative to the root, so the leading part is removed here and
    // path() adds it again.
    const QString firebirdFile = firebirdWorld.mid(SampleDataRoot.size());
    struct Case {
        const char* name;
        dst type;
        sdct project;
        QStringList present;  // relative to the root
        QStringList deleted;  // those expected gone afterwards; the rest must stay
    };
    // The first case also has World.db3 in the same folder, which must survive because only the
    // chosen project's database is erased. The second has no files at all: erasing nothing counts
    // as success. For Access and PostgreSQL the list of deleted files is empty, so the file that
    // is present has to be still there.
    const Case cases[] = {
        {"sqlite recipe",
         dst::dstSQLite_3,
         sdct::sdctRecipe,
         {"SQLite_3/Recipe.db3", "SQLite_3/Recipe.db3-journal", "SQLite_3/Recipe.db3-wal",
          "SQLite_3/Recipe.db3-shm", "SQLite_3/Recipe.db-journla3", "SQLite_3/World.db3"},
         {"SQLite_3/Recipe.db3", "SQLite_3/Recipe.db3-journal", "SQLite_3/Recipe.db3-wal",
          "SQLite_3/Recipe.db3-shm", "SQLite_3/Recipe.db-journla3"}},
        {"sqlite first reset", dst::dstSQLite_3, sdct::sdctWorld, {}, {}},
        {"access keeps its file", dst::dstMsAcc_2013, sdct::sdctRecipe, {"MsAcc_2013/Recipe.mdb"}, {}},
        {"postgresql erases nothing", dst::dstPG_16, sdct::sdctRecipe, {"SQLite_3/Recipe.db3"}, {}},
        {"firebird database file", dst::dstFB_4_0, sdct::sdctWorld, {firebirdFile}, {firebirdFile}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Every case starts from an empty root, so files that an earlier case left in place cannot
        // affect the next. The folder is made again at once because m_dir goes on using the same
        // path.
        QDir(m_dir.path()).removeRecursively();
        QDir().mkpath(m_dir.path());
        for (const QString& f : c.present) touch(path(f));
        TResetPipeline pipeline;
        Lines lines;
        pipeline.setOnProgressInfo(lines.handler());
        // An empty string is how the pipeline's steps report success; any other text is the error.
        EXPECT_EQ(pipeline.Erase_Prior(c.type, c.project), QString());
        // Checks both directions at once: a listed file must be gone and an unlisted one must
        // still exist.
        for (const QString& f : c.present)
            EXPECT_EQ(QFile::exists(path(f)), !c.deleted.contains(f)) << f.toStdString();
    }
}

TEST_F(ErasePrior, UnknownEngineAndUndeletableFileAreErrors) {
    TResetPipeline pipeline;
    // dstDBase is a valid value of the enumeration but has no way of erasing, so it ends in an
    // error instead of passing as nothing to do.
    EXPECT_EQ(pipeline.Erase_Prior(dst::dstDBase, sdct::sdctWorld), "Unexpected on-disk database engine");
    // A database that cannot be removed must stop the reset, not be imported into.
    const QString db = SharedDatabaseName(dst::dstSQLite_3, SharedMainTableType_inDB(sdct::sdctWorld));
    // A folder with a file in it takes the place of the database. It cannot be deleted as a file
    // whatever rights the user has, so the failure also occurs when the tests run as root, where a
    // read-only file would not be enough.
    QDir().mkpath(db);
    touch(db + "/keep");
    EXPECT_TRUE(pipeline.Erase_Prior(dst::dstSQLite_3, sdct::sdctWorld).startsWith("Could not delete "));
}

using ResetRun = RootFixture;

TEST_F(ResetRun, ChecksBeforeTouchingAnything) {
    // Stands for an existing database. Each case below checks that it is still there after the
    // rejected run.
    touch(path("SQLite_3/Recipe.db3"));
    struct Case {
        const char* name;
        QString root;
        QString filter;
        QString errorStart;
    };
    // An empty root in a case means the fixture's own root is kept, so that the run gets as far as
    // the filter.
    const Case cases[] = {
        {"relative root", "data/", "", "The sample-data folder is not an absolute path"},
        // The way out is named: sample data of one's own, or the published master files.
        {"missing root", "/nonexistent/v_sample_data/", "",
         "The sample-data folder does not exist: /nonexistent/v_sample_data/ (generate sample master files "
         "there "
         "with \"gensample /nonexistent/v_sample_data/\", or fetch the published ones with /DownloadFirst)"},
        {"bad filter", "", "RT_LINGVO = ", "Invalid Filter: "},
        // Category has the field, but the filter is applied to Ingredient, RecipeText and RecipeBase.
        {"filter for a table it is not applied to", "", "CategoryIdxNo<=3", "Invalid Filter: "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (!c.root.isEmpty()) SampleDataRoot = c.root;
        TResetPipeline pipeline;
        Lines lines;
        bool asked = false;
        pipeline.setOnProgressInfo(lines.handler());
        // Notes the call and also answers yes, because the assignment yields true. If a check let
        // the run through, it would go on to erase, and both the flag and the missing file would
        // show it.
        pipeline.setQuestionHandler([&asked](const QString&) { return asked = true; });
        TResetOptions options;
        options.filter = c.filter;
        const QString error = pipeline.Run({dst::dstSQLite_3, sdct::sdctRecipe}, options);
        EXPECT_TRUE(error.startsWith(c.errorStart)) << error.toStdString();
        EXPECT_FALSE(asked);
        // The error is both returned and reported as the last progress line, and the two texts
        // have to agree.
        EXPECT_EQ(lines.lines.last(), "error=" + error);
        // Needed before the next case, since a case with an empty root relies on the global still
        // naming the fixture's folder.
        SampleDataRoot = m_dir.path() + "/";
        EXPECT_TRUE(QFile::exists(path("SQLite_3/Recipe.db3")));
    }
}

// A missing root is normally an error, but a download can fill a new folder. The test calls the
// check twice with one option changed, to show that only a real run creates anything.
TEST_F(ResetRun, AMissingRootIsMadeForADownloadOnly) {
    const QString root = m_dir.path() + "/new/v_sample_data/";
    SampleDataRoot = root;
    TResetOptions options;
    options.dryRun = true;
    options.downloadFirst = true;
    // With dryRun set, the request for a download does not help: the error with the "gensample"
    // hint comes back, and the next line checks that no folder was made.
    EXPECT_TRUE(CheckResetPrerequisites({dst::dstSQLite_3, sdct::sdctWorld}, options).contains("gensample"));
    EXPECT_FALSE(QFileInfo::exists(root));
    options.dryRun = false;
    // The real run makes the folder and its missing parent "new" as well, and reports no error.
    EXPECT_EQ(CheckResetPrerequisites({dst::dstSQLite_3, sdct::sdctWorld}, options), "");
    EXPECT_TRUE(QFileInfo(root).isDir());
    SampleDataRoot = m_dir.path() + "/";
}

// The filter has to work on all three tables it is applied to. A field may be named without a
// prefix if each table has it under its own prefix, as with RecipeBaseNo. A name that already
// carries RT_ fits RecipeText only, so Ingredient is the table named in the error.
TEST(RecipeFilter, CheckedOnEveryTableWithItsPrefix) {
    const struct {
        const char* filter;
        const char* errorPart;  // empty: valid
    } cases[] = {
        {"", ""},
        {"RecipeBaseNo < 100", ""},  // I_RecipeBaseNo, RT_RecipeBaseNo, RecipeBaseNo
        {"CategoryIdxNo<=3", "Ingredient"},
        {"RT_LINGVO = 'en'", "Ingredient"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.filter);
        const QString error = CheckRecipeFilter(QString::fromLatin1(c.filter));
        // An empty part has to be handled on its own: every string contains the empty string, so
        // the check further down would pass for any error.
        if (*c.errorPart == 0) {
            EXPECT_EQ(error, QString());
            continue;
        }
        EXPECT_TRUE(error.contains(QLatin1String(c.errorPart))) << error.toStdString();
    }
    // A pasted file as a filter: the message quotes its start, not all of it.
    const QString huge = QStringLiteral("RT_LINGVO = '") + QString(120000, QLatin1Char('x'));
    const QString error = CheckRecipeFilter(huge);
    EXPECT_FALSE(error.isEmpty());
    // The limit is far below the length of the filter, which is over 120000 characters, so the
    // message can only pass if it shortens the quotation. The length it gives in brackets tells
    // the user how long the rejected text was.
    EXPECT_LT(error.size(), 2000) << error.left(300).toStdString();
    EXPECT_TRUE(error.contains(QLatin1String("(120015 characters)"))) << error.left(600).toStdString();
}

TEST_F(ResetRun, NoLeavesEverythingAndFinishes) {
    touch(path("SQLite_3/World.db3"));
    TResetPipeline pipeline;
    Lines lines;
    QStringList questions;
    pipeline.setOnProgressInfo(lines.handler());
    pipeline.setQuestionHandler([&questions](const QString& q) {
        questions << q;
        return false;
    });
    // Answering no is an ordinary end of the run, not an error, so the result is empty.
    EXPECT_EQ(pipeline.Run({dst::dstSQLite_3, sdct::sdctWorld}, {}), QString());
    EXPECT_EQ(questions.size(), 1);
    // Compares the complete list: after a no, the closing line is the only report, with nothing
    // about erasing or importing.
    EXPECT_EQ(lines.lines, QStringList{"Import=Finished"});
    EXPECT_TRUE(QFile::exists(path("SQLite_3/World.db3")));
}

// Fixes the order of the steps: download first, then the question, then erasing. As the download
// fails here, the user is never asked and the existing database stays.
TEST_F(ResetRun, FailedDownloadEndsTheRunBeforeTheQuestion) {
    touch(path("SQLite_3/World.db3"));
    TResetPipeline pipeline;  // no download module
    Lines lines;
    bool asked = false;
    pipeline.setOnProgressInfo(lines.handler());
    pipeline.setQuestionHandler([&asked](const QString&) { return asked = true; });
    TResetOptions options;
    options.downloadFirst = true;
    const QString error = pipeline.Run({dst::dstSQLite_3, sdct::sdctWorld}, options);
    EXPECT_FALSE(error.isEmpty());
    EXPECT_FALSE(asked);
    EXPECT_TRUE(QFile::exists(path("SQLite_3/World.db3")));
}

TEST_F(ResetRun, UnsupportedProjectAndRecipeIndexConnectionErrors) {
    TResetPipeline pipeline;
    // The project is rejected by its type, and the text is returned like any other step's error
    // rather than thrown.
    EXPECT_EQ(pipeline.Import_Project(dst::dstSQLite_3, sdct::sdctUnknown), "Unsupported project type");
    // Single-table projects have no secondary indices: nothing to connect to, nothing to fail.
    EXPECT_EQ(pipeline.Drop_Secondary_Indices(dst::dstMSSQL_2019, sdct::sdctWorld), QString());
    // No SQL Server is set up for this test, so an empty result means that the step returned
    // before it tried to connect.
    EXPECT_EQ(pipeline.Add_Secondary_Indices(dst::dstMSSQL_2019, sdct::sdctWorld), QString());
}

// ---------------------------------------------------------------------------------------------------

TEST(CommandLine, SwitchesAndChoices) {
    // These are plain tests without the fixture, so the list of offered servers has to be set
    // here. The "not offered" cases depend on it.
    UseResetToolServerOffer();
    struct Case {
        const char* name;
        QStringList args;
        // Decides what happens to a server type that is known but not offered: NX_4 is passed over
        // without an error when this is false and is an error when it is true. A name that is not
        // known at all, such as Foo, is an error even when it is false.
        bool strict;
        bool hasServer;
        dst server;
        bool hasProject;
        sdct project;
        bool error;
    };
    // Between them the cases cover both prefixes, "/" and "-", both separators, "=" and ":",
    // values in lower case, and values with or without the leading dst or sdct. A longer name such
    // as dstx is not taken for dst, and a switch without a value counts as not given, even in
    // strict mode.
    const Case cases[] = {
        {"nothing", {}, false, false, dst::dstUnsupported, false, sdct::sdctUnknown, false},
        {"both",
         {"/dst=sqlite_3", "/sdct=recipe"},
         false,
         true,
         dst::dstSQLite_3,
         true,
         sdct::sdctRecipe,
         false},
        {"prefixed",
         {"-dst:dstPG_16", "-sdct:sdctWorld"},
         true,
         true,
         dst::dstPG_16,
         true,
         sdct::sdctWorld,
         false},
        {"unknown", {"/dst=Foo"}, false, false, dst::dstUnsupported, false, sdct::sdctUnknown, true},
        {"not offered kept",
         {"/dst=NX_4"},
         false,
         false,
         dst::dstUnsupported,
         false,
         sdct::sdctUnknown,
         false},
        {"not offered strict",
         {"/dst=NX_4"},
         true,
         false,
         dst::dstUnsupported,
         false,
         sdct::sdctUnknown,
         true},
        {"other switch", {"/dstx=PG_16"}, true, false, dst::dstUnsupported, false, sdct::sdctUnknown, false},
        {"bare", {"/dst", "/sdct:"}, true, false, dst::dstUnsupported, false, sdct::sdctUnknown, false},
        {"foodb strict", {"/sdct=Foodb"}, true, false, dst::dstUnsupported, false, sdct::sdctUnknown, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The first entry stands for the program's name, as in the real argument list, and is not
        // read as a switch.
        const TCommandLineChoice choice =
            ResolveCommandLineChoice(ParseResetCommandLine(QStringList{"prog"} + c.args), c.strict);
        EXPECT_EQ(choice.hasServerType, c.hasServer);
        // Without a choice the value carries no meaning, so it is compared only when one is
        // expected.
        if (c.hasServer) {
            EXPECT_EQ(choice.serverType, c.server);
        }
        EXPECT_EQ(choice.hasProject, c.hasProject);
        if (c.hasProject) {
            EXPECT_EQ(choice.project, c.project);
        }
        EXPECT_EQ(!choice.error.isEmpty(), c.error);
    }
    // Switch names are matched without regard to case, and "+" works as a prefix too. Only the
    // first separator splits a switch: the filter has a second "=" in its value and has to arrive
    // complete, as does a path that follows a colon.
    const TResetCommandLine flags = ParseResetCommandLine(
        {"prog", "+AUTORUN", "-downloadfirst", "/Filter=RT_LINGVO = 'en'", "/PelldorsMapRoot:/etc/pm"});
    EXPECT_TRUE(flags.autoRun);
    EXPECT_TRUE(flags.downloadFirst);
    EXPECT_EQ(flags.filter, "RT_LINGVO = 'en'");
    EXPECT_EQ(flags.pelldorsMapRoot, "/etc/pm");
    // A flag is recognised only as a whole word. An added value or extra letters leave it off, so
    // a mistyped /AutoRun does not start a run by itself.
    EXPECT_FALSE(ParseResetCommandLine({"prog", "/DownloadFirst=1", "/AutoRunX"}).downloadFirst);
    EXPECT_FALSE(ParseResetCommandLine({"prog", "/AutoRunX"}).autoRun);
}

// ---------------------------------------------------------------------------------------------------

TEST(Outcome, ErrorTextBecomesOneLine) {
    const struct {
        const char* text;
        const char* line;
    } cases[] = {
        {"plain", "plain"},
        {"message\r\n", "message"},  // a move's error with nothing after its CR LF
        {"message\r\nBadly written data... FDBatchMove1.WriteCount=3",
         "message Badly written data... FDBatchMove1.WriteCount=3"},
        {"server closed the connection\n\tThis probably means\r\n\r\n",
         "server closed the connection This probably means"},
        {"\r\n\n", ""},
    };
    // Each run of line breaks and tabs becomes one space, and nothing is left at the ends:
    // "connection\n\tThis" turns into "connection This". The outcome thus stays a single "error="
    // line for whoever reads the output, and a text of line breaks alone becomes empty.
    for (const auto& c : cases) EXPECT_EQ(OneLineErrorText(c.text), c.line) << c.text;
}

TEST(ConsoleProgress, LineWithRateAndTimeLeft) {
    // 500 rows in 2 seconds are 250 per second; the 1500 rows still to come need 6 seconds at that
    // rate, hence 0:06.
    EXPECT_EQ(FormatProgressLine("Rows", 500, 2000, "rows", 2.0), "Rows: 500 of 2000 rows, 250/s, 0:06 left");
    // A total of 0 means that the size is not known, so both the "of" part and the time left are
    // dropped. The rate remains: 1000 bytes in 4 seconds.
    EXPECT_EQ(FormatProgressLine("Received", 1000, 0, "bytes", 4.0), "Received: 1000 bytes, 250/s");
    // With no time elapsed there is no rate to work out, and without a rate there is no time left
    // to show.
    EXPECT_EQ(FormatProgressLine("Rows", 0, 10, "rows", 0.0), "Rows: 0 of 10 rows");
    // A table moved within a millisecond still has its real rate.
    EXPECT_EQ(FormatProgressLine("Rows", 400, 400, "rows", 0.0004),
              "Rows: 400 of 400 rows, 1000000/s, 0:00 left");

    QString text;
    QTextStream out(&text);
    TConsoleProgress progress(out, false);
    // The return value tells the caller whether the report has been dealt with. False means it is
    // not a progress count and still has to be printed as an ordinary status line; true also
    // covers reports that were held back.
    EXPECT_FALSE(progress.handle("Download", "complete"));
    EXPECT_TRUE(progress.handle("Received", "10 of 100 bytes"));
    EXPECT_TRUE(progress.handle("Received", "20 of 100 bytes"));   // too soon: not printed
    EXPECT_TRUE(progress.handle("Received", "100 of 100 bytes"));  // the last one always is
    const QStringList lines = text.trimmed().split('\n');
    // Three reports were accepted but only two printed. The first appears at once, and the last
    // because its count has reached the total.
    ASSERT_EQ(lines.size(), 2);
    EXPECT_TRUE(lines[0].startsWith("Received: 10 of 100 bytes"));
    EXPECT_TRUE(lines[1].startsWith("Received: 100 of 100 bytes"));
}

TEST(ConsoleProgress, BatchMoveRowsMakeOneLinePerTable) {
    QString text;
    QTextStream out(&text);
    TConsoleProgress progress(out, false);
    // The moves' event counters are status reports for the window; on a console they are swallowed.
    for (int events = 100; events <= 5000; events += 100)
        EXPECT_TRUE(progress.handle(QString::number(events), "psProgress"));
    // Only a name that is a bare number counts as an event counter, so this one is left for the
    // caller to print although its value is the same.
    EXPECT_FALSE(progress.handle("BatchMove_Recipe", "psProgress")) << "not a counter: a status line";
    EXPECT_TRUE(text.isEmpty()) << text.toStdString();

    // These are 61 reports in quick succession, from 0 to 3000 in steps of 50. Only the first and
    // the one that reaches the total are expected, which relies on the loop taking less than the
    // one-second interval between lines.
    for (qint64 done = 0; done <= 3000; done += 50) progress.rows("Category", done, 3000);
    // The interval is kept per table: the first report of a new table is printed although the
    // previous line was written just before.
    progress.rows("Ingredient", 0, 8000);
    progress.rows("Ingredient", 400, 8000);  // too soon after the first: not printed
    progress.finishLine();
    const QStringList lines = text.trimmed().split('\n');
    ASSERT_EQ(lines.size(), 3) << text.toStdString();
    EXPECT_TRUE(lines[0].startsWith("Category: 0 of 3000 rows")) << lines[0].toStdString();
    EXPECT_TRUE(lines[1].startsWith("Category: 3000 of 3000 rows")) << "the last count always shows";
    EXPECT_TRUE(lines[2].startsWith("Ingredient: 0 of 8000 rows")) << "a new table starts a new line";
}

// The console prints the rows a move reports, and none of the per-event texts the log and the window's
// status list keep; a status line printed between two reports of a table neither restarts its rate nor
// lets the next report through before its second is up; the closing report is not printed twice.
TEST(ConsoleProgress, PerEventTextsStayOffTheConsole) {
    const struct {
        const char* name;
        const char* value;
    } perEvent[] = {
        {"FDBatchMove Write Count", "1 of 700000 for Contents"},
        {"BatchMove Phase", "psPreparing"},
        {"100", "psProgress"},
        {"1200", "psStarting"},
    };
    QString text;
    QTextStream out(&text);
    TConsoleProgress progress(out, false);
    // Both functions have to agree on these pairs: what is classed as log-only must also be
    // swallowed by handle(), or it would appear on the console after all.
    for (const auto& e : perEvent) {
        EXPECT_TRUE(IsLogOnlyProgressInfo(e.name, e.value)) << e.name;
        EXPECT_TRUE(progress.handle(e.name, e.value)) << e.name;
    }
    // The counterpart: an ordinary step of the run is not held back.
    EXPECT_FALSE(IsLogOnlyProgressInfo("Check", "connection and master files"));
    EXPECT_TRUE(text.isEmpty()) << text.toStdString();

    progress.rows("Contents", 0, 1000);
    progress.finishLine();
    // Written to the same stream between two reports of one table, as the program's own status
    // lines are. It becomes the middle of the three expected lines.
    out << "Warning=something to say\n";
    progress.rows("Contents", 200, 1000);  // within the table's first second: not printed
    progress.rows("Contents", 1000, 1000);
    progress.rows("Contents", 1000, 1000);  // the move's closing report
    progress.finishLine();
    const QStringList lines = text.trimmed().split('\n');
    ASSERT_EQ(lines.size(), 3) << text.toStdString();
    EXPECT_EQ(lines[0], "Contents: 0 of 1000 rows");
    EXPECT_TRUE(lines[2].startsWith("Contents: 1000 of 1000 rows, ")) << lines[2].toStdString();
    // The rate is worked out from the table's first report on. A rate of 0 on the last line would
    // mean that the status line in between had upset the count or the clock.
    EXPECT_FALSE(lines[2].contains(", 0/s")) << lines[2].toStdString();
}

TEST(RunSummary, TableAndJson) {
    QList<TTableMoveSummary> tables = NotStartedTables(sdct::sdctRecipe);
    ASSERT_EQ(tables.size(), 4);
    // Every table under its own name, so the import's results replace the planned rows one by one.
    QStringList names;
    for (const TTableMoveSummary& t : tables) names << t.table;
    // Sorted because only the set of names matters here, not the order in which the tables are
    // planned.
    names.sort();
    EXPECT_EQ(names, QStringList({"Category", "Ingredient", "RecipeBase", "RecipeText"}));
    tables[0].state = TTableMoveState::Complete;
    tables[0].rowsRead = tables[0].rowsWritten = 12;
    tables[0].batchesCommitted = 1;
    // A move that stopped part of the way: 2500 rows were read, 2000 were written in two committed
    // batches, and row 2001 is the first that was not. The state text names that row and the
    // batches that remain in the database.
    tables[1].state = TTableMoveState::Failed;
    tables[1].rowsRead = 2500;
    tables[1].rowsWritten = 2000;
    tables[1].failedAtRow = 2001;
    tables[1].batchesCommitted = 2;
    EXPECT_EQ(TableStateText(tables[0]), "complete");
    EXPECT_EQ(TableStateText(tables[1]), "failed at row 2001 (2 batches committed)");
    EXPECT_EQ(TableStateText(tables[2]), "not started");
    const QStringList lines = FormatTableSummary(tables);
    ASSERT_EQ(lines.size(), 5);
    EXPECT_TRUE(lines[2].endsWith("failed at row 2001 (2 batches committed)"));

    // The fields are given by position, so a change to the order of members in TRunRecord has to
    // be followed here. The error text comes third and turns up in the JSON as "error=lost
    // connection".
    TRunRecord run{dst::dstSQLite_3, sdct::sdctRecipe, "lost connection", tables, false, QString(), false,
                   {QStringLiteral("Verification 2 failed: ...")}};
    QTemporaryDir dir;
    // The folder "logs" does not exist yet; writing the summary has to create it.
    const QString file = dir.filePath("logs/run.summary.json");
    QString error;
    ASSERT_TRUE(WriteRunSummary(file, run, error)) << error.toStdString();
    // Masks out the read rights of the group and of others and expects nothing to remain: the
    // summary can hold server error texts, so it is readable by its owner only.
    EXPECT_EQ(QFile(file).permissions() & (QFile::ReadGroup | QFile::ReadOther), QFile::Permissions());
    QFile f(file);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QJsonObject root = QJsonDocument::fromJson(f.readAll()).object();
    EXPECT_EQ(root["serverType"].toString(), "dstSQLite_3");
    EXPECT_EQ(root["project"].toString(), "sdctRecipe");
    EXPECT_EQ(root["outcome"].toString(), "error=lost connection");
    EXPECT_EQ(root["warnings"].toArray(), QJsonArray{QStringLiteral("Verification 2 failed: ...")});
    const QJsonArray entries = root["tables"].toArray();
    ASSERT_EQ(entries.size(), 4);
    // The JSON keeps the order of the list, so this is the table set to Failed above. The last one
    // was not changed and still says "not started".
    EXPECT_EQ(entries[1].toObject()["state"].toString(), "failed");
    EXPECT_EQ(entries[1].toObject()["failedAtRow"].toInt(), 2001);
    EXPECT_EQ(entries[1].toObject()["batchesCommitted"].toInt(), 2);
    EXPECT_EQ(entries[3].toObject()["state"].toString(), "not started");
}

using Console = RootFixture;

TEST_F(Console, ExitCodesAndOutput) {
    // Sends the state files of these runs into the temporary folder, so they do not mix with those
    // of the user who runs the tests.
    qputenv("XDG_STATE_HOME", m_dir.filePath("state").toUtf8());
    touch(path("SQLite_3/World.db3"));
    struct Case {
        const char* name;
        QStringList args;
        // 2 means the command line was rejected before any run, 1 that a run took place and ended
        // with an error.
        int code;
        QString lastOut;  // empty: not checked
        QString errStart;
        // Has a default value because most cases leave it out.
        QString outHas = {};  // empty: not checked
    };
    // No master files and no connection definitions below this root: the import fails honestly.
    const Case cases[] = {
        {"unknown type", {"/dst=Foo", "/AutoRun"}, 2, "", "Invalid Command Line: dst=Foo"},
        {"not offered", {"/dst=NX_4", "/sdct=World", "/AutoRun"}, 2, "", "Invalid Command Line: dst=NX_4"},
        {"bad filter",
         {"/dst=SQLite_3", "/sdct=Recipe", "/Filter=((", "/AutoRun"},
         2,
         "",
         "Invalid Command Line: Filter"},
        {"relative root checked", {"/dst=SQLite_3", "/sdct=World", "/AutoRun"}, 1, "", ""},
        // Only Recipe has a filter: given with World, it is ignored with a warning, whatever it says.
        {"filter with a project that has none",
         {"/dst=SQLite_3", "/sdct=World", "/Filter=((", "/AutoRun"},
         1,
         "",
         "",
         "Warning=The filter applies to the Recipe project only; sdctWorld is imported whole"},
        {"sqlite world",
         {"/dst=SQLite_3", "/sdct=World", "/AutoRun"},
         1,
         "",
         ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const bool relative = QString(c.name) == "relative root checked";
        // The root is a global and not a switch, so this one case has to be prepared by its name
        // rather than through its arguments.
        if (relative) SampleDataRoot = "relative/";
        QString outText, errText;
        QTextStream out(&outText), err(&errText);
        EXPECT_EQ(RunConsoleReset(QStringList{"prog", "/Console"} + c.args, out, err, nullptr), c.code);
        if (!c.errStart.isEmpty()) {
            EXPECT_TRUE(errText.startsWith(c.errStart)) << errText.toStdString();
        }
        // A rejected command line is reported on the error stream alone, so a script that reads
        // the normal output gets nothing that looks like a result.
        if (c.code == 2) {
            EXPECT_TRUE(outText.isEmpty()) << outText.toStdString();
        }
        if (!c.outHas.isEmpty()) {
            EXPECT_TRUE(outText.contains(c.outHas)) << outText.toStdString();
        }
        const QStringList lines = outText.trimmed().split('\n');
        if (!c.lastOut.isEmpty()) {
            EXPECT_EQ(lines.last(), c.lastOut);
        }
        // The outcome is the last line of the output, after the table summary, so a caller can
        // find it without reading the rest.
        if (c.code == 1) {
            EXPECT_TRUE(lines.last().startsWith("error=")) << lines.last().toStdString();
        }
        if (relative) {
            EXPECT_TRUE(lines.last().startsWith("error=The sample-data folder is not an absolute path"));
            // Put back inside the loop, since the cases that follow need the fixture's absolute
            // root to get past the first check.
            SampleDataRoot = m_dir.path() + "/";
        }
        // Even a run stopped by its first checks, as with the relative root, lists its tables and
        // writes the summary file. Only a rejected command line leaves none.
        if (c.code != 2) {
            EXPECT_TRUE(outText.contains("World")) << "the per-table summary names the table";
            EXPECT_TRUE(QFile::exists(RunSummaryFilePath()));
        }
    }
    qunsetenv("XDG_STATE_HOME");
}

int main(int argc, char** argv) {
    // The tests need their own main because Qt's SQL drivers are plugins and expect an application
    // object to exist. It is local to main and so outlives every test.
    QCoreApplication app(argc, argv);
    vximport::TImportModules modules;  // the program makes them at start-up
    CSLogMask.store(0);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
