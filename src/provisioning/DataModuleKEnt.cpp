/*
 * Creates three named driver links as children of one module. All name Qt's QODBC driver, so
 * isAvailable gives the same answer for each.
 */
#include "provisioning/DataModuleKEnt.h"

#include <QSqlDatabase>

TdfmK_Ent* dfmK_Ent = nullptr;

TDriverLink::TDriverLink(const QString& name, const QString& qtDriver, QObject* owner)
    : QObject(owner), m_qtDriver(qtDriver) {
    setObjectName(name);
}

// Asks Qt on every call and stores nothing; no connection is opened for it.
bool TDriverLink::isAvailable() const { return QSqlDatabase::isDriverAvailable(m_qtDriver); }

TdfmK_Ent::TdfmK_Ent(QObject* owner)
    : QObject(owner),
      FDPhysMSSQLDriverLink1(new TDriverLink(QStringLiteral("FDPhysMSSQLDriverLink1"), QStringLiteral("QODBC"), this)),
      FDPhysOracleDriverLink1(new TDriverLink(QStringLiteral("FDPhysOracleDriverLink1"), QStringLiteral("QODBC"), this)),
      FDPhysODBCDriverLink1(new TDriverLink(QStringLiteral("FDPhysODBCDriverLink1"), QStringLiteral("QODBC"), this)) {
    setObjectName(QStringLiteral("dfmK_Ent"));
}
