// The recipe download: four files that the import reads as one set, so a set mixing old and new files
// must never arise. Each file is staged beside its target and all four replace their targets only after
// the last one arrived.
#include "download/dmDownloadMasterFile.h"
#include "download/uDownloadMasterFile.h"
#include "download/ucHttps.h"
#include "support/CSLog.h"

#include <QSaveFile>

#include <memory>
#include <vector>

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
        std::vector<std::unique_ptr<QSaveFile>> staged;  // discarded unless committed
        for (qsizetype i = 0; i < files.size(); ++i) {
            const QString target = folder + QLatin1Char('/') + files[i];
            report(QStringLiteral("TargetFilespec %1 of %2").arg(i + 1).arg(files.size()), target);
            const QString url = base + QLatin1String(kFDMemServerPath) + files[i];
            CSSend(QStringLiteral("SourceURL"), url);
            auto file = std::make_unique<QSaveFile>(target);
            if (!file->open(QIODevice::WriteOnly)) {
                error =
                    QStringLiteral("Cannot create a file beside \"%1\": %2").arg(target, file->errorString());
            } else {
                httpsFetch(HttpsRequest{url, QString(), QString(), progressReporter()}, *file, error);
            }
            if (!error.isEmpty()) {
                CSSendError(kMethod + QStringLiteral(": ") + error);
                report(QStringLiteral("Error"), error);
                return error;
            }
            report(QStringLiteral("Download"), QStringLiteral("complete"));
            staged.push_back(std::move(file));
        }
        for (const auto& file : staged) {
            if (!file->commit()) {
                error =
                    QStringLiteral("Cannot replace \"%1\": %2").arg(file->fileName(), file->errorString());
                CSSendError(kMethod + QStringLiteral(": ") + error);
                report(QStringLiteral("Error"), error);
                return error;
            }
        }
        return QString();
    });
}
