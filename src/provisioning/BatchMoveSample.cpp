/*
 * Fills one sample table in a fixed order: connection set-up, table creation, batch move, close; a
 * failed step ends the sequence with its reason. MoveIntoSampleTable holds that order and is
 * driven by a TSampleTableMove, whose callbacks let the caller attach handlers or a late reader
 * and word the failure note. BatchMove_FDMem_to_Table builds such a description for a master file
 * or a row source the caller has loaded. The work is done on the shared connection of dmK, which
 * is closed once a move has run, so callers cannot count on it staying open.
 */
#include "provisioning/BatchMoveSample.h"

#include "catalog/SampleDataConfig.h"
#include "catalog/SampleFieldDefs.h"
#include "dac/Connection.h"
#include "dac/MemTable.h"
#include "dac/Table.h"
#include "provisioning/CreateTable.h"
#include "provisioning/DataModuleK.h"
#include "provisioning/InitializeDatabase.h"
#include "support/CSLog.h"

#include <QElapsedTimer>
#include <QFileInfo>
#include <QTime>

#include <memory>

uint64_t Expected_RecordCount_of_Text(TDatabaseContentType kind, bool flag) {
    CSMethodScope scope(nullptr, QStringLiteral("Expected_RecordCount_of_Text"));
    using dct = TDatabaseContentType;
    switch (kind) {
        case dct::dctParts:
            return 59;
        case dct::dctRailAccident:
            // A negative key is raised to 0 before the cast; as an unsigned value it would turn
            // into an enormous count.
            return uint64_t(std::max<int64_t>(0, SharedMaxPrimaryKey(kind)));
        case dct::dctCityW:
            return 4081;
        case dct::dctContentsFoodb:
            return 700000;
        case dct::dctRecipeBase:
            return 173271;
        case dct::dctRecipeText:
        case dct::dctCategory:
        case dct::dctIngredient:
            if (flag) {
                CSProgrammerError(QStringLiteral("Expected_RecordCount_of_Text: TO-DO (100)"));
                return 7211;
            }
            return uint64_t(std::max<int64_t>(0, SharedMaxPrimaryKey(kind)));
        case dct::dctPublication:
            return 147461;
        // These two have no count of their own and fall through to the logged error and 0, which
        // BatchMoveStatisticsInterval turns into its minimum.
        case dct::dctCustom:
        case dct::dctAll:
            break;
    }
    CSProgrammerError(QStringLiteral("Expected_RecordCount_of_Text: did not code for ") +
                      TableContentTypeName(kind));
    return 0;
}

int BatchMoveStatisticsInterval(TDatabaseContentType kind) {
    // Whole-number division: 700000 records give an interval of 700, while 4081 give 4, raised to
    // 50. The upper bound keeps the cast to int in range.
    const uint64_t perThousand = Expected_RecordCount_of_Text(kind, false) / 1000;
    return perThousand < 50 ? 50 : int(std::min<uint64_t>(perThousand, 1u << 30));
}

void NSFPAR_Create_Table_Publication(TDatabaseServerType serverType, dac::Connection* connection,
                                     dac::Transaction* transaction, bool autoIncKey, QString* errorText) {
    if (errorText) errorText->clear();
    CSMethodScope scope(nullptr, QStringLiteral("NSFPAR_Create_Table_Publication"));
    Q_UNUSED(transaction);
    // Opened outside the try below, so a connection failure raises to the caller and does not end
    // up in errorText.
    connection->open();
    dac::Table table(connection);
    table.setObjectName(QStringLiteral("FDTable") + QTime::currentTime().toString(QStringLiteral("mmhhss")));
    table.setTableName(QStringLiteral("Publication"));
    CSSend(QStringLiteral("FDTable1.TableName"), table.tableName());
    SharedFieldDefs(table.fieldDefs(), serverType, TDatabaseContentType::dctPublication, autoIncKey);
    try {
        // Logged before the table is made, so the statement is in the log even when its execution
        // fails.
        CSSend(QStringLiteral("GenerateSQL"), table.generateSQL().join(QStringLiteral("\r\n")));
        CSSend(QStringLiteral("About to use FireDAC"), QStringLiteral("to CreateTable"));
        table.createTable(true, dac::kAllTableParts);
    } catch (const std::exception& e) {
        CSLogException(nullptr, QStringLiteral("NSFPAR_Create_Table_Publication"), e);
        if (errorText)
            *errorText = QStringLiteral("We failed to create %1: %2")
                             .arg(table.tableName(), QString::fromUtf8(e.what()));
    }
}

namespace {

// Called after a completed and after a failed move alike, so a failure still shows how many rows
// got through.
void fillStats(TBatchMoveStats* stats, const dac::BatchMove& move, const QElapsedTimer& timer) {
    if (!stats) return;
    stats->readCount = move.readCount();
    stats->writeCount = move.writeCount();
    stats->skipCount = move.skipCount();
    stats->batchesCommitted = move.batchesCommitted();
    stats->seconds = double(timer.nsecsElapsed()) / 1e9;
}

// The set-up's reason, empty when the connection is ready. A set-up that reports its failure without
// raising counts the same as one that raises: the connection may then point at an empty database name,
// which some drivers open as a database in memory that takes every row and keeps none.
QString setUpConnection(const TSampleTableMove& m, dac::Connection* connection) {
    QString reason;
    try {
        Example_InitializeDatabase_FireDAC(m.serverType, m.kind, connection, dmK->FDTransaction1, true, nullptr,
                                           nullptr, false, false,
                                           IsMultiTableDB(TableType_to_SampleContentType(m.kind)), &reason);
    } catch (const std::exception& e) {
        CSLogException(nullptr, m.caller, e);
        reason = QString::fromUtf8(e.what());
    }
    return reason;
}

// Either creator hands its failure text back through `reason`; an empty one lets the move go
// ahead.
QString createTable(const TSampleTableMove& m, dac::Connection* connection) {
    QString reason;
    if (m.kind == TDatabaseContentType::dctPublication) {
        NSFPAR_Create_Table_Publication(m.serverType, connection, dmK->FDTransaction1, false, &reason);
    } else {
        Create_Table(m.serverType, connection, m.kind, &reason);
    }
    return reason;
}

}  // namespace

QString MoveIntoSampleTable(const TSampleTableMove& m, TBatchMoveStats* stats) {
    // Cleared first, so each early return below leaves zeros and not the counters of an earlier
    // move.
    if (stats) *stats = TBatchMoveStats();
    // Must come before the set-up, which already uses dmK.
    if (!dmK) throw EAssertionFailed(QStringLiteral("Assertion failure"));
    dac::Connection* connection = dmK->FDConnection1;
    if (QString reason = setUpConnection(m, connection); !reason.isEmpty()) return reason;
    connection->open();
    // Moving into whatever table a failed creation left would report the old table's troubles, or
    // succeed against a table of the wrong shape.
    if (m.createTable) {
        if (QString reason = createTable(m, connection); !reason.isEmpty()) {
            // This return bypasses the close at the end, so the connection is closed here.
            connection->close();
            return reason;
        }
    }

    dac::BatchMove move;
    move.setStatisticsInterval(BatchMoveStatisticsInterval(m.kind));
    move.setCommitCount(m.commitCount);
    // May be null at this point: BatchMove_FDMem_to_Table supplies its reader in beforeMove, so
    // that callback has to run before execute().
    move.setReader(m.source);
    // Runs outside the try below, so an exception from it, such as a master file that fails to
    // load, reaches the caller and is not turned into error text.
    if (m.beforeMove) m.beforeMove(move);
    // Mode, options and destination are set after the callback and override whatever it chose for
    // them.
    move.setMode(dac::BatchMoveMode::dmAlwaysInsert);
    move.setOptions(m.options);
    const QString tableName = SharedTableName(m.kind, false);
    move.setDestination(connection, tableName);
    CSSend(QStringLiteral("targetTable.SQL"), QStringLiteral("select * from ") + tableName);

    QString errorText;
    QElapsedTimer timer;
    // Started after creation and beforeMove, so the seconds cover the transfer alone and not the
    // loading of a master file.
    timer.start();
    try {
        move.execute();
        fillStats(stats, move, timer);
    } catch (const std::exception& e) {
        // Taken before the note and the logging, to keep their time out of the seconds.
        fillStats(stats, move, timer);
        if (stats) {
            // Only a BatchMoveError carries a row number; for other exceptions failedAtRow stays
            // 0.
            if (const auto* be = dynamic_cast<const dac::BatchMoveError*>(&e)) stats->failedAtRow = be->row();
        }
        const QString note = m.failureNote ? m.failureNote(move) : QString();
        CSLogException(nullptr, m.caller, e);
        // The CR LF is added even when the note is empty. Callers read an empty text as success,
        // and this keeps the result of a failed move from ever being empty.
        errorText = QString::fromUtf8(e.what()) + QStringLiteral("\r\n") + note;
    }
    connection->close();
    return errorText;
}

void BatchMove_FDMem_to_Table(TDatabaseServerType serverType, TDatabaseContentType kind,
                              const TBatchMoveProgressEvent& progress, QString& ErrorText,
                              dac::RowSource* source, TBatchMoveStats* stats) {
    CSMethodScope scope(nullptr, QStringLiteral("BatchMove_FDMem_to_Table"));
    ErrorText.clear();
    if (stats) *stats = TBatchMoveStats();
    const QString filespec = TableType_to_FDMem_Filespec(kind);
    if (!source) {
        CSSend(QStringLiteral("Source_FDMem_Filespec"), filespec);
        // Checked before the set-up, because by the time the file is loaded the old table has
        // already been replaced.
        if (!QFileInfo::exists(filespec))
            throw EAssertionFailed(QStringLiteral("master file not found: ") + filespec);
    }
    // The master file is loaded only once the table is ready: a set-up that fails never reads it.
    std::unique_ptr<dac::MemTable> sourceTable;
    // Both are declared outside the callback because the move reads through them after it returns.
    // The reader refers to the table, so it is declared second and destroyed first.
    std::unique_ptr<dac::MemTableSource> reader;
    TSampleTableMove m;
    m.serverType = serverType;
    m.kind = kind;
    m.options = dac::poClearDestNoUndo | dac::poSkipUnmatchedDestFields | dac::poUseTransactions |
                dac::poSyncOnceAtEnd;
    m.caller = QStringLiteral("BatchMove_FDMem_to_Table");
    m.beforeMove = [&](dac::BatchMove& move) {
        move.onProgress = [&progress](dac::BatchMovePhase phase) {
            if (progress) progress(nullptr, phase);
        };
        // A caller's source is already the move's reader through m.source, so there is nothing to
        // load.
        if (source) {
            CSSend(QStringLiteral("source RecordCount"), QString::number(source->expectedCount()));
            return;
        }
        sourceTable = std::make_unique<dac::MemTable>();
        sourceTable->setObjectName(QStringLiteral("sourceTabletemp"));
        sourceTable->loadFromFile(filespec);
        CSSend(QStringLiteral("source RecordCount"), QString::number(sourceTable->recordCount()));
        reader = std::make_unique<dac::MemTableSource>(*sourceTable);
        move.setReader(reader.get());
    };
    m.source = source;
    m.failureNote = [](const dac::BatchMove& move) {
        // With 9 rows written the note is added; with 10 it is empty and the error text ends at
        // the CR LF.
        return move.writeCount() < 10 ? QStringLiteral("Badly written data... FDBatchMove1.WriteCount=") +
                                            QString::number(move.writeCount())
                                      : QString();
    };
    ErrorText = MoveIntoSampleTable(m, stats);
}
