// The recipe download: four files that the import reads as one set, so a set mixing old and new files
// must never arise. Each file is staged beside its target and checked as the master file of its table; all
// four replace their targets only after the last one passed, and a failure while switching puts the old
// set back.
#include "download/dmDownloadMasterFile.h"
#include "download/uDownloadMasterFile.h"
#include "download/StagedFiles.h"
#include "download/ucHttps.h"
#include "support/CSLog.h"


using namespace download;

QString TDataModuleDownload::ActionDownloadRecipeExecute(QObject* Sender) {
    static const QString kMethod = QStringLiteral("ActionDownloadRecipeExecute");
    CSMethodScope scope(this, kMethod);
    return guarded(kMethod, QStringLiteral("Error"), [&]() -> QString {
        QString error;
        const QString folder = RecipeTargetFolder(root());
        QString base;
        error = prepare(folder, base);
        if (!error.isEmpty()) {
            report(QStringLiteral("Error"), error);
            return error;
        }
        const QStringList& files = RecipeMasterFileNames();
        QList<StagedFile> staged;
        for (qsizetype i = 0; i < files.size(); ++i) {
            const QString target = folder + QLatin1Char('/') + files[i];
            report(QStringLiteral("TargetFilespec %1 of %2").arg(i + 1).arg(files.size()), target);
            const QString url = base + QLatin1String(kFDMemServerPath) + files[i];
            CSSend(QStringLiteral("SourceURL"), url);
            StagedFile file;
            if (!fetchStaged(HttpsRequest{url, QString(), QString(), progressReporter()}, target,
                             MasterFileCheck(RecipeMasterFileKinds().at(i)), file, error)) {
                discardStaged(staged);
                CSSendError(kMethod + QStringLiteral(": ") + error);
                report(QStringLiteral("Error"), error);
                return error;
            }
            report(QStringLiteral("Download"), QStringLiteral("complete"));
            staged.append(file);
        }
        error = replaceTargetsAsSet(staged);
        if (!error.isEmpty()) {
            CSSendError(kMethod + QStringLiteral(": ") + error);
            report(QStringLiteral("Error"), error);
            return error;
        }
        return QString();
    });
}
