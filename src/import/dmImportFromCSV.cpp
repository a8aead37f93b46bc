/*
 * Moves a CSV master file into its sample table by filling in a move description and handing it to
 * MoveIntoSampleTable, which sets up the connection, creates the table and transfers the rows.
 * Both public imports end in moveCsv; they differ in the counters they reset, the table they bind
 * and how often they commit. While the move runs, its events come back to the handlers here, which
 * share the write count, the target's name and the expected count to thin the log and feed the
 * progress callbacks.
 */
#include "import/dmImportFromCSV.h"

#include "catalog/SampleDataConfig.h"
#include "catalog/SampleFieldDefs.h"
#include "dac/CsvReader.h"
#include "provisioning/DataModuleK.h"
#include "support/CSLog.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QScopeGuard>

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
    // The start is reported as well, so a listener has the total before the first statistics
    // interval. Without a running move there is no read count to give, hence the test of m_move.
    if (OnRowProgress && m_move && (statistics || phase == dac::BatchMovePhase::psStarting))
        OnRowProgress(FReminder, m_move->readCount(), FApproxExpectedTextRecordCount);
    // Once rows are being written, FDBatchMove1WriteRecord reports the counts, so a statistics
    // event only lets the event loop run. Other handlers of the program may therefore run in the
    // middle of a move.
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
    // An expected count of 700000 gives a step of 14000: lines at records 1, 14000, 28000 and so
    // on. A count of 300 would give 6 and is raised to 10; the floor also keeps an expected count
    // of 0 from making the modulus below divide by zero.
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
    // Skipping lets the move go on after a bad record, so the two log entries above are what this
    // handler leaves of it.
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
    // The 64-bit count is clamped before the cast, so a larger key becomes INT32_MAX instead of
    // wrapping to a negative total.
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

// The move runs to its end inside this call, which is why the lambdas may capture locals by
// reference and the description may point at the local reader.
void TdmFDImport::moveCsv(TDatabaseServerType Engine, TDatabaseContentType InTableContent, const QString& path,
                          const CsvMoveShape& shape, QString& ErrorText) {
    // The note on bad data is about this move, whatever an earlier import left in the count.
    const int writtenBefore = FWriterCount;
    const QString table = SharedTableName(InTableContent, false);
    // Columns take the types of the target table's fields of the same name.
    dac::FieldDefs types;
    SharedFieldDefs(types, Engine, InTableContent, false);
    dac::CsvReader reader(path, types);

    TSampleTableMove m;
    m.serverType = Engine;
    m.kind = InTableContent;
    m.source = &reader;
    m.commitCount = shape.commitCount;
    // Appending needs both halves: no re-creation here and no poClearDestNoUndo below. Either one
    // left in would cost the table the rows it already holds.
    m.createTable = !shape.append;
    m.options = dac::poSkipUnmatchedDestFields | dac::poUseTransactions;
    if (!shape.table) m.options |= dac::poCreateDest | dac::poSyncOnceAtEnd;
    if (!shape.append) m.options |= dac::poClearDestNoUndo;
    m.caller = QStringLiteral("BatchMove_CSV_to_Table");
    m.beforeMove = [&](dac::BatchMove& move) {
        m_move = &move;
        move.onProgress = [this](dac::BatchMovePhase p) { FDBatchMove1Progress(p); };
        move.onWriteRecord = [this](qint64) { FDBatchMove1WriteRecord(); };
        move.onError = [this](const dac::BatchMoveError& e) { return FDBatchMove1Error(e); };
        CSSend(QStringLiteral("CSV should start WithFieldName"), QStringLiteral("True"));
        if (shape.table) {
            shape.table->setConnection(dmK->FDConnection1);
            CSSend(QStringLiteral("SQL"), QStringLiteral("SELECT * FROM ") + table);
        }
        // Recorded only once the table is ready, when the connection names the database of this
        // kind. An import that fails during set-up leaves the values of the earlier one.
        m_hasWriter = true;
        m_writerCatalog = dmK->FDConnection1->effectiveParams().database();
    };
    m.failureNote = [this, writtenBefore](const dac::BatchMove&) {
        // Compares with the count at entry, not with zero: if it stood at 500 and still does, this
        // move wrote nothing and gets the note.
        if (FWriterCount != writtenBefore) return QString();
        const QString note = QStringLiteral("Likely record count of the bad data... FWriterCount=0");
        CSSendError(note);
        return note;
    };
    if (shape.table) shape.table->setTableName(table);
    // m_move points at a local of MoveIntoSampleTable. The guard clears it on an exception too, so
    // a later progress event cannot read a destroyed move.
    const auto forgetMove = qScopeGuard([this] { m_move = nullptr; });
    ErrorText = MoveIntoSampleTable(m, &m_stats);
    // The move is gone by now, so the closing report takes its count from the statistics, and
    // gives rows written where the earlier reports gave rows read. It is also sent after a failed
    // set-up, with 0.
    if (OnRowProgress) OnRowProgress(FReminder, m_stats.writeCount, FApproxExpectedTextRecordCount);
}
