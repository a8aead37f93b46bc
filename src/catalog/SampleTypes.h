// The sample catalogue: server types, sample projects and table kinds with their names, captions, tables,
// keys, indexed fields, master files and database names.
//
// Everything here is data and lookup; nothing touches a database. The lookups are thread-safe. Paths are
// built on `SampleDataRoot` and joined with "/". Routines that meet an inconsistency either throw
// `CatalogError` (said so below) or log a programmer error and give a default result.
#pragma once

#include "dac/RdbmsKind.h"

#include <QList>
#include <QString>

#include <cstdint>
#include <functional>
#include <stdexcept>

// Database server types; the ordinal is the position.
enum class TDatabaseServerType : uint8_t {
    dstDBase = 0,
    dstFB_2_5 = 1,
    dstFB_3_0 = 2,
    dstFB_4_0 = 3,
    dstIB_2017 = 4,
    dstIB_2020 = 5,
    dstMsAcc_2013 = 6,
    dstMSSQL_2017 = 7,
    dstMSSQL_2019 = 8,
    dstMSSQL_2022 = 9,
    dstMySQL_5_5 = 10,
    dstMySQL_5_7 = 11,
    dstMySQL_8 = 12,
    dstNX_4 = 13,
    dstORA_11 = 14,
    dstORA_18 = 15,
    dstORA_19 = 16,
    dstORA_21 = 17,
    dstPG_11 = 18,
    dstPG_12 = 19,
    dstPG_14 = 20,
    dstPG_16 = 21,
    dstSQLite_3 = 22,
    dstUnsupported = 23,
};
inline constexpr int kServerTypeCount = 24;

// Sample projects.
enum class TvxSampleDatabaseContentType : uint8_t {
    sdctDBDemos = 0,
    sdctRailAccident = 1,
    sdctWorld = 2,
    sdctFoodb = 3,
    sdctRecipe = 4,
    sdctNScienceF = 5,
    sdctUnknown = 6,
};
inline constexpr int kSampleContentTypeCount = 7;

// Table kinds.
enum class TDatabaseContentType : uint8_t {
    dctCustom = 0,
    dctParts = 1,
    dctRailAccident = 2,
    dctCityW = 3,
    dctContentsFoodb = 4,
    dctRecipeBase = 5,
    dctRecipeText = 6,
    dctCategory = 7,
    dctIngredient = 8,
    dctPublication = 9,
    dctAll = 10,
};
inline constexpr int kTableContentTypeCount = 11;

using TvxSampleTableList = QList<TDatabaseContentType>;

// The server kinds: the data-access layer's, so the catalogue and every per-server branch speak one
// vocabulary with one numbering.
using dac::RdbmsKind;

// Progress and error reports of the data modules: two texts, nothing returned. May be empty.
using TProgressInfoEvent = std::function<void(const QString& Value1, const QString& Value2)>;

// Thrown where a lookup cannot go on; what() is the message the step reports.
class CatalogError : public std::runtime_error {
public:
    explicit CatalogError(const QString& message) : std::runtime_error(message.toStdString()) {}
};

// The sample-data root folder, ending with "/" when longer than one character. Empty until start-up
// fills it; set once before any other thread runs.
extern QString SampleDataRoot;

// ---------------------------------------------------------------------------------------------------
// Catalogue tables

// The table kinds of a project, in order (Recipe: Category, RecipeBase, RecipeText, Ingredient).
const TvxSampleTableList& SampleTableLists(TvxSampleDatabaseContentType project);
// Whether a project is offered (Foodb and Unknown are not).
bool SampleContentAvailable(TvxSampleDatabaseContentType project);
// Whether a server type is offered: the default offer at start, the reset tool's after
// `UseResetToolServerOffer`.
bool ServerTypeAvailable(TDatabaseServerType serverType);
void SetServerTypeAvailable(TDatabaseServerType serverType, bool available);
// The reset tool's rule: RDBMS kinds 1, 2, 3, 4, 8, 9, 10 and 11, except dstMySQL_5_5.
void UseResetToolServerOffer();
// Back to the default offer.
void UseDefaultServerOffer();

// ---------------------------------------------------------------------------------------------------
// Names

// The kind of server a server type is; Unknown for dstDBase, dstUnsupported and values outside the list.
RdbmsKind ServerType_to_RDBMSKind(TDatabaseServerType serverType);
// "dstFB_3_0"; empty for a value outside the enumeration.
QString ServerTypeName(TDatabaseServerType serverType);
// "FB_3_0": the name without "dst".
QString ServerTypeShortName(TDatabaseServerType serverType);
// Puts "dst" in front unless the text starts with exactly "dst", then compares without regard to ASCII
// case with ordinals 0 to 22; dstUnsupported when none matches.
TDatabaseServerType Name_to_ServerType(const QString& name);
QString SampleContentTypeName(TvxSampleDatabaseContentType project);
// The same with "sdct" and ordinals 0 to 5; sdctUnknown when none matches.
TvxSampleDatabaseContentType Name_to_SampleContentType(const QString& name);
QString TableContentTypeName(TDatabaseContentType kind);

// ---------------------------------------------------------------------------------------------------
// Projects and tables

TvxSampleDatabaseContentType TableType_to_SampleContentType(TDatabaseContentType kind);
bool IsMultiTableType(TDatabaseContentType kind);
// True for Recipe; logs a programmer error and gives false for sdctUnknown.
bool IsMultiTableDB(TvxSampleDatabaseContentType project);
// The main table kind; logs a programmer error and gives dctCustom for sdctUnknown.
TDatabaseContentType SharedMainTableType_inDB(TvxSampleDatabaseContentType project);
QString SharedMainTableName(TvxSampleDatabaseContentType project);
QString SharedTableName(TDatabaseContentType kind, bool asMultiTable);
// The database base name; throws CatalogError("Unsupported ContentName") for dctCustom and dctAll.
QString SharedContentName(TDatabaseContentType kind);
QString SharedProjectTableName(TDatabaseContentType kind);
QString SharedWordsTableName(TDatabaseContentType kind, bool asMultiTable);
// The primary-key field; logs a programmer error and gives empty for dctCustom and dctAll.
QString SharedIndexFieldName(TDatabaseContentType kind);
// The text fields the full-text index covers, joined by `separator`; with the separator "\r\n" a
// non-empty result ends with one more "\r\n".
QString SharedFieldNames(TDatabaseContentType kind, const QString& separator, bool asMultiTable);
int SharedFieldCount(TDatabaseContentType kind, bool asMultiTable);

// ---------------------------------------------------------------------------------------------------
// Captions and folders

QString TableContentCaption(TDatabaseContentType kind);
QString SampleContentCaption(TvxSampleDatabaseContentType project);
// Exact, case-sensitive; sdctUnknown when no project among ordinals 0 to 5 has the caption.
TvxSampleDatabaseContentType Caption_to_SampleContentType(const QString& caption);
// A table caption or a project caption; logs a programmer error and gives dctCustom when unresolved.
TDatabaseContentType Caption_to_TableContentType(const QString& caption);
QString SampleContentFolderName(TvxSampleDatabaseContentType project);

// ---------------------------------------------------------------------------------------------------
// Files and databases

// SampleDataRoot + "FDMem/" + project folder + "/" + project table + "_Master.fdmem".
QString TableType_to_FDMem_Filespec(TDatabaseContentType kind);
// The database a connection definition must carry. Throws CatalogError when the server type has none.
QString SharedDatabaseName(TDatabaseServerType serverType, TDatabaseContentType kind);
// The InterBase (".gdb") or Firebird (".fdb") database file below SampleDataRoot + shortName + "/".
// Throws CatalogError for other server types.
QString DefaultIbAndFbDatabase(TDatabaseServerType serverType, const QString& shortName,
                               TDatabaseContentType kind);
// The short name followed by the display suffix (" (Firebird)", ...).
QString EngineString(TDatabaseServerType serverType);

// The web site that offers the sample database files: $VXC_SAMPLE_DATA_SITE when set, else the default.
QString SampleDataWebSite();
