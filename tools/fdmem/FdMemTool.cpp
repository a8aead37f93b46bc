/*
 * Converts between CSV files and master files and reports on a master file. pack takes its field
 * definitions either from the caller, matching the CSV's columns by name, or from a typed header
 * line read with parseTypedName; it then copies the rows from a CsvReader to a MasterFileWriter.
 * unpack goes the other way, and typedName lets it write a header that pack can read back. info
 * reads a master file to its end to print the header, blocks and checksums. In these three, an
 * exception becomes a message on err and exit code 1.
 */
#include "FdMemTool.h"

#include "catalog/SampleFieldDefs.h"
#include "catalog/SampleTypes.h"
#include "dac/CsvReader.h"
#include "dac/MasterFile.h"

#include <QFileInfo>
#include <QSaveFile>

namespace fdmem {

using namespace dac;

namespace {

// The types typeOfName can find; one missing here is refused in a typed header, even if
// fieldTypeName has a name for it.
const FieldType kTypes[] = {
    FieldType::ftString,     FieldType::ftSmallint, FieldType::ftInteger,  FieldType::ftWord,
    FieldType::ftBoolean,    FieldType::ftFloat,    FieldType::ftCurrency, FieldType::ftBCD,
    FieldType::ftDate,       FieldType::ftTime,     FieldType::ftDateTime, FieldType::ftBytes,
    FieldType::ftVarBytes,   FieldType::ftAutoInc,  FieldType::ftBlob,     FieldType::ftMemo,
    FieldType::ftWideString, FieldType::ftLargeint, FieldType::ftWideMemo};

// Adds the "ft" prefix when it is absent and compares without regard to case, so "integer" is
// looked up as "ftinteger". *type stays untouched when nothing matches.
bool typeOfName(QString name, FieldType* type) {
    if (!name.startsWith(QLatin1String("ft"), Qt::CaseInsensitive)) name.prepend(QLatin1String("ft"));
    for (FieldType t : kTypes)
        if (fieldTypeName(t).compare(name, Qt::CaseInsensitive) == 0) {
            *type = t;
            return true;
        }
    return false;
}

QString hex8(quint32 v) { return QStringLiteral("%1").arg(v, 8, 16, QLatin1Char('0')); }

}  // namespace

bool parseTypedName(const QString& text, FieldDef* def, QString* why) {
    // The last colon separates name and type, so a name may itself hold colons: "a:b:Integer"
    // gives the name "a:b". A colon at position 0 is refused like a missing one.
    const qsizetype colon = text.lastIndexOf(u':');
    if (colon <= 0) {
        *why = QStringLiteral("\"%1\" has no type (write name:type)").arg(text);
        return false;
    }
    FieldDef d;
    d.name = text.left(colon).trimmed();
    QString typeText = text.mid(colon + 1).trimmed();
    // The "!" has to go first, because the size check below expects ")" to be the last character,
    // as in "WideString(35)!".
    if (typeText.endsWith(u'!')) {
        d.required = true;
        typeText.chop(1);
    }
    const qsizetype open = typeText.indexOf(u'(');
    if (open >= 0) {
        if (!typeText.endsWith(u')')) {
            *why = QStringLiteral("\"%1\": size not closed with \")\"").arg(text);
            return false;
        }
        bool ok = false;
        // The 2 subtracted stands for both brackets: in "WideString(35)" the bracket is at 10 of
        // 14 characters, so 2 characters, "35", are converted. Empty brackets fail the conversion
        // and count as a bad size.
        d.size = typeText.mid(open + 1, typeText.size() - open - 2).toInt(&ok);
        if (!ok || d.size < 0) {
            *why = QStringLiteral("\"%1\": bad size").arg(text);
            return false;
        }
        typeText = typeText.left(open);
    }
    if (!typeOfName(typeText.trimmed(), &d.type)) {
        *why = QStringLiteral("\"%1\": unknown type \"%2\"").arg(text, typeText);
        return false;
    }
    // Reached with an empty name when only blanks stand before the colon, which the position check
    // above lets through.
    if (d.name.isEmpty()) {
        *why = QStringLiteral("\"%1\": no name").arg(text);
        return false;
    }
    *def = d;
    return true;
}

// Writes the parts in the order parseTypedName takes them off, with "!" last. A size of 0 is left
// out.
QString typedName(const FieldDef& def) {
    QString s = def.name + QLatin1Char(':') + fieldTypeName(def.type);
    if (def.size > 0) s += QStringLiteral("(%1)").arg(def.size);
    if (def.required) s += QLatin1Char('!');
    return s;
}

bool fieldDefsOfKind(const QString& kind, const QString& serverType, FieldDefs* defs, QString* why) {
    const QString want = kind.startsWith(QLatin1String("dct")) ? kind : QStringLiteral("dct") + kind;
    int found = -1;
    // Tries the values from 1 to kTableContentTypeCount - 2; the two ends of the range are not
    // offered as kinds.
    for (int k = 1; k < kTableContentTypeCount - 1; ++k)
        if (TableContentTypeName(TDatabaseContentType(k)).compare(want, Qt::CaseInsensitive) == 0) found = k;
    if (found < 0) {
        *why = QStringLiteral("unknown table kind \"%1\"").arg(kind);
        return false;
    }
    const TDatabaseServerType server =
        Name_to_ServerType(serverType.isEmpty() ? QStringLiteral("SQLite_3") : serverType);
    if (server == TDatabaseServerType::dstUnsupported) {
        *why = QStringLiteral("unknown server type \"%1\"").arg(serverType);
        return false;
    }
    // Cleared only after both names resolve, so a failed call leaves the caller's definitions as
    // they were.
    defs->clear();
    SharedFieldDefs(*defs, server, TDatabaseContentType(found), false);
    return true;
}

int pack(const QString& csvPath, const QString& outPath, const PackOptions& options, QTextStream& out,
         QTextStream& err) {
    try {
        FieldDefs defs = options.defs;
        // With a typed header the two lists differ in their names: the reader knows a column by
        // its full header text, "CityNo:ftInteger!", while the file's field is "CityNo".
        FieldDefs readerTypes = defs;
        if (defs.isEmpty()) {
            // The header line carries the types: read it once to learn them, then type the columns by their
            // full header text.
            CsvReader head(csvPath);
            head.open();
            for (const QString& h : head.headerNames()) {
                FieldDef d;
                QString why;
                if (!parseTypedName(h, &d, &why)) {
                    err << csvPath << ": header line: " << why << Qt::endl;
                    return 1;
                }
                defs.add(d);
                FieldDef typed = d;
                typed.name = h;
                readerTypes.add(typed);
            }
        }
        CsvReader reader(csvPath, readerTypes);
        reader.open();
        // Where each field of the file comes from in the CSV's columns.
        std::vector<int> from;
        // With a typed header the fields were added in column order, so field i is column i.
        if (options.defs.isEmpty()) {
            for (int i = 0; i < defs.count(); ++i) from.push_back(i);
        } else {
            for (const FieldDef& f : defs) {
                // Fields B, A over a CSV with columns A, B give from = {1, 0}; the file keeps the
                // order of its definitions, not that of the CSV.
                const int col = reader.fieldDefs().indexOf(f.name);
                if (col < 0) {
                    err << csvPath << ": the CSV has no column \"" << f.name << "\"" << Qt::endl;
                    return 1;
                }
                from.push_back(col);
            }
            // The opposite check: an extra column is an error, so no data is dropped silently.
            for (const QString& h : reader.headerNames())
                if (defs.indexOf(h) < 0) {
                    err << csvPath << ": column \"" << h << "\" is not a field of the table" << Qt::endl;
                    return 1;
                }
        }
        MasterFileWriter writer(outPath, defs);
        Row row, fileRow(defs.count());
        ReadError bad;
        qint64 badCount = 0;
        for (;;) {
            const auto status = reader.read(row, bad);
            if (status == RowSource::ReadStatus::End) break;
            if (status == RowSource::ReadStatus::BadRecord) {
                // Reading goes on after a bad record so that one run reports them all.
                err << bad.text() << Qt::endl;
                ++badCount;
                continue;
            }
            for (int i = 0; i < defs.count(); ++i) fileRow[i] = row.at(from[size_t(i)]);
            writer.writeRow(fileRow);
        }
        // Good rows have already gone to the writer by now. Returning before finish() is what the
        // "nothing written" message depends on, so finish() must stay below this test.
        if (badCount && !options.skipBad) {
            err << csvPath << ": " << badCount
                << " bad records; nothing written (--skip-bad writes the others)" << Qt::endl;
            return 1;
        }
        writer.finish();
        out << outPath << ": " << writer.rowsWritten() << " rows";
        if (badCount) out << ", " << badCount << " bad records skipped";
        out << Qt::endl;
        return 0;
    } catch (const std::exception& e) {
        err << QString::fromUtf8(e.what()) << Qt::endl;
        return 1;
    }
}

int unpack(const QString& inPath, const QString& csvPath, bool typedHeader, QTextStream& out,
           QTextStream& err) {
    try {
        MasterFileReader reader(inPath);
        reader.open();
        const FieldDefs& defs = reader.fieldDefs();
        // QSaveFile writes to a temporary file and replaces the target in commit(), so an early
        // return or an exception leaves an existing CSV as it was.
        QSaveFile file(csvPath);
        if (!file.open(QIODevice::WriteOnly)) {
            err << csvPath << ": cannot create: " << file.errorString() << Qt::endl;
            return 1;
        }
        QStringList names;
        for (const FieldDef& f : defs) names << (typedHeader ? typedName(f) : f.name);
        QByteArray buffer = CsvReader::formatHeader(names);
        Row row;
        while (reader.readRow(row)) {
            buffer += CsvReader::formatRecord(row, defs);
            // The shift binds tighter than the comparison: the buffer is written out once it holds
            // 1048576 bytes.
            if (buffer.size() >= 1 << 20) {
                // Leaving the loop is enough on a write error: QSaveFile remembers it, and
                // commit() below then fails and reports it.
                if (file.write(buffer) != buffer.size()) break;
                buffer.clear();
            }
        }
        file.write(buffer);
        if (!file.commit()) {
            err << csvPath << ": cannot write: " << file.errorString() << Qt::endl;
            return 1;
        }
        out << csvPath << ": " << reader.rowsRead() << " rows" << Qt::endl;
        return 0;
    } catch (const std::exception& e) {
        err << QString::fromUtf8(e.what()) << Qt::endl;
        return 1;
    }
}

int info(const QString& inPath, QTextStream& out, QTextStream& err) {
    try {
        MasterFileReader reader(inPath);
        std::vector<MasterFileBlockInfo> blocks;
        quint32 rowsCrc = 0;
        // Set before open() so that the observer is in place for whatever the reader reports from
        // then on.
        reader.setBlockObserver([&](const MasterFileBlockInfo& b) { blocks.push_back(b); });
        reader.open();
        out << "file:            " << inPath << Qt::endl;
        out << "version:         " << reader.version() << Qt::endl;
        out << "rows:            " << reader.rowCount() << Qt::endl;
        out << "header checksum: " << hex8(reader.headerChecksum()) << Qt::endl;
        out << "fields:          " << reader.fieldDefs().count() << Qt::endl;
        int i = 0;
        for (const FieldDef& f : reader.fieldDefs())
            out << QStringLiteral("  %1  %2  %3  size %4%5")
                       .arg(++i, 3)
                       .arg(f.name, -32)
                       .arg(fieldTypeName(f.type), -14)
                       .arg(f.size)
                       .arg(f.required ? QStringLiteral("  required") : QString())
                << Qt::endl;
        Row row;
        ContentChecksum content(reader.fieldDefs());
        while (reader.readRow(row)) content.add(row);
        // Printed after the loop because the observer collects the blocks while the reader works
        // through the file.
        out << "blocks:          " << blocks.size() << Qt::endl;
        for (const auto& b : blocks) {
            out << QStringLiteral("  block %1 at byte %2: %3 rows, %4 bytes, crc32 %5")
                       .arg(b.index + 1)
                       .arg(b.offset)
                       .arg(b.rows)
                       .arg(b.bytes)
                       .arg(hex8(b.checksum))
                << Qt::endl;
            // The checksums of the blocks chained: one figure for all rows, whatever their blocks.
            rowsCrc = crc32(reinterpret_cast<const char*>(&b.checksum), sizeof b.checksum, rowsCrc);
        }
        out << "blocks checksum: " << hex8(rowsCrc) << Qt::endl;
        out << "content checksum: " << content.text() << " (order-free, comparable with a database table)"
            << Qt::endl;
        // Reached only if no call above threw, so the text holds as long as the reader reports a
        // checksum mismatch by an exception.
        out << "file checked:    all checksums match, " << reader.rowsRead() << " rows read" << Qt::endl;
        return 0;
    } catch (const std::exception& e) {
        err << QString::fromUtf8(e.what()) << Qt::endl;
        return 1;
    }
}

}  // namespace fdmem
