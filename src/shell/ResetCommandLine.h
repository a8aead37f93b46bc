// The reset tool's command line: the unattended run (/AutoRun), the download switch, the server type and
// project switches, the Recipe filter and the configuration-map root, plus the console form's own switches.
#pragma once

#include "catalog/SampleTypes.h"

#include <QString>
#include <QStringList>

struct TResetCommandLine {
    bool autoRun = false;        // /AutoRun
    bool downloadFirst = false;  // /DownloadFirst
    bool console = false;        // /Console
    bool dryRun = false;         // /DryRun: checks and plan only
    QString dst;                 // value of dst (empty: not given or bare)
    QString sdct;                // value of sdct
    QString filter;              // value of Filter
    QString pelldorsMapRoot;     // value of PelldorsMapRoot
};

// Reads the switches from `arguments` (program path first).
TResetCommandLine ParseResetCommandLine(const QStringList& arguments);

// How the command line's dst/sdct values resolve. `error` is set for a value that names nothing, and
// with `strict` (an unattended run) also for a known type or project that is not offered; then nothing
// may run. Without `strict`, a value that is not offered leaves its `has...` false: the selection stays.
struct TCommandLineChoice {
    bool hasServerType = false;
    TDatabaseServerType serverType = TDatabaseServerType::dstUnsupported;
    bool hasProject = false;
    TvxSampleDatabaseContentType project = TvxSampleDatabaseContentType::sdctUnknown;
    QString error;  // "Invalid Command Line: ..." when set
};
// The console form (`console`) also offers the projects that have no place in the window's choices.
TCommandLineChoice ResolveCommandLineChoice(const TResetCommandLine& commandLine, bool strict,
                                            bool console = false);

// Whether the console form offers a project: every project the window offers, and Foodb, whose 700,000-row
// import suits an unattended run.
bool ConsoleProjectOffered(TvxSampleDatabaseContentType project);

// The console form takes its command line strictly, as a script's typo must not change what is reset: every
// argument is a known switch ("/" or "-" first, name in any letter case), given once; a flag carries no
// value, a value switch a non-empty one; --help, -h, --version and --verbose are known as they are. Empty
// when all is well, else "Invalid Command Line: ..." naming the first argument that is wrong.
QString CheckConsoleArguments(const QStringList& arguments);

// What a console reset needs besides valid arguments: both dst and sdct with a value (there is no selection
// on screen to fall back on). Empty when both are there, else "Invalid Command Line: ..." naming the missing.
QString CheckConsoleResetChoice(const TResetCommandLine& commandLine);

// Why the window cannot be shown: empty when a Qt platform is chosen (QT_QPA_PLATFORM), the X display named
// by DISPLAY accepts a connection, or a Wayland display is named without DISPLAY; else the reason (no
// display named, or the named one cannot be opened).
QString DisplayUnavailableReason();
