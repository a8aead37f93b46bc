/*
 * Finds a product's install folder by following a key in the branch keybox to an XML file and
 * reading the product's entry there. GetPelldorInstallFolder runs the sequence: settle the map
 * root, create the keybox and its key when absent, activate the key, load the file. The
 * PelldorsMap environment variable is the shared state; PretendAfterReboot may set it, and the map
 * is built anew afterwards. Failures are reported as an empty result, with details sent to the log
 * in most steps.
 */
#include "configmap/PelldorInstall.h"

#include "configmap/PelldorsMap.h"
#include "configmap/PelldorsMapSetup.h"
#include "configmap/PmLog.h"
#include "support/CmdLine.h"

#include <QDir>
#include <QFileInfo>

#include <memory>

namespace configmap {

namespace {

const QChar kSep(0x00B7);

// The absolute form of `path` with symbolic links resolved as far as it exists.
QString absoluteCanonicalPath(const QString& path) {
    const QFileInfo info(path);
    const QString canonical = info.canonicalFilePath();
    if (!canonical.isEmpty()) return canonical;
    // canonicalFilePath is empty for a path that does not exist, so the parent is resolved and the
    // last name added back. If "/tmp/link" points to "/srv/real", the absent "/tmp/link/new" gives
    // "/srv/real/new". When the parent is absent too, links stay unresolved.
    const QString parent = QFileInfo(info.absolutePath()).canonicalFilePath();
    if (!parent.isEmpty()) return QDir::cleanPath(parent + QLatin1Char('/') + info.fileName());
    return QDir::cleanPath(info.absoluteFilePath());
}

QString boolText(bool value) { return value ? QStringLiteral("True") : QStringLiteral("False"); }

std::unique_ptr<TPelldorsMap> newInstallMap() {
    return std::unique_ptr<TPelldorsMap>(TPelldorsMap::CreateForBranch(nullptr, InstallBranch()));
}

// Creates the branch keybox and its Key2File "Install" pointing at `defaultFile`; false when either fails.
bool createBranchKeybox(const QString& keyGroupName, const QString& defaultFile) {
    // The keybox is created before the key because the key is saved into it; a failed first step
    // therefore ends the function.
    std::unique_ptr<TPelldorsMapSetup> setup(TPelldorsMapSetup::CreateForBranch(nullptr, InstallBranch()));
    setup->ResetMap();
    if (!setup->CreatePMKeybox(TKeyboxLocation::klBranch, false)) {
        if (!setup->LastError().isEmpty()) pmlog::warningWithLogFile(setup->LastError());
        return false;
    }
    if (!setup->SaveKey(TKeyboxLocation::klBranch, keyGroupName, TPelldorKeyType::ktFile,
                        QStringLiteral("Install"), defaultFile)) {
        if (!setup->LastError().isEmpty()) pmlog::warningWithLogFile(setup->LastError());
        return false;
    }
    return true;
}

}  // namespace

QString InstallBranch() { return QStringLiteral("Zentrolab/Install"); }

// Reads the map root at each call, so the result can change once PretendAfterReboot has set it.
// For the group "Tools" the path ends in "Zentrolab/Install/ToolsInstallationConfig.xml".
QString InstallConfigFileSpec(const QString& keyGroupName) {
    return PelldorsMapEnvRoot() + InstallBranch() + QLatin1Char('/') + keyGroupName +
           QStringLiteral("InstallationConfig.xml");
}

// Returns the root only when this call took it from the command line; an empty result can also
// mean that the variable was already set.
QString PretendAfterReboot() {
    pmlog::enter("PretendAfterReboot");
    QString result;
    const QString bakedIn = qEnvironmentVariable("PelldorsMap");
    pmlog::send(QStringLiteral("BakedIn"), bakedIn);
    QString value;
    // A variable that is already set wins, and the switch is then not even looked up.
    if (bakedIn.isEmpty() && CmdLineSwitchValue(QStringLiteral("PelldorsMapRoot"), value)) {
        pmlog::send(QStringLiteral("PMR"), value);
        // Whatever the map writes below this root goes into shared keyboxes: a path relative to this
        // run's working directory would be wrong for every later run started elsewhere.
        if (!value.isEmpty()) value = absoluteCanonicalPath(value);
        result = value;
        // Changes the environment of this process and of children it starts later, not the user's
        // permanent settings.
        qputenv("PelldorsMap", value.toUtf8());
    }
    pmlog::exit("PretendAfterReboot");
    return result;
}

QString GetPelldorInstallFolder(const QString& keyGroupName, const QString& productName) {
    pmlog::loggerEnter("GetPelldorInstallFolder");
    const QString defaultFile = InstallConfigFileSpec(keyGroupName);
    pmlog::loggerSend(QStringLiteral("InPelldorsKeyGroupName=") + keyGroupName + kSep +
                      QStringLiteral("InInstallProductName=") + productName + QStringLiteral(" using ") +
                      InstallBranch() + kSep + defaultFile);
    QString result;
    std::unique_ptr<TPelldorsMap> map = newInstallMap();
    bool newInstall = !map->PelldorsMapEnvVarExists();
    pmlog::send(QStringLiteral("bDetectedNewInstall"), boolText(newInstall));
    if (newInstall) {
        pmlog::note(QStringLiteral("new install, PMEnvVar not visible here now."));
        PretendAfterReboot();
        // The first map was built before the variable could be set, so it is replaced by one built
        // afterwards.
        map = newInstallMap();
        pmlog::send(QStringLiteral("PM.PelldorsMapEnvVarExists"), boolText(map->PelldorsMapEnvVarExists()));
    }
    // A root of one character or none counts as missing and forces the reset below even when the
    // variable exists.
    if (map->PelldorsMapRootFolder().size() <= 1) {
        pmlog::warning(QStringLiteral("too short: PM.PelldorsMapRootFolder=") + map->PelldorsMapRootFolder());
        newInstall = true;
    }
    if (newInstall) {
        map->Reset();
        pmlog::warning(QStringLiteral("After Reset: PM.PelldorsMapRootFolder=") +
                       map->PelldorsMapRootFolder());
    }
    // The key written into the shared keybox is absolute: the default computed before a root given on
    // the command line was applied is relative to this run's working directory.
    const QString keyedFile = QFileInfo(defaultFile).isAbsolute() || PelldorsMapEnvRoot().isEmpty()
                                  ? defaultFile
                                  : absoluteCanonicalPath(InstallConfigFileSpec(keyGroupName));
    pmlog::send(QStringLiteral("PM.BranchKeyboxExists"), boolText(map->BranchKeyboxExists()));
    // The keybox is created only when absent. If that fails, the present map stays in use and the
    // key is still tried.
    if (!map->BranchKeyboxExists() && createBranchKeybox(keyGroupName, keyedFile)) {
        pmlog::loggerSend(QStringLiteral("GetPelldorInstallFolder"),
                          QStringLiteral("created branch keybox plus key2file."));
        map = newInstallMap();
        if (map->PelldorsMapRootFolder().size() <= 1) {
            pmlog::warning(QStringLiteral("triple warning! short: ") + map->PelldorsMapRootFolder());
            map->Reset();
            pmlog::warning(QStringLiteral("After Reset: ") + map->PelldorsMapRootFolder());
        }
    }
    // The key is not deleted here and is used only while `map` is alive; replacing or resetting
    // the map must stay outside this stretch.
    TPelldorKey* key =
        map->ActivateKey(keyGroupName, QStringLiteral("Install"), TContextUsage::cxOptional,
                         TUserNameUsage::usrNone, QStringLiteral("InstallationConfiguration"), keyedFile);
    if (!key) {
        pmlog::warningWithLogFile(map->KeyLastError() + kSep + map->PropertyList().join(QLatin1Char('\n')));
    } else if (key->KeyedFile()->LoadFile()) {
        // Selects the Product element under InstallFolders whose name attribute equals
        // `productName` and takes its folder attribute, with an empty text as the default.
        result = key->KeyedFile()
                     ->ZNodeAttr(
                         {}, {QStringLiteral("InstallFolders/Product"), QStringLiteral("@name"), productName},
                         TContextUsage::cxOptional, QString(QLatin1String("")), QStringLiteral("folder"))
                     .toString();
    }
    // Destroys the map before the exit is logged, so whatever its destructor does falls inside
    // this function's log section.
    map.reset();
    pmlog::loggerExit("GetPelldorInstallFolder");
    return result;
}

}  // namespace configmap
