// Every sample project imported from generated sample data into SQLite and Firebird (embedded) and into
// the PostgreSQL and MariaDB test servers (skipped with a message when they are not running): every table
// then holds exactly the master rows (count and content checksum), a second run gives the same tables, and
// a recipe filter limits every filtered table.
#include "SampleGenerator.h"
#include "catalog/SampleDataConfig.h"
#include "catalog/SampleFieldDefs.h"
#include "dac/BatchMove.h"
#include "dac/CsvReader.h"
#include "dac/Dac.h"
#include "dac/MasterFile.h"
#include "dac/MemTable.h"
#include "common/ServerDatabases.h"
#include "dac/TestServers.h"
#include "import/ImportSampleProject.h"
#include "import/dmFDMemIO.h"
#include "provisioning/Provisioning.h"

#include <QCoreApplication>
#include <QFile>
#include <QMap>
#include <QRandomGenerator>
#include <QSqlError>
#include <QSqlQuery>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using dst = TDatabaseServerType;
using dct = TDatabaseContentType;
using P = TvxSampleDatabaseContentType;

namespace {

dac::RdbmsKind kindOf(dst type) { return vxtest::kindOfServerType(type); }

// What is compared between a source and its table. The count tells how many rows are missing or
// extra; the checksum finds rows that arrived with other content.
struct Checked {
    qint64 rows = 0;
    QString sum;
};

// Opens the source before asking for its fields, and callers rely on that when they read the field
// definitions afterwards. Reading ends at the first result that is not a row.
Checked sumOfSource(dac::RowSource& src) {
    src.open();
    dac::ContentChecksum sum(src.fieldDefs());
    dac::Row row;
    dac::ReadError err;
    while (src.read(row, err) == dac::RowSource::ReadStatus::Row) sum.add(row);
    return {sum.rows(), sum.text()};
}

Checked sumOfTable(dac::Connection& c, const QString& table, const dac::FieldDefs& defs) {
    QStringList names;
    // The columns are selected by name in the order of the source's fields, because both checksums
    // must be fed their values in the same order. The query has no ORDER BY, so nothing here fixes
    // the order of the rows.
    for (const dac::FieldDef& f : defs) names.append(f.name);
    dac::ContentChecksum sum(defs);
    QSqlQuery q(c.database());
    EXPECT_TRUE(q.exec(QStringLiteral("SELECT %1 FROM %2").arg(names.join(QStringLiteral(", ")), table)))
        << q.lastError().text().toStdString();
    while (q.next()) {
        dac::Row r;
        for (int i = 0; i < defs.count(); ++i) r.append(q.value(i));
        sum.add(r);
    }
    return {sum.rows(), sum.text()};
}

// The sample data is generated once and only read by the tests, while the configuration and the
// file databases are made anew for each test in m_tmp. A test on one server can so leave nothing
// behind for the next.
class ImportProjects : public ::testing::TestWithParam<dst> {
protected:
    static void SetUpTestSuite() {
        s_data = new QTemporaryDir;
        gensample::Options o;
        o.root = s_data->path();
        o.scale = 0.002;
        gensample::generate(o, [](const QString&) {});
    }
    static void TearDownTestSuite() {
        // Deleting the object also deletes the folder with the generated data, so this must wait
        // until the last test of the suite has ended.
        delete s_data;
        s_data = nullptr;
    }

    void SetUp() override {
        const vxtest::ServerInfo s = vxtest::serverInfo(kindOf(GetParam()));
        // A skip in SetUp keeps the test body from running, but TearDown is still called, so the
        // clean-up has to cope with a set-up that stopped here.
        if (!s.missing.isEmpty()) GTEST_SKIP() << s.missing.toStdString();
        ASSERT_TRUE(m_tmp.isValid());
        m_oldConfigHome = qgetenv("XDG_CONFIG_HOME");
        qputenv("XDG_CONFIG_HOME", m_tmp.filePath(QStringLiteral("xdg")).toUtf8());
        SampleDataRoot = s_data->path() + QLatin1Char('/');
        // Must come after the new configuration folder is set and before anything loads
        // definitions, or those of the previous server would be used.
        dac::DefinitionManager::instance().reset();
        writeConfig(GetParam(), s);
    }
    void TearDown() override {
        // Comes first because dropping the databases still needs the configuration and the
        // password variables that the next lines take away.
        dropSuffixedDatabases();
        for (const QByteArray& name : m_vars) qunsetenv(name.constData());
        qputenv("XDG_CONFIG_HOME", m_oldConfigHome);
        dac::DefinitionManager::instance().reset();
        SampleDataRoot.clear();
    }

    void writeConfig(dst type, const vxtest::ServerInfo& s) {
        const QProcessEnvironment env =
            vxtest::withServerAddress(QProcessEnvironment::systemEnvironment(), type, s);
        // Keep the file databases of this test apart from the shared sample data.
        const InitConfigReport report = WriteInitialConfig(SharedVxcSampleConfigFolder(),
                                                           m_tmp.filePath(QStringLiteral("db")) + "/", env);
        ASSERT_TRUE(report.error.isEmpty()) << report.error.toStdString();
        if (vxtest::isSharedServer(type)) {
            // Other runs may use the same server at the same time. The random suffix gives this
            // run databases of its own, and the clean-up finds them by it.
            m_suffix = vxtest::randomDatabaseSuffix('i');
            const QString error = vxtest::suffixServerDatabases(report.written.first(), m_suffix);
            ASSERT_TRUE(error.isEmpty()) << error.toStdString();
        }
        if (!s.password.isEmpty()) {
            for (const QByteArray& name : vxtest::passwordVariables(type)) {
                qputenv(name.constData(), s.password.toUtf8());
                // Each variable set is noted here so that TearDown can take it out of the
                // environment again.
                m_vars.append(name);
            }
        }
    }

    void dropSuffixedDatabases() {
        // No suffix means that no databases were named on a shared server: the server type is a
        // file database, or the set-up ended early.
        if (m_suffix.isEmpty()) return;
        Load_FDConnectionDefs();
        const QString error = vxtest::dropDatabasesWithSuffix(GetParam(), m_suffix);
        // Reported without ending the function, so that the rest of TearDown still restores the
        // environment.
        if (!error.isEmpty()) ADD_FAILURE() << "cleaning up: " << error.toStdString();
    }

    // Opens a connection on the table kind's definition.
    void connect(dac::Connection& c, dct kind) {
        Load_FDConnectionDefs();
        c.setConnectionDefName(Shared_INI_SectionName(GetParam(), kind, IsMultiTableType(kind)));
        c.setRdbmsKind(kindOf(GetParam()));
        c.open();
    }

    QString masterOf(dct kind) const {
        // The Recipe kinds are looked up in this list; every other kind gets its path from the
        // program's own function.
        static const QMap<dct, QString> recipe = {{dct::dctCategory, "recipe-category-lingvo.fdmem"},
                                                  {dct::dctRecipeBase, "recipe-recipebase.fdmem"},
                                                  {dct::dctRecipeText, "recipe-recipetext-lingvo.fdmem"},
                                                  {dct::dctIngredient, "recipe-ingredient-lingvo.fdmem"}};
        if (recipe.contains(kind)) return SampleDataRoot + QStringLiteral("FDMem/Recipe/") + recipe[kind];
        return TableType_to_FDMem_Filespec(kind);
    }

    static QTemporaryDir* s_data;
    QTemporaryDir m_tmp;
    QString m_suffix;
    QByteArray m_oldConfigHome;
    QList<QByteArray> m_vars;
};

QTemporaryDir* ImportProjects::s_data = nullptr;

// Source and table are reduced to a count and a checksum by the same class and then compared. The
// source is read again for this check, so the import's own counters are not taken on trust.
TEST_P(ImportProjects, EveryTableHoldsExactlyTheMasterRowsTwice) {
    struct Case {
        P project;
        const char* first;
        const char* last;
    };
    const Case cases[] = {{P::sdctDBDemos, "Dive kayak", "Air Compressor"},
                          {P::sdctRailAccident, "", ""},
                          {P::sdctWorld, "Kabul", "Zaječar"},
                          {P::sdctNScienceF, "Entropy", "Leadership"},
                          {P::sdctRecipe, "", ""},
                          {P::sdctFoodb, "", ""}};
    for (const Case& c : cases) {
        SCOPED_TRACE(SampleContentTypeName(c.project).toStdString());
        // The second run meets tables that are already full. If it did not empty them first, the
        // count would come out doubled or the keys would collide.
        for (int run = 0; run < 2; ++run) {
            SCOPED_TRACE(run);
            TImportRequest request;
            request.serverType = GetParam();
            request.project = c.project;
            request.firstCheck = QString::fromUtf8(c.first);
            request.lastCheck = QString::fromUtf8(c.last);
            // The last row count each table's move reported, and whether its counts ever went back.
            QMap<QString, std::pair<qint64, qint64>> rowsSeen;
            QStringList wentBack;
            request.rowProgress = [&](const QString& table, qint64 done, qint64 total) {
                const auto it = rowsSeen.constFind(table);
                // Compared before the entry is overwritten: a report of 500 after 700 for the same
                // table is noted as going back.
                if (it != rowsSeen.constEnd() && done < it->first) wentBack << table;
                rowsSeen[table] = {done, total};
            };
            QList<TTableMoveSummary> tables;
            const QString error = vximport::ImportSampleProject(request, tables);
            ASSERT_TRUE(error.isEmpty()) << error.toStdString();
            EXPECT_TRUE(wentBack.isEmpty()) << wentBack.join(' ').toStdString();
            for (const dct kind : SampleTableLists(c.project)) {
                SCOPED_TRACE(TableContentTypeName(kind).toStdString());
                // Declared inside the loop, so that each connection is closed before the next run
                // starts to change the tables.
                dac::Connection conn;
                connect(conn, kind);
                Checked expected;
                dac::FieldDefs defs;
                if (c.project == P::sdctFoodb) {
                    // The CSV file holds only text, so the reader is given the table's field
                    // definitions. They are then taken back from the reader, which has been opened
                    // by then, to select the same columns.
                    SharedFieldDefs(defs, GetParam(), kind, false);
                    dac::CsvReader csv(SampleDataRoot + QStringLiteral("CSV/Foodb/Contents_Master.csv"),
                                       defs);
                    expected = sumOfSource(csv);
                    defs = csv.fieldDefs();
                } else {
                    dac::MasterFileSource file(masterOf(kind));
                    expected = sumOfSource(file);
                    defs = file.fieldDefs();
                }
                ASSERT_GT(expected.rows, 0);
                const Checked got = sumOfTable(conn, SharedTableName(kind, false), defs);
                EXPECT_EQ(got.rows, expected.rows);
                EXPECT_EQ(got.sum, expected.sum);
                // A table that never reported progress gives a pair of zeros here and fails,
                // because the expected rows are known to be more than 0.
                const std::pair<qint64, qint64> seen = rowsSeen.value(SharedTableName(kind, false));
                EXPECT_EQ(seen.first, expected.rows) << "the progress ends at the rows moved";
                // The CSV import knows only an estimate of its total.
                if (c.project != P::sdctFoodb) {
                    EXPECT_EQ(seen.second, expected.rows);
                }
                // Without this flag a table missing from the summaries would go unnoticed, as the
                // checks inside the loop would simply not run.
                bool listed = false;
                for (const TTableMoveSummary& t : tables)
                    if (t.table.compare(SharedTableName(kind, false), Qt::CaseInsensitive) == 0) {
                        listed = true;
                        EXPECT_EQ(t.state, TTableMoveState::Complete);
                        EXPECT_EQ(t.rowsWritten, expected.rows);
                    }
                EXPECT_TRUE(listed);
            }
        }
    }
}

TEST_P(ImportProjects, RecipeFilterLimitsEveryFilteredTable) {
    TImportRequest request;
    request.serverType = GetParam();
    request.project = P::sdctRecipe;
    // The filter names the field of the base table only. The two other tables have the same number
    // under prefixed names, so the import has to carry the condition over to them.
    request.filter = QStringLiteral("RecipeBaseNo<=100");
    QList<TTableMoveSummary> tables;
    const QString error = vximport::ImportSampleProject(request, tables);
    ASSERT_TRUE(error.isEmpty()) << error.toStdString();
    const struct {
        dct kind;
        const char* field;
    } filtered[] = {{dct::dctRecipeBase, "RecipeBaseNo"},
                    {dct::dctRecipeText, "RT_RecipeBaseNo"},
                    {dct::dctIngredient, "I_RecipeBaseNo"}};
    for (const auto& f : filtered) {
        SCOPED_TRACE(f.field);
        dac::MemTable master;
        master.loadFromFile(masterOf(f.kind));
        const int all = master.recordCount();
        master.setFilter(QString::fromLatin1(f.field) + QStringLiteral("<=100"));
        master.setFiltered(true);
        // The filter must leave out some rows and keep some. Otherwise an import that ignored it,
        // or one that moved nothing, could pass.
        ASSERT_LT(master.recordCount(), all);
        ASSERT_GT(master.recordCount(), 0);
        dac::Connection conn;
        connect(conn, f.kind);
        QSqlQuery q(conn.database());
        ASSERT_TRUE(q.exec(QStringLiteral("SELECT COUNT(*), MAX(%1) FROM %2")
                               .arg(QString::fromLatin1(f.field), SharedTableName(f.kind, false))) &&
                    q.next());
        EXPECT_EQ(q.value(0).toInt(), master.recordCount());
        EXPECT_LE(q.value(1).toInt(), 100);
    }

    // The condition lacks its right-hand side. The message must repeat it as typed; only the start
    // is compared because more text may follow.
    request.filter = QStringLiteral("RecipeBaseNo<=");
    const QString invalid = vximport::ImportSampleProject(request, tables);
    EXPECT_TRUE(invalid.startsWith(QStringLiteral("Invalid Command Line\r\nRecipeBaseNo<=\r\n")))
        << invalid.toStdString();
}

// A row the server refuses, in the second batch of a fast writer (COPY, multi-row INSERT): without a handler
// the move ends with an error naming the table, the source row and the column, and the open batch is
// rolled back; with a skip handler only that row is left out.
TEST_P(ImportProjects, RefusedRowIsNamedAndSkippedAlone) {
    dac::Connection conn;
    QString setUpError;
    ASSERT_TRUE(Example_InitializeDatabase_FireDAC(GetParam(), dct::dctParts, &conn, nullptr, true, nullptr,
                                                   nullptr, false, false, false, &setUpError))
        << setUpError.toStdString();
    // A random name keeps this table apart from those of other runs in the same database.
    const QString table = QStringLiteral("BadRows%1").arg(QRandomGenerator::global()->bounded(100000));
    conn.execSQL(QStringLiteral("CREATE TABLE %1 (Id INTEGER NOT NULL, Born DATE NOT NULL, Name VARCHAR(20))")
                     .arg(table));
    dac::FieldDefs defs;
    defs.add(QStringLiteral("Id"), dac::FieldType::ftInteger);
    defs.add(QStringLiteral("Born"), dac::FieldType::ftDate);
    defs.add(QStringLiteral("Name"), dac::FieldType::ftWideString, 20);
    dac::MemTable source;
    source.setFieldDefs(defs);
    source.open();
    // Row 1500 gets no date although the column is NOT NULL, and it is the only row the server
    // refuses. The umlaut puts text beyond ASCII into each row.
    for (int i = 1; i <= 2500; ++i)
        source.append(dac::Row{
            i, i == 1500 ? dac::nullValue(dac::FieldType::ftDate) : QVariant(QDate(2000, 1, 1).addDays(i)),
            QStringLiteral("Ärger %1").arg(i)});
    // Both passes fill the same table. The option to clear the destination empties it first, so
    // the skipping pass ends at 2499 and not at 3499.
    for (const bool skip : {false, true}) {
        SCOPED_TRACE(skip ? "skip" : "abort");
        dac::MemTableSource reader(source);
        dac::BatchMove move;
        move.setReader(&reader);
        move.setDestination(&conn, table);
        move.setOptions(dac::poClearDestNoUndo | dac::poUseTransactions);
        // Filled from either side: the handler sets it when skipping, the catch block when the
        // move breaks off. The checks below then serve both passes.
        QString message;
        if (skip)
            move.onError = [&](const dac::BatchMoveError& e) {
                message = e.message();
                return dac::BatchMoveErrorAction::eaSkip;
            };
        try {
            move.execute();
        } catch (const dac::BatchMoveError& e) {
            message = e.message();
        }
        EXPECT_TRUE(message.startsWith(table + QStringLiteral(": row 1500, column 2 \"")))
            << message.toStdString();
        // Compared without regard to case, as Firebird turns unquoted names into capitals.
        EXPECT_TRUE(message.contains(QStringLiteral("born"), Qt::CaseInsensitive)) << message.toStdString();
        // Without a handler the first batch of 1000 stays committed, and rows 1001 to 1499 are
        // rolled back with the open batch although they were good. With the handler only row 1500
        // is missing: 2500 - 1 = 2499.
        EXPECT_EQ(move.writeCount(), skip ? 2499 : 1000);
        QSqlQuery q(conn.database());
        ASSERT_TRUE(q.exec(QStringLiteral("SELECT COUNT(*) FROM ") + table) && q.next());
        EXPECT_EQ(q.value(0).toInt(), skip ? 2499 : 1000);
    }
    conn.execSQL(QStringLiteral("DROP TABLE ") + table);
}

// Each server becomes a separate set of tests under a readable name. GoogleTest needs these names
// to be unique and made of letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Servers, ImportProjects,
                         ::testing::Values(dst::dstSQLite_3, dst::dstFB_4_0, dst::dstPG_16, dst::dstMySQL_8),
                         [](const auto& info) { return ServerTypeShortName(info.param).toStdString(); });

}  // namespace

int main(int argc, char** argv) {
    // Must exist before the modules and outlive them, which the order of the two declarations
    // ensures.
    QCoreApplication app(argc, argv);
    vximport::TImportModules modules;  // the program makes them at start-up
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
