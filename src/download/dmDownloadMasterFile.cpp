/*
 * Runs the downloads of a single master file, as memory table or CSV, and holds the helpers they
 * use. An operation works out the file name and local folder, has prepare() check the settings and
 * make the folder, then builds the URL and passes it to fetchChecked(), which stages, checks and
 * switches the file. The error text steers the flow: while it is empty the next step runs, and
 * once filled it is reported and returned. The bodies run inside guarded(), which turns an
 * exception into the same kind of text.
 */
#include "download/dmDownloadMasterFile.h"

#include "download/DownloadSettings.h"
#include "download/StagedFiles.h"
#include "download/uDownloadMasterFile.h"
#include "download/ucHttps.h"
#include "support/CSLog.h"

#include <QAction>
#include <QActionGroup>
#include <QCoreApplication>
#include <QDir>
#include <QGuiApplication>

using namespace download;

// The constructor does not set this pointer; the code that creates the module has to assign it.
TDataModuleDownload* DataModuleDownload = nullptr;

TDataModuleDownload::TDataModuleDownload(QObject* owner) : QObject(owner) {
    setObjectName(QStringLiteral("DataModuleDownload"));
    // The cast gives null both without an application object and with a plain QCoreApplication, so
    // one test covers both cases in which actions cannot be used.
    if (!qobject_cast<QGuiApplication*>(QCoreApplication::instance())) return;
    ActionList1 = new QActionGroup(this);
    ActionList1->setObjectName(QStringLiteral("ActionList1"));
    // A list of actions, not a choice among them.
    ActionList1->setExclusionPolicy(QActionGroup::ExclusionPolicy::None);
    // Ownership runs from module to group to action, so deleting the module deletes both.
    ActionDownloadRecipe = new QAction(QString::fromLatin1(kActionDownloadRecipeCaption), ActionList1);
    ActionDownloadRecipe->setObjectName(QStringLiteral("ActionDownloadRecipe"));
    ActionList1->addAction(ActionDownloadRecipe);
    // triggered() carries only a checked flag, so the lambda supplies the Sender. The returned
    // error text is dropped here; a user who starts the action learns of a failure through the
    // reports.
    connect(ActionDownloadRecipe, &QAction::triggered, this,
            [this] { ActionDownloadRecipeExecute(ActionDownloadRecipe); });
}

void TDataModuleDownload::report(const QString& value1, const QString& value2) const {
    if (!FOnProgressInfo) return;
    // A failing display must not turn a finished download into a failed one, nor escape to the caller.
    try {
        // The handler runs synchronously, for "Received" in the middle of a transfer, so a slow
        // one holds up the download.
        FOnProgressInfo(value1, value2);
    } catch (...) {
        // Only logged: reporting this failure would call the same failing handler again.
        CSLogException(this, QStringLiteral("OnProgressInfo"), std::current_exception());
    }
}

// A text returned by the body passes through unreported, because the body has already reported it.
// Only an exception is reported here, so errorLabel must be the label the body uses for its own
// failures.
QString TDataModuleDownload::guarded(const QString& method, const QString& errorLabel,
                                     const std::function<QString()>& body) {
    try {
        return body();
    } catch (...) {
        CSLogException(this, method, std::current_exception());
        QString message;
        try {
            // Throws the exception being handled once more, only to sort it by type: a
            // std::exception gives its what() text, anything else a fixed one.
            throw;
        } catch (const std::exception& e) {
            message = QString::fromUtf8(e.what());
        } catch (...) {
            message = QStringLiteral("Unknown exception");
        }
        report(errorLabel, message);
        return message;
    }
}

// False always comes with a filled error when staging fails, and after switching the result is
// derived from the text itself, so callers may ignore the return value and test error alone.
bool TDataModuleDownload::fetchChecked(const HttpsRequest& request, const QString& target,
                                       const StagedFileCheck& check, QString& error) const {
    StagedFile staged;
    if (!fetchStaged(request, target, check, staged, error)) return false;
    // A single file goes through as a set of one, so it is switched by the same code as the recipe
    // set.
    error = replaceTargetsAsSet({staged});
    return error.isEmpty();
}

QString TDataModuleDownload::root() const { return m_root.isEmpty() ? SampleDataRoot : m_root; }

// The returned function captures this module and must not be called after its destruction; the
// fetches it is passed to block, which keeps that true. A negative expected size means unknown:
// 1024 and 4096 give "1024 of 4096 bytes", 1024 and -1 give "1024 bytes".
std::function<void(qint64, qint64)> TDataModuleDownload::progressReporter() const {
    return [this](qint64 received, qint64 expected) {
        report(QStringLiteral("Received"), expected >= 0
                                               ? QStringLiteral("%1 of %2 bytes").arg(received).arg(expected)
                                               : QStringLiteral("%1 bytes").arg(received));
    };
}

// The checks run from root to settings to address, and the folder is made last, so a configuration
// error leaves no new folder behind. Use base only when the result is empty: in the placeholder
// case it is filled although the call fails.
QString TDataModuleDownload::prepare(const QString& targetFolder, QString& base) const {
    QString error;
    // Without a root the files would land relative to whatever the current folder is.
    if (root().isEmpty() || !QDir::isAbsolutePath(root()))
        return QStringLiteral("The sample-data folder is not known (\"%1\")").arg(root());
    const DownloadSettings settings = currentDownloadSettings();
    if (!settings.errorText.isEmpty()) return settings.errorText;
    base = checkedDownloadBase(settings.baseAddress, error);
    if (base.isEmpty()) return error;
    // The built-in address is a placeholder under the reserved .example domain: asking it would only
    // end in a name-lookup failure that does not tell the user what to do.
    if (base == QLatin1String(kDefaultDownloadBase))
        return QStringLiteral(
                   "No download server is configured: set BaseAddress in the [Download] section of "
                   "\"%1\" or the environment variable %2")
            .arg(defaultDownloadSettingsFile(), QLatin1String(kDownloadBaseEnvVar));
    CSSend(QStringLiteral("BaseAddress"), base);
    if (!QDir().mkpath(targetFolder))
        return QStringLiteral("Cannot create the folder \"%1\"").arg(targetFolder);
    return {};
}

QString TDataModuleDownload::Download_Master_FDMem(TvxSampleDatabaseContentType SampleContentType) {
    static const QString kMethod = QStringLiteral("Download_Master_FDMem");
    CSMethodScope scope(this, kMethod);
    return guarded(kMethod, QStringLiteral("Download Error"), [&]() -> QString {
        const QString fileName = MasterFDMemFileName(SampleContentType);
        QString error;
        // Tested before prepare(), so a project without such a file fails without needing settings
        // or creating a folder.
        if (fileName.isEmpty()) {
            error = QStringLiteral("No memory-table master file is defined for %1")
                        .arg(SampleContentTypeName(SampleContentType));
            report(QStringLiteral("Download Error"), error);
            return error;
        }
        const QString folder = FDMemTargetFolder(root(), SampleContentType);
        CSSend(QStringLiteral("TargetPathFDMem"), folder);
        const QString target = folder + QLatin1Char('/') + fileName;
        // Reported before prepare(), so the listener learns the target even when the configuration
        // is refused.
        report(QStringLiteral("TargetFilespec"), target);
        QString base;
        error = prepare(folder, base);
        if (error.isEmpty()) {
            // The server path constant brings its own leading "/", so the base is joined without
            // one. For sdctWorld the URL ends in "/VXSampleData/FDMem/", the project folder and
            // "/City_Master.fdmem".
            const QString url = base + QLatin1String(kFDMemServerPath) +
                                SampleContentFolderName(SampleContentType) + QLatin1Char('/') + fileName;
            CSSend(QStringLiteral("SourceURL"), url);
            // The two empty strings are user agent and referer; empty means the header is not
            // sent.
            fetchChecked(HttpsRequest{url, QString(), QString(), progressReporter()}, target,
                         MasterFileCheck(SharedMainTableType_inDB(SampleContentType)), error);
        }
        if (!error.isEmpty()) {
            report(QStringLiteral("Download Error"), error);
        } else {
            report(QStringLiteral("Download"), QStringLiteral("complete"));
        }
        return error;
    });
}

QString TDataModuleDownload::DownloadMasterCSV(TvxSampleDatabaseContentType SampleContentType) {
    static const QString kMethod = QStringLiteral("DownloadMasterCSV");
    CSMethodScope scope(this, kMethod);
    return guarded(kMethod, QStringLiteral("Error"), [&]() -> QString {
        const QString entry = MasterCSVEntry(SampleContentType);
        QString csvFolder, csvFile, error;
        SplitMasterEntry(entry, QStringLiteral("/"), csvFolder, csvFile);
        CSSend(csvFolder, csvFile);
        // A project without an entry yields an empty one, which splits into two empty parts and
        // ends here.
        if (csvFolder.isEmpty() || csvFile.isEmpty()) {
            error = QStringLiteral("No CSV master file is defined for %1")
                        .arg(SampleContentTypeName(SampleContentType));
            report(QStringLiteral("Error"), error);
            return error;
        }
        const QString folder = CSVTargetFolder(root(), csvFolder);
        CSSend(QStringLiteral("TargetPathCSV"), folder);
        const QString target = folder + QLatin1Char('/') + csvFile;
        report(QStringLiteral("TargetFilespec"), target);
        QString base;
        error = prepare(folder, base);
        if (error.isEmpty()) {
            // The unsplit entry goes into the URL while its parts form the local path, so both
            // sides match: "FDMem/City_Master.csv" is fetched from
            // "/VXSampleData/CSV/FDMem/City_Master.csv" and stored as "CSV/FDMem/City_Master.csv"
            // below the root.
            const QString url = base + QLatin1String(kCSVServerPath) + entry;
            CSSend(QStringLiteral("AURL"), url);
            report(QStringLiteral("Downloading from"), url);
            fetchChecked(
                HttpsRequest{url, QString::fromLatin1(kCSVUserAgent), QString(), progressReporter()}, target,
                CsvMasterFileCheck(SharedMainTableType_inDB(SampleContentType)), error);
        }
        if (!error.isEmpty()) {
            report(QStringLiteral("Error"), error);
        } else {
            report(QStringLiteral("Download"), QStringLiteral("complete"));
        }
        return error;
    });
}
