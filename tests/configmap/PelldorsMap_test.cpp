// The map with its keyboxes and keys, the set-up operations and the install-folder lookup, on real map
// trees in temporary folders; concurrent edits by real processes.
#include "configmap/ConfigMap.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <functional>

#include <sys/stat.h>
#include <unistd.h>

#include "common/TestFiles.h"

using namespace configmap;

namespace {

// Path of this test binary, set in main before the tests run. Tests that need a second process
// start the same program again with a mode argument, which main hands to runHelper.
QString g_selfPath;

using testfiles::readFile;
using testfiles::writeFile;

// Sets (or clears) an environment variable for one test and restores it afterwards.
class EnvScope {
public:
    // The old state is read in the initialiser list, before the body changes the variable. A null
    // value removes the variable, while an empty but non-null one leaves it existing with no text,
    // so callers pass QString() to test the unset case.
    EnvScope(const char* name, const QString& value)
        : m_name(name), m_had(qEnvironmentVariableIsSet(name)), m_old(qgetenv(name)) {
        if (value.isNull())
            qunsetenv(name);
        else
            qputenv(name, value.toUtf8());
    }
    // m_had keeps "was not set" apart from "was set to nothing": putting back an empty value for a
    // variable that did not exist would leave it existing for the tests that follow.
    ~EnvScope() {
        if (m_had)
            qputenv(m_name, m_old);
        else
            qunsetenv(m_name);
    }

private:
    // Only the pointer is kept, so the name has to outlive the scope; the callers here pass string
    // literals.
    const char* m_name;
    bool m_had;
    QByteArray m_old;
};

// The order of entries matters to the expected results. K stands first with context Dev and then
// without one, U first for "Bob" and then for no user, so a lookup that simply takes the first
// match differs from one that compares attributes. E has an empty value, M has no value attribute,
// and F needs the variable Data to be expanded.
const char* kBranchKeybox = R"(<PMKeybox>
  <Variables begin="{" end="}"><Var name="Data" value="/srv/data"/></Variables>
  <KeyGroups>
    <KeyGroup name="G">
      <Keys>
        <Key2File name="K" filename="dev.xml" context="Dev"/>
        <Key2File name="K" filename="plain.xml"/>
        <Key2File name="P" filename="prod.xml" context="Prod"/>
        <Key2File name="E" filename=""/>
        <Key2File name="U" filename="bob.xml" username="Bob"/>
        <Key2File name="U" filename="anyone.xml"/>
        <Key2Folder name="F" folder="{Data}/f"/>
        <Key2Folder name="M"/>
        <Key2Value name="V" value="42"/>
      </Keys>
    </KeyGroup>
  </KeyGroups>
</PMKeybox>)";

// Every test gets its own fixture object and so its own temporary tree, with the environment
// pointing at it. Nothing a test writes below m_root or m_local is seen by another test.
class MapTree : public ::testing::Test {
protected:
    // Both folder names end in a slash because the tests append relative names to them with a
    // plain +. The environment is set last, once the folders it points at exist. Programs started
    // by a test inherit both variables unless the test gives them another environment.
    void SetUp() override {
        // A fatal failure in SetUp makes GoogleTest skip the test body, so no test runs with paths
        // built from a folder that could not be made.
        ASSERT_TRUE(m_dir.isValid());
        m_root = m_dir.filePath(QStringLiteral("map")) + QLatin1Char('/');
        m_local = m_dir.filePath(QStringLiteral("local")) + QLatin1Char('/');
        QDir().mkpath(m_root);
        QDir().mkpath(m_local);
        m_env = std::make_unique<EnvScope>("PelldorsMap", m_root);
        // The user is "bob" in lower case while the sample keybox says "Bob". The user name test
        // depends on that difference.
        m_user = std::make_unique<EnvScope>("USER", QStringLiteral("bob"));
    }
    // An empty defaultContext writes no PMContext.xml, and does not remove one that an earlier
    // call wrote. The context text is pasted into the XML as it is, so it must not hold quotes,
    // ampersands or angle brackets.
    void writeBranch(const QByteArray& keybox = kBranchKeybox, const QByteArray& defaultContext = "Dev") {
        writeFile(m_root + QStringLiteral("Zentrolab/Install/PMKeybox.xml"), keybox);
        if (!defaultContext.isEmpty())
            writeFile(m_root + QStringLiteral("Zentrolab/Install/PMContext.xml"),
                      "<PMContext><DefaultContext value=\"" + defaultContext + "\"/></PMContext>");
    }
    // Builds a new map on each call and gives the caller sole ownership. The local keybox folder
    // is moved to m_local at once, so lookups read the test's folder and not one that belongs to
    // the machine or the user. The environment variable has to be set by then, which SetUp sees
    // to.
    std::unique_ptr<TPelldorsMap> map(const QString& branch = QStringLiteral("Zentrolab/Install")) {
        std::unique_ptr<TPelldorsMap> m(TPelldorsMap::CreateForBranch(nullptr, branch));
        m->SetLocalKeyboxLocation(TLocalKeyboxLocation::klCustom, m_local);
        return m;
    }
    // Declared first, so it is destroyed last: both environment variables are put back before the
    // temporary folder they point at is removed.
    QTemporaryDir m_dir;
    QString m_root;
    QString m_local;
    std::unique_ptr<EnvScope> m_env;
    std::unique_ptr<EnvScope> m_user;
};

}  // namespace

// A plain TEST, because the MapTree fixture would set the very variable that has to be missing
// here.
TEST(PelldorsMapRoot, WithoutEnvironmentVariable) {
    // The null string unsets the variable. The scope is declared before the map, so the map is
    // destroyed while the variable is still unset and only then is the old value put back.
    EnvScope env("PelldorsMap", QString());
    std::unique_ptr<TPelldorsMap> m(
        TPelldorsMap::CreateForBranch(nullptr, QStringLiteral("Zentrolab/Install")));
    EXPECT_FALSE(m->PelldorsMapEnvVarExists());
    EXPECT_EQ(m->PelldorsMapRootFolder(), QString());
    EXPECT_EQ(
        m->BranchKeyboxWarnings(),
        QStringLiteral(
            "Error loading Pelldor Branch Keybox: Reason: PelldorsMap environment variable not found \"\""));
    // Without a default the lookup returns an empty name, and the reason is left in KeyLastError
    // and LastKeyedDetail. Nothing is thrown.
    EXPECT_EQ(m->KeyedFileName(QStringLiteral("G"), QStringLiteral("K"), TContextUsage::cxNone,
                               TUserNameUsage::usrNone, QString()),
              QString());
    EXPECT_TRUE(m->KeyLastError().startsWith(
        QStringLiteral("Error accessing key \"(KeyGroupName=\"G\", KeyName=\"K\")\"\r\n")));
    EXPECT_TRUE(m->KeyLastError().contains(
        QStringLiteral("Neither a Branch nor a Local Pelldor Keybox file exists. \r\nDetails: \r\n")));
    EXPECT_TRUE(m->LastKeyedDetail().ExceptionOccurred);
    // With a default the same failing lookup returns that default unchanged: "fallback.xml" gets
    // no folder in front of it. ActivateKey treats a relative default differently, as the slot
    // test shows.
    EXPECT_EQ(m->KeyedFileName(QStringLiteral("G"), QStringLiteral("K"), TContextUsage::cxNone,
                               TUserNameUsage::usrNone, QStringLiteral("fallback.xml")),
              QStringLiteral("fallback.xml"));
    EXPECT_EQ(PelldorsMapEnvRoot(), QString());
    // With no map root the result is just the part below the root, a relative path.
    // InstallFolderFirstRun checks the same call with a root, where m_root stands in front.
    EXPECT_EQ(InstallConfigFileSpec(QStringLiteral("Verlox4")),
              QStringLiteral("Zentrolab/Install/Verlox4InstallationConfig.xml"));
}

// Covers two things: how a given branch is normalised or refused, and which settings are frozen
// while a key is active.
TEST_F(MapTree, BranchRulesAndGuards) {
    writeBranch();
    struct Case {
        const char* given;
        // For accepted input this is the form PelldorBranch returns: one leading slash dropped and
        // a trailing slash added, so "/Zentrolab/Install" becomes "Zentrolab/Install/". The empty
        // branch stays empty and gets no slash. "a/../../x" is refused because "a/.." is back at
        // the root and the next ".." climbs above it.
        const char* stored;  // nullptr: refused
    } cases[] = {
        {"/Zentrolab/Install", "Zentrolab/Install/"},
        {"Zentrolab/Install/", "Zentrolab/Install/"},
        {"", ""},
        {"../etc", nullptr},
        {"a/../../x", nullptr},
        {"//etc", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.given);
        // A new map for each case, so a branch taken or refused in one case cannot colour the
        // next.
        auto m = map(QString());
        if (c.stored) {
            m->setPelldorBranch(QString::fromUtf8(c.given));
            EXPECT_EQ(m->PelldorBranch(), QString::fromUtf8(c.stored));
        } else {
            EXPECT_THROW(m->setPelldorBranch(QString::fromUtf8(c.given)), EPelldorException);
        }
    }
    auto m = map();
    EXPECT_TRUE(m->BranchKeyboxXmlOK());
    EXPECT_EQ(m->BranchKeybox(), m_root + QStringLiteral("Zentrolab/Install/PMKeybox.xml"));
    EXPECT_EQ(m->DefaultMapContext(), QStringLiteral("Dev"));
    // Activating this key is what freezes the branch. The file x.xml is not written by the test,
    // so activation does not depend on the keyed file being there; ActivateTempKeyDoc, which has
    // to load the file, fails in that situation.
    ASSERT_TRUE(m->ActivateTempKey(m_root + QStringLiteral("x.xml"), QStringLiteral("R")));
    // Written as try and catch because EXPECT_THROW checks only the type, and the message is part
    // of what is tested. FAIL ends the test if no exception comes.
    try {
        m->setPelldorBranch(QStringLiteral("Other"));
        FAIL() << "no exception";
    } catch (const EPelldorException& e) {
        EXPECT_EQ(e.message(),
                  QStringLiteral("Method \"SetPelldorBranch\" reports: Property \"PelldorBranch\" cannot be "
                                 "changed as Pelldor Keys have already been added"));
    }
    EXPECT_THROW(m->setLocalKeyboxPrefixEnabled(true), EPelldorException);
    // Once the last key is gone the same assignment to "Other" that was refused above goes
    // through, which shows that the active key was the obstacle and not the value.
    m->DeactivateAllKeys();
    m->setPelldorBranch(QStringLiteral("Other"));
    EXPECT_EQ(m->PelldorBranch(), QStringLiteral("Other/"));
    EXPECT_FALSE(m->BranchKeyboxExists());
    // No key is active any more, so these two refusals come from the arguments themselves: this
    // location is not accepted here, and klCustom needs a folder.
    EXPECT_THROW(m->SetLocalKeyboxLocation(TLocalKeyboxLocation::klLibraryPath), EPelldorException);
    EXPECT_THROW(m->SetLocalKeyboxLocation(TLocalKeyboxLocation::klCustom, QString()), EPelldorException);
}

// One table for the three key types. The default context is Dev and user names are left out of
// play, so the result depends only on the key, its type and the context usage.
TEST_F(MapTree, KeyLookups) {
    writeBranch();
    struct Case {
        const char* name;
        TPelldorKeyType type;
        const char* key;
        // cxNone skips entries that carry a context: K gives plain.xml although dev.xml stands
        // first. cxOptional prefers the entry for the default context and otherwise takes one
        // without a context, as F shows. P exists for Prod only, so with Dev as the default there
        // is nothing to fall back on.
        TContextUsage ctx;
        const char* result;
        // Only the end of the message is compared, so the cases need not repeat the text that
        // comes before the reason.
        const char* errorEnd;  // "" when no error
        // Whether the context decided the match, not whether it was asked for: F is looked up with
        // cxOptional but has no context entry, so false is expected.
        bool contextUsed;
    } cases[] = {
        {"context wins", TPelldorKeyType::ktFile, "K", TContextUsage::cxOptional, "dev.xml", "", true},
        {"no context", TPelldorKeyType::ktFile, "K", TContextUsage::cxNone, "plain.xml", "", false},
        {"required context", TPelldorKeyType::ktFile, "K", TContextUsage::cxRequired, "dev.xml", "", true},
        {"other context only", TPelldorKeyType::ktFile, "P", TContextUsage::cxOptional, "",
         "Node '(KeyGroupName=\"G\", KeyName=\"P\"(Context=\"Dev\" Context Usage=\"Optional\"))' not found; "
         "searched "
         "BranchKeybox (and DefaultKeyedFileName=\"\"",
         false},
        {"empty value", TPelldorKeyType::ktFile, "E", TContextUsage::cxNone, "",
         "Attribute \"filename\" is empty", false},
        {"missing value", TPelldorKeyType::ktFolder, "M", TContextUsage::cxNone, "",
         "Attribute \"filename\" is missing", false},
        {"variable in folder", TPelldorKeyType::ktFolder, "F", TContextUsage::cxOptional, "/srv/data/f", "",
         false},
        {"value key", TPelldorKeyType::ktValue, "V", TContextUsage::cxNone, "42", "", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh map per case, so the last error and the last detail can only come from the one
        // lookup under test.
        auto m = map();
        const QString g = QStringLiteral("G"), k = QString::fromUtf8(c.key);
        QString result;
        // The key type picks the method, and with it the element that is searched. The last
        // argument is an empty default, so a failed lookup shows up as an empty result.
        switch (c.type) {
            case TPelldorKeyType::ktFile:
                result = m->KeyedFileName(g, k, c.ctx, TUserNameUsage::usrNone, QString());
                break;
            case TPelldorKeyType::ktFolder:
                result = m->KeyedFolder(g, k, c.ctx, TUserNameUsage::usrNone, QString());
                break;
            case TPelldorKeyType::ktValue:
                result = m->KeyedValue(g, k, c.ctx, TUserNameUsage::usrNone, QString());
                break;
        }
        EXPECT_EQ(result, QString::fromUtf8(c.result));
        if (*c.errorEnd) {
            EXPECT_TRUE(m->KeyLastError().endsWith(QString::fromUtf8(c.errorEnd)))
                << m->KeyLastError().toStdString();
        }
        // Checked in both directions: an expected text needs an error, and a successful lookup
        // must leave none. *c.errorEnd == 0 is true when the table holds "".
        EXPECT_EQ(m->KeyLastError().isEmpty(), *c.errorEnd == 0);
        EXPECT_EQ(m->LastKeyedDetail().ContextUsed, c.contextUsed);
        // The keybox used is checked only for lookups that found something.
        if (*c.result) {
            EXPECT_EQ(m->LastKeyedDetail().KeyBoxUsed, TKeyboxUsed::kuBranchKeybox);
        }
    }
    auto m = map();
    // The lookup is done for its side effect: it fills LastKeyedDetail, whose KeyDesc is an
    // XPath-like description. The context condition is part of it because the Dev entry was the
    // one used.
    m->KeyedFileName(QStringLiteral("G"), QStringLiteral("K"), TContextUsage::cxOptional,
                     TUserNameUsage::usrNone, QString());
    EXPECT_EQ(m->LastKeyedDetail().KeyDesc,
              QStringLiteral(
                  "/PMKeybox/KeyGroups/KeyGroup[@name=\"G\"]/Keys/Key2File[@name=\"K\"] [@context=\"Dev\"]"));
}

// No context file is written, so no default context mixes into the user name cases. The second
// half adds a local keybox and checks which of the two files answers.
TEST_F(MapTree, UserNamesAndLocalKeyboxWins) {
    writeBranch(kBranchKeybox, QByteArray());
    struct Case {
        const char* name;
        // The current user is "bob" and the first U entry says "Bob". Required finds nothing
        // because the case differs. Optional ends at bob.xml and still reports the user name as
        // used. None takes the first U entry, also bob.xml, without reporting it; unlike cxNone,
        // it does not skip entries that carry the attribute.
        TUserNameUsage usage;
        const char* file;  // "" when not found
        bool userNameUsed;
    } cases[] = {
        {"required compares exactly", TUserNameUsage::usrRequired, "", false},
        {"optional falls back, case-blind check", TUserNameUsage::usrOptional, "bob.xml", true},
        {"none takes the first", TUserNameUsage::usrNone, "bob.xml", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto m = map();
        TPelldorKey* key = m->ActivateKey(QStringLiteral("G"), QStringLiteral("U"), TContextUsage::cxNone,
                                          c.usage, QStringLiteral("R"), QString());
        // A key that was not found comes back as a null pointer, which is turned into an empty
        // string here so one table column covers both outcomes.
        EXPECT_EQ(key ? QFileInfo(key->KeyedFileName()).fileName() : QString(), QString::fromUtf8(c.file));
        EXPECT_EQ(m->LastKeyedDetail().UserNameUsed, c.userNameUsed);
    }
    // A local keybox with the same key wins.
    writeFile(
        m_local + QStringLiteral("PMKeybox.xml"),
        "<PMKeybox><KeyGroups><KeyGroup name=\"G\"><Keys><Key2File name=\"K\" filename=\"local.xml\"/></Keys>"
        "</KeyGroup></KeyGroups></PMKeybox>");
    // The map is created after the local keybox has been written, so both files are in place when
    // it first looks.
    auto m = map();
    EXPECT_TRUE(m->LocalKeyboxXmlOK());
    // The branch keybox has a better match for context Dev, dev.xml, yet the local entry without a
    // context wins: the local keybox is preferred before the quality of the match counts.
    EXPECT_EQ(m->KeyedFileName(QStringLiteral("G"), QStringLiteral("K"), TContextUsage::cxOptional,
                               TUserNameUsage::usrNone, QString()),
              QStringLiteral("local.xml"));
    EXPECT_EQ(m->LastKeyedDetail().KeyBoxUsed, TKeyboxUsed::kuLocalKeybox);
    // P is in neither keybox without a context, so the lookup goes through both, and the error has
    // to name both.
    EXPECT_EQ(m->KeyedFileName(QStringLiteral("G"), QStringLiteral("P"), TContextUsage::cxNone,
                               TUserNameUsage::usrNone, QString()),
              QString());
    EXPECT_TRUE(m->KeyLastError().contains(QStringLiteral("searched LocalKeybox and BranchKeybox")));
}

// Follows keys through their slots: a key keeps its index until it is deactivated, a freed index
// can be used again, and a failed activation takes none.
TEST_F(MapTree, ActivationAndSlots) {
    writeBranch();
    auto m = map();
    TPelldorKey* key = m->ActivateKey(QStringLiteral("G"), QStringLiteral("K"), TContextUsage::cxOptional,
                                      TUserNameUsage::usrNone, QStringLiteral("R"), QString());
    ASSERT_TRUE(key);
    EXPECT_EQ(key->KeyedFileName(), QStringLiteral("dev.xml"));
    // The key is active although dev.xml does not exist. A missing keyed file shows only when the
    // key is asked about it.
    EXPECT_FALSE(key->KeyedFileExists());
    EXPECT_TRUE(key->KeyedFileLastError().startsWith(
        QStringLiteral("Unable to locate keyed file for key /PMKeybox/")));
    // The same key cannot be active twice. The second call returns null and leaves the first key
    // in its slot.
    EXPECT_EQ(m->ActivateKey(QStringLiteral("G"), QStringLiteral("K"), TContextUsage::cxOptional,
                             TUserNameUsage::usrNone, QStringLiteral("R"), QString()),
              nullptr);
    EXPECT_TRUE(m->KeyLastError().startsWith(QStringLiteral("Error adding key: \r\n")));
    EXPECT_TRUE(m->KeyLastError().endsWith(QStringLiteral("Key already exists")));
    // A relative default goes below the local keybox folder.
    TPelldorKey* fallback =
        m->ActivateKey(QStringLiteral("G"), QStringLiteral("Nope"), TContextUsage::cxNone,
                       TUserNameUsage::usrNone, QStringLiteral("R"), QStringLiteral("sub/file.xml"));
    ASSERT_TRUE(fallback);
    // "sub/file.xml" is a relative default, so it lands below m_local. The path is then the folder
    // with its slash, and the parent directory is one level up, which is m_local again.
    EXPECT_EQ(fallback->KeyedFileName(), m_local + QStringLiteral("sub/file.xml"));
    EXPECT_EQ(fallback->KeyedFilePath(), m_local + QStringLiteral("sub/"));
    EXPECT_EQ(fallback->KeyedFilePathParentDir(), m_local);
    EXPECT_EQ(m->PelldorKeyCount(), 2);
    // Slot 0 is emptied and slot 1 is not moved down: the count falls from 2 to 1, but index 0 now
    // throws. Code that walks the keys therefore cannot take the count as an upper bound for the
    // index.
    m->DeactivateKey(0);
    EXPECT_EQ(m->PelldorKeyCount(), 1);
    EXPECT_THROW(m->PelldorKeys(0), EPelldorException);
    EXPECT_THROW(m->DeactivateKey(5), EPelldorException);
    // The free slot is reused; a temp key names its slot.
    writeFile(m_local + QStringLiteral("t.xml"), "<R/>");
    // A bare file name is looked up in the local keybox folder, where t.xml was just written.
    TPelldorXmlDoc* doc = m->ActivateTempKeyDoc(QStringLiteral("t.xml"), QStringLiteral("R"));
    ASSERT_TRUE(doc);
    EXPECT_EQ(m->PelldorKeys(0)->KeyedDetail().KeyDesc, QStringLiteral("TempKey[0]"));
    // Slots 0 and 1 are both taken, so this attempt is described as TempKey[2]. It fails on the
    // missing file and leaves no key behind, which the count of 2 below confirms.
    EXPECT_EQ(m->ActivateTempKeyDoc(QStringLiteral("missing.xml"), QStringLiteral("R")), nullptr);
    EXPECT_TRUE(m->KeyLastError().startsWith(
        QStringLiteral("Unable to load keyed file for key TempKey[2] \r\nReason: File not found")));
    EXPECT_EQ(m->PelldorKeyCount(), 2);

    const QStringList props = m->PropertyList();
    // Fatal, because front() on an empty list is undefined.
    ASSERT_FALSE(props.isEmpty());
    EXPECT_EQ(props.front(), QStringLiteral("objectName="));
    EXPECT_TRUE(props.contains(QStringLiteral("PelldorBranch=Zentrolab/Install/")));
    EXPECT_TRUE(props.contains(QStringLiteral(
        "ErrorDetailAllowed=[edFileNames,edFilePathsAndNames,edComponentNames,edMethodNames]")));
    EXPECT_TRUE(props.contains(QStringLiteral("LocalKeyboxLocation=klCustom")));
    EXPECT_TRUE(props.contains(QStringLiteral("PelldorKeyCount=2")));
    // Read while the list is being filled, the list shows what it holds so far.
    EXPECT_EQ(props.filter(QStringLiteral("PropertyList=objectName=,BranchKeybox=")).size(), 1);
    // The branch keybox comes directly after objectName, at index 1. The nested PropertyList entry
    // checked above depends on that order.
    EXPECT_EQ(props.indexOf(QStringLiteral("BranchKeybox=") + m->BranchKeybox()), 1);
}

// ---------------------------------------------------------------------------------------------------

TEST_F(MapTree, SetupKeyboxesAndKeys) {
    // The setup object edits files on disk, and this test takes one branch keybox from creation to
    // deletion. The steps build on each other: a later block relies on the groups, keys and
    // variables left by the earlier ones.
    std::unique_ptr<TPelldorsMapSetup> setup(
        TPelldorsMapSetup::CreateForBranch(nullptr, QStringLiteral("Zentrolab/Install")));
    const QString keybox = m_root + QStringLiteral("Zentrolab/Install/PMKeybox.xml");
    // The second argument tells whether an existing file counts as an error. With false a repeated
    // call succeeds, with true it fails with "File already exists".
    ASSERT_TRUE(setup->CreatePMKeybox(TKeyboxLocation::klBranch, false)) << setup->LastError().toStdString();
    const QByteArray created = readFile(keybox);
    EXPECT_TRUE(created.contains(
        "xsi:noNamespaceSchemaLocation=\"http://localhost/pmdesign/xsd/PMKeybox200606.xsd\""));
    EXPECT_TRUE(created.contains(
        "<?xml-stylesheet type=\"text/xsl\" href=\"http://localhost/pmdesign/css/PelldorsMap.xsl\"?>"));
    EXPECT_TRUE(setup->CreatePMKeybox(TKeyboxLocation::klBranch, false));
    EXPECT_FALSE(setup->CreatePMKeybox(TKeyboxLocation::klBranch, true));
    EXPECT_EQ(setup->LastError(),
              QStringLiteral("Unable to create BranchKeybox \"%1\": File already exists").arg(keybox));
    // A new keybox has no key groups. SaveKey creates the group it needs, so the count is 1 after
    // the first keys are saved.
    EXPECT_EQ(setup->BranchKeyboxKeyGroupCount(), 0);

    // A short name for the location, as nearly all calls below work on the branch keybox.
    const TKeyboxLocation b = TKeyboxLocation::klBranch;
    ASSERT_TRUE(setup->SaveKey(b, QStringLiteral("G"), TPelldorKeyType::ktFile, QStringLiteral("K"),
                               QStringLiteral("one.xml")));
    ASSERT_TRUE(setup->SaveKey(b, QStringLiteral("G"), TPelldorKeyType::ktFile, QStringLiteral("K"),
                               QStringLiteral("two.xml")));
    ASSERT_TRUE(setup->SaveKeyEx(b, QStringLiteral("G"), TPelldorKeyType::ktFile, QStringLiteral("K"),
                                 QStringLiteral("Dev"), QString(), QStringLiteral("dev.xml")));
    ASSERT_TRUE(setup->SaveKey(b, QStringLiteral("G"), TPelldorKeyType::ktFile, QStringLiteral("K"),
                               QStringLiteral("three.xml")));
    ASSERT_TRUE(setup->SaveKeyEx(b, QStringLiteral("G"), TPelldorKeyType::ktValue, QStringLiteral("V"),
                                 QString(), QStringLiteral("bob"), QStringLiteral("7")));
    // An entry is identified by type, name, context and user name together. "two.xml" and later
    // "three.xml" replace the entry without a context, while the Dev entry between them is an
    // entry of its own and survives. K therefore ends with two elements, and "one.xml" is gone.
    const QByteArray text = readFile(keybox);
    EXPECT_TRUE(text.contains("<Key2File name=\"K\" filename=\"three.xml\" />")) << text.toStdString();
    EXPECT_TRUE(text.contains("<Key2File name=\"K\" context=\"Dev\" filename=\"dev.xml\" />"));
    EXPECT_TRUE(text.contains("<Key2Value name=\"V\" username=\"bob\" value=\"7\" />"));
    EXPECT_FALSE(text.contains("one.xml"));
    EXPECT_EQ(setup->BranchKeyboxKeyGroupCount(), 1);

    // With true as the last argument a group that still has keys is not deleted. The comparison
    // with text afterwards proves that the refusal did not rewrite the file.
    EXPECT_FALSE(setup->DeleteKeyGroup(b, QStringLiteral("G"), true));
    EXPECT_TRUE(setup->LastError().startsWith(
        QStringLiteral("BranchKeybox DeleteKeyGroup error: Cannot delete KeyGroup \"G\" at node "
                       "\"/PMKeybox/KeyGroups/KeyGroup\" because keys exist.")));
    EXPECT_EQ(readFile(keybox), text);
    // Deleting a group that does not exist returns false with an empty LastError. A caller that
    // needs to tell "nothing to delete" from a failure has to look at the error text too.
    EXPECT_FALSE(setup->DeleteKeyGroup(b, QStringLiteral("Nope"), true));
    EXPECT_EQ(setup->LastError(), QString());
    EXPECT_FALSE(setup->DeletePMKeybox(b));
    EXPECT_TRUE(setup->LastError().endsWith(QStringLiteral("at least 1 KeyGroup exists")));

    // The Dev entry is deleted by its context, and the plain entry by the call without one. No
    // Key2File is left after that, but the Key2Value V still keeps group G from being empty.
    ASSERT_TRUE(setup->DeleteKeyEx(b, QStringLiteral("G"), TPelldorKeyType::ktFile, QStringLiteral("K"),
                                   QStringLiteral("Dev"), QString()));
    ASSERT_TRUE(setup->DeleteKey(b, QStringLiteral("G"), TPelldorKeyType::ktFile, QStringLiteral("K")));
    EXPECT_FALSE(readFile(keybox).contains("Key2File"));
    ASSERT_TRUE(setup->SaveKeyGroup(b, QStringLiteral("H")));
    EXPECT_EQ(setup->BranchKeyboxKeyGroupCount(), 2);

    // Variables: delimiters first, then document-level and key-group variables.
    EXPECT_FALSE(setup->SaveKeyboxVar(b, QStringLiteral("X"), QStringLiteral("1")));
    EXPECT_TRUE(setup->LastError().startsWith(
        QStringLiteral("BranchKeybox SaveKeyboxVar error: Error Saving Variable \"X\"")));
    // Saving a variable fails as long as the keybox has no delimiters, so they come first. They
    // can be set once: a second call is refused even though it names other characters.
    ASSERT_TRUE(setup->SaveKeyboxVarDelimiters(b, QStringLiteral("{"), QStringLiteral("}")));
    EXPECT_FALSE(setup->SaveKeyboxVarDelimiters(b, QStringLiteral("<"), QStringLiteral(">")));
    EXPECT_EQ(setup->LastError(),
              QStringLiteral("BranchKeybox SaveKeyboxVarDelimiters error: Variable delimiters tag already "
                             "exists and can only be changed by manual editing"));
    ASSERT_TRUE(setup->SaveKeyboxVar(b, QStringLiteral("Base"), QStringLiteral("/opt")));
    ASSERT_TRUE(setup->SaveKeyboxVar(b, QStringLiteral("X"), QStringLiteral("{Base}/x")));
    ASSERT_TRUE(
        setup->SaveKeyGroupVar(b, QStringLiteral("H"), QStringLiteral("L"), QStringLiteral("{Base}/l")));
    QString value, begin, end;
    // Reading a variable expands it: X is stored as "{Base}/x" and comes back as "/opt/x". A key
    // group variable can refer to a document-level one, so L gives "/opt/l".
    ASSERT_TRUE(setup->GetKeyboxVarByName(b, QStringLiteral("X"), value));
    EXPECT_EQ(value, QStringLiteral("/opt/x"));
    ASSERT_TRUE(setup->GetKeyboxGroupVarByName(b, QStringLiteral("H"), QStringLiteral("L"), value));
    EXPECT_EQ(value, QStringLiteral("/opt/l"));
    ASSERT_TRUE(setup->GetKeyboxVarDelimiters(b, begin, end));
    EXPECT_EQ(begin + end, QStringLiteral("{}"));
    // Deleting Base fails while X and L still refer to it.
    EXPECT_FALSE(setup->DeleteKeyboxVar(b, QStringLiteral("Base")));
    ASSERT_TRUE(setup->DeleteKeyGroupVar(b, QStringLiteral("H"), QStringLiteral("L")));
    // Asking for a variable that is gone still returns true, and value, which held "/opt/l", is
    // emptied. A caller sees the absence by the empty text and not by the return value.
    ASSERT_TRUE(setup->GetKeyboxGroupVarByName(b, QStringLiteral("H"), QStringLiteral("L"), value));
    EXPECT_EQ(value, QString());
    EXPECT_EQ(setup->BranchKeyboxKeyGroupCount(), 2);

    // V carries user name bob, so it has to be deleted with that name. Only now is G empty, and
    // DeleteKeyGroup with true accepts it.
    ASSERT_TRUE(setup->DeleteKeyEx(b, QStringLiteral("G"), TPelldorKeyType::ktValue, QStringLiteral("V"),
                                   QString(), QStringLiteral("bob")));
    ASSERT_TRUE(setup->DeleteKeyGroup(b, QStringLiteral("G"), true)) << setup->LastError().toStdString();
    ASSERT_TRUE(setup->DeleteKeyGroup(b, QStringLiteral("H"), false));
    // The variables Base and X are still in the file at this point. Key groups keep a keybox from
    // being deleted, variables do not.
    ASSERT_TRUE(setup->DeletePMKeybox(b)) << setup->LastError().toStdString();
    EXPECT_FALSE(QFile::exists(keybox));
    // A second deletion fails: a missing keybox is an error here, unlike a missing key group.
    EXPECT_FALSE(setup->DeletePMKeybox(b));
    EXPECT_TRUE(setup->LastError().endsWith(QStringLiteral("File not found")));
}

// A keybox with G1{A,B} and G2{C} and one variable. Every call below used to succeed while it changed
// some other element (or wrote a document that does not parse); each must now fail and leave the
// file byte for byte as it was.
const char* kTwoGroups = R"(<PMKeybox>
  <Variables begin="{" end="}"><Var name="Base" value="/opt"/></Variables>
  <KeyGroups>
    <KeyGroup name="G1"><Keys><Key2File name="A" filename="a.xml"/><Key2File name="B" filename="b.xml"/></Keys></KeyGroup>
    <KeyGroup name="G2"><Keys><Key2File name="C" filename="c.xml"/></Keys></KeyGroup>
  </KeyGroups>
</PMKeybox>)";

// Runs each editing call with a missing or blank name. The file is compared after every call, so
// an edit that hits some other element shows up in the case that caused it.
TEST_F(MapTree, BlankNamesAreRefusedAndChangeNothing) {
    writeBranch(kTwoGroups, QByteArray());
    const QString keybox = m_root + QStringLiteral("Zentrolab/Install/PMKeybox.xml");
    // The content as first written. No successful save happens in this test, so the same snapshot
    // serves every case.
    const QByteArray before = readFile(keybox);
    std::unique_ptr<TPelldorsMapSetup> setup(
        TPelldorsMapSetup::CreateForBranch(nullptr, QStringLiteral("Zentrolab/Install")));
    const TKeyboxLocation b = TKeyboxLocation::klBranch;
    const TPelldorKeyType f = TPelldorKeyType::ktFile;
    // none is a default-constructed string and stands for whichever name is left out.
    const QString g1 = QStringLiteral("G1"), none, v = QStringLiteral("v.xml");
    QString value;
    struct Case {
        const char* name;
        // The lambdas capture by reference and run in the loop below, while setup, value and the
        // names are still alive.
        std::function<bool()> call;
        // The whole message is compared, because it names the method that was called. For a call
        // without a key, that shows whether the group, the key or the variable name was found
        // blank.
        const char* error;
    } cases[] = {
        {"SaveKey blank key", [&] { return setup->SaveKey(b, g1, f, none, v); },
         "BranchKeybox SaveKey error: Key name cannot be blank"},
        {"SaveKey blank group", [&] { return setup->SaveKey(b, none, f, QStringLiteral("Install"), v); },
         "BranchKeybox SaveKey error: KeyGroup name cannot be blank"},
        {"SaveKeyEx blank key", [&] { return setup->SaveKeyEx(b, g1, f, none, QStringLiteral("Dev"), none, v); },
         "BranchKeybox SaveKeyEx error: Key name cannot be blank"},
        {"DeleteKey blank key", [&] { return setup->DeleteKey(b, g1, f, none); },
         "BranchKeybox DeleteKey error: Key name cannot be blank"},
        {"DeleteKeyEx blank group", [&] { return setup->DeleteKeyEx(b, none, f, QStringLiteral("A"), none, none); },
         "BranchKeybox DeleteKeyEx error: KeyGroup name cannot be blank"},
        {"DeleteKeyGroup blank", [&] { return setup->DeleteKeyGroup(b, none, false); },
         "BranchKeybox DeleteKeyGroup error: KeyGroup name cannot be blank"},
        {"SaveKeyGroup blank", [&] { return setup->SaveKeyGroup(b, none); },
         "BranchKeybox SaveKeyGroup error: KeyGroup name cannot be blank"},
        {"SaveKeyboxVar blank", [&] { return setup->SaveKeyboxVar(b, none, v); },
         "BranchKeybox SaveKeyboxVar error: Variable name cannot be blank"},
        {"DeleteKeyboxVar blank", [&] { return setup->DeleteKeyboxVar(b, none); },
         "BranchKeybox DeleteKeyboxVar error: Variable name cannot be blank"},
        {"SaveKeyGroupVar blank group", [&] { return setup->SaveKeyGroupVar(b, none, QStringLiteral("X"), v); },
         "BranchKeybox SaveKeyGroupVar error: KeyGroup name cannot be blank"},
        {"DeleteKeyGroupVar blank name", [&] { return setup->DeleteKeyGroupVar(b, g1, none); },
         "BranchKeybox DeleteKeyGroupVar error: Variable name cannot be blank"},
        {"GetKeyboxVarByName blank", [&] { return setup->GetKeyboxVarByName(b, none, value); },
         "BranchKeybox GetKeyboxVarByName error: Variable name cannot be blank"},
        // Blanks and tabs alone are no name either.
        {"SaveKey key of blanks", [&] { return setup->SaveKey(b, g1, f, QStringLiteral("  "), v); },
         "BranchKeybox SaveKey error: Key name cannot be blank"},
        {"SaveKeyGroup group of a tab", [&] { return setup->SaveKeyGroup(b, QStringLiteral("\t")); },
         "BranchKeybox SaveKeyGroup error: KeyGroup name cannot be blank"},
        {"SaveKeyboxVar name of blanks and tabs", [&] { return setup->SaveKeyboxVar(b, QStringLiteral(" \t "), v); },
         "BranchKeybox SaveKeyboxVar error: Variable name cannot be blank"},
        {"CreatePMBranch of blanks", [&] { return setup->CreatePMBranch(QStringLiteral("   "), false); },
         "Unable to create PelldorBranch \"   \": PelldorBranch cannot be blank"},
        {"DeletePMBranch of a tab", [&] { return setup->DeletePMBranch(QStringLiteral("\t")); },
         "Unable to delete PelldorBranch \"\t\": PelldorBranch cannot be blank"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_FALSE(c.call());
        EXPECT_EQ(setup->LastError(), QString::fromUtf8(c.error));
        EXPECT_EQ(readFile(keybox), before);
    }
    // The refused GetKeyboxVarByName must not have written to its output argument.
    EXPECT_EQ(value, QString());
}

// Names are used as data and not as part of a path expression: each one is saved as group, key and
// variable name and then read back through a separate map.
TEST_F(MapTree, NamesWithPathCharactersRoundTrip) {
    writeBranch(kTwoGroups, QByteArray());
    const QString keybox = m_root + QStringLiteral("Zentrolab/Install/PMKeybox.xml");
    std::unique_ptr<TPelldorsMapSetup> setup(
        TPelldorsMapSetup::CreateForBranch(nullptr, QStringLiteral("Zentrolab/Install")));
    const TKeyboxLocation b = TKeyboxLocation::klBranch;
    // The names hold characters with a meaning in paths or XML: "@" as for an attribute, slashes,
    // brackets, both kinds of quote alone and together. "  blanks  " has to keep its outer spaces;
    // only a name made of nothing but blanks is refused.
    const char* names[] = {"@x", "@name", "a/b", "/lead", "q\"uote", "it's", "both\"'", "[br]",
                           "a=b", "x]/y[@z='1'", "  blanks  ", "Ünïcödé"};
    int n = 0;
    for (const char* raw : names) {
        const QString name = QString::fromUtf8(raw);
        SCOPED_TRACE(raw);
        const QString group = QStringLiteral("G") + name;
        // n is raised before it is used, so "@x" gets "/v1.xml" and "@name" gets "/v2.xml". The
        // deletion check at the end relies on these two numbers.
        const QString value = QStringLiteral("/v%1.xml").arg(++n);
        ASSERT_TRUE(setup->SaveKey(b, group, TPelldorKeyType::ktFile, name, value))
            << setup->LastError().toStdString();
        ASSERT_TRUE(setup->SaveKeyGroupVar(b, group, name, value)) << setup->LastError().toStdString();
        // A new map reads the keybox as it is on disk after the two saves, so the lookup does not
        // depend on anything setup still holds in memory.
        auto m = map();
        EXPECT_EQ(m->KeyedFileName(group, name, TContextUsage::cxNone, TUserNameUsage::usrNone, QString()),
                  value)
            << m->KeyLastError().toStdString();
        // The keys that were there keep their values.
        EXPECT_EQ(m->KeyedFileName(QStringLiteral("G1"), QStringLiteral("A"), TContextUsage::cxNone,
                                   TUserNameUsage::usrNone, QString()),
                  QStringLiteral("a.xml"));
        QString var;
        ASSERT_TRUE(setup->GetKeyboxGroupVarByName(b, group, name, var));
        EXPECT_EQ(var, value);
    }
    // A name that is not there finds nothing, whatever it looks like.
    auto m = map();
    // "@name" does exist, but in the group "G@name". In G1 it must find nothing, and must not be
    // taken for the name attribute that every key there has. "*" must not match every key, nor
    // "A]" end up as A.
    for (const char* raw : {"@nosuch", "@name", "A]", "*"}) {
        SCOPED_TRACE(raw);
        EXPECT_EQ(m->KeyedFileName(QStringLiteral("G1"), QString::fromUtf8(raw), TContextUsage::cxNone,
                                   TUserNameUsage::usrNone, QString()),
                  QString());
        EXPECT_FALSE(m->KeyLastError().isEmpty());
    }
    // Deleting by such a name removes exactly that key.
    ASSERT_TRUE(setup->DeleteKey(b, QStringLiteral("G@x"), TPelldorKeyType::ktFile, QStringLiteral("@x")));
    const QByteArray text = readFile(keybox);
    // The key and the variable of "G@x" share the text "/v1.xml", so the attribute in front of it
    // tells them apart: the key's filename is gone and the variable's value remains.
    EXPECT_FALSE(text.contains("filename=\"/v1.xml\"")) << text.toStdString();
    EXPECT_TRUE(text.contains("value=\"/v1.xml\""));
    EXPECT_TRUE(text.contains("<Key2File name=\"A\" filename=\"a.xml\" />"));
    EXPECT_TRUE(text.contains("filename=\"/v2.xml\""));
}

// Covers two ways to produce a broken file: a character that XML cannot hold, caught by the setup
// object, and an invalid element name put straight into the document tree, caught when the update
// ends.
TEST_F(MapTree, NoSaveWritesWhatDoesNotParseBack) {
    writeBranch(kTwoGroups, QByteArray());
    const QString keybox = m_root + QStringLiteral("Zentrolab/Install/PMKeybox.xml");
    const QByteArray before = readFile(keybox);
    std::unique_ptr<TPelldorsMapSetup> setup(
        TPelldorsMapSetup::CreateForBranch(nullptr, QStringLiteral("Zentrolab/Install")));
    // A control character has no XML form at all.
    EXPECT_FALSE(setup->SaveKey(TKeyboxLocation::klBranch, QStringLiteral("G1"), TPelldorKeyType::ktFile,
                                QStringLiteral("A"), QStringLiteral("bad\x01value")));
    EXPECT_TRUE(setup->LastError().contains(QStringLiteral("control character"))) << setup->LastError().toStdString();
    EXPECT_EQ(readFile(keybox), before);
    // Directly on a document: an element name that is no XML name.
    TPelldorXmlDoc doc(keybox, QStringLiteral("PMKeybox"), QString(), QStringLiteral("context"));
    ASSERT_TRUE(doc.LoadFile());
    bool reloaded = false;
    // Changes to the tree belong between BeginUpdate and EndUpdate, and EndUpdate is what would
    // write the file.
    ASSERT_TRUE(doc.BeginUpdate(reloaded));
    // The tree takes the name without complaint. Written out, "<bad name x=..." reads as an
    // element "bad" with an attribute "name" that has no value, which is not well-formed XML, so
    // the text does not parse back and nothing is saved.
    doc.Root().append_child("bad name").append_attribute("x").set_value("1");
    EXPECT_FALSE(doc.EndUpdate());
    EXPECT_TRUE(doc.LastError().contains(QStringLiteral("parse back"))) << doc.LastError().toStdString();
    EXPECT_EQ(readFile(keybox), before);
}

// A keybox is deleted only when it can be read and holds no key group. A file that does not parse
// may still contain someone's keys, so it counts as not empty and stays.
TEST_F(MapTree, DeletingAKeyboxKeepsWhatItCannotRead) {
    std::unique_ptr<TPelldorsMapSetup> setup(
        TPelldorsMapSetup::CreateForBranch(nullptr, QStringLiteral("Zentrolab/Install")));
    const QString keybox = m_root + QStringLiteral("Zentrolab/Install/PMKeybox.xml");
    struct Case {
        const char* name;
        QByteArray content;
        bool deleted;
        const char* errorPart;
    } cases[] = {
        {"not well-formed", "<PMKeybox><KeyGroups><KeyGroup name=\"G\">", false, "cannot be read"},
        {"wrong root", "<Other><KeyGroups/></Other>", false, "cannot be read"},
        {"holds a group", kTwoGroups, false, "at least 1 KeyGroup exists"},
        {"empty", "<PMKeybox><KeyGroups/></PMKeybox>", true, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Written again for each case, because the last one deletes it and each case needs its own
        // content.
        writeFile(keybox, c.content);
        EXPECT_EQ(setup->DeletePMKeybox(TKeyboxLocation::klBranch), c.deleted);
        // The file must be there exactly when no deletion is expected, so a return value that does
        // not match the disk is caught as well.
        EXPECT_EQ(QFile::exists(keybox), !c.deleted);
        if (!c.deleted) {
            EXPECT_EQ(readFile(keybox), c.content);
            EXPECT_TRUE(setup->LastError().contains(QString::fromUtf8(c.errorPart)))
                << setup->LastError().toStdString();
        }
    }
}

TEST_F(MapTree, LockFileTakesTheKeyboxPermissions) {
    const QString keybox = m_root + QStringLiteral("Zentrolab/Install/PMKeybox.xml");
    // The lock file sits beside the keybox: a dot, the keybox's file name, then ".lock".
    const QString lock = m_root + QStringLiteral("Zentrolab/Install/.PMKeybox.xml.lock");
    std::unique_ptr<TPelldorsMapSetup> setup(
        TPelldorsMapSetup::CreateForBranch(nullptr, QStringLiteral("Zentrolab/Install")));
    const QFileDevice::Permissions ownerRw = QFileDevice::ReadOwner | QFileDevice::WriteOwner;
    const QFileDevice::Permissions groupRw = ownerRw | QFileDevice::ReadGroup | QFileDevice::WriteGroup;
    // The two modes are 0600 and 0660. Testing both shows that the lock's mode follows the keybox
    // and is not a fixed value that happens to fit one of them.
    for (const QFileDevice::Permissions perms : {ownerRw, groupRw}) {
        SCOPED_TRACE(int(perms));
        writeBranch(kTwoGroups, QByteArray());
        ASSERT_TRUE(QFile::setPermissions(keybox, perms));
        // A lock that already exists keeps its mode, so the one left by the first round has to go
        // before the second.
        QFile::remove(lock);
        ASSERT_TRUE(setup->SaveKeyGroup(TKeyboxLocation::klBranch, QStringLiteral("H")))
            << setup->LastError().toStdString();
        // QFile::permissions also reports what the current user may do, in separate flags that
        // setPermissions was not given here. The mask drops them and leaves read and write for
        // owner, group and other, so the result can be compared with perms.
        const auto mask = QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadGroup |
                          QFileDevice::WriteGroup | QFileDevice::ReadOther | QFileDevice::WriteOther;
        EXPECT_EQ(QFile::permissions(lock) & mask, perms);
        EXPECT_EQ(QFile::permissions(keybox) & mask, perms);
    }
}

// Whoever may write in a shared map folder can put a link, or a second name of another file, where the
// lock file goes: the edit is refused and the other file is neither changed nor made.
TEST_F(MapTree, LockFileIsNeverALinkToAnotherFile) {
    // The four cases put something else at the lock's path and then try an edit. Each must fail
    // with the keybox, the private file and the missing target as they were.
    writeBranch(kTwoGroups, QByteArray());
    const QString keybox = m_root + QStringLiteral("Zentrolab/Install/PMKeybox.xml");
    const QString lock = m_root + QStringLiteral("Zentrolab/Install/.PMKeybox.xml.lock");
    const QString privateFile = m_dir.filePath(QStringLiteral("private.txt"));
    const QString missing = m_dir.filePath(QStringLiteral("made-by-the-lock"));
    const QByteArray before = readFile(keybox);
    // Mode 0664 is wider than the private file's 0600. If the keybox's mode were applied through
    // the planted link, the private file would open up to the group and others, and the check in
    // the loop would see it.
    ASSERT_TRUE(QFile::setPermissions(keybox, QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                                  QFileDevice::ReadGroup | QFileDevice::WriteGroup |
                                                  QFileDevice::ReadOther));
    std::unique_ptr<TPelldorsMapSetup> setup(
        TPelldorsMapSetup::CreateForBranch(nullptr, QStringLiteral("Zentrolab/Install")));
    struct Case {
        const char* name;
        // Puts the obstacle in place and tells whether that worked, so a case cannot pass because
        // nothing was planted.
        std::function<bool()> plant;
        const char* errorPart;
    } cases[] = {
        {"link to a private file", [&] { return QFile::link(privateFile, lock); }, "is a symbolic link"},
        {"link to nothing", [&] { return QFile::link(missing, lock); }, "is a symbolic link"},
        {"second name of a private file",
         [&] { return ::link(QFile::encodeName(privateFile).constData(), QFile::encodeName(lock).constData()) == 0; },
         "is not a regular file with a single link"},
        {"a folder", [&] { return QDir().mkdir(lock); }, "is not a regular file with a single link"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Written and set to 0600 again in each round, so the checks do not depend on what the
        // previous case did.
        writeFile(privateFile, "secret");
        ASSERT_TRUE(QFile::setPermissions(privateFile, QFileDevice::ReadOwner | QFileDevice::WriteOwner));
        ASSERT_TRUE(c.plant());
        EXPECT_FALSE(setup->SaveKey(TKeyboxLocation::klBranch, QStringLiteral("G1"), TPelldorKeyType::ktFile,
                                    QStringLiteral("New"), QStringLiteral("n.xml")));
        EXPECT_TRUE(setup->LastError().contains(QLatin1String(c.errorPart))) << setup->LastError().toStdString();
        // In Qt's permission bits 0x7000 is the owner, 0x0070 the group and 0x0007 the others.
        // 0x7077 leaves out 0x0700, the flags for the current user, which would otherwise spoil
        // the comparison.
        EXPECT_EQ(QFile::permissions(privateFile) & QFileDevice::Permissions(0x7077), QFileDevice::ReadOwner | QFileDevice::WriteOwner);
        EXPECT_EQ(readFile(privateFile), "secret");
        // Opening a link to nothing with the wish to create the file would make its target. The
        // target's absence shows that the link was not followed.
        EXPECT_FALSE(QFileInfo::exists(missing));
        EXPECT_EQ(readFile(keybox), before);
        // A folder needs rmdir. isDir follows links, so isSymLink is asked as well; a link is
        // removed with QFile::remove, which takes the link and not what it points to.
        if (QFileInfo(lock).isDir() && !QFileInfo(lock).isSymLink())
            QDir().rmdir(lock);
        else
            QFile::remove(lock);
    }
    // A lock file that is there already keeps its mode; only a new one takes the keybox's.
    writeFile(lock, "");
    // The keybox still has mode 0664 here, so a lock that took its mode again would not stay at
    // 0600.
    ASSERT_TRUE(QFile::setPermissions(lock, QFileDevice::ReadOwner | QFileDevice::WriteOwner));
    ASSERT_TRUE(setup->SaveKeyGroup(TKeyboxLocation::klBranch, QStringLiteral("H"))) << setup->LastError().toStdString();
    EXPECT_EQ(QFile::permissions(lock) & QFileDevice::Permissions(0x7077), QFileDevice::ReadOwner | QFileDevice::WriteOwner);
}

// A keybox kept elsewhere and linked into the map stays linked; its file keeps its mode and owner.
TEST_F(MapTree, SymlinkedKeyboxIsSavedThroughTheLink) {
    // The real file lies outside the map root, in a folder of its own, so both folders can be
    // searched for leftovers afterwards.
    const QString elsewhere = m_dir.filePath(QStringLiteral("shared")) + QLatin1Char('/');
    const QString target = elsewhere + QStringLiteral("install-keybox.xml");
    const QString keybox = m_root + QStringLiteral("Zentrolab/Install/PMKeybox.xml");
    writeFile(target, kTwoGroups);
    QDir().mkpath(m_root + QStringLiteral("Zentrolab/Install"));
    ASSERT_TRUE(QFile::link(target, keybox));
    // Owner read and write plus group read is 0640, the value checked at the end. It is no common
    // default, so a file created anew with default rights would stand out.
    const auto mode = QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadGroup;
    ASSERT_TRUE(QFile::setPermissions(target, mode));
    // Run as root, the file is given to another user and must come back to that user.
    const uid_t owner = ::geteuid() == 0 ? 65534 : ::geteuid();
    const gid_t group = ::geteuid() == 0 ? 65534 : ::getegid();
    // For an ordinary user this sets the user's own ids, which is allowed. Run as root it gives
    // the file away, so a save that replaced it without handing it back would leave it owned by
    // root.
    ASSERT_EQ(::chown(QFile::encodeName(target).constData(), owner, group), 0);

    std::unique_ptr<TPelldorsMapSetup> setup(
        TPelldorsMapSetup::CreateForBranch(nullptr, QStringLiteral("Zentrolab/Install")));
    ASSERT_TRUE(setup->SaveKey(TKeyboxLocation::klBranch, QStringLiteral("G1"), TPelldorKeyType::ktFile,
                               QStringLiteral("New"), QStringLiteral("n.xml")))
        << setup->LastError().toStdString();

    // A save that put a new file at the keybox's path would replace the link by a plain file and
    // leave the target untouched. The link, its target and the new content in the target are
    // therefore checked separately.
    EXPECT_TRUE(QFileInfo(keybox).isSymLink());
    EXPECT_EQ(QFileInfo(keybox).symLinkTarget(), target);
    EXPECT_TRUE(readFile(target).contains("<Key2File name=\"New\" filename=\"n.xml\" />"));
    struct stat st {};
    ASSERT_EQ(::stat(QFile::encodeName(target).constData(), &st), 0);
    // The mask 07777 cuts off the file type bits that stat keeps in the same field.
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    EXPECT_EQ(st.st_uid, owner);
    EXPECT_EQ(st.st_gid, group);
    // No temporary file is left in either folder.
    EXPECT_EQ(QDir(elsewhere).entryList(QDir::Files | QDir::Hidden), QStringList{QStringLiteral("install-keybox.xml")});
    // The map folder may hold just the link and the lock file, so a temporary file left by the
    // save would be a third entry. Hidden has to be asked for because the lock's name begins with
    // a dot.
    EXPECT_EQ(QDir(m_root + QStringLiteral("Zentrolab/Install")).entryList(QDir::Files | QDir::Hidden | QDir::System),
              (QStringList{QStringLiteral(".PMKeybox.xml.lock"), QStringLiteral("PMKeybox.xml")}));
}

// Deleting the keybox takes its lock file along, so the emptied branch folder can go as well.
TEST_F(MapTree, BranchCanBeDeletedAfterItsKeybox) {
    std::unique_ptr<TPelldorsMapSetup> setup(
        TPelldorsMapSetup::CreateForBranch(nullptr, QStringLiteral("Zentrolab/Gone")));
    // Unlike the other tests this one starts without the branch folder, so creating and deleting
    // it are both done by the setup object.
    ASSERT_TRUE(setup->CreatePMBranch(QStringLiteral("Zentrolab/Gone"), true)) << setup->LastError().toStdString();
    ASSERT_TRUE(setup->CreatePMKeybox(TKeyboxLocation::klBranch, true)) << setup->LastError().toStdString();
    ASSERT_TRUE(setup->SaveKeyGroup(TKeyboxLocation::klBranch, QStringLiteral("G")));
    ASSERT_TRUE(setup->DeleteKeyGroup(TKeyboxLocation::klBranch, QStringLiteral("G"), true));
    // Checked first, so that its absence after the deletion means something: the two group edits
    // have made the lock file.
    ASSERT_TRUE(QFileInfo::exists(m_root + QStringLiteral("Zentrolab/Gone/.PMKeybox.xml.lock")));

    EXPECT_TRUE(setup->DeletePMKeybox(TKeyboxLocation::klBranch)) << setup->LastError().toStdString();
    EXPECT_FALSE(QFileInfo::exists(m_root + QStringLiteral("Zentrolab/Gone/.PMKeybox.xml.lock")));
    // A branch folder has to be empty to be deleted, so a lock file left behind would make this
    // call fail.
    EXPECT_TRUE(setup->DeletePMBranch(QStringLiteral("Zentrolab/Gone"))) << setup->LastError().toStdString();
    EXPECT_FALSE(QFileInfo::exists(m_root + QStringLiteral("Zentrolab/Gone")));
}

// Works through the files around a keybox: the context files, the global file, the branch folders,
// and a local keybox with a prefix. The blocks share one map tree, so their order counts.
TEST_F(MapTree, SetupFilesBranchesAndLocalKeybox) {
    std::unique_ptr<TPelldorsMapSetup> setup(
        TPelldorsMapSetup::CreateForBranch(nullptr, QStringLiteral("A/B/C")));
    // Holds what could end the attribute or start another one. It has to be escaped when written
    // and come back character for character.
    const QString tricky = QStringLiteral("Dev\" x=\"&<y>'");
    ASSERT_TRUE(setup->CreatePMContextFile(TContextLocation::clBranch, tricky))
        << setup->LastError().toStdString();
    ASSERT_TRUE(setup->CreatePMGlobalFile(QStringLiteral("Global")));
    EXPECT_FALSE(setup->CreatePMGlobalFile(QStringLiteral("Global")));
    EXPECT_TRUE(setup->LastError().endsWith(QStringLiteral("File already exists")));
    // The map held by the setup object is reset so that it reads the context files as they are
    // now.
    setup->ResetMap();
    EXPECT_EQ(setup->Map()->DefaultMapContext(), tricky);
    ASSERT_TRUE(setup->DeletePMContextFile(TContextLocation::clBranch));
    setup->ResetMap();
    // With the branch's context file gone, the default falls back to the one from the global file.
    // While both existed, the branch's had won.
    EXPECT_EQ(setup->Map()->DefaultMapContext(), QStringLiteral("Global"));
    // The global file stays as long as branch folders exist. The count is 1 although A, A/B and
    // A/B/C are three folders: only the top level is counted.
    EXPECT_FALSE(setup->DeletePMGlobalFile());
    EXPECT_TRUE(
        setup->LastError().endsWith(QStringLiteral("Pelldor Branch folders exist (folder count = 1)")));

    struct Case {
        const char* name;
        // The operations run in table order on one tree. Both "exists" cases need A/B/C, which the
        // last case deletes.
        std::function<bool()> op;
        const char* error;  // "" on success
    } cases[] = {
        {"blank", [&] { return setup->CreatePMBranch(QStringLiteral("/"), false); },
         "Unable to create PelldorBranch \"/\": PelldorBranch cannot be blank"},
        {"climbs out", [&] { return setup->CreatePMBranch(QStringLiteral("../x"), false); },
         "Unable to create PelldorBranch \"../x\": PelldorBranch must be a relative folder below the "
         "PelldorsMap root"},
        {"exists is fine", [&] { return setup->CreatePMBranch(QStringLiteral("A/B/C/"), false); }, ""},
        {"exists with error", [&] { return setup->CreatePMBranch(QStringLiteral("A/B/C"), true); },
         "Unable to create PelldorBranch \"A/B/C\": PelldorBranch already exists"},
        {"not found", [&] { return setup->DeletePMBranch(QStringLiteral("A/Z")); },
         "Unable to delete PelldorBranch \"A/Z\": PelldorBranch not found"},
        {"deletes last level only", [&] { return setup->DeletePMBranch(QStringLiteral("/A/B/C/")); }, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // *c.error == 0 is true for "", so success is expected exactly where no error text stands.
        // LastError must be empty after a success, even when the case before it failed.
        EXPECT_EQ(c.op(), *c.error == 0);
        EXPECT_EQ(setup->LastError(), QString::fromUtf8(c.error));
    }
    // Deleting "/A/B/C/" removed C alone and left its parents.
    EXPECT_TRUE(QFileInfo(m_root + QStringLiteral("A/B")).isDir());
    writeFile(m_root + QStringLiteral("A/B/f.txt"), "x");
    EXPECT_FALSE(setup->DeletePMBranch(QStringLiteral("A/B")));
    EXPECT_TRUE(setup->LastError().endsWith(QStringLiteral("must be empty but FileAndDirectoryCount = 1")));
    // One branch is counted although A and A/B both still exist.
    EXPECT_EQ(setup->PelldorBranchCount(), 1);

    // A local keybox may not lie below the map root, and the setter throws instead of returning
    // false as the create and delete calls do.
    EXPECT_THROW(setup->setLocalKeyboxPath(m_root + QStringLiteral("sub")), EPelldorException);
    // No local path has been set, since the call above was refused. The message therefore shows an
    // empty file name.
    EXPECT_FALSE(setup->CreatePMKeybox(TKeyboxLocation::klLocal, false));
    EXPECT_EQ(setup->LastError(),
              QStringLiteral("Unable to create LocalKeybox \"\": LocalKeyboxPath must be specified"));
    setup->setLocalKeyboxPath(m_local);
    // The prefix goes straight in front of the fixed file name: "svc" gives "svcPMKeybox.xml".
    setup->setLocalKeyboxPrefix(QStringLiteral("svc"));
    EXPECT_EQ(setup->LocalKeyboxPathAndFileName(), m_local + QStringLiteral("svcPMKeybox.xml"));
    ASSERT_TRUE(setup->CreatePMKeybox(TKeyboxLocation::klLocal, true));
    EXPECT_TRUE(setup->LocalKeyboxExists());
    ASSERT_TRUE(setup->SaveKey(TKeyboxLocation::klLocal, QStringLiteral("G"), TPelldorKeyType::ktFolder,
                               QStringLiteral("F"), QStringLiteral("/x")));
    EXPECT_EQ(setup->LocalKeyboxKeyGroupCount(), 1);
    ASSERT_TRUE(setup->CreatePMContextFile(TContextLocation::clLocal, QStringLiteral("Local")));
    // An existing context file is not overwritten, even with the same value.
    EXPECT_FALSE(setup->CreatePMContextFile(TContextLocation::clLocal, QStringLiteral("Local")));
}

// Creating the variable writes a configuration file and also sets it in the running process. The
// second part checks that special characters survive the file format.
TEST_F(MapTree, EnvironmentVariableFile) {
    std::unique_ptr<TPelldorsMapSetup> setup(
        TPelldorsMapSetup::CreateForBranch(nullptr, QStringLiteral("B")));
    // The fixture has set the variable, so the first attempt is refused.
    EXPECT_FALSE(setup->PelldorsMapEnvVarCreate(QStringLiteral("/x")));
    EXPECT_EQ(setup->LastError(),
              QStringLiteral("Cannot create PelldorMap environment variable because it already exists"));
    // Removes the variable for the rest of the test. When the scope ends, it also replaces
    // whatever value the calls below have set in this process.
    EnvScope unset("PelldorsMap", QString());
    const QString envDir = m_dir.filePath(QStringLiteral("environment.d"));
    // This setting is global to the process. It has to point into the temporary tree before the
    // first successful create, or the file would go to the machine's own folder; the last line
    // sets it back.
    setPelldorsMapMachineEnvDir(envDir);
    // The line break would add a second assignment to the file, so the value is refused as a
    // whole.
    EXPECT_FALSE(setup->PelldorsMapEnvVarCreate(QStringLiteral("/x\nLD_PRELOAD=/evil")));
    ASSERT_TRUE(setup->PelldorsMapEnvVarCreate(m_root)) << setup->LastError().toStdString();
    EXPECT_EQ(readFile(envDir + QStringLiteral("/90-pelldorsmap.conf")),
              ("PelldorsMap=" + m_root + "\n").toUtf8());
    // Besides the file, the running process gets the new value at once, and so do the programs it
    // starts later.
    EXPECT_EQ(qEnvironmentVariable("PelldorsMap"), m_root);
    EXPECT_TRUE(setup->Map()->PelldorsMapEnvVarExists());
    // Values that environment.d would otherwise expand or unquote are written so that they read back
    // exactly; systemd's own reader checks that where it is installed.
    const QString generator =
        QStringLiteral("/usr/lib/systemd/user-environment-generators/30-systemd-environment-d-generator");
    // A plain path is written bare. The other values are put in double quotes, where a dollar is
    // doubled and a backslash, a double quote or a backtick gets a backslash in front, while a
    // single quote stays as it is. A value with blanks or "#" needs only the quotes.
    struct Case {
        const char* value;
        const char* line;
    } cases[] = {
        {"/srv/map/", "PelldorsMap=/srv/map/\n"},
        {"/srv/$HOME/map/", "PelldorsMap=\"/srv/$$HOME/map/\"\n"},
        {"/srv/${X:-y}/", "PelldorsMap=\"/srv/$${X:-y}/\"\n"},
        {"/srv/a\\b/", "PelldorsMap=\"/srv/a\\\\b/\"\n"},
        {"/srv/q\"d'/", "PelldorsMap=\"/srv/q\\\"d'/\"\n"},
        {"/srv/back`tick`/", "PelldorsMap=\"/srv/back\\`tick\\`/\"\n"},
        {" /srv/blank # x ", "PelldorsMap=\" /srv/blank # x \"\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        // The previous create has set the variable in this process, and a create is refused while
        // it exists.
        qunsetenv("PelldorsMap");
        const QString file = envDir + QStringLiteral("/90-pelldorsmap.conf");
        ASSERT_TRUE(setup->PelldorsMapEnvVarCreate(QString::fromUtf8(c.value)))
            << setup->LastError().toStdString();
        EXPECT_EQ(readFile(file), QByteArray(c.line));
        EXPECT_EQ(qEnvironmentVariable("PelldorsMap"), QString::fromUtf8(c.value));
        // Optional, since systemd is not present on every machine; the expected file text has been
        // compared before this point in any case.
        if (QFileInfo(generator).isExecutable()) {
            QProcess p;
            // Starts empty, so the generator does not inherit PelldorsMap and whatever it prints
            // comes from the file. XDG_CONFIG_HOME leads it to environment.d in the temporary
            // folder, which is envDir.
            QProcessEnvironment env;
            env.insert(QStringLiteral("XDG_CONFIG_HOME"), m_dir.path());
            env.insert(QStringLiteral("HOME"), m_dir.path());
            p.setProcessEnvironment(env);
            QDir().mkpath(m_dir.filePath(QStringLiteral("environment.d")));
            p.start(generator, {});
            ASSERT_TRUE(p.waitForFinished(30000));
            // The generator prints NAME="value" with backslash escapes inside the quotes.
            QString printed;
            for (const QString& line : QString::fromUtf8(p.readAllStandardOutput()).split(QLatin1Char('\n'))) {
                // "PelldorsMap=" is 12 characters long, so mid(12) is the text after the equals
                // sign.
                if (line.startsWith(QLatin1String("PelldorsMap="))) printed = line.mid(12);
            }
            QString read;
            const bool quoted = printed.startsWith(QLatin1Char('"'));
            const QString inner = quoted ? printed.mid(1, printed.size() - 2) : printed;
            // Undoes the escaping: a backslash is skipped and the character after it is taken as
            // it is, so two backslashes give one. A backslash at the very end has nothing to
            // escape and is kept.
            for (int i = 0; i < inner.size(); ++i) {
                if (inner.at(i) == QLatin1Char('\\') && i + 1 < inner.size()) ++i;
                read += inner.at(i);
            }
            EXPECT_EQ(read, QString::fromUtf8(c.value)) << printed.toStdString();
        }
    }
    qunsetenv("PelldorsMap");
    writeFile(m_dir.filePath(QStringLiteral("plainfile")), "x");
    // The folder's parent is a plain file, so it cannot be created. The variable was removed just
    // before, so the call gets as far as the file system and the system's own reason reaches
    // LastError.
    setPelldorsMapMachineEnvDir(m_dir.filePath(QStringLiteral("plainfile/sub")));
    EXPECT_FALSE(setup->PelldorsMapEnvVarCreate(m_root));
    EXPECT_TRUE(setup->LastError().contains(QStringLiteral("Not a directory")))
        << setup->LastError().toStdString();
    // The setting outlives this test, so it is put back for the tests that run later in the same
    // process.
    setPelldorsMapMachineEnvDir(QStringLiteral("/etc/environment.d"));
}

// ---------------------------------------------------------------------------------------------------

TEST_F(MapTree, InstallFolderFirstRun) {
    // No keybox exists when the first lookup runs. That lookup has to create it, with a group for
    // the product family and an Install key that names this configuration file.
    const QString config = InstallConfigFileSpec(QStringLiteral("Verlox4"));
    EXPECT_EQ(config, m_root + QStringLiteral("Zentrolab/Install/Verlox4InstallationConfig.xml"));
    writeFile(config, R"(<InstallationConfiguration>
  <Variables begin="{" end="}"><Var name="Data" value="/srv"/></Variables>
  <InstallFolders>
    <Product name="VerloxSampleData" folder="{Data}/Samples" context="Prod"/>
    <Product name="VerloxSampleData" folder="{Data}/Plain"/>
  </InstallFolders>
</InstallationConfiguration>)");
    // The Prod entry stands first, but there is no default context, so the entry without one is
    // taken. Its folder also goes through the variable: "{Data}/Plain" becomes "/srv/Plain".
    EXPECT_EQ(GetPelldorInstallFolder(QStringLiteral("Verlox4"), QStringLiteral("VerloxSampleData")),
              QStringLiteral("/srv/Plain"));
    const QByteArray keybox = readFile(m_root + QStringLiteral("Zentrolab/Install/PMKeybox.xml"));
    EXPECT_TRUE(keybox.contains("<KeyGroup name=\"Verlox4\">"));
    EXPECT_TRUE(keybox.contains(("<Key2File name=\"Install\" filename=\"" + config + "\" />").toUtf8()))
        << keybox.toStdString();
    // With a default context the matching product wins; an unknown product gives nothing.
    writeFile(m_root + QStringLiteral("PMGlobal.xml"),
              "<PMGlobalSettings><DefaultContext value=\"Prod\"/></PMGlobalSettings>");
    // The keybox now exists and the global file sets Prod, so the same question gives the other
    // entry without any change to the configuration file.
    EXPECT_EQ(GetPelldorInstallFolder(QStringLiteral("Verlox4"), QStringLiteral("VerloxSampleData")),
              QStringLiteral("/srv/Samples"));
    EXPECT_EQ(GetPelldorInstallFolder(QStringLiteral("Verlox4"), QStringLiteral("Other")), QString());
    // This name has no configuration file below the root, and the result is an empty string, as
    // for an unknown product.
    EXPECT_EQ(GetPelldorInstallFolder(QStringLiteral("NoSuchGroup"), QStringLiteral("VerloxSampleData")),
              QString());
}

// The lookup runs in a separate process because the map root comes from that process's own command
// line.
TEST_F(MapTree, InstallFolderFromCommandLineRoot) {
    writeFile(
        m_root + QStringLiteral("Zentrolab/Install/Verlox4InstallationConfig.xml"),
        "<InstallationConfiguration><InstallFolders><Product name=\"P\" folder=\"/p\"/></InstallFolders>"
        "</InstallationConfiguration>");
    QProcess p;
    // The current environment contains the value set by the fixture, so the variable has to be
    // removed. Otherwise the child would find its root there and the option would prove nothing.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.remove(QStringLiteral("PelldorsMap"));
    p.setProcessEnvironment(env);
    p.start(g_selfPath, {QStringLiteral("--install-folder"), QStringLiteral("Verlox4"), QStringLiteral("P"),
                         QStringLiteral("-PelldorsMapRoot:") + m_root});
    ASSERT_TRUE(p.waitForFinished(30000));
    // The map root comes from the option, made absolute and canonical; the new key names the install
    // configuration file below it by its absolute path, so this run and every later one, wherever it
    // starts, finds the product.
    EXPECT_EQ(p.exitCode(), 0) << p.readAllStandardError().toStdString();
    // canonicalFilePath resolves links and drops the trailing slash. That is why the expected key
    // puts a slash in front of "Zentrolab" and the printed root ends without one.
    const QString canonicalRoot = QFileInfo(m_root).canonicalFilePath();
    EXPECT_EQ(p.readAllStandardOutput(), QByteArray("PelldorsMap=") + canonicalRoot.toUtf8() + "\nfolder=/p\n");
    const QByteArray expectedKey = "filename=\"" + canonicalRoot.toUtf8() +
                                   "/Zentrolab/Install/Verlox4InstallationConfig.xml\"";
    EXPECT_TRUE(readFile(m_root + QStringLiteral("Zentrolab/Install/PMKeybox.xml")).contains(expectedKey));

    // A root given relative to the working directory is written absolute as well.
    QFile::remove(m_root + QStringLiteral("Zentrolab/Install/PMKeybox.xml"));
    QProcess q;
    q.setProcessEnvironment(env);
    // "map/" is relative to m_dir, and so names the same folder as m_root. The keybox was removed,
    // so this run has to write the key again, and the same absolute path is expected.
    q.setWorkingDirectory(m_dir.path());
    q.start(g_selfPath, {QStringLiteral("--install-folder"), QStringLiteral("Verlox4"), QStringLiteral("P"),
                         QStringLiteral("-PelldorsMapRoot:map/")});
    ASSERT_TRUE(q.waitForFinished(30000));
    EXPECT_EQ(q.readAllStandardOutput(), QByteArray("PelldorsMap=") + canonicalRoot.toUtf8() + "\nfolder=/p\n");
    EXPECT_TRUE(readFile(m_root + QStringLiteral("Zentrolab/Install/PMKeybox.xml")).contains(expectedKey));
}

// Several processes add keys to one keybox at the same time. If two of them read the same old file
// and both wrote, keys of the first would be lost, so every key is looked up at the end.
TEST_F(MapTree, ConcurrentSetupEditsLoseNothing) {
    std::unique_ptr<TPelldorsMapSetup> setup(
        TPelldorsMapSetup::CreateForBranch(nullptr, QStringLiteral("Shared")));
    ASSERT_TRUE(setup->CreatePMKeybox(TKeyboxLocation::klBranch, true));
    // 4 processes with 12 keys each make 48 keys, all in group G.
    const int processes = 4, keys = 12;
    QList<QProcess*> helpers;
    // All helpers are started before the first is waited for, so that their edits overlap. They
    // inherit PelldorsMap from the fixture and so share one keybox.
    for (int i = 0; i < processes; ++i) {
        auto* p = new QProcess;
        p->start(g_selfPath, {QStringLiteral("--save-keys"), QStringLiteral("Shared"),
                              QStringLiteral("P%1_").arg(i), QString::number(keys)});
        helpers << p;
    }
    for (QProcess* p : helpers) {
        EXPECT_TRUE(p->waitForFinished(120000));
        // The helper ends with 2 for an error other than a busy lock and 3 when it never got the
        // lock, so a failure here tells the two apart.
        EXPECT_EQ(p->exitCode(), 0) << p->readAllStandardError().toStdString();
        delete p;
    }
    auto m = map(QStringLiteral("Shared"));
    for (int i = 0; i < processes; ++i) {
        for (int j = 0; j < keys; ++j) {
            // Rebuilds the helper's naming: prefix "P1_" and index 7 give "P1_7". The helper
            // stores the name as the value too, so an entry that ended up under the wrong name is
            // noticed.
            const QString name = QStringLiteral("P%1_%2").arg(i).arg(j);
            EXPECT_EQ(m->KeyedValue(QStringLiteral("G"), name, TContextUsage::cxNone, TUserNameUsage::usrNone,
                                    QString()),
                      name)
                << name.toStdString();
        }
    }
}

TEST_F(MapTree, ServiceMapsDefaultContextAndDestroyEvent) {
    // The root element is in lower case here and mixed case in other tests. Both must be read.
    writeFile(m_root + QStringLiteral("PMGlobal.xml"),
              "<pmglobalsettings><DefaultContext value=\"Prod\"/></pmglobalsettings>");
    EXPECT_EQ(PelldorsMapDefaultContext(), QStringLiteral("Prod"));
    writeFile(m_local + QStringLiteral("svcPMKeybox.xml"),
              "<PMKeybox><KeyGroups><KeyGroup name=\"G\"><Keys><Key2Value name=\"V\" value=\"svc\"/></Keys>"
              "</KeyGroup></KeyGroups></PMKeybox>");
    std::unique_ptr<TPelldorsMap> m(
        TPelldorsMap::CreateForService(nullptr, QStringLiteral("S"), QStringLiteral("svc")));
    m->SetLocalKeyboxLocation(TLocalKeyboxLocation::klCustom, m_local);
    // The local folder holds only svcPMKeybox.xml. Until the prefix is switched on the map does
    // not use that name, so it finds no local keybox.
    EXPECT_FALSE(m->LocalKeyboxXmlOK());
    m->setLocalKeyboxPrefixEnabled(true);
    EXPECT_EQ(m->LocalKeybox(), m_local + QStringLiteral("svcPMKeybox.xml"));
    EXPECT_EQ(m->KeyedValue(QStringLiteral("G"), QStringLiteral("V"), TContextUsage::cxOptional,
                            TUserNameUsage::usrNone, QString()),
              QStringLiteral("svc"));
    QObject* destroyed = nullptr;
    m->OnDestroy = [&](QObject* sender) { destroyed = sender; };
    // The address is saved because m is null after the reset. It is only compared, not followed,
    // since the object no longer exists by then.
    TPelldorsMap* raw = m.get();
    m.reset();
    EXPECT_EQ(destroyed, raw);
}

// A file changed by someone else after loading is read again when an update begins, and the event
// then passes the key concerned, not the map.
TEST_F(MapTree, ReloadEventNamesTheKey) {
    writeBranch();
    auto m = map();
    QObject* sender = nullptr;
    int calls = 0;
    m->OnKeyedFileReloaded = [&](QObject* s) {
        sender = s;
        ++calls;
    };
    const QString file = m_local + QStringLiteral("k.xml");
    writeFile(file, "<R/>");
    TPelldorXmlDoc* doc = m->ActivateTempKeyDoc(file, QStringLiteral("R"));
    ASSERT_TRUE(doc);
    // Changed behind the document's back, as another process would do it.
    writeFile(file, "<R><Changed/></R>");
    bool reloaded = false;
    // BeginUpdate returns whether the update could start, and reports separately through reloaded
    // that the tree was replaced. Nodes fetched before this call belong to the old content.
    ASSERT_TRUE(doc->BeginUpdate(reloaded));
    EXPECT_TRUE(reloaded);
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(sender, m->PelldorKeys(0));
    EXPECT_TRUE(doc->Root().child("Changed"));
    // Ends the update that was begun above; the test has nothing to save.
    doc->CancelUpdate();
}

// Runs the command-line program itself. The cases form a sequence on one branch B, where each may
// rely on what the earlier ones saved or deleted.
TEST_F(MapTree, AdministrationTool) {
    // The path is relative to the test binary, so it depends on the layout of the build folders.
    // The test is skipped when the tool is not there.
    const QString tool =
        QCoreApplication::applicationDirPath() + QStringLiteral("/../../tools/pelldorsmap/pelldorsmap");
    if (!QFileInfo(tool).isExecutable()) GTEST_SKIP() << "pelldorsmap not built";
    struct Case {
        QStringList args;
        // 0 is success, 1 means that the command was understood but failed or found nothing, and 2
        // that the arguments were wrong. F was saved with context Dev only, so asking for it
        // without a context gives 1.
        int exitCode;
        const char* output;  // start of stdout
    } cases[] = {
        {{"root"}, 0, ""},
        {{"create-keybox", "B"}, 0, ""},
        {{"save-key", "B", "G", "K", "/a.xml"}, 0, ""},
        {{"save-key", "B", "G", "F", "/f", "--type", "folder", "--context", "Dev"}, 0, ""},
        {{"get", "B", "G", "K"}, 0, "/a.xml\n"},
        {{"get", "B", "G", "F", "--type", "folder"}, 1, ""},
        {{"delete-key", "B", "G", "K"}, 0, ""},
        {{"get", "B", "G", "K"}, 1, ""},
        {{"get", "B", "G"}, 2, ""},
        {{"save-key", "../x", "G", "K", "v"}, 1, ""},
        {{"frobnicate", "B"}, 2, ""},
        // Blank names never reach the keybox.
        {{"save-key", "B", "", "K", "v"}, 2, ""},
        {{"save-key", "B", "G", "", "v"}, 2, ""},
        {{"delete-key", "B", "G", ""}, 2, ""},
        {{"get", "B", "", "K"}, 2, ""},
        {{"save-key", "", "G", "K", "v"}, 2, ""},
        {{"save-key", "B", " \t", "K", "v"}, 2, ""},
    };
    const QString keyboxFile = m_root + QStringLiteral("B/PMKeybox.xml");
    QByteArray lastKeybox;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args.join(QLatin1Char(' ')).toStdString());
        QProcess p;
        p.start(tool, c.args);
        ASSERT_TRUE(p.waitForFinished(30000));
        EXPECT_EQ(p.exitCode(), c.exitCode) << p.readAllStandardError().toStdString();
        EXPECT_TRUE(p.readAllStandardOutput().startsWith(c.output));
        // A failing command must leave the keybox as the previous command left it. The comparison
        // is skipped as long as no keybox content has been read.
        if (c.exitCode != 0 && !lastKeybox.isEmpty()) {
            EXPECT_EQ(readFile(keyboxFile), lastKeybox);
        }
        lastKeybox = readFile(keyboxFile);
    }
    EXPECT_TRUE(readFile(m_root + QStringLiteral("B/PMKeybox.xml"))
                    .contains("<Key2Folder name=\"F\" context=\"Dev\" folder=\"/f\" />"));

    // Bytes that are not UTF-8 would become U+FFFD and name a key nobody typed: refused, naming the
    // argument, and the keybox stays as it was.
    const QByteArray before = readFile(keyboxFile);
    // QProcess takes its arguments as QString, so the single byte is made in the shell: printf
    // turns octal 344 into 0xE4. With sh -c the next argument becomes $0, which is how the path of
    // the tool gets in.
    QProcess latin1;
    latin1.start(QStringLiteral("/bin/sh"),
                 {QStringLiteral("-c"), QStringLiteral("exec \"$0\" save-key B G \"$(printf 'Welt\\344')\" v"), tool});
    ASSERT_TRUE(latin1.waitForFinished(30000));
    EXPECT_EQ(latin1.exitCode(), 2);
    // The arguments are counted after the program name: save-key, B and G are 1 to 3, so the key
    // name is 4. The byte is shown as an escape.
    EXPECT_EQ(latin1.readAllStandardError(), "Argument 4 is not UTF-8: \"Welt\\xE4\"\n");
    EXPECT_EQ(readFile(keyboxFile), before);
}

// ---------------------------------------------------------------------------------------------------

namespace {

// The work of a child process, chosen by the first argument; the result is its exit code. value()
// gives an empty string for an argument that is missing, and an unknown mode ends with 1.
int runHelper(const QStringList& args) {
    const QString mode = args.value(1);
    if (mode == QLatin1String("--install-folder")) {
        const QString folder = GetPelldorInstallFolder(args.value(2), args.value(3));
        // The variable is read after the lookup. The parent has removed it from the environment,
        // so the printed root is the one the lookup took from the command line option.
        printf("PelldorsMap=%s\nfolder=%s\n", qgetenv("PelldorsMap").constData(),
               folder.toUtf8().constData());
        return 0;
    }
    if (mode == QLatin1String("--save-keys")) {
        std::unique_ptr<TPelldorsMapSetup> setup(TPelldorsMapSetup::CreateForBranch(nullptr, args.value(2)));
        for (int i = 0; i < args.value(4).toInt(); ++i) {
            const QString name = args.value(3) + QString::number(i);
            bool saved = false;
            // The lock is tried three times per call; a busy keybox is retried here.
            for (int attempt = 0; attempt < 400 && !saved; ++attempt) {
                // The name is saved as its own value, which lets the parent check each key without
                // a list. A failure is retried only when the lock was busy, up to 400 times;
                // another error ends the process at once with 2, and a key that is still not saved
                // gives 3.
                saved = setup->SaveKey(TKeyboxLocation::klBranch, QStringLiteral("G"),
                                       TPelldorKeyType::ktValue, name, name);
                if (!saved && !setup->LastError().contains(QStringLiteral("locked by another process"))) {
                    fprintf(stderr, "%s\n", setup->LastError().toUtf8().constData());
                    return 2;
                }
            }
            if (!saved) return 3;
        }
        return 0;
    }
    return 1;
}

}  // namespace

// One program in two roles: the test runner, and the helper that the tests start from g_selfPath.
int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    g_selfPath = QCoreApplication::applicationFilePath();
    const QStringList args = QCoreApplication::arguments();
    // A first argument with two dashes selects the helper, except for GoogleTest's own options.
    // This is decided before InitGoogleTest, so a helper never runs tests, and could not start
    // further helpers through them.
    if (args.size() > 1 && args.at(1).startsWith(QLatin1String("--")) &&
        !args.at(1).startsWith(QLatin1String("--gtest")))
        return runHelper(args);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
