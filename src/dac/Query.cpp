/*
 * Turns SQL text with named parameters into a prepared positional statement and walks its result
 * forward. setSQL splits the text once into m_positionalSql, m_bindOrder and m_params; prepare
 * hands the positional text to the driver, and run binds the current values and executes. execSQL
 * and open both go through run, and differ in that open keeps the result and steps onto its first
 * row. m_active says that a result is open and m_eof that there is no current row, so the field
 * readers depend on these two flags.
 */
#include "dac/Query.h"

#include "dac/Connection.h"
#include "dac/DacError.h"
#include "dac/ServerDiagnostics.h"

#include <QSqlError>
#include <QSqlField>
#include <QSqlRecord>

namespace dac {

namespace {

// Letters of other scripts count too, as QChar::isLetter is not limited to ASCII; a digit or "$"
// may only follow the first character.
bool isNameStart(QChar c) { return c.isLetter() || c == QLatin1Char('_'); }

bool isNameChar(QChar c) { return c.isLetterOrNumber() || c == QLatin1Char('_') || c == QLatin1Char('$'); }

QMetaType metaTypeFor(ParamType type) {
    switch (type) {
        case ParamType::Integer:
            return QMetaType(QMetaType::Int);
        case ParamType::Largeint:
            return QMetaType(QMetaType::LongLong);
        case ParamType::Float:
            return QMetaType(QMetaType::Double);
        case ParamType::Boolean:
            return QMetaType(QMetaType::Bool);
        case ParamType::Date:
            return QMetaType(QMetaType::QDate);
        case ParamType::DateTime:
            return QMetaType(QMetaType::QDateTime);
        case ParamType::Blob:
            return QMetaType(QMetaType::QByteArray);
        default:
            return QMetaType(QMetaType::QString);
    }
}

// Gives the value the type the driver should see. A missing value becomes a null that still
// carries the parameter's type, so an Integer without a value is bound as a null int. Date,
// DateTime and Unknown values go through unchanged.
QVariant converted(const Param& p) {
    if (p.value.isNull() || !p.value.isValid()) return QVariant(metaTypeFor(p.dataType));
    switch (p.dataType) {
        case ParamType::String:
        case ParamType::WideString:
        case ParamType::Memo:
        case ParamType::WideMemo:
            return p.value.toString();
        case ParamType::Integer:
            return p.value.toInt();
        case ParamType::Largeint:
            return p.value.toLongLong();
        case ParamType::Float:
            return p.value.toDouble();
        case ParamType::Boolean:
            return p.value.toBool();
        case ParamType::Blob:
            return p.value.toByteArray();
        default:
            return p.value;
    }
}

}  // namespace

QString paramTypeName(ParamType type) {
    switch (type) {
        case ParamType::String:
            return QStringLiteral("ftString");
        case ParamType::WideString:
            return QStringLiteral("ftWideString");
        case ParamType::Integer:
            return QStringLiteral("ftInteger");
        case ParamType::Largeint:
            return QStringLiteral("ftLargeint");
        case ParamType::Float:
            return QStringLiteral("ftFloat");
        case ParamType::Boolean:
            return QStringLiteral("ftBoolean");
        case ParamType::Date:
            return QStringLiteral("ftDate");
        case ParamType::DateTime:
            return QStringLiteral("ftDateTime");
        case ParamType::Blob:
            return QStringLiteral("ftBlob");
        case ParamType::Memo:
            return QStringLiteral("ftMemo");
        case ParamType::WideMemo:
            return QStringLiteral("ftWideMemo");
        case ParamType::Unknown:
            break;
    }
    return QStringLiteral("ftUnknown");
}

// Copies the text from left to right, replacing each parameter with "?" and recording its name.
// For example "a = :id AND b = 'x:y'" gives "a = ? AND b = 'x:y'" and the single name "id". Quoted
// parts and comments are copied whole so that a colon in them is not taken for a parameter.
void parseNamedParams(const QString& sql, QString* positional, QStringList* names) {
    positional->clear();
    names->clear();
    const int n = int(sql.size());
    int i = 0;
    while (i < n) {
        const QChar c = sql.at(i);
        if (c == QLatin1Char('\'') || c == QLatin1Char('"') || c == QLatin1Char('`')) {
            // A quoted literal or name runs to its closing quote; a doubled quote stays inside.
            int j = i + 1;
            while (j < n) {
                if (sql.at(j) == c) {
                    if (j + 1 < n && sql.at(j + 1) == c) {
                        j += 2;
                        continue;
                    }
                    break;
                }
                ++j;
            }
            // Without a closing quote the rest of the text counts as quoted.
            const int end = j < n ? j + 1 : n;
            positional->append(sql.mid(i, end - i));
            i = end;
        } else if (c == QLatin1Char('-') && i + 1 < n && sql.at(i + 1) == QLatin1Char('-')) {
            // The newline is not part of the copied comment; the next turn of the loop copies it
            // as an ordinary character.
            int j = int(sql.indexOf(QLatin1Char('\n'), i));
            if (j < 0) j = n;
            positional->append(sql.mid(i, j - i));
            i = j;
        } else if (c == QLatin1Char('/') && i + 1 < n && sql.at(i + 1) == QLatin1Char('*')) {
            int j = int(sql.indexOf(QStringLiteral("*/"), i + 2));
            j = j < 0 ? n : j + 2;
            positional->append(sql.mid(i, j - i));
            i = j;
        } else if (c == QLatin1Char(':') && i + 1 < n && sql.at(i + 1) == QLatin1Char(':')) {
            // Both colons are consumed together. Stepping over only one would make the second
            // start a parameter, so that "x::text" would yield one named "text".
            positional->append(QStringLiteral("::"));
            i += 2;
        } else if (c == QLatin1Char(':') && i + 1 < n && isNameStart(sql.at(i + 1))) {
            int j = i + 1;
            while (j < n && isNameChar(sql.at(j))) ++j;
            // A name is recorded at each appearance, repeats included, so that the list lines up
            // one to one with the "?" marks.
            names->append(sql.mid(i + 1, j - i - 1));
            positional->append(QLatin1Char('?'));
            i = j;
        } else {
            positional->append(c);
            ++i;
        }
    }
}

Query::Query(Connection* connection) : m_connection(connection) {}

Query::~Query() = default;

void Query::setConnection(Connection* connection) {
    // Setting the same connection again keeps the open result and the prepared statement. With
    // another one both must go, since the QSqlQuery was made for the old connection's database;
    // the text and the parameter values stay.
    if (connection == m_connection) return;
    close();
    unprepare();
    m_connection = connection;
}

void Query::setSQL(const QString& sql) {
    close();
    unprepare();
    m_sql = sql;
    parseNamedParams(sql, &m_positionalSql, &m_bindOrder);
    m_params.clear();
    // m_bindOrder keeps repeats while m_params gets one entry per name, compared without case.
    // ":id OR :ID" gives two positions but one parameter, spelled "id" as first seen. Earlier
    // values are lost even when the same text is set again.
    for (const QString& name : m_bindOrder) {
        if (!findParam(name)) m_params.append(Param{name, ParamType::Unknown, QVariant()});
    }
}

// The pointer leads into m_params, so it must not be kept across setSQL, which rebuilds that list.
Param* Query::findParam(const QString& name) {
    for (Param& p : m_params) {
        if (p.name.compare(name, Qt::CaseInsensitive) == 0) return &p;
    }
    return nullptr;
}

Param& Query::paramByName(const QString& name) {
    Param* p = findParam(name);
    if (!p) throw EDacError(QStringLiteral("Parameter '%1' not found").arg(name));
    return *p;
}

// Does nothing when a statement is already prepared, which lets open and run both call it.
// m_prepared is set only after the driver has accepted the text, so a failed attempt can be
// repeated.
void Query::prepare() {
    if (m_prepared) return;
    if (!m_connection) throw EDacError(QStringLiteral("Query has no connection"));
    if (m_sql.trimmed().isEmpty()) throw EDacError(QStringLiteral("Query has no SQL text"));
    m_connection->open();
    m_query = std::make_unique<QSqlQuery>(m_connection->database());
    if (!m_query->prepare(m_positionalSql)) {
        // The error text has to be taken before the reset, which destroys the query object holding
        // it.
        const QString message = m_connection->safeText(m_query->lastError().text());
        m_query.reset();
        throw EDacError(QStringLiteral("%1\nSQL: %2").arg(message, m_sql));
    }
    m_prepared = true;
}

void Query::unprepare() {
    m_query.reset();
    m_prepared = false;
    m_active = false;
    m_eof = true;
}

// Position i in m_bindOrder is the i-th "?", counted from 0, so a repeated name binds the same
// value at each of its positions. The lookup relies on setSQL having made a parameter for each
// name in the list.
void Query::bindAll() {
    for (int i = 0; i < m_bindOrder.size(); ++i) {
        const Param* p = findParam(m_bindOrder.at(i));
        const QSql::ParamType direction =
            p->dataType == ParamType::Blob ? QSql::ParamType(QSql::In | QSql::Binary) : QSql::In;
        m_query->bindValue(i, converted(*p), direction);
    }
}

// Binds on each call, so values changed since the last run take effect without preparing again.
// When execution fails the statement stays prepared and m_active stays false.
void Query::run() {
    prepare();
    bindAll();
    if (!m_query->exec()) {
        const QString message =
            m_connection->safeText(withServerDiagnostics(m_connection->database(), m_connection->rdbmsKind(),
                                                         m_query->lastError(), m_query->lastError().text()));
        throw EDacError(QStringLiteral("%1\nSQL: %2").arg(message, m_sql));
    }
    // Read while the executed query is still active, because QSqlQuery reports -1 for an inactive
    // one.
    m_rowsAffected = m_query->numRowsAffected();
}

int Query::execSQL() {
    close();
    run();
    // Releases the result but keeps the statement prepared for the next execution.
    m_query->finish();
    return m_rowsAffected;
}

void Query::open() {
    close();
    // Prepares ahead of run because m_query must exist before forward-only mode can be set, and
    // the mode must be set before execution. The prepare call inside run then does nothing.
    prepare();
    m_query->setForwardOnly(true);
    run();
    m_active = true;
    // After execution the query stands before the first row, so one step reaches it. An empty
    // result leaves the query active with m_eof set.
    m_eof = !m_query->next();
}

// Ends the result only; the prepared statement and parameter values remain, and calling it on a
// closed query is harmless.
void Query::close() {
    if (m_query && m_active) m_query->finish();
    m_active = false;
    m_eof = true;
}

void Query::next() {
    if (!m_active || m_eof) return;
    m_eof = !m_query->next();
}

int Query::fieldCount() const { return m_active ? m_query->record().count() : 0; }

QStringList Query::fieldNames() const {
    QStringList names;
    if (!m_active) return names;
    const QSqlRecord record = m_query->record();
    for (int i = 0; i < record.count(); ++i) names.append(record.fieldName(i));
    return names;
}

// Ignores case and returns the first match, so of two result columns with the same name only the
// first can be read by name. A closed query gives -1.
int Query::fieldIndex(const QString& name) const {
    if (!m_active) return -1;
    const QSqlRecord record = m_query->record();
    for (int i = 0; i < record.count(); ++i) {
        if (record.fieldName(i).compare(name, Qt::CaseInsensitive) == 0) return i;
    }
    return -1;
}

// The name is tested before the row, so a closed query reports a field that was not found, while
// an open one past its last row reports that it is not on a row.
QVariant Query::fieldByName(const QString& name) const {
    const int index = fieldIndex(name);
    if (index < 0) throw EDacError(QStringLiteral("Field '%1' not found").arg(name));
    if (m_eof) throw EDacError(QStringLiteral("Query is not on a row (reading '%1')").arg(name));
    return m_query->value(index);
}

// Needs an open result but no current row. An unknown field gives 0 here instead of throwing, as
// does a length the driver reports as zero or negative.
int Query::fieldSize(const QString& name) const {
    const int index = fieldIndex(name);
    if (index < 0) return 0;
    const int length = m_query->record().field(index).length();
    return length > 0 ? length : 0;
}

}  // namespace dac
