/*
 * Keeps connection parameters as an ordered list of name and value pairs and hides passwords in
 * text meant for display. Lookups, writes and removals all go through one case-insensitive search,
 * so a name set again in another case replaces the value. The masking functions work on plain
 * strings and also serve the list's own text form.
 */
#include "dac/ConnectionParams.h"

#include <QRegularExpression>

namespace dac {

namespace {
const QString kMask = QStringLiteral("*****");
}

int ConnectionParams::indexOf(const QString& name) const {
    for (int i = 0; i < m_items.size(); ++i) {
        if (m_items[i].first.compare(name, Qt::CaseInsensitive) == 0) return i;
    }
    return -1;
}

QString ConnectionParams::value(const QString& name, const QString& defaultValue) const {
    const int i = indexOf(name);
    return i < 0 ? defaultValue : m_items[i].second;
}

// An existing entry keeps its position and its first spelling; only the value changes.
void ConnectionParams::setValue(const QString& name, const QString& value) {
    const int i = indexOf(name);
    if (i < 0) {
        m_items.append({name, value});
    } else {
        m_items[i].second = value;
    }
}

void ConnectionParams::remove(const QString& name) {
    const int i = indexOf(name);
    if (i >= 0) m_items.removeAt(i);
}

QStringList ConnectionParams::names() const {
    QStringList result;
    for (const auto& item : m_items) result.append(item.first);
    return result;
}

// Values from `other` win; names new to this list go to the end in their order there.
void ConnectionParams::merge(const ConnectionParams& other) {
    for (const auto& item : other.m_items) setValue(item.first, item.second);
}

QString ConnectionParams::text() const {
    QStringList lines;
    for (const auto& item : m_items) {
        // An empty password stays visibly empty, which shows that none was set.
        const bool secret = isSecretParamName(item.first) && !item.second.isEmpty();
        lines.append(item.first + QLatin1Char('=') + (secret ? kMask : maskPasswords(item.second)));
    }
    return lines.join(QLatin1Char('\n'));
}

bool isSecretParamName(const QString& name) {
    return name.compare(QLatin1String("Password"), Qt::CaseInsensitive) == 0 ||
           name.compare(QLatin1String("PWD"), Qt::CaseInsensitive) == 0 ||
           name.compare(QLatin1String("NewPassword"), Qt::CaseInsensitive) == 0;
}

QString maskPasswords(const QString& text) {
    // A value runs to the next separator of the form it appears in: ";" (ODBC), a blank (libpq) or the
    // line end; a braced ODBC value {…} runs to its closing brace.
    static const QRegularExpression re(
        QStringLiteral(R"(\b(Password|PWD|NewPassword)(\s*=\s*)((?:\{[^}]*\}?|'[^']*'?)?[^;\s]*))"),
        QRegularExpression::CaseInsensitiveOption);
    // "UID=u;PWD={a;b};DSN=d" becomes "UID=u;PWD=*****;DSN=d": the braces keep the inner ";" from
    // ending the value early.
    QString result = text;
    result.replace(re, QStringLiteral("\\1\\2") + kMask);
    return result;
}

QString maskSecret(const QString& text, const QString& secret) {
    // Replacing an empty string would insert the mask between all characters.
    if (secret.isEmpty()) return text;
    QString result = text;
    result.replace(secret, kMask);
    return result;
}

}  // namespace dac
