// What a run leaves behind when it does not end by itself, or does not run alone, from the full-size Recipe
// project (Ingredient's 864,695 rows take long enough to act during their move):
//   - SIGINT or SIGTERM in the middle of the Ingredient move: the open batch is rolled back (the table holds
//     exactly the committed batches), the outcome is "error=interrupted" with exit 130 or 143, the closing
//     table and the summary file say where it stopped; a second signal ends the program at once. The next
//     reset is exact.
//   - a second reset of the same target started while the first moves Ingredient is refused at once naming
//     the first; a reset of another target runs beside it; both that run are exact.
// And with tiny data: a reader of standard output that goes away, and a log folder on a full disk, cost the
// reset nothing, and the summary file never shows another run's outcome.
#include "ResetToolRun.h"

#include <QFileInfo>

#include <csignal>

using dst = TDatabaseServerType;
using P = TvxSampleDatabaseContentType;

namespace {

const QString kIngredient = SharedTableName(TDatabaseContentType::dctIngredient, false);
constexpr int kHangGuardMs = 540000;

// Full-size sample data, generated once for every case that needs a long move.
class FullSize : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        s_ws = new e2e::Workspace();
        s_ws->generateSampleData(1.0);
        s_ws->writeConfig();
    }
    static void TearDownTestSuite() {
        for (const dst type : {dst::dstPG_16, dst::dstMySQL_8}) s_ws->dropServerDatabases(type);
        delete s_ws;
        s_ws = nullptr;
    }
    void SetUp() override {
        ASSERT_TRUE(s_ws && s_ws->isValid());
        ASSERT_FALSE(HasFatalFailure());
    }

    void useServer(dst type) {
        const QString missing = s_ws->useSharedServer(type);
        if (!missing.isEmpty()) GTEST_SKIP() << missing.toStdString();
    }

    // The reset of Recipe into `type`; `onIngredient` runs once, at the first progress line of the Ingredient
    // move, with the process id.
    static e2e::ProgramRun resetRecipe(dst type, const std::function<void(qint64 pid)>& onIngredient) {
        qint64 pid = 0;
        bool seen = false;
        return s_ws->run(e2e::Workspace::resetArguments(type, P::sdctRecipe), kHangGuardMs,
                         [&](const QString& line) {
                             if (seen || !line.startsWith(kIngredient + QStringLiteral(": "))) return;
                             seen = true;
                             onIngredient(pid);
                         },
                         &pid);
    }

    static void expectExact(dst type, P project) {
        s_ws->loadDefinitions();
        for (const e2e::TableComparison& t : e2e::compareWithMasters(type, project)) {
            EXPECT_GT(t.master.rows, 0) << t.table.toStdString();
            EXPECT_EQ(t.database, t.master) << t.table.toStdString();
        }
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
};

e2e::Workspace* FullSize::s_ws = nullptr;

// A process that has not ended (a zombie has ended).
bool stillRunning(qint64 pid) {
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly)) return false;
    const QByteArray text = stat.readAll();
    const qsizetype close = text.lastIndexOf(')');
    return close > 0 && close + 2 < text.size() && text.at(close + 2) != 'Z';
}

using Interrupted = FullSize;

TEST_F(Interrupted, SignalMidMoveRollsTheOpenBatchBackAndTheNextResetIsExact) {
    struct Case {
        const char* name;
        dst type;
        int signal;
        bool twice;  // a second signal right after the first
    };
    const Case cases[] = {
        {"SQLite SIGINT", dst::dstSQLite_3, SIGINT, false},
        {"SQLite SIGTERM", dst::dstSQLite_3, SIGTERM, false},
        {"PostgreSQL SIGINT", dst::dstPG_16, SIGINT, false},
        {"PostgreSQL SIGTERM", dst::dstPG_16, SIGTERM, false},
        {"SQLite SIGINT twice", dst::dstSQLite_3, SIGINT, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        useServer(c.type);
        if (IsSkipped()) return;
        const e2e::ProgramRun run = resetRecipe(c.type, [&c](qint64 pid) {
            ::kill(pid_t(pid), c.signal);
            if (c.twice) ::kill(pid_t(pid), c.signal);
        });
        ASSERT_FALSE(run.hung) << run.describe().toStdString();
        EXPECT_FALSE(run.crashed) << run.describe().toStdString();
        EXPECT_EQ(run.exitCode, 128 + c.signal) << run.describe().toStdString();
        const QJsonObject summary = s_ws->lastSummary();
        if (c.twice) {
            // Ended at once: the summary still says the run was under way, never that it finished.
            EXPECT_EQ(summary.value(QStringLiteral("outcome")).toString(), QStringLiteral("under way"));
        } else {
            EXPECT_EQ(run.lastLine(), QStringLiteral("error=interrupted")) << run.describe().toStdString();
            EXPECT_TRUE(summaryLine(run, kIngredient).contains(QStringLiteral("interrupted at row")))
                << run.describe().toStdString();
            EXPECT_EQ(summary.value(QStringLiteral("outcome")).toString(), QStringLiteral("error=interrupted"));
            QMap<QString, QJsonObject> tables;
            for (const QJsonValue& t : summary.value(QStringLiteral("tables")).toArray())
                tables.insert(t.toObject().value(QStringLiteral("table")).toString().toUpper(), t.toObject());
            const QJsonObject ingredient = tables.value(kIngredient.toUpper());
            EXPECT_EQ(ingredient.value(QStringLiteral("state")).toString(), QStringLiteral("interrupted"));
            EXPECT_GT(ingredient.value(QStringLiteral("interruptedAtRow")).toInteger(), 0);
            EXPECT_EQ(tables.value(QStringLiteral("RECIPETEXT")).value(QStringLiteral("state")).toString(),
                      QStringLiteral("complete"));
            // Committed batches stay, the open one is gone: 1000 rows a batch.
            EXPECT_EQ(rowCount(c.type, TDatabaseContentType::dctIngredient),
                      1000 * ingredient.value(QStringLiteral("batchesCommitted")).toInteger());
        }

        const e2e::ProgramRun again = s_ws->reset(c.type, P::sdctRecipe, kHangGuardMs);
        ASSERT_EQ(again.exitCode, 0) << again.describe().toStdString();
        EXPECT_EQ(again.lastLine(), QStringLiteral("Import=Finished"));
        expectExact(c.type, P::sdctRecipe);
    }
}

using OneResetPerTarget = FullSize;

TEST_F(OneResetPerTarget, ASecondResetOfTheTargetIsRefusedAndOthersRunBeside) {
    struct Case {
        const char* name;
        dst first;
        dst second;
        P secondProject;
        bool refused;
    };
    const Case cases[] = {
        {"SQLite, same database", dst::dstSQLite_3, dst::dstSQLite_3, P::sdctRecipe, true},
        {"PostgreSQL, same database", dst::dstPG_16, dst::dstPG_16, P::sdctRecipe, true},
        {"MariaDB, same database", dst::dstMySQL_8, dst::dstMySQL_8, P::sdctRecipe, true},
        {"SQLite, another project", dst::dstSQLite_3, dst::dstSQLite_3, P::sdctWorld, false},
        {"PostgreSQL, another project", dst::dstPG_16, dst::dstPG_16, P::sdctWorld, false},
        {"another server", dst::dstSQLite_3, dst::dstPG_16, P::sdctRecipe, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        useServer(c.first);
        useServer(c.second);
        if (IsSkipped()) return;
        e2e::ProgramRun second;
        qint64 firstPid = 0;
        bool firstStillRan = false;
        const e2e::ProgramRun first = resetRecipe(c.first, [&](qint64 pid) {
            firstPid = pid;
            second = s_ws->reset(c.second, c.secondProject, kHangGuardMs);
            firstStillRan = stillRunning(pid);
        });
        ASSERT_TRUE(firstStillRan) << "the first reset ended before the second did: nothing was tested\n"
                                   << first.describe().toStdString();
        EXPECT_EQ(first.exitCode, 0) << first.describe().toStdString();
        EXPECT_EQ(first.lastLine(), QStringLiteral("Import=Finished")) << first.describe().toStdString();
        if (c.refused) {
            EXPECT_EQ(second.exitCode, 1) << second.describe().toStdString();
            EXPECT_EQ(second.lastLine(),
                      QStringLiteral("error=another reset of Recipe into %1 is running (process %2)")
                          .arg(ServerTypeShortName(c.first))
                          .arg(firstPid))
                << second.describe().toStdString();
            EXPECT_FALSE(second.lines.join('\n').contains(QStringLiteral("Erase_Prior")))
                << "the refused reset touched the target\n"
                << second.describe().toStdString();
        } else {
            EXPECT_EQ(second.exitCode, 0) << second.describe().toStdString();
            EXPECT_EQ(second.lastLine(), QStringLiteral("Import=Finished")) << second.describe().toStdString();
            expectExact(c.second, c.secondProject);
        }
        expectExact(c.first, P::sdctRecipe);
    }
}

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
