/*
 * Loads driver and connection definitions from two INI files and resolves a connection name into a
 * complete parameter list. The file names must be set before loadConnectionDefs(), and lookups
 * answer from the sections held in memory since then. The free functions derive the environment
 * variables that can supply a password and warn about password files that others can read.
 */
#include "dac/DefinitionManager.h"

#include "dac/RdbmsKind.h"
#include "support/CSLog.h"

#include <QFileInfo>

namespace dac {

DefinitionManager& DefinitionManager::instance() {
    static DefinitionManager manager;
    return manager;
}

// Replaces both sets of definitions. A syntax error is logged but does not stop the load, and the
// manager counts as loaded either way.
void DefinitionManager::loadConnectionDefs() {
    m_drivers = IniFile::load(m_driverFile);
    m_connections = IniFile::load(m_connectionFile);
    if (m_drivers.errorLine() > 0) {
        CSSendWarning(
            QStringLiteral("Syntax error in %1 at line %2").arg(m_driverFile).arg(m_drivers.errorLine()));
    }
    if (m_connections.errorLine() > 0) {
        CSSendWarning(QStringLiteral("Syntax error in %1 at line %2")
                          .arg(m_connectionFile)
                          .arg(m_connections.errorLine()));
    }
    warnIfPasswordFileReadable(m_connections);
    m_loaded = true;
}

ConnectionParams DefinitionManager::connectionDef(const QString& name) const {
    if (!m_connections.hasSection(name)) return {};
    const ConnectionParams own = m_connections.section(name);
    ConnectionParams result;
    const QString driverId = own.driverId();
    // A DriverID that is no known kind is looked up as a driver definition. ODBC is excluded by
    // name, so a driver section called ODBC never redirects it.
    if (rdbmsKindFromDriverId(driverId) == RdbmsKind::Unknown && m_drivers.hasSection(driverId) &&
        driverId.compare(QLatin1String("ODBC"), Qt::CaseInsensitive) != 0) {
        result = m_drivers.section(driverId);
        const QString base = result.value(QStringLiteral("BaseDriverID"));
        result.remove(QStringLiteral("BaseDriverID"));
        // The order matters: the merge brings in the section's own DriverID, which the base must
        // then overwrite. With DriverID=MyPg and a section MyPg holding BaseDriverID=PG and
        // Port=5433, the result has DriverID=PG, DriverDefName=MyPg and Port=5433, unless the
        // connection sets its own Port.
        result.merge(own);
        result.setValue(QStringLiteral("DriverDefName"), driverId);
        result.setValue(QStringLiteral("DriverID"), base);
    } else {
        result = own;
    }
    // Tested after the merge, so a password from the driver definition also takes precedence over
    // the environment.
    if (result.value(QStringLiteral("Password")).isEmpty()) {
        const QString fromEnv = passwordFromEnvironment(name);
        if (!fromEnv.isEmpty()) result.setValue(QStringLiteral("Password"), fromEnv);
    }
    return result;
}

void DefinitionManager::reset() { *this = DefinitionManager(); }

QString passwordVariableFor(const QString& section) {
    QString name = section.toUpper();
    for (QChar& c : name) {
        // Only ASCII letters and digits stay, so the later toLatin1() loses nothing.
        // "MySQL_8.CityW" gives VXC_PASSWORD_MYSQL_8_CITYW.
        if (!(c.isLetterOrNumber() && c.unicode() < 128)) c = QLatin1Char('_');
    }
    return QStringLiteral("VXC_PASSWORD_") + name;
}

QString serverTypePasswordVariableFor(const QString& section) {
    // A dot in first place leaves no server type before it, hence the test for more than 0.
    const qsizetype dot = section.indexOf(QLatin1Char('.'));
    return dot > 0 ? passwordVariableFor(section.left(dot)) : QString();
}

QString passwordFromEnvironment(const QString& section) {
    for (const QString& name : {passwordVariableFor(section), serverTypePasswordVariableFor(section)}) {
        if (name.isEmpty()) continue;
        const QString value = qEnvironmentVariable(name.toLatin1().constData());
        // A variable set to an empty value counts as unset, and the search moves on to the server
        // type's variable.
        if (!value.isEmpty()) return value;
    }
    return QString();
}

void warnIfPasswordFileReadable(const IniFile& ini) {
    if (!ini.exists() || ini.fileName().isEmpty()) return;
    bool holdsPassword = false;
    for (const QString& section : ini.sections()) {
        if (!ini.value(section, QStringLiteral("Password")).isEmpty()) holdsPassword = true;
    }
    if (holdsPassword) warnIfReadableByOthers(ini.fileName());
}

void warnIfReadableByOthers(const QString& path) {
    const QFileInfo info(path);
    const auto open = QFileDevice::ReadGroup | QFileDevice::ReadOther;
    if (info.permissions() & open)
        CSSendWarning(QStringLiteral("%1 holds a password and others may read it: chmod 600 %1").arg(path));
}

}  // namespace dac
