// Staged replacement of downloaded files: each file is fetched beside its target under a name of its own,
// checked there, and only then put in the target's place, alone or as a set. A target never holds a file
// that failed its check, and a set never mixes old and new files.
#pragma once

#include "download/ucHttps.h"

#include <QList>
#include <QString>

#include <functional>

namespace download {

// Checks a fetched file; empty when it may replace its target, else why not.
using StagedFileCheck = std::function<QString(const QString& stagedFile)>;

struct StagedFile {
    QString target;
    QString staged;  // beside the target
};

// The name a file is fetched under before it replaces `target`.
QString stagedFileName(const QString& target);

// Fetches the request into the staged name of `target` and checks it. True when it arrived and passed;
// otherwise false with `errorText`, and no staged file is left. `target` is not touched.
bool fetchStaged(const HttpsRequest& request, const QString& target, const StagedFileCheck& check,
                 StagedFile& staged, QString& errorText);

// Puts every staged file in its target's place. When one fails, the targets switched before it get their
// previous files back and the staged files are removed; the error names the file. Empty on success.
QString replaceTargetsAsSet(const QList<StagedFile>& files);

// Removes the staged files (after a failure elsewhere in the set).
void discardStaged(const QList<StagedFile>& files);

}  // namespace download
