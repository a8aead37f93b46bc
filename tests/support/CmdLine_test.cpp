/*
 * Checks how switches are found among the program's arguments and how the value attached to one is
 * read. The tables pass argument lists directly, with a program path put in front as the functions
 * expect; the last test reads the real command line of the process.
 */
#include "support/CmdLine.h"

#include <gtest/gtest.h>

// The first character is dropped on both sides and the rest must match in full, ignoring ASCII
// case only. "+AUTORUN" thus matches "/AutoRun", but "--AutoRun" leaves "-AutoRun" and does not.
TEST(CmdLine, HasSwitchIgnoresFirstCharacterAndAsciiCase) {
    struct Case {
        const char* name;
        QStringList args;  // without the program path
        const char* switchText;
        bool expected;
    } cases[] = {
        {"same", {"/AutoRun"}, "/AutoRun", true},
        {"dash, lower case", {"-autorun"}, "/AutoRun", true},
        {"any first character", {"+AUTORUN"}, "/AutoRun", true},
        {"switch's own first character ignored", {"xFOO"}, "-Foo", true},
        {"among others", {"dst=x", "/DownloadFirst", "/AutoRun"}, "/AutoRun", true},
        {"anything after the name", {"/AutoRun:1"}, "/AutoRun", false},
        {"shorter", {"/Auto"}, "/AutoRun", false},
        {"absent", {"/DownloadFirst"}, "/AutoRun", false},
        {"no arguments", {}, "/AutoRun", false},
        {"double dash is not a switch prefix", {"--AutoRun"}, "/AutoRun", false},
        {"non-ASCII case differs", {QString::fromUtf8("/\xC3\x84")}, "/\xC3\xA4", false},
        {"program path never searched", {}, "/prog", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QStringList args = c.args;
        // The first entry is never searched: the last case asks for exactly this text and expects
        // false.
        args.prepend("/prog");
        EXPECT_EQ(CmdLineHasSwitch(args, QString::fromUtf8(c.switchText)), c.expected);
    }
}

TEST(CmdLine, SwitchValueFindsTheFirstCarrier) {
    struct Case {
        const char* name;
        QStringList args;
        bool found;
        const char* value;
    } cases[] = {
        {"colon", {"-PelldorsMapRoot:/srv/map"}, true, "/srv/map"},
        {"equals, any case", {"/pelldorsmaproot=/srv/map"}, true, "/srv/map"},
        {"bare option", {"-PelldorsMapRoot"}, true, ""},
        {"value keeps later separators", {"-PelldorsMapRoot=a=b:c"}, true, "a=b:c"},
        {"first match wins", {"-PelldorsMapRoot=one", "-PelldorsMapRoot=two"}, true, "one"},
        {"other character after the name is passed over",
         {"-PelldorsMapRootX=1", "/PelldorsMapRoot:2"},
         true,
         "2"},
        {"needs dash or slash", {"+PelldorsMapRoot=1", "PelldorsMapRoot=1"}, false, ""},
        {"shorter argument", {"-Pelldors"}, false, ""},
        {"absent", {"/AutoRun"}, false, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QStringList args = c.args;
        args.prepend("/prog");
        // The old content shows that value is overwritten in every case, and emptied when nothing
        // is found.
        QString value = "stale";
        EXPECT_EQ(CmdLineSwitchValue(args, "PelldorsMapRoot", value), c.found);
        EXPECT_EQ(value, QString::fromUtf8(c.value));
        // This form returns an empty string both for a bare option and for a missing one; only the
        // form with the bool tells them apart.
        EXPECT_EQ(CmdLineSwitchValue(args, "PelldorsMapRoot"), QString::fromUtf8(c.value));
    }
}

TEST(CmdLine, WithoutApplicationObjectReadsTheProcessCommandLine) {
    const QStringList args = CmdLineArguments();
    // first() below needs a list that is not empty.
    ASSERT_FALSE(args.isEmpty());
    EXPECT_TRUE(args.first().endsWith("CmdLine_test"));
    EXPECT_FALSE(CmdLineHasSwitch("/NoSuchSwitchGiven"));
}
