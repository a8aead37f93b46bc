// Database provisioning: points a connection at the connection definition of a server type and table
// kind, makes sure the database exists (creating it where the tool can), opens it, and (re)creates the
// sample tables with their primary keys. Also writes the first INI files of a fresh machine.
//
//   DataModuleK.h       TdmK: the shared connection, transaction and queries of a reset
//   DataModuleKEnt.h    TdfmK_Ent: the driver links of SQL Server, Oracle and ODBC
//   InitializeDatabase.h connection set-up and database creation
//   CreateTable.h        table creation and primary indices
//   ClusterCheck.h       what a Galera node would refuse, asked before anything is erased
//   InitConfig.h         the INI files of a fresh machine
#pragma once

#include "provisioning/ClusterCheck.h"
#include "provisioning/CreateTable.h"
#include "provisioning/DataModuleK.h"
#include "provisioning/DataModuleKEnt.h"
#include "provisioning/InitConfig.h"
#include "provisioning/InitializeDatabase.h"
