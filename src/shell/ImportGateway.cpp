/*
 * Passes the shell's requests to the import and provisioning layers and hands back their error
 * text, where empty means success. One macro, settled at compile time, decides whether the two
 * import calls reach the real import or answer with the fixed unavailable text. Connection set-up
 * does not depend on that macro and works in either build.
 */
#include "shell/ImportGateway.h"

#include "support/CSLog.h"

// The import and provisioning layers join the build when their folders land; until then these calls
// answer with the honest "not available" texts.
#if defined(VX_HAVE_IMPORT) && __has_include("import/ImportSampleProject.h")
#include "import/ImportSampleProject.h"
// Set only when the build asks for the import and its header is found; either one alone leaves the
// fallback in place.
#define VX_SHELL_IMPORT 1
#endif
#include "provisioning/InitializeDatabase.h"

QString ImportMasterData(const TImportRequest& request, QList<TTableMoveSummary>& tables) {
#ifdef VX_SHELL_IMPORT
    return vximport::ImportSampleProject(request, tables);
#else
    // The caller's table list stays as it was, and the non-empty text makes the run count as
    // failed.
    Q_UNUSED(request);
    Q_UNUSED(tables);
    CSSendWarning(QString::fromLatin1(kImportUnavailable));
    return QString::fromLatin1(kImportUnavailable);
#endif
}

QString ImportCsvTable(TDatabaseServerType serverType, TDatabaseContentType kind,
                       const TProgressInfoEvent& progress, QList<TTableMoveSummary>& tables) {
#ifdef VX_SHELL_IMPORT
    return vximport::ImportCsvTable(serverType, kind, progress, tables);
#else
    Q_UNUSED(serverType);
    Q_UNUSED(kind);
    Q_UNUSED(progress);
    Q_UNUSED(tables);
    CSSendWarning(QString::fromLatin1(kImportUnavailable));
    return QString::fromLatin1(kImportUnavailable);
#endif
}

QString SetUpProjectConnection(TDatabaseServerType serverType, TvxSampleDatabaseContentType project,
                               dac::Connection& connection, dac::Transaction* transaction) {
    CSMethodScope scope(nullptr, QStringLiteral("SetUpProjectConnection"));
    if (project == TvxSampleDatabaseContentType::sdctUnknown)
        return QStringLiteral("Unsupported project type");
    // The same set-up the table moves make for the project's main table kind, database created if needed.
    QString errorText;
    // The true lets a missing database be created; the null links and false flags leave the
    // full-text settings and index handlers out.
    const bool ok = Example_InitializeDatabase_FireDAC(serverType, SharedMainTableType_inDB(project),
                                                       &connection, transaction, true, nullptr, nullptr,
                                                       false, false, IsMultiTableDB(project), &errorText);
    if (ok) return QString();
    // A failure without a text must not return empty, since callers would take that for success.
    return errorText.isEmpty() ? QStringLiteral("The connection could not be set up") : errorText;
}

bool ImportLayerAvailable() {
#ifdef VX_SHELL_IMPORT
    return true;
#else
    return false;
#endif
}
