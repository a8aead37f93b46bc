// The import layer's entry points for the reset: load and check a project's master data and move each
// table into the target database, or import a table kind's CSV file. Neither throws: failures come back as
// an error text (empty on success). `tables` gets one entry per table the project has, each with what was
// moved (tables not reached stay "not started").
//
// They work on the process-wide modules `dmK`, `dmFDImport` and `DataModuleFDMemInputOutput`, which the
// program makes at start-up; without them every entry point fails with an error text. A program of its
// own (or a test) that has no start-up of this kind holds a TImportModules while it imports.
#pragma once

#include "import/ImportTypes.h"
#include "import/dmFDMemIO.h"
#include "import/dmImportFromCSV.h"
#include "provisioning/DataModuleK.h"
#include "support/ProcessWide.h"

#include <QList>
#include <QPair>

namespace vximport {

// Makes the modules the import needs where the program has not made them, and frees those it made, in
// the reverse order, when it goes.
class TImportModules {
public:
    TImportModules();
    ~TImportModules();

private:
    TProcessWide<TdmK> m_dmK;
    TProcessWide<TdmFDImport> m_dmFDImport;
    TProcessWide<TDataModuleFDMemInputOutput> m_io;
};

// PrepareSampleProject, then MoveSampleProject.
QString ImportSampleProject(const TImportRequest& request, QList<TTableMoveSummary>& tables);

// Everything that can be checked before the target is touched: loads the project's master files into the
// memory tables, verifying each completely (header, fields, every block, row count, first and last check
// values, Recipe languages) and applies the Recipe filter to every table it applies to; for the CSV
// project, checks that its file exists and its header names the table's fields. Then every row the moves
// will write is checked against its table as the request's server type creates it (dac/RowCheck.h): the
// first row it would refuse is the error; the CSV file's records are counted on the way. Changes no
// database.
QString PrepareSampleProject(const TImportRequest& request);

// The rows each table of the project will receive, after the filter, as PrepareSampleProject loaded them;
// for the CSV project the records PrepareSampleProject counted in its file (-1: not counted).
QList<QPair<QString, qint64>> PreparedRowCounts(TvxSampleDatabaseContentType project);

// Moves what PrepareSampleProject loaded into the target database, table by table.
QString MoveSampleProject(const TImportRequest& request, QList<TTableMoveSummary>& tables);

// Frees the rows PrepareSampleProject loaded, once they are no longer needed; PreparedRowCounts then
// answers 0 per table until the next PrepareSampleProject.
void ReleaseSampleProject();

QString ImportCsvTable(TDatabaseServerType serverType, TDatabaseContentType kind,
                       const TProgressInfoEvent& progress, QList<TTableMoveSummary>& tables,
                       const TRowProgressEvent& rowProgress = {});

}  // namespace vximport
