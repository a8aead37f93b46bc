/*
 * Reads INI text into sections of key and value pairs and answers lookups without regard to letter
 * case. load() reads the file and passes its bytes to fromText(), where parse() picks the encoding
 * from the byte order mark. parseUtf8() or parseUtf16() then checks and decodes each line and
 * hands it to parseLine(). A `current` section index travels by reference through these calls and
 * links a key to the header above it. An encoding error discards all sections, while repeated
 * sections or keys give warnings and the first one stays in force.
 */
#include "dac/IniFile.h"

#include "support/CSLog.h"

#include <QFile>
#include <QStringDecoder>

#include <algorithm>

namespace dac {

namespace {

bool isBlank(QChar c) { return c == QLatin1Char(' ') || c == QLatin1Char('\t'); }

QStringView trimmedBlanks(QStringView text) {
    qsizetype begin = 0;
    qsizetype end = text.size();
    while (begin < end && isBlank(text.at(begin))) ++begin;
    while (end > begin && isBlank(text.at(end - 1))) --end;
    return text.mid(begin, end - begin);
}

// Calls `line(begin, end, lineNo)` for each line of the `size` units that `at` gives, where CR LF, CR
// and LF each end one line. Stops early when `line` returns false.
template <typename At, typename Line>
void forEachLine(qsizetype size, At at, Line line) {
    int lineNo = 0;
    qsizetype begin = 0;
    while (begin < size) {
        qsizetype end = begin;
        while (end < size && at(end) != '\r' && at(end) != '\n') ++end;
        if (!line(begin, end, ++lineNo)) return;
        if (end < size && at(end) == '\r' && end + 1 < size && at(end + 1) == '\n') ++end;
        begin = end + 1;
    }
}

bool hasUnpairedSurrogate(QStringView text) {
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        // A high surrogate directly followed by a low one is a valid pair and is skipped whole. A
        // low one by itself, or a high one at the end of the line, falls through to the error.
        if (c.isHighSurrogate() && i + 1 < text.size() && text.at(i + 1).isLowSurrogate()) {
            ++i;
        } else if (c.isSurrogate()) {
            return true;
        }
    }
    return false;
}

// The UTF-16 code units of `bytes` (after the byte order mark) in the byte order the mark gave.
QString utf16Units(const QByteArray& bytes, bool bigEndian) {
    // An odd last byte is dropped by the division; parseUtf16() reports it.
    QString units(bytes.size() / 2, Qt::Uninitialized);
    const auto* raw = reinterpret_cast<const uchar*>(bytes.constData());
    for (qsizetype i = 0; i < units.size(); ++i) {
        const uchar a = raw[2 * i];
        const uchar b = raw[2 * i + 1];
        // The bytes 41 00 in little-endian order and 00 41 in big-endian order both give 0x0041.
        // Reading through uchar keeps bytes from 0x80 up from being sign-extended.
        units[i] = QChar(bigEndian ? char16_t(a << 8 | b) : char16_t(b << 8 | a));
    }
    return units;
}

}  // namespace

IniFile IniFile::load(const QString& path) {
    QFile file(path);
    // A file that cannot be opened is not reported: the result has its name but no sections, and
    // m_exists is not set as fromText() would set it.
    if (path.isEmpty() || !file.open(QIODevice::ReadOnly)) {
        IniFile empty;
        empty.m_fileName = path;
        return empty;
    }
    IniFile ini = fromText(file.readAll(), path);
    // fromText() drops the warnings when there is an error, so one load logs either the error or
    // the warnings.
    if (!ini.m_error.isEmpty()) CSSendError(ini.m_error);
    for (const QString& warning : ini.m_warnings) CSSendWarning(warning);
    return ini;
}

IniFile IniFile::fromText(const QByteArray& text, const QString& fileName) {
    IniFile ini;
    ini.m_fileName = fileName;
    ini.m_exists = true;
    ini.parse(text);
    if (!ini.m_error.isEmpty()) {
        // Nothing of a file that cannot be read as text is used: its other lines may be as wrong.
        ini.m_sections.clear();
        ini.m_sectionIndex.clear();
        ini.m_warnings.clear();
    }
    return ini;
}

QString IniFile::where() const { return m_fileName.isEmpty() ? QStringLiteral("INI text") : m_fileName; }

void IniFile::parse(const QByteArray& text) {
    // Keys before the first section belong to the nameless one; keys below a repeated or broken
    // section header belong to none and are skipped.
    int current = kNoSectionYet;
    if (text.startsWith("\xFF\xFE") || text.startsWith("\xFE\xFF"))
        parseUtf16(text.mid(2), text.startsWith("\xFE"), current);
    else
        parseUtf8(text.startsWith("\xEF\xBB\xBF") ? text.mid(3) : text, current);
}

void IniFile::parseUtf8(const QByteArray& body, int& current) {
    // Stateless: a sequence cut off by the end of its line is an error of that line, and an error ends
    // the reading, so the decoder's sticky error flag always belongs to the line just decoded.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    // Splitting the raw bytes before decoding cannot cut a character, because bytes of a
    // multi-byte UTF-8 sequence are 0x80 or higher and never look like CR or LF.
    forEachLine(body.size(), [&](qsizetype i) { return body.at(i); },
                [&](qsizetype begin, qsizetype end, int lineNo) {
                    // decode() returns a lazy object, and the conversion to QString does the
                    // decoding. With `auto` here, hasError() below would be asked too early.
                    const QString line = decoder.decode(QByteArrayView(body.constData() + begin, end - begin));
                    if (decoder.hasError()) {
                        m_error = QStringLiteral("%1 line %2: not UTF-8 (convert it with iconv -f "
                                                 "WINDOWS-1252 -t UTF-8)")
                                      .arg(where())
                                      .arg(lineNo);
                        return false;
                    }
                    parseLine(line, lineNo, current);
                    return true;
                });
}

void IniFile::parseUtf16(const QByteArray& body, bool bigEndian, int& current) {
    const QString units = utf16Units(body, bigEndian);
    int lastLine = 0;
    forEachLine(units.size(), [&](qsizetype i) { return units.at(i).unicode(); },
                [&](qsizetype begin, qsizetype end, int lineNo) {
                    lastLine = lineNo;
                    const QStringView line = QStringView(units).mid(begin, end - begin);
                    if (hasUnpairedSurrogate(line)) {
                        m_error = QStringLiteral("%1 line %2: not UTF-16").arg(where()).arg(lineNo);
                        return false;
                    }
                    parseLine(line, lineNo, current);
                    return true;
                });
    // A surrogate error found earlier is kept, as it stopped the reading first.
    if (m_error.isEmpty() && body.size() % 2 != 0) {
        // The stray byte lies on a line of its own when the text before it ended its line.
        const bool afterBreak = !units.isEmpty() && (units.back() == u'\n' || units.back() == u'\r');
        m_error = QStringLiteral("%1 line %2: not UTF-16 (an odd number of bytes)")
                      .arg(where())
                      .arg(lastLine + (afterBreak || lastLine == 0 ? 1 : 0));
    }
}

void IniFile::parseLine(QStringView line, int lineNo, int& current) {
    const QStringView trimmed = trimmedBlanks(line);
    if (trimmed.isEmpty() || trimmed.startsWith(QLatin1Char(';'))) return;
    if (trimmed.startsWith(QLatin1Char('['))) {
        const qsizetype close = trimmed.indexOf(QLatin1Char(']'));
        if (close < 0) {
            // Remembers the first malformed line only; reading goes on after it.
            if (m_errorLine == 0) m_errorLine = lineNo;
            // Keys below a broken header must not fall into the section before it.
            current = kSkipped;
            return;
        }
        const QString name = trimmedBlanks(trimmed.mid(1, close - 1)).toString();
        const int existing = indexOf(name);
        if (existing >= 0) {
            m_warnings.append(
                QStringLiteral("%1 line %2: section [%3] is given again; the first one (line %4) is used")
                    .arg(where())
                    .arg(lineNo)
                    .arg(name)
                    .arg(m_sections[existing].line));
            current = kSkipped;
        } else {
            current = addSection(name, lineNo);
        }
        return;
    }
    // The first = separates key and value, so a=b=c has the value b=c. A semicolon later in the
    // line is part of the value, since comments are recognised only at the start.
    const qsizetype eq = trimmed.indexOf(QLatin1Char('='));
    const QString key = eq < 0 ? QString() : trimmedBlanks(trimmed.left(eq)).toString();
    // Tested before the skip below, so a line without a key is recorded even inside a skipped
    // section.
    if (key.isEmpty()) {
        if (m_errorLine == 0) m_errorLine = lineNo;
        return;
    }
    if (current == kSkipped) return;
    if (current == kNoSectionYet) current = addSection(QString(), lineNo);
    // Taken after addSection(), which appends to m_sections and could leave an earlier reference
    // dangling.
    Section& s = m_sections[current];
    const QString folded = key.toCaseFolded();
    if (const auto found = s.byName.constFind(folded); found != s.byName.cend()) {
        m_warnings.append(QStringLiteral("%1 line %2: key \"%3\" of section [%4] is given again; the "
                                         "first value (line %5) is used")
                              .arg(where())
                              .arg(lineNo)
                              .arg(key, s.name)
                              .arg(s.keyLines.at(found.value())));
        return;
    }
    // The size before the append is the index of the new item. items and keyLines must grow
    // together, because byName's index is used for both.
    s.byName.insert(folded, int(s.items.size()));
    s.items.append({key, trimmedBlanks(trimmed.mid(eq + 1)).toString()});
    s.keyLines.append(lineNo);
}

int IniFile::addSection(const QString& name, int lineNo) {
    // Records the index before the append, when the size equals the position the new section will
    // get.
    m_sectionIndex.insert(name.toCaseFolded(), int(m_sections.size()));
    m_sections.append(Section{name, lineNo, {}, {}, {}});
    return int(m_sections.size()) - 1;
}

int IniFile::indexOf(const QString& section) const {
    return m_sectionIndex.value(section.toCaseFolded(), -1);
}

QStringList IniFile::sections() const {
    QStringList result;
    for (const auto& s : m_sections) result.append(s.name);
    return result;
}

ConnectionParams IniFile::section(const QString& section) const {
    const int i = indexOf(section);
    // The items are distinct because parseLine() drops keys that repeat, also when they differ
    // just in letter case.
    return i < 0 ? ConnectionParams() : ConnectionParams::fromDistinctItems(m_sections[i].items);
}

QString IniFile::value(const QString& section, const QString& key, const QString& defaultValue) const {
    const int i = indexOf(section);
    if (i < 0) return defaultValue;
    const Section& s = m_sections[i];
    const int k = s.byName.value(key.toCaseFolded(), -1);
    // The default replaces a missing key, not an empty value: a line "Key=" returns the empty
    // text.
    return k < 0 ? defaultValue : s.items.at(k).second;
}

}  // namespace dac
