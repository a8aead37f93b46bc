// The console reset of every project the command line accepts, into SQLite and Firebird (embedded) and into
// the PostgreSQL and MariaDB test servers, from generated sample data: the tool ends with "Import=Finished"
// and exit 0, every table holds exactly the rows of its master file (Foodb: of its CSV file), the Recipe
// secondary indices are in the server's catalogue, the CSV import shows its progress, and a second reset
// leaves the same tables.
#include "ResetToolRun.h"

#include <algorithm>

using dst = TDatabaseServerType;
using P = TvxSampleDatabaseContentType;

namespace {

struct ResetCase {
    dst serverType;
    P project;
};

class ConsoleReset : public ::testing::TestWithParam<ResetCase> {
protected:
    void SetUp() override {
        m_ws = std::make_unique<e2e::Workspace>();
        ASSERT_TRUE(m_ws->isValid());
        const QString missing = m_ws->useSharedServer(GetParam().serverType);
        if (!missing.isEmpty()) GTEST_SKIP() << missing.toStdString();
        // Tiny: a few hundred rows at most per table keep twenty runs short.
        ASSERT_NO_FATAL_FAILURE(m_ws->generateSampleData(0.001));
        ASSERT_NO_FATAL_FAILURE(m_ws->writeConfig());
    }
    void TearDown() override {
        if (!m_ws) return;
        if (!IsSkipped()) m_ws->dropServerDatabases(GetParam().serverType);
        m_ws.reset();
    }

    // One reset, checked from the outside: its outcome, every table against its master, the indices.
    QList<e2e::TableComparison> resetAndCheck() {
        const ResetCase c = GetParam();
        const e2e::ProgramRun run = m_ws->reset(c.serverType, c.project);
        EXPECT_EQ(run.exitCode, 0) << run.describe().toStdString();
        EXPECT_EQ(run.lastLine(), QStringLiteral("Import=Finished")) << run.describe().toStdString();
        EXPECT_TRUE(statusValues(run, QStringLiteral("error")).isEmpty()) << run.describe().toStdString();
        if (run.exitCode != 0) return {};

        const QJsonObject summary = m_ws->lastSummary();
        EXPECT_EQ(summary.value(QStringLiteral("outcome")).toString(), QStringLiteral("Import=Finished"));
        EXPECT_EQ(summary.value(QStringLiteral("serverType")).toString(), ServerTypeName(c.serverType));
        QMap<QString, QJsonObject> reported;
        for (const QJsonValue& t : summary.value(QStringLiteral("tables")).toArray())
            reported.insert(t.toObject().value(QStringLiteral("table")).toString().toUpper(), t.toObject());

        m_ws->loadDefinitions();
        const QList<e2e::TableComparison> tables = e2e::compareWithMasters(c.serverType, c.project);
        for (const e2e::TableComparison& t : tables) {
            SCOPED_TRACE(t.table.toStdString());
            EXPECT_GT(t.master.rows, 0);
            EXPECT_EQ(t.database, t.master);
            const QJsonObject entry = reported.value(t.table.toUpper());
            EXPECT_EQ(entry.value(QStringLiteral("state")).toString(), QStringLiteral("complete"));
            EXPECT_EQ(entry.value(QStringLiteral("rowsWritten")).toInteger(), t.master.rows);
            EXPECT_NE(summaryLine(run, t.table), QString()) << run.describe().toStdString();
        }
        if (c.project == P::sdctRecipe) expectRecipeIndices();
        if (c.project == P::sdctFoodb && !tables.isEmpty()) expectCsvProgress(run, tables.first().master.rows);
        return tables;
    }

    // The CSV import's write counts go to the log, thinned to about fifty and counted against the rows the
    // pre-flight found in the file, from the first row to the last; the console shows the table's progress
    // line with that total instead, and none of the per-event texts.
    void expectCsvProgress(const e2e::ProgramRun& run, qint64 rows) {
        const QRegularExpression count(
            QStringLiteral("FDBatchMove Write Count=(\\d+) of (\\d+) for Contents"));
        QList<QPair<qint64, qint64>> counts;
        const QDir logs(m_ws->path() + QStringLiteral("/state/Zentrolab/Verlox/logs"));
        for (const QString& name :
             logs.entryList({QStringLiteral("*.log")}, QDir::Files, QDir::Time | QDir::Reversed)) {
            QFile file(logs.filePath(name));
            ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << name.toStdString();
            for (const QString& line : QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'))) {
                const QRegularExpressionMatch m = count.match(line);
                if (!m.hasMatch()) continue;
                // Each reset's counts start again at 1: the last reset's are the ones after the last 1.
                if (m.captured(1).toLongLong() == 1) counts.clear();
                counts.append({m.captured(1).toLongLong(), m.captured(2).toLongLong()});
            }
        }
        ASSERT_FALSE(counts.isEmpty()) << "no write counts in the log";
        EXPECT_EQ(counts.first().first, 1);
        EXPECT_EQ(counts.last().first, rows);
        for (const auto& [n, total] : counts) EXPECT_EQ(total, rows) << n;
        EXPECT_LE(counts.size(), 52);

        const QRegularExpression end(QStringLiteral("^Contents: %1 of %1 rows, [1-9]\\d*/s").arg(rows));
        EXPECT_TRUE(std::any_of(run.lines.cbegin(), run.lines.cend(),
                                [&](const QString& line) { return end.match(line).hasMatch(); }))
            << run.describe().toStdString();
        for (const char* perEvent : {"FDBatchMove Write Count", "BatchMove Phase"})
            EXPECT_TRUE(statusValues(run, QLatin1String(perEvent)).isEmpty()) << perEvent << "\n"
                                                                              << run.describe().toStdString();
    }

    void expectRecipeIndices() {
        dac::Connection connection;
        e2e::openTableConnection(connection, GetParam().serverType, TDatabaseContentType::dctRecipeText);
        e2e::expectRecipeIndices(connection);
    }

    std::unique_ptr<e2e::Workspace> m_ws;
};

TEST_P(ConsoleReset, EveryTableHoldsExactlyTheMasterRowsAfterEachReset) {
    const QList<e2e::TableComparison> first = resetAndCheck();
    ASSERT_FALSE(HasFailure()) << "the first reset already went wrong";
    ASSERT_FALSE(first.isEmpty());
    // The second reset starts from a filled database: nothing may be doubled, kept or lost.
    const QList<e2e::TableComparison> second = resetAndCheck();
    ASSERT_EQ(second.size(), first.size());
    for (int i = 0; i < first.size(); ++i)
        EXPECT_EQ(second[i].database, first[i].database) << first[i].table.toStdString();
}

void PrintTo(const ResetCase& c, std::ostream* os) {
    *os << ServerTypeShortName(c.serverType).toStdString() << ' '
        << SampleContentTypeName(c.project).toStdString();
}

std::vector<ResetCase> allCases() {
    std::vector<ResetCase> cases;
    for (const dst type : {dst::dstSQLite_3, dst::dstPG_16, dst::dstMySQL_8, dst::dstFB_4_0})
        for (const P project :
             {P::sdctDBDemos, P::sdctRailAccident, P::sdctWorld, P::sdctFoodb, P::sdctRecipe, P::sdctNScienceF})
            cases.push_back({type, project});
    return cases;
}

INSTANTIATE_TEST_SUITE_P(Projects, ConsoleReset, ::testing::ValuesIn(allCases()), [](const auto& info) {
    return (ServerTypeShortName(info.param.serverType) + QLatin1Char('_') +
            SampleContentTypeName(info.param.project).mid(4))
        .toStdString();
});

}  // namespace
