/*
 * Runs the download module's calls against a local HTTPS server and checks three things: the files
 * left on disk, the requests the server saw and the reports and log lines that were sent. A test
 * first sets routes for the paths it needs, then makes a download call and compares the outcome.
 * The served bytes are derived from the path, so the same function supplies both the answer and
 * the expected file content. The fixture gives each test a module and a root folder of its own.
 * Routes, recorded requests and reports carry over between the cases of a loop, so the loops reset
 * what their checks depend on.
 */
#include "download/dmDownloadMasterFile.h"

#include "catalog/SampleFieldDefs.h"
#include "dac/CsvReader.h"
#include "dac/MasterFile.h"
#include "download/DownloadSettings.h"
#include "download/HttpsServerFixture.h"
#include "support/CSLog.h"

#include <QAction>
#include <QActionGroup>
#include <QGuiApplication>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include "common/TestFiles.h"

#include <functional>
#include <memory>
#include <stdexcept>

using namespace download;
using P = TvxSampleDatabaseContentType;

namespace {

using Report = QPair<QString, QString>;

// A missing file reads as "<missing>", so a failed comparison says what happened.
QByteArray readFile(const QString& path) { return testfiles::readFile(path, "<missing>"); }

using testfiles::writeFile;

// The table a served path holds: a file in the wrong place is one of another table, and its check fails.
TDatabaseContentType kindForPath(const QByteArray& path) {
    using K = TDatabaseContentType;
    // Matched as substrings in list order, and the first hit wins, so a new entry must not also
    // occur in a path meant for a later one. For example, ".../NSF-2015Q1_metadata1664952712.csv"
    // contains "NSF-2015Q1" and yields the publication table, the same one "Publication_Master"
    // yields.
    const QList<std::pair<QByteArray, K>> tails{
        {"Parts_Master", K::dctParts},          {"City_Master", K::dctCityW},
        {"Publication_Master", K::dctPublication}, {"RailAccident", K::dctRailAccident},
        {"NSF-2015Q1", K::dctPublication},      {"Contents_Master", K::dctContentsFoodb},
        {"recipe-category", K::dctCategory},    {"recipe-recipebase", K::dctRecipeBase},
        {"recipe-recipetext", K::dctRecipeText}, {"recipe-ingredient", K::dctIngredient}};
    for (const auto& [part, kind] : tails)
        if (path.contains(part)) return kind;
    // A non-fatal failure is used because the fatal gtest macros cannot stand in a function that
    // returns a value. The test is marked failed and goes on with the parts table, so a newly
    // served path needs an entry above.
    ADD_FAILURE() << "no table for " << path.toStdString();
    return K::dctParts;
}

// A valid master file (or CSV file) of the table the path holds, with one row more per path letter, so a
// file in the wrong place shows.
QByteArray bodyFor(const QByteArray& path) {
    dac::FieldDefs defs;
    SharedFieldDefs(defs, TDatabaseServerType::dstSQLite_3, kindForPath(path), false);
    // A CSV body is the header line alone, without data rows, so two CSV paths of the same table
    // would get identical bodies.
    if (path.endsWith(".csv")) {
        QStringList names;
        for (const dac::FieldDef& f : defs) names << f.name;
        return dac::CsvReader::formatHeader(names);
    }
    // The folder lives only as long as this call. The return statement reads the file into memory
    // before the destructor removes the folder.
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("body.fdmem"));
    {
        // The inner block ends the writer's lifetime before the file is read back below.
        dac::MasterFileWriter writer(file, defs);
        dac::Row row;
        // One null per field, each of the field's own type, makes a row that fits the table
        // without inventing values.
        for (const dac::FieldDef& f : defs) row << dac::nullValue(f.type);
        // The row count is the path length modulo 7, from 0 to 6. The 43 characters of
        // "/VXSampleData/FDMem/World/City_Master.fdmem" give one row, and the 49 of
        // "/VXSampleData/FDMem/EmbDBDemos/Parts_Master.fdmem" give none, which is still a complete
        // file with its field definitions.
        for (qsizetype i = 0; i < path.size() % 7; ++i) writer.writeRow(row);
        writer.finish();
    }
    return readFile(file);
}

// Holds the module under test together with its root folder and the reports it sent. The helpers
// fall into two groups: serve() and serveFailing() prepare the server, the others turn the outcome
// into lists that can be compared whole.
class DataModuleDownload : public HttpsServerFixture {
protected:
    // Can be run more than once in a test: it points the settings back at the test server, the
    // module back at m_root and the reports back into m_reports.
    // RequestsThatCannotBeMadeFailBeforeAnyTraffic relies on this to undo what the case before it
    // changed.
    void SetUp() override {
        ASSERT_TRUE(m_root.isValid());
        useServer(s_server->baseAddress() + QStringLiteral("/"));
        m_module.setSampleDataRootOverride(root());
        m_module.setOnProgressInfo([this](const QString& a, const QString& b) { m_reports.append({a, b}); });
    }

    // Ends in a slash, so relative paths are appended to it directly.
    QString root() const { return m_root.path() + QLatin1Char('/'); }
    void serve(const QByteArray& path) { s_server->setRoute(path, TestRoute(200, "OK", bodyFor(path))); }
    // Complete has a special meaning here: it selects a 404 with an error page, since a whole 200
    // answer would be no transfer failure. Other endings announce 20000 bytes, so CutShort and
    // Stall deliver 10000 of them before the connection closes or falls silent.
    void serveFailing(const QByteArray& path, TestRoute::Ending ending) {
        s_server->setRoute(path, ending == TestRoute::Ending::Complete
                                     ? TestRoute(404, "Not Found", "<html><body>Not Found</body></html>")
                                     : TestRoute(200, "OK", QByteArray(20000, 'x'), {}, ending));
    }
    // The reports without the progress lines, which depend on timing.
    QList<Report> reports() const {
        QList<Report> result;
        for (const Report& r : m_reports)
            if (r.first != QLatin1String("Received")) result << r;
        return result;
    }
    // Every file below the root, relative to it, including stray temporary files.
    QStringList filesBelowRoot() const {
        QStringList files;
        // Hidden files are included so that a temporary file with a leading dot is not overlooked.
        // Directories are not listed, so empty folders that a download created do not count.
        QDirIterator it(m_root.path(), QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
        while (it.hasNext()) files << QDir(m_root.path()).relativeFilePath(it.next());
        // The iterator promises no order, so the list is sorted to make it comparable with a fixed
        // one.
        files.sort();
        return files;
    }
    QStringList requestedPaths() const {
        QStringList paths;
        for (const RecordedRequest& r : s_server->requests()) paths << QString::fromLatin1(r.path);
        return paths;
    }

    // Declared before the module and so destroyed after it: the folder is still there while the
    // module is being torn down.
    QTemporaryDir m_root;
    TDataModuleDownload m_module;
    QList<Report> m_reports;
};

// In the order in which the module fetches them. Tests use the index as the position in the
// sequence: [1] is the second request and [2] the third file to be switched into place.
const QStringList kRecipeFiles{"recipe-category-lingvo.fdmem", "recipe-recipebase.fdmem",
                               "recipe-recipetext-lingvo.fdmem", "recipe-ingredient-lingvo.fdmem"};

// The cases share one root that is not emptied in between, so the files add up: eight single-file
// cases and four recipe files make the 12 counted at the end. A new case must raise that number by
// the files it adds.
TEST_F(DataModuleDownload, EachOperationLandsItsFilesInTheirFolders) {
    enum class Op { FDMem, CSV, Recipe };
    const struct {
        const char* name;
        Op op;
        P project;
        // Local and server paths are spelled out separately because they do not always correspond.
        // The recipe files lie directly in FDMem on the server but in FDMem/Recipe locally, and
        // the World CSV file is in CSV/FDMem on both sides.
        QStringList local;        // below the root
        QList<QByteArray> paths;  // on the server, in the same order
        // nullptr means that the request must carry no User-Agent header at all, which holds for
        // the memory tables and the recipe files.
        const char* userAgent;
    } cases[] = {
        {"DBDemos memory table",
         Op::FDMem,
         P::sdctDBDemos,
         {"FDMem/EmbDBDemos/Parts_Master.fdmem"},
         {"/VXSampleData/FDMem/EmbDBDemos/Parts_Master.fdmem"},
         nullptr},
        {"World memory table",
         Op::FDMem,
         P::sdctWorld,
         {"FDMem/World/City_Master.fdmem"},
         {"/VXSampleData/FDMem/World/City_Master.fdmem"},
         nullptr},
        {"RailAccident memory table",
         Op::FDMem,
         P::sdctRailAccident,
         {"FDMem/RailAccident/RailAccident_Master.fdmem"},
         {"/VXSampleData/FDMem/RailAccident/RailAccident_Master.fdmem"},
         nullptr},
        {"NSF memory table",
         Op::FDMem,
         P::sdctNScienceF,
         {"FDMem/NatlScienceFoundation/Publication_Master.fdmem"},
         {"/VXSampleData/FDMem/NatlScienceFoundation/Publication_Master.fdmem"},
         nullptr},
        {"World CSV",
         Op::CSV,
         P::sdctWorld,
         {"CSV/FDMem/City_Master.csv"},
         {"/VXSampleData/CSV/FDMem/City_Master.csv"},
         "Zentrolab User Agent"},
        {"RailAccident CSV",
         Op::CSV,
         P::sdctRailAccident,
         {"CSV/RailAccident/RailAccident.csv"},
         {"/VXSampleData/CSV/RailAccident/RailAccident.csv"},
         "Zentrolab User Agent"},
        {"Foodb CSV",
         Op::CSV,
         P::sdctFoodb,
         {"CSV/Foodb/Contents_Master.csv"},
         {"/VXSampleData/CSV/Foodb/Contents_Master.csv"},
         "Zentrolab User Agent"},
        {"NSF CSV",
         Op::CSV,
         P::sdctNScienceF,
         {"CSV/NatlScienceFoundation/NSF-2015Q1_metadata1664952712.csv"},
         {"/VXSampleData/CSV/NatlScienceFoundation/NSF-2015Q1_metadata1664952712.csv"},
         "Zentrolab User Agent"},
        {"Recipe files",
         Op::Recipe,
         P::sdctRecipe,
         {"FDMem/Recipe/recipe-category-lingvo.fdmem", "FDMem/Recipe/recipe-recipebase.fdmem",
          "FDMem/Recipe/recipe-recipetext-lingvo.fdmem", "FDMem/Recipe/recipe-ingredient-lingvo.fdmem"},
         {"/VXSampleData/FDMem/recipe-category-lingvo.fdmem", "/VXSampleData/FDMem/recipe-recipebase.fdmem",
          "/VXSampleData/FDMem/recipe-recipetext-lingvo.fdmem",
          "/VXSampleData/FDMem/recipe-ingredient-lingvo.fdmem"},
         nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        s_server->clearRequests();
        m_reports.clear();
        for (const QByteArray& path : c.paths) serve(path);
        // An older copy of the first file is replaced.
        writeFile(root() + c.local.first(), "older copy");
        QString error;
        switch (c.op) {
            case Op::FDMem:
                error = m_module.Download_Master_FDMem(c.project);
                break;
            case Op::CSV:
                error = m_module.DownloadMasterCSV(c.project);
                break;
            case Op::Recipe:
                error = m_module.ActionDownloadRecipeExecute();
                break;
        }
        EXPECT_TRUE(error.isEmpty()) << error.toStdString();
        for (qsizetype i = 0; i < c.local.size(); ++i)
            EXPECT_EQ(readFile(root() + c.local[i]), bodyFor(c.paths[i])) << c.local[i].toStdString();
        // Taken after the download and compared by count first, so a repeated or additional
        // request fails the case as well as a missing one.
        const QList<RecordedRequest> seen = s_server->requests();
        ASSERT_EQ(seen.size(), c.paths.size());
        for (const RecordedRequest& r : seen) {
            EXPECT_EQ(r.headers.value("user-agent"), QByteArray(c.userAgent ? c.userAgent : ""));
            // The comparison above cannot tell a missing header from an empty one, because value()
            // returns an empty array for both. This check settles which it was.
            EXPECT_EQ(r.headers.contains("user-agent"), c.userAgent != nullptr);
            EXPECT_FALSE(r.headers.contains("referer"));
        }
        EXPECT_EQ(reports().last(), Report("Download", "complete"));
    }
    // Nothing else was left anywhere below the root: no temporary or partial files.
    EXPECT_EQ(filesBelowRoot().size(), 12) << filesBelowRoot().join(QLatin1Char(' ')).toStdString();
}

// The module's action list holds the recipe download under its name and caption; triggering it fetches
// the four recipe files, and a failure is reported like the call's.
TEST_F(DataModuleDownload, ActionListDownloadsTheRecipeFiles) {
    QActionGroup* list = m_module.findChild<QActionGroup*>(QStringLiteral("ActionList1"));
    ASSERT_NE(list, nullptr);
    // The lookup by object name and the public member must lead to the same object, so code using
    // either one reaches the same action.
    EXPECT_EQ(list, m_module.ActionList1);
    QAction* action = m_module.findChild<QAction*>(QStringLiteral("ActionDownloadRecipe"));
    ASSERT_NE(action, nullptr);
    EXPECT_EQ(action, m_module.ActionDownloadRecipe);
    EXPECT_EQ(list->actions(), QList<QAction*>{action});
    EXPECT_EQ(action->text(), QStringLiteral("Download Recipe Master Files"));

    const struct {
        const char* name;
        bool serveAll;
        // Only the first part, the label, is compared. The error text is left empty here because
        // trigger() returns nothing to compare it with.
        Report last;
    } cases[] = {
        {"all four served", true, {"Download", "complete"}},
        {"the second missing", false, {"Error", ""}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets a fresh root, so in the failing case the absence of all four files proves
        // that even the first one, which did arrive, was not put in place.
        QTemporaryDir root;
        ASSERT_TRUE(root.isValid());
        m_module.setSampleDataRootOverride(root.path() + QLatin1Char('/'));
        m_reports.clear();
        s_server->clearRequests();
        for (const QString& file : kRecipeFiles) {
            const QByteArray path = "/VXSampleData/FDMem/" + file.toLatin1();
            if (c.serveAll || file != kRecipeFiles[1]) serve(path);
            else serveFailing(path, TestRoute::Ending::Complete);
        }
        // The checks follow at once, so they depend on the download having finished by the time
        // trigger() returns.
        action->trigger();
        ASSERT_FALSE(reports().isEmpty());
        EXPECT_EQ(reports().last().first, c.last.first);
        // With the second file missing, the loop ends after two requests; the third and fourth
        // files are served but not fetched.
        EXPECT_EQ(requestedPaths().size(), c.serveAll ? 4 : 2);
        for (const QString& file : kRecipeFiles) {
            const QString local = root.path() + QStringLiteral("/FDMem/Recipe/") + file;
            if (c.serveAll)
                EXPECT_EQ(readFile(local), bodyFor("/VXSampleData/FDMem/" + file.toLatin1())) << file.toStdString();
            else
                EXPECT_FALSE(QFileInfo::exists(local)) << file.toStdString();
        }
    }
    // The folders of the cases are gone by now, so the module is pointed back at the fixture's
    // root.
    m_module.setSampleDataRootOverride(root());
}

TEST_F(DataModuleDownload, ReportsAndLogLinesNameTargetAndSource) {
    const QByteArray fdmemPath = "/VXSampleData/FDMem/World/City_Master.fdmem";
    const QByteArray csvPath = "/VXSampleData/CSV/FDMem/City_Master.csv";
    serve(fdmemPath);
    serve(csvPath);
    // Created before the downloads so that it is in place when their log lines are written.
    CSLogCapture log;
    ASSERT_TRUE(m_module.Download_Master_FDMem(P::sdctWorld).isEmpty());
    ASSERT_TRUE(m_module.DownloadMasterCSV(P::sdctWorld).isEmpty());
    const QString fdmemFolder = root() + QStringLiteral("FDMem/World");
    const QString csvFolder = root() + QStringLiteral("CSV/FDMem");
    const QString base = s_server->baseAddress();
    // The whole list is compared, so an additional report or a changed order fails too. The two
    // operations differ: the CSV download also reports its source address, while for the memory
    // table the address is looked for in the log alone, under "SourceURL".
    EXPECT_EQ(reports(), (QList<Report>{
                             {"TargetFilespec", fdmemFolder + "/City_Master.fdmem"},
                             {"Download", "complete"},
                             {"TargetFilespec", csvFolder + "/City_Master.csv"},
                             {"Downloading from", base + QString::fromLatin1(csvPath)},
                             {"Download", "complete"},
                         }));
    EXPECT_TRUE(log.containsPair(QStringLiteral("TargetPathFDMem"), fdmemFolder));
    EXPECT_TRUE(log.containsPair(QStringLiteral("SourceURL"), base + QString::fromLatin1(fdmemPath)));
    EXPECT_TRUE(log.containsPair(QStringLiteral("FDMem"), QStringLiteral("City_Master.csv")));
    EXPECT_TRUE(log.containsPair(QStringLiteral("TargetPathCSV"), csvFolder));
    EXPECT_TRUE(log.containsPair(QStringLiteral("AURL"), base + QString::fromLatin1(csvPath)));
}

TEST_F(DataModuleDownload, FailedDownloadKeepsTheOldFileAndReportsTheError) {
    const struct {
        const char* name;
        bool csv;
        TestRoute::Ending ending;  // Complete: the server answers 404 with an error page
        // The label depends on the operation and not on the kind of failure: "Download Error" for
        // memory tables, "Error" for CSV files.
        const char* label;
        const char* errorPart;
    } cases[] = {
        {"memory table, 404", false, TestRoute::Ending::Complete, "Download Error",
         "HTTP status 404 Not Found"},
        {"memory table, server stops mid-transfer", false, TestRoute::Ending::CutShort, "Download Error",
         "closed after"},
        {"CSV, 404", true, TestRoute::Ending::Complete, "Error", "HTTP status 404 Not Found"},
        {"CSV, server stops mid-transfer", true, TestRoute::Ending::CutShort, "Error", "closed after"},
        {"CSV, server stalls", true, TestRoute::Ending::Stall, "Error", "No data received"},
    };
    const QString fdmemFile = QStringLiteral("FDMem/EmbDBDemos/Parts_Master.fdmem");
    const QString csvFile = QStringLiteral("CSV/EmbDBDemos/Parts_Master.csv");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        m_reports.clear();
        // Both routes get the same ending, whichever operation the case runs, so neither can still
        // hold an answer from the case before.
        serveFailing("/VXSampleData/FDMem/EmbDBDemos/Parts_Master.fdmem", c.ending);
        serveFailing("/VXSampleData/CSV/EmbDBDemos/Parts_Master.csv", c.ending);
        const QString local = c.csv ? csvFile : fdmemFile;
        writeFile(root() + local, "the good old file");
        const QString error = c.csv ? m_module.DownloadMasterCSV(P::sdctDBDemos)
                                    : m_module.Download_Master_FDMem(P::sdctDBDemos);
        EXPECT_TRUE(error.contains(QLatin1String(c.errorPart))) << error.toStdString();
        // Stops the test here if nothing was reported, because last() must not be called on an
        // empty list.
        ASSERT_FALSE(reports().isEmpty());
        // The reported text must be exactly the returned one, so a user and a caller see the same
        // reason.
        EXPECT_EQ(reports().last(), Report(c.label, error));
        EXPECT_EQ(readFile(root() + local), "the good old file");
        EXPECT_EQ(filesBelowRoot(), QStringList{local});
        // The next case may use the other file, and its listing must then contain that one alone.
        QFile::remove(root() + local);
    }
}

TEST_F(DataModuleDownload, RecipeFailureStopsTheLoopAndReplacesNoRecipeFile) {
    const struct {
        const char* name;
        TestRoute::Ending ending;
        bool oldFiles;
    } cases[] = {
        {"404, over an older set", TestRoute::Ending::Complete, true},
        {"server stops mid-transfer, over an older set", TestRoute::Ending::CutShort, true},
        {"404, first download", TestRoute::Ending::Complete, false},
    };
    const QString folder = root() + QStringLiteral("FDMem/Recipe/");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        s_server->clearRequests();
        m_reports.clear();
        // Clears what the previous case left, so that the case without old files really starts
        // with nothing.
        QDir(folder).removeRecursively();
        for (const QString& file : kRecipeFiles) serve("/VXSampleData/FDMem/" + file.toLatin1());
        // Must come after the loop above, which has just set a good answer for this same path.
        serveFailing("/VXSampleData/FDMem/recipe-recipebase.fdmem", c.ending);
        if (c.oldFiles)
            for (const QString& file : kRecipeFiles) writeFile(folder + file, "old " + file.toLatin1());

        const QString error = m_module.ActionDownloadRecipeExecute();
        EXPECT_FALSE(error.isEmpty());
        // The loop stopped at the second file: the third and fourth were never asked for.
        EXPECT_EQ(requestedPaths(), (QStringList{"/VXSampleData/FDMem/recipe-category-lingvo.fdmem",
                                                 "/VXSampleData/FDMem/recipe-recipebase.fdmem"}));
        // The first file is reported as complete although the old one stays in place: the report
        // refers to the transfer, and files are switched only once the whole set has arrived.
        EXPECT_EQ(reports(), (QList<Report>{
                                 {"TargetFilespec 1 of 4", folder + kRecipeFiles[0]},
                                 {"Download", "complete"},
                                 {"TargetFilespec 2 of 4", folder + kRecipeFiles[1]},
                                 {"Error", error},
                             }));
        // Stays empty for the first download, which then demands that not even the file that
        // arrived, or a temporary copy of it, remains.
        QStringList expected;
        for (const QString& file : kRecipeFiles) {
            if (c.oldFiles) {
                expected << QStringLiteral("FDMem/Recipe/") + file;
                EXPECT_EQ(readFile(folder + file), "old " + file.toLatin1()) << file.toStdString();
            }
        }
        // Sorting is needed because the download order is not alphabetical: the ingredient file is
        // fetched fourth but sorts second, after the category file.
        expected.sort();
        EXPECT_EQ(filesBelowRoot(), expected);
    }
}

TEST_F(DataModuleDownload, AnAnswerThatIsNotAMasterFileOfItsTableReplacesNothing) {
    const QByteArray html = "<!DOCTYPE html><html><body>Welcome</body></html>\n";
    // The second case is the subtle one: a well-formed master file, but of the parts table. It has
    // no rows, so it can only be told apart by its field definitions, not by its data.
    const struct {
        const char* name;
        QByteArray path;
        QString local;
        QByteArray body;
        bool csv;
    } cases[] = {
        {"HTML page with 200 for a memory table", "/VXSampleData/FDMem/World/City_Master.fdmem",
         "FDMem/World/City_Master.fdmem", html, false},
        {"another table's master file", "/VXSampleData/FDMem/World/City_Master.fdmem",
         "FDMem/World/City_Master.fdmem", bodyFor("/VXSampleData/FDMem/EmbDBDemos/Parts_Master.fdmem"), false},
        {"HTML page with 200 for a CSV file", "/VXSampleData/CSV/Foodb/Contents_Master.csv",
         "CSV/Foodb/Contents_Master.csv", html, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        s_server->setRoute(c.path, TestRoute(200, "OK", c.body));
        writeFile(root() + c.local, "the good old file");
        // The csv flag also fixes the project, Foodb for CSV and World for memory tables. A case
        // for another project needs a field of its own for it.
        const QString error =
            c.csv ? m_module.DownloadMasterCSV(P::sdctFoodb) : m_module.Download_Master_FDMem(P::sdctWorld);
        EXPECT_TRUE(error.contains(QLatin1String("is kept"))) << error.toStdString();
        EXPECT_EQ(readFile(root() + c.local), "the good old file");
        EXPECT_EQ(filesBelowRoot(), QStringList{c.local});
        QFile::remove(root() + c.local);
    }
}

// Three stages on the same folder: a bad file in the set, a switch that fails halfway and a run
// that succeeds. Each starts from a fresh set of old files, so a stage does not profit from what
// the one before it left.
TEST_F(DataModuleDownload, RecipeSetIsReplacedWholeOrNotAtAll) {
    const QString folder = root() + QStringLiteral("FDMem/Recipe/");
    // The folder is removed first and not merely overwritten, so leftovers of an earlier stage
    // cannot enter the file counts. The content names its file, which would expose old files
    // restored under each other's names.
    auto oldSet = [&] {
        QDir(folder).removeRecursively();
        for (const QString& file : kRecipeFiles) writeFile(folder + file, "old " + file.toLatin1());
    };
    for (const QString& file : kRecipeFiles) serve("/VXSampleData/FDMem/" + file.toLatin1());

    // The last file answers 200 with a page: the three good ones arrived, and still none replaces its file.
    oldSet();
    s_server->setRoute("/VXSampleData/FDMem/recipe-ingredient-lingvo.fdmem",
                       TestRoute(200, "OK", "<html><body>maintenance</body></html>"));
    // The error must name the file that failed the check, since with four files the user could not
    // tell which one it was.
    EXPECT_TRUE(m_module.ActionDownloadRecipeExecute().contains(QLatin1String("recipe-ingredient-lingvo")));
    for (const QString& file : kRecipeFiles)
        EXPECT_EQ(readFile(folder + file), "old " + file.toLatin1()) << file.toStdString();
    EXPECT_EQ(filesBelowRoot().size(), 4) << filesBelowRoot().join(QLatin1Char(' ')).toStdString();

    // All four verify, but the third cannot be switched: the two switched before it get their old files back.
    serve("/VXSampleData/FDMem/recipe-ingredient-lingvo.fdmem");
    oldSet();
    QFile::remove(folder + kRecipeFiles[2]);
    // A directory with something in it now stands where the third file belongs. A file cannot
    // simply be moved over it, so the failure comes at the switch, after all four downloads have
    // passed their checks.
    ASSERT_TRUE(QDir().mkpath(folder + kRecipeFiles[2] + QStringLiteral("/in-the-way")));
    EXPECT_FALSE(m_module.ActionDownloadRecipeExecute().isEmpty());
    EXPECT_EQ(readFile(folder + kRecipeFiles[0]), "old " + kRecipeFiles[0].toLatin1());
    EXPECT_EQ(readFile(folder + kRecipeFiles[1]), "old " + kRecipeFiles[1].toLatin1());
    // The fourth comes after the obstacle in the order, so it must still be the old one too.
    EXPECT_EQ(readFile(folder + kRecipeFiles[3]), "old " + kRecipeFiles[3].toLatin1());
    QDir(folder + kRecipeFiles[2]).removeRecursively();

    // And when nothing is in the way, all four are the new ones.
    oldSet();
    EXPECT_EQ(m_module.ActionDownloadRecipeExecute(), QString());
    for (const QString& file : kRecipeFiles)
        EXPECT_EQ(readFile(folder + file), bodyFor("/VXSampleData/FDMem/" + file.toLatin1())) << file.toStdString();
    EXPECT_EQ(filesBelowRoot().size(), 4) << filesBelowRoot().join(QLatin1Char(' ')).toStdString();
}

// Each case has two steps: setUp spoils one precondition and run makes a call that must be
// refused. The expected part of the message names what was wrong, so a refusal for a different
// reason does not pass.
TEST_F(DataModuleDownload, RequestsThatCannotBeMadeFailBeforeAnyTraffic) {
    const struct {
        const char* name;
        std::function<void(TDataModuleDownload&)> setUp;
        std::function<QString(TDataModuleDownload&)> run;
        const char* errorPart;
    } cases[] = {
        {"no memory-table file for the project", [](TDataModuleDownload&) {},
         [](TDataModuleDownload& m) { return m.Download_Master_FDMem(P::sdctFoodb); }, "sdctFoodb"},
        {"no CSV file for the project", [](TDataModuleDownload&) {},
         [](TDataModuleDownload& m) { return m.DownloadMasterCSV(P::sdctUnknown); }, "sdctUnknown"},
        {"plain http base address",
         [](TDataModuleDownload&) {
             DownloadSettings s = currentDownloadSettings();
             s.baseAddress = QStringLiteral("http://127.0.0.1:1");
             setDownloadSettings(s);
         },
         [](TDataModuleDownload& m) { return m.ActionDownloadRecipeExecute(); }, "https://"},
        {"placeholder server never configured",
         [](TDataModuleDownload&) { setDownloadSettings(DownloadSettings{}); },
         [](TDataModuleDownload& m) { return m.Download_Master_FDMem(P::sdctWorld); }, "VXC_DOWNLOAD_BASE"},
        {"relative sample-data root",
         [](TDataModuleDownload& m) { m.setSampleDataRootOverride(QStringLiteral("relative/root/")); },
         [](TDataModuleDownload& m) { return m.DownloadMasterCSV(P::sdctWorld); }, "sample-data folder"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Called by hand because gtest runs it only once per test. Without it the cleared settings
        // of the fourth case would still apply in the fifth, which would then fail for the missing
        // server and not for the relative root.
        SetUp();
        c.setUp(m_module);
        const QString error = c.run(m_module);
        EXPECT_TRUE(error.contains(QLatin1String(c.errorPart))) << error.toStdString();
        EXPECT_TRUE(s_server->requests().isEmpty());
        EXPECT_TRUE(filesBelowRoot().isEmpty());
        // A relative root would be resolved against the working directory, outside m_root, so
        // filesBelowRoot() would not notice a folder created there.
        EXPECT_FALSE(QDir(QStringLiteral("relative")).exists());
    }
}

TEST_F(DataModuleDownload, AFailingProgressDisplayDoesNotFailTheDownload) {
    const QByteArray path = "/VXSampleData/CSV/FDMem/City_Master.csv";
    serve(path);
    // Replaces the recorder installed by SetUp(), so m_reports stays empty in this test. The
    // exception is thrown at every report, from the first one on, and its text must turn up in the
    // log.
    m_module.setOnProgressInfo(
        [](const QString&, const QString&) { throw std::runtime_error("display gone"); });
    CSLogCapture log;
    EXPECT_TRUE(m_module.DownloadMasterCSV(P::sdctWorld).isEmpty());
    EXPECT_EQ(readFile(root() + QStringLiteral("CSV/FDMem/City_Master.csv")), bodyFor(path));
    EXPECT_TRUE(log.lines().join(QLatin1Char('\n')).contains(QLatin1String("display gone")));
}

TEST_F(DataModuleDownload, ProgressShowsBytesReceivedOfBytesExpected) {
    const QByteArray path = "/VXSampleData/FDMem/World/City_Master.fdmem";
    // The ending is Complete and not Chunked, because the expected total can only be shown if the
    // answer announces its length. 2 * 1024 * 1024 gives the 2097152 checked below.
    s_server->setRoute(path, TestRoute(200, "OK", QByteArray(2 * 1024 * 1024, 'c')));
    // Every byte arrives, and two megabytes of 'c' are still no master file.
    EXPECT_TRUE(m_module.Download_Master_FDMem(P::sdctWorld).contains(QLatin1String("not a valid master file")));
    QStringList progress;
    for (const Report& r : m_reports)
        if (r.first == QLatin1String("Received")) progress << r.second;
    // How many progress lines arrive depends on timing, so the test asks for at least one and then
    // looks at the last, which must show the full size.
    ASSERT_FALSE(progress.isEmpty());
    EXPECT_EQ(progress.last(), QStringLiteral("2097152 of 2097152 bytes"));
}

}  // namespace

// The order matters: the environment is prepared first, because Qt picks its platform plugin while
// the application object is constructed and would not notice a later change.
int main(int argc, char** argv) {
    // The tests talk to loopback only; a proxy of the machine running them must not get in between.
    for (const char* name :
         {"https_proxy", "HTTPS_PROXY", "http_proxy", "HTTP_PROXY", "all_proxy", "ALL_PROXY"})
        qunsetenv(name);
    // The module's actions need the application object of a window program; listing the cases (CTest's
    // discovery) runs without the test environment, so never depend on a display.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    // Lives until main returns, so it exists during all tests. Qt and gtest each take their own
    // options out of argc and argv, so both can be given on one command line.
    QGuiApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
