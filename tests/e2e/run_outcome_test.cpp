// What a run leaves behind when it does not end by itself, or does not run alone, from a half-size Recipe
// project (Ingredient's 432,348 rows, long enough to act during their move):
//   - SIGINT or SIGTERM in the middle of the Ingredient move: the open batch is rolled back (the table holds
//     exactly the committed batches), the outcome is "error=interrupted" with exit 130 or 143, the closing
//     table and the summary file say where it stopped; a second signal ends the program at once. The next
//     reset is exact. The window form, unattended, ends the same way on SIGTERM, with 143.
//   - a second reset of the same target started while the first runs is refused at once naming the first,
//     before it touches anything; a reset of another target runs beside it; the resets that run are exact.
// And with tiny data: a reader of standard output that goes away, and a log folder on a full disk, cost the
// reset nothing, and the summary file never shows another run's outcome.
#include "ResetToolRun.h"

#include <QFileInfo>
#include <QThread>

#include <csignal>

using dst = TDatabaseServerType;
using P = TvxSampleDatabaseContentType;

namespace {

const QString kIngredient = SharedTableName(TDatabaseContentType::dctIngredient, false);
constexpr int kHangGuardMs = 540000;

// Half-size sample data (Ingredient: 432,348 rows), generated once per test program, with
// the INI files pointing at the shared servers.
class BigData : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        s_ws = new e2e::Workspace();
        for (const dst type : {dst::dstPG_16, dst::dstMySQL_8}) {
            const QString missing = s_ws->useSharedServer(type);
            if (!missing.isEmpty()) s_missing.insert(type, missing);
        }
        s_ws->generateSampleData(0.5);
        s_ws->writeConfig();
    }
    static void TearDownTestSuite() {
        for (const dst type : {dst::dstPG_16, dst::dstMySQL_8})
            if (!s_missing.contains(type)) s_ws->dropServerDatabases(type);
        delete s_ws;
        s_ws = nullptr;
    }
    void SetUp() override {
        ASSERT_TRUE(s_ws && s_ws->isValid());
        ASSERT_FALSE(HasFatalFailure());
    }

    // Skips the test when a server it needs is not there.
    static bool serverMissing(dst type) { return s_missing.contains(type); }

    // The reset of Recipe into `type`; `act` runs once, with the process id, at the first output line `when`
    // accepts (by default the first progress line of the Ingredient move).
    static e2e::ProgramRun resetRecipe(dst type, const std::function<void(qint64 pid)>& act,
                                       const std::function<bool(const QString&)>& when = movingIngredient) {
        qint64 pid = 0;
        bool seen = false;
        return s_ws->run(e2e::Workspace::resetArguments(type, P::sdctRecipe), kHangGuardMs,
                         [&](const QString& line) {
                             if (seen || !when(line)) return;
                             seen = true;
                             act(pid);
                         },
                         &pid);
    }

    static bool movingIngredient(const QString& line) { return line.startsWith(kIngredient + QStringLiteral(": ")); }
    // The load of the biggest master file, before every move.
    static bool loadingIngredient(const QString& line) {
        return line.startsWith(QStringLiteral("SourceFilespec=")) &&
               line.endsWith(QStringLiteral("recipe-ingredient-lingvo.fdmem"));
    }

    static void expectExact(dst type, P project) {
        s_ws->loadDefinitions();
        for (const e2e::TableComparison& t : e2e::compareWithMasters(type, project)) {
            EXPECT_GT(t.master.rows, 0) << t.table.toStdString();
            EXPECT_EQ(t.database, t.master) << t.table.toStdString();
        }
    }

    // The summary of a Recipe reset stopped in the Ingredient move, and the table: the open batch rolled
    // back, the committed ones kept (1000 rows a batch), RecipeText complete.
    static void expectStoppedInIngredient(dst type, const QJsonObject& summary) {
        EXPECT_EQ(summary.value(QStringLiteral("outcome")).toString(), QStringLiteral("error=interrupted"));
        QMap<QString, QJsonObject> tables;
        for (const QJsonValue& t : summary.value(QStringLiteral("tables")).toArray())
            tables.insert(t.toObject().value(QStringLiteral("table")).toString().toUpper(), t.toObject());
        const QJsonObject ingredient = tables.value(kIngredient.toUpper());
        EXPECT_EQ(ingredient.value(QStringLiteral("state")).toString(), QStringLiteral("interrupted"));
        const qint64 atRow = ingredient.value(QStringLiteral("interruptedAtRow")).toInteger();
        EXPECT_GT(atRow, 0);
        EXPECT_GE(atRow, 1000 * ingredient.value(QStringLiteral("batchesCommitted")).toInteger());
        EXPECT_EQ(tables.value(QStringLiteral("RECIPETEXT")).value(QStringLiteral("state")).toString(),
                  QStringLiteral("complete"));
        EXPECT_EQ(rowCount(type, TDatabaseContentType::dctIngredient),
                  1000 * ingredient.value(QStringLiteral("batchesCommitted")).toInteger());
    }

    static void expectNextResetExact(dst type) {
        const e2e::ProgramRun again = s_ws->reset(type, P::sdctRecipe, kHangGuardMs);
        ASSERT_EQ(again.exitCode, 0) << again.describe().toStdString();
        EXPECT_EQ(again.lastLine(), QStringLiteral("Import=Finished"));
        expectExact(type, P::sdctRecipe);
    }

    static qint64 rowCount(dst type, TDatabaseContentType kind) {
        s_ws->loadDefinitions();
        dac::Connection connection;
        e2e::openTableConnection(connection, type, kind);
        QSqlQuery query(connection.database());
        if (!query.exec(QStringLiteral("SELECT COUNT(*) FROM ") + SharedTableName(kind, false)) || !query.next())
            return -1;
        return query.value(0).toLongLong();
    }

    static e2e::Workspace* s_ws;
    static QMap<dst, QString> s_missing;
};

e2e::Workspace* BigData::s_ws = nullptr;
QMap<dst, QString> BigData::s_missing;

// A process that has not ended (a zombie has ended).
bool stillRunning(qint64 pid) {
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly)) return false;
    const QByteArray text = stat.readAll();
    const qsizetype close = text.lastIndexOf(')');
    return close > 0 && close + 2 < text.size() && text.at(close + 2) != 'Z';
}

class Interrupted : public BigData, public ::testing::WithParamInterface<dst> {};

TEST_P(Interrupted, SignalMidMoveRollsTheOpenBatchBackAndTheNextResetIsExact) {
    struct Case {
        const char* name;
        int signal;
        bool twice;  // a second signal soon after the first
    };
    const Case cases[] = {
        {"SIGINT", SIGINT, false},
        {"SIGTERM", SIGTERM, false},
        {"SIGHUP, then SIGINT", SIGHUP, true},
    };
    if (serverMissing(GetParam())) GTEST_SKIP() << s_missing.value(GetParam()).toStdString();
    const dst type = GetParam();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Some rows into the move: how long that takes depends on the server and the machine, and a move
        // that ended before the signal came is run again with a shorter wait.
        e2e::ProgramRun run;
        for (const int waitMs : c.twice ? QList<int>{0} : QList<int>{200, 40, 5}) {
            run = resetRecipe(
                type,
                [&c, waitMs](qint64 pid) {
                    QThread::msleep(waitMs);
                    // The second must come before the first has ended the run, which takes the run only a
                    // moment: both wait while the program is stopped, and arrive together.
                    if (c.twice) ::kill(pid_t(pid), SIGSTOP);
                    ::kill(pid_t(pid), c.signal);
                    if (!c.twice) return;
                    ::kill(pid_t(pid), SIGINT);
                    ::kill(pid_t(pid), SIGCONT);
                },
                c.twice ? loadingIngredient : movingIngredient);
            if (run.exitCode != 0 || run.lastLine() != QStringLiteral("Import=Finished")) break;
        }
        ASSERT_FALSE(run.hung) << run.describe().toStdString();
        EXPECT_FALSE(run.crashed) << run.describe().toStdString();
        const QJsonObject summary = s_ws->lastSummary();
        if (c.twice) {
            // The second to be handled ends the program with its number.
            EXPECT_TRUE(run.exitCode == 128 + SIGHUP || run.exitCode == 128 + SIGINT) << run.describe().toStdString();
            // Ended at once: the summary still says the run was under way, never that it finished.
            EXPECT_EQ(summary.value(QStringLiteral("outcome")).toString(), QStringLiteral("under way"));
            EXPECT_TRUE(statusValues(run, QStringLiteral("error")).isEmpty()) << run.describe().toStdString();
        } else {
            EXPECT_EQ(run.exitCode, 128 + c.signal) << run.describe().toStdString();
            EXPECT_EQ(run.lastLine(), QStringLiteral("error=interrupted")) << run.describe().toStdString();
            EXPECT_TRUE(summaryLine(run, kIngredient).contains(QStringLiteral("interrupted at row")))
                << run.describe().toStdString();
            expectStoppedInIngredient(type, summary);
        }
        expectNextResetExact(type);
    }
}

INSTANTIATE_TEST_SUITE_P(Servers, Interrupted, ::testing::Values(dst::dstSQLite_3, dst::dstPG_16),
                         [](const auto& info) { return ServerTypeShortName(info.param).toStdString(); });

// The window form, unattended under the offscreen platform, prints nothing to follow: the rows the server
// has committed show where the move is.
TEST_F(BigData, SigtermToTheWindowMidMoveEndsWith143AndTheNextResetIsExact) {
    const dst type = dst::dstPG_16;
    if (serverMissing(type)) GTEST_SKIP() << s_missing.value(type).toStdString();
    s_ws->loadDefinitions();
    // Rows of Ingredient, -1 while its database does not exist yet.
    const auto ingredientRows = [type] {
        try {
            return rowCount(type, TDatabaseContentType::dctIngredient);
        } catch (const std::exception&) {
            return qint64(-1);
        }
    };
    try {
        // A table an earlier reset left would count as rows of this one.
        dac::Connection connection;
        e2e::openTableConnection(connection, type, TDatabaseContentType::dctIngredient);
        QSqlQuery(connection.database()).exec(QStringLiteral("DROP TABLE IF EXISTS ") + kIngredient);
    } catch (const std::exception&) {
        // No database yet, so no table either.
    }
    QProcess window;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    window.setProcessEnvironment(environment);
    window.start(QStringLiteral(VX_E2E_RESET_TOOL),
                 {QStringLiteral("/AutoRun"), QStringLiteral("/dst=PG_16"), QStringLiteral("/sdct=Recipe")});
    ASSERT_TRUE(window.waitForStarted(30000));
    bool signalled = false;
    QElapsedTimer clock;
    clock.start();
    while (!window.waitForFinished(20) && clock.elapsed() < kHangGuardMs) {
        if (!signalled && ingredientRows() > 0) {
            ::kill(pid_t(window.processId()), SIGTERM);
            signalled = true;
        }
    }
    if (window.state() != QProcess::NotRunning) {
        window.kill();
        window.waitForFinished(10000);
        FAIL() << "the window did not end";
    }
    ASSERT_TRUE(signalled) << "the move ended before the signal";
    EXPECT_EQ(window.exitStatus(), QProcess::NormalExit) << window.readAllStandardError().toStdString();
    EXPECT_EQ(window.exitCode(), 128 + SIGTERM) << window.readAllStandardError().toStdString();
    expectStoppedInIngredient(type, s_ws->lastSummary());
    expectNextResetExact(type);
}

// By the server of the first reset, so that each test program stays within its time.
class OneResetPerTarget : public BigData, public ::testing::WithParamInterface<dst> {};

TEST_P(OneResetPerTarget, ASecondResetOfTheTargetIsRefusedAndOthersRunBeside) {
    // Started one after the other while the first reset (Recipe into the test's server) loads its master
    // files, with every move still to come.
    struct Case {
        const char* name;
        dst first;
        dst second;
        P secondProject;
        bool refused;
    };
    const Case cases[] = {
        {"SQLite, same database", dst::dstSQLite_3, dst::dstSQLite_3, P::sdctRecipe, true},
        {"SQLite, another project", dst::dstSQLite_3, dst::dstSQLite_3, P::sdctWorld, false},
        {"PostgreSQL, same database", dst::dstPG_16, dst::dstPG_16, P::sdctRecipe, true},
        {"PostgreSQL, another server", dst::dstPG_16, dst::dstSQLite_3, P::sdctWorld, false},
        {"MariaDB, same database", dst::dstMySQL_8, dst::dstMySQL_8, P::sdctRecipe, true},
        {"MariaDB, another project", dst::dstMySQL_8, dst::dstMySQL_8, P::sdctWorld, false},
    };
    const dst first = GetParam();
    if (serverMissing(first)) GTEST_SKIP() << s_missing.value(first).toStdString();
    QList<std::pair<const Case*, e2e::ProgramRun>> seconds;
    qint64 firstPid = 0;
    bool firstStillRan = false;
    const e2e::ProgramRun firstRun = resetRecipe(first, [&](qint64 pid) {
        firstPid = pid;
        for (const Case& c : cases)
            if (c.first == first && !serverMissing(c.second))
                seconds.append({&c, s_ws->reset(c.second, c.secondProject, kHangGuardMs)});
        firstStillRan = stillRunning(pid);
    }, loadingIngredient);
    ASSERT_TRUE(firstStillRan) << "the first reset ended before the others did: nothing was tested\n"
                               << firstRun.describe().toStdString();
    EXPECT_EQ(firstRun.exitCode, 0) << firstRun.describe().toStdString();
    EXPECT_EQ(firstRun.lastLine(), QStringLiteral("Import=Finished")) << firstRun.describe().toStdString();
    expectExact(first, P::sdctRecipe);
    for (const auto& [c, second] : seconds) {
        SCOPED_TRACE(c->name);
        if (c->refused) {
            EXPECT_EQ(second.exitCode, 1) << second.describe().toStdString();
            // A MySQL server keeps the lock as a session lock, which names the holder's session and client.
            const QString holder = vxtest::kindOfServerType(first) == dac::RdbmsKind::MySQL
                                       ? QStringLiteral("server session \\d+ from 127\\.0\\.0\\.1:\\d+")
                                       : QStringLiteral("process %1").arg(firstPid);
            EXPECT_TRUE(QRegularExpression(
                            QStringLiteral("^error=another reset of Recipe into %1 is running \\(%2\\)$")
                                .arg(ServerTypeShortName(first), holder))
                            .match(second.lastLine())
                            .hasMatch())
                << second.describe().toStdString();
            EXPECT_FALSE(second.lines.join('\n').contains(QStringLiteral("Erase_Prior")))
                << "the refused reset touched the target\n"
                << second.describe().toStdString();
        } else {
            EXPECT_EQ(second.exitCode, 0) << second.describe().toStdString();
            EXPECT_EQ(second.lastLine(), QStringLiteral("Import=Finished")) << second.describe().toStdString();
            expectExact(c->second, c->secondProject);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Servers, OneResetPerTarget,
                         ::testing::Values(dst::dstSQLite_3, dst::dstPG_16, dst::dstMySQL_8),
                         [](const auto& info) { return ServerTypeShortName(info.param).toStdString(); });

// Tiny data: these runs are about what surrounds the reset.
class Surroundings : public ::testing::Test {
protected:
    void SetUp() override {
        m_ws = std::make_unique<e2e::Workspace>();
        ASSERT_TRUE(m_ws->isValid());
        ASSERT_NO_FATAL_FAILURE(m_ws->generateSampleData(0.01));
        ASSERT_NO_FATAL_FAILURE(m_ws->writeConfig());
    }

    // Runs `script` under bash with the tool's path as $1 and the reset's arguments after it.
    e2e::ProgramRun runScript(const QString& script, const QStringList& resetArguments) const {
        return e2e::runProgram(QStringLiteral("bash"),
                               QStringList{QStringLiteral("-c"), script, QStringLiteral("bash"),
                                           QStringLiteral(VX_E2E_RESET_TOOL)} +
                                   resetArguments,
                               kHangGuardMs);
    }

    QString logFolder() const { return m_ws->path() + QStringLiteral("/state/Zentrolab/Verlox/logs"); }

    std::unique_ptr<e2e::Workspace> m_ws;
};

TEST_F(Surroundings, AReaderThatGoesAwayDoesNotStopTheReset) {
    const e2e::ProgramRun run = runScript(QStringLiteral("\"$@\" | head -1; echo \"status=${PIPESTATUS[0]}\""),
                                          e2e::Workspace::resetArguments(dst::dstSQLite_3, P::sdctRecipe));
    ASSERT_EQ(run.lines.size(), 2) << run.describe().toStdString();
    EXPECT_TRUE(run.lines[0].startsWith(QStringLiteral("DBMS: "))) << run.describe().toStdString();
    EXPECT_EQ(run.lines[1], QStringLiteral("status=0")) << run.describe().toStdString();
    EXPECT_EQ(m_ws->lastSummary().value(QStringLiteral("outcome")).toString(), QStringLiteral("Import=Finished"));
    m_ws->loadDefinitions();
    for (const e2e::TableComparison& t : e2e::compareWithMasters(dst::dstSQLite_3, P::sdctRecipe))
        EXPECT_EQ(t.database, t.master) << t.table.toStdString();
}

TEST_F(Surroundings, ALogFolderOnAFullDiskIsAWarningAndLeavesNoOldSummary) {
    const QString folder = logFolder();
    ASSERT_TRUE(QDir().mkpath(folder));
    // A mount namespace of its own: the small file system goes with the script.
    const e2e::ProgramRun probe = e2e::runProgram(QStringLiteral("unshare"), {QStringLiteral("-m"), QStringLiteral("true")}, 30000);
    if (probe.exitCode != 0) GTEST_SKIP() << "no mount namespace here: " << probe.errorOutput.toStdString();
    const QString script = QStringLiteral(
        "set -e; logs='%1'; mount -t tmpfs -o size=64k tmpfs \"$logs\"\n"
        "echo '{\"outcome\": \"Import=Finished\"}' > \"$logs/VxcResetSampleData.summary.json\"\n"
        "dd if=/dev/zero of=\"$logs/filler\" bs=4k 2>/dev/null || true\n"
        "set +e; \"$@\"; status=$?\n"
        "if [ -s \"$logs/VxcResetSampleData.summary.json\" ]; then echo \"summary=$(tr -d '\\n ' < "
        "\"$logs/VxcResetSampleData.summary.json\")\"; else echo summary=none; fi\n"
        "echo \"status=$status\"")
                               .arg(folder);
    const e2e::ProgramRun run = e2e::runProgram(
        QStringLiteral("unshare"),
        QStringList{QStringLiteral("-m"), QStringLiteral("bash"), QStringLiteral("-c"), script, QStringLiteral("bash"),
                    QStringLiteral(VX_E2E_RESET_TOOL)} +
            e2e::Workspace::resetArguments(dst::dstSQLite_3, P::sdctWorld),
        kHangGuardMs);
    EXPECT_EQ(statusValues(run, QStringLiteral("status")), QStringList{QStringLiteral("0")}) << run.describe().toStdString();
    EXPECT_TRUE(statusValues(run, QStringLiteral("Import")).contains(QStringLiteral("Finished")))
        << run.describe().toStdString();
    // No summary is better than the earlier run's "Import=Finished" passed off as this one's.
    EXPECT_EQ(statusValues(run, QStringLiteral("summary")), QStringList{QStringLiteral("none")}) << run.describe().toStdString();
    EXPECT_TRUE(run.errorOutput.contains(QStringLiteral("Warning: The summary file could not be written")))
        << run.describe().toStdString();
    EXPECT_TRUE(run.errorOutput.contains(QStringLiteral("Warning: the log cannot be written")))
        << run.describe().toStdString();
}

}  // namespace
