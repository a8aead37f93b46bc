// Firebird (embedded): a reset that creates the database moves its rows with forced writes off and a small
// page cache set in the database's header, so a reset stopped half way (SIGTERM during the Ingredient move)
// leaves both; the next reset erases that database and ends with "Import=Finished", exactly the master rows,
// every secondary index, forced writes on and the header's cache back at the engine's default.
#include "ResetToolRun.h"

#include <QSqlDriver>
#include <QThread>

#include <ibase.h>

#include <csignal>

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

TEST(FirebirdReset, AStoppedResetLeavesItsSettingsAndTheNextEndsWithTheDefaultsAndExactRows) {
    e2e::Workspace ws;
    ASSERT_TRUE(ws.isValid());
    // A quarter size: Ingredient's 216,000 rows keep the move busy well past its first progress line.
    ASSERT_NO_FATAL_FAILURE(ws.generateSampleData(0.25));
    ASSERT_NO_FATAL_FAILURE(ws.writeConfig());
    const QString moving = SharedTableName(TDatabaseContentType::dctIngredient, false) + QStringLiteral(": ");

    qint64 pid = 0;
    bool signalled = false;
    const e2e::ProgramRun stopped = ws.run(
        e2e::Workspace::resetArguments(dst::dstFB_4_0, P::sdctRecipe), 600000,
        [&](const QString& line) {
            if (signalled || !line.startsWith(moving)) return;
            signalled = true;
            QThread::msleep(150);  // some batches in
            ::kill(pid_t(pid), SIGTERM);
        },
        &pid);
    ASSERT_TRUE(signalled) << stopped.describe().toStdString();
    ASSERT_EQ(stopped.exitCode, 128 + SIGTERM) << stopped.describe().toStdString();
    EXPECT_EQ(stopped.lastLine(), QStringLiteral("error=interrupted"));
    ws.loadDefinitions();
    EXPECT_EQ(forcedWrites(), 0);
    EXPECT_GT(headerPageBuffers(), 0);

    const e2e::ProgramRun again = ws.reset(dst::dstFB_4_0, P::sdctRecipe, 600000);
    ASSERT_EQ(again.exitCode, 0) << again.describe().toStdString();
    EXPECT_EQ(again.lastLine(), QStringLiteral("Import=Finished"));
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
