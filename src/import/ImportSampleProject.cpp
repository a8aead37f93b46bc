/*
 * Brings a sample project's rows into database tables in two phases: a preparation that loads the
 * rows and checks them against the field definitions of the target server, and a move that writes
 * them and records a summary per table. The CSV project is read straight from its master file,
 * while the others pass through memory tables in a shared module, which keeps the rows between the
 * two phases. Failures come back as text, with an empty string meaning success, because exceptions
 * are caught at the edge of each phase. The import modules must exist before a move, and before
 * preparing a project that uses memory tables.
 */
#include "import/ImportSampleProject.h"

#include "catalog/SampleDataConfig.h"
#include "catalog/SampleFieldDefs.h"
#include "dac/CsvReader.h"
#include "dac/RowCheck.h"
#include "import/dmFDMemIO.h"
#include "import/dmImportFromCSV.h"
#include "provisioning/CreateTable.h"
#include "provisioning/DataModuleK.h"
#include "support/CSLog.h"
#include "support/Utilities.h"

#include <QElapsedTimer>
#include <QFileInfo>

namespace vximport {

namespace {

// The modules are the program's, made at start-up; an import never makes modules of its own, which
// would outlive everything that could free them.
void requireModules() {
    // All three modules are required together, even by a path that uses just one of them.
    if (!dmK || !DataModuleFDMemInputOutput || !dmFDImport)
        throw EAssertionFailed(QStringLiteral("The import modules do not exist: create them first (TImportModules)"));
}

// An error text alone decides between Complete and Failed. On failure the row falls back to the
// number of rows read when the move gave no position: failedAtRow 0 with 250 rows read reports
// 250.
TTableMoveSummary summaryOf(const QString& table, const TBatchMoveStats& s, const QString& errorText) {
    TTableMoveSummary t;
    t.table = table;
    t.rowsRead = s.readCount;
    t.rowsWritten = s.writeCount;
    t.rowsSkipped = s.skipCount;
    t.seconds = s.seconds;
    t.batchesCommitted = s.batchesCommitted;
    t.state = errorText.isEmpty() ? TTableMoveState::Complete : TTableMoveState::Failed;
    if (!errorText.isEmpty()) t.failedAtRow = s.failedAtRow > 0 ? s.failedAtRow : s.readCount;
    return t;
}

// Replaces the entry of the same table in place, ignoring case, so a list filled in advance keeps
// its order and gets no second entry for a table.
void putSummary(QList<TTableMoveSummary>& tables, const TTableMoveSummary& t) {
    for (TTableMoveSummary& existing : tables) {
        if (existing.table.compare(t.table, Qt::CaseInsensitive) == 0) {
            existing = t;
            return;
        }
    }
    tables.append(t);
}

// The records of the CSV master file as the last pre-flight counted them (-1: not counted).
qint64 g_csvRecords = -1;

// The CSV master file must be there and name the table's fields in its header, each once: a file of another
// table would otherwise be found out only after the old table is gone.
void checkCsvMaster(TDatabaseServerType serverType, TDatabaseContentType kind) {
    const QString path = TdmFDImport::CsvFilespec(kind);
    // Checked before the reader is made, so that a missing file is reported with its path.
    if (!QFileInfo::exists(path)) throw EAssertionFailed(QStringLiteral("master file not found: ") + path);
    dac::FieldDefs defs;
    SharedFieldDefs(defs, serverType, kind, false);
    dac::CsvReader reader(path, defs);
    reader.open();
    const QString mismatch = dac::CsvReader::headerMismatch(reader.headerNames(), defs);
    if (!mismatch.isEmpty())
        throw dac::RowSourceError(
            QStringLiteral("%1: not the CSV file of table %2: %3").arg(path, SharedTableName(kind, false), mismatch));
}

// The rows `source` gives, checked against the table of `kind` as the chosen server will create it: a row
// the server would refuse part way through the move must stop the reset while the old table is whole.
QString checkRowsFit(const TImportRequest& request, TDatabaseContentType kind, dac::RowSource& source) {
    const QString table = SharedTableName(kind, false);
    if (request.progress) request.progress(QStringLiteral("Check rows"), table);
    dac::FieldDefs defs;
    SharedFieldDefs(defs, request.serverType, kind, false);
    // The key field is passed on only if the table will be created with a primary key; otherwise
    // the list is empty.
    const QStringList key =
        CreatedWithPrimaryKey(kind) ? QStringList{primaryKeyFieldName(kind)} : QStringList();
    dac::RowCheck check(ServerType_to_RDBMSKind(request.serverType), table, defs, key);
    QElapsedTimer timer;
    timer.start();
    const std::optional<dac::RowFault> fault = check.check(source);
    CSSend(QStringLiteral("Row check ") + table, QStringLiteral("%1 rows in %2 s")
                                                     .arg(source.recordNumber())
                                                     .arg(double(timer.elapsed()) / 1000.0, 0, 'f', 3));
    // An empty string means that no fault was found. This differs from an exception, which means
    // the check itself could not be carried out.
    return fault ? fault->text() : QString();
}

// Every row the project's move will write, after the filter (Recipe's tables are checked as they load).
QString checkPreparedRows(const TImportRequest& request, const TDataModuleFDMemInputOutput& io) {
    dac::MemTable* table = io.ActiveFDMemTable();
    if (!table) throw EAssertionFailed(QStringLiteral("Assertion failure"));
    dac::MemTableSource rows(*table);
    return checkRowsFit(request, SharedMainTableType_inDB(request.project), rows);
}

// On a fault the count keeps the -1 that PrepareSampleProject set, so a partly read file never
// supplies a total.
QString checkCsvRows(const TImportRequest& request, TDatabaseContentType kind) {
    dac::FieldDefs types;
    SharedFieldDefs(types, request.serverType, kind, false);
    dac::CsvReader rows(TdmFDImport::CsvFilespec(kind), types);
    const QString fault = checkRowsFit(request, kind, rows);
    // The records the move will read: the plan's count and the total of the move's progress.
    if (fault.isEmpty()) g_csvRecords = rows.recordNumber();
    return fault;
}

// Turns an exception into the error text its callers return. An exception with an empty message
// gets a fixed text, since an empty string would be taken for success. Only exceptions derived
// from std::exception are caught.
QString run(const std::function<void()>& work) {
    try {
        work();
        return QString();
    } catch (const std::exception& e) {
        CSLogException(nullptr, QStringLiteral("ImportSampleProject"), e);
        const QString text = QString::fromUtf8(e.what());
        return text.isEmpty() ? QStringLiteral("The import failed") : text;
    }
}

}  // namespace

// Returns an empty string when the rows may be moved, otherwise the reason they may not. For
// projects with memory tables the rows stay in the module, where MoveSampleProject expects them,
// so the two calls must be made in this order with the same project and server type.
QString PrepareSampleProject(const TImportRequest& request) {
    CSMethodScope scope(nullptr, QStringLiteral("PrepareSampleProject"));
    using P = TvxSampleDatabaseContentType;
    const P project = request.project;
    if (project == P::sdctUnknown) return QStringLiteral("Unsupported project type");
    if (project == P::sdctFoodb) {
        const TDatabaseContentType kind = SharedMainTableType_inDB(project);
        // Cleared first, so that a failed pre-flight does not leave the count of an earlier file
        // behind.
        g_csvRecords = -1;
        QString fault;
        const QString error = run([&] {
            checkCsvMaster(request.serverType, kind);
            fault = checkCsvRows(request, kind);
        });
        // A thrown error takes precedence over a row fault; both reach the caller as plain text.
        return error.isEmpty() ? fault : error;
    }
    // Must come before the module pointer is dereferenced. The CSV branch above has already
    // returned and needs no module.
    if (const QString missing = run(requireModules); !missing.isEmpty()) return missing;
    TDataModuleFDMemInputOutput& io = *DataModuleFDMemInputOutput;
    io.OnProgressInfo = request.progress;
    QString fault;
    const QString error = run([&] {
        if (project == P::sdctRecipe) {
            // An empty filter text becomes "no filter" rather than a filter that is an empty
            // string.
            io.setRecipeFilter(request.filter.isEmpty() ? std::optional<QString>()
                                                        : std::optional(request.filter));
            io.Define_FDMem_Recipe(request.serverType);
            // Each table is checked from within the load, through this callback, which returns
            // false as soon as a table has a fault. The variable fault is captured by reference
            // and holds the result of the table checked last.
            io.Load_FDMmem_Recipe([&](TDatabaseContentType kind, dac::MemTable& table) {
                dac::MemTableSource rows(table);
                fault = checkRowsFit(request, kind, rows);
                return fault.isEmpty();
            });
        } else {
            io.Define_FDMem_4Sample(project, request.serverType);
            io.Load_FDMmem_4Sample(project, request.firstCheck, request.lastCheck);
            fault = checkPreparedRows(request, io);
        }
    });
    // Reached after a failure too, because run has caught the exception; the module must not keep
    // a callback belonging to a finished request.
    io.OnProgressInfo = nullptr;
    return error.isEmpty() ? fault : error;
}

// Gives table names with their row counts, where -1 stands for a count that is not available. The
// list is empty when the module does not exist or, for a project with a single memory table, when
// no table is active.
QList<QPair<QString, qint64>> PreparedRowCounts(TvxSampleDatabaseContentType project) {
    using P = TvxSampleDatabaseContentType;
    QList<QPair<QString, qint64>> counts;
    if (project == P::sdctFoodb) {
        const TDatabaseContentType kind = SharedMainTableType_inDB(project);
        counts.append({SharedTableName(kind, false), g_csvRecords});
        return counts;
    }
    if (!DataModuleFDMemInputOutput) return counts;
    const TDataModuleFDMemInputOutput& io = *DataModuleFDMemInputOutput;
    if (project == P::sdctRecipe) {
        const std::pair<TDatabaseContentType, dac::MemTable*> tables[] = {
            {TDatabaseContentType::dctCategory, io.FDMemTableCategory},
            {TDatabaseContentType::dctRecipeBase, io.FDMemTableRecipeBase},
            {TDatabaseContentType::dctRecipeText, io.FDMemTableRecipeText},
            {TDatabaseContentType::dctIngredient, io.FDMemTableIngredient},
        };
        for (const auto& [kind, table] : tables)
            counts.append({SharedTableName(kind, false), table ? qint64(io.CheckedRecordCount(table)) : -1});
    } else if (io.ActiveFDMemTable()) {
        counts.append({SharedMainTableName(project), qint64(io.ActiveFDMemTable()->recordCount())});
    }
    return counts;
}

// Writes what PrepareSampleProject left in the module and does not check the rows again. The
// returned text is empty on success; details for each table are in tables.
QString MoveSampleProject(const TImportRequest& request, QList<TTableMoveSummary>& tables) {
    CSMethodScope scope(nullptr, QStringLiteral("MoveSampleProject"));
    using P = TvxSampleDatabaseContentType;
    const P project = request.project;
    if (project == P::sdctUnknown) return QStringLiteral("Unsupported project type");
    if (project == P::sdctFoodb)
        return vximport::ImportCsvTable(request.serverType, SharedMainTableType_inDB(project),
                                        request.progress, tables, request.rowProgress);
    // Filled before anything can fail below, so the caller sees every table of the project even if
    // the move stops early. A list that already has entries is left as it is, and results are
    // merged into it by name.
    if (tables.isEmpty()) {
        for (const TDatabaseContentType kind : SampleTableLists(project)) {
            TTableMoveSummary t;
            t.table = SharedTableName(kind, false);
            tables.append(t);
        }
    }
    if (const QString missing = run(requireModules); !missing.isEmpty()) return missing;
    TDataModuleFDMemInputOutput& io = *DataModuleFDMemInputOutput;
    io.OnProgressInfo = request.progress;
    io.OnRowProgress = request.rowProgress;
    // Covers failures that are thrown. Those the module records without throwing are picked up
    // below from lastMoves and lastErrorText.
    QString error = run([&] {
        if (project == P::sdctRecipe) {
            io.BatchMove_Recipe(request.serverType);
        } else {
            io.BatchMove_4Sample(project, request.serverType);
        }
    });
    // The callbacks belong to this request; the module outlives it.
    io.OnProgressInfo = nullptr;
    io.OnRowProgress = nullptr;
    // The module's results are read only if the move returned normally; after an exception the
    // summaries stay as they were before it.
    if (error.isEmpty()) {
        for (const TTableMoveResult& r : io.lastMoves())
            putSummary(tables, summaryOf(r.table, r.stats, r.errorText));
        error = io.lastErrorText();
    }
    return error;
}

// Does nothing if the module was never made, so it may be called after a failed start.
void ReleaseSampleProject() {
    if (DataModuleFDMemInputOutput) DataModuleFDMemInputOutput->ReleaseRows();
}

// The work is done by the members, each built from one of the global module pointers that
// requireModules tests. An object of this class must therefore be constructed before an import
// that needs the modules.
TImportModules::TImportModules() : m_dmK(dmK), m_dmFDImport(dmFDImport), m_io(DataModuleFDMemInputOutput) {}

TImportModules::~TImportModules() = default;

// When preparation fails, nothing is moved and tables is left untouched. The prepared rows are not
// released here; that takes a call to ReleaseSampleProject.
QString ImportSampleProject(const TImportRequest& request, QList<TTableMoveSummary>& tables) {
    const QString error = PrepareSampleProject(request);
    if (!error.isEmpty()) return error;
    return MoveSampleProject(request, tables);
}

// Two kinds of failure are kept apart: an exception returns at once without a summary, while an
// error reported through errorText is first recorded as a Failed summary with its row counts and
// then returned.
QString ImportCsvTable(TDatabaseServerType serverType, TDatabaseContentType kind,
                       const TProgressInfoEvent& progress, QList<TTableMoveSummary>& tables,
                       const TRowProgressEvent& rowProgress) {
    CSMethodScope scope(nullptr, QStringLiteral("ImportCsvTable"));
    if (const QString missing = run(requireModules); !missing.isEmpty()) return missing;
    dmFDImport->OnProgressInfo = progress;
    dmFDImport->OnRowProgress = rowProgress;
    // A count of -1, meaning not counted, is passed as 0, while 1200 stays 1200. Running the
    // pre-flight first is what gives the progress display its total.
    dmFDImport->setCountedRecords(qMax<qint64>(0, g_csvRecords));
    QString errorText;
    QString error = run([&] { dmFDImport->BatchMove_CSV_to_Table(serverType, kind, errorText); });
    // The callbacks belong to this request; the module outlives it.
    dmFDImport->OnProgressInfo = nullptr;
    dmFDImport->OnRowProgress = nullptr;
    if (!error.isEmpty()) return error;
    putSummary(tables, summaryOf(SharedTableName(kind, false), dmFDImport->lastStats(), errorText));
    return errorText;
}

}  // namespace vximport
