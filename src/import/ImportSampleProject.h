// The import layer's entry points for the reset: load and check a project's master data and move each
// table into the target database, or import a table kind's CSV file. Neither throws: failures come back as
// an error text (empty on success). `tables` gets one entry per table the project has, each with what was
// moved (tables not reached stay "not started").
#pragma once

#include "import/ImportTypes.h"

#include <QList>

namespace vximport {

QString ImportSampleProject(const TImportRequest& request, QList<TTableMoveSummary>& tables);

QString ImportCsvTable(TDatabaseServerType serverType, TDatabaseContentType kind,
                       const TProgressInfoEvent& progress, QList<TTableMoveSummary>& tables,
                       const TRowProgressEvent& rowProgress = {});

}  // namespace vximport
