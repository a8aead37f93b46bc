// A Windows INI file read whole: sections and keys in file order, names compared without regard to ASCII
// case, values verbatim.
//
// The rules are those of the Windows profile functions that write these files: a line is "[section]",
// "key=value", blank, or a comment when its first non-blank character is ";". Blanks and tabs around a
// name or value are dropped; everything else of a value is kept, whatever its length, including ";",
// "#", quotes and backslashes. CR, LF and CR LF all end a line. A key given twice in a section, or a
// section given twice, is taken the first time; each later one is ignored and named in `warnings()` with
// the file and line.
//
// Encoding: UTF-8, or UTF-16 (LE or BE) when the file starts with that byte order mark; a UTF-8 mark is
// skipped. The text is decoded strictly: a line that is not valid in its encoding makes the whole file
// unusable (`error()` names the file and line, and no section is offered), because a replaced byte would
// silently turn a path or a password into another one.
//
// Reading is linear in the size of the file: a key is looked up by a hash of its folded name.
#pragma once

#include "dac/ConnectionParams.h"

#include <QHash>
#include <QString>
#include <QStringList>

namespace dac {

class IniFile {
public:
    // Reads `path`. A missing or unreadable file gives an empty object whose `exists()` is false; a
    // syntax error keeps what was read and reports the first bad line through `errorLine()`. The
    // warnings and a decoding error are logged.
    static IniFile load(const QString& path);
    // Reads INI bytes (for tests and generated files); `fileName` is used in warnings and errors.
    static IniFile fromText(const QByteArray& text, const QString& fileName = QString());

    const QString& fileName() const { return m_fileName; }
    bool exists() const { return m_exists; }
    int errorLine() const { return m_errorLine; }  // 0 when the whole file parsed
    // Empty, or why the file could not be read as text at all:
    // "<file> line <n>: not UTF-8 (convert it with iconv -f WINDOWS-1252 -t UTF-8)".
    const QString& error() const { return m_error; }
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
        QList<QPair<QString, QString>> items;
        QList<int> keyLines;         // the line of each item, same order
        QHash<QString, int> byName;  // folded name -> index in items
    };
    static constexpr int kNoSectionYet = -2;
    static constexpr int kSkipped = -1;
    int indexOf(const QString& section) const;
    int addSection(const QString& name, int lineNo);
    void parse(const QByteArray& text);
    void parseUtf8(const QByteArray& body, int& current);
    void parseUtf16(const QByteArray& body, bool bigEndian, int& current);
    void parseLine(QStringView line, int lineNo, int& current);
    QString where() const;

    QString m_fileName;
    bool m_exists = false;
    int m_errorLine = 0;
    QString m_error;
    QStringList m_warnings;
    QList<Section> m_sections;
    QHash<QString, int> m_sectionIndex;  // folded name -> index in m_sections
};

}  // namespace dac
