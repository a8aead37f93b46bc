// The program's start-up, in order: the logging facade, the sample-data root, the message handler, the
// application object, the connection definitions, the single process-wide objects and the main window,
// then the message loop; on the way out everything is freed and the log is disconnected.
#pragma once

#include "download/dmDownloadMasterFile.h"
#include "import/dmFDMemIO.h"
#include "import/dmImportFromCSV.h"
#include "provisioning/DataModuleK.h"
#include "provisioning/DataModuleKEnt.h"
#include "shell/fmMainChoices.h"
#include "support/ProcessWide.h"

#include <QString>
#include <QStringList>

#include <optional>

enum class TStartUpForm : uint8_t { Console, Window };

// The single process-wide objects, made once the application object exists and the connection and
// driver definitions are loaded, in this order: `dmK`, `dfmK_Ent`, `dmFDImport`, `DataModuleDownload`,
// `DataModuleFDMemInputOutput`, and in the window form the main window `fmVxcResetDataMain`, wired to
// the download module and the shared connection. Each is published through its process-wide pointer and
// freed, in the reverse order, before the application object goes.
class TProcessObjects {
public:
    explicit TProcessObjects(TStartUpForm form);
    ~TProcessObjects();
    TProcessObjects(const TProcessObjects&) = delete;
    TProcessObjects& operator=(const TProcessObjects&) = delete;

    TdmK* dmKModule() const { return m_dmK.get(); }
    TDataModuleDownload* download() const { return m_download.get(); }
    // Null in the console form.
    TfmVxcResetDataMain* window() const { return m_window ? m_window->get() : nullptr; }

private:
    struct TDefinitionsLoaded {
        TDefinitionsLoaded();
    };
    TDefinitionsLoaded m_definitions;
    TProcessWide<TdmK> m_dmK;
    TProcessWide<TdfmK_Ent> m_dfmK_Ent;
    TProcessWide<TdmFDImport> m_dmFDImport;
    TProcessWide<TDataModuleDownload> m_download;
    TProcessWide<TDataModuleFDMemInputOutput> m_io;
    std::optional<TProcessWide<TfmVxcResetDataMain>> m_window;
};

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
