// The platform's query: SQL text with named parameters (":name"), typed parameter values (blobs
// included), prepare, execute, open and a forward walk over the rows with fields read by name.
//
// The SQL text is scanned once: ":name" outside quotes and comments is a parameter (a name used twice is
// one parameter bound twice); "::" (a PostgreSQL cast) is left alone. Preparing opens the connection when
// needed. A prepared statement is kept until the SQL text changes, so repeated executes with new values
// do not prepare again.
//
// Errors throw EDacError with the server's message and the statement. The query borrows its connection.
#pragma once

#include <QByteArray>
#include <QList>
#include <QSqlQuery>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <cstdint>
#include <memory>

namespace dac {

class Connection;

enum class ParamType : uint8_t {
    Unknown,  // bound as the value's own type
    String,
    WideString,
    Integer,
    Largeint,
    Float,
    Boolean,
    Date,
    DateTime,
    Blob,
    Memo,
    WideMemo,
};

// "ftString", "ftWideString", ... for logs.
QString paramTypeName(ParamType type);

struct Param {
    QString name;
    ParamType dataType = ParamType::Unknown;
    QVariant value;  // invalid or null: SQL NULL of the parameter's type

    bool isNull() const { return value.isNull(); }
    void clear() { value = QVariant(); }
    void setAsString(const QString& text) { value = text; }
    void setAsInteger(int v) { value = v; }
    void setAsBlob(const QByteArray& bytes) { value = bytes; }
    QString asString() const { return value.toString(); }
    int asInteger() const { return value.toInt(); }
    QByteArray asBytes() const { return value.toByteArray(); }
};

class Query {
public:
    explicit Query(Connection* connection = nullptr);
    ~Query();
    Query(const Query&) = delete;
    Query& operator=(const Query&) = delete;

    Connection* connection() const { return m_connection; }
    void setConnection(Connection* connection);

    // Setting other text closes the query, drops the prepared statement and makes the parameter list anew.
    void setSQL(const QString& sql);
    QString sql() const { return m_sql; }

    QList<Param>& params() { return m_params; }
    const QList<Param>& params() const { return m_params; }
    // Null when there is no parameter of that name (ASCII case ignored).
    Param* findParam(const QString& name);
    // Throws EDacError "Parameter 'x' not found".
    Param& paramByName(const QString& name);

    void prepare();
    bool isPrepared() const { return m_prepared; }
    void unprepare();

    // Runs a statement that returns no rows; the number of rows it changed (-1 when unknown).
    int execSQL();
    // Runs a statement that returns rows and moves to the first (eof() when there is none).
    void open();
    void close();
    bool isActive() const { return m_active; }
    bool eof() const { return m_eof; }
    void next();

    int fieldCount() const;
    QStringList fieldNames() const;
    bool hasField(const QString& name) const { return fieldIndex(name) >= 0; }
    // The current row's value; throws EDacError when the query is not on a row or has no such field.
    QVariant fieldByName(const QString& name) const;
    QByteArray blobByName(const QString& name) const { return fieldByName(name).toByteArray(); }
    QString stringByName(const QString& name) const { return fieldByName(name).toString(); }
    // The field's declared size as the driver reports it (characters for text columns), 0 when unknown.
    int fieldSize(const QString& name) const;

private:
    int fieldIndex(const QString& name) const;
    void bindAll();
    void run();

    Connection* m_connection = nullptr;
    QString m_sql;
    QString m_positionalSql;
    QStringList m_bindOrder;  // parameter name per "?", in order
    QList<Param> m_params;
    std::unique_ptr<QSqlQuery> m_query;
    bool m_prepared = false;
    bool m_active = false;
    bool m_eof = true;
    int m_rowsAffected = -1;
};

// Splits `sql` into the positional text and the parameter names in order of appearance (exposed for
// tests).
void parseNamedParams(const QString& sql, QString* positional, QStringList* names);

}  // namespace dac
