// Keyed XML documents: path parsing, lookups with and without context, variables, load/save/validation,
// the update protocol across real processes, and schema-summary validation.
#include "configmap/PelldorXmlDoc.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include "common/TestFiles.h"
#include <sys/stat.h>

using namespace configmap;

namespace {

// Path of this test binary. main() sets it before any test runs, and startHelper() uses it to
// launch the same program again as a helper process.
QString g_selfPath;

using testfiles::readFile;
using testfiles::writeFile;

// Looks every 10 ms until the file exists, and gives up once more than `ms` milliseconds have
// passed. Existence is tested before the time, so a file that is already there succeeds at once.
// It tells nothing about the content, which may still be on its way; callers use the files purely
// as signals.
bool waitForFile(const QString& path, int ms = 10000) {
    QElapsedTimer t;
    t.start();
    while (!QFile::exists(path)) {
        if (t.elapsed() > ms) return false;
        QThread::msleep(10);
    }
    return true;
}

// Master copy of the fixture document. The order of the elements matters to the tests: under group
// G, Key2File[2] is plain.xml and Key2File[4] is the V entry, and H is KeyGroup[2]. Samples refers
// to Root, so Root counts as used, while no value mentions Num. Self names itself, and Ping and
// Pong name each other, which gives the two endless expansions.
const char* kKeybox = R"(<?xml version="1.0" encoding="UTF-8"?>
<PMKeybox>
    <Variables begin="{" end="}">
        <Var name="Root" value="/data"/>
        <Var name="Samples" value="{Root}/samples"/>
        <Var name="Self" value="{Self}x"/>
        <Var name="Ping" value="{Pong}"/>
        <Var name="Pong" value="{Ping}"/>
        <Var name="Ctx" value="plain"/>
        <Var name="Ctx" value="dev" context="Dev"/>
        <Var name="Num" value="42"/>
    </Variables>
    <KeyGroups>
        <KeyGroup name="G" context="Dev">
            <Keys>
                <Key2File name="K" filename="ctx.xml" context="Dev"/>
                <Key2File name="K" filename="plain.xml"/>
                <Key2File name="P" filename="prod.xml" context="Prod"/>
                <Key2File name="V" filename="{Samples}/v.xml"/>
            </Keys>
        </KeyGroup>
        <KeyGroup name="H"/>
    </KeyGroups>
</PMKeybox>
)";

// Gives each test its own temporary folder with a fresh copy of kKeybox, so a test may edit, save
// or lock the file without affecting the others.
class DocFixture : public ::testing::Test {
protected:
    // A fatal failure here, also one inside writeFile(), makes GoogleTest skip the test body, so
    // the tests can rely on m_file being there.
    void SetUp() override {
        ASSERT_TRUE(m_dir.isValid());
        m_file = m_dir.filePath(QStringLiteral("PMKeybox.xml"));
        writeFile(m_file, kKeybox);
    }
    // Loads m_file into a new document. `contextDefault` is the context that lookups use when
    // their TContextUsage asks for one; the attribute carrying it is named "context".
    std::unique_ptr<TPelldorXmlDoc> loaded(const QString& contextDefault = QString()) {
        auto doc = std::make_unique<TPelldorXmlDoc>(m_file, QStringLiteral("PMKeybox"), contextDefault,
                                                    QStringLiteral("context"));
        // EXPECT instead of ASSERT, because ASSERT needs a function returning void. A document
        // that failed to load is therefore still returned, with the failure recorded.
        EXPECT_TRUE(doc->LoadFile()) << doc->LastError().toStdString();
        return doc;
    }
    QTemporaryDir m_dir;
    QString m_file;
};

// Runs `fn` and returns the message of the EPelldorException it raises. Without an exception the
// marker text comes back, which matches none of the expected messages, so a missing error shows up
// in the comparison. Other exception types pass through.
QString raisedText(const std::function<void()>& fn) {
    try {
        fn();
    } catch (const EPelldorException& e) {
        return e.message();
    }
    return QStringLiteral("<no exception>");
}

}  // namespace

// ---------------------------------------------------------------------------------------------------

TEST(XPathParser, ValidAndInvalidTexts) {
    struct Case {
        const char* text;
        // Counted from 1, so "A-B" gives 2 for the dash. It is where the parser gave up, which can
        // lie after the first odd character: "A[x]" gives 4, the closing bracket, and "A/" gives
        // 2, its last character.
        int errorPos;  // 0: valid
        // Number of path steps expected. Rejected texts expect 0 even when a good step came first,
        // as in "A//B", so a failed parse must not leave partial steps behind.
        int steps;
    } cases[] = {
        {"", 0, 0},
        {"A", 0, 1},
        {"KeyGroups/KeyGroup[@name=\"Verlox4\"]/Keys/Key2File", 0, 4},
        {"A [@n = 'v' ]", 0, 1},
        {"A[2]", 0, 1},
        {"A[1][@n=\"v\"]", 0, 1},
        {"A[x]", 4, 0},
        {"A[@n='v]", 8, 0},
        {"A-B", 2, 0},
        {"/A", 1, 0},
        {"A/", 2, 0},
        {"A[@n=v]", 7, 0},
        {"A[@=\"v\"]", 4, 0},
        {"A[@n\"v\"]", 4, 0},
        {"A[@n=\"v\"", 8, 0},
        {"A[@a b=\"v\"]", 6, 0},
        {"A//B", 3, 0},
        {"A B[]", 5, 0},
        {"A[12", 4, 0},
        {"A\xC3\xA9", 2, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        TXPathElements steps;
        // Starts at -1 so that a parser that forgot to set the position would fail in the valid
        // rows too, where 0 is expected.
        int pos = -1;
        const bool ok = ParseXPath(QString::fromUtf8(c.text), steps, pos);
        EXPECT_EQ(ok, c.errorPos == 0);
        EXPECT_EQ(pos, c.errorPos);
        EXPECT_EQ(steps.size(), c.steps);
    }
}

// Checks the content of the parsed steps, where the table above checks just their count: spaces
// inside a test are dropped, but a space inside the quotes belongs to the value.
TEST(XPathParser, StepDetails) {
    TXPathElements steps;
    int pos = 0;
    ASSERT_TRUE(ParseXPath(QStringLiteral("A [@n = 'v w' ]/B[3]"), steps, pos));
    ASSERT_EQ(steps.size(), 2);
    EXPECT_EQ(steps[0].xeTagName, QStringLiteral("A"));
    ASSERT_EQ(steps[0].xeAttributes.size(), 1);
    EXPECT_EQ(steps[0].xeAttributes[0].xaAttributeID, QStringLiteral("n"));
    EXPECT_EQ(steps[0].xeAttributes[0].xaAttributeValue, QStringLiteral("v w"));
    // Positions refer to the text as written, spaces included: "A", the space, "[" and "@" are the
    // first four characters.
    EXPECT_EQ(steps[0].xeAttributes[0].xaDefinitionStartAt, 4);
    // -1 stands for a step without a position test. A given position is kept as written, so B[3]
    // yields 3 in the next step.
    EXPECT_EQ(steps[0].xeTagPos, -1);
    EXPECT_EQ(steps[1].xeTagName, QStringLiteral("B"));
    EXPECT_EQ(steps[1].xeTagPos, 3);
}

// JoinPathParts() builds one path text from loose parts. A part starting with "@" takes the part
// after it as its value and becomes a test on the step before; other parts are joined with a
// single slash, whether or not they bring one along. So "A", "@n", 12 gives A[@n="12"], and a
// value holding a double quote is put in single quotes instead.
TEST(XPathParser, JoinedParts) {
    struct Case {
        const char* name;
        QVariantList parts;
        const char* text;
    } cases[] = {
        {"trailing slash", {"InstallFolders/", "Product"}, "InstallFolders/Product"},
        {"attribute tests",
         {"KeyGroups/KeyGroup", "@name", "Verlox4", "Keys/Key2File", "@name", "Install"},
         "KeyGroups/KeyGroup[@name=\"Verlox4\"]/Keys/Key2File[@name=\"Install\"]"},
        {"empty value drops the test", {"A", "@name", ""}, "A"},
        {"empty parts skipped", {"", "A", "", "B"}, "A/B"},
        {"values as text", {"A", "@n", 12, "@b", true}, "A[@n=\"12\"][@b=\"True\"]"},
        {"quote in value", {"A", "@n", "x\"y"}, "A[@n='x\"y']"},
        // The part after an attribute name is its value, whatever it looks like.
        {"value starting with @", {"Keys/Key2File", "@name", "@nosuch"}, "Keys/Key2File[@name=\"@nosuch\"]"},
        {"empty value keeps the next piece a piece",
         {"KeyGroups/KeyGroup", "@name", "", "/Keys/Key2File", "@name", "Install"},
         "KeyGroups/KeyGroup/Keys/Key2File[@name=\"Install\"]"},
        {"value with slash and brackets", {"A", "@n", "b/c[1]"}, "A[@n=\"b/c[1]\"]"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(JoinPathParts(c.parts).text, QString::fromUtf8(c.text));
    }
}

// ---------------------------------------------------------------------------------------------------

TEST_F(DocFixture, LookupsWithAndWithoutContext) {
    // Rows for the three context modes. The context filter applies to the last step: group G
    // carries context="Dev", yet a cxNone lookup passes through it to reach plain.xml. Positions
    // count all siblings of that name, context carriers included, so Key2File[2] is plain.xml
    // although ctx.xml comes first.
    struct Case {
        const char* name;
        QVariantList parts;
        TContextUsage usage;
        // Handed to the document's constructor by loaded(). The cxNone rows show that it is then
        // ignored: with "Prod" as default, P is still not found.
        const char* contextDefault;
        const char* filename;  // "" when nothing is found
        // Whether the match came through the context. An optional lookup for "Test" falls back to
        // plain.xml and gives false, while an empty default context matches the context-free entry
        // directly and gives true.
        bool contextUsed;
    } cases[] = {
        {"plain skips context carriers",
         {"KeyGroups/KeyGroup", "@name", "G", "Keys/Key2File", "@name", "K"},
         TContextUsage::cxNone,
         "Dev",
         "plain.xml",
         false},
        {"context wins",
         {"KeyGroups/KeyGroup", "@name", "G", "Keys/Key2File", "@name", "K"},
         TContextUsage::cxOptional,
         "Dev",
         "ctx.xml",
         true},
        {"optional falls back",
         {"KeyGroups/KeyGroup", "@name", "G", "Keys/Key2File", "@name", "K"},
         TContextUsage::cxOptional,
         "Test",
         "plain.xml",
         false},
        {"empty context finds context-free",
         {"KeyGroups/KeyGroup", "@name", "G", "Keys/Key2File", "@name", "K"},
         TContextUsage::cxOptional,
         "",
         "plain.xml",
         true},
        {"other context never plain",
         {"KeyGroups/KeyGroup", "@name", "G", "Keys/Key2File", "@name", "P"},
         TContextUsage::cxNone,
         "Prod",
         "",
         false},
        {"other context optional",
         {"KeyGroups/KeyGroup", "@name", "G", "Keys/Key2File", "@name", "P"},
         TContextUsage::cxOptional,
         "Dev",
         "",
         false},
        {"required matches",
         {"KeyGroups/KeyGroup", "@name", "G", "Keys/Key2File", "@name", "P"},
         TContextUsage::cxRequired,
         "Prod",
         "prod.xml",
         true},
        {"required without match",
         {"KeyGroups/KeyGroup", "@name", "G", "Keys/Key2File", "@name", "K"},
         TContextUsage::cxRequired,
         "Test",
         "",
         false},
        {"explicit context test",
         {"KeyGroups/KeyGroup", "@name", "G", "Keys/Key2File", "@name", "P", "@context", "Prod"},
         TContextUsage::cxNone,
         "",
         "prod.xml",
         false},
        {"absolute, any case",
         {"/pmkeybox/keygroups/KeyGroup", "@name", "G", "Keys/Key2File[2]"},
         TContextUsage::cxNone,
         "",
         "plain.xml",
         false},
        {"position",
         {"KeyGroups/KeyGroup/Keys/Key2File[4]"},
         TContextUsage::cxNone,
         "",
         "{Samples}/v.xml",
         false},
        {"position beyond count",
         {"KeyGroups/KeyGroup/Keys/Key2File[9]"},
         TContextUsage::cxNone,
         "",
         "",
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new document per row, because the default context is fixed at construction and
        // LastNode() and LastNodeContextUsed() keep the result of the previous lookup.
        auto doc = loaded(QString::fromUtf8(c.contextDefault));
        const pugi::xml_node node = doc->ZNode({}, c.parts, c.usage, false);
        // A null node reads as empty text, which is what the rows that find nothing expect.
        // attrText() returns the raw attribute, so the V entry is still "{Samples}/v.xml" here;
        // ZNodeAttr() is what expands variables.
        EXPECT_EQ(attrText(node, "filename"), QString::fromUtf8(c.filename));
        // Holds for failed lookups as well: LastNode() must then be null and not the node of an
        // earlier success.
        EXPECT_EQ(doc->LastNode(), node);
        // The flag is compared just for lookups that asked for a context; in the cxNone rows the
        // expected value is not used.
        if (c.usage != TContextUsage::cxNone) {
            EXPECT_EQ(doc->LastNodeContextUsed(), c.contextUsed);
        }
    }
}

TEST_F(DocFixture, LookupMisuseRaises) {
    auto doc = loaded();
    // A real node to start from, needed by the rows that combine a start node with an absolute
    // path or with no path at all.
    const pugi::xml_node groups = doc->ZNode({}, {"KeyGroups"}, TContextUsage::cxNone, false);
    ASSERT_TRUE(groups);
    struct Case {
        const char* name;
        // The calls are stored as lambdas and run later in the loop, so that each one is made
        // inside raisedText(). They capture `doc` and `groups` by reference.
        std::function<void()> fn;
        const char* message;
    } cases[] = {
        {"wrong root", [&] { doc->ZNode({}, {"/Other/X"}, TContextUsage::cxNone, false); },
         "Method \"ZNodeCommon\" reports: Error finding node because requested root \"Other\" is invalid. "
         "Correct "
         "root is \"PMKeybox\". Requested XPath was \"/Other/X\"."},
        {"absolute with start node", [&] { doc->ZNode(groups, {"/KeyGroup"}, TContextUsage::cxNone, false); },
         "Method \"ZNodeCommon\" reports: Relative XPath required when StartNode is not nil. Do not start "
         "\"/KeyGroup\" with \"/\"."},
        {"syntax", [&] { doc->ZNode({}, {"A-B"}, TContextUsage::cxNone, false); },
         "Method \"GetXPathElements\" reports: Invalid Syntax in XPath \"A-B\" at position \"2\""},
        {"blank with context", [&] { doc->ZNode(groups, {}, TContextUsage::cxRequired, false); },
         "Method \"ZCNodeCommon\" reports: XPath cannot be blank when using context. Error occurred with "
         "StartNode=\"/PMKeybox/KeyGroups\" XPath=\"[]\" ContextUsage=\"cxRequired\"."},
        {"inherited load", [&] { doc->LoadFromFile(QStringLiteral("x")); },
         "Method \"LoadFromFile\" reports: \"LoadFromFile\" cannot be used with class  TPelldorXmlDocument. "
         "Use "
         "\"LoadFile\" instead."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The whole message is compared, including spacing and the method name at its start, so
        // any change of wording in the library has to be repeated in the table.
        EXPECT_EQ(raisedText(c.fn), QString::fromUtf8(c.message));
    }
    // With no error details allowed, the same syntax error loses its "Method ... reports:" start
    // and begins with "PM Error:" instead.
    doc->setErrorDetailAllowed({});
    EXPECT_EQ(raisedText([&] { doc->ZNode({}, {"A-B"}, TContextUsage::cxNone, false); }),
              QStringLiteral("PM Error: Invalid Syntax in XPath \"A-B\" at position \"2\""));
}

TEST_F(DocFixture, QuotedValuesAreComparedLiterally) {
    auto doc = loaded();
    // Holds both kinds of quote and path syntax. Pasted unescaped into [@name="..."], it would end
    // the test after "a" and continue with a child step x. The checks below show that it stays one
    // literal value.
    const QString tricky = QStringLiteral("a\"]/x[@b='y");
    // The value to store comes before the attribute name, so this writes v="1". The final true
    // allows missing elements to be created, which is needed here because no group has this name
    // yet.
    ASSERT_TRUE(doc->ZNodeAttrSave({}, {"KeyGroups/KeyGroup", "@name", tricky}, TContextUsage::cxNone, "1",
                                   QStringLiteral("v"), true));
    const pugi::xml_node node =
        doc->ZNode({}, {"KeyGroups/KeyGroup", "@name", tricky}, TContextUsage::cxNone, false);
    ASSERT_TRUE(node);
    EXPECT_EQ(attrText(node, "name"), tricky);
    // No x element may have appeared under a group, as it would have if the value had been read as
    // more path.
    EXPECT_EQ(doc->ZNode({}, {"KeyGroups/KeyGroup/x"}, TContextUsage::cxNone, false), pugi::xml_node());
    // A value that starts with "@" is compared like any other: it finds nothing here and creates an
    // element of exactly that name.
    for (const char* value : {"@x", "@name", "=", "[1]", "/"}) {
        SCOPED_TRACE(value);
        // The lookup without creation has to come first, since the call after it adds an element
        // with this very name.
        EXPECT_FALSE(doc->ZNode({}, {"KeyGroups/KeyGroup", "@name", value}, TContextUsage::cxNone, false));
        const pugi::xml_node made =
            doc->ZNode({}, {"KeyGroups/KeyGroup", "@name", value}, TContextUsage::cxNone, true);
        ASSERT_TRUE(made);
        EXPECT_EQ(attrText(made, "name"), QString::fromUtf8(value));
        // One attribute means that the value was used up by the name test; had "@name" or "@x"
        // been read as a further test, a second attribute would be expected here.
        EXPECT_FALSE(made.first_attribute().next_attribute());
    }
}

// Creating under a required context adds the context attribute to the new element. The context has
// to stay last even though filename is written after the element was made, which gives the order
// name, filename, context.
TEST_F(DocFixture, CreationAndContextAttributeLast) {
    auto doc = loaded(QStringLiteral("Prod"));
    const QVariantList parts{"KeyGroups/KeyGroup", "@name", "New", "Keys/Key2File", "@name", "X"};
    ASSERT_TRUE(
        doc->ZNodeAttrSave({}, parts, TContextUsage::cxRequired, "x.xml", QStringLiteral("filename"), true));
    // LastNode() is the element that the save just created or found, so it need not be looked up
    // again.
    const pugi::xml_node node = doc->LastNode();
    ASSERT_TRUE(node);
    EXPECT_STREQ(node.first_attribute().name(), "name");
    EXPECT_STREQ(node.last_attribute().name(), "context");
    EXPECT_STREQ(node.last_attribute().value(), "Prod");
    // Reads the value back with the same parts and context, which proves that a created element
    // can be found again under the rules that created it.
    EXPECT_EQ(doc->ZNodeAttr({}, parts, TContextUsage::cxRequired, QString(), QStringLiteral("filename"))
                  .toString(),
              QStringLiteral("x.xml"));
    // Without allow-create nothing appears.
    EXPECT_FALSE(doc->ZNodeAttrSave({}, {"Nope"}, TContextUsage::cxNone, "1", QStringLiteral("v"), false));
}

TEST_F(DocFixture, VariablesAndConversions) {
    // Expansion repeats until no known variable is left: "{Samples}/x" becomes "{Root}/samples/x"
    // and then "/data/samples/x". Unknown names and unmatched delimiters stay as they are, without
    // a warning. A variable that leads back to itself has to stop with a warning.
    struct Case {
        const char* name;
        const char* text;
        const char* contextDefault;
        const char* expanded;
        bool warns;
    } cases[] = {
        {"nested", "{Samples}/x", "", "/data/samples/x", false},
        {"missing stays", "{Nope}/x", "", "{Nope}/x", false},
        {"no delimiters", "plain", "", "plain", false},
        {"context variable", "{Ctx}", "Dev", "dev", false},
        {"context fallback", "{Ctx}", "Test", "plain", false},
        {"end before begin", "}{Root", "", "}{Root", false},
        {"self reference", "{Self}", "", "{Self}xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx", true},
        {"mutual reference", "{Ping}", "", "{Ping}", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto doc = loaded(QString::fromUtf8(c.contextDefault));
        const QString result = doc->ExpandVarsIn(QString::fromUtf8(c.text));
        // For circular variables the resulting text is not compared; those rows check that
        // expansion ends and that it leaves a warning.
        if (!c.warns) {
            EXPECT_EQ(result, QString::fromUtf8(c.expanded));
        }
        EXPECT_EQ(!doc->Warnings().isEmpty(), c.warns)
            << doc->Warnings().join(QLatin1Char('|')).toStdString();
        if (c.warns) {
            EXPECT_TRUE(doc->Warnings().front().startsWith(QStringLiteral("Variable \"")));
        }
    }
    // Starts again with an empty warning list, because the checks below count the warnings
    // exactly.
    auto doc = loaded();
    // Unlike attrText(), ZNodeAttr() expands variables in what it reads: the stored
    // "{Samples}/v.xml" comes back as a full path.
    EXPECT_EQ(doc->ZNodeAttr({}, {"KeyGroups/KeyGroup/Keys/Key2File", "@name", "V"}, TContextUsage::cxNone,
                             QString(), QStringLiteral("filename")),
              QVariant(QStringLiteral("/data/samples/v.xml")));
    // The type of the default value decides the type of the result: with the int 0 as default, the
    // text "42" is returned as the number 42.
    EXPECT_EQ(doc->ZNodeAttr({}, {"Variables/Var", "@name", "Num"}, TContextUsage::cxNone, 0,
                             QStringLiteral("value")),
              QVariant(42));
    EXPECT_TRUE(doc->Warnings().isEmpty());
    // "/data" cannot become an int, so the default 7 is returned and the reason is added to the
    // warnings instead of being raised.
    EXPECT_EQ(doc->ZNodeAttr({}, {"Variables/Var", "@name", "Root"}, TContextUsage::cxNone, 7,
                             QStringLiteral("value")),
              QVariant(7));
    ASSERT_EQ(doc->Warnings().size(), 1);
    EXPECT_EQ(doc->Warnings().front(),
              QStringLiteral(
                  "Error reading value for attribute \"value\" in XPath \"/Variables/Var[@name=\"Root\"]\": "
                  "Error converting value \"/data\" to a variant type of \"int\""));
    // The attribute was there and merely failed to convert. This flag lets a caller tell that case
    // from a missing attribute, which also returns the default but gives false below.
    EXPECT_TRUE(doc->LastNodeAttrFound());
    EXPECT_EQ(doc->ZNodeAttr({}, {"Variables/Var", "@name", "Root"}, TContextUsage::cxNone, "d",
                             QStringLiteral("none")),
              QVariant("d"));
    EXPECT_FALSE(doc->LastNodeAttrFound());
}

TEST_F(DocFixture, SavingAndDeletingVariables) {
    // The steps below share this one document and build on each other, so their order matters.
    auto doc = loaded();
    // The delimiters are in use, so they cannot change.
    EXPECT_FALSE(doc->SaveVarDelimiters(QStringLiteral("$("), QStringLiteral(")")));
    EXPECT_TRUE(doc->LastError().startsWith(QStringLiteral("Cannot save the new Var Delimeters")));
    // Saving the delimiters that are already set is allowed even while variables use them, since
    // nothing would change.
    EXPECT_TRUE(doc->SaveVarDelimiters(QStringLiteral("{"), QStringLiteral("}")));
    // A variable in use cannot go; an unused one can; a missing one is fine.
    EXPECT_FALSE(doc->DeleteVar({}, QStringLiteral("Root")));
    EXPECT_EQ(doc->LastError(),
              QStringLiteral(
                  "Cannot delete variable \"Root\" on node \"/PMKeybox\" as this variable is being used."));
    EXPECT_TRUE(doc->DeleteVar({}, QStringLiteral("Num")));
    // An unknown variable reads as empty text, so this shows that Num is gone.
    EXPECT_EQ(doc->VarValue(QStringLiteral("Num")), QString());
    EXPECT_TRUE(doc->DeleteVar({}, QStringLiteral("Nope")));
    // A key-group variable goes to a Variables element that becomes the group's first child.
    const pugi::xml_node group =
        doc->ZNode({}, {"KeyGroups/KeyGroup", "@name", "G", "@context", "Dev"}, TContextUsage::cxNone, false);
    // G carries a context itself, and as the last step of a cxNone lookup it would be skipped.
    // That is why the path above tests the context attribute explicitly.
    ASSERT_TRUE(group);
    ASSERT_TRUE(doc->SaveVar(group, QStringLiteral("Local"), QStringLiteral("v1")));
    EXPECT_STREQ(group.first_child().name(), "Variables");
    EXPECT_EQ(attrText(group.first_child().first_child(), "value"), QStringLiteral("v1"));

    // A document without a Variables element. The file is written after construction, because the
    // constructor just takes the path and nothing is read before LoadFile().
    TPelldorXmlDoc bare(m_dir.filePath(QStringLiteral("bare.xml")), QStringLiteral("R"), QString(),
                        QStringLiteral("context"));
    writeFile(bare.FileSpec(), "<R><A/></R>");
    ASSERT_TRUE(bare.LoadFile());
    // Variables need delimiters first: the same SaveVar() call succeeds further down, once
    // SaveVarDelimiters() has set them.
    EXPECT_FALSE(bare.SaveVar({}, QStringLiteral("X"), QStringLiteral("1")));
    EXPECT_TRUE(bare.LastError().startsWith(QStringLiteral("Error Saving Variable \"X\": Var Delimiters")));
    // Delimiters may have several characters and may share some: the end mark "%;" starts with the
    // begin mark "%". "a%X%;b" must still be read as a, the variable X, then b.
    ASSERT_TRUE(bare.SaveVarDelimiters(QStringLiteral("%"), QStringLiteral("%;")));
    ASSERT_TRUE(bare.SaveVar({}, QStringLiteral("X"), QStringLiteral("1")));
    EXPECT_STREQ(bare.Root().first_child().name(), "Variables");
    EXPECT_EQ(bare.ExpandVarsIn(QStringLiteral("a%X%;b")), QStringLiteral("a1b"));
}

// ---------------------------------------------------------------------------------------------------

TEST(PelldorXmlDocFiles, LoadFailures) {
    QTemporaryDir dir;
    // Different ways for a load to fail. The root name must match exactly, case included, although
    // lookups accept "/pmkeybox" in any case.
    struct Case {
        const char* name;
        const char* content;  // nullptr: no file
        const char* xsdUrl;
        // Start of the reason only, so that the parser's own wording after "XML parse error: " can
        // differ.
        const char* reasonStart;
    } cases[] = {
        {"missing", nullptr, "", "File not found"},
        {"malformed", "<PMKeybox><a></PMKeybox>", "", "XML parse error: "},
        {"empty", "", "", "XML parse error: "},
        {"wrong root", "<Other/>", "",
         "Validation failed\r\nInvalid root node found. Root node name is \"Other\" but should be "
         "\"PMKeybox\"."},
        {"root name case", "<pmkeybox/>", "", "Validation failed\r\nInvalid root node found."},
        {"schema location",
         "<PMKeybox xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" "
         "xsi:noNamespaceSchemaLocation=\"b.xsd\"/>",
         "a.xsd",
         "Validation failed\r\nInvalid value in root node attribute \"xsi:noNamespaceSchemaLocation\". "
         "Attribute value "
         "is \"b.xsd\" but should be \"a.xsd\"."},
    };
    int i = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A separate name per row (f0.xml, f1.xml and so on), so no row finds a file left by
        // another.
        const QString file = dir.filePath(QStringLiteral("f%1.xml").arg(i++));
        // A null content leaves the file out, while "" writes an empty one. The two must fail
        // differently, as not found and as a parse error.
        if (c.content) writeFile(file, c.content);
        TPelldorXmlDoc doc(file, QStringLiteral("PMKeybox"), QString(), QStringLiteral("context"));
        QString err;
        // This form of SetXsdSummary() sets the expected schema location without giving any
        // element rules; it has to be called before the load that checks it.
        if (*c.xsdUrl) {
            ASSERT_TRUE(doc.SetXsdSummary(QString::fromUtf8(c.xsdUrl), false, false, err));
        }
        EXPECT_FALSE(doc.LoadFile());
        EXPECT_FALSE(doc.XmlOK());
        const QString prefix = QStringLiteral("Unable to load file: \r\nReason: ");
        EXPECT_TRUE(doc.LastError().startsWith(prefix + QString::fromUtf8(c.reasonStart)))
            << doc.LastError().toStdString();
        EXPECT_TRUE(doc.LastError().endsWith(QStringLiteral("\r\nFilename: \"%1\"").arg(file)));
        // A failed load does not count as a load, so SaveFile() refuses and the file on disk
        // cannot be replaced by an incomplete document.
        EXPECT_TRUE(raisedText([&] {
                        doc.SaveFile();
                    }).endsWith(QStringLiteral("SaveFile not allowed unless LoadFile used first")));
    }
}

// A tree this deep would exhaust the call stack of code that calls itself once per level, so
// loading, the search for delimiters and the removal of empty nodes all have to cope without that.
TEST(PelldorXmlDocFiles, BadInputNeverCrashes) {
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("deep.xml"));
    QByteArray deep;
    const int depth = 200000;
    deep.append("<PMKeybox>");
    for (int i = 0; i < depth; ++i) deep.append("<a>");
    for (int i = 0; i < depth; ++i) deep.append("</a>");
    deep.append("</PMKeybox>");
    writeFile(file, deep);
    TPelldorXmlDoc doc(file, QStringLiteral("PMKeybox"), QString(), QStringLiteral("context"));
    ASSERT_TRUE(doc.LoadFile()) << doc.LastError().toStdString();
    EXPECT_FALSE(doc.VarDelimitersInUse());
    // The loop below walks down to the innermost element, whose path would have 200001 steps.
    // XPathOfNode() has to refuse it with an error.
    pugi::xml_node bottom = doc.Root();
    while (bottom.first_child()) bottom = bottom.first_child();
    EXPECT_TRUE(
        raisedText([&] { doc.XPathOfNode(bottom); }).contains(QStringLiteral("XPathOfNode too long: \"")));
    // An element counts as empty once its children are gone, so the removal works its way up the
    // whole chain of <a> elements. The root itself stays, without children.
    doc.setDeleteEmptyNodesOnSave(true);
    EXPECT_TRUE(doc.SaveFile()) << doc.LastError().toStdString();
    EXPECT_EQ(doc.Root().first_child(), pugi::xml_node());
}

TEST_F(DocFixture, SaveWritesIndentedUtf8AndNodePaths) {
    auto doc = loaded();
    ASSERT_TRUE(doc->ZNodeAttrSave({}, {"KeyGroups/KeyGroup", "@name", "H"}, TContextUsage::cxNone,
                                   "\xC3\xA9t\xC3\xA9", QStringLiteral("note"), false));
    ASSERT_TRUE(doc->SaveFile());
    const QByteArray text = readFile(m_file);
    // Eight spaces are two levels of four. The accented letters must be stored as UTF-8 bytes and
    // not as character references.
    EXPECT_TRUE(text.contains("\n        <KeyGroup name=\"H\" note=\"\xC3\xA9t\xC3\xA9\" />"))
        << text.toStdString();
    // Saving also updates what the document remembers about the file; otherwise its own write
    // would look like a change made by someone else.
    EXPECT_FALSE(doc->HasChangedOnDisk());
    const pugi::xml_node h =
        doc->ZNode({}, {"KeyGroups/KeyGroup", "@name", "H"}, TContextUsage::cxNone, false);
    // H is the second KeyGroup, hence [2]. KeyGroups has no siblings of its name and gets no
    // number.
    EXPECT_EQ(doc->XPathOfNode(h), QStringLiteral("/PMKeybox/KeyGroups/KeyGroup[2]"));
    EXPECT_EQ(doc->FullXPath(h, QStringLiteral("Keys")),
              QStringLiteral("/PMKeybox/KeyGroups/KeyGroup[2]/Keys"));
    // Without a node the path gets just a leading slash, and the root name is not added.
    EXPECT_EQ(doc->FullXPath({}, QStringLiteral("Keys")), QStringLiteral("/Keys"));
}

// ---------------------------------------------------------------------------------------------------
// Update protocol

namespace {

struct ReloadCounter : IPelldorDocOwner {
    int reloads = 0;
    TErrorDetailAllowedSet ownerErrorDetailAllowed() const override { return TErrorDetailAllowedSet::all(); }
    bool ownerIsKey() const override { return true; }
    QString ownerKeyDesc() const override { return QStringLiteral("TempKey[0]"); }
    int ownerKeyIndex() const override { return 0; }
    void ownerFileReloaded() override { ++reloads; }
};

// Runs this test binary as a second process in one of the helper modes handled by main().
QProcess* startHelper(const QStringList& args) {
    // The caller owns the returned process. A failed start is not reported here; it shows up when
    // the caller's wait for a file or for the end of the process fails.
    auto* p = new QProcess;
    p->start(g_selfPath, args);
    p->waitForStarted();
    return p;
}

}  // namespace

// Walks through the wrong orders of calls. BeginUpdate() must come first, must not be repeated,
// and shuts out LoadFile() and SaveFile() until EndUpdate() or CancelUpdate() closes the update.
TEST_F(DocFixture, UpdateProtocolMisuse) {
    auto doc = loaded();
    EXPECT_TRUE(raisedText([&] {
                    doc->EndUpdate();
                }).endsWith(QStringLiteral("Invalid use of EndUpdate - BeginUpdate must be called first.")));
    EXPECT_TRUE(
        raisedText([&] {
            doc->CancelUpdate();
        }).endsWith(QStringLiteral("Invalid use of CancelUpdate - BeginUpdate must be called first.")));
    // Set to true beforehand, so the check below proves that BeginUpdate() writes false when the
    // file has not changed.
    bool reloaded = true;
    ASSERT_TRUE(doc->BeginUpdate(reloaded));
    EXPECT_FALSE(reloaded);
    EXPECT_TRUE(raisedText([&] {
                    doc->BeginUpdate(reloaded);
                }).endsWith(QStringLiteral("BeginUpdate has already been called.")));
    EXPECT_TRUE(raisedText([&] { doc->LoadFile(); })
                    .endsWith(QStringLiteral("Invalid use of LoadFile - because BeginUpdate has been called "
                                             "and EndUpdate or CancelUpdate has not.")));
    EXPECT_TRUE(raisedText([&] { doc->SaveFile(); }).contains(QStringLiteral("Invalid use of SaveFile")));
    // Closes the open update, so that the last check fails because of the edit and not because an
    // update is still running.
    doc->CancelUpdate();
    // An edit made outside an update. BeginUpdate() may reload the file, so it refuses to start
    // while the document has changes of its own.
    doc->ZNodeAttrSave({}, {"KeyGroups"}, TContextUsage::cxNone, "1", QStringLiteral("x"), false);
    EXPECT_EQ(raisedText([&] { doc->BeginUpdate(reloaded); }),
              QStringLiteral("Method \"BeginUpdate\" reports: Changes to document content are not allowed "
                             "before calling BeginUpdate"));
}

TEST_F(DocFixture, EndUpdateWritesInPlaceKeepingModeAndRestoresWhenInvalid) {
    ::chmod(QFile::encodeName(m_file).constData(), 0640);
    // The mode was set to 0640 before loading, so that it can be compared after the save.
    // Replacing the file with a newly created one could lose it.
    auto doc = loaded();
    bool reloaded = false;
    ASSERT_TRUE(doc->BeginUpdate(reloaded));
    ASSERT_TRUE(doc->ZNodeAttrSave({}, {"KeyGroups/KeyGroup", "@name", "H"}, TContextUsage::cxNone, "1",
                                   QStringLiteral("x"), false));
    ASSERT_TRUE(doc->EndUpdate()) << doc->LastError().toStdString();
    EXPECT_TRUE(readFile(m_file).contains("<KeyGroup name=\"H\" x=\"1\" />"));
    struct stat st {};
    ASSERT_EQ(::stat(QFile::encodeName(m_file).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u);
    // Looks at hidden files too: no temporary file may remain next to the document.
    EXPECT_EQ(QDir(m_dir.path()).entryList(QDir::Files | QDir::Hidden).filter(QStringLiteral("tmp")).size(),
              0);

    const QByteArray before = readFile(m_file);
    ASSERT_TRUE(doc->BeginUpdate(reloaded));
    // Renames the root through the pugi node, which needs no lookup and is not checked at this
    // point. Validation in EndUpdate() is the first to notice.
    doc->Root().set_name("Broken");
    EXPECT_FALSE(doc->EndUpdate());
    EXPECT_TRUE(doc->LastError().startsWith(
        QStringLiteral("Unable to EndUpdate for file: \r\nReason: Validation failed\r\n")));
    // A rejected update is undone completely: the document in memory is back to its earlier state,
    // the file has the same bytes, and the update is closed without a call to CancelUpdate().
    EXPECT_STREQ(doc->Root().name(), "PMKeybox");
    EXPECT_EQ(readFile(m_file), before);
    EXPECT_FALSE(doc->UpdateInProgress());
}

TEST_F(DocFixture, SecondProcessHoldingTheLock) {
    // Two marker files keep the processes in step: the helper creates `ready` once it holds the
    // lock, and gives the lock up when this test creates `release`.
    const QString ready = m_dir.filePath(QStringLiteral("ready"));
    const QString release = m_dir.filePath(QStringLiteral("release"));
    // The unique_ptr also covers an early return from a failed ASSERT: destroying a QProcess kills
    // a process that is still running.
    std::unique_ptr<QProcess> helper(startHelper({QStringLiteral("--hold-lock"), m_file, ready, release}));
    ASSERT_TRUE(waitForFile(ready)) << helper->readAllStandardError().toStdString();
    auto doc = loaded();
    bool reloaded = true;
    // A lock held elsewhere is not an error: BeginUpdate() returns false with an empty
    // LastError(). The update still counts as in progress, so it has to be closed before the next
    // attempt.
    EXPECT_FALSE(doc->BeginUpdate(reloaded));
    EXPECT_TRUE(doc->LastError().isEmpty());
    EXPECT_TRUE(doc->UpdateInProgress());
    EXPECT_FALSE(doc->EndUpdate());  // no lock held: nothing may be written
    writeFile(release, "x");
    // Waiting for the helper to end ensures that the lock is free again. Only then must the second
    // BeginUpdate() succeed.
    ASSERT_TRUE(helper->waitForFinished(10000));
    EXPECT_EQ(helper->exitCode(), 0);
    ASSERT_TRUE(doc->BeginUpdate(reloaded));
    doc->CancelUpdate();
}

TEST_F(DocFixture, ChangeByAnotherProcessIsReloadedAtBeginUpdate) {
    // Has to be loaded before the helper runs, so that this copy is out of date when the update
    // begins.
    auto doc = loaded();
    ReloadCounter owner;
    doc->setOwner(&owner);
    std::unique_ptr<QProcess> helper(
        startHelper({QStringLiteral("--add-group"), m_file, QStringLiteral("FromOther")}));
    ASSERT_TRUE(helper->waitForFinished(10000));
    ASSERT_EQ(helper->exitCode(), 0) << helper->readAllStandardError().toStdString();
    EXPECT_TRUE(doc->HasChangedOnDisk());
    bool reloaded = false;
    ASSERT_TRUE(doc->BeginUpdate(reloaded));
    EXPECT_TRUE(reloaded);
    // The owner is told exactly once per reload, so that it can refresh what it took from the old
    // content.
    EXPECT_EQ(owner.reloads, 1);
    ASSERT_TRUE(doc->ZNodeAttrSave({}, {"KeyGroups/KeyGroup", "@name", "Mine"}, TContextUsage::cxNone, "1",
                                   QStringLiteral("x"), true));
    ASSERT_TRUE(doc->EndUpdate());
    const QByteArray text = readFile(m_file);
    // Both groups must be present. Without the reload, EndUpdate() would write the old copy plus
    // "Mine" and the helper's group would be lost.
    EXPECT_TRUE(text.contains("FromOther"));
    EXPECT_TRUE(text.contains("Mine"));
}

// Four processes add 15 groups each to the same file, 60 in all. One writer working from an
// outdated copy would wipe out groups of another, and the lookups at the end would miss them.
TEST_F(DocFixture, ConcurrentWritersLoseNothing) {
    QList<QProcess*> helpers;
    for (int i = 0; i < 4; ++i)
        helpers << startHelper(
            {QStringLiteral("--add-groups"), m_file, QStringLiteral("P%1_").arg(i), QStringLiteral("15")});
    for (QProcess* p : helpers) {
        // EXPECT keeps the loop going after a failure, so the remaining processes are still waited
        // for and deleted.
        EXPECT_TRUE(p->waitForFinished(60000));
        EXPECT_EQ(p->exitCode(), 0) << p->readAllStandardError().toStdString();
        delete p;
    }
    auto doc = loaded();
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 15; ++j) {
            // The names follow runHelper(), which appends the running number to the prefix: prefix
            // "P2_" and number 7 give "P2_7".
            SCOPED_TRACE(QStringLiteral("P%1_%2").arg(i).arg(j).toStdString());
            EXPECT_TRUE(doc->ZNode({},
                                   {"KeyGroups/KeyGroup", "@name", QStringLiteral("P%1_%2").arg(i).arg(j)},
                                   TContextUsage::cxNone, false));
        }
}

// ---------------------------------------------------------------------------------------------------
// Schema summary

namespace {

// The order of the children is the order required in the document, and an element without children
// here, such as Var or Key2File, may have none there either. The attributes of the outer element
// give the schema location and two settings, which InstallErrors reads back.
const char* kSummary = R"(<XsdSummary xsd="k.xsd" contextSupported="true" deleteEmptyNodes="false">
  <PMKeybox>
    <Variables><Var/></Variables>
    <KeyGroups>
      <KeyGroup xsNameAttribute="name">
        <Variables><Var/></Variables>
        <Keys><Key2File/><Key2Folder/><Key2Value/></Keys>
      </KeyGroup>
    </KeyGroups>
  </PMKeybox>
</XsdSummary>)";

}  // namespace

TEST(XsdSummary, InstallErrors) {
    struct Case {
        const char* name;
        const char* text;
        const char* error;
    } cases[] = {
        {"empty", "", "SetXsdSummary failed: XsdSummaryAsString is empty"},
        {"not xml", "<a", "SetXsdSummary failed: XsdSummaryAsString is not valid xml"},
        {"no root", "<XsdSummary contextSupported=\"true\" deleteEmptyNodes=\"false\"/>",
         "SetXsdSummary failed: XsdSummary validation root node is missing"},
        {"wrong root",
         "<XsdSummary contextSupported=\"true\" deleteEmptyNodes=\"false\"><Other/></XsdSummary>",
         "SetXsdSummary failed: XsdSummary validation root node \"Other\" is invalid - should be "
         "\"PMKeybox\""},
        {"no contextSupported", "<XsdSummary deleteEmptyNodes=\"false\"><PMKeybox/></XsdSummary>",
         "SetXsdSummary failed: contextSupported=\"true|false\" must be specified in root node of "
         "XsdSummary"},
        {"bad deleteEmptyNodes",
         "<XsdSummary contextSupported=\"TRUE\" deleteEmptyNodes=\"yes\"><PMKeybox/></XsdSummary>",
         "SetXsdSummary failed: attribute deleteEmptyNodes=\"true|false\" must be  specified in the opening "
         "<XsdSummary...> tag"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // No file is needed, since a summary is installed before anything is loaded; the root name
        // is what the summary is checked against.
        TPelldorXmlDoc doc(QString(), QStringLiteral("PMKeybox"), QString(), QStringLiteral("context"));
        QString err;
        EXPECT_FALSE(doc.SetXsdSummary(QString::fromUtf8(c.text), err));
        EXPECT_EQ(err, QString::fromUtf8(c.error));
    }
    TPelldorXmlDoc doc(QString(), QStringLiteral("PMKeybox"), QString(), QStringLiteral("context"));
    QString err;
    EXPECT_FALSE(doc.SetXsdSummary(pugi::xml_node(), err));
    EXPECT_EQ(err, QStringLiteral("SetXsdSummary failed: \r\nXsdSummaryRootNodeToCopy is nil"));
    // The same document has just refused a null node. A failed attempt leaves nothing behind, so a
    // valid summary can still be installed.
    ASSERT_TRUE(doc.SetXsdSummary(QString::fromUtf8(kSummary), err)) << err.toStdString();
    EXPECT_EQ(doc.XsdUrl(), QStringLiteral("k.xsd"));
    EXPECT_TRUE(doc.ContextSupported());
    EXPECT_FALSE(doc.DeleteEmptyNodesOnSave());
    // A summary can be set once per document; even the identical text is refused the second time.
    EXPECT_FALSE(doc.SetXsdSummary(QString::fromUtf8(kSummary), err));
    EXPECT_EQ(err, QStringLiteral("SetXsdSummary failed: XsdSummary already set"));
}

TEST(XsdSummary, ValidationReports) {
    // The location is in capitals while the summary says k.xsd. The valid row loads all the same,
    // so upper and lower case do not matter here.
    const QString head = QStringLiteral(
        "<PMKeybox xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" "
        "xsi:noNamespaceSchemaLocation=\"K.XSD\">");
    // Elements may be left out, as Variables is in two of the rows, but those present must keep
    // the order of the summary. Comments between them are ignored.
    struct Case {
        const char* name;
        const char* body;
        const char* report;  // "" when valid
    } cases[] = {
        {"valid with comment between",
         "<Variables/><KeyGroups><KeyGroup name=\"a\"/><!-- c --><KeyGroup "
         "name=\"b\"><Keys><Key2File/></Keys></KeyGroup></KeyGroups>",
         ""},
        {"out of sequence", "<KeyGroups/><Variables/>",
         " Error encountered under: \"/PMKeybox\"\r\n"
         "  The element \"Variables[0]\" is out of sequence\r\n"
         "  The element \"Variables[0]\" should occur first but was encountered after \"KeyGroups\"\r\n"
         "    The encountered sequence of elements was:\r\n"
         "    /PMKeybox\r\n"
         "      KeyGroups\r\n"
         "      Variables   <== found here\r\n"
         "    Expected sequence of elements is:\r\n"
         "     Variables   <== should be here\r\n"
         "     KeyGroups"},
        {"invalid name", "<Variables/><KeyGroups/><Extra/>",
         " Error encountered under: \"/PMKeybox\"\r\n  The element name \"Extra\" is invalid."},
        {"leaf with children",
         "<KeyGroups><KeyGroup><Keys><Key2File><x/></Key2File></Keys></KeyGroup></KeyGroups>",
         "Child nodes not allowed for node: \"/PMKeybox/KeyGroups/KeyGroup/Keys/Key2File\""},
        {"leaf with empty context",
         "<KeyGroups><KeyGroup><Keys><Key2File context=\"\"/></Keys></KeyGroup></KeyGroups>",
         "Empty attribute context=\"\" is not allowed for node "
         "\"/PMKeybox/KeyGroups/KeyGroup/Keys/Key2File\""},
    };
    QTemporaryDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString file = dir.filePath(QStringLiteral("k.xml"));
        writeFile(file, (head + QString::fromUtf8(c.body) + QStringLiteral("</PMKeybox>")).toUtf8());
        TPelldorXmlDoc doc(file, QStringLiteral("PMKeybox"), QString(), QStringLiteral("context"));
        // Turns the error details off, so that the text ends with the report. With details on, a
        // line with the file name would follow and the exact comparison would fail.
        doc.setErrorDetailAllowed({});
        QString err;
        ASSERT_TRUE(doc.SetXsdSummary(QString::fromUtf8(kSummary), err));
        const bool ok = doc.LoadFile();
        // An empty report has a zero as its first character, which marks the rows that must load.
        EXPECT_EQ(ok, *c.report == 0);
        if (!ok) {
            EXPECT_EQ(doc.LastError(),
                      QStringLiteral("Unable to load file: \r\nReason: Validation failed\r\n") +
                          QString::fromUtf8(c.report));
        }
    }
}

TEST(XsdSummary, RootWithChildrenAgainstLeafSummary) {
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("k.xml"));
    writeFile(file, "<PMKeybox><A/></PMKeybox>");
    TPelldorXmlDoc doc(file, QStringLiteral("PMKeybox"), QString(), QStringLiteral("context"));
    QString err;
    // The root has no children in this summary, so the rule for childless elements applies to the
    // root as well. The outer element may have any name, here S.
    ASSERT_TRUE(doc.SetXsdSummary(
        QStringLiteral("<S contextSupported=\"false\" deleteEmptyNodes=\"false\"><PMKeybox/></S>"), err));
    EXPECT_FALSE(doc.LoadFile());
    EXPECT_TRUE(doc.LastError().contains(
        QStringLiteral("Validation failed\r\nChild nodes not allowed for node: \"/PMKeybox\"")));
}

TEST(XsdSummary, CreationInsertsWhereTheSummarySays) {
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("k.xml"));
    writeFile(file,
              "<PMKeybox><KeyGroups><KeyGroup name=\"a\"><Keys/></KeyGroup><KeyGroup "
              "name=\"c\"/></KeyGroups></PMKeybox>");
    TPelldorXmlDoc doc(file, QStringLiteral("PMKeybox"), QString(), QStringLiteral("context"));
    QString err;
    // Takes the schema location out of the summary, because the file written above does not name
    // one.
    ASSERT_TRUE(
        doc.SetXsdSummary(QString::fromUtf8(kSummary).replace(QStringLiteral("k.xsd"), QString()), err));
    ASSERT_TRUE(doc.LoadFile()) << doc.LastError().toStdString();
    // Variables goes before KeyGroups; a key-group Variables before Keys; a new group after the last group.
    ASSERT_TRUE(doc.SaveVarDelimiters(QStringLiteral("{"), QStringLiteral("}")));
    const pugi::xml_node a =
        doc.ZNode({}, {"KeyGroups/KeyGroup", "@name", "a"}, TContextUsage::cxNone, false);
    ASSERT_TRUE(doc.ZNodeAttrSave(a, {"Variables/Var", "@name", "x"}, TContextUsage::cxNone, "1",
                                  QStringLiteral("value"), true));
    // Group b goes behind the existing groups and is not sorted by name, so the order becomes a,
    // c, b.
    ASSERT_TRUE(doc.ZNode({}, {"KeyGroups/KeyGroup", "@name", "b"}, TContextUsage::cxNone, true));
    ASSERT_TRUE(doc.SaveFile()) << doc.LastError().toStdString();
    EXPECT_STREQ(doc.Root().first_child().name(), "Variables");
    EXPECT_STREQ(a.first_child().name(), "Variables");
    EXPECT_EQ(attrText(a.parent().last_child(), "name"), QStringLiteral("b"));
    // With a summary installed, a path it does not know raises an error even in a plain lookup.
    // Without one, an unknown path just finds nothing.
    EXPECT_EQ(raisedText([&] { doc.ZNode({}, {"KeyGroups/Nope"}, TContextUsage::cxNone, false); }),
              QStringLiteral("Method \"GetXPathElementsEx\" reports: XPath is invalid: "
                             "\"/PMKeybox/KeyGroups/Nope\" not found in XsdSummary"));
}

// ---------------------------------------------------------------------------------------------------

namespace {

// Helper modes for the tests above that need a second process.
int runHelper(const QStringList& args) {
    // Argument 0 is the program itself, so the mode is number 1 and the file number 2. value()
    // returns empty text for a missing argument instead of failing.
    const QString mode = args.value(1);
    const QString file = args.value(2);
    TPelldorXmlDoc doc(file, QStringLiteral("PMKeybox"), QString(), QStringLiteral("context"));
    // Each failure has its own exit code, which tells the steps apart when a test prints it: 2 for
    // the load, 3 and 4 in the lock mode, 5 to 7 while adding groups, and 1 for an unknown mode.
    if (!doc.LoadFile()) return 2;
    bool reloaded = false;
    if (mode == QLatin1String("--hold-lock")) {
        if (!doc.BeginUpdate(reloaded)) return 3;
        // Written after the lock is held, because the waiting test takes the file as proof of it.
        writeFile(args.value(3), "ready");
        // The time limit ends the helper, and with it the lock, if the test stops before it
        // creates the release file.
        if (!waitForFile(args.value(4), 30000)) return 4;
        doc.CancelUpdate();
        return 0;
    }
    if (mode == QLatin1String("--add-group") || mode == QLatin1String("--add-groups")) {
        // The single form takes the group name as argument 3; the plural form takes a name prefix
        // there and the number of groups as argument 4.
        const int count = mode == QLatin1String("--add-group") ? 1 : args.value(4).toInt();
        // Begins and ends an update for each group, so the lock is free in between and several
        // helpers can take turns.
        for (int i = 0; i < count; ++i) {
            const QString name = count == 1 ? args.value(3) : args.value(3) + QString::number(i);
            // A busy lock is retried: the protocol only promises three short attempts.
            bool begun = false;
            for (int attempt = 0; attempt < 200 && !begun; ++attempt) {
                begun = doc.BeginUpdate(reloaded);
                if (!begun) {
                    // An error text means a real failure, where retrying would not help. An empty
                    // one means that the lock was busy; the attempt must then be cancelled,
                    // because a second BeginUpdate() without that raises an error.
                    if (!doc.LastError().isEmpty()) return 5;
                    doc.CancelUpdate();
                }
            }
            if (!begun) return 6;
            // Must come after BeginUpdate(), which has brought in the groups of other processes by
            // now; a change made earlier would make it refuse.
            doc.ZNode({}, {"KeyGroups/KeyGroup", "@name", name}, TContextUsage::cxNone, true);
            if (!doc.EndUpdate()) return 7;
        }
        return 0;
    }
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
    // Has to exist before the program path and the arguments are asked for, and the helper mode
    // uses it too.
    QCoreApplication app(argc, argv);
    g_selfPath = QCoreApplication::applicationFilePath();
    const QStringList args = QCoreApplication::arguments();
    // A first argument starting with "--" selects a helper mode, unless it starts with "--gtest"
    // and so belongs to GoogleTest. The helper returns before any test is run, so a helper process
    // does not start the suite again.
    if (args.size() > 1 && args.at(1).startsWith(QLatin1String("--")) &&
        !args.at(1).startsWith(QLatin1String("--gtest")))
        return runHelper(args);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
