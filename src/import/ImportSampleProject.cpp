#include "import/ImportSampleProject.h"

#include "catalog/SampleDataConfig.h"
#include "import/dmFDMemIO.h"
#include "import/dmImportFromCSV.h"
#include "provisioning/DataModuleK.h"
#include "support/CSLog.h"

namespace vximport {

namespace {

// The modules live as long as the process, as the program's data modules do; made on first need when
// the program has not made them.
void ensureModules() {
    if (!dmK) dmK = new TdmK();
    if (!DataModuleFDMemInputOutput) DataModuleFDMemInputOutput = new TDataModuleFDMemInputOutput();
    if (!dmFDImport) dmFDImport = new TdmFDImport();
}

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

void putSummary(QList<TTableMoveSummary>& tables, const TTableMoveSummary& t) {
    for (TTableMoveSummary& existing : tables) {
        if (existing.table.compare(t.table, Qt::CaseInsensitive) == 0) {
            existing = t;
            return;
        }
    }
    tables.append(t);
}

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

QString ImportSampleProject(const TImportRequest& request, QList<TTableMoveSummary>& tables) {
    CSMethodScope scope(nullptr, QStringLiteral("ImportSampleProject"));
    using P = TvxSampleDatabaseContentType;
    const P project = request.project;
    if (project == P::sdctUnknown) return QStringLiteral("Unsupported project type");
    if (project == P::sdctFoodb)
        return vximport::ImportCsvTable(request.serverType, SharedMainTableType_inDB(project),
                                        request.progress, tables, request.rowProgress);
    if (tables.isEmpty()) {
        for (const TDatabaseContentType kind : SampleTableLists(project)) {
            TTableMoveSummary t;
            t.table = SharedTableName(kind, false);
            tables.append(t);
        }
    }
    ensureModules();
    TDataModuleFDMemInputOutput& io = *DataModuleFDMemInputOutput;
    io.OnProgressInfo = request.progress;
    io.OnRowProgress = request.rowProgress;
    QString error = run([&] {
        if (project == P::sdctRecipe) {
            io.setRecipeFilter(request.filter.isEmpty() ? std::optional<QString>()
                                                        : std::optional(request.filter));
            io.Define_FDMem_Recipe(request.serverType);
            io.Load_FDMmem_Recipe();
            io.BatchMove_Recipe(request.serverType);
        } else {
            io.Define_FDMem_4Sample(project, request.serverType);
            io.Load_FDMmem_4Sample(project, request.firstCheck, request.lastCheck);
            io.BatchMove_4Sample(project, request.serverType);
        }
    });
    // The callbacks belong to this request; the module outlives it.
    io.OnProgressInfo = nullptr;
    io.OnRowProgress = nullptr;
    if (error.isEmpty()) {
        for (const TTableMoveResult& r : io.lastMoves())
            putSummary(tables, summaryOf(r.table, r.stats, r.errorText));
        error = io.lastErrorText();
    }
    return error;
}

QString ImportCsvTable(TDatabaseServerType serverType, TDatabaseContentType kind,
                       const TProgressInfoEvent& progress, QList<TTableMoveSummary>& tables,
                       const TRowProgressEvent& rowProgress) {
    CSMethodScope scope(nullptr, QStringLiteral("ImportCsvTable"));
    ensureModules();
    // The CSV import reports to the log only; its status lines come from the caller.
    Q_UNUSED(progress);
    dmFDImport->OnRowProgress = rowProgress;
    QString errorText;
    QString error = run([&] { dmFDImport->BatchMove_CSV_to_Table(serverType, kind, errorText); });
    dmFDImport->OnRowProgress = nullptr;
    if (!error.isEmpty()) return error;
    putSummary(tables, summaryOf(SharedTableName(kind, false), dmFDImport->lastStats(), errorText));
    return errorText;
}

}  // namespace vximport
