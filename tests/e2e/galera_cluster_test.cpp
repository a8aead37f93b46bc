// Resets into a three-node MariaDB Galera cluster of the suite's own (scripts/test-galera.sh): the tool talks
// to node 1 only, as a user points it at one node, and every table must then read on node 3 exactly as its
// master file, so what was written reached the whole cluster. The cluster is the test servers' own, started
// once for the whole run: forming one takes minutes on a busy machine.
#include "ResetToolRun.h"

using dst = TDatabaseServerType;
using P = TvxSampleDatabaseContentType;

namespace {

// The cluster scripts/test-servers.sh started beside the other test servers, from its VX_GALERA_ lines.
struct Cluster {
    QString unavailable;  // why the tests skip
    QString port(int node) const { return qEnvironmentVariable(QStringLiteral("VX_GALERA_PORT_%1").arg(node).toUtf8()); }
    QString user() const { return qEnvironmentVariable("VX_GALERA_USER"); }
    QString password() const { return qEnvironmentVariable("VX_GALERA_PASSWORD"); }
};

Cluster clusterFromEnvironment() {
    Cluster c;
    for (int node = 1; node <= 3; ++node)
        if (c.port(node).isEmpty())
            c.unavailable = QStringLiteral(
                "no Galera cluster: VX_GALERA_PORT_%1 unset (scripts/test-servers.sh start sets up one "
                "where mariadb-server, galera-4 and rsync are installed)")
                                .arg(node);
    return c;
}

class GaleraReset : public ::testing::TestWithParam<P> {
protected:
    void SetUp() override {
        m_cluster = clusterFromEnvironment();
        if (!m_cluster.unavailable.isEmpty()) GTEST_SKIP() << m_cluster.unavailable.toStdString();
        m_ws = std::make_unique<e2e::Workspace>();
        ASSERT_TRUE(m_ws->isValid());
        m_ws->setEnv("VXC_MYSQL_SERVER", QStringLiteral("127.0.0.1"));
        m_ws->setEnv("VXC_MYSQL_PORT", m_cluster.port(1));
        m_ws->setEnv("VXC_MYSQL_USER", m_cluster.user());
        m_ws->setPassword(dst::dstMySQL_8, m_cluster.password());
        // Tiny: every row still crosses the cluster, and the suite stays short.
        ASSERT_NO_FATAL_FAILURE(m_ws->generateSampleData(0.001));
        ASSERT_NO_FATAL_FAILURE(m_ws->writeConfig());
    }

    // Points the workspace's definitions at another node, for reading what the cluster holds there.
    void pointDefinitionsAt(int node) const {
        const QString defs =
            QDir(SharedVxcSampleConfigFolder()).filePath(QStringLiteral("FDConnectionDefs.ini"));
        QFile file(defs);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << defs.toStdString();
        QString text = QString::fromUtf8(file.readAll());
        file.close();
        const QRegularExpression nodeOne(QStringLiteral("^Port=%1$").arg(m_cluster.port(1)),
                                         QRegularExpression::MultilineOption);
        ASSERT_TRUE(text.contains(nodeOne)) << "no definition names node 1";
        text.replace(nodeOne, QStringLiteral("Port=") + m_cluster.port(node));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(text.toUtf8());
    }

    Cluster m_cluster;
    std::unique_ptr<e2e::Workspace> m_ws;
};

TEST_P(GaleraReset, ThroughNodeOneEveryTableOnNodeThreeEqualsItsMaster) {
    const e2e::ProgramRun run = m_ws->reset(dst::dstMySQL_8, GetParam());
    ASSERT_EQ(run.exitCode, 0) << run.describe().toStdString();
    EXPECT_EQ(run.lastLine(), QStringLiteral("Import=Finished")) << run.describe().toStdString();

    ASSERT_NO_FATAL_FAILURE(pointDefinitionsAt(3));
    m_ws->loadDefinitions();
    const QList<e2e::TableComparison> tables = e2e::compareWithMasters(dst::dstMySQL_8, GetParam());
    ASSERT_FALSE(tables.isEmpty());
    for (const e2e::TableComparison& t : tables) {
        EXPECT_GT(t.master.rows, 0) << t.table.toStdString();
        EXPECT_EQ(t.database, t.master) << t.table.toStdString();
    }
}

INSTANTIATE_TEST_SUITE_P(Projects, GaleraReset,
                         ::testing::Values(P::sdctDBDemos, P::sdctRailAccident, P::sdctWorld, P::sdctRecipe,
                                           P::sdctNScienceF),
                         [](const auto& info) { return SampleContentTypeName(info.param).mid(4).toStdString(); });

}  // namespace
