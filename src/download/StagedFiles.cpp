/*
 * Downloads files beside their targets and then switches a whole set of them, so that a failed
 * download or check leaves the targets untouched. fetchStaged is called per file and fills the
 * StagedFile records that replaceTargetsAsSet takes. During the switch each old file is reachable
 * under a ".previous" name, from which restorePrevious undoes the replacements already made when a
 * later one fails.
 */
#include "download/StagedFiles.h"

#include "support/CSLog.h"

#include <QFile>

#include <cerrno>
#include <cstring>

#include <unistd.h>

namespace download {

namespace {

QString previousFileName(const QString& target) { return target + QStringLiteral(".previous"); }

QString systemError() { return QString::fromLocal8Bit(std::strerror(errno)); }

// Keeps the target's current file under a second name without ever leaving the target's name empty: a
// hard link, so the rename that follows replaces the target in one step.
bool keepPrevious(const QString& target, QString& errorText) {
    const QString previous = previousFileName(target);
    // link and QFile::copy both refuse an existing name, so a leftover has to go first. It must go
    // even without a target, because restorePrevious reads a missing ".previous" as "there was no
    // file before".
    QFile::remove(previous);
    if (!QFile::exists(target)) return true;
    if (::link(QFile::encodeName(target).constData(), QFile::encodeName(previous).constData()) == 0) return true;
    // Fallback for file systems without hard links.
    if (QFile::copy(target, previous)) return true;
    errorText = QStringLiteral("Cannot keep the previous \"%1\": %2").arg(target, systemError());
    return false;
}

bool renameOver(const QString& from, const QString& to, QString& errorText) {
    // The POSIX call replaces an existing file in one step, whereas QFile::rename refuses when the
    // new name exists.
    if (::rename(QFile::encodeName(from).constData(), QFile::encodeName(to).constData()) == 0) return true;
    errorText = QStringLiteral("Cannot replace \"%1\": %2").arg(to, systemError());
    return false;
}

void restorePrevious(const QString& target) {
    const QString previous = previousFileName(target);
    QString ignored;
    if (QFile::exists(previous)) {
        if (!renameOver(previous, target, ignored)) CSSendError(ignored);
    } else {
        // There was no file before: the new one goes again.
        QFile::remove(target);
    }
}

}  // namespace

QString stagedFileName(const QString& target) { return target + QStringLiteral(".download"); }

bool fetchStaged(const HttpsRequest& request, const QString& target, const StagedFileCheck& check,
                 StagedFile& staged, QString& errorText) {
    staged = StagedFile{target, stagedFileName(target)};
    QFile file(staged.staged);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        errorText = QStringLiteral("Cannot create a file beside \"%1\": %2").arg(target, file.errorString());
        return false;
    }
    bool ok = httpsFetch(request, file, errorText);
    // QFile buffers writes, so a full disk may show only here.
    if (ok && !file.flush()) {
        errorText = QStringLiteral("Cannot write \"%1\": %2").arg(staged.staged, file.errorString());
        ok = false;
    }
    // Closed before the check, which opens the file by name.
    file.close();
    if (ok && check) {
        const QString why = check(staged.staged);
        if (!why.isEmpty()) {
            errorText = QStringLiteral("The download of %1 is not a valid master file, \"%2\" is kept: %3")
                            .arg(request.url, target, why);
            ok = false;
        }
    }
    if (!ok) QFile::remove(staged.staged);
    return ok;
}

QString replaceTargetsAsSet(const QList<StagedFile>& files) {
    QString errorText;
    qsizetype switched = 0;
    for (; switched < files.size(); ++switched) {
        const StagedFile& f = files[switched];
        // On a break, switched is the index of the failing file, whose own target still has its
        // old content. If the second of three fails, switched is 1: only the first target is
        // restored, and the other two were never replaced.
        if (!keepPrevious(f.target, errorText) || !renameOver(f.staged, f.target, errorText)) break;
    }
    if (switched == files.size()) {
        for (const StagedFile& f : files) QFile::remove(previousFileName(f.target));
        return QString();
    }
    CSSendError(errorText);
    for (qsizetype i = 0; i < switched; ++i) restorePrevious(files[i].target);
    for (const StagedFile& f : files) QFile::remove(previousFileName(f.target));
    // Files already switched have lost their staged name to the rename, so this removes the
    // remaining ones.
    discardStaged(files);
    return errorText;
}

void discardStaged(const QList<StagedFile>& files) {
    for (const StagedFile& f : files) QFile::remove(f.staged);
}

}  // namespace download
