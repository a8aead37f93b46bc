// A database server that goes away in the middle of the biggest table's move: the tool ends soon after with
// an "error=" line and exit 1, never hangs, and its closing table and JSON summary name the table that
// failed; once the server is back, the next reset leaves exactly the master rows. Each case runs a private
// server of its own, so that stopping it disturbs no other test.
#include "ResetToolRun.h"

using dst = TDatabaseServerType;
using P = TvxSampleDatabaseContentType;

namespace {

struct FaultCase {
    const char* name;
    dst serverType;
    const char* server;  // "pg" or "mariadb": the private-server.sh commands
};

// The full size: Ingredient's 864,695 rows take seconds to move even into an idle PostgreSQL, well beyond
// the time the test needs to see its first progress line and stop the server (a quarter of it moved in
// under a second, too close to call).
constexpr double kScale = 1.0;
// Stopping a server must end the tool within seconds; two minutes means it hangs.
constexpr int kHangGuardMs = 120000;

QMap<QString, QString> parseValues(const e2e::ProgramRun& run) {
    QMap<QString, QString> values;
    for (const QString& line : run.lines) {
        const qsizetype eq = line.indexOf(QLatin1Char('='));
        if (eq > 0) values.insert(line.left(eq), line.mid(eq + 1));
    }
    return values;
}

class ServerStopsMidMove : public ::testing::TestWithParam<FaultCase> {
protected:
    void SetUp() override {
        m_ws = std::make_unique<e2e::Workspace>();
        ASSERT_TRUE(m_ws->isValid());
        // Apart from the workspace: the server's own user must reach its folder.
        ASSERT_TRUE(m_servers.isValid());
        m_serverDir = m_servers.path();
        const e2e::ProgramRun started = serverCommand("start");
        if (started.exitCode == 1) GTEST_SKIP() << started.errorOutput.trimmed().toStdString();
        ASSERT_EQ(started.exitCode, 0) << started.describe().toStdString();
        const QMap<QString, QString> server = parseValues(started);
        const bool pg = QByteArray(GetParam().server) == "pg";
        const QByteArray prefix = pg ? "VXC_PG_" : "VXC_MYSQL_";
        m_ws->setEnv(prefix + "SERVER", QStringLiteral("127.0.0.1"));
        m_ws->setEnv(prefix + "PORT", server.value(QStringLiteral("PORT")));
        m_ws->setEnv(prefix + "USER", server.value(QStringLiteral("USER")));
        m_ws->setPassword(GetParam().serverType, server.value(QStringLiteral("PASSWORD")));
        ASSERT_NO_FATAL_FAILURE(m_ws->generateSampleData(kScale));
        ASSERT_NO_FATAL_FAILURE(m_ws->writeConfig());
    }
    void TearDown() override {
        serverCommand("remove");  // also after a start that failed half-way
        m_ws.reset();
    }

    e2e::ProgramRun serverCommand(const char* command) const {
        const QString verb = QByteArray(command) == "remove" ? QStringLiteral("remove")
                                                             : QString::fromLatin1(GetParam().server) +
                                                                   QLatin1Char('-') + QLatin1String(command);
        return e2e::runProgram(QStringLiteral("bash"),
                               {QStringLiteral(VX_E2E_SERVER_SCRIPT), verb, m_serverDir}, kHangGuardMs);
    }

    std::unique_ptr<e2e::Workspace> m_ws;
    QTemporaryDir m_servers;
    QString m_serverDir;
};

TEST_P(ServerStopsMidMove, EndsWithAnErrorAndTheNextResetIsExact) {
    const dst type = GetParam().serverType;
    const QString bigTable = SharedTableName(TDatabaseContentType::dctIngredient, false);

    // The first progress line of the table comes when its move starts.
    bool stopped = false;
    QString stopProblem;
    QElapsedTimer sinceStop;
    const e2e::ProgramRun failed = m_ws->reset(type, P::sdctRecipe, kHangGuardMs, [&](const QString& line) {
        if (stopped || !line.startsWith(bigTable + QStringLiteral(": "))) return;
        stopped = true;
        const e2e::ProgramRun stop = serverCommand("stop");
        if (stop.exitCode != 0) stopProblem = stop.describe();
        sinceStop.start();
    });
    ASSERT_TRUE(stopped) << "the move of " << bigTable.toStdString() << " never started\n"
                         << failed.describe().toStdString();
    ASSERT_TRUE(stopProblem.isEmpty()) << stopProblem.toStdString();
    ASSERT_FALSE(failed.hung) << failed.describe().toStdString();
    RecordProperty("secondsFromStopToExit", QString::number(sinceStop.elapsed() / 1000.0).toStdString());
    EXPECT_FALSE(failed.crashed) << failed.describe().toStdString();
    EXPECT_EQ(failed.exitCode, 1) << failed.describe().toStdString();
    // The outcome is the last line, after the closing table, however many lines the driver's message had:
    // scripts read the last line. The summary file holds the same text.
    ASSERT_TRUE(failed.lastLine().startsWith(QStringLiteral("error="))) << failed.describe().toStdString();
    EXPECT_GT(failed.lines.size() - 1, failed.lines.indexOf(summaryLine(failed, bigTable)));
    const QString errorText = failed.lastLine().mid(QStringLiteral("error=").size());
    EXPECT_FALSE(errorText.trimmed().isEmpty()) << "the error says nothing";
    // The move's own error, not that of cleaning up on the lost connection afterwards.
    EXPECT_TRUE(errorText.contains(bigTable)) << errorText.toStdString();
    EXPECT_FALSE(errorText.contains(QStringLiteral("rollback failed"))) << errorText.toStdString();
    EXPECT_TRUE(statusValues(failed, QStringLiteral("Import")).isEmpty()) << failed.describe().toStdString();

    // The closing table and the summary file both name the table that failed; the ones before it finished.
    EXPECT_TRUE(summaryLine(failed, bigTable).contains(QStringLiteral("failed at row")))
        << failed.describe().toStdString();
    const QJsonObject summary = m_ws->lastSummary();
    EXPECT_EQ(summary.value(QStringLiteral("error")).toString(), errorText);
    QMap<QString, QString> states;
    for (const QJsonValue& t : summary.value(QStringLiteral("tables")).toArray())
        states.insert(t.toObject().value(QStringLiteral("table")).toString().toUpper(),
                      t.toObject().value(QStringLiteral("state")).toString());
    EXPECT_EQ(states.value(bigTable.toUpper()), QStringLiteral("failed"));
    for (const TDatabaseContentType kind :
         {TDatabaseContentType::dctCategory, TDatabaseContentType::dctRecipeBase,
          TDatabaseContentType::dctRecipeText})
        EXPECT_EQ(states.value(SharedTableName(kind, false).toUpper()), QStringLiteral("complete"))
            << SharedTableName(kind, false).toStdString();

    const e2e::ProgramRun restarted = serverCommand("start");
    ASSERT_EQ(restarted.exitCode, 0) << restarted.describe().toStdString();
    const e2e::ProgramRun again = m_ws->reset(type, P::sdctRecipe, 600000);
    ASSERT_EQ(again.exitCode, 0) << again.describe().toStdString();
    EXPECT_EQ(again.lastLine(), QStringLiteral("Import=Finished"));
    m_ws->loadDefinitions();
    for (const e2e::TableComparison& t : e2e::compareWithMasters(type, P::sdctRecipe)) {
        EXPECT_GT(t.master.rows, 0) << t.table.toStdString();
        EXPECT_EQ(t.database, t.master) << t.table.toStdString();
    }
}

void PrintTo(const FaultCase& c, std::ostream* os) { *os << c.name; }

INSTANTIATE_TEST_SUITE_P(Servers, ServerStopsMidMove,
                         ::testing::Values(FaultCase{"PostgreSQL", dst::dstPG_16, "pg"},
                                           FaultCase{"MariaDB", dst::dstMySQL_8, "mariadb"}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
