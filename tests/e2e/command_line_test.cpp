// The command line as a script or a user at a terminal meets it: what the console form refuses (with exit 2
// and the argument named) changes nothing; a reset nobody confirmed does not run and says so; an unattended
// window run with a command line it cannot follow ends; a display that cannot be opened leaves the console
// form to do the reset.
#include "ResetToolRun.h"

#include <QFileInfo>

#include <poll.h>
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>

using dst = TDatabaseServerType;
using P = TvxSampleDatabaseContentType;

namespace {

// A file that cannot be opened gives the same empty array as an empty file, so a caller comparing
// two results must first check that one of them holds something.
QByteArray fileBytes(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Runs the tool on a pseudo-terminal, as at a terminal: `answer` is typed when the question's "[y/N]"
// appears ("\x03" is a Ctrl-C). Gives everything the terminal showed and the exit status (-1: did not end
// normally, or killed by the hang guard after two minutes without output).
struct TerminalRun {
    int exitCode = -1;
    // Standard output and standard error arrive mixed here, because both are the same terminal,
    // together with whatever the terminal echoes of the typed answer.
    QString screen;
};

// Forks the tool onto a new terminal, collects its output until the terminal closes, types the
// answer once on the way and then reaps the child. The tool inherits the environment of the test
// process.
TerminalRun runOnTerminal(const QStringList& arguments, const QByteArray& answer) {
    // These arrays own the bytes that argv points into, so the list must not change once the
    // pointers are taken. Everything is built before the fork, which leaves the child nothing to
    // do but execv.
    QList<QByteArray> args{QByteArray(VX_E2E_RESET_TOOL)};
    for (const QString& a : arguments) args << a.toLocal8Bit();
    std::vector<char*> argv;
    for (QByteArray& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);

    int master = -1;
    // The child gets the new terminal as its standard input, output and error and as its
    // controlling terminal. That last part is what lets a typed "\x03" become a SIGINT instead of
    // an ordinary character.
    const pid_t pid = forkpty(&master, nullptr, nullptr, nullptr);
    if (pid < 0) return {};
    if (pid == 0) {
        execv(argv[0], argv.data());
        // Reached only when execv fails. _exit skips the exit handlers and buffered output copied
        // from the test process, which a plain exit would run a second time; the caller then sees
        // exit code 127.
        _exit(127);
    }
    TerminalRun run;
    QByteArray seen;
    bool answered = false;
    char buffer[4096];
    for (;;) {
        pollfd p{master, POLLIN, 0};
        // The timeout starts again with each pass, so it limits the silence between two outputs
        // and not the whole run. After the SIGKILL the child has not exited normally, and exitCode
        // keeps its -1.
        if (poll(&p, 1, 120000) == 0) {
            kill(pid, SIGKILL);
            break;
        }
        const ssize_t n = read(master, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;  // EIO once the program has ended and closed the terminal
        seen.append(buffer, n);
        // The search covers everything received so far, since the question may be split over two
        // reads. The text stays in the buffer afterwards, so the flag is what keeps the answer
        // from being typed again with each later read.
        if (!answered && seen.contains("[y/N]")) {
            answered = true;
            if (write(master, answer.constData(), size_t(answer.size())) != answer.size()) break;
        }
    }
    // Closing before waiting matters when the loop was left early: the hang-up reaches a child
    // that still runs, which by default ends it, so that waitpid can return.
    close(master);
    int status = 0;
    waitpid(pid, &status, 0);
    // Death by a signal is not translated into a code, so a result such as 130 can only come from
    // a tool that handled the signal and exited by itself.
    if (WIFEXITED(status)) run.exitCode = WEXITSTATUS(status);
    run.screen = QString::fromUtf8(seen);
    return run;
}

class CommandLine : public ::testing::Test {
protected:
    // A fatal failure inside a helper returns only from that helper. The ASSERT_NO_FATAL_FAILURE
    // wrappers end the set-up as well, and the test body is then not run on a half-built
    // workspace.
    void SetUp() override {
        m_ws = std::make_unique<e2e::Workspace>();
        ASSERT_TRUE(m_ws->isValid());
        ASSERT_NO_FATAL_FAILURE(m_ws->generateSampleData(0.001));
        ASSERT_NO_FATAL_FAILURE(m_ws->writeConfig());
        m_database = m_ws->dataRoot() + QStringLiteral("SQLite_3/World_x.db3");
    }

    // The SQLite database of World, which no refused run may create.
    QString m_database;
    std::unique_ptr<e2e::Workspace> m_ws;
};

TEST_F(CommandLine, RefusedArgumentsEndWithExit2AndResetNothing) {
    struct Case {
        const char* name;
        QStringList arguments;
        QString errorNames;  // what standard error must hold
        // Compared for equality, so a case with false also fails when the usage does appear.
        bool usage;          // the usage follows the error
    };
    const Case cases[] = {
        {"bare console autorun", {"/Console", "/AutoRun"}, "/dst=<server type> and /sdct=<project>", true},
        {"no project", {"/Console", "/AutoRun", "/dst=SQLite_3"}, "needs /sdct=<project>", true},
        {"empty server type", {"/Console", "/AutoRun", "/dst=", "/sdct=World"}, "\"/dst=\"", false},
        {"bare value switch", {"/Console", "/AutoRun", "/dst", "/sdct=World"}, "\"/dst\"", false},
        {"misspelt filter",
         {"/Console", "/AutoRun", "/dst=SQLite_3", "/sdct=World", "/Filtr=x"},
         "\"/Filtr=x\": unknown switch",
         false},
        {"switch given twice",
         {"/Console", "/AutoRun", "/dst=SQLite_3", "-DST:PG_16", "/sdct=World"},
         "\"-DST:PG_16\": given more than once",
         false},
        {"flag with a value",
         {"/Console", "/AutoRun=1", "/dst=SQLite_3", "/sdct=World"},
         "\"/AutoRun=1\": /AutoRun takes no value",
         false},
        {"stray word", {"/Console", "/AutoRun", "/dst=SQLite_3", "/sdct=World", "World"}, "\"World\"", false},
        {"unknown server type", {"/Console", "/AutoRun", "/dst=Foo", "/sdct=World"}, "dst=Foo", false},
        // Standard input is a pipe here: nobody can answer the question.
        {"no terminal to confirm",
         {"/Console", "/dst=SQLite_3", "/sdct=World"},
         "the reset needs a confirmation: use /AutoRun for an unattended run",
         false},
    };
    // All cases share one workspace, so a database created by one case would also fail the check
    // in each case after it; the first failing trace names the culprit.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const e2e::ProgramRun run = m_ws->run(c.arguments, 60000);
        EXPECT_EQ(run.exitCode, 2) << run.describe().toStdString();
        EXPECT_TRUE(run.errorOutput.contains(c.errorNames)) << run.describe().toStdString();
        EXPECT_EQ(run.errorOutput.contains(QStringLiteral("Usage:")), c.usage) << run.describe().toStdString();
        EXPECT_TRUE(statusValues(run, QStringLiteral("Import")).isEmpty()) << run.describe().toStdString();
        EXPECT_FALSE(QFileInfo::exists(m_database)) << "a refused run created the database";
    }
}

TEST_F(CommandLine, ANoAtTheTerminalIsDeclinedWithExit1) {
    // The declined run has to come first: once the confirmed run below has filled the workspace,
    // the absence of the database would prove nothing.
    const TerminalRun run = runOnTerminal({"/Console", "/dst=SQLite_3", "/sdct=World"}, "n\n");
    EXPECT_EQ(run.exitCode, 1) << run.screen.toStdString();
    // The terminal turns "\n" into "\r\n", hence the optional "\r". Trimming removes the final
    // line end, without which last() would be an empty string.
    const QStringList lines = run.screen.trimmed().split(QRegularExpression(QStringLiteral("\r?\n")));
    EXPECT_EQ(lines.last(), QStringLiteral("Reset=Declined")) << run.screen.toStdString();
    EXPECT_FALSE(run.screen.contains(QStringLiteral("Import=Finished"))) << run.screen.toStdString();
    EXPECT_FALSE(QFileInfo::exists(m_database)) << "a declined reset created the database";
    EXPECT_EQ(m_ws->lastSummary().value(QStringLiteral("outcome")).toString(), QStringLiteral("Reset=Declined"));

    // A "y" at the same question runs the reset.
    const TerminalRun confirmed = runOnTerminal({"/Console", "/dst=SQLite_3", "/sdct=World"}, "y\n");
    EXPECT_EQ(confirmed.exitCode, 0) << confirmed.screen.toStdString();
    EXPECT_TRUE(confirmed.screen.trimmed().endsWith(QStringLiteral("Import=Finished")))
        << confirmed.screen.toStdString();
}

TEST_F(CommandLine, CtrlCAtTheQuestionEndsAt130AndChangesNothing) {
    // A completed reset comes first, so that there is an earlier database which the interrupted
    // run could damage.
    const e2e::ProgramRun first = m_ws->reset(dst::dstSQLite_3, P::sdctWorld);
    ASSERT_EQ(first.exitCode, 0) << first.describe().toStdString();
    const QByteArray before = fileBytes(m_database);
    // Without this check a missing file would read as empty before and after, and the comparison
    // below would pass.
    ASSERT_FALSE(before.isEmpty());

    // No newline is needed: the terminal raises the signal as soon as the character arrives.
    const TerminalRun run = runOnTerminal({"/Console", "/dst=SQLite_3", "/sdct=World"}, "\x03");
    // SIGINT is 2, so the expected code is 130.
    EXPECT_EQ(run.exitCode, 128 + SIGINT) << run.screen.toStdString();
    const QStringList lines = run.screen.trimmed().split(QRegularExpression(QStringLiteral("\r?\n")));
    EXPECT_EQ(lines.last(), QStringLiteral("error=interrupted")) << run.screen.toStdString();
    EXPECT_EQ(fileBytes(m_database), before) << "the previous database changed";
    EXPECT_EQ(m_ws->lastSummary().value(QStringLiteral("outcome")).toString(), QStringLiteral("error=interrupted"));
}

TEST_F(CommandLine, AFilterGivenWithAProjectThatHasNoneIsAWarningInBothForms) {
    // The filter is two unclosed parentheses, yet both forms must still finish with exit 0: a
    // filter the project does not use may only cause a warning.
    const QStringList reset{"/AutoRun", "/dst=SQLite_3", "/sdct=World", "/Filter=(("};
    const e2e::ProgramRun console = m_ws->run(QStringList{"/Console"} + reset, 120000);
    EXPECT_EQ(console.exitCode, 0) << console.describe().toStdString();
    EXPECT_EQ(console.lastLine(), QStringLiteral("Import=Finished")) << console.describe().toStdString();
    const QStringList warnings = statusValues(console, QStringLiteral("Warning"));
    // The size is tested first because first() must not be called on an empty list.
    EXPECT_TRUE(warnings.size() == 1 && warnings.first().contains(QStringLiteral("Recipe project only")))
        << console.describe().toStdString();

    // The offscreen platform lets Qt open windows without a display. The setting stays in the
    // workspace for later runs, so the console form is run before it.
    m_ws->setEnv("QT_QPA_PLATFORM", QStringLiteral("offscreen"));
    const e2e::ProgramRun window = m_ws->run(reset, 120000);
    EXPECT_FALSE(window.hung) << window.describe().toStdString();
    EXPECT_EQ(window.exitCode, 0) << window.describe().toStdString();
    EXPECT_EQ(m_ws->lastSummary().value(QStringLiteral("outcome")).toString(), QStringLiteral("Import=Finished"));
}

// The exit code alone would not tell a refusal from a window left open, so the hang is checked
// separately and first.
TEST_F(CommandLine, WindowAutoRunWithAnUnknownServerTypeExits2) {
    m_ws->setEnv("QT_QPA_PLATFORM", QStringLiteral("offscreen"));
    const e2e::ProgramRun run =
        m_ws->run({QStringLiteral("/AutoRun"), QStringLiteral("/dst=Foo"), QStringLiteral("/sdct=World")}, 60000);
    EXPECT_FALSE(run.hung) << "the window waited for nobody\n" << run.describe().toStdString();
    EXPECT_EQ(run.exitCode, 2) << run.describe().toStdString();
    EXPECT_TRUE(run.errorOutput.contains(QStringLiteral("dst=Foo"))) << run.describe().toStdString();
}

TEST_F(CommandLine, ADisplayThatCannotBeOpenedLeavesTheResetToTheConsole) {
    // Either variable could give Qt another way to start: a platform such as offscreen needs no
    // display, and a Wayland session would be used instead of X11.
    m_ws->unsetEnv("QT_QPA_PLATFORM");
    m_ws->unsetEnv("WAYLAND_DISPLAY");
    // A local X server keeps a socket named after its display number, so the loop takes the first
    // number without one. If X97 and X98 exist, DISPLAY becomes ":99".
    int number = 97;
    while (QFileInfo::exists(QStringLiteral("/tmp/.X11-unix/X%1").arg(number))) ++number;
    m_ws->setEnv("DISPLAY", QStringLiteral(":%1").arg(number));
    const e2e::ProgramRun run = m_ws->run(
        {QStringLiteral("/AutoRun"), QStringLiteral("/dst=SQLite_3"), QStringLiteral("/sdct=World")}, 120000);
    EXPECT_FALSE(run.crashed) << run.describe().toStdString();
    EXPECT_EQ(run.exitCode, 0) << run.describe().toStdString();
    EXPECT_EQ(run.lastLine(), QStringLiteral("Import=Finished")) << run.describe().toStdString();
    EXPECT_TRUE(run.errorOutput.contains(QStringLiteral("cannot be opened"))) << run.describe().toStdString();
    m_ws->loadDefinitions();
    for (const e2e::TableComparison& t : e2e::compareWithMasters(dst::dstSQLite_3, P::sdctWorld)) {
        // Two empty tables would compare equal, so the master must hold rows for the next check to
        // mean anything.
        EXPECT_GT(t.master.rows, 0) << t.table.toStdString();
        EXPECT_EQ(t.database, t.master) << t.table.toStdString();
    }
}

// The set-up (VxcInitConfig, run by the fixture as the README says) records the sample-data root in the
// configuration map: the tool then starts without a word on standard error, and warns again only when that
// folder is really gone.
TEST_F(CommandLine, TheSetUpsRootIsFoundWithoutAWarningUntilItIsGone) {
    // Both runs use this same list, so the only difference between them is whether the data folder
    // is there.
    const QStringList dryRun{QStringLiteral("/Console"), QStringLiteral("/AutoRun"),
                             QStringLiteral("/DryRun"), QStringLiteral("/dst=SQLite_3"),
                             QStringLiteral("/sdct=World")};
    const e2e::ProgramRun run = m_ws->run(dryRun, 120000);
    EXPECT_EQ(run.exitCode, 0) << run.describe().toStdString();
    EXPECT_EQ(run.lastLine(), QStringLiteral("Check=Passed")) << run.describe().toStdString();
    EXPECT_EQ(run.errorOutput, QString()) << run.describe().toStdString();
    EXPECT_TRUE(
        QFileInfo::exists(m_ws->path() + QStringLiteral("/config/Zentrolab/PelldorsMap/Zentrolab/Install/"
                                                        "Verlox4InstallationConfig.xml")));

    // The data root ends in a slash. Cutting it off makes "data/" into "data", so the suffix below
    // names a sibling "data.moved" and not an entry inside the folder.
    const QString root = m_ws->dataRoot().chopped(1);
    ASSERT_TRUE(QDir().rename(root, root + QStringLiteral(".moved")));
    const e2e::ProgramRun missing = m_ws->run(dryRun, 120000);
    // The quotation mark is left open on purpose, so the match does not depend on what follows the
    // path in the message.
    EXPECT_TRUE(missing.errorOutput.contains(QStringLiteral("Warning: Data Folder \"%1").arg(root)))
        << missing.describe().toStdString();
    EXPECT_NE(missing.exitCode, 0) << missing.describe().toStdString();
    // The checks since the first rename are all EXPECT, which do not return, so the folder is put
    // back even when one of them fails.
    ASSERT_TRUE(QDir().rename(root + QStringLiteral(".moved"), root));
}

}  // namespace
