// Table creation and primary indices: a sample table is created from the catalogue's field definitions
// with its primary key "pk" + table name on the kind's key field; an existing table of that name is
// dropped first (with a logged warning).
#pragma once

#include "catalog/SampleTypes.h"

#include <QString>

namespace dac {
class Connection;
class Table;
}  // namespace dac

// Creates or recreates the table of `kind` on `connection`. A failing creation is logged ("We failed to
// create <table>") and, when `errorText` is given, reported there; it is not thrown. Whether the table
// exists is asked outside that guard: a connection that cannot open throws dac::EDacError.
void Create_Table(TDatabaseServerType serverType, dac::Connection* connection, TDatabaseContentType kind,
                  QString* errorText = nullptr);

// Adds the primary index definition of `kind` to `table` (dctPublication only when it has none yet).
// Without a table it works on a temporary one and leaves nothing behind. Failures are logged.
void Add_Indices(TDatabaseContentType kind, dac::Connection* connection, dac::Table* table);

// The key field of a kind as the field definitions spell it ("partno", "ACCIDENTID", ...); empty for
// kinds without a primary index.
QString primaryKeyFieldName(TDatabaseContentType kind);

// Whether a reset creates the table of `kind` with a primary key. Publication is created by a routine of
// its own (NSFPAR_Create_Table_Publication), which gives it none.
bool CreatedWithPrimaryKey(TDatabaseContentType kind);
