// The master-file tool: pack a CSV file into a master file, unpack one to CSV, print its header and
// checksums. main.cpp parses the command line; the tests call these directly.
#pragma once

#include "dac/FieldDefs.h"

#include <QString>
#include <QStringList>
#include <QTextStream>

namespace fdmem {

// A header field written with its type: name ":" type [ "(" size ")" ] [ "!" ], for example
// "CityNo:ftInteger!" or "CityName:WideString(35)". The type is a field-type name with or without "ft",
// in any letter case; "!" marks the field required. Returns false with a reason in *why.
bool parseTypedName(const QString& text, dac::FieldDef* def, QString* why);
QString typedName(const dac::FieldDef& def);

// The field definitions of a table kind of the catalogue ("dctCityW" or "CityW"), key as a plain integer,
// for the server type named (default SQLite_3). False with a reason when a name does not resolve.
bool fieldDefsOfKind(const QString& kind, const QString& serverType, dac::FieldDefs* defs, QString* why);

struct PackOptions {
    // The field definitions the file gets; empty: the CSV's header line carries the types (parseTypedName).
    dac::FieldDefs defs;
    // Skip bad records (each is reported) instead of failing without writing anything.
    bool skipBad = false;
};

// Each returns the process exit code: 0 done, 1 failed (the reason on `err`).
int pack(const QString& csvPath, const QString& outPath, const PackOptions& options, QTextStream& out,
         QTextStream& err);
// `typedHeader`: write the header with types, so that pack can read the CSV back without a kind.
int unpack(const QString& inPath, const QString& csvPath, bool typedHeader, QTextStream& out,
           QTextStream& err);
int info(const QString& inPath, QTextStream& out, QTextStream& err);

}  // namespace fdmem
