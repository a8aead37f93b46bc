// The process-wide definition manager: the driver definition file ("FDDrivers.ini", one section per
// driver definition) and the connection definition file ("FDConnectionDefs.ini", one section per
// connection definition). A connection that names a definition takes all of its parameters from here.
//
// A definition's DriverID is either a base driver (SQLite, PG, MySQL, FB, IB, MSSQL, Ora, ODBC, MSAcc) or
// the name of a driver definition, whose BaseDriverID is the base and whose other keys are defaults.
//
// Passwords: a definition without a Password takes the value of the environment variable
// VXC_PASSWORD_<SECTION> (the section name in upper case, "." as "_"), else of
// VXC_PASSWORD_<SERVER TYPE> (the section name before its first ".", so VXC_PASSWORD_MYSQL_8 serves
// every MySQL_8 section). Without either, the connection leaves the password to the server's client
// (Connection). Loading a connection file that holds a password and that group or others may read
// logs a warning.
//
// Thread safety: the manager is used from the main thread only.
#pragma once

#include "dac/ConnectionParams.h"
#include "dac/IniFile.h"

#include <QString>

namespace dac {

class DefinitionManager {
public:
    static DefinitionManager& instance();

    QString driverDefFileName() const { return m_driverFile; }
    void setDriverDefFileName(const QString& path) { m_driverFile = path; }
    QString connectionDefFileName() const { return m_connectionFile; }
    void setConnectionDefFileName(const QString& path) { m_connectionFile = path; }

    // Reads both files now (a missing driver file means built-in drivers only; a missing connection file
    // means no definitions). Later changes to the files are not seen until the next load.
    void loadConnectionDefs();
    bool isLoaded() const { return m_loaded; }
    // Why one of the files could not be read as text ("<file> line <n>: not UTF-8 ..."); empty when both
    // could. Such a file offers no definitions at all.
    QString loadError() const { return m_drivers.error().isEmpty() ? m_connections.error() : m_drivers.error(); }

    bool hasConnectionDef(const QString& name) const { return m_connections.hasSection(name); }

    // The definition's parameters: driver-definition defaults, then the section's own keys, then the
    // password from the environment when the section has none; DriverID resolved to its base driver
    // (the driver definition's name is kept under "DriverDefName"). Empty for an unknown name.
    ConnectionParams connectionDef(const QString& name) const;

    // The driver definition section, empty when there is none.
    ConnectionParams driverDef(const QString& name) const { return m_drivers.section(name); }

    // Forgets the file names and definitions (tests; a program loads once).
    void reset();

private:
    QString m_driverFile;
    QString m_connectionFile;
    IniFile m_drivers;
    IniFile m_connections;
    bool m_loaded = false;
};

// The environment variable that may hold the password of connection definition `section`.
QString passwordVariableFor(const QString& section);
// The one of the section's server type ("MySQL_8.CityW" -> VXC_PASSWORD_MYSQL_8); empty without ".".
QString serverTypePasswordVariableFor(const QString& section);
// The first non-empty of the two variables above, or empty.
QString passwordFromEnvironment(const QString& section);

// Logs a warning when `path` holds a non-empty Password and group or others may read it.
void warnIfPasswordFileReadable(const IniFile& ini);
// Logs the same warning for a file known to hold a password.
void warnIfReadableByOthers(const QString& path);

}  // namespace dac
