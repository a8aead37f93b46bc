// The sample-data generator at a small scale: the layout, the check values the reset verifies, the
// language order of the recipe tables, memory tables that accept the files, and the same bytes every run.
#include "SampleGenerator.h"
#include "catalog/SampleFieldDefs.h"
#include "catalog/SampleTypes.h"
#include "dac/CsvReader.h"
#include "dac/MemTable.h"

#include <QCryptographicHash>
#include <QDirIterator>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace dac;

namespace {

// The generator and the expected row counts both use this scale, so changing it moves both
// together.
constexpr double kScale = 0.001;

// The progress callback does nothing. The returned path ends in a slash because callers append
// relative file names to it, and digests cuts off exactly its length.
QString generateInto(const QTemporaryDir& dir) {
    gensample::Options o;
    o.root = dir.path();
    o.scale = kScale;
    gensample::generate(o, [](const QString&) {});
    return dir.path() + "/";
}

// Loaded as the import loads it: the catalogue's memory-table definitions (key as auto-increment).
void load(MemTable& t, TDatabaseContentType kind, const QString& path,
          TDatabaseServerType server = TDatabaseServerType::dstSQLite_3) {
    // The definitions must be set before the file is loaded. Passing true here asks for the
    // memory-table form, while the CSV test passes false.
    FieldDefs d;
    SharedFieldDefs(d, server, kind, true);
    t.setFieldDefs(d);
    t.loadFromFile(path);
}

// Maps each file's path below root to the SHA-256 of its content. With relative paths, two runs in
// different directories can be compared, and the sorted map makes the order in which the iterator
// finds files irrelevant.
QMap<QString, QByteArray> digests(const QString& root) {
    QMap<QString, QByteArray> m;
    QDirIterator it(root, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString p = it.next();
        QFile f(p);
        EXPECT_TRUE(f.open(QIODevice::ReadOnly));
        // With the root "/tmp/x/", the file "/tmp/x/CSV/a.csv" gets the key "CSV/a.csv".
        m[p.mid(root.size())] = QCryptographicHash::hash(f.readAll(), QCryptographicHash::Sha256);
    }
    return m;
}

}  // namespace

TEST(GenSample, WritesTheLayoutWithTheCheckValues) {
    QTemporaryDir dir;
    const QString root = generateInto(dir);

    // Each entry gives a master file, the field to inspect and what its first and last rows must
    // hold. A row count of -1 means that the exact number is not checked, leaving only the lower
    // limit of 7.
    const struct {
        TDatabaseContentType kind;
        const char* file;
        const char* field;
        const char* first;  // the first value holds this ("" = not empty)
        const char* last;
        int rows;
    } tables[] = {
        {TDatabaseContentType::dctParts, "FDMem/EmbDBDemos/Parts_Master.fdmem", "Description", "Dive kayak",
         "Air Compressor", 59},
        {TDatabaseContentType::dctRailAccident, "FDMem/RailAccident/RailAccident_Master.fdmem", "NARR1", "",
         "", gensample::scaledCount(gensample::kRailAccidents, kScale)},
        {TDatabaseContentType::dctCityW, "FDMem/World/City_Master.fdmem", "CityName", "Kabul", "Zaječar",
         gensample::scaledCount(gensample::kCities, kScale)},
        {TDatabaseContentType::dctPublication, "FDMem/NatlScienceFoundation/Publication_Master.fdmem",
         "Pub_Title", "Entropy", "Leadership", gensample::scaledCount(gensample::kPublications, kScale)},
        {TDatabaseContentType::dctCategory, "FDMem/Recipe/recipe-category-lingvo.fdmem", "C_Lingvo", "en",
         "ru", 84},
        {TDatabaseContentType::dctRecipeBase, "FDMem/Recipe/recipe-recipebase.fdmem", "RB_URL", "/en/",
         "/ru/", gensample::scaledCount(gensample::kRecipes, kScale, true)},
        {TDatabaseContentType::dctRecipeText, "FDMem/Recipe/recipe-recipetext-lingvo.fdmem", "RT_Lingvo",
         "en", "ru", gensample::scaledCount(gensample::kRecipes, kScale, true)},
        {TDatabaseContentType::dctIngredient, "FDMem/Recipe/recipe-ingredient-lingvo.fdmem", "I_Lingvo", "en",
         "ru", -1},
    };
    for (const auto& t : tables) {
        SCOPED_TRACE(t.file);
        MemTable m;
        load(m, t.kind, root + t.file);
        if (t.rows >= 0) {
            EXPECT_EQ(m.recordCount(), t.rows);
        }
        EXPECT_GE(m.recordCount(), 7);
        m.first();
        const QString first = m.fieldText(t.field);
        m.last();
        const QString last = m.fieldText(t.field);
        // Every string contains the empty string, so for entries whose expected text is "" these
        // two checks are the ones that count.
        EXPECT_FALSE(first.isEmpty());
        EXPECT_FALSE(last.isEmpty());
        EXPECT_TRUE(first.contains(QString::fromUtf8(t.first))) << first.toStdString();
        EXPECT_TRUE(last.contains(QString::fromUtf8(t.last))) << last.toStdString();
    }

    // The narrow definitions of some servers accept the same files.
    MemTable narrow;
    // The server argument replaces the SQLite default, so a file written once is loaded through
    // the Oracle definitions.
    load(narrow, TDatabaseContentType::dctRecipeText, root + "FDMem/Recipe/recipe-recipetext-lingvo.fdmem",
         TDatabaseServerType::dstORA_11);
    EXPECT_GT(narrow.recordCount(), 0);

    // A recipe filter narrows every filtered table by recipe number.
    MemTable ingredients;
    load(ingredients, TDatabaseContentType::dctIngredient,
         root + "FDMem/Recipe/recipe-ingredient-lingvo.fdmem");
    // The expression is set first and then switched on. More than 100 rows for recipe numbers up
    // to 100 means that recipes have several ingredient rows.
    ingredients.setFilter("I_RecipeBaseNo<=100");
    ingredients.setFiltered(true);
    EXPECT_GT(ingredients.recordCount(), 100);
    ingredients.last();
    // The last row still visible belongs to recipe 100, which shows that the limit itself is
    // included.
    EXPECT_EQ(ingredients.fieldByName("I_RecipeBaseNo").toInt(), 100);
}

TEST(GenSample, CsvFilesReadBackCleanAndKeysGoToTheMaxSequenceFile) {
    QTemporaryDir dir;
    {
        // The file exists before the generator runs, with a foreign section and an old City entry.
        // The inner block closes it, so its content is written out before generateInto starts.
        QFile ini(dir.filePath("VxcMaxSequence_sample.ini"));
        ASSERT_TRUE(ini.open(QIODevice::WriteOnly));
        ini.write("[Other]\nKeep=1\n\n[dctCityW LastPK]\nDefault=5\n");
    }
    const QString root = generateInto(dir);
    const struct {
        TDatabaseContentType kind;
        const char* file;
        const char* section;
    } files[] = {
        {TDatabaseContentType::dctContentsFoodb, "CSV/Foodb/Contents_Master.csv",
         "[dctContentsFoodb LastPK]"},
        {TDatabaseContentType::dctParts, "CSV/EmbDBDemos/Parts_Master.csv", "[dctParts LastPK]"},
        {TDatabaseContentType::dctRailAccident, "CSV/RailAccident/RailAccident.csv",
         "[dctRailAccident LastPK]"},
        {TDatabaseContentType::dctCityW, "CSV/FDMem/City_Master.csv", "[dctCityW LastPK]"},
        {TDatabaseContentType::dctPublication, "CSV/NatlScienceFoundation/NSF-2015Q1_metadata1664952712.csv",
         "[dctPublication LastPK]"},
    };
    QFile iniFile(root + "VxcMaxSequence_sample.ini");
    ASSERT_TRUE(iniFile.open(QIODevice::ReadOnly));
    const QString ini = QString::fromUtf8(iniFile.readAll());
    EXPECT_TRUE(ini.contains("[Other]\nKeep=1\n"));
    // The old City section must be updated in place: a second section of the same name would make
    // the count 2, and the old value 5 would fail the key check below.
    EXPECT_EQ(ini.count("[dctCityW LastPK]"), 1);
    for (const auto& f : files) {
        SCOPED_TRACE(f.file);
        FieldDefs d;
        SharedFieldDefs(d, TDatabaseServerType::dstSQLite_3, f.kind, false);
        CsvReader r(root + f.file, d);
        r.open();
        EXPECT_EQ(r.fieldDefs().count(), d.count());
        Row row;
        ReadError err;
        qint64 rows = 0, lastKey = 0;
        // The position of the key column comes from the definitions, and it must be valid before
        // row.at uses it.
        const int key = d.indexOf(SharedIndexFieldName(f.kind));
        ASSERT_GE(key, 0);
        for (;;) {
            const auto s = r.read(row, err);
            if (s == RowSource::ReadStatus::End) break;
            // Only End leaves the loop normally. A status other than Row stops the test with the
            // reader's own error text, so one bad record is enough to fail.
            ASSERT_EQ(s, RowSource::ReadStatus::Row) << err.text().toStdString();
            ++rows;
            // This keeps the key of the last row, not the largest one, so the check below relies
            // on the files having their highest key at the end.
            lastKey = row.at(key).toLongLong();
        }
        EXPECT_GE(rows, 7);
        // For dctParts and a last key of 12, the text sought is "[dctParts LastPK]", a line break
        // and "Default=12". The closing line break keeps 12 from matching 120.
        EXPECT_TRUE(ini.contains(QStringLiteral("%1\nDefault=%2\n").arg(f.section).arg(lastKey)))
            << ini.toStdString();
    }
}

TEST(GenSample, SameOptionsGiveTheSameBytes) {
    // Each run starts in its own empty directory, so the second cannot pick up a max-sequence file
    // left by the first.
    QTemporaryDir a, b;
    const auto first = digests(generateInto(a));
    const auto second = digests(generateInto(b));
    EXPECT_EQ(first.size(), 14);  // 9 master files, 5 CSV files... and the max-sequence file
    // Comparing the maps covers both file names and contents, so an added, missing or renamed file
    // fails as surely as a changed byte.
    EXPECT_EQ(first, second);
}
