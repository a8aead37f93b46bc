// The driver links of the enterprise servers: Microsoft SQL Server, Oracle and ODBC (the last also serves
// Microsoft Access). Here every one of them is the Qt ODBC driver; a link says which driver it stands for
// and whether that driver is installed. Created once at start-up (the program sets `dfmK_Ent`).
#pragma once

#include <QObject>
#include <QString>

// One database driver the program relies on, named by its Qt driver.
class TDriverLink : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString DriverName READ DriverName CONSTANT)
public:
    TDriverLink(const QString& name, const QString& qtDriver, QObject* owner);
    QString DriverName() const { return m_qtDriver; }
    // Whether the Qt driver's plugin can be loaded.
    bool isAvailable() const;

private:
    QString m_qtDriver;
};

class TdfmK_Ent : public QObject {
    Q_OBJECT
public:
    explicit TdfmK_Ent(QObject* owner = nullptr);

    TDriverLink* FDPhysMSSQLDriverLink1;
    TDriverLink* FDPhysOracleDriverLink1;
    TDriverLink* FDPhysODBCDriverLink1;
};

// The process-wide module; null until the program creates it.
extern TdfmK_Ent* dfmK_Ent;
