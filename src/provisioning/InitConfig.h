// The first INI files of a fresh machine: FDConnectionDefs.ini (a connection definition for every server
// type the tool offers and every table kind, in single-table and multi-table use), FDDrivers.ini (a
// driver definition per server type) and VxcMaxSequence.ini (a "<kind> LastPK" section per table kind).
//
// File databases lie under the sample-data root; servers are on localhost unless the environment says
// otherwise: VXC_<P>_SERVER, VXC_<P>_PORT, VXC_<P>_USER and, for the ODBC kinds, VXC_<P>_ODBCDRIVER, with
// <P> = PG, MYSQL, FB, IB, MSSQL, ORA, MSACC. PostgreSQL sections get Server, Port and User_Name only from
// those variables: without them libpq finds the server and role as psql does. No password is ever written: it comes from the
// environment or the server clients' own settings when the tool connects (see dac/Connection.h).
//
// An existing file is never overwritten. Written files are mode 0600.
#pragma once

#include <QByteArray>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

// The three files' text. `sampleDataRoot` ends with "/"; `env` supplies the server settings.
QByteArray InitConfigConnectionDefsText(const QString& sampleDataRoot, const QProcessEnvironment& env);
QByteArray InitConfigDriversText();
QByteArray InitConfigMaxSequenceText();

struct InitConfigReport {
    QStringList written;  // files created
    QStringList kept;     // files that existed and were left alone
    QString error;        // empty on success
};

// Writes the files that are missing into `configFolder` (created when missing). `sampleDataRoot` must be
// an absolute folder; it becomes the home of the file databases.
InitConfigReport WriteInitialConfig(
    const QString& configFolder, const QString& sampleDataRoot,
    const QProcessEnvironment& env = QProcessEnvironment::systemEnvironment());

// Records `sampleDataRoot` in the configuration map as the install folder of "VerloxSampleData", so that
// the tool finds it at start: the map named by PelldorsMap, else the user's own (UserPelldorsMapRoot,
// which this process then uses). The branch keybox of "Zentrolab/Install" and its key "Install" are made
// as the lookup makes them on first use; the install configuration file the key names is written when it
// is missing (mode 0600). An existing file is kept, whatever folder it records. Adds the file to
// `report.written` or `report.kept`, or sets `report.error`.
void RecordSampleDataRoot(const QString& sampleDataRoot, InitConfigReport& report);
