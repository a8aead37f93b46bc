// The download data module: fetches a sample project's master files over HTTPS into the sample-data tree
// before a reset imports them.
//
// Every operation reports through OnProgressInfo (skipped while it is unset) and returns an error text that
// is empty on success; nothing is thrown to the caller. A file is replaced only by a complete download
// with an HTTP 2xx status that verifies as the master file of its table (a CSV file: its header names the
// table's fields): on any failure the file already on disk stays as it was and no partial file is left. The four recipe files are replaced together, only when all four arrived. While the download base
// address is still the built-in placeholder, every operation fails at once with a text that says how to
// configure a server (see DownloadSettings.h).
//
// Needs the application object (see ucHttps.h); each call blocks until its files are in place or have
// failed.
#pragma once

#include "catalog/SampleTypes.h"
#include "download/StagedFiles.h"

#include <QObject>
#include <QString>

#include <functional>

class QAction;
class QActionGroup;

class TDataModuleDownload : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool DownloadFirst READ DownloadFirst WRITE setDownloadFirst)

public:
    static constexpr char kActionDownloadRecipeCaption[] = "Download Recipe Master Files";

    explicit TDataModuleDownload(QObject* owner = nullptr);

    // The module's actions, owned by it: `ActionDownloadRecipe` (caption "Download Recipe Master Files")
    // runs ActionDownloadRecipeExecute with the action as Sender. Actions need the application object of
    // a window program: a module made without one (the console form) has no action list and both are
    // null.
    QActionGroup* ActionList1 = nullptr;
    QAction* ActionDownloadRecipe = nullptr;

    // Set by the main window from its "Download First" check box; this module does not read it.
    bool DownloadFirst() const { return FDownloadFirst; }
    void setDownloadFirst(bool value) { FDownloadFirst = value; }

    // Progress and error reports as pairs of texts; none at creation.
    const TProgressInfoEvent& OnProgressInfo() const { return FOnProgressInfo; }
    void setOnProgressInfo(TProgressInfoEvent handler) { FOnProgressInfo = std::move(handler); }

    // The sample-data root the files go below; while empty, the process-wide SampleDataRoot is used.
    QString SampleDataRootOverride() const { return m_root; }
    void setSampleDataRootOverride(const QString& root) { m_root = root; }

    // The project's memory-table master file (defined for sdctDBDemos, sdctWorld and sdctNScienceF;
    // any other project is an error). Reports "TargetFilespec", then "Download Error" or "Download".
    QString Download_Master_FDMem(TvxSampleDatabaseContentType SampleContentType);
    // The project's CSV master file, sent with the user agent "Zentrolab User Agent". Reports
    // "TargetFilespec" and "Downloading from", then "Error" or "Download".
    QString DownloadMasterCSV(TvxSampleDatabaseContentType SampleContentType);
    // The four recipe files in order; the first failure ends the loop and no recipe file is replaced.
    // Reports "TargetFilespec n of 4" per file, then "Error" or "Download".
    QString ActionDownloadRecipeExecute(QObject* Sender = nullptr);

private:
    void report(const QString& value1, const QString& value2) const;
    // Runs one operation so that no exception reaches the caller: it becomes the error text, a logged
    // exception and an errorLabel report.
    QString guarded(const QString& method, const QString& errorLabel, const std::function<QString()>& body);
    // Root, base address and target folder checked and made; empty on success, else the error.
    QString prepare(const QString& targetFolder, QString& base) const;
    QString root() const;
    // Reports "Received" with bytes received of bytes expected, throttled by the fetch.
    std::function<void(qint64, qint64)> progressReporter() const;
    // Fetches into the staged name of `target` and replaces `target` only when `check` passes.
    bool fetchChecked(const download::HttpsRequest& request, const QString& target,
                      const download::StagedFileCheck& check, QString& error) const;

    bool FDownloadFirst = false;
    TProgressInfoEvent FOnProgressInfo;
    QString m_root;
};

// The process-wide module; null until the program creates it.
extern TDataModuleDownload* DataModuleDownload;
