// The column layout of every sample table: the schema of the sample databases and of their master files.
#pragma once

#include "catalog/SampleTypes.h"
#include "dac/FieldDefs.h"

// Appends the field definitions of table kind `kind` to `defs`, in the table's fixed order; the list is
// not cleared first. The record key is ftAutoInc when `autoIncKey`, else ftInteger. For dstORA_11 and
// dstORA_18 the Unicode columns are declared as single-byte text. dctCustom adds nothing; dctAll adds
// nothing and logs a programmer error.
void SharedFieldDefs(dac::FieldDefs& defs, TDatabaseServerType serverType, TDatabaseContentType kind,
                     bool autoIncKey);
