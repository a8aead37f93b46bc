/*
 * Checks the string helpers behind the master file download: which file name and folder belong to
 * each sample project, how a CSV entry is cut into folder and file, and how folders are joined
 * below a data root. The tests only compare returned strings, so the paths in them need not exist.
 * Most loop over a table of cases, with SCOPED_TRACE putting the current case into any failure
 * message.
 */
#include "download/uDownloadMasterFile.h"

#include <gtest/gtest.h>

using namespace download;
using P = TvxSampleDatabaseContentType;

namespace {

// An empty file name still goes with a target folder: Foodb, Recipe and the unknown project expect
// "" here, yet their folders are built like the others. Recipe's files are listed by
// RecipeMasterFileNames instead, because there are four of them.
TEST(MasterFileNames, MemoryTableFilesExistForTheProjectsTheImportReadsThemFor) {
    const struct {
        P project;
        const char* file;
        const char* folder;
    } cases[] = {
        {P::sdctDBDemos, "Parts_Master.fdmem", "/data/FDMem/EmbDBDemos"},
        {P::sdctRailAccident, "RailAccident_Master.fdmem", "/data/FDMem/RailAccident"},
        {P::sdctWorld, "City_Master.fdmem", "/data/FDMem/World"},
        {P::sdctFoodb, "", "/data/FDMem/Foodb"},
        {P::sdctRecipe, "", "/data/FDMem/Recipe"},
        {P::sdctNScienceF, "Publication_Master.fdmem", "/data/FDMem/NatlScienceFoundation"},
        {P::sdctUnknown, "", "/data/FDMem/Unknown"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(SampleContentTypeName(c.project).toStdString());
        EXPECT_EQ(MasterFDMemFileName(c.project), QString::fromLatin1(c.file));
        EXPECT_EQ(FDMemTargetFolder(QStringLiteral("/data/"), c.project), QString::fromLatin1(c.folder));
    }
}

// The folder part is not always the project's own: World and Recipe entries sit under FDMem. The
// unknown project must give two empty parts.
TEST(MasterFileNames, CsvEntriesSplitIntoFolderAndFile) {
    const struct {
        P project;
        const char* folder;
        const char* file;
    } cases[] = {
        {P::sdctDBDemos, "EmbDBDemos", "Parts_Master.csv"},
        {P::sdctRailAccident, "RailAccident", "RailAccident.csv"},
        {P::sdctWorld, "FDMem", "City_Master.csv"},
        {P::sdctFoodb, "Foodb", "Contents_Master.csv"},
        {P::sdctRecipe, "FDMem", "RecipeNotAsCSV"},
        {P::sdctNScienceF, "NatlScienceFoundation", "NSF-2015Q1_metadata1664952712.csv"},
        {P::sdctUnknown, "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(SampleContentTypeName(c.project).toStdString());
        QString folder, file;
        SplitMasterEntry(MasterCSVEntry(c.project), QStringLiteral("/"), folder, file);
        EXPECT_EQ(folder, QString::fromLatin1(c.folder));
        EXPECT_EQ(file, QString::fromLatin1(c.file));
    }
}

// Only the first separator cuts, so "a/b/c" gives "a" and "b/c". Without a separator the whole
// entry becomes the folder and the file is empty.
TEST(MasterFileNames, SplitterCutsAtTheFirstSeparatorAndAssertsOnItsLength) {
    const struct {
        const char* entry;
        const char* folder;
        const char* file;
    } cases[] = {
        {"a/b/c", "a", "b/c"}, {"NoSeparator", "NoSeparator", ""},
        {"/lead", "", "lead"}, {"trail/", "trail", ""},
        {"", "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.entry);
        // Both outputs start non-empty to prove that the splitter overwrites them: for "/lead" the
        // folder has to change from "x" to "".
        QString folder = QStringLiteral("x"), file = QStringLiteral("y");
        SplitMasterEntry(QString::fromLatin1(c.entry), QStringLiteral("/"), folder, file);
        EXPECT_EQ(folder, QString::fromLatin1(c.folder));
        EXPECT_EQ(file, QString::fromLatin1(c.file));
    }
    // Lengths 0 and 2 must both raise the assertion, even though "//" does occur in "a//b".
    for (const QString& separator : {QString(), QStringLiteral("//")}) {
        SCOPED_TRACE(separator.toStdString());
        QString folder, file;
        try {
            SplitMasterEntry(QStringLiteral("a//b"), separator, folder, file);
            ADD_FAILURE() << "no assertion failure";
        } catch (const EAssertionFailed& e) {
            // The comparison stops before the line number, so moving the assertion within its
            // source file does not break the test.
            EXPECT_TRUE(QString::fromUtf8(e.what()).startsWith(
                QLatin1String("Assertion failure (uDownloadMasterFile.cpp, line ")))
                << e.what();
        }
    }
}

TEST(MasterFileNames, FoldersAreJoinedBelowTheRootWithOneSlash) {
    // Roots with one, no and two trailing slashes must all give the same path.
    for (const QString& root :
         {QStringLiteral("/srv/data/"), QStringLiteral("/srv/data"), QStringLiteral("/srv/data//")}) {
        SCOPED_TRACE(root.toStdString());
        EXPECT_EQ(RecipeTargetFolder(root), QStringLiteral("/srv/data/FDMem/Recipe"));
        EXPECT_EQ(CSVTargetFolder(root, QStringLiteral("FDMem")), QStringLiteral("/srv/data/CSV/FDMem"));
    }
    // List equality includes the order, so reordering the four names fails here.
    EXPECT_EQ(RecipeMasterFileNames(), (QStringList{QStringLiteral("recipe-category-lingvo.fdmem"),
                                                    QStringLiteral("recipe-recipebase.fdmem"),
                                                    QStringLiteral("recipe-recipetext-lingvo.fdmem"),
                                                    QStringLiteral("recipe-ingredient-lingvo.fdmem")}));
}

}  // namespace
