// A Windows INI file read whole: sections and keys in file order, names compared without regard to ASCII
// case, values verbatim.
//
// The rules are those of the Windows profile functions that write these files: a line is "[section]",
// "key=value", blank, or a comment when its first non-blank character is ";". Blanks and tabs around a
// name or value are dropped; everything else of a value is kept, whatever its length, including ";",
// "#", quotes and backslashes. A UTF-8 byte order mark and CR LF line ends are accepted. A key given
// twice in a section, or a section given twice, is taken the first time; each later one is ignored and
// named in `warnings()` with the file and line.
#pragma once

#include "dac/ConnectionParams.h"

#include <QString>
#include <QStringList>

namespace dac {

class IniFile {
public:
    // Reads `path`. A missing or unreadable file gives an empty object whose `exists()` is false; a
    // syntax error keeps what was read and reports the first bad line through `errorLine()`. The
    // warnings are logged.
    static IniFile load(const QString& path);
    // Reads INI text (for tests and generated files); `fileName` is used in warnings.
    static IniFile fromText(const QByteArray& text, const QString& fileName = QString());

    const QString& fileName() const { return m_fileName; }
    bool exists() const { return m_exists; }
    int errorLine() const { return m_errorLine; }  // 0 when the whole file parsed
    // One line per ignored repetition: "<file> line <n>: ...".
    const QStringList& warnings() const { return m_warnings; }

    QStringList sections() const;
    bool hasSection(const QString& section) const { return indexOf(section) >= 0; }
    // The keys of `section` in file order; empty for a missing section.
    ConnectionParams section(const QString& section) const;
    // The key's value, `defaultValue` when the section or key is missing.
    QString value(const QString& section, const QString& key, const QString& defaultValue = QString()) const;

private:
    struct Section {
        QString name;
        int line = 0;
        ConnectionParams params;
        QList<int> keyLines;  // the line of each key of `params`, same order
    };
    int indexOf(const QString& section) const;
    void parse(const QByteArray& text);

    QString m_fileName;
    bool m_exists = false;
    int m_errorLine = 0;
    QStringList m_warnings;
    QList<Section> m_sections;
};

}  // namespace dac
