/*
 * Turns an option file into plain strings and merges them with a connection's own values into one
 * endpoint. readMySqlClientOptions() walks the file line by line, optionValue() and unescaped()
 * reduce each value to its meaning, and resolveMySqlEndpoint() takes the first non-empty candidate
 * for each field. The options struct carries the result from reading to resolving, and there an
 * empty string counts as "not set".
 */
#include "dac/MySqlOptionFile.h"

#include <QFile>

namespace dac {

namespace {

QString unescaped(const QString& text) {
    QString out;
    out.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        // A backslash that ends the text has nothing to escape and stays as it is.
        if (c != QLatin1Char('\\') || i + 1 == text.size()) {
            out += c;
            continue;
        }
        const QChar n = text.at(++i);
        switch (n.unicode()) {
            case 'b': out += QLatin1Char('\b'); break;
            case 't': out += QLatin1Char('\t'); break;
            case 'n': out += QLatin1Char('\n'); break;
            case 'r': out += QLatin1Char('\r'); break;
            case 's': out += QLatin1Char(' '); break;
            case '\\': case '"': case '\'': out += n; break;
            // An unknown escape keeps its backslash, so "\q" stays two characters.
            default: out += c; out += n; break;
        }
    }
    return out;
}

// The value part of a "name=value" line: an unquoted "#" ends it, matching quotes around it go.
QString optionValue(const QString& raw) {
    QString value;
    QChar quote;
    bool escape = false;
    for (const QChar c : raw) {
        // Only the quote character that opened a section closes it, so the apostrophe in "it's"
        // within double quotes is plain text.
        if ((c == QLatin1Char('\'') || c == QLatin1Char('"')) && !escape) {
            if (quote.isNull())
                quote = c;
            else if (quote == c)
                quote = QChar();
        } else if (quote.isNull() && c == QLatin1Char('#')) {
            break;
        }
        // Set for just the one character after an unescaped backslash within quotes: in "a\\" the
        // second backslash is itself escaped, so the quote after it still closes.
        escape = !quote.isNull() && c == QLatin1Char('\\') && !escape;
        value += c;
    }
    value = value.trimmed();
    // The size test keeps a lone quote from matching itself as both front and back.
    if (value.size() >= 2 && (value.front() == QLatin1Char('\'') || value.front() == QLatin1Char('"')) &&
        value.back() == value.front())
        value = value.mid(1, value.size() - 2);
    // Escapes come last, after trimming and unquoting, so a blank written as \s at either end
    // survives. For example, "a\"b#c" # note is cut at the second "#", loses its outer quotes and
    // becomes a"b#c.
    return unescaped(value);
}

}  // namespace

MySqlClientOptions readMySqlClientOptions(const QString& path) {
    MySqlClientOptions options;
    QFile file(path);
    if (path.isEmpty() || !file.open(QIODevice::ReadOnly)) return options;
    // Set once the file opens, even if it has no [client] group.
    options.found = true;
    bool inClient = false;
    for (const QByteArray& rawLine : file.readAll().split('\n')) {
        const QString line = QString::fromUtf8(rawLine).trimmed();
        if (line.isEmpty() || line.startsWith(QLatin1Char('#')) || line.startsWith(QLatin1Char(';')) ||
            line.startsWith(QLatin1Char('!')))
            continue;
        if (line.startsWith(QLatin1Char('['))) {
            const qsizetype close = line.indexOf(QLatin1Char(']'));
            // Each group line decides anew: "[client]" has its bracket at 7, so mid(1, 6) gives
            // "client". A line without "]" gives -1 and switches the group off.
            inClient = close > 0 && line.mid(1, close - 1).trimmed().compare(QLatin1String("client"),
                                                                            Qt::CaseInsensitive) == 0;
            continue;
        }
        if (!inClient) continue;
        // The first "=" splits the line, so "password=a=b" yields "a=b".
        const qsizetype eq = line.indexOf(QLatin1Char('='));
        QString name = (eq < 0 ? line : line.left(eq)).trimmed().toLower();
        name.replace(QLatin1Char('-'), QLatin1Char('_'));
        // A bare name yields an empty value, which also clears one set by an earlier line.
        const QString value = eq < 0 ? QString() : optionValue(line.mid(eq + 1));
        if (name == QLatin1String("user"))
            options.user = value;
        else if (name == QLatin1String("password"))
            options.password = value;
        else if (name == QLatin1String("host"))
            options.host = value;
        else if (name == QLatin1String("port"))
            options.port = value;
        else if (name == QLatin1String("socket"))
            options.socket = value;
    }
    return options;
}

QString mySqlUserOptionFile() {
    const QString home = qEnvironmentVariable("HOME");
    return home.isEmpty() ? QString() : home + QStringLiteral("/.my.cnf");
}

QString MySqlEndpoint::text() const {
    return usesSocket() ? QStringLiteral("socket ") + socket : host + QLatin1Char(':') + port;
}

MySqlEndpoint resolveMySqlEndpoint(const QString& server, const QString& port, const QString& user,
                                   const QString& password, const MySqlClientOptions& client) {
    const auto pick = [](const QString& own, const QString& fromFile, const QString& fallback) {
        return !own.isEmpty() ? own : !fromFile.isEmpty() ? fromFile : fallback;
    };
    MySqlEndpoint e;
    e.host = pick(server, client.host, QStringLiteral("localhost"));
    // The inner pick ranks the environment below the option file: with no port in either argument,
    // MYSQL_TCP_PORT=3307 gives 3307, and without it 3306.
    e.port = pick(port, client.port, pick(qEnvironmentVariable("MYSQL_TCP_PORT"), QString(), QStringLiteral("3306")));
    // The definition has no socket setting, so the option file comes first here.
    e.socket = pick(client.socket, qEnvironmentVariable("MYSQL_UNIX_PORT"), QStringLiteral("/run/mysqld/mysqld.sock"));
    e.user = pick(user, client.user, QString());
    e.password = pick(password, client.password, QString());
    return e;
}

}  // namespace dac
