/*
 * Answers a console call that starts no reset, by printing the usage text, the version, or the
 * version followed by the server types and sample projects on offer. runConsole picks one of these
 * from the arguments and writes it to the caller's stream. The usage text also serves the reset's
 * console form, which prints it on its error stream when it refuses an incomplete choice. The
 * verbose test stands apart: it only inspects the arguments.
 */
#include "shell/ConsoleRun.h"

#include "catalog/SampleTypes.h"
#include "shell/ResetCommandLine.h"
#include "support/CSLog.h"
#include "support/CmdLine.h"
#include "support/Utilities.h"

#include <QTextStream>

// The signal codes follow the reset's rule of 128 plus the signal number: SIGINT is 2 and gives
// 130, SIGTERM 15 gives 143, SIGHUP 1 gives 129. Keep the text in step with the kExit constants.
// Flushing is left to the caller.
void PrintConsoleHelp(QTextStream& out) {
    out << "Usage: VxcResetSampleData [options]\n"
           "       VxcResetSampleData /Console /AutoRun /dst=<type> /sdct=<project> [options]\n"
           "\n"
           "Resets the sample databases of the Verlox demonstration projects.\n"
           "A reset in the console names both /dst and /sdct; without /AutoRun it asks at the terminal.\n"
           "\n"
           "Options:\n"
           "  /Console            run in the console; alone, print the offered server types and projects\n"
           "  /AutoRun            reset without asking (in the console when no display is available)\n"
           "  /dst=<type>         database server type, e.g. /dst=SQLite_3 or /dst=PG_16\n"
           "  /sdct=<project>     sample project, e.g. /sdct=Recipe\n"
           "  /DownloadFirst      download the project's master files before the reset\n"
           "  /Filter=<filter>    record filter for the Recipe master tables\n"
           "  /DryRun             only check the master files, the filter and the connection, and show the\n"
           "                      plan; nothing is downloaded, erased or written (\"Check=Passed\" or error)\n"
           "  /PelldorsMapRoot=<folder>  configuration map root when PelldorsMap is not set\n"
           "  /Verbose            echo the log on standard error\n"
           "  --help              show this help and exit\n"
           "  --version           show the version and exit\n"
           "\n"
           "Exit status: 0 when the reset finished (\"Import=Finished\"), 1 when it ended with an error\n"
           "or was declined (\"Reset=Declined\"), 2 for an invalid command line, 130, 143 or 129 when\n"
           "SIGINT, SIGTERM or SIGHUP stopped it (\"error=interrupted\"; the open batch is rolled back, a\n"
           "second signal ends the program at once). One reset at a time runs per database.\n"
           "Each reset also writes a JSON summary beside the log.\n"
           "\n"
           "Switches start with \"/\" or \"-\" and ignore letter case. In the console each may be given\n"
           "once and unknown ones are refused.\n"
           "The log is written to "
        << CSDefaultLogFolder() << ".\n";
}

namespace {

void printOffer(QTextStream& out) {
    out << "Server types (dst):\n";
    // The cast relies on the enumerators running without gaps from 0 to kServerTypeCount - 1.
    for (int i = 0; i < kServerTypeCount; ++i) {
        const auto type = TDatabaseServerType(i);
        if (type == TDatabaseServerType::dstUnsupported || !ServerTypeAvailable(type)) continue;
        out << "  " << EngineString(type) << "\n";
    }
    out << "Sample projects (sdct):\n";
    for (int i = 0; i < kSampleContentTypeCount; ++i) {
        const auto project = TvxSampleDatabaseContentType(i);
        if (!ConsoleProjectOffered(project)) continue;
        // Dropping four characters turns a name such as sdctRecipe into Recipe, the form /sdct=
        // takes. The field width stays set on a QTextStream, so it goes back to 0 before the
        // caption, which would otherwise be padded too.
        out << "  " << qSetFieldWidth(16) << Qt::left << SampleContentTypeName(project).mid(4)
            << qSetFieldWidth(0) << SampleContentCaption(project) << "\n";
    }
}

}  // namespace

bool wantsVerboseLog(const QStringList& arguments) {
    // The double-dash form is matched exactly, in lower case, with the program path left out.
    return CmdLineHasSwitch(arguments, QStringLiteral("/Verbose")) || arguments.mid(1).contains("--verbose");
}

int runConsole(const QStringList& arguments, QTextStream& out) {
    CSEnterMethod(nullptr, QStringLiteral("runConsole"));
    const QStringList options = arguments.mid(1);
    // Help is tested first, so it wins when --version is given as well.
    if (options.contains(QStringLiteral("--help")) || options.contains(QStringLiteral("-h")) ||
        CmdLineHasSwitch(arguments, QStringLiteral("/?"))) {
        PrintConsoleHelp(out);
    } else if (options.contains(QStringLiteral("--version"))) {
        out << "VxcResetSampleData " << GetVersionText(false) << "\n";
    } else {
        // Must come before printOffer, just as RunConsoleReset calls it before resolving its
        // choice.
        UseResetToolServerOffer();
        out << "VxcResetSampleData " << GetVersionText(false) << "\n";
        printOffer(out);
    }
    out.flush();
    CSExitMethod(nullptr, QStringLiteral("runConsole"));
    return 0;
}
