// An ordered list of connection parameters (Name=Value), names compared without regard to ASCII case as
// the definition files compare them. Its text form masks every password, so it can be logged as is.
#pragma once

#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>

namespace dac {

class ConnectionParams {
public:
    // A list of pairs whose names are known to differ (without regard to case), taken as they are.
    static ConnectionParams fromDistinctItems(QList<QPair<QString, QString>> items) {
        ConnectionParams params;
        params.m_items = std::move(items);
        return params;
    }

    bool contains(const QString& name) const { return indexOf(name) >= 0; }
    // The value, or `defaultValue` when the name is missing.
    QString value(const QString& name, const QString& defaultValue = QString()) const;
    // Replaces the value in place, or appends the pair.
    void setValue(const QString& name, const QString& value);
    void remove(const QString& name);
    void clear() { m_items.clear(); }
    bool isEmpty() const { return m_items.isEmpty(); }
    int count() const { return int(m_items.size()); }
    QStringList names() const;
    const QList<QPair<QString, QString>>& items() const { return m_items; }

    // Sets every pair of `other` over this list (later wins).
    void merge(const ConnectionParams& other);

    // "Name=Value" lines joined by "\n"; every password shows as "*****".
    QString text() const;

    // Shorthands for the keys the tool reads itself.
    QString driverId() const { return value(QStringLiteral("DriverID")); }
    QString database() const { return value(QStringLiteral("Database")); }

    bool operator==(const ConnectionParams&) const = default;

private:
    int indexOf(const QString& name) const;
    QList<QPair<QString, QString>> m_items;
};

// True for the parameter names that carry a secret ("Password", "PWD", "NewPassword").
bool isSecretParamName(const QString& name);

// `text` with the value of every "Password=", "PWD=" (ODBC connection strings) and "password=" (libpq)
// setting replaced by "*****", for texts that come from drivers or definitions.
QString maskPasswords(const QString& text);

// `text` with every occurrence of `secret` (when not empty) replaced by "*****".
QString maskSecret(const QString& text, const QString& secret);

}  // namespace dac
