/*
 * Holds the program's entry point, which reads the arguments, runs a listing, the console reset or
 * the window, and returns the process exit code. Both reset forms first settle SampleDataRoot and
 * the interrupt handlers, then create the Qt application, then a TProcessObjects with the modules
 * they work with; being declared after the application, it is destroyed before it. The message
 * handler is shared by the whole process and is switched along the way, so the order of those
 * switches decides where a message ends up.
 */
#include "shell/StartUp.h"

#include "catalog/SampleDataConfig.h"
#include "catalog/SampleTypes.h"
#include "download/dmDownloadMasterFile.h"
#include "provisioning/DataModuleK.h"
#include "shell/ConsoleReset.h"
#include "shell/ConsoleRun.h"
#include "shell/QtMsgHandler.h"
#include "shell/ResetCommandLine.h"
#include "shell/fmMainChoices.h"
#include "support/CSLog.h"
#include "support/CmdLine.h"
#include "support/Dialogs.h"
#include "support/Interrupt.h"

#include <QApplication>
#include <QDir>
#include <QTextStream>

#include <memory>


namespace {

QString withSlash(QString folder) {
    if (!folder.endsWith(QLatin1Char('/'))) folder += QLatin1Char('/');
    return folder;
}

}  // namespace

QString FallbackSampleDataRoot() {
    const QString configured = qEnvironmentVariable("VXC_SAMPLE_DATA_ROOT");
    // cleanPath turns "/srv//samples/" into "/srv/samples", and withSlash puts the closing slash
    // back; a plain "/" already ends with one and stays as it is.
    if (!configured.isEmpty()) return withSlash(QDir::cleanPath(configured));
    QString data = qEnvironmentVariable("XDG_DATA_HOME");
    // Unset and empty read the same here; both give the default that the XDG base directory
    // specification names.
    if (data.isEmpty()) data = QDir::homePath() + QStringLiteral("/.local/share");
    return withSlash(data) + QStringLiteral("Zentrolab/Verlox/v_sample_data/");
}

void InitSampleDataRoot() {
    // A root that is already set is kept. Otherwise the environment variable goes before the
    // Verlox folder.
    if (SampleDataRoot.isEmpty()) {
        const QString configured = qEnvironmentVariable("VXC_SAMPLE_DATA_ROOT");
        SampleDataRoot = configured.isEmpty() ? GetVerloxSampleDataFolder() : FallbackSampleDataRoot();
    }
    // Reached with an empty root only when the variable is empty too, so this call yields the
    // folder below the XDG data directory.
    if (SampleDataRoot.isEmpty()) SampleDataRoot = FallbackSampleDataRoot();
    CSSend(QStringLiteral("SampleDataRoot"), SampleDataRoot);
}

// Loading in a constructor ties it to member order: a member of this type loads the definitions
// before the members declared after it are built.
TProcessObjects::TDefinitionsLoaded::TDefinitionsLoaded() { Load_FDConnectionDefs(); }

// Members are built in the order the class declares them, not the order of this list, and
// destroyed in reverse, so moving a declaration changes which modules exist when another is made.
TProcessObjects::TProcessObjects(TStartUpForm form)
    : m_dmK(dmK),
      m_dfmK_Ent(dfmK_Ent),
      m_dmFDImport(dmFDImport),
      m_download(DataModuleDownload),
      m_io(DataModuleFDMemInputOutput) {
    if (form != TStartUpForm::Window) return;
    m_window.emplace(fmVxcResetDataMain);
    // The pipeline owns neither the download module nor the connection, so both have to outlive
    // the window's use of them.
    window()->setDownloadModule(download());
    window()->Pipeline()->setConnection(dmKModule()->FDConnection1, dmKModule()->FDTransaction1);
}

TProcessObjects::~TProcessObjects() = default;

int RunWindowForm(int& argc, char** argv) {
    CSMethodScope scope(nullptr, QStringLiteral("RunWindowForm"));
    // No window can show a box yet: what the sample-data root has to say waits for the window.
    QStringList startUpWarnings;
    {
        // Despite its name, quiet holds the handler that was replaced, for putting back below. The
        // temporary one answers mrOk to every message, so nothing waits for a user here. It refers
        // to a local list and must not stay installed.
        const TMsgHandler quiet = SetMsgHandler([&startUpWarnings](const QString& msg, TMsgDlgType,
                                                                   TMsgDlgButtons, int) {
            startUpWarnings << msg;
            return int(mrOk);
        });
        InitSampleDataRoot();
        SetMsgHandler(quiet);
    }
    const TMsgHandler previous = InstallQtMsgHandler();
    InstallInterruptHandlers();
    // Declared outside the block because the lambda writes to it and it is returned after the
    // window, the modules and the application are gone.
    int code = 0;
    {
        QApplication app(argc, argv);
        TProcessObjects objects(TStartUpForm::Window);
        TfmVxcResetDataMain& window = *objects.window();
        window.setStartUpWarnings(startUpWarnings);
        QObject::connect(&window, &TfmVxcResetDataMain::unattendedRunFinished,
                         [&code](const QString& errorText) {
                             // An unattended run with a command line it cannot follow ends here: no one
                             // is there to close the window.
                             if (errorText.startsWith(QLatin1String("Invalid Command Line"))) {
                                 QTextStream(stderr) << errorText << '\n';
                                 code = kExitInvalidCommandLine;
                                 QCoreApplication::exit(code);
                             } else {
                                 // Here the result is only recorded; the event loop keeps running.
                                 code = errorText.isEmpty() ? kExitFinished : kExitError;
                             }
                         });
        window.show();
        const int loop = app.exec();
        // An interrupt outranks everything: 128 plus the signal number, so SIGINT (2) gives 130.
        // Next comes a nonzero code from an unattended run, and last the event loop's own.
        if (InterruptRequested())
            code = 128 + InterruptSignal();
        else if (code == 0)
            code = loop;
    }
    // The flag is static and would outlive the window, so it is reset by hand.
    TQtMsgHandler::setUnattended(false);
    SetMsgHandler(previous);
    return code;
}

int RunConsoleForm(int& argc, char** argv) {
    CSMethodScope scope(nullptr, QStringLiteral("RunConsoleForm"));
    // The caller has already installed the console message handler, so a message about the root
    // goes there.
    InitSampleDataRoot();
    InstallInterruptHandlers();
    QCoreApplication app(argc, argv);
    TProcessObjects objects(TStartUpForm::Console);
    QTextStream out(stdout);
    QTextStream err(stderr);
    return RunConsoleReset(QCoreApplication::arguments(), out, err, objects.download(),
                           objects.dmKModule()->FDConnection1, objects.dmKModule()->FDTransaction1);
}

namespace {

// The listing of the console form: --help, --version, or the offered server types and projects.
int runListing(int argc, char** argv, const QStringList& arguments) {
    // No TProcessObjects is made, so a listing does not go through the set-up of the modules.
    QCoreApplication app(argc, argv);
    SetMsgHandler(ConsoleMsgHandler());
    QTextStream out(stdout);
    return runConsole(arguments, out);
}

}  // namespace

int VxcResetSampleDataMain(int argc, char** argv) {
    QStringList arguments;
    // Decoded by hand because no Qt application exists yet: its class depends on the form these
    // arguments select.
    for (int i = 0; i < argc; ++i) arguments << QString::fromLocal8Bit(argv[i]);
    IgnoreBrokenPipes();
    CSConnect(CSConnectOptions{wantsVerboseLog(arguments), QString()});
    const QStringList options = arguments.mid(1);
    const bool listing =
        options.contains(QStringLiteral("--help")) || options.contains(QStringLiteral("-h")) ||
        options.contains(QStringLiteral("--version")) || CmdLineHasSwitch(arguments, QStringLiteral("/?"));
    const bool console = CmdLineHasSwitch(arguments, QStringLiteral("/Console"));
    // The display is checked only when the window would open. An empty reason means it can; any
    // other text leads to the console form and is printed as a note.
    const QString noDisplay = console || listing ? QString() : DisplayUnavailableReason();
    int code = 0;
    // Tested first, so "--help" together with "/Console" gives the listing and never a reset.
    if (listing) {
        code = runListing(argc, argv, arguments);
    } else if (console || !noDisplay.isEmpty()) {
        QTextStream err(stderr);
        if (!noDisplay.isEmpty()) {
            CSSendNote(noDisplay);
            err << "Note: " << noDisplay << "; the console form runs instead of the window.\n";
            err.flush();
        }
        const QString problem = CheckConsoleArguments(arguments);
        if (!problem.isEmpty()) {
            CSSendError(problem);
            err << problem << "\nTry --help.\n";
            err.flush();
            code = kExitInvalidCommandLine;
        } else if (!ConsoleWantsReset(arguments)) {
            // Valid arguments that ask for no reset end in the listing.
            code = runListing(argc, argv, arguments);
        } else {
            SetMsgHandler(ConsoleMsgHandler());
            code = RunConsoleForm(argc, argv);
        }
    } else {
        code = RunWindowForm(argc, argv);
    }
    // The branches set code instead of returning, so the handler is cleared and the log closed
    // whichever form ran.
    ClearMsgHandler();
    CSDisconnect();
    return code;
}
