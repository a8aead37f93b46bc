// A SQLite reset killed (SIGKILL, no chance to clean up) while the biggest table moves, which runs without
// syncs on its connection: the next reset erases the half-written file and leaves exactly the master rows.
#include "ResetToolRun.h"

#include <QThread>

using dst = TDatabaseServerType;
using P = TvxSampleDatabaseContentType;

namespace {

TEST(SqliteResetKilled, NextResetLeavesExactlyTheMasterRows) {
    e2e::Workspace ws;
    ASSERT_TRUE(ws.isValid());
    // Full size: Ingredient's 864,695 rows keep the move busy well past its first progress line.
    ASSERT_NO_FATAL_FAILURE(ws.generateSampleData(1.0));
    ASSERT_NO_FATAL_FAILURE(ws.writeConfig());
    const QString bigTable = SharedTableName(TDatabaseContentType::dctIngredient, false);

    QProcess tool;
    tool.setProgram(QStringLiteral(VX_E2E_RESET_TOOL));
    tool.setArguments({QStringLiteral("/Console"), QStringLiteral("/AutoRun"),
                       QStringLiteral("/dst=") + ServerTypeShortName(dst::dstSQLite_3), QStringLiteral("/sdct=Recipe")});
    tool.setProcessChannelMode(QProcess::MergedChannels);
    tool.start();
    ASSERT_TRUE(tool.waitForStarted(30000)) << tool.errorString().toStdString();
    QByteArray output;
    bool moving = false;
    QElapsedTimer clock;
    clock.start();
    while (!moving && tool.state() != QProcess::NotRunning && clock.elapsed() < 300000) {
        tool.waitForReadyRead(50);
        output += tool.readAll();
        moving = output.contains('\n' + bigTable.toUtf8() + ": ");
    }
    ASSERT_TRUE(moving) << "the move of " << bigTable.toStdString() << " never started:\n" << output.toStdString();
    // Some batches in: the kill lands between commits or inside one.
    QThread::msleep(150);
    const bool stillRunning = tool.state() == QProcess::Running;
    tool.kill();  // SIGKILL
    tool.waitForFinished(30000);
    output += tool.readAll();
    EXPECT_TRUE(stillRunning) << "the reset ended before it could be killed";
    EXPECT_FALSE(output.contains("Import=Finished")) << output.toStdString();

    const e2e::ProgramRun again = ws.reset(dst::dstSQLite_3, P::sdctRecipe, 600000);
    ASSERT_EQ(again.exitCode, 0) << again.describe().toStdString();
    EXPECT_EQ(again.lastLine(), QStringLiteral("Import=Finished"));
    ws.loadDefinitions();
    for (const e2e::TableComparison& t : e2e::compareWithMasters(dst::dstSQLite_3, P::sdctRecipe)) {
        EXPECT_GT(t.master.rows, 0) << t.table.toStdString();
        EXPECT_EQ(t.database, t.master) << t.table.toStdString();
    }
}

}  // namespace
