// The program's start-up, in order: the logging facade, the sample-data root, the message handler, the
// application object, the connection definitions, the single process-wide objects and the main window,
// then the message loop; on the way out everything is freed and the log is disconnected.
#pragma once

#include <QString>
#include <QStringList>

// The whole program: logging facade first, then the console listing (--help, --version, /Console alone),
// the console form's reset, or the window; log disconnected at the end. Gives the exit status.
int VxcResetSampleDataMain(int argc, char** argv);

// The sample-data root when no configuration names one: $VXC_SAMPLE_DATA_ROOT, else
// $XDG_DATA_HOME (default ~/.local/share) + "/Zentrolab/Verlox/v_sample_data/". Ends with "/".
QString FallbackSampleDataRoot();

// Fills SampleDataRoot (the configured root when the configuration layer is built in).
void InitSampleDataRoot();

// Runs the window (with its unattended run when the command line asks for one) and gives the exit status:
// 0, or 1 when an unattended run ended with an error, 2 for an invalid command line of an unattended run.
int RunWindowForm(int& argc, char** argv);

// Runs the console form's reset (the application object must not exist yet).
int RunConsoleForm(int& argc, char** argv);
