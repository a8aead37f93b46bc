// The sample-data root, the configuration folder and its INI files: FDConnectionDefs.ini (connection
// definitions), FDDrivers.ini (driver definitions) and VxcMaxSequence.ini (the highest record key of each
// table kind), the section names of the connection definitions, the keys the tool reads itself, and the
// helper object that gives the full-text engine the key bounds of the current table.
//
// Folders (Linux): the sample-data root comes from the install-folder lookup, else from a development
// tree (".../v_temp_build/bin_linux64/" beside ".../v_sample_data/"), else $XDG_DATA_HOME (default
// ~/.local/share) + "/Zentrolab/Verlox/v_sample_data/". The configuration folder is the program's folder
// when it holds FDDrivers.ini, else the development tree's "v_samples/config_ini/<context or public>",
// else $XDG_CONFIG_HOME (default ~/.config) + "/Zentrolab/Verlox/config_ini".
//
// All routines run on the main thread; the INI files are read again at every call.
#pragma once

#include "catalog/SampleTypes.h"

#include <QObject>
#include <QString>

#include <cstdint>
#include <functional>
#include <stdexcept>

// ---------------------------------------------------------------------------------------------------
// Folders and files

// The start-up value of SampleDataRoot: a folder ending with "/", or empty.
QString GetVerloxSampleDataFolder();
// The configuration map root of a user's own set-up, with a trailing "/": $XDG_CONFIG_HOME (default
// ~/.config) + "/Zentrolab/PelldorsMap/". VxcInitConfig records the sample-data root there when the
// environment names no map; the lookup above reads it under the same condition, once the set-up has made
// its install keybox and no -PelldorsMapRoot is given.
QString UserPelldorsMapRoot();
// The configuration folder, without a trailing "/".
QString SharedVxcSampleConfigFolder();
// The configuration folder's FDDrivers.ini, empty when that file does not exist.
QString SharedFDDriversIni();
// The configuration folder's FDConnectionDefs.ini (not checked for existence).
QString SharedFDConnectionDefsIni();
// The configuration folder's VxcMaxSequence.ini when it exists; else, when the development tree holds
// the template "v_samples/config_ini/public/VxcMaxSequence_sample.ini", a copy of it put there (mode
// 0600); else empty.
QString VxcMaxSequence_Filespec();

// The same rules on given inputs (the routines above pass the program's folder, with a trailing "/").
// `installFolder` is the install-folder lookup's answer; `warning` receives the message shown when the
// default folder is taken.
QString verloxSampleDataFolderFor(const QString& installFolder, const QString& exeFolder, QString* warning);
QString vxcSampleConfigFolderFor(const QString& exeFolder, const QString& defaultContext);
QString vxcMaxSequenceFilespecFor(const QString& exeFolder, const QString& configFolder);

// The folder of the running program, with a trailing "/".
QString programFolder();

// The two answers that come from the configuration map: the install folder of a product and the map's
// default context. By default the map itself is asked; a lookup installed here replaces it (null restores
// the map). A lookup that throws is logged and counts as empty.
using InstallFolderLookup = std::function<QString(const QString& keyGroup, const QString& product)>;
using DefaultContextLookup = std::function<QString()>;
void SetInstallFolderLookup(InstallFolderLookup lookup);
void SetDefaultContextLookup(DefaultContextLookup lookup);

// ---------------------------------------------------------------------------------------------------
// INI sections and keys

// Server type short name + "." + the table kind without "dct", or, for a table of the multi-table
// project with `asMultiTable`, the project without "sdct" (SQLite_3.Recipe).
QString Shared_INI_SectionName(TDatabaseServerType serverType, TDatabaseContentType kind, bool asMultiTable);

// Reads Server, Database, User_Name, Password and CharacterSet of the connection definition (missing
// keys, sections or files read as empty; an empty Password is taken from VXC_PASSWORD_<SECTION>, else
// from VXC_PASSWORD_<SERVER TYPE>, when set). True when Database is not empty; otherwise logs "INI_Connection_Defs_Info: DBName is blank in
// sectionName=<section>" as an error.
bool INI_Connection_Defs_Info(TDatabaseServerType serverType, const QString& bridgeLetter,
                              TDatabaseContentType kind, bool asMultiTable, QString& Server,
                              QString& Database, QString& User_Name, QString& Password,
                              QString& CharacterSet);

// The highest record key of a table kind from VxcMaxSequence.ini ("<kind name> LastPK", key
// "Default"); 0 when the file, section or key is missing or the value is not a 32-bit integer.
int64_t SharedMaxPrimaryKey(TDatabaseContentType kind);

// Points the definition manager at FDDrivers.ini and FDConnectionDefs.ini and loads them, once.
void Load_FDConnectionDefs();

// ---------------------------------------------------------------------------------------------------
// Helper object

// Raised where the tool asserts a condition that must hold.
class EAssertionFailed : public std::logic_error {
public:
    explicit EAssertionFailed(const QString& message) : std::logic_error(message.toStdString()) {}
};

// Carries the table kind for which the full-text engine's text link asks for record key bounds.
class TVxcHelperObject : public QObject {
    Q_OBJECT
public:
    TDatabaseContentType TableContentType() const { return FTableContentType; }
    void SetTableContentType(TDatabaseContentType value);
    TvxSampleDatabaseContentType DatabaseContentType() const { return FDatabaseContentType; }

    // 900 for dctParts, else 1.
    int OnMinIndexHandler(QObject* sender) const;
    // SharedMaxPrimaryKey of the table kind; throws EAssertionFailed for 2147483647. An exception is
    // logged with the label "OnMaxIndexHandler" and raised again.
    int OnMaxIndexHandler(QObject* sender) const;

private:
    TDatabaseContentType FTableContentType = TDatabaseContentType::dctCustom;
    TvxSampleDatabaseContentType FDatabaseContentType = TvxSampleDatabaseContentType::sdctUnknown;
};

// The one helper object of the process.
TVxcHelperObject& VxcHelperObject();
