/*
 * Checks the helpers that clean up Windows paths, locate the running program and read its version.
 * The version tests go from the pure text conversion to the cached lookup, where the order of the
 * calls decides the result.
 */
#include "support/Utilities.h"

#include <QFileInfo>

#include <gtest/gtest.h>

// Removing the prefix from a network path also has to put back its two leading backslashes, so
// \\?\UNC\srv becomes \\srv. UNC counts only behind the prefix, in either case.
TEST(Utilities, StripLongPathPrefix) {
    struct Case {
        const char* name;
        QString path;
        QString expected;
    } cases[] = {
        {"drive path", R"(\\?\C:\Tools\x.exe)", R"(C:\Tools\x.exe)"},
        {"network path, lower-case unc", R"(\\?\unc\srv\share\x.exe)", R"(\\srv\share\x.exe)"},
        {"network path, upper-case UNC", R"(\\?\UNC\srv\share\x.exe)", R"(\\srv\share\x.exe)"},
        {"no prefix", R"(C:\Tools\x.exe)", R"(C:\Tools\x.exe)"},
        {"Linux path", "/usr/bin/x", "/usr/bin/x"},
        {"UNC without prefix stays", R"(UNC\srv)", R"(UNC\srv)"},
        {"prefix only", R"(\\?\)", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(stripLongPathPrefix(c.path), c.expected);
    }
}

TEST(Utilities, ModuleFileNameIsThisTestProgram) {
    const QString path = GetModuleFileNameNoPrefix();
    EXPECT_TRUE(QFileInfo(path).isAbsolute());
    EXPECT_EQ(QFileInfo(path).fileName(), "Utilities_test");
    EXPECT_EQ(VersionFileName(vfkModule), path);
    EXPECT_EQ(VersionFileName(vfkProgram), path);
    EXPECT_EQ(VersionFileName(vfkAutomatic), path);
    // Kinds outside the known ones give an empty name rather than the program's path.
    EXPECT_EQ(VersionFileName(3), "");
    EXPECT_EQ(VersionFileName(-1), "");
}

// The text needs exactly four numbers, each at most 65535, and a major or minor part other than 0;
// otherwise both forms are "Unknown". The short form keeps the first two numbers.
TEST(Utilities, VersionTextFromInfo) {
    struct Case {
        const char* name;
        QByteArray info;
        const char* longForm;
        const char* shortForm;
    } cases[] = {
        {"four parts", "4.77.0.12", "4.77.0.12", "4.77"},
        {"project version", "1.0.0.1", "1.0.0.1", "1.0"},
        {"minor only", "0.3.0.0", "0.3.0.0", "0.3"},
        {"none", "", "Unknown", "Unknown"},
        {"major and minor 0", "0.0.5.6", "Unknown", "Unknown"},
        {"three parts", "1.2.3", "Unknown", "Unknown"},
        {"not a number", "1.x.0.0", "Unknown", "Unknown"},
        {"above a word", "65536.0.0.0", "Unknown", "Unknown"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(versionTextFromInfo(c.info, false), c.longForm);
        EXPECT_EQ(versionTextFromInfo(c.info, true), c.shortForm);
    }
}

TEST(Utilities, VersionOfTheRunningProgramAndOfOtherFiles) {
    QByteArray info;
    EXPECT_TRUE(ReadVersionInfo(info, vfkProgram));
    EXPECT_EQ(info, "1.0.0.1");
    EXPECT_FALSE(ReadVersionInfo(info, vfkProgram, "/bin/sh"));
    // A failed read empties info, so the version read before does not linger.
    EXPECT_TRUE(info.isEmpty());
    EXPECT_FALSE(ReadVersionInfo(info, 7));

    EXPECT_EQ(GetVersionText(false), "1.0.0.1");
    EXPECT_EQ(GetVersionText(true), "1.0");
    // The cache is keyed by kind: a new kind reads again, the same kind keeps the first answer.
    EXPECT_EQ(GetVersionText(false, vfkModule, "/bin/sh"), "Unknown");
    // No file is named here, yet the answer is still that for /bin/sh, because the kind has not
    // changed since the previous call.
    EXPECT_EQ(GetVersionText(false, vfkModule), "Unknown");
    EXPECT_EQ(GetVersionText(false, vfkProgram), "1.0.0.1");
}
