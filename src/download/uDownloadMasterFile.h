// Names, local folders and server paths of the master files.
//
// Local layout below the sample-data root (which ends with "/"):
//   root + "FDMem/" + project folder + "/" + <main table>_Master.fdmem   memory-table master files
//   root + "FDMem/Recipe/" + recipe file                                  the four recipe files
//   root + "CSV/" + CSV folder + "/" + CSV file                           CSV master files
// Server paths below the download base address:
//   "/VXSampleData/FDMem/" + project folder + "/" + file, "/VXSampleData/FDMem/" + recipe file (no folder),
//   "/VXSampleData/CSV/" + CSV entry.
// Pure functions, except the checks of fetched files, which read them.
#pragma once

#include "catalog/SampleTypes.h"
#include "download/StagedFiles.h"

#include <QString>
#include <QStringList>

#include <stdexcept>

namespace download {

inline constexpr char kFDMemServerPath[] = "/VXSampleData/FDMem/";
inline constexpr char kCSVServerPath[] = "/VXSampleData/CSV/";
inline constexpr char kCSVUserAgent[] = "Zentrolab User Agent";

// An impossible condition of the caller; what() starts with "Assertion failure" and names file and line.
class EAssertionFailed : public std::logic_error {
public:
    EAssertionFailed(const char* file, int line);
};

// The memory-table master file fetched for a project: "Parts_Master.fdmem" for sdctDBDemos,
// "City_Master.fdmem" for sdctWorld, "Publication_Master.fdmem" for sdctNScienceF,
// "RailAccident_Master.fdmem" for sdctRailAccident; empty for the projects that have none.
QString MasterFDMemFileName(TvxSampleDatabaseContentType project);

// The four recipe files in load order.
const QStringList& RecipeMasterFileNames();
// The table kind of each recipe file, in the same order.
const QList<TDatabaseContentType>& RecipeMasterFileKinds();

// Checks of a fetched file before it replaces the one on disk: a master file of the table kind, read
// completely (fields, every block, row count); a CSV file whose header names the table's fields.
StagedFileCheck MasterFileCheck(TDatabaseContentType kind);
StagedFileCheck CsvMasterFileCheck(TDatabaseContentType kind);

// The project's CSV entry, a folder, "/" and a file name ("FDMem/City_Master.csv" for sdctWorld); empty
// for sdctUnknown.
QString MasterCSVEntry(TvxSampleDatabaseContentType project);

// Splits entry at the first separator into folder and file; without a separator the whole entry is the
// folder and file is empty. Throws EAssertionFailed unless separator is exactly one character.
void SplitMasterEntry(const QString& entry, const QString& separator, QString& folder, QString& file);

// root with exactly one trailing "/" (root itself when it is empty).
QString withTrailingSlash(const QString& root);

// root + "FDMem/" + project folder; root + "FDMem/Recipe"; root + "CSV/" + csvFolder. No trailing "/".
QString FDMemTargetFolder(const QString& root, TvxSampleDatabaseContentType project);
QString RecipeTargetFolder(const QString& root);
QString CSVTargetFolder(const QString& root, const QString& csvFolder);

}  // namespace download
