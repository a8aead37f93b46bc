/*
 * Administers a configuration map on disk: creates and deletes branch folders and map files, edits
 * the groups, keys and variables inside keyboxes, and writes the environment file that names the
 * map root. Edits run through editKeybox, which opens a fresh document with openKeybox, takes the
 * update lock, applies the caller's change and then saves or cancels. Documents belong to
 * temporary keys of the owned map, so a KeysGuard must stand around their use, and a Reset of the
 * map makes them invalid. Operations report failure by false, null or -1 and leave the reason in
 * m_lastError, while the path and branch setters raise.
 */
#include "configmap/PelldorsMapSetup.h"

#include "configmap/PmFiles.h"
#include "configmap/PmLog.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QStandardPaths>

#include <cerrno>

namespace configmap {

namespace {

const QString kKeyboxName = QStringLiteral("PMKeybox.xml");
const QString kContextName = QStringLiteral("PMContext.xml");
const QString kGlobalName = QStringLiteral("PMGlobal.xml");
// Passed without a host; PelldorsMapFileTemplate receives it for every file that createFile
// writes.
const QString kStylesheetPath = QStringLiteral("/pmdesign/css/PelldorsMap.xsl");
// Reason texts that end up as the last part of the messages built by createError and deleteError.
const QString kNoBranch = QStringLiteral("PelldorBranch was not specified");
const QString kNoRoot = QStringLiteral("PelldorsMap environment variable not found");
const QString kNoLocalPath = QStringLiteral("LocalKeyboxPath must be specified");
const QString kExists = QStringLiteral("File already exists");
const QString kNotFound = QStringLiteral("File not found");

QString locationName(TKeyboxLocation location) {
    return location == TKeyboxLocation::klBranch ? QStringLiteral("BranchKeybox")
                                                 : QStringLiteral("LocalKeybox");
}

// The three-argument form of arg replaces all places in one pass, so a file name that itself
// contains "%1" or "%3" is shown as it is.
QString createError(const QString& what, const QString& file, const QString& reason) {
    return QStringLiteral("Unable to create %1 \"%2\": %3").arg(what, file, reason);
}

QString deleteError(const QString& what, const QString& file, const QString& reason) {
    return QStringLiteral("Unable to delete %1 \"%2\": %3").arg(what, file, reason);
}

// Takes off at most one slash at each end: "/sales/" becomes "sales", while "//sales" keeps one
// leading slash and is then refused by climbsOut.
QString trimDelimiters(QString branch) {
    if (branch.endsWith(QLatin1Char('/'))) branch.chop(1);
    if (branch.startsWith(QLatin1Char('/'))) branch.remove(0, 1);
    return branch;
}

// Compares whole path parts, so "a/../b" is refused but a folder called "a..b" is accepted. It
// must run after trimDelimiters, or a single harmless leading slash would count as an absolute
// path.
bool climbsOut(const QString& branch) {
    return branch.startsWith(QLatin1Char('/')) ||
           branch.split(QLatin1Char('/')).contains(QStringLiteral(".."));
}

// The value as environment.d(5) reads it back literally: a plain path stays as it is; anything else goes
// in double quotes with "\\", quote and backquote escaped by a backslash and "$" doubled, since the
// reader expands "$NAME" after it has removed the quotes.
QByteArray environmentDValue(const QString& value) {
    // The plain set has no blank, quote, backslash or dollar sign, so a value that matches needs
    // no escaping and is written unquoted.
    static const QRegularExpression plain(QStringLiteral("^[A-Za-z0-9/._+,:@%=~-]+$"));
    if (plain.match(value).hasMatch()) return value.toUtf8();
    QString quoted;
    // For example /opt/my maps$1 fails the plain test because of the blank and the dollar sign,
    // and comes out as "/opt/my maps$$1" with the quotes. Line breaks are not handled here;
    // PelldorsMapEnvVarCreate refuses control characters before it calls this.
    for (QChar c : value) {
        if (c == QLatin1Char('\\') || c == QLatin1Char('"') || c == QLatin1Char('`'))
            quoted += QLatin1Char('\\');
        else if (c == QLatin1Char('$'))
            quoted += QLatin1Char('$');
        quoted += c;
    }
    return (QLatin1Char('"') + quoted + QLatin1Char('"')).toUtf8();
}

// Frees every key of the map when an operation ends, also by an exception.
struct KeysGuard {
    // Not owned, and it must outlive the guard. Documents obtained from keys of this map are gone
    // once the guard has run, so results have to be copied out before the scope ends.
    TPelldorsMap* map;
    ~KeysGuard() { map->DeactivateAllKeys(); }
};

}  // namespace

// The map is a Qt child of this object and keeps full error detail, so the reasons copied from it
// into m_lastError are not shortened by its detail rules.
TPelldorsMapSetup::TPelldorsMapSetup(QObject* owner) : QObject(owner), m_map(new TPelldorsMap(this)) {
    m_map->setErrorDetailAllowed(TErrorDetailAllowedSet::all());
}

// Sets the branch after construction because that step can raise for a refused branch. The
// half-built object is then deleted before the exception goes on, so the caller never has to free
// anything on failure.
TPelldorsMapSetup* TPelldorsMapSetup::CreateForBranch(QObject* owner, const QString& branch) {
    auto* setup = new TPelldorsMapSetup(owner);
    try {
        setup->m_map->setPelldorBranch(branch);
    } catch (...) {
        delete setup;
        throw;
    }
    return setup;
}

// The prefix goes to this object's own local keybox name, not to the LocalKeyboxPrefix of the map.
// It shows up in a file name only once setLocalKeyboxPath has been called.
TPelldorsMapSetup* TPelldorsMapSetup::CreateForService(QObject* owner, const QString& branch,
                                                       const QString& prefix) {
    TPelldorsMapSetup* setup = CreateForBranch(owner, branch);
    setup->setLocalKeyboxPrefix(prefix);
    return setup;
}

// Frees the map ahead of the QObject base destructor. A deleted child takes itself off its
// parent's list, so it is not freed a second time.
TPelldorsMapSetup::~TPelldorsMapSetup() { delete m_map; }

void TPelldorsMapSetup::ResetMap() { m_map->Reset(); }

// Resets first so that the answer reflects the disk now and not the last load. The Reset also
// deactivates every key of the map, so this must not be called while a document from openKeybox is
// in use.
bool TPelldorsMapSetup::BranchKeyboxExists() {
    m_map->Reset();
    return m_map->BranchKeyboxExists();
}

// Looks at the file set through setLocalKeyboxPath and does not ask the map, whose own local
// keybox may be elsewhere. A folder of that name does not count, and with no path set the answer
// is false.
bool TPelldorsMapSetup::LocalKeyboxExists() const {
    return !m_localKeyboxPathAndFileName.isEmpty() && QFileInfo(m_localKeyboxPathAndFileName).isFile();
}

bool TPelldorsMapSetup::PelldorsMapEnvVarExists() {
    m_map->Reset();
    return m_map->PelldorsMapEnvVarExists();
}

// Unlike PelldorsMapEnvRoot, this goes through the map and therefore costs a full reload and all
// active keys.
QString TPelldorsMapSetup::PelldorsMapRootFolder() {
    m_map->Reset();
    return m_map->PelldorsMapRootFolder();
}

// Counts every direct subfolder of the root, hidden ones included, whether or not it holds a
// keybox. It returns -1 without a root, which DeletePMGlobalFile must not mistake for "no
// branches".
int TPelldorsMapSetup::PelldorBranchCount() {
    const QString root = PelldorsMapEnvRoot();
    if (root.isEmpty()) return -1;
    return static_cast<int>(QDir(root).entryList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden).size());
}

// An empty path clears both the folder and the file name, which the other methods take as "no
// local keybox". A refused path raises before either field is assigned, so the earlier setting
// survives.
void TPelldorsMapSetup::setLocalKeyboxPath(const QString& path) {
    if (path.isEmpty()) {
        m_localKeyboxPath.clear();
        m_localKeyboxPathAndFileName.clear();
        return;
    }
    // The trailing slash is needed both for joining the file name and for the comparison below:
    // with a root of "/srv/map/", the path "/srv/map" is refused but "/srv/map2" becomes
    // "/srv/map2/" and passes.
    QString value = path.endsWith(QLatin1Char('/')) ? path : path + QLatin1Char('/');
    // This is the root as of the map's last Reset; no reload is made here.
    const QString root = m_map->PelldorsMapRootFolder();
    if (!root.isEmpty() && value.startsWith(root, Qt::CaseInsensitive))
        throw EPelldorException(
            QStringLiteral("PelldorsMapRootFolder is not allowed to be part of LocalKeyboxPath"));
    m_localKeyboxPath = value;
    // With the path "/srv/app/" and the prefix "svc1" the name is "/srv/app/svc1PMKeybox.xml".
    m_localKeyboxPathAndFileName = value + m_localKeyboxPrefix + kKeyboxName;
}

// Keeps the file name in step with the prefix whichever of the two setters is called first.
// Without a path the name stays empty, since a bare file name would point into the current folder.
void TPelldorsMapSetup::setLocalKeyboxPrefix(const QString& prefix) {
    m_localKeyboxPrefix = prefix;
    if (!m_localKeyboxPath.isEmpty()) m_localKeyboxPathAndFileName = m_localKeyboxPath + prefix + kKeyboxName;
}

// ---------------------------------------------------------------------------------------------------
// Branch folders

QString TPelldorsMapSetup::branchFolder(const QString& branch, QString& reason) {
    // Turns a branch name into a full folder path without touching the disk. The reason is written
    // only on failure, so callers pass it in empty and test it, not the returned path, to tell
    // success.
    if (branch.trimmed().isEmpty() || branch == QLatin1String("/")) {
        reason = QStringLiteral("PelldorBranch cannot be blank");
        return {};
    }
    const QString trimmed = trimDelimiters(branch);
    // Trimming can leave nothing, as with "//", and joining that to the root would name the root
    // itself.
    if (trimmed.isEmpty() || climbsOut(trimmed)) {
        reason = QStringLiteral("PelldorBranch must be a relative folder below the PelldorsMap root");
        return {};
    }
    // Read from the environment at each call, so it does not depend on when the map was last
    // reset.
    const QString root = PelldorsMapEnvRoot();
    if (root.isEmpty()) {
        reason = kNoRoot;
        return {};
    }
    // The root includes its trailing slash, so "/a/" with three characters is refused and "/ab/"
    // with four is accepted.
    if (root.size() <= 3) {
        reason = QStringLiteral("PelldorBranch path too short");
        return {};
    }
    return root + trimmed;
}

// Missing parent folders are created too, so "a/b" works when "a" does not exist. The branch of
// the map itself is not changed.
bool TPelldorsMapSetup::CreatePMBranch(const QString& branch, bool errorIfExists) {
    m_lastError.clear();
    QString reason;
    const QString folder = branchFolder(branch, reason);
    if (reason.isEmpty()) {
        if (QFileInfo(folder).isDir()) {
            // With errorIfExists off, an existing folder counts as success, so a repeated call
            // does no harm.
            if (!errorIfExists) return true;
            reason = QStringLiteral("PelldorBranch already exists");
        } else if (!QDir().mkpath(folder)) {
            // errno has to be read directly after mkpath, as a further system call could overwrite
            // it.
            reason = systemErrorText(errno);
        } else {
            return true;
        }
    }
    m_lastError = QStringLiteral("Unable to create PelldorBranch \"%1\": %2").arg(branch, reason);
    return false;
}

// Removes only an empty folder: rmdir does not delete recursively, so the keybox and context file
// must be deleted first.
bool TPelldorsMapSetup::DeletePMBranch(const QString& branch) {
    m_lastError.clear();
    QString reason;
    const QString folder = branchFolder(branch, reason);
    if (reason.isEmpty()) {
        const QDir dir(folder);
        if (!QFileInfo(folder).isDir()) {
            // The two tests that follow protect the root. A branch of "." passes branchFolder but
            // resolves to the root and is caught by comparing canonical paths, which also sees
            // through symbolic links.
            reason = QStringLiteral("PelldorBranch not found");
        } else if (QFileInfo(folder).canonicalFilePath() ==
                   QFileInfo(PelldorsMapEnvRoot()).canonicalFilePath()) {
            reason = QStringLiteral("Unexpected Error: Branch is PelldorsMap Root Folder");
        } else if (QFileInfo(folder).fileName().isEmpty()) {
            // Reached when the path still ends in a slash: "sales//" loses one slash, the folder
            // becomes root plus "sales/", and its file name part is empty.
            reason = QStringLiteral("Unknown Error");
        } else if (!QDir().rmdir(folder)) {
            // Counted only after rmdir has failed, to choose the message. Hidden and system
            // entries are included because they too keep a folder from being removed.
            const qsizetype count =
                dir.entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System).size();
            reason = count > 0 ? QStringLiteral("Folder \"%1\" must be empty but FileAndDirectoryCount = %2")
                                     .arg(folder)
                                     .arg(count)
                               : QStringLiteral("system error when trying to delete \"%1\"").arg(folder);
        } else {
            return true;
        }
    }
    m_lastError = QStringLiteral("Unable to delete PelldorBranch \"%1\": %2").arg(branch, reason);
    return false;
}

// ---------------------------------------------------------------------------------------------------
// Files

bool TPelldorsMapSetup::createFile(const QString& locationName, const QString& fileName,
                                   const QString& rootName, const QString& schemaPath,
                                   const QString& content) {
    // The content is inserted as XML, so callers must have escaped any values in it;
    // contextContent does this for the default context.
    const QString text = PelldorsMapFileTemplate(kStylesheetPath, rootName, schemaPath, content);
    // Releases the temporary key on every return below. The error texts are copied into
    // m_lastError before that happens.
    KeysGuard guard{m_map};
    // The target normally does not exist yet. That does not stop activation, because a key only
    // notes a missing file in its document.
    TPelldorKey* key = m_map->ActivateTempKey(fileName, rootName);
    if (!key) {
        m_lastError = createError(locationName, fileName, m_map->KeyLastError());
        return false;
    }
    QString error;
    if (!key->CreateKeyedFileFromString(text, error)) {
        m_lastError = createError(locationName, fileName, error);
        return false;
    }
    return true;
}

// The preconditions are tested from the cheapest on, each with its own reason, and the file is
// looked for only after they hold. An existing file is never overwritten.
bool TPelldorsMapSetup::CreatePMKeybox(TKeyboxLocation location, bool errorIfExists) {
    m_lastError.clear();
    const QString what = locationName(location);
    QString file;
    if (location == TKeyboxLocation::klBranch) {
        if (m_map->PelldorBranch().isEmpty()) {
            m_lastError = createError(what, kKeyboxName, kNoBranch);
            return false;
        }
        if (PelldorsMapEnvRoot().isEmpty()) {
            m_lastError = createError(what, m_map->PelldorBranch() + kKeyboxName, kNoRoot);
            return false;
        }
        // The map keeps the branch path from its last load. The Reset brings it in line with the
        // environment variable that was just checked.
        m_map->Reset();
        file = m_map->BranchKeybox();
    } else {
        file = m_localKeyboxPathAndFileName;
        if (file.isEmpty()) {
            m_lastError = createError(what, file, kNoLocalPath);
            return false;
        }
    }
    if (QFileInfo::exists(file)) {
        // Success here means only that something exists under that name; its content is not looked
        // at.
        if (!errorIfExists) return true;
        m_lastError = createError(what, file, kExists);
        return false;
    }
    return createFile(what, file, QStringLiteral("PMKeybox"),
                      QStringLiteral("/pmdesign/xsd/PMKeybox200606.xsd"),
                      QStringLiteral("    <KeyGroups />"));
}

namespace {

// toHtmlEscaped leaves the apostrophe alone, so it is replaced afterwards. Doing it first would
// get the "&" of "&apos;" escaped again. The value R&D's becomes R&amp;D&apos;s.
QString contextContent(const QString& defaultContext) {
    QString escaped = defaultContext.toHtmlEscaped();
    escaped.replace(QLatin1Char('\''), QStringLiteral("&apos;"));
    return QStringLiteral("    <DefaultContext value=\"%1\" />").arg(escaped);
}

}  // namespace

// Has no errorIfExists switch: an existing context file is an error, so a default context already
// set is not lost.
bool TPelldorsMapSetup::CreatePMContextFile(TContextLocation location, const QString& defaultContext) {
    m_lastError.clear();
    QString file;
    QString what;
    if (location == TContextLocation::clBranch) {
        what = QStringLiteral("Branch-Context-File");
        if (m_map->PelldorBranch().isEmpty()) {
            m_lastError = createError(what, kContextName, kNoBranch);
            return false;
        }
        if (PelldorsMapEnvRoot().isEmpty()) {
            m_lastError = createError(what, m_map->PelldorBranch() + kContextName, kNoRoot);
            return false;
        }
        m_map->Reset();
        // The context file lies in the same folder as the branch keybox, so its path is taken from
        // there instead of being joined again from root and branch.
        file = QFileInfo(m_map->BranchKeybox()).path() + QLatin1Char('/') + kContextName;
    } else {
        what = QStringLiteral("Local-Context-File");
        if (m_localKeyboxPath.isEmpty()) {
            m_lastError = createError(what, kContextName, kNoLocalPath);
            return false;
        }
        // The local keybox prefix is left out on purpose of the name, so keyboxes with different
        // prefixes in one folder share this context file.
        file = m_localKeyboxPath + kContextName;
    }
    if (QFileInfo::exists(file)) {
        m_lastError = createError(what, file, kExists);
        return false;
    }
    return createFile(what, file, QStringLiteral("PMContext"),
                      QStringLiteral("/pmdesign/xsd/PMContext200605.xsd"), contextContent(defaultContext));
}

// The file lies directly in the root, so neither a branch nor a local path has to be set. The root
// comes from the environment, which makes a Reset unnecessary here.
bool TPelldorsMapSetup::CreatePMGlobalFile(const QString& defaultContext) {
    m_lastError.clear();
    const QString what = QStringLiteral("Global-Settings-File");
    const QString root = PelldorsMapEnvRoot();
    if (root.isEmpty()) {
        m_lastError = createError(what, kGlobalName, kNoRoot);
        return false;
    }
    const QString file = root + kGlobalName;
    if (QFileInfo::exists(file)) {
        m_lastError = createError(what, file, kExists);
        return false;
    }
    return createFile(what, file, QStringLiteral("PMGlobalSettings"),
                      QStringLiteral("/pmdesign/xsd/PMGlobalSettings200605.xsd"),
                      contextContent(defaultContext));
}

// Deletes without taking the update lock or looking at the content; callers make their own checks
// first. Keyboxes do not come through here, because their groups must be counted under the lock.
bool TPelldorsMapSetup::deleteFile(const QString& what, const QString& file, const QString& reasonIfMissing) {
    if (!QFileInfo::exists(file)) {
        m_lastError = deleteError(what, file, reasonIfMissing);
        return false;
    }
    QFile f(file);
    if (!f.remove()) {
        m_lastError = deleteError(what, file, f.errorString());
        return false;
    }
    // Done only after the file is gone, and needed because a leftover lock file would make
    // DeletePMBranch find the folder not empty.
    UpdateLock::removeLockFile(file);
    return true;
}

// Deletes a keybox only when it can be read and holds no key group. The path is settled and the
// file looked for first, so a missing file gets its own message and not a load error.
bool TPelldorsMapSetup::DeletePMKeybox(TKeyboxLocation location) {
    m_lastError.clear();
    const QString what = locationName(location);
    QString file;
    if (location == TKeyboxLocation::klLocal) {
        if (m_localKeyboxPath.isEmpty()) {
            m_lastError = deleteError(what, QString(), kNoLocalPath);
            return false;
        }
        m_map->Reset();
        file = m_localKeyboxPathAndFileName;
    } else {
        if (m_map->PelldorBranch().isEmpty()) {
            m_lastError = deleteError(what, kKeyboxName, kNoBranch);
            return false;
        }
        if (PelldorsMapEnvRoot().isEmpty()) {
            m_lastError = deleteError(what, m_map->PelldorBranch() + kKeyboxName, kNoRoot);
            return false;
        }
        m_map->Reset();
        file = m_map->BranchKeybox();
    }
    if (!QFileInfo::exists(file)) {
        m_lastError = deleteError(what, file, kNotFound);
        return false;
    }
    // The groups are counted under the update lock and the file goes before the lock is released, so
    // a group another process adds in between is either counted or waits for the deletion. A keybox
    // that cannot be read is kept: what it holds is unknown.
    QString reason;
    {
        KeysGuard guard{m_map};
        // Resets the map once more and loads a fresh copy. On failure the cause is in m_lastError,
        // from where it is moved into the reason.
        TPelldorXmlDoc* doc = openKeybox(location);
        bool reloaded = false;
        if (!doc) {
            reason = QStringLiteral("the keybox cannot be read, so it is kept: ") + m_lastError;
        } else if (!doc->BeginUpdate(reloaded)) {
            reason = doc->LastError().isEmpty() ? QStringLiteral("File is locked by another process")
                                                : doc->LastError();
            // A failed BeginUpdate can still leave the document in an update, which has to be
            // ended before the guard frees the document.
            if (doc->UpdateInProgress()) doc->CancelUpdate();
        } else {
            // Both 0 and -1, the result for a keybox without a KeyGroups element, let the deletion
            // go on.
            if (countKeyGroups(*doc) > 0) {
                reason = QStringLiteral("at least 1 KeyGroup exists");
            } else {
                QFile f(file);
                if (f.remove()) {
                    // Left behind, it would keep the branch folder from ever being empty.
                    UpdateLock::removeLockFile(file);
                } else {
                    reason = f.errorString();
                }
            }
            // The update is cancelled in every outcome, even after a successful removal: the
            // document was not changed, and there is nothing to save to a file that may no longer
            // exist.
            doc->CancelUpdate();
        }
    }
    // Drops the text openKeybox may have left, which is already part of the reason, so that
    // success ends with an empty error.
    m_lastError.clear();
    if (reason.isEmpty()) return true;
    m_lastError = deleteError(what, file, reason);
    return false;
}

// The content is not examined, so a context file is removed even when it sets a default context.
bool TPelldorsMapSetup::DeletePMContextFile(TContextLocation location) {
    m_lastError.clear();
    QString file;
    QString what;
    if (location == TContextLocation::clLocal) {
        what = QStringLiteral("Local-Context-File");
        if (m_localKeyboxPath.isEmpty()) {
            m_lastError = deleteError(what, kContextName, kNoLocalPath);
            return false;
        }
        file = m_localKeyboxPath + kContextName;
    } else {
        what = QStringLiteral("Branch-Context-File");
        if (m_map->PelldorBranch().isEmpty()) {
            m_lastError = deleteError(what, kContextName, kNoBranch);
            return false;
        }
        if (PelldorsMapEnvRoot().isEmpty()) {
            m_lastError = deleteError(what, m_map->PelldorBranch() + kContextName, kNoRoot);
            return false;
        }
        m_map->Reset();
        file = QFileInfo(m_map->BranchKeybox()).path() + QLatin1Char('/') + kContextName;
    }
    return deleteFile(what, file, kNotFound);
}

bool TPelldorsMapSetup::DeletePMGlobalFile() {
    m_lastError.clear();
    const QString what = QStringLiteral("Global-Settings-File");
    m_map->Reset();
    const QString root = m_map->PelldorsMapRootFolder();
    if (root.isEmpty()) {
        m_lastError = deleteError(what, kGlobalName, kNoRoot);
        return false;
    }
    const QString file = root + kGlobalName;
    if (!QFileInfo::exists(file)) {
        m_lastError = deleteError(what, file, kNotFound);
        return false;
    }
    // Any subfolder of the root blocks the deletion, and so does -1, the result when the root is
    // not available. Testing for greater than zero would let that case pass.
    const int branches = PelldorBranchCount();
    if (branches != 0) {
        m_lastError = deleteError(
            what, file, QStringLiteral("Pelldor Branch folders exist (folder count = %1)").arg(branches));
        return false;
    }
    return deleteFile(what, file, kNotFound);
}

// ---------------------------------------------------------------------------------------------------
// Keybox edits

TPelldorXmlDoc* TPelldorsMapSetup::openKeybox(TKeyboxLocation location) {
    // Returns a freshly loaded document that belongs to a temporary key, so every caller holds a
    // KeysGuard and must not delete it. It is separate from the keybox documents the map uses for
    // its own lookups.
    QString file;
    if (location == TKeyboxLocation::klBranch) {
        m_map->Reset();
        // Tested before activation so that the map's warnings can explain what is wrong with the
        // branch keybox.
        if (!m_map->BranchKeyboxXmlOK()) {
            m_lastError = m_map->BranchKeyboxWarnings();
            return nullptr;
        }
        file = m_map->BranchKeybox();
    } else {
        if (m_localKeyboxPathAndFileName.isEmpty()) {
            m_lastError = kNoLocalPath;
            return nullptr;
        }
        // Has to come before ActivateTempKey, since a Reset deactivates all keys and would free
        // the document just opened.
        m_map->Reset();
        file = m_localKeyboxPathAndFileName;
    }
    TPelldorKey* key = m_map->ActivateTempKey(file, QStringLiteral("PMKeybox"));
    if (!key) {
        m_lastError = m_map->KeyLastError();
        return nullptr;
    }
    // Activation only creates the document, so it must be loaded here before anyone searches it.
    if (!key->KeyedFile()->LoadFile()) {
        m_lastError = key->KeyedFile()->LastError();
        return nullptr;
    }
    return key->KeyedFile();
}

// The common frame of all keybox changes. The change callback returns true to save and false to
// drop everything it did; it may put its own reason into m_lastError.
bool TPelldorsMapSetup::editKeybox(TKeyboxLocation location, const QString& operation,
                                   const std::function<bool(TPelldorXmlDoc&)>& change) {
    m_lastError.clear();
    bool ok = false;
    {
        // The inner block ends the key before the message is completed, so everything needed from
        // the document must be in m_lastError by then.
        KeysGuard guard{m_map};
        if (TPelldorXmlDoc* doc = openKeybox(location)) {
            bool reloaded = false;
            // BeginUpdate may reload the document, which makes earlier node handles useless.
            // Callbacks therefore look up their nodes themselves, after this point.
            if (!doc->BeginUpdate(reloaded)) {
                m_lastError = doc->LastError();
                // An empty LastError is taken to mean that another process holds the lock, as in
                // DeletePMKeybox. Here the file name is added as far as the detail settings allow.
                if (m_lastError.isEmpty()) {
                    m_lastError = QStringLiteral("File is locked by another process") +
                                  fileNameDetail(doc->FileSpec(), m_map->ErrorDetailAllowed());
                }
                if (doc->UpdateInProgress()) doc->CancelUpdate();
            } else if (!change(*doc)) {
                // A reason set by the callback wins; the document's own error only fills the gap.
                if (m_lastError.isEmpty()) m_lastError = doc->LastError();
                doc->CancelUpdate();
            } else if (!doc->EndUpdate()) {
                m_lastError = doc->LastError();
            } else {
                ok = true;
            }
        }
    }
    // Puts place and operation in front, for example "LocalKeybox SaveKey error: LocalKeyboxPath
    // must be specified" when no local path was set.
    if (!m_lastError.isEmpty())
        m_lastError =
            locationName(location) + QLatin1Char(' ') + operation + QStringLiteral(" error: ") + m_lastError;
    return ok;
}

bool TPelldorsMapSetup::namesGiven(TKeyboxLocation location, const QString& operation,
                                   std::initializer_list<std::pair<const char*, QString>> names) {
    // Runs before a keybox is opened, so a refused name costs no Reset and no lock. Context and
    // user name are not passed in, because leaving them empty is allowed.
    m_lastError.clear();
    // A blank name would drop its test from the path, and the change would land on the first element
    // of its kind instead; a name of blanks or tabs only is as good as none.
    for (const auto& [what, name] : names) {
        // Trimming is for the test only; a name such as " Log" passes and is used with its blank.
        if (name.trimmed().isEmpty()) {
            // Same form as the messages of editKeybox, for example "BranchKeybox SaveKey error:
            // Key name cannot be blank".
            m_lastError = locationName(location) + QLatin1Char(' ') + operation + QStringLiteral(" error: ") +
                          QLatin1String(what) + QStringLiteral(" name cannot be blank");
            return false;
        }
    }
    return true;
}

// Builds the lookup path as a flat list: a path piece followed by pairs of attribute name and
// value. Names stay separate items and are not pasted into an XPath string here. Six items
// describe a key by group, type and name; a context and a user name bring it to ten.
QVariantList TPelldorsMapSetup::keyPath(const QString& keyGroup, TPelldorKeyType keyType,
                                        const QString& keyName, const QString& context,
                                        const QString& userName) const {
    QVariantList parts{QStringLiteral("KeyGroups/KeyGroup"),
                       QStringLiteral("@name"),
                       keyGroup,
                       QStringLiteral("/Keys/") + QLatin1String(keyTypeElementName(keyType)),
                       QStringLiteral("@name"),
                       keyName};
    // An empty context or user name adds no test at all; it does not ask for a key without that
    // attribute.
    if (!context.isEmpty()) parts << QStringLiteral("@context") << context;
    if (!userName.isEmpty()) parts << QStringLiteral("@username") << userName;
    return parts;
}

// Saves by key group, type and name only. The key type decides both the element searched for, in
// keyPath, and the attribute that takes the value.
bool TPelldorsMapSetup::SaveKey(TKeyboxLocation location, const QString& keyGroup, TPelldorKeyType keyType,
                                const QString& keyName, const QString& value) {
    if (!namesGiven(location, QStringLiteral("SaveKey"), {{"KeyGroup", keyGroup}, {"Key", keyName}})) return false;
    return editKeybox(location, QStringLiteral("SaveKey"), [&](TPelldorXmlDoc& doc) {
        return doc.ZNodeAttrSave({}, keyPath(keyGroup, keyType, keyName, QString(), QString()),
                                 TContextUsage::cxNone, value, QString::fromLatin1(keyTypeAttributeName(keyType)), true);
    });
}

// As SaveKey, but the path is narrowed by context and user name where these are given. Passing
// both empty gives the same path as SaveKey.
bool TPelldorsMapSetup::SaveKeyEx(TKeyboxLocation location, const QString& keyGroup, TPelldorKeyType keyType,
                                  const QString& keyName, const QString& context, const QString& userName,
                                  const QString& value) {
    if (!namesGiven(location, QStringLiteral("SaveKeyEx"), {{"KeyGroup", keyGroup}, {"Key", keyName}})) return false;
    return editKeybox(location, QStringLiteral("SaveKeyEx"), [&](TPelldorXmlDoc& doc) {
        return doc.ZNodeAttrSave({}, keyPath(keyGroup, keyType, keyName, context, userName),
                                 TContextUsage::cxNone, value, QString::fromLatin1(keyTypeAttributeName(keyType)), true);
    });
}

namespace {

// A node that is not there counts as deleted, so repeating a deletion succeeds. Exceptions from
// the lookup are turned into text, which lets editKeybox cancel the update in the usual way.
bool deleteNode(TPelldorXmlDoc& doc, const QVariantList& parts, QString& error) {
    try {
        pugi::xml_node node = doc.ZNode({}, parts, TContextUsage::cxNone, false);
        // pugixml removes a node through its parent, and its whole subtree goes with it.
        if (node) node.parent().remove_child(node);
        return true;
    } catch (const std::exception& e) {
        error = QString::fromUtf8(e.what());
        return false;
    }
}

}  // namespace

// Hands m_lastError to deleteNode as the error target, so the text of an exception becomes the
// reason editKeybox reports.
bool TPelldorsMapSetup::DeleteKey(TKeyboxLocation location, const QString& keyGroup, TPelldorKeyType keyType,
                                  const QString& keyName) {
    if (!namesGiven(location, QStringLiteral("DeleteKey"), {{"KeyGroup", keyGroup}, {"Key", keyName}})) return false;
    return editKeybox(location, QStringLiteral("DeleteKey"), [&](TPelldorXmlDoc& doc) {
        return deleteNode(doc, keyPath(keyGroup, keyType, keyName, QString(), QString()), m_lastError);
    });
}

bool TPelldorsMapSetup::DeleteKeyEx(TKeyboxLocation location, const QString& keyGroup,
                                    TPelldorKeyType keyType, const QString& keyName, const QString& context,
                                    const QString& userName) {
    if (!namesGiven(location, QStringLiteral("DeleteKeyEx"), {{"KeyGroup", keyGroup}, {"Key", keyName}})) return false;
    return editKeybox(location, QStringLiteral("DeleteKeyEx"), [&](TPelldorXmlDoc& doc) {
        return deleteNode(doc, keyPath(keyGroup, keyType, keyName, context, userName), m_lastError);
    });
}

// Finds the group or creates it. For a group that already exists nothing inside it changes and the
// result is still true.
bool TPelldorsMapSetup::SaveKeyGroup(TKeyboxLocation location, const QString& keyGroup) {
    if (!namesGiven(location, QStringLiteral("SaveKeyGroup"), {{"KeyGroup", keyGroup}})) return false;
    return editKeybox(location, QStringLiteral("SaveKeyGroup"), [&](TPelldorXmlDoc& doc) {
        return bool(doc.ZNode({}, {QStringLiteral("KeyGroups/KeyGroup"), QStringLiteral("@name"), keyGroup},
                              TContextUsage::cxNone, true));
    });
}

// Without requireEmpty the group goes together with its keys and variables.
bool TPelldorsMapSetup::DeleteKeyGroup(TKeyboxLocation location, const QString& keyGroup, bool requireEmpty) {
    if (!namesGiven(location, QStringLiteral("DeleteKeyGroup"), {{"KeyGroup", keyGroup}})) return false;
    return editKeybox(location, QStringLiteral("DeleteKeyGroup"), [&](TPelldorXmlDoc& doc) {
        pugi::xml_node group =
            doc.ZNode({}, {QStringLiteral("KeyGroups/KeyGroup"), QStringLiteral("@name"), keyGroup},
                      TContextUsage::cxNone, false);
        // Unlike DeleteKey, a missing group is a failure; the reason then comes from the
        // document's LastError.
        if (!group) return false;
        const pugi::xml_node keys = firstChildNamed(group, "Keys");
        bool hasKeys = false;
        // Only elements count as keys, so comments or text inside Keys do not block the deletion.
        // Without a Keys element the node is null, its first child is null too, and the loop does
        // not run.
        for (pugi::xml_node c = keys.first_child(); c && !hasKeys; c = c.next_sibling())
            hasKeys = c.type() == pugi::node_element;
        if (requireEmpty && hasKeys) {
            m_lastError = QStringLiteral("Cannot delete KeyGroup \"%1\" at node \"%2\" because keys exist.")
                              .arg(keyGroup, doc.XPathOfNode(group));
            return false;
        }
        group.parent().remove_child(group);
        return true;
    });
}

bool TPelldorsMapSetup::SaveKeyboxVarDelimiters(TKeyboxLocation location, const QString& beginDelim,
                                                const QString& endDelim) {
    m_lastError.clear();
    // Only the branch keybox is tested here, since changed delimiters would affect the values
    // already written with them; a local keybox goes straight on to SaveVarDelimiters.
    if (location == TKeyboxLocation::klBranch) {
        m_map->Reset();
        // With no document loaded the test is skipped, and openKeybox then reports why the keybox
        // is not usable.
        if (TPelldorXmlDoc* doc = m_map->BranchKeyboxDoc()) {
            const pugi::xml_node vars = firstChildNamed(doc->Root(), "Variables");
            // Refuses only when both delimiters are present, so an incomplete pair can still be
            // completed.
            if (!attrText(vars, "begin").isEmpty() && !attrText(vars, "end").isEmpty()) {
                m_lastError =
                    locationName(location) + QStringLiteral(" SaveKeyboxVarDelimiters error: ") +
                    QStringLiteral(
                        "Variable delimiters tag already exists and can only be changed by manual editing");
                return false;
            }
        }
    }
    return editKeybox(location, QStringLiteral("SaveKeyboxVarDelimiters"),
                      [&](TPelldorXmlDoc& doc) { return doc.SaveVarDelimiters(beginDelim, endDelim); });
}

// The empty node handed to SaveVar stands for the keybox itself; SaveKeyGroupVar passes a group
// there instead.
bool TPelldorsMapSetup::SaveKeyboxVar(TKeyboxLocation location, const QString& name, const QString& value) {
    if (!namesGiven(location, QStringLiteral("SaveKeyboxVar"), {{"Variable", name}})) return false;
    return editKeybox(location, QStringLiteral("SaveKeyboxVar"),
                      [&](TPelldorXmlDoc& doc) { return doc.SaveVar({}, name, value); });
}

bool TPelldorsMapSetup::DeleteKeyboxVar(TKeyboxLocation location, const QString& name) {
    if (!namesGiven(location, QStringLiteral("DeleteKeyboxVar"), {{"Variable", name}})) return false;
    return editKeybox(location, QStringLiteral("DeleteKeyboxVar"),
                      [&](TPelldorXmlDoc& doc) { return doc.DeleteVar({}, name); });
}

// The last argument of ZNode is true, so a missing group is created along with its variable. Both
// changes belong to one update: if SaveVar fails, the new group is dropped as well.
bool TPelldorsMapSetup::SaveKeyGroupVar(TKeyboxLocation location, const QString& keyGroup,
                                        const QString& name, const QString& value) {
    if (!namesGiven(location, QStringLiteral("SaveKeyGroupVar"), {{"KeyGroup", keyGroup}, {"Variable", name}})) return false;
    return editKeybox(location, QStringLiteral("SaveKeyGroupVar"), [&](TPelldorXmlDoc& doc) {
        const pugi::xml_node group =
            doc.ZNode({}, {QStringLiteral("KeyGroups/KeyGroup"), QStringLiteral("@name"), keyGroup},
                      TContextUsage::cxNone, true);
        return group && doc.SaveVar(group, name, value);
    });
}

// Looks the group up without creating it, so a wrong group name fails and does not leave an empty
// group behind.
bool TPelldorsMapSetup::DeleteKeyGroupVar(TKeyboxLocation location, const QString& keyGroup,
                                          const QString& name) {
    if (!namesGiven(location, QStringLiteral("DeleteKeyGroupVar"), {{"KeyGroup", keyGroup}, {"Variable", name}})) return false;
    return editKeybox(location, QStringLiteral("DeleteKeyGroupVar"), [&](TPelldorXmlDoc& doc) {
        const pugi::xml_node group =
            doc.ZNode({}, {QStringLiteral("KeyGroups/KeyGroup"), QStringLiteral("@name"), keyGroup},
                      TContextUsage::cxNone, false);
        return group && doc.DeleteVar(group, name);
    });
}

// Reads without an update lock. True means that the keybox could be opened, not that the variable
// exists, because the lookup result is not tested.
bool TPelldorsMapSetup::GetKeyboxVarByName(TKeyboxLocation location, const QString& name, QString& value) {
    value.clear();
    if (!namesGiven(location, QStringLiteral("GetKeyboxVarByName"), {{"Variable", name}})) return false;
    KeysGuard guard{m_map};
    TPelldorXmlDoc* doc = openKeybox(location);
    if (!doc) return false;
    // The text is copied into the caller's string before the guard frees the document.
    value = doc->ZNodeAttr({}, {QStringLiteral("Variables/Var"), QStringLiteral("@name"), name},
                           TContextUsage::cxNone, QString(QLatin1String("")), QStringLiteral("value"))
                .toString();
    return true;
}

// Both results are emptied first, so a failed call cannot leave old delimiters with the caller.
bool TPelldorsMapSetup::GetKeyboxVarDelimiters(TKeyboxLocation location, QString& beginDelim,
                                               QString& endDelim) {
    beginDelim.clear();
    endDelim.clear();
    m_lastError.clear();
    KeysGuard guard{m_map};
    TPelldorXmlDoc* doc = openKeybox(location);
    if (!doc) return false;
    const QString empty(QLatin1String(""));
    beginDelim = doc->ZNodeAttr({}, {QStringLiteral("Variables")}, TContextUsage::cxNone, empty,
                                QStringLiteral("begin"))
                     .toString();
    endDelim =
        doc->ZNodeAttr({}, {QStringLiteral("Variables")}, TContextUsage::cxNone, empty, QStringLiteral("end"))
            .toString();
    return true;
}

bool TPelldorsMapSetup::GetKeyboxGroupVarByName(TKeyboxLocation location, const QString& keyGroup,
                                                const QString& name, QString& value) {
    value.clear();
    if (!namesGiven(location, QStringLiteral("GetKeyboxGroupVarByName"), {{"KeyGroup", keyGroup}, {"Variable", name}})) return false;
    KeysGuard guard{m_map};
    TPelldorXmlDoc* doc = openKeybox(location);
    if (!doc) return false;
    // One path covers both levels: the first name test picks the group, the second the variable
    // inside it.
    value = doc->ZNodeAttr({},
                           {QStringLiteral("KeyGroups/KeyGroup"), QStringLiteral("@name"), keyGroup,
                            QStringLiteral("/Variables/Var"), QStringLiteral("@name"), name},
                           TContextUsage::cxNone, QString(QLatin1String("")), QStringLiteral("value"))
                .toString();
    return true;
}

// Returns -1 when there is no KeyGroups element, which differs from 0 for an empty one. The
// document must already be loaded.
int TPelldorsMapSetup::countKeyGroups(TPelldorXmlDoc& doc) {
    const pugi::xml_node groups = doc.ZNode({}, {QStringLiteral("KeyGroups")}, TContextUsage::cxNone, false);
    if (!groups) return -1;
    int count = 0;
    // Takes descendants at any depth and leaves the name test to namesEqual, so a nested group
    // counts as well.
    for (pugi::xpath_node n : groups.select_nodes(".//*")) {
        if (namesEqual(n.node().name(), "KeyGroup")) ++count;
    }
    return count;
}

// A result of -1 has two meanings: with m_lastError set the keybox could not be opened, and with
// it empty the keybox has no KeyGroups element.
int TPelldorsMapSetup::keyGroupCount(TKeyboxLocation location) {
    m_lastError.clear();
    int count = -1;
    {
        KeysGuard guard{m_map};
        if (TPelldorXmlDoc* doc = openKeybox(location)) count = countKeyGroups(*doc);
    }
    if (!m_lastError.isEmpty())
        m_lastError = locationName(location) + QStringLiteral("KeyGroupCount error: ") + m_lastError;
    return count;
}

int TPelldorsMapSetup::BranchKeyboxKeyGroupCount() { return keyGroupCount(TKeyboxLocation::klBranch); }
int TPelldorsMapSetup::LocalKeyboxKeyGroupCount() { return keyGroupCount(TKeyboxLocation::klLocal); }

// ---------------------------------------------------------------------------------------------------

bool TPelldorsMapSetup::PelldorsMapEnvVarCreate(const QString& rootFolder, bool perUser) {
    // Writes the environment file for later sessions and sets the variable in this process. An
    // empty root folder removes the file instead. Either is refused while the variable already has
    // a value here.
    m_lastError.clear();
    if (!qEnvironmentVariable("PelldorsMap").isEmpty()) {
        m_lastError =
            QStringLiteral("Cannot create PelldorMap environment variable because it already exists");
        return false;
    }
    // A line break would start a second assignment in the environment file.
    for (QChar c : rootFolder) {
        if (c.category() == QChar::Other_Control) {
            m_lastError = QStringLiteral("The PelldorsMap root folder must not contain control characters");
            return false;
        }
    }
    QString folder = PelldorsMapMachineEnvDir();
    if (perUser) {
        // For a single user the folder follows the XDG convention: XDG_CONFIG_HOME when set,
        // otherwise .config in the home folder, each with environment.d below it.
        QString config = qEnvironmentVariable("XDG_CONFIG_HOME");
        if (config.isEmpty()) config = QDir::homePath() + QStringLiteral("/.config");
        folder = config + QStringLiteral("/environment.d");
    }
    const QString file = folder + QStringLiteral("/90-pelldorsmap.conf");
    // The folder /srv/map gives the line PelldorsMap=/srv/map, while a folder with a blank in its
    // name is written in double quotes.
    const QByteArray wanted =
        rootFolder.isEmpty() ? QByteArray() : ("PelldorsMap=" + environmentDValue(rootFolder) + "\n");
    QByteArray current;
    {
        // A missing or unreadable file leaves the current text empty. That never equals a wanted
        // line, so the file is written. The block closes the file before it is replaced or
        // removed.
        QFile f(file);
        if (f.open(QIODevice::ReadOnly)) current = f.readAll();
    }
    bool changed = false;
    if (rootFolder.isEmpty()) {
        // When there is no file to remove, the call still succeeds and nothing counts as changed.
        if (QFileInfo::exists(file)) {
            QFile f(file);
            if (!f.remove()) {
                m_lastError = f.errorString();
                return false;
            }
            changed = true;
        }
    } else if (current != wanted) {
        if (!QDir().mkpath(folder)) {
            // As in CreatePMBranch, errno is only meaningful directly after the failed mkpath.
            m_lastError = systemErrorText(errno);
            return false;
        }
        QString error;
        if (!replaceFileContents(file, wanted, error)) {
            m_lastError = error;
            return false;
        }
        changed = true;
    }
    // The running process does not read the environment file, so the variable is set here too.
    // This must come before the Reset, which then loads the map from the new root.
    if (changed) qputenv("PelldorsMap", rootFolder.toUtf8());
    m_map->Reset();
    return true;
}

}  // namespace configmap
