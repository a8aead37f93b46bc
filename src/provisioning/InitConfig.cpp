/*
 * Generates the text of the first configuration files and writes those that do not exist yet. The
 * connection and driver texts come from the table kKinds combined with the server types and, for
 * connections, the environment; the text functions themselves touch no file. WriteInitialConfig
 * checks the folders and passes each text to writeNewFile, which sorts the path into written or
 * kept, or sets the error. RecordSampleDataRoot uses the same writer for the install configuration
 * and then reads the folder back through the configuration map.
 */
#include "provisioning/InitConfig.h"

#include "catalog/SampleDataConfig.h"
#include "catalog/SampleTypes.h"
#include "configmap/PelldorInstall.h"
#include "support/CSLog.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QXmlStreamWriter>

namespace {

// What the files say about one kind of server. An empty string means that there is nothing to
// write, except where a field says otherwise.
struct KindSettings {
    RdbmsKind kind;
    const char* driverId;
    // The middle part of the variable names: "MYSQL" leads to VXC_MYSQL_SERVER, VXC_MYSQL_PORT and
    // so on.
    const char* envPrefix;
    const char* defaultServer;
    const char* defaultUser;  // empty: the login name
    const char* characterSet;
    const char* vendorLib;
};

// A row here is what makes the server types of a kind appear in both FDConnectionDefs.ini and
// FDDrivers.ini.
const KindSettings kKinds[] = {
    {RdbmsKind::SQLite, "SQLite", "", "", "", "", ""},
    // Nothing for libpq to override: PGHOST, PGPORT, PGUSER, PGSERVICE and the socket apply as for psql.
    {RdbmsKind::PostgreSQL, "PG", "PG", "", "", "UTF8", "libpq.so.5"},
    {RdbmsKind::MySQL, "MySQL", "MYSQL", "", "", "utf8mb4", "libmariadb.so.3"},
    {RdbmsKind::Firebird, "FB", "FB", "", "SYSDBA", "UTF8", "libfbclient.so.2"},
    {RdbmsKind::InterBase, "IB", "IB", "", "SYSDBA", "UTF8", "libfbclient.so.2"},
    {RdbmsKind::MSSQL, "MSSQL", "MSSQL", "localhost", "", "", "libodbc.so.2"},
    {RdbmsKind::Oracle, "Ora", "ORA", "localhost", "", "", "libodbc.so.2"},
    {RdbmsKind::MSAccess, "MSAcc", "MSACC", "", "", "", "libodbc.so.2"},
};

// Null for a kind without a row. The text functions dereference the result untested, which works
// because they loop over configuredServerTypes, and that list holds only types with a row.
const KindSettings* settingsFor(RdbmsKind kind) {
    for (const auto& k : kKinds) {
        if (k.kind == kind) return &k;
    }
    return nullptr;
}

// Server types that get definitions: those of a kind the tool can reach.
QList<TDatabaseServerType> configuredServerTypes() {
    QList<TDatabaseServerType> result;
    for (int i = 0; i < kServerTypeCount; ++i) {
        const auto type = TDatabaseServerType(i);
        if (settingsFor(ServerType_to_RDBMSKind(type))) result.append(type);
    }
    return result;
}

QList<TDatabaseContentType> tableKinds() {
    QList<TDatabaseContentType> result;
    // Both ends are included, so the order of the enumeration counts: a kind placed between
    // dctParts and dctPublication gets its sections without a change here, one placed outside gets
    // none.
    for (int i = int(TDatabaseContentType::dctParts); i <= int(TDatabaseContentType::dctPublication); ++i) {
        result.append(TDatabaseContentType(i));
    }
    return result;
}

// USER is the usual variable on Unix, USERNAME on Windows. With neither set the result is empty
// and no User_Name line is written.
QString loginName(const QProcessEnvironment& env) {
    QString user = env.value(QStringLiteral("USER"));
    if (user.isEmpty()) user = env.value(QStringLiteral("USERNAME"));
    return user;
}

// The root is joined as it stands and must end with "/": "/data/" and a SQLite table give
// "/data/SQLite_3/<name>.db3". For servers the root plays no part.
QString databaseFor(TDatabaseServerType type, TDatabaseContentType kind, const QString& root) {
    const RdbmsKind rk = ServerType_to_RDBMSKind(type);
    const QString base = SharedContentName(kind);
    switch (rk) {
        case RdbmsKind::SQLite:
            return root + QStringLiteral("SQLite_3/") + base + QStringLiteral(".db3");
        case RdbmsKind::MSAccess:
            return root + QStringLiteral("MsAcc_2013/") + base + QStringLiteral(".mdb");
        case RdbmsKind::Firebird:
        case RdbmsKind::InterBase: {
            // The same file name as the catalogue gives, below the root written here.
            const QString name =
                QFileInfo(DefaultIbAndFbDatabase(type, ServerTypeShortName(type), kind)).fileName();
            return root + ServerTypeShortName(type) + QLatin1Char('/') + name;
        }
        default:
            return base;  // a database name on the server
    }
}

bool writeNewFile(const QString& path, const QByteArray& text, InitConfigReport& report) {
    if (QFileInfo::exists(path)) {
        report.kept.append(path);
        return true;
    }
    QFile file(path);
    // NewOnly makes the open fail if the file appeared after the test above, so nothing is
    // overwritten in between. The permissions are given with the open, so the file is private from
    // its creation and not only after a later change.
    if (!file.open(QIODevice::WriteOnly | QIODevice::NewOnly,
                   QFileDevice::ReadOwner | QFileDevice::WriteOwner)) {
        if (QFileInfo::exists(path)) {  // created by someone else meanwhile: keep theirs
            report.kept.append(path);
            return true;
        }
        report.error = QStringLiteral("Cannot create %1: %2").arg(path, file.errorString());
        return false;
    }
    if (file.write(text) != text.size() || !file.flush()) {
        // The error text is taken before close and remove can replace it. The partial file must
        // go, or the next run would find it and keep it as complete.
        report.error = QStringLiteral("Cannot write %1: %2").arg(path, file.errorString());
        file.close();
        file.remove();
        return false;
    }
    file.close();
    report.written.append(path);
    return true;
}

}  // namespace

QByteArray InitConfigConnectionDefsText(const QString& sampleDataRoot, const QProcessEnvironment& env) {
    QString out = QStringLiteral(
        "; Connection definitions of the Verlox sample databases, one per server type and table.\n"
        "; Passwords are not kept here: set VXC_PASSWORD_<SECTION> (upper case, \".\" as \"_\") or\n"
        "; VXC_PASSWORD_<SERVER TYPE> (VXC_PASSWORD_MYSQL_8), or keep them where the server's clients\n"
        "; read them: PGPASSWORD, ~/.pgpass or PGSERVICE; [client] in ~/.my.cnf; ISC_PASSWORD.\n"
        "; If you add a Password line, keep this file private (chmod 600).\n");
    for (const TDatabaseServerType type : configuredServerTypes()) {
        const KindSettings& k = *settingsFor(ServerType_to_RDBMSKind(type));
        const QString prefix = QStringLiteral("VXC_") + QLatin1String(k.envPrefix) + QLatin1Char('_');
        // A variable that is set but empty counts as not set and gives the fallback.
        auto setting = [&](const char* name, const QString& fallback) {
            const QString value = env.value(prefix + QLatin1String(name));
            return value.isEmpty() ? fallback : value;
        };
        const QString server = setting("SERVER", QLatin1String(k.defaultServer));
        const QString port = setting("PORT", QString());
        // MySQL/MariaDB and PostgreSQL: no user unless given, so that the client's own settings (~/.my.cnf,
        // PGUSER, a service entry) or the login name apply.
        const QString user = setting("USER", k.kind == RdbmsKind::MySQL || k.kind == RdbmsKind::PostgreSQL ? QString()
                                             : *k.defaultUser ? QString::fromLatin1(k.defaultUser)
                                                              : loginName(env));
        const QString odbcDriver = setting("ODBCDRIVER", QString());
        // Single-table and multi-table use, or several kinds, may lead to the same section name.
        // The first one writes the section and the rest are skipped, so no section appears twice.
        QStringList done;
        for (const TDatabaseContentType kind : tableKinds()) {
            for (const bool multi : {false, true}) {
                if (multi && !IsMultiTableType(kind)) continue;
                const QString section = Shared_INI_SectionName(type, kind, multi);
                if (done.contains(section)) continue;
                done.append(section);
                // The three values go into one arg() call, which replaces them together; a path
                // that happens to contain "%1" is therefore not expanded again.
                out += QStringLiteral("\n[%1]\nDriverID=%2\nDatabase=%3\n")
                           .arg(section, QLatin1String(k.driverId), databaseFor(type, kind, sampleDataRoot));
                // A SQLite section ends after its database file: there is no server, user or
                // driver to name.
                if (k.kind == RdbmsKind::SQLite) continue;
                if (!server.isEmpty()) out += QStringLiteral("Server=") + server + QLatin1Char('\n');
                if (!port.isEmpty()) out += QStringLiteral("Port=") + port + QLatin1Char('\n');
                if (k.kind != RdbmsKind::MSAccess && !user.isEmpty())
                    out += QStringLiteral("User_Name=") + user + QLatin1Char('\n');
                if (*k.characterSet)
                    out +=
                        QStringLiteral("CharacterSet=") + QLatin1String(k.characterSet) + QLatin1Char('\n');
                if (!odbcDriver.isEmpty())
                    out += QStringLiteral("ODBCDriver=") + odbcDriver + QLatin1Char('\n');
            }
        }
    }
    return out.toUtf8();
}

QByteArray InitConfigDriversText() {
    QString out =
        QStringLiteral("; Driver definitions of the Verlox sample databases, one per server type.\n");
    // Sections are per server type, not per kind, so two versions of one server each get a section
    // with the same BaseDriverID.
    for (const TDatabaseServerType type : configuredServerTypes()) {
        const KindSettings& k = *settingsFor(ServerType_to_RDBMSKind(type));
        out += QStringLiteral("\n[%1]\nBaseDriverID=%2\n")
                   .arg(ServerTypeShortName(type), QLatin1String(k.driverId));
        // The key the connection set-up reads for a 64-bit process (there is no 32-bit build).
        if (*k.vendorLib)
            out += QStringLiteral("VendorLibWin64=") + QLatin1String(k.vendorLib) + QLatin1Char('\n');
    }
    return out.toUtf8();
}

QByteArray InitConfigMaxSequenceText() {
    QString out = QStringLiteral("; The highest record key of each sample table (0: not known yet).\n");
    // Every kind starts at 0, the value the heading explains as not known yet.
    for (const TDatabaseContentType kind : tableKinds()) {
        out += QStringLiteral("\n[%1 LastPK]\nDefault=0\n").arg(TableContentTypeName(kind));
    }
    return out.toUtf8();
}

InitConfigReport WriteInitialConfig(const QString& configFolder, const QString& sampleDataRoot,
                                    const QProcessEnvironment& env) {
    CSEnterMethod(nullptr, QStringLiteral("WriteInitialConfig"));
    InitConfigReport report;
    QString root = sampleDataRoot;
    // "/data" becomes "/data/", as databaseFor needs it. An empty root is left empty, since adding
    // the slash would turn it into "/", which would pass the test for an absolute folder.
    if (!root.isEmpty() && !root.endsWith(QLatin1Char('/'))) root += QLatin1Char('/');
    if (root.isEmpty() || !QFileInfo(root).isAbsolute()) {
        report.error =
            QStringLiteral("The sample-data root \"%1\" is not an absolute folder").arg(sampleDataRoot);
    } else if (configFolder.isEmpty() || !QDir().mkpath(configFolder)) {
        report.error = QStringLiteral("Cannot create the configuration folder \"%1\"").arg(configFolder);
    } else {
        const QDir dir(configFolder);
        // The chain stops at the first file that fails and leaves the earlier ones in place; a
        // later run keeps those and continues with what is missing. The result is not used because
        // the report already carries it.
        writeNewFile(dir.filePath(QStringLiteral("FDConnectionDefs.ini")),
                     InitConfigConnectionDefsText(root, env), report) &&
            writeNewFile(dir.filePath(QStringLiteral("FDDrivers.ini")), InitConfigDriversText(), report) &&
            writeNewFile(dir.filePath(QStringLiteral("VxcMaxSequence.ini")), InitConfigMaxSequenceText(),
                         report);
    }
    for (const QString& f : report.written) CSSend(QStringLiteral("Written"), f);
    for (const QString& f : report.kept) CSSend(QStringLiteral("Kept"), f);
    if (!report.error.isEmpty()) CSSendError(report.error);
    CSExitMethod(nullptr, QStringLiteral("WriteInitialConfig"));
    return report;
}

namespace {

// The attributes belong to the empty Product element just opened, giving name="VerloxSampleData"
// and folder="<root>", with special characters escaped by the writer. writeEndDocument closes the
// two elements still open.
QByteArray installConfigurationText(const QString& sampleDataRoot) {
    QByteArray text;
    QXmlStreamWriter xml(&text);
    xml.setAutoFormatting(true);
    xml.writeStartDocument();
    xml.writeStartElement(QStringLiteral("InstallationConfiguration"));
    xml.writeStartElement(QStringLiteral("InstallFolders"));
    xml.writeEmptyElement(QStringLiteral("Product"));
    xml.writeAttribute(QStringLiteral("name"), QStringLiteral("VerloxSampleData"));
    xml.writeAttribute(QStringLiteral("folder"), sampleDataRoot);
    xml.writeEndDocument();
    return text;
}

}  // namespace

void RecordSampleDataRoot(const QString& sampleDataRoot, InitConfigReport& report) {
    CSMethodScope scope(nullptr, QStringLiteral("RecordSampleDataRoot"));
    // The root is checked but, unlike in WriteInitialConfig, recorded exactly as given, without
    // adding a slash.
    if (sampleDataRoot.isEmpty() || !QFileInfo(sampleDataRoot).isAbsolute()) {
        report.error =
            QStringLiteral("The sample-data root \"%1\" is not an absolute folder").arg(sampleDataRoot);
        return;
    }
    // Set before the configmap calls, so that they and mapRoot work from the same map. A variable
    // that is set but empty is replaced as well.
    if (qEnvironmentVariable("PelldorsMap").isEmpty()) qputenv("PelldorsMap", UserPelldorsMapRoot().toUtf8());
    const QString mapRoot = qEnvironmentVariable("PelldorsMap");
    CSSend(QStringLiteral("PelldorsMap"), mapRoot);
    const QString installFile = configmap::InstallConfigFileSpec(QStringLiteral("Verlox4"));
    // Opening a file does not create its folders, so they are made first; mkpath also succeeds
    // when they exist.
    if (!QDir().mkpath(QFileInfo(installFile).absolutePath())) {
        report.error = QStringLiteral("Cannot create the configuration map folder \"%1\"")
                           .arg(QFileInfo(installFile).absolutePath());
        return;
    }
    // Only a real failure ends the work here. A kept file returns true, and the lookup below then
    // shows which folder it records.
    if (!writeNewFile(installFile, installConfigurationText(sampleDataRoot), report)) return;
    const QString keybox = mapRoot + (mapRoot.endsWith(QLatin1Char('/')) ? QString() : QStringLiteral("/")) +
                           configmap::InstallBranch() + QStringLiteral("/PMKeybox.xml");
    // Must be asked before the lookup, which may create the keybox; afterwards a new one could not
    // be told from an old one, and the report would miss it.
    const bool keyboxExisted = QFileInfo::exists(keybox);
    // The lookup makes the keybox and its key on first use; asking it here also proves that the tool will
    // find what was written.
    try {
        const QString recorded =
            configmap::GetPelldorInstallFolder(QStringLiteral("Verlox4"), QStringLiteral("VerloxSampleData"));
        if (!keyboxExisted && QFileInfo::exists(keybox)) report.written.append(keybox);
        // No answer is an error, since the tool would not find the root either. A different answer
        // is only a warning, and only for a file not written in this call: the existing file wins
        // over the requested root.
        if (recorded.isEmpty())
            report.error = QStringLiteral("The configuration map below %1 does not lead to %2")
                               .arg(mapRoot, installFile);
        else if (!report.written.contains(installFile) && recorded != sampleDataRoot)
            CSSendWarning(QStringLiteral("%1 keeps the sample-data root %2").arg(installFile, recorded));
    } catch (const std::exception& e) {
        // An exception from the lookup becomes the report's error; a file written before it stays
        // in place and in report.written.
        report.error =
            QStringLiteral("The configuration map below %1: %2").arg(mapRoot, QString::fromUtf8(e.what()));
    }
}
