// Firebird (embedded): a reset that creates the database moves its rows with forced writes off and a small
// page cache set in the database's header. However the reset ends - finished, stopped by SIGTERM during the
// Ingredient move, or failed there (the database file may grow no further, as on a full disk) - the database
// then has forced writes on and the header's cache back at the engine's default. A reset killed outright
// cannot do that itself: the next dry run says so and puts both back. The next reset is exact.
#include "ResetToolRun.h"

#include <QSqlDriver>
#include <QThread>

#include <ibase.h>

#include <csignal>
#include <functional>

#include <sys/resource.h>

using dst = TDatabaseServerType;
using P = TvxSampleDatabaseContentType;

namespace {

// MON$FORCED_WRITES of the Recipe database (1 on, 0 off), -1 when it cannot be read.
int forcedWrites() {
    dac::Connection connection;
    e2e::openTableConnection(connection, dst::dstFB_4_0, TDatabaseContentType::dctIngredient);
    QSqlQuery query(connection.database());
    if (!query.exec(QStringLiteral("SELECT MON$FORCED_WRITES FROM MON$DATABASE")) || !query.next()) {
        ADD_FAILURE() << query.lastError().text().toStdString();
        return -1;
    }
    return query.value(0).toInt();
}

// The page buffers the Recipe database's header asks for (0: the engine's default), -1 when unreadable.
int headerPageBuffers() {
    dac::Connection connection;
    e2e::openTableConnection(connection, dst::dstFB_4_0, TDatabaseContentType::dctIngredient);
    const QVariant handle = connection.database().driver()->handle();
    if (!handle.isValid() || handle.metaType().sizeOf() != int(sizeof(isc_db_handle))) {
        ADD_FAILURE() << "no client library handle";
        return -1;
    }
    isc_db_handle db = *static_cast<const isc_db_handle*>(handle.constData());
    const char item = isc_info_set_page_buffers;
    char answer[32] = {};
    ISC_STATUS_ARRAY status{};
    if (isc_database_info(status, &db, 1, &item, short(sizeof answer), answer) || answer[0] != item) {
        ADD_FAILURE() << "isc_info_set_page_buffers not answered";
        return -1;
    }
    const short length = short(isc_vax_integer(answer + 1, 2));
    return int(isc_vax_integer(answer + 3, length));
}

// Lets the running tool's files grow by `bytes` at most from the size of `file`, so that its next writes
// beyond that fail as on a full disk (SIGXFSZ is ignored by this process and so by the tool it starts).
bool capFileGrowth(qint64 pid, const QString& file, qint64 bytes) {
    const rlimit limit{rlim_t(QFileInfo(file).size() + bytes), rlim_t(QFileInfo(file).size() + bytes)};
    return prlimit(pid_t(pid), RLIMIT_FSIZE, &limit, nullptr) == 0;
}

TEST(FirebirdReset, EveryEndOfAResetLeavesForcedWritesOnAndTheNextResetIsExact) {
    e2e::Workspace ws;
    ASSERT_TRUE(ws.isValid());
    // A quarter size: Ingredient's 216,000 rows keep the move busy well past its first progress line.
    ASSERT_NO_FATAL_FAILURE(ws.generateSampleData(0.25));
    ASSERT_NO_FATAL_FAILURE(ws.writeConfig());
    const QString moving = SharedTableName(TDatabaseContentType::dctIngredient, false) + QStringLiteral(": ");
    ws.loadDefinitions();
    const QString database = SharedDatabaseName(dst::dstFB_4_0, SharedMainTableType_inDB(P::sdctRecipe));
    std::signal(SIGXFSZ, SIG_IGN);

    struct Case {
        const char* name;
        std::function<void(qint64 pid)> act;  // at the first progress line of the Ingredient move
        int exitCode;                         // -1: killed
        QString lastLine;
    };
    const Case cases[] = {
        {"SIGTERM", [](qint64 pid) { ::kill(pid_t(pid), SIGTERM); }, 128 + SIGTERM,
         QStringLiteral("error=interrupted")},
        {"the database file may not grow",
         [&](qint64 pid) { EXPECT_TRUE(capFileGrowth(pid, database, 64 * 1024)); }, 1, QString()},
        {"SIGKILL", [](qint64 pid) { ::kill(pid_t(pid), SIGKILL); }, -1, QString()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        qint64 pid = 0;
        bool acted = false;
        const e2e::ProgramRun stopped = ws.run(
            e2e::Workspace::resetArguments(dst::dstFB_4_0, P::sdctRecipe), 600000,
            [&](const QString& line) {
                if (acted || !line.startsWith(moving)) return;
                acted = true;
                QThread::msleep(150);  // some batches in
                c.act(pid);
            },
            &pid);
        ASSERT_TRUE(acted) << stopped.describe().toStdString();
        ws.loadDefinitions();
        if (c.exitCode < 0) {
            ASSERT_TRUE(stopped.crashed) << stopped.describe().toStdString();
            EXPECT_EQ(forcedWrites(), 0);
            // The dry run finds what the killed reset left and puts it back.
            const e2e::ProgramRun dryRun =
                ws.run(e2e::Workspace::resetArguments(dst::dstFB_4_0, P::sdctRecipe) << QStringLiteral("/DryRun"));
            EXPECT_EQ(dryRun.exitCode, 0) << dryRun.describe().toStdString();
            EXPECT_EQ(dryRun.lastLine(), QStringLiteral("Check=Passed"));
            const QStringList warnings = e2e::statusValues(dryRun, QStringLiteral("Warning"));
            EXPECT_TRUE(warnings.size() == 1 && warnings.first().contains(QStringLiteral("forced writes off")) &&
                        warnings.first().contains(database))
                << dryRun.describe().toStdString();
        } else {
            ASSERT_EQ(stopped.exitCode, c.exitCode) << stopped.describe().toStdString();
            if (c.lastLine.isEmpty())
                EXPECT_TRUE(stopped.lastLine().startsWith(QStringLiteral("error="))) << stopped.describe().toStdString();
            else
                EXPECT_EQ(stopped.lastLine(), c.lastLine);
        }
        EXPECT_EQ(forcedWrites(), 1) << stopped.describe().toStdString();
        EXPECT_EQ(headerPageBuffers(), 0);
    }

    const e2e::ProgramRun again = ws.reset(dst::dstFB_4_0, P::sdctRecipe, 600000);
    ASSERT_EQ(again.exitCode, 0) << again.describe().toStdString();
    EXPECT_EQ(again.lastLine(), QStringLiteral("Import=Finished"));
    EXPECT_TRUE(e2e::statusValues(again, QStringLiteral("Warning")).isEmpty()) << again.describe().toStdString();
    ws.loadDefinitions();
    EXPECT_EQ(forcedWrites(), 1);
    EXPECT_EQ(headerPageBuffers(), 0);
    dac::Connection connection;
    e2e::openTableConnection(connection, dst::dstFB_4_0, TDatabaseContentType::dctRecipeText);
    e2e::expectRecipeIndices(connection);
    for (const e2e::TableComparison& t : e2e::compareWithMasters(dst::dstFB_4_0, P::sdctRecipe)) {
        EXPECT_GT(t.master.rows, 0) << t.table.toStdString();
        EXPECT_EQ(t.database, t.master) << t.table.toStdString();
    }
}

}  // namespace
