// Resets into a three-node MariaDB Galera cluster of the suite's own (scripts/test-galera.sh): the tool talks
// to node 1 only, as a user points it at one node, and every table must then read on node 3 exactly as its
// master file, so what was written reached the whole cluster. The cluster is the test servers' own, started
// once for the whole run: forming one takes minutes on a busy machine.
#include "GaleraCluster.h"

using dst = TDatabaseServerType;
using P = TvxSampleDatabaseContentType;

namespace {

class GaleraReset : public ::testing::TestWithParam<P> {
protected:
    void SetUp() override {
        if (!m_cluster.unavailable().isEmpty()) GTEST_SKIP() << m_cluster.unavailable().toStdString();
        m_ws = std::make_unique<e2e::Workspace>();
        ASSERT_TRUE(m_ws->isValid());
        e2e::GaleraCluster::useNode(*m_ws, 1);
        // Tiny: every row still crosses the cluster, and the suite stays short.
        ASSERT_NO_FATAL_FAILURE(m_ws->generateSampleData(0.001));
        ASSERT_NO_FATAL_FAILURE(m_ws->writeConfig());
    }

    void TearDown() override {
        if (m_ws) m_ws->dropServerDatabases(dst::dstMySQL_8);
    }

    e2e::GaleraCluster m_cluster;
    std::unique_ptr<e2e::Workspace> m_ws;
};

TEST_P(GaleraReset, ThroughNodeOneEveryTableOnNodeThreeEqualsItsMaster) {
    const e2e::ProgramRun run = m_ws->reset(dst::dstMySQL_8, GetParam());
    ASSERT_EQ(run.exitCode, 0) << run.describe().toStdString();
    EXPECT_EQ(run.lastLine(), QStringLiteral("Import=Finished")) << run.describe().toStdString();

    ASSERT_NO_FATAL_FAILURE(e2e::GaleraCluster::pointDefinitionsAt(1, 3));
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
