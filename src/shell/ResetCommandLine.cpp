/*
 * Turns the argument list into switch values, resolves the server type and project they name, and
 * tells whether a console reset or a window is possible. Parsing reports no errors of its own;
 * CheckConsoleArguments does that on the raw list, while ResolveCommandLineChoice and
 * CheckConsoleResetChoice work on the parsed result. The checks return their finding as text, with
 * an empty string meaning that nothing stands in the way.
 */
#include "shell/ResetCommandLine.h"

#include "support/CmdLine.h"
#include "support/Utilities.h"

#include <QSet>

#include <xcb/xcb.h>

namespace {

struct TKnownSwitch {
    const char* name;
    bool takesValue;
};

// Names stand without their prefix character. A switch that ParseResetCommandLine reads must be
// listed here too, or CheckConsoleArguments rejects it as unknown.
constexpr TKnownSwitch kKnownSwitches[] = {
    {"AutoRun", false}, {"DownloadFirst", false}, {"Console", false},         {"Verbose", false},
    {"?", false},       {"DryRun", false},        {"dst", true},              {"sdct", true},
    {"Filter", true},   {"PelldorsMapRoot", true},
};

// Matches the whole name, so "Auto" does not find AutoRun. The pointer leads into the static table
// and stays valid; null means unknown.
const TKnownSwitch* findSwitch(QStringView name) {
    for (const TKnownSwitch& known : kKnownSwitches) {
        if (name.compare(QLatin1String(known.name), Qt::CaseInsensitive) == 0) return &known;
    }
    return nullptr;
}

QString invalid(const QString& argument, const QString& why) {
    return QStringLiteral("Invalid Command Line: \"%1\": %2").arg(argument, why);
}

}  // namespace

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

// The server type is resolved first, so a bad dst hides a bad sdct. An sdct error can come back
// with hasServerType already true, which is why callers must look at error before the flags.
TCommandLineChoice ResolveCommandLineChoice(const TResetCommandLine& commandLine, bool strict, bool console) {
    TCommandLineChoice choice;
    if (!commandLine.dst.isEmpty()) {
        const TDatabaseServerType type = Name_to_ServerType(commandLine.dst);
        // A name that resolves to nothing is an error even without strict; strict matters only for
        // a known type that is not offered.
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
        // With console false, sdctFoodb goes by SampleContentAvailable alone; with console true it
        // is accepted in any case.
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

QString CheckConsoleArguments(const QStringList& arguments) {
    static const QStringList literal{QStringLiteral("--help"), QStringLiteral("-h"),
                                     QStringLiteral("--version"), QStringLiteral("--verbose")};
    QSet<QString> seen;
    // Index 0 is the program path.
    for (qsizetype i = 1; i < arguments.size(); ++i) {
        const QString& arg = arguments[i];
        QString key;
        // These four match in exact case only: "--Help" goes to the other branch, where its name
        // is read as "-Help" and found unknown.
        if (literal.contains(arg)) {
            // Shares the key of /Verbose, so giving both counts as a repeat. -h and --help keep
            // separate keys and may appear together.
            key = arg == QLatin1String("--verbose") ? QStringLiteral("verbose") : arg;
        } else {
            // The length test comes first because it keeps arg[0] from being read on an empty
            // argument; it also turns away a lone "/" or "-".
            if (arg.size() < 2 || (arg[0] != QLatin1Char('/') && arg[0] != QLatin1Char('-')))
                return invalid(arg, QStringLiteral("not a switch"));
            // Stops at the first "=" or ":", or at the end of the argument; later ones belong to
            // the value. For "/dst=ab" end is 4, the name is the 3 characters from index 1, and
            // the value starts at index 5.
            qsizetype end = 1;
            while (end < arg.size() && arg[end] != QLatin1Char('=') && arg[end] != QLatin1Char(':')) ++end;
            const TKnownSwitch* known = findSwitch(QStringView(arg).mid(1, end - 1));
            if (!known) return invalid(arg, QStringLiteral("unknown switch"));
            const QString name = QString::fromLatin1(known->name);
            // Even a bare separator counts as a value here: "/AutoRun=" has end 8 and size 9.
            if (!known->takesValue && end < arg.size())
                return invalid(arg, QStringLiteral("/%1 takes no value").arg(name));
            // Catches both "/dst" (end 4, size 4) and "/dst=" (end 4, size 5), since end + 1 is 5
            // each time.
            if (known->takesValue && end + 1 >= arg.size())
                return invalid(arg, QStringLiteral("/%1 needs a value, as in /%1=<value>").arg(name));
            // The key comes from the table entry, so "/DST=a" and "-dst:b" are the same switch
            // given twice.
            key = name.toLower();
        }
        if (seen.contains(key)) return invalid(arg, QStringLiteral("given more than once"));
        seen.insert(key);
    }
    return QString();
}

QString CheckConsoleResetChoice(const TResetCommandLine& commandLine) {
    QStringList missing;
    if (commandLine.dst.isEmpty()) missing << QStringLiteral("/dst=<server type>");
    if (commandLine.sdct.isEmpty()) missing << QStringLiteral("/sdct=<project>");
    if (missing.isEmpty()) return QString();
    return QStringLiteral("Invalid Command Line: a reset in the console needs %1")
        .arg(missing.join(QStringLiteral(" and ")));
}

QString DisplayUnavailableReason() {
    // A platform chosen explicitly need not be X11, so the state of DISPLAY would say nothing
    // about it.
    if (!qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) return QString();
    const QByteArray display = qgetenv("DISPLAY");
    if (display.isEmpty()) {
        // Wayland counts only when DISPLAY is empty; a DISPLAY that is set but cannot be opened is
        // reported even if WAYLAND_DISPLAY is set.
        if (!qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY")) return QString();
        return QStringLiteral("no display is available (DISPLAY is not set)");
    }
    // The window's platform would abort the program on a display it cannot open; asking first lets the
    // console form run instead.
    int screen = 0;
    xcb_connection_t* connection = xcb_connect(display.constData(), &screen);
    // xcb_connect returns a connection object rather than null on failure, so the error has to be
    // asked for. It is read before the disconnect, which frees the object and is due after a
    // failed connection too.
    const int failure = xcb_connection_has_error(connection);
    xcb_disconnect(connection);
    if (failure == 0) return QString();
    return QStringLiteral("the display \"%1\" cannot be opened").arg(QString::fromLocal8Bit(display));
}
