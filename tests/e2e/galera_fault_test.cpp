// Resets into the suite's Galera cluster while a node refuses or fails: a replication setting that would
// refuse the reset's statements stops it before anything is erased, with the setting's name; what still
// fails while the reset runs says the server's reason; a node that dies in the middle of a move does not
// cost a row; two resets of one database started on two nodes cannot both run.
//
// Each test changes a node (a setting, or whether it runs) and puts it back; they hold the cluster's
// node-change lock, so that test programs run side by side never see one another's changes.
#include "GaleraCluster.h"
#include "dac/DacError.h"

#include <QCoreApplication>
#include <QSet>
#include <QThread>

using dst = TDatabaseServerType;
using P = TvxSampleDatabaseContentType;

namespace {

constexpr dst kMySql = dst::dstMySQL_8;

class GaleraFault : public ::testing::Test {
protected:
    void SetUp() override {
        if (!m_cluster.unavailable().isEmpty()) GTEST_SKIP() << m_cluster.unavailable().toStdString();
        m_nodeLock = e2e::GaleraCluster::lockNodeChanges();
        ASSERT_TRUE(m_nodeLock) << "the cluster's node-change lock cannot be taken";
        m_ws = std::make_unique<e2e::Workspace>();
        ASSERT_TRUE(m_ws->isValid());
    }

    void TearDown() override {
        for (auto it = m_restore.crbegin(); it != m_restore.crend(); ++it) {
            e2e::GaleraCluster::Session session(it->node);
            EXPECT_TRUE(session.exec(it->sql))
                << it->sql.toStdString() << ": " << session.error().toStdString();
        }
        if (m_killed) {
            const e2e::ProgramRun restart = e2e::GaleraCluster::script(QStringLiteral("restart"), m_killed);
            EXPECT_EQ(restart.exitCode, 0) << restart.describe().toStdString();
        }
        if (m_ws) m_ws->dropServerDatabases(kMySql);
    }

    // Master files at `scale`, and definitions that reach the cluster through `node`.
    void prepare(double scale, int node) {
        e2e::GaleraCluster::useNode(*m_ws, node);
        ASSERT_NO_FATAL_FAILURE(m_ws->generateSampleData(scale));
        ASSERT_NO_FATAL_FAILURE(m_ws->writeConfig());
    }

    // Sets a global variable of `node` for the rest of the test.
    void setGlobal(int node, const QString& name, const QString& value) {
        e2e::GaleraCluster::Session session(node);
        ASSERT_TRUE(session.error().isEmpty()) << session.error().toStdString();
        const QString before = session.value(QStringLiteral("SELECT @@global.") + name);
        ASSERT_TRUE(session.error().isEmpty()) << session.error().toStdString();
        m_restore.append({node, setGlobalSql(name, before)});
        ASSERT_TRUE(session.exec(setGlobalSql(name, value))) << session.error().toStdString();
    }

    static QString setGlobalSql(const QString& name, const QString& value) {
        bool number = false;
        value.toLongLong(&number);
        return QStringLiteral("SET GLOBAL %1 = %2")
            .arg(name, number ? value : QLatin1Char('\'') + value + QLatin1Char('\''));
    }

    void killNode(int node) {
        m_killed = node;
        const e2e::ProgramRun kill = e2e::GaleraCluster::script(QStringLiteral("kill"), node);
        ASSERT_EQ(kill.exitCode, 0) << kill.describe().toStdString();
    }

    void restartNode(int node) {
        const e2e::ProgramRun restart = e2e::GaleraCluster::script(QStringLiteral("restart"), node);
        ASSERT_EQ(restart.exitCode, 0) << restart.describe().toStdString();
        m_killed = 0;
    }

    // Every table of `project`, read through `node`, equals its master file.
    void expectExactOn(int node, int definitionsNode, P project) {
        if (node != definitionsNode) {
            ASSERT_NO_FATAL_FAILURE(e2e::GaleraCluster::pointDefinitionsAt(definitionsNode, node));
        }
        m_ws->loadDefinitions();
        const QList<e2e::TableComparison> tables = e2e::compareWithMasters(kMySql, project);
        ASSERT_FALSE(tables.isEmpty());
        for (const e2e::TableComparison& t : tables) {
            EXPECT_GT(t.master.rows, 0) << t.table.toStdString();
            EXPECT_EQ(t.database, t.master) << "node " << node << ": " << t.table.toStdString();
        }
        if (node != definitionsNode) {
            ASSERT_NO_FATAL_FAILURE(e2e::GaleraCluster::pointDefinitionsAt(node, definitionsNode));
        }
    }

    // The server's name of the project's database on this workspace.
    QString databaseOf(P project) const {
        QString server, database, user, password, charset;
        const TDatabaseContentType main = SharedMainTableType_inDB(project);
        m_ws->loadDefinitions();
        INI_Connection_Defs_Info(kMySql, QStringLiteral("K"), main, IsMultiTableType(main), server, database,
                                 user, password, charset);
        return database;
    }

    struct Restore {
        int node;
        QString sql;
    };
    e2e::GaleraCluster m_cluster;
    std::unique_ptr<QLockFile> m_nodeLock;
    std::unique_ptr<e2e::Workspace> m_ws;
    QList<Restore> m_restore;
    int m_killed = 0;
};

bool erased(const e2e::ProgramRun& run) {
    for (const QString& line : run.lines)
        if (line.startsWith(QLatin1String("Erase_Prior")) || line.startsWith(QLatin1String("Drop_Secondary")))
            return true;
    return false;
}

// The refusals a check can tell beforehand, on node 3: the reset ends with the setting's name, exit 1, and
// the database the previous reset left (when there was one) is untouched.
TEST_F(GaleraFault, ASettingThatWouldRefuseTheResetStopsItBeforeAnythingIsErased) {
    struct Case {
        const char* name;
        P project;
        bool resetBefore;  // a reset with the node as it was, whose database must stay as it is
        QString variable;
        QString value;
        QStringList named;  // what the error line must name
    };
    const Case cases[] = {
        {"a table without a primary key",
         P::sdctNScienceF,
         true,
         QStringLiteral("wsrep_mode"),
         QStringLiteral("REQUIRED_PRIMARY_KEY"),
         {QStringLiteral("REQUIRED_PRIMARY_KEY"), QStringLiteral("Publication")}},
        {"CREATE DATABASE refused",
         P::sdctWorld,
         false,
         QStringLiteral("wsrep_mode"),
         QStringLiteral("BINLOG_ROW_FORMAT_ONLY"),
         {QStringLiteral("BINLOG_ROW_FORMAT_ONLY"), QStringLiteral("World_x")}},
        {"batches above the write-set row limit",
         P::sdctRecipe,
         true,
         QStringLiteral("wsrep_max_ws_rows"),
         QStringLiteral("50"),
         {QStringLiteral("wsrep_max_ws_rows"), QStringLiteral("Category")}},
    };
    ASSERT_NO_FATAL_FAILURE(prepare(0.001, 3));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.resetBefore) {
            const e2e::ProgramRun before = m_ws->reset(kMySql, c.project);
            ASSERT_EQ(before.exitCode, 0) << before.describe().toStdString();
        }
        ASSERT_NO_FATAL_FAILURE(setGlobal(3, c.variable, c.value));
        const e2e::ProgramRun run = m_ws->reset(kMySql, c.project);
        EXPECT_EQ(run.exitCode, 1) << run.describe().toStdString();
        const QString last = run.lastLine();
        EXPECT_TRUE(last.startsWith(QStringLiteral("error=The Galera node at 127.0.0.1:") +
                                    e2e::GaleraCluster::port(3)))
            << run.describe().toStdString();
        for (const QString& word : c.named) EXPECT_TRUE(last.contains(word)) << run.describe().toStdString();
        EXPECT_FALSE(erased(run)) << run.describe().toStdString();
        if (c.resetBefore) {
            ASSERT_NO_FATAL_FAILURE(expectExactOn(3, 3, c.project));
        } else {
            e2e::GaleraCluster::Session session(3);
            EXPECT_EQ(session.value(QStringLiteral("SELECT COUNT(*) FROM information_schema.SCHEMATA WHERE "
                                                   "SCHEMA_NAME = '%1'")
                                        .arg(databaseOf(c.project))),
                      QStringLiteral("0"))
                << "the refused reset created its database";
        }
        // Put back before the next case, which must not meet this one's setting.
        e2e::GaleraCluster::Session session(3);
        ASSERT_TRUE(session.exec(m_restore.takeLast().sql)) << session.error().toStdString();
    }
}

// With its databases there, a node that takes only row-based writes takes the whole reset (the lock's
// database included: asking for it with CREATE DATABASE IF NOT EXISTS would be refused).
TEST_F(GaleraFault, AnAccountThatMayNotKeepTheLockRowIsToldTheGrantBeforeAnythingIsErased) {
    // On a cluster the lock is a replicated row in vxc_reset_lock; an account without rights there may not
    // make it, and is told the one grant that lets it.
    e2e::GaleraCluster::Session admin(1);
    ASSERT_TRUE(admin.error().isEmpty()) << admin.error().toStdString();
    const QString password = QStringLiteral("limited-%1").arg(QCoreApplication::applicationPid());
    ASSERT_TRUE(admin.exec(QStringLiteral("CREATE USER IF NOT EXISTS 'vxlimited'@'127.0.0.1' IDENTIFIED BY '%1'")
                               .arg(password)))
        << admin.error().toStdString();
    // No grant at all: the lock is asked for before the reset's own databases are.
    m_restore.append({1, QStringLiteral("DROP USER IF EXISTS 'vxlimited'@'127.0.0.1'")});
    e2e::GaleraCluster::useNode(*m_ws, 1);
    m_ws->setEnv("VXC_MYSQL_USER", QStringLiteral("vxlimited"));
    m_ws->setPassword(kMySql, password);
    ASSERT_NO_FATAL_FAILURE(m_ws->generateSampleData(0.001));
    ASSERT_NO_FATAL_FAILURE(m_ws->writeConfig());

    const e2e::ProgramRun run = m_ws->reset(kMySql, P::sdctRecipe);
    EXPECT_EQ(run.exitCode, 1) << run.describe().toStdString();
    EXPECT_TRUE(run.lastLine().startsWith(QStringLiteral("error=The reset lock cannot be taken")) &&
                run.lastLine().endsWith(
                    QStringLiteral("GRANT ALL PRIVILEGES ON vxc_reset_lock.* TO 'vxlimited'@'127.0.0.1'")))
        << run.describe().toStdString();
    EXPECT_FALSE(erased(run)) << run.describe().toStdString();
    // Nothing was made to drop, and the account that could drop it goes with the test.
    m_ws.reset();
}

TEST_F(GaleraFault, RowFormatOnlyTakesAResetWhoseDatabasesExist) {
    ASSERT_NO_FATAL_FAILURE(prepare(0.001, 3));
    const e2e::ProgramRun first = m_ws->reset(kMySql, P::sdctWorld);
    ASSERT_EQ(first.exitCode, 0) << first.describe().toStdString();
    ASSERT_NO_FATAL_FAILURE(
        setGlobal(3, QStringLiteral("wsrep_mode"), QStringLiteral("BINLOG_ROW_FORMAT_ONLY")));
    const e2e::ProgramRun run = m_ws->reset(kMySql, P::sdctWorld);
    ASSERT_EQ(run.exitCode, 0) << run.describe().toStdString();
    EXPECT_EQ(run.lastLine(), QStringLiteral("Import=Finished")) << run.describe().toStdString();
    ASSERT_NO_FATAL_FAILURE(expectExactOn(3, 3, P::sdctWorld));
}

// What no check tells beforehand fails while the reset runs, with the server's reason: the size of a
// write set depends on the rows' contents; a statement the node refuses carries its reason in a warning.
TEST_F(GaleraFault, WhatFailsWhileTheResetRunsShowsTheServersReason) {
    ASSERT_NO_FATAL_FAILURE(prepare(0.001, 3));
    ASSERT_NO_FATAL_FAILURE(setGlobal(3, QStringLiteral("wsrep_max_ws_size"), QStringLiteral("1024")));
    const e2e::ProgramRun run = m_ws->reset(kMySql, P::sdctRecipe);
    EXPECT_EQ(run.exitCode, 1) << run.describe().toStdString();
    EXPECT_TRUE(run.lastLine().contains(QStringLiteral("wsrep_max_ws_size is 1024 bytes")))
        << run.describe().toStdString();

    ASSERT_NO_FATAL_FAILURE(
        setGlobal(3, QStringLiteral("wsrep_mode"), QStringLiteral("REQUIRED_PRIMARY_KEY")));
    m_ws->loadDefinitions();
    dac::Connection connection;
    ASSERT_NO_FATAL_FAILURE(e2e::openTableConnection(connection, kMySql, TDatabaseContentType::dctCategory));
    QString error;
    try {
        connection.execSQL(QStringLiteral("CREATE TABLE NoKey (a INT) ENGINE=InnoDB"));
    } catch (const dac::EDacError& e) {
        error = e.message();
    }
    EXPECT_TRUE(error.contains(QStringLiteral("Galera replication not supported"))) << error.toStdString();
    EXPECT_TRUE(error.contains(QStringLiteral("REQUIRED_PRIMARY_KEY"))) << error.toStdString();
}

// Node 2 dies (SIGKILL) in the middle of a Recipe reset through node 1, while the Ingredient move has
// committed part of its batches: the reset finishes, exact on node 3; node 2, restarted, catches up and
// reads exactly the same.
TEST_F(GaleraFault, ANodeKilledInTheMiddleOfTheIngredientMoveCostsNoRow) {
    // Large enough that the Ingredient move lasts seconds on a busy machine.
    ASSERT_NO_FATAL_FAILURE(prepare(0.2, 1));
    const QString table = databaseOf(P::sdctRecipe) + QStringLiteral(".Ingredient");
    e2e::GaleraCluster::Session watcher(1);
    ASSERT_TRUE(watcher.error().isEmpty()) << watcher.error().toStdString();
    qint64 total = -1, rowsAtKill = -1;
    static const QRegularExpression ingredientProgress(QStringLiteral(R"(^Ingredient: \d+ of (\d+) rows)"));
    const e2e::ProgramRun run = m_ws->reset(kMySql, P::sdctRecipe, 600000, [&](const QString& line) {
        const QRegularExpressionMatch progress = ingredientProgress.match(line);
        if (!progress.hasMatch() || rowsAtKill >= 0) return;
        total = progress.captured(1).toLongLong();
        // A few batches in, the rest still to come.
        for (int i = 0; i < 600; ++i) {
            rowsAtKill = watcher.value(QStringLiteral("SELECT COUNT(*) FROM ") + table).toLongLong();
            if (rowsAtKill >= 3000 || rowsAtKill >= total) break;
            QThread::msleep(50);
        }
        killNode(2);
    });
    ASSERT_GT(total, 0) << "the Ingredient move never showed\n" << run.describe().toStdString();
    EXPECT_GT(rowsAtKill, 0) << "node 2 died before the move committed a batch";
    EXPECT_LT(rowsAtKill, total) << "node 2 died after the move's end: nothing was tested";
    ASSERT_EQ(run.exitCode, 0) << run.describe().toStdString();
    EXPECT_EQ(run.lastLine(), QStringLiteral("Import=Finished")) << run.describe().toStdString();
    ASSERT_NO_FATAL_FAILURE(expectExactOn(3, 1, P::sdctRecipe));

    ASSERT_NO_FATAL_FAILURE(restartNode(2));
    ASSERT_NO_FATAL_FAILURE(expectExactOn(2, 1, P::sdctRecipe));
}

// A reset started beside others: definitions of its own (the workspace's, moved to a node and, when
// asked, to databases of another name) and folders of its own for them and its log.
struct Started {
    int node = 1;
    std::unique_ptr<QProcess> process;
    qint64 pid = 0;
    QByteArray output;
    bool endedWhileAnotherRan = false;

    int exitCode() const { return process->exitCode(); }
    QString lastLine() const {
        return QString::fromUtf8(output).trimmed().split(QLatin1Char('\n')).last().trimmed();
    }
};

std::string describe(const std::vector<Started>& runs) {
    QString text;
    for (const Started& r : runs)
        text += QStringLiteral("--- node %1 (process %2), exit %3\n%4\n")
                    .arg(r.node)
                    .arg(r.pid)
                    .arg(r.exitCode())
                    .arg(QString::fromUtf8(r.output).right(2000));
    return text.toStdString();
}

class GaleraTogether : public GaleraFault {
protected:
    // A run of `project` through `node` into the workspace's databases, `rename` appended to their names.
    void add(std::vector<Started>& runs, int node, P project, const QString& rename = QString()) {
        const QString folder = m_ws->path() + QStringLiteral("/run%1").arg(++m_runs);
        const QString config = folder + QStringLiteral("/config");
        ASSERT_TRUE(QDir().mkpath(folder));
        ASSERT_EQ(QProcess::execute(QStringLiteral("cp"),
                                    {QStringLiteral("-a"), qEnvironmentVariable("XDG_CONFIG_HOME"), config}),
                  0);
        const QString defs = config + QStringLiteral("/Zentrolab/Verlox/config_ini/FDConnectionDefs.ini");
        if (node != 1) {
            ASSERT_NO_FATAL_FAILURE(e2e::GaleraCluster::pointDefinitions(defs, 1, node));
        }
        // Ending with the workspace's suffix, as the databases the test drops at its end do.
        if (!rename.isEmpty()) {
            ASSERT_TRUE(vxtest::suffixServerDatabases(defs, rename + m_ws->suffix()).isEmpty());
        }
        Started r;
        r.node = node;
        r.process = std::make_unique<QProcess>();
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), config);
        env.insert(QStringLiteral("XDG_STATE_HOME"), folder + QStringLiteral("/state"));
        r.process->setProcessEnvironment(env);
        r.process->setProgram(QStringLiteral(VX_E2E_RESET_TOOL));
        r.process->setArguments(e2e::Workspace::resetArguments(kMySql, project));
        runs.push_back(std::move(r));
    }

    int m_runs = 0;

    // Starts every run at once and waits for their ends, calling `meanwhile` between looks.
    static void runTogether(std::vector<Started>& runs, const std::function<void()>& meanwhile = {}) {
        for (Started& r : runs) r.process->start();
        for (Started& r : runs) {
            ASSERT_TRUE(r.process->waitForStarted(30000));
            r.pid = r.process->processId();
        }
        QElapsedTimer clock;
        clock.start();
        while (clock.elapsed() < 600000) {
            int running = 0;
            for (Started& r : runs) {
                r.process->waitForFinished(50);
                r.output += r.process->readAllStandardOutput();
                if (r.process->state() != QProcess::NotRunning) ++running;
            }
            for (Started& r : runs)
                if (r.process->state() == QProcess::NotRunning && !r.endedWhileAnotherRan)
                    r.endedWhileAnotherRan = running > 0;
            if (running == 0) break;
            if (meanwhile) meanwhile();
        }
        for (Started& r : runs) {
            if (r.process->state() != QProcess::NotRunning) r.process->kill();
            r.process->waitForFinished(10000);
            r.output += r.process->readAllStandardOutput();
        }
    }
};

// Two resets of one database started at once, one through node 1 and one through node 3: the lock row is
// certified cluster-wide, so one of them is refused at once naming the other, and the other ends exact. The
// row the running reset holds reads the same on the node neither talks to.
TEST_F(GaleraTogether, TwoResetsOfOneDatabaseOnTwoNodesAtOnceOneIsRefused) {
    ASSERT_NO_FATAL_FAILURE(prepare(0.05, 1));
    const QString target = QStringLiteral("MySQL_8/") + databaseOf(P::sdctRecipe);
    std::vector<Started> runs;
    ASSERT_NO_FATAL_FAILURE(add(runs, 1, P::sdctRecipe));
    ASSERT_NO_FATAL_FAILURE(add(runs, 3, P::sdctRecipe));
    e2e::GaleraCluster::Session node2(2);
    QSet<QString> lockHolders;  // the pids node 2 read in the target's lock row
    ASSERT_NO_FATAL_FAILURE(runTogether(runs, [&] {
        const QString holder = node2.value(
            QStringLiteral("SELECT pid FROM vxc_reset_lock.reset_lock WHERE target = '%1'").arg(target));
        if (!holder.isEmpty()) lockHolders.insert(holder);
    }));
    const Started& ran = runs[runs[0].exitCode() == 0 ? 0 : 1];
    const Started& refused = runs[runs[0].exitCode() == 0 ? 1 : 0];
    ASSERT_EQ(ran.exitCode(), 0) << describe(runs);
    EXPECT_EQ(ran.lastLine(), QStringLiteral("Import=Finished")) << describe(runs);
    EXPECT_EQ(refused.exitCode(), 1) << describe(runs);
    EXPECT_EQ(
        refused.lastLine(),
        QStringLiteral("error=another reset of Recipe into MySQL_8 is running (process %1)").arg(ran.pid))
        << describe(runs);
    EXPECT_TRUE(refused.endedWhileAnotherRan) << "the refused reset waited for the other\n" << describe(runs);
    EXPECT_FALSE(QString::fromUtf8(refused.output).contains(QStringLiteral("Erase_Prior"))) << describe(runs);
    EXPECT_EQ(lockHolders, QSet<QString>{QString::number(ran.pid)})
        << "node 2 did not read the running reset's lock row\n"
        << describe(runs);
    ASSERT_NO_FATAL_FAILURE(expectExactOn(2, 1, P::sdctRecipe));
}

// Resets of different databases started at once through two nodes all run: their lock rows sit side by
// side in one table, and a node gives up an insert that meets another node's insert beside it.
TEST_F(GaleraTogether, ResetsOfOtherDatabasesStartedAtOnceOnTwoNodesAllRun) {
    ASSERT_NO_FATAL_FAILURE(prepare(0.001, 1));
    for (int round = 0; round < 8; ++round) {
        SCOPED_TRACE(round);
        std::vector<Started> runs;
        for (int i = 0; i < 6; ++i)
            ASSERT_NO_FATAL_FAILURE(
                add(runs, i % 2 ? 3 : 1, P::sdctWorld, QStringLiteral("_r%1_%2").arg(round).arg(i)));
        ASSERT_NO_FATAL_FAILURE(runTogether(runs));
        for (const Started& r : runs) {
            EXPECT_EQ(r.exitCode(), 0) << describe(runs);
            EXPECT_EQ(r.lastLine(), QStringLiteral("Import=Finished")) << describe(runs);
        }
        if (HasFailure()) break;
    }
}

}  // namespace
