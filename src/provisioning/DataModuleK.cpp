/*
 * Wires one connection and one transaction to each other and hands the connection to every query.
 */
#include "provisioning/DataModuleK.h"

TdmK* dmK = nullptr;

// FDConnection1 must stay declared before the queries, which receive its pointer while the members
// are initialised. The queries are destroyed first, the connection later as a child of the module.
TdmK::TdmK(QObject* parent)
    : QObject(parent),
      FDConnection1(new dac::Connection(this)),
      FDTransaction1(new dac::Transaction(this)),
      FDCommandMisc(FDConnection1),
      FDQueryMisc(FDConnection1),
      FDQuery1(FDConnection1),
      FDQuery2(FDConnection1),
      FDQuery3(FDConnection1) {
    setObjectName(QStringLiteral("dmK"));
    FDConnection1->setObjectName(QStringLiteral("FDConnection1"));
    FDTransaction1->setObjectName(QStringLiteral("FDTransaction1"));
    FDConnection1->setTransaction(FDTransaction1);
    FDTransaction1->setConnection(FDConnection1);
}
