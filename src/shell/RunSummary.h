// What a reset did to each table, for the console's closing table and for the JSON file scripts read.
#pragma once

#include "catalog/SampleTypes.h"
#include "import/ImportTypes.h"

#include <QList>
#include <QString>
#include <QStringList>

// "complete", "failed at row N (K batches committed)", "interrupted at row N (K batches committed)" or
// "not started".
QString TableStateText(const TTableMoveSummary& table);

// One entry per table of the project, each not started.
QList<TTableMoveSummary> NotStartedTables(TvxSampleDatabaseContentType project);

// The closing table of the console form: a header line and one aligned line per table.
QStringList FormatTableSummary(const QList<TTableMoveSummary>& tables);

// The outcome of a console reset the user answered "n" to: nothing was reset, and that is no success.
inline const QString kOutcomeDeclined = QStringLiteral("Reset=Declined");

struct TRunRecord {
    TDatabaseServerType serverType = TDatabaseServerType::dstUnsupported;
    TvxSampleDatabaseContentType project = TvxSampleDatabaseContentType::sdctUnknown;
    QString errorText;  // empty: "Import=Finished", or "Check=Passed" after a dry run
    QList<TTableMoveSummary> tables;
    bool dryRun = false;
    QString outcome;        // set: the outcome line instead of the one errorText gives
    bool underWay = false;  // written as the run starts: outcome "under way", no result yet
    QStringList warnings;   // what the run warned of and went on
};

// The outcome a summary written at the start of a run carries until the run ends.
inline const QString kOutcomeUnderWay = QStringLiteral("under way");

// The run's outcome line: "under way" for a record written at the start, `outcome` when set, else
// "error=" + the error text, "Check=Passed" for a dry run or "Import=Finished".
QString RunOutcomeLine(const TRunRecord& run);

// The run as a JSON document: server type, project, outcome, error, the process id, when it started or
// finished, the warnings and the per-table entries.
QByteArray RunSummaryJson(const TRunRecord& run);

// The summary file beside the log file (or in the log folder when no log file is open).
QString RunSummaryFilePath();

// Writes the file through a temporary file renamed into place, mode 0600, so that it is never empty or half
// written; false with `error` set when it cannot be written (the file then keeps what it held).
bool WriteRunSummary(const QString& path, const TRunRecord& run, QString& error);

// Writes the run's summary file (RunSummaryFilePath) and logs where it went. A file that cannot be written
// costs the run nothing: the earlier file is removed, and the returned warning (empty on success) is logged
// and left to the caller to show on standard error.
QString SaveRunSummary(const TRunRecord& run);
