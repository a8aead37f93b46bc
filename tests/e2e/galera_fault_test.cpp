// Resets into the suite's Galera cluster while a node refuses or fails: a replication setting that would
// refuse the reset's statements stops it before anything is erased, with the setting's name; what still
// fails while the reset runs says the server's reason; a node that dies in the middle of a move does not
// cost a row; two resets of one database started on two nodes cannot both run.
//
// Each test changes a node (a setting, or whether it runs) and puts it back; they hold the cluster's
// node-change lock, so that test programs run side by side never see one another's changes.
#include "GaleraCluster.h"

#include "dac/DacError.h"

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
            EXPECT_TRUE(session.exec(it->sql)) << it->sql.toStdString() << ": " << session.error().toStdString();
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
        return QStringLiteral("SET GLOBAL %1 = %2").arg(name, number ? value : QLatin1Char('\'') + value + QLatin1Char('\''));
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
        INI_Connection_Defs_Info(kMySql, QStringLiteral("K"), main, IsMultiTableType(main), server, database, user,
                                 password, charset);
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
        {"a table without a primary key", P::sdctNScienceF, true, QStringLiteral("wsrep_mode"),
         QStringLiteral("REQUIRED_PRIMARY_KEY"), {QStringLiteral("REQUIRED_PRIMARY_KEY"), QStringLiteral("Publication")}},
        {"CREATE DATABASE refused", P::sdctWorld, false, QStringLiteral("wsrep_mode"),
         QStringLiteral("BINLOG_ROW_FORMAT_ONLY"), {QStringLiteral("BINLOG_ROW_FORMAT_ONLY"), QStringLiteral("World_x")}},
        {"batches above the write-set row limit", P::sdctRecipe, true, QStringLiteral("wsrep_max_ws_rows"),
         QStringLiteral("50"), {QStringLiteral("wsrep_max_ws_rows"), QStringLiteral("Category")}},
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
TEST_F(GaleraFault, RowFormatOnlyTakesAResetWhoseDatabasesExist) {
    ASSERT_NO_FATAL_FAILURE(prepare(0.001, 3));
    const e2e::ProgramRun first = m_ws->reset(kMySql, P::sdctWorld);
    ASSERT_EQ(first.exitCode, 0) << first.describe().toStdString();
    ASSERT_NO_FATAL_FAILURE(setGlobal(3, QStringLiteral("wsrep_mode"), QStringLiteral("BINLOG_ROW_FORMAT_ONLY")));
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

    ASSERT_NO_FATAL_FAILURE(setGlobal(3, QStringLiteral("wsrep_mode"), QStringLiteral("REQUIRED_PRIMARY_KEY")));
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

// Two resets of one database started at once, one through node 1 and one through node 3: the lock row is
// certified cluster-wide, so one of them is refused at once naming the other, and the other ends exact. The
// row the running reset holds reads the same on the node neither talks to.
TEST_F(GaleraFault, TwoResetsOfOneDatabaseOnTwoNodesAtOnceOneIsRefused) {
    ASSERT_NO_FATAL_FAILURE(prepare(0.05, 1));
    // The second reset's own folders: its definitions name node 3.
    const QString config3 = m_ws->path() + QStringLiteral("/config3");
    const QString state3 = m_ws->path() + QStringLiteral("/state3");
    const QString config1 = qEnvironmentVariable("XDG_CONFIG_HOME");
    ASSERT_EQ(QProcess::execute(QStringLiteral("cp"), {QStringLiteral("-a"), config1, config3}), 0);
    ASSERT_NO_FATAL_FAILURE(e2e::GaleraCluster::pointDefinitions(
        config3 + QStringLiteral("/Zentrolab/Verlox/config_ini/FDConnectionDefs.ini"), 1, 3));
    const QString target = QStringLiteral("MySQL_8/") + databaseOf(P::sdctRecipe);

    struct Started {
        int node;
        std::unique_ptr<QProcess> process;
        qint64 pid = 0;
        QByteArray output;
        int endedWhileOtherRan = 0;  // 1: ended while the other ran; -1: ended after it
    };
    Started runs[2];
    for (int i = 0; i < 2; ++i) {
        runs[i].node = i == 0 ? 1 : 3;
        runs[i].process = std::make_unique<QProcess>();
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        if (runs[i].node == 3) {
            env.insert(QStringLiteral("XDG_CONFIG_HOME"), config3);
            env.insert(QStringLiteral("XDG_STATE_HOME"), state3);
        }
        runs[i].process->setProcessEnvironment(env);
        runs[i].process->setProgram(QStringLiteral(VX_E2E_RESET_TOOL));
        runs[i].process->setArguments(e2e::Workspace::resetArguments(kMySql, P::sdctRecipe));
    }
    for (Started& r : runs) r.process->start();
    for (Started& r : runs) {
        ASSERT_TRUE(r.process->waitForStarted(30000));
        r.pid = r.process->processId();
    }
    e2e::GaleraCluster::Session node2(2);
    QSet<QString> lockHolders;  // the pids node 2 saw in the lock row
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < 600000) {
        int running = 0;
        for (Started& r : runs) {
            r.process->waitForFinished(50);
            r.output += r.process->readAllStandardOutput();
            if (r.process->state() != QProcess::NotRunning) ++running;
        }
        for (int i = 0; i < 2; ++i)
            if (runs[i].process->state() == QProcess::NotRunning && !runs[i].endedWhileOtherRan)
                runs[i].endedWhileOtherRan = runs[1 - i].process->state() != QProcess::NotRunning ? 1 : -1;
        if (running == 0) break;
        const QString holder = node2.value(
            QStringLiteral("SELECT pid FROM vxc_reset_lock.reset_lock WHERE target = '%1'").arg(target));
        if (!holder.isEmpty()) lockHolders.insert(holder);
    }
    for (Started& r : runs) {
        if (r.process->state() != QProcess::NotRunning) r.process->kill();
        r.process->waitForFinished(10000);
        r.output += r.process->readAllStandardOutput();
    }
    const auto describe = [&runs] {
        QString text;
        for (const Started& r : runs)
            text += QStringLiteral("--- node %1 (process %2), exit %3\n%4\n")
                        .arg(r.node)
                        .arg(r.pid)
                        .arg(r.process->exitCode())
                        .arg(QString::fromUtf8(r.output).right(3000));
        return text.toStdString();
    };
    const auto lastLine = [](const Started& r) {
        return QString::fromUtf8(r.output).trimmed().split(QLatin1Char('\n')).last().trimmed();
    };
    const int winner = runs[0].process->exitCode() == 0 ? 0 : 1;
    const Started& ran = runs[winner];
    const Started& refused = runs[1 - winner];
    ASSERT_EQ(ran.process->exitCode(), 0) << describe();
    EXPECT_EQ(lastLine(ran), QStringLiteral("Import=Finished")) << describe();
    EXPECT_EQ(refused.process->exitCode(), 1) << describe();
    EXPECT_EQ(lastLine(refused),
              QStringLiteral("error=another reset of Recipe into MySQL_8 is running (process %1)").arg(ran.pid))
        << describe();
    EXPECT_EQ(refused.endedWhileOtherRan, 1) << "the refused reset waited for the other\n" << describe();
    EXPECT_FALSE(QString::fromUtf8(refused.output).contains(QStringLiteral("Erase_Prior"))) << describe();
    EXPECT_EQ(lockHolders, QSet<QString>{QString::number(ran.pid)})
        << "node 2 did not read the running reset's lock row\n" << describe();
    ASSERT_NO_FATAL_FAILURE(expectExactOn(2, 1, P::sdctRecipe));
}

}  // namespace
