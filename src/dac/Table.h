// The platform's table object: a table name on a connection, with field and index definitions, that can
// tell whether the table exists, generate its DDL and create it (dropping an old one first when asked).
// It does not own the connection.
#pragma once

#include "dac/Ddl.h"
#include "dac/FieldDefs.h"
#include "dac/IndexDefs.h"

#include <QObject>
#include <QString>
#include <QStringList>

namespace dac {

class Connection;

class Table : public QObject {
    Q_OBJECT
public:
    explicit Table(Connection* connection = nullptr, QObject* parent = nullptr)
        : QObject(parent), m_connection(connection) {}

    Connection* connection() const { return m_connection; }
    void setConnection(Connection* connection) { m_connection = connection; }
    QString tableName() const { return m_tableName; }
    void setTableName(const QString& name) { m_tableName = name; }

    FieldDefs& fieldDefs() { return m_fieldDefs; }
    const FieldDefs& fieldDefs() const { return m_fieldDefs; }
    IndexDefs& indexDefs() { return m_indexDefs; }
    const IndexDefs& indexDefs() const { return m_indexDefs; }

    // Whether the connection lists the table (names compared as the server folds them). Opens the
    // connection when needed; throws EDacError when that fails or when there is no connection.
    bool exists() const;

    // The statements createTable would run, for the connection's server kind. Throws EDacError.
    QStringList generateSQL(TableParts parts = kAllTableParts) const;

    // Creates the table; with `recreate` an existing table is dropped first. Throws EDacError (the old
    // table is gone when only the creation failed).
    void createTable(bool recreate = true, TableParts parts = kAllTableParts);

    // Drops the table; throws EDacError when the server refuses (also when it does not exist).
    void dropTable();

private:
    Connection& require() const;

    Connection* m_connection = nullptr;
    QString m_tableName;
    FieldDefs m_fieldDefs;
    IndexDefs m_indexDefs;
};

}  // namespace dac
