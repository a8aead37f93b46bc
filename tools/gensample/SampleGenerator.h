// The sample-data generator: writes every master file of every sample project below a sample-data root,
// deterministically (the same options give the same bytes), with realistic values in the catalogue's field
// layouts. The files stand in for the published master data, which cannot be fetched on these machines.
//
// Layout below the root:
//   FDMem/EmbDBDemos/Parts_Master.fdmem              CSV/EmbDBDemos/Parts_Master.csv
//   FDMem/RailAccident/RailAccident_Master.fdmem     CSV/RailAccident/RailAccident.csv
//   FDMem/World/City_Master.fdmem                    CSV/FDMem/City_Master.csv
//                                                    CSV/Foodb/Contents_Master.csv
//   FDMem/Recipe/recipe-category-lingvo.fdmem, recipe-recipebase.fdmem, recipe-recipetext-lingvo.fdmem,
//                recipe-ingredient-lingvo.fdmem
//   FDMem/NatlScienceFoundation/Publication_Master.fdmem
//                                                    CSV/NatlScienceFoundation/NSF-2015Q1_metadata1664952712.csv
// and the highest key of every table kind into a max-sequence INI file ("<kind> LastPK", key "Default").
//
// Check values: the first and last Parts descriptions hold "Dive kayak" and "Air Compressor", the first and
// last city names are "Kabul" and "Zaječar", the first and last publication titles hold "Entropy" and
// "Leadership", every NARR1 is filled, and the three language tables start with "en" and end with "ru".
#pragma once

#include <QString>

#include <functional>

namespace gensample {

struct Options {
    QString root;             // the sample-data root (created when missing)
    QString maxSequenceFile;  // empty: root + "VxcMaxSequence_sample.ini"
    double scale = 1.0;       // 1 = the full sizes; smaller for test sets (every table keeps at least 7 rows)
};

// The full record counts.
inline constexpr int kParts = 59;
inline constexpr int kRailAccidents = 40000;
inline constexpr int kCities = 4081;
inline constexpr int kContents = 700000;
inline constexpr int kRecipes = 173271;
inline constexpr int kPublications = 147461;

// The record count of a table at `scale` (Parts always keeps its 59 rows; recipes stay a multiple of
// seven so that the languages end with "ru").
int scaledCount(int full, double scale, bool multipleOfSeven = false);

// Writes everything; `progress` gets one line per file written. Throws std::exception with a message
// naming the file on failure; files already complete stay.
void generate(const Options& options, const std::function<void(const QString&)>& progress);

}  // namespace gensample
