/*
 * Maps a project to its master file names and local folders, and builds the checks that decide
 * whether a fetched file may replace its target. An empty name or entry is the signal for "no such
 * file", which the download operations test before they go on. The path functions only join text
 * and create nothing. The checks return a callable that opens the staged file later and answers
 * with an empty text or the reason for refusal.
 */
#include "download/uDownloadMasterFile.h"

#include "catalog/SampleFieldDefs.h"
#include "dac/CsvReader.h"
#include "dac/MemTable.h"

#include <QFileInfo>

namespace download {

// Cuts the path that __FILE__ may carry down to the bare file name, so the message does not depend
// on the build folder.
EAssertionFailed::EAssertionFailed(const char* file, int line)
    : std::logic_error(QStringLiteral("Assertion failure (%1, line %2)")
                           .arg(QFileInfo(QString::fromUtf8(file)).fileName())
                           .arg(line)
                           .toStdString()) {}

QString MasterFDMemFileName(TvxSampleDatabaseContentType project) {
    switch (project) {
        case TvxSampleDatabaseContentType::sdctDBDemos:
        case TvxSampleDatabaseContentType::sdctRailAccident:
        case TvxSampleDatabaseContentType::sdctWorld:
        case TvxSampleDatabaseContentType::sdctNScienceF:
            return SharedMainTableName(project) + QStringLiteral("_Master.fdmem");
        default:
            return {};
    }
}

// Matched by index with RecipeMasterFileNames(): the recipe download takes the kind at i for the
// name at i, so both lists must keep the same length and order. Otherwise a file is checked
// against another table's fields.
const QList<TDatabaseContentType>& RecipeMasterFileKinds() {
    static const QList<TDatabaseContentType> kinds{TDatabaseContentType::dctCategory,
                                                   TDatabaseContentType::dctRecipeBase,
                                                   TDatabaseContentType::dctRecipeText,
                                                   TDatabaseContentType::dctIngredient};
    return kinds;
}

StagedFileCheck MasterFileCheck(TDatabaseContentType kind) {
    // The kind is captured by value, so the check may outlive this call.
    return [kind](const QString& staged) -> QString {
        dac::FieldDefs defs;
        SharedFieldDefs(defs, TDatabaseServerType::dstSQLite_3, kind, true);
        try {
            // Signals a bad file by throwing; returning at all means it passed.
            dac::verifyMasterFile(staged, defs);
            return QString();
        } catch (const std::exception& e) {
            return QString::fromUtf8(e.what());
        }
    };
}

StagedFileCheck CsvMasterFileCheck(TDatabaseContentType kind) {
    return [kind](const QString& staged) -> QString {
        dac::FieldDefs defs;
        SharedFieldDefs(defs, TDatabaseServerType::dstSQLite_3, kind, false);
        try {
            dac::CsvReader reader(staged, defs);
            reader.open();
            // A wrong header comes back as text, whereas a file that cannot be opened arrives as
            // an exception below; the caller sees a reason either way.
            return dac::CsvReader::headerMismatch(reader.headerNames(), defs);
        } catch (const std::exception& e) {
            return QString::fromUtf8(e.what());
        }
    };
}

const QStringList& RecipeMasterFileNames() {
    static const QStringList names{
        QStringLiteral("recipe-category-lingvo.fdmem"),
        QStringLiteral("recipe-recipebase.fdmem"),
        QStringLiteral("recipe-recipetext-lingvo.fdmem"),
        QStringLiteral("recipe-ingredient-lingvo.fdmem"),
    };
    return names;
}

QString MasterCSVEntry(TvxSampleDatabaseContentType project) {
    switch (project) {
        case TvxSampleDatabaseContentType::sdctDBDemos:
            return QStringLiteral("EmbDBDemos/Parts_Master.csv");
        case TvxSampleDatabaseContentType::sdctRailAccident:
            return QStringLiteral("RailAccident/RailAccident.csv");
        case TvxSampleDatabaseContentType::sdctWorld:
            return QStringLiteral("FDMem/City_Master.csv");
        case TvxSampleDatabaseContentType::sdctFoodb:
            return QStringLiteral("Foodb/Contents_Master.csv");
        case TvxSampleDatabaseContentType::sdctRecipe:
            return QStringLiteral("FDMem/RecipeNotAsCSV");
        case TvxSampleDatabaseContentType::sdctNScienceF:
            return QStringLiteral("NatlScienceFoundation/NSF-2015Q1_metadata1664952712.csv");
        default:
            return {};
    }
}

void SplitMasterEntry(const QString& entry, const QString& separator, QString& folder, QString& file) {
    // An empty separator would be found at 0 and cost the file name its first character; a longer
    // one would leave its remainder at the front of the file name.
    if (separator.size() != 1) throw EAssertionFailed(__FILE__, __LINE__);
    const qsizetype at = entry.indexOf(separator);
    if (at < 0) {
        folder = entry;
        file.clear();
        return;
    }
    // "Foodb/Contents_Master.csv" is split at 5 into "Foodb" and "Contents_Master.csv". Later
    // separators stay in the file part. The entry is read again after folder is assigned, so the
    // two must not be the same string.
    folder = entry.left(at);
    file = entry.mid(at + 1);
}

QString withTrailingSlash(const QString& root) {
    QString result = root;
    while (result.size() > 1 && result.endsWith(QLatin1Char('/'))) result.chop(1);
    // "/data//" is first cut to "/data" and becomes "/data/"; "//" is cut to "/" and stays so. An
    // empty root stays empty instead of turning into the file system root, and prepare() then
    // refuses it.
    if (!result.isEmpty() && result != QLatin1String("/")) result += QLatin1Char('/');
    return result;
}

QString FDMemTargetFolder(const QString& root, TvxSampleDatabaseContentType project) {
    return withTrailingSlash(root) + QStringLiteral("FDMem/") + SampleContentFolderName(project);
}

QString RecipeTargetFolder(const QString& root) {
    return withTrailingSlash(root) + QStringLiteral("FDMem/Recipe");
}

QString CSVTargetFolder(const QString& root, const QString& csvFolder) {
    return withTrailingSlash(root) + QStringLiteral("CSV/") + csvFolder;
}

}  // namespace download
