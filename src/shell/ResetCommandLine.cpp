#include "shell/ResetCommandLine.h"

#include "support/CmdLine.h"
#include "support/Utilities.h"

TResetCommandLine ParseResetCommandLine(const QStringList& arguments) {
    TResetCommandLine result;
    result.autoRun = CmdLineHasSwitch(arguments, QStringLiteral("/AutoRun"));
    result.downloadFirst = CmdLineHasSwitch(arguments, QStringLiteral("/DownloadFirst"));
    result.console = CmdLineHasSwitch(arguments, QStringLiteral("/Console"));
    result.dryRun = CmdLineHasSwitch(arguments, QStringLiteral("/DryRun"));
    result.dst = CmdLineSwitchValue(arguments, QStringLiteral("dst"));
    result.sdct = CmdLineSwitchValue(arguments, QStringLiteral("sdct"));
    result.filter = CmdLineSwitchValue(arguments, QStringLiteral("Filter"));
    result.pelldorsMapRoot = CmdLineSwitchValue(arguments, QStringLiteral("PelldorsMapRoot"));
    return result;
}

bool ConsoleProjectOffered(TvxSampleDatabaseContentType project) {
    return SampleContentAvailable(project) || project == TvxSampleDatabaseContentType::sdctFoodb;
}

TCommandLineChoice ResolveCommandLineChoice(const TResetCommandLine& commandLine, bool strict, bool console) {
    TCommandLineChoice choice;
    if (!commandLine.dst.isEmpty()) {
        const TDatabaseServerType type = Name_to_ServerType(commandLine.dst);
        if (type == TDatabaseServerType::dstUnsupported) {
            choice.error = QStringLiteral("Invalid Command Line: dst=%1 names no database server type")
                               .arg(QuotedUserValue(commandLine.dst));
            return choice;
        }
        if (ServerTypeAvailable(type)) {
            choice.hasServerType = true;
            choice.serverType = type;
        } else if (strict) {
            choice.error = QStringLiteral("Invalid Command Line: dst=%1 is not offered by this tool")
                               .arg(QuotedUserValue(commandLine.dst));
            return choice;
        }
    }
    if (!commandLine.sdct.isEmpty()) {
        const TvxSampleDatabaseContentType project = Name_to_SampleContentType(commandLine.sdct);
        if (project == TvxSampleDatabaseContentType::sdctUnknown) {
            choice.error =
                QStringLiteral("Invalid Command Line: sdct=%1 names no sample project").arg(QuotedUserValue(commandLine.sdct));
            return choice;
        }
        if (console ? ConsoleProjectOffered(project) : SampleContentAvailable(project)) {
            choice.hasProject = true;
            choice.project = project;
        } else if (strict) {
            choice.error = QStringLiteral("Invalid Command Line: sdct=%1 is not offered by this tool")
                               .arg(QuotedUserValue(commandLine.sdct));
            return choice;
        }
    }
    return choice;
}

bool NoDisplayAvailable() {
    if (!qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) return false;
    return qEnvironmentVariableIsEmpty("DISPLAY") && qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY");
}
