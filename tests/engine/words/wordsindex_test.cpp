// The wordsindex tool as a user runs it: a master file of the Recipe text table, a words table built in a
// given cache budget, and look-ups of its words.
#include "catalog/SampleFieldDefs.h"
#include "catalog/SampleTypes.h"
#include "dac/MemTable.h"
#include "dac/RowSource.h"

#include <QCoreApplication>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

// The defaults stand for a run that never finished: code -1 matches none of the exit codes 0, 1
// and 2 that the tests expect, so such a run fails the check with empty output.
struct ToolRun {
    int code = -1;
    std::string out;
};

// VX_WORDSINDEX has to expand to a string literal, because QStringLiteral works on literals alone.
// The channels are merged so that a test can search one string whether the tool wrote to standard
// output or standard error.
ToolRun wordsindex(const QStringList& args) {
    QProcess p;
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(QStringLiteral(VX_WORDSINDEX), args);
    // The limit is in milliseconds, so 600000 is ten minutes. The wait also returns false when the
    // program could not be started, and both cases give the default ToolRun.
    if (!p.waitForFinished(600000)) return {};
    return {p.exitCode(), p.readAll().toStdString()};
}

// A Recipe text master file with the given keys and texts.
void writeMaster(const QString& path, const QList<QPair<qint64, QString>>& rows) {
    dac::FieldDefs defs;
    SharedFieldDefs(defs, TDatabaseServerType::dstSQLite_3, TDatabaseContentType::dctRecipeText, false);
    const int keyAt = defs.indexOf(SharedIndexFieldName(TDatabaseContentType::dctRecipeText));
    // The catalogue gives the text fields as one list joined by semicolons, and section 0 is the
    // first of them: "A;B" would give "A".
    const QString textField =
        SharedFieldNames(TDatabaseContentType::dctRecipeText, QStringLiteral(";"), false).section(';', 0, 0);
    const int textAt = defs.indexOf(textField.trimmed());
    // ASSERT_ leaves only this helper, so a field that is not found means no master file is
    // written while the calling test goes on.
    ASSERT_GE(keyAt, 0);
    ASSERT_GE(textAt, 0);
    dac::MemTable table;
    table.setFieldDefs(defs);
    table.open();
    for (const auto& [key, text] : rows) {
        // The row is as wide as the whole definition, but only the key and text columns are
        // assigned.
        dac::Row row(defs.count());
        row[keyAt] = key;
        row[textAt] = text;
        table.append(row);
    }
    table.saveToFile(path);
}

// GoogleTest builds a new fixture object for each test, so each one gets its own temporary
// directory, removed when the fixture is destroyed.
class WordsIndexTool : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(m_dir.isValid()); }
    QString path(const char* name) const { return m_dir.filePath(QString::fromLatin1(name)); }
    QTemporaryDir m_dir;
};

TEST_F(WordsIndexTool, KeysAreCheckedAndLookedUpWithinTheirReach) {
    // The far key is 2147483647, the highest signed 32-bit value. It sits in the second row, and
    // the expected message says "record 2", so records are counted from 1.
    writeMaster(path("far.fdmem"),
                {{1, QStringLiteral("alpha beta")}, {2147483647, QStringLiteral("alpha")}});
    const ToolRun refused = wordsindex(
        {QStringLiteral("build"), path("far.fdmem"), QStringLiteral("dctRecipeText"), path("far.db3")});
    EXPECT_EQ(refused.code, 1) << refused.out;
    EXPECT_NE(refused.out.find("record 2: key 2147483647 is beyond the highest key a bit set holds"),
              std::string::npos)
        << refused.out;

    // 16777216 is one more than 16777215, the default reach of a look-up. The build must accept it
    // even with a cache of 1, and the look-ups below depend on the words.db3 it leaves.
    writeMaster(path("text.fdmem"), {{1, QStringLiteral("alpha beta")}, {16777216, QStringLiteral("alpha")}});
    const ToolRun built =
        wordsindex({QStringLiteral("build"), path("text.fdmem"), QStringLiteral("dctRecipeText"),
                    path("words.db3"), QStringLiteral("--cache-mb"), QStringLiteral("1")});
    ASSERT_EQ(built.code, 0) << built.out;
    struct Case {
        const char* word;
        QStringList extra;
        int code;
        const char* says;
    } cases[] = {
        {"alpha",
         {QStringLiteral("--max-key"), QStringLiteral("16777216")},
         0,
         "ALPHA: 2 records; first keys 1,16777216"},
        {"beta", {}, 0, "BETA: 1 records; first keys 1"},
        // The default reach of a look-up stops one short of the far key: a clear error, no larger set.
        {"alpha", {}, 1, "ALPHA: the stored set is damaged or reaches beyond --max-key 16777215"},
        {"gamma", {}, 1, "GAMMA: not found"},
    };
    // Words are passed in lower case and reported in upper case. "beta" occurs only under key 1,
    // so it is found without --max-key.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.says);
        QStringList args{QStringLiteral("lookup"), path("words.db3"), QStringLiteral("dctRecipeText"),
                         QString::fromLatin1(c.word)};
        args << c.extra;
        const ToolRun r = wordsindex(args);
        EXPECT_EQ(r.code, c.code) << r.out;
        EXPECT_NE(r.out.find(c.says), std::string::npos) << r.out;
    }
}

// These command lines are refused before any data matters, so "m", "d" and "w" need not name real
// files. Such refusals exit with 2, while the failed builds and look-ups of the other test exit
// with 1.
TEST_F(WordsIndexTool, OptionsAreChecked) {
    struct Case {
        QStringList args;
        int code;
        const char* says;
    } cases[] = {
        {{QStringLiteral("--help")}, 0, "--cache-mb n"},
        {{QStringLiteral("build"), QStringLiteral("m"), QStringLiteral("dctRecipeText"), QStringLiteral("d"),
          QStringLiteral("--cache-mb"), QStringLiteral("4096")},
         2,
         "--cache-mb must be at most 2047"},
        {{QStringLiteral("lookup"), QStringLiteral("d"), QStringLiteral("dctRecipeText"), QStringLiteral("w"),
          QStringLiteral("--max-key")},
         2,
         "--max-key needs a number"},
        {{QStringLiteral("build"), QStringLiteral("m"), QStringLiteral("dctNoSuch"), QStringLiteral("d")},
         2,
         "unknown table kind"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.says);
        const ToolRun r = wordsindex(c.args);
        EXPECT_EQ(r.code, c.code) << r.out;
        EXPECT_NE(r.out.find(c.says), std::string::npos) << r.out;
    }
}

}  // namespace

int main(int argc, char** argv) {
    // The application object keeps references to argc and argv, and it stays alive until the tests
    // have run.
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
