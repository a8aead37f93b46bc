/*
 * Turns CSV bytes from a file or a borrowed device into typed rows. open() starts the libcsv
 * parser and consumes the first record as the header, which fixes the column order and types that
 * read() then applies. Both pull raw records through nextRaw(), which calls fill() to parse
 * another chunk whenever the queue runs dry; the libcsv callbacks collect fields in m_pending and
 * move finished records to m_ready. Trouble within one data record is returned as BadRecord, while
 * trouble with the input as a whole throws. The static functions at the end write matching text
 * and compare a header with a table.
 */
#include "dac/CsvReader.h"

#include "support/Utilities.h"

#include <QFileInfo>
#include <QHash>

#include <algorithm>

namespace dac {

// m_device takes its pointer from m_file, so m_file must stay declared before m_device in the
// class.
CsvReader::CsvReader(const QString& path, const FieldDefs& types)
    : m_name(path), m_file(std::make_unique<QFile>(path)), m_device(m_file.get()), m_types(types) {}

CsvReader::CsvReader(QIODevice* device, const QString& name, const FieldDefs& types)
    : m_name(name), m_device(device), m_types(types) {}

CsvReader::~CsvReader() { close(); }

void CsvReader::fatal(const QString& what) const {
    throw RowSourceError(m_name + QStringLiteral(": ") + what);
}

// Can be called repeatedly, and open() relies on that. The parser is freed only if csv_init
// succeeded, and a borrowed device is left open for its owner. Header names, field definitions and
// the record number stay readable afterwards.
void CsvReader::close() {
    if (m_parserReady) {
        csv_free(&m_parser);
        m_parserReady = false;
    }
    if (m_file && m_file->isOpen()) m_file->close();
    m_ready.clear();
    m_pending = RawRecord();
}

// With CSV_EMPTY_IS_NULL libcsv passes a null pointer for an empty unquoted field and a valid
// pointer with length 0 for "". The bytes are copied because libcsv reuses its buffer after the
// callback.
void CsvReader::onField(void* data, size_t len, void* self) {
    auto* r = static_cast<CsvReader*>(self);
    RawField f;
    if (data)
        f.bytes = QByteArray(static_cast<const char*>(data), qsizetype(len));
    else
        f.null = true;
    r->m_pending.bytes += qsizetype(len);
    r->m_pending.fields.push_back(std::move(f));
}

void CsvReader::onRecord(int, void* self) {
    auto* r = static_cast<CsvReader*>(self);
    r->m_ready.push_back(std::move(r->m_pending));
    r->m_pending = RawRecord();
}

// Returning true means that input was consumed, not that a record is complete: a long record may
// need several chunks. Once the device gives no more bytes, the result tells whether finishing the
// parser left anything in the queue.
bool CsvReader::fill() {
    if (m_inputDone) return false;
    // A small file gets a small buffer: no need to hold a whole chunk for a few lines.
    qint64 want = kChunkBytes;
    // The lower bound of 1 keeps a real read going at the end, since a read of 0 bytes is what
    // marks the input as done. A 200-byte file asks for 200 bytes, then for 1, and gets 0.
    if (!m_device->isSequential())
        want = std::clamp<qint64>(m_device->size() - m_device->pos(), 1, kChunkBytes);
    m_chunk.resize(want);
    const qint64 got = m_device->read(m_chunk.data(), want);
    if (got < 0) fatal(QStringLiteral("read error: %1").arg(m_device->errorString()));
    qsizetype start = 0;
    if (m_firstChunk) {
        m_firstChunk = false;
        if (got >= 3 && m_chunk.startsWith("\xEF\xBB\xBF")) start = 3;
    }
    if (got == 0) {
        m_inputDone = true;
        // libcsv closes an unterminated quoted field silently at the end; such a record is reported as
        // bad instead of being taken cut short. (State 2 is libcsv's "field begun".)
        const bool unclosedQuote = m_parser.pstate == 2 && m_parser.quoted;
        if (unclosedQuote) {
            // Without callbacks the parser finishes but delivers nothing, so the truncated record
            // is dropped. The count of -1 marks its replacement, which open() treats as fatal and
            // read() reports as a bad record.
            csv_fini(&m_parser, nullptr, nullptr, nullptr);
            m_pending = RawRecord();
            RawRecord bad;
            bad.bytes = -1;
            m_ready.push_back(std::move(bad));
        } else {
            csv_fini(&m_parser, onField, onRecord, this);
        }
        return !m_ready.empty();
    }
    const size_t n = size_t(got - start);
    if (csv_parse(&m_parser, m_chunk.constData() + start, n, onField, onRecord, this) != n)
        fatal(QStringLiteral("CSV parser failed: %1")
                  .arg(QString::fromLatin1(csv_strerror(csv_error(&m_parser)))));
    // The parser's buffer covers the field still being read, and m_pending the finished fields of
    // the same record. The test runs after each chunk, so memory may pass the limit by a chunk's
    // worth before reading stops.
    if (qsizetype(csv_get_buffer_size(&m_parser)) > kMaxRecordBytes || m_pending.bytes > kMaxRecordBytes ||
        m_pending.fields.size() > kMaxFields)
        fatal(QStringLiteral("record %1 is longer than %2 bytes (an unclosed quote?)")
                  .arg(m_record + 1)
                  .arg(kMaxRecordBytes));
    return true;
}

bool CsvReader::nextRaw(RawRecord& rec) {
    while (m_ready.empty()) {
        if (!fill() && m_ready.empty()) return false;
    }
    rec = std::move(m_ready.front());
    m_ready.pop_front();
    return true;
}

void CsvReader::open() {
    close();
    if (m_file) {
        if (!QFileInfo(m_name).isFile()) fatal(QStringLiteral("file not found"));
        if (!m_file->open(QIODevice::ReadOnly))
            fatal(QStringLiteral("cannot open: %1").arg(m_file->errorString()));
    } else if (!m_device || !m_device->isReadable()) {
        fatal(QStringLiteral("not readable"));
    }
    if (csv_init(&m_parser, CSV_EMPTY_IS_NULL) != 0) fatal(QStringLiteral("out of memory"));
    // Set before the header is read, so that close() frees the parser even when the header is
    // refused.
    m_parserReady = true;
    m_inputDone = false;
    m_firstChunk = true;
    m_record = 0;
    m_header.clear();
    m_defs.clear();

    RawRecord head;
    if (!nextRaw(head)) fatal(QStringLiteral("empty file: no header line with field names"));
    if (head.bytes < 0) fatal(QStringLiteral("header line: a quote is not closed"));
    QHash<QString, int> firstColumn;
    for (size_t i = 0; i < head.fields.size(); ++i) {
        const QByteArray& b = head.fields[i].bytes;
        if (!isValidUtf8(b.constData(), b.size()))
            fatal(QStringLiteral("header line, column %1: name is not valid UTF-8").arg(i + 1));
        // Names are trimmed and compared case-folded, so "Id,Name, ID" fails at column 3 as a
        // repeat of column 1.
        const QString name = QString::fromUtf8(b).trimmed();
        if (name.isEmpty()) fatal(QStringLiteral("header line, column %1: empty field name").arg(i + 1));
        // A hash, not a scan: a hostile header line may hold many thousands of names.
        const auto seen = firstColumn.constFind(name.toCaseFolded());
        if (seen != firstColumn.constEnd())
            fatal(QStringLiteral("header line, column %1: field name \"%2\" repeats column %3")
                      .arg(i + 1)
                      .arg(name)
                      .arg(*seen + 1));
        firstColumn.insert(name.toCaseFolded(), int(i));
        m_header.append(name);
        const int t = m_types.indexOf(name);
        if (t >= 0) {
            FieldDef def = m_types.at(t);
            // The header's spelling replaces the one in the given types; type, size and the
            // required flag are kept.
            def.name = name;
            m_defs.add(def);
        } else {
            m_defs.add(name, FieldType::ftWideMemo);
        }
    }
}

RowSource::ReadStatus CsvReader::read(Row& row, ReadError& error) {
    if (!m_parserReady) fatal(QStringLiteral("not open"));
    RawRecord rec;
    if (!nextRaw(rec)) return ReadStatus::End;
    // Counted before any check, so bad records take a number too and later messages still match
    // the position in the file.
    ++m_record;
    // Columns are counted from 1; 0 means the record as a whole. A column beyond the header gets
    // an empty field name: with 3 header names, a record of 5 fields is reported at column 4.
    auto bad = [&](int column, const QString& message) {
        error =
            ReadError{m_name, m_record, column,
                      column >= 1 && column <= m_header.size() ? m_header[column - 1] : QString(), message};
        return ReadStatus::BadRecord;
    };
    const int columns = int(m_header.size());
    if (rec.bytes < 0) return bad(0, QStringLiteral("a quote is not closed before the end of the file"));
    if (int(rec.fields.size()) > columns)
        return bad(
            columns + 1,
            QStringLiteral("too many columns: %1, the header has %2").arg(rec.fields.size()).arg(columns));
    if (int(rec.fields.size()) < columns)
        return bad(
            int(rec.fields.size()) + 1,
            QStringLiteral("too few columns: %1, the header has %2").arg(rec.fields.size()).arg(columns));
    row.resize(columns);
    QString why;
    for (int i = 0; i < columns; ++i) {
        const RawField& f = rec.fields[size_t(i)];
        const FieldType type = m_defs.at(i).type;
        // Checked before decoding, because QString::fromUtf8 would replace malformed bytes
        // silently instead of failing.
        if (!isValidUtf8(f.bytes.constData(), f.bytes.size()))
            return bad(i + 1, QStringLiteral("not valid UTF-8"));
        if (f.null) {
            row[i] = nullValue(type);
            continue;
        }
        const QString text = QString::fromUtf8(f.bytes);
        // Texts leave here before the blank test below, so spaces and quoted empty fields survive.
        // For other types a blank field is a null even when quoted.
        if (isTextType(type)) {
            row[i] = text;
            continue;
        }
        if (text.trimmed().isEmpty()) {
            row[i] = nullValue(type);
            continue;
        }
        if (!valueFromText(text, type, &row[i], &why)) return bad(i + 1, why);
    }
    return ReadStatus::Row;
}

namespace {

// Doubles inner quotes, so a"b becomes "a""b".
void appendQuoted(QByteArray& out, const QString& text) {
    out += '"';
    const QByteArray u = text.toUtf8();
    for (char c : u) {
        if (c == '"') out += '"';
        out += c;
    }
    out += '"';
}

}  // namespace

// The definitions decide the number of columns; cells missing from a short row are written as
// nulls. An integer 1, a null and an empty text give 1,,"" and a line feed.
QByteArray CsvReader::formatRecord(const Row& row, const FieldDefs& defs) {
    QByteArray out;
    for (int i = 0; i < defs.count(); ++i) {
        if (i) out += ',';
        const QVariant& v = i < row.size() ? row.at(i) : QVariant();
        if (!v.isValid() || v.isNull()) continue;
        const FieldType t = defs.at(i).type;
        if (isTextType(t))
            appendQuoted(out, v.toString());
        else
            out += valueToText(v, t).toUtf8();
    }
    out += '\n';
    return out;
}

QByteArray CsvReader::formatHeader(const QStringList& names) {
    QByteArray out;
    for (int i = 0; i < names.size(); ++i) {
        if (i) out += ',';
        const QString& n = names.at(i);
        if (n.contains(u',') || n.contains(u'"') || n.contains(u'\n') || n.contains(u'\r'))
            appendQuoted(out, n);
        else
            out += n.toUtf8();
    }
    out += '\n';
    return out;
}

// Foreign names are looked for first, so a misspelt column is reported as unknown rather than as
// missing.
QString CsvReader::headerMismatch(const QStringList& header, const FieldDefs& defs) {
    for (const QString& name : header) {
        if (defs.indexOf(name) < 0)
            return QStringLiteral("the header names a column \"%1\" that the table does not have")
                .arg(QuotedUserValue(name));
    }
    for (int i = 0; i < defs.count(); ++i) {
        if (!header.contains(defs.at(i).name, Qt::CaseInsensitive))
            return QStringLiteral("the header has no column \"%1\"").arg(defs.at(i).name);
    }
    return QString();
}

}  // namespace dac
