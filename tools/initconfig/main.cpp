// VxcInitConfig: writes the INI files a fresh machine needs (FDConnectionDefs.ini, FDDrivers.ini,
// VxcMaxSequence.ini) into the configuration folder, never overwriting one that exists, and records the
// sample-data root in the configuration map, where the tool looks for it at start.
#include "catalog/SampleDataConfig.h"
#include "catalog/SampleTypes.h"
#include "provisioning/InitConfig.h"
#include "support/CSLog.h"
#include "support/Dialogs.h"

#include <QCommandLineParser>
#include <QCoreApplication>

#include <cstdio>

// Settles the configuration folder and the data root from the options or the tool's defaults,
// writes the INI files, then records the root. The report of the first step is passed on to the
// second and printed afterwards, and an error in it turns the exit code into 1.
int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("VxcInitConfig"));
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "Writes FDConnectionDefs.ini, FDDrivers.ini and VxcMaxSequence.ini for every server type and sample "
        "table into the configuration folder, and records the sample-data root in the configuration map "
        "(PelldorsMap, else ~/.config/Zentrolab/PelldorsMap). Existing files are kept. Server settings come "
        "from "
        "VXC_<PG|MYSQL|FB|IB|MSSQL|ORA|MSACC>_<SERVER|PORT|USER|ODBCDRIVER>; passwords are never written."));
    parser.addHelpOption();
    const QCommandLineOption configOption(QStringLiteral("config-folder"),
                                          QStringLiteral("Configuration folder (default: the tool's own)."),
                                          QStringLiteral("folder"));
    const QCommandLineOption rootOption(
        QStringLiteral("data-root"),
        QStringLiteral("Sample-data root for the file databases (default: the tool's own)."),
        QStringLiteral("folder"));
    const QCommandLineOption verboseOption(QStringLiteral("verbose"), QStringLiteral("Log to stderr too."));
    parser.addOptions({configOption, rootOption, verboseOption});
    // process() ends the program by itself on --help or an unknown option, so nothing below has
    // been started by then.
    parser.process(app);

    CSConnectOptions options;
    options.verbose = parser.isSet(verboseOption);
    // From here on a failure sets rc instead of returning, so that the CSDisconnect at the end is
    // reached on the error path too.
    CSConnect(options);

    const QString configFolder =
        parser.isSet(configOption) ? parser.value(configOption) : SharedVxcSampleConfigFolder();
    QString root = parser.isSet(rootOption) ? parser.value(rootOption) : QString();
    // A --data-root given as empty text counts as not given and takes the default as well.
    if (root.isEmpty()) {
        // Setting up is what makes the warning about an unrecorded folder go away: it is not shown here.
        const TMsgHandler previous =
            SetMsgHandler([](const QString&, TMsgDlgType, TMsgDlgButtons, int) { return int(mrOk); });
        root = GetVerloxSampleDataFolder();
        SetMsgHandler(previous);
    }
    // The root is stored with a closing slash: "/data/samples" becomes "/data/samples/" and
    // "/data/" stays as it is. An empty root stays empty, since adding a slash would turn it into
    // the top of the file system.
    SampleDataRoot = root.endsWith(QLatin1Char('/')) || root.isEmpty() ? root : root + QLatin1Char('/');

    InitConfigReport report = WriteInitialConfig(configFolder, SampleDataRoot);
    // The root is recorded only when writing the INI files reported no error. The test of
    // report.error below covers both steps.
    if (report.error.isEmpty()) RecordSampleDataRoot(SampleDataRoot, report);
    for (const QString& f : report.written) std::printf("written: %s\n", qPrintable(f));
    for (const QString& f : report.kept) std::printf("kept (exists): %s\n", qPrintable(f));
    int rc = 0;
    if (!report.error.isEmpty()) {
        std::fprintf(stderr, "VxcInitConfig: %s\n", qPrintable(report.error));
        rc = 1;
    }
    CSDisconnect();
    return rc;
}
