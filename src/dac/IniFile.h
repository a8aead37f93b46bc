// A Windows INI file read whole through inih: sections and keys in file order, names compared without
// regard to ASCII case, values verbatim (backslashes kept, surrounding blanks and "; comments" dropped).
#pragma once

#include "dac/ConnectionParams.h"

#include <QString>
#include <QStringList>

namespace dac {

class IniFile {
public:
    // Reads `path`. A missing or unreadable file gives an empty object whose `exists()` is false; a
    // syntax error keeps what was read and reports the first bad line through `errorLine()`.
    static IniFile load(const QString& path);
    // Reads INI text (for tests and generated files).
    static IniFile fromText(const QByteArray& text, const QString& fileName = QString());

    const QString& fileName() const { return m_fileName; }
    bool exists() const { return m_exists; }
    int errorLine() const { return m_errorLine; }  // 0 when the whole file parsed

    QStringList sections() const;
    bool hasSection(const QString& section) const { return indexOf(section) >= 0; }
    // The keys of `section` in file order; empty for a missing section.
    ConnectionParams section(const QString& section) const;
    // The key's value, `defaultValue` when the section or key is missing.
    QString value(const QString& section, const QString& key, const QString& defaultValue = QString()) const;

private:
    int indexOf(const QString& section) const;
    static int handler(void* user, const char* section, const char* name, const char* value);

    QString m_fileName;
    bool m_exists = false;
    int m_errorLine = 0;
    QList<QPair<QString, ConnectionParams>> m_sections;
};

}  // namespace dac
