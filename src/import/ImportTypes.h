// What the reset hands the import layer and what it gets back per table: the request (project, server
// type, check values, filter and the two progress channels) and the per-table move summary that the
// console's closing table and the JSON summary file are made from.
#pragma once

#include "catalog/SampleTypes.h"

#include <QString>

#include <cstdint>
#include <functional>

// Interrupted: the run was asked to stop (a signal) during the table's move.
enum class TTableMoveState : uint8_t { NotStarted, Complete, Failed, Interrupted };

struct TTableMoveSummary {
    QString table;
    qint64 rowsRead = 0;
    qint64 rowsWritten = 0;
    qint64 rowsSkipped = 0;
    double seconds = 0.0;
    TTableMoveState state = TTableMoveState::NotStarted;
    qint64 failedAtRow = 0;       // with Failed or Interrupted: the row the move stopped at (1-based)
    qint64 batchesCommitted = 0;  // committed batches; with Failed, those before the failing one
};

// Rows read so far by the move into `table`, of `total` rows the source holds (0: not known). Called at the
// move's start, at each statistics interval and at its end.
using TRowProgressEvent = std::function<void(const QString& table, qint64 done, qint64 total)>;

struct TImportRequest {
    TDatabaseServerType serverType = TDatabaseServerType::dstUnsupported;
    TvxSampleDatabaseContentType project = TvxSampleDatabaseContentType::sdctUnknown;
    // Values the first and the last master record must hold; empty: not checked.
    QString firstCheck;
    QString lastCheck;
    // The Recipe master tables' record filter from the command line (empty: every row).
    QString filter;
    // The status reports of the import (name, value), as the status list shows them.
    TProgressInfoEvent progress;
    // Row counts of the running move, for progress lines; may be empty.
    TRowProgressEvent rowProgress;
};
