// What a reset did to each table, for the console's closing table and for the JSON file scripts read.
#pragma once

#include "catalog/SampleTypes.h"
#include "import/ImportTypes.h"

#include <QList>
#include <QString>
#include <QStringList>

// "complete", "failed at row N (K batches committed)" or "not started".
QString TableStateText(const TTableMoveSummary& table);

// One entry per table of the project, each not started.
QList<TTableMoveSummary> NotStartedTables(TvxSampleDatabaseContentType project);

// The closing table of the console form: a header line and one aligned line per table.
QStringList FormatTableSummary(const QList<TTableMoveSummary>& tables);

struct TRunRecord {
    TDatabaseServerType serverType = TDatabaseServerType::dstUnsupported;
    TvxSampleDatabaseContentType project = TvxSampleDatabaseContentType::sdctUnknown;
    QString errorText;  // empty: "Import=Finished", or "Check=Passed" after a dry run
    QList<TTableMoveSummary> tables;
    bool dryRun = false;
};

// The run as a JSON document: server type, project, outcome, error and the per-table entries.
QByteArray RunSummaryJson(const TRunRecord& run);

// The summary file beside the log file (or in the log folder when no log file is open).
QString RunSummaryFilePath();

// Writes the file atomically with mode 0600; false with `error` set when it cannot be written.
bool WriteRunSummary(const QString& path, const TRunRecord& run, QString& error);

// Writes the run's summary file (RunSummaryFilePath) and logs where it went. A file that cannot be written
// costs the run nothing: the returned warning (empty on success) is logged and left to the caller to show.
QString SaveRunSummary(const TRunRecord& run);
