#include "import/dmImportFromCSV.h"

#include "catalog/SampleDataConfig.h"
#include "catalog/SampleFieldDefs.h"
#include "dac/CsvReader.h"
#include "dac/DacError.h"
#include "provisioning/CreateTable.h"
#include "provisioning/DataModuleK.h"
#include "provisioning/InitializeDatabase.h"
#include "support/CSLog.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFileInfo>

TdmFDImport* dmFDImport = nullptr;

TdmFDImport::TdmFDImport(QObject* parent) : QObject(parent) { setObjectName(QStringLiteral("dmFDImport")); }

QString TdmFDImport::CsvFilespec(TDatabaseContentType kind) {
    if (TableType_to_SampleContentType(kind) != TvxSampleDatabaseContentType::sdctFoodb) return QString();
    QString root = SampleDataRoot;
    if (!root.endsWith(QLatin1Char('/'))) root += QLatin1Char('/');
    return root + QStringLiteral("CSV/") + QStringLiteral("Foodb") + QLatin1Char('/') +
           QStringLiteral("Contents_Master.csv");
}

void TdmFDImport::report(const QString& Value1, const QString& Value2) const {
    if (OnProgressInfo) OnProgressInfo(Value1, Value2);
}

void TdmFDImport::FDBatchMove1Progress(dac::BatchMovePhase phase) {
    const bool statistics = phase == dac::BatchMovePhase::psProgress;
    if (OnRowProgress && m_move && (statistics || phase == dac::BatchMovePhase::psStarting))
        OnRowProgress(FReminder, m_move->readCount(), FApproxExpectedTextRecordCount);
    if (statistics && FWriterCount != 0) {
        QCoreApplication::processEvents();
        return;
    }
    const QString name = dac::batchMovePhaseName(phase);
    CSSendNote(QStringLiteral("BatchMove Phase=") + name);
    // A statistics event before any write would only repeat itself in the status list.
    if (!statistics) report(QStringLiteral("BatchMove Phase"), name);
}

void TdmFDImport::FDBatchMove1WriteRecord() {
    const int n = ++FWriterCount;
    int step = FApproxExpectedTextRecordCount / 50;
    if (step <= 10) step = 10;
    if (n == 1 || n % step == 0) {
        const QString counts =
            QStringLiteral("%1 of %2 for %3").arg(n).arg(FApproxExpectedTextRecordCount).arg(FReminder);
        CSSend(QStringLiteral("  FDBatchMove Write Count=") + counts);
        report(QStringLiteral("FDBatchMove Write Count"), counts);
    }
}

dac::BatchMoveErrorAction TdmFDImport::FDBatchMove1Error(const dac::BatchMoveError& e) {
    CSSendError(QStringLiteral("FActiveFilespec=") + QFileInfo(FActiveFilespec).fileName());
    CSSendException(e);
    return dac::BatchMoveErrorAction::eaSkip;
}

void TdmFDImport::BatchMove_CSV_to_Table(TDatabaseServerType Engine, TDatabaseContentType InTableContent,
                                         QString& ErrorText) {
    CSMethodScope scope(this, QStringLiteral("BatchMove_CSV_to_Table"));
    ErrorText.clear();
    FWriterCount = 0;
    m_stats = TBatchMoveStats();
    // Without a last key on record (a fresh set-up writes 0) the count is the file's own, so the write log
    // stays thinned to about fifty lines and the progress has a total.
    int64_t expected = SharedMaxPrimaryKey(InTableContent);
    if (expected <= 0) expected = m_countedRecords;
    FApproxExpectedTextRecordCount = int(std::clamp<int64_t>(expected, 0, INT32_MAX));
    const QString path = CsvFilespec(InTableContent);
    CSSendTyped(28, QStringLiteral("SourceFilespec"), path);
    FReminder = SharedTableName(InTableContent, false);
    CSSendTyped(28, QStringLiteral("Target"), FReminder);
    FActiveFilespec = path;
    moveCsv(Engine, InTableContent, path, CsvMoveShape{}, ErrorText);
}

void TdmFDImport::BatchMove_CSV_to_FDTable(TDatabaseServerType Engine, TDatabaseContentType InTableContent,
                                           dac::Table& FDTable, bool FlagAppend, const QString& AddlSourceFilespec,
                                           QString& ErrorText) {
    CSMethodScope scope(this, QStringLiteral("BatchMove_CSV_to_FDTable"));
    ErrorText.clear();
    m_stats = TBatchMoveStats();
    const QString path = AddlSourceFilespec.isEmpty() ? CsvFilespec(InTableContent) : AddlSourceFilespec;
    CSSendTyped(28, QStringLiteral("SourceFilespec"), path);
    FActiveFilespec = path;
    CsvMoveShape shape;
    shape.table = &FDTable;
    shape.append = FlagAppend;
    shape.commitCount = kFDTableCommitCount;
    moveCsv(Engine, InTableContent, path, shape, ErrorText);
}

void TdmFDImport::BatchWriteValue(QObject* ASender, const QString& destField, QVariant& AValue) {
    Q_UNUSED(ASender);
    CSSend(QStringLiteral("BatchWriteValue: AItem.DestField"), destField);
    CSSend(QStringLiteral("AValue"), AValue.toString());
}

void TdmFDImport::moveCsv(TDatabaseServerType Engine, TDatabaseContentType InTableContent, const QString& path,
                          const CsvMoveShape& shape, QString& ErrorText) {
    // The note on bad data is about this move, whatever an earlier import left in the count.
    const int writtenBefore = FWriterCount;
    if (!dmK) throw EAssertionFailed(QStringLiteral("Assertion failure"));
    dac::Connection* connection = dmK->FDConnection1;
    const QString table = SharedTableName(InTableContent, false);
    try {
        Example_InitializeDatabase_FireDAC(Engine, InTableContent, connection, dmK->FDTransaction1, true);
    } catch (const std::exception& e) {
        CSLogException(this, QStringLiteral("BatchMove_CSV_to_Table"), e);
    }

    dac::BatchMove move;
    move.setCommitCount(shape.commitCount);
    move.setStatisticsInterval(BatchMoveStatisticsInterval(InTableContent));
    m_move = &move;
    move.onProgress = [this](dac::BatchMovePhase p) { FDBatchMove1Progress(p); };
    move.onWriteRecord = [this](qint64) { FDBatchMove1WriteRecord(); };
    move.onError = [this](const dac::BatchMoveError& e) { return FDBatchMove1Error(e); };
    QElapsedTimer timer;
    timer.start();
    try {
        if (shape.table) shape.table->setTableName(table);
        if (!shape.append) {
            QString createError;
            Create_Table(Engine, connection, InTableContent, &createError);
            if (!createError.isEmpty()) throw dac::EDacError(createError);
        }
        move.setMode(dac::BatchMoveMode::dmAlwaysInsert);
        dac::BatchMoveOptions options = dac::poSkipUnmatchedDestFields | dac::poUseTransactions;
        if (!shape.table) options |= dac::poCreateDest | dac::poSyncOnceAtEnd;
        if (!shape.append) options |= dac::poClearDestNoUndo;
        move.setOptions(options);
        CSSend(QStringLiteral("CSV should start WithFieldName"), QStringLiteral("True"));
        // Columns take the types of the target table's fields of the same name.
        dac::FieldDefs types;
        SharedFieldDefs(types, Engine, InTableContent, false);
        dac::CsvReader reader(path, types);
        move.setReader(&reader);
        if (shape.table) {
            shape.table->setConnection(connection);
            CSSend(QStringLiteral("SQL"), QStringLiteral("SELECT * FROM ") + table);
        }
        move.setDestination(connection, table);
        m_hasWriter = true;
        m_writerCatalog = connection->effectiveParams().database();
        move.execute();
        connection->close();
    } catch (const std::exception& e) {
        if (FWriterCount == writtenBefore) {
            ErrorText = QStringLiteral("Likely record count of the bad data... FWriterCount=0");
            CSSendError(ErrorText);
        }
        CSLogException(this, QStringLiteral("BatchMove_CSV_to_Table"), e);
        ErrorText = QString::fromUtf8(e.what()) + QStringLiteral("\r\n") + ErrorText;
        if (const auto* be = dynamic_cast<const dac::BatchMoveError*>(&e)) m_stats.failedAtRow = be->row();
    }
    m_move = nullptr;
    m_stats.readCount = move.readCount();
    m_stats.writeCount = move.writeCount();
    m_stats.skipCount = move.skipCount();
    m_stats.batchesCommitted = move.batchesCommitted();
    m_stats.seconds = double(timer.nsecsElapsed()) / 1e9;
    if (OnRowProgress) OnRowProgress(FReminder, m_stats.writeCount, FApproxExpectedTextRecordCount);
}
