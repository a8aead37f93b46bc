// Where the reset reaches the layers below it: the import of master data and the connection set-up of a
// project. Each call returns an error text that is empty on success and never throws. A build without the
// layer answers with an error text that says so; it never pretends to have done the work.
#pragma once

#include "catalog/SampleTypes.h"
#include "shell/RunSummary.h"

#include <QString>

namespace dac {
class Connection;
class Transaction;
}  // namespace dac

inline constexpr char kImportUnavailable[] = "Import of master data is not available in this build";

struct TImportRequest {
    TDatabaseServerType serverType = TDatabaseServerType::dstUnsupported;
    TvxSampleDatabaseContentType project = TvxSampleDatabaseContentType::sdctUnknown;
    // Values the first and the last master record must hold; empty: not checked.
    QString firstCheck;
    QString lastCheck;
    // The Recipe master tables' record filter from the command line (empty: every row).
    QString filter;
    TProgressInfoEvent progress;
};

// Loads and checks the project's master files and moves each table into the database. `tables` receives
// one entry per table with what was moved. A failed table move is the returned error.
QString ImportMasterData(const TImportRequest& request, QList<TTableMoveSummary>& tables);

// The CSV import of one table kind (the project that has no memory-table master files).
QString ImportCsvTable(TDatabaseServerType serverType, TDatabaseContentType kind,
                       const TProgressInfoEvent& progress, QList<TTableMoveSummary>& tables);

// Points `connection` at the definition of the server type and the project's main table kind, creating the
// database where the server needs one, and opens it. `transaction` may be null.
QString SetUpProjectConnection(TDatabaseServerType serverType, TvxSampleDatabaseContentType project,
                               dac::Connection& connection, dac::Transaction* transaction = nullptr);

// Whether the build carries the import layer (tests skip what cannot run without it).
bool ImportLayerAvailable();
