/*
 * Works out where the sample data and the configuration INI files live, then reads connection
 * settings and key limits from them. The folder rules sit in functions ending in "For" that decide
 * from the folders passed in, while thin wrappers supply the program's folder and the
 * configuration map's answers. The configuration folder leads to the three INI paths, which feed
 * INI_Connection_Defs_Info, SharedMaxPrimaryKey and Load_FDConnectionDefs; the helper object takes
 * its upper bound from SharedMaxPrimaryKey. The two replaceable lookups are shared state, so one
 * has to be installed before the first call that should use it.
 */
#include "catalog/SampleDataConfig.h"

#include "configmap/PelldorInstall.h"
#include "configmap/PelldorsMap.h"
#include "dac/DefinitionManager.h"
#include "dac/IniFile.h"
#include "support/CSLog.h"
#include "support/CmdLine.h"
#include "support/Dialogs.h"
#include "support/Utilities.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSysInfo>

namespace {

// An empty function means that the configuration map is asked; both ask functions test for this
// before each call.
InstallFolderLookup g_installLookup;
DefaultContextLookup g_contextLookup;

// A variable set to empty text counts as unset. The result has no slash added at its end, so
// callers append text that starts with one: with home /home/u, ".config" gives /home/u/.config.
QString envOrHome(const char* variable, const char* homeRelative) {
    const QString value = qEnvironmentVariable(variable);
    if (!value.isEmpty()) return value;
    return QDir::homePath() + QLatin1Char('/') + QLatin1String(homeRelative);
}

// A machine set up by VxcInitConfig without a PelldorsMap variable keeps its map in the user's folder: this
// process takes it, as a process started after a log-in would see a variable the set-up had made.
void useUserMapWhenNoneIsNamed() {
    // Only the presence of the switch matters; its value is dropped.
    QString ignored;
    if (!qEnvironmentVariable("PelldorsMap").isEmpty() ||
        CmdLineSwitchValue(QStringLiteral("PelldorsMapRoot"), ignored))
        return;
    const QString root = UserPelldorsMapRoot();
    // The root is taken only once its keybox file exists. qputenv changes the whole process, so
    // later calls return early at the variable test above, and child processes started afterwards
    // inherit the value.
    if (QFileInfo(root + configmap::InstallBranch() + QStringLiteral("/PMKeybox.xml")).isFile())
        qputenv("PelldorsMap", root.toUtf8());
}

// The install folder of "Verlox4" / "VerloxSampleData". This is the one place where the configuration
// map's lookup is asked (or the one a caller installed); a failing lookup counts as no answer.
QString askInstallFolder() {
    try {
        if (g_installLookup)
            return g_installLookup(QStringLiteral("Verlox4"), QStringLiteral("VerloxSampleData"));
        // Has to come before the map is asked, since it may set the variable that names the map.
        // An installed lookup has already returned by now and leaves the environment untouched.
        useUserMapWhenNoneIsNamed();
        return configmap::GetPelldorInstallFolder(QStringLiteral("Verlox4"),
                                                  QStringLiteral("VerloxSampleData"));
    } catch (const std::exception& e) {
        CSLogException(nullptr, QStringLiteral("GetVerloxSampleDataFolder"), e);
    } catch (...) {
        CSLogException(nullptr, QStringLiteral("GetVerloxSampleDataFolder"), std::current_exception());
    }
    return QString();
}

// An exception ends here as an empty context, which sends vxcSampleConfigFolderFor on to its
// "public" folder.
QString askDefaultContext() {
    try {
        if (g_contextLookup) return g_contextLookup();
        return configmap::PelldorsMapDefaultContext();
    } catch (const std::exception& e) {
        CSLogException(nullptr, QStringLiteral("SharedVxcSampleConfigFolder"), e);
    } catch (...) {
        CSLogException(nullptr, QStringLiteral("SharedVxcSampleConfigFolder"), std::current_exception());
    }
    return QString();
}

// Removes every trailing slash but never the last remaining character: "/a//" becomes "/a", while
// "/" and empty text stay as they are.
QString withoutTrailingSlash(QString path) {
    while (path.size() > 1 && path.endsWith(QLatin1Char('/'))) path.chop(1);
    return path;
}

}  // namespace

// The function is kept until another one replaces it, so anything it captures by reference must
// stay valid that long.
void SetInstallFolderLookup(InstallFolderLookup lookup) { g_installLookup = std::move(lookup); }

void SetDefaultContextLookup(DefaultContextLookup lookup) { g_contextLookup = std::move(lookup); }

// absolutePath drops the file name and its slash, so the slash is put back for callers that append
// a file name directly. An unknown executable path gives empty text, not "/", which the callers
// can tell apart from a real folder.
QString programFolder() {
    const QString exe = GetModuleFileNameNoPrefix();
    if (exe.isEmpty()) return QString();
    return QFileInfo(exe).absolutePath() + QLatin1Char('/');
}

// Returns either empty text or a folder with one trailing slash. `warning` may be null and is
// written only when the default folder is taken, so the caller should pass it in empty.
QString verloxSampleDataFolderFor(const QString& installFolder, const QString& exeFolder, QString* warning) {
    QString result;
    if (!installFolder.isEmpty() && QFileInfo(installFolder).isDir()) {
        result = installFolder;
    } else {
        const qsizetype at = exeFolder.indexOf(QLatin1String("/v_temp_build/bin_linux64"));
        // For /w/v_temp_build/bin_linux64/ the position is 2, left(3) keeps "/w/", and the
        // candidate is /w/v_sample_data.
        if (at >= 0) {
            const QString candidate = exeFolder.left(at + 1) + QStringLiteral("v_sample_data");
            // Inside a development tree a missing candidate leaves the result empty, without a
            // warning and without trying the user's data folder.
            if (QFileInfo(candidate).isDir()) result = candidate;
        } else {
            const QString fallback = envOrHome("XDG_DATA_HOME", ".local/share") +
                                     QStringLiteral("/Zentrolab/Verlox/v_sample_data");
            const QString message =
                QStringLiteral(
                    "Data Folder \"%1\" from VerloxSampleData Install Folder does not exist.\n\n"
                    "Using Default \"%2\".\n\n"
                    "See function %3 in unit %4.")
                    .arg(installFolder, fallback, QStringLiteral("GetVerloxSampleDataFolder"),
                         QStringLiteral("uVXSampleData"));
            if (warning) *warning = message;
            // The default is not checked for existence, so the caller may get a folder that has
            // yet to be made.
            result = fallback;
        }
    }
    result = withoutTrailingSlash(result);
    // Neither empty text nor the file system root is accepted as the data root, so an install
    // folder of "/" gives an empty result.
    if (result.size() <= 1) return QString();
    if (!result.endsWith(QLatin1Char('/'))) result += QLatin1Char('/');
    return result;
}

QString GetVerloxSampleDataFolder() {
    QString warning;
    const QString result = verloxSampleDataFolderFor(askInstallFolder(), programFolder(), &warning);
    // The message appears at every call that falls back to the default, not just at the first.
    if (!warning.isEmpty()) {
        CSSendWarning(QStringLiteral("GetVerloxSampleDataFolder: ") + warning);
        MsgWarningOK(warning);
    }
    CSSend(QStringLiteral("GetVerloxSampleDataFolder: Result"), result);
    return result;
}

QString UserPelldorsMapRoot() {
    return envOrHome("XDG_CONFIG_HOME", ".config") + QStringLiteral("/Zentrolab/PelldorsMap/");
}

// A folder in the first two places is accepted only if it holds FDDrivers.ini; the last resort is
// returned unchecked.
QString vxcSampleConfigFolderFor(const QString& exeFolder, const QString& defaultContext) {
    const QString drivers = QStringLiteral("FDDrivers.ini");
    QString result;
    if (!exeFolder.isEmpty() && QFileInfo::exists(exeFolder + drivers)) {
        result = withoutTrailingSlash(exeFolder);
    } else {
        // Found without regard to case in the text itself: lower-casing first can change the length of
        // what comes before (a capital dotted I becomes two units) and move the position.
        const qsizetype at = exeFolder.indexOf(QLatin1String("/v_"), 0, Qt::CaseInsensitive);
        // The first folder whose name starts with "v_" or "V_" marks the tree. For
        // /w/v_temp_build/bin_linux64/ and context "dev", the candidates are
        // /w/v_samples/config_ini/dev and then /w/v_samples/config_ini/public.
        if (at >= 0) {
            const QString base = exeFolder.left(at + 1) + QStringLiteral("v_samples/config_ini/");
            // Without the test for an empty context, the path would collapse to config_ini itself
            // and a driver file lying there would be accepted.
            if (!defaultContext.isEmpty() &&
                QFileInfo::exists(base + defaultContext + QLatin1Char('/') + drivers)) {
                result = base + defaultContext;
            } else if (QFileInfo::exists(base + QStringLiteral("public/") + drivers)) {
                result = base + QStringLiteral("public");
            }
        }
    }
    // Also reached when a development tree was found but neither of its folders holds
    // FDDrivers.ini.
    if (result.isEmpty()) {
        result = envOrHome("XDG_CONFIG_HOME", ".config") + QStringLiteral("/Zentrolab/Verlox/config_ini");
    }
    return result;
}

QString SharedVxcSampleConfigFolder() {
    const QString result = vxcSampleConfigFolderFor(programFolder(), askDefaultContext());
    CSSend(QStringLiteral("SharedVxcSampleConfigFolder: Result"), result);
    return result;
}

QString SharedFDDriversIni() {
    QString result = SharedVxcSampleConfigFolder() + QStringLiteral("/FDDrivers.ini");
    if (!QFileInfo::exists(result)) result.clear();
    CSSend(QStringLiteral("SharedFDDriversIni: Result"), result);
    return result;
}

QString SharedFDConnectionDefsIni() {
    return SharedVxcSampleConfigFolder() + QStringLiteral("/FDConnectionDefs.ini");
}

// Gives empty text when there is no development tree, no template, or the copy fails; only the
// last case is logged here.
QString vxcMaxSequenceFilespecFor(const QString& exeFolder, const QString& configFolder) {
    const QString target = configFolder + QStringLiteral("/VxcMaxSequence.ini");
    // An existing file is used as it is, template or not: it may hold the user's own values.
    if (QFileInfo::exists(target)) return target;
    const qsizetype at = exeFolder.indexOf(QLatin1String("/v_"));
    if (at < 0) return QString();
    const QString templ =
        exeFolder.left(at + 1) + QStringLiteral("v_samples/config_ini/public/VxcMaxSequence_sample.ini");
    if (!QFileInfo::exists(templ)) return QString();
    // mkpath also succeeds when the folder is already there. QFile::copy refuses to overwrite, so
    // a target created since the check above is kept and this counts as a failure.
    if (!QDir().mkpath(configFolder) || !QFile::copy(templ, target)) {
        CSSendError(QStringLiteral("VxcMaxSequence_Filespec: cannot copy %1 to %2").arg(templ, target));
        return QString();
    }
    // QFile::copy carries over the template's permissions; a read-only template would otherwise
    // leave the user with a copy that cannot be edited.
    QFile::setPermissions(target, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    return target;
}

QString VxcMaxSequence_Filespec() {
    return vxcMaxSequenceFilespecFor(programFolder(), SharedVxcSampleConfigFolder());
}

QString Shared_INI_SectionName(TDatabaseServerType serverType, TDatabaseContentType kind, bool asMultiTable) {
    QString second;
    if (asMultiTable && IsMultiTableType(kind)) {
        // The cut lengths match the name prefixes: four characters for "sdct" here, three for
        // "dct" below, so dctParts becomes "Parts". A name with another prefix would give a
        // section that does not exist in the file.
        second = SampleContentTypeName(TableType_to_SampleContentType(kind)).mid(4);
    } else {
        second = TableContentTypeName(kind).mid(3);
    }
    const QString result = ServerTypeShortName(serverType) + QLatin1Char('.') + second;
    CSSend(QStringLiteral("Shared_INI_SectionName with AsMultiTableDB=") + CSBoolText(asMultiTable) +
               QStringLiteral("; Result"),
           result);
    return result;
}

// The output strings are overwritten in every case and keep what was read even when the result is
// false.
bool INI_Connection_Defs_Info(TDatabaseServerType serverType, const QString& bridgeLetter,
                              TDatabaseContentType kind, bool asMultiTable, QString& Server,
                              QString& Database, QString& User_Name, QString& Password,
                              QString& CharacterSet) {
    Server.clear();
    Database.clear();
    User_Name.clear();
    Password.clear();
    CharacterSet.clear();
    const QString fileName = SharedFDConnectionDefsIni();
    const dac::IniFile ini = dac::IniFile::load(fileName);
    const QString section = Shared_INI_SectionName(serverType, kind, asMultiTable);
    Server = ini.value(section, QStringLiteral("Server"));
    Database = ini.value(section, QStringLiteral("Database"));
    User_Name = ini.value(section, QStringLiteral("User_Name"));
    Password = ini.value(section, QStringLiteral("Password"));
    CharacterSet = ini.value(section, QStringLiteral("CharacterSet"));
    if (Password.isEmpty())
        Password = dac::passwordFromEnvironment(section);
    // All three conditions must hold. The letter matches in either case, but the server text must
    // be exactly "localhost"; "LOCALHOST" or a numeric address stays as written.
    if (ServerType_to_RDBMSKind(serverType) == RdbmsKind::MSSQL &&
        bridgeLetter.compare(QLatin1String("Z"), Qt::CaseInsensitive) == 0 &&
        Server == QLatin1String("localhost")) {
        Server = QSysInfo::machineHostName();
    }
    // Database is the only value whose absence makes the call fail; the other four may be blank.
    if (Database.isEmpty()) {
        CSSend(QStringLiteral("ini.FileName"), fileName);
        CSSendError(QStringLiteral("INI_Connection_Defs_Info: DBName is blank in sectionName=") + section);
        return false;
    }
    return true;
}

int64_t SharedMaxPrimaryKey(TDatabaseContentType kind) {
    CSEnterMethod(nullptr, QStringLiteral("SharedMaxPrimaryKey"));
    const QString fileName = VxcMaxSequence_Filespec();
    CSSend(QStringLiteral("VxcMaxSequence_Filespec"), fileName);
    const dac::IniFile ini = dac::IniFile::load(fileName);
    const QString section = TableContentTypeName(kind) + QStringLiteral(" LastPK");
    CSSend(QStringLiteral("aSection"), section);
    bool ok = false;
    // toInt reports failure for empty, non-numeric or too large text, so 3000000000 ends as 0.
    // 2147483647 still fits and passes through, to be refused by OnMaxIndexHandler.
    const int value = ini.value(section, QStringLiteral("Default")).toInt(&ok);
    const int64_t result = ok ? value : 0;
    CSSend(QStringLiteral("Result"), CSInt64Text(result));
    CSExitMethod(nullptr, QStringLiteral("SharedMaxPrimaryKey"));
    return result;
}

void Load_FDConnectionDefs() {
    CSEnterMethod(nullptr, QStringLiteral("Load_FDConnectionDefs"));
    dac::DefinitionManager& manager = dac::DefinitionManager::instance();
    // Once the definitions are loaded, the folders are not looked up again, so a lookup installed
    // later has no effect on the manager.
    if (!manager.isLoaded()) {
        manager.setDriverDefFileName(SharedFDDriversIni());
        manager.setConnectionDefFileName(SharedFDConnectionDefsIni());
        manager.loadConnectionDefs();
        CSSend(QStringLiteral("FDManager.DriverDefFileName"), manager.driverDefFileName());
        CSSend(QStringLiteral("FDManager.ConnectionDefFileName"), manager.connectionDefFileName());
    }
    CSExitMethod(nullptr, QStringLiteral("Load_FDConnectionDefs"));
}

// Keeps the two kinds in step; setting the table kind anywhere else would leave the database kind
// stale.
void TVxcHelperObject::SetTableContentType(TDatabaseContentType value) {
    FTableContentType = value;
    FDatabaseContentType = TableType_to_SampleContentType(value);
}

int TVxcHelperObject::OnMinIndexHandler(QObject*) const {
    return FTableContentType == TDatabaseContentType::dctParts ? 900 : 1;
}

int TVxcHelperObject::OnMaxIndexHandler(QObject*) const {
    try {
        const int64_t result = SharedMaxPrimaryKey(FTableContentType);
        if (result == 2147483647) {
            throw EAssertionFailed(
                QStringLiteral("Assertion failure: OnMaxIndexHandler refuses 2147483647 (%1, line %2)")
                    .arg(QLatin1String(__FILE__))
                    .arg(__LINE__));
        }
        // The cast loses nothing, because SharedMaxPrimaryKey reads its value as an int before
        // widening it.
        return int(result);
    } catch (const std::exception& e) {
        CSLogException(this, QStringLiteral("OnMaxIndexHandler"), e);
        // A bare throw passes on the original object, so callers can still catch EAssertionFailed
        // by its own type.
        throw;
    }
}

// Built at the first call and shared from then on: setting the table kind through one reference
// changes the key bounds seen through all of them.
TVxcHelperObject& VxcHelperObject() {
    static TVxcHelperObject helper;
    return helper;
}
