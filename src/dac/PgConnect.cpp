/*
 * Maps connection parameters to libpq keywords and uses them to resolve an endpoint, connect, ping
 * or run a small query. pgConnectKeywords() builds the pairs and KeywordArrays lends them to libpq
 * as C arrays for the length of a call. PgAttempt connects in its constructor and keeps the
 * keywords for a later ping; its error text doubles as the state, since empty means connected.
 * Endpoints are read from the connection object where it reports a host, otherwise from the
 * keywords.
 */
#include "dac/PgConnect.h"

#include <libpq-fe.h>

#include <vector>

namespace dac {

namespace {

// Null-terminated keyword and value arrays for libpq, kept alive with their bytes.
class KeywordArrays {
public:
    explicit KeywordArrays(const QList<QPair<QString, QString>>& pairs) {
        for (const auto& [key, value] : pairs) {
            m_bytes.push_back(key.toUtf8());
            m_bytes.push_back(value.toUtf8());
        }
        // Pointers are taken in a second pass, once m_bytes has stopped growing. Keys sit at even
        // indexes and their values right after: "host" at 0, its value at 1.
        for (size_t i = 0; i < m_bytes.size(); i += 2) {
            m_keys.push_back(m_bytes[i].constData());
            m_values.push_back(m_bytes[i + 1].constData());
        }
        // libpq finds the end of the list by the null keyword, as no count is passed.
        m_keys.push_back(nullptr);
        m_values.push_back(nullptr);
    }
    const char* const* keys() const { return m_keys.data(); }
    const char* const* values() const { return m_values.data(); }

private:
    std::vector<QByteArray> m_bytes;
    std::vector<const char*> m_keys;
    std::vector<const char*> m_values;
};

QString text(const char* value) { return value ? QString::fromUtf8(value) : QString(); }

PgEndpoint endpointOf(const PGconn* conn) {
    return {text(PQhost(conn)), text(PQport(conn)), text(PQdb(conn)), text(PQuser(conn))};
}

// What the parameters name where libpq could not even start (a service that is not defined, say).
PgEndpoint endpointOf(const QList<QPair<QString, QString>>& keywords) {
    // Fields without a keyword stay empty; address() shows an empty host as "(default)".
    PgEndpoint e;
    for (const auto& [key, value] : keywords) {
        if (key == QLatin1String("host")) e.host = value;
        if (key == QLatin1String("port")) e.port = value;
        if (key == QLatin1String("dbname")) e.database = value;
        if (key == QLatin1String("user")) e.user = value;
    }
    return e;
}

QString passwordOf(const QList<QPair<QString, QString>>& keywords) {
    for (const auto& [key, value] : keywords)
        if (key == QLatin1String("password")) return value;
    return QString();
}

// The list is taken by value, so the timeout goes into a copy. pgResolveEndpoint() does without
// it, as it never waits.
QList<QPair<QString, QString>> withTimeout(QList<QPair<QString, QString>> keywords, int seconds) {
    keywords.append({QStringLiteral("connect_timeout"), QString::number(seconds)});
    return keywords;
}

}  // namespace

QList<QPair<QString, QString>> pgConnectKeywords(const ConnectionParams& params, const QString& database) {
    static const char* const kMapping[][2] = {
        {"Server", "host"}, {"Port", "port"}, {"User_Name", "user"}, {"Password", "password"}};
    QList<QPair<QString, QString>> result;
    for (const auto& [param, keyword] : kMapping) {
        const QString value = params.value(QLatin1String(param));
        // Empty values are left out so that libpq falls back to its environment, service file or
        // defaults for them. Server "db" with no port and database "app" gives just host=db and
        // dbname=app.
        if (!value.isEmpty()) result.append({QLatin1String(keyword), value});
    }
    if (!database.isEmpty()) result.append({QStringLiteral("dbname"), database});
    return result;
}

QString PgEndpoint::address() const {
    const QString h = host.isEmpty() ? QStringLiteral("(default)") : host;
    // The two-argument arg() fills both places in one pass, so a "%2" within the folder name is
    // not replaced by the port.
    if (isSocket()) return QStringLiteral("socket %1/.s.PGSQL.%2").arg(h, port);
    return port.isEmpty() ? h : h + QLatin1Char(':') + port;
}

QString PgEndpoint::login() const {
    return QStringLiteral("database \"%1\", role \"%2\"").arg(database, user);
}

QString PgEndpoint::text() const { return QStringLiteral("%1 (%2)").arg(address(), login()); }

PgEndpoint pgResolveEndpoint(const ConnectionParams& params, const QString& database) {
    const QList<QPair<QString, QString>> keywords = pgConnectKeywords(params, database);
    const KeywordArrays arrays(keywords);
    // libpq resolves every parameter before it sends anything: the attempt is given up at once.
    PGconn* conn = PQconnectStartParams(arrays.keys(), arrays.values(), 0);
    PgEndpoint e = conn && PQhost(conn) ? endpointOf(conn) : endpointOf(keywords);
    // Must follow endpointOf(), which copies strings owned by the connection. It also frees an
    // attempt that failed, and accepts null.
    PQfinish(conn);
    return e;
}

PgAttempt::PgAttempt(const ConnectionParams& params, const QString& database, int timeoutSeconds)
    : m_keywords(withTimeout(pgConnectKeywords(params, database), timeoutSeconds)) {
    const KeywordArrays arrays(m_keywords);
    // The final 0 turns off dbname expansion: a database name containing "=" is taken as a name,
    // not as a connection string.
    m_conn = PQconnectdbParams(arrays.keys(), arrays.values(), 0);
    if (m_conn && PQstatus(m_conn) == CONNECTION_OK) {
        m_tried = endpointOf(m_conn);
        return;
    }
    // A failed attempt still has a connection object that can tell the host tried, so it is kept
    // until the destructor.
    m_tried = m_conn && PQhost(m_conn) ? endpointOf(m_conn) : endpointOf(m_keywords);
    // libpq returns a null connection only when it cannot allocate one.
    const QString message = m_conn ? text(PQerrorMessage(m_conn)).trimmed() : QStringLiteral("out of memory");
    // An empty message gets a substitute text because connected() tests m_error for emptiness. The
    // password from the keywords is masked separately, wherever it appears in the message.
    m_error = maskSecret(maskPasswords(message.isEmpty() ? QStringLiteral("connection failed") : message),
                         passwordOf(m_keywords));
}

PgAttempt::~PgAttempt() { PQfinish(m_conn); }

bool PgAttempt::serverAnswers() const {
    // The ping opens its own connection with the same keywords, timeout included, and leaves
    // m_conn alone.
    const KeywordArrays arrays(m_keywords);
    const PGPing ping = PQpingParams(arrays.keys(), arrays.values(), 0);
    // PQPING_REJECT counts as an answer: a server is there but takes no connections now, for
    // instance while starting up.
    return ping == PQPING_OK || ping == PQPING_REJECT;
}

QStringList PgAttempt::firstRow(const char* sql, const QStringList& values, QString* error) const {
    if (!connected()) {
        if (error) *error = m_error;
        return {};
    }
    std::vector<QByteArray> bytes;
    std::vector<const char*> pointers;
    // All bytes are stored before pointers to them are taken. A null QString becomes an empty
    // string here, not SQL NULL.
    for (const QString& v : values) bytes.push_back(v.toUtf8());
    for (const QByteArray& b : bytes) pointers.push_back(b.constData());
    // Without parameter types the server infers them; values and results travel as text, so no
    // lengths are needed.
    PGresult* result =
        PQexecParams(m_conn, sql, int(pointers.size()), nullptr, pointers.data(), nullptr, nullptr, 0);
    QStringList row;
    // A statement that succeeds without a row also ends here, with an empty list and an empty
    // error text.
    if (PQresultStatus(result) != PGRES_TUPLES_OK || PQntuples(result) < 1) {
        if (error) *error = text(PQresultErrorMessage(result)).trimmed();
    } else {
        // SQL NULL becomes a null QString, so every column keeps its index.
        for (int i = 0; i < PQnfields(result); ++i)
            row << (PQgetisnull(result, 0, i) ? QString() : text(PQgetvalue(result, 0, i)));
    }
    PQclear(result);
    return row;
}

}  // namespace dac
