/*
 * Answers the catalogue lookups from constant tables in which a row's position is the ordinal of
 * its enum value. Questions about the project behind a table kind go through
 * TableType_to_SampleContentType, which searches the project lists, and then read that project's
 * row. SharedDatabaseName sits on top and joins the server kind, the content name and
 * SampleDataRoot into the name or path for a connection. The state that changes at run time is
 * SampleDataRoot, which must be filled before a path is asked for, and the atomic offer flags,
 * which start from the default offer and can be replaced as a set or one by one.
 */
#include "catalog/SampleTypes.h"

#include "support/CSLog.h"
#include "support/Utilities.h"

#include <QFileInfo>
#include <QStringList>

#include <array>
#include <atomic>

// Paths are made by plain concatenation, so the trailing "/" must already be here. With "/data/",
// dctParts on dstSQLite_3 gives "/data/SQLite_3/DBDemos.db3".
QString SampleDataRoot;

namespace {

using dst = TDatabaseServerType;
using sdct = TvxSampleDatabaseContentType;
using dct = TDatabaseContentType;

// One server type; the lookups index the table by ordinal, so a row out of place would give one
// type the data of another.
struct ServerTypeRow {
    // Must keep its three-letter "dst" prefix: ServerTypeShortName cuts three characters, and
    // Name_to_ServerType compares the whole name.
    const char* name;
    RdbmsKind kind;
    // Starting value of the run-time flag; UseDefaultServerOffer copies it again.
    bool defaultOffer;
    // Carries its own leading space, because EngineString appends it directly to the short name.
    const char* suffix;
};

// Ordered by ordinal.
constexpr std::array<ServerTypeRow, kServerTypeCount> kServerTypes = {{
    {"dstDBase", RdbmsKind::Unknown, false, ""},
    {"dstFB_2_5", RdbmsKind::Firebird, true, " (Firebird)"},
    {"dstFB_3_0", RdbmsKind::Firebird, true, " (Firebird)"},
    {"dstFB_4_0", RdbmsKind::Firebird, true, " (Firebird)"},
    {"dstIB_2017", RdbmsKind::InterBase, false, " (Interbase)"},
    {"dstIB_2020", RdbmsKind::InterBase, true, " (Interbase)"},
    {"dstMsAcc_2013", RdbmsKind::MSAccess, false, " (MSAccess)"},
    {"dstMSSQL_2017", RdbmsKind::MSSQL, false, ""},
    {"dstMSSQL_2019", RdbmsKind::MSSQL, true, ""},
    {"dstMSSQL_2022", RdbmsKind::MSSQL, false, ""},
    {"dstMySQL_5_5", RdbmsKind::MySQL, false, ""},
    {"dstMySQL_5_7", RdbmsKind::MySQL, true, ""},
    {"dstMySQL_8", RdbmsKind::MySQL, false, ""},
    {"dstNX_4", RdbmsKind::NexusDB, true, ""},
    {"dstORA_11", RdbmsKind::Oracle, false, " (Oracle)"},
    {"dstORA_18", RdbmsKind::Oracle, false, " (Oracle)"},
    {"dstORA_19", RdbmsKind::Oracle, false, " (Oracle)"},
    {"dstORA_21", RdbmsKind::Oracle, true, " (Oracle)"},
    {"dstPG_11", RdbmsKind::PostgreSQL, false, " (PostgreSQL)"},
    {"dstPG_12", RdbmsKind::PostgreSQL, true, " (PostgreSQL)"},
    {"dstPG_14", RdbmsKind::PostgreSQL, false, " (PostgreSQL)"},
    {"dstPG_16", RdbmsKind::PostgreSQL, true, " (PostgreSQL)"},
    {"dstSQLite_3", RdbmsKind::SQLite, true, ""},
    {"dstUnsupported", RdbmsKind::Unknown, false, ""},
}};

// One sample project, found by its ordinal.
struct ProjectRow {
    const char* name;
    bool offered;
    const char* folder;  // nullptr: the name from its fifth character
    // The table that stands for the whole project in the master file name and the multi-table
    // words table. For Recipe this is RecipeText, while SharedMainTableType_inDB answers
    // dctRecipeBase.
    const char* projectTable;
};

// Rows must follow the enum order. A missing row would still compile: the rows after it would move
// up and the last would be left with null names.
constexpr std::array<ProjectRow, kSampleContentTypeCount> kProjects = {{
    {"sdctDBDemos", true, "EmbDBDemos", "Parts"},
    {"sdctRailAccident", true, nullptr, "RailAccident"},
    {"sdctWorld", true, nullptr, "City"},
    {"sdctFoodb", false, nullptr, "Contents"},
    {"sdctRecipe", true, nullptr, "RecipeText"},
    {"sdctNScienceF", true, "NatlScienceFoundation", "Publication"},
    {"sdctUnknown", false, nullptr, ""},
}};

// Used both to produce the project caption and to recognise it in Caption_to_TableContentType, so
// a caption shown to the user resolves back to a table kind.
const char* const kRecipeCaption = "Recipe (multi-table; multi-lingvo: ar, de, en, es, hu, pt, ru)";

// One table kind. The content name is the base name of the database, so kinds that share it live
// in the same database, as the four Recipe kinds do.
struct TableRow {
    const char* name;
    const char* table;
    const char* key;
    const char* contentName;  // nullptr: unsupported
    const char* caption;
    const char* fields;  // the indexed text fields, ";"-joined
};

// Rows must follow the enum order. The dctCustom and dctAll rows hold empty texts and a null
// content name; the dctAll row also answers for values outside the enumeration.
constexpr std::array<TableRow, kTableContentTypeCount> kTables = {{
    {"dctCustom", "", "", nullptr, "", ""},
    {"dctParts", "Parts", "PartNo", "DBDemos", "Embarcadero DBDemos Parts database (smallest)",
     "Description"},
    {"dctRailAccident", "RailAccident", "AccidentID", "RailAccident",
     "U.S. Train/Rail accidents 1975-2012 (large; expect delays)",
     "NARR1;NARR2;NARR3;NARR4;NARR5;NARR6;NARR7;NARR8;NARR9;NARR10;NARR11;NARR12;NARR13;NARR14;NARR15"},
    {"dctCityW", "City", "CityNo", "World_x", "World_x City", "CityName;CountryCode;District"},
    {"dctContentsFoodb", "Contents", "Id", "Foodb", "Foodb Contents database (large; 700,000 records)",
     "SOURCE_TYPE;ORIG_FOOD_COMMON_NAME;ORIG_FOOD_SCIENTIFIC_NAME;ORIG_FOOD_PART"},
    {"dctRecipeBase", "RecipeBase", "RecipeBaseNo", "Recipe", "Recipe database", "RB_Source;RB_Creator"},
    {"dctRecipeText", "RecipeText", "RecipeTextNo", "Recipe", "Recipe database",
     "RT_Lingvo;RT_Title;RT_Description;RT_Instructions"},
    {"dctCategory", "Category", "CategoryNo", "Recipe", "Recipe database", "C_Lingvo;C_Text"},
    {"dctIngredient", "Ingredient", "IngredientNo", "Recipe", "Recipe database", "I_Lingvo;I_Text"},
    {"dctPublication", "Publication", "PublicationNo", "NSFPAR",
     "National Science Foundation Publications 2015-2024", "PUB_Title;PUB_Description;PUB_JournalName"},
    {"dctAll", "", "", nullptr, "", ""},
}};

// The fields of all four Recipe tables, in the table order of the project list. The language
// columns C_Lingvo, RT_Lingvo and I_Lingvo, which the single-table lists include, are left out
// here.
const char* const kRecipeProjectFields =
    "C_Text;RB_Source;RB_Creator;RT_Title;RT_Description;RT_Instructions;I_Text";

// Indexed by project ordinal. A kind may stand in one list only, since the reverse lookup stops at
// the first hit. dctCustom and dctAll stand in none, which makes their project sdctUnknown.
const std::array<TvxSampleTableList, kSampleContentTypeCount> kTableLists = {{
    {dct::dctParts},
    {dct::dctRailAccident},
    {dct::dctCityW},
    {dct::dctContentsFoodb},
    {dct::dctCategory, dct::dctRecipeBase, dct::dctRecipeText, dct::dctIngredient},
    {dct::dctPublication},
    {},
}};

// Atomics cannot be copied, so the flags are filled one by one in the constructor instead of from
// an initialiser list. The source table is constexpr and therefore ready before this runs.
struct ServerOffer {
    std::array<std::atomic<bool>, kServerTypeCount> flags;
    ServerOffer() {
        for (int i = 0; i < kServerTypeCount; ++i) flags[i].store(kServerTypes[i].defaultOffer);
    }
};
ServerOffer g_serverOffer;
std::array<std::atomic<bool>, kServerTypeCount>& g_serverAvailable = g_serverOffer.flags;

int ord(dst v) { return int(v); }
int ord(sdct v) { return int(v); }
int ord(dct v) { return int(v); }
// The enums are based on uint8_t, so a value cannot be negative and the upper bound is enough. The
// last enumerator, such as dstUnsupported with ordinal 23 of 24, is valid and has its own row.
bool valid(dst v) { return ord(v) < kServerTypeCount; }
bool valid(sdct v) { return ord(v) < kSampleContentTypeCount; }
bool valid(dct v) { return ord(v) < kTableContentTypeCount; }

// Never indexes out of range: an unknown value reads the dctAll row, so its names come out empty
// and SharedContentName throws for it.
const TableRow& tableRow(dct kind) { return kTables[valid(kind) ? ord(kind) : ord(dct::dctAll)]; }
// An unknown value reads the sdctUnknown row, which has an empty project table and is not offered.
const ProjectRow& projectRow(sdct project) {
    return kProjects[valid(project) ? ord(project) : ord(sdct::sdctUnknown)];
}

// Folds only A to Z by adding 32, so 'B' (66) equals 'b' (98) whatever the locale; other letters
// must match exactly. The length test comes first because the loop indexes both texts by the
// length of `a`.
bool equalsAsciiNoCase(const QString& a, const QString& b) {
    if (a.size() != b.size()) return false;
    for (qsizetype i = 0; i < a.size(); ++i) {
        char16_t x = a[i].unicode(), y = b[i].unicode();
        if (x >= 'A' && x <= 'Z') x = char16_t(x + 32);
        if (y >= 'A' && y <= 'Z') y = char16_t(y + 32);
        if (x != y) return false;
    }
    return true;
}

// Splitting an empty text would give a list with one empty entry, so the empty case is handled
// apart; kinds without fields then count as 0 and not 1.
QStringList fieldList(const char* joined) {
    const QString text = QString::fromLatin1(joined);
    return text.isEmpty() ? QStringList() : text.split(QLatin1Char(';'));
}

QString fileNotFoundAdvice(const QString& path) {
    return QStringLiteral("File not found: ") + path + QStringLiteral("\r\n\r\n") +
           QStringLiteral("Run verlox_setup/VxcResetSampleData") + QStringLiteral("\r\n") +
           QStringLiteral("or use your web browser to download sample database files from ") +
           SampleDataWebSite();
}

}  // namespace

// ---------------------------------------------------------------------------------------------------

const TvxSampleTableList& SampleTableLists(TvxSampleDatabaseContentType project) {
    // The reference points into a constant table, so callers may keep it. Values outside the
    // enumeration get the empty list of sdctUnknown.
    return kTableLists[valid(project) ? ord(project) : ord(sdct::sdctUnknown)];
}

bool SampleContentAvailable(TvxSampleDatabaseContentType project) {
    return valid(project) && projectRow(project).offered;
}

bool ServerTypeAvailable(TDatabaseServerType serverType) {
    // Relaxed order is enough because each flag stands alone and no other data is published
    // through it.
    return valid(serverType) && g_serverAvailable[ord(serverType)].load(std::memory_order_relaxed);
}

void SetServerTypeAvailable(TDatabaseServerType serverType, bool available) {
    if (valid(serverType)) g_serverAvailable[ord(serverType)].store(available);
}

// Decides by server kind and overwrites every flag, including those set through
// SetServerTypeAvailable. dstORA_11, off by default, becomes offered; dstNX_4, on by default, is
// withdrawn because NexusDB is not among the cases. The flags change one at a time, so a
// concurrent reader can see a mix of the old and new offer.
void UseResetToolServerOffer() {
    for (int i = 0; i < kServerTypeCount; ++i) {
        const RdbmsKind kind = kServerTypes[i].kind;
        bool offered = false;
        switch (kind) {
            case RdbmsKind::Oracle:
            case RdbmsKind::MSSQL:
            case RdbmsKind::MSAccess:
            case RdbmsKind::MySQL:
            case RdbmsKind::InterBase:
            case RdbmsKind::Firebird:
            case RdbmsKind::SQLite:
            case RdbmsKind::PostgreSQL:
                offered = true;
                break;
            default:
                break;
        }
        // Has to follow the switch, which has just set this type to true along with the rest of
        // MySQL.
        if (dst(i) == dst::dstMySQL_5_5) offered = false;
        g_serverAvailable[i].store(offered);
    }
}

// Also discards single changes made through SetServerTypeAvailable.
void UseDefaultServerOffer() {
    for (int i = 0; i < kServerTypeCount; ++i) g_serverAvailable[i].store(kServerTypes[i].defaultOffer);
}

// ---------------------------------------------------------------------------------------------------

RdbmsKind ServerType_to_RDBMSKind(TDatabaseServerType serverType) {
    return valid(serverType) ? kServerTypes[ord(serverType)].kind : RdbmsKind::Unknown;
}

QString ServerTypeName(TDatabaseServerType serverType) {
    return valid(serverType) ? QString::fromLatin1(kServerTypes[ord(serverType)].name) : QString();
}

// An invalid type has an empty name, and cutting that stays empty. The result is also the folder
// name for InterBase and Firebird files, so renaming a type moves its path.
QString ServerTypeShortName(TDatabaseServerType serverType) { return ServerTypeName(serverType).mid(3); }

// The prefix test is case-sensitive although the comparison is not: "fb_3_0" becomes "dstfb_3_0"
// and matches, while "DSTFB_3_0" becomes "dstDSTFB_3_0" and gives dstUnsupported.
TDatabaseServerType Name_to_ServerType(const QString& name) {
    const QString full = name.startsWith(QLatin1String("dst")) ? name : QStringLiteral("dst") + name;
    for (int i = 0; i < ord(dst::dstUnsupported); ++i) {
        if (equalsAsciiNoCase(full, QString::fromLatin1(kServerTypes[i].name))) return dst(i);
    }
    return dst::dstUnsupported;
}

QString SampleContentTypeName(TvxSampleDatabaseContentType project) {
    return valid(project) ? QString::fromLatin1(kProjects[ord(project)].name) : QString();
}

// Works as Name_to_ServerType does: "world" becomes "sdctworld" and matches sdctWorld.
TvxSampleDatabaseContentType Name_to_SampleContentType(const QString& name) {
    const QString full = name.startsWith(QLatin1String("sdct")) ? name : QStringLiteral("sdct") + name;
    for (int i = 0; i < ord(sdct::sdctUnknown); ++i) {
        if (equalsAsciiNoCase(full, QString::fromLatin1(kProjects[i].name))) return sdct(i);
    }
    return sdct::sdctUnknown;
}

QString TableContentTypeName(TDatabaseContentType kind) {
    return valid(kind) ? QString::fromLatin1(kTables[ord(kind)].name) : QString();
}

// ---------------------------------------------------------------------------------------------------

TvxSampleDatabaseContentType TableType_to_SampleContentType(TDatabaseContentType kind) {
    // Searches the lists instead of storing the project with each kind, so kTableLists stays the
    // one source for this relation. A kind found in no list falls through to sdctUnknown.
    for (int p = 0; p < kSampleContentTypeCount; ++p) {
        if (kTableLists[p].contains(kind)) return sdct(p);
    }
    return sdct::sdctUnknown;
}

// Repeats the Recipe list of kTableLists by hand; a table added to that project must be added here
// too.
bool IsMultiTableType(TDatabaseContentType kind) {
    switch (kind) {
        case dct::dctRecipeBase:
        case dct::dctRecipeText:
        case dct::dctCategory:
        case dct::dctIngredient:
            return true;
        default:
            return false;
    }
}

bool IsMultiTableDB(TvxSampleDatabaseContentType project) {
    switch (project) {
        case sdct::sdctRecipe:
            return true;
        case sdct::sdctDBDemos:
        case sdct::sdctRailAccident:
        case sdct::sdctWorld:
        case sdct::sdctFoodb:
        case sdct::sdctNScienceF:
            return false;
        default:
            // For a value outside the enumeration the logged name is empty, as
            // SampleContentTypeName has no row for it.
            CSProgrammerError(QStringLiteral("IsMultiTableDB: did not code for ") +
                              SampleContentTypeName(project));
            return false;
    }
}

// The main table need not be the first in the project's list: Recipe answers dctRecipeBase
// although its list starts with dctCategory.
TDatabaseContentType SharedMainTableType_inDB(TvxSampleDatabaseContentType project) {
    switch (project) {
        case sdct::sdctDBDemos:
            return dct::dctParts;
        case sdct::sdctRailAccident:
            return dct::dctRailAccident;
        case sdct::sdctWorld:
            return dct::dctCityW;
        case sdct::sdctFoodb:
            return dct::dctContentsFoodb;
        case sdct::sdctRecipe:
            return dct::dctRecipeBase;
        case sdct::sdctNScienceF:
            return dct::dctPublication;
        default:
            CSProgrammerError(QStringLiteral("SharedMainTableType_inDB: did not code for ") +
                              SampleContentTypeName(project));
            return dct::dctCustom;
    }
}

// For sdctUnknown the programmer error is logged and the dctCustom row then gives an empty name.
QString SharedMainTableName(TvxSampleDatabaseContentType project) {
    return SharedTableName(SharedMainTableType_inDB(project), false);
}

// With `asMultiTable` the four Recipe kinds share one name: dctIngredient gives "Ingredient"
// without it and "RecipeBase" with it. For single-table projects such as World both calls give the
// same table.
QString SharedTableName(TDatabaseContentType kind, bool asMultiTable) {
    if (!asMultiTable) return QString::fromLatin1(tableRow(kind).table);
    switch (TableType_to_SampleContentType(kind)) {
        case sdct::sdctRecipe:
            return QStringLiteral("RecipeBase");
        case sdct::sdctDBDemos:
        case sdct::sdctRailAccident:
        case sdct::sdctWorld:
        case sdct::sdctFoodb:
            return QString::fromLatin1(tableRow(kind).table);
        default:
            CSProgrammerError(QStringLiteral("SharedTableName: unsupported MultiTable db"));
            return QString();
    }
}

QString SharedContentName(TDatabaseContentType kind) {
    const char* name = tableRow(kind).contentName;
    // Fails hard instead of returning an empty text, from which callers would build a path made of
    // an extension alone.
    if (!name) throw CatalogError(QStringLiteral("Unsupported ContentName"));
    return QString::fromLatin1(name);
}

// Goes from kind to project to project table, so dctCategory gives "RecipeText". A kind without a
// project gives an empty text.
QString SharedProjectTableName(TDatabaseContentType kind) {
    return QString::fromLatin1(projectRow(TableType_to_SampleContentType(kind)).projectTable);
}

// The multi-table name comes from the project table, not from SharedTableName: dctIngredient gives
// "IngredientWords" for the single table and "RecipeTextWords" for the project.
QString SharedWordsTableName(TDatabaseContentType kind, bool asMultiTable) {
    const QString table = asMultiTable ? SharedProjectTableName(kind) : SharedTableName(kind, false);
    return table + QStringLiteral("Words");
}

QString SharedIndexFieldName(TDatabaseContentType kind) {
    const QString key = QString::fromLatin1(tableRow(kind).key);
    if (key.isEmpty()) {
        CSProgrammerError(QStringLiteral("SharedIndexFieldName: missing PK fieldname for + ") +
                          TableContentTypeName(kind));
    }
    return key;
}

QString SharedFieldNames(TDatabaseContentType kind, const QString& separator, bool asMultiTable) {
    QStringList fields;
    if (!asMultiTable) {
        fields = fieldList(tableRow(kind).fields);
    } else if (IsMultiTableType(kind)) {
        fields = fieldList(kRecipeProjectFields);
    } else {
        CSProgrammerError(QStringLiteral("SharedFieldNames TO-DO"));
    }
    QString result = fields.join(separator);
    // Closes the last line as well, so the number of line ends equals the number of fields;
    // SharedFieldCount depends on this.
    if (separator == QLatin1String("\r\n") && !result.isEmpty()) result += separator;
    return result;
}

// Counts separators in the joined text: dctCityW gives "CityName", "CountryCode" and "District",
// each followed by "\r\n", hence 3. An empty result counts as 0.
int SharedFieldCount(TDatabaseContentType kind, bool asMultiTable) {
    const QString lines = SharedFieldNames(kind, QStringLiteral("\r\n"), asMultiTable);
    return int(lines.count(QLatin1String("\r\n")));
}

// ---------------------------------------------------------------------------------------------------

QString TableContentCaption(TDatabaseContentType kind) { return QString::fromLatin1(tableRow(kind).caption); }

QString SampleContentCaption(TvxSampleDatabaseContentType project) {
    switch (project) {
        case sdct::sdctRecipe:
            return QString::fromLatin1(kRecipeCaption);
        case sdct::sdctDBDemos:
        case sdct::sdctRailAccident:
        case sdct::sdctWorld:
        case sdct::sdctFoodb:
        case sdct::sdctNScienceF:
            // first() needs a non-empty list, which each project named in these cases has. A
            // project added here must get its list first.
            return TableContentCaption(SampleTableLists(project).first());
        default:
            return QStringLiteral("Unknown");
    }
}

TvxSampleDatabaseContentType Caption_to_SampleContentType(const QString& caption) {
    // Stops before sdctUnknown, so the text "Unknown" matches no project and reaches the default
    // result below.
    for (int p = 0; p < ord(sdct::sdctUnknown); ++p) {
        if (SampleContentCaption(sdct(p)) == caption) return sdct(p);
    }
    return sdct::sdctUnknown;
}

// The lowest matching ordinal wins. "Recipe database" is the caption of four kinds and resolves to
// dctRecipeBase, ordinal 5; the longer Recipe project caption resolves to dctRecipeText instead.
TDatabaseContentType Caption_to_TableContentType(const QString& caption) {
    dct result = dct::dctCustom;
    bool found = false;
    for (int k = 0; k <= ord(dct::dctPublication) && !found; ++k) {
        if (TableContentCaption(dct(k)) == caption) {
            result = dct(k);
            found = true;
        } else if (IsMultiTableType(dct(k)) && caption == QLatin1String(kRecipeCaption)) {
            result = dct::dctRecipeText;
            found = true;
        }
    }
    // An empty caption does match, namely the dctCustom row at ordinal 0, so being found is not
    // enough and dctCustom is treated as unresolved too.
    if (!found || result == dct::dctCustom) {
        CSProgrammerError(QStringLiteral("Caption_to_TableContentType: Did not resolve \"") + caption +
                          QStringLiteral("\" to content type"));
        return dct::dctCustom;
    }
    return result;
}

// Without an explicit folder the "sdct" prefix is cut, so "sdctWorld" gives "World", while DBDemos
// uses its own "EmbDBDemos".
QString SampleContentFolderName(TvxSampleDatabaseContentType project) {
    const ProjectRow& row = projectRow(project);
    if (row.folder) return QString::fromLatin1(row.folder);
    return QString::fromLatin1(row.name).mid(4);
}

// ---------------------------------------------------------------------------------------------------

QString TableType_to_FDMem_Filespec(TDatabaseContentType kind) {
    // All kinds of a project share one master file: with the root "/data/", dctIngredient and
    // dctCategory both give "/data/FDMem/Recipe/RecipeText_Master.fdmem". The file's existence is
    // not checked here.
    const QString result = SampleDataRoot + QStringLiteral("FDMem/") +
                           SampleContentFolderName(TableType_to_SampleContentType(kind)) + QLatin1Char('/') +
                           SharedProjectTableName(kind) + QStringLiteral("_Master.fdmem");
    CSSend(QStringLiteral("TableType_to_FDMem_Filespec: Result"), result);
    return result;
}

// The server kind is tested first, so a wrong server type throws before the table kind is looked
// at. `shortName` is used as the folder as given: "IB_2020" with dstIB_2020 and dctCategory ends
// in "IB_2020/Recipe.gdb".
QString DefaultIbAndFbDatabase(TDatabaseServerType serverType, const QString& shortName,
                               TDatabaseContentType kind) {
    QString extension;
    switch (ServerType_to_RDBMSKind(serverType)) {
        case RdbmsKind::InterBase:
            extension = QStringLiteral(".gdb");
            break;
        case RdbmsKind::Firebird:
            extension = QStringLiteral(".fdb");
            break;
        default:
            throw CatalogError(
                ServerTypeName(serverType) +
                QStringLiteral(" cannot be configured exactly the same as FirebirdSQL and Interbase."));
    }
    const QString folder = SampleDataRoot + shortName + QLatin1Char('/');
    QString file;
    // These names repeat the content names in kTables, which the other servers use; change both
    // together or the same sample gets different names per server.
    switch (kind) {
        case dct::dctParts:
            file = QStringLiteral("DBDemos");
            break;
        case dct::dctRailAccident:
            file = QStringLiteral("RailAccident");
            break;
        case dct::dctCityW:
            file = QStringLiteral("World_x");
            break;
        case dct::dctContentsFoodb:
            file = QStringLiteral("Foodb");
            break;
        case dct::dctRecipeBase:
        case dct::dctRecipeText:
        case dct::dctCategory:
        case dct::dctIngredient:
            file = QStringLiteral("Recipe");
            break;
        case dct::dctPublication:
            file = QStringLiteral("NSFPAR");
            break;
        default:
            // An unsupported kind is only logged here and yields a file named "unknown", whereas
            // the other server kinds throw through SharedContentName.
            CSProgrammerError(QStringLiteral("DefaultIbAndFbDatabase : not implemented for ") +
                              ServerTypeName(serverType));
            file = QStringLiteral("unknown");
            break;
    }
    return folder + file + extension;
}

// The form of the result depends on the server kind: a file path below SampleDataRoot for
// InterBase, Firebird, MSAccess, SQLite and NexusDB, a bare name for MySQL, Oracle and MSSQL, and
// a name with the "Postgresql/" prefix for PostgreSQL.
QString SharedDatabaseName(TDatabaseServerType serverType, TDatabaseContentType kind) {
    CSMethodScope scope(nullptr, QStringLiteral("SharedDatabaseName"));
    const RdbmsKind rdbms = ServerType_to_RDBMSKind(serverType);
    QString result;
    // Set for MSAccess, SQLite and NexusDB; InterBase and Firebird paths leave it false and so
    // skip the existence check.
    bool isFile = false;
    // Called only inside the branches that need it, because SharedContentName can throw. Evaluated
    // up front, it would replace the logged "unknown" result for Firebird and the message for
    // unsupported servers.
    auto base = [kind] { return SharedContentName(kind); };
    if (rdbms == RdbmsKind::InterBase || rdbms == RdbmsKind::Firebird) {
        result = DefaultIbAndFbDatabase(serverType, ServerTypeShortName(serverType), kind);
    } else if (rdbms == RdbmsKind::MSAccess) {
        // The folder is fixed and not derived from the server type, so a second MSAccess version
        // would share it; the same holds for SQLite below.
        result = SampleDataRoot + QStringLiteral("MsAcc_2013/") + base() + QStringLiteral(".mdb");
        isFile = true;
    } else if (rdbms == RdbmsKind::SQLite) {
        result = SampleDataRoot + QStringLiteral("SQLite_3/") + base() + QStringLiteral(".db3");
        isFile = true;
    } else if (rdbms == RdbmsKind::MySQL) {
        result = base();
    } else if (serverType == dst::dstNX_4) {
        result = SampleDataRoot + QStringLiteral("NX_4/") + base() + QStringLiteral(".nx1");
        isFile = true;
    } else if (rdbms == RdbmsKind::Oracle || rdbms == RdbmsKind::MSSQL) {
        result = base();
    } else if (rdbms == RdbmsKind::PostgreSQL) {
        result = QStringLiteral("Postgresql/") + base();
    }
    // Reached with an empty result by server types that no branch handles, such as dstDBase and
    // dstUnsupported.
    if (result.isEmpty()) {
        throw CatalogError(QStringLiteral("DatabaseName not programmed for TDatabaseContentType=") +
                           TableContentTypeName(kind) + QStringLiteral("TDatabaseServerType=") +
                           ServerTypeName(serverType));
    }
    // A missing file only causes a warning, and the path is still returned. The warning is left
    // out inside VxcResetSampleData, the very tool the advice tells the user to run.
    if (isFile && !QFileInfo::exists(result) &&
        !GetModuleFileNameNoPrefix().contains(QLatin1String("VxcResetSampleData"))) {
        CSSendWarning(fileNotFoundAdvice(result));
    }
    CSSend(QStringLiteral("SharedDatabaseName: Result"), result);
    return result;
}

QString EngineString(TDatabaseServerType serverType) {
    // Needed because the suffix is read from the table directly by ordinal. dstFB_4_0 gives
    // "FB_4_0 (Firebird)" and dstMySQL_8, whose suffix is empty, gives "MySQL_8".
    if (!valid(serverType)) return QString();
    return ServerTypeShortName(serverType) + QString::fromLatin1(kServerTypes[ord(serverType)].suffix);
}

QString SampleDataWebSite() {
    // Read anew at each call; a variable that is set but empty counts as not set.
    const QString site = qEnvironmentVariable("VXC_SAMPLE_DATA_SITE");
    return site.isEmpty() ? QStringLiteral("https://samples.verlox.example/VXSampleData/") : site;
}
