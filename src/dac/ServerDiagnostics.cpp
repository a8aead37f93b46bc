/*
 * Extends a MySQL error text with details queried over the same connection after the failure. The
 * QSqlError overload reduces the error to its number and forwards to the other one, which collects
 * the session's warnings first and then a matching write-set limit. A lookup that fails adds no
 * note, so the caller gets at least the original message.
 */
#include "dac/ServerDiagnostics.h"

#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QStringList>

namespace dac {

namespace {

// Error numbers from 2000 up are the client library's own (lost connection, out of memory): the server
// has nothing to add, and may not answer.
bool isClientError(unsigned number) { return number >= 2000 && number < 3000; }

// A failed query, an empty result and a NULL all come back as an empty string, which the callers
// take as nothing to add.
QString oneValue(const QSqlDatabase& db, const QString& sql) {
    QSqlQuery query(db);
    return query.exec(sql) && query.next() ? query.value(0).toString() : QString();
}

// The write-set limit an error is about, with its value.
QString writeSetLimit(const QSqlDatabase& db, const QString& message) {
    if (message.contains(QLatin1String("wsrep_max_ws_rows"), Qt::CaseInsensitive)) {
        const QString rows = oneValue(db, QStringLiteral("SELECT @@global.wsrep_max_ws_rows"));
        if (!rows.isEmpty())
            return QStringLiteral("the cluster's wsrep_max_ws_rows is %1 rows per transaction").arg(rows);
    }
    if (message.contains(QLatin1String("writeset size exceeded"), Qt::CaseInsensitive)) {
        const QString bytes = oneValue(db, QStringLiteral("SELECT @@global.wsrep_max_ws_size"));
        if (!bytes.isEmpty())
            return QStringLiteral("the cluster's wsrep_max_ws_size is %1 bytes per transaction").arg(bytes);
    }
    return QString();
}

}  // namespace

QString withServerDiagnostics(const QSqlDatabase& db, RdbmsKind kind, unsigned serverErrorNumber,
                              const QString& message) {
    if (kind != RdbmsKind::MySQL || !db.isOpen() || isClientError(serverErrorNumber)) return message;
    QStringList notes;
    // Read before writeSetLimit runs its own queries, since a later statement can replace the
    // session's warning list.
    QSqlQuery warnings(db);
    if (warnings.exec(QStringLiteral("SHOW WARNINGS"))) {
        while (warnings.next()) {
            // The columns are level, code and message. The list can repeat the error itself, which
            // the contains test below drops.
            const QString note = warnings.value(2).toString().trimmed();
            if (!note.isEmpty() && !message.contains(note) && !notes.contains(note)) notes << note;
        }
    }
    const QString limit = writeSetLimit(db, message);
    if (!limit.isEmpty()) notes << limit;
    if (notes.isEmpty()) return message;
    return QStringLiteral("%1 [%2]").arg(message, notes.join(QStringLiteral("; ")));
}

QString withServerDiagnostics(const QSqlDatabase& db, RdbmsKind kind, const QSqlError& error,
                              const QString& message) {
    // A native code that is empty or not a number becomes 0, which is no client error, so the
    // server is still asked.
    return withServerDiagnostics(db, kind, error.nativeErrorCode().toUInt(), message);
}

}  // namespace dac
