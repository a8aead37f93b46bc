// The master-file batch move: fills one sample table of the target database from its master file (or from
// a memory table the caller loaded), in committed batches of 1000 rows, after setting up the connection of
// the table kind and (re)creating the table. Works on the connection and transaction of `dmK`, which must
// exist.
#pragma once

#include "catalog/SampleTypes.h"
#include "dac/BatchMove.h"

#include <QObject>
#include <QString>

#include <cstdint>
#include <functional>

namespace dac {
class Connection;
class Transaction;
class RowSource;
}  // namespace dac

// The batch move's progress event: the sender (the batch move's owner, may be null) and the phase.
using TBatchMoveProgressEvent = std::function<void(QObject* sender, dac::BatchMovePhase phase)>;

// What the last move did, for summaries.
struct TBatchMoveStats {
    qint64 readCount = 0;
    qint64 writeCount = 0;
    qint64 skipCount = 0;
    qint64 batchesCommitted = 0;
    qint64 failedAtRow = 0;  // the source row of a failed move, 0 when not about one row or no failure
    double seconds = 0.0;
};

inline constexpr int kBatchMoveCommitCount = 1000;

// One sample table's move, as the master-file move and the CSV import make it: the rows, where they go
// and how the batch move runs.
struct TSampleTableMove {
    TDatabaseServerType serverType = TDatabaseServerType::dstUnsupported;
    TDatabaseContentType kind = TDatabaseContentType::dctCustom;
    dac::RowSource* source = nullptr;  // the caller's; read once by the move
    dac::BatchMoveOptions options = 0;
    int commitCount = kBatchMoveCommitCount;
    bool createTable = true;  // false: the rows go into the table as it is
    QString caller;           // the name exceptions are logged under
    // Called once the table is ready and before the first row, with the move's reader, commit count and
    // statistics interval set: handlers, a reader made only now, whatever else the caller keeps of the move.
    std::function<void(dac::BatchMove& move)> beforeMove;
    // The note put after the message of a move that raised (may be empty).
    std::function<QString(const dac::BatchMove& move)> failureNote;
};

// Sets up the connection of `dmK` for the server type and table kind (creating the database), (re)creates
// the table unless told not to, and moves the rows in committed batches. Returns the error text, empty on
// success: a failed set-up or table creation gives its reason and touches no table; a move that raises
// gives its message + CR LF + the failure note. `stats`, when given, receives the counters of the move
// (zero when it never ran). The connection is closed afterwards. Raised instead: EAssertionFailed without
// `dmK`, EDacError when a set-up connection cannot be opened again.
QString MoveIntoSampleTable(const TSampleTableMove& move, TBatchMoveStats* stats = nullptr);

// Moves the master file of `kind` (TableType_to_FDMem_Filespec) into its table. `ErrorText` is empty on
// success; a failed connection set-up or a failed move is reported there (the move's message + CR LF, with
// "Badly written data... FDBatchMove1.WriteCount=<n>" after it when fewer than 10 rows were written).
// A table that cannot be (re)created ends the call with the creation's reason; nothing is moved.
// Raised instead: EAssertionFailed when the master file is missing (before anything else), MasterFileError
// when it cannot be loaded, EDacError when the connection cannot be opened.
// With `source` the rows come from it instead of the master file (no file check); the caller keeps it.
// `stats`, when given, receives the counters of the move.
void BatchMove_FDMem_to_Table(TDatabaseServerType serverType, TDatabaseContentType kind,
                              const TBatchMoveProgressEvent& progress, QString& ErrorText,
                              dac::RowSource* source = nullptr, TBatchMoveStats* stats = nullptr);

// The number of records a table kind is expected to hold (see the table in the source). `flag` is false
// for every caller.
uint64_t Expected_RecordCount_of_Text(TDatabaseContentType kind, bool flag);

// The statistics interval of a move: the expected count / 1000, at least 50.
int BatchMoveStatisticsInterval(TDatabaseContentType kind);

// Creates (or drops and recreates) the "Publication" table from the catalogue's field definitions. A
// failing creation is logged and its reason put in `errorText` (when given; empty on success); opening the
// connection may raise EDacError.
void NSFPAR_Create_Table_Publication(TDatabaseServerType serverType, dac::Connection* connection,
                                     dac::Transaction* transaction, bool autoIncKey,
                                     QString* errorText = nullptr);
